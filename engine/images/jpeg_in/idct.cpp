// The inverse DCT, the placement of decoded blocks with their chroma
// widened inside the block, and the YCbCr to RGB conversion.
//
// The inverse DCT is the accurate integer algorithm (Loeffler, Ligtenberg
// and Moschytz) with 13-bit constants and two extra fraction bits between
// the passes, bit for bit the "islow" transform of common decoders. Its
// arithmetic wraps at 32 bits, as damaged files can ask for coefficients
// that overflow; it runs on unsigned lanes so the wrap is defined. Both
// passes work on eight lanes at once (a column pass over rows of lanes, a
// transpose, the same pass over the rows): written out with AVX2 where the
// processor has it, and portably otherwise.
//
// Widening stays inside each block: the first and last output samples copy
// the edge samples instead of looking at the neighbouring block.
//
// The reduced transforms serve an image decoded at a half, a quarter or an
// eighth of its size. A block gives the samples it covers at that size,
// n = 4, 2 or 1 a side times its component's sampling ratio each way. Each
// is the mean over its cell of the block's cosine sum, widened
// first as the whole decode widens chroma inside the block: each sample is
// the mean of the samples of the whole decode it stands for, but for their
// rounding and clipping. A block with no AC terms, or reduced to one
// sample, gives its DC rounded as the full transform rounds it. Chroma thus
// comes out at the output's size straight from its coefficients: widening
// a single chroma sample over 2 x 2 outputs afterwards would smear an edge
// that the whole decode keeps inside its 16-sample span.
//
// The output is laid out in pieces (pixels::reduced_layout): cells of the
// reduced size, split where a pixel of the shrink that follows ends, so
// that an edge inside a cell is weighed on its own side. A piece is the
// mean over exactly its extent. At an eighth that comes from the
// coefficients through each piece's mean of the widened basis functions
// (make_projections); at a half or a quarter from the block's samples as
// the whole decode makes them, a cut sample weighed by its part inside.
// A cell no pixel boundary cuts is one piece, made as before.
//
// Sections of this file
// ---------------------
//   [SECTION] The inverse DCT
//   [SECTION] Chroma widening and block placement
//   [SECTION] YCbCr to RGB
#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "engine/images/jpeg_in/decoder.hpp"
#include "platform/base/cpu.hpp"

namespace folivex::images::jpeg_in {

// [SECTION] The inverse DCT

namespace {

using Lanes = std::uint32_t[8];

constexpr std::uint32_t mul(std::uint32_t a, std::int32_t k) { return a * static_cast<std::uint32_t>(k); }
constexpr std::int32_t sar(std::uint32_t v, int n) { return static_cast<std::int32_t>(v) >> n; }

// One 8-point transform over eight lanes: in[r][lane] is input r of each
// lane; the outputs are the sums before descaling, in out[r][lane].
[[gnu::always_inline]] inline void idct_pass(const std::uint32_t (*in)[8], std::uint32_t (*out)[8]) {
    for (int c = 0; c < 8; ++c) {
        std::uint32_t z2 = in[2][c], z3 = in[6][c];
        std::uint32_t z1 = mul(z2 + z3, 4433);
        const std::uint32_t tmp2 = z1 + mul(z3, -15137);
        const std::uint32_t tmp3 = z1 + mul(z2, 6270);
        z2 = in[0][c];
        z3 = in[4][c];
        const std::uint32_t tmp0 = (z2 + z3) << 13;
        const std::uint32_t tmp1 = (z2 - z3) << 13;
        const std::uint32_t tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3;
        const std::uint32_t tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;

        std::uint32_t o0 = in[7][c], o1 = in[5][c], o2 = in[3][c], o3 = in[1][c];
        std::uint32_t y1 = o0 + o3, y2 = o1 + o2, y3 = o0 + o2, y4 = o1 + o3;
        const std::uint32_t z5 = mul(y3 + y4, 9633);
        o0 = mul(o0, 2446);
        o1 = mul(o1, 16819);
        o2 = mul(o2, 25172);
        o3 = mul(o3, 12299);
        y1 = mul(y1, -7373);
        y2 = mul(y2, -20995);
        y3 = mul(y3, -16069) + z5;
        y4 = mul(y4, -3196) + z5;
        o0 += y1 + y3;
        o1 += y2 + y4;
        o2 += y2 + y3;
        o3 += y1 + y4;

        out[0][c] = tmp10 + o3;
        out[7][c] = tmp10 - o3;
        out[1][c] = tmp11 + o2;
        out[6][c] = tmp11 - o2;
        out[2][c] = tmp12 + o1;
        out[5][c] = tmp12 - o1;
        out[3][c] = tmp13 + o0;
        out[4][c] = tmp13 - o0;
    }
}

}  // namespace

void idct_generic(const std::int32_t* coef, const std::uint16_t* quant, std::uint8_t* out) {
    alignas(32) std::uint32_t in[8][8];
    alignas(32) std::uint32_t sums[8][8];
    alignas(32) std::uint32_t ws[8][8];
    std::uint32_t ac = 0;
    for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c) {
            in[r][c] = static_cast<std::uint32_t>(coef[8 * r + c]) * quant[8 * r + c];
            ac |= (r | c) != 0 ? in[r][c] : 0;
        }
    }
    if (ac == 0) {
        // Only the DC term: both passes give one value for the whole block.
        const std::int32_t v = sar((in[0][0] << 2 << 13) + 131072, 18) + 128;
        std::memset(out, std::clamp(v, 0, 255), 64);
        return;
    }
    idct_pass(in, sums);
    // A column with no AC terms is its DC term times 4; computed through the
    // full pass it is the same except when the products wrap, so it is
    // chosen explicitly.
    for (int c = 0; c < 8; ++c) {
        const bool flat = (in[1][c] | in[2][c] | in[3][c] | in[4][c] | in[5][c] | in[6][c] | in[7][c]) == 0;
        for (int r = 0; r < 8; ++r) {
            const std::uint32_t full = static_cast<std::uint32_t>(sar(sums[r][c] + 1024, 11));
            // Transposed: row r of the column pass is input r of the row pass.
            ws[c][r] = flat ? in[0][c] << 2 : full;
        }
    }
    idct_pass(ws, sums);
    for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c) {
            const std::int32_t v = sar(sums[r][c] + 131072, 18) + 128;
            out[8 * c + r] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
        }
    }
}

