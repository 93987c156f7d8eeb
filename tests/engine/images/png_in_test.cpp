// The PNG reader: ImageMagick's PNGs against ImageMagick's and netpbm's
// reading of them, and hand-edited files for the chunk walk's refusals.
#include "engine/images/png_in.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "platform/base/bytes.hpp"
#include "tests/support/netpbm.hpp"
#include "tests/engine/images/pixels.hpp"

namespace folivex::images::png_in {
namespace {

using Bytes = std::vector<std::uint8_t>;
using engine::EngineError;

// Runs the PNG decoder on files from ImageMagick and on small files built byte by byte, and checks
// pixels, alpha, transparent colour and errors. This helper gives every decode a fresh pixel
// budget, so one case cannot use up another's. The real files are compared with what ImageMagick
// or netpbm reads from the same bytes. The built ones come from make_png, which joins chunks and
// does not check that header and rows agree, so a test can ask for a forbidden header or then
// alter bytes at known offsets.
engine::EngineResult<images::pixels::PixelBuffer> run(const Bytes& file) {
    images::decoding::PixelBudget budget;
    return decode(file, budget);
}

using test_pixels::rgb_of;

void chunk(Bytes& file, const char* type, const Bytes& data) {
    bytes::put32(file, static_cast<std::uint32_t>(data.size()));
    // The CRC covers the type and the data but not the length, so the start is taken after the
    // length is written.
    const std::size_t start = file.size();
    file.insert(file.end(), type, type + 4);
    file.insert(file.end(), data.begin(), data.end());
    bytes::put32(file,
                 static_cast<std::uint32_t>(crc32(0, file.data() + start, static_cast<uInt>(file.size() - start))));
}

// A PNG of `rows` raw rows (filter byte included), extra chunks before IDAT.
Bytes make_png(std::uint32_t w, std::uint32_t h, std::uint8_t depth, std::uint8_t type, const Bytes& rows,
               const std::vector<std::pair<const char*, Bytes>>& extra = {}) {
    Bytes file = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    Bytes ihdr;
    bytes::put32(ihdr, w);
    bytes::put32(ihdr, h);
    // After the depth and colour type come compression method, filter method and interlace, all 0;
    // IHDR is thus 13 bytes of data and 25 as a whole chunk.
    ihdr.insert(ihdr.end(), {depth, type, 0, 0, 0});
    chunk(file, "IHDR", ihdr);
    for (const auto& [t, d] : extra) chunk(file, t, d);
    // compressBound gives the worst case; compress then sets size to the length used, and the
    // vector is cut to it so that no spare bytes enter IDAT.
    uLongf size = compressBound(static_cast<uLong>(rows.size()));
    Bytes z(size);
    compress(z.data(), &size, rows.data(), static_cast<uLong>(rows.size()));
    z.resize(size);
    chunk(file, "IDAT", z);
    chunk(file, "IEND", {});
    return file;
}

// The 16-bit samples' high bytes of a binary PNM of maxval 65535.
Bytes high_bytes(const Bytes& pnm) {
    std::size_t at = 0;
    // The four fields are the magic, width, height and maxval, with white space skipped before
    // them.
    for (int fields = 0; fields < 4; ++fields) {
        while (at < pnm.size() && std::isspace(pnm[at])) ++at;
        while (at < pnm.size() && !std::isspace(pnm[at])) ++at;
    }
    // Exactly one white-space byte ends the header. Skipping more could eat a first sample whose
    // byte happens to look like a space.
    ++at;
    Bytes out;
    // PNM stores the high byte first, so every second byte from here is the one wanted.
    for (; at + 1 < pnm.size(); at += 2) out.push_back(pnm[at]);
    return out;
}

Bytes test_ppm16(std::uint32_t w, std::uint32_t h) {
    const std::string head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n65535\n";
    Bytes out(head.begin(), head.end());
    for (std::uint32_t i = 0; i < w * h * 3; ++i) {
        // A fixed formula, so that runs repeat. Sample 1 is 40503, or 0x9E37, written as 0x9E,
        // 0x37; both halves vary, and taking the wrong one would show.
        const std::uint32_t v = (i * 40503u + (i / 3) * 977u) & 0xFFFF;
        out.push_back(static_cast<std::uint8_t>(v >> 8));
        out.push_back(static_cast<std::uint8_t>(v));
    }
    return out;
}

TEST(PngIn, ImageMagickPngs) {
    if (!testsupport::have_programs({"convert", "pngtopam"})) GTEST_SKIP() << "ImageMagick or netpbm missing";
    const std::uint32_t w = 31, h = 17;
    // 31 pixels do not fill whole bytes at the low depths: at 4 bits a row is 124 bits, so its
    // last byte is half used.
    const Bytes source = test_ppm16(w, h);
    struct Case {
        const char* option;
        bool wide;  // 16-bit samples: netpbm's high bytes are the reference
        bool grey;  // 16-bit grey: the reference has one sample a pixel
        // The table's true and false convert to 1 and 0 here.
        int alpha;  // 0: none; 1: ImageMagick's alpha; 2: an alpha plane (16-bit: ImageMagick rounds)
    };
    // Filter 5 makes ImageMagick choose a filter per row, so the rows use the
    // standard's filters; palettes and grey below 8 bits included.
    const Case cases[] = {
        {"-depth 8 PNG24:-", false, false, false},
        {"-depth 8 -alpha set -channel A -fx 'i/w' +channel PNG32:-", false, false, true},
        {"PNG48:-", true, false, false},
        {"-alpha set -channel A -fx 'j/h' +channel PNG64:-", true, false, 2},
        {"-colorspace gray -define png:color-type=0 -define png:bit-depth=8 PNG:-", false, true, false},
        {"-colorspace gray -define png:color-type=0 -define png:bit-depth=16 PNG:-", true, true, false},
        {"-depth 8 -interlace PNG PNG24:-", false, false, false},
        {"-interlace PNG PNG64:-", true, false, 2},
        {"-colorspace gray -define png:color-type=0 -define png:bit-depth=16 -interlace PNG PNG:-", true, true, false},
        {"-depth 8 -define png:compression-filter=5 PNG8:-", false, false, false},
        {"-colors 16 -define png:compression-filter=5 -define png:bit-depth=4 PNG8:-", false, false, false},
        {"-colors 4 -define png:compression-filter=5 -define png:bit-depth=2 -interlace PNG PNG8:-", false, false,
         false},
        {"-depth 8 -alpha set -channel A -fx 'i/w>0.5' +channel -define png:compression-filter=5 PNG8:-", false, false,
         true},
        {"-colorspace gray -threshold 50% -define png:color-type=0 -define png:bit-depth=1 "
         "-define png:compression-filter=5 PNG:-",
         false, false, false},
        {"-colorspace gray -posterize 4 -depth 2 -define png:color-type=0 -define png:compression-filter=5 PNG:-",
         false, false, false},
        {"-colorspace gray -posterize 16 -depth 4 -define png:color-type=0 -define png:compression-filter=5 "
         "-interlace PNG PNG:-",
         false, false, false},
        {"-colorspace gray -alpha set -channel A -fx 'j/h' +channel -define png:color-type=4 -define png:bit-depth=8 "
         "-define png:compression-filter=5 PNG:-",
         false, false, true},
    };
    for (const auto& c : cases) {
        const auto file = testsupport::run_filter(std::string("convert ppm:- ") + c.option, source);
        ASSERT_TRUE(file) << c.option;
        // ImageMagick's rgb output gives 8-bit triples for grey and palette files too, so those
        // references need no further work. The 16-bit files go through pngtopam, and high_bytes
        // then reduces them to 8 bits.
        std::optional<Bytes> reference =
            c.wide ? testsupport::run_filter("pngtopam", *file) : testsupport::run_filter("convert png:- rgb:-", *file);
        ASSERT_TRUE(reference) << c.option;
        Bytes expected = c.wide ? high_bytes(*reference) : *reference;
        if (c.grey && c.wide) {
            Bytes tripled;
            // The decoded grey image is read as triples, so a reference sample of 0x12 becomes
            // 0x12, 0x12, 0x12.
            for (std::uint8_t v : expected) tripled.insert(tripled.end(), {v, v, v});
            expected = tripled;
        }
        const auto img = run(*file);
        ASSERT_TRUE(img) << c.option << " " << img.error().message();
        EXPECT_EQ(test_pixels::rgb_of(*img), expected) << c.option;
        // Transparency in these files arrives as an alpha plane, palette files included, and
        // leaves the flags at 0.
        EXPECT_EQ(img->image_flags, 0u) << c.option;
        EXPECT_EQ(img->alpha.empty(), c.alpha == 0) << c.option;
        // For value 2 the check ends with the plane being there; its values are not compared.
        if (c.alpha != 1) continue;
        const auto rgba = testsupport::run_filter("convert png:- rgba:-", *file);
        ASSERT_TRUE(rgba) << c.option;
        Bytes alpha;
        // Alpha is the fourth byte of each RGBA pixel, hence the start at 3.
        for (std::size_t i = 3; i < rgba->size(); i += 4) alpha.push_back((*rgba)[i]);
        Bytes got;
        for (std::uint32_t y = 0; y < img->height; ++y) {
            // The alpha plane has one byte a pixel and is laid out with the buffer's stride, which
            // need not equal the width.
            for (std::uint32_t x = 0; x < img->width; ++x) got.push_back(img->alpha[y * img->stride + x]);
        }
        EXPECT_EQ(got, alpha) << c.option;
    }
}

TEST(PngIn, TransparentColours) {
    struct Case {
        const char* name;
        std::uint8_t depth, type;
        // The rows include the filter byte, so one grey 8-bit pixel is {0, value}. tRNS stores 16
        // bits a channel whatever the depth: {0x12, 0x34} means 0x12 to a 16-bit image cut to its
        // high byte, and 0x34 to an 8-bit one.
        Bytes rows, trns;
        std::uint32_t flags;
        Bytes colour, pixels;
    };
    const Case cases[] = {
        {"grey 16 takes the high byte",
         16,
         0,
         {0, 0x12, 0x34},
         {0x12, 0x34},
         4,
         {0x12, 0x12, 0x12},
         {0x12, 0x12, 0x12}},
        {"grey 8 takes the low byte", 8, 0, {0, 0x56}, {0x12, 0x34}, 4, {0x34, 0x34, 0x34}, {0x56, 0x56, 0x56}},
        {"RGB 8", 8, 2, {0, 1, 2, 3}, {0, 0, 0, 255, 0, 0}, 4, {0, 255, 0}, {1, 2, 3}},
        {"tRNS of length 1 ignored", 8, 0, {0, 9}, {7}, 0, {0, 0, 0}, {9, 9, 9}},
        {"RGBA keeps the colour of a half-transparent pixel",
         8,
         6,
         {0, 10, 20, 30, 128},
         {},
         0,
         {0, 0, 0},
         {10, 20, 30}},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<const char*, Bytes>> extra;
        // An empty trns leaves the chunk out; it does not write one of length 0.
        if (!c.trns.empty()) extra.push_back({"tRNS", c.trns});
        const auto img = run(make_png(1, 1, c.depth, c.type, c.rows, extra));
        ASSERT_TRUE(img) << c.name;
        EXPECT_EQ(img->image_flags, c.flags) << c.name;
        // Where no transparent colour was taken, the three fields stay 0.
        EXPECT_EQ((Bytes{img->transparent_r, img->transparent_g, img->transparent_b}), c.colour) << c.name;
        // The pixel values come through as stored, even in the first case, where the pixel equals
        // the transparent colour.
        EXPECT_EQ(test_pixels::rgb_of(*img), c.pixels) << c.name;
    }
}

TEST(PngIn, DamagedFiles) {
    const Bytes rows = {0, 1, 2, 3, 0, 4, 5, 6};
    Bytes crc = make_png(1, 2, 8, 2, rows, {{"tEXt", {'a', 0, 'b'}}});
    // The signature is 8 bytes, length and type 8 more and the data 13, so offset 29 is the first
    // CRC byte.
    crc[8 + 8 + 13] ^= 0xFF;       // the IHDR CRC
    // IEND takes the last 12 bytes and the IDAT CRC the 4 before them, so 20 from the end is the
    // first byte of the zlib checksum. The pixels still have to come out: wrong checksums alone do
    // not stop the decoder.
    crc[crc.size() - 20] ^= 0xFF;  // inside the IDAT CRC or data trailer
    auto img = run(crc);
    ASSERT_TRUE(img) << img.error().message();
    EXPECT_EQ(test_pixels::rgb_of(*img), (Bytes{1, 2, 3, 4, 5, 6}));

    // The zlib data cut short.
    Bytes rows_big(1 + 300 * 3, 0);
    for (std::size_t i = 0; i < rows_big.size(); ++i) rows_big[i] = static_cast<std::uint8_t>(i * 7);
    // Byte 0 is the row's filter type, and 0 means that the bytes are stored as they are.
    rows_big[0] = 0;
    Bytes full = make_png(300, 1, 8, 2, rows_big);
    const std::size_t idat = 8 + 25;
    // Keeps the signature and IHDR (33 bytes), the 8 bytes of IDAT length and type, and 10 bytes
    // of data. The length field still states the full size, and the 901 bytes of the row cannot be
    // produced.
    Bytes cut(full.begin(), full.begin() + idat + 8 + 10);
    const auto refused = run(cut);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().reason(), "a PNG whose image data is damaged or cut short");
}

TEST(PngIn, WalkRefusals) {
    const Bytes row8 = {0, 1, 2, 3};
    // Palette images allow at most 8 bits a sample, and in the next check colour type 5 does not
    // exist.
    EXPECT_EQ(run(make_png(1, 1, 16, 3, {0, 0, 0})).error(), images::Status::BAD_IMAGE);
    EXPECT_EQ(run(make_png(1, 1, 8, 5, row8)).error(), images::Status::BAD_IMAGE);
    // One pixel over the limit of 16000. The row is also far too short for that width, yet the
    // error is the one for size.
    EXPECT_EQ(run(make_png(16001, 1, 8, 2, row8)).error(), images::Status::TOO_LARGE);
    Bytes sig = make_png(1, 1, 8, 2, row8);
    sig[1] = 'Q';
    EXPECT_EQ(run(sig).error(), images::Status::BAD_IMAGE);
    Bytes dict = make_png(1, 1, 8, 2, row8);
    // 8 for the signature, 25 for IHDR and 8 for the IDAT length and type lead to the zlib header,
    // whose second byte holds the flags.
    dict[8 + 25 + 8 + 1] |= 0x20;  // the zlib preset-dictionary bit
    EXPECT_EQ(run(dict).error(), images::Status::BAD_IMAGE);

    // The extra chunks are written in list order, so here tRNS precedes PLTE. The next file has a
    // valid pair and then a second palette, which would change the colours that the transparency
    // entries belong to.
    const auto before = run(make_png(1, 1, 8, 3, {0, 0}, {{"tRNS", {0}}, {"PLTE", {1, 2, 3}}}));
    EXPECT_EQ(before.error().reason(), "a palette PNG whose transparency chunk comes before its palette");
    const auto after =
        run(make_png(1, 1, 8, 3, {0, 0}, {{"PLTE", {1, 2, 3}}, {"tRNS", {0}}, {"PLTE", {1, 2, 3, 4, 5, 6}}}));
    EXPECT_EQ(after.error().reason(), "a palette PNG whose palette comes after its transparency chunk");

    // The lower-case first letter marks the type as ancillary, so the decoder may skip it. 31,999
    // of them pass although IHDR makes 32,000 chunks before IDAT, so IHDR is not counted; one more
    // is refused.
    std::vector<std::pair<const char*, Bytes>> many(31999, {"zzZz", {}});
    EXPECT_TRUE(run(make_png(1, 1, 8, 2, row8, many)).has_value());
    many.push_back({"zzZz", {}});
    EXPECT_EQ(run(make_png(1, 1, 8, 2, row8, many)).error().reason(),
              "a PNG of 32,000 chunks or more before its image data");
}

}  // namespace
}  // namespace folivex::images::png_in
