// Pixel buffers.
#include "engine/images/pixels.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/base/cpu.hpp"
#include "platform/base/fault.hpp"

namespace folivex::images::pixels {

namespace {

std::uint64_t index_of(const PixelBuffer& b, std::uint32_t x, std::uint32_t y) {
    return std::uint64_t{x} + std::uint64_t{y} * b.stride;
}

std::int32_t read_at(const Plane& plane, bool wide, std::uint64_t i) {
    if (!wide) return plane[static_cast<std::size_t>(i)];
    const auto v = static_cast<std::uint16_t>(plane[static_cast<std::size_t>(2 * i)] |
                                              (plane[static_cast<std::size_t>(2 * i + 1)] << 8));
    return static_cast<std::int16_t>(v);
}

}  // namespace

PixResult<PixelBuffer> PixelBuffer::create(std::uint32_t width, std::uint32_t height, std::uint32_t flags) {
    if (width > MAX_SIDE || height > MAX_SIDE) return std::unexpected(TOO_LARGE);
    PixelBuffer b;
    b.flags = flags & (FLAG_RGB | FLAG_WIDE);
    b.width = b.stride = width;
    b.height = b.rows = height;
    b.samples = width * height;  // at most 256 000 000
    // Zero as allocated: no pass over the planes before a decoder fills them.
    b.planes.resize((flags & FLAG_RGB) ? 3 : 1);
    for (auto& plane : b.planes) plane.resize(std::size_t{b.samples} * b.sample_size());
    return b;
}

PixResult<std::int32_t> sample(const PixelBuffer& b, std::uint32_t plane, std::uint32_t x, std::uint32_t y) {
    if (plane >= b.planes.size()) return std::unexpected(NO_PLANE);
    const std::uint64_t i = index_of(b, x, y);
    if (i >= b.samples) return std::unexpected(BAD_POSITION);
    return read_at(b.planes[plane], b.wide(), i);
}

std::int32_t grey_sample(const PixelBuffer& b, std::uint32_t x, std::uint32_t y) {
    const std::uint64_t i = index_of(b, x, y);
    if (i >= b.samples || b.planes.empty()) return 0;
    return read_at(b.planes[0], b.wide(), i);
}

void set_grey_sample(PixelBuffer& b, std::uint32_t x, std::uint32_t y, std::int32_t value) {
    const std::uint64_t i = index_of(b, x, y);
    if (i >= b.samples || b.planes.empty()) return;
    auto& plane = b.planes[0];
    if (b.wide()) {
        plane[static_cast<std::size_t>(2 * i)] = static_cast<std::uint8_t>(value & 0xFF);
        plane[static_cast<std::size_t>(2 * i + 1)] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
    } else {
        plane[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(std::clamp(value, 0, 255));
    }
}

PixResult<PixelBuffer> copy_buffer(const PixelBuffer& source) {
    auto made = PixelBuffer::create(source.width, source.height, source.flags);
    if (!made) return made;
    PixelBuffer& out = *made;
    const std::size_t size = source.sample_size();
    for (std::size_t p = 0; p < out.planes.size() && p < source.planes.size(); ++p) {
        auto& dst = out.planes[p];
        const auto& src = source.planes[p];
        if (source.stride == source.width) {
            std::memcpy(dst.data(), src.data(), std::min(dst.size(), src.size()));
            continue;
        }
        // A row is width samples of the sample size (for 16-bit buffers too).
        const std::size_t row_bytes = std::size_t{source.width} * size;
        for (std::uint32_t row = 0; row < source.height; ++row) {
            const std::size_t from = std::size_t{row} * source.stride * size;
            const std::size_t to = std::size_t{row} * row_bytes;
            if (from + row_bytes > src.size()) fault("a pixel buffer's rows pass its samples");
            std::memcpy(dst.data() + to, src.data() + from, row_bytes);
        }
    }
    if (!source.alpha.empty()) {
        out.alpha.resize(std::size_t{out.samples});
        for (std::uint32_t row = 0; row < source.height; ++row) {
            const std::size_t from = std::size_t{row} * source.stride, to = std::size_t{row} * source.width;
            if (from + source.width > source.alpha.size()) fault("a pixel buffer's alpha rows pass its samples");
            std::memcpy(out.alpha.data() + to, source.alpha.data() + from, source.width);
        }
    }
    out.image_flags = source.image_flags;
    out.transparent_r = source.transparent_r;
    out.transparent_g = source.transparent_g;
    out.transparent_b = source.transparent_b;
    return made;
}

void composite_alpha(PixelBuffer& b, const std::array<std::uint8_t, 3>& background) {
    if (b.alpha.empty()) return;
    if (b.planes.size() >= 3 && !b.wide()) {
        const std::size_t n = std::min<std::size_t>(b.alpha.size(), b.samples);
        for (std::size_t p = 0; p < 3; ++p) {
            std::uint8_t* c = b.planes[p].data();
            const std::uint32_t bg = background[p];
            for (std::size_t i = 0; i < n; ++i) {
                const std::uint32_t a = b.alpha[i];
                if (a == 255) continue;
                c[i] = static_cast<std::uint8_t>((c[i] * a + bg * (255 - a) + 127) / 255);
            }
        }
    }
    b.alpha = Plane{};
}

PixResult<void> read_rgb_row(const PixelBuffer& b, std::uint32_t x, std::uint32_t y, std::uint32_t n,
                             std::span<std::uint8_t> out) {
    if (b.planes.size() < 3) return std::unexpected(NOT_RGB);
    if (x >= b.width || y >= b.height) return std::unexpected(BAD_POSITION);
    n = std::min(n, b.width - x);
    if (out.size() < std::size_t{n} * 3) fault("an RGB row buffer shorter than its pixels");
    const std::size_t size = b.sample_size();
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint64_t at = index_of(b, x + i, y);
        if (at >= b.samples) return std::unexpected(BAD_POSITION);
        for (int p = 0; p < 3; ++p) out[3 * std::size_t{i} + p] = b.planes[p][static_cast<std::size_t>(at * size)];
    }
    return {};
}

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
            if (size == 2) b.planes[p][static_cast<std::size_t>(at * size + 1)] = 0;
        }
    }
}

