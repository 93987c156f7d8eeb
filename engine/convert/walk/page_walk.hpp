// The walk of an HTML page's body: element ids become anchors, each
// element's style is applied at its start and end around its tag handler
// (tags.hpp), and text nodes are written through the walk's text writing
// (walk.hpp).
#pragma once

#include <cstdint>

#include "engine/css/css.hpp"
#include "engine/error.hpp"

namespace folivex::convert {
class Converter;
}

namespace folivex::convert::walk {

// A walk_mode says whether element ids become anchors.
namespace walk_mode {
inline constexpr std::uint32_t REGISTER_IDS = 6, NO_IDS = 7;
}
engine::EngineResult<void> walk_page(Converter& cv, const css::cascade::NodeStyleTable& page, std::uint32_t mode);

}  // namespace folivex::convert::walk
