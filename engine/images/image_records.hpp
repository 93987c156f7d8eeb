// The document's image records: preparation of an image's working copy for a
// Palm bitmap depth (grey levels for depths 1, 2 and 4 with the optional tone
// curve, the 6 x 6 x 6 colour cube for depth 8, 5-6-5 colour for depth 16,
// with optional Floyd-Steinberg dithering on a serpentine path), the 04 04
// tile records of the loaded images and the 04 05 image table.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/error.hpp"
#include "engine/images/image_refs.hpp"
#include "engine/images/images_status.hpp"
#include "engine/images/pixels.hpp"
#include "format/write/store.hpp"

namespace folivex::images::image_records {

// How the image records are written.
struct ImageWriting {
    // The bit depth of the bitmaps: 1, 2, 4, 8 or 16; 0 (no single depth
    // chosen) refuses the images.
    std::uint32_t depth = 16;
    bool tone_curve = true;  // grey depths: greys through the tone curve first
    bool dither = true;      // grey depths and depth 8: Floyd-Steinberg dithering
    bool compress = true;    // each bitmap compressed when that makes it smaller
    // 0 to 7, 0 lossless. The engine writes images losslessly only: level 1
    // (which touches only JPEG images) refuses a document with a JPEG image,
    // a higher level one with any image.
    std::uint8_t lossy_level = 0;
};

// Status codes of a loaded-image area whose records do not hold together.
inline constexpr auto AREA_PAST_END = images::Status::AREA_PAST_END;
inline constexpr auto BLOB_WORD = images::Status::BLOB_WORD;
inline constexpr auto BLOB_PLANES = images::Status::BLOB_PLANES;
inline constexpr auto BLOB_SHORT = images::Status::BLOB_SHORT;

// Largest bitmap kept in one tile, in bytes.
inline constexpr std::uint32_t MAX_TILE_BITMAP = 0x8000;

std::uint8_t tone_curve(std::uint8_t grey);
// The colour-cube value (0, 51, ... 255) a sample rounds to.
std::uint8_t cube_value(std::uint8_t sample);

// Brings the copy onto the values of `depth` (1, 2, 4, 8 or 16). A grey
// depth turns an RGB copy into one grey plane first.
engine::EngineResult<void> prepare_copy(pixels::PixelBuffer& copy, std::uint32_t depth, const ImageWriting& writing);

// One image's entry for the image table, as the image records left it.
struct ImageInfo {
    std::uint32_t area_offset = 0;  // of the image's record in LoadedImages
    std::uint16_t width = 0, height = 0;
    std::uint16_t first_tile_record = 0;  // 0 when the image has no tile
    std::uint16_t tile_count = 4;         // the number of tiles when more than one, else 4
    std::uint16_t tile_shifts = 0;        // log2(tile height) * 256 + log2(tile width); 0 for one tile
    std::uint8_t scale = 0;
    std::uint8_t tiled = 0;  // 1 when there is more than one tile
};

// What the image-record writer answers: the framed 04 04 records in record
// order, the store operations that make exactly those records from the
// first record number on, one entry per image, and the OR of the depths
// (1, 2, 4, 8, 16) of all tiles.
struct ImageRecords {
    std::vector<std::vector<std::uint8_t>> tile_records;
    std::vector<write::store::RecordPiece> operations;
    std::vector<ImageInfo> entries;
    std::uint16_t first_record = 0;
    std::uint8_t depths_used = 0;
};

// Every image of the area as tiles of one Palm bitmap each, at the depth
// `writing` names (or a smaller one that holds the tile exactly), dithered,
// toned and compressed as it asks.
engine::EngineResult<ImageRecords> write_image_records(const image_refs::LoadedImages& area,
                                                       const ImageWriting& writing, std::uint16_t first_record);

// The framed 04 05 records of the image table, one per 512 entries.
std::vector<std::vector<std::uint8_t>> write_image_table(std::span<const ImageInfo> entries);

}  // namespace folivex::images::image_records
