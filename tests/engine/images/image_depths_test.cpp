// Quantisation and dithering of working copies for each Palm bitmap depth.
#include <gtest/gtest.h>

#include "engine/images/image_records.hpp"
#include "tests/engine/images/pixels.hpp"

namespace folivex::images::image_records {
namespace {

using Bytes = images::pixels::Plane;

using test_pixels::grey;
using test_pixels::rgb;

// The copy's steps: neither, dithering, the tone curve.
constexpr ImageWriting PLAIN{.depth = 16, .tone_curve = false, .dither = false, .compress = false, .lossy_level = 0};
// The depth field is 16 in all three sets, while the tests hand prepare_copy the depth to quantise
// to as a separate argument.
constexpr ImageWriting DITHER{.depth = 16, .tone_curve = false, .dither = true, .compress = false, .lossy_level = 0};
constexpr ImageWriting TONE{.depth = 16, .tone_curve = true, .dither = false, .compress = false, .lossy_level = 0};

TEST(Quantise, GreyDepths) {
    struct Case {
        const char* name;
        images::pixels::PixelBuffer copy;
        std::uint32_t depth;
        ImageWriting options;
        Bytes expected;
    };
    // The levels come from the top bits, not from the nearest level: at depth 2, 63 gives 0 and 64
    // gives 85; at depth 4, 200 >> 4 is 12 and 12 * 17 = 204. In the dithered row the rightmost
    // 128 becomes 255 and passes on a negative error, which pulls its neighbour down to 0, and so
    // on leftwards. Pure red has grey 76, hence level 4 and 68.
    const Case cases[] = {
        {"128 at depth 1 is white", test_pixels::grey(4, 1, Bytes(4, 128)), 1, PLAIN, Bytes(4, 255)},
        {"128 dithered at depth 1, from the right end", grey(4, 1, Bytes(4, 128)), 1, DITHER, {0, 255, 0, 255}},
        {"depth 2 levels", grey(4, 1, {0, 63, 64, 255}), 2, PLAIN, {0, 0, 85, 255}},
        {"depth 4 levels", grey(2, 1, {200, 16}), 4, PLAIN, {204, 17}},
        {"tone curve before the levels", grey(2, 1, {200, 40}), 4, TONE, {221, 0}},
        {"RGB becomes grey first", test_pixels::rgb(2, 1, {255, 0, 0, 0, 0, 255}), 4, PLAIN, {68, 17}},
    };
    for (const auto& c : cases) {
        // prepare_copy works in place, so each case hands it a copy of its own.
        auto copy = c.copy;
        ASSERT_TRUE(prepare_copy(copy, c.depth, c.options)) << c.name;
        // The RGB case starts with three planes and must end with one and without the RGB flag,
        // like the grey ones.
        EXPECT_EQ(copy.planes.size(), 1u) << c.name;
        EXPECT_EQ(copy.flags & images::pixels::FLAG_RGB, 0u) << c.name;
        EXPECT_EQ(copy.planes[0], c.expected) << c.name;
    }
}

TEST(Quantise, ColourDepths) {
    // The results are multiples of 51, but not always the nearest: 178 is 25 above 153 and 26
    // below 204 and still goes up. Plain rounding would break this line, while 25 and 26 do part
    // at the midpoint.
    EXPECT_EQ(cube_value(178), 204);
    EXPECT_EQ(cube_value(177), 153);
    EXPECT_EQ(cube_value(25), 0);
    EXPECT_EQ(cube_value(26), 51);

    // The input is interleaved and the result is read by plane: the pixels (178, 26, 230) and (25,
    // 127, 128) become (204, 51, 255) and (0, 102, 153).
    auto eight = test_pixels::rgb(2, 1, {178, 26, 230, 25, 127, 128});
    ASSERT_TRUE(prepare_copy(eight, 8, PLAIN));
    EXPECT_EQ(eight.planes[0], (Bytes{204, 0}));
    EXPECT_EQ(eight.planes[1], (Bytes{51, 102}));
    EXPECT_EQ(eight.planes[2], (Bytes{255, 153}));

    // Dithered: a flat 100 rounds to 102 and each pixel passes on -2, too
    // little to move its neighbours off 102.
    auto dithered = rgb(3, 1, {100, 100, 100, 100, 100, 100, 100, 100, 100});
    ASSERT_TRUE(prepare_copy(dithered, 8, DITHER));
    EXPECT_EQ(dithered.planes[0], (Bytes{102, 102, 102}));

    auto one_plane = test_pixels::grey(2, 1, {1, 2});
    // Dithering at depth 8 refuses a copy with a single plane. The same copy is used again below,
    // so the refusal must leave its samples alone.
    const auto refused = prepare_copy(one_plane, 8, DITHER);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is_internal());
    ASSERT_TRUE(prepare_copy(one_plane, 8, PLAIN));  // left as it is
    EXPECT_EQ(one_plane.planes[0], (Bytes{1, 2}));

