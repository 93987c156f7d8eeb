// Interface font lookup and atlas building.
#include "platform/ui_fonts.hpp"

#include "platform/fontconfig_match.hpp"

#include <imgui.h>
#include <imgui_freetype.h>

#include <map>
#include <mutex>

namespace folivex::platform::ui_fonts {

namespace {
// Latin-1 and Latin Extended-A (French needs œ, Œ and Ÿ beyond Latin-1),
// general punctuation (’ “ ” … – — ‹ ›; « » are Latin-1), the euro sign,
// the arrows, a few mathematical signs (− ≈ ≠ ≤ ≥), geometric shapes
// (▲ ▼ ◀ ▶ ●), check marks (✓ ✗) and the replacement character. A short
// list keeps the atlas small and quick to build.
const ImWchar GLYPH_RANGES[] = {
    0x0020, 0x017F, 0x0192, 0x0192, 0x02C6, 0x02C7, 0x02DC, 0x02DC, 0x2000, 0x206F, 0x20AC, 0x20AC,
    0x2116, 0x2116, 0x2122, 0x2122, 0x2190, 0x21FF, 0x2212, 0x2212, 0x221E, 0x221E, 0x2248, 0x2248,
    0x2260, 0x2260, 0x2264, 0x2265, 0x25A0, 0x25FF, 0x2713, 0x2718, 0xFFFD, 0xFFFD, 0,
};

const char* const CANDIDATES[] = {"DejaVu Sans", "Liberation Sans", "Noto Sans", "sans-serif"};
}  // namespace

std::optional<std::string> find_font_file(const std::string& pattern) {
    static std::mutex mutex;
    static std::map<std::string, std::optional<std::string>> cache;
    std::lock_guard lock(mutex);
    if (auto it = cache.find(pattern); it != cache.end()) return it->second;
    std::optional<std::string> result;
    if (auto found = match_font(pattern, 0, false)) result = std::move(found->path);
    cache.emplace(pattern, result);
    return result;
}

void build_atlas(float ppp) {
    ImGuiIO& io = ImGui::GetIO();
    ImFontAtlas* atlas = io.Fonts;
    atlas->Clear();
    atlas->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    atlas->FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LightHinting;
    const float pixels = UI_FONT_POINTS * ppp;
    ImFontConfig config;
    config.OversampleH = 1;
    config.OversampleV = 1;
    config.PixelSnapH = true;
    ImFont* font = nullptr;
    for (const char* name : CANDIDATES) {
        if (auto file = find_font_file(name)) {
            font = atlas->AddFontFromFileTTF(file->c_str(), pixels, &config, GLYPH_RANGES);
            if (font) break;
        }
    }
    if (!font) {
        ImFontConfig fallback;
        fallback.SizePixels = 13.0f * ppp;
        atlas->AddFontDefault(&fallback);
    }
    io.FontGlobalScale = 1.0f / ppp;
    atlas->Build();
}

}  // namespace folivex::platform::ui_fonts
