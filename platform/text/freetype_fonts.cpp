// FreeType-backed measurer and rasteriser with fontconfig fallback.
#include "platform/text/freetype_fonts.hpp"

#include "platform/fontconfig_match.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_SIZES_H

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <unordered_map>

namespace folivex::platform::text {

namespace {

// Measures and rasterises glyphs through FreeType, with fontconfig supplying a face when a family
// lacks a character. Callers get an id from font and pass it to glyph, metrics and kerning, which
// fill caches on a miss; the face and glyph index found there can then go to rasterize. New
// definitions and scales wait until begin_frame, which may clear the fonts and so end the life of
// earlier font ids. All of it works on the state held in one Impl.
constexpr float MIN_PX = 1.0f, MAX_PX = 2048.0f;
constexpr std::size_t MAX_FONTS = 1024;

// An opened font file with what is cached per face. There is no destructor, so whoever drops an
// entry must call FT_Done_Face first, which also frees its FT_Size objects. Kerning is kept in
// font units, so one cached pair serves every pixel size.
struct Face {
    std::shared_ptr<const FontData> data;  // keeps the bytes alive for FreeType
    FT_Face face = nullptr;
    std::string fallback_path;
    std::map<long, FT_Size> sizes;                      // by pixel size in 1/64
    std::unordered_map<std::uint64_t, FT_Pos> kerning;  // pair → font units
};

// One family at one size, with its faces in the order they are searched. Glyph results are kept in
// points, so they go stale when the scale changes. A separate ascii_known flag is needed because a
// blank GlyphInfo is a valid result.
struct Font {
    std::vector<FaceId> faces;
    float px = 0;
    FontMetrics metrics;
    std::array<GlyphInfo, 128> ascii{};
    std::array<bool, 128> ascii_known{};
    std::unordered_map<char32_t, GlyphInfo> others;
};

// Turns a pixel size into FreeType's 1/64 units after clamping, so 16 px gives 1024 and results
// stay within 64 to 131072.
long px64(float px) { return std::lround(std::clamp(px, MIN_PX, MAX_PX) * 64.0f); }

}  // namespace

struct FreeTypeFonts::Impl {
    FT_Library lib = nullptr;
    float ppp = 1.0f;
    std::optional<float> pending_ppp;
    FontDefinitions defs;
    std::optional<FontDefinitions> pending;
    // The vector only grows and closed slots are not reused, so an old id can never come to mean a
    // different face.
    std::vector<Face> faces;  // FaceIds index this; entries of replaced definitions are closed
    std::map<std::string, FaceId, std::less<>> data_faces;        // font-data name → face
    std::map<std::string, FaceId, std::less<>> fallback_by_path;  // fallback file → face
    std::unordered_map<char32_t, FaceId> fallback_by_char;        // NO_FACE: nothing has it
    std::vector<Font> fonts;
    std::unordered_map<std::string, FontId> font_ids;  // family + size bits
    std::uint64_t ft_calls = 0, fc_queries = 0;

    // Faces must be closed before the library, because FT_Done_FreeType destroys any that remain.
    // The font bytes are still alive here, as members are destroyed after this body.
    ~Impl() {
        for (auto& f : faces)
            if (f.face) FT_Done_Face(f.face);
        if (lib) FT_Done_FreeType(lib);
    }

    // Appends an entry even when opening fails, so the returned id is a valid index but its face
    // may be null. Users have to check for that.
    FaceId open_face(std::shared_ptr<const FontData> data, std::string fallback_path) {
        Face f;
        f.data = std::move(data);
        f.fallback_path = std::move(fallback_path);
        if (lib && f.data && !f.data->bytes.empty()) {
            if (FT_New_Memory_Face(lib, f.data->bytes.data(), static_cast<FT_Long>(f.data->bytes.size()),
                                   static_cast<FT_Long>(f.data->index), &f.face) != 0)
                f.face = nullptr;
        }
        faces.push_back(std::move(f));
        return static_cast<FaceId>(faces.size() - 1);
    }

