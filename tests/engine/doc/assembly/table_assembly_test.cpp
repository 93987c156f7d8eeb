// The table branch: row groups and tables interned and ranked, cell values,
// instances, the patch to cell property numbers, and the cell layout with
// its table-instance records.
#include "engine/doc/assembly/table_assembly.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/doc/cells/layout.hpp"

namespace folivex::doc::assembly {
namespace {

using namespace builder;

// Table records are written into a Builder's byte stream, walked, and checked as class entries,
// instances and cell values. Records refer to each other by byte offset in the stream, and the
// helper types below build those chains from plain lists of cells. After the walk the styles get
// their numbers, the class entries are patched with them, and only then are the entries encoded.
// The layout tests skip the walk and fill a TableState directly; the layout writer then creates
// records in a Store whose next number has to match the one it is given.
struct CellSpec {
    std::uint16_t column, colspan = 1, rowspan = 1;
    std::uint32_t value = 0;
    bool covered = false;
    std::uint32_t style = 0;
};
using RowSpec = std::vector<CellSpec>;

// Table records written straight into a Builder's table stream.
struct Tables {
    Builder b;
    // Offset of the newest table record, or -1 before the first, so that the next table can be
    // linked to it.
    std::int32_t last = -1;

    // Appends the raw bytes of a record and returns their offset. Records are named by offset
    // because a resize may move the stream and leave a pointer dangling.
    template <class T>
    std::int32_t put(const T& r) {
        const auto at = static_cast<std::int32_t>(b.table_stream.size());
        b.table_stream.resize(b.table_stream.size() + sizeof(T));
        std::memcpy(b.table_stream.data() + at, &r, sizeof(T));
        return at;
    }
    // Overwrites a record in place, so the offset must come from an earlier `put` of the same
    // type.
    template <class T>
    void set(std::int32_t at, const T& r) {
        std::memcpy(b.table_stream.data() + at, &r, sizeof(T));
    }
    std::int32_t table(const std::vector<RowSpec>& rows, std::uint32_t start, std::uint32_t end,
                       std::uint32_t caption_start = 0, std::uint32_t caption_end = 0) {
        TableRecord t;
        t.start = start;
        t.end = end;
        t.caption_start = caption_start;
        t.caption_end = caption_end;
        t.widest_row = rows.empty() ? 0 : 1;
        t.rows = static_cast<std::uint32_t>(rows.size());
        const std::int32_t h = put(t);
        if (last >= 0) {
            // The earlier record is read back before its link is set, since its other fields, such
            // as the first row, exist only in the stream.
            TableRecord prev;
            std::memcpy(&prev, b.table_stream.data() + last, sizeof prev);
            prev.next = h;
            set(last, prev);
        }
        last = h;
        std::int32_t prev_row = -1;
        for (const RowSpec& cells : rows) {
            const std::int32_t r = put(RowRecord{});
            if (prev_row < 0) {
                // The table was stored before its rows, so it is written again once the first
                // row's offset is known. The local copy still matches the stream here, because
                // only a later table sets its link.
                t.first_row = r;
                set(h, t);
            } else {
                RowRecord pr;
                std::memcpy(&pr, b.table_stream.data() + prev_row, sizeof pr);
                pr.next = r;
                set(prev_row, pr);
            }
            prev_row = r;
            // Reset for each row: the first span hangs from the row record, later ones from the
            // span before.
            std::int32_t prev_span = -1;
            for (const CellSpec& c : cells) {
                SpanRecord s;
                s.cell_style = c.style;
                s.covered = c.covered ? 1 : 0;
                s.column = c.column;
                s.columns = c.colspan;
                s.row_span = c.rowspan;
                s.value = c.value;
                const std::int32_t sp = put(s);
                if (prev_span < 0) {
                    RowRecord rr;
                    std::memcpy(&rr, b.table_stream.data() + r, sizeof rr);
                    rr.first_span = sp;
                    set(r, rr);
                } else {
                    SpanRecord ps;
                    std::memcpy(&ps, b.table_stream.data() + prev_span, sizeof ps);
                    ps.next = sp;
                    set(prev_span, ps);
                }
                prev_span = sp;
            }
        }
        return h;
    }
};

std::vector<StyleUse> uses(std::size_t n) { return std::vector<StyleUse>(n); }

// Flattens the stored cell values for comparison. Each group is a 16-bit count followed by that
// many 32-bit values; adding 0x10000 to a count keeps it apart from the small values used here. A
// group of 10 and 12 reads as 0x10002, 10, 12.
std::vector<std::uint32_t> values_of(const TableState& t) {
    std::vector<std::uint32_t> out;
    for (std::size_t at = 0; at + 2 <= t.cell_values.size();) {
        std::uint16_t n;
        std::memcpy(&n, t.cell_values.data() + at, 2);
        out.push_back(0x10000u + n);
        at += 2;
        for (std::uint16_t i = 0; i < n; ++i, at += 4) {
            std::uint32_t v;
            std::memcpy(&v, t.cell_values.data() + at, 4);
            out.push_back(v);
        }
    }
    return out;
}

TEST(TableBranch, IdenticalGroupsAndTablesAreStoredOnce) {
    Tables s;
    // Three equal rows without row spans make three groups of equal content, which share one class
    // entry.
    const RowSpec row{{0, 1, 1, 10}, {1, 1, 1, 12}};
    s.table({row, row, row}, 10, 20);
    s.table({row, row, row}, 30, 40);
    auto u = uses(1);
    auto t = assembly::walk_tables(s.b, 0, u);
    ASSERT_TRUE(t);
    ASSERT_EQ(t->class1.entries.size(), 1u);
    EXPECT_EQ(t->class1.entries[0].uses, 2) << "a run of identical groups counts once per table";
    ASSERT_EQ(t->class0.entries.size(), 1u);
    EXPECT_EQ(t->class0.entries[0].uses, 2);
    ASSERT_EQ(t->instances.size(), 2u);
    EXPECT_EQ(t->instances[0].rank, t->instances[1].rank);
    EXPECT_EQ(t->instances[0].groups, 3u);
    EXPECT_EQ(t->instances[0].cells, 6u);
    // The first instance stored three groups, each with a 2-byte count and two 4-byte values, so
    // the second one's data starts at 30.
    EXPECT_EQ(t->instances[1].data, 3u * (2 + 8));
    // One run of three: the runs form would take 2 bytes, the single value wins.
    u[0].number = 1;
    ASSERT_TRUE(doc::assembly::patch_class_entries(*t, u));
    const auto tables = doc::assembly::table_entries(*t);
    ASSERT_TRUE(tables);
    // After the style number 1 come 2 columns, 3 rows, 3 groups and 6 cells. The final 0, 0 is the
    // rank of the one group entry, written once for all three groups.
    EXPECT_EQ((*tables)[0], (Record{0x0E, 0x02, 0, 0, 0, 1, 0, 2, 0, 3, 0, 3, 0, 6, 0, 0}));
    const auto groups = doc::assembly::row_group_entries(*t);
    ASSERT_TRUE(groups);
    EXPECT_EQ((*groups)[0], (Record{0x04, 0x12, 2, 1, 0, 1})) << "plain row, one format";
    EXPECT_EQ(u[0].count, 2u) << "one new group entry (one style run) and one new table entry";
}

TEST(TableBranch, RowSpansCoveredCellsAndEmptyRows) {
    Tables s;
    // Row 0: a cell spanning two rows and a covered position; row 1: one cell;
    // row 2: no cells inside a span of 2 started at row 2; row 3: one cell.
    s.table({{{0, 1, 2, 100}, {1, 1, 1, 0, true}, {1, 1, 1, 104}},
             {{1, 1, 1, 110}},
             {{0, 1, 2, 120}},
             {},
             {{0, 1, 1, 130}}},
            100, 140);
    s.table({}, 150, 160);  // no rows: skipped
    auto u = uses(1);
    auto t = assembly::walk_tables(s.b, 0, u);
    ASSERT_TRUE(t);
    ASSERT_EQ(t->instances.size(), 1u);
    // The span of 2 puts rows 0 and 1 into one group with the values 100, 104 and 110; the covered
    // position adds none. The row without cells makes no group of its own.
    EXPECT_EQ(values_of(*t), (std::vector<std::uint32_t>{0x10003, 100, 104, 110, 0x10001, 120, 0x10001, 130}));
    // The second group's span of 2 was shortened by the row without cells,
    // which makes it the same entry as the third.
    ASSERT_EQ(t->class1.entries.size(), 2u);
    const Bytes& g = t->class1.entries[1].bytes;
    std::uint16_t span;
    // Cells start at 20 and the row span is 10 bytes into a cell, so this reads offset 30.
    std::memcpy(&span, g.data() + 20 + 10, 2);
    EXPECT_EQ(span, 1);
    // The largest distance inside a group is 110 - 100 in the first; the last group starts at 130.
    EXPECT_EQ(t->instances[0].max_diff, 10u);
    EXPECT_EQ(t->instances[0].max_first, 130u);
    EXPECT_EQ(t->instances[0].groups, 3u);
    EXPECT_EQ(t->instances[0].cells, 5u);
}

TEST(TableBranch, OptionBitZeroAndBadHandles) {
    Tables s;
    s.table({{{0, 1, 1, 5}}}, 0, 10);
    auto u = uses(1);
    auto skipped = assembly::walk_tables(s.b, 1, u);
    ASSERT_TRUE(skipped);
    EXPECT_TRUE(skipped->instances.empty());
    TableRecord broken;
    std::memcpy(&broken, s.b.table_stream.data(), sizeof broken);
    // The first table sits at offset 0, and its link now points far past the end of the stream.
    // The walk has to notice this before it reads there.
    broken.next = 1 << 20;
    s.set(0, broken);
    EXPECT_EQ(assembly::walk_tables(s.b, 0, u).error(), doc::AssemblyStatus::NOT_FOUND);
    // With no styles at all, any cell style is out of range.
    auto none = uses(0);
    Tables s2;
    s2.table({{{0, 1, 1, 5, false, 3}}}, 0, 10);
    EXPECT_EQ(assembly::walk_tables(s2.b, 0, none).error(), doc::AssemblyStatus::REFUSED) << "cell style out of range";
}

TEST(TableBranch, WarningPastTheInstancesTheReaderReads) {
    Builder b;
    for (const char* name : {"a.htm", "file:///d/b.htm"}) {
        b.name_list.push_back(Bytes(name, name + std::strlen(name)));
        b.name_entries.push_back(NameEntry{});
    }
    PageRecord p0, p1;
    p0.name_entry = 0;
    p1.name_entry = 1;
    p1.text_start = 100;
    b.pages = {p0, p1};
    // Page 2 starts at text position 100, so position 150 falls on page 2 and position 99 on page
    // 1. Exactly 65536 instances give no warning; one more does.
    EXPECT_FALSE(doc::assembly::warn_table_instances(b, 65536, 150)) << "65 536 instances are still read";
    EXPECT_EQ(doc::assembly::warn_table_instances(b, 65537, 150).value(),
              "warning: the document has 65537 table instances; readers of the format show only the first 65536\n"
              "  page: 2\n  file: file:///d/b.htm\n  fix: split the document, or use fewer tables");
    EXPECT_EQ(doc::assembly::warn_table_instances(b, 70000, 99).value(),
              "warning: the document has 70000 table instances; readers of the format show only the first 65536\n"
              "  page: 1\n  file: a.htm\n  fix: split the document, or use fewer tables");
}

// An instance with `groups` row groups of `per_group` cells each, values spaced by `step`.
void add_instance(TableState& t, std::uint32_t start, std::uint32_t groups, std::uint16_t per_group, std::uint32_t step,
                  bool second = false) {
    // The offset is taken before the values are appended, so it points at the instance's first
    // group.
    TableInstance inst;
    inst.data = static_cast<std::uint32_t>(t.cell_values.size());
    inst.start = start;
    inst.groups = groups;
    inst.cells = groups * per_group;
    // The value runs on from group to group and is not reset. Start 1000 with one group of 8 cells
    // and step 3 gives 1000 to 1021, and the end becomes 1024.
    std::uint32_t v = start;
    for (std::uint32_t g = 0; g < groups; ++g) {
        const std::size_t at = t.cell_values.size();
        t.cell_values.resize(at + 2 + 4 * std::size_t{per_group});
        std::memcpy(t.cell_values.data() + at, &per_group, 2);
        for (std::uint16_t i = 0; i < per_group; ++i, v += step)
            std::memcpy(t.cell_values.data() + at + 2 + 4 * i, &v, 4);
        // Taken inside one group: 8 cells with step 3 span 7 × 3 = 21, which fits 8 bits, while 2
        // cells with step 300 need 16.
        inst.max_diff = std::max(inst.max_diff, (per_group - 1u) * step);
    }
    inst.end = v;
    // A second range makes the layout store group starts as well as cell starts.
    if (second) {
        inst.second_start = 1;
        inst.second_end = 2;
        inst.kind = 1;
    }
    t.instances.push_back(inst);
}

// Record numbers count from 0, so after this many records the next one created gets the number
// `records`, which the tests then pass to the layout writer.
write::store::Store store_with(std::uint16_t records) {
    write::store::Store st;
    st.add_chunk();
    for (std::uint16_t i = 0; i < records; ++i) (void)st.create_record(4);
    return st;
}

TEST(CellLayout, SharedRecordsAndWidths) {
    TableState t;
    add_instance(t, 1000, 1, 8, 3);          // 7 cell starts of 8 bits, no group start: 8 bytes
    add_instance(t, 2000, 1, 2, 300, true);  // with a second range: 1 group start + 1 cell start of 16 bits
    auto st = store_with(5);
    auto out = doc::cells::write_cell_layout(t, 5, st);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->layout_records.size(), 1u);
    const Record& r = out->layout_records[0];
    ASSERT_EQ(r.size(), 4u + 8 + 4);
    EXPECT_EQ(r[0], 0x04);
    EXPECT_EQ(r[1], 0x09);
    // Cell starts are distances from the group's first cell, which is itself left out: 3 to 21,
    // then a pad byte. The second instance adds its group start 0 and the distance 300 = 0x012C,
    // both 16-bit.
    EXPECT_EQ(Record(r.begin() + 4, r.end()), (Record{3, 6, 9, 12, 15, 18, 21, 0, 0x00, 0x00, 0x01, 0x2C}));
    EXPECT_EQ(t.instances[0].layout, 0x03);
    // Both instances share record 5. Offsets count its four leading bytes, so the first part is at
    // 4 and the second at 4 + 8 = 12.
    EXPECT_EQ(t.instances[0].first_record, 5);
    EXPECT_EQ(t.instances[0].offset_or_count, 4);
    EXPECT_EQ(t.instances[1].layout, 0x05);
    EXPECT_EQ(t.instances[1].offset_or_count, 12);
    ASSERT_EQ(out->instance_records.size(), 1u);
    // The head gives the first and last instance, 0 and 1, and the size of the fixed part, 2 × 6 =
    // 12. The six further bytes of the second range come after that part, and its instance shows
    // 0x10 added to the layout byte.
    EXPECT_EQ(Record(out->instance_records[0].begin() + 4, out->instance_records[0].end()),
              (Record{0x06, 0x01, 0, 0, 0, 1, 0, 12, 0x03, 0, 0, 5, 0, 4, 0x15, 0, 0, 5, 0, 12, 1, 0, 0, 0, 0, 0}));
}

TEST(CellLayout, FullRecordStartsAnotherAndSplitForm) {
    TableState t;
    add_instance(t, 0, 1, 10001, 0);       // 10 000 bytes
    add_instance(t, 0, 1, 7001, 0);        // 7 000 more would pass 16 384: a new record
    add_instance(t, 0, 8193, 1, 1, true);  // 8193 group starts of 16 bits: 16 386 bytes, split
    auto st = store_with(1);
    auto out = doc::cells::write_cell_layout(t, 1, st);
    ASSERT_TRUE(out);
    // The Store hands out 1 first. 10000 + 7000 bytes pass 16384, so the second instance opens
    // record 2 and does not cut its data.
    EXPECT_EQ(t.instances[1].first_record, 2);
    EXPECT_EQ(t.instances[1].offset_or_count, 4);
    EXPECT_EQ(t.instances[2].layout, 0x08 | 0x01 | 0x02);
    EXPECT_EQ(t.instances[2].first_record, 3);
    EXPECT_EQ(t.instances[2].offset_or_count, 2) << "8192 starts fill one record, one is left for the next";
    // Records 3 and 4 hold the group starts, so cell starts would begin at 5. With one cell a
    // group there are none, and the count is 0.
    EXPECT_EQ(t.instances[2].first_cell_record, 5);
    EXPECT_EQ(t.instances[2].cell_records, 0);
    ASSERT_EQ(out->layout_records.size(), 4u);
    EXPECT_EQ(out->layout_records[2].size(), 4u + 2 * 8192);
    EXPECT_EQ(out->layout_records[3].size(), 4u + 2);
    // The group starts 0 to 8192 run on across the cut: 8191 ends one record, 8192 opens the next.
    const Record& full = out->layout_records[2];
    EXPECT_EQ(Record(full.begin() + 4, full.begin() + 8), (Record{0x00, 0x00, 0x00, 0x01}));
    EXPECT_EQ(Record(full.end() - 2, full.end()), (Record{0x1F, 0xFF}));
    EXPECT_EQ(Record(out->layout_records[3].begin() + 4, out->layout_records[3].end()), (Record{0x20, 0x00}));
}

TEST(CellLayout, CellStartsCutIntoRecordsOfTheirWidth) {
    TableState t;
    add_instance(t, 0, 1, 20000, 1);  // 19 999 cell starts of 16 bits: records of 8192, 8192 and 3615
    auto st = store_with(1);
    auto out = doc::cells::write_cell_layout(t, 1, st);
    ASSERT_TRUE(out);
    // 19999 starts of 2 bytes make 39998 bytes, too many for one record, so 0x08 marks the split
    // form and 0x04 the 16-bit cell starts.
    EXPECT_EQ(t.instances[0].layout, 0x08 | 0x01 | 0x04);
    EXPECT_EQ(t.instances[0].offset_or_count, 0) << "no group start without a second range";
    EXPECT_EQ(t.instances[0].first_cell_record, 1);
    EXPECT_EQ(t.instances[0].cell_records, 3);
    ASSERT_EQ(out->layout_records.size(), 3u);
    const std::size_t sizes[] = {8192, 8192, 3615};
    // With step 1 the distance of cell i is i, and cell 0 is not stored, so the records begin at
    // 1, 1 + 8192 and 1 + 16384. The last value is 16385 + 3615 - 1 = 19999, the last cell.
    const std::uint32_t firsts[] = {1, 8193, 16385};
    for (std::size_t i = 0; i < 3; ++i) {
        const Record& r = out->layout_records[i];
        ASSERT_EQ(r.size(), 4 + 2 * sizes[i]) << i;
        EXPECT_EQ(std::uint32_t{r[4]} << 8 | r[5], firsts[i]) << i;
        EXPECT_EQ(std::uint32_t{r[r.size() - 2]} << 8 | r.back(), firsts[i] + sizes[i] - 1) << i;
    }
}

TEST(CellLayout, InstanceRecordsHoldFiveHundredTwelve) {
    TableState t;
    for (int i = 0; i < 513; ++i) add_instance(t, 0, 1, 1, 1);
    auto st = store_with(1);
    auto out = doc::cells::write_cell_layout(t, 1, st);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->instance_records.size(), 2u);
    // The last instance is inclusive here, unlike the end in a class record: 0 to 0x01FF = 511,
    // with 512 × 6 = 0x0C00 bytes. The second record holds instance 512 alone, in 6 bytes.
    EXPECT_EQ(Record(out->instance_records[0].begin() + 4, out->instance_records[0].begin() + 12),
              (Record{0x06, 0x01, 0, 0, 0x01, 0xFF, 0x0C, 0x00}));
    EXPECT_EQ(Record(out->instance_records[1].begin() + 4, out->instance_records[1].begin() + 12),
              (Record{0x06, 0x01, 0x02, 0x00, 0x02, 0x00, 0x00, 0x06}));
    // This Store would number the next record 3 while the caller says 1. The instances carry
    // record numbers, so a mismatch has to stop the writing.
    auto wrong = store_with(3);
    EXPECT_EQ(doc::cells::write_cell_layout(t, 1, wrong).error(), doc::AssemblyStatus::REFUSED)
        << "the Store answers another number";
}

}  // namespace
}  // namespace folivex::doc::assembly
