// The image-record writer: tiling and tile depths, the area checks and
// refusals, the store operations against the framed records, palmtopnm
// reading every 04 04 record, and fxdump decoding a document built from them.
#include "engine/images/image_records.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <filesystem>
#include <fstream>

#include "format/read/image.hpp"
#include "format/write/store.hpp"
#include "platform/base/bytes.hpp"
#include "tests/support/files.hpp"
#include "tests/support/isilo_records.hpp"
#include "tests/support/netpbm.hpp"
#include "tests/support/palmdb.hpp"

namespace folivex::images::image_records {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t DEPTH1 = 0x80, DEPTH2 = 0x100, DEPTH4 = 0x200, DEPTH8 = 0x400, DEPTH16 = 0x800;

// The cases below speak the writer word fxconv's --writer-set takes (0x2
// tone curve, 0x4 dithering, 0x40 compression, one bit per depth from 0x80,
// the lossy level from 0x1000); no single depth bit is depth 0.
ImageWriting writing(std::uint32_t word) {
    // The five depth bits, 0x80 to 0x800. Shifted down by 7, a single bit is the depth itself,
    // 0x800 giving 16. None or several give 0, which the writer refuses.
    const std::uint32_t depths = word & 0xF80;
    return {.depth = std::popcount(depths) == 1 ? depths >> 7 : 0,
            .tone_curve = (word & 0x2) != 0,
            .dither = (word & 0x4) != 0,
            .compress = (word & 0x40) != 0,
            .lossy_level = static_cast<std::uint8_t>(word >> 12 & 7)};
}

// A picture as triples, rows packed.
struct Picture {
    // rgb must hold 3 * width * height bytes, since area_of reads that many. The scale and the
    // image flags are passed through to the area.
    std::uint32_t width = 0, height = 0;
    Bytes rgb;
    std::uint8_t scale = 0;
    std::uint32_t image_flags = 0;
};

// The loaded-image area as the loader lays it out: a 16-byte header, then
// word 0, width, height, 3 planes, image flags, transparent colour and the
// planes one after the other.
images::image_refs::LoadedImages area_of(const std::vector<Picture>& pictures) {
    // The offsets in the first picture matter to the refusal cases: the blob size is at byte 8,
    // word 0 at 16, width at 20, height at 24, the plane count at 28, the image flags at 32 and
    // the samples from 40.
    images::image_refs::LoadedImages area;
    for (const Picture& p : pictures) {
        const std::uint32_t n = p.width * p.height;
        Bytes& b = area.bytes;
        bytes::put32_le(b, 0);
        bytes::put32_le(b, 1);
        // The blob size counts the six words behind the 16-byte header, 24 bytes, and the three
        // planes.
        bytes::put32_le(b, 3 * n + 24);
        b.insert(b.end(), {p.scale, 0, 0, 0});
        bytes::put32_le(b, 0);
        bytes::put32_le(b, p.width);
        bytes::put32_le(b, p.height);
        bytes::put32_le(b, 3);
        bytes::put32_le(b, p.image_flags);
        bytes::put32_le(b, 0);
        // Turns interleaved triples into planes, all of red first.
        for (int plane = 0; plane < 3; ++plane)
            for (std::uint32_t i = 0; i < n; ++i) b.push_back(p.rgb[3 * i + plane]);
        ++area.count;
    }
    area.write_offset = area.bytes.size();
    return area;
}

// Deterministic noise.
struct Noise {
    std::uint32_t state = 12345;
    // Gives a value below n, which must not be 0. The upper 16 bits are used because the low bits
    // of such a generator repeat after short runs. The unsigned arithmetic wraps, so a seed gives
    // the same picture on any machine.
    std::uint32_t next(std::uint32_t n) {
        state = state * 1103515245 + 12345;
        return (state >> 16) % n;
    }
};

// Half flat, half noise drawn from `values` (triples).
Picture picture(std::uint32_t w, std::uint32_t h, const std::vector<std::array<std::uint8_t, 3>>& values,
                std::uint32_t seed = 1) {
    Picture p{.width = w, .height = h, .rgb = {}};
    Noise noise{seed};
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            // The left half is made of bands 8 rows high that take the values in turn; the right
            // half picks them at random. The list must not be empty.
            const auto& c = x < w / 2 ? values[(y / 8) % values.size()] : values[noise.next(values.size())];
            p.rgb.insert(p.rgb.end(), c.begin(), c.end());
        }
    }
    return p;
}

