// Tables of a page: cell grids from the class records and 04 09 cell layouts,
// cell formats, section-6 regions and section-7 preformatted blocks (the two
// page-decoding steps around tables are in page/table_steps.cpp). Every
// problem here costs only its own table.
//
// Index of this file:
// [SECTION] Cell grids of table instances (04 09 cell layouts, cell formats)
// [SECTION] Table rows, section-6 regions and section-7 preformatted blocks

#include "format/read/page_tables.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "format/charset/mbcs.hpp"
#include "format/read/cells.hpp"
#include "format/read/open_document.hpp"
#include "format/read/props.hpp"
#include "format/read/tables.hpp"

//-----------------------------------------------------------------------------
// [SECTION] Cell grids of table instances (04 09 cell layouts, cell formats)
//-----------------------------------------------------------------------------

namespace folivex::read::cells {

namespace {

// Turns a row that names a table instance into a grid of cells with text ranges, places, spans and
// resolved formats. table_cells looks up the instance and its class, reads the stored starts, then
// walks the row groups in list order. The walk shares one CellWalk whose counters move forward
// only, so groups and cells cannot be visited out of order or twice. Cell ends are set after the
// last group, and the regions, preformatted blocks and the table's own format come last.
// Structural damage returns an error for the table, while formats, regions or blocks that cannot
// be read become anomalies of a table that is still returned. In the second half, table_rows
// yields the rows that table_cells takes, and the two other public functions serve finish_table.
constexpr std::uint64_t U32_MAX = std::numeric_limits<std::uint32_t>::max();

FormatError damaged(std::string_view phrase) { return FormatError::damaged(phrase); }

// A 04 09 record by number, or the error naming what is wrong with it.
Result<Bytes> layout_record(const Document& document, std::uint64_t number) {
    // The comparison is made in 64 bits, before the cast below, so a number that does not fit 32
    // bits is refused rather than cut down to some other record.
    if (number >= document.record_count()) return std::unexpected(damaged("04 09 past the last record"));
    const Bytes r = document.record(static_cast<std::uint32_t>(number));
    if (!is_record(r, RecordKind::CellLayout))
        return std::unexpected(damaged("table instance pointing at a record other than 04 09"));
    return r;
}

// Holds the starts as stored, before a table or group start is added to relative ones. The first
// cell of each group has no entry here, nor has the first group of a table without a caption,
// because those positions follow from others.
struct CellLayout {
    std::vector<std::uint32_t> group_starts;
    std::vector<std::uint32_t> cell_starts;
};

// The group and cell starts of an instance. In the split form each list runs
// through consecutive records of its own (group starts first), a record
// holding at most 16 KiB of starts after its 4-byte header; the last cell
// start record may hold further instances after them, so counts come from
// the classes, never from record lengths.
Result<CellLayout> read_layout(const Document& document, const TableInstance& instance, std::uint64_t groups,
                               std::uint64_t cells, unsigned group_width, unsigned cell_width) {
    const FormatError short_layout = FormatError::truncated("04 09 cell layout");
    CellLayout out;
    // Without the runs flag both lists sit back to back in one record from layout_offset. They
    // share one cursor, so the groups have to be read first: the cell starts begin wherever the
    // group starts ended.
    if (!(instance.flags & INSTANCE_LAYOUT_RUNS)) {
        auto r = layout_record(document, instance.layout_record);
        if (!r) return std::unexpected(r.error());
        bytes::Reader cursor(*r, instance.layout_offset);
        auto g = read_ints(cursor, groups, group_width);
        if (!g) return std::unexpected(short_layout);
        auto c = read_ints(cursor, cells, cell_width);
        if (!c) return std::unexpected(short_layout);
        out.group_starts = std::move(*g);
        out.cell_starts = std::move(*c);
        return out;
    }
    // Shared by both runs through the lambda's reference capture, so the cell run begins in the
    // record after the last one the group run used. With 9000 group starts of 2 bytes, the first
    // record gives 8192 and the second 808, and the cells begin at layout_record + 2. A run of
    // zero starts uses up no record.
    std::uint64_t record = instance.layout_record;
    auto read_run = [&](std::uint64_t count, unsigned width, std::vector<std::uint32_t>& to) -> Result<void> {
        // This gives 4096 starts a record at 4 bytes, 8192 at 2 and 16384 at 1.
        const std::uint64_t per_record = 16384 / width;
        while (count > 0) {
            auto r = layout_record(document, record++);
            if (!r) return std::unexpected(r.error());
            const std::uint64_t n = std::min(count, per_record);
            bytes::Reader cursor(*r, 4);
            auto ints = read_ints(cursor, n, width);
            if (!ints) return std::unexpected(short_layout);
            to.insert(to.end(), ints->begin(), ints->end());
            count -= n;
        }
        return {};
    };
    if (auto r = read_run(groups, group_width, out.group_starts); !r) return std::unexpected(r.error());
    if (auto r = read_run(cells, cell_width, out.cell_starts); !r) return std::unexpected(r.error());
    return out;
}

// A stored start and the base added to it each fit 32 bits, but their sum may not: 4294967290 + 10
// is 4294967300, which is refused here instead of wrapping round to 4. Callers therefore add in 64
// bits and narrow through this.
Result<std::uint32_t> checked(std::uint64_t v) {
    if (v > U32_MAX) return std::unexpected(damaged("cell start past 2^32"));
    return static_cast<std::uint32_t>(v);
}

}  // namespace

CellFormat cell_format(const PropertyTables& tables, std::uint32_t index, Anomalies& anomalies) {
    CellFormat f;
    if (index == 0) return f;
    // Indices are 1-based, so an index equal to the list's size still names its last entry. A bad
    // index costs the cell its format but not its place in the grid: the default format is
    // returned.
    if (index > 65535 || index > tables.kinds.cell_formats.size()) {
        push_anomaly(anomalies, damaged("kind-8 index past the last cell format"));
        return f;
    }
    // Bytes: alignment, flags, then the borders, paddings and background
    // colour indices and the width value, each low byte first.
    const props::CellFormat& e = tables.kinds.cell_formats[index - 1];
    // The shift binds tighter than the or, so bytes 0x34 and 0x12 give 0x1234. The words used lie
    // at byte 2 (borders), 4 (paddings), 6 (colour) and 8 (width value).
    auto word = [&](std::size_t i) { return static_cast<std::uint16_t>(e[i] | e[i + 1] << 8); };
    auto borders = props::borders(tables, word(2));
    auto paddings = props::paddings(tables.kinds.paddings, word(4));
    const std::uint16_t colour = word(6);
    // Each index that does not resolve is an anomaly of its own.
    bool resolved = true;
    const auto fail = [&](const FormatError& e) {
        push_anomaly(anomalies, e);
        resolved = false;
    };
    if (!borders) fail(borders.error());
    if (!paddings) fail(paddings.error());
    if (colour > tables.kinds.colours.size()) fail(damaged("kind-1 index past the last colour"));
    // The look is taken whole or not at all: one unresolved index leaves borders, paddings,
    // background and flags at their defaults. The width below does not depend on any index and is
    // set either way.
    if (resolved) {
        f.look.borders = *borders;
        f.look.paddings = *paddings;
        // Colour 0 means no background and keeps the default word of 0. Other values are 1-based,
        // hence the - 1.
        if (colour != 0) {
            const props::Colour& c = tables.kinds.colours[colour - 1];
            f.look.background = props::colour_word(c.red, c.green, c.blue);
        }
        f.look.flags = e[1];
    }
    // The low two bits of the flags byte choose the width kind. 1 is absolute, even with a value
    // of 0; 0 is a percentage if the value is not 0. In all other cases the width stays automatic
    // and the value is dropped, so kind 0 with value 50 is 50 percent and kind 0 with value 0 is
    // automatic.
    const unsigned w = e[1] & 3;
    const std::uint16_t v = word(8);
    if (w == 1) {
        f.width_kind = WidthKind::Absolute;
        f.width_value = v;
    } else if (w == 0 && v != 0) {
        f.width_kind = WidthKind::Percent;
        f.width_value = v;
    }
    return f;
}

namespace {

// The instance a table row names and its class-0 entry.
struct TableParts {
    // Both pointers are set whenever table_parts succeeds. They point into the ClassTables passed
    // to it and must not outlive them.
    const TableInstance* instance;
    const TableClass* cls;
};

Result<TableParts> table_parts(const ClassTables& classes, const page::TableRow& row) {
    if (row.instance >= classes.instances.size()) return std::unexpected(damaged("table instance past the last"));
    const TableInstance& instance = classes.instances[row.instance];
    if (instance.table_class >= classes.tables.size() || !classes.tables[instance.table_class])
        return std::unexpected(damaged("table instance naming a missing class-0 entry"));
    const TableClass& cls = *classes.tables[instance.table_class];
    // Each group's first cell takes the group's start, so the number of stored cell starts is
    // cells - row_groups. This check keeps that unsigned subtraction in table_cells from wrapping
    // round.
    if (cls.cells < cls.row_groups) return std::unexpected(damaged("class-0 entry with more groups than cells"));
    return TableParts{&instance, &cls};
}

// The bytes a character takes in the document's text: 2 in UTF-16, else 1.
std::uint32_t char_unit(const Document& document) {
    const auto& h = document.header();
    const auto charset = charset::document_charset(h.encoding_flags, h.charset_number);
    return charset.kind == charset::Charset::Kind::Utf16Be || charset.kind == charset::Charset::Kind::Utf16Le ? 2 : 1;
}

// The cell walk's working state: the table's parts and layout, whether the
// starts are relative, and how far the groups, cells and rows have come.
struct CellWalk {
    const ClassTables& classes;
    const TableClass& cls;
    const CellLayout& layout;
    const PropertyTables& props;
    // The size in bytes of one character, and so of the mark at either end of the table.
    std::uint32_t u;
    bool has_caption;
    bool groups_relative;
    bool cells_relative;
    CellTable& t;
    // Rows of the groups already finished; added to a cell's row within its group to get its row
    // in the table.
    std::uint64_t total_rows = 0;
    // This and next_cell index the layout's lists across the whole table and are not reset between
    // groups, since each list holds the starts of all groups in one sequence.
    std::size_t next_group = 0;
    std::size_t next_cell = 0;
};

// Where row group `i` starts: just after the table's mark for a first group
// without a caption, else at its stored start.
Result<std::uint32_t> group_start(CellWalk& w, std::uint32_t i) {
    std::uint64_t start = 0;
    if (i == 0 && !w.has_caption) {
        start = std::uint64_t{w.t.start} + w.u;
    } else {
        if (w.next_group >= w.layout.group_starts.size())
            return std::unexpected(damaged("04 09 with fewer group starts than groups"));
        // Relative group starts count from the table's start, mark included: a stored 500 in a
        // table at 70000 gives 70500.
        start = w.layout.group_starts[w.next_group++] + (w.groups_relative ? std::uint64_t{w.t.start} : 0);
    }
    return checked(start);
}

// Cell `j` of a row group starting at `gs`, with its place, spans and format.
Result<TableCell> read_cell(CellWalk& w, const RowGroupClass& group, std::uint32_t j, std::uint32_t gs,
                            ValueList::Cursor& formats) {
    TableCell cell;
    // The first cell begins with its group and consumes no stored start. Taking one here would
    // shift the start of every later cell.
    if (j == 0) {
        cell.start = gs;
    } else {
        if (w.next_cell >= w.layout.cell_starts.size())
            return std::unexpected(damaged("04 09 with fewer cell starts than the row groups' cells"));
        // Relative cell starts count from the group's start, not from the table or the previous
        // cell: with the group at 70500, a stored 20 gives 70520.
        auto s = checked(w.layout.cell_starts[w.next_cell++] + (w.cells_relative ? std::uint64_t{gs} : 0));
        if (!s) return std::unexpected(s.error());
        cell.start = *s;
    }
    // One format index is drawn for every cell, the first included, so the cursor stays in step
    // with j.
    const auto format = formats.next();
    if (!format) return std::unexpected(damaged("class-1 format list shorter than its cells"));
    // Without a span list the group is a single row: cell j stands in column j of the group's
    // first row and covers one column and one row.
    std::uint64_t column = j, cell_row = 0, column_span = 1, row_span = 1;
    if (group.spans) {
        // The span list holds four values for each cell: column, row within the group, column
        // span, row span. Cell 2 thus reads entries 8 to 11.
        const auto c = group.spans->at(std::uint64_t{4} * j), r = group.spans->at(std::uint64_t{4} * j + 1),
                   cs = group.spans->at(std::uint64_t{4} * j + 2), rs = group.spans->at(std::uint64_t{4} * j + 3);
        if (!c || !r || !cs || !rs) return std::unexpected(damaged("class-1 span list shorter than its cells"));
        column = *c, cell_row = *r, column_span = *cs, row_span = *rs;
    }
    const std::uint64_t abs_row = w.total_rows + cell_row;
    if (abs_row > U32_MAX) return std::unexpected(damaged("cell row past 2^32"));
    // Zero spans are refused, and a span may reach the table's edge but not pass it. With 4
    // columns, column 3 with span 1 gives 4 and is accepted, while span 2 gives 5 and is refused.
    // This bound also makes the 16-bit casts of column and column_span below lossless.
    if (column_span == 0 || row_span == 0 || column + column_span > w.cls.columns || abs_row + row_span > w.cls.rows)
        return std::unexpected(damaged("cell outside the table's columns and rows"));
    const CellFormat f = cell_format(w.props, *format, w.t.anomalies);
    cell.width_kind = f.width_kind;
    cell.width_value = f.width_value;
    cell.row = static_cast<std::uint32_t>(abs_row);
    cell.format_index = *format;
    // Holds until close_cells sets the real end, which depends on the start of the next cell,
    // possibly one in the next group.
    cell.end = cell.start;
    cell.column = static_cast<std::uint16_t>(column);
    cell.column_span = static_cast<std::uint16_t>(column_span);
    cell.row_span = static_cast<std::uint16_t>(row_span);
    cell.format = f.look;
    return cell;
}

// Row group `i` of the class's list (`entry`), its cells appended to the table.
Result<void> read_group(CellWalk& w, std::uint32_t i, std::optional<std::uint32_t> entry) {
    // The cursor over the class's group list yields nothing once the list has run out, so a short
    // list is noticed at the first group without an entry.
    if (!entry) return std::unexpected(damaged("class-0 group list shorter than the 04 09 groups"));
    if (*entry >= w.classes.row_groups.size() || !w.classes.row_groups[*entry])
        return std::unexpected(damaged("row group naming a missing class-1 entry"));
    const RowGroupClass& group = *w.classes.row_groups[*entry];
    // A group without cells would break the count of stored starts, which takes one cell from
    // every group as the one that begins with it.
    if (group.cells == 0) return std::unexpected(damaged("class-1 entry without cells"));
    auto gs = group_start(w, i);
    if (!gs) return std::unexpected(gs.error());
    ValueList::Cursor formats(group.format_list);
    for (std::uint32_t j = 0; j < group.cells; ++j) {
        auto cell = read_cell(w, group, j, *gs, formats);
        if (!cell) return std::unexpected(cell.error());
        w.t.cells.push_back(*cell);
    }
    // Added after the group's cells, because read_cell needs the rows before this group. If the
    // groups so far have 2 rows, a cell in row 1 of the next one lands in table row 3.
    w.total_rows += group.rows;
    if (w.total_rows > U32_MAX) return std::unexpected(damaged("table rows past 2^32"));
    return {};
}

// Each cell ends where the next starts (the last at the table's end mark);
// the caption runs from just after the table's mark to the first cell.
Result<void> close_cells(CellTable& t, std::uint32_t u, bool has_caption) {
    // Added in 64 bits and capped, so that a table starting near 2^32 cannot wrap to a small first
    // position that would let wrong cell starts through.
    const std::uint32_t first =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{t.start} + u, U32_MAX));
    if (!t.cells.empty()) {
        if (t.end < u) return std::unexpected(damaged("table of cells without text"));
        std::uint32_t last = t.end - u;
        // Going backwards, each cell's start becomes the end of the one before, and the same pass
        // checks the order. For a table from 100 to 160 with 1-byte characters, cells at 101, 120
        // and 140 end at 120, 140 and 159. Equal starts pass and give an empty cell.
        for (auto c = t.cells.rbegin(); c != t.cells.rend(); ++c) {
            if (c->start < first || c->start > last)
                return std::unexpected(damaged("cell starts out of order or outside the table"));
            c->end = last;
            last = c->start;
        }
    }
    t.caption_start = first;
    t.caption_end = t.cells.empty() ? t.end : t.cells.front().start;
    if (has_caption) {
        t.caption = 1;
        // With cells present, the loop above has already shown that the first one starts no
        // earlier than caption_start. This test therefore matters for a table without cells, where
        // the caption runs to the table's end.
        if (t.caption_end < t.caption_start) return std::unexpected(damaged("table caption outside the table"));
    }
    return {};
}

