// The page view without a window: scroll requests, background measuring with
// the scroll anchor, slice start offsets and hit tests over laid-out slices.
#include "reader/view/view.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "tests/support/run_text.hpp"

namespace folivex::reader::view {
namespace {

using namespace read::page;

// A page of `n` paragraphs of 300 bytes each, offsets running on.
LaidOutPage page_of(int n) {
    Page page;
    std::uint32_t at = 0;
    for (int i = 0; i < n; ++i) {
        ParagraphParts b;
        std::string text;
        // Fifty times 7 bytes gives 350, cut to 300 on the next line. The text is ASCII, so
        // offsets count characters and bytes alike.
        for (int w = 0; w < 50; ++w) text += "mot ab ";
        text.resize(300);
        // Block i covers offsets 300 * i up to 300 * (i + 1), and its text run starts at the same
        // offset as the block. The tests rely on this: offset 3000 is the start of block 10.
        b.start = at;
        b.end = at + 300;
        b.items.push_back(testsupport::text_run(std::move(text), at));
        page.blocks.push_back(testsupport::kept_block(b));
        at += 300;
    }
    page.end = at;
    return LaidOutPage(std::move(page));
}

// A laid-out page with what measuring it needs. `lc` is built from `measurer` and `g` points at
// geometry obtained from `page`, so contexts and pointers taken from a fixture are for use while
// it lives.
struct Fixture {
    platform::text::FixedMeasurer measurer;
    layout::LayoutContext lc{measurer};
    LayoutStyle style = layout::default_style();
    LaidOutPage page;
    float width = 400;
    SliceGeometry* g = nullptr;
    explicit Fixture(int n) : page(page_of(n)) {
        // Set before the geometry is requested, because the style is passed along with that
        // request.
        style.offset_unit = layout::OffsetUnit::Chars;
        g = &page.geometry_for(geometry_key(width, style.text_px, style.text_scale), style, width);
    }
    // By default the deadline is never reached, so measuring runs to its end; a test passes an
    // earlier one to cut it short.
    MeasureContext context(
        std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max()) {
        return {deadline, lc, page.page, page.slices, style, page.table_layouts, page.text_layouts, 0, 0, width};
    }
};

TEST(ScrollRequest, ToOffsetInTheFirstLineScrollsToTheTop) {
    Fixture f(20);
    auto m = f.context();
    bool keep = false;
    // The first line gives exactly 0, not the y of its text inside the slice, so any space above
    // the text stays in view. `keep` starts false to show that the call sets it.
    EXPECT_EQ(apply_request({ScrollRequest::ToOffset{3}}, m, f.page, *f.g, 300, keep), 0.0f);
    EXPECT_TRUE(keep);
    // An offset in block 10 lands at that slice's top (its first line).
    const float y = apply_request({ScrollRequest::ToOffset{3000}}, m, f.page, *f.g, 300, keep);
    // Resolving the request can measure slices and change their heights, so the offsets are
    // brought up to date before they are compared.
    slice_offsets(*f.g);
    EXPECT_FLOAT_EQ(y, f.g->offsets[10] + f.page.text_layouts.at(10)->galley_pos.y);
}

TEST(ScrollRequest, ToFractionEndAndHalf) {
    Fixture f(30);
    auto m = f.context();
    bool keep = false;
    const float end = apply_request({ScrollRequest::ToFraction{1.0f}}, m, f.page, *f.g, 300, keep);
    slice_offsets(*f.g);
    // The last offset is the height of the whole page; taking off the view's 300 puts the page's
    // end at the bottom edge of the view.
    EXPECT_FLOAT_EQ(end, f.g->offsets.back() - 300);
    // The end was reached by measuring the last slice, not from an estimated height.
    EXPECT_TRUE(f.g->measured.back());
    // Half way with slices unmeasured: the offset half way through the text.
    Fixture h(30);
    auto hm = h.context();
    // The text is 30 * 300 = 9000 long, so half way is offset 4500, the start of block 15. A
    // second fixture is used because the request for the end has already measured slices in the
    // first.
    const float half = apply_request({ScrollRequest::ToFraction{0.5f}}, hm, h.page, *h.g, 300, keep);
    slice_offsets(*h.g);
    EXPECT_FLOAT_EQ(half, h.g->offsets[15] + h.page.text_layouts.at(15)->galley_pos.y);
}

TEST(ScrollRequest, ToYCutByTheDeadlineIsQueuedThreeTimesAtMost) {
    Fixture f(40);
    bool keep = true;
    for (int frame = 0; frame < 4; ++frame) {
        auto m = f.context(std::chrono::steady_clock::time_point::min());  // already passed
        // Clearing the queued request stands for the view having taken it, so a value found after
        // the call was put there by that call.
        f.page.view.scroll_request.reset();
        // The same fresh request is passed each time, so the count of attempts has to be held
        // outside it. The target comes back unchanged even though the measuring was cut.
        EXPECT_EQ(apply_request({ScrollRequest::ToY{100000}}, m, f.page, *f.g, 300, keep), 100000.0f);
        // Frames 0, 1 and 2 queue the request again and clear `keep`; frame 3 queues nothing and
        // sets it, which ends the retries.
        EXPECT_EQ(keep, frame == 3) << frame;
        EXPECT_EQ(f.page.view.scroll_request.has_value(), frame < 3) << frame;
    }
}

TEST(BackgroundMeasure, ChangesAboveTheViewMoveTheScroll) {
    Fixture f(10);
    f.page.view.scroll_offset = f.g->offsets[5] + 1;  // inside slice 5
    auto m = f.context();
    // A copy, since measuring overwrites the estimated heights in place.
    const std::vector<float> before(f.g->heights);
    background_measure(m, f.page, *f.g);
    EXPECT_EQ(f.g->unmeasured, 0u);
    float expected = 0;
    // The sum includes slice 5, which holds the top of the view. If each of slices 0 to 5 grew by
    // 2 points, the adjustment would be 12; changes in slices 6 to 9 lie below and do not count.
    for (int i = 0; i <= 5; ++i) expected += f.g->heights[i] - before[i];
    EXPECT_FLOAT_EQ(f.page.view.scroll_adjust, expected);
}

TEST(SliceStartOffset, TextAndTableSlices) {
    Page page;
    ParagraphParts parts;
    parts.start = 10;
    // The run covers offsets 10 to 110, so a slice starting at its byte 40 begins at 10 + 40 = 50,
    // and a start at byte 400 is held to 110.
    parts.items = {testsupport::text_run(std::string(100, 'a'), 10)};
    const PageBlock p = testsupport::kept_block(parts);
    page.blocks.push_back(p);
    PageSlice later;
    later.block = 0;
    later.start_item = 0;
    later.start_byte = 40;
    EXPECT_EQ(slice_start_offset(page, later), 50u);
    later.start_byte = 400;
    EXPECT_EQ(slice_start_offset(page, later), 110u) << "at most the run's end";
    PageBlock t;
    t.kind = PageBlock::Kind::Table;
    auto table = std::make_shared<PageTable>();
    // The first cell is empty, so the table's start has to come from the paragraph in the second
    // cell.
    table->cell_blocks = {{}, {p}};
    t.table = table;
    page.blocks.push_back(t);
    PageSlice ts;
    ts.kind = PageSlice::Kind::Table;
    ts.block = 1;
    EXPECT_EQ(slice_start_offset(page, ts), 10u);
    // The block in the page shares this table, so clearing the cells here empties the one the page
    // sees; without text there is no offset to give.
    table->cell_blocks.clear();
    EXPECT_EQ(slice_start_offset(page, ts), std::nullopt);
}

TEST(HitTest, PointsAboveBelowAndInsideSlices) {
    Fixture f(3);
    auto m = f.context();
    std::vector<PlacedSlice> placed;
    float y = 100;
    // Stacks the slices without gaps from y = 100, each one starting where the one before ends.
    for (std::uint32_t i = 0; i < 3; ++i) {
        const auto box = slice_layout(m, i);
        placed.push_back({10, y, y, y + box->height, box});
        y += box->height;
    }
    const auto first = placed[0].box->galley_pos;
    EXPECT_EQ(hit_test_slices(placed, 10 + first.x + 0.1f, 100 + first.y + 1), 0u) << "start of the first line";
    EXPECT_EQ(hit_test_slices(placed, 0, -1e9f), 0u) << "above everything: the start of the first slice";
    // Three blocks of 300 end at 900.
    EXPECT_EQ(hit_test_slices(placed, 1e9f, 1e9f), 900u) << "below everything: the end of the last slice";
    EXPECT_EQ(hit_test_slices({}, 0, 0), std::nullopt);
    // Both slices hold the same text at the same width, so the text position taken from the first
    // serves for the second, whose first offset is 300.
    const auto in_second = hit_test_slice(placed, 1, 10 + first.x + 0.1f, placed[1].top + first.y + 1);
    EXPECT_EQ(in_second, 300u);
}

}  // namespace
}  // namespace folivex::reader::view