#if defined(__x86_64__)

namespace {

using V = __m256i;

[[gnu::target("avx2"), gnu::always_inline]] inline V k(std::int32_t c) { return _mm256_set1_epi32(c); }

// The 8-point transform over eight lanes of 32 bits, wrapping like the
// portable pass.
[[gnu::target("avx2"), gnu::always_inline]] inline void pass_avx2(const V* in, V* out) {
    V z2 = in[2], z3 = in[6];
    V z1 = _mm256_mullo_epi32(_mm256_add_epi32(z2, z3), k(4433));
    const V tmp2 = _mm256_add_epi32(z1, _mm256_mullo_epi32(z3, k(-15137)));
    const V tmp3 = _mm256_add_epi32(z1, _mm256_mullo_epi32(z2, k(6270)));
    z2 = in[0];
    z3 = in[4];
    const V tmp0 = _mm256_slli_epi32(_mm256_add_epi32(z2, z3), 13);
    const V tmp1 = _mm256_slli_epi32(_mm256_sub_epi32(z2, z3), 13);
    const V tmp10 = _mm256_add_epi32(tmp0, tmp3), tmp13 = _mm256_sub_epi32(tmp0, tmp3);
    const V tmp11 = _mm256_add_epi32(tmp1, tmp2), tmp12 = _mm256_sub_epi32(tmp1, tmp2);

    V o0 = in[7], o1 = in[5], o2 = in[3], o3 = in[1];
    V y1 = _mm256_add_epi32(o0, o3), y2 = _mm256_add_epi32(o1, o2);
    V y3 = _mm256_add_epi32(o0, o2), y4 = _mm256_add_epi32(o1, o3);
    const V z5 = _mm256_mullo_epi32(_mm256_add_epi32(y3, y4), k(9633));
    o0 = _mm256_mullo_epi32(o0, k(2446));
    o1 = _mm256_mullo_epi32(o1, k(16819));
    o2 = _mm256_mullo_epi32(o2, k(25172));
    o3 = _mm256_mullo_epi32(o3, k(12299));
    y1 = _mm256_mullo_epi32(y1, k(-7373));
    y2 = _mm256_mullo_epi32(y2, k(-20995));
    y3 = _mm256_add_epi32(_mm256_mullo_epi32(y3, k(-16069)), z5);
    y4 = _mm256_add_epi32(_mm256_mullo_epi32(y4, k(-3196)), z5);
    o0 = _mm256_add_epi32(o0, _mm256_add_epi32(y1, y3));
    o1 = _mm256_add_epi32(o1, _mm256_add_epi32(y2, y4));
    o2 = _mm256_add_epi32(o2, _mm256_add_epi32(y2, y3));
    o3 = _mm256_add_epi32(o3, _mm256_add_epi32(y1, y4));

    out[0] = _mm256_add_epi32(tmp10, o3);
    out[7] = _mm256_sub_epi32(tmp10, o3);
    out[1] = _mm256_add_epi32(tmp11, o2);
    out[6] = _mm256_sub_epi32(tmp11, o2);
    out[2] = _mm256_add_epi32(tmp12, o1);
    out[5] = _mm256_sub_epi32(tmp12, o1);
    out[3] = _mm256_add_epi32(tmp13, o0);
    out[4] = _mm256_sub_epi32(tmp13, o0);
}

[[gnu::target("avx2"), gnu::always_inline]] inline void transpose_avx2(V* r) {
    const V t0 = _mm256_unpacklo_epi32(r[0], r[1]), t1 = _mm256_unpackhi_epi32(r[0], r[1]);
    const V t2 = _mm256_unpacklo_epi32(r[2], r[3]), t3 = _mm256_unpackhi_epi32(r[2], r[3]);
    const V t4 = _mm256_unpacklo_epi32(r[4], r[5]), t5 = _mm256_unpackhi_epi32(r[4], r[5]);
    const V t6 = _mm256_unpacklo_epi32(r[6], r[7]), t7 = _mm256_unpackhi_epi32(r[6], r[7]);
    const V u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
    const V u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
    const V u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
    const V u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
    r[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
    r[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
    r[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
    r[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
    r[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
    r[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
    r[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
    r[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

}  // namespace

[[gnu::target("avx2")]] void idct_avx2(const std::int32_t* coef, const std::uint16_t* quant, std::uint8_t* out) {
    V in[8], sums[8];
    V rest = _mm256_setzero_si256();
    for (int r = 0; r < 8; ++r) {
        const V c = _mm256_loadu_si256(reinterpret_cast<const V*>(coef + 8 * r));
        const V q = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(quant + 8 * r)));
        in[r] = _mm256_mullo_epi32(c, q);
        if (r > 0) rest = _mm256_or_si256(rest, in[r]);
    }
    const V first_ac = _mm256_blend_epi32(in[0], _mm256_setzero_si256(), 1);
    if (_mm256_testz_si256(_mm256_or_si256(rest, first_ac), _mm256_or_si256(rest, first_ac))) {
        const std::uint32_t dc = static_cast<std::uint32_t>(_mm256_cvtsi256_si32(in[0]));
        const std::int32_t v = sar((dc << 2 << 13) + 131072, 18) + 128;
        std::memset(out, std::clamp(v, 0, 255), 64);
        return;
    }
    pass_avx2(in, sums);
    const V flat = _mm256_cmpeq_epi32(rest, _mm256_setzero_si256());
    const V dc4 = _mm256_slli_epi32(in[0], 2);
    for (int r = 0; r < 8; ++r) {
        const V full = _mm256_srai_epi32(_mm256_add_epi32(sums[r], k(1024)), 11);
        sums[r] = _mm256_blendv_epi8(full, dc4, flat);
    }
    transpose_avx2(sums);
    pass_avx2(sums, in);
    for (int r = 0; r < 8; ++r) {
        in[r] = _mm256_add_epi32(_mm256_srai_epi32(_mm256_add_epi32(in[r], k(131072)), 18), k(128));
    }
    // in[c] holds column c of every row; rows come back by a transpose, and
    // the packs saturate to 0..255 as the clamp does.
    transpose_avx2(in);
    const V p01 = _mm256_permute4x64_epi64(_mm256_packs_epi32(in[0], in[1]), 0xD8);
    const V p23 = _mm256_permute4x64_epi64(_mm256_packs_epi32(in[2], in[3]), 0xD8);
    const V p45 = _mm256_permute4x64_epi64(_mm256_packs_epi32(in[4], in[5]), 0xD8);
    const V p67 = _mm256_permute4x64_epi64(_mm256_packs_epi32(in[6], in[7]), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<V*>(out), _mm256_permute4x64_epi64(_mm256_packus_epi16(p01, p23), 0xD8));
    _mm256_storeu_si256(reinterpret_cast<V*>(out + 32), _mm256_permute4x64_epi64(_mm256_packus_epi16(p45, p67), 0xD8));
}

#endif

void idct(const std::int32_t* coef, const std::uint16_t* quant, std::uint8_t* out) {
#if defined(__x86_64__)
    const bool avx2 = cpu::features().avx2;
    if (avx2) {
        idct_avx2(coef, quant, out);
        return;
    }
#endif
    idct_generic(coef, quant, out);
}

namespace {

// The in-block widening of place_block as weights, ignoring its rounding:
// sample t of a block widened `ratio` times (1, 2 or 4) is
// sum over j of widen[t][j] s_j.
std::array<std::array<double, 8>, 32> widening(std::uint32_t ratio) {
    std::array<std::array<double, 8>, 32> w{};
    if (ratio == 1) {
        for (int j = 0; j < 8; ++j) w[j][j] = 1;
    } else if (ratio == 2) {
        for (int j = 0; j < 8; ++j) {
            w[2 * j][j] += 0.75;
            w[2 * j][j == 0 ? 0 : j - 1] += 0.25;
            w[2 * j + 1][j] += 0.75;
            w[2 * j + 1][j == 7 ? 7 : j + 1] += 0.25;
        }
    } else {
        const auto mix = [&](int t, int a, double wa, int b) {
            w[t][a] += wa;
            w[t][b] += 1 - wa;
        };
        w[0][0] = 1;
        for (int j = 0; j < 7; ++j) {
            const int base = 4 * j;
            if (j < 6) {
                mix(base + 1, j, 1, j + 1);
                mix(base + 2, j, 0.75, j + 1);
                mix(base + 3, j, 0.5, j + 1);
                mix(base + 4, j, 0.25, j + 1);
            }
        }
        mix(25, 6, 1, 7);
        mix(26, 6, 0.75, 7);
        mix(27, 6, 0.5, 7);
        mix(28, 6, 0.5, 7);
        mix(29, 6, 0.25, 7);
        w[30][7] = w[31][7] = 1;
    }
    return w;
}

// The widened basis functions: sample x (0 <= x < 8 ratio) of a block
// widened `ratio` times has, for each frequency u, the factor
// sum over j of widen[x][j] C(u) / 2 cos((2j + 1) u pi / 16), C(0) = 1 /
// sqrt 2. Two passes give the 2-D sum's factor C(u) C(v) / 4.
std::array<std::array<double, 8>, 32> widened_basis(std::uint32_t ratio) {
    const double pi = std::acos(-1.0);
    double basis[8][8];
    for (std::uint32_t j = 0; j < 8; ++j) {
        for (std::uint32_t u = 0; u < 8; ++u)
            basis[j][u] = (u == 0 ? 1 / std::sqrt(2.0) : 1.0) / 2 * std::cos((2 * j + 1) * u * pi / 16);
    }
    const auto widen = widening(ratio);
    std::array<std::array<double, 8>, 32> result{};
    for (std::uint32_t x = 0; x < 8 * ratio; ++x) {
        for (std::uint32_t u = 0; u < 8; ++u) {
            for (std::uint32_t j = 0; j < 8; ++j) result[x][u] += widen[x][j] * basis[j][u];
        }
    }
    return result;
}

// Each piece's mean of the widened basis functions of the block it lies in.
std::vector<std::array<float, 8>> axis_projections(const pixels::ReducedAxis& a, std::uint32_t ratio) {
    const auto basis = widened_basis(ratio);
    const double span = 8.0 * ratio;
    std::vector<std::array<float, 8>> result(a.pieces());
    for (std::uint32_t p = 0; p < a.pieces(); ++p) {
        const double origin = std::floor(a.bounds[p] / span) * span;
        const double s = a.bounds[p] - origin, e = a.bounds[p + 1] - origin;
        const auto last = std::min(static_cast<std::uint32_t>(std::ceil(e)), 8 * ratio);
        // Each sample's share of the piece is found once for the eight
        // frequencies; each frequency's sum still runs over the samples in
        // order.
        std::array<double, 8> sums{};
        for (auto x = static_cast<std::uint32_t>(s); x < last; ++x) {
            const double share = std::max(0.0, std::min(e, x + 1.0) - std::max(s, 0.0 + x));
            for (std::uint32_t u = 0; u < 8; ++u) sums[u] += share * basis[x][u];
        }
        for (std::uint32_t u = 0; u < 8; ++u) result[p][u] = static_cast<float>(sums[u] / (e - s));
    }
    return result;
}

// A piece's cosine sum as a sample: level shifted, rounded, cut to 0..255.
inline std::uint8_t projected_sample(float sum) {
    sum += 128.5f;
    // NaN from infinities of a damaged file ends at 0 too.
    return sum >= 1 ? sum < 255 ? static_cast<std::uint8_t>(sum) : 255 : 0;
}

// Eight lanes of floats or 32-bit integers, in whatever vectors the
// processor has.
using Floats8 = float __attribute__((vector_size(32)));
using Ints8 = std::int32_t __attribute__((vector_size(32)));
using Shorts8 = std::uint16_t __attribute__((vector_size(16)));

// Rows of pieces [0, NQ) (NQ = 0: `nq` of them, at most 32) take their
// shares of the rows of frequencies [0, r_end): down[i] across the columns
// of frequencies. `kv` is the first row of pieces' projections.
template <std::uint32_t NQ>
[[gnu::always_inline]] inline void project_down(const std::int32_t* coef, const std::uint16_t* quant,
                                                std::uint32_t r_end, const std::array<float, 8>* kv, std::uint32_t nq,
                                                Floats8* down) {
    constexpr std::uint32_t N = NQ == 0 ? 32 : NQ;
    const std::uint32_t n = NQ == 0 ? nq : NQ;
    Floats8 d[N];
    for (std::uint32_t i = 0; i < n; ++i) d[i] = Floats8{};
    for (std::uint32_t r = 0; r < r_end; ++r) {
        Ints8 row;
        std::memcpy(&row, coef + 8 * r, sizeof row);
        std::uint64_t words[4];
        std::memcpy(words, coef + 8 * r, sizeof words);
        if ((words[0] | words[1] | words[2] | words[3]) == 0) continue;
        Shorts8 q;
        std::memcpy(&q, quant + 8 * r, sizeof q);
        const Floats8 f = __builtin_convertvector(row, Floats8) * __builtin_convertvector(q, Floats8);
        for (std::uint32_t i = 0; i < n; ++i) d[i] += kv[i][r] * f;
    }
    for (std::uint32_t i = 0; i < n; ++i) down[i] = d[i];
}

// At an eighth: each piece of the block the mean over it of the block's
// cosine sum, widened as place_block widens it. The sum is separable: each
// row of pieces first takes its share of every row of frequencies (eight
// columns of frequencies at once), then each piece sums that across its
// columns. Rows of frequencies that are all zero are passed over. In
// floats: the samples are cut to 0..255 before they become integers, so a
// damaged file's huge coefficients stay defined. The vector form gives the
// same sums, in the same order, as the portable one.
[[gnu::always_inline]] inline void project_block(pixels::PixelBuffer& out, std::uint32_t plane,
                                                 const pixels::ReducedLayout& layout, const Projections& proj,
                                                 std::uint32_t cx, std::uint32_t cy, const std::int32_t* coef,
                                                 const std::uint16_t* quant, std::uint32_t rh, std::uint32_t rv) {
    const pixels::ReducedAxis &C = layout.cols, &R = layout.rows;
    const std::uint32_t p0 = C.begin(cx), np = C.end(cx, rh) - p0;
    const std::uint32_t q0 = R.begin(cy), nq = R.end(cy, rv) - q0;
    const auto& kh = proj.cols[std::countr_zero(rh)];
    const auto& kv = proj.rows[std::countr_zero(rv)];
    if (np > 32 || nq > 32 || p0 + np > kh.size() || q0 + nq > kv.size()) return;
    // A block one piece high (or wide) has only its first row (or column)
    // of frequencies to sum over it: the others' cosines cancel over the
    // block.
    const std::uint32_t r_end = rv == 1 && nq == 1 && R.plain(cy, 1) ? 1 : 8;
    const bool first_column = rh == 1 && np == 1 && C.plain(cx, 1);
    Floats8 down[32];
    const std::array<float, 8>* k_down = kv.data() + q0;
    switch (nq) {
        case 1:
            project_down<1>(coef, quant, r_end, k_down, nq, down);
            break;
        case 2:
            project_down<2>(coef, quant, r_end, k_down, nq, down);
            break;
        case 3:
            project_down<3>(coef, quant, r_end, k_down, nq, down);
            break;
        default:
            project_down<0>(coef, quant, r_end, k_down, nq, down);
            break;
    }
    for (std::uint32_t i = 0; i < nq; ++i) {
        std::uint8_t* dst = out.planes[plane].data() + std::size_t{q0 + i} * out.stride + p0;
        for (std::uint32_t j = 0; j < np; ++j) {
            const float* k = kh[p0 + j].data();
            if (first_column) {
                dst[j] = projected_sample(down[i][0] * k[0]);
                continue;
            }
            Floats8 kj;
            std::memcpy(&kj, k, sizeof kj);
            const Floats8 t = down[i] * kj;
            dst[j] = projected_sample(((t[0] + t[1]) + (t[2] + t[3])) + ((t[4] + t[5]) + (t[6] + t[7])));
        }
    }
}

void place_projected_portable(pixels::PixelBuffer& out, std::uint32_t plane, const pixels::ReducedLayout& layout,
                              const Projections& proj, std::uint32_t cx, std::uint32_t cy, const std::int32_t* coef,
                              const std::uint16_t* quant, std::uint32_t rh, std::uint32_t rv) {
    project_block(out, plane, layout, proj, cx, cy, coef, quant, rh, rv);
}

#if defined(__x86_64__)
[[gnu::target("avx2")]] void place_projected_avx2(pixels::PixelBuffer& out, std::uint32_t plane,
                                                  const pixels::ReducedLayout& layout, const Projections& proj,
                                                  std::uint32_t cx, std::uint32_t cy, const std::int32_t* coef,
                                                  const std::uint16_t* quant, std::uint32_t rh, std::uint32_t rv) {
    project_block(out, plane, layout, proj, cx, cy, coef, quant, rh, rv);
}
#endif

void place_projected(pixels::PixelBuffer& out, std::uint32_t plane, const pixels::ReducedLayout& layout,
                     const Projections& proj, std::uint32_t cx, std::uint32_t cy, const std::int32_t* coef,
                     const std::uint16_t* quant, std::uint32_t rh, std::uint32_t rv) {
#if defined(__x86_64__)
    const bool avx2 = cpu::features().avx2;
    if (avx2) {
        place_projected_avx2(out, plane, layout, proj, cx, cy, coef, quant, rh, rv);
        return;
    }
#endif
    place_projected_portable(out, plane, layout, proj, cx, cy, coef, quant, rh, rv);
}

}  // namespace

// [SECTION] Chroma widening and block placement

namespace {

// The edge outputs follow the same formulas with the edge sample as its
// own neighbour: (3 s0 + s0 + 1) >> 2 = s0, and likewise at the end. In the
// 2 x 2 case, with column sums c, the first output (4 c0 + 8) >> 4 is the
// even formula with c0 as its own left neighbour, and the last,
// (4 c7 + 4) >> 4, equals the odd formula's (4 c7 + 7) >> 4 because 4 c7 is
// a multiple of 4. So every output row is one even and one odd formula over
// eight values and their neighbours, which vectorises.
#if defined(__x86_64__)

// Eight 16-bit values with their left and right neighbours, edges repeated.
inline void neighbours(__m128i c, __m128i& left, __m128i& right) {
    const __m128i first = _mm_setr_epi16(-1, 0, 0, 0, 0, 0, 0, 0);
    const __m128i last = _mm_setr_epi16(0, 0, 0, 0, 0, 0, 0, -1);
    left = _mm_or_si128(_mm_slli_si128(c, 2), _mm_and_si128(c, first));
    right = _mm_or_si128(_mm_srli_si128(c, 2), _mm_and_si128(c, last));
}

// 16 bytes: (3 c + left + even_round) >> shift and (3 c + right + odd_round)
// >> shift, interleaved.
inline __m128i widen8(__m128i c, int even_round, int odd_round, int shift) {
    __m128i left, right;
    neighbours(c, left, right);
    const __m128i c3 = _mm_add_epi16(_mm_slli_epi16(c, 1), c);
    const __m128i count = _mm_cvtsi32_si128(shift);
    const __m128i even =
        _mm_srl_epi16(_mm_add_epi16(_mm_add_epi16(c3, left), _mm_set1_epi16(static_cast<short>(even_round))), count);
    const __m128i odd =
        _mm_srl_epi16(_mm_add_epi16(_mm_add_epi16(c3, right), _mm_set1_epi16(static_cast<short>(odd_round))), count);
    return _mm_packus_epi16(_mm_unpacklo_epi16(even, odd), _mm_unpackhi_epi16(even, odd));
}

inline __m128i load8(const std::uint8_t* p) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}

void widen_rows2(const std::uint8_t* block, std::uint8_t* out, std::size_t stride, std::uint32_t rows) {
    for (std::uint32_t r = 0; r < rows; ++r) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + r * stride), widen8(load8(block + 8 * r), 1, 2, 2));
    }
}

void widen_block2x2(const std::uint8_t* in, std::uint8_t* out, std::size_t stride, std::uint32_t rows) {
    __m128i s[8];
    for (int r = 0; r < 8; ++r) s[r] = load8(in + 8 * r);
    for (std::uint32_t o = 0; o < rows; ++o) {
        const std::uint32_t r = o / 2;
        const std::uint32_t n = o % 2 == 0 ? (r == 0 ? 0 : r - 1) : (r == 7 ? 7 : r + 1);
        const __m128i c = _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(s[r], 1), s[r]), s[n]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o * stride), widen8(c, 8, 7, 4));
    }
}

#else

void widen_rows2(const std::uint8_t* block, std::uint8_t* out, std::size_t stride, std::uint32_t rows) {
    for (std::uint32_t r = 0; r < rows; ++r) {
        const std::uint8_t* s = block + 8 * r;
        std::uint8_t* o = out + r * stride;
        for (int j = 0; j < 8; ++j) {
            const int left = s[j == 0 ? 0 : j - 1], right = s[j == 7 ? 7 : j + 1];
            o[2 * j] = static_cast<std::uint8_t>((3 * s[j] + left + 1) >> 2);
            o[2 * j + 1] = static_cast<std::uint8_t>((3 * s[j] + right + 2) >> 2);
        }
    }
}

void widen_block2x2(const std::uint8_t* in, std::uint8_t* out, std::size_t stride, std::uint32_t rows) {
    for (std::uint32_t oy = 0; oy < rows; ++oy) {
        const std::uint32_t r = oy / 2;
        const std::uint32_t n = oy % 2 == 0 ? (r == 0 ? 0 : r - 1) : (r == 7 ? 7 : r + 1);
        int c[8];
        for (int j = 0; j < 8; ++j) c[j] = 3 * in[8 * r + j] + in[8 * n + j];
        std::uint8_t* o = out + oy * stride;
        for (int j = 0; j < 8; ++j) {
            const int left = c[j == 0 ? 0 : j - 1], right = c[j == 7 ? 7 : j + 1];
            o[2 * j] = static_cast<std::uint8_t>((3 * c[j] + left + 8) >> 4);
            o[2 * j + 1] = static_cast<std::uint8_t>((3 * c[j] + right + 7) >> 4);
        }
    }
}

#endif

void widen_row4(const std::uint8_t* s, std::uint8_t* o) {
    o[0] = s[0];
    for (int j = 0; j < 6; ++j) {
        const int a = s[j], b = s[j + 1];
        o[4 * j + 1] = static_cast<std::uint8_t>(a);
        o[4 * j + 2] = static_cast<std::uint8_t>((3 * a + b + 2) >> 2);
        o[4 * j + 3] = static_cast<std::uint8_t>((a + b + 1) >> 1);
        o[4 * j + 4] = static_cast<std::uint8_t>((a + 3 * b + 2) >> 2);
    }
    const int a = s[6], b = s[7];
    o[25] = static_cast<std::uint8_t>(a);
    o[26] = static_cast<std::uint8_t>((3 * a + b + 2) >> 2);
    o[27] = o[28] = static_cast<std::uint8_t>((a + b + 1) >> 1);
    o[29] = static_cast<std::uint8_t>((a + 3 * b + 2) >> 2);
    o[30] = o[31] = static_cast<std::uint8_t>(b);
}

}  // namespace

