// Class records: the entries of classes 0 (tables), 1 (row groups) and 2
// (page states) stored in batches of at most 16 384 bytes, one class record
// (kind 08) per batch behind one class header record (kind 07); the encoding
// of class-0 and class-1 entries with their value lists; and the store traces
// that build the same records in a Store.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "engine/doc/doc_status.hpp"
#include "format/write/store.hpp"

namespace folivex::doc::assembly {

using Record = std::vector<std::uint8_t>;

inline constexpr auto CLASS_ENTRY_TOO_LONG = doc::AssemblyStatus::CLASS_ENTRY_TOO_LONG;
inline constexpr std::size_t CLASS_BATCH_BYTES = 16384;

// A stored class-0 description (table), little-endian, 40 + 4 g bytes.
namespace table_desc {
inline constexpr std::size_t COLUMNS = 2, ROWS = 4, GROUPS = 8, CELLS = 12, RUNS = 20, LONGEST = 24, MAX_RANK = 28,
                             CELL_STYLE = 32, T13 = 36, T14 = 37, T12 = 38, GROUP_REFS = 40;
}
// A stored class-1 description (row group), little-endian, 20 + 12 n bytes.
namespace group_desc {
inline constexpr std::size_t CELLS = 2, ROWS = 4, RUNS = 6, LONGEST = 8, MAX_COLUMN = 10, MAX_ROW = 12,
                             MAX_COLSPAN = 14, MAX_ROWSPAN = 16, MAX_VALUE = 18, CELL_LIST = 20, CELL_BYTES = 12;
}

// The figures that choose a value list's form.
struct ValueListShape {
    std::uint32_t runs = 0, longest = 0, largest = 0;
};
// Appends the value list and answers its flag bits (0x02, 0x04, 0x08).
std::uint8_t write_value_list(std::span<const std::uint32_t> values, ValueListShape shape, Record& out);
// The bytes `write_value_list` appends for n values of that shape.
std::size_t value_list_size(std::size_t n, ValueListShape shape);
// The bytes of the class-0 entry of a table of these counts whose class-1
// ranks have that shape. A table's cell property number always fits a byte
// (a kind holds at most 255 entries), so only the counts widen the head.
std::size_t table_entry_size(std::uint32_t rows, std::uint32_t groups, std::uint32_t cells, ValueListShape shape);

// What decides the size of a row group's class-1 entry, but for its cells'
// property numbers: its cells and rows, the largest column, row inside the
// group, column span and row span, and the runs of equal cell styles.
struct RowGroupFigures {
    std::uint32_t cells = 0, rows = 0, style_runs = 0;
    std::uint32_t max_column = 0, max_row = 0, max_colspan = 0, max_rowspan = 0;
};
// A group of one row whose cells each take one place from column 0 on needs
// no position list.
bool plain_row_group(const RowGroupFigures& f);
// The most bytes the class-1 entry of a group of these figures can take,
// whatever property numbers its cell styles get: they fit a byte, and
// styles that share a number only merge runs.
std::size_t row_group_entry_bound(const RowGroupFigures& f);
// The most cells of a row group whose entry fits one class record however
// they are placed: a wide head, a byte a cell and two for the list's
// count, and 8 bytes a cell of positions.
inline constexpr std::uint32_t ROW_GROUP_CELLS_ALWAYS_FIT = (CLASS_BATCH_BYTES - 8) / 9;

// The framed class header record of a class kept in one class record.
Record class_header_record(std::uint8_t cls, std::uint16_t count);
// The framed single class record of `entries`.
Record class_record(std::uint8_t cls, std::span<const Record> entries);

Record next_table_entry(std::span<const std::uint8_t> desc);
Record next_row_group_entry(std::span<const std::uint8_t> desc);
// The first entry index of each batch; CLASS_ENTRY_TOO_LONG for an entry past 16 384 bytes.
std::expected<std::vector<std::uint16_t>, doc::AssemblyStatus> class_batches(std::span<const Record> entries);

struct ClassRecords {
    Record header;
    std::vector<Record> records;
};
std::expected<ClassRecords, doc::AssemblyStatus> class_records(std::uint8_t cls, std::span<const Record> entries);
std::vector<write::store::RecordPiece> class_trace(std::uint8_t cls, std::span<const std::uint16_t> firsts,
                                                   std::span<const Record> entries);
std::expected<std::vector<write::store::RecordPiece>, doc::AssemblyStatus> class_records_trace(
    std::uint8_t cls, std::span<const Record> entries);

}  // namespace folivex::doc::assembly