// With a single value, the bands and the noise are the same colour.
Picture flat(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 3> c) { return picture(w, h, {c}); }

// Bitmap header fields of a framed 04 04 record.
std::uint32_t be16(const Bytes& r, std::size_t at) { return std::uint32_t{r[at]} << 8 | r[at + 1]; }
// A framed record begins with 4 bytes, 04 04 and the check word, so these offsets are those of the
// Palm bitmap header plus 4.
std::uint32_t tile_width(const Bytes& r) { return be16(r, 4); }
std::uint32_t tile_height(const Bytes& r) { return be16(r, 6); }
std::uint32_t row_bytes(const Bytes& r) { return be16(r, 8); }
std::uint32_t depth_of(const Bytes& r) { return r[12]; }

TEST(ImageRecords, WorkedExamples) {
    // A 144 x 144 photograph at depth 16: 41496 bytes, so tiles 256 wide and
    // 64 high, three of them.
    const std::vector<std::array<std::uint8_t, 3>> photo = {{10, 20, 30}, {200, 100, 7}, {1, 250, 90}, {77, 3, 140}};
    auto r = write_image_records(area_of({picture(144, 144, photo)}), writing(0x800 | 0x40 | 0x4), 3);
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->entries.size(), 1u);
    EXPECT_EQ(r->entries[0].first_tile_record, 3);
    EXPECT_EQ(r->entries[0].tile_count, 3);
    EXPECT_EQ(r->entries[0].tile_shifts, 6 * 256 + 8);
    EXPECT_EQ(r->entries[0].tiled, 1);
    EXPECT_EQ(r->first_record, 3);
    EXPECT_EQ(r->depths_used, 16);
    ASSERT_EQ(r->tile_records.size(), 3u);
    // Three tiles of up to 64 rows cover 144 as 64 + 64 + 16. The nominal width of 256 is cut to
    // the picture's 144.
    const std::uint32_t heights[] = {64, 64, 16};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(tile_width(r->tile_records[i]), 144u);
        EXPECT_EQ(tile_height(r->tile_records[i]), heights[i]);
        EXPECT_EQ(depth_of(r->tile_records[i]), 16u);
    }

    // Black and white at depth 16: one tile at depth 1, rowBytes 14.
    r = write_image_records(area_of({picture(100, 50, {{0, 0, 0}, {255, 255, 255}})}), writing(0x800), 1);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->tile_records.size(), 1u);
    EXPECT_EQ(depth_of(r->tile_records[0]), 1u);
    // 100 pixels at one bit need 13 bytes, and a row is padded to an even count.
    EXPECT_EQ(row_bytes(r->tile_records[0]), 14u);
    // An untiled entry has the count 4 although it leads to one record; tiled is what tells the
    // two meanings apart.
    EXPECT_EQ(r->entries[0].tile_count, 4);
    EXPECT_EQ(r->entries[0].tile_shifts, 0);
    EXPECT_EQ(r->entries[0].tiled, 0);
    EXPECT_EQ(r->depths_used, 1);

    // Pure red at depth 16 is a palette colour: depth 8, index 125.
    r = write_image_records(area_of({flat(3, 2, {255, 0, 0})}), writing(0x800), 1);
    ASSERT_TRUE(r);
    const Bytes& red = r->tile_records[0];
    EXPECT_EQ(depth_of(red), 8u);
    EXPECT_EQ(row_bytes(red), 4u);
    // The pixels start at 20, behind 4 framing and 16 header bytes. Each row of three ends with a
    // padding byte, 0.
    EXPECT_EQ(Bytes(red.begin() + 20, red.end()), (Bytes{125, 125, 125, 0, 125, 125, 125, 0}));

    // A depth-8 tile 16 x 10 with equal rows of 16 different bytes: scan line,
    // 2 + 18 + 9 x 2 = 38 bytes after the header.
    Picture rows{.width = 16, .height = 10, .rgb = {}};
    for (std::uint32_t y = 0; y < 10; ++y)
        for (std::uint8_t x = 0; x < 16; ++x)
            rows.rgb.insert(rows.rgb.end(),
                            {static_cast<std::uint8_t>(51 * (x % 6)), static_cast<std::uint8_t>(51 * (x / 6)), 51});
    // The loop above gives 16 different palette colours to a row and the same row ten times, so
    // only repetition between rows can save space.
    r = write_image_records(area_of({rows}), writing(0x400 | 0x40), 7);
    ASSERT_TRUE(r);
    const Bytes& packed = r->tile_records[0];
    EXPECT_EQ(packed.size(), 4u + 16 + 38);
    EXPECT_EQ(be16(packed, 10), 0x8000u);  // compressed, indexed colour
    EXPECT_EQ(packed[17], 0);              // scan line
    // The size word counts itself: 2, then 18 for the first row with its two flag bytes, then two
    // flag bytes for each of nine rows.
    EXPECT_EQ(be16(packed, 20), 38u);
    EXPECT_EQ(packed[22], 0xFF);  // the first row in two groups of 8 bytes
    EXPECT_EQ(packed[31], 0xFF);
    // A flag byte of 0 says that none of its 8 bytes differs from the row above, so the nine
    // repeated rows are zeros throughout.
    EXPECT_EQ(Bytes(packed.end() - 18, packed.end()), Bytes(18, 0));
}

