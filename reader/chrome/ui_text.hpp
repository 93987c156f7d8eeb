// Small drawing helpers the bars share: interface text at a given size in
// points, and palette colours in the toolkit's two colour forms.
#pragma once

#include <imgui.h>

#include <cfloat>
#include <string_view>

#include "reader/chrome/theme.hpp"

namespace folivex::reader::ui {

inline ImU32 u32(Rgb c, int alpha = 255) { return IM_COL32(c.r, c.g, c.b, alpha); }
inline ImVec4 v4(Rgb c) { return {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, 1.0f}; }

// The width of one line of interface text at `size` points.
inline float text_width(float size, std::string_view text) {
    return ImGui::GetFont()->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), text.data() + text.size()).x;
}

inline void text_at(ImDrawList& draw, float size, ImVec2 pos, ImU32 colour, std::string_view text) {
    draw.AddText(ImGui::GetFont(), size, pos, colour, text.data(), text.data() + text.size());
}

}  // namespace folivex::reader::ui
