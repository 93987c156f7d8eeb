// Column widths of a table from its cells' constraints: single columns,
// absolute and no-wrap cells, spanning cells spread over their columns, and
// the minimum and maximum totals.
#include "reader/layout/table_cols.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace folivex::reader::layout::table_cols {
namespace {

using Ranges = std::vector<ColumnRange>;

struct Case {
    std::string name;
    std::uint64_t columns;
    std::vector<WidthConstraint> constraints;
    Ranges expected;
};

TEST(ColumnWidths, FoldsConstraintsIntoColumns) {
    const Case cases[] = {
        {"single columns take the largest min and max",
         2,
         {{0, 1, 10, 40}, {0, 1, 30, 20}, {1, 1, 5.5f, 7.4f}},
         {{30, 40, 0}, {6, 7, 0}}},
        {"absolute width raises content widths and fixes the column", 1, {{0, 1, 40, 80, 1, 150}}, {{150, 150, 1}}},
        {"a later wider cell raises a fixed column", 1, {{0, 1, 40, 80, 1, 150}, {0, 1, 200, 250}}, {{200, 200, 1}}},
        {"no-wrap takes the maximum as minimum", 1, {{0, 1, 10, 60, 0, 0, 1}}, {{60, 60, 0}}},
        {"a minimum rounds up so that the longest word fits", 1, {{0, 1, 36.2f, 50}}, {{37, 50, 0}}},
        {"a maximum below the minimum rises to it", 1, {{0, 1, 36.5f, 36.2f}}, {{37, 37, 0}}},
        {"widths are cut to 0..32000", 2, {{0, 1, -5, 40000}, {1, 1, 3, 5, 1, 65535}}, {{0, 0, 0}, {32000, 32000, 1}}},
        {"a zero minimum or empty span is skipped", 1, {{0, 1, 0, 90}, {0, 0, 10, 10}}, {{0, 0, 0}}},
        {"a column past the table is skipped", 1, {{3, 1, 10, 10}}, {{0, 0, 0}}},
        {"spanning minimum spread by slack, rounded to nearest",
         2,
         {{0, 1, 50, 150}, {1, 1, 50, 50}, {0, 2, 300, 300}},
         {{250, 250, 0}, {50, 50, 0}}},
        {"spanning over empty columns spreads evenly", 3, {{0, 3, 100, 100}}, {{33, 33, 0}, {33, 33, 0}, {33, 33, 0}}},
        {"spanning over some filled columns grows only those",
         3,
         {{0, 1, 10, 10}, {2, 1, 10, 10}, {0, 3, 41, 41}},
         {{21, 21, 0}, {0, 0, 0}, {21, 21, 0}}},
        {"spanning maximum grows the maxima by slack",
         2,
         {{0, 1, 10, 30}, {1, 1, 10, 20}, {0, 2, 20, 80}},
         {{10, 50, 0}, {10, 30, 0}}},
        {"repeated spans merge, the widest wins",
         2,
         {{0, 2, 10, 10}, {0, 2, 40, 60}, {0, 2, 20, 30}},
         {{20, 30, 0}, {20, 30, 0}}},
        {"absolute spanning cell fixes its columns", 2, {{0, 2, 10, 10, 1, 90}}, {{45, 45, 1}, {45, 45, 1}}},
        {"spanning past the last column is skipped", 2, {{1, 2, 50, 50}}, {{0, 0, 0}, {0, 0, 0}}},
    };
    for (const Case& c : cases) {
        const ColumnWidths got = column_widths(c.columns, c.constraints, 0, 0);
        EXPECT_EQ(got.columns, c.expected) << c.name;
    }
}

TEST(ColumnWidths, LaterSpanGroupsApplyFirst) {
    // Nine spanning entries: the ninth (second group) is spread before the
    // first eight, so it sees empty columns and splits evenly.
    std::vector<WidthConstraint> k = {{0, 2, 10, 10}};
    for (std::uint64_t i = 1; i < 8; ++i) k.push_back({i + 1, 2, 1, 1});
    k.push_back({0, 3, 30, 30});
    const ColumnWidths got = column_widths(10, k, 0, 0);
    // In list order the first entry would leave columns 0 and 1 at 11.
    EXPECT_EQ(got.columns[0], (ColumnRange{10, 10, 0}));
    EXPECT_EQ(got.columns[1], (ColumnRange{10, 10, 0}));
}

TEST(ColumnWidths, TotalsCountGapsAndRules) {
    const std::vector<WidthConstraint> k = {{0, 1, 10, 20}, {1, 1, 30, 40}, {2, 1, 5, 5}};
    struct T {
        std::uint8_t spacing, rule;
        std::int32_t min_total, max_total;
    } cases[] = {
        {0, 0, 45, 65},
        {0, 1, 47, 67},                   // two rules between three columns
        {2, 1, 45 + 8 + 6, 65 + 14 + 8},  // four gaps, six rules, the gaps counted twice on the maximum
    };
    for (const T& t : cases) {
        const ColumnWidths got = column_widths(3, k, t.spacing, t.rule);
        EXPECT_EQ(got.min_total, t.min_total) << int(t.spacing) << "/" << int(t.rule);
        EXPECT_EQ(got.max_total, t.max_total) << int(t.spacing) << "/" << int(t.rule);
    }
    EXPECT_EQ(column_widths(0, {}, 0, 3).min_total, 0);
}

}  // namespace
}  // namespace folivex::reader::layout::table_cols
