// The 147 colour keywords of CSS Color Level 3 (both gray and grey forms)
// with their sRGB bytes, ordered by the bytes of their names.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace folivex::html {

struct ColourName {
    std::string_view name;
    std::uint8_t r, g, b;
};

extern const std::array<ColourName, 147> COLOUR_NAMES;

}  // namespace folivex::html
