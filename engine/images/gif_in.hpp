// The GIF reader: the first image of a GIF file, with its global or local
// colour table, the transparent index of graphic control extensions and the
// LZW raster, plain or interlaced, into an RGB buffer of 8-bit samples.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "engine/images/pixel_budget.hpp"

namespace folivex::images::gif_in {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

struct GifState {
    std::array<Rgb, 256> palette{};
    std::array<std::uint8_t, 256> grey{};
    std::uint32_t colour_count = 0;
    std::int32_t transparent = -1;
    std::uint16_t width = 0, height = 0;
    std::uint8_t descriptor_flags = 0;
    bool table_read = false;
};

// A bounded position in the file.
struct Cursor {
    std::span<const std::uint8_t> bytes;
    std::size_t at = 0;
};

// colour_count triples at the cursor; false (state unchanged but for the
// cursor) when the file ends first.
bool read_colour_table(Cursor& cursor, GifState& state);
// Gives the transparent entry a grey band no other entry uses, when another
// entry shares its colour.
void transparent_colour(GifState& state);

engine::EngineResult<pixels::PixelBuffer> decode(std::span<const std::uint8_t> bytes, decoding::PixelBudget& budget);

}  // namespace folivex::images::gif_in
