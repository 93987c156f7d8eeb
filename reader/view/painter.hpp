// The painter of the reading area: page painting drawn into the toolkit's
// draw list through the text layer, with the toolkit's colour and point
// conversions.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <utility>

#include "platform/text/text_layer.hpp"
#include "platform/texture.hpp"
#include "reader/view/paint.hpp"

namespace folivex::reader::view {

inline ImU32 col(Color32 c) { return c.packed(); }
inline ImVec2 iv(Vec2 v) { return {v.x, v.y}; }

// The painter over a draw list and the text layer.
class ImGuiPainter final : public Painter {
public:
    // Textures come from `textures`; without one (no window) none are made.
    ImGuiPainter(ImDrawList& list, platform::text::TextLayer& text, platform::TextureSource* textures,
                 std::function<void()> repaint);
    ~ImGuiPainter() override;
    float pixels_per_point() const override;
    Rect clip() const override;
    void set_clip(Rect clip) override;
    void fill_rect(Rect r, Color32 colour, float rounding) override;
    void stroke_rect_inside(Rect r, Color32 colour, float rounding, float width) override;
    void stroke_rect_outside(Rect r, Color32 colour, float rounding, float width) override;
    void fill_ellipse(Vec2 centre, Vec2 radii, Color32 colour) override;
    void line(Vec2 a, Vec2 b, float width, Color32 colour) override;
    void dots(std::span<const std::pair<std::int32_t, std::int32_t>> pixels, Color32 colour) override;
    void galley(const layout::Galley& galley, Vec2 pos, Color32 fallback, GalleyLayers layers) override;
    void image(const platform::Texture& texture, Rect r) override;
    layout::GalleyPtr text_galley(std::string_view text, std::string_view family, float size, Color32 colour,
                                  float wrap) override;
    std::shared_ptr<platform::Texture> load_texture(std::uint32_t width, std::uint32_t height,
                                                    std::span<const std::uint8_t> rgba) override;
    std::uint32_t max_texture_side() const override;
    void request_repaint() override;

private:
    ImDrawList& list_;
    platform::text::TextLayer& text_;
    platform::TextureSource* textures_;
    std::function<void()> repaint_;
    int pushed_ = 0;
};

}  // namespace folivex::reader::view