namespace folivex::reader::view {
namespace {

// Preformatted text longer than the view is drawn in its own horizontal
// scroll area as wide as the text; wrapped text of the same length is not.
TEST(WideSlices, OnlyPreformattedTextBeyondTheWidthIsWide) {
    // Both rounds lay out the same 300 characters at a width of 400; only the block's kind
    // differs, and it is set before the layout is made.
    for (const bool pre : {true, false}) {
        Fixture fx(1);
        auto& block = fx.page.page.blocks[0];
        if (pre) block.kind = PageBlock::Kind::Preformatted;
        auto m = fx.context();
        const auto box = slice_layout(m, 0);
        const auto wide = wide_content_width(*box);
        EXPECT_EQ(wide.has_value(), pre);
        if (wide) {
            EXPECT_GT(*wide, fx.width);
        }
    }
}

TEST(WordAround, DoubleClickSelectsTheWordOfWholeWordSearch) {
    const std::u32string text = U"nom_de_fichier, \u00e9t\u00e9 2024\u00b2 \u2167 !";
    struct Case {
        const char* name;
        // Counted in code points of the UTF-32 text, so an accented letter is one step. The word's
        // end is excluded: "nom_de_fichier" is 0 to 14, and index 14 is the comma after it.
        std::size_t index;
        std::optional<std::pair<std::size_t, std::size_t>> word;
    } cases[] = {
        {"underscores join a word", 4, std::pair<std::size_t, std::size_t>{0, 14}},
        {"just after a word takes it", 14, std::pair<std::size_t, std::size_t>{0, 14}},
        {"accented letters", 17, std::pair<std::size_t, std::size_t>{16, 19}},
        {"digits and a superscript two", 20, std::pair<std::size_t, std::size_t>{20, 25}},
        {"a roman numeral letter", 26, std::pair<std::size_t, std::size_t>{26, 27}},
        {"punctuation after a space", 28, std::nullopt},
        {"past the end after punctuation", 29, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(word_around(text, c.index), c.word) << c.name;
    EXPECT_EQ(word_around({}, 0), std::nullopt);
}

}  // namespace
}  // namespace folivex::reader::view
