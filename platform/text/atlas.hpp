// The glyph atlas: glyph images rasterised on demand into texture pages of
// 2048 × 2048, shelf-packed. Entries live until the start of a frame that
// finds the pages full or the fonts changed; eviction never happens inside
// a frame, so quads already emitted stay valid until they are drawn.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/text/freetype_fonts.hpp"
#include "platform/texture.hpp"

namespace folivex::platform::text {

// Creates one RGBA page (cleared); null when no texture can be made.
using TextureFactory = std::function<std::shared_ptr<Texture>(int width, int height)>;

// Pages from the window's texture source (linear sampling); a null source
// makes no pages.
TextureFactory gpu_texture_factory(TextureSource* source);

struct AtlasEntry {
    Texture* texture = nullptr;  // null for a blank glyph
    float u0 = 0, v0 = 0, u1 = 0, v1 = 0;
    std::int32_t left = 0, top = 0;  // physical pixels from the pen position, y up
    std::uint32_t width = 0, height = 0;
};

class GlyphAtlas {
public:
    static constexpr int PAGE_SIDE = 2048;
    // `max_pages`: beyond this many pages at the start of a frame, all
    // entries are evicted.
    explicit GlyphAtlas(TextureFactory factory, int page_side = PAGE_SIDE, int max_pages = 2);

    // Call once at the start of every frame, with the result of
    // FreeTypeFonts::begin_frame.
    void begin_frame(bool fonts_changed);

    // The entry of a glyph, rasterised and uploaded on a miss; null when
    // it cannot be rasterised or no page can be made.
    const AtlasEntry* find(FreeTypeFonts& fonts, FaceId face, std::uint32_t glyph, float pixel_size);
    // A white texel of a page for solid fills (the page `texture`, or the
    // first page); its uv in u0/v0. Null when no page can be made.
    const AtlasEntry* white(Texture* texture = nullptr);

    std::size_t page_count() const { return pages_.size(); }
    std::size_t entry_count() const { return entries_.size(); }
    std::uint64_t rasterized() const { return rasterized_; }
    std::uint64_t evictions() const { return evictions_; }

private:
    struct Shelf {
        int y, height, x;
    };
    struct Page {
        std::shared_ptr<Texture> texture;
        std::vector<Shelf> shelves;
        int next_y = 0;
        AtlasEntry white;
    };
    bool add_page();
    bool place(int w, int h, Page*& page, int& x, int& y);

    TextureFactory factory_;
    int side_, max_pages_;
    std::vector<Page> pages_;
    std::size_t pages_in_use_ = 0;
    std::unordered_map<std::uint64_t, AtlasEntry> entries_;
    std::uint64_t rasterized_ = 0, evictions_ = 0;
};

}  // namespace folivex::platform::text
