// The root element's font size, which the `rem` unit measures in, and its
// display. The page's
// tree starts at its body (the html element holds nothing of it), so the
// root is styled apart: by the rules whose only compound can fit it
// (`html`, `:root`, `*`), in cascade order, against the medium size.
#pragma once

#include <cstdint>

#include "engine/css/cascade/style_engine.hpp"

namespace folivex::css::cascade {

// Thousandths of a point: the root's font size after the page's sheets.
std::uint32_t root_font_size(const StyleEngine& e);

// Whether the root is displayed after the page's sheets: one whose display
// is none shows nothing of the page.
bool root_displayed(const StyleEngine& e);

// Turns every `rem` length of a computed block into points, with the root
// size in thousandths of a point.
void resolve_rem(values::StyleBlock& block, std::uint32_t root_size);

}  // namespace folivex::css::cascade
