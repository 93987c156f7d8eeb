// Pixel buffers.
#include "engine/conv/pix.hpp"

#include <algorithm>
#include <cstring>

#include "platform/base/fault.hpp"

namespace folivex::conv::pix {

namespace {

// Counts samples, not bytes: callers double it for wide buffers. With a stride of 8, position (3,
// 2) gives 3 + 2 * 8 = 19. The sum is made in 64 bits so that a large y cannot wrap round to a
// small index before the caller compares it with the sample count.
std::uint64_t index_of(const PixelBuffer& b, std::uint32_t x, std::uint32_t y) {
    return std::uint64_t{x} + std::uint64_t{y} * b.stride;
}

// Wide samples are stored low byte first and read as signed: the bytes FF FF give -1, while a
// narrow FF gives 255. The index is not checked here, so callers test it against the sample count
// first.
std::int32_t read_at(const std::vector<std::uint8_t>& plane, bool wide, std::uint64_t i) {
    if (!wide) return plane[static_cast<std::size_t>(i)];
    const auto v = static_cast<std::uint16_t>(plane[static_cast<std::size_t>(2 * i)] |
                                              (plane[static_cast<std::size_t>(2 * i + 1)] << 8));
    return static_cast<std::int16_t>(v);
}

}  // namespace

// Planes start zeroed and packed, with stride equal to width and rows equal to height. FLAG_RGB
// gives three planes, otherwise there is one; flag bits other than FLAG_RGB and FLAG_WIDE are
// dropped. The side check comes before the multiplication and keeps it within 32 bits.
PixResult<PixelBuffer> PixelBuffer::create(std::uint32_t width, std::uint32_t height, std::uint32_t flags) {
    if (width > MAX_SIDE || height > MAX_SIDE) return std::unexpected(TOO_LARGE);
    PixelBuffer b;
    b.flags = flags & (FLAG_RGB | FLAG_WIDE);
    b.width = b.stride = width;
    b.height = b.rows = height;
    b.samples = width * height;  // at most 256 000 000
    b.planes.assign((flags & FLAG_RGB) ? 3 : 1, std::vector<std::uint8_t>(std::size_t{b.samples} * b.sample_size(), 0));
    return b;
}

PixResult<std::int32_t> sample(const PixelBuffer& b, std::uint32_t plane, std::uint32_t x, std::uint32_t y) {
    if (plane >= b.planes.size()) return std::unexpected(NO_PLANE);
    const std::uint64_t i = index_of(b, x, y);
    if (i >= b.samples) return std::unexpected(BAD_POSITION);
    return read_at(b.planes[plane], b.wide(), i);
}

// The lenient counterpart of sample: a position past the samples reads as 0 instead of giving an
// error.
std::int32_t grey_sample(const PixelBuffer& b, std::uint32_t x, std::uint32_t y) {
    const std::uint64_t i = index_of(b, x, y);
    if (i >= b.samples || b.planes.empty()) return 0;
    return read_at(b.planes[0], b.wide(), i);
}

void set_grey_sample(PixelBuffer& b, std::uint32_t x, std::uint32_t y, std::int32_t value) {
    const std::uint64_t i = index_of(b, x, y);
    if (i >= b.samples || b.planes.empty()) return;
    auto& plane = b.planes[0];
    // A wide buffer keeps the low 16 bits unclamped, so -1 is stored as FF FF and reads back as
    // -1. A narrow one clamps: 300 becomes 255 and -1 becomes 0.
    if (b.wide()) {
        plane[static_cast<std::size_t>(2 * i)] = static_cast<std::uint8_t>(value & 0xFF);
        plane[static_cast<std::size_t>(2 * i + 1)] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
    } else {
        plane[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(std::clamp(value, 0, 255));
    }
}

// The copy is always packed, whatever the stride of the source, because create makes it so.
PixResult<PixelBuffer> copy_buffer(const PixelBuffer& source) {
    auto made = PixelBuffer::create(source.width, source.height, source.flags);
    if (!made) return made;
    PixelBuffer& out = *made;
    const std::size_t size = source.sample_size();
    for (std::size_t p = 0; p < out.planes.size() && p < source.planes.size(); ++p) {
        auto& dst = out.planes[p];
        const auto& src = source.planes[p];
        if (source.stride == source.width) {
            // With no padding at the row ends the plane goes over in one piece. The smaller size
            // is taken because the source may hold more rows than its height.
            std::memcpy(dst.data(), src.data(), std::min(dst.size(), src.size()));
            continue;
        }
        // A row is width samples of the sample size (for 16-bit buffers too).
        const std::size_t row_bytes = std::size_t{source.width} * size;
        for (std::uint32_t row = 0; row < source.height; ++row) {
            // Source rows are a stride apart, copied rows only a width apart: with 8-bit samples,
            // stride 16 and width 10, row 1 moves from byte 16 to byte 10.
            const std::size_t from = std::size_t{row} * source.stride * size;
            const std::size_t to = std::size_t{row} * row_bytes;
            if (from + row_bytes > src.size()) fault("a pixel buffer's rows pass its samples");
            std::memcpy(dst.data() + to, src.data() + from, row_bytes);
        }
    }
    // create knows nothing of these fields, so they are carried over by hand; a new field of
    // PixelBuffer that must survive a copy belongs here too.
    out.image_flags = source.image_flags;
    out.transparent_r = source.transparent_r;
    out.transparent_g = source.transparent_g;
    out.transparent_b = source.transparent_b;
    return made;
}

// Interleaves planes 0, 1 and 2 into three bytes a pixel. A run past the row end is cut short
// without an error, and the output bytes after the cut are left untouched.
PixResult<void> read_rgb_row(const PixelBuffer& b, std::uint32_t x, std::uint32_t y, std::uint32_t n,
                             std::span<std::uint8_t> out) {
    if (b.planes.size() < 3) return std::unexpected(NOT_RGB);
    if (x >= b.width || y >= b.height) return std::unexpected(BAD_POSITION);
    // The subtraction cannot wrap, since x is already known to be below the width. The span has to
    // hold only the shortened run.
    n = std::min(n, b.width - x);
    if (out.size() < std::size_t{n} * 3) fault("an RGB row buffer shorter than its pixels");
    const std::size_t size = b.sample_size();
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint64_t at = index_of(b, x + i, y);
        if (at >= b.samples) return std::unexpected(BAD_POSITION);
        // For wide samples this takes the first byte of the pair, the low one.
        for (int p = 0; p < 3; ++p) out[3 * std::size_t{i} + p] = b.planes[p][static_cast<std::size_t>(at * size)];
    }
    return {};
}

// The reverse of read_rgb_row, except that a buffer without three planes or a position outside it
// is skipped silently, since there is no result to carry an error.
void write_rgb_row(PixelBuffer& b, std::uint32_t x, std::uint32_t y, std::uint32_t n,
                   std::span<const std::uint8_t> src) {
    if (b.planes.size() < 3 || x >= b.width || y >= b.height) return;
    n = std::min(n, b.width - x);
    if (n == 0) return;
    if (src.size() < std::size_t{n} * 3) fault("an RGB row buffer shorter than its pixels");
    const std::size_t size = b.sample_size();
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint64_t at = index_of(b, x + i, y);
        if (at >= b.samples) return;
        for (int p = 0; p < 3; ++p) {
            b.planes[p][static_cast<std::size_t>(at * size)] = src[3 * std::size_t{i} + p];
            // Clearing the high byte keeps a wide sample within 0 to 255; a leftover one would
            // change its value or its sign.
            if (size == 2) b.planes[p][static_cast<std::size_t>(at * size + 1)] = 0;
        }
    }
}

}  // namespace folivex::conv::pix
