// Integer lists and 04 02 table records: the packing vectors, the record
// layout read back by the reader's table parser, the cutting into records of
// 1024 keys, and store traces that must build the very same records.
#include "engine/doc/keyed_tables.hpp"

#include <gtest/gtest.h>

#include <numeric>

#include "engine/doc/trace.hpp"
#include "format/read/tables.hpp"

namespace folivex::doc {
namespace {

using write::store::Store;

// Holds the writer of integer lists and 04 02 table records to three measures: bytes worked out by
// hand, the values that the reader's parser gets back, and store traces checked against the
// records built directly. Lists are packed first, and a record then sets its header in front of
// the packed key deltas and columns. Longer tables are cut into several records. A table built
// from rows must equal the one built from separate columns, so a change to one way of building has
// to be made in the other as well.
TEST(IntegerList, PacksInTheSmallestCode) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> values;
        std::uint8_t code;
        Bytes bytes;
    };
    // In codes 1 and 3 a value too large for its unit leaves its low 7 or 15 bits there with the
    // top bit set, and the higher bits go to an extension unit behind the list. In code 1, 300
    // becomes 0xAC (0x2C plus the top bit) and 0x02; in code 3, 0x12345 becomes 0xA345 and 0x0002.
    // With 7 bits in the list and 8 in the extension, code 1 ends at 0x7FFF.
    const std::vector<Case> cases = {
        {"empty", {}, 0, {}},
        {"bytes up to 254", {0, 17, 254}, 0, {0x00, 0x11, 0xFE}},
        {"255 alone is a word", {255}, 2, {0x00, 0xFF}},
        {"few large values take extension bytes", {1, 2, 3, 255, 4}, 1, {0x01, 0x02, 0x03, 0xFF, 0x04, 0x01}},
        {"0xFFFE is a word", {0xFFFE}, 2, {0xFF, 0xFE}},
        {"0xFFFF takes an extension word", {0xFFFF}, 3, {0xFF, 0xFF, 0x00, 0x01}},
        {"a value above 0x7FFF rules out code 1",
         {0x8000, 1, 2, 3, 4},
         2,
         {0x80, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04}},
        {"code 3 small values stay single words", {5, 0x12345}, 3, {0x00, 0x05, 0xA3, 0x45, 0x00, 0x02}},
        {"unresolved link value keeps 15 bits of extension", {0xFFFFFFFF}, 3, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"extension bytes follow the list in the order of their values",
         {200, 1, 300, 2, 3, 4, 5, 6, 7},
         1,
         {0xC8, 0x01, 0xAC, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x01, 0x02}},
        {"extension words follow the list in the order of their values",
         {0x12345, 5, 0x23456},
         3,
         {0xA3, 0x45, 0x00, 0x05, 0xB4, 0x56, 0x00, 0x02, 0x00, 0x04}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // For 255 alone, codes 1 and 2 both need two bytes, and the word code is expected. Among
        // four small values, code 1 wins with 6 bytes against 10.
        const PackedList p = pack_integer_list(c.values);
        EXPECT_EQ(p.code, c.code);
        EXPECT_EQ(p.bytes, c.bytes);
    }
}

TEST(IntegerList, ReaderGetsTheValuesBack) {
    const std::vector<std::vector<std::uint32_t>> lists = {
        {0, 1, 254},    {1, 2, 3, 255, 4}, {128, 1, 1, 1, 1, 0x7FFF}, {0x7FFF, 0x8000, 0xFFFE},
        {0xFFFF, 0, 1}, {0x7FFFFFFF, 3},   {300, 301, 302},           {1000000, 0x10000, 70000},
    };
    for (const auto& values : lists) {
        const PackedList p = pack_integer_list(values);
        // The reader is given the count, which marks where the list stops and the extension units
        // begin.
        auto back = read::tables::read_integer_list(p.code, p.bytes, values.size());
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, values);
    }
    // The one value past 2^31 the writer meets reads as a special link value.
    const PackedList p = pack_integer_list(std::vector<std::uint32_t>{0xFFFFFFFF});
    // The list word keeps 15 bits and the extension word 16, 31 in all, so the top bit is lost.
    EXPECT_EQ(*read::tables::read_integer_list(p.code, p.bytes, 1), std::vector<std::uint32_t>{0x7FFFFFFF});
}

