// UTF-8 validation and lossy conversion, both over the one decoder with
// ASCII runs copied or skipped whole.
#include "platform/base/utf8.hpp"

#if defined(__x86_64__) && defined(__GNUC__)
#include <tmmintrin.h>
#endif

#include "platform/base/cpu.hpp"

namespace folivex::utf8 {

namespace {

// One sequence at a time: the reference the block check below must agree
// with, and the path on processors without its instructions.
bool is_valid_by_sequence(const unsigned char* p, std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
        i += ascii_run(p + i, n - i);
        if (i >= n) break;
        const Decoded d = decode(p + i, n - i);
        if (!d.valid) return false;
        i += d.length;
    }
    return true;
}

#if defined(__x86_64__) && defined(__GNUC__)
// Sixteen bytes at a time, every byte checked against the one, two and three
// before it with three table lookups, in text where characters beyond ASCII
// come every few bytes (where the sequence loop stops at each one). Each
// byte pair (previous byte, this byte) maps to a set of error kinds: the
// high nibble of the previous byte, its low nibble and the high nibble of
// this byte each give the kinds they allow, and a kind set by all three is
// an error. A continuation byte after a continuation is one kind; it is
// an error unless the byte two before opens a three- or four-byte sequence,
// or the byte three before a four-byte one, which is checked apart.
namespace kinds {
constexpr std::uint8_t TOO_SHORT = 1 << 0;       // a lead byte, then no continuation
constexpr std::uint8_t TOO_LONG = 1 << 1;        // ASCII, then a continuation
constexpr std::uint8_t OVERLONG_3 = 1 << 2;      // E0 80..9F
constexpr std::uint8_t TOO_LARGE = 1 << 3;       // F4 90..BF, F5..FF 90..BF
constexpr std::uint8_t SURROGATE = 1 << 4;       // ED A0..BF
constexpr std::uint8_t OVERLONG_2 = 1 << 5;      // C0 or C1, then a continuation
constexpr std::uint8_t TOO_LARGE_1000 = 1 << 6;  // F5..FF 80..8F
constexpr std::uint8_t OVERLONG_4 = 1 << 6;      // F0 80..8F
constexpr std::uint8_t TWO_CONTS = 1 << 7;       // a continuation, then another
constexpr std::uint8_t CARRY = TOO_SHORT | TOO_LONG | TWO_CONTS;
}  // namespace kinds

// The whole function, its lambdas too, is compiled for SSSE3 (its byte
// shuffles); it runs only where the processor has it. Clang takes no target
// pragma of GCC's and gives the attribute to each function, lambdas included.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("ssse3"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("ssse3")
#endif
bool is_valid_by_blocks(const unsigned char* p, std::size_t n) {
    using namespace kinds;
    const auto table = [](std::uint8_t a0, std::uint8_t a1, std::uint8_t a2, std::uint8_t a3, std::uint8_t a4,
                          std::uint8_t a5, std::uint8_t a6, std::uint8_t a7, std::uint8_t a8, std::uint8_t a9,
                          std::uint8_t a10, std::uint8_t a11, std::uint8_t a12, std::uint8_t a13, std::uint8_t a14,
                          std::uint8_t a15) {
        return _mm_setr_epi8(static_cast<char>(a0), static_cast<char>(a1), static_cast<char>(a2), static_cast<char>(a3),
                             static_cast<char>(a4), static_cast<char>(a5), static_cast<char>(a6), static_cast<char>(a7),
                             static_cast<char>(a8), static_cast<char>(a9), static_cast<char>(a10),
                             static_cast<char>(a11), static_cast<char>(a12), static_cast<char>(a13),
                             static_cast<char>(a14), static_cast<char>(a15));
    };
    // By the high nibble of the byte before.
    const __m128i first_high =
        table(TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TWO_CONTS, TWO_CONTS,
              TWO_CONTS, TWO_CONTS, TOO_SHORT | OVERLONG_2, TOO_SHORT, TOO_SHORT | OVERLONG_3 | SURROGATE,
              TOO_SHORT | TOO_LARGE | TOO_LARGE_1000 | OVERLONG_4);
    // By the low nibble of the byte before.
    const __m128i first_low = table(CARRY | OVERLONG_3 | OVERLONG_2 | OVERLONG_4, CARRY | OVERLONG_2, CARRY, CARRY,
                                    CARRY | TOO_LARGE, CARRY | TOO_LARGE | TOO_LARGE_1000,
                                    CARRY | TOO_LARGE | TOO_LARGE_1000, CARRY | TOO_LARGE | TOO_LARGE_1000,
                                    CARRY | TOO_LARGE | TOO_LARGE_1000, CARRY | TOO_LARGE | TOO_LARGE_1000,
                                    CARRY | TOO_LARGE | TOO_LARGE_1000, CARRY | TOO_LARGE | TOO_LARGE_1000,
                                    CARRY | TOO_LARGE | TOO_LARGE_1000, CARRY | TOO_LARGE | TOO_LARGE_1000 | SURROGATE,
                                    CARRY | TOO_LARGE | TOO_LARGE_1000, CARRY | TOO_LARGE | TOO_LARGE_1000);
    // By the high nibble of the byte itself.
    constexpr std::uint8_t CONT = TOO_LONG | OVERLONG_2 | TWO_CONTS;
    const __m128i second_high =
        table(TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT,
              CONT | OVERLONG_3 | TOO_LARGE_1000 | OVERLONG_4, CONT | OVERLONG_3 | TOO_LARGE,
              CONT | SURROGATE | TOO_LARGE, CONT | SURROGATE | TOO_LARGE, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT);
    const __m128i nibble = _mm_set1_epi8(0x0F);
    const auto high_nibbles = [&](__m128i v) { return _mm_and_si128(_mm_srli_epi16(v, 4), nibble); };
    // Bytes that leave a sequence open at a block's end: the last byte a
    // lead, the one before a lead of three or four bytes, the one before
    // that a lead of four.
    const __m128i open_at_end = table(0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                      0xF0 - 1, 0xE0 - 1, 0xC0 - 1);
    __m128i error = _mm_setzero_si128();
    __m128i before = _mm_setzero_si128();  // the block before (ASCII before the first)
    __m128i open = _mm_setzero_si128();    // where the block before left a sequence open
    const auto check = [&](__m128i block) {
        if (_mm_movemask_epi8(block) == 0) {
            // ASCII alone: an error only if the block before left a sequence open.
            error = _mm_or_si128(error, open);
            open = _mm_setzero_si128();
        } else {
            const __m128i prev1 = _mm_alignr_epi8(block, before, 15);
            const __m128i prev2 = _mm_alignr_epi8(block, before, 14);
            const __m128i prev3 = _mm_alignr_epi8(block, before, 13);
            const __m128i special =
                _mm_and_si128(_mm_and_si128(_mm_shuffle_epi8(first_high, high_nibbles(prev1)),
                                            _mm_shuffle_epi8(first_low, _mm_and_si128(prev1, nibble))),
                              _mm_shuffle_epi8(second_high, high_nibbles(block)));
            // Only 111xxxxx gives 0x80 or more after taking 0x60 (1111xxxx after 0x70).
            const __m128i third = _mm_subs_epu8(prev2, _mm_set1_epi8(static_cast<char>(0xE0 - 0x80)));
            const __m128i fourth = _mm_subs_epu8(prev3, _mm_set1_epi8(static_cast<char>(0xF0 - 0x80)));
            const __m128i must_continue =
                _mm_and_si128(_mm_or_si128(third, fourth), _mm_set1_epi8(static_cast<char>(0x80)));
            error = _mm_or_si128(error, _mm_xor_si128(must_continue, special));
            open = _mm_subs_epu8(block, open_at_end);
        }
        before = block;
    };
    std::size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        for (std::size_t k = 0; k < 64; k += 16) check(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + k)));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(error, _mm_setzero_si128())) != 0xFFFF) return false;
    }
    for (; i + 16 <= n; i += 16) check(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
    // The rest behind zeros (ASCII), at least one: a sequence the text
    // leaves open is cut short there.
    alignas(16) unsigned char last[16] = {};
    std::memcpy(last, p + i, n - i);
    check(_mm_load_si128(reinterpret_cast<const __m128i*>(last)));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(error, _mm_setzero_si128())) == 0xFFFF;
}
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

}  // namespace

bool is_valid(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    // Short texts and texts of ASCII that stay so for a while go by sequence:
    // the ASCII run is found a word at a time, faster than blocks check it.
    const std::size_t ascii = ascii_run(p, n);
    if (ascii == n) return true;
#if defined(__x86_64__) && defined(__GNUC__)
    if (n - ascii >= 64 && cpu::features().ssse3) return is_valid_by_blocks(p + ascii, n - ascii);
#endif
    return is_valid_by_sequence(p + ascii, n - ascii);
}

std::string lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const std::size_t run = ascii_run(p + i, n - i);
        out.append(bytes.substr(i, run));
        i += run;
        if (i >= n) break;
        const Decoded d = decode(p + i, n - i);
        if (d.valid)
            out.append(bytes.substr(i, d.length));
        else
            out += "\xEF\xBF\xBD";
        i += d.length;
    }
    return out;
}

}  // namespace folivex::utf8
