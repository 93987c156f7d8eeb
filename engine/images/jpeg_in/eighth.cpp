// A sequential scan decoded at an eighth: each block straight from its codes
// to the pieces of the reduced layout it covers.
//
// A piece's sample is the mean over the piece of the block's cosine sum,
// widened as the whole decode widens chroma (see idct.cpp). The sum is
// separable: the piece in row i and column j of the block's pieces is
//   sum over frequencies (v, u) of F(v, u) Kv[v][i] Kh[u][j],
// F the dequantised coefficient, Kv and Kh each side's means of its basis
// functions over the pieces (EighthSide::kernel). Blocks hold few non-zero
// coefficients, so each is added as it is decoded, with no block of 64
// terms to clear and read back:
//   - a block that is one whole piece both ways needs its DC term alone
//     (the other frequencies' cosines cancel over it), and its AC codes are
//     read past several at a time;
//   - a block cut only across (one whole piece down) needs the frequencies
//     of its first row, v = 0, and one cut only down those of its first
//     column: those lie at zig-zag positions 28 and 35 at most, and the codes
//     after them are read past as above;
//   - a block cut both ways, and a chroma block widened over several cells,
//     sums each coefficient's row of pieces, F Kh[u], into its frequency row
//     v; the rows then meet Kv.
// A side of more pieces than a kernel holds (several kept sizes in one
// layout) takes the general path of place_reduced.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "engine/images/jpeg_in/decoder.hpp"