TEST(ImageRecords, TileDepths) {
    struct Case {
        const char* name;
        Picture picture;
        std::uint32_t option;
        std::uint32_t depth;
    };
    // Grey levels at a depth are multiples of 255 / (2^depth - 1): 85 for two bits, 17 for four.
    // In an 8 x 8 picture the bands show just the first value, because y / 8 is 0, so a case's
    // further values come in through the noisy half.
    const Case cases[] = {
        {"only 0 and 255: depth 1", picture(8, 8, {{0, 0, 0}, {255, 255, 255}}), DEPTH16, 1},
        {"greys on 85: depth 2", picture(8, 8, {{0, 0, 0}, {85, 85, 85}, {170, 170, 170}}), DEPTH16, 2},
        {"greys on 17: depth 4", picture(8, 8, {{17, 17, 17}, {255, 255, 255}}), DEPTH16, 4},
        {"another grey: 16", picture(8, 8, {{18, 18, 18}, {0, 0, 0}}), DEPTH16, 16},
        {"another grey at target 8: 8", picture(8, 8, {{18, 18, 18}}), DEPTH8, 8},
        {"palette colours: 8", picture(8, 8, {{0x80, 0, 0x80}, {0, 0x33, 0x66}}), DEPTH16, 8},
        {"grey pixels of a colour tile are not looked at", picture(8, 8, {{1, 1, 1}, {0, 0x33, 0x66}}), DEPTH16, 8},
        {"a colour off the palette: 16", picture(8, 8, {{0x80, 0x80, 0}, {0, 0x33, 0x66}}), DEPTH16, 16},
        {"never deeper than the target", picture(8, 8, {{0x80, 0x80, 0}}), DEPTH4, 4},
        {"depth 1 target", picture(8, 8, {{17, 17, 17}}), DEPTH1, 1},
        {"depth 2 target keeps depth 1", picture(8, 8, {{0, 0, 0}, {255, 255, 255}}), DEPTH2, 1},
    };
    for (const Case& c : cases) {
        const auto r = write_image_records(area_of({c.picture}), writing(c.option), 1);
        ASSERT_TRUE(r) << c.name;
        ASSERT_EQ(r->tile_records.size(), 1u) << c.name;
        EXPECT_EQ(depth_of(r->tile_records[0]), c.depth) << c.name;
        // With one tile, the depths used are that tile's depth.
        EXPECT_EQ(r->depths_used, c.depth) << c.name;
    }
}

