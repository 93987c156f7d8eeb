// libFuzzer target: Palm bitmaps. The bytes as one bitmap, as a tile record of
// a family, and as input to each row unpacker with sizes taken from the
// first bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "format/read/image.hpp"
#include "format/read/palm_bitmap.hpp"

using namespace folivex::read;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const folivex::bytes::Bytes input(data, size);
    if (auto b = palm::decode_bitmap(input)) {
        if (b->rgba.size() != std::size_t{b->width} * b->height * 4) __builtin_trap();
    } else {
        (void)b.error().message();
    }

    // As a tile record: 04 04, a check word, then the family.
    std::vector<std::uint8_t> tile{0x04, 0x04, 0, 0};
    tile.insert(tile.end(), data, data + size);
    if (tile.size() >= 20) {
        const std::uint32_t w = std::uint32_t{data[0]} << 8 | data[1], h = std::uint32_t{data[2]} << 8 | data[3];
        if (auto t = image::decode_tile(tile, 0, 0, w, h)) {
            if (t->rgba.size() != std::size_t{w} * h * 4) __builtin_trap();
        }
    }

    if (size >= 3) {
        const std::uint32_t row_bytes = data[0] + 1, rows = data[1] % 64;
        const std::uint64_t total = std::uint64_t{row_bytes} * rows;
        const auto packed = input.subspan(3);
        std::vector<std::uint8_t> out;
        if (image::unpack_scanline_rows(packed, row_bytes, rows, out) && out.size() != total) __builtin_trap();
        out.clear();
        if (image::unpack_rle_rows(packed, total, out) && out.size() != total) __builtin_trap();
        out.clear();
        const unsigned element = data[2] & 1 ? 2 : 1;
        if (image::unpack_packbits_rows(packed, total, element, out) && out.size() != total) __builtin_trap();
        if (out.size() > total) __builtin_trap();
    }
    return 0;
}
