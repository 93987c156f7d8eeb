// Record framing: every framed record starts 04, its kind byte and a 16-bit
// check word over the payload. The check word is the low half of the CRC-32
// register left uninverted, which also serves as the hash of exported names.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "format/vocabulary.hpp"

namespace folivex::write::framing {

using format::RecordKind;

// The CRC-32 register (reflected polynomial 0xEDB88320, started at
// 0xFFFFFFFF) after `bytes`, starting from `reg`; not inverted.
std::uint32_t crc_register(std::span<const std::uint8_t> bytes, std::uint32_t reg = 0xFFFFFFFF);

// The low 16 bits of the register: 0xFFFF for no bytes, 0xBE3D for "abc".
inline std::uint16_t check_word(std::span<const std::uint8_t> bytes) {
    return static_cast<std::uint16_t>(crc_register(bytes) & 0xFFFF);
}

// 04, kind, the check word of the payload (high byte first), the payload.
std::vector<std::uint8_t> frame_record(std::uint8_t kind, std::span<const std::uint8_t> payload);
inline std::vector<std::uint8_t> frame_record(RecordKind kind, std::span<const std::uint8_t> payload) {
    return frame_record(static_cast<std::uint8_t>(kind), payload);
}

}  // namespace folivex::write::framing
