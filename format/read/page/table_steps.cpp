// The two page-decoding steps around tables: collecting the tables that lie
// on a page before its text is cut into blocks, and placing them after, each
// table's blocks gathered into one table block. Every problem here costs only
// its own table.
//
// Index of this file:
// [SECTION] Collecting the tables of a page
// [SECTION] Placing tables into table blocks
#include <algorithm>
#include <memory>
#include <span>
#include <vector>

#include "format/read/open_document.hpp"
#include "format/read/page/page.hpp"
#include "format/read/page_tables.hpp"
#include "format/read/tables.hpp"
#include "platform/base/numeric.hpp"

namespace folivex::read::page {

//-----------------------------------------------------------------------------
// [SECTION] Collecting the tables of a page
//-----------------------------------------------------------------------------

std::vector<std::vector<PageTableEntry>> collect_tables(const Document& document, std::uint32_t ps, std::uint32_t pe,
                                                        std::uint32_t u, std::span<const tables::KeyValue> block_rows,
                                                        const PropertyTables& props,
                                                        std::pmr::vector<std::uint32_t>& breaks,
                                                        std::pmr::vector<std::uint32_t>& hidden,
                                                        std::pmr::vector<InnerRange>& inner, Anomalies& anomalies) {
    std::vector<std::vector<PageTableEntry>> result;
    const auto& second = tables::cached_section_tables(document).groups[1];
    if (!second) {
        push_anomaly(anomalies, second.error());
        return result;
    }
    if (!*second) return result;
    auto in_page = [&](std::uint32_t x) { return x >= ps && x < pe; };
    auto add_break = [&](std::uint32_t x) {
        if (in_page(x)) breaks.push_back(x);
    };
    const std::size_t count = (*second)->runs.size();
    for (std::size_t g = 0; g < count; ++g) {
        auto rows = table_rows(document, static_cast<std::uint32_t>(g), ps, pe);
        if (!rows) {
            push_anomaly(anomalies, rows.error());
            continue;
        }
        std::vector<PageTableEntry> list;
        for (const TableRow& row : *rows) {
            const std::uint32_t s = row.start;
            const std::uint32_t e = sat_add(s, row.length);
            if (!(ps < e && row.length >= 2 * u)) continue;
            if (in_page(s)) hidden.push_back(s);
            if (in_page(e - u)) hidden.push_back(e - u);
            add_break(s);
            add_break(sat_add(s, u));
            add_break(e);
            const std::uint32_t a = std::max(sat_add(s, u), ps), b = std::min(e - u, pe);
            if (a < b) inner.push_back({a, b});
            if (g >= 16 || s < ps || e > pe) continue;
            auto cells = cells::table_cells(document, row);
            if (!cells) {
                push_anomaly(anomalies, cells.error());
                continue;
            }
            if (cells->caption) {
                add_break(cells->caption_start);
                add_break(cells->caption_end);
            }
            for (const cells::TableCell& c : cells->cells) {
                add_break(c.start);
                add_break(c.end);
            }
            list.push_back({std::move(*cells), s, properties_at(block_rows, props, s)});
        }
        if (g < 16) result.push_back(std::move(list));
    }
    return result;
}

//-----------------------------------------------------------------------------
// [SECTION] Placing tables into table blocks
//-----------------------------------------------------------------------------

namespace {

// One placement over [low, high): the blocks whose start lies there, with the
// tables of the first list of `groups` gathered into table blocks, whose
// caption and cells are placements of their own over the lists after it.
// Placements nest as deep as the groups go, so they are kept on an explicit
// stack rather than the call stack.
struct Placement {
    PageList<PageBlock> out;
    std::size_t i = 0;     // the next block to consider
    std::size_t stop = 0;  // the first block starting at or past `high`
    std::uint32_t low = 0, high = 0;
    std::span<std::vector<PageTableEntry>> groups{};
    std::vector<PageTableEntry>::iterator t{};  // the next table of groups.front()
    // The table being filled: the blocks [i, j) of its frame, and how many
    // of its parts (the caption when there is one, then each cell) have been
    // handed to nested placements.
    std::shared_ptr<PageTable> placed{};
    std::size_t j = 0;
    std::size_t parts_started = 0;
};

class Placer {
public:
    Placer(PageList<PageBlock>& blocks, std::span<const std::uint32_t> starts, const PageArena& arena,
           const std::shared_ptr<const PageStore>& store, Anomalies& anomalies)
        : blocks_(blocks), starts_(starts), arena_(arena), store_(store), anomalies_(anomalies), used_(blocks.size()) {}

    PageList<PageBlock> run(std::span<std::vector<PageTableEntry>> groups, std::uint32_t low, std::uint32_t high) {
        begin(groups, low, high);
        for (;;) {
            Placement& p = stack_.back();
            if (p.placed) {
                continue_table(p);
                continue;
            }
            if (next_table(p)) continue;
            while (p.i < p.stop) move_out(p, p.i++);
            if (stack_.size() == 1) return std::move(p.out);
            PageList<PageBlock> done = std::move(p.out);
            stack_.pop_back();
            deliver(stack_.back(), std::move(done));
        }
    }

private:
    std::size_t first_at_or_after(std::uint32_t v) const {
        return static_cast<std::size_t>(std::lower_bound(starts_.begin(), starts_.end(), v) - starts_.begin());
    }

