// Grid arithmetic of tables. Column widths are 16-bit and wrap like the
// documents' own tables; everything else clips or saturates.
#include "reader/layout/table_grid.hpp"

#include <algorithm>
#include <cmath>

#include "platform/base/numeric.hpp"
#include "reader/layout/style.hpp"

namespace folivex::reader::layout::table {
namespace {

// Floor division for a possibly negative divisor.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    // Integer division truncates toward zero, so a quotient with a remainder and operands of
    // unlike sign is one too high: -7 / 2 gives -3 and the step down makes it -4.
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

}  // namespace

CellGrid cell_places(std::span<const read::cells::TableCell> cells, std::uint16_t declared_columns) {
    CellGrid grid;
    grid.places.reserve(cells.size());
    // The declared count is only a starting point: cells reaching further right raise it below.
    // Rows have no declared count, so a table without cells ends with 0 rows.
    grid.columns = std::min<std::uint64_t>(declared_columns, MAX_COLUMNS);
    for (const read::cells::TableCell& cell : cells) {
        CellPlace p;
        // The start is clipped before the span, so the room left is at least 1 and the subtraction
        // below cannot wrap. A cell at column 4090 spanning 10 keeps 6 columns; one at column 5000
        // lands in column 4095 with a span of 1. A stored span of 0 counts as 1.
        p.column = std::min<std::uint64_t>(cell.column, MAX_COLUMNS - 1);
        p.row = std::min<std::uint64_t>(cell.row, MAX_ROWS - 1);
        p.column_span = std::min<std::uint64_t>(std::max<std::uint64_t>(cell.column_span, 1), MAX_COLUMNS - p.column);
        p.row_span = std::min<std::uint64_t>(std::max<std::uint64_t>(cell.row_span, 1), MAX_ROWS - p.row);
        grid.columns = std::max(grid.columns, p.column + p.column_span);
        grid.rows = std::max(grid.rows, p.row + p.row_span);
        grid.places.push_back(p);
    }
    return grid;
}

RuleWidths rule_widths(std::uint8_t rules, std::uint8_t width, std::uint32_t scale) {
    // At least one pixel even for a width of 0; the grid keeps rule widths in a byte.
    const auto p = std::min<std::uint32_t>(static_cast<std::uint32_t>(size_step_px_min1(width, scale)), 255);
    switch (rules & 0x0F) {
        case 0:
            return {};
        case 3:
            return {static_cast<float>(p), 0};
        case 4:
            return {0, static_cast<std::uint8_t>(p)};
        default:
            return {static_cast<float>(p), static_cast<std::uint8_t>(p)};
    }
}

std::vector<float> row_heights(std::uint64_t rows, std::span<const RowSpanHeight> cells, float gap) {
    std::vector<float> heights(rows, 0.0f);
    std::vector<RowSpanHeight> spanning;
    for (const RowSpanHeight& c : cells) {
        // Cells that start past the last row are ignored, which also keeps the index below in
        // range.
        if (c.row >= rows) continue;
        // A cell in the last row has no further row to grow into, so its whole height goes to that
        // row whatever its span says.
        if (c.span > 1 && c.row + 1 != rows)
            spanning.push_back(c);
        else
            heights[c.row] = std::max(heights[c.row], c.height);
    }
    // Going from short to long spans lets a long one count the growth that shorter ones inside it
    // already caused. Equal spans keep their input order.
    std::ranges::stable_sort(spanning, {}, &RowSpanHeight::span);
    for (const RowSpanHeight& c : spanning) {
        // Comparing with the rows left, instead of adding first, keeps a huge span from
        // overflowing the sum.
        const std::uint64_t end = c.span > rows - c.row ? rows : c.row + c.span;
        const std::uint64_t u = end - c.row;
        float have = 0;
        for (std::uint64_t r = c.row; r < end; ++r) have += heights[r];
        // The gaps between the spanned rows also carry the cell. A height of 50 over rows of 15
        // and 10 with a gap of 5 needs 45, has 25, and so adds 10 to each row.
        const float need = c.height - static_cast<float>(u - 1) * gap;
        if (have < need) {
            const float share = (need - have) / static_cast<float>(u);
            for (std::uint64_t r = c.row; r < end; ++r) heights[r] += share;
        }
    }
    return heights;
}

std::vector<float> column_positions(std::span<const float> sizes, float start, float spacing, float rule) {
    std::vector<float> pos;
    pos.reserve(sizes.size() + 1);
    // Each position is where a column's or row's content starts. Sizes 10 and 20 from 0 with
    // spacing 2 and rule 1 give 3, 17 and 41; the last value lies one full step past the final
    // content.
    float p = start + (spacing == 0 ? 0 : spacing + rule);
    pos.push_back(p);
    const float step = spacing == 0 ? rule : spacing + 2 * rule;
    for (float size : sizes) {
        p += size + step;
        pos.push_back(p);
    }
    return pos;
}

WidthTarget width_target(read::cells::WidthKind kind, std::uint16_t value, float avail, float edges) {
    WidthTarget out;
    if (kind == read::cells::WidthKind::Absolute) {
        // The frame is brought into range before its conversion to an integer, which NaN or a
        // negative value would make undefined. NaN edges also fail the comparison below, so the
        // pixel width becomes 1.
        const float frame = std::isnan(edges) ? 0.0f : std::clamp(edges, 0.0f, 65535.0f);
        out.pixels = static_cast<float>(value) > edges ? value - static_cast<std::uint32_t>(frame) : 1;
    } else if (kind != read::cells::WidthKind::Automatic) {
        out.percent = value;
    }
    const float room = std::floor(avail) - edges;
    // A NaN room fails the comparison too and yields 1. With 601.7 available and edges of 20 the
    // room is 581, and a width of 50 percent then aims at 290.
    out.target = room > 0 ? static_cast<std::uint32_t>(std::min(room, 65535.0f)) : 1;
    if (out.percent != 0) out.target = static_cast<std::uint32_t>(std::uint64_t{out.target} * out.percent / 100);
    return out;
}

std::vector<std::uint16_t> fit_columns(std::span<const table_cols::ColumnRange> columns, std::uint8_t spacing,
                                       std::uint8_t rule, const WidthTarget& target) {
    const std::size_t n = columns.size();
    if (n == 0) return {};
    std::vector<std::int64_t> w(n);
    std::int64_t sum_min = 0, sum_max = 0;
    for (const auto& c : columns) sum_min += c.min, sum_max += c.max;
    const std::int64_t extra = table_cols::non_content_width(n, spacing, rule);
    const std::int64_t total_min = sum_min + extra;
    const std::int64_t goal = target.target;
    const std::int64_t pixels = target.pixels;

    // Neither the available nor the declared width exceeds the minimum total, so columns stay at
    // their minimum even if the table overflows.
    if (goal <= total_min && pixels <= total_min) {
        for (std::size_t i = 0; i < n; ++i) w[i] = columns[i].min;
    } else if (target.percent == 0 && pixels == 0 && sum_max + extra <= goal) {
        // No width is declared and the maxima fit, so the table stays narrower than the room it
        // has.
        for (std::size_t i = 0; i < n; ++i) w[i] = columns[i].max;
    } else {
        // A declared pixel width takes precedence over the available one. It may lie below the
        // minimum total, hence the floor at 0; the other difference is positive here because the
        // first branch has failed.
        const std::int64_t excess = pixels != 0 ? std::max<std::int64_t>(pixels - total_min, 0) : goal - total_min;
        const std::int64_t slack = sum_max - sum_min;
        std::int64_t given = 0;
        // With no slack there is nothing to divide in proportion to, and dividing by it would
        // fail. The excess is split evenly among columns that are not fixed and have a nonzero
        // maximum.
        if (slack == 0) {
            auto eligible = [](const table_cols::ColumnRange& c) { return c.max != 0 && c.fixed == 0; };
            const auto k = std::ranges::count_if(columns, eligible);
            const std::int64_t share = k == 0 ? 0 : excess / k;
            for (std::size_t i = 0; i < n; ++i) {
                const bool gets = eligible(columns[i]);
                w[i] = columns[i].min + (gets ? share : 0);
                given += gets ? share : 0;
            }
        } else {
            for (std::size_t i = 0; i < n; ++i) {
                // Each column gets the part of the excess that its own range has in the slack.
                // Ranges 20 to 60 and 30 to 50 with an excess of 31 get 20 and 10; the pixel left
                // over goes to the first, giving 41 and 40.
                const std::int64_t lo = columns[i].min, hi = columns[i].max;
                const std::int64_t share =
                    hi >= lo ? floor_div((hi - lo) * excess, slack) : -floor_div((lo - hi) * excess, slack);
                // A column whose minimum passes its maximum gets a negative
                // share; it may shrink, but never below nothing (a negative
                // width would wrap to some 65 000 pixels below).
                w[i] = std::max<std::int64_t>(lo + share, 0);
                // The change is counted after the floor at 0, so a column that could not shrink
                // fully leaves fewer pixels to hand out.
                given += w[i] - lo;
            }
        }
        // Pixels lost to rounding go one by one to the leftmost columns that can take them.
        std::int64_t left = excess - given;
        // There is a single pass, so a column gains at most one pixel here and a larger remainder
        // stays undistributed.
        for (std::size_t i = 0; i < n && left > 0; ++i)
            if (columns[i].min != 0 && columns[i].fixed == 0) ++w[i], --left;
    }

    // The documents' tables keep column edges as running 16-bit sums, so a
    // width is the wrapped difference of two sums: its value modulo 65536.
    std::vector<std::uint16_t> widths(n);
    const std::uint16_t advance = spacing != 0 ? static_cast<std::uint16_t>(spacing + 2 * rule) : rule;
    std::uint16_t x = spacing;
    for (std::size_t i = 0; i < n; ++i) {
        const auto next = static_cast<std::uint16_t>(x + advance + static_cast<std::uint16_t>(w[i]));
        // Start and advance cancel out, leaving the width modulo 65536: 65546 comes out as 10.
        widths[i] = static_cast<std::uint16_t>(next - x - advance);
        x = next;
    }
    return widths;
}

}  // namespace folivex::reader::layout::table
