// Walking the table stream. Rows are cut into groups by row spans: a group
// that starts at row position p first reaches p + 1 and grows to cover the
// row spans of its cells; rows without cells take no position and shorten
// the spans that pass over them. Descriptions are kept little-endian in the
// pools and encoded big-endian later (classes.cpp).
#include "engine/doc/table_assembly.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "platform/base/bytes.hpp"

namespace folivex::doc {

namespace {

using namespace builder;
using Bytes = std::vector<std::uint8_t>;

constexpr auto NOT_FOUND = doc::AssemblyStatus::NOT_FOUND;
constexpr auto REFUSED = doc::AssemblyStatus::REFUSED;

// A negative offset is turned away before the cast: -1 would become 2^64 - 1 and, with sizeof(T)
// added, wrap to a small number that passes the size test.
template <class T>
std::optional<T> read_record(const Bytes& stream, std::int64_t at) {
    if (at < 0 || static_cast<std::uint64_t>(at) + sizeof(T) > stream.size()) return std::nullopt;
    T r;
    std::memcpy(&r, stream.data() + at, sizeof(T));
    return r;
}

// `row` counts from the group's first row, not the table's, so equal groups at different heights
// give the same bytes and share one description.
struct CellDesc {
    std::uint32_t style;
    std::uint16_t column, row, colspan, rowspan;
};

// The cells of one row group as it is read, and the row places it covers.
struct GroupScan {
    std::vector<CellDesc> cells;
    // Only rows that hold cells are counted in rows. max_diff is the largest distance of a later
    // cell's value from first_value: values 100, 130 and 120 give 100 and 30.
    std::uint32_t rows = 0, first_value = 0, max_diff = 0;
    // Both are row positions in the whole table; extent is one past the last position the group
    // reaches.
    std::uint32_t start_pos = 0, extent = 0;
};

// What the walk over a table's groups adds up for its description.
struct TableTally {
    std::vector<std::uint32_t> refs;
    std::uint32_t columns = 0, rows_total = 0, cells_total = 0, runs = 0, longest = 0, run = 0;
    // The last group's pool offset. The 0 stands only until the first group, so refs.empty() is
    // tested beside it.
    std::uint32_t previous = 0;
    std::uint32_t row_pos = 0;
};

// Walks one table record at a time: table() cuts the rows into groups with scan_group, add_group
// interns each one, and add_table closes the table with its own description and instance. Pools,
// cell values and style counts live outside and gather over all tables, while the tally and the
// scan start afresh for each.
struct TableWalk {
    const Builder& b;
    TableState& t;
    std::vector<StyleUse>& uses;

    AssemblyStep count_style(std::uint32_t style) {
        if (style >= uses.size()) return std::unexpected(REFUSED);
        uses[style].count += 1;
        return {};
    }

    // Takes one row's cells (places covered from above are skipped); a cell's
    // row span may stretch the group.
    AssemblyStep scan_row(const RowRecord& r, TableTally& tally, GroupScan& g, bool& had_cell, std::size_t& guard) {
        std::int32_t span = r.first_span;
        while (span != -1) {
            const auto s = read_record<SpanRecord>(b.table_stream, span);
            // Each step reads one span record, so more steps than the stream has bytes means the
            // chain has come back to a span already read.
            if (!s || ++guard > b.table_stream.size()) return std::unexpected(NOT_FOUND);
            span = s->next;
            if (s->covered & 1) continue;
            // 65535 is the largest cell count the description's 16-bit field can hold.
            if (g.cells.size() == 65535) return std::unexpected(GROUP_PAST_CELLS);
            const std::uint32_t rp = tally.row_pos - g.start_pos;
            g.cells.push_back({s->cell_style, s->column, static_cast<std::uint16_t>(rp), s->columns, s->row_span});
            const std::size_t at = t.cell_values.size();
            t.cell_values.resize(at + 4);
            bytes::put32_le(t.cell_values, at, s->value);
            // A cell with a row span of 3 at position 4 takes the extent to 7, so the rows at 5
            // and 6 join the group even if their own cells span one row.
            g.extent = std::max(g.extent, tally.row_pos + s->row_span);
            tally.columns = std::max(tally.columns, std::uint32_t{s->column} + s->columns);
            if (g.cells.size() == 1)
                g.first_value = s->value;
            else
                g.max_diff = std::max(g.max_diff, s->value - g.first_value);
            had_cell = true;
        }
        return {};
    }

