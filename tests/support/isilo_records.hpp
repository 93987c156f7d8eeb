// Writers of the records around a document's formatting and images, for tests,
// fuzz seeds and benches: Palm bitmaps and 04 04 tiles, the 04 05 image table,
// the 04 06 property directory and 04 01 records, 04 08 class records and
// 04 05 table-instance records. Each answers the framed record bytes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/palmdb.hpp"

namespace folivex::testsupport {

// One Palm bitmap (header and rows). Row bytes 0 means the least even count
// that holds a row. Rows left empty are zeros.
struct BitmapSpec {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint8_t depth = 1;
    std::uint8_t version = 2;
    std::uint16_t flags = 0;  // ORed in; direct colour is set for depth 16
    std::uint8_t transparent_index = 0;
    std::array<std::uint8_t, 3> transparent_rgb{};  // depth 16
    std::uint16_t row_bytes = 0;
    ByteVec rows{};
};

std::uint16_t row_bytes_of(const BitmapSpec& spec);
// Uncompressed bitmap.
ByteVec palm_bitmap(const BitmapSpec& spec);
// Compressed bitmap of the given type holding `packed` after the size word.
ByteVec palm_bitmap_compressed(const BitmapSpec& spec, std::uint8_t type, const ByteVec& packed);
// Row packers of the three Palm bitmap compressions, simple and correct:
// scan line against the row above, RLE runs of up to 255, PackBits runs of 3
// to 128 elements and literals of up to 128 elements (of 1 or 2 bytes).
ByteVec pack_scanline(const ByteVec& rows, std::uint16_t row_bytes);
ByteVec pack_rle(const ByteVec& rows);
ByteVec pack_packbits(const ByteVec& rows, unsigned element_size);

// A 04 04 tile record holding the bitmaps as one family, chained in order by
// their next-depth offsets (each padded to a multiple of 4 bytes).
ByteVec tile_record(const std::vector<ByteVec>& family);

// An image-table entry as stored; size and extra items are written when the
// flags ask for them.
struct ImageEntrySpec {
    std::uint8_t flags = 0;
    std::uint8_t source = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint16_t first_record = 0;
    std::uint16_t aux_word = 0;
    std::uint8_t tile_width_log2 = 0;
    std::uint8_t tile_height_log2 = 0;
    std::uint8_t aux_byte = 0;
};
// What the word at offset 12 holds: the start of the extra list, or (as the
// document writer stores it) the length of all the data after the header.
enum class ExtraWord { ExtraStart, DataLength };
ByteVec image_table_record(std::uint16_t first, const std::vector<ImageEntrySpec>& entries,
                           ExtraWord word = ExtraWord::DataLength);

struct DirectorySpec {
    std::uint8_t kind = 0;
    std::uint16_t word = 0;
    std::uint16_t first_record = 0;
    std::uint16_t record_count = 0;
    ByteVec widths;
};
ByteVec property_directory(const std::vector<DirectorySpec>& entries);
// The field widths a kind (0 to 8, 9 image table, 11 table instances) is
// listed with.
ByteVec kind_widths(std::uint8_t kind);

// One packed property entry: its bytes and its side-area items. The writer
// sets the item flags of the first byte from the items given.
struct PropertyEntrySpec {
    ByteVec bytes;
    std::array<std::optional<ByteVec>, 3> items{};
};
ByteVec property_record(std::uint8_t kind, std::uint16_t first, const std::vector<PropertyEntrySpec>& entries);

// A 04 08 class record of entries numbered from `first`; a 04 07 header record.
ByteVec class_record(std::uint16_t first, const std::vector<ByteVec>& entries);
ByteVec class_header_record();

struct InstanceSpec {
    std::uint8_t flags = 0;
    std::uint16_t table_class = 0;
    std::uint16_t layout_record = 0;
    std::uint16_t layout_offset = 0;
    std::optional<std::array<std::uint16_t, 3>> extension{};  // caption byte, further, further
};
// A 04 05 type-1 record; instances with an extension get flag 0x10.
ByteVec instance_record(std::uint16_t first, const std::vector<InstanceSpec>& instances);

// A small iSilo document holding a property directory, property records of
// every kind, an image table with images of every depth and compression
// (tiled and not, one refused), class records and table instances. Seeds the
// fuzzers and feeds the tools' tests.
ByteVec sample_document();
// Bare Palm bitmaps of every depth and compression.
std::vector<ByteVec> sample_bitmaps();

// Fuzz seeds: documents with a property directory, images, class records and
// instances; bare bitmaps and a tile record holding a family of them.
std::vector<std::pair<std::string, ByteVec>> record_table_seeds();
std::vector<std::pair<std::string, ByteVec>> bitmap_seeds();

}  // namespace folivex::testsupport
