// The text layer as the application holds it: the FreeType fonts and the
// glyph atlas together, with the one call each frame must begin with.
#pragma once

#include <memory>

#include "platform/text/atlas.hpp"
#include "platform/text/freetype_fonts.hpp"
#include "platform/text/galley_layout.hpp"
#include "platform/text/galley_paint.hpp"

namespace folivex::platform::text {

class TextLayer {
public:
    explicit TextLayer(TextureFactory factory, float pixels_per_point = 1.0f)
        : fonts_(pixels_per_point), atlas_(std::move(factory)) {}

    // At the start of every frame, with the frame's physical pixels per
    // point: applies definitions set since the last frame and the scale,
    // and empties the atlas when the fonts changed or it grew too large.
    // True when galleys laid out before must be laid out again.
    bool begin_frame(float pixels_per_point) {
        fonts_.set_pixels_per_point(pixels_per_point);
        const bool changed = fonts_.begin_frame();
        atlas_.begin_frame(changed);
        return changed;
    }

    FreeTypeFonts& fonts() { return fonts_; }
    GlyphAtlas& atlas() { return atlas_; }

    std::shared_ptr<const Galley> layout(LayoutJob job) { return text::layout(fonts_, std::move(job)); }
    void paint(ImDrawList& list, const Galley& galley, Vec2 pos, Color32 fallback,
               GalleyLayers layers = GalleyLayers::All) {
        paint_galley(list, galley, pos, fallback, atlas_, fonts_, layers);
    }

private:
    FreeTypeFonts fonts_;
    GlyphAtlas atlas_;
};

}  // namespace folivex::platform::text