    // Closes the faces of the old definitions and opens those of the new. Fallback faces and their
    // caches stay, since they do not depend on the definitions. The fonts are cleared because they
    // hold ids of closed faces.
    void apply(FontDefinitions d) {
        for (auto& [name, id] : data_faces) {
            auto& f = faces[id];
            // FreeType reads from the font bytes until the face is closed, so this comes before
            // the reset that releases them.
            if (f.face) FT_Done_Face(f.face);
            f = Face{};
        }
        data_faces.clear();
        defs = std::move(d);
        for (const auto& [name, data] : defs.font_data) data_faces[name] = open_face(data, {});
        fonts.clear();
        font_ids.clear();
    }

    // Activates the face's size object for a pixel size, creating it once.
    bool activate(Face& f, float px) {
        if (!f.face) return false;
        const long key = px64(px);
        auto it = f.sizes.find(key);
        if (it == f.sizes.end()) {
            FT_Size size = nullptr;
            if (FT_New_Size(f.face, &size) != 0) return false;
            // FT_New_Size does not make the new size current, and FT_Set_Char_Size acts on the
            // current one, so it has to be activated first.
            FT_Activate_Size(size);
            // At 72 dpi a point equals a pixel, so a key of 1024 asks for 16 px.
            if (FT_Set_Char_Size(f.face, 0, key, 72, 72) != 0) {
                // A bitmap-only face offers fixed sizes: take the first.
                if (f.face->num_fixed_sizes <= 0 || FT_Select_Size(f.face, 0) != 0) {
                    FT_Done_Size(size);
                    return false;
                }
            }
            it = f.sizes.emplace(key, size).first;
        }
        // A face has one current size, which a lookup for another font may have switched, so it is
        // set again even on a cache hit.
        FT_Activate_Size(it->second);
        return true;
    }

    // Finds a face for a character through fontconfig and remembers the answer, including a
    // failure, so each character is queried once. Characters that lead to the same file share one
    // face.
    FaceId fallback_face(char32_t c) {
        if (auto it = fallback_by_char.find(c); it != fallback_by_char.end()) return it->second;
        ++fc_queries;
        FaceId found = NO_FACE;
        if (const auto file = match_font("", c)) {
            if (auto it = fallback_by_path.find(file->path); it != fallback_by_path.end()) {
                found = it->second;
            } else {
                std::ifstream in(file->path, std::ios::binary);
                auto data = std::make_shared<FontData>();
                if (in) data->bytes.assign(std::istreambuf_iterator<char>(in), {});
                data->index = static_cast<std::uint32_t>(file->index);
                found = open_face(std::move(data), file->path);
                // Stored even if the face did not open, so that a bad file is not read again for
                // the next character.
                fallback_by_path[file->path] = found;
            }
            if (faces[found].face == nullptr) found = NO_FACE;
        }
        fallback_by_char[c] = found;
        return found;
    }

    // Measures one glyph at a pixel size, with the advance in points and the ink box in pixels. If
    // the size or the glyph cannot be loaded, the result is a default GlyphInfo.
    GlyphInfo load(FaceId id, std::uint32_t index, float px) {
        GlyphInfo g;
        auto& f = faces[id];
        if (!activate(f, px)) return g;
        ++ft_calls;
        // The load target is the same as in rasterize, so the outline measured here is hinted like
        // the one drawn.
        if (FT_Load_Glyph(f.face, index, FT_LOAD_TARGET_LIGHT) != 0) return g;
        const FT_GlyphSlot slot = f.face->glyph;
        g.face = id;
        g.glyph = index;
        // A scalable face gives its unhinted advance in 1/65536 pixel, a bitmap face its advance
        // in 1/64. An advance of 589824 is 9 px, or 6 points at 1.5 pixels per point.
        const float adv_px = FT_IS_SCALABLE(f.face) ? static_cast<float>(slot->linearHoriAdvance) / 65536.0f
                                                    : static_cast<float>(slot->advance.x) / 64.0f;
        g.advance = adv_px / ppp;
        if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
            FT_BBox box;
            FT_Outline_Get_CBox(&slot->outline, &box);
            // Rounds outwards to whole pixels: xMin -10 gives -1 and xMax 100 gives 2, so the box
            // is 3 pixels wide. The control box encloses the curve's control points and can be
            // larger than the ink.
            const long l = box.xMin >> 6, r = (box.xMax + 63) >> 6, b = box.yMin >> 6, t = (box.yMax + 63) >> 6;
            if (r > l && t > b) {
                g.ink_left = static_cast<std::int32_t>(l);
                g.ink_top = static_cast<std::int32_t>(t);
                g.ink_width = static_cast<std::uint32_t>(r - l);
                g.ink_height = static_cast<std::uint32_t>(t - b);
            }
        } else {
            g.ink_left = slot->bitmap_left;
            g.ink_top = slot->bitmap_top;
            g.ink_width = slot->bitmap.width;
            g.ink_height = slot->bitmap.rows;
        }
        return g;
    }

