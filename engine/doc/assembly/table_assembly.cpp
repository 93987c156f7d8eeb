// Walking the table stream. Rows are cut into groups by row spans: a group
// that starts at row position p first reaches p + 1 and grows to cover the
// row spans of its cells; rows without cells take no position and shorten
// the spans that pass over them. Descriptions are kept little-endian in the
// pools and encoded big-endian later (classes.cpp).
//
// A group never grows past what one class-1 entry holds: 65 535 cells and
// rows, and one class record of bytes. The walk keeps the figures that size
// the entry as it goes (its cells' property numbers are not known yet, so it
// takes the most they can cost), and where the next row would pass them, the
// group ends before that row: the row spans reaching past it end there, the
// places they covered below stay empty, and the next group starts at the
// cut. A first row that alone passes them keeps the cells that fit; the text
// of the others joins the last cell kept, since a cell's text runs to the
// next cell's start. So do cells the builder placed past the last column,
// which take no column at all.
#include "engine/doc/assembly/table_assembly.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "format/vocabulary.hpp"
#include "platform/base/bytes.hpp"

namespace folivex::doc::assembly {

namespace {

using namespace builder;
using Bytes = std::vector<std::uint8_t>;

constexpr auto NOT_FOUND = doc::AssemblyStatus::NOT_FOUND;
constexpr auto REFUSED = doc::AssemblyStatus::REFUSED;

template <class T>
std::optional<T> read_record(const Bytes& stream, std::int64_t at) {
    if (at < 0 || static_cast<std::uint64_t>(at) + sizeof(T) > stream.size()) return std::nullopt;
    T r;
    std::memcpy(&r, stream.data() + at, sizeof(T));
    return r;
}

struct CellDesc {
    std::uint32_t style;
    std::uint16_t column, row, colspan, rowspan;
};

// The cells of one row group as it is read, and the row places it covers.
struct GroupScan {
    std::vector<CellDesc> cells;
    std::uint32_t rows = 0, first_value = 0, max_diff = 0;
    std::uint32_t start_pos = 0, extent = 0;
    RowGroupFigures figures;  // what sizes its class-1 entry, once it may pass one
};

// What became of a row read into a group.
enum class RowFate { Kept, CutBefore };

// A group as it was before a row, to take the row back.
struct RowMark {
    std::size_t cells, values;
    RowGroupFigures figures;
    std::uint32_t max_diff, columns;
};

constexpr std::uint32_t GROUP_CELLS_MAX = 65535, GROUP_ROWS_MAX = 65535;

// What the walk over a table's groups adds up for its description.
struct TableTally {
    std::vector<std::uint32_t> refs;
    std::uint32_t columns = 0, rows_total = 0, cells_total = 0, runs = 0, longest = 0, run = 0;
    std::uint32_t previous = 0;
    std::uint32_t row_pos = 0;
};

// A table read, waiting for its description.
struct PendingTable {
    TableRecord record;
    TableTally tally;  // refs name class-1 pool offsets
    TableInstance inst;
};

struct TableWalk {
    const Builder& b;
    TableState& t;
    std::vector<StyleUse>& uses;

    AssemblyStep count_style(std::uint32_t style) {
        if (style >= uses.size()) return std::unexpected(REFUSED);
        uses[style].count += 1;
        return {};
    }

    // The figures of a group with one more cell, after one of `previous`
    // style (none for its first cell).
    static void add_cell(RowGroupFigures& f, const CellDesc& c, const CellDesc* previous) {
        f.cells += 1;
        f.rows = std::max<std::uint32_t>(f.rows, std::uint32_t{c.row} + 1);
        if (!previous || c.style != previous->style) f.style_runs += 1;
        f.max_column = std::max<std::uint32_t>(f.max_column, c.column);
        f.max_row = std::max<std::uint32_t>(f.max_row, c.row);
        f.max_colspan = std::max<std::uint32_t>(f.max_colspan, c.colspan);
        f.max_rowspan = std::max<std::uint32_t>(f.max_rowspan, c.rowspan);
    }

    // The figures of a group's cells so far.
    static RowGroupFigures figures_of(const GroupScan& g) {
        RowGroupFigures f;
        for (std::size_t i = 0; i < g.cells.size(); ++i) add_cell(f, g.cells[i], i == 0 ? nullptr : &g.cells[i - 1]);
        return f;
    }