void upsample_chroma(const std::uint8_t* in, std::uint8_t* out) { widen_block2x2(in, out, 16, 16); }

Widen widen_for(std::uint32_t h, std::uint32_t v, std::uint32_t hmax, std::uint32_t vmax, bool allow_four) {
    if (h == hmax && v == vmax) return Widen::None;
    if (h == 1 && hmax == 2 && v == 1 && vmax == 2) return Widen::Both2;
    if (h == 1 && hmax == 2 && v == vmax) return Widen::Horizontal2;
    if (allow_four && h == 1 && hmax == 4 && v == vmax) return Widen::Horizontal4;
    return Widen::Drop;
}

void place_block(pixels::PixelBuffer& out, std::uint32_t plane, std::uint32_t x, std::uint32_t y,
                 const std::uint8_t* block, Widen widen) {
    if (widen == Widen::Drop || plane >= 3 || y >= out.height || x >= out.width) return;
    const std::uint32_t bw = widen == Widen::None ? 8 : widen == Widen::Horizontal4 ? 32 : 16;
    const std::uint32_t bh = widen == Widen::Both2 ? 16 : 8;
    const std::uint32_t cols = std::min(bw, out.width - x), rows = std::min(bh, out.height - y);
    std::uint8_t* dst = out.planes[plane].data() + std::size_t{y} * out.stride + x;
    const std::size_t stride = out.stride;
    if (widen == Widen::None && cols == 8) {
        for (std::uint32_t r = 0; r < rows; ++r) std::memcpy(dst + r * stride, block + 8 * r, 8);
        return;
    }
    if (cols == 16 && widen == Widen::Both2) {
        widen_block2x2(block, dst, stride, rows);
        return;
    }
    if (cols == 16 && widen == Widen::Horizontal2) {
        widen_rows2(block, dst, stride, rows);
        return;
    }
    // Clipped or four times wide: through a block-sized buffer.
    alignas(16) std::uint8_t wide[16 * 16];
    const std::uint8_t* src = block;
    switch (widen) {
        case Widen::Both2:
            widen_block2x2(block, wide, 16, 16);
            src = wide;
            break;
        case Widen::Horizontal2:
            widen_rows2(block, wide, 16, 8);
            src = wide;
            break;
        case Widen::Horizontal4:
            for (int r = 0; r < 8; ++r) widen_row4(block + 8 * r, wide + 32 * r);
            src = wide;
            break;
        case Widen::None:
        case Widen::Drop:
            break;
    }
    for (std::uint32_t r = 0; r < rows; ++r) std::memcpy(dst + r * stride, src + r * bw, cols);
}

