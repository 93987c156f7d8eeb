// Class records: batches, header and class records, the class-0 and class-1
// entry encodings with their value lists, and the traces that rebuild the
// same records in a Store.
#include "engine/doc/assembly/classes.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/base/bytes.hpp"

namespace folivex::doc::assembly {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Hand-built descriptions and entries go through the class encoders here, and the bytes that come
// out are compared with bytes written out in full. Cells and a value-list shape become a
// description in `group`, next_row_group_entry turns that into an entry, and the bound tests check
// the size worked out beforehand against it. Records begin with four bytes that `payload` cuts
// off, so the expected bytes start after them. The last test applies traces to a Store and
// compares the stored records with those built directly, so the two ways must agree byte for byte.
Bytes payload(const Record& r) { return Bytes(r.begin() + 4, r.end()); }

struct Cell {
    std::uint32_t value;
    std::uint16_t column, row, colspan, rowspan;
};
// A class-1 description with its patched statistics, by its byte offsets
// (little-endian): cells at 2, rows 4, runs 6, longest run 8, largest
// column 10, row 12, column span 14, row span 16, largest value 18, then 12
// bytes a cell (value u32, column, row, column span, row span). The offsets
// are written out, not taken from the assembly's names, so that a change of
// layout on either side shows here.
Bytes group(std::uint16_t rows, const std::vector<Cell>& cells, ValueListShape shape) {
    // The bytes start as zero, so the two at offset 0, which nothing below sets, stay 0. Three
    // cells give 20 + 36 = 56 bytes.
    Bytes d(20 + 12 * cells.size());
    bytes::put16_le(d, 2, static_cast<std::uint16_t>(cells.size()));
    bytes::put16_le(d, 4, rows);
    bytes::put16_le(d, 6, static_cast<std::uint16_t>(shape.runs));
    bytes::put16_le(d, 8, static_cast<std::uint16_t>(shape.longest));
    // The field at 18 has two bytes before the cells begin at 20, so a largest value above 65,535
    // would be cut here, while the cells keep 32 bits.
    bytes::put16_le(d, 18, static_cast<std::uint16_t>(shape.largest));
    std::uint16_t mc = 0, mr = 0, ms = 0, mt = 0;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const Cell& c = cells[i];
        const std::size_t at = 20 + 12 * i;
        bytes::put32_le(d, at, c.value);
        bytes::put16_le(d, at + 4, c.column);
        bytes::put16_le(d, at + 6, c.row);
        bytes::put16_le(d, at + 8, c.colspan);
        bytes::put16_le(d, at + 10, c.rowspan);
        mc = std::max(mc, c.column), mr = std::max(mr, c.row), ms = std::max(ms, c.colspan),
        mt = std::max(mt, c.rowspan);
    }
    // The maxima must come from the same cells, since the encoder picks the width of the positions
    // from a description like this one: a column of 300 makes them 16-bit.
    bytes::put16_le(d, 10, mc);
    bytes::put16_le(d, 12, mr);
    bytes::put16_le(d, 14, ms);
    bytes::put16_le(d, 16, mt);
    return d;
}

TEST(ClassRecords, ValueListForms) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> values;
        ValueListShape shape;
        std::uint8_t flags;
        Bytes bytes;
    };
    // Flag 0x02 goes with a single value, 0x04 with a plain list, neither with runs; 0x08 means
    // 16-bit items. Runs carry a 16-bit count and then value and length pairs, so {0, 0, 0, 1, 1}
    // becomes 0,2 then 0,3 and 1,2. That count is not weighed when the form is chosen: in the tie,
    // 2 runs of 2 bytes stand against 4 values of 1 byte, and the runs win although they fill 6
    // bytes. A list of odd length in bytes gets a zero pad.
    const Case cases[] = {
        {"runs beat the list", {0, 0, 0, 1, 1}, {2, 3, 1}, 0x00, {0, 2, 0, 3, 1, 2}},
        {"single value", {7, 7, 7}, {1, 3, 7}, 0x02, {0, 7}},
        {"list with pad", {1, 2, 3}, {3, 1, 3}, 0x04, {1, 2, 3, 0}},
        {"tie goes to runs", {1, 1, 2, 2}, {2, 2, 2}, 0x00, {0, 2, 1, 2, 2, 2}},
        {"16-bit list", {300, 1}, {2, 1, 300}, 0x0C, {1, 0x2C, 0, 1}},
        {"16-bit runs", {300, 300, 300, 1}, {2, 3, 300}, 0x08, {0, 2, 1, 0x2C, 0, 3, 0, 1, 0, 1}},
    };
    for (const Case& c : cases) {
        Record out;
        EXPECT_EQ(write_value_list(c.values, c.shape, out), c.flags) << c.name;
        EXPECT_EQ(out, c.bytes) << c.name;
        // The size is worked out from the count and the shape alone, so it has to follow the same
        // choice of form, and the same pad, as the writer.
        EXPECT_EQ(value_list_size(c.values.size(), c.shape), c.bytes.size()) << c.name;
    }
}

