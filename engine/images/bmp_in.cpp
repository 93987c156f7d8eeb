// The BMP reader.
//
// Pixel bytes are addressed by their offset p from bfOffBits and read only
// while p is below the window W = file length - bfOffBits (0 when the pixel
// data would start past the end). The one window that cannot be honoured is
// a pixel area of exactly one byte: it is refused rather than read past the
// end of the file. Rows are stored bottom-up, or top-down when the height
// is negative (uncompressed files only, as the format allows); pixels are
// placed by linear position row * stride + x, so a run that overshoots a row
// continues on the next one, and nothing is written past the buffer's
// samples.
#include "engine/images/bmp_in.hpp"

#include <algorithm>
#include <vector>

#include "engine/images/pixel_budget.hpp"
#include "platform/base/bytes.hpp"

namespace folivex::images::bmp_in {

using engine::EngineError;
using engine::EngineResult;

namespace {

constexpr std::size_t HEADER_SIZE = 54;

EngineError bad() { return EngineError(decoding::BAD_IMAGE); }

EngineError short_window() {
    return EngineError::unsupported("images/bmp_in: pixel data",
                                    "a BMP whose pixel data starts one byte before the end of the file");
}

struct Rgb {
    std::uint8_t r, g, b;
};

// The pixel bytes after bfOffBits, read only below the window.
struct PixelWindow {
    std::span<const std::uint8_t> bytes;  // from bfOffBits to the end of the file
    std::uint32_t size = 0;               // W; 0xFFFFFFFF for the one-byte case
};

// Paletted pixels placed by linear position. Plain pointers and sizes, so
// that a copy held in locals keeps them in registers across the byte stores
// (which may alias anything read through a vector).
struct Painter {
    std::uint8_t *red, *green, *blue;
    std::uint32_t stride, samples;
    const Rgb* palette;
    std::size_t colours;

    Painter(pixels::PixelBuffer& out, const std::vector<Rgb>& p)
        : red(out.planes[0].data()),
          green(out.planes[1].data()),
          blue(out.planes[2].data()),
          stride(out.stride),
          samples(out.samples),
          palette(p.data()),
          colours(p.size()) {}

