// Palm bitmap decoding: header checks in a fixed order (so a damaged bitmap
// always reports the same error), row unpacking, then conversion to RGBA; and
// the row unpackers of the three compressions.
#include "format/read/palm_bitmap.hpp"

#include <algorithm>
#include <vector>

namespace folivex::read::palm {

namespace {

// The cube gives 108 + 107 entries, the greys 10 and the last five calls 5, so indexes 230 to 255
// keep their zero bytes. Loop order fixes the index: pure red (r 0, g 5, b 5) lands at 108 + 2 * 6
// + 5 = 125.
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

constexpr std::uint16_t FLAG_COLOUR_TABLE = 0x4000;
constexpr std::uint16_t FLAG_TRANSPARENCY = 0x2000;
constexpr std::uint16_t FLAG_INDIRECT = 0x1000;
constexpr std::uint16_t FLAG_DIRECT_COLOUR = 0x0400;

constexpr FormatError rows_truncated() { return FormatError::truncated("Palm bitmap rows"); }

// What the header says of the bitmap, in the units the steps use.
struct BitmapHeader {
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t row_bytes;
    std::uint16_t flags;
    unsigned depth;
    unsigned compression;
    std::uint64_t header_size = 16;
    // Compared with the raw pixel value, before palette or grey conversion; for 16-bit bitmaps it
    // is a packed 5-6-5 colour.
    std::uint32_t transparent_value;
    bool compressed() const { return (flags & FLAG_COMPRESSED) != 0; }
    std::uint64_t row_data() const { return std::uint64_t{row_bytes} * height; }
};

// The header's fields, the kinds of bitmap this reader takes, and the
// 16-bit format's own transparent colour.
Result<BitmapHeader> read_header(bytes::Bytes data) {
    // The reads below up to offset 13 are dereferenced or indexed without a test of their own, so
    // this check must stay first.
    if (data.size() < 16) return std::unexpected(FormatError::truncated("Palm bitmap header"));
    BitmapHeader h;
    h.width = *bytes::be16_at(data, 0);
    h.height = *bytes::be16_at(data, 2);
    h.row_bytes = *bytes::be16_at(data, 4);
    h.flags = *bytes::be16_at(data, 6);
    h.depth = data[8];
    const unsigned version = data[9];
    h.transparent_value = data[12];
    h.compression = data[13];

    if (version != 2) return std::unexpected(FormatError::unsupported("Palm bitmap version other than 2"));
    const unsigned depth = h.depth;
    if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16)
        return std::unexpected(FormatError::unsupported("Palm bitmap depth other than 1, 2, 4, 8, 16"));
    if (h.flags & (FLAG_COLOUR_TABLE | FLAG_INDIRECT))
        return std::unexpected(FormatError::unsupported("Palm bitmap with a colour table or indirect rows"));
    if (((h.flags & FLAG_DIRECT_COLOUR) != 0) != (depth == 16))
        return std::unexpected(FormatError::unsupported("Palm bitmap direct colour other than 16-bit"));
    if (depth == 16) {
        if (data.size() < 24) return std::unexpected(FormatError::truncated("Palm bitmap direct colour info"));
        if (data[16] != 5 || data[17] != 6 || data[18] != 5)
            return std::unexpected(FormatError::unsupported("Palm bitmap 16-bit format other than 5-6-5"));
        // Packs the 8-bit red, green and blue at 21 to 23 the way a pixel is stored, dropping low
        // bits, so that the result can be compared with a raw value: FF, 80, 08 become F800 + 0400
        // + 1 = FC01.
        h.transparent_value =
            (std::uint32_t{data[21]} & 0xF8) * 256 + (std::uint32_t{data[22]} & 0xFC) * 8 + data[23] / 8;
        h.header_size = 24;
    }
    return h;
}

// The compression this reader knows, and a size within the limits.
Result<void> check_size(const BitmapHeader& h) {
    // The compression byte counts only when the flag is set; bitmap_rows relies on this test when
    // it takes whatever is neither 0 nor 1 as PackBits.
    if (h.compressed() && h.compression > 2)
        return std::unexpected(FormatError::unsupported("Palm bitmap compression other than 0, 1, 2"));
    // Bits rounded up to whole bytes: 10 pixels of 4 bits need 5. paint_pixels reads a row by its
    // width without further checks, so a shorter row would send it past the row's end.
    if ((std::uint64_t{h.width} * h.depth + 7) / 8 > h.row_bytes)
        return std::unexpected(FormatError::damaged("Palm bitmap row bytes below its width"));
    // Both limits are needed: a bitmap 1 pixel wide can still claim 65535 bytes per row, which the
    // pixel count alone would not catch.
    if (std::uint64_t{h.width} * h.height > image::MAX_PIXELS || h.row_data() > image::MAX_ROW_DATA)
        return std::unexpected(FormatError::unsupported("Palm bitmap above 64 MiB"));
    return {};
}

// The rows' bytes: in place when stored plainly, else unpacked into
// `unpacked`.
Result<bytes::Bytes> bitmap_rows(bytes::Bytes data, const BitmapHeader& h, std::vector<std::uint8_t>& unpacked) {
    const std::uint64_t row_data = h.row_data();
    if (!h.compressed()) {
        auto in_place = bytes::slice(data, h.header_size, row_data);
        if (!in_place) return std::unexpected(rows_truncated());
        return *in_place;
    }
    // The stored compressed size is not trusted: the data run to the end of
    // the record. The expansion test refuses a claimed size the input cannot
    // produce before anything is reserved.
    if (data.size() < h.header_size + 2) return std::unexpected(rows_truncated());
    const bytes::Bytes packed = data.subspan(h.header_size + 2);
    // Ten packed bytes can claim at most 1280. No compression does better: an RLE pair gives 255
    // bytes from 2, a scan-line flag 8 from 1, a PackBits repeat at most 256 from 3.
    if (row_data > image::MAX_EXPANSION * packed.size()) return std::unexpected(rows_truncated());
    unpacked.reserve(row_data);
    Result<void> r;
    if (h.compression == 0)
        r = image::unpack_scanline_rows(packed, h.row_bytes, h.height, unpacked);
    else if (h.compression == 1)
        r = image::unpack_rle_rows(packed, row_data, unpacked);
    else
        r = image::unpack_packbits_rows(packed, row_data, h.depth == 16 ? 2 : 1, unpacked);
    if (!r) return std::unexpected(r.error());
    // A view into the caller's vector, so that vector must outlive the result and stay unchanged.
    return bytes::Bytes(unpacked);
}

// Each pixel as RGBA: 16-bit 5-6-5 colour, 8-bit through the system
// palette, fewer bits as greys.
void paint_pixels(const BitmapHeader& h, bytes::Bytes rows, std::uint8_t* px) {
    const unsigned depth = h.depth;
    const bool transparency = (h.flags & FLAG_TRANSPARENCY) != 0;
    for (std::uint32_t y = 0; y < h.height; ++y) {
        const std::uint8_t* row = rows.data() + std::size_t{y} * h.row_bytes;
        for (std::uint32_t x = 0; x < h.width; ++x, px += 4) {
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
                // Pixels are packed from the top bit down. At depth 2, pixel 5 starts at bit 10:
                // byte 1, shifted right by 8 - 2 - 2 = 4. The depths left here divide 8, so a
                // pixel never straddles two bytes.
                const std::uint32_t bit = x * depth;
                // 255 / max is exact for these depths (255, 85, 17), so the greys reach both ends:
                // at depth 2, raw 1 gives 2 * 85 = 170.
                const unsigned max = (1u << depth) - 1;
                raw = (row[bit / 8] >> (8 - depth - bit % 8)) & max;
                // 0 is white, the largest value black.
                const auto grey = static_cast<std::uint8_t>((max - raw) * (255 / max));
                px[0] = px[1] = px[2] = grey;
            }
            // Matches the stored value, not the colour: of several palette entries that are black,
            // only the one named turns transparent. The colour bytes stay as painted.
            px[3] = transparency && raw == h.transparent_value ? 0 : 255;
        }
    }
}

}  // namespace

