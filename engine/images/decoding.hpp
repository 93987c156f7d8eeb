// Image decoding: the dispatch to the readers. Decoding chooses the format
// from the first 16 bytes through the image handler table, then runs the
// matching reader on the whole file. The pixel budget (pixel_budget.hpp)
// caps the pixels one conversion may allocate so that a few header bytes
// cannot ask for gigabytes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/error.hpp"
#include "engine/images/images_status.hpp"
#include "engine/images/pixel_budget.hpp"
#include "engine/images/pixels.hpp"
#include "engine/limits.hpp"

namespace folivex::images::decoding {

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
// out of memory leaves the image out like a damaged one (images::Status::TOO_LARGE).
// With `reduction`, a reader that can decodes at the reduced size it asks
// for (pixel_budget.hpp).
engine::EngineResult<pixels::PixelBuffer> decode_image(std::span<const std::uint8_t> bytes, PixelBudget& budget,
                                                       Reduction* reduction = nullptr);

}  // namespace folivex::images::decoding
