// The BMP reader: hand-made files for the header and window rules, and
// ImageMagick's bitmaps against its own reading of them.
#include "engine/images/bmp_in.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/bytes.hpp"
#include "tests/support/netpbm.hpp"
#include "tests/engine/images/pixels.hpp"

namespace folivex::images::bmp_in {
namespace {

using Bytes = std::vector<std::uint8_t>;
using engine::EngineError;

// A bitmap with a 40-byte information header, the palette (as BGR0 entries)
// at 54 and the pixel bytes right after it.
Bytes make_bmp(std::uint32_t w, std::uint32_t h, std::uint16_t bits, std::uint32_t compression, const Bytes& palette,
               const Bytes& pixels, std::uint32_t colours_used = 0) {
    Bytes b(54, 0);
    b[0] = 'B';
    b[1] = 'M';
    bytes::put32_le(b, 10, static_cast<std::uint32_t>(54 + palette.size()));
    bytes::put32_le(b, 14, 40);
    bytes::put32_le(b, 18, w);
    bytes::put32_le(b, 22, h);
    b[26] = 1;
    b[28] = static_cast<std::uint8_t>(bits);
    bytes::put32_le(b, 30, compression);
    bytes::put32_le(b, 46, colours_used);
    b.insert(b.end(), palette.begin(), palette.end());
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

// Entry i is (red i*16+1, green i*4+2, blue 255-i).
Bytes ramp_palette(unsigned n) {
    Bytes p;
    for (unsigned i = 0; i < n; ++i) {
        p.push_back(static_cast<std::uint8_t>(255 - i));
        p.push_back(static_cast<std::uint8_t>(i * 4 + 2));
        p.push_back(static_cast<std::uint8_t>(i * 16 + 1));
        p.push_back(0);
    }
    return p;
}

using test_pixels::rgb_of;

engine::EngineResult<images::pixels::PixelBuffer> run(const Bytes& file) {
    images::decoding::PixelBudget budget;
    return decode(file, budget);
}

// Pixel (x, y) as the red sample, to read placement from one plane.
std::vector<int> reds(const images::pixels::PixelBuffer& b) {
    std::vector<int> out;
    for (std::uint32_t i = 0; i < b.width * b.height; ++i) out.push_back(b.planes[0][i]);
    return out;
}

TEST(BmpIn, Direct24BottomUpAndSwapped) {
    // Rows of 2 pixels padded to 8 bytes; the file's first row is the bottom.
    const Bytes px = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
    const auto img = run(make_bmp(2, 2, 24, 0, {}, px));
    ASSERT_TRUE(img);
    EXPECT_EQ(test_pixels::rgb_of(*img), (Bytes{9, 8, 7, 12, 11, 10, 3, 2, 1, 6, 5, 4}));
    EXPECT_EQ(img->image_flags, 0u);
    // A negative height: the file's first row is the top.
    const auto down = run(make_bmp(2, 0xFFFFFFFE, 24, 0, {}, px));
    ASSERT_TRUE(down);
    EXPECT_EQ(test_pixels::rgb_of(*down), (Bytes{3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10}));
    EXPECT_EQ(run(make_bmp(2, 2, 24, 3, {}, px)).error(), engine::Status::PAST_LIMIT);
}

TEST(BmpIn, Direct24TruncatedRowStaysBlack) {
    // 600 pixels a row: chunks of 512 and 88. The data stops inside the
    // second chunk of file row 3, which is image row 1.
    const std::uint32_t w = 600, h = 5, stride = 1800;
    Bytes px(stride * 3 + 512 * 3 + 10, 0x40);
    const auto img = run(make_bmp(w, h, 24, 0, {}, px));
    ASSERT_TRUE(img);
    auto at = [&](std::uint32_t x, std::uint32_t y) { return img->planes[1][y * img->stride + x]; };
    EXPECT_EQ(at(599, 4), 0x40);
    EXPECT_EQ(at(599, 2), 0x40);
    EXPECT_EQ(at(511, 1), 0x40);
    EXPECT_EQ(at(512, 1), 0);
    EXPECT_EQ(at(0, 0), 0);
}

TEST(BmpIn, PalettedCases) {
    struct Case {
        const char* name;
        std::uint32_t w, h;
        std::uint16_t bits;
        std::uint32_t compression, colours_used;
        Bytes pixels;
        std::vector<int> red;  // red sample of each pixel, top row first
    };
    const Case cases[] = {
        {"1 bit, most significant first", 10, 1, 1, 0, 0, {0xA0, 0x40, 0, 0}, {17, 1, 17, 1, 1, 1, 1, 1, 1, 17}},
        {"4 bits, high nibble first", 3, 2, 4, 0, 0, {0x12, 0x30, 0, 0, 0x45, 0x60, 0, 0}, {65, 81, 97, 17, 33, 49}},
        {"4 bits with compression 1 read plain", 2, 1, 4, 1, 0, {0x21, 0, 0, 0}, {33, 17}},
        {"8 bits with compression 2 read plain", 2, 1, 8, 2, 0, {2, 3, 0, 0}, {33, 49}},
        {"only the used colours draw", 4, 1, 8, 0, 2, {0, 1, 2, 200}, {1, 17, 0, 0}},
        {"RLE8 run past the row goes on the next",
         4,
         2,
         8,
         1,
         0,
         {0, 0, 0, 2, 2, 0, 5, 3, 0, 1},
         {0, 0, 49, 49, 49, 49, 49, 0}},
        {"RLE8 run on the last row drops its surplus", 3, 1, 8, 1, 0, {5, 3, 0, 1}, {49, 49, 49}},
        {"RLE8 absolute run with padding, then end of line",
         3,
         2,
         8,
         1,
         0,
         {0, 3, 1, 2, 3, 0, 0, 0, 2, 4, 0, 1},
         {65, 65, 0, 17, 33, 49}},
        {"RLE8 without an end", 3, 1, 8, 1, 0, {2, 1}, {17, 17, 0}},
        {"RLE4 alternates nibbles", 5, 1, 4, 2, 0, {5, 0x12, 0, 1}, {17, 33, 17, 33, 17}},
        {"RLE4 absolute run", 4, 1, 4, 2, 0, {0, 3, 0x34, 0x50, 0, 1}, {49, 65, 81, 0}},
    };
    for (const auto& c : cases) {
        const auto img =
            run(make_bmp(c.w, c.h, c.bits, c.compression, ramp_palette(1u << c.bits), c.pixels, c.colours_used));
        ASSERT_TRUE(img) << c.name;
        EXPECT_EQ(reds(*img), c.red) << c.name;
    }
}

TEST(BmpIn, WindowAndHeaderRefusals) {
    const Bytes pal = ramp_palette(256);
    // bfOffBits one byte below the file's length.
    Bytes one = make_bmp(4, 1, 8, 0, pal, {7});
    const auto refused = run(one);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().reason(), "a BMP whose pixel data starts one byte before the end of the file");
    // bfOffBits at the length: a black image, no error.
    const auto black = run(make_bmp(4, 1, 8, 0, pal, {}));
    ASSERT_TRUE(black);
    EXPECT_EQ(reds(*black), (std::vector<int>{0, 0, 0, 0}));
    Bytes short_header(53, 0);
    short_header[0] = 'B';
    short_header[1] = 'M';
    EXPECT_EQ(run(short_header).error(), images::Status::BAD_IMAGE);
    EXPECT_EQ(run(make_bmp(1, 1, 16, 0, {}, {0, 0, 0, 0})).error(), images::Status::BAD_IMAGE);
    EXPECT_EQ(run(make_bmp(1, 1, 8, 0, ramp_palette(255), {})).error(), images::Status::BAD_IMAGE);
    EXPECT_EQ(run(make_bmp(1, 0x80000000, 24, 0, {}, {})).error(), images::Status::TOO_LARGE);
    EXPECT_EQ(run(make_bmp(2, 0xFFFFFFFE, 8, 1, ramp_palette(2), {2, 1, 0, 1})).error(), images::Status::BAD_IMAGE)
        << "compressed rows cannot be stored top-down";
    EXPECT_EQ(run(make_bmp(16001, 1, 24, 0, {}, {})).error(), images::Status::TOO_LARGE);
}

// An uncompressed bitmap's rows in the other order, its height negated.
Bytes top_down(const Bytes& file) {
    Bytes out = file;
    const std::uint32_t off = *bytes::le32_at(file, 10), w = *bytes::le32_at(file, 18), h = *bytes::le32_at(file, 22);
    const std::uint32_t bits = *bytes::le16_at(file, 28);
    const std::size_t stride = (std::size_t{w} * bits + 31) / 32 * 4;
    for (std::uint32_t r = 0; r < h; ++r)
        std::copy_n(file.begin() + off + r * stride, stride, out.begin() + off + (h - 1 - r) * stride);
    bytes::put32_le(out, 22, 0u - h);
    return out;
}

TEST(BmpIn, ImageMagickBitmaps) {
    if (!testsupport::have_programs({"convert"})) GTEST_SKIP() << "ImageMagick is not installed";
    struct Case {
        std::uint32_t w;
        const char* option;
    };
    // ImageMagick's RLE8 rows run on to the padded width, and the reader puts
    // such pixels on the next row, so the RLE file has a width of 4n.
    const Case cases[] = {
        {37, "-type bilevel BMP3:-"},
        {37, "-colors 16 -depth 4 BMP3:-"},
        {37, "-type palette BMP3:-"},
        {37, "-type truecolor BMP3:-"},
        {37, "bmp:-"},
        {40, "-type palette -compress RLE BMP3:-"},
    };
    for (const auto& c : cases) {
        // Blocks of a few colours, so that RLE pays and palettes fit.
        const std::uint32_t w = c.w, h = 23;
        Bytes rgb;
        for (std::uint32_t y = 0; y < h; ++y) {
            for (std::uint32_t x = 0; x < w; ++x) {
                const std::uint32_t k = (x / 5 + (y / 3) * 3) % 7;
                rgb.push_back(static_cast<std::uint8_t>(k * 36));
                rgb.push_back(static_cast<std::uint8_t>(255 - k * 20));
                rgb.push_back(static_cast<std::uint8_t>((k * 97) & 0xFF));
            }
        }
        const auto file =
            testsupport::run_filter(std::string("convert ppm:- ") + c.option, testsupport::make_ppm(w, h, rgb));
        ASSERT_TRUE(file) << c.option;
        const auto reference = testsupport::run_filter("convert bmp:- -depth 8 rgb:-", *file);
        ASSERT_TRUE(reference) << c.option;
        const auto img = run(*file);
        ASSERT_TRUE(img) << c.option;
        EXPECT_EQ(test_pixels::rgb_of(*img), *reference) << c.option;
        if (bytes::le32_at(*file, 30) != 0u) continue;
        // The same rows stored top-down under a negative height, as
        // ImageMagick reads them.
        const auto down = top_down(*file);
        const auto down_reference = testsupport::run_filter("convert bmp:- -depth 8 rgb:-", down);
        ASSERT_TRUE(down_reference) << c.option;
        ASSERT_EQ(*down_reference, *reference) << c.option;
        const auto down_img = run(down);
        ASSERT_TRUE(down_img) << c.option << " top-down";
        EXPECT_EQ(test_pixels::rgb_of(*down_img), *reference) << c.option << " top-down";
    }
}

}  // namespace
}  // namespace folivex::images::bmp_in
