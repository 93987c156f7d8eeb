// The parse entry: byte-order marks, UTF-8 decoding into 16-bit units, and
// the second pass over a page whose meta element declared its charset.
// Only UTF-8 is decoded; a page without a mark or declaration is parsed as
// 8-bit units, one per byte.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/dom/model.hpp"
#include "engine/error.hpp"

namespace folivex::dom {

inline constexpr engine::EngineError::Unsupported UTF16_REFUSED{
    "FUN_100048e0", "a UTF-16 byte order mark (the conversion between 16-bit orders)"};
inline constexpr engine::EngineError::Unsupported CHARSET_REFUSED{
    "FUN_10001d50", "a conversion other than UTF-8 to UTF-16 in the machine order"};

// The page's bytes as 16-bit units in the given charset. Only UTF-8 (106)
// is decoded: every invalid byte becomes one '?', as does a NUL; overlong
// forms, surrogates and values above 0x10FFFF are kept, the latter as a
// surrogate pair. Never more units than bytes. Empty input gives no units
// whatever the charset.
engine::EngineResult<std::vector<std::uint16_t>> decode_to_utf16(CharsetId charset,
                                                                 std::span<const std::uint8_t> bytes);

// The full parse of a page, with a second pass after a meta charset.
engine::EngineResult<HtmlDocument> parse_document(std::span<const std::uint8_t> bytes);

// One pass over a bookmark file's bytes as 8-bit units; meta elements are
// not examined and no byte-order mark is recognised.
engine::EngineResult<HtmlDocument> parse_bookmark_file(std::span<const std::uint8_t> bytes);

}  // namespace folivex::dom
