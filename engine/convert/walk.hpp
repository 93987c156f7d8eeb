// The walk of an HTML page's body: element ids become anchors, each element's
// style is applied at its start and end around its tag handler, and text
// nodes are written into the Builder, white space collapsed or, inside
// preformatted elements, line feeds kept and tabs expanded. Also the state
// the walk, the style application and the element handlers share.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "engine/convert/applied_style.hpp"
#include "engine/css/cascade/style_engine.hpp"
#include "engine/error.hpp"

namespace folivex::convert {
class Converter;
}

namespace folivex::convert::walk {

// What a table start saves of the enclosing table and its end restores.
struct TableSave {
    std::uint32_t table_set = 0, table_flags = 0;
    std::uint32_t cell_set = 0;
    std::int32_t current_cell = -1;
    std::uint32_t group_set = 0, rules = 0;
    std::int32_t current_table = -1, current_row = -1;
    std::uint8_t padding_set = 0, padding = 0;
};

// Text flags (in `style.text_flags`).
namespace text_flag = applied_style::text_flag;
// The walk's table flags: the table gave a cellpadding.
namespace table_flag {
inline constexpr std::uint32_t CELLPADDING = 0x08;
}

// What a single line feed held back in pre-formatted text becomes: a line
// feed only before another one, or only before a blank; any other code
// keeps it.
namespace line_feed_mode {
inline constexpr std::uint8_t BEFORE_LINE_FEED = 1, BEFORE_BLANK = 2;
// Where the mode sits in the plain-text option byte.
inline constexpr std::uint8_t OPTION_BITS = 0x07;
}  // namespace line_feed_mode

struct WalkState {
    // The part the style application reads and writes: text flags, text
    // transform, last character and unit, pre depth and pending line feeds,
    // list depth and flags, table depth, the cell style of the element being
    // handled, the current table and the current cell.
    applied_style::PageWalkState style;
    std::uint32_t column = 0;     // units since the last line feed in preformatted text
    std::uint32_t tab_width = 8;  // the options' value, not capped
    std::uint8_t line_feed_mode = 0;  // a line_feed_mode code

    // Lists. The counter is signed: `<ol start="0">` and `start="-3"` count
    // from there, as browsers do.
    std::vector<std::pair<std::uint32_t, std::int64_t>> list_saves;  // (list flags, item counter)
    std::int64_t item_counter = 0;
    // An outside list mark held back until the item's first block child has
    // opened its block, so that the mark sits on that block's first line
    // rather than alone on a line above it.
    struct PendingMark {
        std::uint32_t node = 0;  // the block child that writes it at its start
        css::cascade::ListSlots slots;
        std::int64_t number = 0;
    };
    std::optional<PendingMark> pending_mark;

    // Tables: each pair's set mark stays 0 until a table start sets it.
    std::vector<TableSave> table_saves;
    std::uint32_t table_set = 0, table_flags = 0;  // table_flag bits
    std::uint32_t cell_set = 0;                    // the current cell is style.current_cell
    std::uint32_t group_set = 0, rules = 0;        // the table's rules keyword
    std::uint32_t colgroup_set = 0;
    std::int32_t open_colgroup = -1;
    std::uint8_t padding_set = 0, padding = 0;
    std::int32_t current_row = -1;
    // Tables open past the depth the format holds: their parts make no
    // table records, and their cells' content flows as blocks of the cell
    // around them.
    std::uint32_t flattened_tables = 0;

    // The page start's reset (everything the next page must not inherit).
    void reset_for_page();
};

// A walk_mode says whether element ids become anchors.
namespace walk_mode {
inline constexpr std::uint32_t REGISTER_IDS = 6, NO_IDS = 7;
}
engine::EngineResult<void> walk_page(Converter& cv, const css::cascade::NodeStyleTable& page, std::uint32_t mode);

// 8-bit text (each byte one ISO-8859-1 character), collapsed or preformatted
// as the pre depth says.
engine::EngineResult<void> write_pre_text(Converter& cv, std::span<const std::uint8_t> bytes);
// 16-bit text, the same way.
engine::EngineResult<void> write_wide_text(Converter& cv, std::span<const std::uint16_t> units);
// A text node of the page, the same way.
engine::EngineResult<void> write_text_node(Converter& cv, const html::HtmlDocument& doc, std::uint32_t node);

// Transforms (in place) and appends a buffer of bytes or 16-bit units,
// recoded into the document's charset; 0 or the recoder's status.
template <class Unit>
std::uint32_t write_run(Converter& cv, std::span<Unit> units, std::uint8_t previous);

// A failed answer of the document builder as an error of page conversion:
// -1 means the builder could not take a step our own code asked of it (an
// internal check, `what` naming the step), -2 the link-pattern refusal, any
// other failure its status code.
template <std::size_t N, std::size_t M>
engine::EngineError builder_error(std::uint32_t status, const char (&origin)[N], const char (&what)[M]) {
    if (status == doc::builder::FAIL) return engine::EngineError::internal(origin, what);
    if (status == doc::builder::PATTERN_OUTSIDE_SUBSET) return engine::EngineError(applied_style::LINK_PATTERN);
    return doc::builder::error_of(status);
}

// Text in the page's words, UTF-8 (attribute values: alt texts, form
// control values, frame names), written as the text walk writes text.
engine::EngineResult<void> write_utf8_text(Converter& cv, std::span<const std::uint8_t> bytes);
// The edge of a box a browser draws apart (a padded inline box, a form
// control): a word written next keeps a space from the word before.
void note_box_edge(Converter& cv);

}  // namespace folivex::convert::walk
