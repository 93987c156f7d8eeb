// The BMP reader: 1-, 4-, 8- and 24-bit Windows bitmaps, with RLE4 and RLE8,
// into an RGB buffer of 8-bit samples. Only the fields of a 40-byte
// information header are read, and the palette is always taken at offset 54.
#pragma once

#include <cstdint>
#include <span>

#include "engine/images/pixel_budget.hpp"

namespace folivex::images::bmp_in {

engine::EngineResult<pixels::PixelBuffer> decode(std::span<const std::uint8_t> bytes, decoding::PixelBudget& budget);

}  // namespace folivex::images::bmp_in
