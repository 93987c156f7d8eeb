// Property values: the vocabulary tables, the slot layout and initial
// values, and what each setter stores for the values of a declaration.
#include "engine/css/values/values.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/css/cascade/style_engine.hpp"
#include "engine/css/lex/parser.hpp"

namespace folivex::css::values {
namespace {

// Views the characters of a string as bytes without copying them, so the text must outlive every
// use of the span. A temporary string is good enough for Declared, whose constructor finishes
// parsing before the temporary goes away.
std::span<const std::uint8_t> bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Folds A-Z by adding 32 ('A' 65 becomes 'a' 97) and leaves every other byte as it is, so the
// result does not depend on the locale and non-ASCII bytes come through unchanged.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

TEST(ValueTables, OrderAndCitedCodes) {
    // Property names have to be in plain byte order, while the keywords below are compared after
    // folding. In byte order a keyword row with a capital letter would sort ahead of all the
    // lower-case ones.
    EXPECT_TRUE(std::is_sorted(PROPERTY_NAMES.begin(), PROPERTY_NAMES.end()));
    EXPECT_TRUE(std::is_sorted(VALUE_KEYWORDS.begin(), VALUE_KEYWORDS.end(),
                               [](std::string_view a, std::string_view b) { return lower(a) < lower(b); }));
    // A name and the code its lookup must give. Codes count the rows from one, which leaves 0 free
    // to mean that the name is not in the table.
    struct Code {
        std::string_view name;
        std::uint32_t code;
    };
    // These codes are row positions, so a name inserted into the table shifts every code behind
    // it. The last rows cover the folding of capitals, a near spelling and the empty name, both of
    // which give 0.
    const Code properties[] = {
        {"azimuth", 1},     {"background", 2}, {"border-spacing", 23}, {"color", 34},  {"font", 47},
        {"list-style", 59}, {"margin", 63},    {"padding", 80},        {"quotes", 96}, {"text-align", 107},
        {"width", 120},     {"z-index", 122},  {"Z-INDEX", 122},       {"colour", 0},  {"", 0}};
    for (const Code& c : properties) EXPECT_EQ(property_id(c.name), c.code) << c.name;
    // The colour name orange gives 0 here although parse_colour knows it: being a colour name does
    // not make a word a keyword. Window is found by any spelling of its letters.
    const Code keywords[] = {{"above", 1},       {"absolute", 2},        {"aqua", 8},
                             {"auto", 12},       {"black", 19},          {"bold", 23},
                             {"center", 35},     {"collapse", 43},       {"disc", 58},
                             {"fixed", 73},      {"hidden", 83},         {"inherit", 97},
                             {"inline", 98},     {"left", 110},          {"lime", 115},
                             {"medium", 130},    {"none", 144},          {"normal", 145},
                             {"outside", 153},   {"red", 162},           {"right", 168},
                             {"scroll", 176},    {"separate", 181},      {"solid", 193},
                             {"top", 221},       {"transparent", 222},   {"underline", 227},
                             {"visible", 232},   {"white", 235},         {"yellow", 250},
                             {"Window", 237},    {"WINDOW", 237},        {"activeborder", 3},
                             {"no-repeat", 143}, {"table-caption", 202}, {"xx-small", 249},
                             {"orange", 0},      {"katakana-iroha", 106}};
    for (const Code& c : keywords) EXPECT_EQ(value_keyword(c.name), c.code) << c.name;
}

// Every name is found in any letter case, and only it: the lookup folds
// A-Z alone, so the bytes beside them ('@', '[', '`', '{'), bytes past
// ASCII and names one byte longer or shorter find only what a plain scan of
// the rows finds.
TEST(ValueTables, NamesAreFoundInAnyLetterCaseOnly) {
    // Runs one lookup against its own table. The find argument is the lookup under test, rows the
    // table it should agree with.
    auto check = [](auto find, const auto& rows) {
        // The reference result: a linear search with both sides folded, giving the row number
        // counted from one, or 0 when nothing matches.
        auto scan = [&](const std::string& name) {
            for (std::size_t r = 0; r < rows.size(); ++r)
                if (lower(rows[r]) == lower(name)) return static_cast<std::uint32_t>(r + 1);
            return 0u;
        };
        for (std::size_t r = 0; r < rows.size(); ++r) {
            const std::string name(rows[r]);
            std::string upper = name;
            for (char& c : upper)
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
            // Expecting exactly r + 1 for each row also rules out two rows that differ in letter
            // case alone, since one lookup result cannot equal both row numbers.
            EXPECT_EQ(find(upper), r + 1) << upper;
            EXPECT_EQ(find(lower(name)), r + 1) << name;
            // Neighbours of the name: one byte added at the end, one removed at the front, one
            // removed at the back. No row may be empty, because substr(1) throws on an empty
            // string.
            std::vector<std::string> near = {name + "s", name + "-", name.substr(1), name.substr(0, name.size() - 1)};
            for (std::size_t i = 0; i < name.size(); ++i) {
                // '@' and '`' differ only in bit 0x20, as do '[' and '{', so a fold that sets this
                // bit on every byte would confuse them. 0xC1 and 0xE1 are 'A' and 'a' with the top
                // bit set, which catches a lookup that drops that bit.
                for (char odd : {'@', '[', '`', '{', '\xC1', '\xE1'}) {
                    near.push_back(name);
                    near.back()[i] = odd;
                }
            }
            // The expected value comes from the scan and not from a fixed 0, because a changed
            // name may happen to be another row of the table.
            for (const std::string& n : near) EXPECT_EQ(find(n), scan(n)) << n;
        }
    };
    check([](std::string_view n) { return property_id(n); }, PROPERTY_NAMES);
    check([](std::string_view n) { return value_keyword(n); }, VALUE_KEYWORDS);
    EXPECT_EQ(property_id(std::string(40, 'a')), 0u);
}

// Pins byte offsets and the kind and value of each property that no declaration has set. Code that
// reads a slot by offset depends on these numbers staying put.
TEST(ValueTables, SlotLayoutAndInitialValues) {
    EXPECT_EQ(SLOT_PLACES[slot::MARGIN].offset, 0u);
    // The twelve bytes from here to the border styles at 300 are the four side colours at three
    // bytes each.
    EXPECT_EQ(SLOT_PLACES[slot::BORDER_COLOR].offset, 288u);
    EXPECT_EQ(SLOT_PLACES[slot::BORDER_STYLE].offset, 300u);
    EXPECT_EQ(SLOT_PLACES[slot::BACKGROUND_IMAGE].offset, 852u);
    // Offset plus size pins where the slot ends, so a change of its size fails here even if its
    // start stays the same.
    EXPECT_EQ(SLOT_PLACES[slot::OUTLINE_WIDTH].offset + SLOT_PLACES[slot::OUTLINE_WIDTH].size, 1192u);
    const StyleBlock& d = defaults();
    // One kind per slot, in slot order. The loop below indexes this array up to SLOT_COUNT, so a
    // new slot needs its entry here at the matching place.
    const std::uint32_t kinds[] = {0,  26, 26, 26, 26, 0,  0,  0,  0,  5,  5,  5,  5,  0,  0,  0,  0,  23, 23, 23,
                                   23, 14, 29, 3,  3,  3,  3,  23, 23, 3,  13, 24, 3,  0,  23, 3,  26, 23, 24, 0,
                                   28, 3,  20, 23, 0,  23, 23, 3,  22, 23, 29, 0,  40, 23, 33, 2,  30, 0,  24, 24,
                                   24, 24, 18, 23, 26, 0,  23, 23, 24, 24, 23, 24, 29, 3,  44, 27, 44, 21, 23, 5};
    for (std::uint32_t s = 0; s < SLOT_COUNT; ++s) EXPECT_EQ(d.kinds[s], kinds[s]) << "slot " << s;
    EXPECT_EQ(d.number(slot::MARGIN), (CssNumber{1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(d.u32(slot::BORDER_WIDTH), 2u);
    EXPECT_EQ(d.u32(slot::DISPLAY), 1u);
    // 6 is outside, next to the 5 that inside stores in KeywordsAndInherit.
    EXPECT_EQ(d.u32(slot::LIST_STYLE_POSITION), 6u);
    // 14 is medium, one below the 15 that large stores in FontShorthand.
    EXPECT_EQ(d.u32(slot::FONT_SIZE), 14u);
    // A background position holds two halves of 28 bytes, x and then y. Each starts with a
    // four-byte kind, followed by the value: the x kind is at 0 and its number at 4, the y kind at
    // 28 and its number at 32.
    EXPECT_EQ(d.u32(slot::BACKGROUND_POSITION), 26u);
    EXPECT_EQ(d.number(slot::BACKGROUND_POSITION, 4), (CssNumber{3, 2, 0, 0, 0, 0}));
    EXPECT_EQ(d.u32(slot::BACKGROUND_POSITION, 28), 26u);
    // Border spacing has no kind word in front of its numbers, so the second one starts right
    // behind the 24 bytes of the first.
    EXPECT_EQ(d.number(slot::BORDER_SPACING, 24), (CssNumber{1, 0, 0, 0, 0, 0}));
    // This value and the next two are the neighbours of those tested in KeywordsAndInherit:
    // collapse 3 beside separate 4, show 5 beside hide 6, top 7 beside bottom 8.
    EXPECT_EQ(d.u32(slot::BORDER_COLLAPSE), 3u);
    EXPECT_EQ(d.u32(slot::EMPTY_CELLS), 5u);
    EXPECT_EQ(d.u32(slot::CAPTION_SIDE), 7u);
}

// Checks the two conversions the setters build on: colour text to three bytes, and a keyword's
// table code to the smaller number that a slot stores.
TEST(ValueTables, ColoursAndListTypes) {
    using Rgb = std::array<std::uint8_t, 3>;
    // In the three-digit form each digit is doubled: f gives FF, 0 gives 00 and a gives AA.
    EXPECT_EQ(parse_colour("#f0a"), (Rgb{0xFF, 0x00, 0xAA}));
    EXPECT_EQ(parse_colour("#12aBcD"), (Rgb{0x12, 0xAB, 0xCD}));
    EXPECT_EQ(parse_colour("Orange"), (Rgb{0xFF, 0xA5, 0x00}));
    // Rejected are the empty text, digits that are not hexadecimal, any digit count other than
    // three or six, and a colour name cut short.
    for (std::string_view bad : {"", "#ggg", "#12345", "#1234", "orang", "#"}) EXPECT_FALSE(parse_colour(bad)) << bad;
    // The stored code is not the keyword's row: disc is keyword 58 but is stored as 1, and
    // katakana-iroha is keyword 106 but is stored as 20. For none the result is 0.
    EXPECT_EQ(keyword_code(kw::DISC), 1u);
    EXPECT_EQ(keyword_code(kw::DECIMAL), 4u);
    EXPECT_EQ(keyword_code(kw::KATAKANA_IROHA), 20u);
    EXPECT_EQ(keyword_code(kw::NONE), 0u);
}

// The declarations of a style attribute written into a fresh block.
struct Declared {
    cascade::StyleEngine e;
    // Parses the text as a declaration block with the engine as the parser's handler, so each
    // declaration ends up in e.block. The style_attribute flag has to be set before parsing
    // starts. Slots that no declaration sets read as kind 0 in the tests below, which is how they
    // recognise a dropped value.
    explicit Declared(std::string_view text) {
        e.style_attribute = 1;
        lex::CssParser p(bytes(text));
        p.handler = &e;
        lex::declaration_block(p);
    }
    std::uint32_t kind(std::uint32_t s) const { return e.block.kinds[s]; }
    CssNumber number(std::uint32_t s, std::size_t at = 0) const { return e.block.number(s, at); }
    std::uint32_t u32(std::uint32_t s, std::size_t at = 0) const { return e.block.u32(s, at); }
    std::array<std::uint8_t, 3> rgb(std::uint32_t s) const { return e.block.rgb(s); }
    // Reads one word of a list item. The slot itself holds the item count at 0 and, at 4, the byte
    // offset of the first item in the list stream. With 12-byte items, word 2 of item 1 lies 12 +
    // 8 = 20 bytes past that offset. A read beyond the stream gives 0, so an expected 0 means
    // something only together with the item count.
    std::uint32_t list_word(std::uint32_t s, std::uint32_t item, std::size_t item_size, std::size_t word) const {
        std::uint32_t v = 0;
        const std::size_t at = u32(s, 4) + item * item_size + word * 4;
        if (at + 4 <= e.list_stream.bytes.size()) std::memcpy(&v, e.list_stream.bytes.data() + at, 4);
        return v;
    }
    // Takes the length before the offset, the order in which list items store the two words.
    // Nothing is checked here, so both must come from a slot or item that was really written.
    std::string text(std::uint32_t length, std::uint32_t offset) const {
        return std::string(reinterpret_cast<const char*>(e.text_stream.bytes.data()) + offset, length);
    }
};

// The length in the form the setters store it: 6 is the number kind, 5 the unit and n the whole
// part. pt differs in its unit alone, 9.
constexpr CssNumber px(std::uint32_t n) { return {6, 5, 0, n, 0, 0}; }
constexpr CssNumber pt(std::uint32_t n) { return {6, 9, 0, n, 0, 0}; }

// The sides lie in four consecutive slots in the order top, right, bottom, left, so adding i to
// the first slot walks round the box.
TEST(ValueSetters, FourSideShorthands) {
    struct Case {
        std::string_view text;
        std::array<CssNumber, 4> sides;
    };
    // A missing side copies its opposite: with 1px 2px 3px the left side takes the 2px of the
    // right. Values past the fourth are dropped. A word that does not fit is skipped without using
    // up a side, so in 1px red 2px the 2px still counts as the second value.
    const Case cases[] = {
        {"margin: 1px", {px(1), px(1), px(1), px(1)}},
        {"margin: 1px 2px", {px(1), px(2), px(1), px(2)}},
        {"margin: 1px 2px 3px", {px(1), px(2), px(3), px(2)}},
        {"margin: 1px 2px 3px 4px 5px", {px(1), px(2), px(3), px(4)}},
        {"margin: 1px red 2px", {px(1), px(2), px(1), px(2)}},
    };
    for (const Case& c : cases) {
        Declared d(c.text);
        for (std::uint32_t i = 0; i < 4; ++i) {
            EXPECT_EQ(d.kind(slot::MARGIN + i), kind::NUMBER) << c.text;
            EXPECT_EQ(d.number(slot::MARGIN + i), c.sides[i]) << c.text << " side " << i;
        }
    }
    // One border declaration fills twelve slots: width, style and colour, each for four sides.
    Declared d("border: 1px solid red");
    for (std::uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(d.number(slot::BORDER_WIDTH + i), px(1));
        EXPECT_EQ(d.kind(slot::BORDER_STYLE + i), kind::BORDER_STYLE);
        EXPECT_EQ(d.u32(slot::BORDER_STYLE + i), 4u);
        EXPECT_EQ(d.rgb(slot::BORDER_COLOR + i), (std::array<std::uint8_t, 3>{0xFF, 0, 0}));
    }
    // Widths inside the border shorthand are spread like those of a margin: the second one goes to
    // the right and left sides, wherever the style stands among them.
    Declared w("border: solid 1px 2px");
    EXPECT_EQ(w.number(slot::BORDER_WIDTH), px(1));
    EXPECT_EQ(w.number(slot::BORDER_WIDTH + 1), px(2));
    EXPECT_EQ(w.number(slot::BORDER_WIDTH + 2), px(1));
    EXPECT_EQ(w.number(slot::BORDER_WIDTH + 3), px(2));
    // An !important value marks each side it expands to, not just the first, and the priority of
    // the slot becomes a word with all bits set.
    Declared imp("padding: 1px !important;");
    for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(imp.e.declared[slot::PADDING + i], 0x18u);
    EXPECT_EQ(imp.e.priority[slot::PADDING], 0xFFFFFFFFu);
}

// Looks at both halves of the position in each case, because a value naming one axis must still
// fill the other.
TEST(ValueSetters, BackgroundPosition) {
    // The stored numbers of the three keywords, not their rows in the keyword table, where left is
    // 110 and top is 221.
    constexpr std::uint32_t LEFT = 10, CENTER = 9, TOP = 7;
    struct Case {
        std::string_view text;
        std::array<std::uint32_t, 2> x, y;  // kind and first word
    };
    // A lone keyword centres the other axis, and top left means the same as left top because each
    // word picks its own axis. A length after the keyword left is not taken, so y stays centred.
    const Case cases[] = {
        {"background-position: left", {29, LEFT}, {29, CENTER}},
        {"background-position: top", {29, CENTER}, {29, TOP}},
        {"background-position: left top", {29, LEFT}, {29, TOP}},
        {"background-position: top left", {29, LEFT}, {29, TOP}},
        {"background-position: left 10px", {29, LEFT}, {29, CENTER}},
        {"background-position: center top", {29, CENTER}, {29, TOP}},
        {"background: url(x.png) left top", {29, LEFT}, {29, TOP}},
    };
    for (const Case& c : cases) {
        Declared d(c.text);
        EXPECT_EQ(d.kind(slot::BACKGROUND_POSITION), kind::BG_POSITION) << c.text;
        EXPECT_EQ(d.u32(slot::BACKGROUND_POSITION, 0), c.x[0]) << c.text;
        EXPECT_EQ(d.u32(slot::BACKGROUND_POSITION, 4), c.x[1]) << c.text;
        EXPECT_EQ(d.u32(slot::BACKGROUND_POSITION, 28), c.y[0]) << c.text;
        EXPECT_EQ(d.u32(slot::BACKGROUND_POSITION, 32), c.y[1]) << c.text;
    }
    // A lone length belongs to x, and y becomes 50%. Unlike the keyword cases, the centre is
    // written here as a percentage and not as kind 29 with the centre code.
    Declared n("background-position: 10px");
    EXPECT_EQ(n.u32(slot::BACKGROUND_POSITION), 26u);
    EXPECT_EQ(n.number(slot::BACKGROUND_POSITION, 4), px(10));
    EXPECT_EQ(n.number(slot::BACKGROUND_POSITION, 32), (CssNumber{3, 2, 0, 50, 0, 0}));
}

// Follows how the shorthand sorts its terms into slots and how it also gives values to parts the
// declaration leaves out.
TEST(ValueSetters, FontShorthand) {
    Declared a("font: bold 12pt/14pt serif");
    EXPECT_EQ(a.kind(slot::FONT_WEIGHT), kind::FONT_KEYWORD);
    EXPECT_EQ(a.u32(slot::FONT_WEIGHT), 4u);
    EXPECT_EQ(a.kind(slot::FONT_SIZE), kind::NUMBER);
    EXPECT_EQ(a.number(slot::FONT_SIZE), pt(12));
    EXPECT_EQ(a.kind(slot::LINE_HEIGHT), kind::NORMAL);
    // The declaration never mentions this property; the shorthand sets it all the same, so that
    // nothing of an earlier declaration stays in force.
    EXPECT_EQ(a.kind(slot::FONT_SIZE_ADJUST), kind::NONE);
    EXPECT_EQ(a.kind(slot::FONT_FAMILY), kind::LIST);
    EXPECT_EQ(a.u32(slot::FONT_FAMILY), 1u);
    // A family item is three words. A generic family has kind 16 and its number, here 1 for serif.
    // A named family has kind 35 and then the length and offset of its text.
    EXPECT_EQ(a.list_word(slot::FONT_FAMILY, 0, 12, 0), 16u);
    EXPECT_EQ(a.list_word(slot::FONT_FAMILY, 0, 12, 1), 1u);

    // 400 is one of the weight hundreds, so it is taken as the weight and the size falls back to
    // the keyword medium, 14. Hundreds are stored as n / 100 + 6: 400 gives 10, and 700 gives 13
    // in the next test.
    Declared b("font: 400 x");
    EXPECT_EQ(b.u32(slot::FONT_WEIGHT), 10u);
    EXPECT_EQ(b.u32(slot::FONT_SIZE), 14u);
    EXPECT_EQ(b.kind(slot::FONT_SIZE), kind::SIZE_KEYWORD);
    EXPECT_EQ(b.list_word(slot::FONT_FAMILY, 0, 12, 0), 35u);
    EXPECT_EQ(b.text(b.list_word(slot::FONT_FAMILY, 0, 12, 1), b.list_word(slot::FONT_FAMILY, 0, 12, 2)), "x");

    // 450 is no weight hundred, so the same position is read as a size, stored as a number without
    // a unit, and the weight becomes normal.
    Declared c("font: 450 x");
    EXPECT_EQ(c.kind(slot::FONT_SIZE), kind::NUMBER);
    EXPECT_EQ(c.number(slot::FONT_SIZE), (CssNumber{1, 0, 0, 450, 0, 0}));
    EXPECT_EQ(c.kind(slot::FONT_WEIGHT), kind::NORMAL);

    // Style, variant and size are recognised by their words, and what follows is the family list.
    // Item 1 is the family after the comma, the generic sans-serif with number 2.
    Declared d("font: italic small-caps large 'Times New', sans-serif");
    EXPECT_EQ(d.u32(slot::FONT_STYLE), 1u);
    EXPECT_EQ(d.u32(slot::FONT_VARIANT), 3u);
    EXPECT_EQ(d.u32(slot::FONT_SIZE), 15u);
    EXPECT_EQ(d.u32(slot::FONT_FAMILY), 2u);
    EXPECT_EQ(d.list_word(slot::FONT_FAMILY, 1, 12, 0), 16u);
    EXPECT_EQ(d.list_word(slot::FONT_FAMILY, 1, 12, 1), 2u);
}

// One declaration, one slot, one expected kind and word per row. A shorthand that fills several
// slots takes a row for each slot.
TEST(ValueSetters, KeywordsAndInherit) {
    struct Case {
        std::string_view text;
        std::uint32_t slot, kind, value;
    };
    // Kind 0 means the value was refused: 750 is no weight, and bold is a known keyword but no
    // list type. Decorations are combined as bits, so underline overline gives 3 and blink
    // line-through gives 12, with no bit in common. Some kinds, such as those for none, auto and
    // transparent, say everything by themselves and have 0 as their value here.
    const Case cases[] = {
        {"font-style: inherit", slot::FONT_STYLE, 24, 0},
        {"font-weight: inherit", slot::FONT_WEIGHT, 20, 0},
        {"font-weight: 700", slot::FONT_WEIGHT, 19, 13},
        {"font-weight: 750", slot::FONT_WEIGHT, 0, 0},
        {"font-weight: bolder", slot::FONT_WEIGHT, 19, 5},
        {"direction: rtl", slot::DIRECTION, 13, 2},
        {"direction: ltr", slot::DIRECTION, 19, 1},
        {"display: none", slot::DISPLAY, 23, 0},
        {"display: table-cell", slot::DISPLAY, 14, 15},
        {"display: inline-table", slot::DISPLAY, 14, 8},
        {"text-decoration: underline overline", slot::TEXT_DECORATION, 37, 3},
        {"text-decoration: blink line-through", slot::TEXT_DECORATION, 37, 12},
        {"list-style-type: square", slot::LIST_STYLE_TYPE, 22, 3},
        {"list-style-type: lower-roman", slot::LIST_STYLE_TYPE, 22, 6},
        {"list-style-type: bold", slot::LIST_STYLE_TYPE, 0, 0},
        {"list-style: inside circle", slot::LIST_STYLE_TYPE, 22, 2},
        {"list-style: inside circle", slot::LIST_STYLE_POSITION, 29, 5},
        {"list-style: inherit", slot::LIST_STYLE_POSITION, 20, 0},
        {"white-space: pre", slot::WHITE_SPACE, 45, 1},
        {"white-space: normal", slot::WHITE_SPACE, 24, 0},
        {"vertical-align: super", slot::VERTICAL_ALIGN, 43, 3},
        {"text-align: justify", slot::TEXT_ALIGN, 36, 4},
        {"text-transform: uppercase", slot::TEXT_TRANSFORM, 39, 2},
        {"border-collapse: separate", slot::BORDER_COLLAPSE, 44, 4},
        {"empty-cells: hide", slot::EMPTY_CELLS, 44, 6},
        {"caption-side: bottom", slot::CAPTION_SIDE, 29, 8},
        {"overflow: auto", slot::OVERFLOW, 3, 0},
        {"overflow: scroll", slot::OVERFLOW, 28, 3},
        {"position: absolute", slot::POSITION, 29, 3},
        {"clear: both", slot::CLEAR, 6, 3},
        {"float: right", slot::FLOAT, 15, 2},
        {"visibility: collapse", slot::VISIBILITY, 44, 3},
        {"unicode-bidi: bidi-override", slot::UNICODE_BIDI, 41, 2},
        {"font-stretch: condensed", slot::FONT_STRETCH, 18, 5},
        {"font-size: larger", slot::FONT_SIZE, 18, 19},
        {"background-color: transparent", slot::BACKGROUND_COLOR, 40, 0},
        {"outline-color: invert", slot::OUTLINE_COLOR, 21, 0},
        {"background-repeat: repeat-y", slot::BACKGROUND_REPEAT, 33, 3},
        {"background: fixed", slot::BACKGROUND_ATTACHMENT, 2, 2},
        {"border-top-width: thick", slot::BORDER_WIDTH, 5, 3},
        {"max-width: none", slot::MAX_WIDTH, 23, 0},
        {"line-height: normal", slot::LINE_HEIGHT, 24, 0},
        {"table-layout: fixed", slot::TABLE_LAYOUT, 29, 4},
        {"counter-reset: none", slot::COUNTER_RESET, 23, 0},
        {"clip: auto", slot::CLIP, 3, 0},
    };
    for (const Case& c : cases) {
        Declared d(c.text);
        EXPECT_EQ(d.kind(c.slot), c.kind) << c.text;
        // A value of 0 in the table means that only the kind is checked.
        if (c.value) {
            EXPECT_EQ(d.u32(c.slot), c.value) << c.text;
        }
    }
}

TEST(ValueSetters, Colours) {
    using Rgb = std::array<std::uint8_t, 3>;
    struct Case {
        std::string_view text;
        std::uint32_t kind;
        Rgb rgb;
    };
    // A quoted hash colour is read like a bare one, and a quoted text that is no colour stores
    // nothing. Three digits are doubled, so #123 becomes 11 22 33. The keyword transparent is
    // refused for color, although background-color accepts it.
    const Case cases[] = {
        {"color: \"#f0a\"", 34, {0xFF, 0x00, 0xAA}},
        {"color: \"#ggg\"", 0, {}},
        {"color: orange", 34, {0xFF, 0xA5, 0x00}},
        {"color: teal", 34, {0x00, 0x80, 0x80}},
        {"color: #123", 34, {0x11, 0x22, 0x33}},
        {"color: rgb(32,64,160)", 34, {32, 64, 160}},
        {"color: transparent", 0, {}},
    };
    for (const Case& c : cases) {
        Declared d(c.text);
        EXPECT_EQ(d.kind(slot::COLOR), c.kind) << c.text;
        // A refused value leaves no colour to compare, so those rows check the kind alone.
        if (c.kind) {
            EXPECT_EQ(d.rgb(slot::COLOR), c.rgb) << c.text;
        }
    }
}

// Covers values of varying length. The slot keeps a count and an offset, the items lie in the list
// stream and their texts in the text stream, so each property has its own item size to read with.
TEST(ValueSetters, Lists) {
    // A counter item is three words: name length, name offset and value. The counter without a
    // number resets to 0, and -3 is kept as the 32-bit pattern 0xFFFFFFFD.
    Declared r("counter-reset: a 2 b -3 c;");
    ASSERT_EQ(r.kind(slot::COUNTER_RESET), kind::LIST);
    ASSERT_EQ(r.u32(slot::COUNTER_RESET), 3u);
    EXPECT_EQ(r.text(r.list_word(slot::COUNTER_RESET, 0, 12, 0), r.list_word(slot::COUNTER_RESET, 0, 12, 1)), "a");
    EXPECT_EQ(r.list_word(slot::COUNTER_RESET, 0, 12, 2), 2u);
    EXPECT_EQ(r.list_word(slot::COUNTER_RESET, 1, 12, 2), static_cast<std::uint32_t>(-3));
    EXPECT_EQ(r.list_word(slot::COUNTER_RESET, 2, 12, 2), 0u);
    Declared i("counter-increment: c;");
    ASSERT_EQ(i.u32(slot::COUNTER_INCREMENT), 1u);
    EXPECT_EQ(i.list_word(slot::COUNTER_INCREMENT, 0, 12, 2), 0u);

    // Content items are 28 bytes, seven words, whatever they hold. Word 0 tells what the item is,
    // and the meaning of the others depends on it.
    Declared c("content: counter(x) \"s\" counters(y, '.', upper-roman) attr(title) open-quote");
    ASSERT_EQ(c.u32(slot::CONTENT), 5u);
    const std::uint32_t first[] = {10, 35, 11, 9, 7};
    for (std::uint32_t k = 0; k < 5; ++k) EXPECT_EQ(c.list_word(slot::CONTENT, k, 28, 0), first[k]) << k;
    EXPECT_EQ(c.list_word(slot::CONTENT, 0, 28, 5), 22u);
    EXPECT_EQ(c.list_word(slot::CONTENT, 0, 28, 6), 1u);
    EXPECT_EQ(c.text(c.list_word(slot::CONTENT, 1, 28, 1), c.list_word(slot::CONTENT, 1, 28, 2)), "s");
    // In counters() the words 3 and 4 are the length and offset of the separator. Word 6 is the
    // list type, with upper-roman as 7 right after the 6 of lower-roman.
    EXPECT_EQ(c.text(c.list_word(slot::CONTENT, 2, 28, 3), c.list_word(slot::CONTENT, 2, 28, 4)), ".");
    EXPECT_EQ(c.list_word(slot::CONTENT, 2, 28, 6), 7u);
    EXPECT_EQ(c.list_word(slot::CONTENT, 4, 28, 1), 1u);

    // A shadow item is 84 bytes, 21 words. Its first number starts at word 0, and the whole part
    // is the fourth word of a number, which puts x at word 3.
    Declared s("text-shadow: 1px 2px red, 3px 4px;");
    ASSERT_EQ(s.u32(slot::TEXT_SHADOW), 2u);
    EXPECT_EQ(s.list_word(slot::TEXT_SHADOW, 1, 84, 3), 3u);    // x of the second
    EXPECT_EQ(s.list_word(slot::TEXT_SHADOW, 1, 84, 19), 34u);  // its colour kind
    // The colour bytes are FF 00 00 with red first, which reads as 0xFF when loaded as a
    // little-endian word.
    EXPECT_EQ(s.list_word(slot::TEXT_SHADOW, 1, 84, 20), 0xFFu);

    // Quotes count in pairs of open and close, so the fifth string, which has no partner, adds
    // nothing.
    Declared q("quotes: '<' '>' '(' ')' '['");
    EXPECT_EQ(q.u32(slot::QUOTES), 2u);

    // Two spacings are kept and the third length is dropped.
    Declared sp("border-spacing: 1px 2px 3px");
    EXPECT_EQ(sp.kind(slot::BORDER_SPACING), kind::SPACING);
    EXPECT_EQ(sp.number(slot::BORDER_SPACING), px(1));
    EXPECT_EQ(sp.number(slot::BORDER_SPACING, 24), px(2));

    // Each side of the rectangle takes 28 bytes, a kind and then a number. The right side's kind
    // is at 28, where 3 is auto, and the bottom number is at 2 * 28 + 4 = 60.
    Declared cl("clip: rect(1px, auto, 3px, 4px)");
    EXPECT_EQ(cl.kind(slot::CLIP), kind::CLIP_RECT);
    EXPECT_EQ(cl.u32(slot::CLIP, 28), 3u);
    EXPECT_EQ(cl.number(slot::CLIP, 60), px(3));
    // With only three of the four sides the whole rectangle is refused and the slot stays unset.
    Declared bad("clip: rect(1px, auto, 3px)");
    EXPECT_EQ(bad.kind(slot::CLIP), 0u);
}

// Works on the engine directly, because a URI is stored with the number of the sheet it came from,
// and a style attribute has no such sheet to check.
TEST(ValueSetters, UrisAndTexts) {
    cascade::StyleEngine e;
    const std::uint32_t sheet = cascade::register_sheet(e, bytes("a.css"), false);
    // The second sheet is registered and parsed before the first is parsed. The number stored
    // below must therefore be that of the sheet being parsed, not of the one registered last.
    cascade::parse_sheet(e, cascade::register_sheet(e, bytes("b.css"), false), bytes(""));
    cascade::parse_sheet(e, sheet, bytes("li { list-style-image: url(dot.png); text-align: \"x\" }"));
    ASSERT_EQ(e.block.kinds[slot::LIST_STYLE_IMAGE], kind::URI);
    const std::uint32_t length = e.block.u32(slot::LIST_STYLE_IMAGE), at = e.block.u32(slot::LIST_STYLE_IMAGE, 4);
    // Seven bytes of dot.png plus a four-byte sheet number.
    ASSERT_EQ(length, 11u);  // the text and the sheet number behind it
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.text_stream.bytes.data()) + at, 7), "dot.png");
    std::uint32_t number;
    // Copied out because the number follows the text directly and so need not lie on a four-byte
    // boundary.
    std::memcpy(&number, e.text_stream.bytes.data() + at + 7, 4);
    EXPECT_EQ(number, sheet);
    // A quoted string for text-align is kept as text, not matched against the alignment keywords.
    EXPECT_EQ(e.block.kinds[slot::TEXT_ALIGN], kind::TEXT);
}

// A write may overwrite bytes or continue at the end, but it may not leave a gap.
TEST(ValueStreams, WritesInsideTheBufferOnly) {
    ValueStream s;
    const std::uint8_t abc[] = {1, 2, 3};
    EXPECT_TRUE(s.write(0, abc));
    EXPECT_TRUE(s.write(3, abc));
    // After two writes the bytes are 1 2 3 1 2 3. Writing at 1 replaces the middle three, giving 1
    // 1 2 3 2 3, and the size does not change.
    EXPECT_TRUE(s.write(1, abc));
    EXPECT_EQ(s.bytes, (std::vector<std::uint8_t>{1, 1, 2, 3, 2, 3}));
    // The end is 6, so starting at 7 would skip a byte. The refused write leaves the bytes and the
    // position alone; the position is 6, the end of the data, and not 4, where the overwrite
    // stopped.
    EXPECT_EQ(s.write(7, abc), std::unexpected(engine::Status::OUT_OF_RANGE));
    EXPECT_EQ(s.position, 6u);
    EXPECT_EQ(s.bytes.size(), 6u);
}

}  // namespace
}  // namespace folivex::css::values

