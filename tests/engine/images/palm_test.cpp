// Palm bitmap packing and compression: the worked numbers, and netpbm's
// palmtopnm reading the bitmaps back at every depth and compression.
#include "engine/images/palm.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tests/support/netpbm.hpp"
#include "tests/engine/images/pixels.hpp"

namespace folivex::images::palm {
namespace {

using test_pixels::grey;
using test_pixels::rgb;

// Checks the packers that turn pixel samples into Palm bitmap bytes and the three codings that
// shrink them, first against hand-worked bytes and then through palmtopnm. In the second part a
// picture becomes a pixel buffer, a packer and pack_rows fill in the rows behind a hand-built
// header, and compress_bitmap may then replace those rows and mark the header. The decoded pixels
// are compared at the precision the depth can hold. The names of the codings used gather in one
// set across both pictures, so that the last test can require all three.
TEST(PalmPack, Packers) {
    struct Case {
        const char* name;
        Packer packer;
        images::pixels::PixelBuffer buffer;
        Bytes expected;
    };
    const Case cases[] = {
        {"mono: only 0 is black",
         pack_mono,
         test_pixels::grey(10, 1, {0, 255, 0, 0, 255, 255, 255, 255, 0, 7}),
         {0xB0, 0x80}},
        {"grey4 inverts, pads with 15", pack_grey4, grey(3, 1, {0, 255, 128}), {0xF0, 0x7F}},
        {"grey2 pads with 3", pack_grey2, grey(5, 1, {255, 255, 255, 255, 255}), {0x00, 0x3F}},
        {"rgb565", pack_rgb565, test_pixels::rgb(1, 1, {255, 128, 64}), {0xFC, 0x08}},
        {"colour8 white, black, red", pack_colour8, rgb(3, 1, {255, 255, 255, 0, 0, 0, 255, 0, 0}), {0, 255, 125}},
    };
    for (const auto& c : cases) {
        const auto got = c.packer(c.buffer, 0, 0, c.buffer.width);
        ASSERT_TRUE(got) << c.name;
        EXPECT_EQ(*got, c.expected) << c.name;
    }
    // The buffer is 2 wide. A run of 2 from x = 1 starts on a sample but passes the width, which
    // is INTERNAL_CHECK; a run from x = 2 has its very start outside, which is BAD_POSITION.
    const auto g = grey(2, 1, {0, 0});
    EXPECT_EQ(pack_colour8(g, 0, 0, 2).error(), images::pixels::NOT_RGB);
    EXPECT_EQ(pack_mono(g, 1, 0, 2).error(), INTERNAL_CHECK);
    EXPECT_EQ(pack_mono(g, 2, 0, 1).error(), images::pixels::BAD_POSITION);
}

TEST(PalmPack, RowsInRunsOf256) {
    std::vector<std::uint32_t> runs;
    // The lambda below captures nothing, so it reaches this test's vector through a static
    // pointer.
    static std::vector<std::uint32_t>* seen;
    seen = &runs;
    const Packer counting = [](const images::pixels::PixelBuffer& b, std::uint32_t x, std::uint32_t y,
                               std::uint32_t n) {
        seen->push_back(n);
        return pack_grey4(b, x, y, n);
    };
    const auto b = test_pixels::grey(600, 2, Bytes(1200, 0xFF));
    // 600 samples of 4 bits fill 300 bytes of a 302-byte row. The buffer holds the 10 bytes in
    // front, one row and 2 bytes of the second, so pack_rows has to grow it.
    Bytes out(10 + 302 + 2, 0xAA);
    EXPECT_TRUE(pack_rows(out, 10, 302, 0, 0, 600, 2, b, counting));
    // 256 + 256 + 88 = 600 for both rows. 256 samples of 4 bits are 128 whole bytes, so the next
    // run starts on a byte boundary.
    EXPECT_EQ(runs, (std::vector<std::uint32_t>{256, 256, 88, 256, 256, 88}));
    EXPECT_EQ(out.size(), 10u + 302 + 300);  // grown for the last row
    EXPECT_EQ(out[10 + 300], 0xAA);          // the row's padding is not written
    EXPECT_EQ(out[10 + 302], 0x00);
    // Offset 5 lies past the end of 4 bytes and is refused, but with a width of 0 nothing is
    // written and the same offset passes.
    Bytes short_out(4);
    EXPECT_EQ(pack_rows(short_out, 5, 2, 0, 0, 1, 1, b, pack_grey4).error(), OUT_OF_RANGE);
    EXPECT_TRUE(pack_rows(short_out, 5, 2, 0, 0, 0, 1, b, pack_grey4));
}

TEST(PalmCompress, WorkedNumbers) {
    const Bytes zeros(16, 0);
    // Four rows of two zero bytes. Scan line: a flag byte and 2 bytes for the first row, then a
    // lone flag byte for the three equal rows, 3 + 3 = 6. RLE: a count and a value per row, 4 * 2
    // = 8. PackBits: 3 bytes per row, 12.
    EXPECT_EQ(scan_line_size(zeros.data(), 2, 4), 6u);
    EXPECT_EQ(encode_rle(zeros.data(), 2, 4).size(), 8u);
    EXPECT_EQ(encode_packbits(zeros.data(), 2, 4, false).size(), 12u);

    Bytes header(16, 0);
    Bytes record = header;
    record.insert(record.end(), 8, 0);
    // The best coding takes 6 bytes and its 2-byte length makes 8, no less than the 8 raw bytes,
    // so the record stays plain and the 0x80 flag stays clear.
    EXPECT_EQ(compress_bitmap(record, 0, 16, 2, 4, 1), 16u + 8);
    EXPECT_EQ(record[13], 0);
    EXPECT_EQ(record[6], 0);

    record = header;
    record.insert(record.end(), 16, 0);
    // With eight rows the scan line coding takes 3 + 7 = 10 bytes, 12 with the length, against 16
    // raw. The output begins with that length, 0 and 12, and 0xC0 marks both bytes of the first
    // row as stored.
    EXPECT_EQ(compress_bitmap(record, 0, 16, 2, 8, 1), 16u + 12);
    EXPECT_EQ(Bytes(record.begin() + 16, record.end()), (Bytes{0, 12, 0xC0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(record[6], 0x80);

    const Bytes x200(200, 7), x300(300, 7);
    // A count fits in one byte, so 200 is one pair, while 300 splits into 255 and 45 (0x2D).
    EXPECT_EQ(encode_rle(x200.data(), 200, 1), (Bytes{0xC8, 7}));
    EXPECT_EQ(encode_rle(x300.data(), 300, 1), (Bytes{0xFF, 7, 0x2D, 7}));
    const Bytes row = {1, 2, 3, 3, 3, 3};
    // The literal 1, 2 has count byte 2 - 1 = 1, and the run of four 3s has 257 - 4 = 0xFD.
    EXPECT_EQ(encode_packbits(row.data(), 6, 1, false), (Bytes{1, 1, 2, 0xFD, 3}));
    const Bytes pairs = {1, 2, 1, 2, 1, 2, 5, 6};
    // With the last argument true the unit is a byte pair: 1, 2 three times gives 257 - 3 = 0xFE,
    // then one literal pair has count byte 0.
    EXPECT_EQ(encode_packbits(pairs.data(), 8, 1, true), (Bytes{0xFE, 1, 2, 0, 5, 6}));
}

// A version 2 bitmap of the buffer at `depth`, compressed when `compress`.
Bytes bitmap(const images::pixels::PixelBuffer& b, std::uint32_t depth, bool compress) {
    // Rows are padded to an even number of bytes: 37 pixels at depth 1 need 5 bytes and take 6, at
    // depth 4 they need 19 and take 20.
    const std::uint32_t row_bytes = 2 * (((b.width * depth + 7) / 8 + 1) / 2);
    const std::size_t header = depth == 16 ? 24 : 16;
    Bytes out(header, 0);
    out[0] = static_cast<std::uint8_t>(b.width >> 8);
    out[1] = static_cast<std::uint8_t>(b.width);
    out[2] = static_cast<std::uint8_t>(b.height >> 8);
    out[3] = static_cast<std::uint8_t>(b.height);
    out[4] = static_cast<std::uint8_t>(row_bytes >> 8);
    out[5] = static_cast<std::uint8_t>(row_bytes);
    out[8] = static_cast<std::uint8_t>(depth);
    out[9] = 2;
    // 0xFF stands for no compression; check_depths reads this byte as a coding's number only once
    // the 0x80 flag is set.
    out[13] = 0xFF;
    if (depth == 16) {
        out[6] = 0x04;  // direct colour
        out[16] = 5;
        out[17] = 6;
        out[18] = 5;
    }
    // Indexed by depth - 1; the null entries are depths that check_depths does not ask for.
    const Packer packers[] = {pack_mono, pack_grey2, nullptr, pack_grey4, nullptr, nullptr, nullptr, pack_colour8};
    const Packer packer = depth == 16 ? pack_rgb565 : packers[depth - 1];
    // pack_rows leaves row padding unwritten, so the full size is set here with zeros, the last
    // row's padding included.
    out.resize(header + std::size_t{row_bytes} * b.height, 0);
    EXPECT_TRUE(pack_rows(out, static_cast<std::int32_t>(header), row_bytes, 0, 0, b.width, b.height, b, packer));
    if (compress) compress_bitmap(out, 0, header, row_bytes, b.height, depth);
    return out;
}

// Every depth, plain and compressed, read back by palmtopnm.
void check_depths(const Bytes& triples, std::uint32_t w, std::uint32_t h, std::set<std::string>& chosen) {
    const auto colour = test_pixels::rgb(w, h, triples);
    Bytes greys;
    for (std::size_t i = 0; i < triples.size(); i += 3) greys.push_back(triples[i]);
    for (std::uint32_t depth : {1u, 2u, 4u, 8u, 16u}) {
        const bool is_grey = depth <= 4;
        // Grey samples on the depth's levels, as the quantisation leaves them.
        Bytes levels = greys;
        // For grey depths the shift keeps the top bits and the step spreads them over 0 to 255: at
        // depth 2, 200 >> 6 = 3 and 3 * 85 = 255. Without this, pack_mono would make a sample of
        // 100 white, since it blackens 0 alone. Depths 8 and 16 do not use the result.
        const int shift = depth == 1 ? 7 : depth == 2 ? 6 : 4;
        const int step = depth == 1 ? 255 : depth == 2 ? 85 : 17;
        for (auto& v : levels) v = static_cast<std::uint8_t>((v >> shift) * step);
        const auto source = is_grey ? test_pixels::grey(w, h, levels) : colour;
        for (bool compress : {false, true}) {
            const Bytes file = bitmap(source, depth, compress);
            // A bitmap that compress_bitmap left plain is still read back, but does not count as a
            // coding chosen.
            if (compress && (file[6] & 0x80) != 0) {
                static const char* const NAMES[] = {"scan line", "RLE", "PackBits"};
                chosen.insert(NAMES[file[13]]);
            }
            const auto pnm = testsupport::run_filter("palmtopnm", file);
            ASSERT_TRUE(pnm) << depth << " " << compress;
            const auto img = testsupport::parse_pnm(*pnm);
            ASSERT_TRUE(img) << depth;
            ASSERT_EQ(img->width, w);
            for (std::size_t i = 0; i < std::size_t{w} * h; ++i) {
                const std::uint8_t* got = &img->rgb[3 * i];
                const std::uint8_t* want = &triples[3 * i];
                if (is_grey) {
                    EXPECT_EQ(got[0], levels[i]) << depth << " pixel " << i;
                } else if (depth == 8) {
                    // Depth 8 has six levels a channel, 51 apart and rounded down: 200 becomes 3 *
                    // 51 = 153.
                    for (int p = 0; p < 3; ++p) EXPECT_EQ(got[p], want[p] / 51 * 51) << "8 pixel " << i;
                } else {
                    // Packing keeps 5, 6 and 5 bits, so the bits below them are left out of the
                    // comparison.
                    EXPECT_EQ(got[0] >> 3, want[0] >> 3) << "16 pixel " << i;
                    EXPECT_EQ(got[1] >> 2, want[1] >> 2) << "16 pixel " << i;
                    EXPECT_EQ(got[2] >> 3, want[2] >> 3) << "16 pixel " << i;
                }
            }
        }
    }
}

TEST(PalmCompress, PalmtopnmReadsEveryDepthAndCompression) {
    if (!testsupport::have_programs({"palmtopnm"})) GTEST_SKIP() << "netpbm is not installed";
    // Two pictures: stripes and a ramp (rows alike, so scan line or RLE
    // wins), and rows of one colour each ending in distinct pixels (PackBits
    // wins).
    const std::uint32_t w = 37, h = 12;
    std::set<std::string> chosen;
    for (int picture = 0; picture < 2; ++picture) {
        Bytes triples;
        for (std::uint32_t y = 0; y < h; ++y) {
            for (std::uint32_t x = 0; x < w; ++x) {
                std::uint8_t v = 0;
                // Within a band of four rows the left part is constant, and x * 7 is the same for
                // every row and reaches 252 at x = 36.
                if (picture == 0) v = static_cast<std::uint8_t>(x < 20 ? (y / 4) * 85 : x * 7);
                if (picture == 1) v = static_cast<std::uint8_t>(x < 28 ? y * 20 : x * 23 + y * 51);
                triples.insert(triples.end(),
                               {v, static_cast<std::uint8_t>(255 - v), static_cast<std::uint8_t>(v / 2)});
            }
        }
        check_depths(triples, w, h, chosen);
    }
    // A coding that was never chosen would have gone through palmtopnm untested, so its absence
    // fails the test.
    EXPECT_TRUE(chosen.contains("scan line")) << "scan line not chosen";
    EXPECT_TRUE(chosen.contains("RLE")) << "RLE not chosen";
    EXPECT_TRUE(chosen.contains("PackBits")) << "PackBits not chosen";
}

}  // namespace
}  // namespace folivex::images::palm
