// Keyed tables of an iSilo document: integer lists, 04 02 table records, the
// runs of table records that make up sections 0 to 17 and the 04 03 groups,
// and the one question the reader asks of them: the rows for a key range.
#pragma once

#include <array>
#include <cstdint>
#include <memory_resource>
#include <optional>
#include <span>
#include <vector>

#include "format/read/format_error.hpp"
#include "format/read/open_document.hpp"

namespace folivex::read {

class Document;

namespace tables {

using Bytes = std::span<const std::uint8_t>;

// A parsed 04 02 record.
struct TableRecord {
    std::vector<std::uint32_t> keys;  // strictly increasing
    std::vector<std::uint32_t> values;
    std::optional<std::vector<std::uint32_t>> second_values;  // variant 2 with a second column
    std::optional<Bytes> byte_column;                         // variant 2 with column code 3; in the record's bytes
    std::uint8_t column_code = 0;                             // c of variant 2, else 0
    std::uint8_t variant = 0;
};

// A record of a run that could not be read, or whose first key is out of order.
struct RunProblem {
    std::uint32_t index;  // within the run
    FormatError error;
};

// A run of consecutive 04 02 records, read shallowly (first keys only).
struct SectionRun {
    std::uint32_t start_record = 0;
    std::vector<std::uint32_t> first_keys;  // one per record, never decreasing
    std::vector<RunProblem> problems;       // ordered by index

    const FormatError* problem(std::uint32_t index) const;
};

// A 04 03 groups record with the runs it names.
struct Groups {
    std::vector<std::array<std::uint16_t, 2>> pairs;  // first record, record count
    std::uint8_t set = 0;
    std::vector<SectionRun> runs;
};

// One key of one 04 02 record.
struct Row {
    std::optional<std::uint32_t> second;
    std::uint32_t key = 0;
    std::uint32_t value = 0;
    std::uint32_t record_number = 0;
    std::uint16_t index = 0;
    friend bool operator==(const Row&, const Row&) = default;
};

// A row reduced to its key and value: what page decoding walks for its
// densest sections, a third of a Row's bytes.
struct KeyValue {
    std::uint32_t key = 0;
    std::uint32_t value = 0;
    friend bool operator==(const KeyValue&, const KeyValue&) = default;
};

// A row reduced to its key, value and second column: what page decoding
// reads of its links, two thirds of a Row's bytes.
struct KeyValueSecond {
    std::uint32_t key = 0;
    std::uint32_t value = 0;
    std::optional<std::uint32_t> second;
    friend bool operator==(const KeyValueSecond&, const KeyValueSecond&) = default;
};

}  // namespace tables

// The section-table cache of a Document.
struct SectionTables {
    std::array<Result<tables::SectionRun>, SECTION_COUNT> sections;
    // The first and the second groups: none, the groups, or the error.
    std::array<Result<std::optional<tables::Groups>>, 2> groups;
};

namespace tables {

Result<std::vector<std::uint32_t>> read_integer_list(std::uint8_t code, Bytes bytes, std::size_t count);

Result<TableRecord> parse_table_record(Bytes record);

// The run of records first .. first + count - 1; never fails as a whole.
SectionRun section_run(const Document& document, std::uint32_t first, std::uint32_t count);

// Computes the section tables (the cache's initialiser).
SectionTables section_tables(const Document& document);

// The document's section tables, computed on first use and then shared.
const SectionTables& cached_section_tables(const Document& document);

// The row in force at `low` followed by every row whose key is below `high`.
Result<std::vector<Row>> run_rows(const SectionRun& run, const Document& document, std::uint32_t low,
                                  std::uint32_t high);

// Rows of a section, or the section's error.
Result<std::vector<Row>> section_rows(const Document& document, Section s, std::uint32_t low, std::uint32_t high);
// The same rows as keys and values only, in a list taken from `memory`.
Result<std::pmr::vector<KeyValue>> section_pairs(const Document& document, Section s, std::uint32_t low,
                                                 std::uint32_t high,
                                                 std::pmr::memory_resource* memory = std::pmr::get_default_resource());

// The same rows as keys, values and second columns, in a list taken from
// `memory`.
Result<std::pmr::vector<KeyValueSecond>> section_triples(
    const Document& document, Section s, std::uint32_t low, std::uint32_t high,
    std::pmr::memory_resource* memory = std::pmr::get_default_resource());

// The second-column values of the same rows, of those that have one, in row
// order.
Result<std::vector<std::uint32_t>> section_second_values(const Document& document, Section s, std::uint32_t low,
                                                         std::uint32_t high);

// Rows of group g of the first (which = 0) or second (which = 1) groups.
Result<std::vector<Row>> group(const Document& document, std::size_t which, std::size_t g, std::uint32_t low,
                               std::uint32_t high);

// The first groups of the document: none (nullptr), the groups, or the error.
Result<const Groups*> groups(const Document& document);

}  // namespace tables
}  // namespace folivex::read