// The table's regions, preformatted blocks and own format; what cannot be
// read is an anomaly.
void finish_table(const Document& document, const PropertyTables& props, const TableClass& cls, CellTable& t) {
    // Regions and blocks are read independently: a failure in one leaves its list empty and does
    // not keep the other, or the table's own format, from being read.
    if (auto r = page::region_entries(document, t.start, t.end))
        t.regions = std::move(*r);
    else
        push_anomaly(t.anomalies, r.error());
    if (auto p = page::preformatted_blocks(document, t.start, t.end))
        t.preformatted = std::move(*p);
    else
        push_anomaly(t.anomalies, p.error());
    const CellFormat own = cell_format(props, cls.cell_format, t.anomalies);
    t.width_kind = own.width_kind;
    t.width_value = own.width_value;
    t.format = own.look;
}

}  // namespace

Result<CellTable> table_cells(const Document& document, const page::TableRow& row) {
    const ClassTables& classes = class_records(document);
    const auto parts = table_parts(classes, row);
    if (!parts) return std::unexpected(parts.error());
    const TableInstance& instance = *parts->instance;
    const TableClass& cls = *parts->cls;

    const bool has_caption = instance.caption != 0;
    // A caption takes the place just after the table's mark, so the first group then needs a
    // stored start too. Three groups have 3 stored starts with a caption and 2 without. The max
    // keeps a class with no groups at 0 instead of wrapping round.
    const std::uint64_t stored_groups = has_caption ? cls.row_groups : std::max<std::uint32_t>(cls.row_groups, 1) - 1;
    const unsigned group_width = instance.flags & INSTANCE_GROUP_STARTS_16 ? 2 : 4;
    // The 8-bit flag is tested first and wins if both flags are set; with neither, starts take 4
    // bytes.
    const unsigned cell_width = instance.flags & INSTANCE_CELL_STARTS_8    ? 1
                                : instance.flags & INSTANCE_CELL_STARTS_16 ? 2
                                                                           : 4;
    auto layout = read_layout(document, instance, stored_groups, cls.cells - cls.row_groups, group_width, cell_width);
    if (!layout) return std::unexpected(layout.error());

    const std::uint32_t u = char_unit(document);
    const std::uint64_t end64 = std::uint64_t{row.start} + row.length;
    if (end64 > U32_MAX) return std::unexpected(damaged("table past 2^32"));

    CellTable t;
    t.start = row.start;
    t.end = static_cast<std::uint32_t>(end64);
    t.rows = cls.rows;
    t.format_index = cls.cell_format;
    t.columns = cls.columns;
    t.rules = cls.rules;
    t.rule_width = cls.rule_width;
    t.cell_spacing = cls.cell_spacing;
    t.caption_side = static_cast<CaptionSide>(instance.caption);

    auto props_result = props::property_tables(document);
    // Static because walk keeps a reference to whichever tables are chosen. If the property tables
    // cannot be read, the grid is still built and the formats are resolved against these default
    // ones.
    static const PropertyTables no_tables;
    if (!props_result) push_anomaly(t.anomalies, props_result.error());
    const PropertyTables& props = props_result ? **props_result : no_tables;

    // The width also decides what a start is relative to: 2-byte group starts count from the
    // table, 1- and 2-byte cell starts from their group, and 4-byte starts of either kind are
    // absolute. The initialisers follow the member order of CellWalk.
    CellWalk walk{classes, cls, *layout, props, u, has_caption, group_width == 2, cell_width != 4, t};
    ValueList::Cursor group_list(cls.group_list);
    for (std::uint32_t i = 0; i < cls.row_groups; ++i)
        if (auto r = read_group(walk, i, group_list.next()); !r) return std::unexpected(r.error());
    // Too few starts are caught during the walk. Starts left over mean that the class's cell count
    // disagrees with the sum over its row groups, so the cells may have been given the wrong
    // starts.
    if (walk.next_cell < layout->cell_starts.size())
        return std::unexpected(damaged("04 09 with more cell starts than the row groups' cells"));

    // Has to follow the whole walk, since the last cell of a group ends at the first cell of the
    // next one.
    if (auto r = close_cells(t, u, has_caption); !r) return std::unexpected(r.error());
    finish_table(document, props, cls, t);
    return t;
}

}  // namespace folivex::read::cells

