// PalmDoc reading: record 0, stored and LZ77 text, page starts and dates.
//
// The whole text is decoded once at opening into one buffer whose size is
// bounded before it is taken (by the record sizes and, for LZ77, by five times
// the file length), so hostile record 0 values cannot make us allocate more
// than a small multiple of the file. Records are independent (each one's
// back-references stay inside its own output), so a large text is decoded on
// several threads, each into its own slice of that buffer.
#include "format/read/palmdoc.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <thread>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "format/read/match_copy.hpp"
#include "platform/base/bytes.hpp"
#include "platform/base/cpu.hpp"
#include "platform/base/thread.hpp"
#include "platform/base/utf8.hpp"

namespace folivex::read::doc {

namespace {

constexpr std::uint16_t STORED = 1;
constexpr std::uint16_t LZ77 = 2;
constexpr std::uint64_t RECORD0_SIZE = 16;
constexpr std::uint64_t DEFAULT_RECORD_SIZE = 4096;

// The fast loop reads the input in spans of 64 bytes: it needs this much
// input from the start of a span (the span, then a literal copy of up to 15
// bytes past it or a run of 8 raw bytes behind a token at its end), and
// before each step as many bytes of output room as the step's plain
// literals plus this margin (copies are whole 16-byte pieces).
constexpr std::size_t SPAN = 64;
constexpr std::size_t FAST_IN = SPAN + 16;
constexpr std::size_t FAST_OUT = 16;
// The longest distance of a back-reference (11 bits).
constexpr std::size_t MAX_DISTANCE = 0x7FF;

// Texts shorter than this are decoded on the calling thread: starting
// threads would cost more than it saves.
constexpr std::uint64_t PARALLEL_MIN_TEXT = 4u << 20;
constexpr std::uint64_t TEXT_PER_THREAD = 2u << 20;

inline std::uint64_t load8(const std::uint8_t* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}
inline void store8(std::uint8_t* p, std::uint64_t w) { std::memcpy(p, &w, 8); }
inline void copy16(std::uint8_t* dst, const std::uint8_t* src) { std::memcpy(dst, src, 16); }

// The two bytes of each space pair (0xC0..0xFF), indexed by its low six bits,
// padded so that a 16-byte copy from any of them stays inside.
constexpr auto SPACE_PAIRS = [] {
    std::array<std::uint8_t, 2 * 64 + 16> pairs{};
    for (unsigned i = 0; i < 64; ++i) {
        pairs[2 * i] = 0x20;
        pairs[2 * i + 1] = static_cast<std::uint8_t>(0x40 + i);
    }
    return pairs;
}();

// Two bit masks over the 64 bytes at p, bit i for p[i]: `stops` marks every
// byte that is not a plain literal (0x09..0x7F), `matches` those that
// would start a back-reference (0x80..0xBF).
struct SpanMasks {
    std::uint64_t stops;
    std::uint64_t matches;
};

inline SpanMasks span_masks(const std::uint8_t* p) {
    SpanMasks m{0, 0};
#if defined(__SSE2__)
    // Signed bytes: plain literals are the ones above 8, back-reference
    // starts the ones below -64.
    const __m128i eight = _mm_set1_epi8(8);
    const __m128i space_pair = _mm_set1_epi8(static_cast<char>(0xC0));
    for (unsigned j = 0; j < SPAN / 16; ++j) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * j));
        const auto plain = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpgt_epi8(v, eight)));
        const auto match = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpgt_epi8(space_pair, v)));
        m.stops |= std::uint64_t{~plain & 0xFFFFu} << (16 * j);
        m.matches |= std::uint64_t{match} << (16 * j);
    }
#else
    // Per word: a byte's top bit marks it, then one multiplication gathers
    // the eight top bits in memory order. The subtraction cannot borrow
    // across bytes because every byte has its top bit forced on first.
    constexpr std::uint64_t HIGH = 0x8080808080808080u;
    constexpr std::uint64_t NINES = 0x0909090909090909u;
    constexpr std::uint64_t GATHER = 0x0102040810204080u;
    for (unsigned j = 0; j < SPAN / 8; ++j) {
        std::uint64_t w = load8(p + 8 * j);
        if constexpr (std::endian::native == std::endian::big) w = std::byteswap(w);
        const std::uint64_t stop = ~(~w & ((w | HIGH) - NINES)) & HIGH;
        const std::uint64_t match = w & ~(w << 1) & HIGH;
        m.stops |= ((stop >> 7) * GATHER >> 56) << (8 * j);
        m.matches |= ((match >> 7) * GATHER >> 56) << (8 * j);
    }
#endif
    return m;
}

// Picks `if_set` when `cond` is not zero, else `if_clear`, without a branch:
// which of the two a token is, text mispredicts about one time in four, and
// the compiler would otherwise branch.
template <class T>
inline T pick(std::size_t cond, T if_set, T if_clear) {
#if defined(__x86_64__) && defined(__GNUC__)
    asm("test %[c], %[c]\n\tcmovnz %[a], %[b]" : [b] "+r"(if_clear) : [c] "r"(cond), [a] "r"(if_set) : "cc");
    return if_clear;
#else
    return cond ? if_set : if_clear;
#endif
}

// Where a span of the fast loop ended: all of it taken, the output too near
// its end for the next step (the careful loop goes on from there), or a
// back-reference before the record.
struct SpanEnd {
    enum Kind : std::uint8_t { Done, Full, Before } kind;
    std::size_t r;  // bytes of the span taken
    std::size_t o;  // output length after them
};

