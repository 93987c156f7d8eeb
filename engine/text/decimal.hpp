// Decimal digits to a 32-bit number, shared by the HTML side (character
// references, attribute values) and the style sheets.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "engine/text/text_status.hpp"

namespace folivex::text {

// What the readers that take any number (attribute values) read for one
// past 32 bits.
inline constexpr std::uint32_t DECIMAL_SATURATED = 0xFFFFFFFF;

// Skips leading bytes 9-13 and 32, then reads ASCII digits; bytes after them
// are ignored. More than 10 digits (leading zeros counted) or a value above
// 4294967295 fail with Status::DECIMAL_OVERFLOW; no digit gives 0.
std::expected<std::uint32_t, Status> parse_decimal(std::string_view text);

}  // namespace folivex::text
