// The JPEG reader over raw bytes. A decoded image has three 8-bit planes of
// stride x rows samples, and a second decode of the same bytes gives the same
// pixels. Seed it with small files from cjpeg and jpegtran, for instance:
//   for o in "-sample 1x1" "-sample 2x1" "-sample 2x2" "-sample 4x1" -grayscale \
//            "-progressive" "-restart 1" "-arithmetic" "-optimize"; do
//     convert -size 40x24 plasma: ppm:- | cjpeg $o > "seeds/$(echo $o | tr -dc a-z0-9).jpg"; done
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "engine/conv/jpeg_in/jpeg_in.hpp"

namespace {

constexpr std::uint64_t BUDGET = std::uint64_t{1} << 22;

void require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace folivex::conv;
    const std::span<const std::uint8_t> bytes(data, size);
    imgload::PixelBudget budget(BUDGET);
    const auto first = jpeg_in::decode(bytes, budget);
    if (!first) return 0;
    const pix::PixelBuffer& image = *first;
    require(image.planes.size() == 3);
    require((image.flags & pix::FLAG_WIDE) == 0);
    require(std::uint64_t{image.samples} == std::uint64_t{image.stride} * image.rows);
    require(image.width <= image.stride && image.height <= image.rows);
    for (const auto& plane : image.planes) require(plane.size() == image.samples);
    imgload::PixelBudget again_budget(BUDGET);
    const auto second = jpeg_in::decode(bytes, again_budget);
    require(second.has_value());
    require(second->planes == image.planes);
    require(second->width == image.width && second->height == image.height);
    return 0;
}