// One span of the fast loop, from output length o >= 8. ROOMY: the output
// has room for anything 64 input bytes can give (each gives at most five,
// plus a copy's overshoot), so no step checks it.
template <bool ROOMY>
inline SpanEnd fast_span(const std::uint8_t* const base, std::uint8_t* const out, std::size_t o,
                         const std::size_t limit) {
    const SpanMasks masks = span_masks(base);
    const std::uint64_t stops = masks.stops | std::uint64_t{1} << (SPAN - 1);
    std::size_t r = 0;
    while (r < SPAN - 1) {
        const auto k = static_cast<std::size_t>(std::countr_zero(stops >> r));
        if (!ROOMY && limit - o < k + FAST_OUT) return {SpanEnd::Full, r, o};
        copy16(out + o, base + r);
        if (k > 16) [[unlikely]]
            for (std::size_t i = 16; i < k; i += 16) copy16(out + o + i, base + r + i);
        r += k;
        o += k;
        if (r == SPAN - 1) break;

        const unsigned b = base[r];
        if (b <= 8) [[unlikely]] {
            if (b == 0) {
                out[o++] = 0;
                r += 1;
            } else {
                store8(out + o, load8(base + r + 1));
                r += 1 + b;
                o += b;
            }
            continue;
        }
        const std::size_t is_match = (masks.matches >> r) & 1;
        const unsigned t = (b << 8) | base[r + 1];
        const std::size_t distance = (t >> 3) & 0x7FF;
        const std::size_t length = (t & 7) + 3;
        // One test for both rare cases, as o >= 8: a distance below 8 (the
        // pattern repeats inside the copy) or past the output's start (also
        // 0) is outside [8, o].
        if (is_match & static_cast<std::size_t>(distance - 8 > o - 8)) [[unlikely]] {
            if (distance - 1 >= o) return {SpanEnd::Before, r, o};
            copy_back_exact(out + o, distance, length, limit - o);
            o += length;
            r += 2;
            continue;
        }
        const auto* src = pick<const std::uint8_t*>(is_match, out + o - distance, SPACE_PAIRS.data() + 2 * (b & 0x3F));
        // Two words: the second reads bytes the first wrote when the match
        // overlaps itself (distance 8 to 15).
        store8(out + o, load8(src));
        store8(out + o + 8, load8(src + 8));
        o += pick<std::size_t>(is_match, length, 2);
        r += 1 + is_match;
    }
    return {SpanEnd::Done, r, o};
}

}  // namespace

// Token bytes: 0x00 and 0x09..0x7F are literals; 0x01..0x08 announce that
// many raw bytes; 0x80..0xBF start a two-byte back-reference (11-bit
// distance, 3-bit length - 3); 0xC0..0xFF stand for a space then b & 0x7F.
//
namespace {

std::unexpected<FormatError> back_reference_before_record() {
    return std::unexpected(FormatError::damaged("PalmDoc back-reference before its record"));
}

std::unexpected<FormatError> record_too_long() {
    return std::unexpected(FormatError::damaged("PalmDoc record longer than its maximum size"));
}

// Tokens one at a time with every check, while the output is shorter than
// `stop` and input is left. `put` is told what each checked token gives: the
// decoder writes it, the record walk only looks at raw bytes; so the two
// fail at the same token with the same error.
template <class Put>
[[gnu::always_inline]] inline Result<void> tokens_one_by_one(const std::uint8_t*& p, const std::uint8_t* const end,
                                                             std::size_t& o, const std::size_t limit,
                                                             const std::size_t stop, Put& put) {
    while (p < end && o < stop) {
        const unsigned b = *p++;
        if (b >= 0xC0) {
            if (limit - o < 2) return record_too_long();
            put.space_pair(o, b);
            o += 2;
        } else if (b >= 0x80) {
            if (p == end) return std::unexpected(FormatError::truncated("PalmDoc back-reference"));
            const unsigned t = (b << 8) | *p++;
            const std::size_t distance = (t >> 3) & 0x7FF;
            const std::size_t length = (t & 7) + 3;
            if (distance - 1 >= o) return back_reference_before_record();
            if (limit - o < length) return record_too_long();
            put.back_reference(o, distance, length);
            o += length;
        } else if (b >= 1 && b <= 8) {
            if (static_cast<std::size_t>(end - p) < b)
                return std::unexpected(FormatError::truncated("PalmDoc literal run"));
            if (limit - o < b) return record_too_long();
            put.raw_run(o, p, b);
            p += b;
            o += b;
        } else {
            if (o == limit) return record_too_long();
            put.literal(o, b);
            o += 1;
        }
    }
    return {};
}

}  // namespace

// The fast loop takes the input a span of 64 bytes at a time and marks, in
// two masks, the bytes that end a run of plain literals and the ones among
// them that start a back-reference. A step then finds its run by counting
// trailing zeros of the mask, copies the run in 16-byte pieces, and takes the
// token that ended it. Back-references and space pairs, the common tokens,
// go through one path without a branch on their kind: both copy 16 bytes,
// from the output behind or from a table of pairs, and keep 2 bytes or the
// match length; only the position's advance reads the match mask. Raw runs,
// 0x00, overlapping matches and bad distances take a branch that is almost
// never taken. Bit 63 of the stop mask is forced on, so a step never runs
// past the span; a token that starts there is taken with the next span.
// A span checks the output room of each step only when the output is near
// its end. The careful loop takes one token at a time with every check: the
// first ones, until 8 bytes are out (so the fast loop's distance test is
// one comparison), and the last ones, near the ends. Neither writes past the
// window, and both report the same errors for the same input.
Result<std::size_t> decode_palmdoc_record(Bytes in, std::span<std::uint8_t> window) {
    return decode_palmdoc_record_from(in, 0, 0, window);
}