    // Reads the rows of one group, up to where no cell's row span reaches; a
    // row without cells takes no place and shortens the spans over it.
    AssemblyStep scan_group(std::int32_t& row, TableTally& tally, GroupScan& g) {
        g.start_pos = tally.row_pos;
        g.extent = tally.row_pos + 1;
        // row is the caller's variable, so when the group closes it already stands at the next
        // group's first row, or at -1.
        while (row != -1 && tally.row_pos < g.extent) {
            const auto r = read_record<RowRecord>(b.table_stream, row);
            if (!r) return std::unexpected(NOT_FOUND);
            bool had_cell = false;
            std::size_t guard = 0;
            if (auto s = scan_row(*r, tally, g, had_cell, guard); !s) return s;
            if (had_cell) {
                if (g.rows == 65535) return std::unexpected(GROUP_PAST_ROWS);
                g.rows += 1;
                tally.row_pos += 1;
            } else {
                // Take a cell in row 0 with a row span of 3, followed by an empty row: here is 1
                // and 0 + 3 > 1, so the span falls to 2. A cell in row 0 with a span of 1 has
                // ended above and is left alone. The test against 0 keeps an unsigned span from
                // wrapping.
                const std::uint32_t here = tally.row_pos - g.start_pos;
                for (CellDesc& c : g.cells)
                    if (std::uint32_t{c.row} + c.rowspan > here && c.rowspan > 0) c.rowspan -= 1;
                // An empty row at the start of a group brings the extent down to start_pos, which
                // ends the group with no rows; table() then drops it.
                g.extent -= 1;
            }
            // A chain that comes back on itself would never end.
            if (++guard > b.table_stream.size()) return std::unexpected(NOT_FOUND);
            row = r->next;
        }
        return {};
    }

    // A group's description: its cells, its rows and the largest of each cell field.
    static Bytes group_description(const GroupScan& g) {
        const std::vector<CellDesc>& cells = g.cells;
        // The buffer starts zeroed. RUNS, LONGEST and MAX_VALUE are not set here, since they
        // depend on the style numbers that patch_class_entries puts in later.
        Bytes desc(group_desc::CELL_LIST + group_desc::CELL_BYTES * cells.size());
        bytes::put16_le(desc, group_desc::CELLS, static_cast<std::uint32_t>(cells.size()));
        bytes::put16_le(desc, group_desc::ROWS, g.rows);
        std::uint16_t mc = 0, mr = 0, ms = 0, mt = 0;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            const CellDesc& c = cells[i];
            const std::size_t at = group_desc::CELL_LIST + group_desc::CELL_BYTES * i;
            bytes::put32_le(desc, at, c.style);
            bytes::put16_le(desc, at + 4, c.column);
            bytes::put16_le(desc, at + 6, c.row);
            bytes::put16_le(desc, at + 8, c.colspan);
            bytes::put16_le(desc, at + 10, c.rowspan);
            mc = std::max(mc, c.column), mr = std::max(mr, c.row), ms = std::max(ms, c.colspan);
            mt = std::max(mt, c.rowspan);
        }
        bytes::put16_le(desc, group_desc::MAX_COLUMN, mc);
        bytes::put16_le(desc, group_desc::MAX_ROW, mr);
        bytes::put16_le(desc, group_desc::MAX_COLSPAN, ms);
        bytes::put16_le(desc, group_desc::MAX_ROWSPAN, mt);
        return desc;
    }