namespace {

// The block's samples as the whole decode makes them, widened: 8 rh
// across, 8 rv down, `8 rh` apart. False for a widening the decoder does
// not make.
bool widened_block(const std::int32_t* coef, const std::uint16_t* quant, std::uint32_t rh, std::uint32_t rv,
                   std::uint8_t* wide) {
    alignas(32) std::uint8_t full[64];
    idct(coef, quant, full);
    const std::uint32_t stride = 8 * rh;
    if (rh == 1 && rv == 1) {
        std::memcpy(wide, full, 64);
    } else if (rh == 2 && rv == 2) {
        widen_block2x2(full, wide, stride, 16);
    } else if (rh == 2 && rv == 1) {
        widen_rows2(full, wide, stride, 8);
    } else if (rh == 4 && rv == 1) {
        for (std::uint32_t r = 0; r < 8; ++r) widen_row4(full + 8 * r, wide + stride * r);
    } else {
        return false;
    }
    return true;
}

// The share of sample t in [s, e).
double overlap(std::uint32_t t, double s, double e) {
    return std::max(0.0, std::min(e, t + 1.0) - std::max(s, 0.0 + t));
}

// A block that a shrink's pixel boundary cuts: its samples made as the
// whole decode makes them, and each piece the weighted mean of those it
// covers, a cut sample by the part of it inside the piece.
void place_pieces(pixels::PixelBuffer& out, std::uint32_t plane, const pixels::ReducedLayout& layout, std::uint32_t cx,
                  std::uint32_t cy, const std::int32_t* coef, const std::uint16_t* quant, std::uint32_t n,
                  std::uint32_t rh, std::uint32_t rv) {
    alignas(32) std::uint8_t wide[32 * 16];
    if (!widened_block(coef, quant, rh, rv, wide)) return;
    const std::uint32_t bw = 8 * rh, bh = 8 * rv, cell = 8 / n;
    const double x0 = double(cx) * cell, y0 = double(cy) * cell;
    const pixels::ReducedAxis &C = layout.cols, &R = layout.rows;
    const std::uint32_t p0 = C.begin(cx), p1 = C.end(cx, n * rh);
    const std::uint32_t q0 = R.begin(cy), q1 = R.end(cy, n * rv);
    double column[32];
    for (std::uint32_t q = q0; q < q1; ++q) {
        const double s = R.bounds[q] - y0, e = R.bounds[q + 1] - y0;
        std::fill(column, column + bw, 0.0);
        const auto top = static_cast<std::uint32_t>(s), bottom = std::min(bh, static_cast<std::uint32_t>(std::ceil(e)));
        for (std::uint32_t t = top; t < bottom; ++t) {
            const double wt = overlap(t, s, e);
            for (std::uint32_t x = 0; x < bw; ++x) column[x] += wt * wide[t * bw + x];
        }
        std::uint8_t* dst = out.planes[plane].data() + std::size_t{q} * out.stride;
        for (std::uint32_t p = p0; p < p1; ++p) {
            const double ps = C.bounds[p] - x0, pe = C.bounds[p + 1] - x0;
            const auto left = static_cast<std::uint32_t>(ps),
                       right = std::min(bw, static_cast<std::uint32_t>(std::ceil(pe)));
            double sum = 0;
            for (std::uint32_t x = left; x < right; ++x) sum += overlap(x, ps, pe) * column[x];
            dst[p] = static_cast<std::uint8_t>(std::clamp(std::floor(sum / ((pe - ps) * (e - s)) + 0.5), 0.0, 255.0));
        }
    }
}

}  // namespace

