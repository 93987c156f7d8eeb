// Palm bitmap pixel data.
//
// Grey depths store darkness (0 is white), so the packers invert the
// quantised samples; depth 8 maps the 6 x 6 x 6 cube onto the Palm OS system
// palette, whose first 215 entries are the cube without black and whose
// entry 255 is black. The compressions work row by row: scan line codes the
// bytes that differ from the row above, RLE runs of equal bytes, PackBits
// runs and literals of bytes (or of 16-bit pixels at depth 16).
#include "engine/images/palm.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "format/read/palm_bitmap.hpp"
#include "platform/base/bytes.hpp"

namespace folivex::images::palm {

namespace {

// Builds the colour-to-palette table at compile time, indexed 36r + 6g + b with levels 0 to 5. The
// palette counts levels downwards from white and splits blue into two halves of 108 entries, hence
// the inverted rr, gg, bb and the bb / 3 term. White (5, 5, 5) gives 0; pure red (5, 0, 0) gives
// 108 + 0 + 12 + 5 = 125.
constexpr std::array<std::uint8_t, 216> make_cube_table() {
    std::array<std::uint8_t, 216> t{};
    for (int r = 0; r < 6; ++r) {
        for (int g = 0; g < 6; ++g) {
            for (int b = 0; b < 6; ++b) {
                const int rr = 5 - r, gg = 5 - g, bb = 5 - b;
                // Black would come out as 108 + 90 + 12 + 5 = 215, just past the cube's entries,
                // so it is sent to 255 instead.
                const int index = (rr == 5 && gg == 5 && bb == 5) ? 255 : 108 * (bb / 3) + 18 * rr + 6 * (bb % 3) + gg;
                t[36 * r + 6 * g + b] = static_cast<std::uint8_t>(index);
            }
        }
    }
    return t;
}

constexpr std::array<std::uint8_t, 216> CUBE = make_cube_table();

}  // namespace

// Dividing by 51 truncates rather than rounds: 255 alone reaches level 5, and 254 already falls to
// level 4. For (255, 128, 0) the levels are 5, 2, 0, so the lookup is CUBE[192].
std::uint8_t system_palette_index(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return CUBE[36 * (r / 51) + 6 * (g / 51) + b / 51];
}

PalmResult<Bytes> rgb_row(const pixels::PixelBuffer& buffer, std::uint32_t x, std::uint32_t y, std::uint32_t n) {
    Bytes out(std::size_t{n} * 3);
    auto read = pixels::read_rgb_row(buffer, x, y, n, out);
    if (!read) return std::unexpected(read.error());
    // The reader runs first, so its own error is the one reported when both checks would fail.
    if (buffer.width - x < n) return std::unexpected(INTERNAL_CHECK);
    return out;
}

// Takes the first byte of each sample of plane 0, whatever the sample size. Position errors are
// told apart from a run that is too long for the row.
PalmResult<Bytes> grey_row(const pixels::PixelBuffer& buffer, std::uint32_t x, std::uint32_t y, std::uint32_t n) {
    if (buffer.planes.empty()) return std::unexpected(pixels::NO_PLANE);
    if (x >= buffer.width || y >= buffer.height) return std::unexpected(pixels::BAD_POSITION);
    // The subtraction cannot wrap, because x was found to be below the width just above.
    if (buffer.width - x < n) return std::unexpected(INTERNAL_CHECK);
    Bytes out(n);
    const std::size_t size = buffer.sample_size();
    // The stride counts samples, not bytes; the sample size is multiplied in per pixel. With
    // stride 100, two-byte samples and (3, 1), the start is 103 and the first byte read is 206.
    const std::uint64_t start = std::uint64_t{y} * buffer.stride + x;
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint64_t at = (start + i) * size;
        // A plane shorter than its dimensions promise yields 0 for the absent samples instead of
        // failing the row.
        out[i] = at < buffer.planes[0].size() ? buffer.planes[0][static_cast<std::size_t>(at)] : 0;
    }
    return out;
}