    // Interns a group's description (a new one counts its cells' styles) and
    // adds it to the table's references and runs.
    AssemblyStep add_group(const GroupScan& g, TableTally& tally, TableInstance& inst) {
        const std::vector<CellDesc>& cells = g.cells;
        const Bytes desc = group_description(g);
        // Read ahead of intern: an offset of this total plus 16 is taken as the sign that the
        // description is new.
        const std::uint32_t before = t.class1.total;
        const std::uint32_t o = t.class1.intern(desc, tally.previous);
        if (o == before + 16) {
            t.new_class1 += 1;
            // A style counts once for each stretch of neighbouring cells that share it: styles 5,
            // 5, 7, 5 add two to 5 and one to 7. A group met again adds nothing.
            for (std::size_t i = 0; i < cells.size(); ++i) {
                if (i > 0 && cells[i].style == cells[i - 1].style) continue;
                if (auto s = count_style(cells[i].style); !s) return s;
            }
        }
        // Offsets 16, 16, 48 make two runs, the longest 2 groups long.
        if (!tally.refs.empty() && o == tally.previous) {
            tally.run += 1;
        } else {
            tally.runs += 1;
            tally.run = 1;
        }
        tally.longest = std::max(tally.longest, tally.run);
        tally.previous = o;
        tally.refs.push_back(o);
        tally.rows_total += g.rows;
        tally.cells_total += static_cast<std::uint32_t>(cells.size());
        inst.max_first = std::max(inst.max_first, g.first_value);
        inst.max_diff = std::max(inst.max_diff, g.max_diff);
        return {};
    }

    // Interns the table's description and records the instance.
    AssemblyStep add_table(const TableRecord& tr, const TableTally& tally, TableInstance& inst) {
        const std::vector<std::uint32_t>& refs = tally.refs;
        namespace td = table_desc;
        Bytes desc(td::GROUP_REFS + 4 * refs.size());
        bytes::put16_le(desc, td::COLUMNS, tally.columns & 0xFFFF);
        bytes::put32_le(desc, td::ROWS, tally.rows_total);
        bytes::put32_le(desc, td::GROUPS, static_cast<std::uint32_t>(refs.size()));
        bytes::put32_le(desc, td::CELLS, tally.cells_total);
        bytes::put32_le(desc, td::RUNS, tally.runs);
        // A table left with no groups gets 1 here, though its run count is 0.
        bytes::put32_le(desc, td::LONGEST, refs.empty() ? 1 : tally.longest);
        bytes::put32_le(desc, td::CELL_STYLE, tr.cell_style);
        desc[td::T13] = tr.rules;
        desc[td::T14] = tr.border;
        desc[td::T12] = tr.cellspacing;
        // These are pool offsets for now; walk_tables turns them into ranks once class 1 is
        // sorted.
        for (std::size_t g = 0; g < refs.size(); ++g) bytes::put32_le(desc, td::GROUP_REFS + 4 * g, refs[g]);
        const std::uint32_t before = t.class0.total;
        const std::uint32_t o = t.class0.intern(desc, 0);
        if (o == before + 16) {
            if (t.new_class0 >= 65534) return std::unexpected(TOO_MANY_TABLES);
            t.new_class0 += 1;
            if (auto s = count_style(tr.cell_style); !s) return s;
        }
        inst.class0 = o;
        inst.groups = static_cast<std::uint32_t>(refs.size());
        inst.cells = tally.cells_total;
        inst.start = tr.start;
        inst.end = tr.end;
        if (tr.caption_start != tr.caption_end) {
            inst.second_start = tr.caption_start;
            inst.second_end = tr.caption_end;
            inst.kind = caption_side::follows(tr.caption_align) ? 2 : 1;
        }
        // A record with an end of 0 moves up one level: depth 2 becomes 1. Depth 0 is left as it
        // is, since taking 1 off would wrap.
        inst.depth = tr.depth != 0 && tr.end == 0 ? static_cast<std::uint16_t>(tr.depth - 1) : tr.depth;
        t.depths = std::max<std::uint32_t>(t.depths, std::uint32_t{inst.depth} + 1);
        t.instances.push_back(inst);
        return {};
    }

    // Lays out the table's part of cell_values from inst.data on: for each group a 16-bit cell
    // count, then 32 bits for each cell value. A group of 3 cells takes 2 + 12 = 14 bytes.
    AssemblyStep table(const TableRecord& tr) {
        TableInstance inst;
        inst.data = static_cast<std::uint32_t>(t.cell_values.size());
        TableTally tally;
        GroupScan g;
        std::int32_t row = tr.first_row;
        while (row != -1) {
            const std::size_t reserved = t.cell_values.size();
            t.cell_values.resize(reserved + 2);
            g.cells.clear();
            g.rows = 0, g.first_value = 0, g.max_diff = 0;
            if (auto s = scan_group(row, tally, g); !s) return s;
            if (g.rows == 0) {
                // Takes back the two count bytes. row has already moved past the empty row, so the
                // loop still advances.
                t.cell_values.resize(reserved);
                continue;
            }
            bytes::put16_le(t.cell_values, reserved, static_cast<std::uint32_t>(g.cells.size()));
            if (auto s = add_group(g, tally, inst); !s) return s;
        }
        return add_table(tr, tally, inst);
    }
};

}  // namespace

