// Quantisation and dithering of working copies for each Palm bitmap depth.
#include "engine/conv/imgout.hpp"

#include <gtest/gtest.h>

namespace folivex::conv::imgout {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Flags of 0 give the single-plane buffer. The assignment replaces the whole plane, so the samples
// must number w * h; nothing here checks it.
pix::PixelBuffer grey(std::uint32_t w, std::uint32_t h, const Bytes& samples) {
    auto b = *pix::PixelBuffer::create(w, h, 0);
    b.planes[0] = samples;
    return b;
}

// Spreads interleaved triples over three planes: byte p of pixel i is at 3 * i + p. The triples
// 178, 26, 230 and 25, 127, 128 become the planes {178, 25}, {26, 127} and {230, 128}.
pix::PixelBuffer rgb(std::uint32_t w, std::uint32_t h, const Bytes& triples) {
    auto b = *pix::PixelBuffer::create(w, h, pix::FLAG_RGB);
    for (std::size_t i = 0; i < std::size_t{w} * h; ++i) {
        for (int p = 0; p < 3; ++p) b.planes[p][i] = triples[3 * i + p];
    }
    return b;
}

TEST(Quantise, GreyDepths) {
    struct Case {
        const char* name;
        pix::PixelBuffer copy;
        std::uint32_t depth, options;
        Bytes expected;
    };
    // Depth 2 has steps of 85, so 63 falls to 0 and 64 reaches 85; depth 4 has steps of 17, so 200
    // gives 12 * 17 = 204. In the dithered row the rightmost 128 turns 255, and that excess pushes
    // its left neighbour down to 0.
    const Case cases[] = {
        {"128 at depth 1 is white", grey(4, 1, Bytes(4, 128)), 1, 0, Bytes(4, 255)},
        {"128 dithered at depth 1, from the right end", grey(4, 1, Bytes(4, 128)), 1, OPTION_DITHER, {0, 255, 0, 255}},
        {"depth 2 levels", grey(4, 1, {0, 63, 64, 255}), 2, 0, {0, 0, 85, 255}},
        {"depth 4 levels", grey(2, 1, {200, 16}), 4, 0, {204, 17}},
        {"tone curve before the levels", grey(2, 1, {200, 40}), 4, OPTION_TONE_CURVE, {221, 0}},
        {"RGB becomes grey first", rgb(2, 1, {255, 0, 0, 0, 0, 255}), 4, 0, {68, 17}},
    };
    for (const auto& c : cases) {
        // prepare_copy changes its argument in place and the cases are const, so each works on its
        // own copy.
        auto copy = c.copy;
        ASSERT_TRUE(prepare_copy(copy, c.depth, c.options)) << c.name;
        EXPECT_EQ(copy.planes.size(), 1u) << c.name;
        EXPECT_EQ(copy.flags & pix::FLAG_RGB, 0u) << c.name;
        EXPECT_EQ(copy.planes[0], c.expected) << c.name;
    }
}

TEST(Quantise, ColourDepths) {
    // The change from 153 to 204 lies between 177 and 178, although 178 is one nearer to 153.
    // Plain rounding to the nearest multiple of 51 would fail here.
    EXPECT_EQ(cube_value(178), 204);
    EXPECT_EQ(cube_value(177), 153);
    EXPECT_EQ(cube_value(25), 0);
    EXPECT_EQ(cube_value(26), 51);

    auto eight = rgb(2, 1, {178, 26, 230, 25, 127, 128});
    ASSERT_TRUE(prepare_copy(eight, 8, 0));
    EXPECT_EQ(eight.planes[0], (Bytes{204, 0}));
    EXPECT_EQ(eight.planes[1], (Bytes{51, 102}));
    EXPECT_EQ(eight.planes[2], (Bytes{255, 153}));

    // Dithered: a flat 100 rounds to 102 and each pixel passes on -2, too
    // little to move its neighbours off 102.
    auto dithered = rgb(3, 1, {100, 100, 100, 100, 100, 100, 100, 100, 100});
    ASSERT_TRUE(prepare_copy(dithered, 8, OPTION_DITHER));
    EXPECT_EQ(dithered.planes[0], (Bytes{102, 102, 102}));

    // Dithering at depth 8 refuses a single plane, while the same call without dithering succeeds.
    // Both calls share one buffer, so the last check also shows that the refusal left the samples
    // alone.
    auto one_plane = grey(2, 1, {1, 2});
    const auto refused = prepare_copy(one_plane, 8, OPTION_DITHER);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().origin(), "FUN_10084860");
    ASSERT_TRUE(prepare_copy(one_plane, 8, 0));  // left as it is
    EXPECT_EQ(one_plane.planes[0], (Bytes{1, 2}));

    // Red 3 falls to 0 but blue 5 rises to 8, so low bits are not just masked off. Red 255 stops
    // at 248, the highest multiple of 8 a byte holds.
    auto sixteen = rgb(2, 1, {255, 128, 64, 3, 1, 5});
    ASSERT_TRUE(prepare_copy(sixteen, 16, OPTION_DITHER));
    EXPECT_EQ(sixteen.planes[0], (Bytes{248, 0}));
    EXPECT_EQ(sixteen.planes[1], (Bytes{128, 0}));
    EXPECT_EQ(sixteen.planes[2], (Bytes{64, 8}));
}

// The ends stay fixed while dark values sink (39 to 2) and light ones rise (208 to 242).
TEST(Quantise, ToneCurveSamples) {
    const std::pair<int, int> points[] = {{0, 0}, {1, 1}, {39, 2}, {76, 37}, {77, 39}, {208, 242}, {255, 255}};
    for (const auto& [in, out] : points) EXPECT_EQ(tone_curve(static_cast<std::uint8_t>(in)), out) << in;
}

}  // namespace
}  // namespace folivex::conv::imgout