TEST(ImageRecords, TileShapes) {
    struct Case {
        const char* name;
        std::uint32_t width, height, option;
        std::uint16_t count, shifts;
    };
    // Tiles are 2^18 / (W x depth) rows high; the fewest tiles win, the wider
    // on equal counts.
    const Case cases[] = {
        {"16-bit 127 x 128 fits 32 KiB", 127, 128, DEPTH16, 4, 0},
        {"16-bit 256 x 64 passes by its header alone: one tile", 256, 64, DEPTH16, 4, 0},
        {"16-bit 300 x 60 is two tiles of 256 x 64", 300, 60, DEPTH16, 2, 6 * 256 + 8},
        {"16-bit 20 x 1000: 32 x 512 on a tie with 16 x 1024", 20, 1000, DEPTH16, 2, 9 * 256 + 5},
        {"8-bit 200 x 200: 256 x 128 on a tie with 128 x 256", 200, 200, DEPTH8, 2, 7 * 256 + 8},
    };
    // Both colours lie off the palette, so the 16-bit cases stay at depth 16. The first picture
    // then has 127 x 128 x 2 = 32512 bytes, below 32768 with its header; the second has 256 x 64 x
    // 2 = 32768 before any header, but no split gives a tile smaller than the picture.
    const std::vector<std::array<std::uint8_t, 3>> colours = {{10, 20, 30}, {200, 100, 7}};
    for (const Case& c : cases) {
        const auto r = write_image_records(area_of({picture(c.width, c.height, colours)}), writing(c.option), 1);
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(r->entries[0].tile_count, c.count) << c.name;
        EXPECT_EQ(r->entries[0].tile_shifts, c.shifts) << c.name;
        // Here 4 is the untiled marker. No tiled case has four tiles, so the test cannot confuse
        // the two.
        EXPECT_EQ(r->tile_records.size(), c.count == 4 ? 1u : c.count) << c.name;
    }
}

TEST(ImageRecords, AreaChecksAndRefusals) {
    // A 2 x 2 picture has 12 samples, so its blob size is 36 and the area is 52 bytes long.
    const auto good = area_of({flat(2, 2, {255, 0, 0})});
    struct Case {
        const char* name;
        std::size_t at;  // byte to change, or SIZE_MAX for none
        std::uint8_t value;
        std::uint32_t count, option;
        std::uint32_t code;
        const char* origin;
    };
    // Each row changes one byte or one argument. Setting byte 9 makes the size 36 + 256 = 292,
    // past the end; byte 22 adds 65536 to the width. The size 12 + 16 - 1 = 27 is one below the
    // least that the blob check accepts. Internal checks show as code 0 with an origin, the others
    // as a code without one.
    const Case cases[] = {
        {"two depths", SIZE_MAX, 0, 1, 0x0880, 0, "images/tile_records: options"},
        {"no depth", SIZE_MAX, 0, 1, 0x0000, 0, "images/tile_records: options"},
        {"a count past the records", SIZE_MAX, 0, 2, DEPTH16, 0x80000000, ""},
        {"a blob past the end", 9, 1, 1, DEPTH16, 0, "images/tile_records: loaded images"},
        {"blob word 0 not 0", 16, 1, 1, DEPTH16, 0x84010005, ""},
        {"width above 16000", 22, 0x01, 1, DEPTH16, 0x84010001, ""},
        {"two planes", 28, 2, 1, DEPTH16, 0x84010006, ""},
        {"blob below the samples", 8, 12 + 16 - 1, 1, DEPTH16, 0x84010007, ""},
        {"lossy level other than 1", SIZE_MAX, 0, 1, DEPTH16 | 0x2000, 0, "images/tile_records: options"},
        {"lossy level 1 on a JPEG image", 32, 8, 1, DEPTH16 | 0x1000, 0, "images/tile_records: options"},
    };
    for (const Case& c : cases) {
        // A fresh copy, so that one case's change does not reach the next.
        auto area = good;
        if (c.at != SIZE_MAX) area.bytes[c.at] = c.value;
        area.count = c.count;
        const auto r = write_image_records(area, writing(c.option), 1);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().status(), c.code) << c.name;
        EXPECT_EQ(r.error().origin(), c.origin) << c.name;
    }
    // Lossy level 1 is accepted for other images; an empty area gives nothing.
    EXPECT_TRUE(write_image_records(good, writing(DEPTH16 | 0x1000), 1));
    const auto empty = write_image_records(images::image_refs::LoadedImages{}, writing(DEPTH16), 9);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->entries.empty() && empty->tile_records.empty() && empty->operations.empty());

    // A blob 8 bytes short of its samples at the end of the area is refused,
    // not read past the end.
    auto short_blob = good;
    // 28 is just enough for the blob size check, and the shortened area ends exactly there, at 16
    // + 28 = 44. The samples would still run from 40 to 52, which is what must be noticed.
    short_blob.bytes[8] = 12 + 16;
    short_blob.bytes.resize(short_blob.bytes.size() - 8);
    short_blob.write_offset -= 8;
    const auto r = write_image_records(short_blob, writing(DEPTH16), 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "an internal check of the converter failed (a loaded image runs past the loaded-image area); please "
              "report this file");
}

