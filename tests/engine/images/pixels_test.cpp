// Pixel buffers and the image dictionary.
#include "engine/images/pixels.hpp"

#include <gtest/gtest.h>

#include "engine/images/image_refs.hpp"

namespace folivex::images::pixels {
namespace {

// Checks the limits and the storage of PixelBuffer, then the handles of the image dictionary. The
// buffer tests write through one function and read through another, or set plane bytes directly,
// so that clamping, byte order and stride show in the result. Single samples are addressed by y *
// stride + x, which lets x run on into the next row, while the RGB row functions hold to the width
// and height.
TEST(PixelBuffer, SizeLimits) {
    EXPECT_TRUE(PixelBuffer::create(16000, 2, FLAG_RGB).has_value());
    EXPECT_TRUE(PixelBuffer::create(2, 16000, FLAG_RGB).has_value());
    EXPECT_EQ(PixelBuffer::create(16001, 1, 0).error(), TOO_LARGE);
    EXPECT_EQ(PixelBuffer::create(1, 16001, 0).error(), TOO_LARGE);
    // A width of 0 is no error: the three planes exist but hold no bytes.
    auto empty = PixelBuffer::create(0, 5, FLAG_RGB | FLAG_WIDE);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->planes.size(), 3u);
    EXPECT_TRUE(empty->planes[0].empty());
}

TEST(PixelBuffer, SamplesAndPositions) {
    auto b = *PixelBuffer::create(4, 3, 0);
    set_grey_sample(b, 0, 0, -5);
    set_grey_sample(b, 1, 0, 300);
    set_grey_sample(b, 4, 1, 77);  // x = width: the first sample of row 2
    set_grey_sample(b, 4, 2, 99);  // past the last sample: ignored
    EXPECT_EQ(grey_sample(b, 0, 0), 0);
    EXPECT_EQ(grey_sample(b, 1, 0), 255);
    EXPECT_EQ(grey_sample(b, 0, 2), 77);
    // Past the last sample, grey_sample gives 0 where sample reports an error.
    EXPECT_EQ(grey_sample(b, 4, 2), 0);
    EXPECT_EQ(sample(b, 0, 4, 2).error(), BAD_POSITION);
    EXPECT_EQ(sample(b, 1, 0, 0).error(), NO_PLANE);
    EXPECT_EQ(*sample(b, 0, 0, 2), 77);
    // Linear indices in 64 bits: a huge y does not wrap onto a sample.
    EXPECT_EQ(sample(b, 0, 0, 0x40000000).error(), BAD_POSITION);

    auto w = *PixelBuffer::create(2, 2, FLAG_WIDE);
    // A wide sample is two bytes, low byte first, read as signed: 0x00, 0x80 is 0x8000, or -32768.
    w.planes[0][0] = 0x00;
    w.planes[0][1] = 0x80;
    EXPECT_EQ(*sample(w, 0, 0, 0), -32768);
    set_grey_sample(w, 1, 0, 0x12345);  // low 16 bits, unclamped
    EXPECT_EQ(*sample(w, 0, 1, 0), 0x2345);
    set_grey_sample(w, 0, 1, -2);
    EXPECT_EQ(*sample(w, 0, 0, 1), -2);
}

TEST(PixelBuffer, RgbRows) {
    auto b = *PixelBuffer::create(5, 2, FLAG_RGB);
    const std::uint8_t src[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // The source holds three pixels, so the cut to 5 - 3 = 2 pixels must come before any copying.
    write_rgb_row(b, 3, 1, 10, src);  // cut to two pixels
    std::uint8_t out[30] = {};
    ASSERT_TRUE(read_rgb_row(b, 3, 1, 10, out));
    // The seventh byte is still 0 from the initialiser, which shows that reading stopped after two
    // pixels.
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 7), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 0}));
    // x equal to the width is refused here, not carried to the next row as set_grey_sample does.
    EXPECT_EQ(read_rgb_row(b, 5, 0, 1, out).error(), BAD_POSITION);
    EXPECT_EQ(read_rgb_row(b, 0, 2, 1, out).error(), BAD_POSITION);
    auto grey = *PixelBuffer::create(5, 2, 0);
    EXPECT_EQ(read_rgb_row(grey, 0, 0, 1, out).error(), NOT_RGB);

    auto w = *PixelBuffer::create(2, 1, FLAG_RGB | FLAG_WIDE);
    w.planes[0][1] = 0x7F;  // high byte dropped on reading, cleared on writing
    const std::uint8_t px[] = {200, 100, 50};
    write_rgb_row(w, 0, 0, 1, px);
    // Had the high byte stayed, the sample would be 0x7FC8 and not 200.
    EXPECT_EQ(*sample(w, 0, 0, 0), 200);
    // This makes the green sample 0x0164, or 356; the row read returns its low byte, 100.
    w.planes[1][1] = 0x01;
    ASSERT_TRUE(read_rgb_row(w, 0, 0, 1, out));
    EXPECT_EQ(out[1], 100);
}

TEST(PixelBuffer, CopyDropsTheStride) {
    for (std::uint32_t flags : {0u, FLAG_WIDE}) {
        auto b = *PixelBuffer::create(6, 2, flags);  // then seen as 3 wide with stride 6
        const std::size_t size = b.sample_size();
        for (std::size_t i = 0; i < b.planes[0].size(); ++i) b.planes[0][i] = static_cast<std::uint8_t>(i);
        // Narrowing the width alone leaves the stride at 6, so half of each stored row is now
        // hidden.
        b.width = 3;
        b.image_flags = IMAGE_TRANSPARENT;
        b.transparent_g = 9;
        auto c = *copy_buffer(b);
        EXPECT_EQ(c.stride, 3u);
        EXPECT_EQ(c.image_flags, IMAGE_TRANSPARENT);
        EXPECT_EQ(c.transparent_g, 9);
        Plane expected;
        for (std::size_t row = 0; row < 2; ++row)
            for (std::size_t k = 0; k < 3 * size; ++k)
                expected.push_back(static_cast<std::uint8_t>(row * 6 * size + k));
        // The copy holds just the visible bytes: 0, 1, 2, 6, 7, 8 for 8-bit samples, and 0 to 5
        // then 12 to 17 for wide ones.
        EXPECT_EQ(c.planes[0], expected) << "flags " << flags;
    }
}

TEST(ImageDictionary, Handles) {
    images::image_refs::ImageDictionary d;
    EXPECT_EQ(d.add({.url = {'a'}}), 0u);
    // Handles go up in steps of 36 from 0, so the third entry has 2 * 36 = 72.
    EXPECT_EQ(d.add({.url = {'b'}}), 36u);
    EXPECT_EQ(d.add({.url = {'c'}}), 72u);
    EXPECT_EQ(d.next_handle(), 108u);
    EXPECT_EQ(d.get(36)->url, std::vector<std::uint8_t>{'b'});
    // 37 falls between two handles, and 108 is the next one to be given but has no entry yet.
    for (std::uint32_t bad : {37u, 108u, 0xFFFFFFFFu}) {
        EXPECT_FALSE(d.get(bad)) << bad;
        EXPECT_FALSE(d.set(bad, {.url = {'z'}})) << bad;
    }
    // Setting replaces the entry in place, so the size below is still 3.
    EXPECT_TRUE(d.set(72, {.url = {'z'}, .text_position = 5}));
    EXPECT_EQ(d.get(72)->text_position, 5u);
    EXPECT_EQ(d.size(), 3u);
}

}  // namespace
}  // namespace folivex::images::pixels