// An entry is 0x04, a flag byte, the cell count, the row count, the value list and then the
// positions. The low flag bits are those of the value list; 0x10 appears where a plain row needs
// no positions, and 0x20 where they take 16 bits. In the second case the list 1, 2, 2 gets a pad
// byte, and each cell follows as column, row, column span and row span.
TEST(ClassRecords, RowGroupEntries) {
    // One row, cells at columns 0..2 of one format: plain and single-valued.
    EXPECT_EQ(
        doc::assembly::next_row_group_entry(group(1, {{5, 0, 0, 1, 1}, {5, 1, 0, 1, 1}, {5, 2, 0, 1, 1}}, {1, 3, 5})),
        (Bytes{0x04, 0x12, 3, 1, 0, 5}));
    // Two rows with a row span: positions, 8-bit.
    EXPECT_EQ(
        doc::assembly::next_row_group_entry(group(2, {{1, 0, 0, 1, 2}, {2, 1, 0, 1, 1}, {2, 1, 1, 1, 1}}, {2, 2, 2})),
        (Bytes{0x04, 0x04, 3, 2, 1, 2, 2, 0, 0, 0, 1, 2, 1, 0, 1, 1, 1, 1, 1, 1}));
    // A column past 255: 16-bit positions.
    EXPECT_EQ(doc::assembly::next_row_group_entry(group(1, {{1, 300, 0, 1, 1}}, {1, 1, 1})),
              (Bytes{0x04, 0x22, 1, 1, 0, 1, 0x01, 0x2C, 0, 0, 0, 1, 0, 1}));
}

