// Grid arithmetic of tables, free of text and fonts: where cells sit, rule
// widths, row heights with spanning cells, edge positions of columns and
// rows, and the fitting of column widths to the width a table may take.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "format/read/page_tables.hpp"
#include "reader/layout/table_cols.hpp"

namespace folivex::reader::layout::table {

// Columns and rows a table can have for layout.
inline constexpr std::uint64_t MAX_COLUMNS = 4096;
inline constexpr std::uint64_t MAX_ROWS = 65536;

struct CellPlace {
    std::uint64_t column = 0;
    std::uint64_t row = 0;
    std::uint64_t column_span = 1;
    std::uint64_t row_span = 1;
    friend bool operator==(const CellPlace&, const CellPlace&) = default;
};

struct CellGrid {
    std::vector<CellPlace> places;  // in cell order
    std::uint64_t columns = 0;
    std::uint64_t rows = 0;
};

// Clips each cell into 4096 columns and 65536 rows; the column count is at
// least the declared one (at most 4096).
CellGrid cell_places(std::span<const read::cells::TableCell> cells, std::uint16_t declared_columns);

struct RuleWidths {
    float row = 0;            // between rows
    std::uint8_t column = 0;  // between columns
    friend bool operator==(const RuleWidths&, const RuleWidths&) = default;
};

// From the rules byte (low four bits: 0 none, 3 rows, 4 columns, else both)
// and the width in points; a ruled table gets at least 1 pixel.
RuleWidths rule_widths(std::uint8_t rules, std::uint8_t width, std::uint32_t scale);

struct RowSpanHeight {
    std::uint64_t row = 0;
    std::uint64_t span = 1;
    float height = 0;
};

// One height per row: each row as tall as its tallest single-row cell, then
// rows spanned by a taller cell grown evenly, shortest spans first.
std::vector<float> row_heights(std::uint64_t rows, std::span<const RowSpanHeight> cells, float gap);

// Edge positions (sizes + 1 values) of columns or rows from `start`. With
// spacing, rules sit on both sides of each gap; without, one rule separates
// neighbours.
std::vector<float> column_positions(std::span<const float> sizes, float start, float spacing, float rule);

// The width a table aims at: `target` from the available width (already
// scaled by a percentage width), `pixels` the declared pixel width (0: none).
struct WidthTarget {
    std::uint32_t target = 1;
    std::uint32_t pixels = 0;
    std::uint32_t percent = 0;
    friend bool operator==(const WidthTarget&, const WidthTarget&) = default;
};

// `edges`: the left plus right widths of the table's frame.
WidthTarget width_target(read::cells::WidthKind kind, std::uint16_t value, float avail, float edges);

// Widths of the columns fitted to the target; 16-bit and wrapping.
std::vector<std::uint16_t> fit_columns(std::span<const table_cols::ColumnRange> columns, std::uint8_t spacing,
                                       std::uint8_t rule, const WidthTarget& target);

}  // namespace folivex::reader::layout::table
