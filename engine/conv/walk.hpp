// The walk of an HTML page's body: element ids become anchors, each element's
// style is applied at its start and end around its tag handler, and text
// nodes are written into the Builder, white space collapsed or, inside
// preformatted elements, line feeds kept and tabs expanded. Also the state
// the walk, the style application and the element handlers share.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "engine/css/engine/style_engine.hpp"
#include "engine/css/streams.hpp"
#include "engine/error.hpp"

namespace folivex::conv {
class Converter;
}

namespace folivex::conv::text {

// What a table start saves of the enclosing table and its end restores.
struct TableSave {
    std::uint32_t table_set = 0, table_flags = 0;
    std::uint32_t cell_set = 0;
    std::int32_t current_cell = -1;
    std::uint32_t group_set = 0, rules = 0;
    std::int32_t current_table = -1, current_row = -1;
    std::uint8_t padding_set = 0, padding = 0;
};

// Text flags (in `style.text_flags`): bits 0 and 2 text written, bit 5 a
// block started and no run since, bit 8 register element ids.
inline constexpr std::uint32_t TEXT_WRITTEN = 0x05, TEXT_IN_TABLE = 0x04, RUN_PENDING = 0x20, REGISTER_IDS = 0x100;

struct WalkState {
    // The part the style application reads and writes: text flags, text
    // transform, last character and unit, pre depth and pending line feeds,
    // list depth and flags, table depth, the cell style of the element being
    // handled, the current table and the current cell.
    css::streams::PageWalkState style;
    std::uint32_t column = 0;     // units since the last line feed in preformatted text
    std::uint32_t tab_width = 8;  // the options' value, not capped
    std::uint8_t line_feed_mode = 0;

    // Lists.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> list_saves;  // (list flags, item counter)
    std::uint32_t item_counter = 0;

    // Tables: each pair's set mark stays 0 until a table start sets it.
    std::vector<TableSave> table_saves;
    std::uint32_t table_set = 0, table_flags = 0;  // flags bit 3: the table gave a cellpadding
    std::uint32_t cell_set = 0;                    // the current cell is style.current_cell
    std::uint32_t group_set = 0, rules = 0;        // the table's rules keyword
    std::uint32_t colgroup_set = 0;
    std::int32_t open_colgroup = -1;
    std::uint8_t padding_set = 0, padding = 0;
    std::int32_t current_row = -1;

    // The page start's reset (everything the next page must not inherit).
    void reset_for_page();
};

// mode 6 registers element ids as anchors, 7 does not.
engine::EngineResult<void> walk_page(Converter& cv, const css::engine::NodeStyleTable& page, std::uint32_t mode);

// 8-bit text (each byte one ISO-8859-1 character), collapsed or preformatted
// as the pre depth says.
engine::EngineResult<void> write_pre_text(Converter& cv, std::span<const std::uint8_t> bytes);
// 16-bit text, the same way.
engine::EngineResult<void> write_wide_text(Converter& cv, std::span<const std::uint16_t> units);

// Transforms (in place) and appends a buffer; 0 or the recoder's status.
std::uint32_t write_run(Converter& cv, std::span<std::uint8_t> bytes, std::uint8_t previous);
std::uint32_t recode_text(Converter& cv, std::span<std::uint16_t> units, std::uint8_t previous);

// The builder answer mapping of page conversion: -1 names `origin` with the
// builder-slot reason, -2 is the link-pattern refusal, any other failure its
// code.
template <std::size_t N>
engine::EngineError builder_error(std::uint32_t status, const char (&origin)[N]) {
    if (status == 0xFFFFFFFF)
        return engine::EngineError::unsupported(origin,
                                                "a builder slot met a case whose code is not established "
                                                "(css/builder.rs)");
    if (status == 0xFFFFFFFE) return engine::EngineError(css::streams::LINK_PATTERN);
    return engine::EngineError::code(status);
}

}  // namespace folivex::conv::text