TEST(ImageRecords, StoreOperationsMakeTheFramedRecords) {
    const std::vector<std::array<std::uint8_t, 3>> photo = {{10, 20, 30}, {200, 100, 7}, {255, 255, 255}};
    // One picture that is tiled at depth 16 and three small ones, so that entries with several
    // records and with one follow each other.
    const auto area = area_of({picture(144, 144, photo), flat(5, 5, {0, 0, 0}), picture(30, 20, photo, 7),
                               picture(40, 40, {{0, 0, 0}, {17, 17, 17}, {255, 0, 0}})});
    // Depth 16 with and without compression, then depths 8 and 4. The bit 0x20 in three of the
    // words is not read by writing().
    for (std::uint32_t option : {0x866u, 0x806u, 0x466u, 0x266u}) {
        const std::uint16_t first = 3;
        const auto r = write_image_records(area, writing(option), first);
        ASSERT_TRUE(r) << option;
        write::store::Store store;
        // The store numbers its records from 0, so three placeholders make the next one 3, the
        // number the writer was told to start from.
        for (int i = 0; i < first; ++i) ASSERT_TRUE(store.create_record(8));
        const auto made = store.apply(r->operations);
        ASSERT_TRUE(made) << option;
        ASSERT_EQ(made->size(), r->tile_records.size());
        for (std::size_t i = 0; i < made->size(); ++i) {
            EXPECT_EQ((*made)[i], first + i);
            EXPECT_EQ(store.record_bytes((*made)[i]), r->tile_records[i]) << option << " record " << i;
        }
        // Entries lead to their records in order.
        std::uint16_t next = first;
        for (const ImageInfo& e : r->entries) {
            EXPECT_EQ(e.first_tile_record, next);
            // The count is used only for tiled entries; an untiled one takes a single record
            // whatever its count says.
            next = static_cast<std::uint16_t>(next + (e.tiled ? e.tile_count : 1));
        }
        EXPECT_EQ(next, first + r->tile_records.size());
        // The offset points at the second picture's 16-byte header, directly behind the first
        // picture's header, words and planes.
        EXPECT_EQ(r->entries[1].area_offset, 16u + 24 + 3 * 144 * 144);
    }
}

