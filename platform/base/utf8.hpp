// The one UTF-8 decoder and encoder of the tree. `decode` reads one sequence
// and says how long the broken part is; callers pick how much of a broken
// sequence to consume: `next_char` takes a malformed byte alone (the text
// layer and the page layout count characters that way), `lossy` replaces
// each maximal invalid subpart by one U+FFFD, as the Unicode standard
// recommends for converting outside bytes. Runs of ASCII are skipped a
// machine word at a time.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace folivex::utf8 {

inline constexpr char32_t REPLACEMENT = 0xFFFD;

struct Decoded {
    char32_t cp;          // the character; U+FFFD when not valid
    std::uint8_t length;  // valid: the sequence's length; not valid: the maximal invalid subpart (1 to 3)
    bool valid;
};

// Decodes the sequence at the start of [p, p + n), n >= 1. Only well-formed
// sequences are valid: no overlong forms, surrogates or values past U+10FFFF.
inline Decoded decode(const unsigned char* p, std::size_t n) {
    const unsigned char b0 = p[0];
    if (b0 < 0x80) return {b0, 1, true};
    std::size_t need;
    char32_t cp;
    unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1, cp = b0 & 0x1Fu;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2, cp = b0 & 0x0Fu;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3, cp = b0 & 0x07u;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return {REPLACEMENT, 1, false};
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (k >= n) return {REPLACEMENT, static_cast<std::uint8_t>(k), false};
        const unsigned char b = p[k];
        if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF))
            return {REPLACEMENT, static_cast<std::uint8_t>(k), false};
        cp = cp << 6 | (b & 0x3Fu);
    }
    return {cp, static_cast<std::uint8_t>(need + 1), true};
}

inline Decoded decode(std::string_view s, std::size_t i) {
    return decode(reinterpret_cast<const unsigned char*>(s.data()) + i, s.size() - i);
}

// How many bytes from the start of [p, p + n) are ASCII, eight at a time.
inline std::size_t ascii_run(const unsigned char* p, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        if (const std::uint64_t high = w & 0x8080808080808080u; high != 0) {
            if constexpr (std::endian::native == std::endian::little)
                return i + std::countr_zero(high) / 8;
            else
                return i + std::countl_zero(high) / 8;
        }
    }
    while (i < n && p[i] < 0x80) ++i;
    return i;
}

inline std::size_t ascii_run(std::string_view s, std::size_t from = 0) {
    return from + ascii_run(reinterpret_cast<const unsigned char*>(s.data()) + from, s.size() - from);
}

// Decodes one character at `i` (which must be below s.size()) and advances
// past it; a malformed byte reads as U+FFFD and is consumed alone. The text
// layer and the page layout both count characters this way, so their byte
// offsets agree.
inline char32_t next_char(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    const Decoded d = decode(s, i);
    i += d.valid ? d.length : 1;
    return d.cp;
}

bool is_valid(std::string_view bytes);

// The bytes as UTF-8 text, each maximal invalid subpart replaced by U+FFFD.
std::string lossy(std::string_view bytes);

// Writes the UTF-8 encoding of a Unicode scalar value at `d` (room for four
// bytes) and returns the end of what it wrote.
constexpr char* put(char* d, char32_t c) {
    if (c < 0x80) {
        *d++ = static_cast<char>(c);
    } else if (c < 0x800) {
        *d++ = static_cast<char>(0xC0 | (c >> 6));
        *d++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *d++ = static_cast<char>(0xE0 | (c >> 12));
        *d++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *d++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
        *d++ = static_cast<char>(0xF0 | (c >> 18));
        *d++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        *d++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *d++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    return d;
}

// Writes the UTF-16 form of a Unicode scalar value at `d` (room for two
// units), a surrogate pair past U+FFFF, and returns the end of what it wrote.
constexpr std::uint16_t* put_utf16(std::uint16_t* d, char32_t c) {
    if (c < 0x10000) {
        *d++ = static_cast<std::uint16_t>(c);
    } else {
        *d++ = static_cast<std::uint16_t>(0xD800 + ((c - 0x10000) >> 10));
        *d++ = static_cast<std::uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
    return d;
}

// Appends the UTF-8 encoding of a Unicode scalar value.
inline void append(std::string& out, char32_t c) {
    const std::size_t at = out.size();
    out.resize(at + 4);
    out.resize(static_cast<std::size_t>(put(out.data() + at, c) - out.data()));
}

// `text` without the characters at its ends for which `drop` holds (read
// as `next_char` reads them, so a malformed byte is U+FFFD).
template <class Drop>
std::string_view trim(std::string_view text, Drop drop) {
    std::size_t begin = text.size(), end = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t at = i;
        if (!drop(next_char(text, i))) {
            if (begin == text.size()) begin = at;
            end = i;
        }
    }
    return begin < end ? text.substr(begin, end - begin) : std::string_view();
}

}  // namespace folivex::utf8
