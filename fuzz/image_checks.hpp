// What every image reader's result must hold, for the per-reader fuzz
// targets: three 8-bit planes of stride x rows samples, and the same pixels
// from a second decode of the same bytes.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <span>

#include "engine/images/decoding.hpp"

namespace folivex::fuzz {

// Each input may allocate this many pixels.
inline constexpr std::uint64_t IMAGE_BUDGET = std::uint64_t{1} << 22;

inline void require(bool condition) {
    if (!condition) std::abort();
}

template <class Decode>
void check_reader(std::span<const std::uint8_t> bytes, Decode decode) {
    images::decoding::PixelBudget budget(IMAGE_BUDGET);
    const auto first = decode(bytes, budget);
    if (!first) return;
    const images::pixels::PixelBuffer& image = *first;
    require(image.planes.size() == 3);
    require(image.flags == images::pixels::FLAG_RGB);
    require(image.width <= image.stride && image.height <= image.rows);
    require(std::uint64_t{image.samples} == std::uint64_t{image.stride} * image.rows);
    for (const auto& plane : image.planes) require(plane.size() == image.samples);
    require(image.alpha.empty() || image.alpha.size() == image.samples);
    images::decoding::PixelBudget again(IMAGE_BUDGET);
    const auto second = decode(bytes, again);
    require(second.has_value());
    require(second->planes == image.planes);
    require(second->alpha == image.alpha);
    require(second->width == image.width && second->height == image.height);
    require(second->image_flags == image.image_flags);
}

}  // namespace folivex::fuzz
