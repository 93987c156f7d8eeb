// Font definitions (the text layer's defaults come from fontconfig) and the
// fixed test measurer.
#include "platform/text/measurer.hpp"

#include "platform/fontconfig_match.hpp"


#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <mutex>

namespace folivex::platform::text {

namespace {

// The file fontconfig picks for a generic family, read whole; null when none.
std::shared_ptr<const FontData> load_generic(const char* family) {
    const auto found = match_font(family);
    if (!found) return nullptr;
    std::ifstream in(found->path, std::ios::binary);
    if (!in) return nullptr;
    auto data = std::make_shared<FontData>();
    data->bytes.assign(std::istreambuf_iterator<char>(in), {});
    data->index = static_cast<std::uint32_t>(found->index);
    // A file that yields no bytes counts as no font, so defaults() does not list a face without
    // data.
    if (data->bytes.empty()) return nullptr;
    return data;
}

}  // namespace

FontDefinitions FontDefinitions::defaults() {
    static std::once_flag once;
    static FontDefinitions* defs = nullptr;  // never destroyed: workers may outlive main
    std::call_once(once, [] {
        auto* d = new FontDefinitions;
        auto sans = load_generic("sans-serif");
        auto mono = load_generic("monospace");
        // Both references stay valid while entries are added, because std::map does not move its
        // nodes. Both families exist even when no font was found, with empty lists.
        auto& prop = d->families[std::string(PROPORTIONAL)];
        auto& monos = d->families[std::string(MONOSPACE)];
        if (sans) {
            d->font_data["default-sans"] = sans;
            prop.push_back("default-sans");
        }
        if (mono) {
            d->font_data["default-mono"] = mono;
            monos.push_back("default-mono");
        }
        // The other face goes last as a fallback: proportional becomes sans then mono, monospace
        // becomes mono then sans. With one font missing, both lists hold the one that remains.
        if (sans) monos.push_back("default-sans");
        if (mono) prop.push_back("default-mono");
        defs = d;
    });
    return *defs;
}

bool operator==(const FontDefinitions& a, const FontDefinitions& b) {
    if (a.families != b.families || a.font_data.size() != b.font_data.size()) return false;
    // Sorted maps of equal size can be walked in step; the first differing name settles the
    // answer.
    for (auto ia = a.font_data.begin(), ib = b.font_data.begin(); ia != a.font_data.end(); ++ia, ++ib) {
        if (ia->first != ib->first) return false;
        // Shared data, or null on both sides, is equal without comparing bytes.
        if (ia->second == ib->second) continue;
        if (!ia->second || !ib->second || ia->second->index != ib->second->index ||
            ia->second->bytes != ib->second->bytes)
            return false;
    }
    return true;
}

FontId FixedMeasurer::font(std::string_view family, float size) {
    // Written as a negation so that NaN is clamped too; NaN would match no stored size and add a
    // font on every call.
    if (!(size > 0.1f)) size = 0.1f;
    const bool wide = family == "wide";
    for (std::size_t i = 0; i < fonts_.size(); ++i)
        if (fonts_[i].size == size && fonts_[i].wide == wide) return static_cast<FontId>(i);
    fonts_.push_back({size, wide});
    return static_cast<FontId>(fonts_.size() - 1);
}

FontMetrics FixedMeasurer::metrics(FontId f) {
    const float s = fonts_.at(f).size;
    return {0.8f * s, 0.2f * s, s};
}

GlyphInfo FixedMeasurer::glyph(FontId f, char32_t c) {
    const Font& font = fonts_.at(f);
    // At size 10 a letter advances 5, a tab 20 and 'W' 7.5; the family "wide" then doubles
    // whichever was chosen.
    float adv = font.size / 2;
    if (c == U'\t') adv *= 4;
    if (c == U'W' || c == U'M') adv = 0.75f * font.size;
    if (c == 0x200B) adv = 0;
    if (font.wide) adv *= 2;
    GlyphInfo g;
    g.face = 0;
    g.glyph = static_cast<std::uint32_t>(c);
    g.advance = adv;
    // Blank characters keep the zero ink box. Otherwise, at size 10 and ppp 2, a letter gets top
    // 16, width 10 and height 20.
    if (c != U' ' && c != U'\t' && adv > 0) {
        g.ink_left = 0;
        g.ink_top = static_cast<std::int32_t>(std::lround(0.8f * font.size * ppp_));
        g.ink_width = static_cast<std::uint32_t>(std::lround(adv * ppp_));
        g.ink_height = static_cast<std::uint32_t>(std::lround(font.size * ppp_));
    }
    return g;
}

float FixedMeasurer::kerning(FontId f, const GlyphInfo& l, const GlyphInfo& r) {
    // Characters can be compared here because glyph() stores the code point as the glyph index;
    // size 20 gives −2.
    return l.glyph == U'A' && r.glyph == U'V' ? -fonts_.at(f).size / 10 : 0.0f;
}

float FixedMeasurer::pixel_size(FontId f) { return fonts_.at(f).size * ppp_; }

}  // namespace folivex::platform::text