    // Searches the family's faces in order, then the fallback face, then settles for a
    // missing-glyph box. It may append to faces through fallback_face, so no reference into that
    // vector may be held across the call.
    GlyphInfo resolve(const Font& font, char32_t c) {
        // A tab is as wide as four spaces. It has to be handled before the control characters
        // below, which would give it no width.
        if (c == U'\t') {
            GlyphInfo g = resolve(font, U' ');
            g.advance *= 4;
            g.ink_width = g.ink_height = 0;
            return g;
        }
        // Control characters take no room and draw nothing.
        if (c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x200B || c == 0xFEFF) return GlyphInfo{};
        for (FaceId id : font.faces) {
            auto& f = faces[id];
            if (!f.face) continue;
            ++ft_calls;
            // Index 0 is FreeType's missing glyph, so the search moves on to the next face.
            if (FT_UInt index = FT_Get_Char_Index(f.face, c); index != 0) return load(id, index, font.px);
        }
        if (FaceId id = fallback_face(c); id != NO_FACE) {
            ++ft_calls;
            // Checked again because fontconfig returns its closest match, which need not contain
            // the character.
            if (FT_UInt index = FT_Get_Char_Index(faces[id].face, c); index != 0) return load(id, index, font.px);
        }
        // Nobody has it: the first face's missing-glyph box shows that something is there.
        for (FaceId id : font.faces)
            if (faces[id].face) return load(id, 0, font.px);
        return GlyphInfo{};
    }
};

// If FreeType cannot start, lib stays null, no face opens and font falls back to estimated
// metrics. A scale that is not positive and finite becomes 1.
FreeTypeFonts::FreeTypeFonts(float ppp) : impl_(std::make_unique<Impl>()) {
    if (FT_Init_FreeType(&impl_->lib) != 0) impl_->lib = nullptr;
    impl_->ppp = ppp > 0 && std::isfinite(ppp) ? ppp : 1.0f;
    impl_->apply(FontDefinitions::defaults());
}

FreeTypeFonts::~FreeTypeFonts() = default;

void FreeTypeFonts::set_definitions(FontDefinitions d) { impl_->pending = std::move(d); }

// An unusable scale is ignored and leaves an earlier pending one in place.
void FreeTypeFonts::set_pixels_per_point(float ppp) {
    if (ppp > 0 && std::isfinite(ppp)) impl_->pending_ppp = ppp;
}

bool FreeTypeFonts::begin_frame() {
    bool changed = false;
    // Font ids live for a frame at most: a run of ever new sizes (a zoom
    // gesture) must not grow the caches without end.
    if (impl_->fonts.size() > MAX_FONTS) {
        // This does not count as a change: faces keep their ids, so rasterised glyphs stay valid
        // and only font ids must be requested again.
        impl_->fonts.clear();
        impl_->font_ids.clear();
    }
    if (impl_->pending_ppp) {
        if (*impl_->pending_ppp != impl_->ppp) {
            impl_->ppp = *impl_->pending_ppp;
            // Faces stay open on a new scale, since their sizes are keyed by physical pixels; only
            // the results in points are dropped.
            impl_->fonts.clear();
            impl_->font_ids.clear();
            changed = true;
        }
        impl_->pending_ppp.reset();
    }
    if (impl_->pending) {
        if (!(*impl_->pending == impl_->defs)) {
            impl_->apply(std::move(*impl_->pending));
            changed = true;
        }
        // Moving the value out leaves the optional engaged, so it must be reset or the next frame
        // would process it again.
        impl_->pending.reset();
    }
    return changed;
}

