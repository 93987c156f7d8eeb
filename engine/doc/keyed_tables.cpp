// Table records and integer lists, direct and as store traces. The trace of a
// record writes the same bytes piece by piece into a record created with
// room to spare: deltas and header first, then the column area, then the
// seal that fixes its length and frame.
#include "engine/doc/keyed_tables.hpp"

#include <algorithm>

#include "format/write/framing.hpp"
#include "platform/base/bytes.hpp"

namespace folivex::doc {

namespace {

using write::store::RecordPiece;

std::size_t round4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

// An integer list is measured, then written straight into its place: the
// smallest code that holds it and its length in bytes come from its largest
// value and, past one byte, from how many values need an extension. Values
// are read through `at(i)`, so key deltas and the columns of rows are
// packed without first being copied into lists of their own.
struct ListShape {
    std::uint8_t code = 0;
    std::size_t size = 0;
};

template <class At>
ListShape list_shape(std::size_t n, At at) {
    std::uint32_t max = 0;
    for (std::size_t i = 0; i < n; ++i) max = std::max(max, at(i));
    if (max < 255) return {0, n};
    std::size_t above_127 = 0, above_7fff = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t v = at(i);
        above_127 += v > 127;
        above_7fff += v > 0x7FFF;
    }
    if (max < 0xFFFF && above_7fff == 0 && 4 * above_127 < n) return {1, n + above_127};
    if (max < 0xFFFF) return {2, 2 * n};
    return {3, 2 * n + 2 * above_7fff};
}

void put_be16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}

// Writes the `shape.size` bytes of the list at `p`; the extension bytes or
// words follow the list in the order of their values.
template <class At>
void put_list(std::uint8_t* p, const ListShape& shape, std::size_t n, At at) {
    switch (shape.code) {
        case 0:
            for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(at(i));
            break;
        case 1: {
            std::uint8_t* extension = p + n;
            for (std::size_t i = 0; i < n; ++i) {
                const std::uint32_t v = at(i);
                if (v < 128) {
                    p[i] = static_cast<std::uint8_t>(v);
                } else {
                    p[i] = static_cast<std::uint8_t>((v & 0x7F) | 0x80);
                    *extension++ = static_cast<std::uint8_t>(v >> 7);
                }
            }
            break;
        }
        case 2:
            for (std::size_t i = 0; i < n; ++i) put_be16(p + 2 * i, at(i));
            break;
        default: {
            // Values from 2^31 up keep the extension (v >> 15) & 0xFFFF, so their
            // bit 31 is lost: the one such value, 0xFFFFFFFF, reads as 0x7FFFFFFF.
            std::uint8_t* extension = p + 2 * n;
            for (std::size_t i = 0; i < n; ++i) {
                const std::uint32_t v = at(i);
                put_be16(p + 2 * i, v < 0x8000 ? v : (v & 0x7FFF) | 0x8000);
                if (v >= 0x8000) {
                    put_be16(extension, (v >> 15) & 0xFFFF);
                    extension += 2;
                }
            }
            break;
        }
    }
}

PackedList key_deltas(U32s keys) {
    const std::size_t n = keys.empty() ? 0 : keys.size() - 1;
    const auto delta = [keys](std::size_t i) { return keys[i + 1] - keys[i] - 1; };
    PackedList out;
    const ListShape shape = list_shape(n, delta);
    out.code = shape.code;
    out.bytes.resize(shape.size);
    put_list(out.bytes.data(), shape, n, delta);
    return out;
}

// The 16-byte header at record offset 4.
std::array<std::uint8_t, 16> header_bytes(std::uint8_t variant, std::uint8_t codes, std::uint8_t second_code,
                                          std::uint32_t column_offset, U32s keys, std::uint32_t end_value) {
    std::array<std::uint8_t, 16> out{16, variant, codes, second_code};
    put_be16(&out[4], column_offset);
    put_be16(&out[6], static_cast<std::uint32_t>(keys.size()));
    const std::uint32_t first = keys.empty() ? 0 : keys.front();
    put_be16(&out[8], first >> 16);
    put_be16(&out[10], first);
    put_be16(&out[12], end_value >> 16);
    put_be16(&out[14], end_value);
    return out;
}

// A list of a record's column area: its length and how to read its values.
template <class At>
struct List {
    std::size_t n;
    At at;
};
template <class At>
List(std::size_t, At) -> List<At>;

enum class Layout { One, High, Two, ListAndBytes };