// The order of phases must hold: all tables are interned, class 1 is sorted, the class-0
// descriptions swap offsets for ranks, class 0 is sorted, and last the instances take their ranks.
// cell_uses must already have a place for each style that gets counted, or the walk is refused.
std::expected<TableState, doc::AssemblyStatus> walk_tables(const Builder& b, std::uint32_t option_word,
                                                           std::vector<StyleUse>& cell_uses) {
    TableState t;
    if ((option_word & table_option::SKIP_WALK) == 0 && !b.table_stream.empty()) {
        TableWalk walk{b, t, cell_uses};
        std::int64_t h = 0;
        std::size_t guard = 0;
        while (h != -1) {
            const auto tr = read_record<TableRecord>(b.table_stream, h);
            // One guard covers the whole chain of tables, so a chain that loops ends in NOT_FOUND.
            if (!tr || ++guard > b.table_stream.size()) return std::unexpected(NOT_FOUND);
            if (tr->widest_row != 0 && tr->rows != 0)
                if (auto s = walk.table(*tr); !s) return std::unexpected(s.error());
            h = tr->next;
        }
    }
    // Ranking: class 1 first, so the class-0 descriptions can name ranks.
    auto sorted1 = shell_sort(t.class1, t.new_class1);
    if (!sorted1) return std::unexpected(sorted1.error());
    for (const auto& [offset, length] : *sorted1) t.class1_order.push_back(offset);
    // With ranks 1 and 0 for offsets 16 and 48, references 16, 48, 16 become 1, 0, 1 and MAX_RANK
    // is 1. This is done before class 0 is sorted, since it changes the bytes of its entries.
    for (PoolEntry& e : t.class0.entries) {
        const std::uint32_t g = *bytes::le32_at(e.bytes, table_desc::GROUPS);
        std::uint32_t largest = 0;
        for (std::uint32_t i = 0; i < g; ++i) {
            const std::size_t at = table_desc::GROUP_REFS + 4 * std::size_t{i};
            const PoolEntry* ref = t.class1.at_offset(*bytes::le32_at(e.bytes, at));
            if (!ref) return std::unexpected(NOT_FOUND);
            bytes::put32_le(e.bytes, at, ref->rank);
            largest = std::max<std::uint32_t>(largest, ref->rank);
        }
        bytes::put32_le(e.bytes, table_desc::MAX_RANK, largest);
    }
    auto sorted0 = shell_sort(t.class0, t.new_class0);
    if (!sorted0) return std::unexpected(sorted0.error());
    for (const auto& [offset, length] : *sorted0) t.class0_order.push_back(offset);
    for (TableInstance& inst : t.instances) {
        const PoolEntry* e = t.class0.at_offset(inst.class0);
        if (!e) return std::unexpected(NOT_FOUND);
        inst.class0 = e->rank;
        inst.rank = e->rank;
    }
    return t;
}