//-----------------------------------------------------------------------------
// [SECTION] Table rows, section-6 regions and section-7 preformatted blocks
//-----------------------------------------------------------------------------

namespace folivex::read::page {

namespace {

constexpr std::uint64_t U32_MAX = std::numeric_limits<std::uint32_t>::max();

// The preformatted blocks of one section-7 record, in entry order.
Result<std::vector<PreformattedBlock>> decode_section7(const Document& document, std::uint32_t number) {
    if (number >= document.record_count())
        return std::unexpected(FormatError::damaged("section-7 record past the last record"));
    auto t = tables::parse_table_record(document.record(number));
    if (!t) return std::unexpected(t.error());
    if (!t->byte_column) return std::unexpected(FormatError::damaged("section-7 table without its byte column"));
    const Bytes column = *t->byte_column;
    // Entries without both a key and a value are left out, so the result can be shorter than
    // either column.
    const std::size_t n = std::min(t->keys.size(), t->values.size());
    const FormatError short_column = FormatError::truncated("section-7 preformatted blocks");
    const auto header = bytes::be16_at(column, 0);
    // The column needs 2 header bytes and 4 for each entry, so 3 entries take at least 14.
    if (!header || column.size() < 4 * std::uint64_t{n} + 2) return std::unexpected(short_column);
    // The header gives the distance from its own end to the extension bytes: a value of 12 puts
    // them at offset 14, right after 3 entries.
    std::uint64_t extension = std::uint64_t{*header} + 2;
    std::vector<PreformattedBlock> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t* e = column.data() + 2 + 4 * i;
        PreformattedBlock b;
        b.c = e[1];
        b.a = e[2];
        b.b = e[3];
        // Flagged entries have wider a and b: the next two extension bytes are their high bytes,
        // so a low byte of 0x34 with an extension byte of 0x01 makes a 0x0134. Extension bytes are
        // handed out in entry order, so finding those of one entry means going through all entries
        // before it.
        if (e[0] & 0x10) {
            if (extension + 2 > column.size()) return std::unexpected(short_column);
            b.a = static_cast<std::uint16_t>(b.a | column[extension] << 8);
            b.b = static_cast<std::uint16_t>(b.b | column[extension + 1] << 8);
            extension += 2;
        }
        const std::uint64_t end = std::uint64_t{t->keys[i]} + t->values[i];
        if (end > U32_MAX) return std::unexpected(FormatError::damaged("section-7 block past 2^32"));
        b.start = t->keys[i];
        b.end = static_cast<std::uint32_t>(end);
        // Every entry is kept, whatever range the caller wants, because preformatted_blocks looks
        // blocks up by their entry index.
        out.push_back(b);
    }
    return out;
}

}  // namespace