// The walk sizes a row group before its cell styles get property numbers;
// whatever numbers they get (styles may share one), the entry written is
// never longer than that size.
TEST(ClassRecords, RowGroupBoundHoldsWhateverNumbersTheStylesGet) {
    struct Case {
        const char* name;
        std::uint16_t rows;
        std::vector<Cell> cells;  // value: the cell's style
        std::size_t bound;
    };
    // Each bound is head + values + positions. The third is 4 + (2 + 3 runs of 4 bytes) + 199
    // cells of 4 bytes = 814; the fourth is 6 + 14 + 600 cells of 8 bytes = 4820. The plain rows
    // have no positions: 6 + 2 + 300 = 308, and 6 + 2 + 52 runs of 4 bytes = 216.
    std::vector<Case> cases = {
        {"a plain row of 300 cells in two styles by turns", 1, {}, 308},
        {"a row of 300 cells, the first two columns wide, one style", 1, {}, 2408},
        {"two rows joined by a row span, three styles in runs of 70", 2, {}, 814},
        {"a row of 600 cells, the first two columns wide, three styles in runs of 200", 1, {}, 4820},
        {"a plain row of two styles in runs of 200, then 50 cells in two more by turns", 1, {}, 216},
    };
    // Alternating styles give 300 runs of one cell. The unsigned literal matters: with a plain 2
    // the result would be an int, which braces refuse to narrow to the unsigned value field.
    for (std::uint16_t i = 0; i < 300; ++i) cases[0].cells.push_back({i % 2u, i, 0, 1, 1});
    // The first cell covers columns 0 and 1, so the next starts at 2 and the row is no longer
    // plain; columns 2 to 300 add 299 cells, 300 in all.
    cases[1].cells.push_back({0, 0, 0, 2, 1});
    for (std::uint16_t i = 2; i < 301; ++i) cases[1].cells.push_back({0, i, 0, 1, 1});
    for (std::uint16_t i = 0; i < 100; ++i)
        cases[2].cells.push_back({0, i, 0, 1, static_cast<std::uint16_t>(i == 0 ? 2 : 1)});
    // Column 0 of row 1 is taken by the span from row 0, so this row starts at column 1: 100 + 99
    // = 199 cells, in style runs of 70, 70 and 59.
    for (std::uint16_t i = 1; i < 100; ++i) cases[2].cells.push_back({0, i, 1, 1, 1});
    for (std::size_t i = 0; i < cases[2].cells.size(); ++i)
        cases[2].cells[i].value = static_cast<std::uint32_t>(i / 70);
    cases[3].cells.push_back({0, 0, 0, 2, 1});
    // Because column 1 is skipped, the cell at column i has index i - 1; dividing that index keeps
    // the three runs at exactly 200 cells.
    for (std::uint16_t i = 2; i < 601; ++i) cases[3].cells.push_back({(i - 1) / 200u, i, 0, 1, 1});
    for (std::uint16_t i = 0; i < 450; ++i) cases[4].cells.push_back({i < 400 ? i / 200u : 2 + i % 2u, i, 0, 1, 1});

    // Equal styles get equal numbers, so a numbering can join neighbouring runs but not split one.
    // Joining still changes the encoding: when styles 0 and 1 share a number, two runs of 200
    // become one of 400, whose length no longer fits a byte.
    const std::pair<const char*, std::uint32_t (*)(std::uint32_t)> numberings[] = {
        {"each style its own number", [](std::uint32_t s) { return s + 1; }},
        {"one number for all", [](std::uint32_t) { return 7u; }},
        {"styles 0 and 1 share one, the others their own", [](std::uint32_t s) { return s <= 1 ? 200 : s + 200; }},
        {"styles 0 and 2 share one", [](std::uint32_t s) { return s % 2 + 254; }},
    };
    for (const Case& c : cases) {
        RowGroupFigures f;
        f.cells = static_cast<std::uint32_t>(c.cells.size());
        f.rows = c.rows;
        for (std::size_t i = 0; i < c.cells.size(); ++i) {
            const Cell& cell = c.cells[i];
            // Runs are counted on the styles, before any numbering, because the bound has to be
            // known at that point.
            if (i == 0 || cell.value != c.cells[i - 1].value) f.style_runs += 1;
            f.max_column = std::max<std::uint32_t>(f.max_column, cell.column);
            f.max_row = std::max<std::uint32_t>(f.max_row, cell.row);
            f.max_colspan = std::max<std::uint32_t>(f.max_colspan, cell.colspan);
            f.max_rowspan = std::max<std::uint32_t>(f.max_rowspan, cell.rowspan);
        }
        EXPECT_EQ(row_group_entry_bound(f), c.bound) << c.name;
        for (const auto& [how, number] : numberings) {
            std::vector<Cell> numbered = c.cells;
            ValueListShape shape;
            std::uint32_t run = 0;
            for (std::size_t i = 0; i < numbered.size(); ++i) {
                numbered[i].value = number(numbered[i].value);
                // A run length of 1 marks the start of a run, so adding that comparison counts
                // runs. Values 5, 5, 6 give lengths 1, 2, 1: two runs, the longest 2.
                run = i > 0 && numbered[i].value == numbered[i - 1].value ? run + 1 : 1;
                shape.runs += run == 1;
                shape.longest = std::max(shape.longest, run);
                shape.largest = std::max(shape.largest, numbered[i].value);
            }
            EXPECT_LE(next_row_group_entry(group(c.rows, numbered, shape)).size(), c.bound) << c.name << ", " << how;
        }
    }
}

// Below this many cells the walk needs no figures: the costliest group of
// that many fits a record, one cell more does not.
TEST(ClassRecords, CellsThatAlwaysFitOneRecord) {
    EXPECT_EQ(ROW_GROUP_CELLS_ALWAYS_FIT, 1819u);
    // Each cell has its own style run and a 16-bit position, which gives 6 + 2 + 1819 × (1 + 8) =
    // 16379. One more cell adds 9 bytes and makes 16388, past the limit of 16384.
    RowGroupFigures worst{1819, 1819, 1819, 300, 1818, 2, 2};
    EXPECT_EQ(row_group_entry_bound(worst), 16379u);
    worst.cells += 1, worst.rows += 1, worst.style_runs += 1;
    EXPECT_GT(row_group_entry_bound(worst), 16384u);
}

TEST(ClassRecords, TableEntryWidePart) {
    namespace t = table_desc;
    // A 40-byte head and one 4-byte group reference. With 65536 rows the count no longer fits 16
    // bits: flag 0x01 is set, the low halves stay in their usual places (rows 0, cells 2) and 8
    // more bytes follow. The cell style 0x102 keeps only its low byte, 0x02.
    Bytes d(40 + 4);
    bytes::put16_le(d, t::COLUMNS, 3);
    bytes::put32_le(d, t::ROWS, 65536);
    bytes::put32_le(d, t::GROUPS, 1);
    bytes::put32_le(d, t::CELLS, 65536 + 2);
    bytes::put32_le(d, t::RUNS, 1);
    bytes::put32_le(d, t::LONGEST, 1);
    bytes::put32_le(d, t::CELL_STYLE, 0x102);
    d[t::T13] = 5;  // outside 1..4: written 0
    d[t::T14] = 0xAA;
    d[t::T12] = 0xBB;
    bytes::put32_le(d, t::GROUP_REFS, 9);
    EXPECT_EQ(doc::assembly::next_table_entry(d),
              (Bytes{0x0E, 0x03, 0, 0xAA, 0xBB, 0x02, 0, 3, 0, 0, 0, 1, 0, 2, 0, 1, 0, 1, 0, 0, 0, 1, 0, 9}));
    // Its size before it is written: rows past 65,535 widen the head by 8.
    EXPECT_EQ(table_entry_size(65536, 1, 65538, {1, 1, 9}), 24u);
    EXPECT_EQ(table_entry_size(65535, 1, 3, {1, 1, 9}), 16u);
}