Result<std::size_t> decode_palmdoc_record_from(Bytes in, std::size_t in_at, std::size_t out_at,
                                               std::span<std::uint8_t> window) {
    const std::uint8_t* p = in.data() + in_at;
    const std::uint8_t* const end = in.data() + in.size();
    std::uint8_t* const out = window.data();
    const std::size_t limit = window.size();
    std::size_t o = out_at;
    // The decoder's side of the careful loop: every token written out.
    struct Write {
        std::uint8_t* out;
        std::size_t limit;
        const std::uint8_t* end;
        void space_pair(std::size_t o, unsigned b) {
            out[o] = 0x20;
            out[o + 1] = static_cast<std::uint8_t>(b & 0x7F);
        }
        void back_reference(std::size_t o, std::size_t distance, std::size_t length) {
            copy_back_exact(out + o, distance, length, limit - o);
        }
        void raw_run(std::size_t o, const std::uint8_t* from, unsigned b) {
            if (end - from >= 8 && limit - o >= 8)
                store8(out + o, load8(from));
            else
                std::memcpy(out + o, from, b);
        }
        void literal(std::size_t o, unsigned b) { out[o] = static_cast<std::uint8_t>(b); }
    };
    const auto careful = [&](std::size_t stop) {
        Write write{out, limit, end};
        return tokens_one_by_one(p, end, o, limit, stop, write);
    };

    if (auto r = careful(8); !r) return std::unexpected(r.error());
    while (static_cast<std::size_t>(end - p) >= FAST_IN) {
        const SpanEnd e = limit - o >= 5 * SPAN + 2 * FAST_OUT ? fast_span<true>(p, out, o, limit)
                                                               : fast_span<false>(p, out, o, limit);
        p += e.r;
        o = e.o;
        if (e.kind == SpanEnd::Before) return back_reference_before_record();
        if (e.kind == SpanEnd::Full) break;
    }
    if (auto r = careful(SIZE_MAX); !r) return std::unexpected(r.error());
    return o;
}

namespace {

// For each second byte x of a back-reference: the length it copies less
// the weight x has as a one-byte token (see walk_spans), which it is not.
constexpr auto MATCH_GAIN = [] {
    std::array<std::int8_t, 256> gain{};
    for (unsigned x = 0; x < 256; ++x) {
        const int weight = (x >= 1 && x <= 8) || (x >= 0x80 && x < 0xC0) ? 0 : x >= 0xC0 ? 2 : 1;
        gain[x] = static_cast<std::int8_t>(static_cast<int>(x & 7) + 3 - weight);
    }
    return gain;
}();

// What the walk notes of a raw run's bytes, the first at text offset `o`:
// whether one is asked for, and whether one lies beyond ASCII, and where the
// first of each is.
inline void note_raw_run(RecordBytes& found, const std::array<bool, 256>& wanted, const std::uint8_t* from, unsigned b,
                         std::size_t o) {
    for (unsigned i = 0; i < b; ++i) {
        const std::uint8_t x = from[i];
        if (wanted[x] && !found.wanted) found.wanted = true, found.first_wanted = o + i;
        if (x >= 0x80 && !found.high) found.high = true, found.first_high = o + i;
    }
}

#if defined(__SSE2__)
// The quick walk over a span of 64 bytes that starts at a token, for the
// common case of a span without a raw run: nothing is stepped through.
// Without raw runs every token is one byte or a back-reference of two, so
// which bytes are tokens follows from the bytes that start back-references
// (0x80..0xBF) alone: in a run of such bytes the first starts one, the next
// is its second byte, and so on alternately, and the byte after the run is
// a second byte when the run is of odd length. The same carry trick that
// finds escaped characters after runs of backslashes marks every second
// byte at once. Output is then counted from bit masks: one per byte, less
// the starts of back-references, plus one more per space pair, and
// (x & 7) + 3 per second byte x, whose low three bits are masks of their
// own. The span ends before its first raw run. A back-reference is checked
// against the output before the span and its own bytes before it (each
// gives at least one); only one that points farther back has the output
// before it counted exactly. A span whose first token is a raw run, whose
// output passes `limit`, or with a back-reference before the record is left
// to the steps, which find the same answer one token at a time: the quick
// walk returns 0 then, else the bytes taken (a back-reference starting at
// byte 63 is taken whole), `o` moved on by their output.
[[gnu::always_inline]] inline std::uint64_t second_bytes(std::uint64_t starts) {
    constexpr std::uint64_t EVEN = 0x5555555555555555u;
    const std::uint64_t follows = starts << 1;
    const std::uint64_t odd_run_starts = starts & ~EVEN & ~follows;
    return (EVEN ^ ((odd_run_starts + starts) << 1)) & follows;
}

struct SpanBits {
    std::uint64_t tokens;              // back-references' first bytes
    std::uint64_t seconds;             // their second bytes
    std::uint64_t pairs;               // space pairs
    std::array<std::uint64_t, 3> low;  // bits 0, 1 and 2 of each byte
};

// The output of the span's bytes marked in `in`, a prefix of the span that
// ends between two tokens.
[[gnu::always_inline]] inline std::size_t output_of(const SpanBits& s, std::uint64_t in) {
    const std::uint64_t seconds = s.seconds & in;
    const int gain = 2 * std::popcount(seconds) + std::popcount(s.pairs & ~s.seconds & in) +
                     std::popcount(seconds & s.low[0]) + 2 * std::popcount(seconds & s.low[1]) +
                     4 * std::popcount(seconds & s.low[2]) - std::popcount(s.tokens & in);
    return static_cast<std::size_t>(std::countr_one(in) + gain);
}

// The bit masks of the 64 bytes at p the quick walk reads, bit i for p[i]:
// raw-run tokens (0x01..0x08), back-reference starts (0x80..0xBF), space
// pairs (0xC0..0xFF), the bytes that would start a back-reference of
// distance 0 with the byte after them, and bits 0, 1 and 2 of each byte.
struct QuickMasks {
    std::uint64_t raws = 0, starts = 0, pairs = 0, zeros = 0;
    std::array<std::uint64_t, 3> low{};
};

// A distance is (b & 0x3F) << 5 | x >> 3: its two parts, 16 bytes at a time.
[[gnu::always_inline]] inline __m128i distance_high(const std::uint8_t* at) {
    return _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), _mm_set1_epi8(0x3F));
}
[[gnu::always_inline]] inline __m128i distance_low(const std::uint8_t* at) {
    return _mm_and_si128(_mm_srli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1)), 3),
                         _mm_set1_epi8(0x1F));
}

