// Layout of paragraph slices with the fixed measurer (every character of a
// 16-pixel run advances 8 points; an absent face gives rows 19 high).
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "layout_support.hpp"

namespace folivex::reader::layout {
namespace {

using namespace testing;

// Turns each row's glyphs back into UTF-8, so tests can compare where lines broke. A space kept at
// the end of a row shows up here, while a newline that ended the row does not.
std::vector<std::string> row_texts(const Galley& g) {
    std::vector<std::string> out;
    for (const auto& r : g.rows) {
        std::string s;
        for (const auto& gl : r.glyphs) utf8::append(s, gl.chr);
        out.push_back(s);
    }
    return out;
}

TEST_F(LayoutTest, SlicesThatDoNotFitTheirBlocksAreEmpty) {
    PageBlock table;
    table.kind = PageBlock::Kind::Table;
    const PageBlock blocks[] = {paragraph({run("text", 0)}), table};
    // Index 5 lies beyond the two blocks; such a slice must give an empty box, not a read past the
    // end.
    PageSlice past = whole(blocks[0]);
    past.block = 5;
    PageSlice table_on_paragraph = whole(blocks[0]);
    table_on_paragraph.kind = PageSlice::Kind::Table;
    // Block 1 is the table, so this text slice points at a block of the wrong kind. The slice
    // above has the opposite mismatch.
    PageSlice text_on_table = whole(blocks[0], 1);
    for (const auto& s : {past, table_on_paragraph, text_on_table}) {
        const auto box = lay(blocks, s);
        EXPECT_EQ(box.height, 0);
        EXPECT_TRUE(box.rect.is_empty());
        EXPECT_FALSE(box.galley);
    }
}

TEST_F(LayoutTest, NeighbourMarginsCollapseToTheLarger) {
    // In both orders the larger margin is 10, so the gap must be the 10 step and not the 16 that
    // adding them would give.
    const float m10 = size_step_px(10, style.scale_word());
    for (const auto& [bottom, top] : {std::pair{10, 6}, std::pair{6, 10}}) {
        auto pa = parts({run("first", 0)}, 0);
        auto pb = parts({run("second", 0)}, 10);
        GroupSpan sa, sb;
        // The margins are indexed by side: 2 is the bottom and 0 the top. Each span covers its
        // whole paragraph, so its margin meets the neighbour's.
        sa.start = pa.start, sa.end = pa.end, sa.properties.margins[2] = static_cast<std::uint8_t>(bottom);
        sb.start = pb.start, sb.end = pb.end, sb.properties.margins[0] = static_cast<std::uint8_t>(top);
        pa.spans = {sa};
        pb.spans = {sb};
        const PageBlock a = block(pa), b = block(pb);
        const PageBlock blocks[] = {a, b};
        // Both boxes are laid out against the same block array, because the gap depends on the
        // neighbour as well as on the block itself.
        const auto box_a = lay(blocks, whole(a, 0));
        const auto box_b = lay(blocks, whole(b, 1));
        const float text_bottom_a = box_a.galley_pos.y + box_a.galley->rect.height();
        // The gap has two parts, what box a leaves below its text and what box b puts above its
        // own. Only their sum is fixed, so the test does not say which box carries the margin.
        EXPECT_EQ(box_a.height - text_bottom_a + box_b.galley_pos.y, m10) << bottom << " " << top;
    }
}

TEST_F(LayoutTest, TextWidthIsAtLeastOne) {
    auto pb = parts({run("abcd", 0)});
    // A margin of 100 in a column of 50 would leave a negative width for the text.
    pb.properties.margins[3] = 100;
    const PageBlock b = block(pb);
    const PageBlock blocks[] = {b};
    const auto box = lay(blocks, whole(b), 50);
    ASSERT_TRUE(box.galley);
    EXPECT_EQ(box.galley->job->wrap_width, 1);
    // Each character is 8 wide and cannot share a width of 1, so the four letters take a row each.
    EXPECT_EQ(box.galley->rows.size(), 4u);
}

TEST_F(LayoutTest, PreformattedLinesKeepTheirLength) {
    // At 8 points a character, 100 characters make 800 and overflow the width of 400, while 50
    // make exactly 400 and must not count as overflowing.
    for (const std::size_t len : {100u, 50u}) {
        const PageBlock b = paragraph({run(std::string(len, 'x'), 0)}, 0, PageBlock::Kind::Preformatted);
        const PageBlock blocks[] = {b};
        const auto box = lay(blocks, whole(b), 400);
        ASSERT_TRUE(box.galley);
        // Preformatted text is not wrapped in either case; the excess is reported in overflow
        // instead.
        EXPECT_EQ(box.galley->rows.size(), 1u);
        if (len == 100)
            EXPECT_EQ(box.overflow, std::optional<float>(800));
        else
            EXPECT_FALSE(box.overflow);
    }
}

TEST_F(LayoutTest, OwnLineBreakingTurnsAnOverflowingSpaceIntoANewline) {
    // At width 40, the space after "aaaaa" runs from 40 to 48 and is the first character past the
    // limit, so it becomes a newline and leaves no glyph. After "aaaa" the space ends at 40 and
    // still fits; the first b crosses, the text stays as it was and the space remains on its row.
    struct Case {
        const char* text;
        std::vector<std::string> rows;
        bool rewritten;
    } cases[] = {
        {"aaaaa bbbb", {"aaaaa", "bbbb"}, true},  // the space is the first to cross 40.5
        {"aaaa bbbb", {"aaaa ", "bbbb"}, false},  // a letter crosses: the text layer breaks at the space
        {"abcdefgh-ijk", {"abcdefgh-", "ijk"}, false},
        {"abc.defghijk", {"abc.", "defghijk"}, false},
    };
    for (const auto& c : cases) {
        const PageBlock b = paragraph({run(c.text, 0)});
        const PageBlock blocks[] = {b};
        // The hyphen and full stop cases get 80 instead of 40: "abcdefgh-" is 72 wide and fits,
        // and the row breaks after the mark, not in the middle of a word.
        const float width = std::string_view(c.text).find('-') != std::string_view::npos ||
                                    std::string_view(c.text).find('.') != std::string_view::npos
                                ? 80
                                : 40;
        const auto box = lay(blocks, whole(b), width);
        ASSERT_TRUE(box.galley) << c.text;
        EXPECT_EQ(row_texts(*box.galley), c.rows) << c.text;
        // A newline in the job's text shows that the layout rewrote the space itself; without one,
        // the text layer chose the break.
        EXPECT_EQ(box.galley->job->text.find('\n') != std::string::npos, c.rewritten) << c.text;
    }
}

TEST_F(LayoutTest, LinksAndTheirUnderlines) {
    RunProperties underlined{};
    underlined.underline = 1;
    const PageBlock b = paragraph({run("see ", 0), run("here", 0, 3, underlined), run("there", 0, 4), run(" now", 0)});
    const PageBlock blocks[] = {b};
    const auto box = lay(blocks, whole(b));
    ASSERT_EQ(box.links.size(), 2u);
    // "see " takes 4 × 8 = 32 points, so "here" spans 32 to 64, and the area is as high as the
    // row, 19.
    EXPECT_EQ(box.links[0], (LinkArea{{{32, 0}, {64, 19}}, 3}));
    EXPECT_EQ(box.links[1].link, 4);
    EXPECT_EQ(box.links[1].rect.min.x, 64);
    // "there" is a link without underline: it gets an area to click but no mark.
    ASSERT_EQ(box.line_marks.size(), 1u);  // the dotted underline of the link, merged over its glyphs
    EXPECT_EQ(box.line_marks[0].kind, LineMark::Kind::Dotted);
    EXPECT_EQ(box.line_marks[0].start.x, 32);
    EXPECT_EQ(box.line_marks[0].end.x, 64);
    EXPECT_EQ(box.line_marks[0].width, 1);

    // A link that wraps gives one area per row.
    const PageBlock wrapped = paragraph({run("aaaa bbbb", 0, 7, underlined)});
    // At width 40 the row holds "aaaa" and its space, and "bbbb" moves to the second row.
    const PageBlock blocks2[] = {wrapped};
    const auto box2 = lay(blocks2, whole(wrapped), 40);
    ASSERT_EQ(box2.links.size(), 2u);
    EXPECT_EQ(box2.links[0].link, 7);
    EXPECT_EQ(box2.links[1].rect.min.y, box2.galley->rows[1].pos.y);
    // Its underline stops at "aaaa": the space where the line broke is not underlined.
    ASSERT_EQ(box2.line_marks.size(), 2u);
    const auto& row0 = box2.galley->rows[0];
    // The fifth glyph is the space, still on the row. The index 3 used below is therefore the last
    // letter and not the last glyph.
    ASSERT_EQ(row0.glyphs.size(), 5u);
    EXPECT_FLOAT_EQ(box2.line_marks[0].end.x, row0.pos.x + row0.glyphs[3].max_x());
}

// Rules are paragraphs with RULE_FLAG and no text. They give fills and no galley, and they reuse
// ordinary paragraph fields for their size.
TEST_F(LayoutTest, HorizontalRules) {
    // In a column of 400, 50 percent is 200, centred from 100 to 300 and drawn one point further
    // right. A width of 0 means the full column. A thickness of 0 gives 2, and 40 is held to 15.
    struct Case {
        std::uint8_t flags;
        std::uint16_t width, thickness;
        Alignment align;
        float x0, x1, thick;
    } cases[] = {
        {RULE_FLAG | RULE_PERCENT, 50, 0, Alignment::Centre, 101, 301, 2},
        {RULE_FLAG, 0, 40, Alignment::Left, 1, 401, 15},
        {RULE_FLAG, 100, 1, Alignment::Right, 301, 400, 1},
    };
    for (const auto& c : cases) {
        // A lone line break does not count as text, so the paragraph is still drawn as a rule.
        auto pb = parts({LineBreak{}});
        auto& p = pb.properties;
        // With RULE_FLAG set, line_spacing holds the width, in percent if RULE_PERCENT is set too,
        // and first_line_indent holds the thickness.
        p.flags = c.flags, p.line_spacing = c.width, p.first_line_indent = static_cast<std::int16_t>(c.thickness);
        p.alignment = c.align;
        const PageBlock b = block(pb);
        const PageBlock blocks[] = {b};
        const auto box = lay(blocks, whole(b), 400);
        ASSERT_EQ(box.fills.size(), 1u);
        EXPECT_EQ(box.fills[0].rect.min.x, c.x0);
        // The one-point shift would carry the full-width rule to 401; its right end is cut at the
        // column.
        EXPECT_EQ(box.fills[0].rect.max.x, std::min(c.x1, 400.0f));
        EXPECT_EQ(box.fills[0].rect.height(), c.thick);
        EXPECT_FALSE(box.galley);
    }
    // Dark theme: a thick rule is a hollow outline in the text colour.
    auto pb = parts({});
    pb.properties.flags = RULE_FLAG;
    const PageBlock b = block(pb);
    // Changes the fixture's style for the rest of this test, so the light cases have to come
    // first.
    apply_theme(style, true);
    const PageBlock blocks[] = {b};
    const auto box = lay(blocks, whole(b));
    // Four fills are the four sides of the outline, where the light theme draws a single one.
    ASSERT_EQ(box.fills.size(), 4u);
    EXPECT_EQ(box.fills[0].colour, style.text);
    // A rule paragraph with text is an ordinary paragraph.
    auto pt = parts({run("text", 0)});
    pt.properties.flags = RULE_FLAG;
    const PageBlock t = block(pt);
    const PageBlock blocks2[] = {t};
    EXPECT_TRUE(lay(blocks2, whole(t)).galley);
}

TEST_F(LayoutTest, ListMarks) {
    using K = read::page::ListLabel::Kind;
    // The text of a list item starts 12 steps in, and its mark ends 6 steps to the left of that.
    const float x_t = size_step_px(12, style.scale_word());
    const float x_r = x_t - size_step_px(6, style.scale_word());

    auto pbullet = parts({run("item", 0)});
    pbullet.label.kind = K::Bullet;
    const PageBlock bullet = block(pbullet);
    const PageBlock b1[] = {bullet};
    auto box = lay(b1, whole(bullet));
    EXPECT_EQ(box.bullet.shape, MarkShape::Shape::Disc);
    // With A = 16 the disc is 3 × 16 / 8 = 6 wide, and its top lies 9 × 16 / 16 = 9 above the
    // baseline.
    EXPECT_EQ(box.bullet.rect.width(), 6);  // A = 16: ⌊3A/8⌋
    EXPECT_EQ(box.bullet.rect.max.x, x_r);
    const float baseline = box.galley_pos.y + box.galley->rows[0].glyphs[0].pos.y;
    EXPECT_EQ(baseline - box.bullet.rect.min.y, 9);  // ⌊9A/16⌋
    EXPECT_EQ(box.galley_pos.x, x_t);

    struct Case {
        const char* text;
        bool shown;
    } cases[] = {{"3. Three", false}, {"Three", true}, {"  3.rest", false}};
    for (const auto& c : cases) {
        auto pn = parts({run(c.text, 0)});
        pn.label.kind = K::Number;
        pn.label.number = 3;
        const PageBlock n = block(pn);
        const PageBlock bn[] = {n};
        box = lay(bn, whole(n));
        EXPECT_EQ(static_cast<bool>(box.mark_galley), c.shown) << c.text;
        if (box.mark_galley) {
            // Right-aligned 6 left of the text, but never starting left of the slice, where the
            // reading area's edge would cut it off.
            EXPECT_EQ(box.mark_pos.x, std::max(x_r - box.mark_galley->rect.width(), 0.0f)) << c.text;
        }
        EXPECT_EQ(box.galley_pos.x, x_t) << c.text;  // indented whether shown or not
    }

    // A wide number on an item without a left margin starts at the slice's edge, whole.
    auto pwide = parts({run("Item", 0)});
    pwide.label.kind = K::Number;
    pwide.label.number = 12345;
    const PageBlock wide = block(pwide);
    const PageBlock bw[] = {wide};
    box = lay(bw, whole(wide));
    ASSERT_TRUE(box.mark_galley);
    // Makes sure the number really is too wide: aligned to the right, it would start at a negative
    // x, so the 0 below comes from the clamp.
    EXPECT_GT(box.mark_galley->rect.width(), x_r);
    EXPECT_EQ(box.mark_pos.x, 0);

    // A label made of the paragraph's leading runs: they leave the text.
    auto pitems = parts({run("iv)", 0), run(" text", 0)});
    pitems.label.kind = K::Text;
    pitems.label.text = "iv";
    // The first 3 characters, "iv)", belong to the label. The mark shows those runs as they were
    // written, with the bracket that label.text lacks.
    pitems.label_end = 3;
    const PageBlock items = block(pitems);
    const PageBlock bi[] = {items};
    box = lay(bi, whole(items));
    ASSERT_TRUE(box.mark_galley);
    EXPECT_EQ(row_texts(*box.mark_galley), std::vector<std::string>{"iv)"});
    // The space after the label stays in the text; only the part before label_end is taken out.
    EXPECT_EQ(box.galley->job->text, " text");
}

// Scrolling relies on slice heights, so cutting a long paragraph must not change its total height.
// The comparison is exact, without tolerance.
TEST_F(LayoutTest, SliceHeightsAddUpToTheWholeParagraph) {
    std::vector<BlockItem> items;
    for (int i = 0; i < 300; ++i) {
        items.emplace_back(std::in_place_type<TextRun>, run("line of text number " + std::to_string(i) + " here", 0));
        items.emplace_back(std::in_place_type<LineBreak>);
    }
    const PageBlock b = paragraph(std::move(items));
    const PageBlock blocks[] = {b};
    const auto slices = split_into_slices(blocks);
    // Without a second slice the sum below would compare the paragraph with itself.
    ASSERT_GT(slices.size(), 1u);
    float sum = 0;
    for (const auto& s : slices) sum += lay(blocks, s).height;
    EXPECT_EQ(sum, lay(blocks, whole(b)).height);
    // Each line ends in "here", so a last character of e shows that the line break at the cut was
    // left out of the slice. Kept, it could add an empty row and spoil the sum.
    EXPECT_EQ(lay(blocks, slices[0]).galley->job->text.back(), 'e');  // no trailing newline
}

TEST_F(LayoutTest, DarkThemeDropsBackgroundsAndColoursBorders) {
    auto pb = parts({run("text", 0)});
    // The span covers the whole paragraph and carries a background and one border, while the
    // paragraph has a background of its own. The span's two colours come out as fills, the
    // paragraph's in box.background.
    GroupSpan s;
    s.start = pb.start, s.end = pb.end;
    s.properties.background = read::props::colour_word(200, 0, 0);
    s.properties.borders[0] = {read::props::colour_word(0, 0, 255), 2, 1};
    pb.spans = {s};
    pb.properties.background = read::props::colour_word(0, 200, 0);
    const PageBlock b = block(pb);
    const PageBlock blocks[] = {b};
    auto box = lay(blocks, whole(b));
    ASSERT_EQ(box.fills.size(), 2u);
    EXPECT_EQ(box.fills[0].colour, Color32::rgb(200, 0, 0));
    EXPECT_EQ(box.fills[1].colour, Color32::rgb(0, 0, 255));
    EXPECT_EQ(box.background, Color32::rgb(0, 200, 0));
    apply_theme(style, true);
    box = lay(blocks, whole(b));
    // The border alone is left, redrawn in the theme's text colour; the blue from the document is
    // not used.
    ASSERT_EQ(box.fills.size(), 1u);
    EXPECT_EQ(box.fills[0].colour, style.text);
    EXPECT_FALSE(box.background);
}

// Checks nesting at three levels: spans give fills, the paragraph gives box.background and a run
// gives the background of its text section. A colour word of 0 means that no background was set.
TEST_F(LayoutTest, EachBackgroundLiesOverItsParentsWhateverItsColour) {
    using read::props::colour_word;
    const Color32 green = Color32::rgb(12, 75, 51), white = Color32::rgb(255, 255, 255);
    struct Case {
        const char* shows;
        std::vector<std::uint32_t> spans;  // outermost first
        std::uint32_t block, run;
        std::vector<Color32> fills;
        std::optional<Color32> background, run_background;
    } cases[] = {
        {"a white box inside a dark green one",
         {colour_word(12, 75, 51), colour_word(255, 255, 255)},
         0,
         0,
         {green, white},
         std::nullopt,
         std::nullopt},
        {"a green box inside a white one",
         {colour_word(255, 255, 255), colour_word(12, 75, 51)},
         0,
         0,
         {white, green},
         std::nullopt,
         std::nullopt},
        {"a white paragraph inside a green box",
         {colour_word(12, 75, 51)},
         colour_word(255, 255, 255),
         0,
         {green},
         white,
         std::nullopt},
        {"a white run in a green paragraph", {}, colour_word(12, 75, 51), colour_word(255, 255, 255), {}, green, white},
    };
    for (const auto& c : cases) {
        RunProperties r{};
        r.background_colour = c.run;
        auto pb = parts({run("text", 0, {}, r)});
        // The spans all cover the same range, so nothing but their order says which one is
        // outside. The fills must keep that order, or the outer colour would hide the inner one.
        for (const std::uint32_t word : c.spans) {
            GroupSpan s;
            s.start = pb.start, s.end = pb.end;
            s.properties.background = word;
            pb.spans.push_back(s);
        }
        pb.properties.background = c.block;
        const PageBlock b = block(pb);
        const PageBlock blocks[] = {b};
        const auto box = lay(blocks, whole(b));
        std::vector<Color32> fills;
        for (const auto& f : box.fills) fills.push_back(f.colour);
        EXPECT_EQ(fills, c.fills) << c.shows;
        EXPECT_EQ(box.background, c.background) << c.shows;
        ASSERT_TRUE(box.galley) << c.shows;
        const auto& format = box.galley->job->sections[0].format;
        // A run without a background has a transparent one in its format, so the missing value is
        // compared as transparent.
        EXPECT_EQ(format.background, c.run_background.value_or(Color32::transparent())) << c.shows;
    }
}

TEST_F(LayoutTest, UnderlinesStopWhereTheUnderlinedTextStops) {
    RunProperties u{};
    u.underline = 1;
    using Span = std::pair<float, float>;
    // The positions follow from 8 points a character: "le premier" ends at 80, " puis " at 128 and
    // "le second" at 200. Neighbouring underlines merge even across two different links, so "un"
    // and "deux" give one mark from 0 to 48.
    struct Case {
        const char* shows;
        std::vector<BlockItem> items;
        std::vector<Span> marks;  // start and end x of each underline
    } cases[] = {
        {"plain text between two links on a row stays plain",
         {run("le premier", 0, 1, u), run(" puis ", 0), run("le second", 0, 2, u)},
         {{0, 80}, {128, 200}}},
        {"plain text between two underlined runs stays plain",
         {run("ab", 0, {}, u), run(" cd ", 0), run("ef", 0, {}, u)},
         {{0, 16}, {48, 64}}},
        {"two links side by side draw one line", {run("un", 0, 1, u), run("deux", 0, 2, u)}, {{0, 48}}},
    };
    for (const auto& c : cases) {
        const PageBlock b = paragraph(c.items);
        const PageBlock blocks[] = {b};
        const auto box = lay(blocks, whole(b));
        std::vector<Span> marks;
        for (const auto& m : box.line_marks) marks.emplace_back(m.start.x, m.end.x);
        EXPECT_EQ(marks, c.marks) << c.shows;
    }
}

// In the fixture no face counts as found at first, so bold has to be imitated by drawing the bold
// text a second time from an overlay galley.
TEST_F(LayoutTest, MissingBoldFaceGetsAnOverlay) {
    RunProperties bold{};
    bold.bold = 1;
    const PageBlock b = paragraph({run("plain ", 0), run("bold", 0, {}, bold)});
    const PageBlock blocks[] = {b};
    auto box = lay(blocks, whole(b));
    ASSERT_TRUE(box.overlay_galley);
    const auto& secs = box.overlay_galley->job->sections;
    // The overlay lays out the plain run too, so the bold one keeps its place, but makes it
    // transparent so that only the bold text is drawn twice.
    EXPECT_EQ(secs[0].format.color, Color32::transparent());
    EXPECT_EQ(secs[1].format.color, style.text);
    // Once every face counts as found, the real bold is used and the overlay must go, or the text
    // would be thickened twice.
    style.fonts.found.fill(true);
    EXPECT_FALSE(lay(blocks, whole(b)).overlay_galley);
}

TEST_F(LayoutTest, ImagesAloneOnARowLoseTheirDescent) {
    // Here and below, the image is smaller than the column, so its size of 30 by 20 must come
    // through unscaled.
    ImageItem im;
    im.width = 30, im.height = 20;
    const PageBlock alone = paragraph({im, LineBreak{}, run("text", 0)});
    const PageBlock with_text = paragraph({run("ab", 0), im});
    for (const auto* b : {&alone, &with_text}) {
        const PageBlock blocks[] = {*b};
        const auto box = lay(blocks, whole(*b));
        ASSERT_EQ(box.images.size(), 1u);
        const auto& p = box.images[0];
        EXPECT_EQ(p.box.width(), 30);
        EXPECT_EQ(p.box.height(), 20);
        const float row_bottom = box.galley->rows[0].pos.y + box.galley->rows[0].size.y;
        // An image stands on the baseline. Next to text, the row keeps the descent of 19 − 16 = 3
        // below it; alone, the image reaches the bottom of the row and leaves no gap.
        EXPECT_EQ(row_bottom - p.box.max.y, b == &alone ? 0.0f : 3.0f) << (b == &alone ? "alone" : "with text");
    }
}

TEST_F(LayoutTest, AnImageWiderThanTheColumnIsScaledDownToIt) {
    struct Case {
        const char* shows;
        std::uint16_t w, h;
        float column;
        float want_w, want_h;
    };
    // The diagram is twice as wide as its column, so both sides are halved: 600 by 700 becomes 300
    // by 350. Only a width above the column is scaled; an equal one is left alone, and a small
    // image is not enlarged.
    const Case cases[] = {
        {"a diagram wider than the column fits it, proportions kept", 600, 700, 300, 300, 350},
        {"an image that fits keeps its size", 200, 100, 300, 200, 100},
        {"an image as wide as the column keeps its size", 300, 30, 300, 300, 30},
    };
    for (const Case& c : cases) {
        ImageItem im;
        im.width = c.w, im.height = c.h;
        const PageBlock b = paragraph({im});
        const PageBlock blocks[] = {b};
        const auto box = lay(blocks, whole(b), c.column);
        ASSERT_EQ(box.images.size(), 1u) << c.shows;
        EXPECT_EQ(box.images[0].width, c.want_w) << c.shows;
        EXPECT_EQ(box.images[0].height, c.want_h) << c.shows;
        // The placed box must shrink with the stated size, or the row would keep room for the
        // original height.
        EXPECT_EQ(box.images[0].box.height(), c.want_h) << c.shows;
    }
}

}  // namespace
}  // namespace folivex::reader::layout

