// Image decoding: the pixel budget, and the dispatch to the readers.
// Decoding chooses the format from the first 16
// bytes through the image handler table, then runs the matching reader on
// the whole file. PixelBudget caps the pixels one conversion may allocate so
// that a few header bytes cannot ask for gigabytes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/error.hpp"
#include "engine/images/pix.hpp"
#include "engine/limits.hpp"

namespace folivex::images::imgload {

// Pixels one conversion may allocate across all its decoders (engine::Limits).
inline constexpr std::uint64_t DEFAULT_PIXEL_BUDGET = engine::Limits{}.image_pixels;

// Status of a malformed image file.
inline constexpr std::uint32_t BAD_IMAGE = 0x84020004;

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

// PixelBuffer::create behind the budget: 0x84010001 for a side above 16000
// and for a buffer the budget cannot pay for.
engine::EngineResult<pix::PixelBuffer> make_buffer(PixelBudget& budget, std::uint32_t width, std::uint32_t height,
                                                   std::uint32_t flags);

// The image handlers, by their numbers in the handler table.
enum class ImageHandler : std::uint8_t {
    None = 0,
    Bmp = 1,
    Gif = 2,
    Jpeg = 3,
    Png = 4,
    PalmBitmap = 5,
    Isx = 6,          // "ISX" images
    IsBackslash = 7,  // "IS\" images
};

// The handler of the first table row whose test holds on the file's first
// 16 bytes (zero-padded), None when none does.
ImageHandler sniff_handler(std::span<const std::uint8_t> bytes);

// The file as an RGB buffer of 8-bit samples, or why not. A reader that runs
// out of memory leaves the image out like a damaged one (0x84010001).
engine::EngineResult<pix::PixelBuffer> decode_image(std::span<const std::uint8_t> bytes, PixelBudget& budget);

}  // namespace folivex::images::imgload
