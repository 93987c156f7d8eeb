// Painting laid-out boxes: fills, frames, galleys, list bullets, underlines,
// images with their borders, tables with captions, rules and cells, and the
// search hits and selection over them. Document images are decoded on
// demand into textures kept by a per-document cache with limits.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "format/read/image.hpp"
#include "platform/texture.hpp"
#include "reader/layout/engine.hpp"
#include "reader/view/cache.hpp"

namespace folivex::read {
class Document;
}

namespace folivex::reader::view {

using layout::Rect;
using layout::Vec2;
using platform::text::Color32;
using platform::text::GalleyLayers;

// What painting needs of the GUI. Coordinates are GUI points.
class Painter {
public:
    virtual ~Painter() = default;
    virtual float pixels_per_point() const = 0;
    virtual Rect clip() const = 0;
    virtual void set_clip(Rect clip) = 0;
    virtual void fill_rect(Rect r, Color32 colour, float rounding) = 0;
    // Outlined `width` points wide inside the rectangle.
    virtual void stroke_rect_inside(Rect r, Color32 colour, float rounding, float width) = 0;
    virtual void stroke_rect_outside(Rect r, Color32 colour, float rounding, float width) = 0;
    virtual void fill_ellipse(Vec2 centre, Vec2 radii, Color32 colour) = 0;
    virtual void line(Vec2 a, Vec2 b, float width, Color32 colour) = 0;
    // Squares of one physical pixel at the given physical pixel positions.
    virtual void dots(std::span<const std::pair<std::int32_t, std::int32_t>> pixels, Color32 colour) = 0;
    // `layers`: the galley's own run backgrounds, its glyphs and strokes, or both.
    virtual void galley(const layout::Galley& galley, Vec2 pos, Color32 fallback, GalleyLayers layers) = 0;
    virtual void image(const platform::Texture& texture, Rect r) = 0;
    // Lays out a small text for failure boxes.
    virtual layout::GalleyPtr text_galley(std::string_view text, std::string_view family, float size, Color32 colour,
                                          float wrap) = 0;
    virtual std::shared_ptr<platform::Texture> load_texture(std::uint32_t width, std::uint32_t height,
                                                            std::span<const std::uint8_t> rgba) = 0;
    virtual std::uint32_t max_texture_side() const = 0;
    virtual void request_repaint() = 0;
};

struct ImageCacheEntry {
    std::variant<std::shared_ptr<platform::Texture>, std::string> result;  // texture or failure text
    std::uint64_t last_used = 0;
    std::uint64_t bytes = 0;
};

struct ImageCache {
    std::unordered_map<std::uint16_t, ImageCacheEntry> entries;
    std::uint64_t frame = 1;
    std::uint64_t total_bytes = 0;
    std::uint64_t max_entries = 256;
    std::uint64_t max_bytes = 268'435'456;
    std::chrono::nanoseconds decode_time{0};

    // Stores an entry, evicting the least recently used ones not used in
    // this frame while a limit would be passed.
    void insert(std::uint16_t image, ImageCacheEntry entry);
};

// The decoded image as the texture gets it: opaque, and reduced by whole
// factors when a side exceeds the largest texture side.
struct TextureImage {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
};
TextureImage texture_pixels(const read::image::DecodedImage& image, std::uint32_t max_side);

struct ImageSource {
    const read::Document* document = nullptr;
    ImageCache* cache = nullptr;
};

// The search hits and the selection painted over text.
struct PaintHits {
    std::span<const Range> hits;
    std::optional<Range> current;
};

void paint_box(Painter& painter, const LayoutBox& box, const LayoutStyle& style, ImageSource images,
               const PaintHits& hits, std::optional<Range> selection, float x, float y, float phase_x);

// Link rectangles of a box tree in screen coordinates.
void collect_link_areas(const LayoutBox& box, std::vector<layout::LinkArea>& out, float x, float y);
void clip_link_areas(std::vector<layout::LinkArea>& list, std::size_t start, Rect clip);

struct ScreenRange {
    Rect rect;
    std::uint64_t range = 0;
};
void collect_range_rects(const LayoutBox& box, std::span<const Range> ranges, std::vector<ScreenRange>& out, float x,
                         float y);
void paint_highlights(Painter& painter, std::span<const ScreenRange> rects, const PaintHits& hits,
                      const LayoutStyle& style, Vec2 offset, float strength);
void paint_selection(Painter& painter, std::span<const ScreenRange> rects, const LayoutStyle& style, Vec2 offset);

// The dots of a dotted underline from x0 to x1 at row y (points), as
// physical pixel positions; clipped to the clip rectangle.
std::vector<std::pair<std::int32_t, std::int32_t>> dotted_line(float x0, float x1, float y, float phase, float ppp,
                                                               Rect clip);

}  // namespace folivex::reader::view
