// The page cache: the three-page window, undecodable pages, layout-key
// staleness, geometries per configuration, estimates and measuring.
#include "reader/view/cache.hpp"

#include <gtest/gtest.h>

#include "format/read/open_document.hpp"
#include "tests/support/isilo_pages.hpp"
#include "tests/support/run_text.hpp"

namespace folivex::reader::view {
namespace {

// Each start is the length of the text so far, taken before the page's own line goes in. A line
// such as "Page 3 text" with its newline is 12 bytes, so the pages start at 0, 12, 24 and so on up
// to 108. A failed open is only a non-fatal expectation here and gives null, so callers must
// assert on the result before using it.
std::shared_ptr<const read::Document> ten_pages() {
    testsupport::PageDocSpec spec;
    for (int i = 0; i < 10; ++i) {
        spec.page_starts.push_back(static_cast<std::uint32_t>(spec.text.size()));
        spec.text += "Page " + std::to_string(i) + " text\n";
    }
    auto d = read::doc::open_document(spec.build());
    EXPECT_TRUE(d.has_value());
    return d ? *d : nullptr;
}

// Asks about pages 0 to 11, that is the ten real pages and two indexes past the end, in rising
// order, so the result compares directly with a sorted list.
std::vector<std::uint32_t> held(const PageCache& cache) {
    std::vector<std::uint32_t> out;
    for (std::uint32_t p = 0; p < 12; ++p)
        if (cache.holds(p)) out.push_back(p);
    return out;
}

// An entry survives a request only if its page is the one asked for or next to it. After 3, 4, 5,
// 6, 7 the cache holds 6 and 7; asking for 5 then drops 7, two pages away, and keeps 6.
TEST(PageCache, KeepsOnlyNeighboursOfTheRequestedPage) {
    const auto doc = ten_pages();
    ASSERT_NE(doc, nullptr);
    PageCache cache;
    for (std::uint32_t p : {3u, 4u, 5u, 6u, 7u}) cache.get(*doc, p);
    EXPECT_EQ(held(cache), (std::vector<std::uint32_t>{6, 7}));
    // Page 5 went when 7 was asked for, so this entry is built again rather than found. The
    // reference is read before the next request, which may drop the entry.
    auto& five = cache.get(*doc, 5);
    ASSERT_NE(laid_out(five), nullptr);
    EXPECT_EQ(laid_out(five)->page.index, 5u);
    EXPECT_EQ(held(cache), (std::vector<std::uint32_t>{5, 6}));
    // Neither 5 nor 6 is a neighbour of 9, so the window starts afresh with one page.
    cache.get(*doc, 9);
    EXPECT_EQ(held(cache), (std::vector<std::uint32_t>{9}));
    // A page past the end stays an error entry and is not decoded again.
    auto& bad = cache.get(*doc, 10);
    EXPECT_EQ(laid_out(bad), nullptr);
    EXPECT_EQ(&cache.get(*doc, 10), &bad);
}

// One paragraph with one run of seven bytes. Run, paragraph and page must all end at 7, so that
// their offsets agree.
LaidOutPage small_page() {
    read::page::Page page;
    read::page::ParagraphParts parts;
    read::page::TextRun run;
    run.text = "Bonjour";
    run.end = 7;
    parts.items.push_back(run);
    parts.end = 7;
    page.blocks.push_back(testsupport::kept_block(parts));
    page.end = 7;
    return LaidOutPage(std::move(page));
}

// The kept layouts survive a check only while style, width and pixels per point are the same, the
// atlas fill has not fallen, and the pass is the same as at the last check or the one after it.
// The cases start from width 100, scale 1, fill 0.5 and pass 2: pass 3 with fill 0.6 keeps them,
// pass 4 or fill 0.1 empties them.
TEST(LaidOutPage, LayoutKeyRules) {
    auto dark = layout::default_style();
    layout::apply_theme(dark, true);
    struct Case {
        const char* name;
        bool dark;
        float width, ppp, fill;
        std::uint64_t pass;
        bool keeps;
    } cases[] = {
        {"unchanged, next pass, atlas grew", false, 100, 1, 0.6f, 3, true},
        {"same pass", false, 100, 1, 0.5f, 2, true},
        {"pass jumps by two", false, 100, 1, 0.5f, 4, false},
        {"width", false, 120, 1, 0.5f, 3, false},
        {"pixels per point", false, 100, 2, 0.5f, 3, false},
        {"atlas rebuilt", false, 100, 1, 0.1f, 3, false},
        {"style", true, 100, 1, 0.5f, 3, false},
    };
    // A new page for each case, because a check also records the key that the next one is compared
    // with.
    for (const auto& c : cases) {
        auto page = small_page();
        page.check_layout_key(layout::default_style(), 100, 1, 0.5f, 1);
        // Put in after the first check, which would have emptied it. The box has no content; only
        // its presence is counted.
        page.text_layouts[0] = std::make_shared<const LayoutBox>();
        page.check_layout_key(layout::default_style(), 100, 1, 0.5f, 2);
        ASSERT_EQ(page.text_layouts.size(), 1u) << "the first frame empties, the second keeps";
        page.check_layout_key(c.dark ? dark : layout::default_style(), c.width, c.ppp, c.fill, c.pass);
        EXPECT_EQ(page.text_layouts.size() == 1, c.keeps) << c.name;
    }
    auto fresh = small_page();
    // Here the box goes in before any check, so the first one has something to drop.
    fresh.text_layouts[0] = std::make_shared<const LayoutBox>();
    fresh.check_layout_key(layout::default_style(), 100, 1, 0.5f, 1);
    EXPECT_TRUE(fresh.text_layouts.empty()) << "the first comparison always fails";
}

// Four geometries are kept side by side; a fifth key clears them and leaves only its own. The page
// has a single slice, hence one unmeasured slice and two offsets, its top and its bottom. The
// bottom is above zero before any measuring because it comes from an estimate.
TEST(LaidOutPage, FifthGeometryDropsTheOthers) {
    auto page = small_page();
    const auto style = layout::default_style();
    for (int w = 1; w <= 4; ++w) page.geometry_for(geometry_key(100.0f * w, style.text_px, {}), style, 100.0f * w);
    EXPECT_EQ(page.geometries.size(), 4u);
    auto& g = page.geometry_for(geometry_key(500, style.text_px, {}), style, 500);
    EXPECT_EQ(page.geometries.size(), 1u);
    EXPECT_EQ(g.unmeasured, 1u);
    ASSERT_EQ(g.offsets.size(), 2u);
    EXPECT_GT(g.offsets[1], 0.0f);
}

// An image without a width counts as 16 pixels high whatever its stated height. With a width of 10
// it fits in the 400 available and keeps its 900, about 884 more, which the margin of 800 allows
// for.
TEST(EstimateSliceHeight, ImagesAndDeepTables) {
    read::page::ParagraphParts parts;
    read::page::ImageItem wide{};
    wide.width = 0;
    wide.height = 900;  // no width: counts as 16 pixels high
    parts.items = {wide};
    const std::vector<read::page::PageBlock> blocks{testsupport::kept_block(parts)};
    const auto slices = layout::split_into_slices(blocks);
    const float with_zero = estimate_slice_height(blocks, slices[0], {}, 0, 16, 400);
    // Only the width changes, so the new block has the same shape as the first and slices[0] still
    // describes it.
    std::get<read::page::ImageItem>(parts.items[0]).width = 10;
    const std::vector<read::page::PageBlock> tall{testsupport::kept_block(parts)};
    const float with_tall = estimate_slice_height(tall, slices[0], {}, 0, 16, 400);
    EXPECT_GT(with_tall, with_zero + 800);

    read::page::PageBlock table;
    table.kind = read::page::PageBlock::Kind::Table;
    table.table = std::make_shared<read::page::PageTable>();
    const std::vector<read::page::PageBlock> tb{table};
    const auto ts = layout::split_into_slices(tb);
    // Depths 9 and 12 give the same height: beyond some depth the estimate no longer depends on
    // the nesting. It still exceeds 19.2, which is 16 times 1.2, so a table that deep does not
    // count as nothing.
    const float deep = estimate_slice_height(tb, ts[0], {}, 9, 16, 400);
    const float deeper = estimate_slice_height(tb, ts[0], {}, 12, 16, 400);
    EXPECT_EQ(deep, deeper);
    EXPECT_GT(deep, 16 * 1.2f);
    // A paragraph slice over a table block estimates nothing.
    layout::PageSlice wrong = ts[0];
    wrong.kind = layout::PageSlice::Kind::Text;
    EXPECT_EQ(estimate_slice_height(tb, wrong, {}, 0, 16, 400), 0.0f);
}

}  // namespace
}  // namespace folivex::reader::view
