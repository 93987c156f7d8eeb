// Wide slices: a table or preformatted block wider than the view, drawn in
// a horizontal scroll area of its own.
#include <algorithm>

#include "reader/view/frame.hpp"
#include "reader/view/view.hpp"

namespace folivex::reader::view {

std::optional<float> wide_content_width(const LayoutBox& box) {
    if (box.table && box.table->overflow) return box.table->width + box.galley_pos.x;
    if (box.overflow) return *box.overflow;
    return std::nullopt;
}

// Draws a slice wider than the view in a horizontal scroll area of its own,
// identified by (page, slice): its offset lives in the toolkit's storage, the
// horizontal wheel (or shift + wheel) over the slice moves it, a thin bar at
// the slice's foot shows it. The page keeps the pointer's clicks and drags,
// so selecting inside a wide table works as elsewhere. Returns the x where
// the box was painted.
float slice_ui(Frame& f, ImGuiPainter& painter, const LayoutBox& box, float content_width, std::pair<float, float> view,
               float y, std::uint32_t slice, const PaintHits& hits) {
    const auto [left, right] = view;
    const float shown = std::max(right - left - LEFT_MARGIN, 1.0f);
    const float max_scroll = std::max(content_width - shown, 0.0f);
    ImGui::PushID(static_cast<int>(f.page.page.index));
    ImGui::PushID(static_cast<int>(slice));
    const ImGuiID id = ImGui::GetID("wide");
    ImGui::PopID();
    ImGui::PopID();
    ImGuiStorage* storage = ImGui::GetStateStorage();
    float scroll = std::clamp(storage->GetFloat(id, 0.0f), 0.0f, max_scroll);
    const ImGuiIO& io = ImGui::GetIO();
    const ImVec2 mouse = io.MousePos;
    const bool over =
        ImGui::IsWindowHovered() && mouse.x >= left && mouse.x < right && mouse.y >= y && mouse.y < y + box.height;
    if (over) {
        const float wheel = io.MouseWheelH != 0 ? io.MouseWheelH : io.KeyShift ? io.MouseWheel : 0.0f;
        if (wheel != 0) {
            scroll = std::clamp(scroll - wheel * 3 * ImGui::GetFontSize(), 0.0f, max_scroll);
            f.repaint();
        }
    }
    storage->SetFloat(id, scroll);
    const float x = left + LEFT_MARGIN - scroll;
    const Rect slot{{left, y}, {right, y + box.height}};
    const Rect old = painter.clip();
    painter.set_clip({{std::max(old.min.x, slot.min.x), std::max(old.min.y, slot.min.y)},
                      {std::min(old.max.x, slot.max.x), std::min(old.max.y, slot.max.y)}});
    paint_box(painter, box, f.measure.style, f.images, hits, f.selected, x, y, left);
    painter.set_clip(old);
    const std::size_t start = f.page.view.link_areas.size();
    collect_link_areas(box, f.page.view.link_areas, x, y);
    clip_link_areas(f.page.view.link_areas, start, slot);
    // The bar: the shown part of the slice's width, along its foot.
    if (max_scroll > 0 && box.height > 4) {
        const float track = right - left;
        const float thumb = std::max(track * shown / content_width, 16.0f);
        const float at = left + (track - thumb) * (scroll / max_scroll);
        Color32 c = f.measure.style.text;
        c.a = over ? 110 : 60;
        painter.fill_rect({{at, y + box.height - 2}, {at + thumb, y + box.height}}, c, 1.0f);
    }
    return x;
}

}  // namespace folivex::reader::view
