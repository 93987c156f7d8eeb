// PNG writing and reading: a round trip of RGBA pixels, the icon conversion
// of RGB/RGBA images, and the error texts of unwritable paths and bad data.
#include "platform/png.hpp"

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace folivex::platform {
namespace {

// Checks the PNG code by sending pixels through a file on disk and back through the decoder. The
// tests write a file, either through png::write_rgba or directly with libpng, load its bytes
// again, and compare the decoded header fields and pixels with what went in. File names carry the
// process id, so test processes running side by side do not overwrite each other's files.
std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string temp_path(const char* name) {
    return std::string(::testing::TempDir()) + "/" + std::to_string(getpid()) + "-" + name;
}

TEST(Png, RoundTripKeepsEveryPixel) {
    // A row is 37 × 4 = 148 bytes, so the whole image holds 44,400.
    const int w = 37, h = 300;  // rows beyond one 8 KiB buffer
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w) * h * 4);
    // The i / 13 term shifts the pattern from row to row, so swapped or repeated rows would show
    // up in the comparison.
    for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i * 7 + i / 13);
    auto path = temp_path("roundtrip.png");
    ASSERT_TRUE(png::write_rgba(path, w, h, rgba).has_value());
    auto image = png::decode(read_file(path));
    ASSERT_TRUE(image.has_value()) << image.error();
    EXPECT_EQ(image->width, w);
    EXPECT_EQ(image->height, h);
    EXPECT_EQ(image->bit_depth, 8);
    EXPECT_EQ(image->color_type, png::ColorType::Rgba);
    EXPECT_EQ(png::rgba8(*image), rgba);
    std::remove(path.c_str());
}

// Writes a tiny PNG of another colour type with libpng directly.
std::vector<std::uint8_t> encode_raw(int color_type, int depth, int channels) {
    auto path = temp_path("raw.png");
    FILE* f = std::fopen(path.c_str(), "wb");
    png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(p);
    png_init_io(p, f);
    png_set_IHDR(p, info, 2, 1, depth, color_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(p, info);
    // The extra byte rounds up for depths whose two pixels do not fill whole bytes; libpng ignores
    // it otherwise. Two 8-bit RGB pixels need 6 of the 7 bytes.
    std::vector<std::uint8_t> row(static_cast<std::size_t>(2 * channels * depth / 8 + 1));
    for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<std::uint8_t>(10 * (i + 1));
    png_write_row(p, row.data());
    png_write_end(p, info);
    png_destroy_write_struct(&p, &info);
    std::fclose(f);
    auto bytes = read_file(path);
    std::remove(path.c_str());
    return bytes;
}

TEST(Png, IconPixelsOnlyFromEightBitRgbOrRgba) {
    auto rgb = png::decode(encode_raw(PNG_COLOR_TYPE_RGB, 8, 3));
    ASSERT_TRUE(rgb.has_value());
    // The row bytes 10 to 60 make two pixels, each gaining an opaque alpha of 255.
    EXPECT_EQ(png::rgba8(*rgb), (std::vector<std::uint8_t>{10, 20, 30, 255, 40, 50, 60, 255}));
    auto gray = png::decode(encode_raw(PNG_COLOR_TYPE_GRAY, 8, 1));
    ASSERT_TRUE(gray.has_value());
    EXPECT_EQ(gray->color_type, png::ColorType::Gray);
    EXPECT_TRUE(png::rgba8(*gray).empty());
    auto deep = png::decode(encode_raw(PNG_COLOR_TYPE_RGB, 16, 3));
    // Decoding succeeds and keeps the 16-bit depth; it is the conversion that declines, with an
    // empty result.
    ASSERT_TRUE(deep.has_value());
    EXPECT_EQ(deep->bit_depth, 16);
    EXPECT_TRUE(png::rgba8(*deep).empty());
}

TEST(Png, Errors) {
    std::vector<std::uint8_t> px(4, 0);
    auto r = png::write_rgba("/nonexistent-folder/shot.png", 1, 1, px);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "/nonexistent-folder/shot.png: No such file or directory");

    EXPECT_EQ(png::decode(std::vector<std::uint8_t>{1, 2, 3}).error(), "not a PNG file");
    auto path = temp_path("cut.png");
    ASSERT_TRUE(png::write_rgba(path, 4, 4, std::vector<std::uint8_t>(64, 200)).has_value());
    auto bytes = read_file(path);
    std::remove(path.c_str());
    // The closing IEND chunk takes 12 bytes, so 8 more are lost from what precedes it.
    bytes.resize(bytes.size() - 20);  // cut into the image data
    EXPECT_FALSE(png::decode(bytes).has_value());
}

}  // namespace
}  // namespace folivex::platform
