// A part of the image stage's face that includes a private header of it.
#pragma once
#include "engine/images/png_in.hpp"
namespace folivex::images::pixels {
inline constexpr int PIXELS = 1;
}  // namespace folivex::images::pixels
