// Tables of the page layout: measuring a table's cells into a grid of width
// constraints, stacking a cell's blocks, and laying a table slice out into a
// shared TableLayout (columns fitted, cells, rules, caption, frame). Tables
// nested deeper than MAX_TABLE_DEPTH become a framed placeholder word, the
// one the context carries.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "format/read/page/page.hpp"
#include "reader/layout/engine.hpp"
#include "reader/layout/table_cols.hpp"
#include "reader/layout/table_grid.hpp"

namespace folivex::reader::layout {

// Enclosing tables a table may have and still be laid out.
inline constexpr std::uint32_t MAX_TABLE_DEPTH = 8;

// The blocks of a cell or caption stacked from y 0, and their total height.
struct CellBlocks {
    std::vector<PlacedBox> boxes;
    float height = 0;
};
CellBlocks layout_cell_blocks(LayoutContext& context, std::span<const read::page::PageBlock> blocks,
                              const LayoutStyle& style, std::uint32_t depth, float width, float outer_width);

namespace table {

using Insets = std::array<float, 4>;  // top, right, bottom, left

// A table's measured cell grid.
struct TableGrid {
    std::vector<CellPlace> places;                         // per cell, in cell order
    std::vector<table_cols::WidthConstraint> constraints;  // per cell, then the caption's
    std::vector<Insets> insets;                            // per cell: borders plus paddings
    std::uint64_t columns = 0;
    std::uint64_t rows = 0;
    Insets borders{};  // the table's own frame
    float row_rule = 0;
    std::uint8_t spacing = 0;
    std::uint8_t column_rule = 0;
};

struct WidthBounds {
    float min = 0;
    float max = 0;
    friend bool operator==(const WidthBounds&, const WidthBounds&) = default;
};

// Minimum and maximum content widths of a cell's blocks; `width` is the
// outer width of the table's slice, which caps the widest word.
WidthBounds cell_width_bounds(LayoutContext& context, std::span<const read::page::PageBlock> blocks,
                              const LayoutStyle& style, std::uint32_t depth, float width);

TableGrid layout_table(LayoutContext& context, const read::page::PageTable& table, const LayoutStyle& style,
                       std::uint32_t depth, float width);

}  // namespace table
}  // namespace folivex::reader::layout
