// Section table writers and their store-trace commits.
#include "engine/doc/sections.hpp"

#include <algorithm>

#include "engine/doc/trace.hpp"
#include "format/write/framing.hpp"
#include "platform/base/bytes.hpp"

namespace folivex::doc {

namespace {

using write::framing::RecordKind;
using write::store::RecordPiece;

// The rows turned into one array per field, because the trace calls take spans of a single field.
// The same index in all three arrays is the same row.
struct RowColumns {
    std::vector<std::uint32_t> starts, lengths, values;
};

RowColumns split_rows(std::span<const Row> rows) {
    RowColumns c;
    c.starts.reserve(rows.size());
    c.lengths.reserve(rows.size());
    c.values.reserve(rows.size());
    for (const Row& r : rows) {
        c.starts.push_back(r.start);
        c.lengths.push_back(r.length);
        c.values.push_back(r.value);
    }
    return c;
}

// Two-list records of `rows`, `per_record` rows each; the end value of a
// record is its last start plus its last length.
void row_tables(std::span<const Row> rows, std::size_t per_record, std::uint8_t sub_kind, std::vector<Bytes>& out) {
    // Rounds up to whole records, so 2500 rows at 1000 a record reserve 3. per_record must not be
    // 0, as it is both the divisor here and the step of the loop.
    out.reserve(out.size() + (rows.size() + per_record - 1) / per_record);
    for (std::size_t at = 0; at < rows.size(); at += per_record)
        out.push_back(row_table_record(rows.subspan(at, std::min(per_record, rows.size() - at)), sub_kind));
}

// Cuts the rows exactly as row_tables does with KEYS_PER_RECORD, so that each traced record has
// its counterpart among the written ones. Another record size there would need the same size here.
void row_traces(std::span<const Row> rows, std::uint8_t slot, std::uint8_t sub_kind, Trace& trace) {
    const RowColumns c = split_rows(rows);
    for (std::size_t at = 0; at < rows.size(); at += KEYS_PER_RECORD) {
        const std::size_t n = std::min(KEYS_PER_RECORD, rows.size() - at);
        // The first call traces the starts and lengths and hands back what the second needs to add
        // the values, so the two must stay paired and in this order for each record.
        const TwoListTrace open = table_trace_two_lists(slot, sub_kind, std::span(c.starts).subspan(at, n),
                                                        std::span(c.lengths).subspan(at, n), trace);
        finish_two_list_trace(slot, open, std::span(c.values).subspan(at, n), trace);
    }
}

// The shared end of every commit; without a store it succeeds and does nothing. Callers that build
// a trace first test for the store themselves to save that work.
EngineResult<void> commit(write::store::Store* store, std::span<const Bytes> written, std::uint16_t first,
                          const Trace& trace) {
    if (store == nullptr) return {};
    return trace::commit_trace(*store, trace, first, written, SECTIONS_ORIGIN);
}

Bytes frame(RecordKind kind, const Bytes& payload) { return write::framing::frame_record(kind, payload); }

}  // namespace

void append_section(SectionDirectory& directory, format::Section s, std::vector<Bytes> run, RecordList& records) {
    if (run.empty()) return;
    const std::size_t section = format::index_of(s);
    // The directory keeps only a first number and a count, so all runs of a section must follow
    // each other with no other record between. With 12 records held, a run of 3 gives first 12 and
    // count 3; a further run of 2 makes the count 5.
    if (directory.count[section] == 0) directory.first[section] = static_cast<std::uint16_t>(records.size());
    directory.count[section] = static_cast<std::uint16_t>(directory.count[section] + run.size());
    for (Bytes& r : run) records.push_back(std::move(r));
}

std::uint16_t grouped_table(std::uint8_t set, std::span<const std::vector<Row>> groups, RecordList& records) {
    const auto number = static_cast<std::uint16_t>(records.size());
    // The last byte is the number of groups less one, so there must be 1 to 256 groups.
    Bytes payload{4, set, 0, static_cast<std::uint8_t>(groups.size() - 1)};
    std::vector<Bytes> tables;
    for (const auto& rows : groups) {
        const std::size_t before = tables.size();
        row_tables(rows, KEYS_PER_RECORD, 0, tables);
        // The tables follow right after the groups record, hence number + 1. If number is 10 and
        // the groups need 2 and 1 tables, the pairs are (11, 2) and (13, 1). A group without rows
        // gets the next table's number and a count of 0.
        bytes::put16(payload, static_cast<std::uint32_t>(number + 1 + before));
        bytes::put16(payload, static_cast<std::uint32_t>(tables.size() - before));
    }
    records.push_back(frame(RecordKind::Groups, payload));
    for (Bytes& t : tables) records.push_back(std::move(t));
    return number;
}

EngineResult<void> commit_grouped_table(write::store::Store* store, std::span<const Bytes> written, std::uint16_t first,
                                        std::span<const std::vector<Row>> groups) {
    if (store == nullptr) return {};
    Trace trace;
    // Four bytes of record header, four of payload head and four for each group's pair of number
    // and count.
    const auto size = static_cast<std::uint32_t>(8 + 4 * groups.size());
    trace.push_back(RecordPiece::CreateOpen{size, 0});
    trace.push_back(RecordPiece::Fill{0, 4, 0});
    // The second byte, the set, is 0 here, which equals the head grouped_table makes only when it
    // is called with set 0.
    trace.push_back(RecordPiece::Write{Bytes{4, 0, 0, static_cast<std::uint8_t>(groups.size() - 1)}, 4, 0});
    std::size_t tables = 0;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const std::size_t chunks = (groups[g].size() + KEYS_PER_RECORD - 1) / KEYS_PER_RECORD;
        // Slot 1, because the groups record stays open in slot 0 until all tables are traced. Each
        // group's pair is written only after that group's tables.
        row_traces(groups[g], 1, 0, trace);
        Bytes pair;
        bytes::put16(pair, static_cast<std::uint32_t>(first + 1 + tables));
        bytes::put16(pair, static_cast<std::uint32_t>(chunks));
        trace.push_back(RecordPiece::Write{std::move(pair), static_cast<std::uint32_t>(8 + 4 * g), 0});
        tables += chunks;
    }
    trace.push_back(RecordPiece::Seal{size, 0, static_cast<std::uint8_t>(RecordKind::Groups)});
    trace.push_back(RecordPiece::Close{0});
    return commit(store, written, first, trace);
}

