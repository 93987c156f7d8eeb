// Image sniffing, decode dispatch and the pixel budget.
#include "engine/images/decoding.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace folivex::images::decoding {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Takes ints so that character literals and values above 127 can stand in one list without a
// narrowing error; the cast keeps the low 8 bits.
Bytes bytes_of(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

TEST(Sniff, HandlerTable) {
    struct Case {
        const char* name;
        Bytes bytes;
        // 0 stands for bytes that no handler takes, the empty input among them.
        int handler;
    };
    // The Palm rows hold width, height, rowBytes and flags as big-endian 16-bit fields, then the
    // depth. The 65536-byte case is rowBytes 256 times height 256, one more than 16 bits can
    // count. In the last row "BM" also reads as a width, 0x424D, in front of acceptable Palm
    // fields, so the row pins which test comes first.
    const Case cases[] = {
        {"two bytes BM", bytes_of({'B', 'M'}), 1},
        {"empty", {}, 0},
        {"GIF of any version", bytes_of({'G', 'I', 'F', '0'}), 2},
        {"JPEG with APP0", bytes_of({0xFF, 0xD8, 0xFF, 0xE0}), 3},
        {"JPEG with a comment", bytes_of({0xFF, 0xD8, 0xFF, 0xFE}), 3},
        {"JPEG starting with DQT", bytes_of({0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43}), 0},
        {"PNG", bytes_of({0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}), 4},
        {"Palm bitmap 10x10 8 bits", bytes_of({0, 10, 0, 10, 0, 10, 0, 0, 8, 2, 0, 0, 0, 255, 0, 0}), 5},
        {"Palm bitmap with odd rowBytes", bytes_of({0, 10, 0, 10, 0, 11, 0, 0, 8, 2, 0, 0, 0, 255, 0, 0}), 0},
        {"Palm bitmap of 65536 bytes", bytes_of({1, 0, 1, 0, 1, 0, 0, 0, 8, 2, 0, 0, 0, 255, 0, 0}), 0},
        {"Palm bitmap with a foreign flag", bytes_of({0, 10, 0, 10, 0, 10, 0x80, 0, 8, 2, 0, 0, 0, 0, 0, 0}), 0},
        {"ISX below 16", bytes_of({'I', 'S', 'X', 0, 0x0F, 0}), 0},
        {"ISX at 16", bytes_of({'I', 'S', 'X', 0, 0x10, 0}), 6},
        {"IS backslash", bytes_of({'I', 'S', '\\', 0, 0x20, 0}), 7},
        {"BM wins over a later row", bytes_of({'B', 'M', 0, 10, 0, 10, 0, 0, 8, 2, 0, 0, 0, 255, 0, 0}), 1},
    };
    for (const auto& c : cases) EXPECT_EQ(static_cast<int>(sniff_handler(c.bytes)), c.handler) << c.name;
}

TEST(DecodeImage, Refusals) {
    PixelBudget budget;
    // Two bytes are enough to be sniffed as handler 1 but not to decode.
    EXPECT_EQ(decode_image(bytes_of({'B', 'M'}), budget).error(), BAD_IMAGE);
    EXPECT_EQ(decode_image({}, budget).error(), BAD_IMAGE);
    const char* other = "an ISX or IS\\ image, an image format the converter does not read";
    EXPECT_EQ(decode_image(bytes_of({'I', 'S', 'X', 0, 0x10, 0}), budget).error().reason(), other);
    EXPECT_EQ(decode_image(bytes_of({'I', 'S', '\\', 0, 0x20, 0}), budget).error().reason(), other);
    const auto palm = decode_image(bytes_of({0, 10, 0, 10, 0, 10, 0, 0, 8, 2, 0, 0, 0, 255, 0, 0}), budget);
    EXPECT_EQ(palm.error().reason(), "a Palm bitmap, an image format the converter does not read");
    // SVG markup behind any name is named; other text is not an image.
    const std::string_view svg = "\xEF\xBB\xBF\n<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"/>";
    const std::string_view text = "<p>no picture here</p>";
    const auto as_bytes = [](std::string_view v) { return std::vector<std::uint8_t>(v.begin(), v.end()); };
    // The svg element sits behind a UTF-8 byte order mark, a newline and an XML declaration, and
    // has to be found all the same.
    EXPECT_EQ(decode_image(as_bytes(svg), budget).error().reason(), "an SVG image, which the engine does not draw");
    EXPECT_EQ(decode_image(as_bytes(text), budget).error(), BAD_IMAGE);
}

TEST(PixelBudget, ChargesUntilSpent) {
    PixelBudget budget(100);
    // 10 x 6 takes 60 of the 100 pixels.
    EXPECT_TRUE(make_buffer(budget, 10, 6, images::pixels::FLAG_RGB).has_value());
    EXPECT_EQ(budget.remaining(), 40u);
    EXPECT_FALSE(budget.overrun());
    // The refused buffer is not made and not charged.
    EXPECT_EQ(make_buffer(budget, 7, 6, images::pixels::FLAG_RGB).error(), images::Status::TOO_LARGE);
    // 7 x 6 = 42 is more than the 40 left. The flag records the refusal while the remainder stays
    // as it was.
    EXPECT_TRUE(budget.overrun());
    EXPECT_EQ(budget.remaining(), 40u);
    // 8 x 5 = 40 spends the rest exactly, and the earlier refusal does not close the budget to a
    // buffer that fits.
    EXPECT_TRUE(make_buffer(budget, 8, 5, images::pixels::FLAG_RGB).has_value());
    // A side past 16000 is the buffer's own refusal, whatever the budget.
    PixelBudget fresh;
    EXPECT_EQ(make_buffer(fresh, 16001, 1, images::pixels::FLAG_RGB).error(), images::Status::TOO_LARGE);
    // Both refusals are TOO_LARGE, so this flag is what tells a spent budget from a side that is
    // too long.
    EXPECT_FALSE(fresh.overrun());
}

}  // namespace
}  // namespace folivex::images::decoding
