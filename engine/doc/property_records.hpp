// Property records (kind 01), one per encoded property table, and the
// property directory (kind 06) through which the reader finds them, the image
// table, the section-7 records and the table instances.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/doc/property_tables.hpp"
#include "format/write/store.hpp"

namespace folivex::doc {

// One directory entry: the first record, the kind it lists, the record count.
struct DirectoryEntry {
    std::uint16_t first = 0;
    std::uint8_t kind = 0;
    std::uint16_t count = 0;
};

inline constexpr std::uint8_t DIRECTORY_IMAGE_TABLE = 9;
inline constexpr std::uint8_t DIRECTORY_PRE = 10;
inline constexpr std::uint8_t DIRECTORY_TABLE_INSTANCES = 11;

// The framed property record of one encoded table.
std::vector<std::uint8_t> property_record(const EncodedKind& kind);
// The store trace (slot 0) that builds the same record.
std::vector<write::store::RecordPiece> property_record_trace(const EncodedKind& kind);
// The framed property directory, its entries sorted by kind (stable).
std::vector<std::uint8_t> property_directory_record(std::vector<DirectoryEntry> entries);

}  // namespace folivex::doc
