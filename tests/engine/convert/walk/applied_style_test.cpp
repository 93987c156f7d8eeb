// Style to document attributes: lengths, font sizes, and the styles, blocks
// and breaks that element starts and ends give the real Builder.
#include "engine/convert/walk/applied_style.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>

#include "tests/engine/css/cascade/page_fixture.hpp"

namespace folivex::convert::walk::applied_style {
namespace {

using css::testing::StyledPage;
namespace v = css::values;
namespace s = css::values::slot;
namespace tag = html::tag;
using folivex::engine::EngineError;

// Checks how computed CSS values become the attributes of a built document. The first tests make
// numbers and style blocks by hand and call the conversion functions directly. The later ones, but
// for one that calls apply_style itself, construct a Walk, which styles a small HTML page and runs
// apply_style at the start and end of each element from body down, inside its constructor. All
// those calls share one PageWalkState and one Builder, so what an element leaves behind affects
// the next. The tests then read the builder's text, block records and style runs, with the walk's
// result telling whether it reached the end.
constexpr v::CssNumber number(std::uint32_t kind, std::uint32_t unit, std::uint32_t integer, std::uint32_t fraction = 0,
                              std::uint32_t digits = 0, std::uint32_t negative = 0) {
    // The sign is the last parameter, so that cases can leave it out, but the third field of the
    // number: the arguments are reordered here.
    return {kind, unit, negative, integer, fraction, digits};
}

// Absolute lengths need no font size, while relative ones are given the size to measure against.
// An empty optional means that the number is no length of the kind asked for.
TEST(StyleLengths, AbsoluteAndRelative) {
    struct Case {
        v::CssNumber n;
        std::optional<std::uint32_t> points;
    };
    // The last two arguments are the fraction's digits as an integer and how many there are, so 1,
    // 5, 1 is 1.5 and 1, 4999, 4 is 1.4999; both come out as 2. A length of 9999 is cut to 4000,
    // and unit 11 gives no length at all.
    const Case absolute[] = {
        {number(6, 9, 12), 12},     {number(6, 5, 16), 12}, {number(6, 8, 1), 72},      {number(6, 6, 1), 28},
        {number(6, 7, 10), 28},     {number(6, 10, 1), 12}, {number(6, 9, 1, 5, 1), 2}, {number(6, 9, 1, 4999, 4), 2},
        {number(6, 9, 9999), 4000}, {number(6, 11, 5), {}},
    };
    for (const Case& c : absolute) EXPECT_EQ(length(c.n), c.points) << c.n.integer << " unit " << c.n.unit;
    struct RelativeCase {
        v::CssNumber n;
        std::uint32_t size;
        // No case expects both: a number ends as points, as a percentage, or as neither.
        std::optional<std::int32_t> points, percent;
    };
    // With a size of 10, 1.5 of unit 3 is 15 and 2 of unit 4 is 10, half as much. Points stop at
    // 127, so 100 times 10 gives 127 and even an absolute 200 is cut, where length() allows up to
    // 4000. Percentages stop at 100, and negative values keep their sign.
    const RelativeCase relative[] = {
        {number(4, 3, 2), 10, 20, {}},
        {number(5, 4, 2), 10, 10, {}},
        {number(4, 3, 1, 5, 1), 10, 15, {}},
        {number(4, 3, 100), 10, 127, {}},
        {number(4, 3, 2, 0, 0, 1), 10, -20, {}},
        {number(3, 2, 150), 10, {}, 100},
        {number(3, 2, 30, 0, 0, 1), 10, {}, -30},
        {number(6, 9, 200), 10, 127, {}},
        {number(1, 0, 5), 10, {}, {}},
    };
    for (const RelativeCase& c : relative) {
        const Relative r = relative_length(c.n, c.size);
        EXPECT_EQ(r.points, c.points) << c.n.integer;
        EXPECT_EQ(r.percent, c.percent) << c.n.integer;
    }
}

// The size is worked out from the element's own slot and the parent's size, and must end up in
// eight bits.
TEST(StyleLengths, FontSizes) {
    struct Case {
        std::uint32_t kind;
        v::CssNumber n;  // for a keyword, its code in the kind field
        std::uint8_t parent;
        std::uint8_t size;
    };
    // From a parent of 10, 150 percent gives 15 and 1.005 times gives 10. Sizes of 300 and 5000
    // both stop at 255, the most the field holds, and a negative size leaves the parent's 10.
    // Keywords 18 and 19 step from the parent, 12 becoming 10 or 14, while 11 and 17 give 6 and 24
    // here.
    const Case cases[] = {
        {26, number(4, 3, 2), 10, 20},       {26, number(3, 2, 150), 10, 15},   {26, number(4, 3, 0, 5, 1), 10, 5},
        {26, number(4, 3, 1, 5, 3), 10, 10}, {18, number(18, 0, 0), 12, 10},    {18, number(19, 0, 0), 12, 14},
        {26, number(6, 9, 12), 10, 12},      {26, number(6, 5, 16), 10, 12},    {26, number(6, 8, 1), 10, 72},
        {26, number(6, 6, 1), 10, 28},       {26, number(6, 9, 5000), 10, 255}, {18, number(11, 0, 0), 10, 6},
        {18, number(17, 0, 0), 10, 24},      {26, number(4, 3, 30), 10, 255},   {26, number(4, 3, 2, 0, 0, 1), 10, 10},
        {26, number(5, 4, 2), 10, 10},
    };
    for (const Case& c : cases) {
        doc::builder::Builder b;
        doc::builder::CharacterStyle parent;
        parent.size = c.parent;
        // character_attributes finds the parent's size through the builder, so this style has to
        // be pushed before the call.
        doc::builder::push_style(b, 0, nullptr, &parent);  // the parent element's
        v::StyleBlock st = v::defaults();
        st.kinds[s::FONT_SIZE] = c.kind;
        // The slot's kind decides how many bytes are meaningful: a keyword is a four-byte code,
        // any other case here a whole CssNumber. The values are raw bytes at per-slot offsets,
        // hence memcpy.
        if (c.kind == 18)
            std::memcpy(st.values.data() + v::SLOT_PLACES[s::FONT_SIZE].offset, &c.n.kind, 4);
        else
            std::memcpy(st.values.data() + v::SLOT_PLACES[s::FONT_SIZE].offset, &c.n, sizeof c.n);
        const auto style = character_attributes(PageWalkState{}, st, {}, b);
        ASSERT_TRUE(style.has_value());
        EXPECT_EQ(style->size, c.size) << c.kind << " " << c.n.kind << " " << c.n.integer;
    }
    doc::builder::Builder b;
    // A keyword that steps from the parent has to look the parent's style up, so an index outside
    // the builder's styles must come back as an error and not be read.
    b.current_character = 7;  // no such style
    v::StyleBlock st = v::defaults();
    st.kinds[s::FONT_SIZE] = 18;
    const std::uint32_t larger = 19;
    std::memcpy(st.values.data() + v::SLOT_PLACES[s::FONT_SIZE].offset, &larger, 4);
    EXPECT_EQ(character_attributes(PageWalkState{}, st, {}, b).error(), EngineError(BUILDER_SLOT));
}

// Kind and code are set together because the kind says how the slot's bytes are to be read;
// changing one alone would leave a slot that contradicts itself. Only fit for slots that hold a
// four-byte code.
void set_code(v::StyleBlock& st, std::uint32_t slot, std::uint32_t kind, std::uint32_t code) {
    st.kinds[slot] = kind;
    std::memcpy(st.values.data() + v::SLOT_PLACES[slot].offset, &code, 4);
}

// Border attributes of a style whose border slots are the initial ones
// (medium widths, no colour, no style) and of styles one slot away from it,
// each of which must be read in full.
TEST(StyleLengths, BorderAttributes) {
    struct Case {
        const char* what;
        // A plain function pointer is enough, as the lambdas below capture nothing.
        void (*change)(v::StyleBlock&);
        std::uint32_t presence;
        std::array<std::uint8_t, 4> widths;
        std::array<std::uint8_t, 4> styles;
    };
    // Sides run top, right, bottom, left, and the presence word has one bit a side in each group:
    // widths from 0x100, colours from 0x1000, styles from 0x10000. A solid right style therefore
    // adds 0x10000 << 1, which makes 0x20F00, and an unset top width takes 0x100 away, which
    // leaves 0xE00.
    const Case cases[] = {
        {"initial slots: medium widths alone", [](v::StyleBlock&) {}, 0xF00, {4, 4, 4, 4}, {}},
        {"a thick bottom width",
         [](v::StyleBlock& st) { set_code(st, s::BORDER_WIDTH + 2, v::kind::BORDER_WIDTH, 3); },
         0xF00,
         {4, 4, 6, 4},
         {}},
        {"a thin left width",
         [](v::StyleBlock& st) { set_code(st, s::BORDER_WIDTH + 3, v::kind::BORDER_WIDTH, 1); },
         0xF00,
         {4, 4, 4, 2},
         {}},
        {"a solid right style",
         [](v::StyleBlock& st) { set_code(st, s::BORDER_STYLE + 1, v::kind::BORDER_STYLE, 4); },
         0x20F00,
         {4, 4, 4, 4},
         {0, 4, 0, 0}},
        {"a top colour",
         [](v::StyleBlock& st) { set_code(st, s::BORDER_COLOR, v::kind::COLOUR, 0x0000FF); },
         0x1F00,
         {4, 4, 4, 4},
         {}},
        {"no top width",
         [](v::StyleBlock& st) { set_code(st, s::BORDER_WIDTH, v::kind::UNSET, 0); },
         0xE00,
         {9, 4, 4, 4},
         {}},
    };
    for (const Case& c : cases) {
        v::StyleBlock st = v::defaults();
        c.change(st);
        // Widths start at 9, which no case produces, so a side that border_attributes leaves alone
        // shows up as 9, as the unset top width does.
        std::array<std::uint8_t, 4> widths{9, 9, 9, 9}, styles{};
        std::array<doc::builder::Rgb, 4> colours{};
        EXPECT_EQ(border_attributes(st, 10, widths, colours, styles), c.presence) << c.what;
        EXPECT_EQ(widths, c.widths) << c.what;
        EXPECT_EQ(styles, c.styles) << c.what;
    }
}

// A small page walk: apply_style at each element's start and end, text
// written as 8-bit units with the walk's last character kept.
struct Walk {
    // Called before each element's start and end with the walk and the
    // number of elements started so far.
    using Before = std::function<void(Walk&, std::size_t)>;
    StyledPage page;
    doc::builder::Builder b;
    PageWalkState w;
    folivex::engine::EngineResult<void> result;
    // Taken before the walk begins, so a test can tell whether every style pushed at an element's
    // start was popped by its end.
    std::size_t stack_at_start = 0;
    Before before;
    std::size_t started = 0;
    // After each element's start and end: the walk's flags, list flags, pre
    // depth, text transform and pending indent level, and the builder's
    // current level.
    std::vector<std::array<std::uint32_t, 9>> trace;

