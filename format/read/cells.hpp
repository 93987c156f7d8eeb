// Class records (table classes, row-group classes, page states) and the table
// instances of 04 05 type-1 records, read once per document. Lists stay views
// into the document's bytes: counts read from the file never size a vector.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "format/read/format_error.hpp"
#include "format/read/record_view.hpp"
#include "platform/base/bytes.hpp"

namespace folivex::read {
struct PropertyTables;
class Document;
}  // namespace folivex::read

namespace folivex::read::cells {

using bytes::Bytes;

// A lazily read list of big-endian integers of one width (1, 2 or 4 bytes),
// viewing bytes that were checked to be present.
class IntList {
public:
    IntList() = default;
    IntList(Bytes data, unsigned width) : data_(data), width_(width) {}

    std::uint32_t size() const { return width_ == 0 ? 0 : static_cast<std::uint32_t>(data_.size() / width_); }
    // Item i, or nullopt past the end.
    std::optional<std::uint32_t> at(std::uint64_t i) const;

private:
    Bytes data_;
    unsigned width_ = 0;
};

// A value list of a class entry: one value for every item, one integer per
// item, or (value, repeat count) pairs whose counts add up to the item count.
class ValueList {
public:
    enum class Form : std::uint8_t { Same, PerItem, Pairs };

    ValueList() = default;
    static ValueList same(std::uint32_t count, std::uint16_t value);
    static ValueList per_item(IntList items);
    static ValueList pairs(std::uint32_t count, IntList flat_pairs);

    Form form() const { return form_; }
    std::uint32_t size() const { return count_; }
    // Item i, or nullopt past the end. Linear in the pairs for the pair form:
    // walk a whole list with a Cursor.
    std::optional<std::uint32_t> at(std::uint64_t i) const;

    // Sequential reading, constant time per item in every form.
    class Cursor {
    public:
        explicit Cursor(const ValueList& list) : list_(&list) {}
        std::optional<std::uint32_t> next();

    private:
        const ValueList* list_;
        std::uint64_t item_ = 0;
        std::uint32_t pair_ = 0;
        std::uint64_t left_in_pair_ = 0;
    };

private:
    Form form_ = Form::PerItem;
    std::uint32_t count_ = 0;
    std::uint16_t value_ = 0;  // Same
    IntList ints_;             // PerItem: the items; Pairs: value, count, value, count...
};

struct TableClass {
    ValueList group_list;  // per row group: its class-1 entry number
    std::uint32_t rows = 0;
    std::uint32_t row_groups = 0;
    std::uint32_t cells = 0;
    std::uint16_t cell_format = 0;
    std::uint16_t columns = 0;
    std::uint8_t flags = 0;
    std::uint8_t rules = 0;
    std::uint8_t rule_width = 0;
    std::uint8_t cell_spacing = 0;
};

struct RowGroupClass {
    std::optional<IntList> spans;  // first column, row, column span, row span per cell
    ValueList format_list;         // per cell: its cell-format index
    std::uint16_t cells = 0;
    std::uint16_t rows = 0;
    std::uint8_t flags = 0;
};

struct PageState {
    std::uint8_t present = 0;
    std::uint8_t state = 0;
};

struct TableInstance {
    std::uint16_t table_class = 0;  // class-0 entry number
    std::uint16_t layout_record = 0;
    std::uint16_t layout_offset = 0;
    std::array<std::uint16_t, 2> further{};  // kept, not used
    std::uint8_t flags = 0;                  // 0x10 cleared
    std::uint8_t caption = 0;
};

// Flags of an instance.
inline constexpr std::uint8_t INSTANCE_GROUP_STARTS_16 = 0x01;
inline constexpr std::uint8_t INSTANCE_CELL_STARTS_8 = 0x02;
inline constexpr std::uint8_t INSTANCE_CELL_STARTS_16 = 0x04;
inline constexpr std::uint8_t INSTANCE_LAYOUT_RUNS = 0x08;
inline constexpr std::uint8_t INSTANCE_EXTENDED = 0x10;

struct TableRecordError {
    enum class Where : std::uint8_t { ClassRecord, Class0Entry, Class1Entry, Class2Entry, Instances };
    Where where = Where::ClassRecord;
    std::uint8_t class_number = 0;
    std::uint32_t number = 0;  // record or entry number
    FormatError error;
};

// Entries that could not be read stay as empty slots so numbers stay valid.
// Lists view the document's bytes and live as long as the document.
struct TableRecords {
    std::vector<std::optional<TableClass>> tables;
    std::vector<std::optional<RowGroupClass>> row_groups;
    std::vector<PageState> page_states;
    std::vector<TableInstance> instances;
    std::vector<TableRecordError> errors;
};

}  // namespace folivex::read::cells

namespace folivex::read {

// The class-records cache of a document.
struct ClassTables : cells::TableRecords {};

}  // namespace folivex::read

namespace folivex::read::cells {

// The document's class records and table instances, read on first use.
const ClassTables& class_records(const Document& document);

// `count` integers of `width` (1, 2 or 4) bytes; the cursor fails (and the
// result is an error) when they are not all there. Nothing is reserved before
// the bytes are known to be present.
Result<std::vector<std::uint32_t>> read_ints(bytes::Reader& cursor, std::uint64_t count, unsigned width);
// Reads a value list of `item_count` items in the form chosen by bits 1 to 3
// of `flags`.
Result<ValueList> read_value_list(bytes::Reader& cursor, std::uint8_t flags, std::uint32_t item_count);
// Widens 6-byte instances with their extensions, taken in order from the
// extension cursor for instances with flag 0x10.
Result<std::vector<TableInstance>> widen_instances(Bytes instances, bytes::Reader& extensions);

// The first record and record count of sections 11, 12 and 13.
using ClassSections = std::array<std::array<std::uint16_t, 2>, 3>;

// Never fails as a whole; problems go into `errors`. `props` is the document's
// property tables or their error.
ClassTables read_class_records(const RecordView& records, const ClassSections& sections,
                               const Result<const PropertyTables*>& props);

}  // namespace folivex::read::cells
