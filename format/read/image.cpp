// Image table reading and tile assembly. Every record bound is
// checked before a byte is read; every allocation is bounded by the pixel and
// row-data limits or by input bytes already present.
#include "format/read/image.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

#include "format/read/open_document.hpp"
#include "format/read/palm_bitmap.hpp"
#include "format/read/props.hpp"

namespace folivex::read::image {

namespace {

// Turns an image number into RGBA pixels. decode_image fetches the entry through image_entry and
// image_table, which joins the 04 05 records into one table kept in the document's cache, the one
// state shared between calls. decode_entry then works out the tile grid from that entry and hands
// consecutive records to decode_tile, which tries the bitmaps of a tile from the deepest down and
// returns the first that decodes. A failure at any stage travels back as a FormatError in place of
// the image.
constexpr FormatError table_truncated() { return FormatError::truncated("04 05 image table"); }
constexpr FormatError tiles_past_end() { return FormatError::damaged("image tiles past the last record"); }

}  // namespace

std::vector<FamilyBitmap> bitmap_family(Bytes tile_record) {
    std::vector<FamilyBitmap> family;
    std::uint64_t at = 4;
    // The chain only moves forward (offsets are nonzero words), so it ends; it
    // is also capped, because every member may be unpacked in turn and a long
    // chain of failing bitmaps sharing one record's bytes would cost time
    // quadratic in the record's length. Real families hold one bitmap a depth.
    while (true) {
        // A record with fewer than 16 bytes after offset 4 yields an empty family, so decode_tile
        // checks for 20 bytes before it relies on a first member.
        const auto header = bytes::slice(tile_record, at, 16);
        if (!header) break;
        family.push_back({at, (*header)[8]});
        if (family.size() == MAX_FAMILY) break;
        const std::uint8_t version = (*header)[9];
        const std::uint16_t next = *bytes::be16_at(*header, 10);
        // A bitmap of another version is still listed, but its link is not followed.
        if ((version != 1 && version != 2) || next == 0) break;
        // The link counts four-byte words from the start of this bitmap: at offset 4, a link of 10
        // leads to 4 + 40 = 44.
        const std::uint64_t following = at + 4 * std::uint64_t{next};
        if (!bytes::in_bounds(tile_record.size(), following, 16)) break;
        at = following;
    }
    return family;
}

void sort_bitmaps(std::vector<FamilyBitmap>& family) {
    std::stable_sort(family.begin(), family.end(),
                     [](const FamilyBitmap& a, const FamilyBitmap& b) { return a.pixel_size > b.pixel_size; });
}

// Works in two passes: the first counts the flagged entries so that both item areas can be
// bounds-checked once, the second reads them through running cursors without further checks.
Result<ImageTableRecord> parse_image_table_record(Bytes record) {
    if (record.size() < 14) return std::unexpected(table_truncated());
    if (!is_record(record, RecordKind::EntryList) || record[4] != 6)
        return std::unexpected(FormatError::damaged("not a 04 05 record"));
    if (record[5] != 0) return std::unexpected(FormatError::unsupported("04 05 of another type than the image table"));
    const std::uint16_t first = *bytes::be16_at(record, 6);
    const std::uint16_t last = *bytes::be16_at(record, 8);
    if (last < first) return std::unexpected(FormatError::damaged("04 05 last image before the first"));
    // Computed in 64 bits because images 0 to 65535 make 65536 entries, which would wrap to 0 in
    // 16 bits.
    const std::uint64_t n = std::uint64_t{last} - first + 1;
    if (14 + 8 * n > record.size()) return std::unexpected(table_truncated());

    std::uint64_t sized = 0, extra = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::uint8_t flags = record[14 + 8 * i];
        sized += (flags & ENTRY_HAS_SIZE_ITEM) != 0;
        extra += (flags & ENTRY_HAS_EXTRA_ITEM) != 0;
    }
    // Offsets in the header count from its end at byte 14. With three entries, two size items and
    // one extra item, a size start of 24 puts the size items at bytes 38 to 45 and the extra item
    // at 46; the word at 12 may then be 32 or 36.
    const std::uint64_t size_start = *bytes::be16_at(record, 10);
    if (sized > 0 && !bytes::in_bounds(record.size(), 14 + size_start, 4 * sized))
        return std::unexpected(table_truncated());
    // The extra items follow the size items. Writers store at offset 12 either
    // that start or the length of all the data after the header (entries, size
    // and extra items); both are accepted, anything else is refused.
    const std::uint64_t extra_start = size_start + 4 * sized;
    const std::uint64_t stored = *bytes::be16_at(record, 12);
    if (stored != extra_start && stored != extra_start + 4 * extra) return std::unexpected(table_truncated());
    if (extra > 0 && !bytes::in_bounds(record.size(), 14 + extra_start, 4 * extra))
        return std::unexpected(table_truncated());

