// 04 02 table records: sorted 32-bit keys stored as deltas with one or two
// columns of values, every number list in the smallest of four integer-list
// codes; the cutting writers that split long tables into records of at most
// 1024 keys; and the store traces that build the same records in a Store.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "format/write/store.hpp"

namespace folivex::doc {

using Bytes = std::vector<std::uint8_t>;
using U32s = std::span<const std::uint32_t>;
using Trace = std::vector<write::store::RecordPiece>;

// Keys per 04 02 record of the cutting writers.
inline constexpr std::size_t KEYS_PER_RECORD = 1024;
// The space a traced table record is created with; writes past it grow it.
inline constexpr std::uint32_t TRACE_RESERVE = 0x4000;

// The table kinds of the sections, byte 5 of a table record.
namespace variant {
inline constexpr std::uint8_t PARAGRAPH_RUNS = 0;
inline constexpr std::uint8_t CHARACTER_RUNS = 1;
inline constexpr std::uint8_t ROWS = 2;
inline constexpr std::uint8_t MARKERS = 3;
inline constexpr std::uint8_t PAGE_STARTS = 4;
}  // namespace variant

// One row of a keyed table with two columns: (start, length, value).
struct Row {
    std::uint32_t start = 0;
    std::uint32_t length = 0;
    std::uint32_t value = 0;
    friend bool operator==(const Row&, const Row&) = default;
};

// An integer list: code 0 bytes, 1 bytes with extension bytes, 2 be16 words,
// 3 be16 words with extension words.
struct PackedList {
    std::uint8_t code = 0;
    Bytes bytes;
};

PackedList pack_integer_list(U32s values);

// Column layouts of a table record.
struct OneList {  // code in bits 2-3 of byte 6
    U32s values;
};
struct HighOneList {  // code in bits 4-5 of byte 6
    U32s values;
};
struct TwoLists {  // sub-header 04, sub-kind, be16 offset of the second list
    std::uint8_t sub_kind = 0;
    U32s first;
    U32s second;
};
struct ListAndBytes {  // the same sub-header, one list, then raw bytes
    std::uint8_t sub_kind = 0;
    U32s list;
    std::span<const std::uint8_t> bytes;
};
using Columns = std::variant<OneList, HighOneList, TwoLists, ListAndBytes>;

// One framed 04 02 record; `keys` ascend strictly.
Bytes table_record(std::uint8_t variant, U32s keys, std::uint32_t end_value, const Columns& columns);

// The two-list record of variant 2 that `table_record` makes of the rows'
// starts, lengths and values, read in place; its end value is the last
// row's start plus its length.
Bytes row_table_record(std::span<const Row> rows, std::uint8_t sub_kind);

// Records of at most 1024 keys in the high one-list layout; each record's end
// value is the next record's first key, 0xFFFFFFFF for the last.
std::vector<Bytes> table_records(std::uint8_t variant, U32s keys, U32s values);

// What a traced record's header pieces leave for the column pieces.
struct TraceHeader {
    std::array<std::uint8_t, 16> header{};  // the bytes at record offset 4
    std::uint32_t column_offset = 0;
};

// Creates a record in `slot` and writes its key deltas and its header (with
// the delta code only; the column pieces rewrite the codes).
TraceHeader table_trace_header(std::uint8_t slot, std::uint8_t variant, U32s keys, std::uint32_t end_value,
                               Trace& trace);

// The trace of the records `table_record` makes in the one-list layout, 1024
// keys each; intermediate end values are the next record's first key.
Trace table_trace(std::uint8_t variant, U32s keys, U32s values, std::uint32_t last_end_value);
// The same in the high one-list layout, the last end value 0xFFFFFFFF.
Trace table_trace_high(std::uint8_t variant, U32s keys, U32s values);

// The pieces of one two-list record of variant 2 up to its second list,
// which the caller writes at `second_offset` before `finish_two_list_trace`.
struct TwoListTrace {
    TraceHeader head;
    std::uint32_t second_offset = 0;
};
TwoListTrace table_trace_two_lists(std::uint8_t slot, std::uint8_t sub_kind, U32s keys, U32s first, Trace& trace);
// Writes the second list, the rewritten header, seals with kind 02 and closes.
void finish_two_list_trace(std::uint8_t slot, const TwoListTrace& open, U32s second, Trace& trace);

}  // namespace folivex::doc
