// What the parts of the page view share inside one frame: the frame's
// measuring and painting context and the small helpers of the reading area.
// Private to reader/view.
#pragma once

#include <imgui.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <utility>

#include "platform/text/text_layer.hpp"
#include "platform/texture.hpp"
#include "reader/layout/engine.hpp"
#include "reader/view/cache.hpp"
#include "reader/view/paint.hpp"
#include "reader/view/painter.hpp"

namespace folivex::reader::view {

using Clock = std::chrono::steady_clock;
// The gap between the page's left edge and its text.
inline constexpr float LEFT_MARGIN = 4;

struct Frame {
    MeasureContext& measure;
    LaidOutPage& page;
    SliceGeometry& geometry;
    ImageSource images;
    std::optional<Range> selected;
    std::function<void()> repaint;
    platform::text::TextLayer& text;
    platform::TextureSource* textures;
    std::optional<bool> touch_input;
};

// The slice under y (page coordinates), clamped to the slices there are;
// 0 for a page without slices.
std::size_t slice_at(const SliceGeometry& g, float y);

// Draws a slice wider than the view in a horizontal scroll area of its own
// (see wide.cpp); returns the x where the box was painted.
float slice_ui(Frame& f, ImGuiPainter& painter, const LayoutBox& box, float content_width, std::pair<float, float> view,
               float y, std::uint32_t slice, const PaintHits& hits);

}  // namespace folivex::reader::view
