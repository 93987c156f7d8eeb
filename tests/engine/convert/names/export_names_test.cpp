// Exported-name records: chunk bytes, where chunks and records are cut, and
// the entries a page keeps in each record that holds its anchors.
#include "engine/convert/names/export_names.hpp"

#include <gtest/gtest.h>

#include <string>

#include "format/read/name_lookup.hpp"

using namespace folivex::convert;
using folivex::convert::names::export_names::Bytes;
using folivex::engine::EngineError;

namespace {

Bytes bytes(std::string_view s) { return {s.begin(), s.end()}; }
// Reads a big-endian 16-bit number. There is no bounds check, so the caller must know that the
// chunk reaches at least to at + 1.
std::uint32_t be16(const Bytes& b, std::size_t at) { return b[at] << 8 | b[at + 1]; }

struct Table {
    folivex::convert::names::ExportTable t;
    // A page with `n` anchors named by `anchor_name`, all at offset 7.
    void page(std::string key, std::uint16_t hash, std::uint32_t n, std::size_t anchor_name = 0,
              std::uint16_t anchor_hash = 0x100) {
        // The page stores the index of its first anchor, so it has to be added before its anchors
        // are: the current size of the list is where they will start. With n of 0 the page points
        // at no anchor of its own.
        t.pages.push_back({bytes(key), static_cast<std::uint32_t>(t.anchors.size()), n, hash});
        for (std::uint32_t i = 0; i < n; ++i) t.anchors.push_back({Bytes(anchor_name, 'a'), 7, anchor_hash});
    }
};

TEST(ExportNames, NoPagesNoRecords) {
    EXPECT_TRUE(folivex::convert::names::export_names::plan_export_names({})->empty());
}

TEST(ExportNames, OnePageWithItsStartAnchor) {
    folivex::convert::names::ExportTable t;
    t.pages.push_back({bytes("c.htm"), 0, 1, 0xE6FD});
    t.anchors.push_back({{}, 0, 0xFFFF});
    const auto r = folivex::convert::names::export_names::plan_export_names(t);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 1u);
    // After the two leading bytes come the lowest and highest page hash, then the lowest and
    // highest anchor hash. With one page and one anchor both pairs repeat a single value.
    EXPECT_EQ((*r)[0].header, (Bytes{0x0C, 0x00, 0xE6, 0xFD, 0xE6, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF}));
    ASSERT_EQ((*r)[0].lists.size(), 2u);
    // The 12-byte chunk header holds the number of entries at 2, the hash bounds at 4 and 6 and
    // the number of anchors at 8. The entry follows: the page's anchor count at 12, the key length
    // at 14, the key from 15 and a zero byte. A short key thus costs its length plus 4.
    EXPECT_EQ((*r)[0].lists[0], (std::vector<Bytes>{{0x0C, 0x00, 0x00, 0x01, 0xE6, 0xFD, 0xE6, 0xFD, 0x00, 0x01, 0x00,
                                                     0x00, 0x00, 0x01, 0x05, 'c',  '.',  'h',  't',  'm',  0x00}}));
    // An anchor chunk has a header of 8 bytes, and an anchor costs 6 bytes plus its name. The
    // unnamed start anchor makes 8 + 6 = 14 bytes.
    EXPECT_EQ(
        (*r)[0].lists[1],
        (std::vector<Bytes>{{0x08, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}}));
}

TEST(ExportNames, ChunkRoom) {
    // 31 keys of 127 bytes cost 131 each; with 12 bytes of chunk header a
    // 19-byte key (23) fills the chunk to exactly 4096 bytes, a 20-byte key
    // starts a second chunk.
    for (const std::size_t last : {19u, 20u}) {
        Table t;
        // 12 + 31 * 131 = 4073 bytes are taken before the last key. Its 23 or 24 bytes bring the
        // sum to 4096, which still fits, or to 4097, which does not.
        for (int i = 0; i < 31; ++i) t.page(std::string(127, 'k'), 0x10, 1);
        t.page(std::string(last, 'k'), 0x10, 1);
        const auto r = folivex::convert::names::export_names::plan_export_names(t.t);
        ASSERT_TRUE(r);
        const auto& pages = (*r)[0].lists[0];
        if (last == 19) {
            ASSERT_EQ(pages.size(), 1u);
            EXPECT_EQ(pages[0].size(), 4096u);
        } else {
            ASSERT_EQ(pages.size(), 2u);
            EXPECT_EQ(be16(pages[1], 2), 1u);
        }
    }
    Table t;
    t.page(std::string(128, 'k'), 0x10, 1);
    // From 128 bytes on the key length takes two bytes instead of one, so the entry costs 5 bytes
    // more than its key, not 4.
    EXPECT_EQ((*folivex::convert::names::export_names::plan_export_names(t.t))[0].lists[0][0].size(), 12u + 133u);
}

