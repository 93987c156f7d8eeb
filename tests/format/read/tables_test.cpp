// Integer lists, 04 02 records and row lookups over section runs and groups,
// including runs with broken records.
#include "format/read/tables.hpp"

#include <gtest/gtest.h>

#include "format/read/open_document.hpp"
#include "tests/support/isilo_doc.hpp"

using namespace folivex;
using namespace folivex::read;
using namespace folivex::read::tables;
using testsupport::ByteVec;
using testsupport::TableSpec;

namespace {

// Returns null when the document does not open, after recording the failure, so callers assert on
// the pointer before using it.
std::shared_ptr<const Document> open(const ByteVec& file) {
    auto d = doc::open_document(file);
    // The streamed part runs only when the expectation fails, so error() is not touched on a
    // result that holds a document.
    EXPECT_TRUE(d) << d.error().message();
    return d ? *d : nullptr;
}

// Each value is its key plus value_base, which lets a test predict it: key 10 gives 110. The sum
// is unsigned and wraps, so key 0xFFFFFFFF gives 99.
ByteVec table(std::vector<std::uint32_t> keys, std::uint32_t value_base = 100) {
    TableSpec t;
    t.keys = keys;
    for (auto k : keys) t.values.push_back(k + value_base);
    return t.build();
}

// Keeps the row order, so comparing the result checks order and duplicates as well as content.
std::vector<std::uint32_t> keys_of(const std::vector<Row>& rows) {
    std::vector<std::uint32_t> k;
    for (const auto& r : rows) k.push_back(r.key);
    return k;
}

}  // namespace

TEST(Tables, IntegerLists) {
    struct Case {
        const char* name;
        std::uint8_t code;
        ByteVec bytes;
        std::size_t count;
        // Holds either the list or the error, so one comparison of whole results covers good and
        // bad input alike.
        Result<std::vector<std::uint32_t>> expected;
    };
    // In codes 1 and 3 a set top bit means that more high bits follow in an extension after the
    // base area. For code 1, 0x85 gives 5 and the extension 0x02 adds 2 << 7, making 261. For code
    // 3, 0x8001 gives 1 and 0x0002 adds 2 << 15, making 65537. Code 2 has no such flag, so 0x8001
    // stays as it is. An unknown code is an error even for a count of 0.
    const Case cases[] = {
        {"code 0 bytes", 0, {1, 0xff}, 2, std::vector<std::uint32_t>{1, 255}},
        {"code 1 with an extension", 1, {0x05, 0x85, 0x02}, 2, std::vector<std::uint32_t>{5, 261}},
        {"code 1 extension missing", 1, {0x05, 0x85}, 2, std::unexpected(FormatError::truncated("integer list"))},
        {"code 2 words", 2, {0x80, 0x01, 0, 2}, 2, std::vector<std::uint32_t>{0x8001, 2}},
        {"code 3 with an extension", 3, {0x80, 0x01, 0x00, 0x02}, 1, std::vector<std::uint32_t>{65537}},
        {"base area too short", 2, {0, 1, 2}, 2, std::unexpected(FormatError::truncated("integer list"))},
        {"code 4", 4, {}, 0, std::unexpected(FormatError::damaged("integer list code"))},
        {"empty list", 3, {}, 0, std::vector<std::uint32_t>{}},
    };
    for (const auto& c : cases) EXPECT_EQ(read_integer_list(c.code, c.bytes, c.count), c.expected) << c.name;

    // The writer and the reader agree on every code.
    const std::vector<std::uint32_t> small{0, 1, 0x7f, 0x80, 0xff}, wide{0, 0x7fff, 0x8000, 0x12345, 0x7fffffff};
    for (std::uint8_t code = 0; code < 4; ++code) {
        // Each code gets values it can hold: a byte for code 0, 7 + 8 bits for code 1 (up to
        // 0x7fff) and 15 + 16 bits for code 3 (up to 0x7fffffff). The lists include values on both
        // sides of the point where an extension starts.
        const auto& v = code == 3 ? wide : code == 1 ? std::vector<std::uint32_t>{0, 0x7f, 0x80, 0x7fff} : small;
        EXPECT_EQ(read_integer_list(code, testsupport::integer_list(code, v), v.size()), v) << int{code};
    }
}