Projections make_projections(const pixels::ReducedLayout& layout) {
    Projections p;
    for (std::uint32_t r = 0; r < 3; ++r) p.cols[r] = axis_projections(layout.cols, 1u << r);
    for (std::uint32_t r = 0; r < 2; ++r) p.rows[r] = axis_projections(layout.rows, 1u << r);
    return p;
}

void place_reduced(pixels::PixelBuffer& out, std::uint32_t plane, const pixels::ReducedLayout& layout,
                   const Projections& proj, std::uint32_t cx, std::uint32_t cy, const std::int32_t* coef,
                   const std::uint16_t* quant, std::uint32_t n, std::uint32_t rh, std::uint32_t rv) {
    if (plane >= 3 || n > 4 || rh > 4 || rv > 2 || cx >= layout.cols.cells() || cy >= layout.rows.cells()) return;
    const std::uint32_t nh = n * rh, nv = n * rv;
    if (out.width < layout.cols.pieces() || out.height < layout.rows.pieces()) return;
    if (n == 1) {
        place_projected(out, plane, layout, proj, cx, cy, coef, quant, rh, rv);
        return;
    }
    if (!layout.cols.plain(cx, nh) || !layout.rows.plain(cy, nv)) {
        place_pieces(out, plane, layout, cx, cy, coef, quant, n, rh, rv);
        return;
    }
    alignas(32) std::uint8_t block[16 * 8];
    {
        // At a half or a quarter each output sample stands for only a few
        // of the whole decode's, whose rounding (the transform's, the
        // widening's, amplified by the colour conversion) would not average
        // out: they are made as the whole decode makes them and averaged.
        alignas(16) std::uint8_t wide[32 * 16];
        if (!widened_block(coef, quant, rh, rv, wide)) return;
        const std::uint32_t stride = 8 * rh;
        const std::uint32_t cell = 8 / n, area = cell * cell;
        for (std::uint32_t i = 0; i < nv; ++i) {
            for (std::uint32_t j = 0; j < nh; ++j) {
                std::uint32_t sum = area / 2;
                for (std::uint32_t a = 0; a < cell; ++a) {
                    for (std::uint32_t b = 0; b < cell; ++b) sum += wide[(i * cell + a) * stride + j * cell + b];
                }
                block[nh * i + j] = static_cast<std::uint8_t>(sum / area);
            }
        }
    }
    // Plain cells: one piece each, in order, those past the image left out.
    const std::uint32_t x = layout.cols.begin(cx), y = layout.rows.begin(cy);
    const std::uint32_t cols = layout.cols.end(cx, nh) - x, rows = layout.rows.end(cy, nv) - y;
    std::uint8_t* dst = out.planes[plane].data() + std::size_t{y} * out.stride + x;
    for (std::uint32_t r = 0; r < rows; ++r) std::memcpy(dst + r * std::size_t{out.stride}, block + nh * r, cols);
}

