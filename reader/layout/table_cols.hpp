// Automatic column widths of a table: every cell's width constraint folded
// into per-column minimum and maximum widths, spanning cells spread over the
// columns they cover, and the table's minimum and maximum total widths.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace folivex::reader::layout::table_cols {

// What one cell (or the caption) asks of the columns it covers.
struct WidthConstraint {
    std::uint64_t column = 0;  // first column
    std::uint64_t count = 0;   // columns covered
    float min = 0;
    float max = 0;
    std::uint16_t absolute = 0;  // 1: the cell declares an absolute width
    std::uint16_t declared = 0;  // the cell's width value as stored
    std::uint8_t no_wrap = 0;
};

struct ColumnRange {
    std::int16_t min = 0;
    std::int16_t max = 0;
    std::uint8_t fixed = 0;  // 1: the width is prescribed
    friend bool operator==(const ColumnRange&, const ColumnRange&) = default;
};

struct ColumnWidths {
    std::vector<ColumnRange> columns;
    std::int32_t min_total = 0;
    std::int32_t max_total = 0;
};

// Widths are kept in 16-bit columns: every length is cut to 0..MAX_WIDTH.
inline constexpr std::int32_t MAX_WIDTH = 32000;

// Spacing and rule are pixels; `spacing` 0 means collapsed borders.
ColumnWidths column_widths(std::uint64_t columns, std::span<const WidthConstraint> constraints, std::uint8_t spacing,
                           std::uint8_t rule);

// Width the table takes besides its columns' contents: gaps and rules.
std::int64_t non_content_width(std::uint64_t columns, std::uint8_t spacing, std::uint8_t rule);

}  // namespace folivex::reader::layout::table_cols