namespace {

// k x error truncated to 16 bits, then divided by 16 toward zero.
std::int32_t share(std::int32_t k, std::int32_t error) {
    return static_cast<std::int16_t>(static_cast<std::uint32_t>(k * error)) / 16;
}

struct Share {
    std::int64_t dx, dy;
    std::int32_t k;
};

// The neighbours of (x, y) and their weights; at most four.
std::size_t neighbours(std::uint32_t x, std::uint32_t y, Share (&out)[4]) {
    std::size_t n = 0;
    if ((y & 1) != 0) {
        out[n++] = {1, 0, 7};
        if (x > 0) out[n++] = {-1, 1, 3};
        out[n++] = {0, 1, 5};
        out[n++] = {1, 1, 1};
    } else if (x > 0) {
        out[n++] = {-1, 0, 7};
        out[n++] = {1, 1, 3};
        out[n++] = {0, 1, 5};
        out[n++] = {-1, 1, 1};
    } else {
        out[n++] = {1, 1, 3};
        out[n++] = {0, 1, 5};
    }
    return n;
}

}  // namespace

void diffuse_error_grey(PixelBuffer& b, std::uint32_t x, std::uint32_t y, std::int32_t error) {
    Share shares[4];
    const std::size_t n = neighbours(x, y, shares);
    for (std::size_t i = 0; i < n; ++i) {
        const auto nx = static_cast<std::uint32_t>(x + shares[i].dx);
        const auto ny = static_cast<std::uint32_t>(y + shares[i].dy);
        set_grey_sample(b, nx, ny, grey_sample(b, nx, ny) + share(shares[i].k, error));
    }
}

