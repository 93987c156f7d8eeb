// The JPEG reader: baseline, extended and progressive Huffman-coded frames
// of 8-bit samples with one to three components, into an RGB buffer of
// 8-bit samples (the stride and rows are the sizes rounded up to 8).
// Entropy-coded data that goes wrong does not fail the file: what was
// decoded is converted and returned.
#pragma once

#include <cstdint>
#include <span>

#include "engine/images/pixel_budget.hpp"

namespace folivex::images::jpeg_in {

struct Limits {
    // The blocks the scans of a progressive image may visit, as a multiple
    // of the blocks of all its components: a few hundred bytes of scans with
    // long end-of-band runs can otherwise walk a large image a thousand
    // times. The encoders' usual scripts visit each block 4 to 10 times.
    std::uint32_t visits_per_block = 32;
};

// The refusal past Limits::visits_per_block at its default.
inline constexpr char TOO_MANY_VISITS[] = "a progressive JPEG whose scans pass over its blocks more than 32 times";

// With `reduction`, the image may come out reduced as it asks (see
// decoding::Reduction): each 8 x 8 block becomes 4 x 4, 2 x 2 or 1 x 1
// samples straight from its lowest coefficients, and the chroma is widened
// at that size.
engine::EngineResult<pixels::PixelBuffer> decode(std::span<const std::uint8_t> bytes, decoding::PixelBudget& budget,
                                                 const Limits& limits, decoding::Reduction* reduction = nullptr);
inline engine::EngineResult<pixels::PixelBuffer> decode(std::span<const std::uint8_t> bytes,
                                                        decoding::PixelBudget& budget) {
    return decode(bytes, budget, Limits{});
}

}  // namespace folivex::images::jpeg_in