// Every record read back by palmtopnm, tiles put together, against the
// picture: exact for grey levels and palette colours, per 5-6-5 field for
// depth 16. The pictures hold only values their depth keeps, so neither the
// quantisation nor the dithering moves them.
TEST(ImageRecords, PalmtopnmReadsEveryRecord) {
    if (!testsupport::have_programs({"palmtopnm"})) GTEST_SKIP() << "netpbm is not installed";
    struct Case {
        std::uint32_t option;
        Picture picture;
    };
    std::vector<std::array<std::uint8_t, 3>> levels2, levels4, cube, wide;
    for (std::uint8_t v : {0, 85, 170, 255}) levels2.push_back({v, v, v});
    for (int v = 0; v < 256; v += 17) levels4.push_back({std::uint8_t(v), std::uint8_t(v), std::uint8_t(v)});
    // i is read as three base-6 digits, one for each channel of the 6 x 6 x 6 cube. Steps of 7
    // visit 31 of its 216 colours.
    for (int i = 0; i < 216; i += 7)
        cube.push_back({std::uint8_t(51 * (i / 36)), std::uint8_t(51 * (i / 6 % 6)), std::uint8_t(51 * (i % 6))});
    // Red and blue are multiples of 8 and green of 4, so 5-6-5 fields hold them without rounding.
    for (int i = 0; i < 40; ++i) wide.push_back({std::uint8_t(8 * i % 256), std::uint8_t(4 * (i * 13 % 64)), 248});
    const Case cases[] = {
        {DEPTH1, picture(300, 900, {{0, 0, 0}, {255, 255, 255}})},  // two tiles
        {DEPTH2, picture(37, 21, levels2)},
        {DEPTH4, picture(37, 21, levels4)},
        {DEPTH8, picture(200, 200, cube)},  // two tiles
        {DEPTH16, picture(144, 144, wide)},
        {DEPTH16, picture(33, 9, wide, 5)},
    };
    int compressed = 0;
    for (const Case& c : cases) {
        // Plain, compressed, and compressed with dithering.
        for (std::uint32_t extra : {0u, 0x40u, 0x44u}) {
            const auto r = write_image_records(area_of({c.picture}), writing(c.option | extra), 1);
            ASSERT_TRUE(r);
            const ImageInfo& e = r->entries[0];
            // An untiled picture counts as one tile of its own size, which lets the same loop
            // place it.
            const std::uint32_t tw = e.tiled ? 1u << (e.tile_shifts & 0xFF) : e.width;
            const std::uint32_t th = e.tiled ? 1u << (e.tile_shifts >> 8) : e.height;
            const std::uint32_t columns = (e.width + tw - 1) / tw;
            for (std::size_t t = 0; t < r->tile_records.size(); ++t) {
                const Bytes& record = r->tile_records[t];
                SCOPED_TRACE(testing::Message() << "option " << (c.option | extra) << " tile " << t);
                // The top bit of the flags word marks a compressed bitmap.
                if ((record[10] & 0x80) != 0) ++compressed;
                const auto pnm = testsupport::run_filter("palmtopnm", Bytes(record.begin() + 4, record.end()));
                ASSERT_TRUE(pnm);
                const auto img = testsupport::parse_pnm(*pnm);
                ASSERT_TRUE(img);
                // Records run along a row of tiles before going down, so record t lies in column t
                // % columns.
                const std::uint32_t x0 = static_cast<std::uint32_t>(t % columns) * tw;
                const std::uint32_t y0 = static_cast<std::uint32_t>(t / columns) * th;
                ASSERT_EQ(img->width, std::min(tw, e.width - x0));
                ASSERT_EQ(img->height, std::min(th, e.height - y0));
                int wrong = 0;
                for (std::uint32_t y = 0; y < img->height; ++y) {
                    for (std::uint32_t x = 0; x < img->width; ++x) {
                        const std::uint8_t* got = &img->rgb[3 * (std::size_t{y} * img->width + x)];
                        const std::uint8_t* want = &c.picture.rgb[3 * (std::size_t{y0 + y} * e.width + x0 + x)];
                        // The depth is read from the record because a tile may be shallower than
                        // the target. At 16 the shifts drop the low bits, which the 5-6-5 fields
                        // do not keep.
                        const bool same = depth_of(record) == 16
                                              ? got[0] >> 3 == want[0] >> 3 && got[1] >> 2 == want[1] >> 2 &&
                                                    got[2] >> 3 == want[2] >> 3
                                              : std::equal(got, got + 3, want);
                        if (!same) ++wrong;
                    }
                }
                EXPECT_EQ(wrong, 0);
            }
        }
    }
    // Without this the compressed runs could pass with every tile stored plain.
    EXPECT_GT(compressed, 0);
}

