// Area-average shrinking and error diffusion of pixel buffers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "engine/images/pixels.hpp"
#include "tests/support/netpbm.hpp"

namespace folivex::images::pixels {
namespace {

using Bytes = Plane;

PixelBuffer grey(std::uint32_t w, std::uint32_t h, const Bytes& samples) {
    auto b = *PixelBuffer::create(w, h, 0);
    b.planes[0] = samples;
    return b;
}

TEST(Shrink, WorkedNumbers) {
    struct Case {
        const char* name;
        std::uint32_t w, h;
        Bytes samples;
        std::uint32_t to, new_w, new_h;
        Bytes expected;  // the first new_w samples of each kept row
    };
    const Case cases[] = {
        {"halves", 4, 1, {10, 20, 30, 40}, 2, 2, 1, {15, 35}},
        {"thirds weighted 2 and 1", 3, 1, {0, 100, 200}, 2, 2, 1, {33, 167}},
        {"rows kept when the height rounds up", 3, 2, {0, 100, 200, 30, 30, 30}, 2, 2, 2, {33, 167, 30, 30}},
        {"same width untouched", 3, 1, {1, 2, 3}, 3, 3, 1, {1, 2, 3}},
        {"zero width untouched", 3, 1, {1, 2, 3}, 0, 3, 1, {1, 2, 3}},
        {"wider untouched", 3, 1, {1, 2, 3}, 5, 3, 1, {1, 2, 3}},
    };
    for (const auto& c : cases) {
        auto b = grey(c.w, c.h, c.samples);
        shrink_to_width(b, c.to);
        EXPECT_EQ(b.width, c.new_w) << c.name;
        EXPECT_EQ(b.height, c.new_h) << c.name;
        EXPECT_EQ(b.stride, c.w) << c.name;
        Bytes got;
        for (std::uint32_t y = 0; y < b.height; ++y) {
            for (std::uint32_t x = 0; x < b.width; ++x) got.push_back(b.planes[0][y * b.stride + x]);
        }
        EXPECT_EQ(got, c.expected) << c.name;
    }
    auto big = *PixelBuffer::create(300, 200, FLAG_RGB);
    shrink_to_width(big, 144);
    EXPECT_EQ(big.width, 144u);
    EXPECT_EQ(big.height, 96u);
    EXPECT_EQ(big.stride, 300u);
}

TEST(Shrink, WithinOneOfPamscale) {
    if (!testsupport::have_programs({"pamscale"})) GTEST_SKIP() << "netpbm is not installed";
    // Smooth planes: netpbm's pixel mixing and the exact area average part
    // by more than 1 only where neighbours differ sharply.
    const std::uint32_t w = 97, h = 61, to = 23;
    std::vector<std::uint8_t> rgb;
    for (std::uint32_t i = 0; i < w * h; ++i) {
        rgb.push_back(static_cast<std::uint8_t>(((i % w) * 2 + i / w) % 256));
        rgb.push_back(static_cast<std::uint8_t>((i / w) * 4));
        rgb.push_back(static_cast<std::uint8_t>((i % w) * 2));
    }
    auto b = *PixelBuffer::create(w, h, FLAG_RGB);
    for (std::uint32_t i = 0; i < w * h; ++i) {
        for (int p = 0; p < 3; ++p) b.planes[p][i] = rgb[3 * i + p];
    }
    shrink_to_width(b, to);
    const std::uint32_t new_h = b.height;
    EXPECT_EQ(new_h, 15u);  // ceil(23 * 61 / 97)
    const auto out =
        testsupport::run_filter("pamscale -width " + std::to_string(to) + " -height " + std::to_string(new_h),
                                testsupport::make_ppm(w, h, rgb));
    ASSERT_TRUE(out);
    const auto ref = testsupport::parse_pnm(*out);
    ASSERT_TRUE(ref);
    ASSERT_EQ(ref->width, to);
    int worst = 0;
    for (std::uint32_t y = 0; y < new_h; ++y) {
        for (std::uint32_t x = 0; x < to; ++x) {
            for (int p = 0; p < 3; ++p) {
                const int d = std::abs(b.planes[p][y * b.stride + x] - ref->rgb[3 * (y * to + x) + p]);
                worst = std::max(worst, d);
            }
        }
    }
    EXPECT_LE(worst, 1);
}

TEST(Diffuse, Shares) {
    // Even row, x = 0: 3/16 to (1, y + 1), 5/16 to (0, y + 1), nothing else.
    auto b = grey(3, 2, Bytes(6, 100));
    diffuse_error_grey(b, 0, 0, 16);
    EXPECT_EQ(b.planes[0], (Bytes{100, 100, 100, 105, 103, 100}));
    // Shares of -1 round toward zero.
    b = grey(3, 2, Bytes(6, 100));
    diffuse_error_grey(b, 1, 0, -1);
    EXPECT_EQ(b.planes[0], Bytes(6, 100));
    // Odd row at the last column: the x + 1 shares land on the next row's
    // first pixels; even row, x > 0, goes left.
    b = grey(2, 3, Bytes(6, 100));
    diffuse_error_grey(b, 1, 1, 32);
    EXPECT_EQ(b.planes[0], (Bytes{100, 100, 100, 100, 120, 110}));
    b = grey(2, 2, Bytes(4, 100));
    diffuse_error_grey(b, 1, 0, 160);
    EXPECT_EQ(b.planes[0], (Bytes{170, 100, 110, 150}));
    // 8-bit clamping, and 16-bit storage unclamped; a missing plane skipped.
    b = grey(2, 2, Bytes(4, 250));
    diffuse_error(b, 0, 1, 0, 160);
    EXPECT_EQ(b.planes[0], (Bytes{255, 250, 255, 255}));
    diffuse_error(b, 2, 1, 0, 160);
    auto wide = *PixelBuffer::create(2, 1, FLAG_WIDE);
    diffuse_error(wide, 0, 1, 0, -1600);
    EXPECT_EQ(*sample(wide, 0, 0, 0), -700);
}

}  // namespace
}  // namespace folivex::images::pixels