// Works in three passes: find the maps in the stream, plan which go in which record, then build
// payload and trace together. The plan comes first because opening a record in the trace already
// takes its final size.
EngineResult<MapTableRecords> map_table_record(std::span<const std::uint8_t> stream, std::uint32_t first_position,
                                               std::uint32_t count) {
    struct MapRef {
        std::size_t at = 0;
        std::uint32_t length = 0;
    };
    const auto past = engine::EngineError::internal(SECTIONS_ORIGIN, MAP_PAST_STREAM);
    std::vector<MapRef> maps;
    maps.reserve(count);
    // 64 bits wide, so that adding 32-bit lengths cannot wrap round and slip past the bounds
    // checks.
    std::uint64_t pos = first_position;
    for (std::uint32_t i = 0; i < count; ++i) {
        // The first test keeps the unsigned subtraction in the second from wrapping; the second in
        // turn makes the subtraction of 4 below sound.
        if (pos > stream.size() || stream.size() - pos < 4) return std::unexpected(past);
        const std::size_t p = static_cast<std::size_t>(pos);
        const std::uint32_t length = std::uint32_t{stream[p]} | std::uint32_t{stream[p + 1]} << 8 |
                                     std::uint32_t{stream[p + 2]} << 16 | std::uint32_t{stream[p + 3]} << 24;
        if (stream.size() - pos - 4 < length) return std::unexpected(past);
        maps.push_back({p + 4, length});
        pos += 4 + std::uint64_t{length};
    }

    // Plan the records: [first map, end map) and the final size of each.
    struct Plan {
        // The size starts at 12: four bytes of record header and eight of payload head.
        std::uint32_t first = 0, end = 0, size = 12;
    };
    std::vector<Plan> plans;
    Plan open;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t length = maps[i].length;
        const bool small = length <= MAP_LENGTH_LIMIT;
        // A small map is tested with two length bytes even when it needs one, so a record may
        // close a byte early: at size 31899 a map of 100 bytes asks for 32001 and opens a new
        // record. An empty record has room for any small map, so no plan is left without maps.
        const bool fits = small ? open.size + length + 2 <= MAP_RECORD_LIMIT : open.size + 1 <= MAP_RECORD_LIMIT;
        if (!fits) {
            plans.push_back(open);
            open = Plan{i, i, 12};
        }
        open.size += small ? length + 1 + (length >= 128 ? 1 : 0) : 1;
        open.end = i + 1;
    }
    if (count != 0) plans.push_back(open);

    MapTableRecords out;
    for (const Plan& plan : plans) {
        Bytes payload{8, 0, 0, 0};
        bytes::put16(payload, plan.first);
        // The last map's index, inclusive.
        bytes::put16(payload, plan.end - 1);
        out.trace.push_back(RecordPiece::CreateOpen{plan.size, 0});
        out.trace.push_back(RecordPiece::Fill{0, 4, 0});
        out.trace.push_back(RecordPiece::Write{payload, 4, 0});
        for (std::uint32_t i = plan.first; i < plan.end; ++i) {
            // Offset within the framed record, hence the 4 header bytes that payload lacks; taken
            // before the piece is appended.
            const auto at = static_cast<std::uint32_t>(4 + payload.size());
            Bytes piece;
            const std::uint32_t length = maps[i].length;
            if (length > MAP_LENGTH_LIMIT) {
                // Planned sizes never pass the limit, so this refuses an overlong map only in a
                // record filled to exactly 32000 bytes.
                if (plan.size >= MAP_RECORD_LIMIT)
                    return std::unexpected(engine::EngineError::unsupported(SECTIONS_ORIGIN, MAP_TOO_LONG));
                piece.push_back(0);
            } else {
                if (length < 128) {
                    piece.push_back(static_cast<std::uint8_t>(length));
                } else {
                    // High part first, with the top bit marking the two-byte form: 300 becomes
                    // 0x81 0x2C. MAP_LENGTH_LIMIT keeps the high part clear of that bit.
                    piece.push_back(static_cast<std::uint8_t>(0x80 | (length >> 8)));
                    piece.push_back(static_cast<std::uint8_t>(length));
                }
                piece.insert(piece.end(), stream.begin() + maps[i].at, stream.begin() + maps[i].at + length);
            }
            payload.insert(payload.end(), piece.begin(), piece.end());
            out.trace.push_back(RecordPiece::Write{std::move(piece), at, 0});
        }
        out.trace.push_back(RecordPiece::Seal{plan.size, 0, static_cast<std::uint8_t>(RecordKind::MapTable)});
        out.trace.push_back(RecordPiece::Close{0});
        out.records.push_back(frame(RecordKind::MapTable, payload));
    }
    return out;
}

