// Property tables: numbering, the colour depth flags, borders and the
// encoded main entries and sub-arrays, against the worked examples.
#include "engine/doc/property_tables.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdlib>

namespace folivex::doc {
namespace {

using namespace builder;
using Part = std::vector<std::uint8_t>;

// A state sized for the Builder's styles, every style used once.
PropertyState used_state(const Builder& b) {
    PropertyState s;
    s.paragraph_uses.assign(b.paragraph_styles.size(), StyleUse{1, 0});
    s.character_uses.assign(b.character_styles.size(), StyleUse{1, 0});
    s.cell_uses.assign(b.cell_styles.size(), StyleUse{1, 0});
    return s;
}

const EncodedKind* kind_of(const std::vector<EncodedKind>& v, std::uint8_t k) {
    for (const EncodedKind& e : v)
        if (e.kind == k) return &e;
    return nullptr;
}

TEST(Kinds, ColourDepthFlags) {
    struct Case {
        Rgb colour;
        std::uint8_t flags;
    };
    const Case cases[] = {
        {{0x80, 0x80, 0x80}, 0x10}, {{0x88, 0x88, 0x88}, 0x04}, {{0xAA, 0xAA, 0xAA}, 0x02},
        {{0x55, 0x55, 0x55}, 0x02}, {{0x00, 0x00, 0x00}, 0x00}, {{0xFF, 0xFF, 0xFF}, 0x00},
        {{0x20, 0x40, 0xA0}, 0x00}, {{0x20, 0x40, 0xA1}, 0x10}, {{0x11, 0x11, 0x12}, 0x10},
    };
    for (const Case& c : cases) {
        PropertyState s;
        ASSERT_EQ(doc::intern_colour(s, c.colour).value(), 1u);
        EXPECT_EQ(s.depth_flags, c.flags) << int(c.colour[0]) << ' ' << int(c.colour[2]);
    }
}

TEST(Kinds, BlackOnWhiteParagraph) {
    Builder b;
    ParagraphStyle p{};
    p.presence = 0x03;
    p.background = {0xFF, 0xFF, 0xFF};
    intern_paragraph_style(b, p);
    PropertyState s = used_state(b);
    s.paragraph_uses[0].count = 0;  // the default style: unused, number 0
    ASSERT_TRUE(doc::write_style_properties(s, b));
    EXPECT_EQ(s.tables[1].entries.size(), 2u);
    EXPECT_EQ(s.tables[2].entries.size(), 1u);
    EXPECT_EQ(s.tables[2].entries[0][0], 1u);
    EXPECT_EQ(s.tables[2].entries[0][1], 2u);
    EXPECT_EQ(s.depth_flags, 0);
    EXPECT_EQ(s.paragraph_uses[0].number, 0u);
    EXPECT_EQ(s.paragraph_uses[1].number, 1u);
    // The default character style has only its size: one font entry (0, 10), kind 7 entry with font 1.
    const auto enc = doc::property_tables::encode_kinds(s);
    ASSERT_NE(kind_of(enc, 0), nullptr);
    EXPECT_EQ(kind_of(enc, 0)->main, (std::vector<Part>{{0x00, 10}}));
    EXPECT_EQ(kind_of(enc, 1)->main, (std::vector<Part>{{0, 0, 0, 0}, {0, 0xFF, 0xFF, 0xFF}}));
    EXPECT_EQ(kind_of(enc, 2)->main, (std::vector<Part>{{0x10, 1}}));
    EXPECT_EQ(kind_of(enc, 2)->sub[0], (std::vector<Part>{{0, 2}}));
    EXPECT_EQ(kind_of(enc, 6)->main, (std::vector<Part>{{0, 0, 1, 0}}));
    EXPECT_EQ(kind_of(enc, 7)->main, (std::vector<Part>{{0, 0, 1, 0}}));
    EXPECT_EQ(kind_of(enc, 3), nullptr) << "kinds without entries give no item";
}

TEST(Kinds, UnusedStylesInternNothing) {
    Builder b;
    ParagraphStyle p{};
    p.presence = 0x01;
    p.colour = {0x80, 0x80, 0x80};
    intern_paragraph_style(b, p);
    PropertyState s;
    s.paragraph_uses.assign(2, StyleUse{});
    s.character_uses.assign(1, StyleUse{});
    ASSERT_TRUE(doc::write_style_properties(s, b));
    EXPECT_EQ(s.depth_flags, 0);
    EXPECT_TRUE(doc::property_tables::encode_kinds(s).empty());
}

TEST(Kinds, BordersDrawOnlyWithWidthStyleAndPresence) {
    PropertyState s;
    const std::array<std::uint8_t, 4> widths{2, 2, 0, 2};
    const std::array<Rgb, 4> colours{Rgb{1, 2, 3}, Rgb{}, Rgb{}, Rgb{}};
    const std::array<std::uint8_t, 4> styles{4, 0, 4, 4};
    // top: width and style bits only; left: no style bit (width kept, style and colour 0).
    const std::uint32_t presence = 0x100 | 0x10000 | 0x800 | 0x4 /*unused*/;
    ASSERT_EQ(doc::intern_borders(s, widths, colours, styles, presence).value(), 1u);
    const PropertyFields& f = s.tables[5].entries[0];
    EXPECT_EQ(f, (PropertyFields{0, 0, 0, 0, 2, 0, 0, 2, 0x70, 0, 0, 0}));
    EXPECT_TRUE(s.tables[1].entries.empty()) << "the colour bit is off: not interned";
    EXPECT_EQ(doc::intern_borders(s, widths, colours, styles, 0).value(), 0u);
    const std::pair<std::uint8_t, std::uint8_t> bytes[] = {{1, 0x90}, {2, 0x50}, {3, 0x60}, {4, 0x70}, {5, 0x80},
                                                           {6, 0x20}, {7, 0x40}, {8, 0x10}, {9, 0x30}, {10, 0}};
    for (auto [code, byte] : bytes) EXPECT_EQ(doc::border_style_byte(code), byte) << int(code);
}

TEST(Kinds, EncodedEntries) {
    struct Case {
        const char* name;
        PropertyKind kind;
        PropertyFields fields;
        Part main, s1, s2, s3;
    };
    const Case cases[] = {
        {"padding 3 5 3 5", PropertyKind::Padding, {3, 5, 3, 5}, {0x10, 3}, {5}, {}, {}},
        {"padding all equal", PropertyKind::Padding, {3, 3, 3, 3}, {0x00, 3}, {}, {}, {}},
        {"padding 1 2 3 4", PropertyKind::Padding, {1, 2, 3, 4}, {0x30, 1}, {2}, {3, 4}, {}},
        {"margins left = right", PropertyKind::Margins, {0, 18, 0, 18}, {0x00, 18}, {}, {}, {}},
        {"margins with percent",
         PropertyKind::Margins,
         {5, 18, 0, 18, 0, 0, 10, 0},
         {0x30, 18},
         {0, 5, 0, 18},
         {0, 0, 10, 0},
         {}},
        {"pair past 255", PropertyKind::ColourPair, {300, 0}, {0x10, 0x2C}, {0x01, 0}, {}, {}},
        {"pair background past 255", PropertyKind::ColourPair, {1, 0x102}, {0x30, 1}, {0, 2}, {1}, {}},
        {"borders uneven",
         PropertyKind::Borders,
         {1, 2, 1, 1, 2, 2, 2, 2, 0x70, 0x70, 0x70, 0x70},
         {0x20, 1, 2, 0x70},
         {},
         {0, 2, 0, 1, 0, 1},
         {}},
        {"borders widths differ",
         PropertyKind::Borders,
         {0, 0, 0, 0, 1, 2, 1, 2, 0x70, 0x70, 0x70, 0x70},
         {0x10, 0, 1, 0x70},
         {0, 0, 2, 1, 2, 0x70, 0x70, 0x70},
         {},
         {}},
        {"paragraph with size",
         PropertyKind::Paragraph,
         {1, 2, 3, 0, 0, 0, 12, 5, 50, 0},
         {0x51, 2, 3, 0},
         {0, 0, 12, 5},
         {},
         {0, 50, 0, 0}},
        {"character", PropertyKind::Character, {4, 1, 1, 2, 0, 0, 3}, {0x24, 1, 1, 2}, {}, {0, 0, 0, 3}, {}},
        {"cell format", PropertyKind::CellFormat, {3, 1, 0, 0, 0, 0x120}, {0x33, 0}, {1, 0, 0, 0x20}, {0, 0, 0, 1}, {}},
    };
    for (const Case& c : cases) {
        PropertyState s;
        ASSERT_TRUE(doc::intern_property(s, c.kind, c.fields)) << c.name;
        const auto enc = doc::property_tables::encode_kinds(s);
        ASSERT_EQ(enc.size(), 1u) << c.name;
        EXPECT_EQ(enc[0].main, std::vector<Part>{c.main}) << c.name;
        const Part* want[3] = {&c.s1, &c.s2, &c.s3};
        for (int i = 0; i < 3; ++i) {
            if (want[i]->empty())
                EXPECT_TRUE(enc[0].sub[i].empty()) << c.name << " sub " << i + 1;
            else
                EXPECT_EQ(enc[0].sub[i], std::vector<Part>{*want[i]}) << c.name << " sub " << i + 1;
        }
    }
}

TEST(Kinds, PaddingSumWrapsAndKindLimit) {
    Builder b;
    CharacterStyle c{};
    c.size = 0;
    c.presence = 0x10;                                    // top padding
    c.padding[0] = {static_cast<std::int8_t>(-56), 100};  // 200 + 100 as bytes
    intern_character_style(b, c);
    PropertyState s = used_state(b);
    s.character_uses[0].count = 0;
    ASSERT_TRUE(doc::write_style_properties(s, b));
    ASSERT_EQ(s.tables[4].entries.size(), 1u);
    EXPECT_EQ(s.tables[4].entries[0][0], 44u);

    PropertyState full;
    for (std::uint32_t i = 0; i < 255; ++i) ASSERT_TRUE(doc::intern_colour(full, Rgb{0, 0, std::uint8_t(i)}));
    Builder none;
    full.paragraph_uses.assign(1, StyleUse{});
    full.character_uses.assign(1, StyleUse{});
    EXPECT_TRUE(doc::write_style_properties(full, none)) << "255 entries are accepted";
    EXPECT_EQ(doc::intern_colour(full, Rgb{1, 1, 0xFE}).value(), 255u) << "past them, the nearest colour: (0, 0, 254)";
    EXPECT_EQ(doc::intern_colour(full, Rgb{9, 0, 3}).value(), 4u) << "(0, 0, 3)";
    EXPECT_EQ(doc::intern_colour(full, Rgb{9, 0, 3}).value(), 4u) << "a folded value met again";
    EXPECT_EQ(full.tables[1].entries.size(), 255u);
    EXPECT_EQ(full.folded[1], 2u);
    EXPECT_TRUE(doc::write_style_properties(full, none));
}

// Character styles that differ from the one before only in colour reuse
// what was asked for it; however the styles alternate, each gets an entry
// holding its own flags and colours.
TEST(Kinds, CharacterStylesKeepTheirOwnFlagsAndColours) {
    constexpr Rgb RED{0xFF, 0, 0}, BLUE{0, 0, 0xFF};
    struct Style {
        bool bold;
        Rgb colour;
        bool background;
    };
    const Style styles[] = {{true, RED, false}, {false, BLUE, false}, {false, RED, false},
                            {true, BLUE, true}, {true, RED, true},    {true, BLUE, false},
                            {false, RED, true}, {false, BLUE, false}, {false, RED, false}};
    Builder b;
    std::vector<std::uint32_t> indices;
    for (const Style& st : styles) {
        CharacterStyle c{};
        c.size = 10;
        c.flags = st.bold ? character_flag::BOLD : 0;
        c.presence = presence::COLOUR | (st.background ? presence::BACKGROUND : 0);
        c.colour = st.colour;
        c.background = {0xFF, 0xFF, 0xFF};
        indices.push_back(intern_character_style(b, c));
    }
    PropertyState s = used_state(b);
    ASSERT_TRUE(doc::write_style_properties(s, b));
    const auto& characters = s.tables[static_cast<std::size_t>(PropertyKind::Character)].entries;
    const auto& pairs = s.tables[static_cast<std::size_t>(PropertyKind::ColourPair)].entries;
    const auto& colours = s.tables[static_cast<std::size_t>(PropertyKind::Colour)].entries;
    for (std::size_t i = 0; i < std::size(styles); ++i) {
        const std::uint32_t number = s.character_uses[indices[i]].number;
        ASSERT_TRUE(number >= 1 && number <= characters.size()) << i;
        const PropertyFields& character = characters[number - 1];
        EXPECT_EQ(character[0] & 0x04, styles[i].bold ? 0x04u : 0u) << i;
        ASSERT_TRUE(character[3] >= 1 && character[3] <= pairs.size()) << i;
        const PropertyFields& pair = pairs[character[3] - 1];
        ASSERT_TRUE(pair[0] >= 1 && pair[0] <= colours.size()) << i;
        const Rgb colour{static_cast<std::uint8_t>(colours[pair[0] - 1][1]),
                         static_cast<std::uint8_t>(colours[pair[0] - 1][2]),
                         static_cast<std::uint8_t>(colours[pair[0] - 1][3])};
        EXPECT_EQ(colour, styles[i].colour) << i;
        EXPECT_EQ(pair[1] != 0, styles[i].background) << i;
    }
}

// Character styles that take turns among more sets of other fields than
// are remembered at once (sizes, boldness, underlining), each in a few
// colours, as text or background: every style still gets an entry of its
// own size, flags and colour, whichever set it displaced or found.
TEST(Kinds, CharacterStylesTakingTurnsAmongManySetsKeepTheirOwnFields) {
    constexpr std::uint32_t SETS = 80, COLOURS = 3;
    const Rgb colours[COLOURS] = {{0xFF, 0, 0}, {0, 0x80, 0}, {0x12, 0x34, 0x56}};
    Builder b;
    std::vector<CharacterStyle> asked;
    for (std::uint32_t k = 0; k < 1500; ++k) {
        const std::uint32_t set = (k * 37) % SETS;
        CharacterStyle c{};
        c.size = static_cast<std::uint8_t>(8 + set / 4);
        c.flags = (set & 1 ? character_flag::BOLD : 0) | (set & 2 ? character_flag::UNDERLINE : 0);
        const bool background = set & 4;
        c.presence = background ? presence::BACKGROUND : presence::COLOUR;
        (background ? c.background : c.colour) = colours[k % COLOURS];
        asked.push_back(c);
    }
    std::vector<std::uint32_t> indices;
    for (const CharacterStyle& c : asked) indices.push_back(intern_character_style(b, c));
    PropertyState s = used_state(b);
    ASSERT_TRUE(doc::write_style_properties(s, b));
    const auto entries = [&](PropertyKind k) -> const std::vector<PropertyFields>& {
        return s.tables[static_cast<std::size_t>(k)].entries;
    };
    ASSERT_LT(entries(PropertyKind::Character).size(), KIND_ENTRIES_MAX) << "no entry is folded";
    for (std::size_t i = 0; i < asked.size(); ++i) {
        const std::uint32_t number = s.character_uses[indices[i]].number;
        ASSERT_TRUE(number >= 1 && number <= entries(PropertyKind::Character).size()) << i;
        const PropertyFields& character = entries(PropertyKind::Character)[number - 1];
        EXPECT_EQ(character[0], (asked[i].flags & character_flag::BOLD ? 0x04u : 0u) |
                                    (asked[i].flags & character_flag::UNDERLINE ? 0x02u : 0u))
            << i;
        const PropertyFields& font = entries(PropertyKind::Font)[character[2] - 1];
        EXPECT_EQ(font[1], asked[i].size) << i;
        const PropertyFields& pair = entries(PropertyKind::ColourPair)[character[3] - 1];
        const bool background = asked[i].presence & presence::BACKGROUND;
        ASSERT_EQ(pair[background ? 0 : 1], 0u) << i;
        const PropertyFields& colour = entries(PropertyKind::Colour)[pair[background ? 1 : 0] - 1];
        EXPECT_EQ((Rgb{std::uint8_t(colour[1]), std::uint8_t(colour[2]), std::uint8_t(colour[3])}),
                  background ? asked[i].background : asked[i].colour)
            << i;
    }
}

// Colours asked through their channels: each kept colour is answered its
// own number whenever it comes again, among colours whose places in the
// lookup collide; past the full kind, each other colour goes to the nearest
// kept one, the first of equals, and each is counted once.
TEST(Kinds, ColoursAskedAgainAreAnsweredTheirNumberAndOthersTheNearest) {
    PropertyState s;
    std::vector<Rgb> kept;
    std::uint32_t seed = 777;
    const auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 8; };
    // Black, greys and colours a step apart, then colours from all over.
    for (std::uint32_t v = 0; v < 64; ++v) kept.push_back({std::uint8_t(v), std::uint8_t(v), std::uint8_t(v)});
    for (std::uint32_t v = 0; v < 64; ++v) kept.push_back({std::uint8_t(v), 0, 1});
    while (kept.size() < KIND_ENTRIES_MAX) {
        const std::uint32_t rgb = next();
        const Rgb c{std::uint8_t(rgb >> 16), std::uint8_t(rgb >> 8), std::uint8_t(rgb)};
        if (std::find(kept.begin(), kept.end(), c) == kept.end()) kept.push_back(c);
    }
    for (std::uint32_t i = 0; i < kept.size(); ++i) {
        ASSERT_EQ(doc::intern_colour(s, kept[i]).value(), i + 1) << "a new colour: the next number";
        ASSERT_EQ(doc::intern_colour(s, kept[(i * 7) % (i + 1)]).value(), (i * 7) % (i + 1) + 1) << "asked again";
    }
    const auto nearest = [&](const Rgb& c) {
        std::uint32_t best = UINT32_MAX, number = 0;
        for (std::uint32_t i = 0; i < kept.size(); ++i) {
            std::uint32_t d = 0;
            for (std::size_t ch = 0; ch < 3; ++ch) d += (int(kept[i][ch]) - c[ch]) * (int(kept[i][ch]) - c[ch]);
            if (d < best) best = d, number = i + 1;
        }
        return number;
    };
    std::vector<Rgb> folded;
    for (int k = 0; k < 5000; ++k) {
        const std::uint32_t rgb = next();
        const Rgb c = k % 3 == 0 ? kept[rgb % kept.size()]
                                 : Rgb{std::uint8_t(rgb >> 16), std::uint8_t(rgb >> 8), std::uint8_t(rgb)};
        ASSERT_EQ(doc::intern_colour(s, c).value(), nearest(c)) << int(c[0]) << ", " << int(c[1]) << ", " << int(c[2]);
        if (std::find(kept.begin(), kept.end(), c) == kept.end() &&
            std::find(folded.begin(), folded.end(), c) == folded.end())
            folded.push_back(c);
    }
    EXPECT_EQ(s.tables[static_cast<std::size_t>(PropertyKind::Colour)].entries.size(), KIND_ENTRIES_MAX);
    EXPECT_EQ(s.folded[static_cast<std::size_t>(PropertyKind::Colour)], folded.size());
}

// Past a full kind, each kind's value goes to the entry nearest in its own
// terms: a differing code or number weighs more than any measure.
TEST(Kinds, FullKindsFoldIntoTheNearestEntry) {
    struct Case {
        const char* what;
        PropertyKind kind;
        PropertyFields kept, other, value;
        std::uint32_t number;  // 1 for `kept`, 2 for `other`
    };
    const Case cases[] = {
        {"font: same family first", PropertyKind::Font, {2, 10}, {1, 30}, {2, 40}, 1},
        {"font: the nearest size", PropertyKind::Font, {2, 10}, {2, 30}, {2, 25}, 2},
        {"margins as signed bytes: 0xFD is -3", PropertyKind::Margins, {0xFD}, {100}, {0}, 1},
        {"pair: the same colour numbers", PropertyKind::ColourPair, {1, 2}, {3, 4}, {3, 5}, 2},
        {"borders: the same style before the width",
         PropertyKind::Borders,
         {0, 0, 0, 0, 2, 2, 2, 2, 0x70, 0x70, 0x70, 0x70},
         {0, 0, 0, 0, 9, 9, 9, 9, 0x50, 0x50, 0x50, 0x50},
         {0, 0, 0, 0, 9, 9, 9, 9, 0x70, 0x70, 0x70, 0x70},
         1},
    };
    for (const Case& c : cases) {
        PropertyState s;
        const std::size_t k = static_cast<std::size_t>(c.kind);
        s.tables[k].entries = {c.kept, c.other};
        s.tables[k].entries.resize(KIND_ENTRIES_MAX, PropertyFields{0x7F, 0x7F, 0x7F, 0x7F});
        EXPECT_EQ(doc::intern_property(s, c.kind, c.value).value(), c.number) << c.what;
        EXPECT_EQ(s.folded[k], 1u) << c.what;
    }
}

// Past a full kind of colours, a colour goes to the nearest kept one by its
// three channels, the first of equals, wherever the two lie in red; each
// different colour folded is counted once.
TEST(Kinds, FullColoursFoldIntoTheNearestColour) {
    struct Case {
        const char* what;
        PropertyFields kept, other, value;
        std::uint32_t number;  // 1 for `kept`, 2 for `other`
    };
    const Case cases[] = {
        {"all three channels count", {0, 10, 10, 10}, {0, 40, 0, 0}, {0, 30, 12, 12}, 2},
        {"far in red, near in all", {0, 0, 100, 100}, {0, 60, 0, 0}, {0, 0, 0, 0}, 2},
        {"equal distances: the first, further in red", {0, 30, 0, 0}, {0, 10, 0, 0}, {0, 20, 0, 0}, 1},
        {"equal distances: the first, nearer in red", {0, 10, 0, 0}, {0, 30, 0, 0}, {0, 20, 0, 0}, 1},
        {"equal distances: the first, same red", {0, 20, 0, 10}, {0, 20, 10, 0}, {0, 20, 0, 0}, 1},
    };
    for (const Case& c : cases) {
        PropertyState s;
        const std::size_t k = static_cast<std::size_t>(PropertyKind::Colour);
        s.tables[k].entries = {c.kept, c.other};
        s.tables[k].entries.resize(KIND_ENTRIES_MAX, PropertyFields{0, 0xFF, 0xFF, 0xFF});
        EXPECT_EQ(doc::intern_property(s, PropertyKind::Colour, c.value).value(), c.number) << c.what;
        EXPECT_EQ(doc::intern_property(s, PropertyKind::Colour, c.value).value(), c.number) << c.what;
        EXPECT_EQ(s.folded[k], 1u) << c.what;
        EXPECT_EQ(doc::intern_property(s, PropertyKind::Colour, {0, 0xF0, 0xF0, 0xF0}).value(), 3u) << c.what;
        EXPECT_EQ(s.folded[k], 2u) << c.what;
    }
}

// Past a full kind of colours, every colour asked goes to the entry a look
// at each one finds nearest, the first of equals: with the entries
// scattered over the whole cube, colours at the edges of the grid's cells,
// on either side of them, at the corners of the cube and tying between
// entries; with the entries packed in one corner, colours across the cube,
// whose cells lie too far from every entry for a bound in 16 bits; and
// with two entries tying at the far corner of a cube of 8 or 16 colours a
// side, the later one (0x0C1010) as near as any to every colour of the cube
// and the earlier one exactly as far from the cube as the later one's
// farthest point of it, the rest far away.
TEST(Kinds, FoldedColoursGoWhereAScanOfEveryEntrySends) {
    enum class Layout { Scattered, Packed, TieOnTheBound8, TieOnTheBound16 };
    for (const Layout layout : {Layout::Scattered, Layout::Packed, Layout::TieOnTheBound8, Layout::TieOnTheBound16}) {
        const bool packed = layout == Layout::Packed;
        PropertyState s;
        std::vector<PropertyFields>& entries = s.tables[static_cast<std::size_t>(PropertyKind::Colour)].entries;
        std::uint32_t seed = 12345;
        const auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 8; };
        std::vector<std::array<std::uint32_t, 3>> asked;
        if (layout == Layout::TieOnTheBound8 || layout == Layout::TieOnTheBound16) {
            // The cube from 0x101010; its far corner is 219 (or 811) from
            // 0x0C1010, and so is the earlier entry, past that corner.
            const bool eight = layout == Layout::TieOnTheBound8;
            const std::uint32_t corner = eight ? 23 : 31;
            entries.push_back(eight ? PropertyFields{0, 36, 30, 24} : PropertyFields{0, 58, 40, 32});
            entries.push_back({0, 12, 16, 16});
            for (std::uint32_t i = 0; entries.size() < KIND_ENTRIES_MAX; ++i)
                entries.push_back({0, 160 + i % 16 * 6, 160 + i / 16 * 6, 200});
            for (std::uint32_t r = corner - 1; r <= corner + 1; ++r)
                for (std::uint32_t g = corner - 1; g <= corner + 1; ++g)
                    for (std::uint32_t b = corner - 1; b <= corner + 1; ++b) asked.push_back({r, g, b});
        }
        while (entries.size() < KIND_ENTRIES_MAX) {
            const std::uint32_t rgb = packed ? next() & 0x1F1F1F : next();
            if (packed) {
                const PropertyFields e{0, (rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF};
                if (std::find(entries.begin(), entries.end(), e) == entries.end()) entries.push_back(e);
                continue;
            }
            // Pairs of entries an even step apart in one channel, so that
            // the colour half way between ties.
            entries.push_back({0, (rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF});
            if (entries.size() < KIND_ENTRIES_MAX && (rgb & 1) != 0 && ((rgb >> 16) & 0xFF) < 244)
                entries.push_back({0, ((rgb >> 16) & 0xFF) + 12, (rgb >> 8) & 0xFF, rgb & 0xFF});
        }
        const auto scan = [&](std::uint32_t r, std::uint32_t g, std::uint32_t b) {
            std::uint64_t best = UINT64_MAX;
            std::uint32_t number = 0;
            for (std::uint32_t i = 0; i < entries.size(); ++i) {
                const auto d = [](std::uint32_t x, std::uint32_t y) {
                    return std::uint64_t{(x > y ? x - y : y - x) * (x > y ? x - y : y - x)};
                };
                const std::uint64_t distance = d(entries[i][1], r) + d(entries[i][2], g) + d(entries[i][3], b);
                if (distance < best) best = distance, number = i + 1;
            }
            return number;
        };
        for (std::uint32_t edge = 0; edge < 256; edge += 8)
            for (const std::uint32_t v : {edge, edge + 7}) asked.push_back({v, 255 - v, (v * 5) & 0xFF});
        for (const std::uint32_t r : {0u, 255u})
            for (const std::uint32_t g : {0u, 255u})
                for (const std::uint32_t b : {0u, 255u}) asked.push_back({r, g, b});
        for (std::size_t i = 0; i + 1 < KIND_ENTRIES_MAX; ++i)
            if (entries[i + 1][1] == entries[i][1] + 12 && entries[i + 1][2] == entries[i][2])
                asked.push_back({entries[i][1] + 6, entries[i][2], entries[i][3]});
        for (int k = 0; k < 20000; ++k) {
            const std::uint32_t rgb = next();
            asked.push_back({(rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF});
        }
        for (const auto& [r, g, b] : asked)
            ASSERT_EQ(doc::intern_property(s, PropertyKind::Colour, {0, r, g, b}).value(), scan(r, g, b))
                << "layout " << static_cast<int>(layout) << ": " << r << ", " << g << ", " << b;
    }
}

// Every value of a kind, kept or folded, is answered the same number when
// asked again, whatever word of the twelve sets it apart: values that share
// all words but one, in each place, and as many again folded past the full
// kind, so that the index grows and its slots collide.
TEST(Kinds, EachValueKeptOrFoldedIsAnsweredItsNumberAgain) {
    PropertyState s;
    std::vector<std::pair<PropertyFields, std::uint32_t>> asked;
    for (std::uint32_t n = 0; n < 2 * KIND_ENTRIES_MAX; ++n) {
        PropertyFields f{};
        f[n % 12] = n / 12 + 1;
        f[(n + 5) % 12] = 0x10000 * (n % 3);
        asked.push_back({f, doc::intern_property(s, PropertyKind::Borders, f).value()});
    }
    const std::size_t k = static_cast<std::size_t>(PropertyKind::Borders);
    EXPECT_EQ(s.counters[k], KIND_ENTRIES_MAX);
    EXPECT_EQ(s.folded[k], KIND_ENTRIES_MAX);
    for (std::uint32_t n = 0; n < asked.size(); ++n) {
        if (n < KIND_ENTRIES_MAX) {
            EXPECT_EQ(asked[n].second, n + 1);
        }
        EXPECT_EQ(doc::intern_property(s, PropertyKind::Borders, asked[n].first).value(), asked[n].second) << n;
    }
    EXPECT_EQ(s.folded[k], KIND_ENTRIES_MAX);
}

// Past a full kind other than colours, every value asked goes to the entry
// a look at each one finds nearest, the first of equals: values drawn from
// a few, so that distances tie often, with signed bytes either side of
// 0x80 and above a byte; then with measures too large to sum in 32 bits,
// among the entries or only in the values asked. Then values whose codes
// alone differ, as a page of an element per style asks (codes from a few,
// each held by many entries, or from hundreds, most held by one entry or
// none), and such codes beside a single measure.
TEST(Kinds, FoldedValuesGoWhereAScanOfEveryEntrySends) {
    // The fields holding codes or numbers, and those holding signed bytes.
    constexpr std::array<std::uint16_t, PROPERTY_KINDS> codes = {0x001, 0x000, 0x003, 0x000, 0x000,
                                                                 0xF0F, 0x03F, 0x07F, 0x01F};
    constexpr std::array<std::uint16_t, PROPERTY_KINDS> signed_bytes = {0, 0, 0, 0x0FF, 0, 0, 0x080, 0, 0};
    const auto distance = [&](std::size_t k, const PropertyFields& a, const PropertyFields& b) {
        std::uint64_t d = 0;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (a[i] == b[i]) continue;
            if (codes[k] & (1u << i)) {
                d += 1000;
            } else if (signed_bytes[k] & (1u << i)) {
                const int x = static_cast<std::int8_t>(a[i] & 0xFF), y = static_cast<std::int8_t>(b[i] & 0xFF);
                d += static_cast<std::uint64_t>(std::abs(x - y));
            } else {
                d += a[i] > b[i] ? a[i] - b[i] : b[i] - a[i];
            }
        }
        return d;
    };
    std::uint32_t seed = 4242;
    const auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 8; };
    const std::uint32_t small[] = {0, 1, 2, 3, 5, 9, 0x7F, 0x80, 0xFD, 0x1FD, 1000, 1003};
    enum class Large { None, InEntries, InValues };
    enum class Shape { Mixed, FewCodes, ManyCodes, ManyCodesAndAMeasure };
    struct Case {
        Shape shape;
        Large large;
    };
    constexpr Case cases[] = {{Shape::Mixed, Large::None},     {Shape::Mixed, Large::InEntries},
                              {Shape::Mixed, Large::InValues}, {Shape::FewCodes, Large::None},
                              {Shape::ManyCodes, Large::None}, {Shape::ManyCodesAndAMeasure, Large::None}};
    for (const auto& [shape, large] : cases)
        for (std::size_t k = 0; k < PROPERTY_KINDS; ++k) {
            if (static_cast<PropertyKind>(k) == PropertyKind::Colour) continue;
            // Kinds whose codes cannot tell a full kind's entries apart.
            const int varied_codes = std::popcount(codes[k] & 0x777u);
            if (shape != Shape::Mixed && varied_codes < (shape == Shape::FewCodes ? 3 : 1)) continue;
            const auto kind = static_cast<PropertyKind>(k);
            const auto value = [&](bool asking) {
                PropertyFields f{};
                // A few fields stay 0, and one field holds the same in every entry.
                for (std::size_t i = 0; i < 12; ++i) {
                    const bool code = codes[k] & (1u << i);
                    if (i % 4 == 3 || (shape != Shape::Mixed && !code)) continue;
                    if (shape == Shape::ManyCodes || shape == Shape::ManyCodesAndAMeasure)
                        f[i] = next() % 300;
                    else if (next() % 3 != 0)
                        f[i] = small[next() % std::size(small)];
                }
                if (large == (asking ? Large::InValues : Large::InEntries) && next() % 8 == 0)
                    f[next() % 12] = 0x3000000 + next() % 5;
                if (shape == Shape::ManyCodesAndAMeasure)
                    for (std::size_t i = 0; i < 12; ++i)
                        if (!(codes[k] & (1u << i)) && i % 4 != 3) {
                            f[i] = small[next() % 6];
                            break;
                        }
                f[3] = 7;
                return f;
            };
            PropertyState s;
            while (s.tables[k].entries.size() < KIND_ENTRIES_MAX)
                ASSERT_TRUE(doc::intern_property(s, kind, value(false)));
            const std::vector<PropertyFields> entries = s.tables[k].entries;
            for (int n = 0; n < 1000; ++n) {
                const PropertyFields f = value(true);
                std::uint64_t best = UINT64_MAX;
                std::uint32_t number = 0;
                for (std::uint32_t i = 0; i < entries.size(); ++i)
                    if (const std::uint64_t d = distance(k, entries[i], f); d < best) best = d, number = i + 1;
                ASSERT_EQ(doc::intern_property(s, kind, f).value(), number)
                    << "kind " << k << ", shape " << static_cast<int>(shape) << ", large " << static_cast<int>(large)
                    << ", value " << n;
            }
        }
}

}  // namespace
}  // namespace folivex::doc