TEST(ClassRecords, BatchesAndRecords) {
    const std::vector<Record> entries{Record(10000, 1), Record(6000, 2), Record(500, 3)};
    // 10000 + 6000 fits in 16384, but 500 more would not, so the entry at index 2 opens the second
    // batch.
    EXPECT_EQ(assembly::class_batches(entries).value(), (std::vector<std::uint16_t>{0, 2}));
    const auto recs = doc::assembly::class_records(1, entries);
    ASSERT_TRUE(recs);
    // After the class number come the first entry of each batch, 0 and 2, and then the total, 3.
    // Each record repeats its own pair, with the end exclusive, and goes on with the offsets of
    // its entries, one more than there are entries: 0 and 0x2710 = 10000 begin the first.
    EXPECT_EQ(payload(recs->header), (Bytes{0x02, 0x01, 0, 0, 0, 2, 0, 3}));
    ASSERT_EQ(recs->records.size(), 2u);
    EXPECT_EQ(Bytes(recs->records[0].begin() + 4, recs->records[0].begin() + 14),
              (Bytes{0x06, 0x01, 0, 0, 0, 2, 0, 0, 0x27, 0x10}));
    EXPECT_EQ(Bytes(recs->records[1].begin() + 4, recs->records[1].begin() + 12),
              (Bytes{0x06, 0x01, 0, 2, 0, 3, 0, 0}));
    // An entry of exactly 16384 bytes still fits; one byte more is an error and not a split, as an
    // entry is not divided between records.
    EXPECT_EQ(assembly::class_batches(std::vector<Record>{Record(16384)}).value(), (std::vector<std::uint16_t>{0}));
    EXPECT_EQ(assembly::class_batches(std::vector<Record>{Record(16385)}).error(), CLASS_ENTRY_TOO_LONG);
    EXPECT_TRUE(assembly::class_batches(std::vector<Record>{}).value().empty());

    const std::vector<Record> two{{6, 0, 0, 0, 0, 0}, {6, 2, 0, 0, 0, 0}};
    EXPECT_EQ(payload(class_header_record(2, 2)), (Bytes{0x02, 0x02, 0, 0, 0, 2}));
    EXPECT_EQ(payload(class_record(2, two)),
              (Bytes{0x06, 0x02, 0, 0, 0, 2, 0, 0, 0, 6, 0, 12, 6, 0, 0, 0, 0, 0, 6, 2, 0, 0, 0, 0}));
}

TEST(ClassRecords, TraceRebuildsTheRecords) {
    // The empty entry checks that a trace keeps an entry without bytes, whose two offsets are
    // equal.
    const std::vector<Record> entries{Record(10000, 1), Record(6000, 2), Record{}, Record(500, 3)};
    const auto recs = doc::assembly::class_records(0, entries);
    const auto trace = doc::assembly::class_records_trace(0, entries);
    ASSERT_TRUE(recs && trace);
    write::store::Store store;
    store.add_chunk();
    const auto numbers = store.apply(*trace);
    ASSERT_TRUE(numbers);
    // The numbers come back in the order of the trace, the header first and then the class
    // records, so record i is at i + 1.
    ASSERT_EQ(numbers->size(), 1 + recs->records.size());
    EXPECT_EQ(store.record_bytes((*numbers)[0]), recs->header);
    for (std::size_t i = 0; i < recs->records.size(); ++i)
        EXPECT_EQ(store.record_bytes((*numbers)[i + 1]), recs->records[i]) << i;
    const std::vector<Record> two{{6, 0, 0, 0, 0, 0}, {6, 2, 0, 0, 0, 0}};
    const std::uint16_t first[] = {0};
    const auto n2 = store.apply(doc::assembly::class_trace(2, first, two));
    ASSERT_TRUE(n2);
    EXPECT_EQ(store.record_bytes((*n2)[0]), class_header_record(2, 2));
    EXPECT_EQ(store.record_bytes((*n2)[1]), class_record(2, two));
}

}  // namespace
}  // namespace folivex::doc::assembly
