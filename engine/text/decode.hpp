// Decoding a page's bytes into 16-bit units, in any charset the engine
// reads: our own decoders for UTF-8, UTF-16 and windows-1252 (with its
// subsets), ICU for the others.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/error.hpp"
#include "engine/text/charset.hpp"

namespace folivex::text {

inline constexpr engine::EngineError::Unsupported CHARSET_UNKNOWN{"text/decode: charset",
                                                                  "a character set the converter cannot decode"};

// True when `decode_to_utf16` decodes the charset: UTF-8, UTF-16 (BE, LE,
// and with a mark), US-ASCII, ISO-8859-1 and windows-1252 by our own
// decoders, and every other charset of the name table that ICU converts.
bool can_decode(CharsetId charset);

// The page's bytes as 16-bit units in the given charset. A NUL becomes '?'.
// UTF-8: every invalid byte becomes one '?'; overlong forms, surrogates and
// values above 0x10FFFF are kept, the latter as a surrogate pair. US-ASCII,
// ISO-8859-1 and windows-1252 decode as windows-1252. UTF-16 without a
// byte order given (1015) is read big-endian, as RFC 2781 asks; an odd final
// byte gives U+FFFD. Other charsets go through ICU, in the decoder browsers
// use for them (GB2312 and GBK pages as GB18030, EUC-KR as CP949, Big5 as
// Big5-HKSCS, ISO-8859-9 as windows-1254, TIS-620 as windows-874), each
// byte sequence that is invalid or unassigned giving U+FFFD. Empty input gives no units
// whatever the charset; a charset we cannot decode is refused.
engine::EngineResult<std::vector<std::uint16_t>> decode_to_utf16(CharsetId charset,
                                                                 std::span<const std::uint8_t> bytes);

// What a UTF-8 value past U+10FFFF (lead bytes F4 90 and up, and the five-
// and six-byte forms) becomes. Both give two units, the low one a low
// surrogate. Carry: the high unit is 0xD800 plus the value's bits above the
// low ten, cut to 16 bits, which can fall outside the surrogates (how pages
// have always been read). PairBits: only the bits a surrogate pair carries
// are kept, so the units always form a pair (for paths, which must not gain
// characters such as '/').
enum class PastUnicode : std::uint8_t { Carry, PairBits };

// UTF-8 bytes as 16-bit units. A NUL (also an overlong one) and every byte
// that begins no whole sequence become '?'; overlong forms and surrogates
// keep their value.
std::vector<std::uint16_t> decode_utf8(std::span<const std::uint8_t> in, PastUnicode past = PastUnicode::Carry);

// windows-1252's characters for the bytes 0x80 to 0x9F (the five it leaves
// unassigned stay as their C1 controls).
extern const std::array<std::uint16_t, 32> WINDOWS_1252_REMAP;

// True when a byte from 0x80 to 0x9F occurs: the bytes whose windows-1252
// reading differs from their ISO-8859-1 one.
bool has_windows_1252_high(std::span<const std::uint8_t> bytes);

// The bytes as windows-1252 units (also right for US-ASCII and ISO-8859-1
// pages, as browsers read them); a NUL becomes '?'.
std::vector<std::uint16_t> decode_windows_1252(std::span<const std::uint8_t> in);

// True when every byte is ASCII.
bool all_ascii(std::span<const std::uint8_t> bytes);

// True when the bytes are well-formed UTF-8.
bool well_formed_utf8(std::span<const std::uint8_t> bytes);

// The charset a document is written in for a page read in `used`: 0 (the
// page's own bytes), windows-1252 and its subsets, and UTF-8 as they are;
// any other charset as UTF-8, which holds every character.
CharsetId stored_charset(CharsetId used);

// True when the bytes are valid UTF-8 and hold at least one multi-byte
// sequence: such a page, undeclared, is read as UTF-8.
bool looks_like_utf8(std::span<const std::uint8_t> bytes);

}  // namespace folivex::text