    // Red and blue keep steps of 8 and green steps of 4, rounded to the nearest: 5 goes up to 8
    // and 3 down to 0. 255 stops at 248, the highest multiple of 8 that a byte holds.
    auto sixteen = rgb(2, 1, {255, 128, 64, 3, 1, 5});
    ASSERT_TRUE(prepare_copy(sixteen, 16, DITHER));
    EXPECT_EQ(sixteen.planes[0], (Bytes{248, 0}));
    EXPECT_EQ(sixteen.planes[1], (Bytes{128, 0}));
    EXPECT_EQ(sixteen.planes[2], (Bytes{64, 8}));
}

TEST(Quantise, ToneCurveSamples) {
    // The curve keeps both ends, pushes dark values down (39 to 2) and light ones up (208 to 242).
    // It may skip values: 76 and 77 are one apart and come out as 37 and 39.
    const std::pair<int, int> points[] = {{0, 0}, {1, 1}, {39, 2}, {76, 37}, {77, 39}, {208, 242}, {255, 255}};
    for (const auto& [in, out] : points) EXPECT_EQ(tone_curve(static_cast<std::uint8_t>(in)), out) << in;
}

}  // namespace
}  // namespace folivex::images::image_records

namespace folivex::images::image_records {
namespace {

// The payload after 04 05 and the check word.
std::vector<std::uint8_t> payload_of(const std::vector<std::uint8_t>& record) {
    // EXPECT, because ASSERT returns without a value and cannot be used in a function that returns
    // one. The record must have at least 4 bytes.
    EXPECT_EQ(record[0], 0x04);
    EXPECT_EQ(record[1], 0x05);
    return {record.begin() + 4, record.end()};
}

TEST(ImageTable, Entries) {
    const ImageInfo tiled{.area_offset = 0,
                          .width = 144,
                          .height = 144,
                          .first_tile_record = 3,
                          .tile_count = 3,
                          .tile_shifts = 6 * 256 + 8,
                          .scale = 0,
                          .tiled = 1};
    // The shifts 6 * 256 + 8 mean tiles 1 << 8 = 256 wide and 1 << 6 = 64 high; they close the
    // payload as the bytes 8, 6. The sides fit one byte each here, 144 being 0x90.
    auto records = write_image_table(std::span(&tiled, 1));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(payload_of(records[0]),
              (std::vector<std::uint8_t>{6, 0, 0, 0, 0, 0, 0, 8, 0, 12, 0x11, 0, 0x90, 0x90, 0, 3, 0, 3, 0, 0, 8, 6}));

    const ImageInfo small{.area_offset = 0, .width = 40, .height = 30, .first_tile_record = 2};
    const ImageInfo scaled{.area_offset = 64, .width = 300, .height = 20, .first_tile_record = 5, .scale = 7};
    const ImageInfo both[] = {small, scaled};
    // A width of 300 is 0x12C: the entry keeps the low byte 0x2C and the large item carries the 1.
    // In the header 16 is the two 8-byte entries and 24 adds the two 4-byte items, which stand
    // after all the entries.
    records = write_image_table(both);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(payload_of(records[0]), (std::vector<std::uint8_t>{6,    0, 0,    0,  0, 1, 0, 16, 0, 24,  // header
                                                                 0x00, 0, 40,   30, 0, 2, 0, 4,          // 40 x 30
                                                                 0x30, 0, 0x2C, 20, 0, 5, 0, 4,          // 300 x 20
                                                                 1,    0, 0,    0,                       // large item
                                                                 7,    0, 0,    0}));                    // scale item

    EXPECT_TRUE(write_image_table({}).empty());
    // One entry more than a record takes. The second record's header therefore has 512 as both its
    // first and its last entry, written 2, 0.
    const std::vector<ImageInfo> many(513, small);
    records = write_image_table(many);
    ASSERT_EQ(records.size(), 2u);
    const auto second = payload_of(records[1]);
    EXPECT_EQ(std::vector<std::uint8_t>(second.begin(), second.begin() + 10),
              (std::vector<std::uint8_t>{6, 0, 2, 0, 2, 0, 0, 8, 0, 8}));
    const auto first = payload_of(records[0]);
    EXPECT_EQ(first[4], 0x01);  // last entry 511
    EXPECT_EQ(first[5], 0xFF);
    // 04 05, the check word, the header and 512 entries.
    EXPECT_EQ(records[0].size(), 4u + 10 + 8 * 512);
}

}  // namespace
}  // namespace folivex::images::image_records
