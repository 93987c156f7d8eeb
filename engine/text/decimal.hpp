// Decimal digits to a 32-bit number, shared by the HTML side (character
// references, attribute values) and the style sheets.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/text/status.hpp"

namespace folivex::text {

// The status of a number that does not fit 32 bits.
inline constexpr std::uint32_t DECIMAL_OVERFLOW = folivex::engine::value(text::Status::DECIMAL_OVERFLOW);

struct Decimal {
    std::uint32_t status = 0;  // 0 or DECIMAL_OVERFLOW
    std::uint32_t value = 0;
};

// Skips leading bytes 9-13 and 32, then reads ASCII digits; bytes after them
// are ignored. More than 10 digits (leading zeros counted) or a value above
// 4294967295 give 0xFFFFFFFF with DECIMAL_OVERFLOW; no digit gives 0.
Decimal parse_decimal(std::string_view text);

}  // namespace folivex::text
