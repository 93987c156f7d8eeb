// The interface font: a Latin sans-serif face found through fontconfig,
// loaded into ImGui's atlas with the glyphs French texts and the interface's
// symbols need.
#pragma once

#include <optional>
#include <string>

namespace folivex::platform::ui_fonts {

// Interface text size in points.
inline constexpr float UI_FONT_POINTS = 15.0f;

// The file of the best match for a fontconfig pattern ("DejaVu Sans"), if
// one exists on the system; results are cached.
std::optional<std::string> find_font_file(const std::string& pattern);

// Clears ImGui's atlas and builds it for `pixels_per_point`: the face is
// rasterised at its pixel size and drawn at 1/ppp so text stays crisp.
void build_atlas(float pixels_per_point);

}  // namespace folivex::platform::ui_fonts
