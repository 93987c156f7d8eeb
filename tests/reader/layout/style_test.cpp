// Text scale, point lengths, pixel sizes, text formats, slicing and block edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "layout_support.hpp"
#include "reader/layout/edges.hpp"
#include "reader/layout/text_format.hpp"

namespace folivex::reader::layout {
namespace {

using namespace testing;

// The step sits in bits 8 to 15 and the magnification from bit 16 up. Bit 0 stays clear, which
// marks a relative scale, so rel(2) is 0x00010200.
constexpr std::uint32_t rel(std::uint32_t step, std::uint32_t mag = 1) { return step << 8 | mag << 16; }
// Same layout with bit 0 set, which makes the scale absolute: abs_(3) is 0x00010301.
constexpr std::uint32_t abs_(std::uint32_t step, std::uint32_t mag = 1) { return 1 | step << 8 | mag << 16; }

// Size code 0 stands for the 12-point base size, so step 2 gives 12 × 96 / 72 = 16 pixels. An
// absolute scale goes by step and magnification alone: step 0 is 24 pixels, and four times that is
// 96. Magnification bytes 0 and 9 are pulled into the range 1 to 4, and only bit 0 of the low byte
// picks the mode, so 0xFE still counts as relative.
TEST(TextSize, PixelSizesBySizeCodeAndScale) {
    struct Case {
        const char* what;
        std::uint8_t code;
        std::uint32_t scale;
        float px;
    } cases[] = {
        {"base size, step 2", 0, rel(2), 16},          {"base size, step 0", 0, rel(0), 23},
        {"size 24, step 0", 24, rel(0), 47},           {"size 1, step 7", 1, rel(7), 1},
        {"absolute step 0, mag 4", 0, abs_(0, 4), 96}, {"mag byte 9 counts as 4", 0, abs_(0, 9), 96},
        {"mag byte 0 counts as 1", 0, abs_(0, 0), 24}, {"absolute ignores size 8", 8, abs_(3), 13},
        {"absolute ignores size 40", 40, abs_(3), 13}, {"ignored bits of the mode byte", 0, 0xFE | rel(2), 16},
    };
    for (const auto& c : cases) EXPECT_EQ(text_size_px(c.code, c.scale), c.px) << c.what;
    // One entry per step at magnification 1. The two tables agree only at steps 2, 3 and 4, so a
    // mix-up of the two modes shows at the other steps.
    const float relative[] = {23, 20, 16, 13, 11, 8, 7, 5}, absolute[] = {24, 19, 16, 13, 11, 9, 8, 7};
    for (std::uint32_t s = 0; s < 8; ++s) {
        EXPECT_EQ(text_size_px(0, rel(s)), relative[s]) << s;
        EXPECT_EQ(text_size_px(0, abs_(s)), absolute[s]) << s;
    }
}

TEST(TextSize, PointLengthsAndPackedScale) {
    EXPECT_EQ(size_step_px(0, rel(2)), 0);
    EXPECT_EQ(size_step_px(1, rel(7)), 1);  // 38 / 72 rounds down to 0, kept at 1
    // 10 × 96 / 72 = 13.3, cut to 13.
    EXPECT_EQ(size_step_px(10, rel(2)), 13);
    // The magnification is a further factor: 12 × 96 × 2 / 72 = 32.
    EXPECT_EQ(size_step_px(12, rel(2, 2)), 32);
    // A zero length stays 0 in size_step_px, while this variant raises it to 1.
    EXPECT_EQ(size_step_px_min1(0, rel(2)), 1);
    // The top byte 0x03 is dropped, and the magnification byte is kept raw as 0xFF: unpack does
    // not clamp. The clamp to 4 belongs to magnification_of.
    EXPECT_EQ((TextScale::unpack(0x03FF0501u)), (TextScale{true, 5, 0xFF}));
    EXPECT_EQ(TextScale::magnification_of(0x00FF0000u), 4u);
    EXPECT_EQ((TextScale{false, 6, 3}).packed(), rel(6, 3));
}

TEST(TextFormatTest, FacesColoursAndMarkers) {
    // The registry is one shared instance, so it is emptied before metrics are checked. Otherwise
    // faces registered by another test could change the line heights expected below.
    FontRegistry::instance().replace({});
    LayoutStyle s = default_style();
    RunProperties r{};
    r.family = 9;  // 9 modulo 8: monospace
    auto f = text_format(r, 0, 0, 0, s, 1.0f);
    EXPECT_EQ(f.format.family, "folivex-mono");
    EXPECT_EQ(f.line_height, 19);  // absent face at 16 px: height 19, gap 0

    r = {};
    r.bold = 1, r.italic = 1;
    f = text_format(r, 0, 0, 0, s, 1.0f);
    // Bold and italic together choose the face by name, but the italics flag follows the italic
    // bit alone, as the check with only bold left shows.
    EXPECT_EQ(f.format.family, "folivex-sans-bold-italic");
    EXPECT_TRUE(f.format.italics);
    r.italic = 0;
    EXPECT_FALSE(text_format(r, 0, 0, 0, s, 1.0f).format.italics);  // bold is simulated elsewhere

    r = {};
    r.text_colour = read::props::colour_word(255, 0, 0);
    r.background_colour = read::props::colour_word(255, 255, 0);
    f = text_format(r, 0, 0, 0, s, 1.0f);
    EXPECT_EQ(f.format.color, Color32::rgb(255, 0, 0));
    EXPECT_EQ(f.format.background, Color32::rgb(255, 255, 0));
    // The theme is applied to a copy because the later checks still need the light style. In the
    // dark theme this plain run gives up its red for the theme's text colour and its yellow
    // background for a transparent one.
    LayoutStyle dark = s;
    apply_theme(dark, true);
    f = text_format(r, 0, 0, 0, dark, 1.0f);
    EXPECT_EQ(f.format.color, dark.text);
    EXPECT_EQ(f.format.background, Color32::transparent());

    r = {};
    r.underline = 1;
    EXPECT_EQ(text_format(r, 0, 0, 0, s, 1.0f).format.underline, (platform::text::Stroke{0, s.text}));
    // With the fourth argument at 1 the stroke width becomes -1 and its colour that of the page,
    // so the width of an underline can be negative.
    EXPECT_EQ(text_format(r, 0, 0, 1, s, 1.0f).format.underline, (platform::text::Stroke{-1, s.page_fill}));
    // The page colour shows too: the run may lie on a block of another colour.
    r.background_colour = read::props::colour_word(255, 255, 255);
    EXPECT_EQ(text_format(r, 0, 0, 1, s, 1.0f).format.background, Color32::rgb(255, 255, 255));

    r = {};
    r.superscript = 1;
    // Both shifts are cut to whole pixels: 9.6 gives 9 and 6.4 gives 6, so the two lines are 28
    // and 25 high where a plain one is 19.
    EXPECT_EQ(text_format(r, 0, 0, 0, s, 1.0f).line_height, 19 + 9);  // + 6 × 16 / 10
    // The superscript bit is cleared so that the subscript's shift is measured alone.
    r.superscript = 0, r.subscript = 1;
    EXPECT_EQ(text_format(r, 0, 0, 0, s, 1.0f).line_height, 19 + 6);  // + 6 × 16 / 15
    r = {};
    r.strike_out = 1;
    EXPECT_EQ(text_format(r, 0, 0, 0, s, 1.0f).format.strikethrough.width, 1.0f);
}

TEST(TextFormatTest, LinksStandOutFromTheTextInBothThemes) {
    FontRegistry::instance().replace({});
    // A link as the converter writes it: underlined, in the page's link colour.
    RunProperties link{};
    link.underline = 1;
    link.text_colour = read::props::colour_word(0, 0, 238);
    for (const bool dark : {false, true}) {
        LayoutStyle s = default_style();
        apply_theme(s, dark);
        // A run without properties in the same style serves as the reference, so the check does
        // not depend on the exact colours of a theme.
        const auto text = text_format(RunProperties{}, 0, 0, 0, s, 1.0f).format.color;
        const auto f = text_format(link, 0, 0, 1, s, 1.0f).format;
        EXPECT_NE(f.color, text) << (dark ? "dark" : "light");
        EXPECT_NE(f.color, s.page_fill) << (dark ? "dark" : "light");
    }
}

// The contrast ratio as the web's accessibility guidelines define it (WCAG
// 2), written out here apart from the reader's own.
double wcag_contrast(Color32 a, Color32 b) {
    // Undoes the sRGB curve for one channel. Values up to 10 take the linear branch (10 / 255 =
    // 0.039), and from 11 on (0.043) the power applies.
    const auto lin = [](std::uint8_t v) {
        const double c = v / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    // Relative luminance. The weights add up to 1, so white has luminance 1 and black 0, and green
    // counts far more than blue.
    const auto lum = [&](Color32 c) { return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b); };
    const double x = lum(a), y = lum(b);
    // Ordering by max and min makes the result independent of the argument order and never below
    // 1. The 0.05 keeps the divisor above zero on black: white on black gives 1.05 / 0.05 = 21.
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

TEST(ThemeContrast, TextAndLinksReadOnTheCurrentSearchHitInBothThemes) {
    FontRegistry::instance().replace({});
    // This link has no colour of its own, unlike the one in the previous test, so the colour
    // checked is the one text_format picks for it.
    RunProperties link{};
    link.underline = 1;
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        LayoutStyle s = default_style();
        apply_theme(s, dark);
        const Color32 text = text_format(RunProperties{}, 0, 0, 0, s, 1.0f).format.color.value();
        const Color32 link_colour = text_format(link, 0, 0, 1, s, 1.0f).format.color.value();
        // 4.5 is the ratio WCAG asks of normal-sized text at level AA. Text, links and the accent
        // colour all have to reach it on the fill of the hit, so changing hit_fill in a theme
        // means checking three pairs, and the page as a fourth.
        EXPECT_GE(wcag_contrast(text, s.hit_fill), 4.5);
        EXPECT_GE(wcag_contrast(link_colour, s.hit_fill), 4.5);
        EXPECT_GE(wcag_contrast(s.accent, s.hit_fill), 4.5);
        // The fill still shows on the page.
        EXPECT_GE(wcag_contrast(s.hit_fill, s.page_fill), 1.2);
    }
    // The contrast the reader computes agrees with the guideline's: white on
    // black is 21:1, a colour on itself 1:1.
    EXPECT_NEAR(contrast_ratio(Color32::rgb(255, 255, 255), Color32::rgb(0, 0, 0)), 21.0f, 1e-3f);
    EXPECT_NEAR(contrast_ratio(Color32::rgb(14, 107, 92), Color32::rgb(14, 107, 92)), 1.0f, 1e-6f);
}

// In the dark theme a heading keeps its own hue, lightened as far as reading requires, while body
// text takes the theme's colour. A run counts as a heading here through being bold or through its
// size.
TEST(ThemeContrast, HeadingsKeepAReadableColourInTheDarkTheme) {
    FontRegistry::instance().replace({});
    LayoutStyle dark = default_style();
    apply_theme(dark, true);
    struct Case {
        const char* what;
        Color32 own;
    };
    const Case cases[] = {
        {"a dark red heading", Color32::rgb(139, 26, 26)},
        {"a navy heading", Color32::rgb(0, 0, 128)},
        {"a mid blue heading", Color32::rgb(27, 79, 138)},
        {"pure red", Color32::rgb(255, 0, 0)},
        {"a light green that already reads", Color32::rgb(120, 220, 120)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool bold : {true, false}) {
            RunProperties r{};
            r.bold = bold ? 1 : 0;
            // One sign at a time: the bold run keeps the base size (code 0), and the larger run is
            // not bold. Each has to be enough by itself.
            r.size = bold ? 0 : 18;  // bold, or larger than the body's 12
            r.text_colour = read::props::colour_word(c.own.r, c.own.g, c.own.b);
            const Color32 f = text_format(r, 0, 0, 0, dark, 1.0f).format.color.value();
            // The same colour is used on the page and on a search hit, so it has to reach the
            // ratio on both fills.
            EXPECT_GE(wcag_contrast(f, dark.page_fill), 4.5);
            EXPECT_GE(wcag_contrast(f, dark.hit_fill), 4.5);
            // Still a colour: its strongest channel stays ahead of its weakest.
            EXPECT_GE(std::max({f.r, f.g, f.b}) - std::min({f.r, f.g, f.b}), 40)
                << int(f.r) << "," << int(f.g) << "," << int(f.b);
        }
    }
    // This green already has enough contrast, so it must come back unchanged to the last bit. An
    // adjustment applied to every heading would pass the loop above and fail here.
    const Color32 green = Color32::rgb(120, 220, 120);
    RunProperties r{};
    r.bold = 1;
    r.text_colour = read::props::colour_word(green.r, green.g, green.b);
    EXPECT_EQ(text_format(r, 0, 0, 0, dark, 1.0f).format.color, green) << "a colour that reads stays as it is";
    // Body text in a colour of its own still takes the theme's text colour.
    r.bold = 0;
    // Clearing the bold bit is the only change from the check before, so the bold bit alone
    // decides between the run's own green and the theme's text colour.
    EXPECT_EQ(text_format(r, 0, 0, 0, dark, 1.0f).format.color, dark.text);
}

TEST(TextFormatTest, PixelMetricsTakenAtThePhysicalSize) {
    FontRegistry::instance().replace({});
    const LayoutStyle s = default_style();
    // 16 points at 2 pixels per point: metrics of the 32-pixel face, halved.
    const auto f = text_format({}, 0, 0, 0, s, 2.0f);
    // Taking the metrics at 16 pixels and scaling them would miss the rounding done at 32. The
    // height is divided as a float, so an odd height gives a half pixel.
    EXPECT_EQ(f.line_height, static_cast<float>(line_metrics({}, 32).height) / 2);
}

// ---------------------------------------------------------------------------

PageBlock one_run(std::string text) { return paragraph({run(std::move(text), 0)}); }

// A run is cut after the first space found from byte 8192 of the slice on. Without one the slice
// may grow to 16384 bytes and is then cut there, so a run of 10000 bytes without spaces stays
// whole.
TEST(Slices, TextRunsAreCutAtWhiteSpaceOrCharacters) {
    struct Case {
        const char* what;
        PageBlock block;
        // An end lies just past the slice: {0, 8201} is inside run 0 after the space at 8200, and
        // {1, 0} is past the only run.
        std::vector<std::pair<std::uint32_t, std::uint32_t>> ends;  // (end item, end byte)
    };
    auto spaced = std::string(10000, 'x');
    spaced[8200] = ' ';
    // The two bytes of the accented letter are 8191 and 8192, so the search for a space begins
    // inside a character. The cut must still fall at 8201 and not split the letter.
    auto multibyte = std::string(8191, 'x') + "\u00e9" + std::string(8300, 'y');
    multibyte[8200] = ' ';
    Case cases[] = {
        {"space after byte 8192", one_run(spaced), {{0, 8201}, {1, 0}}},
        {"no space below 16384 bytes", one_run(std::string(10000, 'x')), {{1, 0}}},
        {"no space at all", one_run(std::string(20000, 'x')), {{0, 16384}, {1, 0}}},
        {"a character across byte 8192", one_run(multibyte), {{0, 8201}, {1, 0}}},
    };
    for (auto& c : cases) {
        const PageBlock blocks[] = {c.block};
        const auto slices = split_into_slices(blocks);
        // Fatal on purpose: the loop below indexes c.ends by slice number and would read past its
        // end if there were more slices than expected.
        ASSERT_EQ(slices.size(), c.ends.size()) << c.what;
        for (std::size_t i = 0; i < slices.size(); ++i)
            EXPECT_EQ(std::make_pair(slices[i].end_item, slices[i].end_byte), c.ends[i]) << c.what << " " << i;
        // Here first and last are flags for the ends of the block. A block that fits one slice has
        // both set on that slice.
        EXPECT_EQ(slices.front().first, 1) << c.what;
        EXPECT_EQ(slices.back().last, 1) << c.what;
    }
    // The 20 000-byte run leaves 3616 bytes for its second slice.
    const PageBlock big[] = {one_run(std::string(20000, 'x'))};
    EXPECT_EQ(split_into_slices(big)[1].bytes, 3616u);
}

// The limit counts bytes of the slice, not of the run. After 8000 bytes of the first run, 192 of
// the second reach 8192, and the next space is at 250, so the slice holds 8000 + 251 = 8251 bytes.
TEST(Slices, EarlierRunsCountTowardTheCut) {
    auto second = std::string(9000, 'y');
    second[250] = ' ';
    const PageBlock blocks[] = {paragraph({run(std::string(8000, 'x'), 0), run(second, 0)})};
    const auto slices = split_into_slices(blocks);
    ASSERT_EQ(slices.size(), 2u);
    EXPECT_EQ(slices[0].end_item, 1u);
    EXPECT_EQ(slices[0].end_byte, 251u);
    EXPECT_EQ(slices[0].bytes, 8251u);
    // The second slice resumes inside the same run, exactly where the first one ended.
    EXPECT_EQ(slices[1].start_item, 1u);
    EXPECT_EQ(slices[1].start_byte, 251u);
}

// A line break weighs one byte and closes the slice once the total reaches 4096: 4095 + 1 does,
// 4094 + 1 does not.
TEST(Slices, LineBreaksCloseHeavySlices) {
    for (const std::size_t before : {4094u, 4095u}) {
        const PageBlock blocks[] = {paragraph({run(std::string(before, 'x'), 0), LineBreak{}, run("tail", 0)})};
        const auto slices = split_into_slices(blocks);
        if (before == 4095) {
            ASSERT_EQ(slices.size(), 2u);
            // The break is item 1 and belongs to the slice it closes, so the end is item 2. It is
            // not counted in line_breaks, which stays 0 here but is 1 when the break lies inside
            // the slice.
            EXPECT_EQ(slices[0].end_item, 2u);
            EXPECT_EQ(slices[0].bytes, 4096u);
            EXPECT_EQ(slices[0].line_breaks, 0u);
        } else {
            ASSERT_EQ(slices.size(), 1u);
            EXPECT_EQ(slices[0].line_breaks, 1u);
        }
    }
}

TEST(Slices, OnlySlicesWithoutAnImageAreTextOnly) {
    // A heavy line closes each slice; the image lies in the middle one, the
    // last slice starts in the middle of a run cut at its space.
    auto cut = std::string(9000, 'y');
    cut[8500] = ' ';
    // In the middle slice the runs and the break add up to only 1 + 4090 + 1 = 4092 bytes, so it
    // reaches 4096 only because the image has a weight too.
    const PageBlock blocks[] = {paragraph({run(std::string(4095, 'x'), 0), LineBreak{}, ImageItem{}, run("a", 0),
                                           run(std::string(4090, 'x'), 0), LineBreak{}, run(cut, 0)})};
    const auto slices = split_into_slices(blocks);
    ASSERT_EQ(slices.size(), 4u);
    // Only the second slice holds the image. The last two are the halves of the cut run, split
    // after the space at 8500, and both count as text only.
    const std::uint8_t text_only[] = {1, 0, 1, 1};
    for (std::size_t i = 0; i < slices.size(); ++i) EXPECT_EQ(slices[i].text_only, text_only[i]) << i;
    EXPECT_EQ(slices[3].start_byte, 8501u);
}

TEST(Slices, EmptyBlocksAndTables) {
    PageBlock table;
    table.kind = PageBlock::Kind::Table;
    PageBlock empty;
    // An empty block still yields one text slice, and a table is a slice by itself. The table
    // block has no cells set up, so its kind alone has to decide.
    const PageBlock blocks[] = {empty, table};
    const auto slices = split_into_slices(blocks);
    ASSERT_EQ(slices.size(), 2u);
    EXPECT_EQ(slices[0], (PageSlice{PageSlice::Kind::Text, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(slices[1].kind, PageSlice::Kind::Table);
    EXPECT_EQ(slices[1].block, 1u);
}

// Whatever the mix of runs, breaks and images, the slices must cover the block once: no item or
// byte lost or repeated at a cut.
TEST(Slices, SlicesFollowEachOtherWithoutGaps) {
    std::vector<BlockItem> items;
    for (int i = 0; i < 400; ++i) {
        items.emplace_back(std::in_place_type<TextRun>, run(std::string(37, 'a' + i % 26) + " \u00e9t\u00e9", 0));
        if (i % 3 == 0) items.emplace_back(std::in_place_type<LineBreak>);
        if (i % 50 == 0) items.emplace_back(std::in_place_type<ImageItem>);
    }
    // With no space in 30000 bytes, this run can only be cut at the hard limit, so that kind of
    // cut is covered along with those at line breaks.
    items.emplace_back(std::in_place_type<TextRun>, run(std::string(30000, 'z'), 0));
    const PageBlock blocks[] = {paragraph(std::move(items))};
    const auto slices = split_into_slices(blocks);
    ASSERT_GT(slices.size(), 3u);
    for (std::size_t i = 1; i < slices.size(); ++i) {
        const auto& a = slices[i - 1];
        const auto& b = slices[i];
        // The item and the byte are compared together, since a cut can fall between items or
        // inside a run.
        EXPECT_EQ(std::make_pair(b.start_item, b.start_byte), std::make_pair(a.end_item, a.end_byte)) << i;
        EXPECT_EQ(b.first, 0);
        EXPECT_EQ(a.last, 0);
    }
}

// ---------------------------------------------------------------------------

GroupSpan span(std::uint32_t start, std::uint32_t end, std::int8_t top, std::uint8_t border_width = 0) {
    GroupSpan s;
    s.start = start, s.end = end;
    // The margin is signed but stored in an unsigned byte, so a negative one keeps its bit
    // pattern: -1 is stored as 255.
    s.properties.margins[0] = static_cast<std::uint8_t>(top);
    // Index 0 is the top side. The last field is the line style: it is 0 for a zero width, so such
    // a span has no border to stop margins from collapsing.
    s.properties.borders[0] = {0, border_width, static_cast<std::uint8_t>(border_width ? 1 : 0)};
    return s;
}

TEST(BlockEdgesTest, NestedMarginsCollapseUntilABorder) {
    const std::uint32_t scale = rel(2);
    auto pb = parts({run("text", 0)});
    // Both spans cover all four bytes of the text, so they are nested around the same block, the
    // first one outermost.
    pb.spans = {span(0, 4, 10), span(0, 4, 20)};
    PageBlock b = block(pb);
    auto e = block_edges(block_context(b.paragraph, 0), 1, 1, scale);
    // Collapsed margins take the larger value and not the sum: 20 points give 26 pixels, where
    // adding both would give 39.
    EXPECT_EQ(e.top_margin, size_step_px(20, scale));
    EXPECT_EQ(e.top_inner, 0);

    pb.spans = {span(0, 4, 10, 2), span(0, 4, 20)};
    b = block(pb);
    e = block_edges(block_context(b.paragraph, 0), 1, 1, scale);
    EXPECT_EQ(e.top_margin, size_step_px(10, scale));
    // The outer border keeps the margins apart. Outside it remain 10 points (13 pixels); inside
    // come the border's 2 pixels and the inner margin's 26, together 28.
    EXPECT_EQ(e.top_inner, size_step_px(2, scale) + size_step_px(20, scale));

    // Not the block's first slice: the top side does not count.
    EXPECT_EQ(block_edges(block_context(b.paragraph, 0), 0, 1, scale), BlockEdges{});
    // Inside a cell only the innermost span counts.
    EXPECT_EQ(block_edges(block_context(b.paragraph, 1), 1, 1, scale).top_margin, size_step_px(20, scale));
}

TEST(BlockEdgesTest, AnyPaddingAddsAtLeastOnePixel) {
    auto pb = parts({run("text", 0)});
    GroupSpan s = span(0, 4, 0);
    // Only the right side has padding, yet top and bottom each gain a pixel.
    s.properties.paddings = {0, 5, 0, 0};
    pb.spans = {s};
    const PageBlock b = block(pb);
    const auto e = block_edges(block_context(b.paragraph, 0), 1, 1, rel(2));
    EXPECT_EQ(e.top_inner, 1);
    EXPECT_EQ(e.bottom_inner, 1);
}

TEST(BlockEdgesTest, BorderRectanglesSkipMissingEdges) {
    read::props::Borders edges{};
    // The low byte of the colour word holds flags and the colour starts at bit 8. Flag 1 means an
    // own colour and flag 2 no border, which is why the next edge yields no rectangle despite its
    // width of 4.
    edges[0] = {0x01 | 0xFF0000u << 8, 2, 1};  // own colour
    edges[1] = {2, 4, 1};                      // no border
    edges[2] = {0, 0, 1};                      // drawn at 1 pixel although 0 wide
    edges[3] = {0, 3, 0x90};                   // not drawn
    const auto rects = table::cell_box(edges, rel(2), {{0, 0}, {100, 50}});
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_EQ(rects[0].rect, (platform::text::Rect{{0, 0}, {100, 2}}));
    EXPECT_EQ(rects[0].flags, 1);
    // The bottom edge is drawn inwards from y = 50, as the top edge is from y = 0.
    EXPECT_EQ(rects[1].rect, (platform::text::Rect{{0, 49}, {100, 50}}));
    // Drawn at one pixel, but it takes no room in the layout: the width used for measuring stays
    // 0.
    EXPECT_EQ(table::cell_edges_px(edges, rel(2))[2], 0);
}

}  // namespace
}  // namespace folivex::reader::layout

namespace folivex::reader::layout {
namespace {

TEST(LayoutStyleTest, MultibytePageCountsOnlyForMultibyteUnits) {
    LayoutStyle a = default_style(), b = default_style();
    // Equality has to skip the code page while offsets are counted in UTF-16 units, where it has
    // no effect, and compare it once they are multibyte.
    a.multibyte = 1, b.multibyte = 3;
    a.offset_unit = b.offset_unit = OffsetUnit::Utf16;
    EXPECT_EQ(a, b);
    a.offset_unit = b.offset_unit = OffsetUnit::Multibyte;
    EXPECT_NE(a, b);
    // Starting again from a copy leaves the page colour as the only difference, so the earlier
    // multibyte mismatch cannot satisfy the next check.
    b = a;
    b.page_fill = Color32::rgb(1, 2, 3);
    EXPECT_NE(a, b);
    b = a;
    apply_theme(b, true);
    EXPECT_NE(a, b);
    EXPECT_EQ(b.text, Color32::rgb(232, 230, 225));
}

}  // namespace
}  // namespace folivex::reader::layout
