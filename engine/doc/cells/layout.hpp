// Cell layout (records of kind 09, written through the writer's Store) and
// table-instance records (kind 05): where each table instance's row groups
// and cells begin in the text, in the narrowest widths that hold them.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "engine/doc/assembly/table_assembly.hpp"
#include "format/write/store.hpp"

namespace folivex::doc::cells {

inline constexpr std::size_t LAYOUT_RECORD_BYTES = 16384;
inline constexpr std::size_t INSTANCES_PER_RECORD = 512;

struct CellLayout {
    std::vector<assembly::Record> layout_records;    // kind 09, numbered first, first + 1, …
    std::vector<assembly::Record> instance_records;  // kind 05
};

// Writes the cell-layout records into `store`, the first of them numbered
// `first`; fills the instances' layout fields. Answers a status on failure.
engine::EngineResult<CellLayout> write_cell_layout(assembly::TableState& t, std::uint16_t first,
                                                   write::store::Store& store);

// One framed table-instance record.
assembly::Record table_instance_record(std::uint16_t first, std::uint16_t count, std::uint16_t fixed_length,
                                       const std::vector<std::uint8_t>& entries);

}  // namespace folivex::doc::cells
