// Section table writers: the 04 03 groups record and its tables, 04 11 map
// records, sections 4, 5 and 6, the section directory, and the commits of
// their store traces.
#include "engine/doc/sections.hpp"

#include <gtest/gtest.h>

#include "format/read/tables.hpp"

namespace folivex::doc {
namespace {

using write::store::Store;

// Reads big-endian with no bounds check, so at + 3 must lie inside the record. The first three
// bytes are widened before their shifts; otherwise a top byte of 0x80 or more would be shifted
// into the sign bit of an int.
std::uint32_t be32(const Bytes& b, std::size_t at) {
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// Row i starts at i * step, covers step - 1 and carries i % 3, so neighbouring rows leave a gap of
// one. Five rows of step 10 start at 0 to 40, and the last ends at 40 + 9 = 49.
std::vector<Row> rows_from(std::uint32_t n, std::uint32_t step) {
    std::vector<Row> rows;
    for (std::uint32_t i = 0; i < n; ++i) rows.push_back({i * step, step - 1, i % 3});
    return rows;
}

// A Store that already holds `n` records, as the writer's would.
Store store_with(std::uint16_t n) {
    Store store;
    for (std::uint16_t i = 0; i < n; ++i) EXPECT_EQ(*store.create_record(8), i);
    return store;
}

TEST(GroupedTable, OneGroupOfThreeRows) {
    // Nine empty records stand in front, so the groups record must become number 9 and its one
    // table number 10.
    RecordList records(9);
    const std::vector<std::vector<Row>> groups{{{0, 5, 1}, {10, 3, 2}, {20, 4, 1}}};
    EXPECT_EQ(grouped_table(0, groups, records), 9);
    ASSERT_EQ(records.size(), 11u);
    EXPECT_EQ(Bytes(records[9].begin(), records[9].begin() + 2), (Bytes{0x04, 0x03}));
    // Byte 5 is the set and byte 7 the number of groups less one. Then comes a pair for the group:
    // first table number 0x000A and table count 1.
    EXPECT_EQ(Bytes(records[9].begin() + 4, records[9].end()), (Bytes{4, 0, 0, 0, 0, 0x0A, 0, 1}));
    auto t = read::tables::parse_table_record(records[10]);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->variant, 2);
    EXPECT_EQ(t->keys, (std::vector<std::uint32_t>{0, 10, 20}));
    EXPECT_EQ(t->values, (std::vector<std::uint32_t>{5, 3, 4}));
    EXPECT_EQ(t->second_values, (std::vector<std::uint32_t>{1, 2, 1}));
    EXPECT_EQ(t->column_code, 0);
    // The end value is the last start plus its length, 20 + 4.
    EXPECT_EQ(be32(records[10], 16), 24u);
    EXPECT_EQ(Bytes(records[10].begin() + 20, records[10].begin() + 22), (Bytes{9, 9}));

    // The store must already hold nine records, so that those the commit creates come out as 9 and
    // 10. The span leaves out the empty ones in front.
    Store store = store_with(9);
    auto done = commit_grouped_table(&store, std::span(records).subspan(9), 9, groups);
    EXPECT_TRUE(done.has_value()) << (done ? "" : done.error().message());
}

TEST(GroupedTable, ChunksEmptyGroupsAndCounts) {
    RecordList records(3);
    std::vector<std::vector<Row>> groups{rows_from(1500, 4), {}, rows_from(2, 10)};
    EXPECT_EQ(grouped_table(0, groups, records), 3);
    // 1500 rows: two tables from 4; the empty group still names the next number.
    EXPECT_EQ(Bytes(records[3].begin() + 4, records[3].end()), (Bytes{4, 0, 0, 2, 0, 4, 0, 2, 0, 6, 0, 0, 0, 6, 0, 1}));
    // Three empty records, the groups record, and tables of 1024, 476 and 2 rows; the empty group
    // adds none.
    ASSERT_EQ(records.size(), 3u + 1 + 3);
    EXPECT_EQ(read::tables::parse_table_record(records[4])->keys.size(), 1024u);
    EXPECT_EQ(read::tables::parse_table_record(records[5])->keys.size(), 476u);

    Store store = store_with(3);
    EXPECT_TRUE(commit_grouped_table(&store, std::span(records).subspan(3), 3, groups).has_value());
    // The second set has no trace; its count byte holds groups - 1.
    RecordList second;
    // 256 groups give a count byte of 255, the most one byte can hold. With one table each and the
    // groups record that makes 257 records.
    std::vector<std::vector<Row>> many(256, std::vector<Row>{{1, 1, 1}});
    grouped_table(1, many, second);
    EXPECT_EQ(second[0][5], 1);
    EXPECT_EQ(second[0][7], 255);
    EXPECT_EQ(second.size(), 257u);
}

TEST(GroupedTable, CommitRefusesOtherRecords) {
    RecordList records(1);
    const std::vector<std::vector<Row>> groups{{{0, 5, 1}}};
    grouped_table(0, groups, records);
    // The groups stay as they were, so what they lead the store to build no longer matches this
    // altered table record.
    records.back().back() ^= 1;
    Store store = store_with(1);
    auto done = commit_grouped_table(&store, std::span(records).subspan(1), 1, groups);
    ASSERT_FALSE(done.has_value());
    EXPECT_TRUE(done.error().is_unsupported());
    // Without a store there is nothing to compare against, so the same altered records pass.
    EXPECT_TRUE(commit_grouped_table(nullptr, std::span(records).subspan(1), 1, groups).has_value());
}

// A map stream: identifiers, then per map a little-endian length and bytes.
Bytes map_stream(const std::vector<std::uint32_t>& lengths, std::uint32_t& index_size) {
    // Three maps give an index_size of 12, four bytes for each identifier. Byte k of map i is i +
    // k cut to eight bits, so equal offsets in neighbouring maps hold different bytes.
    Bytes s;
    for (std::size_t i = 0; i < lengths.size(); ++i) s.insert(s.end(), {0x11, 0, 0, 0});
    // Taken before the maps are appended, because it marks the offset of the first length.
    index_size = static_cast<std::uint32_t>(s.size());
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        const std::uint32_t n = lengths[i];
        s.insert(s.end(), {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                           static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)});
        for (std::uint32_t k = 0; k < n; ++k) s.push_back(static_cast<std::uint8_t>(i + k));
    }
    return s;
}

