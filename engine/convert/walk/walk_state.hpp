// The state the page walk, the style application and the element handlers
// share while an HTML page's body is walked (`WalkState`, which the
// Converter holds), with the table flags and line-feed modes it holds.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "engine/convert/walk/applied_style.hpp"
#include "engine/css/css.hpp"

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
    // The open elements, as their starts found them: their invisibility (an
    // element's end gives the text after it its parent's, read back here)
    // and whether an inline box's right edge stands apart from what follows.
    struct OpenElement {
        std::uint32_t node = 0;
        bool invisible = false;
        bool gap_after = false;
    };
    std::vector<OpenElement> open_elements;
    std::uint32_t column = 0;         // units since the last line feed in preformatted text
    std::uint32_t tab_width = 8;      // the options' value, not capped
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
    // The element whose content is being written has visibility hidden:
    // its text keeps its room as blanks, its images are left out.
    bool invisible = false;

    // The page start's reset (everything the next page must not inherit).
    void reset_for_page();
};

}  // namespace folivex::convert::walk
