// The HTML tokenizer: one pass over the units of a page (bytes, 16-bit
// units in machine order, or well-formed UTF-8 read as the 16-bit units it
// decodes to), splitting them into text runs, comments and declarations,
// tags and the content of elements whose text is not markup. It builds text
// nodes itself and hands tags to the tree builder.
//
// UTF-8 is read in place rather than decoded into a copy twice its size.
// The tokenizer reads characters, not units: a character past U+FFFF (four
// UTF-8 bytes, or a surrogate pair of 16-bit units) is one character, so it
// reaches its text node whole. Positions stay byte offsets, always at the
// start of a character.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "engine/error.hpp"
#include "engine/html/model.hpp"
#include "engine/html/tokenizer_state.hpp"

namespace folivex::html {

// The most units a pass reads: the arena (at most the units, the copies and
// the containers) and the payload pools must stay within 32-bit indices.
inline constexpr std::uint64_t MAX_UNITS = 0xFFE00000;

// One pass over the units, building into the document; an input of more
// units is refused with the status PAST_LIMIT. UTF-8 must be well-formed.
engine::EngineResult<void> parse_units(std::span<const std::uint8_t> units, UnitForm form, HtmlDocument& doc);

// Adds a chunk of text to the current text node or to a new one.
void flush_text8(HtmlDocument& doc, std::span<const std::uint8_t> chars);
void flush_text32(HtmlDocument& doc, std::span<const std::uint32_t> chars);

}  // namespace folivex::html