void diffuse_error(PixelBuffer& b, std::uint32_t plane, std::uint32_t x, std::uint32_t y, std::int32_t error) {
    Share shares[4];
    const std::size_t n = neighbours(x, y, shares);
    for (std::size_t i = 0; i < n; ++i) {
        const auto nx = static_cast<std::uint32_t>(x + shares[i].dx);
        const auto ny = static_cast<std::uint32_t>(y + shares[i].dy);
        const auto current = sample(b, plane, nx, ny);
        if (!current) continue;
        const std::int32_t value = *current + share(shares[i].k, error);
        const auto at = static_cast<std::size_t>(index_of(b, nx, ny));
        if (b.wide()) {
            b.planes[plane][2 * at] = static_cast<std::uint8_t>(value);
            b.planes[plane][2 * at + 1] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) >> 8);
        } else {
            b.planes[plane][at] = static_cast<std::uint8_t>(std::clamp(value, 0, 255));
        }
    }
}

namespace {

// One output pixel's span over source columns or rows, in units of 1/out.
struct Span {
    std::uint32_t first, last;  // source indices, inclusive
    std::uint32_t first_weight, last_weight;
};

// The spans over source cells of `factor` samples each, the last cut at
// `in`: output i covers [i in, (i + 1) in) and cell k covers
// [k factor out, min((k + 1) factor, in) out), in units of 1/out. A full
// cell weighs factor x out. For a factor of 1 these are spans(in, out).
std::vector<Span> cell_spans(std::uint32_t in, std::uint32_t out, std::uint32_t factor) {
    std::vector<Span> result(out);
    const std::uint64_t cell = std::uint64_t{factor} * out, limit = std::uint64_t{in} * out;
    for (std::uint32_t i = 0; i < out; ++i) {
        const std::uint64_t start = std::uint64_t{i} * in, end = std::uint64_t{i + 1} * in;
        Span& s = result[i];
        s.first = static_cast<std::uint32_t>(start / cell);
        s.last = static_cast<std::uint32_t>((end - 1) / cell);
        if (s.first == s.last) {
            s.first_weight = s.last_weight = static_cast<std::uint32_t>(end - start);
            continue;
        }
        s.first_weight = static_cast<std::uint32_t>(std::min(limit, (s.first + 1) * cell) - start);
        s.last_weight = static_cast<std::uint32_t>(end - s.last * cell);
    }
    return result;
}

std::vector<Span> spans(std::uint32_t in, std::uint32_t out) {
    std::vector<Span> result(out);
    for (std::uint32_t i = 0; i < out; ++i) {
        const std::uint64_t start = std::uint64_t{i} * in, end = std::uint64_t{i + 1} * in;
        Span& s = result[i];
        s.first = static_cast<std::uint32_t>(start / out);
        s.first_weight = out - static_cast<std::uint32_t>(start % out);
        const auto end_mod = static_cast<std::uint32_t>(end % out);
        s.last = static_cast<std::uint32_t>(end / out) - (end_mod == 0 ? 1 : 0);
        s.last_weight = end_mod == 0 ? out : end_mod;
        if (s.first == s.last) s.first_weight = s.last_weight = std::min(s.first_weight, s.last_weight);
    }
    return result;
}

std::uint32_t weight(const Span& s, std::uint32_t i, std::uint32_t full) {
    if (i == s.first) return s.first_weight;
    if (i == s.last) return s.last_weight;
    return full;
}

std::int32_t read_sample(const PixelBuffer& b, std::uint32_t plane, std::size_t at) {
    if (!b.wide()) return b.planes[plane][at];
    return static_cast<std::int16_t>(b.planes[plane][2 * at] | b.planes[plane][2 * at + 1] << 8);
}

// S / T rounded half up.
std::int64_t rounded_quotient(std::int64_t sum, std::int64_t t) {
    std::int64_t q = sum / t, rem = sum % t;
    if (rem < 0) {
        rem += t;
        --q;
    }
    if (2 * rem >= t) ++q;
    return q;
}

// Sixteen lanes at a time, in the compilers' portable vector types.
using Bytes16 = std::uint8_t __attribute__((vector_size(16)));
using Halves16 = std::uint16_t __attribute__((vector_size(32)));

// One plane of 8-bit samples. The band of source rows of an output row is
// summed down each column first: rows of full weight plainly in 16-bit lanes
// (flushed every 256 rows, before they could overflow), the at most two
// partly covered rows with their weights. Then each output pixel sums its
// columns with the column weights. A column total is at most 255 x H, well
// inside 32 bits.
//
// `full_col` and `full_row` are the weights of a whole source column and
// row, `t` those of one output pixel.
void shrink_plane8(PixelBuffer& b, std::size_t p, const std::vector<Span>& cols, const std::vector<Span>& rows,
                   std::uint32_t w, std::uint32_t h, std::uint32_t full_col, std::uint32_t full_row, std::int64_t t) {
    const std::uint32_t W = b.width;
    std::vector<std::uint32_t> columns(W);
    std::vector<std::uint16_t> plain(W);
    std::uint8_t* plane = b.planes[p].data();
    const auto flush = [&] {
        for (std::uint32_t c = 0; c < W; ++c) columns[c] += std::uint32_t{plain[c]} * full_row;
        std::fill(plain.begin(), plain.end(), 0);
    };
    for (std::uint32_t Y = 0; Y < h; ++Y) {
        const Span& rs = rows[Y];
        std::fill(columns.begin(), columns.end(), 0);
        std::uint32_t pending = 0;
        for (std::uint32_t r = rs.first; r <= rs.last; ++r) {
            const std::uint32_t wr = weight(rs, r, full_row);
            const std::uint8_t* src = plane + std::size_t{r} * b.stride;
            if (wr != full_row) {
                for (std::uint32_t c = 0; c < W; ++c) columns[c] += std::uint32_t{src[c]} * wr;
                continue;
            }
            std::uint16_t* acc = plain.data();
            std::uint32_t c = 0;
            for (; c + 16 <= W; c += 16) {
                Bytes16 bytes;
                std::memcpy(&bytes, src + c, sizeof bytes);
                Halves16 sums;
                std::memcpy(&sums, acc + c, sizeof sums);
                sums += __builtin_convertvector(bytes, Halves16);
                std::memcpy(acc + c, &sums, sizeof sums);
            }
            for (; c < W; ++c) acc[c] = static_cast<std::uint16_t>(acc[c] + src[c]);
            if (++pending == 256) {
                flush();
                pending = 0;
            }
        }
        if (pending != 0) flush();
        std::uint8_t* out = plane + std::size_t{Y} * b.stride;
        for (std::uint32_t X = 0; X < w; ++X) {
            const Span& cs = cols[X];
            std::uint64_t sum = std::uint64_t{columns[cs.first]} * cs.first_weight;
            if (cs.last > cs.first) {
                std::uint64_t inner = 0;
                for (std::uint32_t c = cs.first + 1; c < cs.last; ++c) inner += columns[c];
                sum += inner * full_col + std::uint64_t{columns[cs.last]} * cs.last_weight;
            }
            out[X] = static_cast<std::uint8_t>(
                std::clamp<std::int64_t>(rounded_quotient(static_cast<std::int64_t>(sum), t), 0, 255));
        }
    }
}

}  // namespace

