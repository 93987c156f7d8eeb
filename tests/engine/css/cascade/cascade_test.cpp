// Computed styles: the cascade order, inheritance, presentational
// attributes, style attributes, sharing of equal styles and the bounds.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/css/cascade/style_engine.hpp"
#include "tests/engine/css/cascade/page_fixture.hpp"

namespace folivex::css::cascade {
namespace {

using testing::bytes;
using testing::StyledPage;
namespace v = values;
namespace s = values::slot;
using Rgb = std::array<std::uint8_t, 3>;
using folivex::engine::EngineError;
namespace tag = html::tag;

constexpr v::CssNumber px(std::uint32_t n) { return {6, 5, 0, n, 0, 0}; }
constexpr v::CssNumber percent(std::uint32_t n) { return {3, 2, 0, n, 0, 0}; }

TEST(ComputedStyles, ElementsWithoutRulesGetDefaultsAndInheritedValues) {
    StyledPage page("<div><span>x</span></div>", {"div { color: red; margin-left: 3px }"});
    ASSERT_TRUE(page.result.has_value());
    const v::StyleBlock& span = page.style(tag::SPAN);
    EXPECT_EQ(span.rgb(s::COLOR), (Rgb{0xFF, 0, 0}));
    EXPECT_EQ(span.number(s::MARGIN + 3), (v::CssNumber{1, 0, 0, 0, 0, 0}));  // margins do not inherit
    auto kinds = v::defaults().kinds;
    kinds[s::COLOR] = v::kind::COLOUR;
    EXPECT_EQ(span.kinds, kinds);
    // Only elements under the body container are styled; text is not.
    for (std::uint32_t i = 0; i < page.doc.nodes.size(); ++i) {
        const bool element = page.doc.nodes[i].kind == html::NodeKind::Element;
        if (!element || i < 7) {
            EXPECT_FALSE(page.table.entries[i].present()) << i;
        }
    }
    EXPECT_TRUE(page.table.entries[7].present());
}

TEST(ComputedStyles, CascadeOrder) {
    for (std::string_view sheet : {"p { color: red } * { color: blue }", "* { color: blue } p { color: red }"}) {
        StyledPage page("<p>x</p>", {sheet});
        EXPECT_EQ(page.style(tag::P).rgb(s::COLOR), (Rgb{0xFF, 0, 0})) << sheet;
    }
    StyledPage later("<p>x</p>", {"p { color: red }", "* { color: blue }"});
    EXPECT_EQ(later.style(tag::P).rgb(s::COLOR), (Rgb{0, 0, 0xFF}));
    StyledPage important("<p>x</p>", {"p { color: red !important }", "p { color: blue !important }"});
    EXPECT_EQ(important.style(tag::P).rgb(s::COLOR), (Rgb{0xFF, 0, 0}));
}

// Rules that an element finds under different keys (its class words, its
// id, its name, no key) are applied in the cascade's order all the same:
// sheets newest first, in a sheet the rules of the element's name before
// the others, later rules before earlier ones; on equal specificity the
// first applied wins, and !important replaces whatever came before.
TEST(ComputedStyles, OrderAcrossRuleBuckets) {
    constexpr Rgb RED{0xFF, 0, 0}, BLUE{0, 0, 0xFF};
    struct Case {
        std::string_view html;
        std::vector<std::string_view> sheets;
        Rgb colour;
    };
    const Case cases[] = {
        {"<p class=\"b a\">x</p>", {".a { color: red } .b { color: blue }"}, BLUE},
        {"<p class=\"a b\">x</p>", {".a { color: red } .b { color: blue }"}, BLUE},
        {"<p class=\"a b\">x</p>", {".b { color: blue } .a { color: red }"}, RED},
        {"<p id=i name=n>x</p>", {"#i { color: red } #n { color: blue }"}, BLUE},
        {"<p id=i name=n>x</p>", {"#n { color: blue } #i { color: red }"}, RED},
        {"<p class=x title=t>x</p>", {"[title] { color: red } .x { color: blue }"}, BLUE},
        {"<p class=x title=t>x</p>", {".x { color: blue } [title] { color: red }"}, RED},
        {"<p class=x title=t>x</p>", {"p[title] { color: red } p.x { color: blue }"}, BLUE},
        {"<p class=x title=t>x</p>", {"p.x { color: blue } p[title] { color: red }"}, RED},
        // The rules of the element's name come first, whatever the source
        // order (div .x and p.x have equal specificity).
        {"<div><p class=x>x</p></div>", {"div .x { color: red } p.x { color: blue }"}, BLUE},
        {"<div><p class=x>x</p></div>", {"p.x { color: blue } div .x { color: red }"}, BLUE},
        {"<p class=x title=t>x</p>", {".x { color: red }", "[title] { color: blue }"}, BLUE},
        {"<p class=x title=t>x</p>", {"[title] { color: blue }", ".x { color: red }"}, RED},
        {"<p class=\"a b\">x</p>", {".a { color: red !important } .b { color: blue !important }"}, RED},
        // Many keys at once (their buckets are sorted together).
        {"<p class=\"a b c d e f\" title=t>x</p>",
         {".f { color: red } .a { color: red } .c { color: red } [title] { color: red } .e { color: red } "
          ".b { color: red } .d { color: blue }"},
         BLUE},
        {"<p id=i class=a>x</p>", {"#i { color: red !important } .a { color: blue !important }"}, RED},
        // Attributes of names the page model does not know share one key.
        {"<p class=x data-k=t>x</p>", {"[data-k] { color: red } .x { color: blue }"}, BLUE},
        {"<p class=x data-k=t>x</p>", {".x { color: blue } [data-k] { color: red }"}, RED},
        {"<p class=x data-k=t>x</p>", {".x { color: blue } p[data-k=t] { color: red }"}, RED},
        {"<p class=x data-j=t data-k=t>x</p>", {".x { color: blue } [data-k] { color: red }"}, RED},
        {"<p class=x data-j=t>x</p>", {".x { color: blue } [data-k] { color: red }"}, BLUE},
        {"<p class=x data-k=u>x</p>", {".x { color: blue } [data-k=t] { color: red }"}, BLUE},
    };
    for (const Case& c : cases) {
        StyledPage page(c.html, c.sheets);
        ASSERT_TRUE(page.result.has_value()) << c.html;
        EXPECT_EQ(page.style(tag::P).rgb(s::COLOR), c.colour) << c.html << " with " << c.sheets[0];
    }
}

// A rule asking for an attribute of a name the page model does not know is
// tried only on the elements holding an attribute of such a name: a page's
// elements do not each pay a step for the built-in sheet's `[hidden]`.
TEST(ComputedStyles, RulesOnUnknownAttributesAreTriedWhereSuchAttributesAre) {
    StyledPage page("<p>a</p><p>b</p><p data-k=1>c</p><p>d</p>", {"[data-k] { color: red } [hidden] { margin: 1px }"});
    ASSERT_TRUE(page.result.has_value());
    EXPECT_EQ(page.style(tag::P, 2).rgb(s::COLOR), (Rgb{0xFF, 0, 0}));
    EXPECT_NE(page.style(tag::P, 3).kinds[s::COLOR], v::kind::COLOUR);
    // Two rules tried on the one element offering such a name, not two on
    // each of the page's five elements.
    EXPECT_EQ(page.e.match_steps, 2u);
}

TEST(ComputedStyles, FontSizeInheritance) {
    StyledPage page("<div><p><span>x</span></p></div>", {"div { font-size: 2em } p { font-size: 12pt }"});
    EXPECT_EQ(page.style(tag::P).number(s::FONT_SIZE), (v::CssNumber{6, 9, 0, 12, 0, 0}));
    EXPECT_EQ(page.style(tag::SPAN).number(s::FONT_SIZE), (v::CssNumber{6, 9, 0, 12, 0, 0}));
    StyledPage relative("<div><p>x</p></div>", {"div { font-size: 150% }"});
    EXPECT_EQ(relative.style(tag::P).kinds[s::FONT_SIZE], v::kind::NUMBER);
    EXPECT_EQ(relative.style(tag::P).number(s::FONT_SIZE), percent(100));
    StyledPage larger("<div><p>x</p></div>", {"div { font-size: larger }"});
    EXPECT_EQ(larger.style(tag::P).number(s::FONT_SIZE), percent(100));
}

// `rem` is the root element's size: the rules that can fit the root
// (html, :root, *) against the medium size (12 points), whatever the depth.
TEST(ComputedStyles, RemMeasuresInTheRootsFontSize) {
    constexpr auto pt = [](std::uint32_t integer, std::uint32_t thousandths) {
        return v::CssNumber{6, 9, 0, integer, thousandths, 3};
    };
    struct Case {
        std::string_view sheet;
        v::CssNumber body, span_margin;
    };
    const Case cases[] = {
        // The mdBook sheet: 62.5 % of 12 points, times 1.6: the medium size again.
        {":root { font-size: 62.5% } body { font-size: 1.6rem } span { margin-left: 2rem }", pt(12, 0), pt(15, 0)},
        {"html { font-size: 12pt } body { font-size: 1rem } span { margin-left: 0.5rem }", pt(12, 0), pt(6, 0)},
        {"html, :root { font-size: 20px } body { font-size: 1rem }", pt(15, 0), v::CssNumber{1, 0, 0, 0, 0, 0}},
        // No root rule: medium.
        {"body { font-size: 1.2rem } div :root { font-size: 50% }", pt(14, 400), v::CssNumber{1, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        StyledPage page("<div><p><span>x</span></p></div>", {c.sheet});
        ASSERT_TRUE(page.result.has_value()) << c.sheet;
        EXPECT_EQ(page.style(tag::BODY).number(s::FONT_SIZE), c.body) << c.sheet;
        EXPECT_EQ(page.style(tag::SPAN).number(s::FONT_SIZE), c.body) << c.sheet;
        EXPECT_EQ(page.style(tag::SPAN).number(s::MARGIN + 3), c.span_margin) << c.sheet;
    }
}

// `:root` fits the root element alone, which the page's tree (from its body
// down) does not hold; a pseudo-class the engine does not know drops its
// rule; a declaration in a unit it does not know is dropped whole.
TEST(ComputedStyles, RootUnknownPseudoClassesAndUnits) {
    constexpr Rgb RED{0xFF, 0, 0}, BLUE{0, 0, 0xFF};
    StyledPage root("<p>x</p>", {":root { color: red; font-size: 62.5% } p { color: blue }"});
    EXPECT_EQ(root.style(tag::P).rgb(s::COLOR), BLUE);
    EXPECT_EQ(root.style(tag::BODY).kinds[s::FONT_SIZE], v::defaults().kinds[s::FONT_SIZE]);
    StyledPage alone("<div><p>x</p></div>", {":root { color: red }"});
    EXPECT_EQ(alone.style(tag::P).kinds[s::COLOR], v::defaults().kinds[s::COLOR]);
    EXPECT_EQ(alone.style(tag::DIV).kinds[s::COLOR], v::defaults().kinds[s::COLOR]);
    StyledPage unknown("<p>x</p><div>y</div>",
                       {"p:nth-child(2) { color: red } p:hover-or-not, div { color: red } div { margin-left: 3px }"});
    EXPECT_EQ(unknown.style(tag::P).kinds[s::COLOR], v::defaults().kinds[s::COLOR]);
    EXPECT_EQ(unknown.style(tag::DIV).kinds[s::COLOR], v::defaults().kinds[s::COLOR]);
    EXPECT_EQ(unknown.style(tag::DIV).number(s::MARGIN + 3), px(3));
    StyledPage units("<p>x</p>", {"p { margin-left: 3px; margin-left: 2vw; color: blue; color: red ; font-size: 12pt }"
                                  "p { font-size: 3qq }"});
    EXPECT_EQ(units.style(tag::P).number(s::MARGIN + 3), px(3));
    EXPECT_EQ(units.style(tag::P).rgb(s::COLOR), RED);
    EXPECT_EQ(units.style(tag::P).number(s::FONT_SIZE), (v::CssNumber{6, 9, 0, 12, 0, 0}));
    StyledPage shorthand("<p>x</p>", {"p { margin: 1px 2px 3px 4px; margin: 0 1ch }"});
    EXPECT_EQ(shorthand.style(tag::P).number(s::MARGIN + 3), px(4));
}

// A declaration in a unit the engine does not know is dropped whole, in a
// style attribute as in a sheet: the slots it set before that unit are put
// back as they stood, their priority too, so that a rule or presentational
// attribute they stood under still applies.
TEST(ComputedStyles, ADroppedDeclarationPutsBackWhatItSet) {
    struct Case {
        const char* what;
        std::string_view html, sheet;
        html::TagId tag;
        std::uint32_t slot;
        v::CssNumber number;
    };
    const Case cases[] = {
        {"an earlier declaration", "<p style=\"margin: 1px 2px 3px 4px; margin: 0 1ch\">x</p>", "", tag::P,
         s::MARGIN + 3, px(4)},
        {"a rule of the sheet", "<p style=\"margin: 0 1ch\">x</p>", "p { margin-left: 5px }", tag::P, s::MARGIN + 3,
         px(5)},
        {"an attribute read after", "<img style=\"margin: 0 1ch\" hspace=4>", "", tag::IMG, s::MARGIN + 3, px(4)},
        {"an attribute that fills an unset side", "<img style=\"margin: 0 1ch\" hspace=4>", "", tag::IMG, s::MARGIN + 1,
         px(4)},
    };
    for (const Case& c : cases) {
        StyledPage page(c.html, {c.sheet});
        ASSERT_TRUE(page.result.has_value()) << c.what;
        EXPECT_EQ(page.style(c.tag).number(c.slot), c.number) << c.what;
    }
}

TEST(ComputedStyles, FontSizeAttribute) {
    struct Case {
        std::string_view html;
        std::uint32_t kind;
        std::uint32_t value;  // the percent, or the keyword code
    };
    const Case cases[] = {
        {"<font size=+2>x</font>", 26, 144}, {"<font size=3>x</font>", 18, 13},
        {"<font size=+0>x</font>", 26, 100}, {"<font size=-9>x</font>", 26, 33},
        {"<font size=0>x</font>", 18, 11},   {"<font size=12>x</font>", 18, 17},
        {"<font size=x>x</font>", 0, 0},     {"<font size=\"2 3\">x</font>", 18, 12},
    };
    for (const Case& c : cases) {
        StyledPage page(c.html, {});
        ASSERT_TRUE(page.result.has_value()) << c.html;
        const v::StyleBlock& font = page.style(tag::FONT);
        if (c.kind == 0) {
            EXPECT_EQ(font.kinds[s::FONT_SIZE], v::defaults().kinds[s::FONT_SIZE]) << c.html;
            EXPECT_EQ(font.u32(s::FONT_SIZE), 14u) << c.html;
        } else if (c.kind == 26) {
            EXPECT_EQ(font.number(s::FONT_SIZE), percent(c.value)) << c.html;
        } else {
            EXPECT_EQ(font.kinds[s::FONT_SIZE], c.kind) << c.html;
            EXPECT_EQ(font.u32(s::FONT_SIZE), c.value) << c.html;
        }
    }
}

TEST(ComputedStyles, LengthAttributes) {
    StyledPage td("<table><tr><td width=\"50%\" height=7>x</td></tr></table>", {});
    ASSERT_TRUE(td.result.has_value());
    EXPECT_EQ(td.style(tag::TD).number(s::WIDTH), percent(50));
    EXPECT_EQ(td.style(tag::TD).number(s::HEIGHT), px(7));
    StyledPage col("<table><col width=\"2*\"><tr><td>x</td></tr></table>", {});
    ASSERT_TRUE(col.result.has_value());
    EXPECT_EQ(col.style(tag::COL).number(s::WIDTH), (v::CssNumber{1, 0, 0, 2, 0, 0}));
    StyledPage units("<table><tr><td width=\"22px\" height=auto>x</td></tr></table>", {});
    ASSERT_TRUE(units.result.has_value());
    EXPECT_EQ(units.style(tag::TD).number(s::WIDTH), px(22));
    EXPECT_EQ(units.style(tag::TD).kinds[s::HEIGHT], v::defaults().kinds[s::HEIGHT]);
    StyledPage img("<img hspace=4 vspace=2 border=1>", {});
    const v::StyleBlock& i = img.style(tag::IMG);
    EXPECT_EQ(i.number(s::MARGIN + 3), px(4));
    EXPECT_EQ(i.number(s::MARGIN + 1), px(4));
    EXPECT_EQ(i.number(s::MARGIN), px(2));
    EXPECT_EQ(i.number(s::BORDER_WIDTH + 2), px(1));
    EXPECT_EQ(i.u32(s::BORDER_STYLE + 2), 4u);
}

TEST(ComputedStyles, ListTypeAttribute) {
    StyledPage square("<ul type=square><li>x</ul>", {"ul { list-style-type: disc }"});
    ASSERT_TRUE(square.result.has_value());
    EXPECT_EQ(square.style(tag::UL).u32(s::LIST_STYLE_TYPE), 3u);
    StyledPage important("<ul type=square><li>x</ul>", {"ul { list-style-type: disc !important }"});
    EXPECT_EQ(important.style(tag::UL).u32(s::LIST_STYLE_TYPE), 1u);
    StyledPage roman("<ol type=i><li>x</ol>", {});
    EXPECT_EQ(roman.style(tag::OL).u32(s::LIST_STYLE_TYPE), 6u);
    // A type browsers do not know leaves the sheet's list style in place.
    for (std::string_view html : {"<ul type=foo><li>x</ul>", "<ul type=\"\"><li>x</ul>", "<ul type=left><li>x</ul>"}) {
        StyledPage unknown(html, {"ul { list-style-type: circle }"});
        ASSERT_TRUE(unknown.result.has_value()) << html;
        EXPECT_EQ(unknown.style(tag::UL).u32(s::LIST_STYLE_TYPE), 2u) << html;
    }
}

TEST(ComputedStyles, ListSlotsForTheItemHandler) {
    StyledPage page("<ol><li>a</ol><ul style=\"list-style: none inside\"><li>b</ul>", {v::HTML40_CSS});
    const ListSlots ol = list_slots(page.style(tag::LI, 0));
    EXPECT_EQ(ol.type_kind, v::kind::LIST_TYPE);
    EXPECT_EQ(ol.type, 4u);  // decimal, inherited from the ol
    EXPECT_EQ(ol.position_kind, v::kind::POSITION_KEYWORD);
    EXPECT_EQ(ol.position, 6u);
    const ListSlots ul = list_slots(page.style(tag::LI, 1));
    EXPECT_EQ(ul.type_kind, v::kind::NONE);
    EXPECT_EQ(ul.position, 5u);
    EXPECT_EQ(ul.image_kind, v::kind::NONE);
}

TEST(ComputedStyles, TableBorders) {
    struct Case {
        std::string_view html;
        std::array<bool, 4> sides;
        std::uint32_t width;
    };
    const Case cases[] = {
        {"<table border frame=hsides><tr><td>x</table>", {true, false, true, false}, 1},
        {"<table border=3><tr><td>x</table>", {true, true, true, true}, 3},
        {"<table border=0><tr><td>x</table>", {false, false, false, false}, 0},
        {"<table border=2 frame=void><tr><td>x</table>", {false, false, false, false}, 0},
        {"<table border=2 frame=lhs><tr><td>x</table>", {false, false, false, true}, 2},
        {"<table frame=box><tr><td>x</table>", {false, false, false, false}, 0},
    };
    for (const Case& c : cases) {
        StyledPage page(c.html, {});
        const v::StyleBlock& t = page.style(tag::TABLE);
        for (std::uint32_t side = 0; side < 4; ++side) {
            if (c.sides[side]) {
                EXPECT_EQ(t.number(s::BORDER_WIDTH + side), px(c.width)) << c.html << " side " << side;
                EXPECT_EQ(t.u32(s::BORDER_STYLE + side), 4u) << c.html << " side " << side;
            } else {
                EXPECT_EQ(t.kinds[s::BORDER_WIDTH + side], v::kind::BORDER_WIDTH) << c.html << " side " << side;
            }
        }
    }
}

TEST(ComputedStyles, OtherPresentationalAttributes) {
    StyledPage page(
        "<body bgcolor=red text=#00ff00><div align=center>a</div><hr align=justify size=3>"
        "<font color=blue face=\" \">b</font></body>",
        {});
    ASSERT_TRUE(page.result.has_value());
    EXPECT_EQ(page.style(tag::BODY).rgb(s::BACKGROUND_COLOR), (Rgb{0xFF, 0, 0}));
    EXPECT_EQ(page.style(tag::BODY).rgb(s::COLOR), (Rgb{0, 0xFF, 0}));
    EXPECT_EQ(page.style(tag::DIV).u32(s::TEXT_ALIGN), 3u);
    EXPECT_EQ(page.style(tag::HR).kinds[s::TEXT_ALIGN], v::defaults().kinds[s::TEXT_ALIGN]);
    EXPECT_EQ(page.style(tag::HR).number(s::HEIGHT), px(3));
    EXPECT_EQ(page.style(tag::FONT).rgb(s::COLOR), (Rgb{0, 0, 0xFF}));
    StyledPage face("<font face=Arial color=red>b</font>", {"@font-face { font-family: x }"});
    ASSERT_TRUE(face.result.has_value());
    EXPECT_EQ(face.style(tag::FONT).rgb(s::COLOR), (Rgb{0xFF, 0, 0}));
    // One for the rule, one for the attribute.
    EXPECT_EQ(face.e.left_out, (std::vector<std::string_view>{"a font face", "a font face"}));
}

TEST(ComputedStyles, StyleAttributeBeatsRulesAndLaterAttributes) {
    StyledPage page(
        "<table><tr><td style=\"width: 10px; color: red\" width=\"50%\" style=\"color: blue\">x</td></tr></table>",
        {"td { color: green !important }"});
    ASSERT_TRUE(page.result.has_value());
    EXPECT_EQ(page.style(tag::TD).number(s::WIDTH), px(10));
    EXPECT_EQ(page.style(tag::TD).rgb(s::COLOR), (Rgb{0xFF, 0, 0}));
}

TEST(ComputedStyles, EqualStylesShareOneRecord) {
    StyledPage page("<p>a</p><p>b</p><p class=x>c</p>", {".x { color: red }"});
    const auto& t = page.table.entries;
    EXPECT_EQ(t[page.find(tag::P, 0)].handle(), t[page.find(tag::P, 1)].handle());
    EXPECT_NE(t[page.find(tag::P, 0)].handle(), t[page.find(tag::P, 2)].handle());
    EXPECT_EQ((t[page.find(tag::P, 2)].handle() - 8) % 1520, 0u);
    EXPECT_TRUE(valid_handle(page.e, t[page.find(tag::P, 2)].handle()));
    EXPECT_FALSE(valid_handle(page.e, 9));
    EXPECT_FALSE(valid_handle(page.e, 8 + 1520 * page.e.styles.size()));
}

// A page of more distinct styles than are kept whole: the later records are
// kept in their compact form and read back as they were computed, an
// element inherits from such a record as from any other, and a style met
// again shares the record it had, of either form.
TEST(ComputedStyles, RecordsPastTheWholeOnesKeepTheirValues) {
    constexpr std::uint32_t SPANS = 5000;
    const auto colour = [](std::uint32_t k) {
        char c[8];
        std::snprintf(c, sizeof c, "#00%04x", k);
        return std::string(c);
    };
    std::string html;
    for (std::uint32_t k = 0; k < SPANS; ++k) html += "<span style=\"color:" + colour(k) + "\">w<em>i</em></span>";
    html += "<span style=\"color:" + colour(10) + "\">a</span><span style=\"color:" + colour(4500) + "\">b</span>";
    StyledPage page(html, {"em { margin-left: 7px }"});
    ASSERT_TRUE(page.result.has_value());
    ASSERT_GT(page.e.styles.size(), StyleRecords::FULL_RECORDS + 4000);
    for (const std::uint32_t k : {0u, 10u, 2047u, 2048u, 4095u, 4096u, 4500u, 4999u}) {
        const Rgb rgb{0, static_cast<std::uint8_t>(k >> 8), static_cast<std::uint8_t>(k & 0xFF)};
        EXPECT_EQ(page.style(tag::SPAN, k).rgb(s::COLOR), rgb) << k;
        const v::StyleBlock& em = page.style(tag::EM, k);
        EXPECT_EQ(em.rgb(s::COLOR), rgb) << k;
        EXPECT_EQ(em.number(s::MARGIN + 3), px(7)) << k;
        EXPECT_EQ(em.number(s::MARGIN + 1), (v::CssNumber{1, 0, 0, 0, 0, 0})) << k;
    }
    const auto handle = [&](std::uint32_t k) { return page.table.entries[page.find(tag::SPAN, k)].handle(); };
    EXPECT_EQ(handle(SPANS), handle(10));
    EXPECT_EQ(handle(SPANS + 1), handle(4500));
    EXPECT_NE(handle(4500), handle(4501));
}

// A compact record keeps only the words its block was marked as changing
// while it was computed: every way the cascade writes a block (rules of
// sheets, `*` rules, style attributes and their shorthands, a declaration
// dropped for its unit, presentational attributes, inheritance, relative
// font sizes) must mark what it writes. The same elements styled after
// enough other styles to fill the records kept whole must read back as
// when their records are kept whole.
TEST(ComputedStyles, CompactRecordsKeepEveryWordTheCascadeWrote) {
    std::string body;
    for (const std::string_view name : v::PROPERTY_NAMES)
        body += "<div style=\"color:#123456;" + std::string(name) + ":inherit\"><i>x</i></div>";
    const std::string_view declarations[] = {
        "margin: 1px 2px 3px 4px",
        "padding: 1px 2%",
        "border: 2px dashed #102030",
        "border-width: thin thick; border-style: solid double groove ridge",
        "border-color: red green blue",
        "border-left: 3px solid red; outline: 2px dotted blue",
        "font: italic small-caps bold 12px/30px serif",
        "font-size: 150%; font-family: \"x y\", monospace",
        "font-size: larger; letter-spacing: 2px; word-spacing: -1px",
        "background: url(a.png) #abcdef no-repeat fixed 10% 20px",
        "list-style: square inside url(b.png)",
        "display: table-cell; vertical-align: middle; text-align: justify",
        "display: list-item; list-style-type: lower-roman",
        "position: absolute; top: 1px; right: 2em; bottom: 3ex; left: 4%; z-index: 5",
        "float: left; clear: both; width: 10px; min-width: 1px; max-width: 100px",
        "height: 1in; min-height: 1cm; max-height: 1mm; line-height: 1.5",
        "overflow: hidden; clip: rect(1px, 2px, 3px, 4px); visibility: hidden",
        "content: \"a\" counter(x); quotes: \"<\" \">\"; counter-reset: x 2; counter-increment: x",
        "text-indent: 3em; text-decoration: underline overline; text-shadow: 1px 1px red",
        "text-transform: uppercase; white-space: pre; direction: rtl; unicode-bidi: embed",
        "caption-side: bottom; table-layout: fixed; border-collapse: separate; border-spacing: 3px 4px",
        "empty-cells: hide; marker-offset: 2px",
        "margin-left: 3zz; color: #654321",
        "color: red !important; margin: 1px 2px 3zz",
    };
    for (const std::string_view d : declarations)
        body += "<div style=\"" + std::string(d) + "\"><span style=\"font-size: 80%\">x<b>y</b></span></div>";
    body +=
        "<table border=2 frame=hsides bgcolor=#0a0b0c align=center width=\"50%\"><tr valign=top>"
        "<td align=right width=20 height=30 bgcolor=red>a<td style=\"color: blue\" align=left>b</table>"
        "<font size=+2 color=green><font size=5>c</font></font><hr size=4 align=right width=\"30%\">"
        "<img hspace=3 vspace=4 border=2 align=left><ol type=a><li type=I>d</ol><ul type=circle><li>e</ul>"
        "<p align=center>f<q>g</q></p><h1 align=right>h</h1>";
    const std::vector<std::string_view> sheets = {
        "* { margin-top: 1px } div > span { color: #0000aa } div b { text-decoration: line-through }",
        "td { padding: 2px } li { list-style-position: inside } p q { quotes: none }"};

    std::string fillers;
    for (std::uint32_t k = 0; k < StyleRecords::FULL_RECORDS; ++k) {
        char c[48];
        std::snprintf(c, sizeof c, "<em style=\"color:#%06x\">f</em>", k + 1);
        fillers += c;
    }
    StyledPage whole(body, sheets), compact(fillers + body, sheets);
    ASSERT_TRUE(whole.result.has_value());
    ASSERT_TRUE(compact.result.has_value());
    ASSERT_LT(whole.e.styles.size(), StyleRecords::FULL_RECORDS);
    ASSERT_GT(compact.e.styles.size(), StyleRecords::FULL_RECORDS + 100);
    const auto styled = [](const StyledPage& page) {
        std::vector<std::uint32_t> nodes;
        for (std::uint32_t i = 0; i < page.table.entries.size(); ++i)
            if (page.table.entries[i].present() && page.doc.nodes[i].tag != tag::EM) nodes.push_back(i);
        return nodes;
    };
    const std::vector<std::uint32_t> a = styled(whole), b = styled(compact);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t k = 0; k < a.size(); ++k) {
        const v::StyleBlock expected = *whole.style_at(a[k]);
        const v::StyleBlock& got = *compact.style_at(b[k]);
        for (std::size_t offset = 0; offset < sizeof(v::StyleBlock); offset += 4)
            ASSERT_EQ(std::memcmp(reinterpret_cast<const unsigned char*>(&got) + offset,
                                  reinterpret_cast<const unsigned char*>(&expected) + offset, 4),
                      0)
                << "element " << k << " (tag " << whole.doc.nodes[a[k]].tag << "), byte " << offset;
    }
}

// One room read after another: a compact record written out over another
// one keeps none of the other's values, and one written out for an earlier
// page is not taken for the record of the same index on the next page.
TEST(ComputedStyles, ARoomReusedHoldsEachRecordAsItIs) {
    const auto page_of = [](std::uint32_t shift) {
        std::string html;
        for (std::uint32_t k = 0; k < StyleRecords::FULL_RECORDS + 8; ++k) {
            char c[96];
            std::snprintf(c, sizeof c, "<span style=\"color:#%06x%s\">w</span>", k << shift,
                          k % 2 ? ";margin-left:3px;font-weight:bold" : "");
            html += c;
        }
        return html;
    };
    StyledPage page(page_of(0), {});
    ASSERT_TRUE(page.result.has_value());
    const auto rgb_of = [](std::uint32_t c) {
        return Rgb{static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 8), static_cast<std::uint8_t>(c)};
    };
    StyleRoom room;
    const auto read = [&](std::uint32_t k) {
        return *style_of(page.e, page.table.entries[page.find(tag::SPAN, k)].handle(), room);
    };
    constexpr std::uint32_t FIRST = StyleRecords::FULL_RECORDS;
    for (const std::uint32_t k : {FIRST + 1, FIRST + 2, FIRST + 2, FIRST + 5, 7u, FIRST + 4, FIRST + 3}) {
        const v::StyleBlock got = read(k);
        EXPECT_EQ(got.rgb(s::COLOR), rgb_of(k)) << k;
        EXPECT_EQ(got.number(s::MARGIN + 3), k % 2 ? px(3) : v::defaults().number(s::MARGIN + 3)) << k;
        EXPECT_EQ(got.kinds[s::FONT_WEIGHT],
                  k % 2 ? page.style(tag::SPAN, 1).kinds[s::FONT_WEIGHT] : v::defaults().kinds[s::FONT_WEIGHT])
            << k;
    }
    read(FIRST + 6);
    reset_page(page.e);
    page.doc = StyledPage::parse(page_of(8));
    page.compute();
    ASSERT_TRUE(page.result.has_value());
    EXPECT_EQ(read(FIRST + 6).rgb(s::COLOR), rgb_of((FIRST + 6) << 8));
}

// A single field read in place gives what the record written out holds,
// of either form, whether the field is one the record changes or one it
// leaves at its initial value; a bad handle or offset gives none.
TEST(ComputedStyles, FieldsReadInPlaceMatchTheRecords) {
    constexpr std::uint32_t SPANS = 4200;
    std::string html;
    for (std::uint32_t k = 0; k < SPANS; ++k) {
        char c[96];
        std::snprintf(c, sizeof c, "<span style=\"color:#00%04x%s\">w</span>", k,
                      k % 7 == 3 ? ";visibility:hidden" : (k % 7 == 5 ? ";display:block;margin-left:3px" : ""));
        html += c;
    }
    StyledPage page(html, {});
    ASSERT_TRUE(page.result.has_value());
    ASSERT_GT(page.e.styles.size(), StyleRecords::FULL_RECORDS + 100);
    for (const std::uint32_t k : {0u, 3u, 5u, 4095u, 4100u, 4101u, 4103u, SPANS - 1}) {
        const StyleHandle h = page.table.entries[page.find(tag::SPAN, k)].handle();
        StyleRoom room;
        const v::StyleBlock* whole = style_of(page.e, h, room);
        ASSERT_NE(whole, nullptr) << k;
        const auto* bytes = reinterpret_cast<const unsigned char*>(whole);
        for (std::size_t offset = 0; offset < sizeof(v::StyleBlock); offset += 4) {
            std::uint32_t expected;
            std::memcpy(&expected, bytes + offset, 4);
            ASSERT_EQ(style_u32(page.e, h, offset), expected) << k << " at " << offset;
        }
        EXPECT_EQ(style_u32(page.e, h, offsetof(v::StyleBlock, kinds) + 4 * s::VISIBILITY) == v::kind::TABLE_KEYWORD &&
                      style_u32(page.e, h, offsetof(v::StyleBlock, values) + v::SLOT_PLACES[s::VISIBILITY].offset) ==
                          v::visibility::HIDDEN,
                  k % 7 == 3)
            << k;
    }
    const StyleHandle h = page.table.entries[page.find(tag::SPAN, 0)].handle();
    EXPECT_EQ(style_u32(page.e, h, 2), std::nullopt);
    EXPECT_EQ(style_u32(page.e, h, sizeof(v::StyleBlock)), std::nullopt);
    EXPECT_EQ(style_u32(page.e, 9, 0), std::nullopt);
}

// Records past those kept whole, told apart by a few words: kept as a
// difference from a record changing the same words, each reads back exactly
// (written out, over another record in the same room, and field by field),
// says which words it changes, and is found again by its contents, whether
// it is kept whole or as a difference.
TEST(StyleRecordStore, RecordsKeptAsDifferencesReadBackAndAreFoundAgain) {
    const auto block_of = [](std::initializer_list<std::pair<std::size_t, std::uint64_t>> words) {
        v::StyleBlock b = v::defaults();
        for (const auto& [k, w] : words) std::memcpy(reinterpret_cast<unsigned char*>(&b) + 8 * k, &w, 8);
        return b;
    };
    StyleRecords records;
    for (std::uint64_t k = 0; k < StyleRecords::FULL_RECORDS; ++k) records.share(block_of({{100, k + 1}}));
    // Words 10, 20, 30, 40 and 150 changed in every block of the first
    // shape; one or two words set apart from a template make a difference.
    const auto boxed = [&](std::uint64_t a, std::uint64_t b, std::uint64_t c) {
        return block_of({{10, a}, {20, b}, {30, 7}, {40, c}, {150, 9}});
    };
    const std::vector<v::StyleBlock> blocks = {
        boxed(1, 2, 3),                 // a template
        boxed(1, 5, 3),                 // one word apart from it
        block_of({{11, 1}, {12, 2}}),   // another shape, between the first shape's records
        boxed(4, 5, 6),                 // three words apart
        block_of({{11, 1}, {12, 3}}),   // the other shape again
        boxed(8, 8, 8),                 // three words apart again
        block_of({{10, 1}, {20, 2}}),   // fewer words: a template of its own
        boxed(1, 2, 3 + (1ull << 40)),  // the high half of a word
        v::defaults(),                  // no word changed
    };
    std::vector<std::uint32_t> index;
    for (const v::StyleBlock& b : blocks) index.push_back(records.share(b));
    for (std::size_t k = 0; k < blocks.size(); ++k) {
        EXPECT_EQ(index[k], StyleRecords::FULL_RECORDS + k) << k;
        EXPECT_EQ(records.share(blocks[k]), index[k]) << "found again: " << k;
    }
    EXPECT_EQ(records.size(), StyleRecords::FULL_RECORDS + blocks.size());
    StyleRoom room;
    for (const std::size_t k : {0u, 1u, 3u, 1u, 2u, 5u, 4u, 7u, 6u, 8u, 0u, 3u}) {
        const v::StyleBlock expected = blocks[k];
        EXPECT_TRUE(records.block(index[k], room) == expected) << "read in a used room: " << k;
        StyleRoom fresh;
        EXPECT_TRUE(records.block(index[k], fresh) == expected) << "read in a new room: " << k;
        for (std::size_t offset = 0; offset < sizeof(v::StyleBlock); offset += 4) {
            std::uint32_t field;
            std::memcpy(&field, reinterpret_cast<const unsigned char*>(&expected) + offset, 4);
            ASSERT_EQ(records.u32_at(index[k], offset), field) << k << " at " << offset;
        }
        const ChangedWords differing = records.differing(index[k]);
        for (std::size_t w = 0; w < ChangedWords::WORDS; ++w) {
            ChangedWords one;
            one.word(w);
            const bool differs = std::memcmp(reinterpret_cast<const unsigned char*>(&expected) + 8 * w,
                                             reinterpret_cast<const unsigned char*>(&v::defaults()) + 8 * w, 8) != 0;
            ASSERT_EQ(differing.meets(one), differs) << k << " word " << w;
        }
    }
}

// Cells repeating their styling attributes take the first one's record;
// any difference in those attributes, or a value each element writes anew
// in a stream (a font family), gives a record of its own.
TEST(ComputedStyles, RepeatedStylingAttributesShareOnlyWhatIsEqual) {
    StyledPage page(
        "<table><tr><td align=left>a<td align=right>b<td align=left>c<td style=\"color: red\">d"
        "<td style=\"color: blue\">e<td style=\"color: red\">f<td style=\"font-family: x\">g"
        "<td style=\"font-family: x\">h<td align=left width=5>i<td align=left>j"
        "<td style=\"color:#123\">k<td style=\"color:#124\">l<td style=\"color:#123\">m</table>",
        {"td { color: green }"});
    ASSERT_TRUE(page.result.has_value());
    const auto handle = [&](std::uint32_t k) { return page.table.entries[page.find(tag::TD, k)].handle(); };
    struct Case {
        std::uint32_t a, b;
        bool shared;
    };
    // Cells 10 and 11 differ only in their style's last byte.
    const Case cases[] = {{0, 2, true},  {0, 9, true},  {0, 1, false}, {3, 5, true},    {3, 4, false},
                          {6, 7, false}, {0, 8, false}, {2, 3, false}, {10, 11, false}, {10, 12, true}};
    for (const Case& c : cases) EXPECT_EQ(handle(c.a) == handle(c.b), c.shared) << c.a << " and " << c.b;
    EXPECT_EQ(page.style(tag::TD, 1).u32(s::TEXT_ALIGN), 2u);
    EXPECT_EQ(page.style(tag::TD, 2).u32(s::TEXT_ALIGN), 1u);
    EXPECT_EQ(page.style(tag::TD, 5).rgb(s::COLOR), (Rgb{0xFF, 0, 0}));
    EXPECT_EQ(page.style(tag::TD, 4).rgb(s::COLOR), (Rgb{0, 0, 0xFF}));
    EXPECT_EQ(page.style(tag::TD, 9).rgb(s::COLOR), (Rgb{0, 0x80, 0}));
    EXPECT_EQ(page.style(tag::TD, 8).number(s::WIDTH), px(5));
    EXPECT_EQ(page.style(tag::TD, 11).rgb(s::COLOR), (Rgb{0x11, 0x22, 0x44}));
}

// A colour in hex on a property that takes colours goes straight to its
// slot; written as a name it takes the general value path. Both give the
// same blocks, in a style attribute (which outranks the element's own
// colour attribute, before or after it) and in a rule (which an element
// rule's rank does not let past that attribute), for the element and for
// the child inheriting from it.
TEST(ComputedStyles, AColourInHexStylesAsTheSameColourByName) {
    const std::string_view properties[] = {"color", "background-color", "border-left-color", "outline-color",
                                           "margin-left"};
    for (const std::string_view property : properties) {
        const std::string p(property);
        struct Form {
            std::string html, sheet;
        };
        const auto forms = [&](std::string_view value) {
            const std::string v(value);
            return std::vector<Form>{
                {"<font color=green style=\"" + p + ":" + v + "\"><span>x</span></font>", "p { color: blue }"},
                {"<font style=\"" + p + ":" + v + ";\" color=green><span>x</span></font>", "p { color: blue }"},
                {"<font color=green><span>x</span></font>", "font { " + p + ": " + v + " }"},
            };
        };
        const std::vector<Form> hex = forms("#ff0000"), named = forms("red");
        for (std::size_t f = 0; f < hex.size(); ++f) {
            StyledPage a(hex[f].html, {hex[f].sheet}), b(named[f].html, {named[f].sheet});
            ASSERT_TRUE(a.result.has_value() && b.result.has_value());
            for (const html::TagId t : {tag::FONT, tag::SPAN}) {
                const v::StyleBlock x = a.style(t), y = b.style(t);
                EXPECT_EQ(std::memcmp(&x, &y, sizeof x), 0) << hex[f].html << " " << hex[f].sheet << " " << t;
            }
            if (property == "color" && f < 2) {
                EXPECT_EQ(a.style(tag::SPAN).rgb(s::COLOR), (Rgb{0xFF, 0, 0})) << hex[f].html;
            }
        }
    }
}

// Elements whose style attributes differ only in a `color:#rrggbb` take
// the style of the first such element with their colour put in. Each page
// below repeats its elements with colours of their own (and some again);
// every element's style must be what the general path computes, whatever
// else the attribute, the rules or the parents hold.
TEST(ComputedStyles, ColourPatternsGiveWhatTheGeneralPathComputes) {
    struct Case {
        const char* what;
        std::string element;  // `%s` stands for the colour's digits
        std::string sheet;
    };
    const Case cases[] = {
        {"a colour alone", "<span style=\"color:#%s\">x</span>", ""},
        {"among other declarations, blanks and upper case",
         "<p style=\" margin-left: 2em ; Color : #%s ; font-size:120%% \">x<b>y</b></p>", "b { font-size: 2em }"},
        {"beside a rule of the colour that is important", "<span style=\"color:#%s;\">x</span>",
         "span { color: red !important; border: 1px solid }"},
        {"beside a colour attribute", "<font color=green style=\"color:#%s\">x<span>y</span></font>",
         "font { color: blue }"},
        {"a second colour declaration after it", "<span style=\"color:#%s;color:red\">x</span>", ""},
        {"a second colour declaration before it", "<span style=\"COLOR:red;color:#%s\">x</span>", ""},
        {"the colour in a comment to the end", "<span style=\"margin:1px/*;color:#%s\">x</span>", ""},
        {"the colour in a bracket to the end", "<span style=\"margin:(;color:#%s\">x</span>", ""},
        {"the colour made important", "<span style=\"color:#%s !important\">x</span>", "span { color: red }"},
        {"a colour the rest of a declaration swallows", "<span style=\"font-family:'a;color:#%s\">x</span>", ""},
        {"inherited and initial values beside it",
         "<div style=\"color:#%s;background-color:inherit;border-color:initial;text-align:inherit\">x</div>",
         "div { text-align: right; background-color: yellow }"},
        {"in table cells with presentational attributes",
         "<table><tr><td align=right width=5 style=\"color:#%s;padding:1px\">x</table>", "td { color: blue }"},
        {"under parents of two styles in turn",
         "<div class=a><span style=\"color:#%s\">x</span></div><div class=b><span style=\"color:#%s\">y</span></div>",
         ".a { font-size: 2em; text-align: right } .b { font-size: 3em }"},
        {"between elements computed in full each time",
         "<span style=\"color:#%s\">x</span><b style=\"font-family:f;margin:1px\">y</b>", ""},
        {"nested in parents of their own colour",
         "<div style=\"color:#%s\"><span style=\"color:#%s\">x</span><i>y</i></div>", "i { font-size: larger }"},
    };
    const auto page = [](const Case& c, bool patterns) {
        auto p = std::make_unique<StyledPage>();
        std::string html;
        char digits[8];
        for (std::uint32_t k = 0; k < 24; ++k) {
            // The first two colours alike, then new ones, then old ones again.
            const std::uint32_t colour = k < 2 ? 0x102030 : k < 16 ? k * 0x0A0B0C : (k - 14) * 0x0A0B0C;
            std::snprintf(digits, sizeof digits, "%06x", colour);
            std::string e = c.element;
            for (std::size_t at; (at = e.find("%s")) != std::string::npos;) e.replace(at, 2, digits);
            for (std::size_t at; (at = e.find("%%")) != std::string::npos;) e.replace(at, 2, "%");
            html += e;
        }
        p->e.colour_patterns = patterns;
        p->doc = StyledPage::parse(html);
        if (!c.sheet.empty())
            cascade::parse_sheet(p->e, register_sheet(p->e, bytes("page.css"), false), bytes(c.sheet));
        p->compute();
        return p;
    };
    for (const Case& c : cases) {
        const auto general = page(c, false), patterned = page(c, true);
        ASSERT_TRUE(general->result.has_value() && patterned->result.has_value()) << c.what;
        std::uint32_t elements = 0;
        for (std::uint32_t i = 0; i < general->doc.nodes.size(); ++i) {
            const v::StyleBlock* a = general->style_at(i);
            const v::StyleBlock* b = patterned->style_at(i);
            ASSERT_EQ(a == nullptr, b == nullptr) << c.what << ", node " << i;
            if (!a) continue;
            ++elements;
            EXPECT_EQ(std::memcmp(a, b, sizeof *a), 0) << c.what << ", node " << i;
        }
        EXPECT_GE(elements, 24u) << c.what;
    }
}

// Past the records kept whole, a pattern's first style and the styles made
// from it are compact records: they read back as the general path's.
TEST(ComputedStyles, ColourPatternsPastTheWholeRecords) {
    std::string html;
    char element[64];
    for (std::uint32_t k = 0; k < StyleRecords::FULL_RECORDS + 600; ++k) {
        std::snprintf(element, sizeof element, "<p><span style=\"color:#%06x\">x</span></p>",
                      k * 2654435761u & 0xFFFFFF);
        html += element;
    }
    StyledPage general, patterned;
    general.e.colour_patterns = false;
    for (StyledPage* p : {&general, &patterned}) {
        p->doc = StyledPage::parse(html);
        p->compute();
        ASSERT_TRUE(p->result.has_value());
    }
    for (std::uint32_t k = 0; k < StyleRecords::FULL_RECORDS + 600; k += 7) {
        const v::StyleBlock a = general.style(tag::SPAN, k), b = patterned.style(tag::SPAN, k);
        EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << k;
    }
    EXPECT_EQ(general.e.styles.size(), patterned.e.styles.size());
}

TEST(ComputedStyles, EveryStyleElementOfAPageApplies) {
    StyledPage page;
    page.doc = StyledPage::parse("<p>a</p><div>b</div>");
    const std::uint32_t sheet = register_sheet(page.e, bytes("p { color: red }"), true);
    cascade::parse_sheet(page.e, sheet, bytes("p { color: red }"));
    cascade::parse_sheet(page.e, sheet, bytes("div { color: blue }"));
    page.compute();
    EXPECT_EQ(page.style(tag::P).rgb(s::COLOR), (Rgb{0xFF, 0, 0}));
    EXPECT_EQ(page.style(tag::DIV).rgb(s::COLOR), (Rgb{0, 0, 0xFF}));
}

TEST(ComputedStyles, ThePageResetKeepsParsedRules) {
    StyledPage page("<p>a</p>", {"p { color: red }"});
    reset_page(page.e);
    EXPECT_TRUE(page.e.styles.empty());
    page.compute();
    EXPECT_EQ(page.style(tag::P).kinds[s::COLOR], v::defaults().kinds[s::COLOR]);  // no sheet linked
    EXPECT_EQ(register_sheet(page.e, bytes("sheet0.css"), false), 0u);             // linked again, not parsed again
    page.compute();
    EXPECT_EQ(page.style(tag::P).rgb(s::COLOR), (Rgb{0xFF, 0, 0}));
}

// An element that rules and attributes cannot tell from one styled before
// it takes that one's style without a cascade of its own. Each page below
// holds its elements three times over (siblings, then cousins under
// parents alike); every element's style, the page's matching work and its
// warnings must be what the general path gives, also with a work bound
// that cuts the page short. The first rows must share: a page where nothing
// is shared shows nothing.
TEST(ComputedStyles, SharedStylesGiveWhatTheGeneralPathComputes) {
    struct Case {
        const char* what;
        std::string html;  // repeated three times, in a div
        std::string sheet;
        bool shares;  // whether some element must take a shared style
    };
    const Case cases[] = {
        {"plain siblings under the built-in sheet", "<p>a<p>b<ul><li>c<li>d<ul><li>e</ul></ul><hr><hr>", "", true},
        {"table rows and their cells", "<table><tr><td>a<td>b<tr><td>c<td><b>d</b></table>", "td b { color: red }",
         true},
        {"attributes no rule reads", "<b lang=en>a</b><b>b</b><b class=z>c</b><b>d</b>", ".a { color: red }", true},
        {"an adjacent sibling as the subject", "<p>a<p>b<p>c<b>d</b><b>e</b>", "p + p, b + b { color: red }", false},
        {"an adjacent sibling left of a descendant", "<h1>a</h1><div><p>b</div><div><p>c</div><div><p>d</div>",
         "h1 + div p { color: red }", false},
        {"adjacent rows above the cells", "<table><tr><td>a<tr><td>b<tr><td>c</table>", "tr + tr td { color: red }",
         false},
        {"a class word on an ancestor", "<div class=a><p>a</div><div><p>b</div><div class=a><p>c</div><div><p>d</div>",
         ".a p { color: red }", false},
        {"an id on an ancestor", "<div id=x><b>a</b></div><div><b>b</b></div><div id=y><b>c</b></div>",
         "#x b { color: red }", false},
        {"an attribute on an ancestor", "<div title=t><b>a</b></div><div><b>b</b></div><div><b>c</b></div>",
         "[title] b { color: red }", false},
        {"the child combinator", "<div><b>a</b><span><b>b</b></span><b>c</b></div><span><b>d</b></span>",
         "div > b { color: red }", false},
        {"three compounds", "<div><div><b>a</b></div><b>b</b></div><div><b>c</b><div><b>d</b></div></div>",
         "div div b { color: red }", false},
        {"attributes on the element", "<b>a</b><b title=t>b</b><b>c</b><b id=q>d</b><b class=a>e</b><b>f</b>",
         "b[title], #q, .a { color: red }", false},
        {"an attribute name the page model does not know", "<b data-x=1>a</b><b>b</b><b data-y>c</b>",
         "[data-x] { color: red }", false},
        {"style and presentational attributes", "<p style=\"color:#123456\">a<p>b<p align=center>c<p>d", "", false},
        {"parents of other styles", "<div><b>a</b></div><div style=\"font-size:2em\"><b>b</b></div><div><b>c</b></div>",
         "b { margin: 1px }", false},
        {"a value kept as text", "<b>a</b><b>b</b><i>c</i><i>d</i>",
         "b { font-family: Fancy, serif } i { list-style-image: url(a.png) }", false},
        {"lengths in rem", "<b>a</b><b>b</b><div><b>c</b></div>", "b { font-size: 2rem; margin: 1em }", false},
        {"nested lists", "<ul><li>a<ul><li>b<ul><li>c</ul></ul><li>d</ul><ol><li>e<ul><li>f</ul></ol>",
         "ul ul li { color: red } ol ul { margin: 0 }", false},
        {"pseudo-classes, which never match", "<p>a<p>b<div><p>c</div>",
         "p:first-child { color: red } div:hover p { color: blue }", false},
    };
    const auto page = [](const Case& c, bool share, std::uint64_t limit) {
        auto p = std::make_unique<StyledPage>();
        p->e.share_styles = share;
        p->e.match_work_limit = limit;
        p->doc = StyledPage::parse("<div>" + c.html + "</div><div>" + c.html + "</div><div>" + c.html + "</div>");
        cascade::parse_sheet(p->e, register_sheet(p->e, bytes("html40.css"), false), bytes(v::HTML40_CSS));
        if (!c.sheet.empty())
            cascade::parse_sheet(p->e, register_sheet(p->e, bytes("page.css"), false), bytes(c.sheet));
        p->compute();
        return p;
    };
    for (const Case& c : cases) {
        const auto whole = page(c, false, MATCHING_WORK_LIMIT);
        // The whole page's work, then bounds that cut it at places
        // throughout: a shared element counts the steps its cascade would.
        const std::uint64_t work = whole->e.match_steps;
        for (const std::uint64_t limit : {MATCHING_WORK_LIMIT, work / 3, work / 2, work - 1}) {
            const auto general = page(c, false, limit), shared = page(c, true, limit);
            ASSERT_TRUE(general->result.has_value() && shared->result.has_value()) << c.what;
            if (limit == MATCHING_WORK_LIMIT && c.shares) {
                EXPECT_GT(shared->e.styles_shared, 0u) << c.what;
            }
            EXPECT_EQ(general->e.match_steps, shared->e.match_steps) << c.what << ", bound " << limit;
            EXPECT_EQ(general->e.left_out, shared->e.left_out) << c.what << ", bound " << limit;
            EXPECT_EQ(general->e.styles.size(), shared->e.styles.size()) << c.what << ", bound " << limit;
            for (std::uint32_t i = 0; i < general->doc.nodes.size(); ++i) {
                ASSERT_EQ(general->table.entries[i].record, shared->table.entries[i].record)
                    << c.what << ", bound " << limit << ", node " << i;
                const v::StyleBlock* a = general->style_at(i);
                const v::StyleBlock* b = shared->style_at(i);
                if (a && b) {
                    EXPECT_EQ(std::memcmp(a, b, sizeof *a), 0) << c.what << ", node " << i;
                }
            }
        }
    }
}

TEST(ComputedStyles, MatchingWorkIsBounded) {
    StyledPage page;
    page.doc = StyledPage::parse("<div><div><div><p>a</p><p>b</p></div></div></div>");
    cascade::parse_sheet(page.e, register_sheet(page.e, bytes("a.css"), false),
                         bytes("* { color: red } span p { color: blue } div div p { margin: 1px }"));
    page.compute();
    ASSERT_TRUE(page.result.has_value());
    const std::uint64_t work = page.e.match_steps;
    EXPECT_GT(work, 10u);
    EXPECT_EQ(page.style(tag::P, 1).number(s::MARGIN).integer, 1u);
    // Past the bound the rest of the page takes no rules, with a warning:
    // the first p keeps its margin, the last (met at the last step) has none.
    page.e.match_work_limit = work - 1;
    page.e.left_out.clear();
    page.compute();
    ASSERT_TRUE(page.result.has_value());
    EXPECT_EQ(page.e.left_out, std::vector<std::string_view>{MATCHING_CUT});
    EXPECT_EQ(page.style(tag::P, 0).number(s::MARGIN).integer, 1u);
    EXPECT_EQ(page.style(tag::P, 1).number(s::MARGIN).integer, 0u);
}

// Past the bound, presentational attributes still style each element: an
// element holding some never takes the style of one without.
TEST(ComputedStyles, AttributesStyleElementsPastTheMatchingBound) {
    for (const bool share : {false, true}) {
        StyledPage page;
        page.e.share_styles = share;
        page.doc = StyledPage::parse("<p>a</p><p align=right>b</p><p style=\"margin-left:2px\">c</p>");
        cascade::parse_sheet(page.e, register_sheet(page.e, bytes("a.css"), false), bytes("p { color: red }"));
        page.e.match_work_limit = 0;
        page.compute();
        ASSERT_TRUE(page.result.has_value());
        EXPECT_EQ(page.e.left_out, std::vector<std::string_view>{MATCHING_CUT});
        EXPECT_EQ(page.style(tag::P, 0).kinds[s::COLOR], v::defaults().kinds[s::COLOR]);
        EXPECT_EQ(page.style(tag::P, 0).u32(s::TEXT_ALIGN), v::defaults().u32(s::TEXT_ALIGN));
        EXPECT_EQ(page.style(tag::P, 1).u32(s::TEXT_ALIGN), 2u) << share;
        EXPECT_EQ(page.style(tag::P, 2).number(s::MARGIN + 3), px(2)) << share;
    }
}

}  // namespace
}  // namespace folivex::css::cascade