// [SECTION] YCbCr to RGB

namespace {

// The conversion is defined in doubles, per pixel:
//   R = Y + 1.402 (Cr - 128), G = Y + -0.34414 (Cb - 128) + -0.71414 (Cr - 128),
//   B = Y + 1.772 (Cb - 128), each cut to 0..255 and rounded half up.
// Y is an integer, so each result is Y + round(t) for the exact term t,
// unless t lies within rounding error of a half. The vector form computes
// t in fixed point with 23 fraction bits (error below 128 units) and sends
// any pixel whose t lands within 256 units of a half to the formula in
// doubles; every other pixel rounds as the doubles do.
struct ColourTerms {
    std::array<double, 256> cr_r{}, cb_g{}, cr_g{}, cb_b{};
    ColourTerms() {
        for (int v = 0; v < 256; ++v) {
            cr_r[v] = 1.402 * (v - 128);
            cb_g[v] = -0.34414 * (v - 128);
            cr_g[v] = -0.71414 * (v - 128);
            cb_b[v] = 1.772 * (v - 128);
        }
    }
};

const ColourTerms& terms() {
    static const ColourTerms t;
    return t;
}

inline std::uint8_t to_byte(double v) {
    if (v < 0) return 0;
    if (v > 255) return 255;
    return static_cast<std::uint8_t>(static_cast<int>(v + 0.5));
}

inline void convert_pixel(const ColourTerms& t, std::uint8_t& p0, std::uint8_t& p1, std::uint8_t& p2) {
    const double luma = p0;
    const std::uint8_t cb = p1, cr = p2;
    p0 = to_byte(luma + t.cr_r[cr]);
    p1 = to_byte(luma + t.cb_g[cb] + t.cr_g[cr]);
    p2 = to_byte(luma + t.cb_b[cb]);
}

void convert_run_doubles(std::uint8_t* r0, std::uint8_t* r1, std::uint8_t* r2, std::uint32_t n) {
    const ColourTerms& t = terms();
    for (std::uint32_t x = 0; x < n; ++x) convert_pixel(t, r0[x], r1[x], r2[x]);
}

#if defined(__x86_64__)

constexpr int FRACTION = 23;
constexpr std::int32_t HALF = 1 << (FRACTION - 1);
constexpr std::int32_t NEAR = 256;

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i near_half(__m256i t) {
    // t holds the term plus a half; it is near a half of the term when its
    // fraction is near 0.
    const __m256i f =
        _mm256_and_si256(_mm256_add_epi32(t, _mm256_set1_epi32(NEAR)), _mm256_set1_epi32((1 << FRACTION) - 1));
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(2 * NEAR), f);
}