    void begin(std::span<std::vector<PageTableEntry>> groups, std::uint32_t low, std::uint32_t high) {
        Placement p{PageList<PageBlock>(arena_.get())};
        p.i = first_at_or_after(low);
        p.stop = first_at_or_after(high);
        p.out.reserve(p.stop > p.i ? p.stop - p.i : 0);
        p.low = low;
        p.high = high;
        p.groups = groups;
        if (!groups.empty())
            p.t = std::lower_bound(groups.front().begin(), groups.front().end(), low,
                                   [](const PageTableEntry& e, std::uint32_t v) { return e.start < v; });
        stack_.push_back(std::move(p));
    }

    // `used` marks the blocks already moved out, so that tables of one list
    // that overlap (a damaged document) never hand out a block twice.
    void move_out(Placement& p, std::size_t k) {
        if (used_[k]) return;
        used_[k] = true;
        p.out.push_back(std::move(blocks_[k]));
    }

    // Finds the placement's next table that can be placed and starts it;
    // false when no table is left in its range.
    bool next_table(Placement& p) {
        if (p.groups.empty()) return false;
        auto& list = p.groups.front();
        for (; p.t != list.end() && p.t->start < p.high; ++p.t) {
            if (p.t->taken) continue;
            const cells::CellTable& table = p.t->table;
            if (table.start < p.low || table.end > p.high) {
                push_anomaly(anomalies_, FormatError::damaged("table overlapping its container"));
                continue;
            }
            while (p.i < p.stop && starts_[p.i] < table.start) move_out(p, p.i++);
            std::size_t j = p.i;
            while (j < p.stop && starts_[j] < table.end) ++j;
            if (!blocks_inside_cells(p, table, j)) {
                push_anomaly(anomalies_, FormatError::damaged("table text outside its cells"));
                continue;
            }
            p.t->taken = true;
            p.placed = std::make_shared<PageTable>(PageTable{arena_,
                                                             {},
                                                             PageList<PageBlock>(arena_.get()),
                                                             PageList<PageList<PageBlock>>(arena_.get()),
                                                             {},
                                                             store_});
            p.placed->cell_blocks.reserve(table.cells.size());
            p.j = j;
            p.parts_started = 0;
            return true;
        }
        return false;
    }

    // Whether the blocks [p.i, j) each start in the caption or a cell. A block
    // holding nothing but the table's opening or closing hidden unit belongs
    // to the table's frame: it is neither outside the cells nor shown.
    bool blocks_inside_cells(const Placement& p, const cells::CellTable& table, std::size_t j) const {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
        if (table.caption) ranges.emplace_back(table.caption_start, table.caption_end);
        for (const cells::TableCell& c : table.cells) ranges.emplace_back(c.start, c.end);
        const std::uint32_t closing = table.cells.empty() ? table.end : table.cells.back().end;
        auto frame_only = [&](std::size_t k) {
            if (blocks_[k].kind == PageBlock::Kind::Table) return false;
            const Paragraph& para = blocks_[k].paragraph;
            return (para.start >= table.start && para.end <= table.caption_start) ||
                   (para.start >= closing && para.end <= table.end);
        };
        std::size_t r = 0;
        for (std::size_t k = p.i; k < j; ++k) {
            if (used_[k] || frame_only(k)) continue;
            while (r < ranges.size() && starts_[k] >= ranges[r].second) ++r;
            if (!(r < ranges.size() && starts_[k] >= ranges[r].first)) return false;
        }
        return true;
    }

    // Starts the nested placement of the table's next part, or, when every
    // part is placed, ends the table with its block.
    void continue_table(Placement& p) {
        const cells::CellTable& table = p.t->table;
        const std::size_t caption = table.caption ? 1 : 0;
        if (p.parts_started < caption + table.cells.size()) {
            const std::size_t part = p.parts_started++;
            const auto nested = p.groups.subspan(1);
            if (part < caption) {
                begin(nested, table.caption_start, table.caption_end);  // p is invalid from here
            } else {
                const cells::TableCell& c = table.cells[part - caption];
                begin(nested, c.start, c.end);
            }
            return;
        }
        p.placed->properties = p.t->properties;
        p.placed->table = std::move(p.t->table);
        PageBlock block;
        block.kind = PageBlock::Kind::Table;
        block.table = std::move(p.placed);
        p.placed.reset();
        p.out.push_back(std::move(block));
        // The frame's own blocks went into the table with it.
        for (; p.i < p.j; ++p.i) used_[p.i] = true;
        ++p.t;
    }

    // Hands a finished nested placement to the part of the table it filled.
    static void deliver(Placement& p, PageList<PageBlock> done) {
        const std::size_t part = p.parts_started - 1;
        if (p.t->table.caption && part == 0)
            p.placed->caption_blocks = std::move(done);
        else
            p.placed->cell_blocks.push_back(std::move(done));
    }

    PageList<PageBlock>& blocks_;
    std::span<const std::uint32_t> starts_;
    const PageArena& arena_;
    const std::shared_ptr<const PageStore>& store_;
    Anomalies& anomalies_;
    std::vector<bool> used_;
    std::vector<Placement> stack_;
};

}  // namespace

PageList<PageBlock> place_tables(PageList<PageBlock>& blocks, std::span<const std::uint32_t> starts,
                                 std::span<std::vector<PageTableEntry>> groups, std::uint32_t low, std::uint32_t high,
                                 const PageArena& arena, const std::shared_ptr<const PageStore>& store,
                                 Anomalies& anomalies) {
    return Placer(blocks, starts, arena, store, anomalies).run(groups, low, high);
}

}  // namespace folivex::read::page
