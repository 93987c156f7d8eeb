// Quantisation and dithering of working copies.
//
// The serpentine pass reads each pixel's current value (with the error its
// neighbours already passed on), finds its target and diffuses the
// difference; it does not store the target, the quantisation pass after it
// does. Even rows run right to left, odd rows left to right, matching the
// neighbour table of the diffusion.
#include "engine/images/image_records.hpp"

#include <algorithm>
#include <array>
#include <span>

#include "format/write/framing.hpp"
#include "platform/base/bytes.hpp"

namespace folivex::images::image_records {

using engine::EngineError;

namespace {

// Indexed directly by an 8-bit grey, so its 256 entries cover every possible input and lookups
// need no range check.
constexpr std::array<std::uint8_t, 256> TONE = {
    0,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,
    1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   2,   3,   4,   5,   6,
    7,   8,   9,   10,  11,  12,  13,  14,  15,  16,  17,  18,  19,  20,  21,  22,  23,  24,  25,  26,  27,  28,
    29,  30,  31,  32,  32,  33,  34,  35,  35,  36,  37,  39,  39,  40,  41,  42,  43,  44,  45,  46,  47,  47,
    48,  49,  50,  51,  52,  53,  54,  55,  56,  57,  58,  58,  59,  60,  61,  62,  63,  64,  65,  66,  67,  68,
    69,  70,  71,  72,  73,  74,  75,  76,  77,  78,  80,  81,  82,  83,  85,  86,  87,  88,  89,  90,  91,  93,
    94,  95,  96,  97,  99,  100, 101, 102, 103, 105, 106, 107, 108, 110, 112, 114, 115, 116, 118, 120, 122, 124,
    126, 128, 130, 132, 134, 136, 138, 140, 143, 145, 147, 149, 152, 154, 156, 159, 161, 164, 166, 169, 171, 174,
    176, 178, 179, 181, 183, 185, 186, 188, 189, 190, 192, 194, 196, 198, 200, 202, 204, 206, 208, 210, 212, 214,
    217, 219, 221, 224, 227, 230, 232, 235, 237, 239, 242, 245, 248, 251, 254, 254, 254, 254, 254, 254, 254, 254,
    254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254,
    254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 255,
};

// The low byte of the sample at linear index x + y * stride, 0 past the end.
std::int32_t current(const pixels::PixelBuffer& b, std::uint32_t plane, std::uint32_t x, std::uint32_t y) {
    // Widened to 64 bits before multiplying, so a tall image with a wide stride cannot wrap round
    // and pass the bounds test below.
    const std::uint64_t at = std::uint64_t{y} * b.stride + x;
    if (at >= b.samples) return 0;
    // Wide samples keep their low byte first, so scaling the index by the sample size lands on the
    // byte wanted for both sample sizes.
    return b.planes[plane][static_cast<std::size_t>(at * b.sample_size())];
}

// target must be the same function the caller later quantises with; otherwise the errors spread
// here would not match the values finally stored. Samples are read at the moment of the visit, so
// diffuse has to write its share into the buffer at once for later pixels to see it.
template <class Target, class Diffuse>
void serpentine(pixels::PixelBuffer& b, std::uint32_t plane, Target target, Diffuse diffuse) {
    for (std::uint32_t y = 0; y < b.height; ++y) {
        for (std::uint32_t i = 0; i < b.width; ++i) {
            const std::uint32_t x = (y & 1) == 0 ? b.width - 1 - i : i;
            const std::int32_t s = current(b, plane, x, y);
            // The error is signed: at depth 1 a sample of 200 has target 255 and passes on -55,
            // while 100 has target 0 and passes on +100.
            diffuse(x, y, s - target(s));
        }
    }
}

// Every sample of plane 0 inside the image through f (low byte in, stored
// as a 16-bit value for wide samples).
template <class F>
void map_grey(pixels::PixelBuffer& b, F f) {
    const std::size_t size = b.sample_size();
    for (std::uint32_t y = 0; y < b.height; ++y) {
        for (std::uint32_t x = 0; x < b.width; ++x) {
            const std::size_t at = (std::size_t{y} * b.stride + x) * size;
            // Positions past the end of the plane are skipped, matching current(), which reads
            // them as 0.
            if (at >= b.planes[0].size()) continue;
            b.planes[0][at] = f(b.planes[0][at]);
            if (size == 2) b.planes[0][at + 1] = 0;
        }
    }
}

// Works in place: all three channels of a sample are read before plane 0 is overwritten. It covers
// every sample of the buffer, including those between the width and the stride.
void to_grey_plane(pixels::PixelBuffer& b) {
    const std::size_t size = b.sample_size();
    for (std::size_t i = 0; i < b.samples; ++i) {
        const std::uint32_t r = b.planes[0][i * size], g = b.planes[1][i * size], bl = b.planes[2][i * size];
        // The weights add up to 255, so the result stays within 0 to 255 and white remains 255.
        // For example (200, 100, 50) gives 31800 / 255 = 124, rounded down.
        b.planes[0][i * size] = static_cast<std::uint8_t>((77 * r + 150 * g + 28 * bl) / 255);
        if (size == 2) b.planes[0][i * size + 1] = 0;
    }
    // The colour planes go only after the loop has read them, and the RGB flag goes with them so
    // that the plane count and the flags still agree.
    b.planes.resize(1);
    b.flags &= ~pixels::FLAG_RGB;
}

// Rows in pieces of at most 512 pixels through f on every sample; a piece
// that cannot be read (a one-plane copy) is left as it is. f depends on the
// sample and its channel alone, so a buffer of 8-bit samples whose rows all
// lie within its samples goes plane by plane through a table of f.
template <class F>
void map_rgb(pixels::PixelBuffer& b, F f) {
    if (b.planes.size() < 3) return;
    // The last row needs only its width, not a full stride. The test for zero height comes first
    // because height - 1 would wrap round on an unsigned zero.
    if (!b.wide() && b.width != 0 && b.height != 0 &&
        std::uint64_t{b.height - 1} * b.stride + b.width <= std::uint64_t{b.samples}) {
        for (std::size_t p = 0; p < 3; ++p) {
            std::array<std::uint8_t, 256> table;
            // f runs 256 times per plane here instead of once per pixel, so it must be free of
            // side effects and of any dependence on position.
            for (std::uint32_t v = 0; v < 256; ++v) table[v] = f(static_cast<std::uint8_t>(v), p);
            std::uint8_t* plane = b.planes[p].data();
            for (std::uint32_t y = 0; y < b.height; ++y) {
                std::uint8_t* row = plane + std::size_t{y} * b.stride;
                for (std::uint32_t x = 0; x < b.width; ++x) row[x] = table[row[x]];
            }
        }
        return;
    }
    std::array<std::uint8_t, 512 * 3> piece;
    for (std::uint32_t y = 0; y < b.height; ++y) {
        // A row 1300 pixels wide is handled as pieces of 512, 512 and 276.
        for (std::uint32_t x = 0; x < b.width; x += 512) {
            const std::uint32_t n = std::min<std::uint32_t>(512, b.width - x);
            const std::span<std::uint8_t> bytes(piece.data(), std::size_t{n} * 3);
            if (!pixels::read_rgb_row(b, x, y, n, bytes)) continue;
            // Samples are interleaved and each piece starts on a whole pixel, so i % 3 is the same
            // channel number that the table path passes as p.
            for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = f(bytes[i], i % 3);
            pixels::write_rgb_row(b, x, y, n, bytes);
        }
    }
}

}  // namespace

std::uint8_t tone_curve(std::uint8_t grey) { return TONE[grey]; }

// Each value returned maps to itself (51 gives 51, 204 gives 204), so quantising a plane twice
// changes nothing more.
std::uint8_t cube_value(std::uint8_t s) {
    if (s <= 25) return 0;
    if (s <= 76) return 51;
    if (s <= 127) return 102;
    if (s <= 177) return 153;
    if (s <= 229) return 204;
    return 255;
}

// Changes the buffer in place. For grey depths the order is fixed: one plane, tone curve,
// dithering, then quantisation, so the errors are measured on toned greys. A depth outside the
// five handled returns success with the buffer untouched.
engine::EngineResult<void> prepare_copy(pixels::PixelBuffer& b, std::uint32_t depth, const ImageWriting& writing) {
    if (depth == 1 || depth == 2 || depth == 4) {
        // shift keeps the top `depth` bits and step spreads the levels evenly up to 255. At depth
        // 2, 150 >> 6 is 2 and becomes 170; at depth 4, 200 >> 4 is 12 and becomes 204.
        const int shift = depth == 1 ? 7 : depth == 2 ? 6 : 4;
        const int step = depth == 1 ? 255 : depth == 2 ? 85 : 17;
        const auto level = [&](std::int32_t s) { return ((s & 0xFF) >> shift) * step; };
        if (b.planes.size() >= 3 && (b.flags & pixels::FLAG_RGB) != 0) to_grey_plane(b);
        if (b.planes.empty()) return {};
        if (writing.tone_curve) map_grey(b, [](std::uint8_t v) { return TONE[v]; });
        if (writing.dither) {
            serpentine(b, 0, level, [&](std::uint32_t x, std::uint32_t y, std::int32_t e) {
                pixels::diffuse_error_grey(b, x, y, e);
            });
        }
        map_grey(b, [&](std::uint8_t v) { return static_cast<std::uint8_t>(level(v)); });
        return {};
    }
    if (depth == 8) {
        if (writing.dither) {
            // The dithering loop indexes planes 0 to 2 directly, so it needs this check; map_rgb
            // tests the plane count itself.
            if (b.planes.size() < 3 || (b.flags & pixels::FLAG_RGB) == 0) {
                return std::unexpected(EngineError::internal("images/image_records: depth 8",
                                                             "a working copy for depth 8 without three colour planes"));
            }
            for (std::uint32_t p = 0; p < 3; ++p) {
                serpentine(
                    b, p, [](std::int32_t s) { return std::int32_t{cube_value(static_cast<std::uint8_t>(s))}; },
                    [&](std::uint32_t x, std::uint32_t y, std::int32_t e) { pixels::diffuse_error(b, p, x, y, e); });
            }
        }
        // Dithering left only adjusted samples behind; this pass puts them on the cube values.
        map_rgb(b, [](std::uint8_t v, std::size_t) { return cube_value(v); });
        return {};
    }
    if (depth == 16) {
        map_rgb(b, [](std::uint8_t v, std::size_t channel) {
            // Green is rounded to a multiple of 4, the other channels to a multiple of 8. The cap
            // matters at the top: 255 would round to 256, which the cast to a byte would turn into
            // 0, so it becomes 252 instead. No dithering happens at this depth, whatever `dither`
            // says.
            if (channel == 1) return static_cast<std::uint8_t>(std::min(252, 4 * ((v + 2) / 4)));
            return static_cast<std::uint8_t>(std::min(248, 8 * ((v + 4) / 8)));
        });
    }
    return {};
}

// Each group: the table header, the 8-byte entries, then the large-image
// items and the scale items, each in entry order.
std::vector<std::vector<std::uint8_t>> write_image_table(std::span<const ImageInfo> entries) {
    constexpr std::size_t GROUP = 512;
    constexpr std::uint8_t MANY_TILES = 0x01, LARGE = 0x10, SCALED = 0x20;
    std::vector<std::vector<std::uint8_t>> records;
    // The group size restarts the items and offsets for each record; 600 entries give one record
    // for 0 to 511 and one for 512 to 599. No entries give no records.
    for (std::size_t first = 0; first < entries.size(); first += GROUP) {
        const auto group = entries.subspan(first, std::min(GROUP, entries.size() - first));
        std::vector<std::uint8_t> fixed, large, scaled;
        for (const ImageInfo& e : group) {
            std::uint8_t flags = e.tiled != 0 ? MANY_TILES : 0;
            // The fixed entry has room for only the low byte of each dimension, and none for the
            // tile shifts, so either need calls for a large item. A width of 300 is stored as 44
            // here and 1 there.
            if (e.width >= 256 || e.height >= 256 || e.tile_shifts != 0) flags |= LARGE;
            if (e.scale != 0) flags |= SCALED;
            fixed.insert(fixed.end(),
                         {flags, 0, static_cast<std::uint8_t>(e.width), static_cast<std::uint8_t>(e.height)});
            bytes::put16(fixed, e.first_tile_record);
            bytes::put16(fixed, e.tile_count);
            if ((flags & LARGE) != 0) {
                // The item carries no entry number; only the flag and the shared order tie it to
                // its entry, so flag and item must be written together. The same holds for the
                // scale items.
                large.insert(large.end(),
                             {static_cast<std::uint8_t>(e.width >> 8), static_cast<std::uint8_t>(e.height >> 8),
                              static_cast<std::uint8_t>(e.tile_shifts), static_cast<std::uint8_t>(e.tile_shifts >> 8)});
            }
            if ((flags & SCALED) != 0) scaled.insert(scaled.end(), {e.scale, 0, 0, 0});
        }
        // A ten-byte header: two fixed bytes, the first and last entry numbers (inclusive), the
        // size of the fixed entries, then the size of all three parts without the header. With at
        // most 16 bytes per entry, a full group totals no more than 8192.
        std::vector<std::uint8_t> payload = {6, 0};
        bytes::put16(payload, first);
        bytes::put16(payload, first + group.size() - 1);
        bytes::put16(payload, fixed.size());
        bytes::put16(payload, fixed.size() + large.size() + scaled.size());
        payload.insert(payload.end(), fixed.begin(), fixed.end());
        payload.insert(payload.end(), large.begin(), large.end());
        payload.insert(payload.end(), scaled.begin(), scaled.end());
        records.push_back(write::framing::frame_record(write::framing::RecordKind::EntryList, payload));
    }
    return records;
}

}  // namespace folivex::images::image_records
