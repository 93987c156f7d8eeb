// Decoding of one Palm OS bitmap (version 2, depths 1/2/4/8/16, uncompressed or
// scan-line/RLE/PackBits compressed) into RGBA, and the standard 8-bit palette.
#pragma once

#include <array>
#include <cstdint>

#include "format/read/format_error.hpp"
#include "format/read/image.hpp"
#include "platform/base/bytes.hpp"

namespace folivex::read::palm {

// Red, green, blue triples of the Palm OS standard 8-bit system palette.
extern const std::array<std::uint8_t, 768> SYSTEM_PALETTE;

// `data` runs from the bitmap's first header byte to the end of its record.
Result<image::DecodedImage> decode_bitmap(bytes::Bytes data);

}  // namespace folivex::read::palm
