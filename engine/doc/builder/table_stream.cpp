// The table stream: one cached record per kind (table, row group, row) with
// a dirty bit, written back at its offset before another of its kind is
// loaded; a record may be written at or before the end of the stream, which
// grows with zero bytes. Offsets are i32, so the stream stays below 2^31.
#include "engine/doc/builder/builder.hpp"

namespace folivex::doc::builder {

namespace {

// Keeps table data as fixed-size records in one byte stream, with rows and spans chained by offset
// and -1 ending a chain. Changes to a table, group or row are made in its cached copy and marked
// dirty, so the stream may lag behind until that record is stored or another of its kind is
// loaded. Spans, newly added rows and column groups are written straight to the stream.
// find_span_slot and close_column_group change whichever row or table is cached, so the right one
// must be loaded before they are called.
constexpr std::uint64_t STREAM_LIMIT = 0x80000000ull;

// 0 written; 1 offset negative, past the end, or the record would pass 2^31.
std::uint32_t write_at(Builder& b, std::int64_t o, const void* data, std::size_t size) {
    // An offset equal to the size appends, and none beyond it is taken, so no gap can form. Both
    // checks come before the resize: a refused write leaves the stream as it was.
    if (o < 0 || static_cast<std::uint64_t>(o) > b.table_stream.size()) return 1;
    const std::uint64_t end = static_cast<std::uint64_t>(o) + size;
    if (end > STREAM_LIMIT) return 1;
    if (end > b.table_stream.size()) b.table_stream.resize(end, 0);
    std::memcpy(b.table_stream.data() + o, data, size);
    return 0;
}

template <class R>
Status_or<void> store(Builder& b, const R& rec, std::int32_t offset, std::uint32_t bit) {
    // A clean record succeeds without a write, whatever its offset. When the write fails the bit
    // stays set, so the change is still known to be unsaved.
    if ((b.table_flags & bit) == 0) return {};
    if (write_at(b, offset, &rec, sizeof(R)) != 0) return std::unexpected(Status::RECORD_NOT_STORED);
    b.table_flags &= ~bit;
    return {};
}

template <class R>
Status_or<void> load(Builder& b, R& rec, std::int32_t& cached, std::int32_t offset, std::uint32_t bit) {
    // The cached copy may be newer than the stream, so asking for the same offset must not read it
    // again.
    if (offset == cached) return {};
    if (!store(b, rec, cached, bit)) return std::unexpected(Status::RECORD_NOT_STORED);
    // Unlike a write, a load needs the whole record inside the stream. On failure the former
    // record stays cached under its own offset, already stored.
    if (offset < 0 || static_cast<std::uint64_t>(offset) + sizeof(R) > b.table_stream.size())
        return std::unexpected(Status::FAIL);
    std::memcpy(&rec, b.table_stream.data() + offset, sizeof(R));
    cached = offset;
    return {};
}

bool span_at(const Builder& b, std::int32_t o, SpanRecord& s) {
    if (o < 0 || static_cast<std::uint64_t>(o) + sizeof(SpanRecord) > b.table_stream.size()) return false;
    std::memcpy(&s, b.table_stream.data() + o, sizeof(SpanRecord));
    return true;
}

}  // namespace

Status_or<void> store_table_record(Builder& b) { return store(b, b.cached_table, b.cached_table_offset, TABLE_DIRTY); }
Status_or<void> store_group_record(Builder& b) { return store(b, b.cached_group, b.cached_group_offset, GROUP_DIRTY); }
Status_or<void> store_row_record(Builder& b) { return store(b, b.cached_row, b.cached_row_offset, ROW_DIRTY); }

Status_or<void> load_table_record(Builder& b, std::int32_t o) {
    return load(b, b.cached_table, b.cached_table_offset, o, TABLE_DIRTY);
}
Status_or<void> load_group_record(Builder& b, std::int32_t o) {
    return load(b, b.cached_group, b.cached_group_offset, o, GROUP_DIRTY);
}
Status_or<void> load_row_record(Builder& b, std::int32_t o) {
    return load(b, b.cached_row, b.cached_row_offset, o, ROW_DIRTY);
}

Status_or<void> write_span_record(Builder& b, std::int32_t offset, const SpanRecord& span) {
    if (write_at(b, offset, &span, sizeof span) != 0) return std::unexpected(Status::RECORD_NOT_STORED);
    return {};
}

// Appends n rows of one span each to the row chain. A row takes 24 bytes and its span the 20 after
// it, so with first 1000 and n 3 the rows lie at 1000, 1044 and 1088, and the cursor ends at 1132.
Status_or<void> add_cells(Builder& b, std::int32_t table, SpanRecord span, std::uint32_t first, std::uint16_t n,
                          std::uint32_t start_mode, std::uint32_t start) {
    if (n == 0) return {};
    const std::int32_t from =
        b.cached_table.last_row_ahead != -1 ? b.cached_table.last_row_ahead : b.cached_table.current_row;
    if (auto s = load_row_record(b, from); !s) return s;
    b.table_flags |= ROW_DIRTY;
    b.cached_row.next = static_cast<std::int32_t>(first);
    if (auto s = load_table_record(b, table); !s) return s;
    b.table_flags |= TABLE_DIRTY;
    const std::uint64_t last = std::uint64_t{first} + 44ull * (n - 1);
    if (last + 44 > STREAM_LIMIT) return std::unexpected(Status::RECORD_NOT_STORED);
    b.cached_table.rows += n;
    b.cached_table.rows_ahead += n;
    b.cached_table.last_row_ahead = static_cast<std::int32_t>(last);
    span.next = -1;
    const std::uint16_t a = span.column;
    const std::uint16_t e = static_cast<std::uint16_t>(span.column + span.columns);
    for (std::uint32_t k = 0; k < n; ++k) {
        const std::uint32_t r = first + 44 * k;
        RowRecord row;
        row.next = k + 1 < n ? static_cast<std::int32_t>(r + 44) : -1;
        row.cell_style = NONE;
        row.first_span = static_cast<std::int32_t>(r + 24);
        row.columns_used = e;
        // The gap and insertion point agree with what find_span_slot finds from column 0. A span
        // over columns 2 to 4 leaves a gap of 2 ahead of it, with insertion -1 for the head of the
        // chain; one over columns 0 to 2 leaves 0xFFFE - 3 after it, and insertion names that
        // span.
        row.free_gap = a != 0 ? a : static_cast<std::uint16_t>(0xFFFE - e);
        row.insertion = a != 0 ? -1 : static_cast<std::int32_t>(r + 24);
        row.start = (start_mode & 1) != 0 ? start : 0;
        // Only rows added with mode 0 are remembered by offset here; their start is 0.
        if (start_mode == 0) b.pending_row_cells.insert(r);
        if (write_at(b, r, &row, sizeof row) != 0 || write_at(b, r + 24, &span, sizeof span) != 0)
            return std::unexpected(Status::RECORD_NOT_STORED);
    }
    b.table_cursor = first + 44u * n;
    return {};
}

// Passes spans until one begins beyond c, which moves to the end of each span passed. From column
// 0, with spans over columns 0 to 1 and from 5 on, the gap is 3 and the insertion point is the
// first span. A failed walk leaves the cached row unchanged.
Status_or<void> find_span_slot(Builder& b, std::int32_t first_span, std::uint16_t column, std::int32_t previous) {
    std::uint32_t c = column;
    std::int32_t p = previous;
    std::int32_t at = first_span;
    // Columns end at 0xFFFE; the min keeps the subtraction from wrapping when a span reaches past
    // that, giving a gap of 0.
    std::uint32_t gap = 0xFFFE - std::min<std::uint32_t>(c, 0xFFFE);
    // A chain that loops would never end: a walk longer than the stream has
    // spans visits some span twice.
    std::uint64_t budget = b.table_stream.size() / sizeof(SpanRecord) + 1;
    while (at != -1) {
        SpanRecord s;
        if (!span_at(b, at, s) || budget-- == 0) return std::unexpected(Status::FAIL);
        if (c < s.column) {
            gap = s.column - c;
            break;
        }
        c = std::uint32_t{s.column} + s.columns;
        p = at;
        at = s.next;
        gap = 0xFFFE - std::min<std::uint32_t>(c, 0xFFFE);
    }
    b.cached_row.insertion = p;
    b.cached_row.free_gap = static_cast<std::uint16_t>(gap);
    b.table_flags |= ROW_DIRTY;
    return {};
}

Status_or<void> close_column_group(Builder& b, std::int32_t offset) {
    if ((b.table_flags & COLUMN_GROUP_OPEN) == 0) return std::unexpected(Status::NO_COLUMN_GROUP);
    if (offset != b.open_column_offset) return std::unexpected(Status::OTHER_COLUMN_GROUP);
    // The wider of the two counts becomes the group's width, but only group_columns comes off the
    // budget: a group with columns 4 and group_columns 0 adds 4 declared columns and leaves the
    // budget alone.
    b.open_column.columns = std::max(b.open_column.columns, b.group_columns);
    b.column_budget = static_cast<std::uint16_t>(b.column_budget - b.group_columns);
    b.cached_table.declared_columns =
        static_cast<std::uint16_t>(b.cached_table.declared_columns + b.open_column.columns);
    b.table_flags |= TABLE_DIRTY;
    if (write_at(b, offset, &b.open_column, sizeof b.open_column) != 0)
        return std::unexpected(Status::RECORD_NOT_STORED);
    b.table_flags &= ~COLUMN_GROUP_OPEN;
    return {};
}

}  // namespace folivex::doc::builder