PalmResult<Bytes> pack_mono(const pixels::PixelBuffer& buffer, std::uint32_t x, std::uint32_t y, std::uint32_t n) {
    auto row = grey_row(buffer, x, y, n);
    if (!row) return row;
    Bytes out((n + 7) / 8, 0);
    for (std::uint32_t i = 0; i < n; ++i) {
        // Only a sample of exactly 0 becomes a black bit; there is no threshold, so a sample of 1
        // is already white. With n = 10, a black pixel 9 sets 0x40 in the second byte.
        if ((*row)[i] == 0) out[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
    }
    return out;
}

namespace {

// Grey rows of 2 or 4 bits a pixel: each pixel's top bits, leftmost pixel in
// the high bits, inverted (Palm grey runs from white to black); the bits
// past the row's last pixel stay white.
template <std::uint32_t Bits>
PalmResult<Bytes> pack_grey(const pixels::PixelBuffer& buffer, std::uint32_t x, std::uint32_t y, std::uint32_t n) {
    constexpr std::uint32_t per_byte = 8 / Bits;
    // 0xC0 for 2 bits, 0xF0 for 4: the mask keeps the sample's top bits, which the shift by Bits *
    // k then moves to the pixel's place.
    constexpr std::uint8_t top = static_cast<std::uint8_t>(0xFF << (8 - Bits));
    auto row = grey_row(buffer, x, y, n);
    if (!row) return row;
    Bytes out((n + per_byte - 1) / per_byte, 0);
    for (std::size_t byte = 0; byte < out.size(); ++byte) {
        std::uint8_t v = 0;
        for (std::uint32_t k = 0; k < per_byte && byte * per_byte + k < n; ++k)
            v |= static_cast<std::uint8_t>(((*row)[byte * per_byte + k] & top) >> (Bits * k));
        // Inverting the whole byte at once turns brightness into darkness. At 2 bits, samples 255,
        // 0, 128, 64 collect as 0xC9 and are stored as 0x36, that is 0, 3, 1, 2.
        out[byte] = static_cast<std::uint8_t>(~v);
    }
    return out;
}

}  // namespace

PalmResult<Bytes> pack_grey2(const pixels::PixelBuffer& buffer, std::uint32_t x, std::uint32_t y, std::uint32_t n) {
    return pack_grey<2>(buffer, x, y, n);
}

PalmResult<Bytes> pack_grey4(const pixels::PixelBuffer& buffer, std::uint32_t x, std::uint32_t y, std::uint32_t n) {
    return pack_grey<4>(buffer, x, y, n);
}

PalmResult<Bytes> pack_colour8(const pixels::PixelBuffer& buffer, std::uint32_t x, std::uint32_t y, std::uint32_t n) {
    auto row = rgb_row(buffer, x, y, n);
    if (!row) return row;
    Bytes out(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        out[i] = system_palette_index((*row)[3 * i], (*row)[3 * i + 1], (*row)[3 * i + 2]);
    }
    return out;
}

PalmResult<Bytes> pack_rgb565(const pixels::PixelBuffer& buffer, std::uint32_t x, std::uint32_t y, std::uint32_t n) {
    auto row = rgb_row(buffer, x, y, n);
    if (!row) return row;
    Bytes out(std::size_t{n} * 2);
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint8_t r = (*row)[3 * i], g = (*row)[3 * i + 1], b = (*row)[3 * i + 2];
        // The pixel is stored high byte first, with green split 3 + 3 across the two bytes. (255,
        // 128, 8) becomes 0xFC, 0x01.
        out[2 * i] = static_cast<std::uint8_t>((r & 0xF8) | (g >> 5));
        out[2 * i + 1] = static_cast<std::uint8_t>((((g >> 2) & 7) << 5) | (b >> 3));
    }
    return out;
}

