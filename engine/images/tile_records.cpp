// The 04 04 tile records of the loaded images.
//
// Each record of the loaded-image area is rebuilt into a pixel buffer, cut
// into tiles when its bitmap at the target depth would pass 32 KiB, and every
// tile gets the smallest depth that holds its pixels exactly (never more than
// the target). Records are created for all tiles of an image first; then, one
// depth at a time, a working copy is prepared for that depth (tone curve,
// dithering, quantisation) and every tile of that depth is packed, offered to
// the compressions and sealed. The store operations replay exactly that, so
// the writer's store ends with the same bytes as the framed records answered
// here. Nothing is written anywhere on failure: the caller drops the result.
#include <algorithm>
#include <array>
#include <bit>

#include "engine/images/image_records.hpp"
#include "engine/images/palm.hpp"
#include "format/read/palm_bitmap.hpp"
#include "format/write/framing.hpp"
#include "platform/base/bytes.hpp"

namespace folivex::images::image_records {

using engine::EngineError;
using engine::EngineResult;
using write::store::RecordPiece;

namespace {

constexpr std::uint32_t HEADER = 16, HEADER_DIRECT = 24;
constexpr std::uint16_t FLAG_DIRECT_COLOUR = 0x0400;
constexpr std::uint8_t BITMAP_VERSION = 2;
constexpr std::uint8_t SEAL_KIND = static_cast<std::uint8_t>(write::framing::RecordKind::ImageTile);

EngineError area_refusal() {
    return EngineError::internal("images/tile_records: loaded images",
                                 "a loaded image runs past the loaded-image area");
}

// One record of the area, rebuilt.
struct LoadedImage {
    std::uint64_t offset = 0;
    std::uint8_t scale = 0;
    pixels::PixelBuffer image;
};

// The record at `offset`, and the offset of the next one.
EngineResult<LoadedImage> read_record(const image_refs::LoadedImages& area, std::uint64_t offset, std::uint64_t& next) {
    if (offset >= area.write_offset) return std::unexpected(EngineError(AREA_PAST_END));
    const std::uint64_t end = std::min<std::uint64_t>(area.write_offset, area.bytes.size());
    if (offset + 40 > end) return std::unexpected(area_refusal());
    const auto& b = area.bytes;
    const std::uint64_t blob = *bytes::le32_at(b, offset + 8);
    if (offset + 16 + blob > end) return std::unexpected(area_refusal());
    if (*bytes::le32_at(b, offset + 16) != 0) return std::unexpected(EngineError(BLOB_WORD));
    const std::uint32_t width = *bytes::le32_at(b, offset + 20), height = *bytes::le32_at(b, offset + 24),
                        planes = *bytes::le32_at(b, offset + 28);
    if (width > pixels::MAX_SIDE || height > pixels::MAX_SIDE)
        return std::unexpected(EngineError(images::Status::TOO_LARGE));
    if (planes != 1 && planes != 3) return std::unexpected(EngineError(BLOB_PLANES));
    const std::uint64_t plane_bytes = std::uint64_t{width} * height;
    if (blob < plane_bytes * planes + 16) return std::unexpected(EngineError(BLOB_SHORT));
    // A blob 8 bytes short of its samples passes the size test above; its
    // samples must still lie inside the area.
    if (offset + 40 + plane_bytes * planes > end) return std::unexpected(area_refusal());

    auto made = pixels::PixelBuffer::create(width, height, planes == 3 ? pixels::FLAG_RGB : 0);
    if (!made) return std::unexpected(made.error());
    LoadedImage out{.offset = offset, .scale = b[static_cast<std::size_t>(offset + 12)], .image = std::move(*made)};
    pixels::PixelBuffer& image = out.image;
    image.image_flags = *bytes::le32_at(b, offset + 32);
    const std::uint32_t colour = *bytes::le32_at(b, offset + 36);
    image.transparent_r = static_cast<std::uint8_t>(colour >> 16);
    image.transparent_g = static_cast<std::uint8_t>(colour >> 8);
    image.transparent_b = static_cast<std::uint8_t>(colour);
    for (std::uint32_t p = 0; p < planes; ++p) {
        const auto from = b.begin() + static_cast<std::ptrdiff_t>(offset + 40 + p * plane_bytes);
        std::copy(from, from + static_cast<std::ptrdiff_t>(plane_bytes), image.planes[p].begin());
    }
    next = offset + 16 + blob;
    return out;
}

struct Tile {
    std::uint32_t x = 0, y = 0, width = 0, height = 0;
    std::uint32_t depth = 0;
    std::uint16_t number = 0;
    std::uint32_t record_size = 0;  // S: 4 + the uncompressed bitmap, rounded up to 4
};

std::uint32_t row_bytes(std::uint32_t width, std::uint32_t depth) { return 2 * ((width * depth + 15) / 16); }
std::uint32_t header_size(std::uint32_t depth) { return depth == 16 ? HEADER_DIRECT : HEADER; }
std::uint32_t bitmap_size(std::uint32_t width, std::uint32_t height, std::uint32_t depth) {
    return header_size(depth) + row_bytes(width, depth) * height;
}

// The distinct colours of the Palm OS 8-bit system palette, sorted by R, G, B.
struct PaletteColours {
    std::vector<std::uint32_t> rgb;
    PaletteColours() {
        const auto& p = read::palm::SYSTEM_PALETTE;
        for (std::size_t i = 0; i < 256; ++i)
            rgb.push_back(std::uint32_t{p[3 * i]} << 16 | p[3 * i + 1] << 8 | p[3 * i + 2]);
        std::sort(rgb.begin(), rgb.end());
        rgb.erase(std::unique(rgb.begin(), rgb.end()), rgb.end());
    }
};

bool in_palette(std::uint32_t rgb) {
    static const PaletteColours colours;
    return std::binary_search(colours.rgb.begin(), colours.rgb.end(), rgb);
}

// The smallest depth that holds the tile's pixels exactly.
std::uint32_t exact_depth(const pixels::PixelBuffer& image, const Tile& t) {
    const bool rgb = image.planes.size() == 3;
    std::array<bool, 256> grey_used{};
    bool grey = true;
    for (std::uint32_t y = t.y; y < t.y + t.height && grey; ++y) {
        const std::size_t row = std::size_t{y} * image.stride;
        for (std::uint32_t x = t.x; x < t.x + t.width; ++x) {
            const std::uint8_t r = image.planes[0][row + x];
            if (rgb && (image.planes[1][row + x] != r || image.planes[2][row + x] != r)) {
                grey = false;
                break;
            }
            grey_used[r] = true;
        }
    }
    if (grey) {
        bool mono = true, grey2 = true, grey4 = true;
        for (std::uint32_t v = 0; v < 256; ++v) {
            if (!grey_used[v]) continue;
            mono = mono && (v == 0 || v == 255);
            grey2 = grey2 && v % 85 == 0;
            grey4 = grey4 && v % 17 == 0;
        }
        return mono ? 1 : grey2 ? 2 : grey4 ? 4 : 16;
    }
    // Grey pixels of a colour tile are not looked at.
    for (std::uint32_t y = t.y; y < t.y + t.height; ++y) {
        const std::size_t row = std::size_t{y} * image.stride;
        for (std::uint32_t x = t.x; x < t.x + t.width; ++x) {
            const std::uint8_t r = image.planes[0][row + x], g = image.planes[1][row + x], b = image.planes[2][row + x];
            if (r == g && g == b) continue;
            if (!in_palette(std::uint32_t{r} << 16 | g << 8 | b)) return 16;
        }
    }
    return 8;
}

palm::Packer packer_of(std::uint32_t depth) {
    switch (depth) {
        case 1:
            return palm::pack_mono;
        case 2:
            return palm::pack_grey2;
        case 4:
            return palm::pack_grey4;
        case 8:
            return palm::pack_colour8;
        default:
            return palm::pack_rgb565;
    }
}

// The tiles of a width x height image at the target depth, and the entry's
// tile fields.
std::vector<Tile> cut_tiles(std::uint32_t width, std::uint32_t height, std::uint32_t depth, ImageInfo& info) {
    const std::uint64_t whole = depth == 16 ? 2 * std::uint64_t{width} * height + HEADER_DIRECT
                                            : std::uint64_t{row_bytes(width, depth)} * height + HEADER;
    std::uint32_t tile_width = width, tile_height = height;
    std::uint64_t best = 1;
    if (whole > MAX_TILE_BITMAP) {
        best = UINT64_MAX;
        for (std::uint32_t w : {256u, 128u, 64u, 32u, 16u}) {
            const std::uint32_t h = (1u << 18) / (w * depth);
            const std::uint64_t count = std::uint64_t{(width + w - 1) / w} * ((height + h - 1) / h);
            if (count < best) {
                best = count;
                tile_width = w;
                tile_height = h;
            }
        }
    }
    std::vector<Tile> tiles;
    if (best <= 1) {
        tiles.push_back({.width = width, .height = height});
        info.tile_count = 4;
        return tiles;
    }
    for (std::uint32_t y = 0; y < height; y += tile_height) {
        for (std::uint32_t x = 0; x < width; x += tile_width) {
            tiles.push_back({.x = x,
                             .y = y,
                             .width = std::min(tile_width, width - x),
                             .height = std::min(tile_height, height - y)});
        }
    }
    info.tile_count = static_cast<std::uint16_t>(tiles.size());
    info.tile_shifts = static_cast<std::uint16_t>(std::countr_zero(tile_height) * 256 + std::countr_zero(tile_width));
    info.tiled = 1;
    return tiles;
}

// Packs, compresses and seals one tile from the copy prepared for its depth;
// `record` is the tile's zero-filled buffer and becomes its framed record.
EngineResult<void> write_tile(const pixels::PixelBuffer& copy, const Tile& t, const ImageWriting& writing,
                              std::vector<std::uint8_t>& record, std::vector<RecordPiece>& ops) {
    ops.push_back(RecordPiece::Reopen{.number = t.number, .slot = 0});
    ops.push_back(RecordPiece::Fill{.address = 0, .count = t.record_size, .slot = 0});
    const std::uint32_t header = header_size(t.depth), rb = row_bytes(t.width, t.depth);
    bytes::put16(record, 4, t.width);
    bytes::put16(record, 6, t.height);
    bytes::put16(record, 8, rb);
    bytes::put16(record, 10, t.depth == 16 ? FLAG_DIRECT_COLOUR : 0);
    record[12] = static_cast<std::uint8_t>(t.depth);
    record[13] = BITMAP_VERSION;
    if (t.depth == 16) {
        record[20] = 5;
        record[21] = 6;
        record[22] = 5;
    }
    const auto packed = palm::pack_rows(record, static_cast<std::int32_t>(4 + header), rb, t.x, t.y, t.width, t.height,
                                        copy, packer_of(t.depth));
    if (!packed) return std::unexpected(packed.error());
    const std::size_t uncompressed = std::size_t{header} + std::size_t{rb} * t.height;
    std::size_t stored = uncompressed;
    std::vector<std::uint8_t> written(record.begin() + 4,
                                      record.begin() + 4 + static_cast<std::ptrdiff_t>(uncompressed));
    if (writing.compress) {
        stored = palm::compress_bitmap(record, 4, header, rb, t.height, t.depth);
        // The store gets the whole uncompressed length: the compressed data,
        // then what is left of the packed rows, which the seal cuts off.
        std::copy(record.begin() + 4, record.begin() + 4 + static_cast<std::ptrdiff_t>(stored), written.begin());
    }
    write::store::push_write_piece(ops, 4, written);
    const auto length = static_cast<std::uint32_t>(4 + stored);
    ops.push_back(RecordPiece::Seal{.length = length, .slot = 0, .kind = SEAL_KIND});
    ops.push_back(RecordPiece::Close{.slot = 0});
    record = write::framing::frame_record(write::framing::RecordKind::ImageTile, std::span(record).subspan(4, stored));
    return {};
}

EngineResult<void> write_image(const LoadedImage& loaded, const ImageWriting& writing, ImageRecords& out) {
    const pixels::PixelBuffer& image = loaded.image;
    const std::uint32_t depth = writing.depth;
    const std::uint8_t lossy = writing.lossy_level;
    if (lossy == 1 && (image.image_flags & pixels::IMAGE_JPEG) != 0) {
        return std::unexpected(EngineError::unsupported(
            "images/tile_records: options",
            "a lossy image level for JPEG images: the converter writes images losslessly only"));
    }
    if (lossy > 1) {
        return std::unexpected(EngineError::unsupported(
            "images/tile_records: options", "a lossy image level: the converter writes images losslessly only"));
    }

    ImageInfo info{.area_offset = static_cast<std::uint32_t>(loaded.offset),
                   .width = static_cast<std::uint16_t>(image.width),
                   .height = static_cast<std::uint16_t>(image.height),
                   .scale = loaded.scale};
    std::vector<Tile> tiles = cut_tiles(image.width, image.height, depth, info);
    info.first_tile_record =
        static_cast<std::uint16_t>(out.first_record + static_cast<std::uint16_t>(out.tile_records.size()));
    const std::size_t first_tile = out.tile_records.size();
    std::uint32_t depths = 0;
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        Tile& t = tiles[i];
        t.depth = std::min(exact_depth(image, t), depth);
        t.number = static_cast<std::uint16_t>(info.first_tile_record + i);
        t.record_size = 4 + ((bitmap_size(t.width, t.height, t.depth) + 3) & ~3u);
        depths |= t.depth;
        out.operations.push_back(RecordPiece::Create{.size = t.record_size});
        out.tile_records.emplace_back(t.record_size, 0);
    }
    for (std::uint32_t d : {1u, 2u, 4u, 8u, 16u}) {
        if ((depths & d) == 0) continue;
        auto copy = pixels::copy_buffer(image);
        if (!copy) return std::unexpected(copy.error());
        if (auto prepared = prepare_copy(*copy, d, writing); !prepared) return std::unexpected(prepared.error());
        for (std::size_t i = 0; i < tiles.size(); ++i) {
            if (tiles[i].depth != d) continue;
            auto written = write_tile(*copy, tiles[i], writing, out.tile_records[first_tile + i], out.operations);
            if (!written) return written;
        }
    }
    out.depths_used = static_cast<std::uint8_t>(out.depths_used | depths);
    out.entries.push_back(info);
    return {};
}

}  // namespace

EngineResult<ImageRecords> write_image_records(const image_refs::LoadedImages& area, const ImageWriting& writing,
                                               std::uint16_t first_record) {
    const std::uint32_t depth = writing.depth;
    if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16) {
        return std::unexpected(
            EngineError::unsupported("images/tile_records: options",
                                     "image options that do not choose exactly one bit depth (1, 2, 4, 8 or 16)"));
    }
    ImageRecords out;
    out.first_record = first_record;
    std::uint64_t offset = 0;
    for (std::uint32_t written = 0; written < area.count; ++written) {
        std::uint64_t next = 0;
        auto loaded = read_record(area, offset, next);
        if (!loaded) return std::unexpected(loaded.error());
        if (auto image = write_image(*loaded, writing, out); !image) return std::unexpected(image.error());
        offset = next;
    }
    return out;
}

}  // namespace folivex::images::image_records
