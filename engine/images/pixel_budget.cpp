// The buffers the image readers make, charged to the pixel budget first.
#include "engine/images/pixel_budget.hpp"

#include <utility>

namespace folivex::images::decoding {

using engine::EngineError;
using engine::EngineResult;

// Pixels are charged as width x height, whatever planes or sample size flags ask for, and are
// never given back here.
EngineResult<pixels::PixelBuffer> make_buffer(PixelBudget& budget, std::uint32_t width, std::uint32_t height,
                                              std::uint32_t flags) {
    // Tested before the charge, so an oversized side neither spends budget nor sets overrun().
    if (width > pixels::MAX_SIDE || height > pixels::MAX_SIDE)
        return std::unexpected(EngineError(images::Status::TOO_LARGE));
    // A refusal leaves remaining() unchanged, so a smaller buffer may still fit later.
    if (!budget.charge(std::uint64_t{width} * height)) return std::unexpected(EngineError(images::Status::TOO_LARGE));
    auto made = pixels::PixelBuffer::create(width, height, flags);
    if (!made) return std::unexpected(made.error());
    return std::move(*made);
}

}  // namespace folivex::images::decoding