    // Whether a group of at least the cells that always fit, with one more
    // cell of `s` in its row `rp`, still fits one class-1 entry, keeping its
    // figures. A smaller group needs none: only a group past them keeps its
    // figures, made from its cells when it reaches them.
    static bool cell_fits(GroupScan& g, const SpanRecord& s, std::uint32_t rp) {
        if (g.cells.size() == ROW_GROUP_CELLS_ALWAYS_FIT) g.figures = figures_of(g);
        RowGroupFigures next = g.figures;
        const CellDesc cell{s.cell_style, s.column, static_cast<std::uint16_t>(rp), s.columns, s.row_span};
        add_cell(next, cell, &g.cells.back());
        if (next.cells > GROUP_CELLS_MAX || next.rows > GROUP_ROWS_MAX ||
            row_group_entry_bound(next) > CLASS_BATCH_BYTES)
            return false;
        g.figures = next;
        return true;
    }

    // Takes one row's cells (places covered from above are skipped); a cell's
    // row span may stretch the group. A row that would take the group past
    // one class-1 entry is left for the next group; the group's first row
    // keeps the cells that fit, and the text of the others joins theirs.
    std::expected<RowFate, doc::AssemblyStatus> scan_row(const RowRecord& r, TableTally& tally, GroupScan& g,
                                                         bool& had_cell, std::size_t& guard) {
        std::int32_t span = r.first_span;
        bool full = false;
        while (span != -1) {
            const auto s = read_record<SpanRecord>(b.table_stream, span);
            if (!s || ++guard > b.table_stream.size()) return std::unexpected(NOT_FOUND);
            span = s->next;
            if (s->covered & 1) continue;
            const std::uint32_t rp = tally.row_pos - g.start_pos;
            if (!full && s->columns != 0 && g.cells.size() >= ROW_GROUP_CELLS_ALWAYS_FIT && !cell_fits(g, *s, rp)) {
                if (g.rows > 0) return RowFate::CutBefore;
                full = true;
            }
            if (full || s->columns == 0) {
                if (t.joined_cells++ == 0) t.first_join = s->value;
                continue;
            }
            g.cells.push_back({s->cell_style, s->column, static_cast<std::uint16_t>(rp), s->columns, s->row_span});
            const std::size_t at = t.cell_values.size();
            t.cell_values.resize(at + 4);
            bytes::put32_le(t.cell_values, at, s->value);
            g.extent = std::max(g.extent, tally.row_pos + s->row_span);
            tally.columns = std::max(tally.columns, std::uint32_t{s->column} + s->columns);
            if (g.cells.size() == 1)
                g.first_value = s->value;
            else
                g.max_diff = std::max(g.max_diff, s->value - g.first_value);
            had_cell = true;
        }
        return RowFate::Kept;
    }

    // Ends the group before a row it cannot take: the row's cells are taken
    // back, and the row spans reaching past the group end with it.
    void cut_before_row(GroupScan& g, const RowMark& m, TableTally& tally) {
        g.cells.resize(m.cells);
        t.cell_values.resize(m.values);
        g.figures = m.figures;
        g.max_diff = m.max_diff;
        tally.columns = m.columns;
        for (CellDesc& c : g.cells)
            if (std::uint32_t{c.row} + c.rowspan > g.rows) c.rowspan = static_cast<std::uint16_t>(g.rows - c.row);
        if (t.cut_groups++ == 0) t.first_cut = g.first_value;
    }

