// The element handlers the page walk calls at the start and at the end of
// every element: links and anchors, the body, line feeds, image references
// (or an image's alt text when the image cannot be had), list numbering and
// marks, form controls (shown by their text), the frames of a frameset, and
// the table elements (table_tags.hpp).
#pragma once

#include <cstdint>
#include <string>

#include "engine/css/css.hpp"
#include "engine/error.hpp"

namespace folivex::convert {
class Converter;
}

namespace folivex::convert::walk {

engine::EngineResult<void> handle_tag(Converter& cv, const css::cascade::NodeStyleTable& page, std::uint32_t node,
                                      html::TagId tag, bool at_end);

// Writes a list item's mark (held back by the list item handler until its
// first block child opened, see WalkState::PendingMark).
engine::EngineResult<void> write_list_mark(Converter& cv, const css::cascade::ListSlots& slots, std::int64_t number);

// Whether the walk passes over the element's content (a `<select>` shows
// only its chosen option, written by its handler).
bool content_replaced(html::TagId tag);

// The anchors an `a` element names (its name attributes), for an element
// the walk passes over without its handler.
engine::EngineResult<void> anchor_names(Converter& cv, const html::HtmlDocument& doc, std::uint32_t node);

// List numbers: decimal digits with a minus sign below 0; Roman numerals
// for 1 to 3999 and bijective base 26 ("A" for 1) from 1 up, and outside
// those ranges the decimal number, as CSS counter styles fall back.
std::string decimal_digits(std::int64_t n);
std::string roman_numeral(std::int64_t n, bool upper);
std::string alpha_numeral(std::int64_t n, bool upper);

// HTML's rules for parsing integers: blanks, an optional sign, digits; what
// follows the digits is ignored. Nothing without a digit; values past the
// 32-bit range are clamped to it.
std::optional<std::int64_t> html_integer(std::string_view value);

}  // namespace folivex::convert::walk