// One framed 04 02 record made in a single buffer of its final size: the
// header, the key deltas padded to 4 bytes, then the column area (for two
// lists and for a list with bytes, a 4-byte sub-header giving the second
// part's offset, the first list padded to 4 bytes, then the second list or
// the raw bytes). `key` reads the n keys, which ascend strictly.
template <class Key, class First, class Second>
Bytes record_of(std::uint8_t variant, std::size_t n, Key key, std::uint32_t end_value, Layout layout,
                std::uint8_t sub_kind, List<First> first, List<Second> second, std::span<const std::uint8_t> raw) {
    const std::size_t delta_count = n > 1 ? n - 1 : 0;
    const auto delta = [&key](std::size_t i) { return key(i + 1) - key(i) - 1; };
    const ListShape deltas = list_shape(delta_count, delta);
    const ListShape a = list_shape(first.n, first.at);
    const ListShape b = layout == Layout::Two ? list_shape(second.n, second.at) : ListShape{};
    const bool sub_header = layout == Layout::Two || layout == Layout::ListAndBytes;

    const auto column_offset = static_cast<std::uint32_t>(20 + round4(deltas.size));
    const std::size_t a_at = column_offset + (sub_header ? 4 : 0);
    const std::size_t tail_at = a_at + (sub_header ? round4(a.size) : a.size);
    const std::size_t tail = layout == Layout::Two ? b.size : layout == Layout::ListAndBytes ? raw.size() : 0;
    Bytes out(tail_at + tail, 0);
    std::uint8_t* p = out.data();

    const auto a_codes = static_cast<std::uint8_t>(a.code << (layout == Layout::High ? 4 : 2));
    p[4] = 16;
    p[5] = variant;
    p[6] = static_cast<std::uint8_t>(deltas.code | a_codes);
    p[7] = b.code;
    put_be16(p + 8, column_offset);
    put_be16(p + 10, static_cast<std::uint32_t>(n));
    const std::uint32_t first_key = n == 0 ? 0 : key(0);
    put_be16(p + 12, first_key >> 16);
    put_be16(p + 14, first_key);
    put_be16(p + 16, end_value >> 16);
    put_be16(p + 18, end_value);
    put_list(p + 20, deltas, delta_count, delta);
    if (sub_header) {
        p[column_offset] = 0x04;
        p[column_offset + 1] = sub_kind;
        put_be16(p + column_offset + 2, static_cast<std::uint32_t>(4 + round4(a.size)));
    }
    put_list(p + a_at, a, first.n, first.at);
    if (layout == Layout::Two) put_list(p + tail_at, b, second.n, second.at);
    if (layout == Layout::ListAndBytes && !raw.empty()) std::copy(raw.begin(), raw.end(), p + tail_at);

    const std::uint16_t check = write::framing::check_word(std::span(out).subspan(4));
    p[0] = 0x04;
    p[1] = static_cast<std::uint8_t>(write::framing::RecordKind::Table);
    put_be16(p + 2, check);
    return out;
}

auto reader(U32s values) {
    return List{values.size(), [values](std::size_t i) { return values[i]; }};
}

void write_piece(Trace& trace, std::uint8_t slot, std::uint32_t address, std::span<const std::uint8_t> bytes) {
    trace.push_back(RecordPiece::Write{Bytes(bytes.begin(), bytes.end()), address, slot});
}

void seal_and_close(Trace& trace, std::uint8_t slot, std::uint32_t length) {
    trace.push_back(RecordPiece::Seal{length, slot, static_cast<std::uint8_t>(write::framing::RecordKind::Table)});
    trace.push_back(RecordPiece::Close{slot});
}

// One one-list or high one-list record as trace pieces.
void trace_one_list(Trace& trace, std::uint8_t variant, U32s keys, U32s values, std::uint32_t end_value, bool high) {
    TraceHeader head = table_trace_header(0, variant, keys, end_value, trace);
    PackedList p = pack_integer_list(values);
    head.header[2] = static_cast<std::uint8_t>(head.header[2] | (p.code << (high ? 4 : 2)));
    write_piece(trace, 0, 4, head.header);
    if (!p.bytes.empty()) write_piece(trace, 0, head.column_offset, p.bytes);
    seal_and_close(trace, 0, head.column_offset + static_cast<std::uint32_t>(p.bytes.size()));
}

Trace one_list_trace(std::uint8_t variant, U32s keys, U32s values, std::uint32_t last_end_value, bool high) {
    Trace trace;
    for (std::size_t at = 0; at < keys.size(); at += KEYS_PER_RECORD) {
        const std::size_t n = std::min(KEYS_PER_RECORD, keys.size() - at);
        const std::uint32_t end = at + n < keys.size() ? keys[at + n] : last_end_value;
        trace_one_list(trace, variant, keys.subspan(at, n), values.subspan(at, n), end, high);
    }
    return trace;
}

}  // namespace

PackedList pack_integer_list(U32s values) {
    const auto at = [values](std::size_t i) { return values[i]; };
    const ListShape shape = list_shape(values.size(), at);
    PackedList out;
    out.code = shape.code;
    out.bytes.resize(shape.size);
    put_list(out.bytes.data(), shape, values.size(), at);
    return out;
}