    // Reads the rows of one group, up to where no cell's row span reaches; a
    // row without cells takes no place and shortens the spans over it.
    AssemblyStep scan_group(std::int32_t& row, TableTally& tally, GroupScan& g) {
        g.start_pos = tally.row_pos;
        g.extent = tally.row_pos + 1;
        while (row != -1 && tally.row_pos < g.extent) {
            const auto r = read_record<RowRecord>(b.table_stream, row);
            if (!r) return std::unexpected(NOT_FOUND);
            bool had_cell = false;
            std::size_t guard = 0;
            const RowMark mark{g.cells.size(), t.cell_values.size(), g.figures, g.max_diff, tally.columns};
            const auto fate = scan_row(*r, tally, g, had_cell, guard);
            if (!fate) return std::unexpected(fate.error());
            if (*fate == RowFate::CutBefore) {
                cut_before_row(g, mark, tally);
                break;
            }
            if (had_cell) {
                g.rows += 1;
                tally.row_pos += 1;
            } else {
                const std::uint32_t here = tally.row_pos - g.start_pos;
                for (CellDesc& c : g.cells)
                    if (std::uint32_t{c.row} + c.rowspan > here && c.rowspan > 0) c.rowspan -= 1;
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
        const std::uint32_t before = t.class1.total;
        const std::uint32_t o = t.class1.intern(desc, tally.previous);
        if (o == before + 16) {
            t.new_class1 += 1;
            for (std::size_t i = 0; i < cells.size(); ++i) {
                if (i > 0 && cells[i].style == cells[i - 1].style) continue;
                if (auto s = count_style(cells[i].style); !s) return s;
            }
        }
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
        bytes::put32_le(desc, td::LONGEST, refs.empty() ? 1 : tally.longest);
        bytes::put32_le(desc, td::CELL_STYLE, tr.cell_style);
        desc[td::T13] = tr.rules;
        desc[td::T14] = tr.border;
        desc[td::T12] = tr.cellspacing;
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
        inst.depth = tr.depth != 0 && tr.end == 0 ? static_cast<std::uint16_t>(tr.depth - 1) : tr.depth;
        t.depths = std::max<std::uint32_t>(t.depths, std::uint32_t{inst.depth} + 1);
        t.instances.push_back(inst);
        return {};
    }

    // The units of a table's mark: the text's code units of one character.
    std::uint32_t mark_units() const {
        using format::Charset, format::mib;
        const std::uint32_t cs = b.document_charset;
        return cs == mib(Charset::Utf16Be) || cs == mib(Charset::Utf16Le) || cs == mib(Charset::Utf16) ? 2 : 1;
    }

    // Reads a table's groups; its description waits for the class-1 ranks,
    // which tell whether it fits one class record.
    AssemblyStep table(const TableRecord& tr, std::vector<PendingTable>& pending) {
        PendingTable p{tr, {}, {}};
        p.inst.data = static_cast<std::uint32_t>(t.cell_values.size());
        GroupScan g;
        std::int32_t row = tr.first_row;
        while (row != -1) {
            const std::size_t reserved = t.cell_values.size();
            t.cell_values.resize(reserved + 2);
            g.cells.clear();
            g.rows = 0, g.first_value = 0, g.max_diff = 0;
            if (auto s = scan_group(row, p.tally, g); !s) return s;
            if (g.rows == 0) {
                t.cell_values.resize(reserved);
                continue;
            }
            bytes::put16_le(t.cell_values, reserved, static_cast<std::uint32_t>(g.cells.size()));
            if (auto s = add_group(g, p.tally, p.inst); !s) return s;
        }
        pending.push_back(std::move(p));
        return {};
    }

    // The shape of the class-1 ranks of groups [a, b) of a table.
    struct PartShape {
        std::uint32_t rows = 0, cells = 0;
        ValueListShape ranks;
        std::uint32_t run = 0, previous = 0;

        void add(std::uint32_t rank, std::uint32_t group_rows, std::uint32_t group_cells) {
            if (ranks.runs > 0 && rank == previous) {
                run += 1;
            } else {
                ranks.runs += 1;
                run = 1;
            }
            ranks.longest = std::max(ranks.longest, run);
            ranks.largest = std::max(ranks.largest, rank);
            previous = rank;
            rows += group_rows;
            cells += group_cells;
        }
    };

    // Whether the text unit at `at` is a line feed.
    bool line_feed_at(std::uint32_t at) const {
        using format::Charset, format::mib;
        const std::vector<std::uint8_t>& text = b.text;
        const std::uint32_t u = mark_units();
        if (std::uint64_t{at} + u > text.size()) return false;
        if (u == 1) return text[at] == 0x0A;
        const bool big = b.document_charset == mib(Charset::Utf16Be);
        return text[at + (big ? 0 : 1)] == 0 && text[at + (big ? 1 : 0)] == 0x0A;
    }

    // A table whose class-0 entry would pass one class record is laid out as
    // consecutive tables, each of as many of its groups as one entry holds:
    // groups are whole (no row span crosses a cut), their order and cell
    // values are kept, and nothing is repeated. The caption goes with the
    // part whose text holds it. Answers the number of parts; a table with no
    // place to cut keeps the entry too long, which refuses the document.
    //
    // A table's text opens with a mark before its first group and closes
    // with one after its last cell, where that cell ends. A later part takes
    // as its opening mark the unit that closes the part before it: the line
    // feed that ends the text of that part's last cell, so no text is added
    // or lost. A cut is made only before a group whose start follows such a
    // line feed (not the closing mark of a table inside the cell); cells
    // left empty at the end of a part start at that unit, and so stay inside
    // their table.
    std::expected<std::size_t, doc::AssemblyStatus> place(PendingTable& p, const std::vector<std::uint32_t>& ends) {
        const std::vector<std::uint32_t>& refs = p.tally.refs;
        const std::size_t groups = refs.size();
        std::vector<std::uint32_t> ranks(groups), rows(groups), cells(groups), at(groups);
        PartShape whole;
        std::uint32_t next = p.inst.data;
        for (std::size_t i = 0; i < groups; ++i) {
            const PoolEntry* e = t.class1.at_offset(refs[i]);
            if (!e) return std::unexpected(NOT_FOUND);
            ranks[i] = e->rank;
            rows[i] = bytes::le16_at(e->bytes, group_desc::ROWS).value_or(0);
            cells[i] = bytes::le16_at(e->bytes, group_desc::CELLS).value_or(0);
            whole.add(ranks[i], rows[i], cells[i]);
            at[i] = next;
            next += 2 + 4 * bytes::le16_at(t.cell_values, next).value_or(0);
        }
        const auto fits = [](const PartShape& s, std::size_t n) {
            return table_entry_size(s.rows, static_cast<std::uint32_t>(n), s.cells, s.ranks) <= CLASS_BATCH_BYTES;
        };
        if (fits(whole, groups)) {
            if (auto s = add_table(p.record, p.tally, p.inst); !s) return std::unexpected(s.error());
            return 1;
        }
        const std::uint32_t u = mark_units();
        const auto first_value = [&](std::size_t g) { return bytes::le32_at(t.cell_values, at[g] + 2).value_or(0); };
        const auto cut_at = [&](std::uint32_t part_start, std::size_t g) {
            const std::uint32_t x = first_value(g);
            return x >= part_start + 2 * u && line_feed_at(x - u) && !std::binary_search(ends.begin(), ends.end(), x);
        };
        std::size_t parts = 0, a = 0;
        std::uint32_t part_start = p.record.start;
        while (a < groups) {
            std::size_t b = a;
            PartShape shape;
            while (b < groups) {
                PartShape more = shape;
                more.add(ranks[b], rows[b], cells[b]);
                if (b > a && !fits(more, b + 1 - a)) break;
                shape = more;
                ++b;
            }
            while (b < groups && b > a && !cut_at(part_start, b)) --b;
            if (b == a) return std::unexpected(CLASS_ENTRY_TOO_LONG);
            if (auto s = add_part(p, a, b, part_start, ranks, rows, cells, at); !s) return std::unexpected(s.error());
            parts += 1;
            if (b < groups) part_start = first_value(b) - u;
            a = b;
        }
        return parts;
    }

    // Groups [a, b) of a pending table as a table of their own, from
    // `part_start`; a part before the last ends at the next group's start.
    AssemblyStep add_part(PendingTable& p, std::size_t a, std::size_t b, std::uint32_t part_start,
                          const std::vector<std::uint32_t>& ranks, const std::vector<std::uint32_t>& rows,
                          const std::vector<std::uint32_t>& cells, const std::vector<std::uint32_t>& at) {
        const std::vector<std::uint32_t>& refs = p.tally.refs;
        TableRecord tr = p.record;
        tr.start = part_start;
        if (b < refs.size()) {
            tr.end = bytes::le32_at(t.cell_values, at[b] + 2).value_or(0);
            // Empty cells at the end start at the closing mark.
            const std::uint32_t mark = tr.end - mark_units();
            for (std::size_t g = b; g-- > a;) {
                const std::uint32_t n = bytes::le16_at(t.cell_values, at[g]).value_or(0);
                for (std::uint32_t c = 0; c < n; ++c) {
                    const std::size_t v = at[g] + 2 + 4 * std::size_t{c};
                    if (bytes::le32_at(t.cell_values, v).value_or(0) >= tr.end) bytes::put32_le(t.cell_values, v, mark);
                }
                if (bytes::le32_at(t.cell_values, at[g] + 2).value_or(0) < mark) break;
            }
        }
        const bool caption_here = tr.caption_start >= tr.start && (tr.caption_start < tr.end || b == refs.size());
        if (!caption_here) tr.caption_start = tr.caption_end = 0;
        TableTally part;
        part.refs.assign(refs.begin() + static_cast<std::ptrdiff_t>(a), refs.begin() + static_cast<std::ptrdiff_t>(b));
        part.columns = p.tally.columns;
        PartShape shape;
        for (std::size_t g = a; g < b; ++g) shape.add(ranks[g], rows[g], cells[g]);
        part.rows_total = shape.rows;
        part.cells_total = shape.cells;
        part.runs = shape.ranks.runs;
        part.longest = shape.ranks.longest;
        TableInstance inst;
        inst.data = at[a];
        for (std::size_t g = a; g < b; ++g) {
            const std::uint32_t n = bytes::le16_at(t.cell_values, at[g]).value_or(0);
            const std::uint32_t first = bytes::le32_at(t.cell_values, at[g] + 2).value_or(0);
            inst.max_first = std::max(inst.max_first, first);
            for (std::uint32_t c = 1; c < n; ++c)
                inst.max_diff =
                    std::max(inst.max_diff, bytes::le32_at(t.cell_values, at[g] + 2 + 4 * c).value_or(0) - first);
        }
        return add_table(tr, part, inst);
    }
};

}  // namespace

std::expected<TableState, doc::AssemblyStatus> walk_tables(const Builder& b, bool skip_walk,
                                                           std::vector<StyleUse>& cell_uses) {
    TableState t;
    std::vector<PendingTable> pending;
    if (!skip_walk && !b.table_stream.empty()) {
        TableWalk walk{b, t, cell_uses};
        std::int64_t h = 0;
        std::size_t guard = 0;
        while (h != -1) {
            const auto tr = read_record<TableRecord>(b.table_stream, h);
            if (!tr || ++guard > b.table_stream.size()) return std::unexpected(NOT_FOUND);
            if (tr->widest_row != 0 && tr->rows != 0)
                if (auto s = walk.table(*tr, pending); !s) return std::unexpected(s.error());
            h = tr->next;
        }
    }
    // Ranking: class 1 first, so the class-0 descriptions can name ranks.
    auto sorted1 = shell_sort(t.class1, t.new_class1);
    if (!sorted1) return std::unexpected(sorted1.error());
    for (const auto& [offset, length] : *sorted1) t.class1_order.push_back(offset);
    {
        TableWalk walk{b, t, cell_uses};
        std::vector<std::uint32_t> ends;
        for (const PendingTable& p : pending) ends.push_back(p.record.end);
        std::sort(ends.begin(), ends.end());
        for (PendingTable& p : pending) {
            auto parts = walk.place(p, ends);
            if (!parts) return std::unexpected(parts.error());
            if (*parts > 1) {
                if (t.split_tables == 0) t.first_split = p.record.start;
                t.split_tables += 1;
                t.split_parts += static_cast<std::uint32_t>(*parts);
            }
        }
    }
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
        if (inst.end <= inst.start) continue;
        out[inst.depth].push_back({inst.start, inst.end - inst.start, static_cast<std::uint32_t>(i)});
    }
    return out;
}

namespace {

// The notes "page" and "file" of the page that holds text offset `offset`,
// then `fix`.
std::string report_at(const Builder& b, std::uint32_t offset, std::string_view message, std::string_view fix) {
    std::optional<std::size_t> page;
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
            const ByteView key = b.name_list[entry];
            file.assign(key.begin(), key.end());
            notes.push_back({"file", file});
        }
    }
    notes.push_back({"fix", fix});
    return engine::format_report("warning", message, notes);
}

}  // namespace