[[gnu::always_inline]] inline QuickMasks quick_masks(const std::uint8_t* p) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i nine = _mm_set1_epi8(9);
    const __m128i pair_start = _mm_set1_epi8(static_cast<char>(0xC0));
    const __m128i before_pairs = _mm_set1_epi8(static_cast<char>(0xBF));
    const auto bits = [](__m128i m, unsigned j) {
        return std::uint64_t{static_cast<std::uint32_t>(_mm_movemask_epi8(m))} << (16 * j);
    };
    QuickMasks q;
    for (unsigned j = 0; j < SPAN / 16; ++j) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * j));
        q.raws |= bits(_mm_and_si128(_mm_cmpgt_epi8(v, zero), _mm_cmpgt_epi8(nine, v)), j);
        q.starts |= bits(_mm_cmpgt_epi8(pair_start, v), j);
        q.pairs |= bits(_mm_and_si128(_mm_cmpgt_epi8(v, before_pairs), _mm_cmpgt_epi8(zero, v)), j);
        q.zeros |= bits(_mm_cmpeq_epi8(_mm_or_si128(distance_high(p + 16 * j), distance_low(p + 16 * j)), zero), j);
        q.low[0] |= bits(_mm_slli_epi16(v, 7), j);
        q.low[1] |= bits(_mm_slli_epi16(v, 6), j);
        q.low[2] |= bits(_mm_slli_epi16(v, 5), j);
    }
    return q;
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same masks 32 bytes at a time, on processors with 256-bit vectors: the
// walk's cost is mostly these tests.
[[gnu::target("avx2"), gnu::always_inline]] inline std::uint64_t bits_avx2(__m256i m, unsigned j) {
    return std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(m))} << (32 * j);
}

[[gnu::target("avx2")]] inline QuickMasks quick_masks_avx2(const std::uint8_t* p) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i nine = _mm256_set1_epi8(9);
    const __m256i pair_start = _mm256_set1_epi8(static_cast<char>(0xC0));
    const __m256i before_pairs = _mm256_set1_epi8(static_cast<char>(0xBF));
    const __m256i six_bits = _mm256_set1_epi8(0x3F);
    const __m256i five_bits = _mm256_set1_epi8(0x1F);
    QuickMasks q;
    // (No lambdas here: they would not take the function's target.)
    for (unsigned j = 0; j < SPAN / 32; ++j) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * j));
        const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * j + 1));
        const __m256i high = _mm256_and_si256(v, six_bits);
        const __m256i low = _mm256_and_si256(_mm256_srli_epi16(next, 3), five_bits);
        q.raws |= bits_avx2(_mm256_and_si256(_mm256_cmpgt_epi8(v, zero), _mm256_cmpgt_epi8(nine, v)), j);
        q.starts |= bits_avx2(_mm256_cmpgt_epi8(pair_start, v), j);
        q.pairs |= bits_avx2(_mm256_and_si256(_mm256_cmpgt_epi8(v, before_pairs), _mm256_cmpgt_epi8(zero, v)), j);
        q.zeros |= bits_avx2(_mm256_cmpeq_epi8(_mm256_or_si256(high, low), zero), j);
        q.low[0] |= bits_avx2(_mm256_slli_epi16(v, 7), j);
        q.low[1] |= bits_avx2(_mm256_slli_epi16(v, 6), j);
        q.low[2] |= bits_avx2(_mm256_slli_epi16(v, 5), j);
    }
    return q;
}
#endif