    ImageTableRecord out;
    out.first = first;
    out.entries.reserve(n);
    // Items exist just for the entries that carry the flag, so each cursor must advance exactly
    // when its flag is set, or later entries would read their neighbours' items.
    std::uint64_t size_at = 14 + size_start, extra_at = 14 + extra_start;
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::uint8_t* e = record.data() + 14 + 8 * i;
        ImageEntry entry;
        entry.flags = e[0];
        // Cast without a check, so an unknown source does not spoil the whole table; decode_entry
        // refuses it when that image is asked for.
        entry.source = static_cast<ImageSource>(e[1]);
        entry.width = e[2];
        entry.height = e[3];
        entry.first_record = static_cast<std::uint16_t>((e[4] << 8) | e[5]);
        entry.aux_word = static_cast<std::uint16_t>((e[6] << 8) | e[7]);
        if (entry.flags & ENTRY_HAS_SIZE_ITEM) {
            const std::uint8_t* s = record.data() + size_at;
            // The entry's own byte is the low half and the item's byte the high half: 64 with an
            // item byte of 1 gives 320. The largest sum, 65535, still fits.
            entry.width = static_cast<std::uint16_t>(entry.width + 256 * s[0]);
            entry.height = static_cast<std::uint16_t>(entry.height + 256 * s[1]);
            entry.tile_width_log2 = s[2];
            entry.tile_height_log2 = s[3];
            size_at += 4;
        }
        if (entry.flags & ENTRY_HAS_EXTRA_ITEM) {
            entry.aux_byte = record[extra_at];
            extra_at += 4;
        }
        out.entries.push_back(entry);
    }
    return out;
}

Result<ImageTable> read_image_table(const RecordView& records, const props::DirectoryEntry* kind9) {
    ImageTable table;
    if (kind9 == nullptr || kind9->record_count == 0) return table;
    if (kind9->widths != std::vector<std::uint8_t>{8, 4, 4})
        return std::unexpected(FormatError::unsupported("04 06 field widths of the image table"));
    for (std::uint32_t k = 0; k < kind9->record_count; ++k) {
        const auto record = records.record(std::uint64_t{kind9->first_record} + k);
        if (!record) return std::unexpected(FormatError::damaged("04 05 past the last record"));
        auto part = parse_image_table_record(*record);
        if (!part) return std::unexpected(part.error());
        // Each record must start at the number of entries gathered so far, which keeps an entry's
        // position equal to its image number. After images 0 to 99 the next record must begin at
        // 100; a gap or an overlap is refused.
        if (part->first != table.entries.size())
            return std::unexpected(FormatError::damaged("04 05 image records out of order"));
        if (table.entries.size() + part->entries.size() > 65536)
            return std::unexpected(FormatError::damaged("04 05 image table past 65536 entries"));
        table.entries.insert(table.entries.end(), part->entries.begin(), part->entries.end());
    }
    return table;
}

Result<ImageTile> decode_tile(Bytes tile_record, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                              std::uint32_t height) {
    if (!is_record(tile_record, RecordKind::ImageTile))
        return std::unexpected(FormatError::damaged("image tile not a 04 04 record"));
    if (tile_record.size() < 20) return std::unexpected(FormatError::truncated("04 04 bitmap header"));
    auto family = bitmap_family(tile_record);
    sort_bitmaps(family);
    std::optional<FormatError> first_error;
    for (const FamilyBitmap& b : family) {
        auto decoded = palm::decode_bitmap(tile_record.subspan(b.offset));
        if (!decoded) {
            // Keeps the error of the deepest bitmap, which is reported if no shallower one
            // decodes.
            if (!first_error) first_error = decoded.error();
            continue;
        }
        // A wrong size ends the search at once instead of trying a shallower bitmap. decode_entry
        // copies rows by the expected size, so a mismatch must not get through.
        if (decoded->width != width || decoded->height != height)
            return std::unexpected(FormatError::damaged("image tile of another size than its place in the grid"));
        return ImageTile{x, y, std::move(decoded->rgba), width, height};
    }
    // The family always holds the bitmap at offset 4, so an error was kept.
    return std::unexpected(*first_error);
}