const std::array<std::uint8_t, 768> SYSTEM_PALETTE = make_palette();

Result<image::DecodedImage> decode_bitmap(bytes::Bytes data) {
    const auto h = read_header(data);
    if (!h) return std::unexpected(h.error());
    if (auto sized = check_size(*h); !sized) return std::unexpected(sized.error());
    std::vector<std::uint8_t> unpacked;
    const auto rows = bitmap_rows(data, *h, unpacked);
    if (!rows) return std::unexpected(rows.error());

    image::DecodedImage out;
    out.width = h->width;
    out.height = h->height;
    // Taken only after the rows are known to be complete; check_size caps it at 64 MiB. A zero
    // width or height leaves the pixels empty and is not an error in itself.
    out.rgba.resize(std::size_t{h->width} * h->height * 4);
    paint_pixels(*h, *rows, out.rgba.data());
    return out;
}

}  // namespace folivex::read::palm

namespace folivex::read::image {

using palm::rows_truncated;

// Each row comes as groups of up to 8 bytes behind a flag byte, whose bits from the top say which
// bytes are stored. Flag A0 reads bytes 0 and 2 and repeats the other six from the row above.
Result<void> unpack_scanline_rows(Bytes data, std::uint32_t row_bytes, std::uint32_t row_count,
                                  std::vector<std::uint8_t>& out) {
    std::size_t in = 0;
    for (std::uint32_t row = 0; row < row_count; ++row) {
        const std::size_t row_start = out.size();
        for (std::uint32_t group = 0; group < row_bytes; group += 8) {
            if (in >= data.size()) return std::unexpected(rows_truncated());
            const std::uint8_t flag = data[in++];
            // The last group may be short: with 10 bytes per row the second flag covers 2 bytes
            // and its low six bits are ignored.
            const std::uint32_t n = std::min<std::uint32_t>(8, row_bytes - group);
            for (std::uint32_t j = 0; j < n; ++j) {
                if (flag & (0x80 >> j)) {
                    if (in >= data.size()) return std::unexpected(rows_truncated());
                    out.push_back(data[in++]);
                } else {
                    // A clear bit repeats the byte above; the first row has none.
                    out.push_back(row == 0 ? 0 : out[row_start - row_bytes + group + j]);
                }
            }
        }
    }
    return {};
}

// Takes pairs of count and value. Runs may cross from one row to the next, since only the total is
// checked.
Result<void> unpack_rle_rows(Bytes data, std::uint64_t total, std::vector<std::uint8_t>& out) {
    std::uint64_t written = 0;
    std::size_t in = 0;
    while (written < total) {
        if (data.size() - in < 2) return std::unexpected(rows_truncated());
        // A count of 0 writes nothing but still uses up two input bytes, so the loop ends at the
        // latest when the input does.
        const std::uint8_t count = data[in];
        const std::uint8_t value = data[in + 1];
        in += 2;
        if (count > total - written) return std::unexpected(FormatError::damaged("Palm bitmap RLE run past its rows"));
        out.insert(out.end(), count, value);
        written += count;
    }
    return {};
}

Result<void> unpack_packbits_rows(Bytes data, std::uint64_t total, unsigned element_size,
                                  std::vector<std::uint8_t>& out) {
    const auto past_rows = [] {
        return std::unexpected(FormatError::damaged("Palm bitmap PackBits run past its rows"));
    };
    std::uint64_t written = 0;
    std::size_t in = 0;
    while (written < total) {
        if (in >= data.size()) return std::unexpected(rows_truncated());
        const std::uint8_t h = data[in++];
        if (h == 0x80) continue;
        if (h < 0x80) {
            // The count is in elements: header 2 with 2-byte elements copies 3 of them, 6 bytes.
            const std::uint64_t bytes = (std::uint64_t{h} + 1) * element_size;
            if (data.size() - in < bytes) return std::unexpected(rows_truncated());
            if (bytes > total - written) return past_rows();
            out.insert(out.end(), data.begin() + in, data.begin() + in + bytes);
            in += bytes;
            written += bytes;
        } else {
            // FF repeats the next element 2 times; 81 gives the longest run, 128 times.
            const std::uint64_t repeat = 257 - std::uint64_t{h};
            if (data.size() - in < element_size) return std::unexpected(rows_truncated());
            if (repeat * element_size > total - written) return past_rows();
            for (std::uint64_t k = 0; k < repeat; ++k)
                out.insert(out.end(), data.begin() + in, data.begin() + in + element_size);
            in += element_size;
            written += repeat * element_size;
        }
    }
    return {};
}

}  // namespace folivex::read::image
