// Shrinking: the 8-bit planes' fast path gives the same pixels as the
// general path of 16-bit samples, on bands of one to several hundred rows.
#include <gtest/gtest.h>

#include "engine/images/pixels.hpp"

namespace folivex::images::pixels {
namespace {

TEST(ShrinkPaths, EightBitPlanesMatchWideSamples) {
    struct Case {
        std::uint32_t width, height, to;
    };
    // The last case has bands of about 286 rows, past the 256 rows that the
    // fast path sums before it flushes.
    const Case cases[] = {{7, 5, 3}, {300, 200, 144}, {33, 97, 10}, {1000, 30, 999}, {600, 2000, 2}, {17, 1, 16}};
    std::uint32_t state = 99;
    for (const Case& c : cases) {
        auto narrow = *PixelBuffer::create(c.width, c.height, FLAG_RGB);
        auto wide = *PixelBuffer::create(c.width, c.height, FLAG_RGB | FLAG_WIDE);
        for (int p = 0; p < 3; ++p) {
            for (std::size_t i = 0; i < narrow.planes[p].size(); ++i) {
                state = state * 1103515245 + 12345;
                // Runs of extremes and noise, so that sums reach their limits.
                const auto v = static_cast<std::uint8_t>((i / 50) % 3 == 0 ? 255 : state >> 16);
                narrow.planes[p][i] = v;
                wide.planes[p][2 * i] = v;
            }
        }
        shrink_to_width(narrow, c.to);
        shrink_to_width(wide, c.to);
        ASSERT_EQ(narrow.width, wide.width);
        ASSERT_EQ(narrow.height, wide.height);
        int differ = 0;
        for (int p = 0; p < 3; ++p) {
            for (std::uint32_t y = 0; y < narrow.height; ++y) {
                for (std::uint32_t x = 0; x < narrow.width; ++x) {
                    const std::size_t at = std::size_t{y} * narrow.stride + x;
                    if (narrow.planes[p][at] != wide.planes[p][2 * at] || wide.planes[p][2 * at + 1] != 0) ++differ;
                }
            }
        }
        EXPECT_EQ(differ, 0) << c.width << "x" << c.height << " to " << c.to;
    }
}

}  // namespace
}  // namespace folivex::images::pixels