Result<DecodedImage> decode_entry(const RecordView& records, const ImageEntry& entry) {
    if (entry.source == ImageSource::Scaled)
        return std::unexpected(FormatError::unsupported("image that scales another entry"));
    if (entry.source == ImageSource::Jpeg)
        return std::unexpected(FormatError::unsupported("lossy (JPEG) image record"));
    if (entry.source > ImageSource::Jpeg)
        return std::unexpected(FormatError::unsupported("image entry of an unknown source kind"));

    DecodedImage image;
    image.width = entry.width;
    image.height = entry.height;
    // Must come before the grid arithmetic: an untiled entry uses its own width and height as
    // divisors.
    if (entry.width == 0 || entry.height == 0) return image;

    // A side of 2^16 already exceeds the largest width or height, 65535, so capping the exponent
    // leaves the grid unchanged and keeps the shift in range.
    const auto side = [](std::uint8_t log2) { return std::uint64_t{1} << std::min<std::uint8_t>(log2, 16); };
    const bool tiled = (entry.flags & ENTRY_TILED) != 0;
    const std::uint64_t tile_w = tiled ? side(entry.tile_width_log2) : entry.width;
    const std::uint64_t tile_h = tiled ? side(entry.tile_height_log2) : entry.height;
    // Rounds up so that a partial tile counts: width 300 with tiles of 128 gives (300 + 127) / 128
    // = 3 columns, the last one 44 pixels wide.
    const std::uint64_t columns = (entry.width + tile_w - 1) / tile_w;
    const std::uint64_t rows = (entry.height + tile_h - 1) / tile_h;
    const std::uint64_t tiles = columns * rows;
    // Also bounds the loop below by the number of records, whatever grid the entry claims.
    if (std::uint64_t{entry.first_record} + tiles > records.count()) return std::unexpected(tiles_past_end());
    if (std::uint64_t{entry.width} * entry.height > MAX_PIXELS)
        return std::unexpected(FormatError::unsupported("image above 64 MiB"));

    for (std::uint64_t i = 0; i < tiles; ++i) {
        // Tiles are stored row by row: with 3 columns of 128 by 128 tiles, tile 4 lies at x = 128,
        // y = 128.
        const auto x = static_cast<std::uint32_t>((i % columns) * tile_w);
        const auto y = static_cast<std::uint32_t>((i / columns) * tile_h);
        const auto w = static_cast<std::uint32_t>(std::min<std::uint64_t>(tile_w, entry.width - x));
        const auto h = static_cast<std::uint32_t>(std::min<std::uint64_t>(tile_h, entry.height - y));
        const auto record = records.record(entry.first_record + i);
        if (!record) return std::unexpected(tiles_past_end());
        auto tile = decode_tile(*record, x, y, w, h);
        if (!tile) return std::unexpected(tile.error());
        // A lone tile covers the whole image, so its buffer is moved out without a second
        // allocation or a copy.
        if (tiles == 1) {
            image.rgba = std::move(tile->rgba);
            return image;
        }
        // Allocated after the first tile has decoded, so an image whose first tile fails never
        // costs the full buffer.
        if (image.rgba.empty()) image.rgba.assign(std::size_t{entry.width} * entry.height * 4, 0);
        // The image advances by entry.width pixels a row and the tile by w, hence a copy per row.
        for (std::uint32_t r = 0; r < h; ++r)
            std::memcpy(image.rgba.data() + ((std::size_t{y} + r) * entry.width + x) * 4,
                        tile->rgba.data() + std::size_t{r} * w * 4, std::size_t{w} * 4);
    }
    return image;
}

// The pointer returned is not the caller's to free: the table belongs to the shared_ptr in the
// document's cache.
Result<const ImageTable*> image_table(const Document& document) {
    const auto& cell = document.caches().image_table.get_or_init([&]() -> Result<std::shared_ptr<const ImageTable>> {
        auto props = props::property_tables(document);
        if (!props) return std::unexpected(props.error());
        auto table =
            read_image_table(RecordView::of(document), (*props)->first_entry(props::DirectoryKind::ImageTable));
        if (!table) return std::unexpected(table.error());
        return std::make_shared<const ImageTable>(std::move(*table));
    });
    if (!cell) return std::unexpected(cell.error());
    return cell->get();
}

// Returns a copy, so the caller holds no reference into the cache. With an empty table every image
// number is refused.
Result<ImageEntry> image_entry(const Document& document, std::uint16_t image) {
    auto table = image_table(document);
    if (!table) return std::unexpected(table.error());
    if (image >= (*table)->entries.size())
        return std::unexpected(FormatError::damaged("image id past the image table"));
    return (*table)->entries[image];
}

Result<DecodedImage> decode_image(const Document& document, std::uint16_t image) {
    auto entry = image_entry(document, image);
    if (!entry) return std::unexpected(entry.error());
    return decode_entry(RecordView::of(document), *entry);
}

}  // namespace folivex::read::image