Result<std::vector<TableRow>> table_rows(const Document& document, std::uint32_t group, std::uint32_t low,
                                         std::uint32_t high) {
    const auto& second = tables::cached_section_tables(document).groups[1];
    // If the second groups record was looked up without error but is absent, the document has no
    // table rows, which is an empty result and not a failure. A failed lookup goes on to the call
    // below.
    if (second && !*second) return std::vector<TableRow>{};
    auto rows = tables::group(document, 1, group, low, high);
    if (!rows) return std::unexpected(rows.error());
    std::vector<TableRow> out;
    out.reserve(rows->size());
    for (const tables::Row& r : *rows) {
        if (!r.second) return std::unexpected(FormatError::damaged("04 02 of the table instances without column 2"));
        out.push_back({r.key, r.value, *r.second});
    }
    return out;
}

Result<std::vector<CellRegion>> region_entries(const Document& document, std::uint32_t start, std::uint32_t end) {
    auto rows = tables::section_rows(document, Section::Regions, start, end);
    if (!rows) return std::unexpected(rows.error());
    std::vector<CellRegion> out;
    for (const tables::Row& r : *rows) {
        const std::uint64_t e = std::uint64_t{r.key} + r.value;
        if (e > U32_MAX) return std::unexpected(FormatError::damaged("section-6 region past 2^32"));
        // Drops a row that begins before the range and ends at or before its start. For a start of
        // 100, a row from 80 to 100 is dropped, while one from 80 to 101, or an empty one at 100,
        // is kept. As this comes before the flag check, dropped rows need no flag.
        if (r.key < start && e <= start) continue;
        if (!r.second) return std::unexpected(FormatError::damaged("section-6 table without its flag column"));
        out.push_back({r.key, static_cast<std::uint32_t>(e), *r.second});
    }
    return out;
}