// Separable: each output row sums the horizontal averages of its source
// rows, so every source sample is read once per output row band. Output row
// Y only needs source rows from Y on, and it is written after they are read,
// so the plane can be overwritten in place. Planes of 8-bit samples, the
// only ones the readers make, take a faster path with the same sums.
void shrink_to_width(PixelBuffer& b, std::uint32_t w) {
    const std::uint32_t W = b.width, H = b.height;
    if (w == 0 || w >= W) return;
    const std::uint64_t product = std::uint64_t{w} * H;
    const auto h = static_cast<std::uint32_t>(product / W + (product % W != 0 ? 1 : 0));
    const std::vector<Span> cols = spans(W, w);
    const std::vector<Span> rows = spans(H, h);
    std::vector<std::int64_t> sums(w);
    std::vector<std::int64_t> line(w);
    const std::uint64_t total_col = W, total_row = H;  // the weights of one output pixel: W/w * w, H/h * h
    const auto planes = std::min<std::size_t>(b.planes.size(), 3);
    for (std::size_t p = 0; p < planes; ++p) {
        if (!b.wide()) {
            shrink_plane8(b, p, cols, rows, w, h, w, h, static_cast<std::int64_t>(std::uint64_t{W} * H));
            continue;
        }
        for (std::uint32_t Y = 0; Y < h; ++Y) {
            const Span& rs = rows[Y];
            std::fill(sums.begin(), sums.end(), 0);
            for (std::uint32_t r = rs.first; r <= rs.last; ++r) {
                const std::size_t base = std::size_t{r} * b.stride;
                for (std::uint32_t X = 0; X < w; ++X) {
                    const Span& cs = cols[X];
                    std::int64_t acc = 0;
                    for (std::uint32_t c = cs.first; c <= cs.last; ++c) {
                        acc += std::int64_t{read_sample(b, static_cast<std::uint32_t>(p), base + c)} * weight(cs, c, w);
                    }
                    line[X] = acc;
                }
                const std::int64_t wr = weight(rs, r, h);
                for (std::uint32_t X = 0; X < w; ++X) sums[X] += line[X] * wr;
            }
            const auto t = static_cast<std::int64_t>(total_col * total_row);
            for (std::uint32_t X = 0; X < w; ++X) {
                const std::int64_t q = rounded_quotient(sums[X], t);
                const std::size_t at = std::size_t{Y} * b.stride + X;
                b.planes[p][2 * at] = static_cast<std::uint8_t>(q);
                b.planes[p][2 * at + 1] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(q) >> 8);
            }
        }
    }
    if (w <= MAX_SIDE && h <= MAX_SIDE && h <= H && std::uint64_t{w} * h <= std::uint64_t{b.stride} * b.rows) {
        b.width = w;
        b.height = h;
    }
}

