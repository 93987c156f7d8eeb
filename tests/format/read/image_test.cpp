// The image table and image assembly: entries with their size and extra
// items, the records' refusals, tiled images put together from their tiles,
// and the choice of a bitmap within a tile's family.
#include "format/read/image.hpp"

#include <gtest/gtest.h>

#include "format/read/props.hpp"
#include "tests/format/read/support.hpp"
#include "tests/support/isilo_records.hpp"

using namespace folivex;
using namespace folivex::testsupport;
using read::image::ImageEntry;
using readtest::outcome;

namespace {

// Records: 1 and 2 closing, 3 the directory, 4 the image table, tiles from 5.
constexpr std::uint16_t FIRST_TILE = 5;

// The directory holds a single kind-9 entry that places the image table at record 4. With the
// default of one table record, the tiles can follow directly at record 5.
ByteVec directory_with_images(std::uint16_t table_records = 1) {
    return property_directory(
        {{.kind = 9, .first_record = 4, .record_count = table_records, .widths = kind_widths(9)}});
}

// Puts the database together in the fixed order the tests rely on: r0 is record 0, two closing
// records follow, the directory is record 3 as r0 says, and the records in more are numbered from
// 4. Adding a record before the directory would shift property_directory, the table's place and
// FIRST_TILE.
std::shared_ptr<const read::Document> open_with(ByteVec directory, std::vector<ByteVec> more) {
    ISiloRecord0 r0;
    r0.property_directory = 3;
    std::vector<ByteVec> records{closing_record(), closing_record(), std::move(directory)};
    for (ByteVec& r : more) records.push_back(std::move(r));
    auto doc = readtest::open(isilo_database(r0, std::move(records)).build());
    EXPECT_TRUE(doc) << outcome(doc);
    return *doc;
}

// The table goes first, so that it lands on record 4, and tiles[0] becomes record 5, which is
// FIRST_TILE. The table numbers its images from 0.
std::shared_ptr<const read::Document> images(const std::vector<ImageEntrySpec>& entries, std::vector<ByteVec> tiles) {
    std::vector<ByteVec> records{image_table_record(0, entries)};
    for (ByteVec& t : tiles) records.push_back(std::move(t));
    return open_with(directory_with_images(), std::move(records));
}

// Pixels are stored with the high byte first. At two bytes each, a row always has an even length
// and needs no padding to a 16-bit boundary.
ByteVec solid16(std::uint16_t w, std::uint16_t h, std::uint16_t pixel) {
    ByteVec rows;
    for (int i = 0; i < w * h; ++i)
        rows.insert(rows.end(), {static_cast<std::uint8_t>(pixel >> 8), static_cast<std::uint8_t>(pixel)});
    return palm_bitmap({.width = w, .height = h, .depth = 16, .rows = rows});
}

TEST(ImageTable, EntriesWithSizeAndExtraItems) {
    // The entries mix what may be present: tile sizes appear with flag 0x10 set, aux_byte with
    // 0x20 set, the third entry has both and the last has neither. The sides 300, 256 and 513 do
    // not fit in one byte, so a reader that lost the high byte would fail.
    const std::vector<ImageEntrySpec> entries{
        {.flags = 0x10,
         .width = 300,
         .height = 20,
         .first_record = 9,
         .aux_word = 4,
         .tile_width_log2 = 6,
         .tile_height_log2 = 5},
        {.flags = 0x20, .source = 2, .width = 40, .height = 30, .first_record = 2, .aux_byte = 7},
        {.flags = 0x31,
         .width = 256,
         .height = 513,
         .first_record = 3,
         .tile_width_log2 = 8,
         .tile_height_log2 = 8,
         .aux_byte = 9},
        {.flags = 0x04, .width = 1, .height = 2},
    };
    using enum read::image::ImageSource;
    // Fields that a spec leaves out read back as 0, and a source left out reads as PalmTiles. The
    // flags are kept as stored, including bits such as 0x01 and 0x04.
    const std::vector<ImageEntry> expected{
        {300, 20, 9, 4, 6, 5, 0x10, PalmTiles, 0},
        {40, 30, 2, 0, 0, 0, 0x20, Jpeg, 7},
        {256, 513, 3, 0, 8, 8, 0x31, PalmTiles, 9},
        {1, 2, 0, 0, 0, 0, 0x04, PalmTiles, 0},
    };
    // The word at offset 12 may be the start of the extra list or the length
    // of all the data after the header, as the document writer stores it.
    for (ExtraWord word : {ExtraWord::ExtraStart, ExtraWord::DataLength}) {
        auto r = read::image::parse_image_table_record(image_table_record(0, entries, word));
        ASSERT_TRUE(r) << outcome(r);
        EXPECT_EQ(r->entries, expected);
    }
}

// Works on its own copy, so the caller's record stays intact for the next case. The position must
// lie inside the record, as the index is not checked.
ByteVec patched(ByteVec v, std::size_t at, std::uint8_t value) {
    v[at] = value;
    return v;
}

TEST(ImageTable, RecordRefusals) {
    // One image, numbered 3, so the first and last numbers in the header are both 3. Flag 0x20
    // gives it an extra byte at the very end of the record.
    const ByteVec good = image_table_record(3, {{.flags = 0x30, .width = 1, .height = 1, .aux_byte = 1}});
    // Dropping the last byte cuts into the extra list while the header and the entry stay whole.
    ByteVec short_items = good;
    short_items.pop_back();
    // Each patch changes one byte of the good record. With 3 as the first image, a last image of 2
    // comes before it, while 9 claims seven entries, 3 to 9, where one is stored. The 13-byte
    // record ends in the middle of the word at offset 12. In the last case that word is 14, which
    // is neither the start of the extra list nor the length of the data.
    const struct {
        const char* what;
        ByteVec record;
        const char* expected;
    } cases[] = {
        {"13 bytes", ByteVec(good.begin(), good.begin() + 13), "truncated file: 04 05 image table"},
        {"kind byte", patched(good, 1, 4), "damaged file: not a 04 05 record"},
        {"header length", patched(good, 4, 8), "damaged file: not a 04 05 record"},
        {"table instances", patched(good, 5, 1),
         "unsupported document format: 04 05 of another type than the image table"},
        {"last before first", patched(good, 9, 2), "damaged file: 04 05 last image before the first"},
        {"entries past the end", patched(good, 9, 9), "truncated file: 04 05 image table"},
        {"size list past the end", patched(good, 11, 0xF0), "truncated file: 04 05 image table"},
        {"extra list past the end", short_items, "truncated file: 04 05 image table"},
        {"extra list anywhere else", patched(good, 13, 14), "truncated file: 04 05 image table"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(outcome(read::image::parse_image_table_record(c.record)), c.expected);
    }
}

TEST(ImageTable, RunsOfRecords) {
    const auto entries = [](std::size_t n) {
        return std::vector<ImageEntrySpec>(n, ImageEntrySpec{.width = 1, .height = 1});
    };
    // Runs read_image_table over the given records, placed from record 1 on, and returns "ok" with
    // the number of entries or the error phrase. The directory entry counts one record more than
    // there are, so a run with nothing else wrong ends in the "past the last record" error.
    const auto table = [&](std::vector<ByteVec> records, ByteVec widths = kind_widths(9)) {
        std::vector<bytes::Bytes> spans{ByteVec{}};  // record 0
        for (const ByteVec& r : records) spans.push_back(r);
        const read::props::DirectoryEntry kind9{widths, 0, 1, static_cast<std::uint16_t>(records.size() + 1), 9};
        auto r = read::image::read_image_table(read::RecordView::of(spans), &kind9);
        return r ? "ok " + std::to_string(r->entries.size()) : outcome(r);
    };
    // Numbers 0..9 then 11..20 leave a gap; the run names one record too many.
    EXPECT_EQ(table({image_table_record(0, entries(10)), image_table_record(11, entries(10))}),
              "damaged file: 04 05 image records out of order");
    // The numbers now join up, 0 to 9 and then 10 to 20, so reading gets as far as the absent
    // third record. In the case above, the gap was reported before that.
    EXPECT_EQ(table({image_table_record(0, entries(10)), image_table_record(10, entries(11))}),
              "damaged file: 04 05 past the last record");
    // The run is one record too long here as well, so this error also shows that the field widths
    // are checked before the run of records.
    EXPECT_EQ(table({image_table_record(0, entries(1))}, {8, 4}),
              "unsupported document format: 04 06 field widths of the image table");
    std::vector<bytes::Bytes> spans;
    const ByteVec a = image_table_record(0, entries(10)), b = image_table_record(10, entries(11));
    spans = {a, b};
    // This time the run starts at record 0 and its count of 2 is exact, so both records are
    // joined: 10 and 11 entries make 21.
    const read::props::DirectoryEntry kind9{kind_widths(9), 0, 0, 2, 9};
    auto joined = read::image::read_image_table(read::RecordView::of(spans), &kind9);
    ASSERT_TRUE(joined);
    EXPECT_EQ(joined->entries.size(), 21u);
}

TEST(ImageTable, DocumentLookups) {
    // No kind-9 entry: an empty table.
    auto none = open_with(property_directory({}), {});
    EXPECT_EQ(outcome(read::image::image_entry(*none, 0)), "damaged file: image id past the image table");
    // A directory that cannot be read fails the table with its error.
    auto broken = open_with(patched(property_directory({}), 4, 5), {});
    EXPECT_EQ(outcome(read::image::image_table(*broken)), "damaged file: 04 06 header");
    EXPECT_EQ(outcome(read::image::decode_image(*broken, 0)), "damaged file: 04 06 header");

    // No tile records are added, so first_record 5 points past record 4, the last one. The lookup
    // still succeeds, because it reads the table and not the tiles. Image 1 is the first id past a
    // table of one entry.
    auto doc = images({{.width = 2, .height = 3, .first_record = FIRST_TILE}}, {});
    auto entry = read::image::image_entry(*doc, 0);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->width, 2);
    EXPECT_EQ(outcome(read::image::image_entry(*doc, 1)), "damaged file: image id past the image table");
}

TEST(DecodeImage, TiledImageAssembledFromItsTiles) {
    // 100 x 70 in tiles of 64 x 32: two columns, three rows; the last tile
    // is 36 x 6.
    std::vector<ByteVec> tiles;
    // The sides of the grid's columns and rows: 64 + 36 = 100 and 32 + 32 + 6 = 70. Edge tiles are
    // stored at their cut size, not filled up to 64 x 32.
    const std::uint16_t widths[] = {64, 36}, heights[] = {32, 32, 6};
    // Tiles run row by row, so i % 2 is the column and i / 2 the row. In 5-6-5 pixels 0x0841 is
    // red 1, green 2, blue 1. Multiplied by 1 to 6 it never carries from one colour into the next,
    // which gives each tile its own red, equal to its number plus one.
    for (int i = 0; i < 6; ++i)
        tiles.push_back(
            tile_record({solid16(widths[i % 2], heights[i / 2], static_cast<std::uint16_t>(0x0841 * (i + 1)))}));
    auto doc = images({{.flags = 0x11,
                        .width = 100,
                        .height = 70,
                        .first_record = FIRST_TILE,
                        .tile_width_log2 = 6,
                        .tile_height_log2 = 5}},
                      tiles);
    auto img = read::image::decode_image(*doc, 0);
    ASSERT_TRUE(img) << outcome(img);
    ASSERT_EQ(img->width, 100u);
    ASSERT_EQ(img->height, 70u);
    // Asserted before the loops, which index the buffer without a check of their own.
    ASSERT_EQ(img->rgba.size(), 100u * 70 * 4);
    for (std::uint32_t y = 0; y < 70; ++y)
        for (std::uint32_t x = 0; x < 100; ++x) {
            // The pixel at (99, 69) gives row 69 / 32 = 2 and column 99 / 64 = 1, so 2 * 2 + 1 =
            // tile 5, the last one.
            const unsigned tile = (y / 32) * 2 + x / 64;
            // The 5-bit red widens to 8 bits by moving up three places and filling the low three
            // with its own low bits. Tile 0 has red 1 and gives 8 + 1 = 9; tile 5 has red 6 and
            // gives 48 + 6 = 54.
            const std::uint8_t red = static_cast<std::uint8_t>(((tile + 1) << 3) | ((tile + 1) & 7));
            ASSERT_EQ(img->rgba[(y * 100 + x) * 4], red) << x << "," << y;
            ASSERT_EQ(img->rgba[(y * 100 + x) * 4 + 3], 255);
        }
}

TEST(DecodeImage, Refusals) {
    // One 4 x 4 white tile, shared by the cases; a case that needs a broken tile cuts or patches a
    // copy.
    const ByteVec tile = tile_record({solid16(4, 4, 0xFFFF)});
    // Several cases also fix the order of the checks. The empty image names record 999, which does
    // not exist, and must not read it. The unknown source is refused although its image is empty
    // too. 65535 x 257 pixels of 4 bytes are 67369980 bytes, just over the 67108864 of 64 MiB, and
    // this is reported before the size of the 4 x 4 tile. The 19-byte tile has its 4-byte record
    // header but only 15 of the 16 bytes of a bitmap header.
    const struct {
        const char* what;
        ImageEntrySpec entry;
        std::vector<ByteVec> tiles;
        const char* expected;
    } cases[] = {
        {"single tile", {.width = 4, .height = 4, .first_record = FIRST_TILE}, {tile}, "ok"},
        {"empty image reads no record", {.width = 0, .height = 4, .first_record = 999}, {}, "ok"},
        {"scaled copy",
         {.source = 1, .width = 4, .height = 4},
         {},
         "unsupported document format: image that scales another entry"},
        {"jpeg",
         {.source = 2, .width = 4, .height = 4},
         {},
         "unsupported document format: lossy (JPEG) image record"},
        {"unknown source",
         {.source = 3, .width = 0, .height = 0},
         {},
         "unsupported document format: image entry of an unknown source kind"},
        {"tiles past the last record",
         {.flags = 0x11,
          .width = 8,
          .height = 4,
          .first_record = FIRST_TILE,
          .tile_width_log2 = 2,
          .tile_height_log2 = 2},
         {tile},
         "damaged file: image tiles past the last record"},
        {"too many pixels",
         {.flags = 0x11,
          .width = 65535,
          .height = 257,
          .first_record = FIRST_TILE,
          .tile_width_log2 = 16,
          .tile_height_log2 = 16},
         {tile},
         "unsupported document format: image above 64 MiB"},
        {"tile of another size",
         {.width = 5, .height = 4, .first_record = FIRST_TILE},
         {tile},
         "damaged file: image tile of another size than its place in the grid"},
        {"tile not a 04 04 record",
         {.width = 4, .height = 4, .first_record = FIRST_TILE},
         {patched(tile, 1, 5)},
         "damaged file: image tile not a 04 04 record"},
        {"one byte tile",
         {.width = 4, .height = 4, .first_record = FIRST_TILE},
         {ByteVec{4}},
         "damaged file: image tile not a 04 04 record"},
        {"tile of 19 bytes",
         {.width = 4, .height = 4, .first_record = FIRST_TILE},
         {ByteVec(tile.begin(), tile.begin() + 19)},
         "truncated file: 04 04 bitmap header"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto doc = images({c.entry}, c.tiles);
        auto img = read::image::decode_image(*doc, 0);
        EXPECT_EQ(outcome(img), c.expected);
        // Covers the empty image as well, where width 0 must give an empty buffer. The cast makes
        // the multiplication run in std::size_t.
        if (img) {
            EXPECT_EQ(img->rgba.size(), std::size_t{img->width} * img->height * 4);
        }
    }
}

TEST(DecodeImage, DeepestWorkingBitmapOfTheFamily) {
    // 0x1B is 00 01 10 11 in bits, so the four pixels hold the values 0, 1, 2 and 3. Value 0 is
    // white.
    const ByteVec two = palm_bitmap({.width = 4, .height = 1, .depth = 2, .rows = {0x1B}});
    const ByteVec sixteen = solid16(4, 1, 0xF800);
    ByteVec with_table = sixteen;
    // Sets the colour table flag in the bitmap header, which makes the 16-bit bitmap one that the
    // decoder refuses.
    with_table[6] |= 0x40;
    ByteVec two_v3 = two;
    // Byte 9 of the header is the version. With 3 there the 2-bit bitmap cannot be decoded either,
    // so the family has no usable member left.
    two_v3[9] = 3;
    const struct {
        const char* what;
        std::vector<ByteVec> family;
        const char* expected;  // outcome, then the first pixel's red
        std::uint8_t red;
    } cases[] = {
        {"16-bit chosen over 2-bit, whatever the order", {two, sixteen}, "ok", 255},
        {"2-bit when the 16-bit bitmap has a colour table", {with_table, two}, "ok", 255 /* white */},
        {"the error of the deepest when none decodes",
         {with_table, two_v3},
         "unsupported document format: Palm bitmap with a colour table or indirect rows",
         0},
    };
    // The bitmaps are tried from the deepest down until one decodes. If none does, the error that
    // comes back is the one from the first attempt, here the colour table of the 16-bit bitmap.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto doc = images({{.width = 4, .height = 1, .first_record = FIRST_TILE}}, {tile_record(c.family)});
        auto img = read::image::decode_image(*doc, 0);
        ASSERT_EQ(outcome(img), c.expected);
        if (img) {
            EXPECT_EQ(img->rgba[0], c.red);
        }
    }
    // With the colour-table bitmap first, the 2-bit one shows its grey levels.
    auto doc = images({{.width = 4, .height = 1, .first_record = FIRST_TILE}}, {tile_record({with_table, two})});
    auto img = read::image::decode_image(*doc, 0);
    ASSERT_TRUE(img);
    // The first pixel is 255 in either bitmap, red from 0xF800 or white from 0, so it cannot tell
    // them apart. The second can: value 1 gives the grey level 170, while the 16-bit one would
    // give 255.
    EXPECT_EQ(img->rgba[4], 170);
}

TEST(BitmapFamily, ChainStopsAndIsCapped) {
    const ByteVec one = palm_bitmap({.width = 8, .height = 1, .depth = 1});
    // A chain of 20 bitmaps: only the first 16 are ever tried.
    auto family = read::image::bitmap_family(tile_record(std::vector<ByteVec>(20, one)));
    EXPECT_EQ(family.size(), read::image::MAX_FAMILY);
    // A version other than 1 or 2 ends the chain after itself.
    ByteVec v3 = one;
    v3[9] = 3;
    // The version 3 bitmap is counted and the one behind it is not, so the chain of three gives 2.
    EXPECT_EQ(read::image::bitmap_family(tile_record({one, v3, one})).size(), 2u);
    // A next offset whose header would not fit ends it too.
    ByteVec rec = tile_record({one, one});
    // Keeps the 4-byte record header, the first bitmap of 20 bytes and 15 bytes of the second, one
    // less than its 16-byte header needs.
    rec.resize(4 + 20 + 15);
    EXPECT_EQ(read::image::bitmap_family(rec).size(), 1u);
    // The sort keeps chain order among equal depths.
    std::vector<read::image::FamilyBitmap> f{{4, 2}, {20, 16}, {40, 2}, {60, 8}};
    // Deepest first: 16 bits at offset 20, 8 bits at 60, then the two of 2 bits in chain order, 4
    // before 40. An unstable sort could swap those two.
    read::image::sort_bitmaps(f);
    EXPECT_EQ(f[0].offset, 20u);
    EXPECT_EQ(f[1].offset, 60u);
    EXPECT_EQ(f[2].offset, 4u);
    EXPECT_EQ(f[3].offset, 40u);
}

}  // namespace
