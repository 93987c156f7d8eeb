// Painting: dotted underlines, the image cache's limits, texture reduction,
// link-area clipping and what paint_box hands the painter.
#include "reader/view/paint.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "tests/reader/layout/layout_support.hpp"

namespace folivex::reader::view {
namespace {

constexpr float INF = std::numeric_limits<float>::infinity();
// Finite but far larger than any coordinate used with it here, so that it cuts nothing off.
const Rect WIDE{{-1e6f, -1e6f}, {1e6f, 1e6f}};

// Dots fall on every second pixel, and the end is exclusive: from 10 to 14 with phase 1 they are
// at 10 and 12, not 14. Coordinates are scaled to pixels first, so 1 to 3 at two pixels per point
// runs from 2 to 6 and gives 3 and 5. The span must be cut to the clip before dots are laid out,
// or an infinite end would never finish. A NaN start acts like the clip's left edge.
TEST(DottedLine, Cases) {
    using Dots = std::vector<std::pair<std::int32_t, std::int32_t>>;
    struct Case {
        const char* name;
        float x0, x1, y, phase, ppp;
        Rect clip;
        Dots dots;
    } cases[] = {
        {"odd pixels from the phase", 10.2f, 20.7f, 5, 0, 1, WIDE, {{11, 5}, {13, 5}, {15, 5}, {17, 5}, {19, 5}}},
        {"phase shifts the dots", 10, 14, 0, 1, 1, WIDE, {{10, 0}, {12, 0}}},
        {"two pixels per point", 1, 3, 1, 0, 2, WIDE, {{3, 2}, {5, 2}}},
        {"start not left of end", 5, 5, 0, 0, 1, WIDE, {}},
        {"clipped to the clip rectangle", 0, 1e9f, 0, 0, 1, {{0, -5}, {6, 5}}, {{1, 0}, {3, 0}, {5, 0}}},
        {"infinite end stays within the clip", -INF, INF, 0, 0, 1, {{0, -5}, {4, 5}}, {{1, 0}, {3, 0}}},
        {"NaN start draws nothing odd", std::nanf(""), 4, 0, 0, 1, {{0, -5}, {10, 5}}, {{1, 0}, {3, 0}}},
        {"row outside the clip", 0, 4, 100, 0, 1, {{0, -5}, {10, 5}}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(dotted_line(c.x0, c.x1, c.y, c.phase, c.ppp, c.clip), c.dots) << c.name;
}

// The texture pointer is null, as the cache's limits depend only on the byte count and on the
// frame of last use.
ImageCacheEntry texture_entry(std::uint64_t bytes) {
    ImageCacheEntry e;
    e.result = std::shared_ptr<platform::Texture>();
    e.bytes = bytes;
    return e;
}

// The count limit is 256 entries. Image i was last used in frame 1 + i, so inserting one more in
// frame 1000 removes image 0 alone, and the total stays at 256 times 10 bytes. An entry used in
// the current frame is not evicted, even if that means going over the limit.
TEST(ImageCache, EvictsLeastRecentlyUsedButNeverThisFrame) {
    ImageCache cache;
    for (std::uint16_t i = 0; i < 256; ++i) {
        cache.frame = 1 + i;  // image i last used in frame 1 + i
        cache.insert(i, texture_entry(10));
    }
    cache.frame = 1000;
    cache.insert(999, texture_entry(10));
    EXPECT_EQ(cache.entries.size(), 256u);
    EXPECT_FALSE(cache.entries.contains(0)) << "the oldest goes";
    EXPECT_TRUE(cache.entries.contains(1));
    EXPECT_EQ(cache.total_bytes, 2560u);

    // Every entry used in this frame: the cache grows past its count.
    for (auto& [n, e] : cache.entries) e.last_used = cache.frame;
    // Nothing may be evicted now, so this becomes entry 257.
    cache.insert(1001, texture_entry(10));
    EXPECT_EQ(cache.entries.size(), 257u);

    // Replacing an image subtracts its old bytes.
    cache.insert(1001, texture_entry(30));
    EXPECT_EQ(cache.total_bytes, 2560u + 30u);
}

// Adding 50 to the 80 bytes held would pass 100, so image 1, the least recently used, goes. That
// leaves 40 + 50 = 90, and image 2 can stay.
TEST(ImageCache, ByteLimitEvictsUntilTheNewImageFits) {
    ImageCache cache;
    cache.max_bytes = 100;
    cache.insert(1, texture_entry(40));
    cache.frame = 2;
    cache.insert(2, texture_entry(40));
    cache.frame = 3;
    cache.insert(3, texture_entry(50));
    EXPECT_FALSE(cache.entries.contains(1));
    EXPECT_TRUE(cache.entries.contains(2));
    EXPECT_EQ(cache.total_bytes, 90u);
    // A huge entry cannot overflow the sum check.
    cache.frame = 4;
    // Added to the 90 bytes held, this size would wrap round to 79 and seem to fit under 100. The
    // older entries must go all the same, and the new one is stored although it is larger than the
    // limit by itself.
    cache.insert(4, texture_entry(std::numeric_limits<std::uint64_t>::max() - 10));
    EXPECT_EQ(cache.entries.size(), 1u);
}

// The factor is the smallest whole number that brings the longer side within the limit. For 5000
// against 2048 a factor of 2 still leaves 2500, so it is 3, and the width rounds up from 1666.7 to
// 1667.
TEST(TexturePixels, ReducesByWholeFactorsAndMakesOpaque) {
    read::image::DecodedImage big;
    big.width = 5000;
    big.height = 3000;
    // The first factor is a size_t so that the whole product is computed in that type.
    big.rgba.assign(std::size_t{5000} * 3000 * 4, 0);
    const auto t = texture_pixels(big, 2048);
    EXPECT_EQ(t.width, 1667u);
    EXPECT_EQ(t.height, 1000u);

    read::image::DecodedImage small;
    small.width = 3;
    small.height = 1;
    // Three pixels with alpha 0. Within the limit their colours pass through unchanged and only
    // the alpha becomes 255.
    small.rgba = {10, 20, 30, 0, 20, 30, 40, 0, 255, 255, 255, 0};
    const auto same = texture_pixels(small, 2048);
    EXPECT_EQ(same.rgba, (std::vector<std::uint8_t>{10, 20, 30, 255, 20, 30, 40, 255, 255, 255, 255, 255}));
    // f = 2: the first pixel is the rounded mean of two, the last covers one.
    const auto halved = texture_pixels(small, 2);
    EXPECT_EQ(halved.width, 2u);
    EXPECT_EQ(halved.rgba, (std::vector<std::uint8_t>{15, 25, 35, 255, 255, 255, 255, 255}));
}

// Only areas from index 1 on are clipped. The second has its right edge cut from 50 to 40 and
// keeps its bottom at 50, because the clip's bottom is NaN. The third starts at 60, right of the
// clip's edge at 40, so nothing is left of it and it is dropped. The fourth survives and moves up
// to index 2.
TEST(ClipLinkAreas, ClipsFromTheStartAndDropsEmpties) {
    std::vector<layout::LinkArea> list = {
        {{{0, 0}, {100, 100}}, 1}, {{{0, 0}, {50, 50}}, 2}, {{{60, 60}, {70, 70}}, 3}, {{{5, 5}, {20, 20}}, 4}};
    clip_link_areas(list, 1, {{10, 10}, {40, std::nanf("")}});
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].rect, (Rect{{0, 0}, {100, 100}})) << "before the start: untouched";
    EXPECT_EQ(list[1].rect, (Rect{{10, 10}, {40, 50}})) << "a NaN edge leaves the coordinate";
    EXPECT_EQ(list[2].link, 4);
}

// Records what is painted.
class FakePainter final : public Painter {
public:
    std::vector<std::pair<Rect, Color32>> fills;
    std::vector<Color32> ellipses;
    std::vector<std::string> calls;  // fills and galleys in the order painted
    int repaints = 0;
    float pixels_per_point() const override { return 1; }
    Rect clip() const override { return clip_; }
    void set_clip(Rect c) override { clip_ = c; }
    // Goes into both lists: fills keeps the rectangle and colour, calls keeps the place among the
    // galley calls.
    void fill_rect(Rect r, Color32 c, float) override {
        fills.emplace_back(r, c);
        calls.push_back("fill");
    }
    void stroke_rect_inside(Rect, Color32, float, float) override {}
    void stroke_rect_outside(Rect, Color32, float, float) override {}
    void fill_ellipse(Vec2, Vec2, Color32 c) override { ellipses.push_back(c); }
    void line(Vec2, Vec2, float, Color32) override {}
    void dots(std::span<const std::pair<std::int32_t, std::int32_t>>, Color32) override {}
    // Records which layers were asked for, so that a test can tell a galley painted in two passes
    // from one painted whole.
    void galley(const layout::Galley&, Vec2, Color32, GalleyLayers layers) override {
        calls.push_back(layers == GalleyLayers::Backgrounds ? "run backgrounds"
                        : layers == GalleyLayers::Ink       ? "glyphs"
                                                            : "whole galley");
    }
    void image(const platform::Texture&, Rect) override {}
    // Gives back a null galley, and load_texture below a null texture, so code painting through
    // this class has to cope with both.
    layout::GalleyPtr text_galley(std::string_view, std::string_view, float, Color32, float) override { return {}; }
    std::shared_ptr<platform::Texture> load_texture(std::uint32_t, std::uint32_t,
                                                    std::span<const std::uint8_t>) override {
        return {};
    }
    std::uint32_t max_texture_side() const override { return 2048; }
    void request_repaint() override { ++repaints; }

private:
    // Starts at WIDE so that nothing is clipped away unless the code under test sets a clip
    // itself.
    Rect clip_ = WIDE;
};

// A bullet whose colour is the word 0x8000FE40 is painted in the style's text colour instead of
// the colour its four bytes would give.
TEST(PaintBox, BulletTextWordAndImageBudget) {
    const auto style = layout::default_style();
    LayoutBox box;
    box.bullet.shape = layout::MarkShape::Shape::Disc;
    box.bullet.rect = {{0, 0}, {4, 4}};
    box.bullet.colour = {0x40, 0xFE, 0x00, 0x80};  // the word 0x8000FE40
    layout::ImagePlacement image;
    image.box = {{0, 0}, {10, 10}};
    image.width = image.height = 10;
    image.image = 3;
    box.images.push_back(image);
    ImageCache cache;
    cache.decode_time = std::chrono::milliseconds(12);
    FakePainter painter;
    // The document pointer is null while the cache is real, so the image cannot be decoded and its
    // place is filled with the panel colour.
    paint_box(painter, box, style, {nullptr, &cache}, {}, std::nullopt, 5, 5, 0);
    ASSERT_EQ(painter.ellipses.size(), 1u);
    EXPECT_EQ(painter.ellipses[0], style.text);
    // No document here: the image shows as a placeholder fill.
    ASSERT_FALSE(painter.fills.empty());
    EXPECT_EQ(painter.fills.back().second, style.panel_fill);
}

// A highlight painted before the whole galley would be hidden by the run's own background, and one
// painted after it would cover the letters. The galley is therefore painted in two passes with the
// highlight between them.
TEST(PaintBox, HitsAndTheSelectionLieOverRunBackgroundsAndUnderGlyphs) {
    // One run of inline code with its own background.
    layout::FontRegistry::instance().replace({});
    platform::text::FixedMeasurer measurer{1.0f};
    layout::LayoutContext context{measurer};
    const auto style = layout::default_style();
    layout::RunProperties code{};
    code.background_colour = read::props::colour_word(232, 239, 236);
    const auto block = layout::testing::paragraph({layout::testing::run("code", 0, {}, code)});
    const read::page::PageBlock blocks[] = {block};
    const auto box = layout::layout_slice(context, blocks, layout::testing::whole(block), style, 400, 400, 0);
    ASSERT_TRUE(box.galley);
    // The order of painting means something only if the run really carries its background into the
    // galley, so this is checked first.
    ASSERT_EQ(box.galley->job->sections[0].format.background, Color32::rgb(232, 239, 236));

    // The search case holds a span over this variable, which must therefore outlive the table of
    // cases.
    const Range hit{0, 4};
    struct Case {
        const char* shows;
        PaintHits hits;
        std::optional<Range> selection;
    } cases[] = {
        {"a search hit", {std::span(&hit, 1), hit}, std::nullopt},
        {"the selection", {}, Range{1, 3}},
    };
    for (const auto& c : cases) {
        FakePainter painter;
        paint_box(painter, box, style, {}, c.hits, c.selection, 0, 0, 0);
        // Exactly one fill is expected in each case, even though the search case passes the same
        // range twice, in the span and beside it.
        const std::vector<std::string> want = {"run backgrounds", "fill", "glyphs"};
        EXPECT_EQ(painter.calls, want) << c.shows;
    }
}

}  // namespace
}  // namespace folivex::reader::view