template <bool WIDE>
[[gnu::always_inline]] inline std::size_t quick_span(const std::uint8_t* p, std::size_t& o, const std::size_t limit) {
    QuickMasks q;
#if defined(__x86_64__) && defined(__GNUC__)
    if constexpr (WIDE)
        q = quick_masks_avx2(p);
    else
#endif
        q = quick_masks(p);
    const std::uint64_t starts = q.starts, pairs = q.pairs, raws = q.raws, zeros = q.zeros;
    const std::uint64_t seconds = second_bytes(starts);
    const SpanBits s{starts & ~seconds, seconds, pairs, q.low};
    const std::uint64_t raw_tokens = raws & ~seconds;
    std::uint64_t in = ~std::uint64_t{0};
    if (raw_tokens != 0) {
        if ((raw_tokens & 1) != 0) return 0;
        in = (std::uint64_t{1} << std::countr_zero(raw_tokens)) - 1;
    }
    const std::uint64_t tokens = s.tokens & in;
    if ((tokens & zeros) != 0) return 0;
    if (o < MAX_DISTANCE) {
        // Near the record's start a distance may also point before it. The
        // output before the span is at most what any of its tokens has
        // behind it: only a distance beyond that is checked exactly.
        std::uint64_t far = 0;
        const __m128i room_high = _mm_set1_epi8(static_cast<char>(o >> 5));
        const __m128i room_low = _mm_set1_epi8(static_cast<char>(o & 31));
        for (unsigned j = 0; j < SPAN / 16; ++j) {
            const __m128i high = distance_high(p + 16 * j);
            const __m128i beyond = _mm_or_si128(
                _mm_cmpgt_epi8(high, room_high),
                _mm_and_si128(_mm_cmpeq_epi8(high, room_high), _mm_cmpgt_epi8(distance_low(p + 16 * j), room_low)));
            far |= std::uint64_t{static_cast<std::uint32_t>(_mm_movemask_epi8(beyond))} << (16 * j);
        }
        // Up to the span's first raw run every byte gives at least one, so
        // a token at byte i has at least o + i behind it: the output up to
        // it is counted only for a distance beyond that.
        for (std::uint64_t suspects = tokens & far; suspects != 0; suspects &= suspects - 1) {
            const int i = std::countr_zero(suspects);
            const std::size_t distance = static_cast<std::size_t>((p[i] << 8 | p[i + 1]) >> 3) & 0x7FF;
            if (distance > o + static_cast<std::size_t>(i) && distance > o + output_of(s, (std::uint64_t{1} << i) - 1))
                return 0;
        }
    }
    std::size_t out = output_of(s, in);
    std::size_t taken = static_cast<std::size_t>(std::countr_one(in));
    if (taken == SPAN && (s.tokens >> (SPAN - 1)) != 0) {
        out += (p[SPAN] & 7u) + 3;
        taken += 1;
    }
    if (out > limit - o) return 0;
    o += out;
    return taken;
}
#endif

// The walk over whole spans of 64 bytes. Every token but the two longer
// kinds (raw runs 0x01..0x08, back-references 0x80..0xBF) is one byte that
// gives one (0x00..0x7F) or two (space pairs): a span's bytes are given that
// weight, 0 for the other kinds, and summed from its start at once, so only
// the longer tokens are stepped through, each adding what it gives and
// taking off the weight of the bytes that follow it in the token. A span
// whose output passes `limit`, or that holds a back-reference before the
// record, is left to the careful loop: the walk returns its start, `o` as
// it was there.
template <bool WIDE = false>
[[gnu::always_inline]] inline const std::uint8_t* walk_spans(const std::uint8_t* p, const std::uint8_t* const end,
                                                             std::size_t& o, const std::size_t limit,
                                                             const std::array<bool, 256>& wanted, const bool until_high,
                                                             RecordBytes& found) {
    // sums[i]: the weights of the span's bytes before i, for i up to FAST_IN.
    std::array<std::uint8_t, FAST_IN + 16> sums;
    while (static_cast<std::size_t>(end - p) >= FAST_IN) {
#if defined(__SSE2__)
        if (const std::size_t taken = quick_span<WIDE>(p, o, limit); taken != 0) {
            p += taken;
            continue;
        }
#endif
        std::uint64_t stops = 0;
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        const __m128i one = _mm_set1_epi8(1);
        const __m128i nine = _mm_set1_epi8(9);
        const __m128i pair_start = _mm_set1_epi8(static_cast<char>(0xC0));
        const __m128i before_pairs = _mm_set1_epi8(static_cast<char>(0xBF));
        __m128i carry = zero;
        sums[0] = 0;
        for (unsigned j = 0; j < FAST_IN / 16; ++j) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * j));
            const __m128i raw_run = _mm_and_si128(_mm_cmpgt_epi8(v, zero), _mm_cmpgt_epi8(nine, v));
            const __m128i stop = _mm_or_si128(raw_run, _mm_cmpgt_epi8(pair_start, v));
            const __m128i pair = _mm_and_si128(_mm_cmpgt_epi8(v, before_pairs), _mm_cmpgt_epi8(zero, v));
            if (j < SPAN / 16) stops |= std::uint64_t{static_cast<std::uint32_t>(_mm_movemask_epi8(stop))} << (16 * j);
            __m128i w = _mm_add_epi8(_mm_andnot_si128(stop, one), _mm_and_si128(pair, one));
            w = _mm_add_epi8(w, _mm_slli_si128(w, 1));
            w = _mm_add_epi8(w, _mm_slli_si128(w, 2));
            w = _mm_add_epi8(w, _mm_slli_si128(w, 4));
            w = _mm_add_epi8(w, _mm_slli_si128(w, 8));
            w = _mm_add_epi8(w, carry);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(sums.data() + 1 + 16 * j), w);
            // The last sum, in every byte.
            const __m128i last = _mm_unpackhi_epi8(w, w);
            carry = _mm_shuffle_epi32(_mm_unpackhi_epi16(last, last), 0xFF);
        }