TEST(TableRecord, LayoutOfKeysAndColumns) {
    const std::vector<std::uint32_t> keys{10, 11, 20};
    const std::vector<std::uint32_t> values{1, 2, 3};
    const Bytes r = table_record(doc::variant::MARKERS, keys, 21, OneList{values});
    // The 24 is where the columns start, counted from the start of the record: 4 bytes before the
    // payload, 16 of header and 4 of padded deltas. A delta is the gap to the next key less one,
    // so 10, 11, 20 give 0 and 8.
    const Bytes expected_payload{16, 3, 0x00, 0, 0, 24, 0, 3, 0, 0, 0, 10, 0, 0, 0, 21,  // header
                                 0,  8, 0,    0,                                         // deltas, padded
                                 1,  2, 3};
    ASSERT_EQ(r.size(), 4 + expected_payload.size());
    EXPECT_EQ(Bytes(r.begin() + 4, r.end()), expected_payload);
    EXPECT_EQ(r[0], 0x04);
    EXPECT_EQ(r[1], 0x02);

    // A single key has no deltas: the column area starts at 20.
    const std::vector<std::uint32_t> one{7};
    const Bytes single = table_record(doc::variant::ROWS, one, 9, TwoLists{1, one, one});
    EXPECT_EQ(single[8], 0);
    EXPECT_EQ(single[9], 20);
    // The 8 is the offset of the second list from the start of the column area: 4 bytes, then the
    // first list padded from one byte to 4.
    EXPECT_EQ(Bytes(single.begin() + 20, single.end()), (Bytes{0x04, 0x01, 0x00, 0x08, 7, 0, 0, 0, 7}));
}

TEST(TableRecord, ReaderParsesEveryLayout) {
    // The deltas are 4, 294, 0 and 69698; the last does not fit in a word, so the keys need code
    // 3.
    const std::vector<std::uint32_t> keys{0, 5, 300, 301, 70000};
    const std::vector<std::uint32_t> first{5, 295, 1, 1000, 2};
    // 0x7FF10000 stays below 2^31, so it comes back unchanged, unlike the link value above.
    const std::vector<std::uint32_t> second{0x7FF10000, 3, 0xFFFF, 9, 1};
    const Bytes raw{0x00, 0x14, 1, 2, 3};

    auto one = read::tables::parse_table_record(table_record(doc::variant::MARKERS, keys, 70001, OneList{first}));
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(one->keys, keys);
    EXPECT_EQ(one->values, first);

    const Bytes high_record = table_record(doc::variant::CHARACTER_RUNS, keys, 0xFFFFFFFF, HighOneList{first});
    // The values 295 and 1000 give this list code 1, so a code wrongly placed in bits 2-3 would
    // show here.
    EXPECT_EQ(high_record[6] & 0x0C, 0);  // the code sits in bits 4-5
    auto high = read::tables::parse_table_record(high_record);
    ASSERT_TRUE(high.has_value());
    EXPECT_EQ(high->values, first);

    auto two =
        read::tables::parse_table_record(table_record(doc::variant::ROWS, keys, 70002, TwoLists{1, first, second}));
    ASSERT_TRUE(two.has_value());
    EXPECT_EQ(two->keys, keys);
    EXPECT_EQ(two->values, first);
    EXPECT_EQ(two->second_values, second);
    EXPECT_EQ(two->column_code, 1);

    const Bytes with_bytes = table_record(doc::variant::ROWS, keys, 9, ListAndBytes{3, first, raw});
    auto bytes = read::tables::parse_table_record(with_bytes);  // its byte column points into the record
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(bytes->values, first);
    ASSERT_TRUE(bytes->byte_column.has_value());
    EXPECT_EQ(Bytes(bytes->byte_column->begin(), bytes->byte_column->end()), raw);
}

TEST(RowTableRecord, SameBytesAsTheRowsSplitIntoColumns) {
    // Rows whose key deltas, lengths and values each take every list code.
    const std::vector<std::vector<Row>> tables = {
        {{7, 2, 1}},
        {{0, 5, 1}, {5, 5, 2}, {10, 300, 3}, {400, 1, 254}},
        {{0, 200, 300}, {210, 1, 1}, {300, 2, 2}, {305, 3, 3}, {309, 4, 4}, {320, 5, 5}},
        {{0, 0x8000, 0xFFFF}, {0x9000, 1, 0x40000002}, {0x30000, 70000, 0xFFFFFFFF}, {0x50000, 2, 0}},
    };
    for (const auto& rows : tables) {
        std::vector<std::uint32_t> keys, lengths, values;
        for (const Row& r : rows) {
            keys.push_back(r.start);
            lengths.push_back(r.length);
            values.push_back(r.value);
        }
        // row_table_record is passed no end and has to derive it from the last row: in the third
        // table, 320 + 5 = 325.
        const std::uint32_t end = rows.back().start + rows.back().length;
        for (const std::uint8_t sub_kind : {0, 1, 2}) {
            SCOPED_TRACE(testing::Message() << rows.size() << " rows, sub-kind " << int{sub_kind});
            EXPECT_EQ(row_table_record(rows, sub_kind),
                      table_record(doc::variant::ROWS, keys, end, TwoLists{sub_kind, lengths, values}));
        }
    }
}

