// Decoding of one Palm OS bitmap (version 2, depths 1/2/4/8/16, uncompressed or
// scan-line/RLE/PackBits compressed) into RGBA, its row unpackers and the
// limits they keep, and the standard 8-bit palette.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "format/read/format_error.hpp"
#include "platform/base/bytes.hpp"

namespace folivex::read::image {

using bytes::Bytes;

// RGBA rows from the top; alpha 0 is transparent, 255 opaque.
struct DecodedImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

// Limits that bound every allocation of decoding before it is made.
inline constexpr std::uint64_t MAX_PIXELS = 16'777'216;    // 64 MiB of RGBA
inline constexpr std::uint64_t MAX_ROW_DATA = 67'108'864;  // packed rows of one bitmap
inline constexpr std::uint64_t MAX_EXPANSION = 128;        // rows per compressed byte

// Row unpackers of the three Palm bitmap compressions. Each appends exactly the
// requested number of bytes to `out` or fails; input past what is needed is
// ignored.
Result<void> unpack_scanline_rows(Bytes data, std::uint32_t row_bytes, std::uint32_t row_count,
                                  std::vector<std::uint8_t>& out);
Result<void> unpack_rle_rows(Bytes data, std::uint64_t total, std::vector<std::uint8_t>& out);
Result<void> unpack_packbits_rows(Bytes data, std::uint64_t total, unsigned element_size,
                                  std::vector<std::uint8_t>& out);

}  // namespace folivex::read::image

namespace folivex::read::palm {

// The bitmap header's flag (big-endian u16 at offset 6) of a bitmap whose
// rows are stored compressed; the compression type is then at offset 13.
inline constexpr std::uint16_t FLAG_COMPRESSED = 0x8000;

// Red, green, blue triples of the Palm OS standard 8-bit system palette.
extern const std::array<std::uint8_t, 768> SYSTEM_PALETTE;

// `data` runs from the bitmap's first header byte to the end of its record.
Result<image::DecodedImage> decode_bitmap(bytes::Bytes data);

}  // namespace folivex::read::palm
