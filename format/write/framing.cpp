// The CRC-32 register by slicing-by-8 over tables built at compile time.
#include "format/write/framing.hpp"

#include <array>
#include <bit>
#include <cstring>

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

}  // namespace

std::uint32_t crc_register(std::span<const std::uint8_t> bytes, std::uint32_t reg) {
    const std::uint8_t* p = bytes.data();
    std::size_t n = bytes.size();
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