namespace folivex::css::values {
namespace {

// The built-in sheet holds the rules of the HTML 4 rendering; its print and
// speech blocks record nothing.
TEST(BuiltInSheet, RecordsItsScreenRulesOnly) {
    // The text uses CR LF line ends throughout, including the last line, so an edit that saves it
    // with plain line feeds fails here.
    EXPECT_EQ(HTML40_CSS.substr(HTML40_CSS.size() - 2), "\r\n");
    EXPECT_EQ(std::count(HTML40_CSS.begin(), HTML40_CSS.end(), '\n'),
              std::count(HTML40_CSS.begin(), HTML40_CSS.end(), '\r'));
    // The media blocks come after the screen rules, print before speech.
    EXPECT_LT(HTML40_CSS.find("DIR, HR, MENU, PRE"), HTML40_CSS.find("@media print"));
    EXPECT_LT(HTML40_CSS.find("@media print"), HTML40_CSS.find("@media speech"));
    cascade::StyleEngine e;
    const std::uint32_t sheet = cascade::register_sheet(e, bytes("html40.css"), false);
    cascade::parse_sheet(e, sheet, bytes(HTML40_CSS));
    // These counts change with any edit to the recorded rules. There are more selectors than
    // declarations because the selectors of a group share one block.
    EXPECT_EQ(e.selectors.size(), 179u);
    EXPECT_EQ(e.declarations.size(), 53u);
    EXPECT_EQ(e.sheets[sheet].selector_count, 179u);
}

}  // namespace
}  // namespace folivex::css::values

