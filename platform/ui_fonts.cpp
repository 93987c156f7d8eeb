// Interface font lookup and atlas building.
#include "platform/ui_fonts.hpp"

#include <fontconfig/fontconfig.h>
#include <imgui.h>
#include <imgui_freetype.h>

#include <map>
#include <mutex>

namespace folivex::platform::ui_fonts {

namespace {
// Latin-1, Latin Extended-A (œ, Œ, Ÿ), general punctuation (’ “ ” … – —
// « » are Latin-1), the euro sign, letterlike symbols, arrows, mathematical
// operators (−), box drawing and geometric shapes (▲ ▼ ◀ ▶), the
// replacement character.
const ImWchar GLYPH_RANGES[] = {
    0x0020, 0x00FF, 0x0100, 0x017F, 0x0192, 0x0192, 0x02C6, 0x02DC, 0x2000, 0x206F, 0x20AC, 0x20AC, 0x2100, 0x214F,
    0x2190, 0x21FF, 0x2200, 0x22FF, 0x2500, 0x25FF, 0x2600, 0x26FF, 0x2700, 0x27BF, 0xFFFD, 0xFFFD, 0,
};

const char* const CANDIDATES[] = {"DejaVu Sans", "Liberation Sans", "Noto Sans", "sans-serif"};
}  // namespace

std::optional<std::string> find_font_file(const std::string& pattern) {
    static std::mutex mutex;
    static std::map<std::string, std::optional<std::string>> cache;
    std::lock_guard lock(mutex);
    if (auto it = cache.find(pattern); it != cache.end()) return it->second;
    std::optional<std::string> result;
    if (FcInit()) {
        FcPattern* pat = FcNameParse(reinterpret_cast<const FcChar8*>(pattern.c_str()));
        if (pat) {
            FcConfigSubstitute(nullptr, pat, FcMatchPattern);
            FcDefaultSubstitute(pat);
            FcResult res;
            FcPattern* match = FcFontMatch(nullptr, pat, &res);
            if (match) {
                FcChar8* file = nullptr;
                if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file) {
                    result = reinterpret_cast<const char*>(file);
                }
                FcPatternDestroy(match);
            }
            FcPatternDestroy(pat);
        }
    }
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