TEST(Tables, TableRecords) {
    TableSpec two{{5, 6, 1000}, {1, 2, 3}, std::vector<std::uint32_t>{7, 8, 0x40000001}, {}, 2, 0};
    // The built record is a temporary that ends with this statement. That is fine here because
    // only the integer columns, which are vectors of their own, are read afterwards.
    auto t = parse_table_record(two.build());
    ASSERT_TRUE(t);
    EXPECT_EQ(t->keys, (std::vector<std::uint32_t>{5, 6, 1000}));
    EXPECT_EQ(t->values, (std::vector<std::uint32_t>{1, 2, 3}));
    EXPECT_EQ(t->second_values, (std::vector<std::uint32_t>{7, 8, 0x40000001}));

    TableSpec bytes{{9}, {4}, std::nullopt, {0xaa, 0xbb}, 2, 3};
    const ByteVec with_bytes = bytes.build();  // the byte column points into it
    t = parse_table_record(with_bytes);
    ASSERT_TRUE(t);
    ASSERT_TRUE(t->byte_column);
    EXPECT_EQ(ByteVec(t->byte_column->begin(), t->byte_column->end()), (ByteVec{0xaa, 0xbb}));
    EXPECT_FALSE(t->second_values);
    EXPECT_EQ(t->column_code, 3);

    // Takes the record by value and overwrites bytes in the copy, so the shared originals stay
    // intact for other cases. It does not grow the record: the patch must fit inside it.
    auto patched = [](ByteVec r, std::size_t at, std::initializer_list<std::uint8_t> b) {
        std::copy(b.begin(), b.end(), r.begin() + static_cast<std::ptrdiff_t>(at));
        return r;
    };
    const ByteVec one = table({0xFFFFFFFF});
    const ByteVec v2 = two.build();
    struct Case {
        const char* name;
        ByteVec record;
        FormatError error;
    };
    // Each row breaks one thing in a record that otherwise parses, so the expected error can come
    // only from that check. Byte 9 of v2 is used as the offset of its column area, which keeps
    // those two patches on target if the layout in front of it changes.
    const Case cases[] = {
        {"19 bytes", ByteVec(one.begin(), one.begin() + 19), FormatError::truncated("04 02 table")},
        {"kind 03", patched(one, 1, {3}), FormatError::damaged("not a 04 02 record")},
        {"header length 12", patched(one, 4, {12}), FormatError::damaged("04 02 header length")},
        {"no keys", patched(one, 10, {0, 0}), FormatError::damaged("04 02 table without keys")},
        {"column area past the end", patched(one, 8, {0xff, 0}), FormatError::truncated("04 02 table")},
        {"keys past 2^32", patched(table({0xFFFFFFFE, 0xFFFFFFFF}), 15, {0xff}),
         FormatError::damaged("04 02 keys past 2^32")},
        {"both value codes", patched(one, 6, {0x3f}), FormatError::damaged("04 02 codes")},
        {"column header other than 04", patched(v2, v2[9], {5}), FormatError::damaged("04 02 column header")},
        {"second column past the area", patched(v2, v2[9] + 2u, {0xff, 0xff}), FormatError::truncated("04 02 table")},
        {"deltas cut off", patched(table({1, 2, 3}), 10, {0x10, 0}), FormatError::truncated("integer list")},
    };
    // The assertion comes first because error() may be read only on a failed result.
    for (const auto& c : cases) {
        auto r = parse_table_record(c.record);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name << ": " << r.error().message();
    }
    // The largest key itself is fine, and a lone key needs no delta bytes.
    EXPECT_EQ(parse_table_record(one)->keys, std::vector<std::uint32_t>{0xFFFFFFFF});
}