namespace folivex::reader::layout {
namespace {

using namespace testing;

// The default width of 1000 is far more than these texts need, so rows end only at their newlines.
GalleyPtr laid(platform::text::TextMeasurer& m, const char* text, float ppp_width = 1000) {
    LayoutJob job;
    job.wrap_width = ppp_width;
    job.append(text, 0, TextFormat{});  // 14-point text: 7 points a character
    return platform::text::layout(m, std::move(job));
}

TEST(GalleyFixUps, AlignmentAndLineSpacing) {
    // Two pixels to the point put positions on a grid of half points, which the expected values
    // below depend on.
    platform::text::FixedMeasurer m(2.0f);
    const GalleyPtr g = laid(m, "abc\nabcdefghij");
    // Centre: (100 − 21) / 2 = 39.5 stays on the half-point grid of ppp 2.
    auto c = align_rows(g, Alignment::Centre, {}, 100);
    EXPECT_EQ(c->rows[0].pos.x, 39.5f);
    // Ten characters of 7 points make 70, and (100 − 70) / 2 = 15.
    EXPECT_EQ(c->rows[1].pos.x, 15);
    // A row wider than the width, a left alignment or an infinite width move nothing.
    EXPECT_EQ(align_rows(g, Alignment::Right, {}, 50)->rows[1].pos.x, 0);
    // These results are compared with g itself, and later checks measure from it again, so the
    // functions must leave the galley they are given unchanged.
    EXPECT_EQ(align_rows(g, Alignment::Left, {}, 100), g);
    EXPECT_EQ(align_rows(g, Alignment::Centre, {}, std::numeric_limits<float>::infinity()), g);
    // The width of a replaced space counts at the end of its row.
    const std::pair<std::uint64_t, float> extra[] = {{3, 7}};
    // The pair gives position 3, the end of "abc", and the 7 points of the space replaced there.
    // The row starts at 72 instead of 79, as if the space were still on it.
    EXPECT_EQ(align_rows(g, Alignment::Right, extra, 100)->rows[0].pos.x, 100 - 21 - 7);

    EXPECT_EQ(apply_line_height(g, 0), g);
    // The line height is a minimum: it can make a row taller but never shorter.
    EXPECT_EQ(apply_line_height(g, 5), g);  // smaller than every row
    const float h = g->rows[0].size.y;
    auto spaced = apply_line_height(g, h + 10.2f);
    EXPECT_EQ(spaced->rows[0].size.y, h + 10);  // 10.2 snapped to the half-point grid
    // The second row starts where the enlarged first one ends, so the added height pushes down
    // what follows.
    EXPECT_EQ(spaced->rows[1].pos.y, h + 10);
    // The extra 10 goes above the text: the glyphs move down by all of it and the space below them
    // does not change.
    EXPECT_EQ(spaced->rows[0].glyphs[0].pos.y, g->rows[0].glyphs[0].pos.y + 10);
}

TEST_F(LayoutTest, SuperscriptsAreRaisedByThePreviousRunOnTheLine) {
    RunProperties sup{};
    sup.superscript = 1;
    // Two superscript runs follow each other, so the second one has a raised run before it and not
    // plain text.
    const PageBlock b = paragraph({run("x", 0), run("2", 0, {}, sup), run("3", 0, {}, sup)});
    const PageBlock blocks[] = {b};
    const auto box = lay(blocks, whole(b));
    const auto& glyphs = box.galley->rows[0].glyphs;
    ASSERT_EQ(glyphs.size(), 3u);
    // A = 16: the first superscript rises by half the plain ascent, the
    // second by half of the first one's raised ascent (16 + 9).
    EXPECT_EQ(glyphs[0].pos.y - glyphs[1].pos.y, 8);
    // Checks the direction only: the second superscript must stay above the plain baseline, by an
    // amount left open here.
    EXPECT_GT(glyphs[0].pos.y - glyphs[2].pos.y, 0);
    // The raised glyphs reach above the plain ascent, so the row must grow beyond its usual 19 to
    // hold them.
    EXPECT_GT(box.galley->rows[0].size.y, 19);
}

}  // namespace
}  // namespace folivex::reader::layout