    void put(std::uint32_t x, std::uint32_t row, std::uint32_t index) const {
        if (index >= colours) return;
        const std::uint32_t at = row * stride + x;  // 32-bit, as the file format's own arithmetic
        if (at >= samples) return;
        const Rgb c = palette[index];
        red[at] = c.r;
        green[at] = c.g;
        blue[at] = c.b;
    }
};

std::uint32_t row_stride(std::uint32_t bits, std::uint32_t w) {
    std::uint64_t bytes = 0;
    switch (bits) {
        case 1:
            bytes = (std::uint64_t{w} + 7) / 8;
            break;
        case 4:
            bytes = (std::uint64_t{w} + 1) / 2;
            break;
        case 8:
            bytes = w;
            break;
        default:
            bytes = std::uint64_t{w} * 3;
            break;
    }
    return static_cast<std::uint32_t>((bytes + 3) & ~std::uint64_t{3});
}

void decode_uncompressed(const PixelWindow& win, std::uint32_t bits, std::uint32_t w, std::uint32_t h, bool top_down,
                         const Painter paint) {
    const std::uint32_t stride = row_stride(bits, w);
    for (std::uint32_t r = 0; r < h; ++r) {
        std::uint32_t p = stride * (top_down ? r : h - 1 - r);
        std::uint32_t x = 0;
        while (x < w && p < win.size) {
            const std::uint8_t byte = win.bytes[p++];
            if (bits == 8) {
                paint.put(x++, r, byte);
            } else if (bits == 4) {
                paint.put(x++, r, byte >> 4);
                if (x < w) paint.put(x++, r, byte & 0x0F);
            } else {
                for (int bit = 7; bit >= 0 && x < w; --bit) paint.put(x++, r, (byte >> bit) & 1);
            }
        }
    }
}

void decode_rle(const PixelWindow& win, bool rle4, std::uint32_t h, const Painter paint) {
    std::uint32_t x = 0, row = h - 1, p = 0;
    const std::uint32_t W = win.size;
    auto pixel = [&](std::uint8_t byte, std::uint32_t i) -> std::uint32_t {
        if (!rle4) return byte;
        return (i & 1) == 0 ? byte >> 4 : byte & 0x0F;
    };
    for (;;) {
        if (p >= W || p + 1 >= W) return;
        const std::uint8_t c = win.bytes[p], v = win.bytes[p + 1];
        p += 2;
        if (c > 0) {
            for (std::uint32_t i = 0; i < c; ++i) paint.put(x++, row, pixel(v, i));
            continue;
        }
        switch (v) {
            case 0:
                if (row == 0) return;
                --row;
                x = 0;
                break;
            case 1:
                return;
            case 2: {
                if (p >= W) return;
                const std::uint8_t dx = win.bytes[p++];
                if (p >= W) return;
                const std::uint8_t dy = win.bytes[p++];
                x += dx;
                row -= dy;
                break;
            }
            default: {
                const std::uint32_t taken = rle4 ? (v + 1u) / 2 : v;
                std::uint8_t byte = 0;
                for (std::uint32_t i = 0; i < v; ++i) {
                    if (!rle4 || (i & 1) == 0) {
                        if (p >= W) return;
                        byte = win.bytes[p++];
                    }
                    paint.put(x++, row, pixel(byte, i));
                }
                if (taken & 1) {
                    if (p >= W) return;
                    ++p;
                }
                break;
            }
        }
    }
}

// Chunks of up to 512 pixels, as the outside library reads them: a chunk
// cut short by the end of the file ends its row. Pixels go straight into
// the planes of the freshly made buffer (stride = width, rows = height).
void decode_direct(std::span<const std::uint8_t> bytes, std::uint32_t off_bits, std::uint32_t w, std::uint32_t h,
                   bool top_down, pixels::PixelBuffer& out) {
    const std::uint32_t stride = row_stride(24, w);
    for (std::uint32_t r = 0; r < h; ++r) {
        std::uint64_t at = static_cast<std::uint32_t>(off_bits + stride * (top_down ? r : h - 1 - r));
        std::uint8_t* red = out.planes[0].data() + std::size_t{r} * out.stride;
        std::uint8_t* green = out.planes[1].data() + std::size_t{r} * out.stride;
        std::uint8_t* blue = out.planes[2].data() + std::size_t{r} * out.stride;
        for (std::uint32_t x = 0; x < w;) {
            const std::uint32_t n = std::min<std::uint32_t>(512, w - x);
            const std::size_t want = std::size_t{n} * 3;
            if (at >= bytes.size() || bytes.size() - at < want) break;
            const std::uint8_t* src = bytes.data() + at;
            for (std::uint32_t i = 0; i < n; ++i) {
                blue[x + i] = src[3 * i];
                green[x + i] = src[3 * i + 1];
                red[x + i] = src[3 * i + 2];
            }
            at += want;
            x += n;
        }
    }
}

}  // namespace

EngineResult<pixels::PixelBuffer> decode(std::span<const std::uint8_t> bytes, decoding::PixelBudget& budget) {
    if (bytes.size() < HEADER_SIZE || bytes[0] != 'B' || bytes[1] != 'M') return std::unexpected(bad());
    const std::uint32_t off_bits = *bytes::le32_at(bytes, 10);
    const std::uint32_t w = *bytes::le32_at(bytes, 18);
    const std::uint32_t stored_h = *bytes::le32_at(bytes, 22);
    const std::uint32_t bits = *bytes::le16_at(bytes, 28);
    const std::uint32_t compression = *bytes::le32_at(bytes, 30);
    // A negative height stores the rows top-down; only uncompressed rows may be.
    const bool top_down = static_cast<std::int32_t>(stored_h) < 0;
    if (top_down && compression != 0) return std::unexpected(bad());
    const std::uint32_t h = top_down ? 0u - stored_h : stored_h;
    const std::uint32_t colours_used = *bytes::le32_at(bytes, 46);
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24) return std::unexpected(bad());

    std::vector<Rgb> palette;
    if (bits != 24) {
        const std::uint32_t full = 1u << bits;
        const std::uint32_t n = colours_used > 0 && colours_used < full ? colours_used : full;
        if (bytes.size() - HEADER_SIZE < std::size_t{n} * 4) return std::unexpected(bad());
        palette.reserve(n);
        for (std::uint32_t i = 0; i < n; ++i) {
            const auto* e = &bytes[HEADER_SIZE + 4 * std::size_t{i}];
            palette.push_back({e[2], e[1], e[0]});
        }
    }

    auto made = decoding::make_buffer(budget, w, h, pixels::FLAG_RGB);
    if (!made) return std::unexpected(made.error());
    pixels::PixelBuffer out = std::move(*made);

    if (bits == 24) {
        if (compression != 0) return std::unexpected(EngineError(engine::Status::PAST_LIMIT));
        if (w != 0 && h != 0) decode_direct(bytes, off_bits, w, h, top_down, out);
        return out;
    }

    const std::uint64_t length = std::min<std::uint64_t>(bytes.size(), 0xFFFFFFFF);
    PixelWindow win;
    if (length >= off_bits) {
        win.bytes = bytes.subspan(off_bits);
        const std::uint64_t rest = length - off_bits;
        win.size = rest == 1 ? 0xFFFFFFFF : static_cast<std::uint32_t>(rest);
    }
    const Painter paint(out, palette);
    const bool rle8 = bits == 8 && compression == 1;
    const bool rle4 = bits == 4 && compression == 2;
    if (rle8 || rle4) {
        if (h == 0 || win.size == 0) return out;
        if (win.size == 0xFFFFFFFF) return std::unexpected(short_window());
        if (win.size == 1) return out;
        decode_rle(win, rle4, h, paint);
        return out;
    }
    if (h == 0 || (bits == 8 && w == 0)) return out;
    if (win.size == 0xFFFFFFFF) return std::unexpected(short_window());
    decode_uncompressed(win, bits, w, h, top_down, paint);
    return out;
}

}  // namespace folivex::images::bmp_in