AssemblyStep patch_class_entries(TableState& t, const std::vector<StyleUse>& uses) {
    // Replaces style indexes by the numbers in uses, in place. It must run once, after the numbers
    // are given out: a second pass would take the numbers for indexes.
    for (PoolEntry& e : t.class0.entries) {
        if (e.bytes.size() < table_desc::GROUP_REFS) return std::unexpected(NOT_FOUND);
        const std::uint32_t s = *bytes::le32_at(e.bytes, table_desc::CELL_STYLE);
        if (s >= uses.size()) return std::unexpected(NOT_FOUND);
        bytes::put32_le(e.bytes, table_desc::CELL_STYLE, uses[s].number);
    }
    for (PoolEntry& e : t.class1.entries) {
        if (e.bytes.size() < group_desc::CELL_LIST) return std::unexpected(NOT_FOUND);
        const std::uint32_t n = *bytes::le16_at(e.bytes, group_desc::CELLS);
        if (e.bytes.size() < group_desc::CELL_LIST + group_desc::CELL_BYTES * std::size_t{n})
            return std::unexpected(NOT_FOUND);
        std::uint32_t runs = 0, longest = 0, run = 0, largest = 0, last = 0;
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::size_t at = group_desc::CELL_LIST + group_desc::CELL_BYTES * std::size_t{i};
            const std::uint32_t s = *bytes::le32_at(e.bytes, at);
            if (s >= uses.size()) return std::unexpected(NOT_FOUND);
            const std::uint32_t v = uses[s].number;
            if (v > 0xFFFE) return std::unexpected(REFUSED);
            bytes::put32_le(e.bytes, at, v);
            // Runs are counted on the final numbers, not the indexes: 3, 3, 8 gives 2 runs, the
            // longest 2, and a largest value of 8.
            if (i > 0 && v == last) {
                run += 1;
            } else {
                runs += 1;
                run = 1;
            }
            longest = std::max(longest, run);
            largest = std::max(largest, v);
            last = v;
        }
        bytes::put16_le(e.bytes, group_desc::RUNS, runs);
        bytes::put16_le(e.bytes, group_desc::LONGEST, longest);
        bytes::put16_le(e.bytes, group_desc::MAX_VALUE, largest);
    }
    return {};
}

namespace {
// Encodes the descriptions in sorted order from the bytes as they stand in the pool, so
// patch_class_entries has to come first for the style numbers to show. One offset the pool does
// not know fails the whole list.
template <class Encode>
std::expected<std::vector<Record>, doc::AssemblyStatus> entries_in_order(const StringPool& pool,
                                                                         const std::vector<std::uint32_t>& order,
                                                                         Encode encode) {
    std::vector<Record> out;
    out.reserve(order.size());
    for (std::uint32_t o : order) {
        const PoolEntry* e = pool.at_offset(o);
        if (!e) return std::unexpected(NOT_FOUND);
        out.push_back(encode(e->bytes));
    }
    return out;
}
}  // namespace

std::expected<std::vector<Record>, doc::AssemblyStatus> table_entries(const TableState& t) {
    return entries_in_order(t.class0, t.class0_order, [](const Bytes& d) { return next_table_entry(d); });
}

std::expected<std::vector<Record>, doc::AssemblyStatus> row_group_entries(const TableState& t) {
    return entries_in_order(t.class1, t.class1_order, [](const Bytes& d) { return next_row_group_entry(d); });
}

std::expected<std::vector<GroupRows>, doc::AssemblyStatus> group_lists(const TableState& t) {
    if (t.depths > 256) return std::unexpected(REFUSED);
    std::vector<GroupRows> out(t.depths);
    for (std::size_t i = 0; i < t.instances.size(); ++i) {
        const TableInstance& inst = t.instances[i];
        // Skips empty ranges and keeps the subtraction below from wrapping. The third field stays
        // the index among all instances, skipped ones included: instance 3 from 100 to 250 gives
        // {100, 150, 3}.
        if (inst.end <= inst.start) continue;
        out[inst.depth].push_back({inst.start, inst.end - inst.start, static_cast<std::uint32_t>(i)});
    }
    return out;
}

std::optional<std::string> warn_table_instances(const Builder& b, std::size_t count, std::uint32_t offset) {
    if (count <= INSTANCES_READ) return std::nullopt;
    std::optional<std::size_t> page;
    // Searching from the back finds the last page that starts at or before the offset, given pages
    // in text order: starts 0, 500, 900 and offset 700 give index 1, reported as page 2.
    for (std::size_t i = b.pages.size(); i-- > 0;) {
        if (b.pages[i].text_start <= offset) {
            page = i;
            break;
        }
    }
    std::string page_text, file;
    std::vector<engine::ReportNote> notes;
    if (page) {
        page_text = fmt::format("{}", *page + 1);
        notes.push_back({"page", page_text});
        const std::uint32_t entry = b.pages[*page].name_entry;
        if (entry < b.name_list.size()) {
            const Bytes& key = b.name_list[entry];
            file.assign(key.begin(), key.end());
            notes.push_back({"file", file});
        }
    }
    notes.push_back({"fix", "split the document, or use fewer tables"});
    const std::string message = fmt::format(
        "the document has {} table instances; readers of the format show only the first {}", count, INSTANCES_READ);
    return engine::format_report("warning", message, notes);
}

}  // namespace folivex::doc