namespace {

// shrink_to_width's height for width w.
std::uint32_t kept_height(std::uint32_t W, std::uint32_t H, std::uint32_t w) {
    const std::uint64_t product = std::uint64_t{w} * H;
    return static_cast<std::uint32_t>(product / W + (product % W != 0 ? 1 : 0));
}

}  // namespace

std::uint32_t reduction_for(std::uint32_t W, std::uint32_t H, std::uint32_t w) {
    if (w == 0 || w >= W) return 1;
    const std::uint64_t h = kept_height(W, H, w);
    for (const std::uint32_t factor : {8u, 4u, 2u}) {
        if (std::uint64_t{w} * factor <= W && h * factor <= H) return factor;
    }
    return 1;
}

namespace {

ReducedAxis reduced_axis(std::uint32_t length, std::uint32_t factor, const std::vector<std::uint32_t>& outs) {
    ReducedAxis a;
    const std::uint32_t cells = (length + factor - 1) / factor;
    for (std::uint32_t c = 0; c < cells; ++c) a.bounds.push_back(double(c) * factor);
    a.bounds.push_back(length);
    // i length / n is correctly rounded, so equal fractions of different
    // sizes give equal bounds.
    for (const std::uint32_t n : outs) {
        for (std::uint32_t i = 1; i < n; ++i) a.bounds.push_back(double(std::uint64_t{i} * length) / n);
    }
    std::sort(a.bounds.begin(), a.bounds.end());
    a.bounds.erase(std::unique(a.bounds.begin(), a.bounds.end()), a.bounds.end());
    a.first.resize(cells + 1);
    for (std::uint32_t c = 0; c < cells; ++c) {
        a.first[c] = static_cast<std::uint32_t>(std::lower_bound(a.bounds.begin(), a.bounds.end(), double(c) * factor) -
                                                a.bounds.begin());
    }
    a.first[cells] = static_cast<std::uint32_t>(a.bounds.size() - 1);
    a.short_last = length % factor != 0;
    return a;
}

// For each output pixel of a side of `length` shrunk to n, the pieces it
// overlaps and by how much (in samples).
struct PieceShare {
    std::uint32_t piece;
    double weight;
};
std::vector<std::vector<PieceShare>> shares_of(const ReducedAxis& a, std::uint32_t length, std::uint32_t n) {
    std::vector<std::vector<PieceShare>> result(n);
    std::uint32_t k = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        const double start = double(std::uint64_t{i} * length) / n, end = double(std::uint64_t{i + 1} * length) / n;
        while (k + 1 < a.pieces() && a.bounds[k + 1] <= start) ++k;
        for (std::uint32_t p = k; p < a.pieces() && a.bounds[p] < end; ++p) {
            const double overlap = std::min(end, a.bounds[p + 1]) - std::max(start, a.bounds[p]);
            if (overlap > 0) result[i].push_back({p, overlap});
        }
    }
    return result;
}