// The product is taken in 32 bits and would wrap past them; the largest key used here is 2099 *
// 200 = 419800.
std::vector<std::uint32_t> iota_keys(std::size_t n, std::uint32_t step) {
    std::vector<std::uint32_t> keys(n);
    for (std::size_t i = 0; i < n; ++i) keys[i] = static_cast<std::uint32_t>(i) * step;
    return keys;
}

TEST(TableRecords, CutIntoRecordsOf1024Keys) {
    const auto keys = iota_keys(2500, 3);
    std::vector<std::uint32_t> values(2500);
    std::iota(values.begin(), values.end(), 0u);
    const auto records = table_records(doc::variant::PARAGRAPH_RUNS, keys, values);
    ASSERT_EQ(records.size(), 3u);
    const std::uint32_t counts[] = {1024, 1024, 452};
    // A record ends at the first key of the next one, 3072 and 6144 here; the last has no next key
    // and gets 0xFFFFFFFF.
    const std::uint32_t ends[] = {1024 * 3, 2048 * 3, 0xFFFFFFFF};
    for (std::size_t i = 0; i < 3; ++i) {
        auto t = read::tables::parse_table_record(records[i]);
        ASSERT_TRUE(t.has_value());
        EXPECT_EQ(t->keys.size(), counts[i]);
        EXPECT_EQ(t->keys.front(), 1024 * 3 * i);
        EXPECT_EQ(t->values.front(), 1024 * i);
        // The end value is stored high byte first at offset 16, the last four bytes of the header.
        const std::uint32_t end = std::uint32_t{records[i][16]} << 24 | std::uint32_t{records[i][17]} << 16 |
                                  std::uint32_t{records[i][18]} << 8 | records[i][19];
        EXPECT_EQ(end, ends[i]);
    }
    // No keys give no record at all, not a record with a count of 0.
    EXPECT_TRUE(table_records(doc::variant::PARAGRAPH_RUNS, {}, {}).empty());
}

// The trace applied to a fresh Store must give the direct records.
void expect_trace_builds(const Trace& trace, const std::vector<Bytes>& records) {
    // A new store for each trace keeps one trace from building on the chunks of another.
    Store store;
    auto done = doc::trace::commit_trace(store, trace, 0, records, "doc/keyed_tables: test");
    EXPECT_TRUE(done.has_value()) << (done ? "" : done.error().message());
}

TEST(TableTrace, BuildsTheDirectRecords) {
    const auto keys = iota_keys(2100, 200);
    std::vector<std::uint32_t> values(keys.size());
    // The values pass 0xFFFF within the second record (i = 1772 gives 65564), so the first record
    // can do with plain words while the second needs extension words.
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::uint32_t>(i * 37 % 70000);

    // One-list, as the page starts use it: the last end value is given.
    std::vector<Bytes> one;
    for (std::size_t at = 0; at < keys.size(); at += 1024) {
        const std::size_t n = std::min<std::size_t>(1024, keys.size() - at);
        // Cut by hand, since table_records takes no end value: the 2100 keys fall into 1024, 1024
        // and 52, and only the last record takes the given 999999.
        const std::uint32_t end = at + n < keys.size() ? keys[at + n] : 999999;
        one.push_back(table_record(doc::variant::PAGE_STARTS, std::span(keys).subspan(at, n), end,
                                   OneList{std::span(values).subspan(at, n)}));
    }
    expect_trace_builds(table_trace(doc::variant::PAGE_STARTS, keys, values, 999999), one);
    // This form takes no end value, so it is compared with table_records, which closes the last
    // record with 0xFFFFFFFF.
    expect_trace_builds(table_trace_high(doc::variant::CHARACTER_RUNS, keys, values),
                        table_records(doc::variant::CHARACTER_RUNS, keys, values));

    // A single small record, shorter than its header plus padding.
    const std::vector<std::uint32_t> k1{4}, v1{1};
    expect_trace_builds(table_trace(doc::variant::MARKERS, k1, v1, 5),
                        {table_record(doc::variant::MARKERS, k1, 5, OneList{v1})});
}

TEST(TableTrace, TwoListsFinishedByTheCaller) {
    const std::vector<std::uint32_t> keys{0, 10, 20, 400};
    const std::vector<std::uint32_t> lengths{5, 3, 300, 1};
    const std::vector<std::uint32_t> values{1, 0x40000002, 2, 0xFFFF};
    Trace trace;
    // The first step traces the keys and lengths before the values are known, and its result tells
    // the second step where to continue. Both must go to the same trace, in this order. The end of
    // 401 is not passed in; it follows from the last key and length, 400 + 1.
    const TwoListTrace open = table_trace_two_lists(0, 1, keys, lengths, trace);
    finish_two_list_trace(0, open, values, trace);
    expect_trace_builds(trace, {table_record(doc::variant::ROWS, keys, 401, TwoLists{1, lengths, values})});
}

}  // namespace
}  // namespace folivex::doc