const FontDefinitions& FreeTypeFonts::definitions() const { return impl_->defs; }
float FreeTypeFonts::pixels_per_point() const { return impl_->ppp; }

FontId FreeTypeFonts::font(std::string_view family, float size) {
    auto& im = *impl_;
    // The negated comparison also catches NaN, which would otherwise get into the key and the
    // pixel size.
    if (!(size > 0) || !std::isfinite(size)) size = 1.0f;
    std::string key(family);
    // The zero byte separates the family name from the raw bytes of the size, so sizes match only
    // when they are bit for bit equal.
    key.push_back('\0');
    key.append(reinterpret_cast<const char*>(&size), sizeof size);
    if (auto it = im.font_ids.find(key); it != im.font_ids.end()) return it->second;
    Font f;
    // Points become physical pixels here: 14 points at 1.5 pixels per point give 21 px.
    f.px = std::clamp(size * im.ppp, MIN_PX, MAX_PX);
    auto fam = im.defs.families.find(family);
    // An unknown family uses the proportional one. If that is missing too, the font has no faces
    // and characters can only come from the fallback.
    if (fam == im.defs.families.end()) fam = im.defs.families.find(PROPORTIONAL);
    if (fam != im.defs.families.end())
        for (const auto& name : fam->second)
            if (auto d = im.data_faces.find(name); d != im.data_faces.end()) f.faces.push_back(d->second);
    // Metrics of the family's first face: hhea ascender and descender.
    for (FaceId id : f.faces) {
        FT_Face face = im.faces[id].face;
        // Bitmap-only faces have no units per em, so the metrics come from the first scalable face
        // that opened.
        if (!face || face->units_per_EM == 0) continue;
        // Converts font units to points: at 32 px, 2048 units per em and 2 pixels per point, an
        // ascender of 1900 becomes about 14.8. The descender is negative below the baseline, hence
        // the sign change.
        const float scale = f.px / static_cast<float>(face->units_per_EM) / im.ppp;
        f.metrics.ascent = static_cast<float>(face->ascender) * scale;
        f.metrics.descent = -static_cast<float>(face->descender) * scale;
        f.metrics.row_height = f.metrics.ascent + f.metrics.descent;
        break;
    }
    // Without usable metrics the row is split 80 to 20, so 20 px at scale 1 gives ascent 16 and
    // descent 4. The clamped pixel size is used so that the row matches what is drawn.
    if (f.metrics.row_height <= 0) f.metrics = {0.8f * f.px / im.ppp, 0.2f * f.px / im.ppp, f.px / im.ppp};
    im.fonts.push_back(std::move(f));
    const auto id = static_cast<FontId>(im.fonts.size() - 1);
    im.font_ids.emplace(std::move(key), id);
    return id;
}

// An id past the end makes at throw, but a stale id within range silently names another font, so
// ids must not be kept past begin_frame.
FontMetrics FreeTypeFonts::metrics(FontId font) { return impl_->fonts.at(font).metrics; }
float FreeTypeFonts::pixel_size(FontId font) { return impl_->fonts.at(font).px; }

// Characters below 128 use a flat array, others a hash map, and blank results are cached as well.
// The reference f stays valid across resolve, which may grow faces but not fonts.
GlyphInfo FreeTypeFonts::glyph(FontId font, char32_t c) {
    auto& f = impl_->fonts.at(font);
    if (c < 128) {
        if (!f.ascii_known[c]) {
            f.ascii[c] = impl_->resolve(f, c);
            f.ascii_known[c] = true;
        }
        return f.ascii[c];
    }
    if (auto it = f.others.find(c); it != f.others.end()) return it->second;
    GlyphInfo g = impl_->resolve(f, c);
    f.others.emplace(c, g);
    return g;
}

