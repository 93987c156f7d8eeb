// ASCII letter case, and the ASCII blanks in the two sets the code reads: HTML's and CSS's
// whitespace, and C's isspace (the same plus the vertical tab). The tests
// take a byte, a UTF-16 unit or a character alike; a `char` past ASCII
// (negative) converts to a value past 0x7F and, like every such value, is
// no blank. Also hex digits, and a byte escaped as URLs write it (%XX).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace folivex::ascii {

// HTML's (and CSS's) ASCII whitespace: tab, line feed, form feed, carriage
// return, space. The vertical tab is not one of them.
constexpr bool is_html_space(std::uint32_t c) { return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20; }

// C's isspace in the "C" locale: tab, line feed, vertical tab, form feed,
// carriage return, space (also the ASCII part of Unicode White_Space).
constexpr bool is_space(std::uint32_t c) { return (c >= 0x09 && c <= 0x0D) || c == 0x20; }

// The letter A-Z as a-z; every other value as it is (also a `char` past
// ASCII, which is negative).
template <class C>
constexpr C lower(C c) {
    return c >= 'A' && c <= 'Z' ? static_cast<C>(c + 32) : c;
}

// The digits 0-9 and the letters A-Z, a-z; a `char` past ASCII is neither.
template <class C>
constexpr bool is_digit(C c) {
    return c >= '0' && c <= '9';
}
template <class C>
constexpr bool is_letter(C c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Eight bytes at once, each of A-Z made a-z: names compared a word at a
// time. The additions work on the low seven bits of each byte, so none
// carries into the next, and bytes past ASCII stay as they are.
constexpr std::uint64_t lower8(std::uint64_t w) {
    constexpr std::uint64_t ONES = 0x0101010101010101ull, HIGH = 0x8080808080808080ull;
    const std::uint64_t low7 = w & ~HIGH;
    const std::uint64_t from_a = low7 + (0x80 - 'A') * ONES;  // high bit: at least 'A'
    const std::uint64_t past_z = low7 + (0x7F - 'Z') * ONES;  // high bit: past 'Z'
    return w | ((from_a & ~past_z & ~w & HIGH) >> 2);
}

// Equal once A-Z are taken as a-z: names, schemes and attribute values
// matched without regard to case.
constexpr bool equal_folded(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// `s` without the `is_space` bytes at its ends.
constexpr std::string_view trim_space(std::string_view s) {
    while (!s.empty() && is_space(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && is_space(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// The value of the hex digit `c` (0-9, A-F, a-f), or -1 when it is none:
// escapes of URLs, CSS and HTML, colours and keys all read digits this way.
// Takes a byte, a UTF-16 unit or a character alike; a `char` past ASCII is
// no digit.
template <class C>
constexpr int hex_value(C c) {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a') + 10;
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A') + 10;
    return -1;
}

template <class C>
constexpr bool is_hex_digit(C c) {
    return hex_value(c) >= 0;
}

// The case of the hex digits of an escape: each format that stores escaped
// bytes keeps the one it was made with.
enum class HexCase : std::uint8_t { Upper, Lower };

// Byte `c` escaped as in a URL: '%' and its two hex digits.
constexpr std::array<std::uint8_t, 3> percent_escape(std::uint8_t c, HexCase hex_case) {
    constexpr std::string_view UPPER = "0123456789ABCDEF", LOWER = "0123456789abcdef";
    const std::string_view digits = hex_case == HexCase::Upper ? UPPER : LOWER;
    return {'%', static_cast<std::uint8_t>(digits[c >> 4]), static_cast<std::uint8_t>(digits[c & 15])};
}

}  // namespace folivex::ascii