#else
        sums[0] = 0;
        for (unsigned i = 0; i < FAST_IN; ++i) {
            const std::uint8_t b = p[i];
            const bool stop = (b >= 1 && b <= 8) || (b >= 0x80 && b < 0xC0);
            if (i < SPAN) stops |= std::uint64_t{stop} << i;
            sums[i + 1] = static_cast<std::uint8_t>(sums[i] + (stop ? 0 : b >= 0xC0 ? 2 : 1));
        }
#endif
        stops |= std::uint64_t{1} << (SPAN - 1);
        // The output length at a token starting at r is base + sums[r]. From
        // the longest distance on, only a distance of 0 points before the
        // record.
        std::size_t base = o;
        std::size_t r = 0;
        const auto steps = [&]<bool NEAR_START>() {
            for (;;) {
                r += static_cast<std::size_t>(std::countr_zero(stops >> r));
                if (r >= SPAN - 1) return true;
                const unsigned b = p[r];
                if (b >= 0x80) [[likely]] {
                    const unsigned x = p[r + 1];
                    const unsigned t = b << 8 | x;
                    if (NEAR_START ? static_cast<std::size_t>((t >> 3) & 0x7FF) - 1 >= base + sums[r]
                                   : (t & 0x3FF8) == 0) [[unlikely]]
                        return false;
                    base += static_cast<std::size_t>(static_cast<std::ptrdiff_t>(MATCH_GAIN[x]));
                    r += 2;
                } else {
                    note_raw_run(found, wanted, p + r + 1, b, base + sums[r]);
                    if (until_high && found.high) {
                        found.stopped = true;
                        return true;
                    }
                    base += b - static_cast<std::size_t>(sums[r + 1 + b] - sums[r + 1]);
                    r += 1 + b;
                }
                if (r >= SPAN - 1) return true;
            }
        };
        const bool sound = o >= MAX_DISTANCE ? steps.template operator()<false>() : steps.template operator()<true>();
        if (found.stopped) {
            found.resume_out = o;
            return p;
        }
        if (!sound || base + sums[r] > limit) return p;
        o = base + sums[r];
        p += r;
    }
    return p;
}

#if defined(__x86_64__) && defined(__GNUC__)
// The quick walk counts bits in whole words: on processors with an
// instruction for it (nearly all), the walk is compiled a second time to use it.
[[gnu::target("popcnt")]] const std::uint8_t* walk_spans_popcnt(const std::uint8_t* p, const std::uint8_t* const end,
                                                                std::size_t& o, const std::size_t limit,
                                                                const std::array<bool, 256>& wanted,
                                                                const bool until_high, RecordBytes& found) {
    return walk_spans(p, end, o, limit, wanted, until_high, found);
}

// And a third time for processors with 256-bit vectors.
[[gnu::target("avx2,popcnt")]] const std::uint8_t* walk_spans_avx2(const std::uint8_t* p, const std::uint8_t* const end,
                                                                   std::size_t& o, const std::size_t limit,
                                                                   const std::array<bool, 256>& wanted,
                                                                   const bool until_high, RecordBytes& found) {
    return walk_spans<true>(p, end, o, limit, wanted, until_high, found);
}
#endif

}  // namespace

// The decoder's careful loop without its writes, which no token's checks
// read: the same checks in the same order give the same first error. Whole
// spans go first while the output has room for them: only a back-reference
// before the record can fail there, as it fails in the careful loop.
namespace {

Result<RecordBytes> scan_record(Bytes in, std::size_t limit, const std::array<bool, 256>& wanted, bool until_high,
                                bool wide) {
    const std::uint8_t* p = in.data();
    const std::uint8_t* const end = p + in.size();
    std::size_t o = 0;
    RecordBytes found;
    // The walk's side: only raw bytes are looked at, for the bytes asked.
    struct Note {
        RecordBytes& found;
        const std::array<bool, 256>& wanted;
        void space_pair(std::size_t, unsigned) {}
        void back_reference(std::size_t, std::size_t, std::size_t) {}
        void raw_run(std::size_t o, const std::uint8_t* from, unsigned b) { note_raw_run(found, wanted, from, b, o); }
        void literal(std::size_t, unsigned) {}
    } note{found, wanted};
#if defined(__x86_64__) && defined(__GNUC__)
    const cpu::Features& cpu = cpu::features();
    p = wide && cpu.avx2 && cpu.popcnt ? walk_spans_avx2(p, end, o, limit, wanted, until_high, found)
        : cpu.popcnt                   ? walk_spans_popcnt(p, end, o, limit, wanted, until_high, found)
                                       : walk_spans(p, end, o, limit, wanted, until_high, found);
#else
    (void)wide;
    p = walk_spans(p, end, o, limit, wanted, until_high, found);
#endif
    if (found.stopped) {
        found.resume_in = static_cast<std::size_t>(p - in.data());
        return found;
    }
    if (auto r = tokens_one_by_one(p, end, o, limit, SIZE_MAX, note); !r) return std::unexpected(r.error());
    found.length = o;
    return found;
}

}  // namespace

Result<RecordBytes> scan_palmdoc_record(Bytes in, std::size_t limit, const std::array<bool, 256>& wanted,
                                        bool until_high) {
    return scan_record(in, limit, wanted, until_high, true);
}

