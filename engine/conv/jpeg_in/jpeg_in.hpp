// The JPEG reader: baseline, extended and progressive Huffman-coded frames
// of 8-bit samples with one to three components, into an RGB buffer of
// 8-bit samples (the stride and rows are the sizes rounded up to 8).
// Entropy-coded data that goes wrong does not fail the file: what was
// decoded is converted and returned.
#pragma once

#include <cstdint>
#include <span>

#include "engine/conv/imgload.hpp"

namespace folivex::conv::jpeg_in {

engine::EngineResult<pix::PixelBuffer> decode(std::span<const std::uint8_t> bytes, imgload::PixelBudget& budget);

}  // namespace folivex::conv::jpeg_in
