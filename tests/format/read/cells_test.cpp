// Class records and table instances: value lists in their three forms, class
// entries with narrow and wide counts, records that stop only their class, and
// instances widened with their extensions.
#include "format/read/cells.hpp"

#include <gtest/gtest.h>

#include "format/read/page_tables.hpp"
#include "format/read/props.hpp"
#include "tests/format/read/support.hpp"
#include "tests/support/isilo_records.hpp"

using namespace folivex;
using namespace folivex::testsupport;
using namespace folivex::read::cells;
using readtest::outcome;

namespace {

// Reads the list twice at once, through a Cursor and by index, and returns a message instead of
// the items when the two differ. A caller comparing against expected text therefore checks both
// ways of reading with one comparison.
std::string items(const ValueList& l) {
    std::string out;
    ValueList::Cursor c(l);
    for (std::uint32_t i = 0; i < l.size(); ++i) {
        const auto v = c.next();
        if (!v || v != l.at(i)) return "cursor and index disagree at " + std::to_string(i);
        out += (out.empty() ? "" : " ") + std::to_string(*v);
    }
    // Both ways must stop together: after size() items the cursor has nothing left and at(size())
    // holds no value. An empty list skips the loop and gives an empty string, as the "no items"
    // row expects.
    return c.next() || l.at(l.size()) ? "items past the end" : out;
}

// Flag 0x02 stores one 16-bit value for all items and 0x04 one value per item; with neither, a
// 16-bit pair count leads pairs of value and repeat. Flag 0x08 widens values and repeats from 8 to
// 16 bits. In the "8-bit pairs" row, 0 3 announces three pairs: 2 three times, 5 zero times, 7
// once, so four items from 2 + 3 * 2 = 8 bytes.
TEST(ValueList, Forms) {
    const struct {
        const char* what;
        std::uint8_t flags;
        std::uint32_t count;
        ByteVec bytes;
        const char* expected;  // the items, or the error
        // Bytes the cursor must have moved past, including the pad byte of an odd 8-bit list but
        // not the trailing 9 some rows add. The rows that end in an error hold 0 here, which the
        // loop does not compare.
        std::uint64_t consumed;
    } cases[] = {
        {"one value for all", 0x02, 3, {0x01, 0x02, 9}, "258 258 258", 2},
        {"8-bit per item, odd length padded", 0x04, 3, {4, 5, 6, 0, 9}, "4 5 6", 4},
        {"8-bit per item, pad missing at the end", 0x04, 1, {4}, "4", 1},
        {"16-bit per item", 0x0C, 2, {1, 0, 0, 7}, "256 7", 4},
        {"8-bit pairs", 0x00, 4, {0, 3, 2, 3, 5, 0, 7, 1}, "2 2 2 7", 8},
        {"16-bit pairs", 0x08, 2, {0, 1, 1, 0, 0, 2}, "256 256", 6},
        {"no items", 0x00, 0, {0, 0}, "", 2},
        {"pairs adding up to fewer items",
         0x00,
         5,
         {0, 1, 2, 3},
         "damaged file: value list repeat counts other than its item count",
         0},
        {"pairs adding up to more items",
         0x00,
         2,
         {0, 1, 2, 3},
         "damaged file: value list repeat counts other than its item count",
         0},
        {"per-item list cut short", 0x04, 3, {4, 5}, "truncated file: value list", 0},
        {"pairs cut short", 0x00, 3, {0, 2, 1, 1, 2}, "truncated file: value list", 0},
        {"single value cut short", 0x02, 3, {1}, "truncated file: value list", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bytes::Reader cursor(c.bytes);
        auto l = read_value_list(cursor, c.flags, c.count);
        // One column serves both outcomes: the items of a list that was read, or the error text of
        // one that was refused.
        EXPECT_EQ(l ? items(*l) : outcome(l), c.expected);
        if (l) {
            EXPECT_EQ(cursor.pos(), c.consumed);
        }
    }
    // A huge item count with one value costs nothing.
    const ByteVec five{0, 5};
    bytes::Reader cursor(five);
    // The count is the largest 32-bit number, so a reader that expanded the list would need
    // billions of entries; the two bytes 0 5 must answer for every index up to the last,
    // 0xFFFFFFFE.
    auto big = read_value_list(cursor, 0x02, 0xFFFFFFFF);
    ASSERT_TRUE(big);
    EXPECT_EQ(big->at(0xFFFFFFFE), 5u);
}

// The arguments after the reader are the count and the width in bytes. The three reads share one
// reader, so each goes on where the last one ended, and the values are taken high byte first:
// bytes 3 4 give 0x0304.
TEST(ReadInts, WidthsAndShortInput) {
    const ByteVec b{1, 2, 3, 4, 5, 6, 7, 8};
    bytes::Reader r(b);
    EXPECT_EQ(read_ints(r, 2, 1).value(), (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(read_ints(r, 1, 2).value(), (std::vector<std::uint32_t>{0x0304}));
    EXPECT_EQ(read_ints(r, 1, 4).value(), (std::vector<std::uint32_t>{0x05060708}));
    bytes::Reader huge(b);
    // 0x4000000000000000 values of 4 bytes make 2^64 bytes, which wraps to 0 in 64 bits. A length
    // check that multiplied first would find that 0 bytes fit, so the count has to be refused some
    // other way.
    EXPECT_FALSE(read_ints(huge, 0x4000000000000000, 4));
}

// Class-0 entry: narrow or wide counts, then its group list.
ByteVec table_class(std::uint8_t flags, std::uint16_t columns, std::uint32_t rows, std::uint32_t groups,
                    std::uint32_t cells, ByteVec list) {
    // The fixed head is 14 bytes, a number that also stands in its first byte: six single bytes,
    // here with rules 0x13, rule width 2, spacing 3 and low format byte 0x45, then four 16-bit
    // words.
    ByteVec e{14, flags, 0x13, 2, 3, 0x45};
    // Writes the low 16 bits of its argument, high byte first, and drops the rest. For 0x10002
    // rows the head gets 0x0002, and the wide part below supplies the 0x0001.
    const auto put = [&](std::uint32_t v) {
        e.insert(e.end(), {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
    };
    put(columns);
    put(rows);
    put(groups);
    put(cells);
    // The wide part adds 8 bytes: two for the cell format, whose 0x01 turns 0x45 into 0x0145, then
    // the upper halves of rows, groups and cells. Columns have no upper half. The group list has
    // to follow this part, so it starts at byte 22 instead of 14.
    if (flags & 1) {
        e.insert(e.end(), {0, 0x01});
        put(rows >> 16);
        put(groups >> 16);
        put(cells >> 16);
    }
    e.insert(e.end(), list.begin(), list.end());
    return e;
}

// Records: 0 record 0, 1..2 closing, then what the test adds.
struct Db {
    ISiloRecord0 r0;
    // Record 0 is built from r0 and is not in this vector, so element i becomes record i + 1.
    std::vector<ByteVec> records{closing_record(), closing_record()};

    // The size after the push is the new record's number, because record 0 precedes the vector.
    // With the two closing records in place, the first call returns 3.
    std::uint16_t add(ByteVec r) {
        records.push_back(std::move(r));
        return static_cast<std::uint16_t>(records.size());
    }
    void section(read::Section s, std::vector<ByteVec> run) {
        // Taken before anything is added, so it names the record the first element of the run will
        // become. A run is contiguous only if no other record is added in between.
        const std::uint16_t first = static_cast<std::uint16_t>(records.size() + 1);
        for (ByteVec& r : run) add(std::move(r));
        // The loop moved the bytes out of the elements but left the vector's length alone, so
        // run.size() is still the number of records added.
        r0.section(s) = {first, static_cast<std::uint16_t>(run.size())};
    }
    // Builds the file from r0 and records as they stand, so changes to either belong before this
    // call.
    std::shared_ptr<const read::Document> open() {
        auto doc = readtest::open(isilo_database(r0, records).build());
        EXPECT_TRUE(doc) << outcome(doc);
        return *doc;
    }
};

// Writes one line per error as place/class/number and message. Places 1, 2 and 3 are the table,
// row-group and page sections and 4 the table instances. For a bad entry the number is its
// position in the class, so 1/0/2 is table class 2.
std::string errors(const read::ClassTables& t) {
    std::string out;
    for (const auto& e : t.errors)
        out += std::to_string(static_cast<int>(e.where)) + "/" + std::to_string(e.class_number) + "/" +
               std::to_string(e.number) + " " + e.error.message() + "\n";
    return out;
}

TEST(ClassRecords, ClassesOfTheThreeSections) {
    Db db;
    // Flag 0x04 stores the formats 7 and 8 as single bytes and 0x20 makes the spans 16-bit. Two
    // cells with four spans each take 16 bytes, so the entry has 4 + 2 + 16 = 22.
    const ByteVec row_group{4, 0x20 | 0x04, 2, 1, 7, 8, 0, 0, 0, 0, 0,
                            1, 0,           1, 0, 1, 0, 1, 0, 2, 0, 3};  // 16-bit spans
    // The leading class header record contributes no entries. The next two hold entries 0 to 1 and
    // 2 to 3, and the first argument of class_record must continue the numbering. The entry of two
    // bytes is too short for its 14-byte head.
    db.section(read::Section::TableClasses,
               {class_header_record(),
                class_record(
                    0, {table_class(0x02, 3, 4, 2, 6, {0, 1}), table_class(0x01 | 0x04, 1, 0x10002, 1, 0x20001, {0})}),
                class_record(2, {ByteVec{14, 0}, table_class(0x00, 1, 1, 2, 2, {0, 1, 0, 2})})});
    // In the second entry 0x13 combines wide counts (0x01), one format for all cells (0x02) and no
    // span list (0x10). The third is refused for its first byte, which is 5 where the others have
    // 4.
    db.section(read::Section::RowGroupClasses,
               {class_record(0, {row_group, ByteVec{4, 0x13, 1, 2, 3, 0, 0, 9}, ByteVec{5, 0, 0, 0}})});
    // The state is the second byte of an entry: 7, absent, then 2. A third byte does no harm,
    // while an entry of one byte is an error.
    db.section(read::Section::PageClasses, {class_record(0, {ByteVec{0, 7}, ByteVec{0}, ByteVec{1, 2, 3}})});
    auto doc = db.open();
    const read::ClassTables& t = class_records(*doc);
    // The same address means the second call returns the tables of the first, so a reference taken
    // earlier still refers to them.
    EXPECT_EQ(&t, &class_records(*doc));

    ASSERT_EQ(t.tables.size(), 4u);
    ASSERT_TRUE(t.tables[0]);
    const TableClass& a = *t.tables[0];
    EXPECT_EQ(items(a.group_list), "1 1");
    EXPECT_EQ(a.columns, 3);
    EXPECT_EQ(a.rows, 4u);
    EXPECT_EQ(a.cells, 6u);
    EXPECT_EQ(a.rules, 0x13);
    EXPECT_EQ(a.rule_width, 2);
    EXPECT_EQ(a.cell_spacing, 3);
    EXPECT_EQ(a.cell_format, 0x45);
    ASSERT_TRUE(t.tables[1]);
    EXPECT_EQ(t.tables[1]->rows, 0x10002u);
    EXPECT_EQ(t.tables[1]->cells, 0x20001u);
    EXPECT_EQ(t.tables[1]->cell_format, 0x0145);
    EXPECT_EQ(items(t.tables[1]->group_list), "0");
    EXPECT_FALSE(t.tables[2]);  // an unreadable entry keeps its number
    ASSERT_TRUE(t.tables[3]);
    EXPECT_EQ(items(t.tables[3]->group_list), "0 0");

    ASSERT_EQ(t.row_groups.size(), 3u);
    ASSERT_TRUE(t.row_groups[0]);
    const RowGroupClass& g = *t.row_groups[0];
    EXPECT_EQ(g.cells, 2);
    EXPECT_EQ(g.rows, 1);
    EXPECT_EQ(items(g.format_list), "7 8");
    ASSERT_TRUE(g.spans);
    EXPECT_EQ(g.spans->size(), 8u);
    // The 16-bit spans read 0 0 1 1 1 1 2 3, so index 4 is 1; read as single bytes the position
    // would hold 0.
    EXPECT_EQ(g.spans->at(4), 1u);
    ASSERT_TRUE(t.row_groups[1]);  // wide counts, no span list
    // The low byte 1 comes from the head and the 3 from the wide part, which makes 769 cells.
    // Index 768 in the format list is thus its last item.
    EXPECT_EQ(t.row_groups[1]->cells, 1 + 3 * 256);
    EXPECT_FALSE(t.row_groups[1]->spans);
    EXPECT_EQ(t.row_groups[1]->format_list.at(768), 9u);
    EXPECT_FALSE(t.row_groups[2]);

    ASSERT_EQ(t.page_states.size(), 3u);
    EXPECT_EQ(t.page_states[0].present, 1);
    EXPECT_EQ(t.page_states[0].state, 7);
    // Page states are plain values, not optionals, so an unreadable one keeps its place with
    // present at 0 and the entry after it stays number 2.
    EXPECT_EQ(t.page_states[1].present, 0);
    EXPECT_EQ(t.page_states[2].state, 2);

    EXPECT_EQ(errors(t),
              "1/0/2 truncated file: class-0 table entry\n"
              "2/1/2 damaged file: class-1 entry head\n"
              "3/2/1 truncated file: class-2 page state\n");
}

// Each case puts one entry in a section of its own and compares the first error. A group list that
// runs out is reported as a truncated entry, while repeat counts that do not add up keep the value
// list's own message.
TEST(ClassRecords, EntryRefusals) {
    const struct {
        const char* what;
        bool row_group;
        // ByteVec(13, 14) means thirteen bytes of value 14, so the first byte is right and the
        // length alone is wrong. The wide entry of 16 bytes likewise falls short of the 22 its
        // flag calls for.
        ByteVec entry;
        const char* expected;
    } cases[] = {
        {"class-0 of 13 bytes", false, ByteVec(13, 14), "truncated file: class-0 table entry"},
        {"class-0 head", false, table_class(0, 1, 1, 0, 0, {0, 0}), "ok"},
        {"class-0 head length", false,
         [] {
             auto e = table_class(0, 1, 1, 0, 0, {0, 0});
             e[0] = 15;
             return e;
         }(),
         "damaged file: class-0 entry head"},
        {"class-0 wide without its words", false, ByteVec{14, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         "truncated file: class-0 table entry"},
        {"class-0 group list cut short", false, table_class(0x04, 1, 1, 3, 3, {1, 2}),
         "truncated file: class-0 table entry"},
        {"class-0 pairs not adding up", false, table_class(0, 1, 1, 3, 3, {0, 1, 1, 2}),
         "damaged file: value list repeat counts other than its item count"},
        {"class-1 of 3 bytes", true, ByteVec{4, 0, 0}, "truncated file: class-1 row-group entry"},
        {"class-1 wide without its bytes", true, ByteVec{4, 1, 0, 0, 0}, "truncated file: class-1 row-group entry"},
        {"class-1 span list cut short", true, ByteVec{4, 0x02, 1, 1, 0, 0, 0, 0, 1},
         "truncated file: class-1 row-group entry"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Db db;
        db.section(c.row_group ? read::Section::RowGroupClasses : read::Section::TableClasses,
                   {class_record(0, {c.entry})});
        auto doc = db.open();
        const auto& t = class_records(*doc);
        const std::string got = t.errors.empty() ? "ok" : t.errors[0].error.message();
        EXPECT_EQ(got, c.expected);
        // A refused entry still takes up its slot, so the size is 1 in every case. Dropping it
        // would shift the numbers by which later entries are found.
        EXPECT_EQ(c.row_group ? t.row_groups.size() : t.tables.size(), 1u);
    }
}

// Takes its vector by value, so the sound record the cases share stays unchanged. The position
// must lie inside the vector, since the index is not checked.
ByteVec patched(ByteVec v, std::size_t at, std::uint8_t value) {
    v[at] = value;
    return v;
}

// A fault in a record's frame ends the reading of its class, unlike a fault within one entry.
// Entries of earlier records are kept, but the faulty record gives none: with its last byte cut
// off, even its intact first entry is dropped.
TEST(ClassRecords, RecordsStopOnlyTheirClass) {
    const ByteVec entry = table_class(0x02, 1, 1, 1, 1, {0, 0});
    const ByteVec good = class_record(0, {entry, entry});
    const struct {
        const char* what;
        std::vector<ByteVec> run;
        const char* expected;  // first error
        // Number of table classes left, all from records before the faulty one. With entries 0-10
        // followed by a record starting at 12, the next number due is 11, so reading stops with 11
        // kept.
        std::size_t kept;
    } cases[] = {
        {"header record only", {class_header_record()}, "ok", 0},
        {"entry ranges 0-10 and 12-20",
         {class_record(0, std::vector<ByteVec>(11, entry)), class_record(12, std::vector<ByteVec>(9, entry))},
         "damaged file: 04 08 lots out of order",
         11},
        {"one byte", {ByteVec{4}}, "truncated file: 04 08 class entries", 0},
        {"9 bytes", {ByteVec{4, 8, 0, 0, 6, 0, 0, 0, 0}}, "truncated file: 04 08 class entries", 0},
        {"other kind", {good, patched(good, 1, 9)}, "damaged file: not a 04 08 record", 2},
        {"header length", {patched(good, 4, 4)}, "damaged file: not a 04 08 record", 0},
        {"end before first", {patched(good, 7, 3)}, "damaged file: 04 08 end before its first entry", 0},
        {"offset table cut short",
         {ByteVec(good.begin(), good.begin() + 15)},
         "truncated file: 04 08 class entries",
         0},
        {"offsets decreasing", {patched(good, 11, 20)}, "damaged file: 04 08 entry offsets decreasing", 0},
        {"entry past the record", {ByteVec(good.begin(), good.end() - 1)}, "truncated file: 04 08 class entries", 0},
        {"record past the record list",
         {good, class_record(2, {entry})},
         "damaged file: class record past the last record",
         3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Db db;
        // An entry with no cells, rows or spans and an empty format list, which reads without
        // error. Its count below shows that the fault in the table classes did not reach the other
        // section.
        db.section(read::Section::RowGroupClasses,
                   {class_record(0, {ByteVec{4, 0x10, 0, 0, 0, 0, 0, 0}})});  // unaffected
        db.section(read::Section::TableClasses, c.run);
        // The row-group record is number 3 and the two table records are 4 and 5. A count of 3
        // makes the section claim record 6, which does not exist; the 2 + 1 entries before it are
        // kept.
        if (std::string(c.what) == "record past the record list") db.r0.section(read::Section::TableClasses).second = 3;
        auto doc = db.open();
        const auto& t = class_records(*doc);
        EXPECT_EQ(t.errors.empty() ? "ok" : t.errors[0].error.message(), c.expected);
        EXPECT_EQ(t.tables.size(), c.kept);
        EXPECT_EQ(t.row_groups.size(), 1u);
    }
}

TEST(TableInstances, WidenedWithTheirExtensions) {
    Db db;
    // Neither the table classes nor the layout records named here exist in this file, and yet no
    // error is expected: these numbers are carried over without being looked up.
    const std::uint16_t first =
        db.add(instance_record(0, {{.flags = 0x05, .table_class = 2, .layout_record = 9, .layout_offset = 4},
                                   {.flags = 0x08,
                                    .table_class = 0x0103,
                                    .layout_record = 10,
                                    .extension = std::array<std::uint16_t, 3>{2, 0xAAAA, 0xBBBB}}}));
    db.add(instance_record(2, {{.flags = 0x02, .table_class = 1}}));
    // The directory is added after the instances, and its own number goes into record 0. Its
    // kind-11 entry covers the two records from first on; the second starts at instance 2, where
    // the first one ended.
    db.r0.property_directory =
        db.add(property_directory({{.kind = 11, .first_record = first, .record_count = 2, .widths = {6, 6}}}));
    auto doc = db.open();
    const auto& t = class_records(*doc);
    EXPECT_EQ(errors(t), "");
    ASSERT_EQ(t.instances.size(), 3u);
    EXPECT_EQ(t.instances[0].table_class, 2);
    EXPECT_EQ(t.instances[0].flags, 0x05);
    EXPECT_EQ(t.instances[0].layout_record, 9);
    EXPECT_EQ(t.instances[0].layout_offset, 4);
    EXPECT_EQ(t.instances[0].caption, 0);
    EXPECT_EQ(t.instances[1].table_class, 0x0103);
    EXPECT_EQ(t.instances[1].flags, 0x08);  // 0x10 cleared
    // The first of the three extension words becomes the caption and the other two go to further.
    // Instance 0 has no extension, and its caption is 0.
    EXPECT_EQ(t.instances[1].caption, 2);
    EXPECT_EQ(t.instances[1].further, (std::array<std::uint16_t, 2>{0xAAAA, 0xBBBB}));
    EXPECT_EQ(t.instances[2].table_class, 1);
}

// Instance records must number their entries without gaps from 0. The record starting at 4 is
// accepted after four instances, but refused as out of order when it comes first.
TEST(TableInstances, Refusals) {
    // Byte 9 is the low byte of the last instance number, which counts inclusively. Set to 3 it
    // lies before the first, 4; set to 5 it promises a second instance whose bytes are absent.
    const ByteVec one = instance_record(4, {{.table_class = 1}});
    const ByteVec extended = instance_record(0, {{.extension = std::array<std::uint16_t, 3>{1, 0, 0}}});
    const struct {
        const char* what;
        std::vector<ByteVec> run;
        ByteVec widths;
        const char* expected;
        std::size_t kept;
    } cases[] = {
        {"first 4 last 4 after four", {instance_record(0, std::vector<InstanceSpec>(4)), one}, {6, 6}, "", 5},
        {"last before first",
         {patched(one, 9, 3)},
         {6, 6},
         "4/0/3 damaged file: 04 05 last instance before the first\n",
         0},
        {"out of order", {one}, {6, 6}, "4/0/3 damaged file: 04 05 records out of order\n", 0},
        {"11 bytes",
         {ByteVec(one.begin(), one.begin() + 11)},
         {6, 6},
         "4/0/3 truncated file: 04 05 table instances\n",
         0},
        {"instances past the end", {patched(one, 9, 5)}, {6, 6}, "4/0/3 truncated file: 04 05 table instances\n", 0},
        {"extension past the end",
         {ByteVec(extended.begin(), extended.end() - 1)},
         {6, 6},
         "4/0/3 truncated file: 04 05 table instances\n",
         0},
        {"not 04 05", {patched(one, 4, 7)}, {6, 6}, "4/0/3 damaged file: not a 04 05 record\n", 0},
        {"image table",
         {patched(one, 5, 0)},
         {6, 6},
         "4/0/3 unsupported document format: 04 05 of another type than table instances\n",
         0},
        {"field widths",
         {one},
         {6, 4},
         "4/0/3 unsupported document format: 04 06 field widths of the table instances\n",
         0},
        {"no kind-11 entry", {}, {}, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Db db;
        for (const ByteVec& r : c.run) db.add(r);
        std::vector<DirectorySpec> dir;
        // An empty run writes a directory without a kind-11 entry. Having no table instances is no
        // fault, so that case expects neither errors nor instances.
        if (!c.run.empty())
            dir.push_back({.kind = 11,
                           .first_record = 3,
                           .record_count = static_cast<std::uint16_t>(c.run.size()),
                           .widths = c.widths});
        db.r0.property_directory = db.add(property_directory(dir));
        auto doc = db.open();
        const auto& t = class_records(*doc);
        EXPECT_EQ(errors(t), c.expected);
        EXPECT_EQ(t.instances.size(), c.kept);
    }
    // Property tables in error: noted, no instances.
    Db db;
    // Record 40 does not exist, yet the document opens: the directory is not checked until
    // class_records needs it, and the error then carries the number 0.
    db.r0.property_directory = 40;
    auto doc = db.open();
    EXPECT_EQ(errors(class_records(*doc)), "4/0/0 damaged file: 04 06 past the last record\n");
}

// Kind-8 cell formats: borders, paddings, background and flags, and the width
// kind from the flags' low bits; each unresolvable index is its own anomaly
// and leaves the look empty, never the width.
TEST(CellFormats, Resolution) {
    read::PropertyTables tables;
    tables.kinds.colours = {{1, 2, 3}};
    tables.kinds.paddings = {{4, 5, 6, 7}};
    read::props::BorderEntry good, bad_colour;
    // Each edge names colour 1 in the sound entry and colour 9 in the other, while the table has a
    // single colour. Although all edges of the second are wrong, format 8 expects one message, not
    // one per edge.
    good.edges.fill({1, 2, 1});
    bad_colour.edges.fill({9, 2, 1});
    tables.kinds.borders = {good, bad_colour};
    // Bytes: 0, flags, then borders, paddings, colour and width, low byte first.
    const auto entry = [](std::uint8_t flags, std::uint8_t borders, std::uint8_t paddings, std::uint8_t colour,
                          std::uint16_t width) {
        return read::props::CellFormat{0,
                                       flags,
                                       borders,
                                       0,
                                       paddings,
                                       0,
                                       colour,
                                       0,
                                       static_cast<std::uint8_t>(width),
                                       static_cast<std::uint8_t>(width >> 8)};
    };
    // Formats are numbered from 1, and index 0 means none: automatic width, empty look and no
    // anomaly. The two low flag bits choose the width kind: 1 is absolute, 0 percent, 2 and 3
    // automatic, and an automatic width drops its stored value, here 70.
    tables.kinds.cell_formats = {
        entry(0x05, 1, 1, 1, 300),  // 1: absolute, no wrap, everything resolved
        entry(0x00, 0, 0, 0, 50),   // 2: percent
        entry(0x00, 0, 0, 0, 0),    // 3: percent of 0: automatic
        entry(0x02, 0, 0, 0, 70),   // 4: automatic
        entry(0x03, 0, 0, 0, 70),   // 5: automatic
        entry(0x01, 0, 2, 0, 20),   // 6: padding index past the paddings
        entry(0x01, 3, 0, 2, 20),   // 7: borders and colour indices past their tables
        entry(0x01, 2, 1, 1, 20),   // 8: borders naming a colour past the colours
    };
    const auto show = [&](std::uint32_t index) {
        read::Anomalies anomalies;
        const CellFormat f = cell_format(tables, index, anomalies);
        std::string out = std::to_string(static_cast<unsigned>(f.width_kind)) + ":" + std::to_string(f.width_value);
        const CellLook& l = f.look;
        // The look is printed when it differs from an empty one. Format 6 has flags 0x01 but shows
        // no look, which proves that a failed index clears the flags too.
        if (l != CellLook{})
            out += " look " + std::to_string(l.flags) + " bg " + std::to_string(l.background) + " pad " +
                   std::to_string(l.paddings[0]) + " border " + std::to_string(l.borders[3].colour) + "/" +
                   std::to_string(l.borders[3].width);
        for (const auto& a : anomalies) out += " | " + a.message();
        return out;
    };
    // Width kinds print as 0 absolute, 1 percent and 2 automatic. 50462977 is 0x03020101: the
    // colour's 1, 2, 3 in the upper bytes over a low byte of 1. Index 65536 would become 0,
    // meaning no format, if it were cut to 16 bits, so it must be reported as past the end.
    const struct {
        std::uint32_t index;
        const char* expected;
    } cases[] = {
        {0, "2:0"},
        {1, "0:300 look 5 bg 50462977 pad 4 border 50462977/2"},
        {2, "1:50"},
        {3, "2:0"},
        {4, "2:0 look 2 bg 0 pad 0 border 0/0"},
        {5, "2:0 look 3 bg 0 pad 0 border 0/0"},
        {6, "0:20 | damaged file: kind-4 index past the last padding"},
        {7,
         "0:20 | damaged file: kind-5 index past the last borders | damaged file: kind-1 index past the last colour"},
        {8, "0:20 | damaged file: kind-1 index past the last colour"},
        {9, "2:0 | damaged file: kind-8 index past the last cell format"},
        {65536, "2:0 | damaged file: kind-8 index past the last cell format"},
    };
    for (const auto& c : cases) EXPECT_EQ(show(c.index), c.expected) << "format " << c.index;
}

}  // namespace