Result<RecordBytes> detail::scan_palmdoc_record_narrow(Bytes in, std::size_t limit, const std::array<bool, 256>& wanted,
                                                       bool until_high) {
    return scan_record(in, limit, wanted, until_high, false);
}

namespace {

// Days from 1970-01-01 to the given proleptic Gregorian date (Hinnant's
// days_from_civil), and its inverse.
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

CalendarDate palm_date(std::uint32_t seconds) {
    if (seconds == 0) return {};
    constexpr std::int64_t EPOCH_1904 = days_from_civil(1904, 1, 1);
    const std::uint32_t in_day = seconds % 86400;
    std::int64_t z = EPOCH_1904 + seconds / 86400 + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned day = doy - (153 * mp + 2) / 5 + 1;
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2);
    CalendarDate date;
    date.year = static_cast<std::uint16_t>(year);
    date.month = static_cast<std::uint8_t>(month);
    date.day = static_cast<std::uint8_t>(day);
    date.hour = static_cast<std::uint8_t>(in_day / 3600);
    date.minute = static_cast<std::uint8_t>(in_day / 60 % 60);
    date.second = static_cast<std::uint8_t>(in_day % 60);
    return date;
}

std::vector<std::uint32_t> palmdoc_page_starts(Bytes text, bool utf8) {
    constexpr std::uint64_t HALF = PALMDOC_PAGE_MAX / 2;
    std::vector<std::uint32_t> starts{0};
    const std::uint64_t total = text.size();
    std::uint64_t p = 0;
    while (total - p > PALMDOC_PAGE_MAX) {
        // The last line feed in [p + 32 768, p + 65 535] ends the page, so no
        // page but the last is shorter than half the maximum.
        const auto window = text.subspan(p + HALF, PALMDOC_PAGE_MAX - HALF);
        const auto it = std::find(window.rbegin(), window.rend(), std::uint8_t{'\n'});
        if (it != window.rend()) {
            p += HALF + static_cast<std::uint64_t>(window.rend() - it);
        } else {
            std::uint64_t cut = p + PALMDOC_PAGE_MAX;
            // Back over at most three continuation bytes to the sequence's lead.
            if (utf8)
                for (int k = 0; k < 3 && (text[cut] & 0xC0) == 0x80; ++k) --cut;
            p = cut;
        }
        starts.push_back(static_cast<std::uint32_t>(p));
    }
    return starts;
}

bool palmdoc_text_is_utf8(Bytes text) {
    const std::size_t ascii = utf8::ascii_run(text.data(), text.size());
    if (ascii == text.size()) return false;
    return utf8::is_valid(std::string_view(reinterpret_cast<const char*>(text.data() + ascii), text.size() - ascii));
}

namespace {

// Decodes the LZ77 records of a large text on several threads, each into its
// own slice of `text`, on the guess that every record but the last fills
// its maximum size (as every maker writes them). True when the guess held
// and every record decoded; false when the text is small, or on any damage
// or a short record, and the caller then decodes in order, which finds the
// same text or reports the error that comes first.
template <class RecordOf>
bool decode_in_parallel(ByteBuffer& text, std::uint64_t text_length, std::uint64_t max_record,
                        std::uint64_t text_records, const RecordOf& record) {
    if (text_length < PARALLEL_MIN_TEXT) return false;
    const std::uint64_t needed = (text_length + max_record - 1) / max_record;
    if (needed > text_records) return false;
    const std::uint64_t last_size = text_length - (needed - 1) * max_record;
    const std::uint64_t workers =
        std::min<std::uint64_t>({thread::available_parallelism(), text_length / TEXT_PER_THREAD, needed});
    if (workers < 2) return false;

    // Records [first, end) counted from 1; each writes only inside its own
    // max_record bytes, so the slices never touch.
    const auto decode_slice = [&](std::uint64_t first, std::uint64_t end) {
        for (std::uint64_t r = first; r < end; ++r) {
            const auto data = record(r);
            if (!data) return false;
            auto n = decode_palmdoc_record(*data, std::span(text.data() + (r - 1) * max_record, max_record));
            if (!n || (r < needed ? *n != max_record : *n < last_size)) return false;
        }
        return true;
    };
    std::vector<char> ok(workers, 0);
    {
        std::vector<std::jthread> threads;
        threads.reserve(workers - 1);
        const auto bound = [&](std::uint64_t w) { return 1 + w * needed / workers; };
        for (std::uint64_t w = 1; w < workers; ++w) {
            auto t = thread::spawn("palmdoc", [&, w] { ok[w] = decode_slice(bound(w), bound(w + 1)); });
            if (t)
                threads.push_back(std::move(*t));
            else
                ok[w] = decode_slice(bound(w), bound(w + 1));
        }
        ok[0] = decode_slice(bound(0), bound(1));
    }
    return std::all_of(ok.begin(), ok.end(), [](char x) { return x != 0; });
}

}  // namespace

