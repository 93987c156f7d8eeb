// Selector matching: combinators, attribute and id conditions, specificity
// and the priority rules of applying declarations.
#include "engine/css/cascade/selectors.hpp"

#include <gtest/gtest.h>

#include "tests/engine/css/cascade/page_fixture.hpp"

namespace folivex::css::cascade {
namespace {

using css::testing::StyledPage;
namespace v = css::values;

// Whether the sheet "SELECTOR { color: red }" colours the first element of
// the tag on the page.
bool red(std::string_view html, std::string_view selector, folivex::html::TagId tag, std::uint32_t k = 0) {
    // The page is parsed, the one-rule sheet registered and the styles computed within the
    // StyledPage constructor, so the result can be read straight away. The colour slot has the
    // kind COLOUR only if the rule reached the element. For an element the page lacks, style()
    // hands back a value-initialised block, so a case expecting false should ask about one that
    // exists.
    const std::string sheet = std::string(selector) + " { color: red }";
    StyledPage page(html, {sheet});
    // Checked apart from the answer: a failed computation could otherwise pass for a selector that
    // does not match.
    EXPECT_TRUE(page.result.has_value()) << selector;
    return page.style(tag, k).kinds[v::slot::COLOR] == v::kind::COLOUR;
}

TEST(SelectorMatching, Combinators) {
    // k counts the elements of that tag in document order from 0, so a k of 1 on a page with two
    // spans asks about the second.
    struct Case {
        std::string_view html, selector;
        html::TagId tag;
        std::uint32_t k;
        bool matches;
    };
    // Text between two elements does not part them for '+', as in the h1, text, p row, but another
    // element does. In the 'div.a > div p' row expected to fail, p takes the inner div as its
    // ancestor; the parent of that is the plain middle div, and the middle div is not tried in its
    // place. A p with no element before it fails '* + p', and :hover does not hold.
    const Case cases[] = {
        {"<div><span><p>x</p></span></div>", "div p", html::tag::P, 0, true},
        {"<div><p>x</p></div>", "div > p", html::tag::P, 0, true},
        {"<div><span><p>x</p></span></div>", "div > p", html::tag::P, 0, false},
        {"<h1>a</h1> text <p>x</p>", "h1 + p", html::tag::P, 0, true},
        {"<h2>a</h2><p>x</p>", "h1 + p", html::tag::P, 0, false},
        {"<h1>a</h1><div>b</div><p>x</p>", "h1 + p", html::tag::P, 0, false},
        {"<h1>a</h1><p>x</p>", "* + p", html::tag::P, 0, true},
        {"<p>x</p>", "* + p", html::tag::P, 0, false},
        {"<h1 class=a>a</h1><p>x</p>", ".a + p", html::tag::P, 0, true},
        {"<h1 class=b>a</h1><p>x</p>", ".a + p", html::tag::P, 0, false},
        {"<div class=a><div><p>x</p></div></div>", "div.a div p", html::tag::P, 0, true},
        // An ancestor once chosen stays chosen: the nearest div is taken for
        // "div" and its parent is no .a, though a higher div would fit.
        {"<div class=b><div><span><p>x</p></span></div></div>", ".b div span p", html::tag::P, 0, true},
        {"<div class=a><div><div><p>x</p></div></div></div>", "div.a > div p", html::tag::P, 0, false},
        {"<div class=a><div><p>x</p></div></div>", "div.a > div p", html::tag::P, 0, true},
        // The nearest fitting ancestor is found again for every element, in
        // sibling subtrees that do and do not hold one.
        {"<div class=a><p><span>x</span></p></div><div><p><span>y</span></p></div>", ".a span", html::tag::SPAN, 0,
         true},
        {"<div class=a><p><span>x</span></p></div><div><p><span>y</span></p></div>", ".a span", html::tag::SPAN, 1,
         false},
        {"<div><p><span>x</span></p></div><div class=a><p><span>y</span></p></div>", ".a span", html::tag::SPAN, 1,
         true},
        // What a descendant compound asks of the ancestors (a name, an id
        // or name attribute, a class word without case) is looked for on
        // the whole path, and forgotten once the walk has left the element
        // offering it.
        {"<div id=a><p>x</p></div>", "#a p", html::tag::P, 0, true},
        {"<div name=a><p>x</p></div>", "#a p", html::tag::P, 0, true},
        {"<div id=A><p>x</p></div>", "#a p", html::tag::P, 0, false},
        {"<div class=\"b A\"><p>x</p></div>", ".a p", html::tag::P, 0, true},
        {"<DIV><p>x</p></DIV>", "DIV p", html::tag::P, 0, true},
        {"<div class=a><p>x</p></div><p>y</p>", ".a p", html::tag::P, 1, false},
        {"<h1 class=a>t</h1><div><p>x</p></div>", ".a + div p", html::tag::P, 0, true},
        {"<div class=a><h1>t</h1><div><p>x</p></div></div>", ".a h1 + div p", html::tag::P, 0, true},
        {"<div><h1>t</h1><div><p>x</p></div></div>", ".a h1 + div p", html::tag::P, 0, false},
        {"<div class=a><h1>t</h1><p><span>x</span></p></div>", ".a h1 + p span", html::tag::SPAN, 0, true},
        {"<div class=a><div><h1>t</h1></div><h1>u</h1><p><span>x</span></p></div>", "div h1 + p span", html::tag::SPAN,
         0, true},
        {"<div><h1>t</h1><p><span>x</span></p></div>", ".a h1 + p span", html::tag::SPAN, 0, false},
        // A child compound is the parent, and only the parent.
        {"<div class=a><p>x</p></div>", ".a > p", html::tag::P, 0, true},
        {"<div class=a><div><p>x</p></div></div>", ".a > p", html::tag::P, 0, false},
        {"<div class=a><p><span>x</span></p></div>", "div.a>p>span", html::tag::SPAN, 0, true},
        {"<div class=a><p><span>x</span></p></div>", ".a p > span", html::tag::SPAN, 0, true},
        {"<div class=a><h1>t</h1><p>x</p></div>", ".a > h1 + p", html::tag::P, 0, true},
        {"<p>x</p>", "p:hover", html::tag::P, 0, false},
        {"<p>x</p>", "p:first-child", html::tag::P, 0, true},
    };
    // Each case gets a page and an engine of its own, so no rule or match state passes from one
    // row to the next.
    for (const Case& c : cases)
        EXPECT_EQ(red(c.html, c.selector, c.tag, c.k), c.matches) << c.selector << " on " << c.html;
}

TEST(SelectorMatching, DeeplyNestedLists) {
    constexpr int DEPTH = 3000;
    std::string nest, under_ol = "<ol><li>";
    // No tag is closed, so each round nests one level deeper: the i-th ul and its li lie inside
    // the li of the round before.
    for (int i = 0; i < DEPTH; ++i) nest += "<ul><li>x";
    under_ol += nest;
    StyledPage in_ol(under_ol, {"ol li { color: red } ul ul li { margin-left: 1px }"});
    ASSERT_TRUE(in_ol.result.has_value());
    // The li of the ol is number 0 and the 3000 nested ones are 1 to 3000, so DEPTH names the
    // deepest. Its ol is thousands of ancestors away and still has to be found.
    EXPECT_EQ(in_ol.style(html::tag::LI, DEPTH).kinds[v::slot::COLOR], v::kind::COLOUR);
    const v::CssNumber one_px{6, 5, 0, 1, 0, 0};
    // MARGIN + 3 is the slot that margin-left writes, the fourth of the margin's sides.
    EXPECT_EQ(in_ol.style(html::tag::LI, DEPTH).number(v::slot::MARGIN + 3), one_px);
    EXPECT_EQ(in_ol.style(html::tag::LI, 2).number(v::slot::MARGIN + 3), one_px);
    // 'ul ul li' needs two lists above the element. The li numbered 1 has a single ul over it and
    // number 2 is the first with two, so the pair of checks fixes the exact level where the rule
    // starts.
    EXPECT_NE(in_ol.style(html::tag::LI, 1).number(v::slot::MARGIN + 3), one_px);
    // No ol exists here, which is the costly case: a plain search would climb to the root for each
    // li. With about two ancestors per level that is some nine million steps for 3000 items,
    // against the limit of 150000 below.
    StyledPage no_ol(nest, {"ol li { color: red }"});
    ASSERT_TRUE(no_ol.result.has_value());
    EXPECT_NE(no_ol.style(html::tag::LI, DEPTH - 1).kinds[v::slot::COLOR], v::kind::COLOUR);
    // A few tests per element, where walking the ancestors took DEPTH.
    EXPECT_LT(no_ol.e.match_steps, 50u * DEPTH);
}

TEST(SelectorMatching, AttributeAndIdConditions) {
    struct Case {
        std::string_view html, selector;
        bool matches;
    };
    // Attribute values are compared without case, so ABC fits abc, but ids keep theirs and '#a'
    // refuses 'A'. An id selector also accepts the name attribute, even beside a different id. Of
    // two id attributes the last one counts, while a second class attribute adds no words. A class
    // list may be split by several blanks, and a word has to fit whole: 'xy' is no x.
    const Case cases[] = {
        {"<p lang=en-US>x</p>", "p[lang|=en]", true},
        {"<p lang=EN-gb>x</p>", "p[lang|=en]", true},
        {"<p lang=en>x</p>", "p[lang|=en]", false},
        {"<p title=ABC>x</p>", "p[title=abc]", true},
        {"<p title=\"\">x</p>", "p[title=abc]", false},
        {"<p title=abcd>x</p>", "p[title=abc]", false},
        {"<p title>x</p>", "p[title]", true},
        {"<p>x</p>", "p[title]", false},
        {"<p class=\"a  X b\">x</p>", "p.x", true},
        {"<p class=\"xy\">x</p>", "p.x", false},
        {"<p class=\"a\">x</p>", "p[class~=\"\"]", false},
        {"<p id=a>x</p>", "#a", true},
        {"<p name=a>x</p>", "#a", true},
        {"<p id=b name=a>x</p>", "#a", true},
        {"<p id=A>x</p>", "#a", false},
        {"<p id=a id=b>x</p>", "#b", true},
        {"<p id=a id=b>x</p>", "#a", false},
        // A subject's id or class word picks the rules an element tries;
        // the element name, the other conditions and the case rules still
        // apply as in matching.
        {"<p id=a>x</p>", "div#a", false},
        {"<p class=x>x</p>", "div.x", false},
        {"<p class=x>x</p>", "*.x", true},
        {"<p>x</p>", "*.x", false},
        {"<p class=x>x</p>", "P.X", true},
        {"<p class=x>x</p>", "[CLASS~=x]", true},
        {"<p class=y class=x>x</p>", ".x", false},
        {"<p id=a class=b>x</p>", "#a.b", true},
        {"<p id=a>x</p>", "#a.b", false},
        {"<p class=\"a b\">x</p>", ".b.a", true},
        {"<p id=a>x</p>", "#a:hover", false},
        {"<p id=a>x</p>", "#a[title]", false},
        {"<p dir=RTL>x</p>", "[dir=rtl]", true},
        {"<p dir=ltr>x</p>", "[dir=rtl]", false},
        {"<p lang=en>x</p>", "[dir=rtl]", false},
        {"<p TITLE=a>x</p>", "[title]", true},
        {"<p data-x=1>x</p>", "[data-x]", true},
        {"<p data-y=1>x</p>", "[data-x]", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(red(c.html, c.selector, html::tag::P), c.matches) << c.selector << " on " << c.html;
}

TEST(SelectorMatching, EmptyIncludesValueNeverHolds) {
    // The value ' a' matters most: splitting it at the blank could yield an empty word in front of
    // a, and that word must not satisfy the empty value.
    for (std::string_view html : {"<p class=\"\">x</p>", "<p class=\" a\">x</p>", "<p class=a>x</p>"})
        EXPECT_FALSE(red(html, "p[class~=\"\"]", html::tag::P)) << html;
}

TEST(SelectorMatching, Specificities) {
    struct Case {
        std::string_view selector;
        std::uint32_t specificity;
    };
    // Ids count from bit 20, classes, attributes and pseudo-classes from bit 10, and element names
    // from bit 0. For 'div#a.b[c] p' that is one id, two conditions and two names, or 1048576 +
    // 2048 + 2. A selector of one compound scores 1 in the lowest part even without a name, as
    // '.x' and '*' show, while '* *' scores 0.
    const Case cases[] = {
        {"ul li", 2},
        {"li.x", 1 << 10 | 1},
        {"#a", 1 << 20 | 1},
        {".x", 1 << 10 | 1},
        {"*", 1},
        {"* *", 0},
        {"div#a.b[c] p", 1 << 20 | 2 << 10 | 2},
        // CSS 2, section 6.4.3, where every compound has a name.
        {"LI", 1},
        {"UL LI", 2},
        {"UL OL+LI", 3},
        {"UL OL LI.red", 1 << 10 | 3},
        {"LI.red.level", 2 << 10 | 1},
        // A pseudo-class counts as a class does.
        {":root", 1 << 10 | 1},
        {"a:hover", 1 << 10 | 1},
    };
    for (const Case& c : cases) {
        // A new engine for each row puts the selector under test at index 0, the index handed to
        // specificity() below. The block can stay empty because declarations play no part in the
        // result.
        css::cascade::StyleEngine e;
        const std::string sheet = std::string(c.selector) + " { }";
        css::cascade::parse_sheet(e, 0, css::testing::bytes(sheet));
        ASSERT_EQ(e.selectors.size(), 1u) << c.selector;
        EXPECT_EQ(specificity(e, 0), c.specificity) << c.selector;
    }
}

TEST(SelectorMatching, EqualPriorityKeepsTheFirstAndImportantReplaces) {
    // In one chain the newest rule is visited first.
    StyledPage a("<p>x</p>", {"p { color: red } p { color: blue }"});
    // Blue is written last and so applied first; red then arrives with the same priority and does
    // not replace it.
    EXPECT_EQ(a.style(html::tag::P).rgb(v::slot::COLOR), (std::array<std::uint8_t, 3>{0, 0, 0xFF}));
    StyledPage b("<p>x</p>", {"p { color: red !important } p { color: blue }"});
    // Again blue is applied first, but red is important and replaces what is there.
    EXPECT_EQ(b.style(html::tag::P).rgb(v::slot::COLOR), (std::array<std::uint8_t, 3>{0xFF, 0, 0}));
    StyledPage c("<p>x</p>", {"p { color: red !important } p { color: blue !important }"});
    // Visiting order decides here too: the important blue is set first, and the important red
    // visited after it replaces it.
    EXPECT_EQ(c.style(html::tag::P).rgb(v::slot::COLOR), (std::array<std::uint8_t, 3>{0xFF, 0, 0}));
    StyledPage d("<p class=x>x</p>", {".x { color: red } p { color: blue }"});
    // '.x' scores 1 << 10 | 1 against 1 for p, so red holds although blue is written later.
    EXPECT_EQ(d.style(html::tag::P).rgb(v::slot::COLOR), (std::array<std::uint8_t, 3>{0xFF, 0, 0}));
}

TEST(SelectorMatching, CompareAttributeValue) {
    // Only the parsed document is needed, so the static parse() is used and no sheet or style is
    // involved.
    const html::HtmlDocument doc = StyledPage::parse("<p lang=en-US>x</p>");
    // Keeps the index of the last node tagged P; the page has one.
    std::uint32_t p = 0;
    for (std::uint32_t i = 0; i < doc.nodes.size(); ++i)
        if (doc.nodes[i].tag == html::tag::P) p = i;
    // The value is compared as a beginning and without case: 'en-US' starts with 'EN-', which
    // gives 0.
    EXPECT_EQ(css::cascade::compare_attribute_value(doc, p, "lang", "EN-"), 0u);
    // A value longer than the attribute cannot be its beginning, so this is 4, the same answer as
    // for the different 'fr'. An attribute the element does not have gives 1.
    EXPECT_EQ(css::cascade::compare_attribute_value(doc, p, "lang", "en-us-x"), 4u);
    EXPECT_EQ(css::cascade::compare_attribute_value(doc, p, "lang", "fr"), 4u);
    EXPECT_EQ(css::cascade::compare_attribute_value(doc, p, "title", "a"), 1u);
}

}  // namespace
}  // namespace folivex::css::cascade