TEST(Tables, RowLookups) {
    testsupport::ISiloBuilder b;
    b.text(testsupport::to_bytes("some text"));
    b.section(read::Section::Links, {table({10, 20, 30}), table({40, 50}), table({60, 70})});
    // The middle record cannot be parsed. A lookup reports it only when its range crosses that
    // record: 0 to 65 fails, while 0 to 21 and 62 to 65 are answered from the good records on
    // either side.
    b.section(read::Section::Regions,
              {table({10, 20}), testsupport::to_bytes("not a table record, just text"), table({60, 70})});
    b.section(read::Section::Preformatted, {table({10}), table({40}), table({20})});
    // Records whose keys interleave (first keys still in order).
    b.section(read::Section::Unused10, {table({10, 40}), table({10, 12}), table({20, 30})});
    b.section(read::Section::Unused8, {table({1})});
    // Overwrites the record count of a section that holds one good record. The lookup must then
    // fail, although key 1 lies in the requested range.
    b.record0.section(read::Section::Unused8).second = 5;  // runs past the last record
    TableSpec second{{3, 4}, {1, 2}, std::vector<std::uint32_t>{0x30, 0x40000001}, {}, 2, 0};
    b.section(read::Section::Unused9, {second.build()});
    const auto d = open(b.build());
    ASSERT_TRUE(d);

    struct Case {
        const char* name;
        read::Section section;
        // The rows wanted are the one in force at low, meaning the last key not above it, and then
        // those with keys below high; high itself is excluded.
        std::uint32_t low, high;
        Result<std::vector<std::uint32_t>> keys;
    };
    // For 25 to 45 in Links, 20 is in force at 25, then 30 and 40 follow, and 50 is too high. An
    // empty range gives no rows even when low is a key. In the interleaved section, 15 to 35
    // starts at 12 from the second record, not at 10, and 11 to 35 yields key 10 once although two
    // records hold it.
    const Case cases[] = {
        {"low on a key", read::Section::Links, 20, 41, std::vector<std::uint32_t>{20, 30, 40}},
        {"low between keys", read::Section::Links, 25, 45, std::vector<std::uint32_t>{20, 30, 40}},
        {"high at the first key", read::Section::Links, 0, 10, std::vector<std::uint32_t>{}},
        {"low before the first key", read::Section::Links, 0, 15, std::vector<std::uint32_t>{10}},
        {"past the last key", read::Section::Links, 70, 1000, std::vector<std::uint32_t>{70}},
        {"empty range", read::Section::Links, 30, 30, std::vector<std::uint32_t>{}},
        {"broken third record not needed", read::Section::Regions, 0, 21, std::vector<std::uint32_t>{10, 20}},
        {"broken record needed", read::Section::Regions, 0, 65,
         std::unexpected(FormatError::damaged("not a 04 02 record"))},
        {"record after the broken one", read::Section::Regions, 62, 65, std::vector<std::uint32_t>{60}},
        {"first keys out of order", read::Section::Preformatted, 30, 45,
         std::unexpected(FormatError::damaged("04 02 first keys out of order"))},
        {"run past the last record", read::Section::Unused8, 0, 100,
         std::unexpected(FormatError::truncated("04 02 run past the last record"))},
        {"text section", read::Section::Text, 0, 100,
         std::unexpected(FormatError::unsupported("section without 04 02 tables"))},
        {"empty section", read::Section::RunProperties, 0, 100, std::vector<std::uint32_t>{}},
        {"interleaved records", read::Section::Unused10, 15, 35, std::vector<std::uint32_t>{12, 20, 30}},
        {"interleaved, low before the later keys", read::Section::Unused10, 11, 35,
         std::vector<std::uint32_t>{10, 12, 20, 30}},
    };
    for (const auto& c : cases) {
        auto rows = section_rows(*d, c.section, c.low, c.high);
        if (!c.keys) {
            ASSERT_FALSE(rows) << c.name;
            EXPECT_EQ(rows.error(), c.keys.error()) << c.name << ": " << rows.error().message();
        } else {
            ASSERT_TRUE(rows) << c.name << ": " << rows.error().message();
            EXPECT_EQ(keys_of(*rows), *c.keys) << c.name;
        }
    }
    const auto rows = section_rows(*d, read::Section::Unused9, 0, 10);
    ASSERT_TRUE(rows);
    const std::uint32_t rec = d->header().section(read::Section::Unused9).first_record;
    // A row also tells where it came from: the database record number and the index inside that
    // record.
    EXPECT_EQ(*rows, (std::vector<Row>{{0x30, 3, 1, rec, 0}, {0x40000001, 4, 2, rec, 1}}));
    EXPECT_EQ(section_rows(*d, read::Section::Links, 0, 15)->front().value, 110u);

    // The compact readers keep the same rows: the one in force at low, then
    // those below high.
    const auto triples = section_triples(*d, read::Section::Unused9, 0, 10);
    ASSERT_TRUE(triples);
    EXPECT_EQ(*triples, (std::pmr::vector<KeyValueSecond>{{3, 1, 0x30}, {4, 2, 0x40000001}}));
    EXPECT_EQ(*section_second_values(*d, read::Section::Unused9, 0, 10),
              (std::vector<std::uint32_t>{0x30, 0x40000001}));
    // Low is past the last key, 4, whose row is still in force, so its second value is returned.
    EXPECT_EQ(*section_second_values(*d, read::Section::Unused9, 5, 10), (std::vector<std::uint32_t>{0x40000001}));
    // Tables without a second column give an empty list, not an error.
    EXPECT_EQ(*section_second_values(*d, read::Section::Links, 0, 100), std::vector<std::uint32_t>{});
    EXPECT_EQ(section_second_values(*d, read::Section::Regions, 0, 65).error(),
              FormatError::damaged("not a 04 02 record"));
}

