// Glyph atlas pages: shelf packing, upload and whole-atlas eviction.
#include "platform/text/atlas.hpp"

#include <algorithm>
#include <cmath>

namespace folivex::platform::text {

namespace {

// Packs glyph images into shelves on texture pages and hands out entries that point at them. A
// lookup in find goes from the key to entries_, and on a miss through the rasteriser, then place,
// which opens a page through add_page when no shelf has room. Pages are only reclaimed in
// begin_frame, so it must run before a frame's first lookup. Eviction resets the packing state but
// keeps textures up to the page limit for reuse.
constexpr int WHITE = 4;  // a white block at each page's origin for solid fills
constexpr int PAD = 1;    // empty texels between glyphs so that filtering never bleeds

// Packs 20 bits of face, 20 bits of size in 1/64 pixel and 24 bits of glyph index into one key. A
// size of 16 px becomes 1024, and 2048 px becomes 131072, which still fits its field.
std::uint64_t key_of(FaceId face, std::uint32_t glyph, float px) {
    const auto px64 = static_cast<std::uint64_t>(std::lround(px * 64.0f)) & 0xFFFFF;
    return std::uint64_t{face & 0xFFFFF} << 44 | px64 << 24 | (glyph & 0xFFFFFF);
}

}  // namespace

GlyphAtlas::GlyphAtlas(TextureFactory factory, int side, int max_pages)
    : factory_(std::move(factory)), side_(std::max(side, 64)), max_pages_(std::max(max_pages, 1)) {}

void GlyphAtlas::begin_frame(bool fonts_changed) {
    if (!fonts_changed && pages_in_use_ <= static_cast<std::size_t>(max_pages_)) return;
    // With nothing cached and at most one page open there is nothing to reclaim, so this does not
    // count as an eviction.
    if (entries_.empty() && pages_in_use_ <= 1) return;
    ++evictions_;
    entries_.clear();
    // Keep the textures (their old texels are simply never sampled again).
    if (pages_.size() > static_cast<std::size_t>(max_pages_)) pages_.resize(static_cast<std::size_t>(max_pages_));
    for (auto& p : pages_) {
        p.shelves.clear();
        // Packing restarts at row 5, below the white block, so that block survives and needs no
        // new upload.
        p.next_y = WHITE + PAD;
    }
    pages_in_use_ = pages_.empty() ? 0 : 1;
}

bool GlyphAtlas::add_page() {
    // Pages kept by an eviction were already reset there, so they are opened again before a new
    // texture is made.
    if (pages_in_use_ < pages_.size()) {
        ++pages_in_use_;
        return true;
    }
    // Inside a frame nothing can be evicted; allow some room beyond the
    // limit, which the next frame's start then reclaims.
    if (!factory_ || pages_.size() >= static_cast<std::size_t>(max_pages_) * 2) return false;
    auto tex = factory_(side_, side_);
    if (!tex) return false;
    std::vector<std::uint8_t> white(WHITE * WHITE * 4, 255);
    tex->update(0, 0, WHITE, WHITE, white.data(), WHITE * 4);
    Page p;
    p.texture = std::move(tex);
    p.next_y = WHITE + PAD;
    // The uv is the centre of the white block, 2/2048 on a default page, so linear filtering reads
    // white texels only.
    const float c = (WHITE / 2.0f) / static_cast<float>(side_);
    p.white = {p.texture.get(), c, c, c, c, 0, 0, 0, 0};
    pages_.push_back(std::move(p));
    ++pages_in_use_;
    return true;
}

// A 10 × 12 glyph asks for 11 × 13 texels and accepts shelves 13 to 28 high, else it starts a
// shelf of its own.
bool GlyphAtlas::place(int w, int h, Page*& page, int& x, int& y) {
    const int pw = w + PAD, ph = h + PAD;
    if (pw > side_ || ph > side_ - WHITE - PAD) return false;
    for (std::size_t i = 0; i < pages_in_use_; ++i) {
        Page& p = pages_[i];
        // The first shelf that is tall enough without wasting more than half.
        for (auto& s : p.shelves) {
            if (s.height >= ph && s.height <= ph * 2 + 2 && s.x + pw <= side_) {
                page = &p, x = s.x, y = s.y;
                s.x += pw;
                return true;
            }
        }
        if (p.next_y + ph <= side_) {
            p.shelves.push_back({p.next_y, ph, pw});
            page = &p, x = 0, y = p.next_y;
            p.next_y += ph;
            return true;
        }
    }
    if (!add_page()) return false;
    // The recursion ends because the page just opened is empty and the size check above ensures
    // that the glyph fits one.
    return place(w, h, page, x, y);
}

// Failures are not cached, so they are tried again on the next call. The returned pointer stays
// good while entries are added, since unordered_map does not move its elements, and ends when
// begin_frame clears them.
const AtlasEntry* GlyphAtlas::find(FreeTypeFonts& fonts, FaceId face, std::uint32_t glyph, float px) {
    const std::uint64_t key = key_of(face, glyph, px);
    if (auto it = entries_.find(key); it != entries_.end()) return &it->second;
    GlyphBitmap bm;
    if (!fonts.rasterize(face, glyph, px, bm)) return nullptr;
    ++rasterized_;
    AtlasEntry e;
    e.left = bm.left;
    e.top = bm.top;
    // A blank glyph such as a space skips packing and is cached with a null texture.
    if (bm.width > 0 && bm.height > 0) {
        Page* page = nullptr;
        int x = 0, y = 0;
        if (!place(static_cast<int>(bm.width), static_cast<int>(bm.height), page, x, y)) return nullptr;
        std::vector<std::uint8_t> rgba(std::size_t{bm.width} * bm.height * 4);
        for (std::size_t i = 0; i < bm.coverage.size(); ++i) {
            rgba[4 * i] = rgba[4 * i + 1] = rgba[4 * i + 2] = 255;
            rgba[4 * i + 3] = bm.coverage[i];
        }
        page->texture->update(x, y, static_cast<int>(bm.width), static_cast<int>(bm.height), rgba.data(),
                              std::size_t{bm.width} * 4);
        const float s = static_cast<float>(side_);
        e.texture = page->texture.get();
        e.width = bm.width;
        e.height = bm.height;
        e.u0 = static_cast<float>(x) / s;
        e.v0 = static_cast<float>(y) / s;
        e.u1 = static_cast<float>(x + static_cast<int>(bm.width)) / s;
        e.v1 = static_cast<float>(y + static_cast<int>(bm.height)) / s;
    }
    return &entries_.emplace(key, e).first->second;
}

const AtlasEntry* GlyphAtlas::white(Texture* texture) {
    for (std::size_t i = 0; i < pages_in_use_; ++i)
        if (pages_[i].texture.get() == texture) return &pages_[i].white;
    if (pages_in_use_ == 0 && !add_page()) return nullptr;
    return &pages_[0].white;
}

}  // namespace folivex::platform::text
