// The table elements' handler (table, caption, col, colgroup, tbody, thead,
// tfoot, tr, td, th): the walk's table state and the builder's table stream,
// cell styles from the attributes and the computed style, row and column
// spans carried from row to row.
#pragma once

#include <cstdint>

#include "engine/error.hpp"
#include "engine/html/html.hpp"

namespace folivex::convert {
class Converter;
}

namespace folivex::convert::walk {

engine::EngineResult<void> handle_table_tag(Converter& cv, const html::HtmlDocument& doc, std::uint32_t node,
                                            html::TagId tag, bool at_end);

}  // namespace folivex::convert::walk