TEST(Tables, Groups) {
    testsupport::ISiloBuilder b;
    const std::uint16_t first = b.add(table({1, 2}));
    b.add(table({3}));
    const std::uint16_t third = b.add(table({7, 9}));
    // Each pair is a group's first record number and its count of records.
    const std::pair<std::uint16_t, std::uint16_t> pairs[] = {{first, 2}, {third, 1}};
    b.record0.groups_record = b.add(testsupport::groups_record(1, pairs));
    const auto d = open(b.build());
    ASSERT_TRUE(d);
    // The range runs to 100, yet keys 7 and 9 are left out because the lookup stays within the
    // group's own two records.
    EXPECT_EQ(keys_of(*group(*d, 0, 0, 2, 100)), (std::vector<std::uint32_t>{2, 3}));
    EXPECT_EQ(keys_of(*group(*d, 0, 1, 0, 100)), (std::vector<std::uint32_t>{7, 9}));
    EXPECT_EQ(group(*d, 0, 2, 0, 100).error(), FormatError::unsupported("group number past the last group"));
    EXPECT_EQ(group(*d, 1, 0, 0, 100).error(), FormatError::unsupported("document without this 04 03 record"));
    ASSERT_TRUE(groups(*d));
    EXPECT_EQ((*groups(*d))->set, 1);

    // Groups that claim more records than the database holds, or a missing record.
    const std::pair<std::uint16_t, std::uint16_t> many[] = {{first, 200}};
    // Record numbers start at 1, hence the index minus one. Replacing the record in place keeps
    // the other numbers valid.
    b.records[b.record0.groups_record - 1] = testsupport::groups_record(1, many);
    b.record0.second_groups_record = 300;
    const auto bad = open(b.build());
    EXPECT_EQ(groups(*bad).error(), FormatError::damaged("04 03 groups past the last record"));
    EXPECT_EQ(group(*bad, 1, 0, 0, 1).error(), FormatError::damaged("04 03 past the last record"));

    // Zero means that there is no groups record, which groups() reports as a null success. The
    // second number is still 300 and does not matter to this call.
    b.record0.groups_record = 0;
    EXPECT_EQ(*groups(*open(b.build())), nullptr);
}
