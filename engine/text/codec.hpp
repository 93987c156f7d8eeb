// The code-page encoder: UTF-16 units to windows-1252 bytes with best-fit
// replacements (an accented letter its base letter, a typographic space a
// space, a fullwidth form its ASCII form), '?' for every other character.
// Used for the document charsets US-ASCII, ISO-8859-1 and windows-1252.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace folivex::text::codec {

// The byte of a code point, 0 for none (U+0000 and code points past U+FFFE too).
std::uint8_t map_char(std::uint32_t code_point);

struct Encoded {
    std::vector<std::uint8_t> bytes;
    std::size_t consumed = 0;
};

// One byte per character; a surrogate pair gives one '?'. With more_follows a
// high surrogate at the end is left for the next slice (not consumed).
Encoded encode(std::span<const std::uint16_t> units, bool more_follows);

// The same, appending to `out`; answers the units consumed.
std::size_t encode_into(std::span<const std::uint16_t> units, bool more_follows, std::vector<std::uint8_t>& out);

// True when windows-1252 holds every character exactly: each one's byte
// reads back as that character, with no best fit and no '?'. The five bytes
// windows-1252 leaves unassigned hold their C1 controls, as its readers
// decode them.
bool holds_exactly(std::span<const std::uint16_t> units);
// The same for Latin-1 characters, one a byte.
bool holds_exactly(std::span<const std::uint8_t> latin1);

}  // namespace folivex::text::codec
