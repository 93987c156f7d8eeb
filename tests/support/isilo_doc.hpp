// Writers of iSilo structure for tests: integer lists, 04 02 table records,
// 04 03 groups records, and a builder that lays out a whole iSilo database
// (record 0, closing records, text records as section 0, further sections)
// on top of the Palm database writer.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "format/read/open_document.hpp"
#include "tests/support/palmdb.hpp"

namespace folivex::testsupport {

// An integer list of `values` packed with `code` (0 to 3).
ByteVec integer_list(std::uint8_t code, std::span<const std::uint32_t> values);

// A 04 02 table record. Variant 2 writes a column header and a second column
// (or, with column code 3, the byte column).
struct TableSpec {
    std::vector<std::uint32_t> keys;  // strictly increasing, at least one
    std::vector<std::uint32_t> values;
    std::optional<std::vector<std::uint32_t>> second_values;
    ByteVec byte_column;
    std::uint8_t variant = 0;
    std::uint8_t column_code = 0;  // variant 2
    std::uint8_t key_code = 3, value_code = 3, second_code = 3;
    ByteVec build() const;
};

// A 04 03 groups record of (first record, record count) pairs.
ByteVec groups_record(std::uint8_t set, std::span<const std::pair<std::uint16_t, std::uint16_t>> pairs);

// An iSilo database under construction. Records 1 and 2 are the closing
// records; `add` appends after them.
struct ISiloBuilder {
    ISiloRecord0 record0;
    std::vector<ByteVec> records{closing_record(), closing_record()};  // numbered from 1

    std::uint16_t next_record() const { return static_cast<std::uint16_t>(records.size() + 1); }
    std::uint16_t add(ByteVec record);
    // Appends the records as a run and makes it section s.
    void section(read::Section s, std::vector<ByteVec> run);
    // The text records of `text` as section 0 (their blocks stored as
    // text_records' `stored_mask` says), and the text length.
    void text(std::span<const std::uint8_t> text, std::uint8_t stored_mask = 0);
    ByteVec build() const;
};

}  // namespace folivex::testsupport