// A document of the records and the table, decoded by fxdump images --png
// and read back through pngtopnm: the reader widens 5-6-5 fields by copying
// their low bits.
TEST(ImageRecords, FxdumpRoundTrip) {
    const fs::path fxdump = fs::path(FOLIVEX_BINARY_DIR) / "tests/tools/fxdump";
    if (!fs::exists(fxdump)) GTEST_SKIP() << "fxdump is not built";
    if (!testsupport::have_programs({"pngtopnm"})) GTEST_SKIP() << "netpbm is not installed";
    // Input colour, and what the reader shows of it at its tile's depth.
    struct Colour {
        std::array<std::uint8_t, 3> in, out;
    };
    // At depth 16 a channel is rounded to its field and then widened. Green 130 becomes 33 of 63,
    // and 33 * 4 with the low bits 01 is 133; red 100 becomes 13, and 13 * 8 with the low bits 101
    // is 109.
    const std::vector<Colour> photo = {{{8, 4, 16}, {9, 5, 18}},
                                       {{250, 130, 61}, {255, 133, 64}},
                                       {{100, 200, 3}, {109, 202, 0}},
                                       {{255, 255, 255}, {255, 255, 255}}};
    const std::vector<Colour> palette = {{{0, 0x33, 0x66}, {0, 0x33, 0x66}}, {{0xCC, 0, 0x99}, {0xCC, 0, 0x99}}};
    const std::vector<Colour> greys = {{{0, 0, 0}, {0, 0, 0}}, {{255, 255, 255}, {255, 255, 255}}};
    // Paired with the sets below by index. At depth 16 the first picture needs 150 x 140 x 2 =
    // 42000 bytes, so the reader also has to put tiles together.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes = {{150, 140}, {20, 10}, {9, 7}};
    const std::vector<const std::vector<Colour>*> sets = {&photo, &palette, &greys};
    std::vector<Picture> pictures;
    std::vector<Bytes> expected;
    for (std::size_t i = 0; i < sets.size(); ++i) {
        std::vector<std::array<std::uint8_t, 3>> in;
        for (const Colour& c : *sets[i]) in.push_back(c.in);
        pictures.push_back(picture(sizes[i].first, sizes[i].second, in, static_cast<std::uint32_t>(i + 3)));
        Bytes out;
        for (std::size_t p = 0; p < pictures.back().rgb.size(); p += 3) {
            for (const Colour& c : *sets[i]) {
                // The input colours of a set differ from one another, so each pixel adds exactly
                // one triple.
                if (std::equal(c.in.begin(), c.in.end(), pictures.back().rgb.begin() + static_cast<std::ptrdiff_t>(p)))
                    out.insert(out.end(), c.out.begin(), c.out.end());
            }
        }
        expected.push_back(out);
    }
    // Records: 1 and 2 closing, 3 the directory, 4 the table, then the tiles.
    const auto r = write_image_records(area_of(pictures), writing(0x866), 5);
    ASSERT_TRUE(r);
    const auto table = write_image_table(r->entries);
    ASSERT_EQ(table.size(), 1u);
    std::vector<Bytes> records{
        testsupport::closing_record(), testsupport::closing_record(),
        testsupport::property_directory(
            {{.kind = 9, .first_record = 4, .record_count = 1, .widths = testsupport::kind_widths(9)}}),
        table[0]};
    // The tiles must come straight after the table, in the writer's order, for the record numbers
    // from 5 on in its entries to be right.
    records.insert(records.end(), r->tile_records.begin(), r->tile_records.end());
    testsupport::ISiloRecord0 r0;
    r0.property_directory = 3;
    const Bytes doc = testsupport::isilo_database(r0, records).build();

    // The process number keeps test runs that share the temporary directory apart.
    const fs::path work = fs::path(testing::TempDir()) / ("fx-imgrec-" + std::to_string(::getpid()));
    fs::create_directories(work / "png");
    testsupport::write_file(work / "doc.pdb", doc);
    const std::string run = "'" + fxdump.string() + "' images '" + (work / "doc.pdb").string() + "' --png '" +
                            (work / "png").string() + "' > '" + (work / "out").string() + "'";
    const int status = std::system(run.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Index, width, height and depth. The depths confirm that each set was stored as intended: 16
    // for the photo, 8 for palette colours and 1 for black and white.
    EXPECT_EQ(testsupport::slurp(work / "out"), "0\t150\t140\t16\n1\t20\t10\t8\n2\t9\t7\t1\n");
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string png = testsupport::slurp(work / "png" / ("image-" + std::to_string(i) + ".png"));
        const auto pnm = testsupport::run_filter("pngtopnm", Bytes(png.begin(), png.end()));
        ASSERT_TRUE(pnm);
        const auto back = testsupport::parse_pnm(*pnm);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->width, pictures[i].width);
        // A plain comparison, so that a mismatch does not print the whole picture.
        EXPECT_TRUE(back->rgb == expected[i]);
    }
    fs::remove_all(work);
}

}  // namespace
}  // namespace folivex::images::image_records
