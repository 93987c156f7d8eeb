// Pixel buffers for the image tests: made from sample bytes, and read back
// as RGB triples.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "engine/images/pixels.hpp"

namespace folivex::images::test_pixels {

// A grey buffer of w x h samples.
inline images::pixels::PixelBuffer grey(std::uint32_t w, std::uint32_t h, std::span<const std::uint8_t> samples) {
    auto b = *images::pixels::PixelBuffer::create(w, h, 0);
    b.planes[0].assign(samples.begin(), samples.end());
    return b;
}

// An RGB buffer of w x h pixels given as r, g, b triples.
inline images::pixels::PixelBuffer rgb(std::uint32_t w, std::uint32_t h, std::span<const std::uint8_t> triples) {
    auto b = *images::pixels::PixelBuffer::create(w, h, images::pixels::FLAG_RGB);
    for (std::size_t i = 0; i < std::size_t{w} * h; ++i) {
        for (int p = 0; p < 3; ++p) b.planes[p][i] = triples[3 * i + p];
    }
    return b;
}

inline images::pixels::PixelBuffer grey(std::uint32_t w, std::uint32_t h, std::initializer_list<std::uint8_t> samples) {
    return grey(w, h, std::span(samples.begin(), samples.size()));
}
inline images::pixels::PixelBuffer rgb(std::uint32_t w, std::uint32_t h, std::initializer_list<std::uint8_t> triples) {
    return rgb(w, h, std::span(triples.begin(), triples.size()));
}

// The visible pixels as r, g, b triples, row by row.
inline std::vector<std::uint8_t> rgb_of(const images::pixels::PixelBuffer& b) {
    std::vector<std::uint8_t> out;
    for (std::uint32_t y = 0; y < b.height; ++y) {
        for (std::uint32_t x = 0; x < b.width; ++x) {
            for (int p = 0; p < 3; ++p) out.push_back(b.planes[p][y * b.stride + x]);
        }
    }
    return out;
}

}  // namespace folivex::images::test_pixels
