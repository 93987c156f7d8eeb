// The table branch of the assembly: the Builder's table stream walked table
// by table, rows cut into row groups, each group described as a class-1
// entry and each table as a class-0 entry, both interned in string pools so
// identical ones are stored once and ranked by use; the cell values kept for
// the cell layout; one table instance per table.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "engine/doc/assembly/classes.hpp"
#include "engine/doc/assembly/string_pool.hpp"
#include "engine/doc/builder/builder.hpp"
#include "engine/doc/doc_status.hpp"
#include "engine/doc/property_tables.hpp"
#include "engine/error.hpp"

namespace folivex::doc::assembly {

struct TableInstance {
    std::uint32_t class0 = 0;  // the class-0 entry's offset, then its rank
    std::uint32_t groups = 0;
    std::uint32_t cells = 0;
    std::uint32_t start = 0, end = 0;
    std::uint32_t max_first = 0;  // the largest first cell value of a group
    std::uint32_t max_diff = 0;   // the largest cell value less its group's first
    std::uint32_t data = 0;       // where its groups start in the cell-value stream
    std::uint32_t second_start = 0, second_end = 0;
    std::uint16_t rank = 0;
    // Filled by the cell layout.
    std::uint16_t first_record = 0, offset_or_count = 0, first_cell_record = 0, cell_records = 0;
    std::uint8_t layout = 0;
    std::uint8_t kind = 0;  // 0 no second range, 1 with one, 2 with one of the other kind
    std::uint16_t depth = 0;
};

// (start, length, index) rows of one nesting depth.
using GroupRows = std::vector<std::array<std::uint32_t, 3>>;

struct TableState {
    StringPool class0{4096}, class1{4096};
    std::vector<TableInstance> instances;
    std::vector<std::uint8_t> cell_values;  // per group: u16 count, then u32 values (host order)
    std::vector<std::uint32_t> class0_order, class1_order;
    std::uint32_t new_class0 = 0, new_class1 = 0;
    std::uint32_t depths = 0;
    // Tables laid out as consecutive tables because one class-0 entry could
    // not hold them, the tables they became, and where the first one starts.
    std::uint32_t split_tables = 0, split_parts = 0, first_split = 0;
    // Row groups ended before a row that would pass one class-1 entry, and
    // cells whose text joined the cell before them (past what the first row
    // of a group holds, or past the last column); where the first of each is.
    std::uint32_t cut_groups = 0, first_cut = 0, joined_cells = 0, first_join = 0;
};

inline constexpr auto TOO_MANY_TABLES = doc::AssemblyStatus::TOO_MANY_TABLES;
inline constexpr std::size_t INSTANCES_READ = 65536;

// The walk and the ranking (no tables at all with `skip_walk`); cell-style
// use counts go to `cell_uses`.
std::expected<TableState, doc::AssemblyStatus> walk_tables(const builder::Builder& b, bool skip_walk,
                                                           std::vector<StyleUse>& cell_uses);
// Cell-style numbers become cell property numbers; class-1 statistics are stored.
AssemblyStep patch_class_entries(TableState& t, const std::vector<StyleUse>& cell_uses);
std::expected<std::vector<Record>, doc::AssemblyStatus> table_entries(const TableState& t);
std::expected<std::vector<Record>, doc::AssemblyStatus> row_group_entries(const TableState& t);
// One list per nesting depth of the instances with text.
std::expected<std::vector<GroupRows>, doc::AssemblyStatus> group_lists(const TableState& t);
// The warning when more instances than the reader reads were made.
std::optional<std::string> warn_table_instances(const builder::Builder& b, std::size_t count, std::uint32_t offset);
// The warnings when tables were laid out as consecutive tables, when row
// groups were cut, and when cells joined the text of the cell before them
// (page and file of the first of each).
std::vector<std::string> warn_table_shapes(const builder::Builder& b, const TableState& t);

}  // namespace folivex::doc::assembly
