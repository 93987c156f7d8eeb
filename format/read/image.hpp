// The images of a document: the 04 05 image table and the assembly of an
// image from its 04 04 tile records. The bitmap decoder and its row unpackers
// live in palm_bitmap.hpp.
#pragma once

#include <cstdint>
#include <vector>

#include "format/read/format_error.hpp"
#include "format/read/palm_bitmap.hpp"
#include "format/read/record_view.hpp"
#include "platform/base/bytes.hpp"

namespace folivex::read {
class Document;
}

namespace folivex::read::props {
struct DirectoryEntry;
}

namespace folivex::read::image {

using bytes::Bytes;

// Flag bits of an image-table entry.
inline constexpr std::uint8_t ENTRY_TILED = 0x01;
inline constexpr std::uint8_t ENTRY_HAS_SIZE_ITEM = 0x10;
inline constexpr std::uint8_t ENTRY_HAS_EXTRA_ITEM = 0x20;

// Where an entry's pixels are (the entry's byte 1, as stored: a byte past
// Jpeg is an unknown source).
enum class ImageSource : std::uint8_t { PalmTiles = 0, Scaled = 1, Jpeg = 2 };

struct ImageEntry {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint16_t first_record = 0;
    std::uint16_t aux_word = 0;  // kept, not used
    std::uint8_t tile_width_log2 = 0;
    std::uint8_t tile_height_log2 = 0;
    std::uint8_t flags = 0;
    ImageSource source = ImageSource::PalmTiles;
    std::uint8_t aux_byte = 0;  // kept, not used

    friend bool operator==(const ImageEntry&, const ImageEntry&) = default;
};

}  // namespace folivex::read::image

namespace folivex::read {

// The image-table cache of a document. Image numbers index `entries` from 0;
// at most 65 536 entries.
struct ImageTable {
    std::vector<image::ImageEntry> entries;
};

}  // namespace folivex::read

namespace folivex::read::image {

// One decoded tile during assembly, at (x, y) in the image.
struct ImageTile {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

inline constexpr std::size_t MAX_FAMILY = 16;  // bitmaps tried per tile

// The document's image table, read on first use and kept with its error.
Result<const ImageTable*> image_table(const Document& document);
// One entry; the table's own error when it cannot be read.
Result<ImageEntry> image_entry(const Document& document, std::uint16_t image);
// Decodes an image from its tile records; nothing is kept between calls.
Result<DecodedImage> decode_image(const Document& document, std::uint16_t image);

// One bitmap of a tile's family: its offset in the tile record and its depth.
struct FamilyBitmap {
    std::uint64_t offset = 0;
    std::uint8_t pixel_size = 0;
};

// The chain of bitmaps of a 04 04 tile record (at least 20 bytes), starting at
// offset 4, in chain order; at most MAX_FAMILY of them.
std::vector<FamilyBitmap> bitmap_family(Bytes tile_record);
// Deepest first; equal depths keep their chain order.
void sort_bitmaps(std::vector<FamilyBitmap>& family);

// The entries of one 04 05 image-table record and the number of its first image.
struct ImageTableRecord {
    std::uint16_t first = 0;
    std::vector<ImageEntry> entries;
};
Result<ImageTableRecord> parse_image_table_record(Bytes record);

// The image table from the directory's first kind-9 entry (none: empty table).
Result<ImageTable> read_image_table(const RecordView& records, const props::DirectoryEntry* kind9);

// Decodes one tile record into a tile of the given place and expected size.
Result<ImageTile> decode_tile(Bytes tile_record, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                              std::uint32_t height);

// Decodes an entry's image from its tile records.
Result<DecodedImage> decode_entry(const RecordView& records, const ImageEntry& entry);

}  // namespace folivex::read::image