// sums[c] += weight * row[c] for c < n, each term in doubles as written;
// the vector forms make the same products and sums, two or four at a time.
// With `First` the sums start at the products (as they would from zero:
// the products are never -0), so the columns need no clearing.
template <bool First>
void add_weighted(double* sums, const std::uint8_t* row, std::uint32_t n, double weight) {
    std::uint32_t c = 0;
#if defined(__x86_64__)
    const __m128d w = _mm_set1_pd(weight);
    for (; c + 4 <= n; c += 4) {
        std::int32_t four;
        std::memcpy(&four, row + c, 4);
        const __m128i wide =
            _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(four), _mm_setzero_si128()), _mm_setzero_si128());
        const __m128d lo = _mm_mul_pd(w, _mm_cvtepi32_pd(wide)),
                      hi = _mm_mul_pd(w, _mm_cvtepi32_pd(_mm_srli_si128(wide, 8)));
        _mm_storeu_pd(sums + c, First ? lo : _mm_add_pd(_mm_loadu_pd(sums + c), lo));
        _mm_storeu_pd(sums + c + 2, First ? hi : _mm_add_pd(_mm_loadu_pd(sums + c + 2), hi));
    }
#endif
    for (; c < n; ++c) sums[c] = First ? weight * row[c] : sums[c] + weight * row[c];
}

#if defined(__x86_64__)
// The same eight at a time, in 256-bit vectors (multiplies and adds apart,
// never fused, so the sums are the same bits).
template <bool First>
[[gnu::target("avx2")]] void add_weighted_avx2(double* sums, const std::uint8_t* row, std::uint32_t n, double weight) {
    std::uint32_t c = 0;
    const __m256d w = _mm256_set1_pd(weight);
    for (; c + 8 <= n; c += 8) {
        std::int64_t eight;
        std::memcpy(&eight, row + c, 8);
        const __m256i wide = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(eight));
        const __m256d lo = _mm256_mul_pd(w, _mm256_cvtepi32_pd(_mm256_castsi256_si128(wide)));
        const __m256d hi = _mm256_mul_pd(w, _mm256_cvtepi32_pd(_mm256_extracti128_si256(wide, 1)));
        _mm256_storeu_pd(sums + c, First ? lo : _mm256_add_pd(_mm256_loadu_pd(sums + c), lo));
        _mm256_storeu_pd(sums + c + 4, First ? hi : _mm256_add_pd(_mm256_loadu_pd(sums + c + 4), hi));
    }
    add_weighted<First>(sums + c, row + c, n - c, weight);
}
#endif

}  // namespace

void add_weighted_row(double* sums, const std::uint8_t* row, std::uint32_t n, double weight, bool first) {
    if (first)
        add_weighted<true>(sums, row, n, weight);
    else
        add_weighted<false>(sums, row, n, weight);
}

#if defined(__x86_64__)
void add_weighted_row_avx2(double* sums, const std::uint8_t* row, std::uint32_t n, double weight, bool first) {
    if (first)
        add_weighted_avx2<true>(sums, row, n, weight);
    else
        add_weighted_avx2<false>(sums, row, n, weight);
}
#endif

