// Palm bitmap pixel data: row readers, the five packers (1, 2, 4 bits grey,
// 8-bit system palette, 5-6-5 colour), the rectangle walk that assembles
// packed rows into a record, and the three Palm bitmap compressions.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "engine/images/pixels.hpp"

namespace folivex::images::palm {

// A pixel step's status, or an engine-wide check of the packing.
template <class T>
using PalmResult = engine::EngineResult<T>;

inline constexpr auto INTERNAL_CHECK = engine::Status::INTERNAL_CHECK;
inline constexpr auto OUT_OF_RANGE = engine::Status::OUT_OF_RANGE;

using Bytes = std::vector<std::uint8_t>;
using Packer = PalmResult<Bytes> (*)(const pixels::PixelBuffer&, std::uint32_t x, std::uint32_t y, std::uint32_t n);

PalmResult<Bytes> rgb_row(const pixels::PixelBuffer& buffer, std::uint32_t x, std::uint32_t y, std::uint32_t n);
PalmResult<Bytes> grey_row(const pixels::PixelBuffer& buffer, std::uint32_t x, std::uint32_t y, std::uint32_t n);

PalmResult<Bytes> pack_mono(const pixels::PixelBuffer& buffer, std::uint32_t x, std::uint32_t y, std::uint32_t n);
PalmResult<Bytes> pack_grey2(const pixels::PixelBuffer& buffer, std::uint32_t x, std::uint32_t y, std::uint32_t n);
PalmResult<Bytes> pack_grey4(const pixels::PixelBuffer& buffer, std::uint32_t x, std::uint32_t y, std::uint32_t n);
PalmResult<Bytes> pack_colour8(const pixels::PixelBuffer& buffer, std::uint32_t x, std::uint32_t y, std::uint32_t n);
PalmResult<Bytes> pack_rgb565(const pixels::PixelBuffer& buffer, std::uint32_t x, std::uint32_t y, std::uint32_t n);

// Index in the Palm OS 8-bit system palette of the cube colour of (r, g, b).
std::uint8_t system_palette_index(std::uint8_t r, std::uint8_t g, std::uint8_t b);

// Packs the rectangle's rows into out from byte `offset`, rows `row_bytes`
// apart, in runs of at most 256 pixels.
PalmResult<void> pack_rows(Bytes& out, std::int32_t offset, std::uint32_t row_bytes, std::uint32_t x0, std::uint32_t y0,
                           std::uint32_t width, std::uint32_t height, const pixels::PixelBuffer& buffer, Packer packer);

// Sizes of the three encodings of `height` rows of `row_bytes` bytes.
std::size_t scan_line_size(const std::uint8_t* rows, std::uint32_t row_bytes, std::uint32_t height);
Bytes encode_scan_line(const std::uint8_t* rows, std::uint32_t row_bytes, std::uint32_t height);
Bytes encode_rle(const std::uint8_t* rows, std::uint32_t row_bytes, std::uint32_t height);
Bytes encode_packbits(const std::uint8_t* rows, std::uint32_t row_bytes, std::uint32_t height, bool two_byte_units);

// Offers the bitmap at `at` in `record` (a header of `header_size` bytes,
// then height rows) to the three compressions; keeps the smallest when it
// saves space, rewriting the pixel data and header in place and cutting the
// record to the new end. Answers the bitmap's stored size.
std::size_t compress_bitmap(Bytes& record, std::size_t at, std::size_t header_size, std::uint32_t row_bytes,
                            std::uint32_t height, std::uint32_t depth);

}  // namespace folivex::images::palm