Result<PalmDocLayout> read_palmdoc_layout(const palm::PalmHeader& palm_header, Bytes file,
                                          const palm::RecordOffsets& offsets) {
    const std::uint64_t record_count = offsets.size() - 1;
    const auto record = [&](std::uint64_t i) -> std::optional<Bytes> {
        if (offsets[i] > offsets[i + 1]) return std::nullopt;
        return bytes::slice(file, offsets[i], offsets[i + 1] - offsets[i]);
    };

    if (record_count == 0) return std::unexpected(FormatError::damaged("no PalmDoc record 0"));
    const auto record0 = record(0);
    if (!record0) return std::unexpected(FormatError::damaged("no PalmDoc record 0"));
    if (record0->size() < RECORD0_SIZE) return std::unexpected(FormatError::truncated("PalmDoc record 0"));

    const std::uint16_t compression = *bytes::be16_at(*record0, 0);
    const std::uint32_t text_length = *bytes::be32_at(*record0, 4);
    const std::uint64_t text_records = *bytes::be16_at(*record0, 8);
    const std::uint16_t size_field = *bytes::be16_at(*record0, 10);
    const std::uint64_t max_record = size_field == 0 ? DEFAULT_RECORD_SIZE : size_field;

    if (compression != STORED && compression != LZ77)
        return std::unexpected(FormatError::unsupported("PalmDoc compression other than 1 (none) and 2 (LZ77)"));
    if (text_records >= record_count) return std::unexpected(FormatError::truncated("PalmDoc text records"));
    // A length the records cannot hold is refused. One the file is too short
    // for (a stored text longer than the file, an LZ77 text more than five
    // times it) only bounds the memory the text takes: the text comes out
    // shorter than record 0 says, as a CRLF text turned into LF does.
    if (max_record * text_records < text_length)
        return std::unexpected(FormatError::damaged("PalmDoc text length larger than its records"));

    PalmDocLayout layout;
    DocumentHeader& h = layout.header;
    h.name = palm_header.name;
    h.type_creator = palm_header.type_creator;
    h.date = palm_date(palm_header.modified != 0 ? palm_header.modified : palm_header.created);
    h.created = palm_header.created;
    h.modified = palm_header.modified;
    h.record_count = static_cast<std::uint32_t>(record_count);
    h.text_length = text_length;
    h.attributes = palm_header.attributes;
    h.charset_number = PALMDOC_CHARSET;
    layout.records = PalmDocRecords{compression == LZ77, static_cast<std::uint32_t>(max_record),
                                    static_cast<std::uint32_t>(text_records)};
    return layout;
}

Result<PalmDocContents> read_palmdoc(const palm::PalmHeader& palm_header, Bytes file,
                                     const palm::RecordOffsets& offsets) {
    auto layout = read_palmdoc_layout(palm_header, file, offsets);
    if (!layout) return std::unexpected(layout.error());
    const auto record = [&](std::uint64_t i) -> std::optional<Bytes> {
        if (offsets[i] > offsets[i + 1]) return std::nullopt;
        return bytes::slice(file, offsets[i], offsets[i + 1] - offsets[i]);
    };
    const std::uint16_t compression = layout->records.compressed ? LZ77 : STORED;
    const std::uint32_t text_length = layout->header.text_length;
    const std::uint64_t text_records = layout->records.text_records;
    const std::uint64_t max_record = layout->records.record_text;

    // Room for the text plus one record's overshoot: reading stops after the
    // record that reaches the length. The text is at most the file's length
    // stored, or five times it in LZ77 (a back-reference's two bytes give at
    // most ten), so the room taken never passes that either.
    const std::uint64_t expansion = compression == STORED ? 1 : 5;
    const std::uint64_t most = file.size() <= UINT64_MAX / expansion ? expansion * file.size() : UINT64_MAX;
    const std::uint64_t room = std::min<std::uint64_t>(text_length, most);
    ByteBuffer text(static_cast<std::size_t>(room + max_record));
    std::uint64_t text_end = text_length;
    const auto decode_in_order = [&]() -> Result<void> {
        std::uint64_t produced = 0;
        for (std::uint64_t r = 1; r <= text_records; ++r) {
            const auto data = record(r);
            if (!data) return std::unexpected(FormatError::truncated("PalmDoc text record"));
            if (compression == STORED) {
                if (data->size() > max_record)
                    return std::unexpected(FormatError::damaged("PalmDoc record longer than its maximum size"));
                std::memcpy(text.data() + produced, data->data(), data->size());
                produced += data->size();
            } else {
                auto n = decode_palmdoc_record(*data, std::span(text.data() + produced, max_record));
                if (!n) return std::unexpected(n.error());
                produced += *n;
            }
            if (produced >= text_length) break;
        }
        // Every record decoded, yet the text is shorter than record 0 says:
        // makers that turn CRLF into LF keep the source's length there. The
        // text is what the records hold.
        text_end = std::min<std::uint64_t>(produced, text_length);
        return {};
    };
    // The parallel guess places records by the length record 0 says: only
    // when the room holds all of it.
    if (compression != LZ77 || room < text_length ||
        !decode_in_parallel(text, text_length, max_record, text_records, record))
        if (auto r = decode_in_order(); !r) return std::unexpected(r.error());
    text.truncate(static_cast<std::size_t>(text_end));

    PalmDocContents contents;
    contents.header = std::move(layout->header);
    if (text_end < text_length) {
        contents.notes.push_back(fmt::format("PalmDoc text of {} bytes where record 0 says {}: the {} bytes are read",
                                             text_end, text_length, text_end));
        // Page starts, text ranges and the search all stop at the text there is.
        contents.header.text_length = static_cast<std::uint32_t>(text_end);
    }
    const bool utf8 = palmdoc_text_is_utf8(text.bytes());
    if (utf8) contents.header.charset_number = PALMDOC_UTF8_CHARSET;
    contents.page_starts = palmdoc_page_starts(text.bytes(), utf8);
    contents.text = std::move(text);
    return contents;
}

}  // namespace folivex::read::doc
