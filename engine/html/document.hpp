// The parse entry: which charset a page is read in, and the parse passes.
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

#include "engine/error.hpp"
#include "engine/html/model.hpp"
#include "engine/text/text.hpp"

namespace folivex::html {

// The full parse of a page, in the charset chosen as above.
engine::EngineResult<HtmlDocument> parse_document(std::span<const std::uint8_t> bytes);

// One pass over a bookmark file's bytes as 8-bit units; meta elements are
// not examined and no byte-order mark is recognised.
engine::EngineResult<HtmlDocument> parse_bookmark_file(std::span<const std::uint8_t> bytes);

}  // namespace folivex::html
