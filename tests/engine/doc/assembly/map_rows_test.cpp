// Image maps and link rows: area coding of the map table, link values by
// link kind, and the section-5 rows with their refusals.
#include "engine/doc/assembly/map_rows.hpp"

#include <gtest/gtest.h>

namespace folivex::doc::assembly {
namespace {

using doc::builder::Builder;
using doc::builder::ImageMap;
using doc::builder::LinkRecord;
using doc::builder::MapArea;
using doc::builder::NONE;

constexpr std::uint32_t NEG2 = 0xFFFFFFFE;

void set_links(Builder& b, std::initializer_list<LinkRecord> links) {
    b.link_records.clear();
    b.link_records.append(links.begin(), links.end());
}

LinkRecord ordinary(std::uint32_t start, std::uint32_t end, std::uint32_t resolved) {
    return {0, NONE, NONE, 0, start, end, resolved};
}
LinkRecord special(std::uint32_t start, std::uint32_t cls, std::uint32_t resolved) {
    return {0, NONE, NONE, NONE, start, cls, resolved};
}
LinkRecord external(std::uint32_t start, std::uint32_t end, std::uint32_t resolved) {
    return {NONE, 0x50000, NONE, 0, start, end, resolved};
}

MapArea area(std::uint32_t shape, std::vector<std::uint32_t> coordinates) {
    MapArea a;
    a.shape = shape;
    a.coordinates = std::move(coordinates);
    return a;
}

ImageMap image_map(std::uint32_t offset, std::uint32_t uses, std::vector<MapArea> areas,
                   std::vector<std::int32_t> links) {
    ImageMap m;
    m.offset = offset;
    m.uses = uses;
    m.areas = std::move(areas);
    m.links = std::move(links);
    return m;
}

// Three maps (the middle one unused) and links of every kind the rows meet.
Builder document() {
    Builder b;
    const LinkRecord links[] = {
        ordinary(5, 9, 1234),        // a resolved link
        special(20, 0x70000, 200),   // names the used map at 200
        special(30, 0x70000, 777),   // names no map
        external(40, 45, 6),         // into another document
        ordinary(50, 50, NONE),      // empty: no row, target not tested
        special(0, 0x10000, 3),      // a bookmark
        special(60, 0x60001, NONE),  // an area's link
    };
    b.link_records.append(std::begin(links), std::end(links));
    std::vector<std::uint32_t> polygon(16);
    for (std::uint32_t i = 0; i < 16; ++i) polygon[i] = i;
    polygon[0] = NEG2;
    b.image_maps = {
        image_map(0, 1, {area(1, {100, 200, 0xFFFFFFFF, 0x80000032}), area(2, {1, 2, 3}), area(3, {1, 1, 2, 2, 3, 3})},
                  {0, -1}),
        image_map(100, 0, {area(1, {1, 2, 3, 4})}, {-1}),
        image_map(200, 2, {area(3, polygon)}, {-1}),
    };
    return b;
}

TEST(MapTable, CodesUsedMapsAndTheirAreas) {
    const Builder b = document();
    auto areas = map_areas(b);
    ASSERT_TRUE(areas.has_value());
    EXPECT_EQ(areas->identifiers, (std::vector<std::uint32_t>{0, 200}));
    ASSERT_EQ(areas->maps.size(), 3u);
    EXPECT_FALSE(areas->maps[1].areas.has_value());
    ASSERT_EQ(areas->maps[0].areas->size(), 2u);  // the third area has no link slot

    auto table = map_table(*areas);
    ASSERT_TRUE(table.has_value());
    EXPECT_EQ(table->count, 2u);
    EXPECT_EQ(table->index_size, 8u);
    const Bytes expected{
        0x00, 0x00, 0x00, 0x00, 0xC8, 0x00, 0x00, 0x00,  // identifiers
        0x11, 0x00, 0x00, 0x00,                          // first map: 17 bytes
        0x11, 0x00, 0x00, 0x04, 0xD2,                    // rect with its link's value
        0x0C,                                            // signs of -1 and 50%
        0x64, 0x80, 0xC8, 0xFF, 0xFF, 0x32,              // 100, 200, -1, 50
        0x02, 0x00, 0x01, 0x02, 0x03,                    // circle without link
        0x15, 0x00, 0x00, 0x00,                          // second map: 21 bytes
        0x03, 0x08, 0x01, 0x00,                          // 8 points, first sign alone
        0xFF, 0xFF, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
    };
    EXPECT_EQ(table->bytes, expected);
}

TEST(MapTable, PolygonPointCountsAndLeftOutShapes) {
    struct Case {
        const char* name;
        std::size_t coordinates;
        Bytes head;  // shape byte and point count
    };
    const std::vector<Case> cases = {
        {"odd count drops the last coordinate", 5, {0x03, 0x02}},
        {"255 coordinates keep one byte", 255, {0x03, 0x7F}},
        {"300 coordinates take two bytes", 300, {0x03, 0x80, 0x96}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MapAreas a;
        a.maps.push_back({7, std::vector<CollectedArea>{{std::vector<std::uint32_t>(c.coordinates, 1), false, 0, 3}}});
        auto t = map_table(a);
        ASSERT_TRUE(t.has_value());
        const std::size_t m = c.coordinates & ~std::size_t{1};
        EXPECT_EQ(Bytes(t->bytes.begin() + 8, t->bytes.begin() + 8 + c.head.size()), c.head);
        EXPECT_EQ(t->bytes.size(), 8 + c.head.size() + (m + 7) / 8 + m);
    }
    MapAreas odd;
    odd.maps.push_back({7, std::vector<CollectedArea>{{{1, 2}, false, 0, 4}}});
    EXPECT_EQ(map_table(odd)->bytes, (Bytes{7, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(map_table(MapAreas{})->bytes, Bytes{});

    MapAreas many;
    many.maps.resize(0xFFFF);
    EXPECT_EQ(map_table(many).error(), engine::EngineError(TOO_MANY_MAPS));
}

TEST(LinkRows, RowsByKind) {
    const Builder b = document();
    auto table = map_table(*map_areas(b));
    auto rows = link_rows(b, *table);
    ASSERT_TRUE(rows.has_value());
    const std::vector<Row> expected{
        {5, 4, 1234},
        {20, 1, 0x7FF10001},
        {30, 1, 0xFFFFFFFF},
        {40, 5, 0x40000006},
    };
    EXPECT_EQ(*rows, expected);
}

TEST(LinkRows, UnresolvedLinksAreLeftOut) {
    // Without a page listing them, links to pages not in the document keep
    // their text and lose the link; the rows around them stay.
    Builder b;
    set_links(b, {ordinary(1, 2, 7), ordinary(3, 5, NONE), external(6, 8, NONE), ordinary(9, 10, 8)});
    auto rows = link_rows(b, MapTables{});
    ASSERT_TRUE(rows.has_value());
    EXPECT_EQ(*rows, (std::vector<Row>{{1, 1, 7}, {9, 1, 8}}));
}

TEST(LinkRows, Refusals) {
    struct Case {
        const char* name;
        std::vector<LinkRecord> links;
        std::string_view reason;
    };
    const std::vector<Case> cases = {
        {"two links at one start", {ordinary(3, 5, 1), ordinary(3, 6, 2)}, LINK_STARTS_DO_NOT_GROW},
        {"a start below the previous", {ordinary(9, 10, 1), external(3, 6, 2)}, LINK_STARTS_DO_NOT_GROW},
        {"kind 0x20000", {special(3, 0x20000, 0)}, LINK_KIND_REFUSED},
        {"kind 0x40000", {special(3, 0x40005, 0)}, LINK_KIND_REFUSED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Builder b;
        b.link_records.append(c.links.begin(), c.links.end());
        auto rows = link_rows(b, MapTables{});
        ASSERT_FALSE(rows.has_value());
        EXPECT_EQ(rows.error().reason(), c.reason);
    }
}

TEST(LinkValue, KindsAndIndexes) {
    const Builder b = document();
    const std::vector<std::uint32_t> ids{0, 200};
    EXPECT_EQ(*link_value(b, ids, 1), (LinkValue{0x70000, 20, 21, 0x7FF10001}));
    EXPECT_EQ(*link_value(b, ids, 5), (LinkValue{0x10000, 0, 0x10000, 3}));
    EXPECT_EQ(*link_value(b, ids, 3), (LinkValue{0x50000, 40, 45, 0x40000006}));
    EXPECT_EQ(link_value(b, ids, 7).error(), engine::EngineError(engine::Status::INTERNAL_CHECK));
    // An empty external link keeps its value as it is.
    Builder e;
    set_links(e, {external(4, 4, 6)});
    EXPECT_EQ(link_value(e, {}, 0)->value, 6u);
}

}  // namespace
}  // namespace folivex::doc::assembly