namespace {

// The area averages over pieces of any size, in doubles: an output row
// sums its rows of pieces down each column of pieces with their weights,
// then each output pixel its columns.
void shrink_pieces(PixelBuffer& b, std::size_t p, const std::vector<std::vector<PieceShare>>& cols,
                   const std::vector<std::vector<PieceShare>>& rows, double area) {
    std::vector<double> columns(b.width);
    std::uint8_t* plane = b.planes[p].data();
    const std::size_t w = cols.size();
#if defined(__x86_64__)
    const auto add_row = cpu::features().avx2 ? add_weighted_row_avx2 : add_weighted_row;
#else
    const auto add_row = add_weighted_row;
#endif
    for (std::size_t Y = 0; Y < rows.size(); ++Y) {
        if (rows[Y].empty()) std::fill(columns.begin(), columns.end(), 0.0);
        for (std::size_t i = 0; i < rows[Y].size(); ++i)
            add_row(columns.data(), plane + std::size_t{rows[Y][i].piece} * b.stride, b.width, rows[Y][i].weight,
                    i == 0);
        // In place: output row Y's first piece row is Y or later, and is
        // read before the row is written.
        std::uint8_t* out = plane + Y * b.stride;
        for (std::size_t X = 0; X < w; ++X) {
            double sum = 0;
            for (const PieceShare& c : cols[X]) sum += c.weight * columns[c.piece];
            out[X] = static_cast<std::uint8_t>(std::clamp(std::floor(sum / area + 0.5), 0.0, 255.0));
        }
    }
}

}  // namespace

ReducedLayout reduced_layout(std::uint32_t W, std::uint32_t H, std::uint32_t factor,
                             std::span<const std::uint32_t> widths) {
    std::vector<std::uint32_t> sorted(widths.begin(), widths.end());
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    std::vector<std::uint32_t> ws, hs;
    if (factor > 1 && W > 0 && H > 0) {
        // Each size adds at most its own count of pieces: past (factor - 1)
        // times the cells, the buffer would outgrow the whole image.
        const std::uint64_t cap_x = std::uint64_t{factor - 1} * ((W + factor - 1) / factor);
        const std::uint64_t cap_y = std::uint64_t{factor - 1} * ((H + factor - 1) / factor);
        std::uint64_t sum_x = 0, sum_y = 0;
        for (const std::uint32_t w : sorted) {
            if (w == 0 || std::uint64_t{w} * factor > W) continue;
            const std::uint32_t h = kept_height(W, H, w);
            if (std::uint64_t{h} * factor > H || sum_x + w > cap_x || sum_y + h > cap_y) continue;
            sum_x += w;
            sum_y += h;
            ws.push_back(w);
            hs.push_back(h);
        }
    }
    const std::uint32_t f = std::max(factor, 1u);
    return {reduced_axis(W, f, ws), reduced_axis(H, f, hs)};
}

void shrink_reduced(PixelBuffer& b, std::uint32_t factor, std::uint32_t W, std::uint32_t H, std::uint32_t w,
                    std::span<const std::uint32_t> widths) {
    if (factor <= 1) {
        shrink_to_width(b, w);
        return;
    }
    if (w == 0 || std::uint64_t{w} * factor > W || b.wide()) return;
    const std::uint32_t h = kept_height(W, H, w);
    if (std::uint64_t{h} * factor > H) return;
    const ReducedLayout layout = reduced_layout(W, H, factor, widths);
    if (b.width != layout.cols.pieces() || b.height != layout.rows.pieces()) return;
    const auto planes = std::min<std::size_t>(b.planes.size(), 3);
    if (layout.cols.pieces() == layout.cols.cells() && layout.rows.pieces() == layout.rows.cells()) {
        // One piece a cell: the integer shrink over whole cells.
        const std::vector<Span> cols = cell_spans(W, w, factor);
        const std::vector<Span> rows = cell_spans(H, h, factor);
        for (std::size_t p = 0; p < planes; ++p) {
            shrink_plane8(b, p, cols, rows, w, h, factor * w, factor * h,
                          static_cast<std::int64_t>(std::uint64_t{W} * H));
        }
    } else {
        const auto cols = shares_of(layout.cols, W, w);
        const auto rows = shares_of(layout.rows, H, h);
        const double area = double(W) / w * (double(H) / h);
        for (std::size_t p = 0; p < planes; ++p) shrink_pieces(b, p, cols, rows, area);
    }
    b.width = w;
    b.height = h;
}

}  // namespace folivex::images::pixels