[[gnu::target("avx2")]] void convert_run_avx2(std::uint8_t* r0, std::uint8_t* r1, std::uint8_t* r2, std::uint32_t n) {
    const __m256i kr = _mm256_set1_epi32(11760828);   // 1.402 * 2^23
    const __m256i kb = _mm256_set1_epi32(14864613);   // 1.772 * 2^23
    const __m256i kgb = _mm256_set1_epi32(-2886856);  // -0.34414 * 2^23
    const __m256i kgr = _mm256_set1_epi32(-5990641);  // -0.71414 * 2^23
    const __m256i half = _mm256_set1_epi32(HALF), mid = _mm256_set1_epi32(128);
    std::uint32_t x = 0;
    for (; x + 8 <= n; x += 8) {
        const __m256i y = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r0 + x)));
        const __m256i cb =
            _mm256_sub_epi32(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r1 + x))), mid);
        const __m256i cr =
            _mm256_sub_epi32(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r2 + x))), mid);
        const __m256i tr = _mm256_add_epi32(_mm256_mullo_epi32(cr, kr), half);
        const __m256i tb = _mm256_add_epi32(_mm256_mullo_epi32(cb, kb), half);
        const __m256i tg =
            _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(cb, kgb), _mm256_mullo_epi32(cr, kgr)), half);
        const __m256i doubt = _mm256_or_si256(_mm256_or_si256(near_half(tr), near_half(tb)), near_half(tg));
        if (!_mm256_testz_si256(doubt, doubt)) {
            convert_run_doubles(r0 + x, r1 + x, r2 + x, 8);
            continue;
        }
        const __m256i r = _mm256_add_epi32(y, _mm256_srai_epi32(tr, FRACTION));
        const __m256i g = _mm256_add_epi32(y, _mm256_srai_epi32(tg, FRACTION));
        const __m256i b = _mm256_add_epi32(y, _mm256_srai_epi32(tb, FRACTION));
        // Saturating packs cut to 0..255. Each 128-bit half then holds four
        // pixels as r r r r g g g g b b b b b b b b.
        const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(r, g), _mm256_packs_epi32(b, b));
        const __m128i lo = _mm256_castsi256_si128(bytes), hi = _mm256_extracti128_si256(bytes, 1);
        const __m128i rg = _mm_unpacklo_epi32(lo, hi);  // r0-3 r4-7 g0-3 g4-7
        const __m128i bs = _mm_unpackhi_epi32(lo, hi);  // b0-3 b4-7 b0-3 b4-7
        _mm_storel_epi64(reinterpret_cast<__m128i*>(r0 + x), rg);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(r1 + x), _mm_unpackhi_epi64(rg, rg));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(r2 + x), bs);
    }
    convert_run_doubles(r0 + x, r1 + x, r2 + x, n - x);
}

