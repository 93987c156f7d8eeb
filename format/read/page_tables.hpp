// Tables of a page: the cell grid of a table instance (cells, formats,
// section-6 regions, section-7 preformatted blocks), and the steps that cut a
// page around its tables and gather each table's blocks into one table block.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "format/read/format_error.hpp"
#include "format/read/props.hpp"
#include "format/read/tables.hpp"

namespace folivex::read {
class Document;
struct PropertyTables;
}  // namespace folivex::read

namespace folivex::read::cells {

// How a cell's or table's width value counts.
enum class WidthKind : std::uint16_t {
    Absolute = 0,   // pixels
    Percent = 1,    // of the room
    Automatic = 2,  // no width given
};

// The resolved format of a cell or table, without its width. Edges and
// paddings go top, right, bottom, left.
struct CellLook {
    props::Borders borders{};
    std::uint32_t background = 0;  // colour word: flag in the low byte, then red, green, blue
    std::uint8_t flags = 0;        // bit 2: no wrap
    std::array<std::uint8_t, 4> paddings{};
    friend bool operator==(const CellLook&, const CellLook&) = default;
};

inline constexpr std::uint8_t CELL_NO_WRAP = 0x04;

// A resolved kind-8 cell format. Index 0 (no format) is all zero, automatic width.
struct CellFormat {
    CellLook look;
    WidthKind width_kind = WidthKind::Automatic;
    std::uint16_t width_value = 0;
    friend bool operator==(const CellFormat&, const CellFormat&) = default;
};

struct TableCell {
    WidthKind width_kind = WidthKind::Automatic;
    std::uint16_t width_value = 0;
    std::uint32_t row = 0;
    std::uint32_t format_index = 0;
    std::uint32_t start = 0;  // text range of the cell's contents
    std::uint32_t end = 0;
    std::uint16_t column = 0;
    std::uint16_t column_span = 1;
    std::uint16_t row_span = 1;
    CellLook format;
    friend bool operator==(const TableCell&, const TableCell&) = default;
};

}  // namespace folivex::read::cells

namespace folivex::read::page {

// A section-7 preformatted block; a, b and c are carried as stored.
struct PreformattedBlock {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    std::uint16_t a = 0;
    std::uint16_t b = 0;
    std::uint8_t c = 0;
    friend bool operator==(const PreformattedBlock&, const PreformattedBlock&) = default;
};

// A section-6 row that reaches into a table.
struct CellRegion {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    std::uint32_t flag = 0;
    friend bool operator==(const CellRegion&, const CellRegion&) = default;
};

// One row of a group of the second groups record.
struct TableRow {
    std::uint32_t start = 0;
    std::uint32_t length = 0;
    std::uint32_t instance = 0;
    friend bool operator==(const TableRow&, const TableRow&) = default;
};

Result<std::vector<TableRow>> table_rows(const Document& document, std::uint32_t group, std::uint32_t low,
                                         std::uint32_t high);
Result<std::vector<CellRegion>> region_entries(const Document& document, std::uint32_t start, std::uint32_t end);
Result<std::vector<PreformattedBlock>> preformatted_blocks(const Document& document, std::uint32_t start,
                                                           std::uint32_t end);

}  // namespace folivex::read::page

namespace folivex::read::cells {

// Where a table's caption goes (the table instance's caption byte, as
// stored: any value but None and Below puts it above).
enum class CaptionSide : std::uint8_t { None = 0, Above = 1, Below = 2 };

// The cell grid of one table instance.
struct CellTable {
    std::vector<TableCell> cells;  // row groups in order, cells of a group in order
    std::vector<page::CellRegion> regions;
    std::vector<page::PreformattedBlock> preformatted;
    Anomalies anomalies;  // problems that did not stop the table
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    std::uint32_t caption = 0;  // 1 with a caption
    std::uint32_t caption_start = 0;
    std::uint32_t caption_end = 0;
    WidthKind width_kind = WidthKind::Automatic;
    std::uint16_t width_value = 0;
    std::uint32_t rows = 0;
    std::uint16_t format_index = 0;
    std::uint16_t columns = 0;
    CellLook format;
    std::uint8_t rules = 0;
    std::uint8_t rule_width = 0;
    std::uint8_t cell_spacing = 0;
    CaptionSide caption_side = CaptionSide::None;
};

// The cell grid of the table of a second-groups row.
Result<CellTable> table_cells(const Document& document, const page::TableRow& row);

// Resolves kind-8 format `index` (1-based; 0: no format); problems go to `anomalies`.
CellFormat cell_format(const PropertyTables& tables, std::uint32_t index, Anomalies& anomalies);

}  // namespace folivex::read::cells
