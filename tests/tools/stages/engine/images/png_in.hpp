// A private header of the image stage.
#pragma once
namespace folivex::images::png_in {
inline constexpr int PNG = 1;
}  // namespace folivex::images::png_in
