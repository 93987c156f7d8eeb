// The GIF reader: hand-made files for the block walk, the LZW raster and the
// transparent colour, and ImageMagick's GIFs against its own reading.
#include "engine/images/gif_in.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/netpbm.hpp"
#include "tests/engine/images/pixels.hpp"

namespace folivex::images::gif_in {
namespace {

using Bytes = std::vector<std::uint8_t>;
using engine::EngineError;

// LZW codes packed least significant bit first, with the decoder's code
// width, as data sub-blocks ending with a zero-size one.
struct CodeWriter {
    // For size 2 the clear code is 4, the end code 5 and the first free code 6, all written 3 bits
    // wide. width and next must follow the decoder step by step, or the two disagree on where a
    // code begins.
    std::uint32_t s, width, next, clear;
    Bytes data;
    // Fewer than 8 bits wait here between codes, so with a code of at most 12 bits the accumulator
    // needs 19 of its 32.
    std::uint32_t acc = 0, nbits = 0;
    // The first code after a clear has no predecessor to extend, so the decoder adds no table
    // entry for it.
    bool after_clear = true;
    explicit CodeWriter(std::uint32_t size) : s(size), width(size + 1), next((1u << size) + 2), clear(1u << size) {}
    // Writes at the current width and leaves the table state alone. In size 2 the codes 4, 1, 6
    // build up 0x18C in 9 bits: the byte 0x8C goes out and one bit, 1, is kept for the next code.
    void raw(std::uint32_t code) {
        acc |= code << nbits;
        nbits += width;
        while (nbits >= 8) {
            data.push_back(static_cast<std::uint8_t>(acc));
            acc >>= 8;
            nbits -= 8;
        }
    }
    // A code, then the decoder's table step after it.
    void code(std::uint32_t c) {
        raw(c);
        if (c == clear) {
            width = s + 1;
            next = clear + 2;
            after_clear = true;
            return;
        }
        // A full table of 4096 entries takes no more, and the width stays at 12. In size 2 the
        // third code after a clear moves next from 7 to 8, so the fourth is written 4 bits wide.
        if (!after_clear && next < 4096) {
            ++next;
            if (width < 12 && next >= (1u << width)) ++width;
        }
        after_clear = false;
    }
    // Pixels as literal codes, with a clear before the width would grow.
    void literals(const Bytes& pixels) {
        code(clear);
        std::uint32_t since = 0;
        for (std::uint8_t p : pixels) {
            // This puts at most clear - 3 pixels between clears, which leaves next at no more than
            // 2 * clear - 2, below the 2 * clear that would widen the codes. In size 2 each pixel
            // gets a clear of its own. The count assumes a size of at least 2.
            if (since + 3 >= clear) {
                code(clear);
                since = 0;
            }
            code(p);
            ++since;
        }
    }
    // Finishes the stream, so it is called once per writer: the end code and the last partial byte
    // are added to data itself. The end code goes through raw because it makes no table entry.
    Bytes blocks(bool end_code = true) {
        if (end_code) raw(clear + 1);
        // The unused high bits of the last byte are 0.
        if (nbits > 0) data.push_back(static_cast<std::uint8_t>(acc));
        Bytes out;
        // A sub-block's size is one byte, so 600 bytes become blocks of 255, 255 and 90.
        for (std::size_t i = 0; i < data.size(); i += 255) {
            const std::size_t n = std::min<std::size_t>(255, data.size() - i);
            out.push_back(static_cast<std::uint8_t>(n));
            out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(i),
                       data.begin() + static_cast<std::ptrdiff_t>(i + n));
        }
        out.push_back(0);
        return out;
    }
};

// Width and height serve for both the screen and the image. The other parts are copied into the
// file unchecked, so a case can pair a raster with a table, code size or extension that does not
// suit it.
struct GifSpec {
    std::uint16_t w = 4, h = 1;
    Bytes global{};  // RGB triples; empty for none
    Bytes local{};
    Bytes extensions{};
    bool interlaced = false;
    // Stated apart from the raster; the two agree when literal_raster gets the same size, and both
    // default to 2.
    std::uint8_t code_size = 2;
    Bytes raster{};  // the sub-blocks
};

// The size field of a colour table, where n means 2 << n entries of 3 bytes. A 6-byte table gives
// 0 and a 12-byte one gives 1. An empty table also gives 0, so callers test for that first.
std::uint8_t table_bits(const Bytes& table) {
    std::uint8_t bits = 0;
    while ((2u << bits) * 3 < table.size()) ++bits;
    return bits;
}

// Lays the parts out in file order: a 13-byte header and screen descriptor, global table,
// extensions, a 10-byte image descriptor, local table, code size, raster, trailer. The refusal
// tests cut files at offsets counted from these lengths.
Bytes make_gif(const GifSpec& g) {
    Bytes b = {'G',
               'I',
               'F',
               '8',
               '9',
               'a',
               static_cast<std::uint8_t>(g.w),
               static_cast<std::uint8_t>(g.w >> 8),
               static_cast<std::uint8_t>(g.h),
               static_cast<std::uint8_t>(g.h >> 8),
               0,
               0,
               0};
    if (!g.global.empty()) {
        // Byte 10 follows the 6-byte signature and the two 16-bit sides. Bit 0x80 announces the
        // table, so four entries give 0x81.
        b[10] = static_cast<std::uint8_t>(0x80 | table_bits(g.global));
        b.insert(b.end(), g.global.begin(), g.global.end());
    }
    b.insert(b.end(), g.extensions.begin(), g.extensions.end());
    std::uint8_t flags = g.interlaced ? 0x40 : 0;
    if (!g.local.empty()) flags |= static_cast<std::uint8_t>(0x80 | table_bits(g.local));
    const Bytes descriptor = {0x2C,
                              0,
                              0,
                              0,
                              0,
                              static_cast<std::uint8_t>(g.w),
                              static_cast<std::uint8_t>(g.w >> 8),
                              static_cast<std::uint8_t>(g.h),
                              static_cast<std::uint8_t>(g.h >> 8),
                              flags};
    b.insert(b.end(), descriptor.begin(), descriptor.end());
    b.insert(b.end(), g.local.begin(), g.local.end());
    b.push_back(g.code_size);
    b.insert(b.end(), g.raster.begin(), g.raster.end());
    b.push_back(0x3B);
    return b;
}

Bytes literal_raster(const Bytes& pixels, std::uint32_t s = 2) {
    CodeWriter w(s);
    w.literals(pixels);
    return w.blocks();
}

// The payload is 4 bytes: the flags, whose bit 0 says that the index counts, a 16-bit delay of 0
// and the index. A zero-size block closes the extension.
Bytes graphic_control(std::uint8_t index, bool on = true) {
    return {0x21, 0xF9, 4, static_cast<std::uint8_t>(on ? 1 : 0), 0, 0, index, 0};
}

using test_pixels::rgb_of;

// One plane is enough to identify an entry, since the tables used with it give the entries
// different reds.
std::vector<int> reds(const images::pixels::PixelBuffer& b) {
    std::vector<int> out;
    for (std::uint32_t i = 0; i < b.width * b.height; ++i) out.push_back(b.planes[0][i]);
    return out;
}

// Each call has a budget of its own, so one case cannot use up the pixels of the next.
engine::EngineResult<images::pixels::PixelBuffer> run(const Bytes& file) {
    images::decoding::PixelBudget budget;
    return decode(file, budget);
}

// Entry i has red 10 * (i + 1), which keeps a drawn entry 0 apart from a pixel left black.
const Bytes FOUR = {10, 0, 0, 20, 0, 0, 30, 0, 0, 40, 0, 0};

TEST(GifIn, Rasters) {
    struct Case {
        const char* name;
        GifSpec gif;
        std::vector<int> red;
    };
    CodeWriter repeat(2);  // clear, 1, then the code being defined (1 1), end
    repeat.code(4);
    repeat.code(1);
    // Code 6 is the first free one and is used before its entry exists. It stands for the previous
    // string and that string's first pixel, 1 1, so three pixels of entry 1 come out in all.
    repeat.code(6);
    CodeWriter past(2);  // a code past the next free one stops quietly
    past.code(4);
    past.code(2);
    // After one pixel the next free code is 6, so 7 has no meaning. The code 1 behind it must not
    // be drawn, and the row keeps three black pixels.
    past.code(7);
    past.code(1);
    CodeWriter one(1);  // code size 1: clear 2, first width 2
    one.code(2);
    one.code(1);
    // The first free code of size 1 is 4, already too big for 2 bits, so the table step after this
    // code widens the end code to 3 bits.
    one.code(0);
    Bytes cut = literal_raster({1, 2, 3, 0});
    // The size byte still says 4 but two of the data bytes remain. They hold the whole codes 4, 1,
    // 4, 2, 4, so pixels 1 and 2 are drawn as 20 and 30.
    cut.resize(3);  // the data ends inside the first sub-block
    // Interlaced rows arrive as 0 and 8, then 4, then 2 and 6, then the odd ones. In the 1 x 9
    // case the indices 0 0, 1, 2 2, 3 3 3 3 follow those passes, which puts 20 in row 4 and 40 in
    // the odd rows.
    const Case cases[] = {
        {"global table", {.global = FOUR, .raster = literal_raster({3, 2, 1, 0})}, {40, 30, 20, 10}},
        {"local table only", {.local = FOUR, .raster = literal_raster({0, 1, 2, 3})}, {10, 20, 30, 40}},
        {"local table replaces the global one",
         {.global = Bytes(12, 99), .local = FOUR, .raster = literal_raster({0, 1, 2, 3})},
         {10, 20, 30, 40}},
        {"indices past a 2-entry table stay black",
         {.global = {10, 0, 0, 20, 0, 0}, .code_size = 2, .raster = literal_raster({0, 1, 2, 3})},
         {10, 20, 0, 0}},
        {"the code being defined", {.global = FOUR, .raster = repeat.blocks()}, {20, 20, 20, 0}},
        {"a code past the next free one", {.global = FOUR, .raster = past.blocks()}, {30, 0, 0, 0}},
        {"code size 1", {.w = 2, .global = {10, 0, 0, 20, 0, 0}, .code_size = 1, .raster = one.blocks()}, {20, 10}},
        {"data ending early", {.global = FOUR, .raster = cut}, {20, 30, 0, 0}},
        {"interlaced 1 x 9",
         {.w = 1, .h = 9, .global = FOUR, .interlaced = true, .raster = literal_raster({0, 0, 1, 2, 2, 3, 3, 3, 3})},
         {10, 40, 30, 40, 20, 40, 30, 40, 10}},
        {"interlaced surplus rewrites row 0",
         {.w = 1, .h = 9, .global = FOUR, .interlaced = true, .raster = literal_raster({0, 0, 1, 2, 2, 3, 3, 3, 3, 1})},
         {20, 40, 30, 40, 20, 40, 30, 40, 10}},
        {"a short interlaced image loses the rows past its height",
         {.w = 1, .h = 2, .global = FOUR, .interlaced = true, .raster = literal_raster({1, 2})},
         {20, 0}},
    };
    for (const auto& c : cases) {
        const auto img = run(make_gif(c.gif));
        ASSERT_TRUE(img) << c.name;
        EXPECT_EQ(reds(*img), c.red) << c.name;
    }
}

TEST(GifIn, TransparentColour) {
    // Entries 1 and 3 are both pure red.
    const Bytes shared = {0, 0, 0, 255, 0, 0, 0, 0, 255, 255, 0, 0};
    // The transparent entry 3 has the colour of entry 1, and the buffer marks transparency by
    // colour. Left as red, it would make the opaque pixels of entry 1 transparent too, so the
    // entry gets another colour.
    auto img = run(make_gif({.global = shared, .extensions = graphic_control(3), .raster = literal_raster({3})}));
    ASSERT_TRUE(img);
    EXPECT_EQ(img->image_flags, images::pixels::IMAGE_TRANSPARENT);
    EXPECT_EQ((Bytes{img->transparent_r, img->transparent_g, img->transparent_b}), (Bytes{248, 248, 248}));
    // The pixel has to carry the replaced colour as well, or it would no longer match the recorded
    // one.
    EXPECT_EQ(img->planes[0][0], 248);

    // A unique colour keeps its own value.
    const Bytes unique = {0, 0, 0, 255, 0, 0, 0, 0, 255, 0, 255, 0};
    img = run(make_gif({.global = unique, .extensions = graphic_control(3), .raster = literal_raster({3})}));
    ASSERT_TRUE(img);
    EXPECT_EQ((Bytes{img->transparent_r, img->transparent_g, img->transparent_b}), (Bytes{0, 255, 0}));

    // White takes the band 248..255, so a shared colour moves to 232.
    const Bytes white = {255, 255, 255, 255, 0, 0, 0, 0, 255, 255, 0, 0};
    img = run(make_gif({.global = white, .extensions = graphic_control(3), .raster = literal_raster({3})}));
    ASSERT_TRUE(img);
    EXPECT_EQ(img->transparent_r, 232);

    // An index past the table, or a later extension with bit 0 clear.
    img = run(make_gif({.global = FOUR, .extensions = graphic_control(5), .raster = literal_raster({0})}));
    EXPECT_EQ(img->image_flags, 0u);
    Bytes both = graphic_control(2);
    // Had this extension been taken, the red would be that of entry 1, 20; the 30 below is entry 2
    // from the first extension.
    const Bytes off = graphic_control(1, false);
    both.insert(both.end(), off.begin(), off.end());
    img = run(make_gif({.global = FOUR, .extensions = both, .raster = literal_raster({0})}));
    EXPECT_EQ(img->transparent_r, 30);
}

TEST(GifIn, Refusals) {
    const Bytes ok = make_gif({.global = FOUR, .raster = literal_raster({0})});
    // One byte short of the 13 in front of the global table.
    EXPECT_EQ(run(Bytes(ok.begin(), ok.begin() + 12)).error(), images::Status::BAD_IMAGE);
    Bytes short_global = ok;
    // Leaves 7 of the 12 table bytes.
    short_global.resize(20);
    EXPECT_EQ(run(short_global).error(), images::Status::BAD_IMAGE);
    Bytes trailer_first = make_gif({.global = FOUR, .extensions = {0x3B}, .raster = literal_raster({0})});
    EXPECT_EQ(run(trailer_first).error(), images::Status::BAD_IMAGE);
    // The sub-block announces 5 bytes but brings 1, so it swallows the first four bytes of the
    // descriptor. The next 0 ends the extension, and the width byte 4 stands where a block should
    // start.
    EXPECT_EQ(run(make_gif({.global = FOUR, .extensions = {0x21, 0xFE, 5, 1}})).error(), images::Status::BAD_IMAGE);

    const auto none = run(make_gif({.raster = literal_raster({0})}));
    EXPECT_EQ(none.error().reason(), "a GIF with neither a global nor a local colour table");
    Bytes cut_descriptor = make_gif({.global = FOUR});
    // The header, the global table and 6 of the descriptor's 10 bytes.
    cut_descriptor.resize(13 + 12 + 6);
    EXPECT_EQ(run(cut_descriptor).error().reason(), "a GIF whose image descriptor is cut short");
    Bytes cut_local = make_gif({.local = FOUR});
    // The header, the descriptor and 5 of the local table's 12 bytes.
    cut_local.resize(13 + 10 + 5);
    EXPECT_EQ(run(cut_local).error().reason(), "a GIF whose local colour table is cut short");

    EXPECT_EQ(run(make_gif({.global = FOUR, .code_size = 9, .raster = literal_raster({0})})).error(),
              engine::Status::PAST_LIMIT);
    EXPECT_EQ(run(make_gif({.global = FOUR, .code_size = 0})).error(), engine::Status::PAST_LIMIT);
    EXPECT_EQ(run(make_gif({.w = 16001, .global = FOUR})).error(), images::Status::TOO_LARGE);
}

TEST(GifIn, EndlessCodesStopAfterOneSurplusRow) {
    // A 2 x 9 image fed 1000 codes: the raster stops at w * h + w pixels, so
    // the interlaced surplus pass rewrites row 0 once, with pixels 18 and 19.
    Bytes pixels(1000, 3);
    // The other pixels are entry 3, red 40, so 20 and 30 at the start of row 0 show that the
    // surplus row was drawn there and that nothing came after it.
    pixels[18] = 1;
    pixels[19] = 2;
    const auto img =
        run(make_gif({.w = 2, .h = 9, .global = FOUR, .interlaced = true, .raster = literal_raster(pixels)}));
    ASSERT_TRUE(img);
    std::vector<int> expected(18, 40);
    expected[0] = 20;
    expected[1] = 30;
    EXPECT_EQ(reds(*img), expected);
}

TEST(GifIn, ImageMagickGifs) {
    if (!testsupport::have_programs({"convert"})) GTEST_SKIP() << "ImageMagick is not installed";
    const std::uint32_t w = 29, h = 19;
    Bytes rgb;
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            // k stays below 200 and fixes the whole triple, so the picture fits a 256-entry table
            // without losing colours. Where k is 0 the triple is (0, 255, 0), the colour that the
            // -transparent option names.
            const std::uint32_t k = (x * 7 + y * 13 + (x * y) % 5) % 200;
            rgb.push_back(static_cast<std::uint8_t>(k));
            rgb.push_back(static_cast<std::uint8_t>(255 - k));
            rgb.push_back(static_cast<std::uint8_t>((k * 37) & 0xFF));
        }
    }
    const char* options[] = {"GIF:-", "-interlace GIF GIF:-", "-colors 5 GIF:-", "-colors 2 -interlace GIF GIF:-",
                             "-transparent 'rgb(0,255,0)' GIF:-"};
    for (const char* option : options) {
        const auto file =
            testsupport::run_filter(std::string("convert ppm:- ") + option, testsupport::make_ppm(w, h, rgb));
        ASSERT_TRUE(file) << option;
        // ImageMagick blacks out transparent pixels; the reader keeps the
        // transparent entry's colour, which the buffer records.
        const auto reference = testsupport::run_filter("convert gif:- -depth 8 rgba:-", *file);
        ASSERT_TRUE(reference) << option;
        const auto img = run(*file);
        ASSERT_TRUE(img) << option;
        const Bytes got = test_pixels::rgb_of(*img);
        // Three bytes a pixel on one side and four on the other; equal counts keep the loop below
        // inside both arrays.
        ASSERT_EQ(got.size() / 3, reference->size() / 4) << option;
        const Bytes key = {img->transparent_r, img->transparent_g, img->transparent_b};
        std::size_t transparent = 0;
        for (std::size_t i = 0; i < got.size() / 3; ++i) {
            const Bytes pixel(got.begin() + 3 * i, got.begin() + 3 * i + 3);
            if ((*reference)[4 * i + 3] == 0) {
                ++transparent;
                EXPECT_EQ(pixel, key) << option << " pixel " << i;
            } else {
                EXPECT_EQ(pixel, Bytes(reference->begin() + 4 * i, reference->begin() + 4 * i + 3))
                    << option << " pixel " << i;
            }
        }
        // The flag must be set exactly when the reference shows a transparent pixel.
        EXPECT_EQ(transparent > 0, (img->image_flags & images::pixels::IMAGE_TRANSPARENT) != 0) << option;
    }
}

}  // namespace
}  // namespace folivex::images::gif_in