// On failure, the rows and runs already written stay in out.
PalmResult<void> pack_rows(Bytes& out, std::int32_t offset, std::uint32_t row_bytes, std::uint32_t x0, std::uint32_t y0,
                           std::uint32_t width, std::uint32_t height, const pixels::PixelBuffer& buffer,
                           Packer packer) {
    std::int64_t row_start = offset;
    for (std::uint32_t y = y0; y < y0 + height; ++y) {
        std::int64_t p = row_start;
        for (std::uint32_t x = x0; x < x0 + width;) {
            // 256 pixels fill whole bytes at every depth, so each run but the row's last ends on a
            // byte edge and the next can be appended without merging bits.
            const std::uint32_t n = std::min<std::uint32_t>(256, x0 + width - x);
            auto bytes = packer(buffer, x, y, n);
            if (!bytes) return std::unexpected(bytes.error());
            // Writing may start at the end of out but not beyond it. If row_bytes exceeds the
            // packed row, out must already be large enough: from an empty out, 3 packed bytes with
            // row_bytes 4 put the second row at 4, past size 3, and fail.
            if (p < 0 || static_cast<std::uint64_t>(p) > out.size()) return std::unexpected(OUT_OF_RANGE);
            const std::size_t at = static_cast<std::size_t>(p);
            if (out.size() < at + bytes->size()) out.resize(at + bytes->size(), 0);
            std::copy(bytes->begin(), bytes->end(), out.begin() + static_cast<std::ptrdiff_t>(at));
            p += static_cast<std::int64_t>(bytes->size());
            x += n;
        }
        row_start += row_bytes;
    }
    return {};
}

// Computes the length encode_scan_line would produce without building it; compress_bitmap relies
// on the two agreeing. The first row counts in full, and each row adds one flag byte per 8 bytes
// begun. Two rows of 10 bytes with one difference take 4 + 10 + 1 = 15.
std::size_t scan_line_size(const std::uint8_t* rows, std::uint32_t row_bytes, std::uint32_t height) {
    if (height == 0) return 0;
    std::size_t size = std::size_t{height} * ((row_bytes + 7) / 8) + row_bytes;
    for (std::uint32_t y = 1; y < height; ++y) {
        const std::uint8_t* row = rows + std::size_t{y} * row_bytes;
        const std::uint8_t* above = row - row_bytes;
        for (std::uint32_t i = 0; i < row_bytes; ++i) size += row[i] != above[i];
    }
    return size;
}

Bytes encode_scan_line(const std::uint8_t* rows, std::uint32_t row_bytes, std::uint32_t height) {
    Bytes out;
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* row = rows + std::size_t{y} * row_bytes;
        // The first row has no predecessor, so it points at itself to avoid an address before the
        // buffer; the y == 0 test below then codes all its bytes.
        const std::uint8_t* above = y > 0 ? row - row_bytes : row;
        for (std::uint32_t g = 0; g < row_bytes; g += 8) {
            const std::uint32_t n = std::min<std::uint32_t>(8, row_bytes - g);
            // The flag byte's place is kept as an index, since push_back may move the storage
            // before the flags are known.
            const std::size_t flag_at = out.size();
            out.push_back(0);
            std::uint8_t flags = 0;
            for (std::uint32_t j = 0; j < n; ++j) {
                if (y == 0 || row[g + j] != above[g + j]) {
                    flags |= static_cast<std::uint8_t>(0x80 >> j);
                    out.push_back(row[g + j]);
                }
            }
            out[flag_at] = flags;
        }
    }
    return out;
}

// Writes (count, value) pairs. Runs stop at 255 to fit the count byte and never cross a row: 300
// equal bytes become 255, v, 45, v.
Bytes encode_rle(const std::uint8_t* rows, std::uint32_t row_bytes, std::uint32_t height) {
    Bytes out;
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* row = rows + std::size_t{y} * row_bytes;
        for (std::uint32_t i = 0; i < row_bytes;) {
            std::uint32_t n = 1;
            while (n < 255 && i + n < row_bytes && row[i + n] == row[i]) ++n;
            out.push_back(static_cast<std::uint8_t>(n));
            out.push_back(row[i]);
            i += n;
        }
    }
    return out;
}