TEST(MapTableRecords, PrefixesIndexesAndRecordCuts) {
    std::uint32_t index = 0;
    const Bytes stream = map_stream({100, 200, 300}, index);
    auto maps = map_table_record(stream, index, 3);
    ASSERT_TRUE(maps.has_value());
    ASSERT_EQ(maps->records.size(), 1u);
    const Bytes& r = maps->records[0];
    EXPECT_EQ(Bytes(r.begin(), r.begin() + 2), (Bytes{0x04, 0x11}));
    // The last four of these bytes name the first and last map of the record, here 0 and 2.
    EXPECT_EQ(Bytes(r.begin() + 4, r.begin() + 12), (Bytes{8, 0, 0, 0, 0, 0, 0, 2}));
    EXPECT_EQ(r[12], 0x64);
    // A length of 100 fits one prefix byte; 200 and 300 take two with the top bit set, 0x8000 +
    // 200 = 0x80C8 and 0x8000 + 300 = 0x812C. The offsets follow: 12 + 1 + 100 = 113, then 113 + 2
    // + 200 = 315.
    EXPECT_EQ(Bytes(r.begin() + 113, r.begin() + 115), (Bytes{0x80, 0xC8}));
    EXPECT_EQ(Bytes(r.begin() + 315, r.begin() + 317), (Bytes{0x81, 0x2C}));
    EXPECT_EQ(r.size(), 12u + 101 + 202 + 302);
    Store store;
    EXPECT_TRUE(commit_map_tables(&store, maps->records, 0, maps->trace).has_value());

    // A map of 20000 bytes is one 00 byte; two maps of 16000 need two records.
    const Bytes big = map_stream({20000, 5}, index);
    auto b = map_table_record(big, index, 2);
    ASSERT_TRUE(b.has_value());
    ASSERT_EQ(b->records.size(), 1u);
    EXPECT_EQ(Bytes(b->records[0].begin() + 12, b->records[0].end()), (Bytes{0, 5, 1, 2, 3, 4, 5}));

    const Bytes two = map_stream({16000, 16000, 10}, index);
    auto t = map_table_record(two, index, 3);
    ASSERT_TRUE(t.has_value());
    // The second map would bring the first record to 12 + 2 * 16002 = 32016 bytes, so it opens
    // another record, which also takes the third: maps 1 to 2.
    ASSERT_EQ(t->records.size(), 2u);
    EXPECT_EQ(Bytes(t->records[1].begin() + 8, t->records[1].begin() + 12), (Bytes{0, 1, 0, 2}));
    Store s2;
    EXPECT_TRUE(commit_map_tables(&s2, t->records, 0, t->trace).has_value());
}