    // The whole walk happens in the constructor, so the walk state's settings must be in place
    // before run() and a test can't change them afterwards except through before_each.
    Walk(std::string_view html, std::vector<std::string_view> sheets, std::uint32_t table_rules = 0,
         std::uint32_t list_depth = 0, Before before_each = {})
        : page(html, with_builtin(std::move(sheets))), before(std::move(before_each)) {
        w.table_rules = table_rules;
        w.list_depth = list_depth;  // the list handlers keep it; here one list is open throughout
        EXPECT_TRUE(page.result.has_value());
        stack_at_start = b.style_stack.size();
        // A constructor can't return the error, so it is kept for the test to look at.
        result = run();
    }
    static std::vector<std::string_view> with_builtin(std::vector<std::string_view> sheets) {
        // The built-in sheet goes first, so that a test's own rules come later in the order and
        // can override it, as "br { display: block }" does in the Breaks test.
        sheets.insert(sheets.begin(), v::HTML40_CSS);
        return sheets;
    }

    folivex::engine::EngineResult<void> element(std::uint32_t node, bool at_end) {
        // At a start the count doesn't yet include the element itself; at its end it includes the
        // element and all its descendants. Body's start sees 0 and its first child's start sees 1.
        if (before) before(*this, started);
        started += at_end ? 0 : 1;
        auto r = apply_style(w, b, page.e, page.table, node, page.doc.nodes[node].tag, at_end);
        // Recorded before the result is returned, so an element that fails still leaves its entry.
        // The styles appear as indexes, so two traces agree only if the builders numbered their
        // styles alike.
        trace.push_back({w.text_flags, w.list_flags, w.pre_depth, w.text_transform, w.indent_level, b.current_flags,
                         b.current_paragraph, b.current_character, static_cast<std::uint32_t>(b.style_stack.size())});
        return r;
    }
    void text(std::uint32_t node) {
        for (std::uint8_t c : page.doc.text8(node)) {
            // Runs of spaces collapse, also across text nodes, because the last character lives in
            // the walk state: "a " followed by " b" writes one space.
            if (c == ' ' && w.last_character == ' ') continue;
            b.text.push_back(c);
            w.last_character = c == ' ' ? ' ' : 0;
            w.last_unit = c == ' ' ? 32 : 0;
        }
        // Done once a node and not once a character, so a text node whose spaces were all dropped
        // still counts as text for the elements after it.
        w.text_flags = (w.text_flags | 0x05) & ~0x20u;
    }
    // Walks depth first with its own stack; the flag of an entry says that the element's children
    // are done and only its end is left. The first error stops the walk, leaving later elements
    // unvisited and open ones unclosed.
    folivex::engine::EngineResult<void> run() {
        const auto& nodes = page.doc.nodes;
        const std::uint32_t root = page.doc.containers[html::BODY];
        std::vector<std::pair<std::uint32_t, bool>> stack{{root, false}};
        while (!stack.empty()) {
            auto [node, done] = stack.back();
            stack.pop_back();
            if (nodes[node].kind != html::NodeKind::Element) {
                text(node);
                continue;
            }
            if (done) {
                if (auto r = element(node, true); !r) return r;
                continue;
            }
            if (auto r = element(node, false); !r) return r;
            // The end goes on the stack before the children, so it is popped after all of them.
            stack.push_back({node, true});
            const auto children = html::child_indices(page.doc, node);
            // Pushed last to first, because the stack hands them back in reverse and the text must
            // come out in document order.
            for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back({*it, false});
        }
        return {};
    }

