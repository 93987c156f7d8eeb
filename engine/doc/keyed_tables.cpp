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

void pad4(Bytes& out) {
    while (out.size() % 4 != 0) out.push_back(0);
}

std::size_t round4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

PackedList key_deltas(U32s keys) {
    std::vector<std::uint32_t> deltas;
    if (keys.size() > 1) deltas.reserve(keys.size() - 1);
    for (std::size_t i = 1; i < keys.size(); ++i) deltas.push_back(keys[i] - keys[i - 1] - 1);
    return pack_integer_list(deltas);
}

// The 16-byte header at record offset 4.
std::array<std::uint8_t, 16> header_bytes(std::uint8_t variant, std::uint8_t codes, std::uint8_t second_code,
                                          std::uint32_t column_offset, U32s keys, std::uint32_t end_value) {
    Bytes h;
    h.reserve(16);
    h.push_back(16);
    h.push_back(variant);
    h.push_back(codes);
    h.push_back(second_code);
    bytes::put16(h, column_offset);
    bytes::put16(h, static_cast<std::uint32_t>(keys.size()));
    bytes::put32(h, keys.empty() ? 0 : keys.front());
    bytes::put32(h, end_value);
    std::array<std::uint8_t, 16> out{};
    std::copy(h.begin(), h.end(), out.begin());
    return out;
}

// The column area and the codes it contributes to bytes 6 and 7.
struct ColumnArea {
    Bytes bytes;
    std::uint8_t codes = 0;
    std::uint8_t second_code = 0;
};

ColumnArea column_area(const Columns& columns) {
    ColumnArea area;
    if (const auto* one = std::get_if<OneList>(&columns)) {
        PackedList p = pack_integer_list(one->values);
        area.codes = static_cast<std::uint8_t>(p.code << 2);
        area.bytes = std::move(p.bytes);
    } else if (const auto* high = std::get_if<HighOneList>(&columns)) {
        PackedList p = pack_integer_list(high->values);
        area.codes = static_cast<std::uint8_t>(p.code << 4);
        area.bytes = std::move(p.bytes);
    } else if (const auto* two = std::get_if<TwoLists>(&columns)) {
        PackedList a = pack_integer_list(two->first);
        PackedList b = pack_integer_list(two->second);
        area.codes = static_cast<std::uint8_t>(a.code << 2);
        area.second_code = b.code;
        area.bytes = {0x04, two->sub_kind};
        bytes::put16(area.bytes, static_cast<std::uint32_t>(4 + round4(a.bytes.size())));
        area.bytes.insert(area.bytes.end(), a.bytes.begin(), a.bytes.end());
        pad4(area.bytes);
        area.bytes.insert(area.bytes.end(), b.bytes.begin(), b.bytes.end());
    } else {
        const auto& lb = std::get<ListAndBytes>(columns);
        PackedList a = pack_integer_list(lb.list);
        area.codes = static_cast<std::uint8_t>(a.code << 2);
        area.bytes = {0x04, lb.sub_kind};
        bytes::put16(area.bytes, static_cast<std::uint32_t>(4 + round4(a.bytes.size())));
        area.bytes.insert(area.bytes.end(), a.bytes.begin(), a.bytes.end());
        pad4(area.bytes);
        area.bytes.insert(area.bytes.end(), lb.bytes.begin(), lb.bytes.end());
    }
    return area;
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
    PackedList out;
    const std::size_t n = values.size();
    if (n == 0) return out;
    std::uint32_t max = 0;
    std::size_t above_127 = 0;
    bool above_7fff = false;
    for (std::uint32_t v : values) {
        max = std::max(max, v);
        above_127 += v > 127;
        above_7fff = above_7fff || v > 0x7FFF;
    }
    if (max < 255) {
        out.code = 0;
        out.bytes.reserve(n);
        for (std::uint32_t v : values) out.bytes.push_back(static_cast<std::uint8_t>(v));
    } else if (max < 0xFFFF && !above_7fff && 4 * above_127 < n) {
        out.code = 1;
        out.bytes.reserve(n + above_127);
        for (std::uint32_t v : values) out.bytes.push_back(static_cast<std::uint8_t>(v < 128 ? v : (v & 0x7F) | 0x80));
        for (std::uint32_t v : values)
            if (v >= 128) out.bytes.push_back(static_cast<std::uint8_t>(v >> 7));
    } else if (max < 0xFFFF) {
        out.code = 2;
        out.bytes.reserve(2 * n);
        for (std::uint32_t v : values) bytes::put16(out.bytes, v);
    } else {
        // Values from 2^31 up keep the extension (v >> 15) & 0xFFFF, so their
        // bit 31 is lost: the one such value, 0xFFFFFFFF, reads as 0x7FFFFFFF.
        out.code = 3;
        out.bytes.reserve(2 * n);
        for (std::uint32_t v : values) bytes::put16(out.bytes, v < 0x8000 ? v : (v & 0x7FFF) | 0x8000);
        for (std::uint32_t v : values)
            if (v >= 0x8000) bytes::put16(out.bytes, (v >> 15) & 0xFFFF);
    }
    return out;
}

Bytes table_record(std::uint8_t variant, U32s keys, std::uint32_t end_value, const Columns& columns) {
    const PackedList deltas = key_deltas(keys);
    const std::size_t delta_length = round4(deltas.bytes.size());
    ColumnArea area = column_area(columns);
    const auto column_offset = static_cast<std::uint32_t>(20 + delta_length);

    Bytes out;
    out.reserve(column_offset + area.bytes.size());
    out.resize(4);
    const auto header = header_bytes(variant, static_cast<std::uint8_t>(deltas.code | area.codes), area.second_code,
                                     column_offset, keys, end_value);
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), deltas.bytes.begin(), deltas.bytes.end());
    out.resize(column_offset, 0);
    out.insert(out.end(), area.bytes.begin(), area.bytes.end());

    const std::uint16_t check = write::framing::check_word(std::span(out).subspan(4));
    out[0] = 0x04;
    out[1] = static_cast<std::uint8_t>(write::framing::RecordKind::Table);
    bytes::put16(std::span(out), 2, check);
    return out;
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
