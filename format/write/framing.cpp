// The CRC-32 register: by folding with carry-less multiplication where the
// processor has it, else by slicing-by-8 over tables built at compile time.
#include "format/write/framing.hpp"

#include <array>
#include <bit>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/base/cpu.hpp"

namespace folivex::write::framing {

namespace {

using Tables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr Tables make_tables() {
    Tables t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[0][i] = c;
    }
    for (std::size_t s = 1; s < 8; ++s)
        for (std::size_t i = 0; i < 256; ++i) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
    return t;
}

constexpr Tables TABLES = make_tables();

#if defined(__x86_64__)
// Folding (carry-less multiplication, 64 bytes a step): four 128-bit lanes
// hold the message so far, each multiplied by x^512 mod P and added to the
// next 64 bytes; at the end the lanes fold into one, that one into 64 then
// 32 bits, and a Barrett reduction leaves the register. The constants are
// powers of x modulo the bit-reflected polynomial, and that polynomial and
// its Barrett quotient. Every stored text record's check word covers its
// whole text, so this runs over the whole text of a document as it is
// written: about ten times the speed of the tables. Takes at least 64
// bytes, a multiple of 16; the register is folded into the first bytes, as
// the tables do.
#define FOLD_TARGET [[gnu::target("pclmul,sse4.1"), gnu::always_inline]] inline
FOLD_TARGET __m128i load16(const std::uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }
// lane * x^(distance) mod P, added to `next`: the constants' two halves move
// the lane's two halves.
FOLD_TARGET __m128i fold(__m128i lane, __m128i k, __m128i next) {
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(lane, k, 0x00), _mm_clmulepi64_si128(lane, k, 0x11)), next);
}
#undef FOLD_TARGET

[[gnu::target("pclmul,sse4.1")]] std::uint32_t crc_fold(const std::uint8_t* p, std::size_t n, std::uint32_t reg) {
    const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
    const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
    const __m128i k5 = _mm_set_epi64x(0, 0x0163cd6124);
    const __m128i poly = _mm_set_epi64x(0x01f7011641, 0x01db710641);
    const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);

    __m128i x1 = _mm_xor_si128(load16(p), _mm_cvtsi32_si128(static_cast<int>(reg)));
    __m128i x2 = load16(p + 16), x3 = load16(p + 32), x4 = load16(p + 48);
    p += 64;
    n -= 64;
    for (; n >= 64; p += 64, n -= 64) {
        x1 = fold(x1, k1k2, load16(p));
        x2 = fold(x2, k1k2, load16(p + 16));
        x3 = fold(x3, k1k2, load16(p + 32));
        x4 = fold(x4, k1k2, load16(p + 48));
    }
    x1 = fold(x1, k3k4, x2);
    x1 = fold(x1, k3k4, x3);
    x1 = fold(x1, k3k4, x4);
    for (; n >= 16; p += 16, n -= 16) x1 = fold(x1, k3k4, load16(p));

    // 128 bits to 64, then to 32 and the Barrett reduction.
    __m128i x2b = _mm_clmulepi64_si128(x1, k3k4, 0x10);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2b);
    x2b = _mm_srli_si128(x1, 4);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k5, 0x00), x2b);
    x2b = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), poly, 0x10);
    x2b = _mm_clmulepi64_si128(_mm_and_si128(x2b, low32), poly, 0x00);
    x1 = _mm_xor_si128(x1, x2b);
    return static_cast<std::uint32_t>(_mm_extract_epi32(x1, 1));
}

bool has_fold() { return cpu::features().pclmul && cpu::features().sse41; }
#endif

}  // namespace

std::uint32_t crc_register(std::span<const std::uint8_t> bytes, std::uint32_t reg) {
    const std::uint8_t* p = bytes.data();
    std::size_t n = bytes.size();
#if defined(__x86_64__)
    if (n >= 64 && has_fold()) {
        const std::size_t whole = n & ~std::size_t{15};
        reg = crc_fold(p, whole, reg);
        p += whole;
        n -= whole;
    }
#endif
    // Eight bytes per step: the register is folded into the first four, and
    // each byte position has its own table.
    while (n >= 8) {
        std::uint32_t lo = 0, hi = 0;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + 4, 4);
        if constexpr (std::endian::native == std::endian::big) {
            lo = std::byteswap(lo);
            hi = std::byteswap(hi);
        }
        lo ^= reg;
        reg = TABLES[7][lo & 0xFF] ^ TABLES[6][(lo >> 8) & 0xFF] ^ TABLES[5][(lo >> 16) & 0xFF] ^ TABLES[4][lo >> 24] ^
              TABLES[3][hi & 0xFF] ^ TABLES[2][(hi >> 8) & 0xFF] ^ TABLES[1][(hi >> 16) & 0xFF] ^ TABLES[0][hi >> 24];
        p += 8;
        n -= 8;
    }
    while (n--) reg = TABLES[0][(reg ^ *p++) & 0xFF] ^ (reg >> 8);
    return reg;
}

std::vector<std::uint8_t> frame_record(std::uint8_t kind, std::span<const std::uint8_t> payload) {
    const std::uint16_t check = check_word(payload);
    std::vector<std::uint8_t> out;
    out.reserve(payload.size() + 4);
    out.push_back(0x04);
    out.push_back(kind);
    out.push_back(static_cast<std::uint8_t>(check >> 8));
    out.push_back(static_cast<std::uint8_t>(check & 0xFF));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

}  // namespace folivex::write::framing