namespace folivex::images::jpeg_in {

namespace {

using F4 = float __attribute__((vector_size(16)));

// For each zig-zag position, the row of frequencies it lies in, and the
// largest such row up to it.
constexpr std::array<std::uint8_t, 65> MAX_ROW = [] {
    std::array<std::uint8_t, 65> t{};
    std::uint8_t top = 0;
    for (std::size_t k = 0; k < t.size(); ++k) {
        top = std::max<std::uint8_t>(top, ZIGZAG[k] >> 3);
        t[k] = top;
    }
    return t;
}();

// The last zig-zag positions in the first row (v = 0) and the first column
// (u = 0) of frequencies.
constexpr std::uint32_t LAST_OF_ROW = 28, LAST_OF_COLUMN = 35;
static_assert(ZIGZAG[LAST_OF_ROW] == 7 && ZIGZAG[LAST_OF_COLUMN] == 56);

inline F4 splat(float v) { return F4{v, v, v, v}; }

// The side of block `b` (counted in the component's blocks) whose samples
// are widened `ratio` times: cells [b ratio, (b + 1) ratio) of `axis`.
// The sides of `blocks` blocks whose samples are widened `ratio` times:
// block b covers cells [b ratio, (b + 1) ratio) of `axis`.
void make_sides(const pixels::ReducedAxis& axis, const std::vector<std::array<float, 8>>& projections,
                std::uint32_t blocks, std::uint32_t ratio, std::vector<EighthSide>& sides,
                std::vector<EighthSide::Kernel>& kernels) {
    sides.assign(blocks, EighthSide{});
    kernels.clear();
    std::vector<std::size_t> kernel_of(blocks, SIZE_MAX);
    std::size_t plain_kernel = SIZE_MAX;
    for (std::uint32_t b = 0; b < blocks; ++b) {
        EighthSide& s = sides[b];
        const std::uint64_t cell = std::uint64_t{b} * ratio;
        if (cell >= axis.cells()) continue;
        const auto cx = static_cast<std::uint32_t>(cell);
        s.cell = cx;
        s.first = axis.begin(cx);
        s.room = s.first + 4 <= axis.pieces();
        const std::uint32_t count = axis.end(cx, ratio) - s.first;
        if (count > 4) {
            s.kind = EighthSide::MANY;
            continue;
        }
        s.count = static_cast<std::uint8_t>(count);
        s.kind = ratio == 1 && axis.plain(cx, 1) ? EighthSide::PLAIN : EighthSide::CUT;
        if (s.kind == EighthSide::PLAIN && plain_kernel != SIZE_MAX) {
            kernel_of[b] = plain_kernel;
            continue;
        }
        EighthSide::Kernel k{};
        for (std::uint32_t j = 0; j < count; ++j) {
            for (std::uint32_t f = 0; f < 8; ++f) k[f][j] = projections[s.first + j][f];
        }
        kernel_of[b] = kernels.size();
        if (s.kind == EighthSide::PLAIN) plain_kernel = kernels.size();
        kernels.push_back(k);
    }
    for (std::uint32_t b = 0; b < blocks; ++b) {
        if (kernel_of[b] != SIZE_MAX) sides[b].kernel = &kernels[kernel_of[b]];
    }
}

using I4 = std::int32_t __attribute__((vector_size(16)));

// Four pieces' cosine sums as samples: level shifted, rounded, cut to
// 0..255; NaN, from infinities of a damaged file, ends at 0 too.
inline void four_samples(F4 sums, std::uint8_t* four) {
    const F4 s = sums + splat(128.5f);
#if defined(__x86_64__)
    // Capped at 255 first (a NaN stays NaN: the minimum gives its second
    // operand when one is NaN), then truncated: NaN and what lies below
    // the integers come out as the lowest integer, which the two
    // saturating packs take to 0 with everything below 1.
    const __m128i v = _mm_cvttps_epi32(_mm_min_ps(_mm_set1_ps(255.0f), reinterpret_cast<__m128>(s)));
    const __m128i words = _mm_packs_epi32(v, v);
    const int packed = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
    std::memcpy(four, &packed, 4);
#else
    const I4 low = s >= splat(1.0f), high = s < splat(255.0f);
    I4 v = __builtin_convertvector((low & high) ? s : splat(0.0f), I4);
    v = high ? v : I4{255, 255, 255, 255};
    v = low ? v : I4{};
    for (int j = 0; j < 4; ++j) four[j] = static_cast<std::uint8_t>(v[j]);
#endif
}

// One row of pieces: `count` samples from the lanes of `sums`. With
// `room`, four bytes are stored: those past `count` belong to blocks
// placed later.
inline void put_row(std::uint8_t* dst, F4 sums, std::uint32_t count, bool room) {
    std::uint8_t four[4];
    four_samples(sums, four);
    if (room) {
        std::memcpy(dst, four, 4);
        return;
    }
    for (std::uint32_t j = 0; j < count; ++j) dst[j] = four[j];
}

// One column of pieces, `count` of them down.
inline void put_column(std::uint8_t* dst, std::size_t stride, F4 sums, std::uint32_t count) {
    std::uint8_t four[4];
    four_samples(sums, four);
    for (std::uint32_t i = 0; i < count; ++i) dst[i * stride] = four[i];
}

inline F4 kernel(const EighthSide& side, std::uint32_t f) {
    F4 k;
    std::memcpy(&k, (*side.kernel)[f].data(), sizeof k);
    return k;
}

// Keeps one row or column of frequencies: slot[k] says where the
// coefficient at zig-zag position k goes among the eight of that line, 8
// for a coefficient off the line. They are scaled by their quantisation
// once the block is read, eight at a time rather than one by one.
struct LineSink {
    const std::uint8_t* slot;
    std::int32_t line[9];
    void operator()(std::uint32_t k, std::int32_t value) { line[slot[k]] = value; }
    // Position 64 replaces natural index 8, which the first column holds.
    void tail(std::uint32_t k, std::int32_t value) { (*this)(k, value); }
};

constexpr std::array<std::uint8_t, 65> slots(bool row) {
    std::array<std::uint8_t, 65> t{};
    for (std::size_t k = 0; k < t.size(); ++k) {
        const std::uint32_t n = ZIGZAG[k];
        t[k] = static_cast<std::uint8_t>(row ? (n < 8 ? n : 8) : (n % 8 == 0 ? n / 8 : 8));
    }
    return t;
}
constexpr std::array<std::uint8_t, 65> ROW_SLOTS = slots(true), COLUMN_SLOTS = slots(false);

// A line of frequencies as the sum of each one's kernel row, scaled by
// `quant`, the line's quantisation in order.
inline F4 line_sums(const LineSink& sink, const float* quant, const EighthSide& side) {
    I4 low, high;
    std::memcpy(&low, sink.line, sizeof low);
    std::memcpy(&high, sink.line + 4, sizeof high);
    F4 q_low, q_high;
    std::memcpy(&q_low, quant, sizeof q_low);
    std::memcpy(&q_high, quant + 4, sizeof q_high);
    const F4 f_low = __builtin_convertvector(low, F4) * q_low, f_high = __builtin_convertvector(high, F4) * q_high;
    F4 sums{};
#pragma GCC unroll 4
    for (std::uint32_t f = 0; f < 4; ++f) sums += splat(f_low[f]) * kernel(side, f);
#pragma GCC unroll 4
    for (std::uint32_t f = 0; f < 4; ++f) sums += splat(f_high[f]) * kernel(side, 4 + f);
    return sums;
}

// Each zig-zag position's row and column of frequencies.
constexpr std::array<std::uint8_t, 65> ROW_OF = [] {
    std::array<std::uint8_t, 65> t{};
    for (std::size_t k = 0; k < t.size(); ++k) t[k] = ZIGZAG[k] >> 3;
    return t;
}();
constexpr std::array<std::uint8_t, 65> COLUMN_OF = [] {
    std::array<std::uint8_t, 65> t{};
    for (std::size_t k = 0; k < t.size(); ++k) t[k] = ZIGZAG[k] & 7;
    return t;
}();

// The whole block: each coefficient's row of pieces added into its row of
// frequencies. Coefficients short of the last position come through the
// call; those the general decoding step reads (`tail`) may stand at
// position 64, natural index 8, whose value that one replaces.
struct BlockSink {
    const float* quant;
    const EighthSide* col;
    F4 rows[8];
    std::uint32_t last = 0;
    float at[65];  // the terms read, by position; at[2] cleared
    // The rows are cleared one by one: cleared as one they would be a
    // string store, whose start-up outweighs the eight stores.
    BlockSink(const float* q, const EighthSide* c) : quant(q), col(c) {
#pragma GCC unroll 8
        for (F4& r : rows) r = F4{};
        at[2] = 0;
    }
    void operator()(std::uint32_t k, std::int32_t value) { add(k, static_cast<float>(value) * quant[k]); }
    void tail(std::uint32_t k, std::int32_t value) {
        float f = static_cast<float>(value) * quant[k];
        if (k == 64) f -= at[2];
        add(k, f);
    }
    void add(std::uint32_t k, float f) {
        at[k] = f;
        last = k;
        rows[ROW_OF[k]] += splat(f) * kernel(*col, COLUMN_OF[k]);
    }
};

// The general path, for a side of many pieces.
bool place_general(JpegDecoder& d, pixels::PixelBuffer& out, std::uint32_t slot, std::uint32_t ci,
                   const EighthSide& col, const EighthSide& row) {
    alignas(32) std::int32_t coef[64];
    if (!decode_block(d, slot, coef)) return false;
    const Component& c = d.components[ci];
    place_reduced(out, ci, d.layout, d.projections, col.cell, row.cell, coef, d.quant[c.tq].data(), 1, d.hmax / c.h,
                  d.vmax / c.v);
    return true;
}

// The DC term alone.
struct DcSink {
    std::int32_t dc = 0;
    void operator()(std::uint32_t, std::int32_t value) { dc = value; }
};

}  // namespace

void plan_eighth(JpegDecoder& d) {
    for (std::uint32_t i = 0; i < d.ns; ++i) d.eighth.tables[i] = block_tables(d, i);
    const std::uint32_t mcu_cols = ceil_div(d.x, 8 * d.hmax), mcu_rows = ceil_div(d.y, 8 * d.vmax);
    for (std::uint32_t ci = 0; ci < 3; ++ci) {
        auto& cols = d.eighth.cols[ci];
        auto& rows = d.eighth.rows[ci];
        cols.clear();
        rows.clear();
        if (ci >= d.nf) continue;
        const Component& c = d.components[ci];
        for (std::uint32_t k = 0; k < 65; ++k) d.eighth.quant[ci][k] = d.quant[c.tq][ZIGZAG[k]];
        d.eighth.dc_quant[ci] = d.quant[c.tq][0];
        for (std::uint32_t f = 0; f < 8; ++f) {
            d.eighth.line_quant[ci][f] = d.quant[c.tq][f];
            d.eighth.line_quant[ci][8 + f] = d.quant[c.tq][8 * f];
        }
        // Blocks an interleaved scan visits past the component's own are
        // read and left out, as are those of a sampling not widened.
        std::uint32_t block_rows, block_cols;
        component_blocks(d, c, block_rows, block_cols);
        block_cols = std::max(block_cols, mcu_cols * c.h);
        block_rows = std::max(block_rows, mcu_rows * c.v);
        if (widen_for(c.h, c.v, d.hmax, d.vmax, true) == Widen::Drop) {
            cols.assign(block_cols, EighthSide{});
            rows.assign(block_rows, EighthSide{});
            continue;
        }
        const std::uint32_t rh = d.hmax / c.h, rv = d.vmax / c.v;
        make_sides(d.layout.cols, d.projections.cols[std::countr_zero(rh)], block_cols, rh, cols,
                   d.eighth.col_kernels[ci]);
        make_sides(d.layout.rows, d.projections.rows[std::countr_zero(rv)], block_rows, rv, rows,
                   d.eighth.row_kernels[ci]);
    }
    for (std::uint32_t i = 0; i < d.ns; ++i) {
        const std::uint32_t ci = d.scan_slots[i];
        const Component& c = d.components[ci];
        d.eighth.slots[i] = {
            ci, c.h, c.v, d.eighth.cols[ci].data(), d.eighth.rows[ci].data(), d.eighth.quant[ci].data()};
    }
}

namespace {

// One block read and placed; `plane` and `quant` are its component's.
[[gnu::always_inline]] inline bool place_block(JpegDecoder& d, pixels::PixelBuffer& out, std::uint32_t slot,
                                               BlockTables tables, std::uint32_t ci, std::uint8_t* plane,
                                               const float* quant, const EighthSide& col, const EighthSide& row) {
    const std::size_t stride = out.stride;
    const bool left_out = col.kind == EighthSide::OUTSIDE || row.kind == EighthSide::OUTSIDE;
    if (left_out || (col.kind == EighthSide::PLAIN && row.kind == EighthSide::PLAIN)) {
        DcSink sink;
        if (!read_block<0>(d, slot, tables, sink)) return false;
        if (!left_out) plane[std::size_t{row.first} * stride + col.first] = dc_sample(sink.dc, d.eighth.dc_quant[ci]);
        return true;
    }
    if (col.kind == EighthSide::MANY || row.kind == EighthSide::MANY) return place_general(d, out, slot, ci, col, row);
    if (row.kind == EighthSide::PLAIN) {
        // One piece down: the first row of frequencies across the pieces.
        LineSink sink{ROW_SLOTS.data(), {}};
        if (!read_block<LAST_OF_ROW>(d, slot, tables, sink)) return false;
        const F4 sums = line_sums(sink, d.eighth.line_quant[ci].data(), col);
        put_row(plane + std::size_t{row.first} * stride + col.first, sums * splat((*row.kernel)[0][0]), col.count,
                col.room);
        return true;
    }
    if (col.kind == EighthSide::PLAIN) {
        // One piece across: the first column of frequencies down the pieces.
        LineSink sink{COLUMN_SLOTS.data(), {}};
        if (!read_block<LAST_OF_COLUMN>(d, slot, tables, sink)) return false;
        const F4 sums = line_sums(sink, d.eighth.line_quant[ci].data() + 8, row);
        put_column(plane + std::size_t{row.first} * stride + col.first, stride, sums * splat((*col.kernel)[0][0]),
                   row.count);
        return true;
    }
    BlockSink sink(quant, &col);
    if (!read_block<63>(d, slot, tables, sink)) return false;
    const std::uint32_t top = MAX_ROW[sink.last];
    // All four rows of pieces at once, frequency row by frequency row (the
    // kernel is zero past the side's pieces): the loop's length is the
    // block's, not the block's times its rows'.
    F4 sums[4] = {};
    for (std::uint32_t v = 0; v <= top; ++v) {
        const F4 k = kernel(row, v);
#pragma GCC unroll 4
        for (std::uint32_t i = 0; i < 4; ++i) sums[i] += splat(k[i]) * sink.rows[v];
    }
    std::uint8_t* dst = plane + std::size_t{row.first} * stride + col.first;
    for (std::uint32_t i = 0; i < row.count; ++i, dst += stride) put_row(dst, sums[i], col.count, col.room);
    return true;
}

}  // namespace

bool decode_place_eighth(JpegDecoder& d, pixels::PixelBuffer& out, std::uint32_t slot, std::uint32_t ci,
                         std::uint32_t bx, std::uint32_t by) {
    return place_block(d, out, slot, d.eighth.tables[slot], ci, out.planes[ci].data(), d.eighth.quant[ci].data(),
                       d.eighth.cols[ci][bx], d.eighth.rows[ci][by]);
}

bool decode_mcu_eighth(JpegDecoder& d, pixels::PixelBuffer& out, std::uint32_t col, std::uint32_t row) {
    for (std::uint32_t i = 0; i < d.ns; ++i) {
        const EighthPlan::Slot& slot = d.eighth.slots[i];
        const std::uint32_t ci = slot.ci, h = slot.h, v_count = slot.v;
        const EighthSide* cols = slot.cols + col * h;
        const EighthSide* rows = slot.rows + row * v_count;
        std::uint8_t* plane = out.planes[ci].data();
        const float* quant = slot.quant;
        const BlockTables tables = d.eighth.tables[i];
        for (std::uint32_t v = 0; v < v_count; ++v) {
            for (std::uint32_t u = 0; u < h; ++u) {
                if (!place_block(d, out, i, tables, ci, plane, quant, cols[u], rows[v])) return false;
            }
        }
    }
    return true;
}

}  // namespace folivex::images::jpeg_in
