// Column widths from cell constraints. Single-column constraints set the
// columns first; constraints over several columns are merged by their span
// and then spread over the columns in proportion to each column's slack.
#include "reader/layout/table_cols.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "platform/base/numeric.hpp"

namespace folivex::reader::layout::table_cols {
namespace {

std::int32_t width_px(float v) { return std::clamp(sat_cast<std::int32_t>(std::round(v)), std::int32_t{0}, MAX_WIDTH); }

// A minimum is rounded up: a column as wide as its minimum holds its longest
// word whole. (A hundredth of a pixel is let go, so that a sum of widths a
// float's error above a whole pixel does not take one more.)
std::int32_t min_width_px(float v) {
    return std::clamp(sat_cast<std::int32_t>(std::ceil(v - 0.01f)), std::int32_t{0}, MAX_WIDTH);
}

struct Spanning {
    std::uint64_t column = 0;
    std::uint64_t count = 0;
    std::int32_t min = 0;
    std::int32_t max = 0;
    bool fixed = false;
};

std::int16_t grown(std::int16_t v, std::uint32_t by) {
    return sat_narrow<std::int16_t>(std::int64_t{v} + std::int64_t{by});
}

// Spreads one spanning entry over its columns. The shares are unsigned 32-bit
// divisions rounded to nearest by adding half the divisor first.
void spread(std::span<ColumnRange> cols, const Spanning& entry) {
    const auto t = static_cast<std::uint32_t>(cols.size());
    auto sums = [&] {
        std::int64_t lo = 0, hi = 0;
        for (const ColumnRange& c : cols) lo += c.min, hi += c.max;
        return std::pair{lo, hi};
    };
    auto slack = [](const ColumnRange& c) { return static_cast<std::uint32_t>(std::int32_t{c.max} - c.min); };

    auto [sum_min, sum_max] = sums();
    if (sum_min < entry.min) {
        const auto d = static_cast<std::uint32_t>(entry.min - sum_min);
        const auto v = static_cast<std::uint32_t>(sum_max - sum_min);
        const auto nonzero =
            static_cast<std::uint32_t>(std::ranges::count_if(cols, [](const ColumnRange& c) { return c.min != 0; }));
        for (ColumnRange& c : cols) {
            if (sum_min != 0 && v != 0)
                c.min = grown(c.min, (slack(c) * d + v / 2) / v);
            else if (nonzero != 0) {
                if (c.min != 0) c.min = grown(c.min, (d + nonzero / 2) / nonzero);
            } else
                c.min = grown(c.min, (d + t / 2) / t);
            if (c.max < c.min) c.max = c.min;
        }
    }
    std::tie(sum_min, sum_max) = sums();
    if (sum_max < entry.max) {
        const auto d = static_cast<std::uint32_t>(entry.max - sum_max);
        const auto v = static_cast<std::uint32_t>(sum_max - sum_min);
        const auto nonzero =
            static_cast<std::uint32_t>(std::ranges::count_if(cols, [](const ColumnRange& c) { return c.max != 0; }));
        for (ColumnRange& c : cols) {
            if (sum_max != 0 && v != 0)
                c.max = grown(c.max, (slack(c) * d + v / 2) / v);
            else if (nonzero != 0) {
                if (c.max != 0) c.max = grown(c.max, (d + nonzero / 2) / nonzero);
            } else
                c.max = grown(c.max, (d + t / 2) / t);
        }
    }
    if (entry.fixed)
        for (ColumnRange& c : cols) c.max = c.min, c.fixed = 1;
}

}  // namespace

std::int64_t non_content_width(std::uint64_t columns, std::uint8_t spacing, std::uint8_t rule) {
    const auto n = static_cast<std::int64_t>(std::min<std::uint64_t>(columns, 1u << 20));
    // Without spacing one rule separates neighbours: a table without columns has none.
    const std::int64_t rules = spacing != 0 ? 2 * n : std::max<std::int64_t>(n - 1, 0);
    return (n + 1) * spacing + rules * rule;
}

ColumnWidths column_widths(std::uint64_t columns, std::span<const WidthConstraint> constraints, std::uint8_t spacing,
                           std::uint8_t rule) {
    ColumnWidths out;
    out.columns.resize(columns);
    std::vector<Spanning> spanning;
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> by_span;

    for (const WidthConstraint& k : constraints) {
        std::int32_t m = min_width_px(k.min);
        // A cell's widest is never narrower than its narrowest; a column
        // given less than its minimum would break its longest word.
        std::int32_t big = std::max(width_px(k.max), m);
        if (k.absolute == 1) {
            m = std::max(m, std::min<std::int32_t>(k.declared, MAX_WIDTH));
            big = m;
        }
        if (k.no_wrap != 0) m = big;
        if (k.count == 0 || m == 0) continue;

        if (k.count == 1) {
            if (k.column >= columns) continue;
            ColumnRange& c = out.columns[k.column];
            if (c.fixed != 0) {
                if (m > c.min) c.min = c.max = static_cast<std::int16_t>(m);
            } else if (k.absolute == 1) {
                c.min = c.max = static_cast<std::int16_t>(std::max<std::int32_t>(c.min, m));
                c.fixed = 1;
            } else {
                c.min = static_cast<std::int16_t>(std::max<std::int32_t>(c.min, m));
                c.max = static_cast<std::int16_t>(std::max<std::int32_t>(c.max, big));
            }
            continue;
        }

        auto [it, fresh] = by_span.try_emplace({k.column, k.count}, spanning.size());
        if (fresh) {
            spanning.push_back({k.column, k.count, m, big, k.absolute == 1});
            continue;
        }
        Spanning& e = spanning[it->second];
        if (e.fixed) {
            if (m > e.min) e.max = m;
            e.min = std::max(e.min, m);
        } else if (k.absolute != 1) {
            e.min = std::max(e.min, m);
            e.max = std::max(e.max, big);
        } else {
            e.min = e.max = std::max(e.min, m);
            e.fixed = true;
        }
    }

    // Groups of eight from the start; the last group goes first, each group in order.
    const std::size_t groups = (spanning.size() + 7) / 8;
    for (std::size_t g = groups; g-- > 0;) {
        const std::size_t end = std::min(spanning.size(), g * 8 + 8);
        for (std::size_t i = g * 8; i < end; ++i) {
            const Spanning& e = spanning[i];
            if (e.column >= columns || e.count > columns - e.column) continue;
            spread(std::span(out.columns).subspan(e.column, e.count), e);
        }
    }

    const std::int64_t extra = non_content_width(columns, spacing, rule);
    std::int64_t sum_min = 0, sum_max = 0;
    for (const ColumnRange& c : out.columns) sum_min += c.min, sum_max += c.max;
    const auto n = static_cast<std::int64_t>(std::min<std::uint64_t>(columns, 1u << 20));
    out.min_total = sat_narrow<std::int32_t>(extra + sum_min);
    // The spacing counts twice on the maximum side.
    out.max_total = sat_narrow<std::int32_t>(extra + sum_max + (n + 1) * spacing);
    return out;
}

}  // namespace folivex::reader::layout::table_cols