Result<std::vector<PreformattedBlock>> preformatted_blocks(const Document& document, std::uint32_t start,
                                                           std::uint32_t end) {
    auto rows = tables::section_rows(document, Section::Preformatted, start, end);
    if (!rows) return std::unexpected(rows.error());
    std::vector<PreformattedBlock> out;
    std::optional<std::uint32_t> decoded_number;
    std::vector<PreformattedBlock> decoded;
    for (const tables::Row& r : *rows) {
        // An empty optional differs from every number, so the first row always decodes its record.
        // Neighbouring rows of the same record then reuse the result instead of decoding it again
        // for each row.
        if (decoded_number != r.record_number) {
            auto d = decode_section7(document, r.record_number);
            if (!d) return std::unexpected(d.error());
            decoded = std::move(*d);
            decoded_number = r.record_number;
        }
        // The decoded list stops at the shorter of the record's two columns, so a row's index may
        // lie past it.
        if (r.index >= decoded.size()) return std::unexpected(FormatError::damaged("section-7 entry past its record"));
        const PreformattedBlock& b = decoded[r.index];
        // The same test as for regions, put the other way round: blocks that begin before the
        // range stay if they reach past its start.
        if (b.start >= start || b.end > start) out.push_back(b);
    }
    return out;
}

}  // namespace folivex::read::page