#endif

}  // namespace

void ycbcr_to_rgb(pixels::PixelBuffer& out, std::uint32_t width, std::uint32_t first_row, std::uint32_t end_row) {
#if defined(__x86_64__)
    const bool avx2 = cpu::features().avx2;
#endif
    for (std::uint32_t y = first_row; y < end_row; ++y) {
        const std::size_t row = std::size_t{y} * out.stride;
        if (row >= out.samples) return;
        const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::size_t>(width, out.samples - row));
        std::uint8_t* r0 = out.planes[0].data() + row;
        std::uint8_t* r1 = out.planes[1].data() + row;
        std::uint8_t* r2 = out.planes[2].data() + row;
#if defined(__x86_64__)
        if (avx2) {
            convert_run_avx2(r0, r1, r2, n);
            continue;
        }
#endif
        convert_run_doubles(r0, r1, r2, n);
    }
}

void finish_rows(pixels::PixelBuffer& out, std::uint32_t nf, std::uint32_t width, std::uint32_t first_row,
                 std::uint32_t end_row) {
    if (first_row >= end_row) return;
    if (nf == 3) {
        ycbcr_to_rgb(out, width, first_row, end_row);
        return;
    }
    const std::size_t from = std::min<std::size_t>(std::size_t{first_row} * out.stride, out.samples);
    const std::size_t to = std::min<std::size_t>(std::size_t{end_row} * out.stride, out.samples);
    for (int p = 1; p < 3; ++p)
        std::copy(out.planes[0].begin() + from, out.planes[0].begin() + to, out.planes[p].begin() + from);
}

}  // namespace folivex::images::jpeg_in
