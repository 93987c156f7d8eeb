// The PNG reader: a walk of the chunks up to the first IDAT (header checks,
// palette, transparency, background) turns away malformed files; libpng then
// decompresses, unfilters, expands and de-interlaces every colour type and
// bit depth, and the rows become an RGB buffer of 8-bit samples. Alpha, and
// the transparency of a palette or of grey below 8 bits, is kept in the
// buffer's alpha plane for the loader to composite; the tRNS colour of an 8-
// or 16-bit grey or RGB image is recorded as its transparent colour.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "engine/images/pixel_budget.hpp"

namespace folivex::images::png_in {

struct PngState {
    std::uint32_t width = 0, height = 0;
    std::uint8_t bit_depth = 0, colour_type = 0, interlace = 0;
    std::array<std::array<std::uint8_t, 3>, 256> palette{};
    std::uint32_t palette_count = 0;
    std::array<std::uint8_t, 256> alpha{};
    std::uint32_t alpha_count = 0;  // palette entries the tRNS data covered
    std::uint16_t trns_grey = 0, trns_red = 0, trns_green = 0, trns_blue = 0;
    bool trns_seen = false;
    bool plte_seen = false;
    std::array<std::uint8_t, 6> background{};
};

// Sample `index` of a decoded row: the byte at depth 8, the big-endian pair
// at depth 16; 0 past the row.
std::uint32_t unpack_samples(std::span<const std::uint8_t> row, std::uint32_t depth, std::size_t index);

// What a decoded row holds: 8- or 16-bit samples (big-endian), and 1 (grey),
// 2 (grey, alpha), 3 (RGB) or 4 (RGBA) samples a pixel.
struct RowFormat {
    std::uint32_t width = 0;
    std::uint32_t depth = 8;
    std::uint32_t channels = 1;
};

// One decoded row of `width` pixels into row `y` of the buffer: grey into
// plane 0 only, colour into the three planes, alpha into the alpha plane
// when the buffer has one (a pixel status on failure).
pixels::PixResult<void> convert_row(const RowFormat& format, std::span<const std::uint8_t> row, std::uint32_t y,
                                    pixels::PixelBuffer& out);
// Rows 0 .. height - 1 of a whole frame, `row_length` bytes apart.
pixels::PixResult<void> convert_rows(const RowFormat& format, std::span<const std::uint8_t> frame,
                                     std::size_t row_length, pixels::PixelBuffer& out);

engine::EngineResult<pixels::PixelBuffer> decode(std::span<const std::uint8_t> bytes, decoding::PixelBudget& budget);

}  // namespace folivex::images::png_in