namespace folivex::css::values {
namespace {

// A property whose plain_setter reads terms only is given no start, no end
// and no fresh value state by the engine, and a colour or a number straight
// into its slot: over every property and many terms, the slots it then sets
// are those of the full events (start, the terms, end) from a fresh state.
TEST(ValueSetters, TermsOnlySettersNeedNoStartEndOrState) {
    using lex::NumberKind;
    // One term for each way a value can arrive: the number kinds, a colour, a string, a URI and a
    // plain word. Every keyword of the table is added below.
    std::vector<CssValue> terms = {
        {.event = event::NUMBER, .number = CssNumber::whole(NumberKind::LENGTH, lex::UNIT_PX, 3)},
        {.event = event::NUMBER, .number = CssNumber::whole(NumberKind::PERCENTAGE, lex::UNIT_PERCENT, 40)},
        {.event = event::NUMBER, .number = CssNumber::whole(NumberKind::NUMBER, lex::UNIT_NONE, 700)},
        {.event = event::NUMBER, .number = {static_cast<std::uint32_t>(NumberKind::EMS), lex::UNIT_EM, 1, 2, 5, 1}},
        {.event = event::COLOUR, .rgb = {1, 2, 3}},
        {.event = event::STRING, .text = "a b"},
        {.event = event::URI, .text = "x.png"},
        {.event = event::IDENTIFIER, .text = "pre-wrap"},
    };
    // Keyword codes start at one, hence the k - 1 for the row.
    for (std::uint32_t k = 1; k <= VALUE_KEYWORDS.size(); ++k)
        terms.push_back({.event = event::IDENTIFIER, .text = VALUE_KEYWORDS[k - 1], .keyword = k});
    const std::vector<std::vector<std::size_t>> declarations = [&] {
        std::vector<std::vector<std::size_t>> d;
        // Each declaration is the term under test followed by terms 0 and 3, a length and a number
        // in em, so the setter also has to deal with more input after it.
        for (std::size_t t = 0; t < terms.size(); ++t) d.push_back({t, 0, 3});
        return d;
    }();
    std::size_t checked = 0;
    for (std::uint32_t id = 1; id <= PROPERTY_NAMES.size(); ++id) {
        const PlainSetter plain = plain_setter(id);
        if (!plain.terms_only) continue;
        ++checked;
        for (const auto& declaration : declarations) {
            cascade::StyleEngine full, quick;
            full.style_attribute = quick.style_attribute = 1;
            full.current_property = quick.current_property = id;
            // What other declarations may have left in the slots and the state.
            full.block.values.fill(0x11);
            // Both blocks start from the same odd pattern, so a byte that only one of the two
            // paths writes makes the comparison fail.
            quick.block.values.fill(0x11);
            // Only the quick engine gets this leftover state. The full one clears its own with
            // START, so a terms-only setter that read any of these fields would give a different
            // result.
            ValueState& left = quick.value_state;
            left.counters[0] = left.counters[1] = left.counters[2] = 3;
            left.position_taken = 2, left.position_closed = true, left.spacing_taken = 2;
            left.in_rect = true, left.rect_terms = 4, left.font_size_taken = true, left.quote_open = true;
            left.shadow_numbers = 3, left.function = kw::ATTR, left.counter_pending = true;
            ASSERT_TRUE(apply_value(full, {.event = event::START}));
            for (const std::size_t t : declaration) {
                ASSERT_TRUE(apply_value(full, terms[t]));
                // A slot number of SLOT_COUNT or above means the property has no direct slot for
                // this sort of term, and the term goes through apply_value instead.
                if (terms[t].event == event::COLOUR && plain.colour_slot < SLOT_COUNT)
                    set_plain_colour(quick, plain.colour_slot, terms[t].rgb);
                else if (terms[t].event == event::NUMBER && plain.number_slot < SLOT_COUNT)
                    set_plain_number(quick, plain.number_slot, terms[t].number);
                else
                    ASSERT_TRUE(apply_value(quick, terms[t]));
            }
            ASSERT_TRUE(apply_value(full, {.event = event::END}));
            // The streams are compared as well as the slots, since a slot may hold only an offset
            // into them.
            EXPECT_EQ(quick.block, full.block) << PROPERTY_NAMES[id - 1] << " " << declaration[0];
            EXPECT_EQ(quick.declared, full.declared) << PROPERTY_NAMES[id - 1];
            EXPECT_EQ(quick.text_stream.bytes, full.text_stream.bytes) << PROPERTY_NAMES[id - 1];
            EXPECT_EQ(quick.list_stream.bytes, full.list_stream.bytes) << PROPERTY_NAMES[id - 1];
        }
    }
    // Without this floor the test would pass with nothing compared if plain_setter stopped
    // reporting terms_only.
    EXPECT_GE(checked, 60u);
}

// A style attribute read by the parser's direct path sets what the general
// parser sets, with the engine's state carried from attribute to attribute
// as over a page: names taken in turn, and declarations dropped at a number
// in an unknown unit (after slots of their own or of an earlier declaration
// were set) put back exactly what they changed, while the declarations read
// whole keep nothing.
TEST(ValueSetters, StyleAttributesSetWhatTheGeneralParserSets) {
    // Many of the styles set a slot and then fail at a unit such as xyz. In width:5px;width:5xyz
    // the first width has to survive, and in margin:1px 2xyz the 1px already written has to be
    // taken back.
    const std::vector<std::string_view> styles = {
        "padding-left:3px;border-left:3px solid #005ccd;font-size:13px;background:#04cb4b",
        "padding-left:4px;border-left:4px solid #007bbc;font-size:14px;background:#066464",
        "margin:1px 2px;margin:3px 4xyz",
        "margin:1px 2xyz;color:red",
        "border-left:2px solid red;border-left:1xyz dotted blue",
        "border:1px solid;border-top:2px dashed 3xyz;padding:1px",
        "font:12px/1.5 serif;font:bold 3xyz Arial",
        "background:#fff;background:url(a.png) 2xyz",
        "width:5px;width:5xyz",
        "width:5xyz;height:2px",
        "color:red !important;color:blue;margin:1px !important;margin:2xyz !important",
        "a:1;color:red;b:2;margin:1px;font-size:2em;padding:1px 2px;border:1px solid;color:#123",
        "z-index:3;line-height:1.2;width:5px;height:6px;left:1px;top:2px;text-align:center;display:block",
        "COLOR:red;Color:#abc;color:blue;colour:green",
        "a-property-name-longer-than-thirty-two-bytes:1;color:#010203",
        "list-style:square inside;list-style:circle 3xyz",
        "padding:1px 2px 3px 4px;padding:5xyz",
    };
    // The engines live across all styles and are not rebuilt for each one, so names remembered
    // from one attribute are there when the next is read. The second round meets every style with
    // all of them already seen.
    cascade::StyleEngine direct, general;
    for (int round = 0; round < 2; ++round)
        for (const std::string_view style : styles) {
            for (cascade::StyleEngine* e : {&direct, &general}) {
                e->style_attribute = 1;
                // Slots and marks start anew for each attribute, while the streams are not
                // cleared. Their comparison below therefore covers everything written so far, and
                // a stray byte shows up at the style that caused it.
                e->block = defaults();
                e->declared.fill(0);
                e->priority.fill(0);
                lex::CssParser p(bytes(style));
                p.handler = e;
                // The set-up is the same for both engines, and only the function that reads the
                // block differs.
                e == &direct ? lex::style_attribute_block(p) : lex::declaration_block(p);
            }
            EXPECT_EQ(direct.block, general.block) << style;
            EXPECT_EQ(direct.declared, general.declared) << style;
            EXPECT_EQ(direct.priority, general.priority) << style;
            EXPECT_EQ(direct.text_stream.bytes, general.text_stream.bytes) << style;
            EXPECT_EQ(direct.list_stream.bytes, general.list_stream.bytes) << style;
        }
    // Names known to the engine are told apart whole, not by their length
    // and a few of their letters.
    for (const std::string_view other : {"cxlxr", "colur", "calor", "COLOR"}) {
        // Each other name appears twice, so its second use comes when the engine has already met
        // it. If it were mistaken for color, the last declaration would turn the red into blue.
        const Declared d("color:#ff0000;" + std::string(other) + ":#0000ff;color:#ff0000;" + std::string(other) +
                         ":#0000ff");
        using Rgb = std::array<std::uint8_t, 3>;
        // COLOR is the same property in capitals, so its last declaration wins and the result is
        // blue.
        EXPECT_EQ(d.rgb(slot::COLOR), other == "COLOR" ? (Rgb{0, 0, 0xFF}) : (Rgb{0xFF, 0, 0})) << other;
    }
}

// A colour or number term given straight to the slot plain_setter names
// for it sets what its value event sets, for a setter keeping state between
// terms too: after any of the terms a value may start with, and for the
// terms that may follow it.
TEST(ValueSetters, PlainTermsSetWhatTheirValueEventsSet) {
    using lex::NumberKind;
    // The list serves twice: each entry in turn comes before the plain term, and all of them
    // follow it.
    const std::vector<CssValue> terms = {
        {.event = event::NUMBER, .number = CssNumber::whole(NumberKind::LENGTH, lex::UNIT_PX, 3)},
        {.event = event::IDENTIFIER, .text = "left", .keyword = kw::LEFT},
        {.event = event::IDENTIFIER, .text = "inherit", .keyword = kw::INHERIT},
        {.event = event::URI, .text = "x.png"},
        {.event = event::FUNCTION, .text = "attr", .keyword = kw::ATTR},
        {.event = event::COLOUR, .rgb = {9, 8, 7}},
    };
    const CssValue colour{.event = event::COLOUR, .rgb = {1, 2, 3}};
    const CssValue number{.event = event::NUMBER, .number = CssNumber::whole(NumberKind::LENGTH, lex::UNIT_PX, 5)};
    std::size_t checked = 0;
    for (std::uint32_t id = 1; id <= PROPERTY_NAMES.size(); ++id) {
        const PlainSetter plain = plain_setter(id);
        for (const CssValue& term : {colour, number}) {
            const std::uint32_t slot = term.event == event::COLOUR ? plain.colour_slot : plain.number_slot;
            // The property has no direct slot for this sort of term, so there is no shortcut to
            // compare.
            if (slot >= SLOT_COUNT) continue;
            ++checked;
            // The last round, with before equal to the size of the list, puts no term in front, so
            // the plain term comes first in the value.
            for (std::size_t before = 0; before <= terms.size(); ++before) {
                cascade::StyleEngine full, quick;
                for (cascade::StyleEngine* e : {&full, &quick}) {
                    e->style_attribute = 1;
                    e->current_property = id;
                    // Both engines get START and END here, unlike in the terms-only test: these
                    // setters may keep state, and only the one plain term takes a different path.
                    ASSERT_TRUE(apply_value(*e, {.event = event::START}));
                    if (before < terms.size()) {
                        ASSERT_TRUE(apply_value(*e, terms[before]));
                    }
                }
                ASSERT_TRUE(apply_value(full, term));
                if (term.event == event::COLOUR)
                    set_plain_colour(quick, slot, term.rgb);
                else
                    set_plain_number(quick, slot, term.number);
                // Any state the shortcut failed to update shows up in what these later terms
                // store, for example when a setter counts the numbers it has taken.
                for (const CssValue& after : terms) {
                    ASSERT_TRUE(apply_value(full, after));
                    ASSERT_TRUE(apply_value(quick, after));
                }
                ASSERT_TRUE(apply_value(full, {.event = event::END}));
                ASSERT_TRUE(apply_value(quick, {.event = event::END}));
                EXPECT_EQ(quick.block, full.block) << PROPERTY_NAMES[id - 1] << " after " << before;
                EXPECT_EQ(quick.declared, full.declared) << PROPERTY_NAMES[id - 1] << " after " << before;
            }
        }
    }
    // Counts pairs of property and term, so a property with slots for both a colour and a number
    // adds two.
    EXPECT_GE(checked, 40u);
}

}  // namespace
}  // namespace folivex::css::values