std::optional<std::string> warn_table_instances(const Builder& b, std::size_t count, std::uint32_t offset) {
    if (count <= INSTANCES_READ) return std::nullopt;
    const std::string message = fmt::format(
        "the document has {} table instances; readers of the format show only the first {}", count, INSTANCES_READ);
    return report_at(b, offset, message, "split the document, or use fewer tables");
}

std::vector<std::string> warn_table_shapes(const Builder& b, const TableState& t) {
    std::vector<std::string> out;
    if (t.split_tables != 0) {
        const std::string message =
            t.split_tables == 1
                ? fmt::format(
                      "a table too long for one class record of the format is laid out as {} consecutive "
                      "tables, its rows kept in order",
                      t.split_parts)
                : fmt::format(
                      "{} tables too long for one class record of the format are laid out as {} consecutive "
                      "tables, their rows kept in order",
                      t.split_tables, t.split_parts);
        out.push_back(report_at(b, t.first_split, message, "split the table into shorter tables"));
    }
    if (t.cut_groups != 0) {
        const std::string message =
            t.cut_groups == 1
                ? std::string(
                      "the row spans of a table are cut where one row group would pass what the format "
                      "holds (the cells keep their text)")
                : fmt::format(
                      "the row spans of tables are cut in {} places where one row group would pass what the format "
                      "holds (the cells keep their text)",
                      t.cut_groups);
        out.push_back(report_at(b, t.first_cut, message, "end long row spans sooner, or split the table"));
    }
    if (t.joined_cells != 0) {
        const std::string message =
            fmt::format("{} table {} past what one row of the format holds {} the text of the cell before {}",
                        t.joined_cells, t.joined_cells == 1 ? "cell" : "cells", t.joined_cells == 1 ? "joins" : "join",
                        t.joined_cells == 1 ? "it" : "them");
        out.push_back(report_at(b, t.first_join, message, "split the row into shorter rows"));
    }
    return out;
}

}  // namespace folivex::doc::assembly
