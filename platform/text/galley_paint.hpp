// Drawing a galley: its rows' quads become textured quads of the glyph
// atlas in an ImDrawList, at a position snapped to the physical pixel grid.
#pragma once

#include <imgui.h>

#include "platform/text/atlas.hpp"
#include "platform/text/freetype_fonts.hpp"
#include "platform/text/galley_layout.hpp"

namespace folivex::platform::text {

// Draws `galley` with its top left at `pos` (GUI points); sections without
// a colour of their own take `fallback`. Glyphs missing from the atlas are
// rasterised now. The draw list's texture stack is left as it was.
void paint_galley(ImDrawList& list, const Galley& galley, Vec2 pos, Color32 fallback, GlyphAtlas& atlas,
                  FreeTypeFonts& fonts, GalleyLayers layers = GalleyLayers::All);

}  // namespace folivex::platform::text