// Gives the adjustment between two glyphs in points, and 0 when they come from different faces or
// one has no face, as control characters do.
float FreeTypeFonts::kerning(FontId font, const GlyphInfo& l, const GlyphInfo& r) {
    if (l.face != r.face || l.face == NO_FACE || l.face >= impl_->faces.size()) return 0;
    auto& face = impl_->faces[l.face];
    if (!face.face || !FT_HAS_KERNING(face.face) || face.face->units_per_EM == 0) return 0;
    // The order matters: the left glyph fills the high half, so "AV" and "VA" are separate pairs.
    const std::uint64_t key = std::uint64_t{l.glyph} << 32 | r.glyph;
    auto it = face.kerning.find(key);
    if (it == face.kerning.end()) {
        FT_Vector v{0, 0};
        ++impl_->ft_calls;
        if (FT_Get_Kerning(face.face, l.glyph, r.glyph, FT_KERNING_UNSCALED, &v) != 0) v.x = 0;
        it = face.kerning.emplace(key, v.x).first;
    }
    if (it->second == 0) return 0;
    const float px = impl_->fonts.at(font).px;
    // A value of -100 units at 32 px, 2048 units per em and 2 pixels per point comes to about
    // -0.78 points.
    return static_cast<float>(it->second) * px / static_cast<float>(face.face->units_per_EM) / impl_->ppp;
}

// Takes physical pixels, unlike font. A closed face fails in activate, and on a false return out
// is left as it was.
bool FreeTypeFonts::rasterize(FaceId id, std::uint32_t index, float px, GlyphBitmap& out) {
    auto& im = *impl_;
    if (id >= im.faces.size()) return false;
    auto& f = im.faces[id];
    if (!im.activate(f, px)) return false;
    ++im.ft_calls;
    if (FT_Load_Glyph(f.face, index, FT_LOAD_TARGET_LIGHT) != 0) return false;
    FT_GlyphSlot slot = f.face->glyph;
    // Glyphs from embedded bitmaps are already rendered, so only outlines need this step.
    if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_LIGHT) != 0) return false;
    const FT_Bitmap& bm = slot->bitmap;
    out.left = slot->bitmap_left;
    out.top = slot->bitmap_top;
    out.width = bm.width;
    out.height = bm.rows;
    out.coverage.assign(std::size_t{bm.width} * bm.rows, 0);
    for (unsigned y = 0; y < bm.rows; ++y) {
        // Rows in FreeType's buffer are pitch bytes apart, which can differ from the width, while
        // the output is tightly packed.
        const unsigned char* src = bm.buffer + static_cast<std::ptrdiff_t>(y) * bm.pitch;
        std::uint8_t* dst = out.coverage.data() + std::size_t{y} * bm.width;
        for (unsigned x = 0; x < bm.width; ++x) {
            switch (bm.pixel_mode) {
                case FT_PIXEL_MODE_GRAY:
                    dst[x] = src[x];
                    break;
                case FT_PIXEL_MODE_MONO:
                    // One bit per pixel, highest bit first: x = 10 reads byte 1 shifted right by
                    // 5.
                    dst[x] = (src[x >> 3] >> (7 - (x & 7)) & 1) ? 255 : 0;
                    break;
                case FT_PIXEL_MODE_BGRA:
                    // Only the alpha byte is kept, so a colour glyph turns into a silhouette in
                    // the text colour.
                    dst[x] = src[4 * x + 3];
                    break;
                default:
                    dst[x] = 0;
            }
        }
    }
    return true;
}

std::uint64_t FreeTypeFonts::freetype_calls() const { return impl_->ft_calls; }
std::uint64_t FreeTypeFonts::fallback_queries() const { return impl_->fc_queries; }
std::string FreeTypeFonts::fallback_path(FaceId face) const {
    return face < impl_->faces.size() ? impl_->faces[face].fallback_path : std::string{};
}

}  // namespace folivex::platform::text