Bytes table_record(std::uint8_t variant, U32s keys, std::uint32_t end_value, const Columns& columns) {
    const auto key = [keys](std::size_t i) { return keys[i]; };
    const std::size_t n = keys.size();
    const auto none = reader({});
    if (const auto* one = std::get_if<OneList>(&columns))
        return record_of(variant, n, key, end_value, Layout::One, 0, reader(one->values), none, {});
    if (const auto* high = std::get_if<HighOneList>(&columns))
        return record_of(variant, n, key, end_value, Layout::High, 0, reader(high->values), none, {});
    if (const auto* two = std::get_if<TwoLists>(&columns))
        return record_of(variant, n, key, end_value, Layout::Two, two->sub_kind, reader(two->first),
                         reader(two->second), {});
    const auto& lb = std::get<ListAndBytes>(columns);
    return record_of(variant, n, key, end_value, Layout::ListAndBytes, lb.sub_kind, reader(lb.list), none, lb.bytes);
}

Bytes row_table_record(std::span<const Row> rows, std::uint8_t sub_kind) {
    const std::uint32_t end = rows.empty() ? 0 : rows.back().start + rows.back().length;
    return record_of(variant::ROWS, rows.size(), [rows](std::size_t i) { return rows[i].start; }, end, Layout::Two,
                     sub_kind, List{rows.size(), [rows](std::size_t i) { return rows[i].length; }},
                     List{rows.size(), [rows](std::size_t i) { return rows[i].value; }}, {});
}

std::vector<Bytes> table_records(std::uint8_t variant, U32s keys, U32s values) {
    std::vector<Bytes> out;
    for (std::size_t at = 0; at < keys.size(); at += KEYS_PER_RECORD) {
        const std::size_t n = std::min(KEYS_PER_RECORD, keys.size() - at);
        const std::uint32_t end = at + n < keys.size() ? keys[at + n] : 0xFFFFFFFF;
        out.push_back(table_record(variant, keys.subspan(at, n), end, HighOneList{values.subspan(at, n)}));
    }
    return out;
}

TraceHeader table_trace_header(std::uint8_t slot, std::uint8_t variant, U32s keys, std::uint32_t end_value,
                               Trace& trace) {
    const PackedList deltas = key_deltas(keys);
    const auto length = static_cast<std::uint32_t>(deltas.bytes.size());
    const auto padded = static_cast<std::uint32_t>(round4(length));
    TraceHeader head;
    head.column_offset = 20 + padded;
    head.header = header_bytes(variant, deltas.code, 0, head.column_offset, keys, end_value);

    trace.push_back(RecordPiece::CreateOpen{TRACE_RESERVE, slot});
    trace.push_back(RecordPiece::Fill{0, 20, slot});
    if (length != 0) write_piece(trace, slot, 20, deltas.bytes);
    if (padded > length) trace.push_back(RecordPiece::Fill{20 + length, padded - length, slot});
    write_piece(trace, slot, 4, head.header);
    return head;
}

Trace table_trace(std::uint8_t variant, U32s keys, U32s values, std::uint32_t last_end_value) {
    return one_list_trace(variant, keys, values, last_end_value, false);
}

Trace table_trace_high(std::uint8_t variant, U32s keys, U32s values) {
    return one_list_trace(variant, keys, values, 0xFFFFFFFF, true);
}

TwoListTrace table_trace_two_lists(std::uint8_t slot, std::uint8_t sub_kind, U32s keys, U32s first, Trace& trace) {
    const std::uint32_t end = keys.empty() ? 0 : keys.back() + first.back();
    TwoListTrace open;
    open.head = table_trace_header(slot, variant::ROWS, keys, end, trace);
    const std::uint32_t at = open.head.column_offset;
    PackedList a = pack_integer_list(first);
    const std::array<std::uint8_t, 4> sub{0x04, sub_kind, 0, 0};
    write_piece(trace, slot, at, sub);
    if (!a.bytes.empty()) write_piece(trace, slot, at + 4, a.bytes);
    const auto padded = static_cast<std::uint32_t>(round4(a.bytes.size()));
    if (padded > a.bytes.size())
        trace.push_back(RecordPiece::Fill{at + 4 + static_cast<std::uint32_t>(a.bytes.size()),
                                          padded - static_cast<std::uint32_t>(a.bytes.size()), slot});
    open.head.header[2] = static_cast<std::uint8_t>(open.head.header[2] | (a.code << 2));
    write_piece(trace, slot, 4, open.head.header);
    std::array<std::uint8_t, 2> offset{};
    bytes::put16(offset, 0, 4 + padded);
    write_piece(trace, slot, at + 2, offset);
    open.second_offset = at + 4 + padded;
    return open;
}

void finish_two_list_trace(std::uint8_t slot, const TwoListTrace& open, U32s second, Trace& trace) {
    PackedList b = pack_integer_list(second);
    if (!b.bytes.empty()) write_piece(trace, slot, open.second_offset, b.bytes);
    auto header = open.head.header;
    header[3] = b.code;
    write_piece(trace, slot, 4, header);
    trace.push_back(RecordPiece::Seal{open.second_offset + static_cast<std::uint32_t>(b.bytes.size()), slot,
                                      static_cast<std::uint8_t>(write::framing::RecordKind::Table)});
    trace.push_back(RecordPiece::Close{slot});
}

}  // namespace folivex::doc
