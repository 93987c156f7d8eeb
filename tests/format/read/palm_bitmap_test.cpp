// Palm bitmap decoding: pixels checked against netpbm's own reader on bitmaps
// netpbm wrote, conversions on hand-made bitmaps, every refusal, and the row
// unpackers on hand-made streams.
#include "format/read/palm_bitmap.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/support/isilo_records.hpp"
#include "tests/support/netpbm.hpp"

using namespace folivex;
using namespace folivex::read;
using testsupport::BitmapSpec;
using testsupport::ByteVec;

namespace {

// Drops alpha so pixels can be compared with netpbm's three-byte samples. The second pointer is an
// exclusive end: it points at the alpha byte, which is not copied.
std::vector<std::uint8_t> rgb_of(const image::DecodedImage& img) {
    std::vector<std::uint8_t> rgb;
    for (std::size_t i = 0; i < img.rgba.size(); i += 4) rgb.insert(rgb.end(), &img.rgba[i], &img.rgba[i + 3]);
    return rgb;
}

struct OracleCase {
    const char* name;
    std::string options;  // pnmtopalm options
    bool colour;          // random colours (remapped to the palette for depth 8) or greys of the depth's levels
    // Read only when colour is false, and then at least 2, since the test takes a remainder by it
    // and divides by it minus one. Colour cases leave it 0.
    unsigned grey_levels;
};

// GoogleTest finds this by argument-dependent lookup and prints the options for a failing case
// instead of the raw bytes of the struct.
void PrintTo(const OracleCase& c, std::ostream* os) { *os << c.options; }

class NetpbmOracle : public testing::TestWithParam<OracleCase> {};

// One bitmap written by pnmtopalm goes to both palmtopnm and decode_bitmap, and the two results
// are compared. Random input with a fixed seed keeps a failure repeatable.
TEST_P(NetpbmOracle, PixelsMatchPalmtopnm) {
    if (!testsupport::have_programs({"pnmtopalm", "palmtopnm", "pnmremap", "ppmtopgm"}))
        GTEST_SKIP() << "netpbm missing";
    const OracleCase& c = GetParam();
    // 37 columns: rows of odd length and scan-line groups of 8 bytes plus a rest.
    const std::uint32_t w = 37, h = 9;
    std::mt19937 rng(7);
    std::vector<std::uint8_t> rgb(w * h * 3);
    for (std::size_t i = 0; i < w * h; ++i) {
        if (c.colour) {
            for (int k = 0; k < 3; ++k) rgb[i * 3 + k] = static_cast<std::uint8_t>(rng());
        } else {
            // Spreads the levels evenly from 0 to 255: four levels give steps of 85, sixteen give
            // steps of 17. The remainder is taken before the multiplication, so the largest value
            // is exactly 255.
            const auto v = static_cast<std::uint8_t>(rng() % c.grey_levels * (255 / (c.grey_levels - 1)));
            rgb[i * 3] = rgb[i * 3 + 1] = rgb[i * 3 + 2] = v;
        }
    }
    // A run of equal pixels, so the compressions have runs to find.
    for (std::uint32_t x = 0; x < 20; ++x)
        for (int k = 0; k < 3; ++k) rgb[(2 * w + x) * 3 + k] = rgb[2 * w * 3 + k];
    if (!c.colour) {
        // Greys go in as greys so the depth stays what was asked.
        auto pgm = testsupport::run_filter("ppmtopgm", testsupport::make_ppm(w, h, rgb));
        ASSERT_TRUE(pgm);
        rgb.assign(pgm->begin(), pgm->end());
    } else {
        rgb = testsupport::make_ppm(w, h, rgb);
    }
    std::string cmd = "pnmtopalm " + c.options;
    // The 333 random pixels can hold more colours than an 8-bit palette, so they are first mapped
    // to the Palm colours. The map's directory comes from netpbm-config, with a fixed path as
    // fallback, which needs a shell to run the command.
    if (c.options.find("-depth 8") != std::string::npos)
        cmd = "pnmremap -mapfile=$(netpbm-config --datadir 2>/dev/null || echo /usr/share/netpbm)/palmcolor8.map | " +
              cmd;
    auto palm = testsupport::run_filter(cmd, rgb);
    ASSERT_TRUE(palm) << cmd;
    // Byte 9 of the header is the version. decode_bitmap refuses others, so a different netpbm
    // default is reported here rather than as a decoding failure.
    ASSERT_EQ((*palm)[9], 2) << "pnmtopalm wrote another bitmap version";
    auto expected = testsupport::run_filter("palmtopnm", *palm);
    ASSERT_TRUE(expected);
    auto want = testsupport::parse_pnm(*expected);
    ASSERT_TRUE(want);

    auto got = palm::decode_bitmap(*palm);
    ASSERT_TRUE(got) << got.error().phrase();
    ASSERT_EQ(got->width, w);
    ASSERT_EQ(got->height, h);
    const auto ours = rgb_of(*got);
    if ((*palm)[8] == 16) {
        // netpbm widens 5-6-5 fields with their high bits, we with their low
        // bits: the fields themselves must agree.
        for (std::size_t i = 0; i < ours.size(); ++i) {
            // Green, the middle sample, has 6 bits and loses 2 when shifted back; red and blue
            // have 5 and lose 3. The first check compares the fields with netpbm's, the second
            // that the filled bits repeat the field's own low bits: a red field of 1 gives 9.
            const int shift = i % 3 == 1 ? 2 : 3;
            ASSERT_EQ(ours[i] >> shift, want->rgb[i] >> shift) << "sample " << i;
            ASSERT_EQ(ours[i] & ((1 << shift) - 1), (ours[i] >> shift) & ((1 << shift) - 1)) << "sample " << i;
        }
    } else {
        ASSERT_EQ(ours, want->rgb);
    }
    // The flag is read from the bitmap itself, bit 0x2000 of the big-endian flags word at byte 6.
    // With it clear, each pixel must be opaque; alpha with it set is left to the Transparency
    // test.
    const bool transparent = ((*palm)[6] & 0x20) != 0;
    if (!transparent) {
        for (std::size_t i = 3; i < got->rgba.size(); i += 4) ASSERT_EQ(got->rgba[i], 255);
    }
}

// Grey levels are two to the power of the depth. The name function supplies the test name suffix,
// so each name must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Depths, NetpbmOracle,
                         testing::Values(OracleCase{"d1_packbits", "-depth 1 -packbits_compression", false, 2},
                                         OracleCase{"d1_scanline", "-depth 1 -scanline_compression", false, 2},
                                         OracleCase{"d2_rle", "-depth 2 -rle_compression", false, 4},
                                         OracleCase{"d2_scanline", "-depth 2 -scanline_compression", false, 4},
                                         OracleCase{"d4_packbits", "-depth 4 -packbits_compression", false, 16},
                                         OracleCase{"d4_rle", "-depth 4 -rle_compression", false, 16},
                                         OracleCase{"d8_packbits", "-depth 8 -packbits_compression", true, 0},
                                         OracleCase{"d8_scanline", "-depth 8 -scanline_compression", true, 0},
                                         OracleCase{"d8_rle", "-depth 8 -rle_compression", true, 0},
                                         OracleCase{"d8_uncompressed", "-depth 8 -transparent=#ff0000", true, 0},
                                         OracleCase{"d16_uncompressed", "-depth 16 -transparent=#000000", true, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PalmBitmap, Conversions) {
    // Depth 1: bit 1 is black, packed from the most significant bit.
    auto one = palm::decode_bitmap(testsupport::palm_bitmap({.width = 8, .height = 1, .depth = 1, .rows = {0x80}}));
    ASSERT_TRUE(one);
    // 0x80 sets only the top bit, so the first pixel is black and the other seven are white.
    EXPECT_EQ(rgb_of(*one), (std::vector<std::uint8_t>{0,   0,   0,   255, 255, 255, 255, 255, 255, 255, 255, 255,
                                                       255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255}));
    // Depth 2 levels 0..3 and depth 4 levels 0, 1, 15.
    auto two = palm::decode_bitmap(testsupport::palm_bitmap({.width = 4, .height = 1, .depth = 2, .rows = {0x1B}}));
    ASSERT_TRUE(two);
    // 0x1B is 00 01 10 11 in binary, one pixel per pair of bits. Level 0 is white and each level
    // takes off 85, down to black at 3.
    EXPECT_EQ(rgb_of(*two), (std::vector<std::uint8_t>{255, 255, 255, 170, 170, 170, 85, 85, 85, 0, 0, 0}));
    auto four =
        palm::decode_bitmap(testsupport::palm_bitmap({.width = 3, .height = 1, .depth = 4, .rows = {0x01, 0xF0}}));
    ASSERT_TRUE(four);
    // The nibbles are 0, 1 and 15, and the fourth is padding beyond the width of 3. Each level
    // takes off 17, so level 1 gives 238.
    EXPECT_EQ(rgb_of(*four), (std::vector<std::uint8_t>{255, 255, 255, 238, 238, 238, 0, 0, 0}));
    // Depth 16 widens each field with copies of its own low bits.
    auto sixteen = palm::decode_bitmap(
        testsupport::palm_bitmap({.width = 3, .height = 1, .depth = 16, .rows = {0xF8, 0x00, 0x84, 0x10, 0x08, 0x61}}));
    ASSERT_TRUE(sixteen);
    // 0xF800 has a red field of 31, giving 248 + 7 = 255. In 0x8410 the fields 16, 32 and 16 have
    // zero low bits and give 128. 0x0861 has 1, 3 and 1: 8 + 1 = 9 and 12 + 3 = 15.
    EXPECT_EQ(rgb_of(*sixteen), (std::vector<std::uint8_t>{255, 0, 0, 128, 128, 128, 9, 15, 9}));
}

TEST(PalmBitmap, Palette) {
    // The samples sit where the table changes course. Index 1 lowers green by 0x33, index 6 lowers
    // blue, index 18 lowers red, and 108 starts over with the darker blues. From 215 on come greys
    // and single colours, and the samples at 230 and 255 are black.
    const struct {
        unsigned index;
        std::array<std::uint8_t, 3> rgb;
    } cases[] = {{0, {0xFF, 0xFF, 0xFF}},   {1, {0xFF, 0xCC, 0xFF}},   {6, {0xFF, 0xFF, 0xCC}},
                 {18, {0xCC, 0xFF, 0xFF}},  {107, {0x00, 0x00, 0x99}}, {108, {0xFF, 0xFF, 0x66}},
                 {214, {0x00, 0x33, 0x00}}, {215, {0x11, 0x11, 0x11}}, {224, {0xEE, 0xEE, 0xEE}},
                 {225, {0xC0, 0xC0, 0xC0}}, {226, {0x80, 0x00, 0x00}}, {229, {0x00, 0x80, 0x80}},
                 {230, {0, 0, 0}},          {255, {0, 0, 0}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(palm::SYSTEM_PALETTE[c.index * 3], c.rgb[0]);
        EXPECT_EQ(palm::SYSTEM_PALETTE[c.index * 3 + 1], c.rgb[1]);
        EXPECT_EQ(palm::SYSTEM_PALETTE[c.index * 3 + 2], c.rgb[2]);
    }
}

TEST(PalmBitmap, Transparency) {
    auto idx = palm::decode_bitmap(testsupport::palm_bitmap(
        {.width = 2, .height = 1, .depth = 8, .flags = 0x2000, .transparent_index = 7, .rows = {7, 8}}));
    ASSERT_TRUE(idx);
    // Alpha is each fourth byte, so 3 and 7 belong to the first and second pixel. Only the pixel
    // equal to the transparent index gets 0.
    EXPECT_EQ(idx->rgba[3], 0);
    EXPECT_EQ(idx->rgba[7], 255);
    // The transparent colour is compared as the 5-6-5 value it packs to.
    auto direct = palm::decode_bitmap(testsupport::palm_bitmap({.width = 2,
                                                                .height = 1,
                                                                .depth = 16,
                                                                .flags = 0x2000,
                                                                .transparent_rgb = {0xFF, 0x07, 0x0F},
                                                                .rows = {0xF8, 0x21, 0xF8, 0x01}}));
    ASSERT_TRUE(direct);
    // FF 07 0F packs to fields 31, 1 and 1, which is 0xF821, the first pixel. The second, 0xF801,
    // differs only in the green field and stays opaque. A comparison of widened 8-bit colours
    // would miss the match, because green 1 widens to 5, not 7.
    EXPECT_EQ(direct->rgba[3], 0);
    EXPECT_EQ(direct->rgba[7], 255);
    // Without the transparency flag the index means nothing.
    auto plain = palm::decode_bitmap(
        testsupport::palm_bitmap({.width = 1, .height = 1, .depth = 8, .transparent_index = 7, .rows = {7}}));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->rgba[3], 255);
}

// Takes its vector by value, so the shared good bitmap stays intact and calls can be nested to
// damage several bytes. The index must lie inside the vector.
ByteVec with_byte(ByteVec v, std::size_t at, std::uint8_t value) {
    v[at] = value;
    return v;
}

ByteVec cut(ByteVec v, std::size_t size) {
    v.resize(size);
    return v;
}

TEST(PalmBitmap, Refusals) {
    const BitmapSpec base{.width = 8, .height = 2, .depth = 1};
    // The cases below patch header bytes by position: 6 holds the high flags byte, 8 the depth and
    // 9 the version.
    const ByteVec good = testsupport::palm_bitmap(base);
    // Depth 16 puts 8 bytes of direct colour info after the 16-byte header, so a cut to 23 bytes
    // is one short, and byte 17 is the width of the green field.
    const ByteVec direct = testsupport::palm_bitmap({.width = 2, .height = 1, .depth = 16});
    // The packed bytes are passed through as given, so a case can declare large dimensions with
    // little or no data and still reach the size checks.
    const auto rle = [](BitmapSpec s, ByteVec packed, std::uint8_t type = 1) {
        return testsupport::palm_bitmap_compressed(s, type, packed);
    };
    // The 64 MiB limit, 67108864 bytes, applies to output and rows alike: 65535 x 257 pixels need
    // 67369980 bytes of RGBA, while 1100 rows of 65534 bytes pass the limit with just 1100 pixels.
    // A width of 17 bits needs 3 row bytes, not 2. A cut to 17 leaves half of the two-byte size
    // word. In the last case {3, 0} writes three bytes and the input ends before the rows are
    // full.
    const struct {
        const char* name;
        ByteVec bytes;
        FormatError error;
    } cases[] = {
        {"short header", cut(good, 15), FormatError::truncated("Palm bitmap header")},
        {"version 1", with_byte(good, 9, 1), FormatError::unsupported("Palm bitmap version other than 2")},
        {"version checked before depth", with_byte(with_byte(good, 9, 3), 8, 3),
         FormatError::unsupported("Palm bitmap version other than 2")},
        {"depth 3", with_byte(good, 8, 3), FormatError::unsupported("Palm bitmap depth other than 1, 2, 4, 8, 16")},
        {"colour table", with_byte(good, 6, 0x40),
         FormatError::unsupported("Palm bitmap with a colour table or indirect rows")},
        {"indirect", with_byte(good, 6, 0x10),
         FormatError::unsupported("Palm bitmap with a colour table or indirect rows")},
        {"direct colour at depth 8", with_byte(with_byte(good, 8, 8), 6, 0x04),
         FormatError::unsupported("Palm bitmap direct colour other than 16-bit")},
        {"depth 16 without direct colour", with_byte(direct, 6, 0),
         FormatError::unsupported("Palm bitmap direct colour other than 16-bit")},
        {"depth 16 without its colour info", cut(direct, 23), FormatError::truncated("Palm bitmap direct colour info")},
        {"depth 16 in 5-5-5", with_byte(direct, 17, 5),
         FormatError::unsupported("Palm bitmap 16-bit format other than 5-6-5")},
        {"compression 3", rle(base, {}, 3), FormatError::unsupported("Palm bitmap compression other than 0, 1, 2")},
        {"row bytes below the width", testsupport::palm_bitmap({.width = 17, .height = 1, .depth = 1, .row_bytes = 2}),
         FormatError::damaged("Palm bitmap row bytes below its width")},
        {"too many pixels", rle({.width = 65535, .height = 257, .depth = 1, .row_bytes = 8192}, {}),
         FormatError::unsupported("Palm bitmap above 64 MiB")},
        {"too many row bytes", rle({.width = 1, .height = 1100, .depth = 8, .row_bytes = 65534}, {}),
         FormatError::unsupported("Palm bitmap above 64 MiB")},
        {"rows cut short", cut(good, good.size() - 1), FormatError::truncated("Palm bitmap rows")},
        {"compressed without its size word", cut(rle(base, {}), 17), FormatError::truncated("Palm bitmap rows")},
        // 1000 x 1000 bytes of rows cannot come out of 100 compressed bytes.
        {"claimed size beyond what the input can give",
         rle({.width = 1000, .height = 1000, .depth = 8, .row_bytes = 1000}, ByteVec(100, 0xFF)),
         FormatError::truncated("Palm bitmap rows")},
        {"unpacking error", rle(base, {3, 0}), FormatError::truncated("Palm bitmap rows")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = palm::decode_bitmap(c.bytes);
        ASSERT_FALSE(r);
        // Comparing the whole error also pins which check fired first when a bitmap breaks several
        // rules.
        EXPECT_EQ(r.error(), c.error);
    }
}

TEST(PalmBitmap, CompressedTypeIgnoredWhenUncompressed) {
    // Byte 13 is the compression type. 9 would be refused in a compressed bitmap, but here the
    // compressed flag is clear.
    auto r = palm::decode_bitmap(with_byte(testsupport::palm_bitmap({.width = 8, .height = 1, .depth = 1}), 13, 9));
    EXPECT_TRUE(r);
}

struct UnpackCase {
    const char* name;
    int method;  // 0 scan line, 1 RLE, 2 PackBits (1-byte), 3 PackBits (2-byte)
    ByteVec input;
    std::uint32_t row_bytes;  // scan line; otherwise the total
    // Only the scan-line method takes a row count; the others work on the total and ignore it.
    std::uint32_t rows;
    // Holds either the exact bytes or the error the unpacker must return.
    Result<ByteVec> expected;
};

TEST(RowUnpackers, Cases) {
    const auto truncated = std::unexpected(FormatError::truncated("Palm bitmap rows"));
    // In the first case a 9-byte row takes two flag bytes, each covering up to eight bytes from
    // its top bit down. In row 2, 0x40 replaces just the second byte with 10 and 0x00 keeps the
    // ninth from above; 0x77 is never needed. In PackBits a header n above 0x80 repeats the next
    // element 257 - n times, so 0xFD gives 4, one too many for 3 bytes. Headers below 0x80 copy n
    // + 1 elements.
    const UnpackCase cases[] = {
        {"scan line: first row, then repeats from the row above",
         0,
         {0xFF, 1, 2, 3, 4, 5, 6, 7, 8, 0x80, 9, 0x40, 10, 0x00, 0x77},
         9,
         2,
         ByteVec{1, 2, 3, 4, 5, 6, 7, 8, 9, 1, 10, 3, 4, 5, 6, 7, 8, 9}},
        {"scan line: clear bits of the first row are zeros", 0, {0x40, 5}, 2, 1, ByteVec{0, 5}},
        {"scan line: missing flag byte", 0, {0xC0, 1, 2}, 2, 2, truncated},
        {"scan line: missing data byte", 0, {0xC0, 1}, 2, 1, truncated},
        {"RLE: runs, a count of 0 writes nothing", 1, {3, 'a', 0, 'b', 2, 'c'}, 5, 1, ByteVec{'a', 'a', 'a', 'c', 'c'}},
        {"RLE: input past the total is ignored", 1, {2, 'a', 9, 'z'}, 2, 1, ByteVec{'a', 'a'}},
        {"RLE: run past the rows",
         1,
         {3, 'a'},
         2,
         1,
         std::unexpected(FormatError::damaged("Palm bitmap RLE run past its rows"))},
        {"RLE: a single byte left", 1, {1, 'a', 1}, 2, 1, truncated},
        {"PackBits: 0x80 is skipped, 0xFF repeats twice, literals copy",
         2,
         {0x80, 0xFF, 7, 0x01, 1, 2},
         4,
         1,
         ByteVec{7, 7, 1, 2}},
        {"PackBits: two-byte elements",
         3,
         {0xFE, 0xAB, 0xCD, 0x00, 1, 2},
         8,
         1,
         ByteVec{0xAB, 0xCD, 0xAB, 0xCD, 0xAB, 0xCD, 1, 2}},
        {"PackBits: literal past the rows",
         2,
         {0x02, 1, 2, 3},
         2,
         1,
         std::unexpected(FormatError::damaged("Palm bitmap PackBits run past its rows"))},
        {"PackBits: repeat past the rows",
         2,
         {0xFD, 1},
         3,
         1,
         std::unexpected(FormatError::damaged("Palm bitmap PackBits run past its rows"))},
        {"PackBits: literal cut short", 2, {0x02, 1, 2}, 3, 1, truncated},
        {"PackBits: no header left", 2, {0x00, 1}, 3, 1, truncated},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ByteVec out{0xEE};  // output is appended to what is there
        Result<void> r;
        // Scan-line rows depend on the row above, so that unpacker needs row length and count. The
        // other two see one continuous stream and get the total size, PackBits with its element
        // width too.
        if (c.method == 0)
            r = image::unpack_scanline_rows(c.input, c.row_bytes, c.rows, out);
        else if (c.method == 1)
            r = image::unpack_rle_rows(c.input, c.row_bytes, out);
        else
            r = image::unpack_packbits_rows(c.input, c.row_bytes, c.method == 3 ? 2 : 1, out);
        if (c.expected) {
            ASSERT_TRUE(r) << r.error().phrase();
            // Skips the 0xEE that was there before the call.
            EXPECT_EQ(ByteVec(out.begin() + 1, out.end()), *c.expected);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.expected.error());
        }
    }
}

}  // namespace

namespace {

// Every compression at every depth decodes to the pixels of the uncompressed
// bitmap; netpbm cannot write compressed 16-bit bitmaps, so this covers the
// two-byte PackBits elements.
TEST(PalmBitmap, CompressedMatchesUncompressed) {
    for (std::uint8_t depth : {1, 2, 4, 8, 16}) {
        BitmapSpec spec{.width = 23, .height = 5, .depth = depth};
        // Rows are filled by their stored length, padding included, since the packers work on
        // whole rows and not on pixels.
        const std::size_t size = std::size_t{testsupport::row_bytes_of(spec)} * spec.height;
        for (std::size_t i = 0; i < size; ++i)
            spec.rows.push_back(i % 9 < 4 ? 0x5A : static_cast<std::uint8_t>(i * 31));
        auto plain = palm::decode_bitmap(testsupport::palm_bitmap(spec));
        ASSERT_TRUE(plain);
        // The order matters: the array index is also the compression type in the header, 0 for
        // scan line, 1 for RLE and 2 for PackBits. Of each nine source bytes the first four are
        // equal and the rest vary, which gives the packers both runs and literals.
        const ByteVec packed[] = {testsupport::pack_scanline(spec.rows, testsupport::row_bytes_of(spec)),
                                  testsupport::pack_rle(spec.rows),
                                  testsupport::pack_packbits(spec.rows, depth == 16 ? 2 : 1)};
        for (std::uint8_t type = 0; type < 3; ++type) {
            SCOPED_TRACE(testing::Message() << "depth " << int{depth} << " type " << int{type});
            auto r = palm::decode_bitmap(testsupport::palm_bitmap_compressed(spec, type, packed[type]));
            ASSERT_TRUE(r) << r.error().phrase();
            // Compares alpha as well as colour.
            EXPECT_EQ(r->rgba, plain->rgba);
        }
    }
}

}  // namespace
