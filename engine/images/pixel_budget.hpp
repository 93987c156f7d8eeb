// The pixel budget: the pixels one conversion may allocate across all its
// image readers, charged before each buffer is made, so that a few header
// bytes cannot ask for gigabytes; the status of a malformed file; and the
// request to decode at a reduced size. The readers need only this of
// decoding; the dispatch to them lives in decoding.hpp.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/error.hpp"
#include "engine/images/images_status.hpp"
#include "engine/images/pixels.hpp"
#include "engine/limits.hpp"

namespace folivex::images::decoding {

// Status of a malformed image file.
inline constexpr auto BAD_IMAGE = images::Status::BAD_IMAGE;

// Pixels one conversion may allocate across all its decoders (engine::Limits).
inline constexpr std::uint64_t DEFAULT_PIXEL_BUDGET = engine::Limits{}.image_pixels;

// Every buffer a reader makes is charged here before it is made. A charge
// that would pass the budget is refused and remembered, so the loader can
// tell a spent budget from a damaged file.
class PixelBudget {
public:
    explicit PixelBudget(std::uint64_t pixels = DEFAULT_PIXEL_BUDGET) : total_(pixels), remaining_(pixels) {}

    bool charge(std::uint64_t pixels) {
        if (pixels > remaining_) {
            overrun_ = true;
            ++refusals_;
            return false;
        }
        remaining_ -= pixels;
        return true;
    }
    std::uint64_t total() const { return total_; }
    std::uint64_t remaining() const { return remaining_; }
    // True once a charge has been refused.
    bool overrun() const { return overrun_; }
    // Charges refused so far.
    std::uint64_t refusals() const { return refusals_; }

private:
    std::uint64_t total_;
    std::uint64_t remaining_;
    bool overrun_ = false;
    std::uint64_t refusals_ = 0;
};

// Decoding at a reduced size, for an image that will be shrunk anyway: a
// reader that can (the JPEG reader, in the DCT domain) asks `choose` with
// the image's size once it knows it, and decodes at that size divided by
// the factor answered (1, 2, 4 or 8), each side rounded up. It then writes
// the factor it used and the whole image's size; a reader that cannot
// reduce leaves factor at 1. The budget is charged as for the whole image,
// so the images a conversion keeps do not depend on the factor.
//
// `widths` are the widths the image will be shrunk to (shrink_reduced with
// the same list), which `choose` may fill in: a reduced sample that a pixel
// of those shrinks would cut is split there (pixels::reduced_layout), so
// that an edge inside it falls on the right side.
struct Reduction {
    std::function<std::uint32_t(std::uint32_t width, std::uint32_t height)> choose;
    std::vector<std::uint32_t> widths;
    std::uint32_t factor = 1;
    std::uint32_t width = 0, height = 0;
};

// PixelBuffer::create behind the budget: images::Status::TOO_LARGE for a side above 16000
// and for a buffer the budget cannot pay for.
engine::EngineResult<pixels::PixelBuffer> make_buffer(PixelBudget& budget, std::uint32_t width, std::uint32_t height,
                                                      std::uint32_t flags);

}  // namespace folivex::images::decoding
