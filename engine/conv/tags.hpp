// The element handlers the page walk calls at the start and at the end of
// every element: links and anchors, the body's background, line feeds, image
// references, list numbering and marks, the table elements (table_tags.cpp),
// and the refusal of form controls.
#pragma once

#include <cstdint>
#include <string>

#include "engine/css/engine/style_engine.hpp"
#include "engine/error.hpp"

namespace folivex::conv {

class Converter;

engine::EngineResult<void> handle_tag(Converter& cv, const css::engine::NodeStyleTable& page, std::uint32_t node,
                                      dom::TagId tag, bool at_end);

// List numbers: decimal digits; Roman numerals ("0" for 0, four M above
// 3999); bijective base 26 ("A" for 0).
std::string decimal_digits(std::uint32_t n);
std::string roman_numeral(std::uint32_t n, bool upper);
std::string alpha_numeral(std::uint32_t n, bool upper);

// The table elements (table, caption, col, colgroup, tbody, thead, tfoot,
// tr, td, th).
engine::EngineResult<void> handle_table_tag(Converter& cv, const dom::HtmlDocument& doc, std::uint32_t node,
                                            dom::TagId tag, bool at_end);

}  // namespace folivex::conv
