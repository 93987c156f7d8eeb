// Class entries and records. Descriptions are read little-endian as the
// table branch stores them; everything written is big-endian.
#include "engine/doc/assembly/classes.hpp"

#include <algorithm>

#include "format/write/framing.hpp"
#include "platform/base/bytes.hpp"

namespace folivex::doc::assembly {

namespace {

using write::framing::RecordKind;
using write::store::RecordPiece;

Record be16_bytes(std::uint32_t v) {
    Record r;
    bytes::put16(r, v);
    return r;
}

}  // namespace

namespace {

// The form a value list of n items takes: its flag bits, and whether its
// values or runs take 16 bits.
struct ValueListForm {
    // 0x02 is one value for all items, 0x04 a list of bytes, 0x0C a list of 16-bit values, 0x00
    // runs as byte pairs and 0x08 runs as 16-bit pairs. These bits go unchanged into an entry's
    // flags byte, beside 0x01, 0x10 and 0x20, which the entry writers set themselves.
    std::uint8_t flags = 0;
    bool wide_values = false, wide_runs = false;
};

// Works from the shape alone, so sizing and writing reach the same form without looking at the
// values. A tie goes to runs, and neither the run count nor the list's pad byte enters the
// comparison: 5 narrow values in 3 runs compare 5 with 6 and become a list, 6 values in 3 runs
// compare 6 with 6 and become runs.
ValueListForm value_list_form(std::size_t n, ValueListShape shape) {
    // The n > 0 test keeps an empty list out of this form, whose writer reads values[0]. An empty
    // list with no runs falls through to the runs form and is written as a zero run count.
    if (shape.runs == 1 && shape.longest == n && n > 0) return {0x02};
    ValueListForm f;
    f.wide_values = shape.largest >= 256;
    const std::size_t list_bytes = f.wide_values ? 2 * n : n;
    // A run's value and its length share one width, so either of them reaching 256 widens both.
    f.wide_runs = shape.longest >= 256 || f.wide_values;
    const std::size_t run_bytes = (f.wide_runs ? 4 : 2) * std::size_t{shape.runs};
    if (list_bytes < run_bytes)
        f.flags = f.wide_values ? 0x0C : 0x04;
    else
        f.flags = f.wide_runs ? 0x08 : 0x00;
    return f;
}

}  // namespace

// Must agree with what write_value_list appends for the same shape: the padding in the 0x04 case
// and the two bytes of run count in the default case both mirror it.
std::size_t value_list_size(std::size_t n, ValueListShape shape) {
    const ValueListForm f = value_list_form(n, shape);
    switch (f.flags) {
        case 0x02:
            return 2;
        case 0x04:
            return n + n % 2;
        case 0x0C:
            return 2 * n;
        default:
            return 2 + (f.wide_runs ? 4 : 2) * std::size_t{shape.runs};
    }
}

// The 14 bytes are six single bytes and four 16-bit numbers; the wide form adds two bytes and
// three 16-bit high halves, which makes 8. Three groups of one shared rank with small counts take
// 14 + 2 = 16 bytes.
std::size_t table_entry_size(std::uint32_t rows, std::uint32_t groups, std::uint32_t cells, ValueListShape shape) {
    const bool wide = rows >= 65536 || groups >= 65536 || cells >= 65536;
    return 14 + (wide ? 8 : 0) + value_list_size(groups, shape);
}

namespace {

// Positions past 255 take 16 bits each.
bool wide_positions(const RowGroupFigures& f) {
    return f.max_column >= 256 || f.max_row >= 256 || f.max_colspan >= 256 || f.max_rowspan >= 256;
}

}  // namespace

// True when the cells' positions follow from their order, so an entry can leave them out: three
// cells in one row with a largest column of 2 and no spans sit in columns 0, 1 and 2. The cells >
// 0 test comes before cells - 1, which would wrap at zero.
bool plain_row_group(const RowGroupFigures& f) {
    return f.rows == 1 && f.cells > 0 && f.max_column == f.cells - 1 && f.max_row == 0 && f.max_colspan == 1 &&
           f.max_rowspan == 1;
}

// A list of narrow values is the cells' bytes padded to even, chosen only
// while shorter than its runs; the runs form (a count, then two or four
// bytes a run) only while not longer than that list.
std::size_t row_group_entry_bound(const RowGroupFigures& f) {
    const std::size_t n = f.cells;
    const bool wide_counts = n >= 256 || f.rows >= 256;
    // One run takes a single 16-bit value and an empty list a 16-bit zero count, so both need two
    // bytes.
    const std::size_t values = f.style_runs <= 1 ? 2 : std::min(n + 2, 2 + 4 * std::size_t{f.style_runs});
    std::size_t positions = 0;
    // Each cell has four position numbers, of one or two bytes each.
    if (!plain_row_group(f) && n > 0) positions = n * (wide_positions(f) ? 8 : 4);
    return 4 + (wide_counts ? 2 : 0) + values + positions;
}

// The shape must describe these very values: the form, the widths and the written run count come
// from it and are not recounted here. The values 7 7 7 7 9 9 have 2 runs, the longest 4, so runs
// win with 4 bytes against 6 and the output is 00 02 07 04 09 02. The returned bits are for the
// caller to merge into its flags byte.
std::uint8_t write_value_list(std::span<const std::uint32_t> values, ValueListShape shape, Record& out) {
    const std::size_t n = values.size();
    const ValueListForm f = value_list_form(n, shape);
    const bool wide_values = f.wide_values, wide_runs = f.wide_runs;
    if (f.flags == 0x02) {
        bytes::put16(out, values[0]);
        return 0x02;
    }
    if (f.flags == 0x04 || f.flags == 0x0C) {
        for (std::uint32_t v : values) {
            if (wide_values)
                bytes::put16(out, v);
            else
                out.push_back(static_cast<std::uint8_t>(v));
        }
        // Keeps what follows the list at an even distance from its start; value_list_size counts
        // this byte too.
        if (!wide_values && n % 2 == 1) out.push_back(0);
        return f.flags;
    }
    bytes::put16(out, shape.runs);
    std::size_t i = 0;
    while (i < n) {
        std::size_t j = i + 1;
        while (j < n && values[j] == values[i]) ++j;
        if (wide_runs) {
            bytes::put16(out, values[i]);
            bytes::put16(out, static_cast<std::uint32_t>(j - i));
        } else {
            // One byte is enough for both halves, since this branch is reached only when the
            // shape's largest value and longest run are below 256.
            out.push_back(static_cast<std::uint8_t>(values[i]));
            out.push_back(static_cast<std::uint8_t>(j - i));
        }
        i = j;
    }
    return f.flags;
}

// The header for a class held in a single batch: the two zero bytes are that batch's first index,
// where class_records writes one index per batch.
Record class_header_record(std::uint8_t cls, std::uint16_t count) {
    Record p{0x02, cls, 0x00, 0x00};
    bytes::put16(p, count);
    return write::framing::frame_record(RecordKind::ClassHeader, p);
}

// Puts all entries into one record covering indexes 0 to the entry count, without splitting. The
// end offsets are 16-bit, so the entries' total length has to stay below 65536; class_records is
// the way to spread entries over several records.
Record class_record(std::uint8_t cls, std::span<const Record> entries) {
    Record p{0x06, cls, 0x00, 0x00};
    bytes::put16(p, static_cast<std::uint32_t>(entries.size()));
    p.push_back(0);
    p.push_back(0);
    std::uint32_t end = 0;
    for (const Record& e : entries) {
        end += static_cast<std::uint32_t>(e.size());
        bytes::put16(p, end);
    }
    for (const Record& e : entries) p.insert(p.end(), e.begin(), e.end());
    return write::framing::frame_record(RecordKind::ClassEntries, p);
}

// Turns one stored table description into its entry; a field beyond the description's end reads as
// zero. The flags byte is written as 0 first and set at the end, once the width and the list form
// are known.
Record next_table_entry(std::span<const std::uint8_t> d) {
    namespace t = table_desc;
    const std::uint32_t rows = bytes::le32_at(d, t::ROWS).value_or(0),
                        groups = bytes::le32_at(d, t::GROUPS).value_or(0),
                        cells = bytes::le32_at(d, t::CELLS).value_or(0);
    const std::uint32_t cell = bytes::le32_at(d, t::CELL_STYLE).value_or(0);
    const std::uint8_t t13 = d.size() > t::T13 ? d[t::T13] : 0;
    // The fixed part holds 16 bits of each count and 8 of the cell style, so one number that does
    // not fit brings in the high halves of all four. 70000 rows are written as 4464 here and 1 in
    // the wide part.
    const bool wide = rows >= 65536 || groups >= 65536 || cells >= 65536 || cell >= 256;
    Record e{0x0E,
             0,
             static_cast<std::uint8_t>(t13 >= 1 && t13 <= 4 ? t13 : 0),
             d.size() > t::T14 ? d[t::T14] : std::uint8_t{0},
             d.size() > t::T12 ? d[t::T12] : std::uint8_t{0},
             static_cast<std::uint8_t>(cell & 0xFF)};
    bytes::put16(e, bytes::le16_at(d, t::COLUMNS).value_or(0));
    bytes::put16(e, rows & 0xFFFF);
    bytes::put16(e, groups & 0xFFFF);
    bytes::put16(e, cells & 0xFFFF);
    std::uint8_t flags = 0;
    if (wide) {
        flags |= 0x01;
        e.push_back(0);
        e.push_back(static_cast<std::uint8_t>((cell >> 8) & 0xFF));
        bytes::put16(e, rows >> 16);
        bytes::put16(e, groups >> 16);
        bytes::put16(e, cells >> 16);
    }
    std::vector<std::uint32_t> ranks;
    // Also stops at the end of the description, so a large group count cannot read past it.
    for (std::uint32_t g = 0; g < groups && t::GROUP_REFS + 4 * std::size_t{g} + 4 <= d.size(); ++g)
        ranks.push_back(bytes::le32_at(d, t::GROUP_REFS + 4 * std::size_t{g}).value_or(0));
    flags |= write_value_list(ranks,
                              {bytes::le32_at(d, t::RUNS).value_or(0), bytes::le32_at(d, t::LONGEST).value_or(0),
                               bytes::le32_at(d, t::MAX_RANK).value_or(0)},
                              e);
    e[1] = flags;
    return e;
}

// Builds the entry from the counts, the value list and then the positions, with the flags byte
// filled in last as in next_table_entry. The widths are chosen from the maxima stored in the
// description, so those must cover every cell; a larger position would lose its high byte in the
// narrow form.
Record next_row_group_entry(std::span<const std::uint8_t> d) {
    namespace g = group_desc;
    const std::uint32_t n = bytes::le16_at(d, g::CELLS).value_or(0), rows = bytes::le16_at(d, g::ROWS).value_or(0);
    const std::uint32_t max_col = bytes::le16_at(d, g::MAX_COLUMN).value_or(0),
                        max_row = bytes::le16_at(d, g::MAX_ROW).value_or(0);
    const std::uint32_t max_colspan = bytes::le16_at(d, g::MAX_COLSPAN).value_or(0),
                        max_rowspan = bytes::le16_at(d, g::MAX_ROWSPAN).value_or(0);
    Record e{0x04, 0, static_cast<std::uint8_t>(n & 0xFF), static_cast<std::uint8_t>(rows & 0xFF)};
    std::uint8_t flags = 0;
    if (n >= 256 || rows >= 256) {
        flags |= 0x01;
        e.push_back(static_cast<std::uint8_t>(n >> 8));
        e.push_back(static_cast<std::uint8_t>(rows >> 8));
    }
    std::vector<std::uint32_t> values;
    values.reserve(n);
    for (std::uint32_t i = 0; i < n; ++i)
        values.push_back(bytes::le32_at(d, g::CELL_LIST + g::CELL_BYTES * std::size_t{i}).value_or(0));
    flags |= write_value_list(values,
                              {bytes::le16_at(d, g::RUNS).value_or(0), bytes::le16_at(d, g::LONGEST).value_or(0),
                               bytes::le16_at(d, g::MAX_VALUE).value_or(0)},
                              e);
    // The zero is the style run count, which neither of the position tests below reads.
    const RowGroupFigures figures{n, rows, 0, max_col, max_row, max_colspan, max_rowspan};
    if (plain_row_group(figures)) {
        flags |= 0x10;
    } else if (n > 0) {
        const bool wide = wide_positions(figures);
        if (wide) flags |= 0x20;
        for (std::uint32_t i = 0; i < n; ++i) {
            // Each cell in the list starts with its four-byte value, already taken above, and the
            // four 16-bit position numbers follow it.
            const std::size_t at = g::CELL_LIST + g::CELL_BYTES * std::size_t{i} + 4;
            for (std::size_t k = 0; k < 4; ++k) {
                const std::uint16_t v = bytes::le16_at(d, at + 2 * k).value_or(0);
                if (wide)
                    bytes::put16(e, v);
                else
                    e.push_back(static_cast<std::uint8_t>(v & 0xFF));
            }
        }
    }
    e[1] = flags;
    return e;
}

// Returns the index of the first entry of each batch, filling a batch while its entries' bytes
// stay within CLASS_BATCH_BYTES; offsets and headers are not counted. With a limit of 100, entries
// of 60, 30 and 20 bytes would give 0 and 2. No entries give no batches. Indexes are kept in 16
// bits, which limits how many entries a class can have.
std::expected<std::vector<std::uint16_t>, doc::AssemblyStatus> class_batches(std::span<const Record> entries) {
    std::vector<std::uint16_t> firsts;
    std::size_t s = 0;
    std::size_t i = 0;
    while (i < entries.size()) {
        if (s == 0) firsts.push_back(static_cast<std::uint16_t>(i));
        s += entries[i].size();
        if (s <= CLASS_BATCH_BYTES) {
            ++i;
            continue;
        }
        if (entries[i].size() > CLASS_BATCH_BYTES) return std::unexpected(CLASS_ENTRY_TOO_LONG);
        // The index stays where it is, so the entry that did not fit is taken again as the first
        // of a new batch. The size check above ensures it fits there, so the loop moves on.
        s = 0;
    }
    return firsts;
}

// Writes one record per batch and a header listing the batches' first indexes and the total. Three
// entries with batches starting at 0 and 2 give records for 0 to 2 and 2 to 3, the end being
// exclusive, and a header with 0, 2, 3. Without entries there is just a header with total 0.
std::expected<ClassRecords, doc::AssemblyStatus> class_records(std::uint8_t cls, std::span<const Record> entries) {
    auto firsts = class_batches(entries);
    if (!firsts) return std::unexpected(firsts.error());
    ClassRecords out;
    const std::size_t total = entries.size();
    for (std::size_t b = 0; b < firsts->size(); ++b) {
        const std::size_t f = (*firsts)[b];
        const std::size_t e = b + 1 < firsts->size() ? (*firsts)[b + 1] : total;
        Record p{0x06, cls};
        bytes::put16(p, static_cast<std::uint32_t>(f));
        bytes::put16(p, static_cast<std::uint32_t>(e));
        p.push_back(0);
        p.push_back(0);
        // Ends restart at zero in each record and count from its first entry's byte, not from the
        // start of the class.
        std::uint32_t end = 0;
        for (std::size_t i = f; i < e; ++i) {
            end += static_cast<std::uint32_t>(entries[i].size());
            bytes::put16(p, end);
        }
        for (std::size_t i = f; i < e; ++i) p.insert(p.end(), entries[i].begin(), entries[i].end());
        out.records.push_back(write::framing::frame_record(RecordKind::ClassEntries, p));
    }
    Record h{0x02, cls};
    for (std::uint16_t f : *firsts) bytes::put16(h, f);
    bytes::put16(h, static_cast<std::uint32_t>(total));
    out.header = write::framing::frame_record(RecordKind::ClassHeader, h);
    return out;
}

// Describes the building of the records of class_records as a sequence of create, fill, write,
// seal and close steps, header first. The firsts must be those class_batches gives for the same
// entries, and a change to either function's layout has to be made in both.
std::vector<RecordPiece> class_trace(std::uint8_t cls, std::span<const std::uint16_t> firsts,
                                     std::span<const Record> entries) {
    using P = RecordPiece;
    std::vector<RecordPiece> t;
    const std::uint32_t l = static_cast<std::uint32_t>(firsts.size());
    // Four bytes ahead of the payload, two for kind and class, two per batch and two for the
    // total.
    const std::uint32_t head = 8 + 2 * l;
    t.push_back(P::CreateOpen{head, 0});
    t.push_back(P::Fill{0, 4, 0});
    const std::uint8_t kind_cls[2] = {0x02, cls};
    write::store::push_write_piece(t, 4, kind_cls);
    if (l > 0) {
        Record f;
        for (std::uint16_t v : firsts) bytes::put16(f, v);
        write::store::push_write_piece(t, 6, f);
    }
    write::store::push_write_piece(t, 6 + 2 * l, be16_bytes(static_cast<std::uint32_t>(entries.size())));
    t.push_back(P::Seal{head, 0, static_cast<std::uint8_t>(RecordKind::ClassHeader)});
    t.push_back(P::Close{0});
    for (std::size_t b = 0; b < firsts.size(); ++b) {
        const std::size_t f = firsts[b];
        const std::size_t e = b + 1 < firsts.size() ? firsts[b + 1] : entries.size();
        const std::uint32_t n = static_cast<std::uint32_t>(e - f);
        std::uint32_t sum = 0;
        for (std::size_t i = f; i < e; ++i) sum += static_cast<std::uint32_t>(entries[i].size());
        // The entries begin after 12 fixed bytes and two per end offset. Two entries of 60 and 30
        // bytes have their ends at 12 and 14, start at 16 and 76 and make a size of 106.
        const std::uint32_t size = 12 + 2 * n + sum;
        t.push_back(P::CreateOpen{size, 0});
        t.push_back(P::Fill{0, 4, 0});
        Record h{0x06, cls};
        bytes::put16(h, static_cast<std::uint32_t>(f));
        bytes::put16(h, static_cast<std::uint32_t>(e));
        write::store::push_write_piece(t, 4, h);
        const std::uint8_t zero[2] = {0, 0};
        write::store::push_write_piece(t, 10, zero);
        std::uint32_t end = 0;
        for (std::uint32_t i = 0; i < n; ++i) {
            end += static_cast<std::uint32_t>(entries[f + i].size());
            write::store::push_write_piece(t, 12 + 2 * i, be16_bytes(end));
        }
        std::uint32_t at = 12 + 2 * n;
        for (std::size_t i = f; i < e; ++i) {
            if (!entries[i].empty()) write::store::push_write_piece(t, at, entries[i]);
            at += static_cast<std::uint32_t>(entries[i].size());
        }
        t.push_back(P::Seal{size, 0, static_cast<std::uint8_t>(RecordKind::ClassEntries)});
        t.push_back(P::Close{0});
    }
    return t;
}

// Does its own batching, so the trace splits where class_records does and fails with the same
// status on an entry that is too long.
std::expected<std::vector<RecordPiece>, doc::AssemblyStatus> class_records_trace(std::uint8_t cls,
                                                                                 std::span<const Record> entries) {
    auto firsts = class_batches(entries);
    if (!firsts) return std::unexpected(firsts.error());
    return class_trace(cls, *firsts, entries);
}

}  // namespace folivex::doc::assembly
