// Grid arithmetic of tables: clipping of cell places, rule widths, row
// heights with spanning cells, edge positions and the fitting of columns to
// the width a table may take.
#include "reader/layout/table_grid.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace folivex::reader::layout::table {
namespace {

using read::cells::TableCell;
using table_cols::ColumnRange;

// At this scale lengths are points × 96 / 72 rounded down, so the rule width 3 used below becomes
// 4 pixels.
constexpr std::uint32_t SCALE = 2u << 8 | 1u << 16;  // size step 2 (96 px per 72 pt), magnification 1

TableCell cell(std::uint16_t column, std::uint32_t row, std::uint16_t cspan = 1, std::uint16_t rspan = 1) {
    TableCell c;
    c.column = column, c.row = row, c.column_span = cspan, c.row_span = rspan;
    return c;
}

// Columns are clamped to 0..4095 and rows to 0..65535, and then spans are cut to what is left: a
// cell at column 4000 with span 200 keeps 4096 - 4000 = 96. A span of 0 counts as 1.
TEST(CellPlaces, ClipsIntoTheGrid) {
    const std::vector<TableCell> cells = {cell(5000, 0, 3), cell(1, 70000, 0, 9), cell(4000, 2, 200, 2)};
    const CellGrid grid = cell_places(cells, 10000);
    EXPECT_EQ(grid.places, (std::vector<CellPlace>{{4095, 0, 1, 1}, {1, 65535, 1, 1}, {4000, 2, 96, 2}}));
    // The declared count of 10000 columns is clamped as well.
    EXPECT_EQ(grid.columns, 4096u);
    EXPECT_EQ(grid.rows, 65536u);

    // The declared count is only a lower bound: one column is declared, but the cell in column 2
    // makes it three.
    const CellGrid small = cell_places(std::vector<TableCell>{cell(0, 0, 2), cell(2, 1)}, 1);
    EXPECT_EQ(small.columns, 3u);
    EXPECT_EQ(small.rows, 2u);
    // Rows come from the cells alone, so a table without cells has none, whatever its declared
    // columns.
    EXPECT_EQ(cell_places({}, 4).rows, 0u);
}

// The expected pair is the rule between rows, then the rule between columns. A drawn rule is
// between 1 and 255 pixels: a width of 0 becomes 1, and 255 points, which would be 340 pixels, are
// cut to 255.
TEST(RuleWidths, FollowTheMode) {
    const struct {
        std::uint8_t mode, width;
        RuleWidths expected;
    } cases[] = {
        {0, 9, {0, 0}},     // no rules whatever the width
        {3, 0, {1, 0}},     // rows only, at least one pixel
        {0x13, 3, {4, 0}},  // only the low four bits count
        {4, 3, {0, 4}},     // columns only
        {1, 0, {1, 1}},     // any other mode: both
        {2, 255, {255, 255}},
    };
    for (const auto& c : cases) EXPECT_EQ(rule_widths(c.mode, c.width, SCALE), c.expected) << int(c.mode);
}

// Each entry is a first row, a row span and a height. In the second case the rows and the gap
// cover 10 + 4 + 30 = 44 of 60, so the missing 16 are split into 8 for each row.
TEST(RowHeights, SpanningCellsGrowTheirRows) {
    const struct {
        std::string name;
        std::uint64_t rows;
        std::vector<RowSpanHeight> cells;
        float gap;
        std::vector<float> expected;
    } cases[] = {
        {"tallest cell sets the row", 2, {{0, 1, 10}, {0, 1, 25}, {1, 1, 5}}, 0, {25, 5}},
        {"span grows each row by the same share", 2, {{0, 1, 10}, {1, 1, 30}, {0, 2, 60}}, 4, {18, 38}},
        {"span already covered changes nothing", 2, {{0, 1, 40}, {1, 1, 40}, {0, 2, 60}}, 4, {40, 40}},
        {"shorter spans first", 3, {{0, 3, 80}, {0, 2, 40}, {0, 1, 10}, {1, 1, 10}, {2, 1, 10}}, 0, {30, 30, 20}},
        {"span on the last row counts as one row", 2, {{1, 3, 50}}, 0, {0, 50}},
        {"span past the last row is clipped", 3, {{1, 5, 50}}, 0, {0, 25, 25}},
        {"rows past the count are ignored", 1, {{1, 1, 50}, {7, 2, 9}}, 0, {0}},
    };
    // The order by span matters. Taking two rows first gives 20, 20, 10, and the three-row cell
    // then adds 10 to each. In list order the three-row cell would come first and leave about 26.7
    // for every row.
    for (const auto& c : cases) EXPECT_EQ(row_heights(c.rows, c.cells, c.gap), c.expected) << c.name;
}

TEST(ColumnPositions, StepThroughGapsAndRules) {
    const std::vector<float> widths = {10, 20};
    // With spacing every column has a rule on both sides: the first starts at 1 + 2 = 3, the next
    // at 3 + 10 + 1 + 2 + 1 = 17. The last entry is where a further column would start, so there
    // is one more position than widths.
    EXPECT_EQ(column_positions(widths, 0, 2, 1), (std::vector<float>{3, 17, 41}));
    // Without spacing neighbours share one rule and there is none before the first column.
    EXPECT_EQ(column_positions(widths, 0, 0, 1), (std::vector<float>{0, 11, 32}));
    EXPECT_EQ(column_positions(widths, 5, 0, 0), (std::vector<float>{5, 15, 35}));
    EXPECT_EQ(column_positions({}, 4, 2, 1), (std::vector<float>{7}));
}

// The expected fields are the target, the width asked for in pixels and the percentage, with 0
// where a field does not apply. The frame comes off before the percentage: (600 - 4) × 50 / 100 =
// 298. Results stay within 1 to 65535.
TEST(WidthTarget, FromTheTableWidth) {
    using enum read::cells::WidthKind;
    const struct {
        std::string name;
        read::cells::WidthKind kind;
        std::uint16_t value;
        float avail, edges;
        WidthTarget expected;
    } cases[] = {
        {"no width: the available width less the frame", Automatic, 0, 600.9f, 2, {598, 0, 0}},
        {"percentage of the content width", Percent, 50, 600, 0, {300, 0, 50}},
        {"unknown kinds act as percentages", static_cast<read::cells::WidthKind>(9), 50, 600, 4, {298, 0, 50}},
        {"pixels less the frame", Absolute, 500, 300, 2, {298, 498, 0}},
        {"pixels not above the frame", Absolute, 2, 300, 2, {298, 1, 0}},
        {"no room: target 1", Automatic, 0, 10, 20, {1, 0, 0}},
        {"huge areas are clamped", Automatic, 0, 1e9f, 0, {65535, 0, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(width_target(c.kind, c.value, c.avail, c.edges), c.expected) << c.name;
}

// Columns start at their minima and share the rest by max - min. For 61 pixels over {10, 20} and
// {30, 60}, 21 are left: 5.25 and 15.75 are cut to 5 and 15, and the lost pixel goes to the left
// column, giving 16 and 45.
TEST(FitColumns, SharesTheTarget) {
    using W = std::vector<std::uint16_t>;
    const struct {
        std::string name;
        std::vector<ColumnRange> columns;
        std::uint8_t spacing, rule;
        WidthTarget target;
        W expected;
    } cases[] = {
        {"content fits: maxima", {{10, 20}, {30, 40}}, 0, 0, {100}, {20, 40}},
        {"content fits with gaps and rules", {{10, 20}, {30, 40}}, 2, 1, {60 + 6 + 4}, {20, 40}},
        {"one pixel short of the maxima", {{10, 20}, {30, 40}}, 2, 1, {60 + 6 + 3}, {20, 39}},
        {"too narrow: minima", {{10, 20}, {30, 60}}, 0, 0, {30}, {10, 30}},
        {"shared in proportion to max - min", {{10, 20}, {30, 60}}, 0, 0, {61, 0, 50}, {16, 45}},
        {"pixel width wider than the area", {{10, 10}}, 0, 0, {100, 500}, {500}},
        {"percentage does not stop at the maxima", {{10, 20}}, 0, 0, {300, 0, 50}, {300}},
        {"fixed equal columns keep their widths", {{50, 50, 1}, {50, 50, 1}}, 0, 0, {300, 0, 10}, {50, 50}},
        {"equal ranges share evenly, leftover to the left",
         {{10, 10}, {20, 20}, {0, 0}},
         0,
         0,
         {101, 0, 10},
         {46, 55, 0}},
        {"leftover skips empty and fixed columns",
         {{0, 5}, {7, 7, 1}, {3, 9}, {4, 4}},
         0,
         0,
         {40, 0, 10},
         {11, 7, 18, 4}},
        {"a minimum above its maximum never wraps to a huge width",
         {{40, 10}, {0, 100}},
         0,
         0,
         {1000, 0, 50},
         {0, 1371}},
    };
    // In the last case the differences are -30 and 100, so the 960 spare pixels are divided by 70.
    // The first column would fall to -371 and is held at 0; the second gets 960 × 100 / 70 = 1371.
    for (const auto& c : cases) EXPECT_EQ(fit_columns(c.columns, c.spacing, c.rule, c.target), c.expected) << c.name;
    EXPECT_TRUE(fit_columns({}, 2, 1, {}).empty());
}

}  // namespace
}  // namespace folivex::reader::layout::table