// Counts are in units, not bytes. With two-byte units row_bytes must be even, as an odd last byte
// is not coded.
Bytes encode_packbits(const std::uint8_t* rows, std::uint32_t row_bytes, std::uint32_t height, bool two_byte_units) {
    const std::uint32_t unit = two_byte_units ? 2 : 1;
    Bytes out;
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* row = rows + std::size_t{y} * row_bytes;
        const std::uint32_t units = row_bytes / unit;
        auto same = [&](std::uint32_t a, std::uint32_t b) {
            return std::memcmp(row + a * unit, row + b * unit, unit) == 0;
        };
        // Requires at to be below units, or the unsigned subtraction wraps; both callers ensure
        // it. Pairs are left inside literals, and only three equal units start a run.
        auto run_of_three = [&](std::uint32_t at) { return units - at >= 3 && same(at, at + 1) && same(at, at + 2); };
        for (std::uint32_t i = 0; i < units;) {
            if (run_of_three(i)) {
                std::uint32_t count = 3;
                while (count < 127 && i + count < units && same(i, i + count)) ++count;
                // A run's header is 1 - count as a signed byte: 3 gives 0xFE, 127 gives 0x82.
                // Literal headers, count - 1, stay within 0 to 126, so the top bit tells the two
                // apart. A A B B B is coded as 0x01 A A, 0xFE B.
                out.push_back(static_cast<std::uint8_t>(1 - static_cast<int>(count)));
                out.insert(out.end(), row + i * unit, row + (i + 1) * unit);
                i += count;
                continue;
            }
            std::uint32_t count = 1;
            while (count < 127 && i + count < units && !run_of_three(i + count)) ++count;
            out.push_back(static_cast<std::uint8_t>(count - 1));
            out.insert(out.end(), row + i * unit, row + (i + count) * unit);
            i += count;
        }
    }
    return out;
}

// The bitmap must be the last thing in record, because anything after its rows is cut off when
// compression is kept.
std::size_t compress_bitmap(Bytes& record, std::size_t at, std::size_t header_size, std::uint32_t row_bytes,
                            std::uint32_t height, std::uint32_t depth) {
    const std::size_t raw = std::size_t{row_bytes} * height;
    const std::uint8_t* rows = record.data() + at + header_size;
    const std::size_t scan = scan_line_size(rows, row_bytes, height);
    Bytes rle = encode_rle(rows, row_bytes, height);
    Bytes packbits = encode_packbits(rows, row_bytes, height, depth == 16);
    const std::size_t m = std::min({scan, rle.size(), packbits.size()});
    // The 2 extra bytes are the size field before the data. Without a gain the record is left
    // untouched; with one, the result is shorter than the raw rows, so it fits in their place.
    if (m + 2 >= raw) return header_size + raw;
    Bytes chosen;
    std::uint8_t type = 0;
    // On a tie scan line wins over RLE, and RLE over PackBits.
    if (scan == m) {
        chosen = encode_scan_line(rows, row_bytes, height);
    } else if (rle.size() == m) {
        chosen = std::move(rle);
        type = 1;
    } else {
        chosen = std::move(packbits);
        type = 2;
    }
    const std::size_t size = m + 2;
    std::uint8_t* h = record.data() + at;
    h[6] |= read::palm::FLAG_COMPRESSED >> 8;
    h[13] = type;
    const std::uint32_t next = *bytes::be16_at(record, at + 10);
    if (next != 0) {
        // A nonzero link to the next bitmap is in 4-byte words and is rounded up: 16 header bytes
        // plus 21 of data give 10 words. The record itself ends at byte 37, with no padding added
        // here.
        const std::size_t words = (header_size + size + 3) / 4;
        bytes::put16(record, at + 10, static_cast<std::uint32_t>(words));
    }
    std::uint8_t* data = record.data() + at + header_size;
    // The stored size includes its own 2 bytes. Overwriting the rows is fine now, since chosen
    // holds a separate copy.
    bytes::put16(record, at + header_size, static_cast<std::uint32_t>(size));
    std::copy(chosen.begin(), chosen.end(), data + 2);
    record.resize(at + header_size + size);
    return header_size + size;
}

}  // namespace folivex::images::palm
