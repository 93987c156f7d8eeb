// Shrinking: the 8-bit planes' fast path gives the same pixels as the
// general path of 16-bit samples, on bands of one to several hundred rows;
// the two forms of the row sums over pieces give the same bits.
#include <gtest/gtest.h>

#include <vector>

#include "engine/images/pixels.hpp"
#include "platform/base/cpu.hpp"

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

// Rows of every length around the vector widths, first rows and later
// ones, weights of whole and fractional samples: the four-column form must
// leave the two-column form's sums bit for bit.
TEST(ShrinkPaths, RowSumsOverPiecesAgreeInBothForms) {
#if defined(__x86_64__)
    if (!cpu::features().avx2) GTEST_SKIP() << "no AVX2";
    const double weights[] = {1.0, 0.3, 27.777777777777779, 1e-7, 6.5};
    std::uint32_t state = 7;
    for (std::uint32_t n = 0; n <= 37; ++n) {
        for (const double weight : weights) {
            for (const bool first : {true, false}) {
                std::vector<std::uint8_t> row(n);
                std::vector<double> start(n);
                for (std::uint32_t c = 0; c < n; ++c) {
                    state = state * 1103515245 + 12345;
                    row[c] = c % 5 == 0 ? 255 : static_cast<std::uint8_t>(state >> 16);
                    start[c] = (state >> 8) % 1000 / 7.0;
                }
                std::vector<double> two = start, four = start;
                add_weighted_row(two.data(), row.data(), n, weight, first);
                add_weighted_row_avx2(four.data(), row.data(), n, weight, first);
                EXPECT_EQ(two, four) << n << " columns, weight " << weight << (first ? ", first row" : "");
            }
        }
    }
#else
    GTEST_SKIP() << "x86-64 only";
#endif
}

}  // namespace
}  // namespace folivex::images::pixels
