// Palm bitmap decoding: header checks in a fixed order (so a damaged bitmap
// always reports the same error), row unpacking, then conversion to RGBA.
#include "format/read/palm_bitmap.hpp"

#include <vector>

namespace folivex::read::palm {

namespace {

constexpr std::array<std::uint8_t, 768> make_palette() {
    constexpr std::uint8_t levels[6] = {0xFF, 0xCC, 0x99, 0x66, 0x33, 0x00};
    std::array<std::uint8_t, 768> p{};
    std::size_t i = 0;
    auto put = [&](std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        p[i * 3] = r;
        p[i * 3 + 1] = g;
        p[i * 3 + 2] = b;
        ++i;
    };
    // Two halves of the colour cube: blue FF, CC, 99 first, then 66, 33, 00
    // without the final black.
    for (int half = 0; half < 2; ++half)
        for (int r = 0; r < 6; ++r)
            for (int b = half * 3; b < half * 3 + 3; ++b)
                for (int g = 0; g < 6; ++g)
                    if (!(half == 1 && r == 5 && b == 5 && g == 5)) put(levels[r], levels[g], levels[b]);
    for (std::uint8_t grey : {0x11, 0x22, 0x44, 0x55, 0x77, 0x88, 0xAA, 0xBB, 0xDD, 0xEE}) put(grey, grey, grey);
    put(0xC0, 0xC0, 0xC0);
    put(0x80, 0x00, 0x00);
    put(0x80, 0x00, 0x80);
    put(0x00, 0x80, 0x00);
    put(0x00, 0x80, 0x80);
    return p;  // the rest stays black
}

constexpr std::uint16_t FLAG_COMPRESSED = 0x8000;
constexpr std::uint16_t FLAG_COLOUR_TABLE = 0x4000;
constexpr std::uint16_t FLAG_TRANSPARENCY = 0x2000;
constexpr std::uint16_t FLAG_INDIRECT = 0x1000;
constexpr std::uint16_t FLAG_DIRECT_COLOUR = 0x0400;

constexpr FormatError rows_truncated() { return FormatError::truncated("Palm bitmap rows"); }

}  // namespace

const std::array<std::uint8_t, 768> SYSTEM_PALETTE = make_palette();

Result<image::DecodedImage> decode_bitmap(bytes::Bytes data) {
    if (data.size() < 16) return std::unexpected(FormatError::truncated("Palm bitmap header"));
    const std::uint32_t width = *bytes::be16_at(data, 0);
    const std::uint32_t height = *bytes::be16_at(data, 2);
    const std::uint32_t row_bytes = *bytes::be16_at(data, 4);
    const std::uint16_t flags = *bytes::be16_at(data, 6);
    const unsigned depth = data[8];
    const unsigned version = data[9];
    const std::uint8_t transparent_index = data[12];
    const unsigned compression = data[13];

    if (version != 2) return std::unexpected(FormatError::unsupported("Palm bitmap version other than 2"));
    if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16)
        return std::unexpected(FormatError::unsupported("Palm bitmap depth other than 1, 2, 4, 8, 16"));
    if (flags & (FLAG_COLOUR_TABLE | FLAG_INDIRECT))
        return std::unexpected(FormatError::unsupported("Palm bitmap with a colour table or indirect rows"));
    if (((flags & FLAG_DIRECT_COLOUR) != 0) != (depth == 16))
        return std::unexpected(FormatError::unsupported("Palm bitmap direct colour other than 16-bit"));

    std::uint64_t header_size = 16;
    std::uint32_t transparent_value = transparent_index;
    if (depth == 16) {
        if (data.size() < 24) return std::unexpected(FormatError::truncated("Palm bitmap direct colour info"));
        if (data[16] != 5 || data[17] != 6 || data[18] != 5)
            return std::unexpected(FormatError::unsupported("Palm bitmap 16-bit format other than 5-6-5"));
        transparent_value =
            (std::uint32_t{data[21]} & 0xF8) * 256 + (std::uint32_t{data[22]} & 0xFC) * 8 + data[23] / 8;
        header_size = 24;
    }
    const bool compressed = (flags & FLAG_COMPRESSED) != 0;
    if (compressed && compression > 2)
        return std::unexpected(FormatError::unsupported("Palm bitmap compression other than 0, 1, 2"));
    if ((std::uint64_t{width} * depth + 7) / 8 > row_bytes)
        return std::unexpected(FormatError::damaged("Palm bitmap row bytes below its width"));
    const std::uint64_t row_data = std::uint64_t{row_bytes} * height;
    if (std::uint64_t{width} * height > image::MAX_PIXELS || row_data > image::MAX_ROW_DATA)
        return std::unexpected(FormatError::unsupported("Palm bitmap above 64 MiB"));

    std::vector<std::uint8_t> unpacked;
    bytes::Bytes rows;
    if (!compressed) {
        auto in_place = bytes::slice(data, header_size, row_data);
        if (!in_place) return std::unexpected(rows_truncated());
        rows = *in_place;
    } else {
        // The stored compressed size is not trusted: the data run to the end
        // of the record. The expansion test refuses a claimed size the input
        // cannot produce before anything is reserved.
        if (data.size() < header_size + 2) return std::unexpected(rows_truncated());
        const bytes::Bytes packed = data.subspan(header_size + 2);
        if (row_data > image::MAX_EXPANSION * packed.size()) return std::unexpected(rows_truncated());
        unpacked.reserve(row_data);
        Result<void> r;
        if (compression == 0)
            r = image::unpack_scanline_rows(packed, row_bytes, height, unpacked);
        else if (compression == 1)
            r = image::unpack_rle_rows(packed, row_data, unpacked);
        else
            r = image::unpack_packbits_rows(packed, row_data, depth == 16 ? 2 : 1, unpacked);
        if (!r) return std::unexpected(r.error());
        rows = unpacked;
    }

    image::DecodedImage out;
    out.width = width;
    out.height = height;
    out.rgba.resize(std::size_t{width} * height * 4);
    const bool transparency = (flags & FLAG_TRANSPARENCY) != 0;
    std::uint8_t* px = out.rgba.data();
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* row = rows.data() + std::size_t{y} * row_bytes;
        for (std::uint32_t x = 0; x < width; ++x, px += 4) {
            std::uint32_t raw;
            if (depth == 16) {
                raw = (std::uint32_t{row[x * 2]} << 8) | row[x * 2 + 1];
                const std::uint32_t r = raw >> 11, g = (raw >> 5) & 0x3F, b = raw & 0x1F;
                // The freed low bits take copies of the field's own low bits.
                px[0] = static_cast<std::uint8_t>((r << 3) | (r & 7));
                px[1] = static_cast<std::uint8_t>((g << 2) | (g & 3));
                px[2] = static_cast<std::uint8_t>((b << 3) | (b & 7));
            } else if (depth == 8) {
                raw = row[x];
                px[0] = SYSTEM_PALETTE[raw * 3];
                px[1] = SYSTEM_PALETTE[raw * 3 + 1];
                px[2] = SYSTEM_PALETTE[raw * 3 + 2];
            } else {
                const std::uint32_t bit = x * depth;
                const unsigned max = (1u << depth) - 1;
                raw = (row[bit / 8] >> (8 - depth - bit % 8)) & max;
                // 0 is white, the largest value black.
                const auto grey = static_cast<std::uint8_t>((max - raw) * (255 / max));
                px[0] = px[1] = px[2] = grey;
            }
            px[3] = transparency && raw == transparent_value ? 0 : 255;
        }
    }
    return out;
}

}  // namespace folivex::read::palm