EngineResult<void> commit_map_tables(write::store::Store* store, std::span<const Bytes> written, std::uint16_t first,
                                     const Trace& trace) {
    return commit(store, written, first, trace);
}

std::vector<Bytes> marker_tables(U32s keys, U32s values) {
    std::vector<Bytes> out;
    for (std::size_t at = 0; at < keys.size(); at += KEYS_PER_RECORD) {
        const std::size_t n = std::min(KEYS_PER_RECORD, keys.size() - at);
        out.push_back(
            table_record(variant::MARKERS, keys.subspan(at, n), keys[at + n - 1] + 1, OneList{values.subspan(at, n)}));
    }
    return out;
}

EngineResult<void> commit_markers(write::store::Store* store, std::span<const Bytes> written, std::uint16_t first,
                                  U32s keys, U32s values) {
    if (store == nullptr) return {};
    Trace trace;
    for (std::size_t at = 0; at < keys.size(); at += KEYS_PER_RECORD) {
        const std::size_t n = std::min(KEYS_PER_RECORD, keys.size() - at);
        // Must use the same cuts and end values as marker_tables, since its records are what the
        // trace is committed against.
        Trace one = table_trace(variant::MARKERS, keys.subspan(at, n), values.subspan(at, n), keys[at + n - 1] + 1);
        for (auto& piece : one) trace.push_back(std::move(piece));
    }
    return commit(store, written, first, trace);
}

EngineResult<void> commit_link_rows(write::store::Store* store, std::span<const Bytes> written, std::uint16_t first,
                                    std::span<const Row> rows) {
    if (store == nullptr) return {};
    Trace trace;
    // No groups record is open around these tables, so they take slot 0.
    row_traces(rows, 0, 1, trace);
    return commit(store, written, first, trace);
}

std::vector<Bytes> region_tables(std::span<const Row> rows, std::size_t rows_per_record) {
    std::vector<Bytes> out;
    // At least one row a record, as row_tables divides and steps by this number.
    row_tables(rows, std::max<std::size_t>(rows_per_record, 1), 2, out);
    return out;
}

EngineResult<void> commit_class_tables(write::store::Store* store, std::span<const Bytes> written, std::uint16_t first,
                                       const Trace& trace) {
    return commit(store, written, first, trace);
}

}  // namespace folivex::doc
