// The parse entry: which charset a page is read in, its decoding into 16-bit
// units, and the parse passes.
//
// The charset of a page, first match wins: a byte-order mark (UTF-8,
// UTF-16BE, UTF-16LE); a meta element (`<meta charset>`, or the charset of a
// Content-Type `http-equiv`) naming a charset we can decode; UTF-8 when the
// bytes are valid UTF-8 holding at least one multi-byte sequence; otherwise
// the bytes themselves, one 8-bit unit each, which the document stores as
// windows-1252. A meta element is found by a first pass over the bytes (or
// over the UTF-8 units of a page that looks like UTF-8); when it names
// another charset, a second pass decodes the page in it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/dom/model.hpp"
#include "engine/error.hpp"

namespace folivex::dom {

inline constexpr engine::EngineError::Unsupported CHARSET_UNKNOWN{"dom/decode: charset",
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
// byte gives U+FFFD. Other charsets go through ICU, each byte sequence that
// is invalid or unassigned giving U+FFFD. Empty input gives no units
// whatever the charset; a charset we cannot decode is refused.
engine::EngineResult<std::vector<std::uint16_t>> decode_to_utf16(CharsetId charset,
                                                                 std::span<const std::uint8_t> bytes);

// The charset a document is written in for a page read in `used`: 0 (the
// page's own bytes), windows-1252 and its subsets, and UTF-8 as they are;
// any other charset as UTF-8, which holds every character.
CharsetId stored_charset(CharsetId used);

// True when the bytes are valid UTF-8 and hold at least one multi-byte
// sequence: such a page, undeclared, is read as UTF-8.
bool looks_like_utf8(std::span<const std::uint8_t> bytes);

// The full parse of a page, in the charset chosen as above.
engine::EngineResult<HtmlDocument> parse_document(std::span<const std::uint8_t> bytes);

// One pass over a bookmark file's bytes as 8-bit units; meta elements are
// not examined and no byte-order mark is recognised.
engine::EngineResult<HtmlDocument> parse_bookmark_file(std::span<const std::uint8_t> bytes);

}  // namespace folivex::dom