TEST(ExportNames, APageRunsOnIntoTheNextRecord) {
    // Anchors of 100-byte names cost 106: 38 fill an anchor chunk (4036).
    // Seven anchor chunks and the page chunk make a record of eight.
    Table t;
    t.page("p.htm", 0x20, 300, 100, 0x300);
    // Only the last anchor, which falls into the second record, gets a low hash. The second header
    // must then show the bounds 0x0005 and 0x0300, taken from the anchors that record holds.
    t.t.anchors[299].hash = 0x5;
    const auto r = folivex::convert::names::export_names::plan_export_names(t.t);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 2u);
    const auto& first = (*r)[0];
    const auto& second = (*r)[1];
    EXPECT_EQ(first.lists[0].size(), 1u);
    EXPECT_EQ(first.lists[1].size(), 7u);
    // 8 + 38 * 106 = 4036, and one more anchor would make 4142. Seven full chunks hold 7 * 38 =
    // 266 anchors, which leaves 34 of the 300 for the second record.
    EXPECT_EQ(be16(first.lists[1][6], 2), 38u);
    EXPECT_EQ(be16(first.lists[0][0], 12), 266u);  // the page's count in this record
    EXPECT_EQ(be16(first.lists[0][0], 8), 266u);   // the chunk's anchors
    EXPECT_EQ(second.lists[0].size(), 1u);
    EXPECT_EQ(second.lists[1].size(), 1u);
    EXPECT_EQ(be16(second.lists[0][0], 12), 34u);
    EXPECT_EQ(second.lists[0][0].size(), first.lists[0][0].size());  // the same entry again
    EXPECT_EQ(second.header, (Bytes{0x0C, 0x00, 0x00, 0x20, 0x00, 0x20, 0x00, 0x05, 0x03, 0x00}));
}

TEST(ExportNames, AnEntryWithoutAnchorsInARecordMovesWhole) {
    Table t;
    t.page("a.htm", 0x20, 266, 100);  // fills seven anchor chunks exactly
    // No room is left in the first record for an anchor of b.htm, so its page entry must not stay
    // there with a count of 0. It opens the second record with both anchors.
    t.page("b.htm", 0x10, 2, 100);
    const auto r = folivex::convert::names::export_names::plan_export_names(t.t);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 2u);
    const Bytes& first_pages = (*r)[0].lists[0][0];
    EXPECT_EQ(be16(first_pages, 2), 1u);  // a.htm alone
    EXPECT_EQ(be16(first_pages, 12), 266u);
    const Bytes& second_pages = (*r)[1].lists[0][0];
    EXPECT_EQ(be16(second_pages, 2), 1u);
    EXPECT_EQ(be16(second_pages, 12), 2u);
    // Offset 15 is the first byte of the key, right after its length.
    EXPECT_EQ(second_pages[15], 'b');
    // The first chunk keeps the bound of the entry it gave back.
    EXPECT_EQ(be16(first_pages, 4), 0x10u);
}

TEST(ExportNames, RecordsTheReaderReadsBack) {
    Table t;
    t.page("p.htm", 0x20, 300, 100, 0x300);
    t.page("q.htm", 0x30, 2, 1);
    // Anchor 300 is the first of q.htm, as p.htm owns 0 to 299. Its own name and offset make it
    // differ from the others in the comparison of the lists.
    t.t.anchors[300].name = {'x'};
    t.t.anchors[300].text_offset = 99;
    const auto plans = folivex::convert::names::export_names::plan_export_names(t.t);
    const auto records = folivex::convert::names::export_names::write_export_names(t.t);
    ASSERT_TRUE(records);
    ASSERT_EQ(records->size(), 2u);
    // Gathered over both records in order, so a page that was cut shows up once per record with
    // the anchors it has there: p.htm with 266 and then 34.
    std::vector<std::pair<std::string, std::size_t>> pages;
    for (std::size_t i = 0; i < records->size(); ++i) {
        const auto parsed = folivex::read::names::parse_name_record((*records)[i]);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->header, (*plans)[i].header);
        EXPECT_EQ(parsed->lists, (*plans)[i].lists);
        const auto index = folivex::read::names::parse_name_index((*records)[i]);
        ASSERT_TRUE(index);
        for (const auto& p : index->pages)
            pages.emplace_back(std::string(p.name.begin(), p.name.end()), p.anchors.size());
    }
    EXPECT_EQ(pages, (std::vector<std::pair<std::string, std::size_t>>{{"p.htm", 266}, {"p.htm", 34}, {"q.htm", 2}}));
}

TEST(ExportNames, Refusals) {
    Table none;
    none.page("a.htm", 1, 0);
    EXPECT_EQ(folivex::convert::names::export_names::plan_export_names(none.t).error().message(),
              "a page to export by name that keeps no anchor (a page without text)");
    Table past;
    past.page("a.htm", 1, 2);
    // The page still claims two anchors while the table holds one. Such a table contradicts
    // itself, so the error is an internal one and not a refusal of the input.
    past.t.anchors.pop_back();
    EXPECT_TRUE(folivex::convert::names::export_names::plan_export_names(past.t).error().is_internal());
    Table long_key;
    long_key.page(std::string(4081, 'k'), 1, 1);  // 12 + 4081 + 5 = 4098
    EXPECT_EQ(folivex::convert::names::export_names::plan_export_names(long_key.t).error().message(),
              "a page or anchor name too long for the format's export records (a chunk over 4096 bytes)");
    Table fits;
    // 4079 is the longest key that fits. One more byte would make 4097, since a single entry has
    // to fit into one chunk together with the header.
    fits.page(std::string(4079, 'k'), 1, 1);  // 12 + 4079 + 5 = 4096
    EXPECT_TRUE(folivex::convert::names::export_names::plan_export_names(fits.t));
}

}  // namespace