    // The paragraph style of the k-th block record.
    const doc::builder::ParagraphStyle& block_style(std::size_t k) const {
        // Record 0 is body and the others follow in the order their blocks start. The index isn't
        // checked, so k must be below blocks.size().
        return b.paragraph_styles[b.blocks[k].style];
    }
    // The character style in force at a text offset.
    const doc::builder::CharacterStyle& character_at(std::uint32_t offset) const {
        // The last run starting at or before the offset wins, which relies on the runs being
        // ordered by start. With runs at 0, 2 and 4, offset 3 takes the one at 2; before any run,
        // style 0 holds.
        std::uint32_t style = 0;
        for (const doc::builder::StyleRun& r : b.character_runs)
            if (r.start <= offset) style = r.style;
        return b.character_styles[style];
    }
    std::uint32_t offset_of(std::string_view needle) const {
        const std::string_view t(reinterpret_cast<const char*>(b.text.data()), b.text.size());
        // Finds the first occurrence only, so the letters looked for must be unique in the page's
        // text. A missing one turns into 0xFFFFFFFF, which character_at would answer with the last
        // run.
        return static_cast<std::uint32_t>(t.find(needle));
    }
};

TEST(ApplyStyle, BlocksAndBreaks) {
    Walk walk("<p>a</p><p>b</p>", {});
    ASSERT_TRUE(walk.result.has_value());
    EXPECT_EQ(std::string(walk.b.text.begin(), walk.b.text.end()), "a\nb\n");
    ASSERT_EQ(walk.b.blocks.size(), 3u);  // body and the two paragraphs
    // A block's end is exclusive and takes in its line break: the first paragraph is "a\n", 0 to
    // 2, and the second starts where it ends.
    EXPECT_EQ(walk.b.blocks[1].start, 0u);
    EXPECT_EQ(walk.b.blocks[1].end, 2u);
    EXPECT_EQ(walk.b.blocks[2].start, 2u);
    EXPECT_EQ(walk.b.block_depth, 0u);
    EXPECT_EQ(walk.b.style_stack.size(), walk.stack_at_start);
}

TEST(ApplyStyle, Margins) {
    Walk nested("<div style=\"margin-left: 20pt; padding-left: 5pt\">x<p style=\"margin-left: 10pt\">a</p></div>", {});
    ASSERT_TRUE(nested.result.has_value());
    // Margins and paddings of the enclosing block add to the block's own: 20 + 5 + 10 = 35.
    EXPECT_EQ(nested.block_style(2).margins[3].points, 35);
    Walk percent("<div style=\"margin: 0 10%\">x<p style=\"margin-left: 50%\">a</p></div>", {});
    // Percentages don't add up like points: the inner 50 stands alone and the outer 10 is not
    // counted in.
    EXPECT_EQ(percent.block_style(2).margins[3].percent, 50);
    // The first block of a page, before any text, loses its top margin.
    Walk first("<p style=\"margin-top: 10pt\">a</p><p style=\"margin-top: 10pt\">b</p>", {});
    EXPECT_EQ(first.block_style(1).margins[0].points, 0);
    EXPECT_EQ(first.block_style(2).margins[0].points, 10);
    // A bottom margin ending where body ends is removed.
    Walk last("<p style=\"margin-bottom: 10pt\">a</p><p style=\"margin-bottom: 10pt\">b</p>", {});
    EXPECT_EQ(last.block_style(1).margins[2].points, 10);
    EXPECT_EQ(last.block_style(2).margins[2].points, 0);
}

TEST(ApplyStyle, AFigureHasItsSideMargins) {
    // 40px on either side, as browsers give a figure: 30pt.
    Walk fig("<p>x</p><figure>f</figure>", {});
    ASSERT_TRUE(fig.result.has_value());
    ASSERT_EQ(fig.b.blocks.size(), 3u);  // body, p and the figure
    EXPECT_EQ(fig.block_style(2).margins[1].points, 30);
    EXPECT_EQ(fig.block_style(2).margins[3].points, 30);
    // The paragraph before the figure matters: as the first block of the page the figure would
    // lose its top margin.
    EXPECT_NE(fig.block_style(2).margins[0].points, 0);
}

TEST(ApplyStyle, LineHeights) {
    struct Case {
        std::string_view style;
        std::uint8_t height;
    };
    // A multiple or percentage is taken of the element's own font size, whatever the order of the
    // declarations: 1.5 times 12 is 18 and 200% of 10 is 20. A height of 1 is stored as 0, just
    // like normal, and 300 is cut to the 255 that fits the field.
    const Case cases[] = {{"line-height: 1", 0},
                          {"line-height: 1.5; font-size: 12pt", 18},
                          {"line-height: 200%; font-size: 10pt", 20},
                          {"line-height: 300pt", 255},
                          {"line-height: normal", 0}};
    for (const Case& c : cases) {
        const std::string html = "<div style=\"" + std::string(c.style) + "\">a</div>";
        Walk walk(html, {});
        EXPECT_EQ(walk.block_style(1).line_height, c.height) << c.style;
    }
}

// A block's borders in its paragraph style are measured at the block's own
// font size (a width in em); a table keeps none there, and a rule measures
// them before its text size is set to nothing.
TEST(ApplyStyle, BlockBordersAtTheBlocksOwnSize) {
    struct Case {
        std::string_view html;
        std::size_t block;  // the block record checked (0 is body)
        std::array<std::uint8_t, 4> widths;
        std::array<std::uint8_t, 4> styles;
        std::uint32_t colour_sides;  // sides whose colour is red, a bit each
    };
    // Sides are in the order top, right, bottom, left. Half an em at 20pt is 10, and the second
    // case first takes 200% of 10pt, so its 1em is 20. Sides without a declaration keep the medium
    // width of 4. The colour bits count from the top, so left alone is 8 and all four are 15.
    const Case cases[] = {
        {"<div style=\"font-size: 20pt; border-left: 0.5em solid red\">a</div>", 1, {4, 4, 4, 10}, {0, 0, 0, 4}, 8},
        {"<div style=\"font-size: 10pt\"><p style=\"font-size: 200%; border-top: 1em dotted\">a</p></div>",
         2,
         {20, 4, 4, 4},
         {2, 0, 0, 0},
         0},
        {"<p style=\"border: 3pt dashed red; font-size: 8pt\">a</p>", 1, {3, 3, 3, 3}, {3, 3, 3, 3}, 15},
        {"<hr style=\"font-size: 10pt; border-bottom: 2em solid red\">", 1, {4, 4, 20, 4}, {0, 0, 4, 0}, 4},
        {"<table style=\"font-size: 10pt; border: 1em solid red\"><tr><td>a</td></tr></table>", 1, {}, {}, 0},
    };
    for (const Case& c : cases) {
        Walk walk(c.html, {});
        ASSERT_TRUE(walk.result.has_value()) << c.html;
        ASSERT_GT(walk.b.blocks.size(), c.block) << c.html;
        const doc::builder::ParagraphStyle& p = walk.block_style(c.block);
        EXPECT_EQ(p.border_widths, c.widths) << c.html;
        EXPECT_EQ(p.border_styles, c.styles) << c.html;
        std::uint32_t red = 0;
        // A colour counts only if its presence bit is set, so a value left in the array without
        // one isn't taken for a border colour.
        for (std::uint32_t side = 0; side < 4; ++side)
            if ((p.presence & (0x1000u << side)) && p.border_colours[side] == doc::builder::Rgb{0xFF, 0, 0})
                red |= 1u << side;
        EXPECT_EQ(red, c.colour_sides) << c.html;
    }
}

TEST(ApplyStyle, RulesAndWidths) {
    Walk hr("<p>a</p><hr style=\"width: 50%\"><div style=\"width: 50%\">b</div>", {});
    ASSERT_TRUE(hr.result.has_value());
    const doc::builder::ParagraphStyle& rule = hr.block_style(2);
    // The rule carries both bits of 0x500; the div after it, with the same width declared, is
    // checked to lack 0x100 and to keep no width.
    EXPECT_EQ(rule.flags & 0x500, 0x500u);
    EXPECT_EQ(rule.width_percent, 50u);
    EXPECT_EQ(rule.margins[0].points, 3);
    EXPECT_EQ(rule.margins[2].points, 3);
    EXPECT_EQ(rule.line_height, 1u);
    // The rule's text size of nothing has to exist as a character style of its own, looked for
    // anywhere in the list because its index isn't fixed by the test.
    EXPECT_TRUE(std::any_of(hr.b.character_styles.begin(), hr.b.character_styles.end(),
                            [](const doc::builder::CharacterStyle& c) { return c.size == 0; }));
    const doc::builder::ParagraphStyle& div = hr.block_style(3);
    EXPECT_EQ(div.flags & 0x100, 0u);
    EXPECT_EQ(div.width_percent, 0u);
}

TEST(ApplyStyle, InlineStylesAndLinks) {
    Walk walk("<p>a <a href=x>b <b>c</b></a> d</p>", {});
    ASSERT_TRUE(walk.result.has_value());
    EXPECT_EQ(walk.character_at(walk.offset_of("a")).flags & 0x400, 0u);
    EXPECT_EQ(walk.character_at(walk.offset_of("b")).flags & 0x410, 0x410u);  // link, underlined by the sheet
    // The link bit 0x400 has to survive the nested b element, which adds 0x200 of its own; the
    // text after the link must have lost it again.
    EXPECT_EQ(walk.character_at(walk.offset_of("c")).flags & 0x600, 0x600u);
    EXPECT_EQ(walk.character_at(walk.offset_of("d")).flags & 0x400, 0u);
    EXPECT_EQ(walk.w.text_flags & 0x02, 0u);
    EXPECT_EQ(walk.b.style_stack.size(), walk.stack_at_start);
}

// Relative font sizes measure against an unstyled page's size (medium, 12
// points) at the top as below it; sizes in points as Chromium computes them
// (16 px = 12 pt).
TEST(ApplyStyle, RelativeFontSizesMeasureAgainstAnUnstyledPage) {
    struct Case {
        std::string_view sheet;
        std::uint8_t points;
    };
    // 62.5% of 16px is 10px and 1.6rem of that is 16px, so 12 points; 125% makes a rem 20px, or 15
    // points. 75% of 12 is 9, and 200% of that is 18. The walk starts at body, so apply_style is
    // never called for html itself.
    const Case cases[] = {
        {"", 12},
        {"body { font-size: medium }", 12},
        {"body { font-size: 16px }", 12},
        {"body { font-size: 100% }", 12},
        {"body { font-size: 1em }", 12},
        {"body { font-size: 1rem }", 12},
        {":root { font-size: 62.5% } body { font-size: 1.6rem }", 12},
        {"html { font-size: 125% } p { font-size: 1rem }", 15},
        {"body { font-size: 150% } p { font-size: 1em }", 18},
        {"body { font-size: 75% } div { font-size: 200% }", 18},
        {"body { font-size: larger }", 14},
        {"body { font-size: smaller }", 10},
    };
    for (const Case& c : cases) {
        Walk walk("<div><p>x</p></div>", {c.sheet});
        ASSERT_TRUE(walk.result.has_value()) << c.sheet;
        EXPECT_EQ(walk.character_at(walk.offset_of("x")).size, c.points) << c.sheet;
    }
}

// One computed style met again makes its character style again wherever
// what it is made against differs: a relative size under parents of other
// sizes, met more than twice so that a style kept from an earlier element
// is looked up.
TEST(ApplyStyle, OneComputedStyleUnderParentsOfOtherSizes) {
    // The paragraphs alternate between 10pt and 20pt, so a character style kept by computed style
    // alone would give the second span the first one's size.
    Walk walk(
        "<p class=a><span>x</span></p><p class=b><span>y</span></p><p class=a><span>z</span></p>"
        "<p class=b><span>w</span></p>",
        {".a { font-size: 10pt } .b { font-size: 20pt } span { font-size: 150% }"});
    ASSERT_TRUE(walk.result.has_value());
    const std::uint32_t span = walk.page.find(tag::SPAN);
    std::uint32_t same = 0;
    for (std::uint32_t n = 0; n < walk.page.doc.nodes.size(); ++n)
        if (walk.page.doc.nodes[n].tag == tag::SPAN)
            same += walk.page.table.entries[n].handle() == walk.page.table.entries[span].handle();
    // The test proves something only if the spans really share a style; were they styled apart,
    // each would be made anew and the sizes below would come out right anyway.
    EXPECT_EQ(same, 4u) << "the spans should share one computed style";
    // 150% of 10 is 15 and of 20 is 30.
    EXPECT_EQ(walk.character_at(walk.offset_of("x")).size, 15u);
    EXPECT_EQ(walk.character_at(walk.offset_of("y")).size, 30u);
    EXPECT_EQ(walk.character_at(walk.offset_of("z")).size, 15u);
    EXPECT_EQ(walk.character_at(walk.offset_of("w")).size, 30u);
}

TEST(ApplyStyle, Breaks) {
    Walk inline_br("a<br>b", {});
    ASSERT_TRUE(inline_br.result.has_value());
    // An inline br opens no block, so body's is the only record; displayed as a block it gets one
    // of its own, which must also be closed and its styles popped.
    EXPECT_EQ(inline_br.b.blocks.size(), 1u);
    Walk block_br("a<br>b", {"br { display: block }"});
    ASSERT_TRUE(block_br.result.has_value());
    EXPECT_EQ(block_br.b.blocks.size(), 2u);
    EXPECT_EQ(block_br.b.block_depth, 0u);
    EXPECT_EQ(block_br.b.style_stack.size(), block_br.stack_at_start);
}

TEST(ApplyStyle, ListItems) {
    Walk walk("<ul><li>a<p>b</p></li></ul>", {}, 0, 1);
    ASSERT_TRUE(walk.result.has_value());
    // Blocks: body, ul, li, the p inside the item.
    EXPECT_EQ(walk.block_style(1).flags & 0x810, 0u);
    EXPECT_EQ(walk.block_style(2).flags & 0x810, 0x10u);
    EXPECT_EQ(walk.block_style(3).flags & 0x810, 0x800u);
    // The position is set on the list and reaches the item by inheritance. With the marker inside,
    // neither the item nor its paragraph gets a bit.
    Walk inside("<ul style=\"list-style-position: inside\"><li>a<p>b</p></li></ul>", {}, 0, 1);
    EXPECT_EQ(inside.block_style(2).flags & 0x810, 0u);
    EXPECT_EQ(inside.block_style(3).flags & 0x810, 0u);
}

TEST(ApplyStyle, TextIndentHoldsForTheFirstLineOnly) {
    Walk walk("<p style=\"text-indent: 2em; font-size: 10pt\">a <b><i>x</i></b> y</p><p>z</p>", {});
    ASSERT_TRUE(walk.result.has_value());
    // 2em at the paragraph's own 10pt. The block record keeps the style the block began with, so
    // the indent remains here although the style in force later has none.
    EXPECT_EQ(walk.block_style(1).indent_points, 20);
    // " y" is neither bold nor italic, and the stack is balanced at the end.
    const doc::builder::CharacterStyle& y = walk.character_at(walk.offset_of("y"));
    EXPECT_EQ(y.flags & 0x204, 0u);
    EXPECT_EQ(walk.character_at(walk.offset_of("x")).flags & 0x204, 0x204u);
    EXPECT_EQ(walk.b.style_stack.size(), walk.stack_at_start);
    EXPECT_EQ(walk.b.block_depth, 0u);
    // The paragraph in force after the first inline element has no indent.
    std::uint32_t paragraph = 0;
    // The same lookup as character_at, but over the paragraph runs: the last one starting at or
    // before "y".
    for (const doc::builder::StyleRun& r : walk.b.paragraph_runs)
        if (r.start <= walk.offset_of("y")) paragraph = r.style;
    EXPECT_EQ(walk.b.paragraph_styles[paragraph].indent_points, 0);
    EXPECT_EQ(walk.w.text_flags & 0x60, 0u);
}

TEST(ApplyStyle, TableRules) {
    Walk walk("<table><tr><td>a<td>b<td>c<tr><td>d<td>e</table>", {}, 0x21);
    ASSERT_TRUE(walk.result.has_value());
    std::vector<std::uint8_t> tops;
    for (std::size_t k = 0; k < walk.b.blocks.size(); ++k) {
        const doc::builder::ParagraphStyle& p = walk.block_style(k);
        // Blocks without a top border style are skipped, so the expected list holds only the ruled
        // ones, in record order.
        if (p.presence & 0x10000) tops.push_back(p.border_widths[0]);
    }
    EXPECT_EQ(tops, (std::vector<std::uint8_t>{3, 2, 1, 2, 1}));
    // The last cell's block carries the table's bottom rule.
    const doc::builder::ParagraphStyle& last = walk.b.paragraph_styles[walk.b.blocks[walk.b.blocks.size() - 1].style];
    EXPECT_EQ(last.border_widths[2], 3u);
    // The bottom is side 2, so these are its style bit, 0x10000 << 2, and its width bit, 0x100 <<
    // 2.
    EXPECT_EQ(last.presence & 0x40400, 0x40400u);
}

TEST(ApplyStyle, FontFamilyAndCellBox) {
    Walk walk(
        "<table><tr><td style=\"padding: 2pt; background-color: red; text-align: right; width: 30%\">"
        "<tt>a</tt></td></tr></table>",
        {});
    ASSERT_TRUE(walk.result.has_value());
    EXPECT_EQ(walk.character_at(walk.offset_of("a")).flags & 0x1000, 0x1000u);
    // The cell's box is read from the walk state, where the page's only cell has left it, and not
    // from the builder.
    const doc::builder::CellStyle& box = walk.w.cell_style;
    EXPECT_EQ(box.presence & 0xF2, 0xF2u);
    EXPECT_EQ(box.padding[0].points, 2);
    EXPECT_EQ(box.background, (doc::builder::Rgb{0xFF, 0, 0}));
    // The horizontal alignment sits in the upper four bits, with right as 2.
    EXPECT_EQ(box.alignment >> 4, 2u);
    EXPECT_EQ(box.width_percent, 30u);
}

TEST(ApplyStyle, StartWithoutAComputedStyleIsRefused) {
    css::testing::StyledPage page("<p>a</p>", {});
    doc::builder::Builder b;
    PageWalkState w;
    // A text node has no computed style of its own, which makes it a handy index to refuse.
    const std::uint32_t text = page.doc.nodes[page.find(tag::P)].first_child();
    EXPECT_EQ(apply_style(w, b, page.e, page.table, text, 0, false).error(), EngineError(BUILDER_SLOT));
    // A damaged font-family list is refused, not read past its end.
    StyledPage family("<p style=\"font-family: serif\">a</p>", {});
    // Four bytes are too few for the list that the declaration produced, so reading it must stop
    // with an error.
    family.e.list_stream.bytes.resize(4);
    EXPECT_EQ(apply_style(w, b, family.e, family.table, family.find(tag::P), tag::P, false).error(),
              EngineError(FONT_LIST_READ));
}

// A block start met again is taken from what an earlier one made, keyed by
// everything the making reads. Each page repeats one computed style where
// one thing the making reads differs (three times at least, so that a kept
// start is looked up); the walk must write what it writes with both memos
// emptied before every element.
TEST(ApplyStyle, RepeatedBlocksMadeAsTheFirstOnes) {
    namespace co = colour_off;
    namespace eo = edge_off;
    // Three copies, because a start has to be made, kept and then met again before a lookup can go
    // wrong.
    auto repeat = [](std::string_view part) {
        std::string html;
        for (int i = 0; i < 3; ++i) html += part;
        return html;
    };
    // A field of the walk set for every other element.
    using Vary = void (*)(PageWalkState&, bool);
    struct Case {
        std::string_view what;
        std::string html;
        std::string_view sheet;
        std::uint32_t list_depth = 0;
        Vary vary = nullptr;
    };
    // Each case keeps the computed style equal and changes one other input. For the preformatted
    // one, the n div sets white-space back to normal, so both paragraphs compute alike and only
    // the enclosing w div differs. Where vary is given, it sets the walk's fields directly, since
    // no markup would change them.
    const Case cases[] = {
        {"the parent's paragraph style", repeat("<div class=a><p>x</p></div><div class=b><p>y</p></div>"),
         ".a { margin-left: 10pt } .b { margin-left: 20pt } p { margin-left: 1em }"},
        {"the parent's character style (a relative size)",
         repeat("<span class=a><p>x</p></span><span class=b><p>y</p></span>"),
         ".a { font-size: 10pt } .b { font-size: 20pt } p { font-size: 150%; margin-left: 1em; line-height: 2 }"},
        {"the tag (a p loses its side margins, a dl does not)", repeat("<p class=m>x</p><dl class=m>y</dl>"),
         ".m { margin: 0 10pt }", 0, [](PageWalkState& w, bool) { w.margin_suppression = eo::BODY_DIV_P; }},
        {"whether text was written (a first block keeps no top margin)",
         "<p class=t></p><p class=t></p><p class=t></p>x<p class=t>y</p><p class=t>z</p>", ".t { margin-top: 10pt }"},
        {"whether an enclosing block is preformatted (a monospace face is not marked there)",
         repeat("<div class=w><div class=n><p class=f>x</p></div></div><div class=n><p class=f>y</p></div>"),
         ".w { white-space: pre } .n, .f { white-space: normal } .f { font-family: monospace }"},
        {"whether the last list item had an outside marker",
         repeat("<li>a</li><p class=o>x</p><li class=i>b</li><p class=o>y</p>"),
         ".i { list-style-position: inside } .o { list-style-position: outside }", 1},
        {"the walk options (preformatted text kept or not)", repeat("<p class=w>x</p><p class=w>y</p>"),
         ".w { white-space: pre }", 0, [](PageWalkState& w, bool odd) { w.options = odd ? 0x01 : 0; }},
        {"colours and backgrounds left out", repeat("<p class=c>x</p><p class=c>y</p>"),
         ".c { color: red; background: blue }", 0,
         [](PageWalkState& w, bool odd) { w.colour_suppression = odd ? co::COLOURS | co::BACKGROUNDS : 0; }},
        {"side margins left out", repeat("<p class=c>x</p><p class=c>y</p>"), ".c { margin: 0 10pt }", 0,
         [](PageWalkState& w, bool odd) { w.margin_suppression = odd ? eo::EVERY_BLOCK : 0; }},
        {"side paddings left out", repeat("<p class=c>x</p><p class=c>y</p>"), ".c { padding: 0 10pt }", 0,
         [](PageWalkState& w, bool odd) { w.padding_suppression = odd ? eo::EVERY_BLOCK : 0; }},
        {"the marks a table and its rows leave in the walk",
         repeat("<table><tr><td>a</td></tr><tr><td>b</td></tr></table>"), ""},
        {"a first-line indent, a text transform and a list item's marks left in the walk",
         repeat("<ul><li class=t>x</li><li class=i>y</li></ul><p class=t>z</p>"),
         ".t { text-indent: 1em; text-transform: uppercase } .i { list-style-position: inside }", 1},
    };
    for (const Case& c : cases) {
        // The parity comes from the number of elements started, so the setting flips as the walk
        // moves on, and an element's end may see another value than its start did.
        auto vary = [&c](Walk& walk, std::size_t k) {
            if (c.vary) c.vary(walk.w, k % 2 == 1);
        };
        Walk kept(c.html, {c.sheet}, 0, c.list_depth, vary);
        // The same variation runs first, so the two walks differ only in their memos. Both memos
        // are emptied, as a kept character style could otherwise still be reused when a block is
        // made afresh.
        Walk fresh(c.html, {c.sheet}, 0, c.list_depth, [&](Walk& walk, std::size_t k) {
            vary(walk, k);
            walk.w.blocks.clear(&walk.page.e, &walk.b);
            walk.w.characters.clear(&walk.page.e, &walk.b);
        });
        ASSERT_TRUE(kept.result.has_value()) << c.what;
        ASSERT_TRUE(fresh.result.has_value()) << c.what;
        EXPECT_EQ(kept.b.text, fresh.b.text) << c.what;
        // Catches a reused start that writes the right blocks but leaves the walk's flags or the
        // builder's current styles different for the next element.
        EXPECT_EQ(kept.trace, fresh.trace) << c.what;
        // Must hold before the loop, which indexes both lists by one counter.
        ASSERT_EQ(kept.b.blocks.size(), fresh.b.blocks.size()) << c.what;
        for (std::size_t i = 0; i < kept.b.blocks.size(); ++i) {
            const doc::builder::BlockRecord &x = kept.b.blocks[i], &y = fresh.b.blocks[i];
            EXPECT_TRUE(x.start == y.start && x.end == y.end && x.depth == y.depth && x.kind == y.kind)
                << c.what << ", block " << i;
            // Compares the styles' contents byte by byte, so every field is covered without being
            // named here.
            EXPECT_EQ(std::memcmp(&kept.block_style(i), &fresh.block_style(i), sizeof(doc::builder::ParagraphStyle)), 0)
                << c.what << ", block " << i;
        }
        // Checked at each offset and not run by run, so what counts is the style in force there,
        // however the runs are divided.
        for (std::uint32_t at = 0; at < kept.b.text.size(); ++at)
            EXPECT_EQ(
                std::memcmp(&kept.character_at(at), &fresh.character_at(at), sizeof(doc::builder::CharacterStyle)), 0)
                << c.what << ", offset " << at;
    }
}

}  // namespace
}  // namespace folivex::convert::walk::applied_style