TEST(MapTableRecords, RefusesMapsPastTheStreamAndOversizedMapsInFullRecords) {
    std::uint32_t index = 0;
    Bytes stream = map_stream({10}, index);
    // The length still says 10, but nine bytes are left.
    stream.pop_back();
    auto cut = map_table_record(stream, index, 1);
    ASSERT_FALSE(cut.has_value());
    EXPECT_EQ(cut.error().reason(), std::string_view(MAP_PAST_STREAM));
    EXPECT_FALSE(map_table_record(stream, index, 2).has_value());

    // 12 + 16383 + 2 + 15600 + 2 + 1 = 32000 exactly: the large map refuses.
    const Bytes full = map_stream({16383, 15600, 17000}, index);
    // The 20000-byte map in the test above had room for its single 00 byte. Here the record is
    // full, and the map is refused instead of moving on to a new record.
    auto refused = map_table_record(full, index, 3);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().reason(), std::string_view(MAP_TOO_LONG));
}

TEST(Section4, EndValueIsLastKeyPlusOneAndTraceMatches) {
    std::vector<std::uint32_t> keys, values;
    for (std::uint32_t i = 0; i < 1100; ++i) keys.push_back(i * 2), values.push_back(i % 6 == 0 ? 0x10003 : 1);
    const auto records = marker_tables(keys, values);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0][5], 3);
    // Tables are cut at 1024 keys. The first ends with key 1023 * 2 = 2046 and the second with
    // 1099 * 2 = 2198, each plus one.
    EXPECT_EQ(be32(records[0], 16), 2047u);
    EXPECT_EQ(be32(records[1], 16), 2199u);
    // The second table opens with i = 1024, and 1024 % 6 is 4, so its first value is 1 and not
    // 0x10003.
    EXPECT_EQ(read::tables::parse_table_record(records[1])->values.front(), 1u);
    Store store = store_with(2);
    EXPECT_TRUE(commit_markers(&store, records, 2, keys, values).has_value());
}

TEST(LinkRowTrace, MatchesTheWritersRecords) {
    std::vector<Row> rows;
    for (std::uint32_t i = 0; i < 1030; ++i) rows.push_back({i * 10, 4, i % 2 ? 0x40000000 + i : i * 7});
    RecordList records;
    // The expected tables, of 1024 and 6 rows, are put together here, so the commit is checked
    // against records made outside it.
    for (std::size_t at = 0; at < rows.size(); at += 1024) {
        std::vector<std::uint32_t> k, l, v;
        for (std::size_t i = at; i < std::min<std::size_t>(rows.size(), at + 1024); ++i)
            k.push_back(rows[i].start), l.push_back(rows[i].length), v.push_back(rows[i].value);
        records.push_back(table_record(doc::variant::ROWS, k, k.back() + l.back(), TwoLists{1, l, v}));
    }
    Store store = store_with(1);
    EXPECT_TRUE(commit_link_rows(&store, records, 1, rows).has_value());
    EXPECT_TRUE(commit_link_rows(nullptr, records, 1, rows).has_value());
}

TEST(Section6, RowsPerRecordAndSubKind) {
    const auto rows = rows_from(5, 10);
    const auto records = region_tables(rows, 2);
    ASSERT_EQ(records.size(), 3u);
    auto last = read::tables::parse_table_record(records[2]);
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->column_code, 2);
    EXPECT_EQ(last->keys, std::vector<std::uint32_t>{40});
    EXPECT_EQ(be32(records[2], 16), 49u);
    // No rows give no record at all, not one empty table.
    EXPECT_TRUE(region_tables({}, 1024).empty());
}

TEST(AppendSection, FirstNumberAndCounts) {
    SectionDirectory dir;
    RecordList records(5);
    append_section(dir, format::Section::Markers, {}, records);
    EXPECT_EQ(dir.first[4], 0);
    EXPECT_EQ(dir.count[4], 0);
    append_section(dir, format::Section::Markers, {Bytes{1}, Bytes{2}}, records);
    append_section(dir, format::Section::Regions, {Bytes{3}}, records);
    append_section(dir, format::Section::Markers, {Bytes{4}}, records);
    // The first number stays that of the first append that brought records, while the count adds
    // up. The third Markers record is number 8, behind the Regions record at 7.
    EXPECT_EQ(dir.first[4], 5);
    EXPECT_EQ(dir.count[4], 3);
    EXPECT_EQ(dir.first[6], 7);
    EXPECT_EQ(dir.count[6], 1);
    EXPECT_EQ(records.size(), 9u);
    EXPECT_EQ(records[8], Bytes{4});
}

}  // namespace
}  // namespace folivex::doc
