// The painter of laid-out boxes over an ImGui draw list and the text layer;
// textures come from the window's texture source it was given.
#include "reader/view/painter.hpp"

#include <algorithm>

namespace folivex::reader::view {

// The draw list and text layer are kept by reference and the texture source by plain pointer, so
// they must outlive the painter; the source may be null and the repaint function empty.
ImGuiPainter::ImGuiPainter(ImDrawList& list, platform::text::TextLayer& text, platform::TextureSource* textures,
                           std::function<void()> repaint)
    : list_(list), text_(text), textures_(textures), repaint_(std::move(repaint)) {}
// Pops the clip that set_clip left on the list, so that whatever draws into the same list
// afterwards gets its former clip back.
ImGuiPainter::~ImGuiPainter() {
    for (; pushed_ > 0; --pushed_) list_.PopClipRect();
}
float ImGuiPainter::pixels_per_point() const { return text_.fonts().pixels_per_point(); }
// Reads the top of the list's clip stack, which is the surrounding window's clip until set_clip
// pushes one.
Rect ImGuiPainter::clip() const {
    const ImVec2 a = list_.GetClipRectMin(), b = list_.GetClipRectMax();
    return {{a.x, a.y}, {b.x, b.y}};
}
// Replaces the painter's previous clip instead of nesting in it, so pushed_ stays 0 or 1.
void ImGuiPainter::set_clip(Rect r) {
    if (pushed_ > 0) {
        list_.PopClipRect();
        --pushed_;
    }
    // False means no intersection with the clip below: a caller that must stay inside the current
    // clip has to intersect with clip() first.
    list_.PushClipRect(iv(r.min), iv(r.max), false);
    ++pushed_;
}
void ImGuiPainter::fill_rect(Rect r, Color32 c, float rounding) {
    list_.AddRectFilled(iv(r.min), iv(r.max), col(c), rounding);
}
// A stroke straddles its path, so the path moves in by half the width: edges 10 and 20 with width
// 2 become 11 and 19.
void ImGuiPainter::stroke_rect_inside(Rect r, Color32 c, float rounding, float w) {
    list_.AddRect({r.min.x + w / 2, r.min.y + w / 2}, {r.max.x - w / 2, r.max.y - w / 2}, col(c), rounding, 0, w);
}
void ImGuiPainter::stroke_rect_outside(Rect r, Color32 c, float rounding, float w) {
    list_.AddRect({r.min.x - w / 2, r.min.y - w / 2}, {r.max.x + w / 2, r.max.y + w / 2}, col(c), rounding, 0, w);
}
// Unequal radii give a circle of the smaller one, which stays within the ellipse.
void ImGuiPainter::fill_ellipse(Vec2 centre, Vec2 radii, Color32 c) {
    // ImGui 1.86 has circles only; an ellipse of equal radii is what bullets use.
    list_.AddCircleFilled(iv(centre), std::min(radii.x, radii.y), col(c));
}
void ImGuiPainter::line(Vec2 a, Vec2 b, float w, Color32 c) { list_.AddLine(iv(a), iv(b), col(c), w); }
// Divides pixel positions by the scale to get points: at scale 2, pixel x 5 spans 2.5 to 3.
void ImGuiPainter::dots(std::span<const std::pair<std::int32_t, std::int32_t>> pixels, Color32 c) {
    const float k = pixels_per_point();
    for (const auto& [x, y] : pixels)
        list_.AddRectFilled({static_cast<float>(x) / k, static_cast<float>(y) / k},
                            {static_cast<float>(x + 1) / k, static_cast<float>(y + 1) / k}, col(c));
}
void ImGuiPainter::galley(const layout::Galley& galley, Vec2 pos, Color32 fallback, GalleyLayers layers) {
    text_.paint(list_, galley, pos, fallback, layers);
}
void ImGuiPainter::image(const platform::Texture& texture, Rect r) {
    list_.AddImage(texture.id(), iv(r.min), iv(r.max));
}
layout::GalleyPtr ImGuiPainter::text_galley(std::string_view text, std::string_view family, float size, Color32 colour,
                                            float wrap) {
    platform::text::LayoutJob job;
    platform::text::TextFormat format;
    format.family = std::string(family);
    format.size = size;
    format.color = colour;
    job.append(text, 0, format);
    job.wrap_width = wrap;
    return text_.layout(std::move(job));
}
std::shared_ptr<platform::Texture> ImGuiPainter::load_texture(std::uint32_t w, std::uint32_t h,
                                                              std::span<const std::uint8_t> rgba) {
    // Callers must expect a null texture here.
    if (textures_ == nullptr) return nullptr;
    return textures_->create_texture(static_cast<int>(w), static_cast<int>(h), rgba,
                                     platform::Sampling::NearestMagLinearMin);
}
std::uint32_t ImGuiPainter::max_texture_side() const {
    // The floor of 1 is applied before the cast, so a missing source gives 1 and a negative side
    // cannot wrap to a huge one.
    return static_cast<std::uint32_t>(std::max(textures_ ? textures_->max_texture_side() : 0, 1));
}
void ImGuiPainter::request_repaint() {
    // Calling an empty std::function would throw.
    if (repaint_) repaint_();
}

}  // namespace folivex::reader::view
