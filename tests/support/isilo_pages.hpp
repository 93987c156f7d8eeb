// A writer of whole iSilo documents for page-decoding tests: text, page
// starts, block and run property rows, markers, links, block groups,
// preformatted blocks, images, tables (classes, instances and 04 09 cell
// layouts) and name records, from one declarative description.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/palmdb.hpp"

namespace folivex::testsupport {

// The fixed property tables every such document carries (1-based indices):
// block properties 1 centred, 2 right-aligned on a grey background, 3 with a
// line spacing of 12; run properties 1 bold, 2 italic, 3 underlined red; cell
// formats 1 absolute width 100 on grey with paddings of 4, 2 width 50 %.
struct PageDocSpec {
    std::string text;  // in the document's encoding
    std::uint8_t stored_blocks = 0;  // of each text record, those whose bit is set are stored
    std::uint16_t charset_number = 2252;
    std::uint16_t encoding_flags = 0;
    std::vector<std::uint32_t> page_starts;                        // section 1
    std::vector<std::pair<std::uint32_t, std::uint32_t>> blocks;   // section 2: key, block-property index
    std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;     // section 3: key, run-property index
    std::vector<std::pair<std::uint32_t, std::uint32_t>> markers;  // section 4: key, kind
    struct Link {
        std::uint32_t start = 0, length = 0;
        std::optional<std::uint32_t> value;  // none: a row without its target column
    };
    std::vector<Link> links;  // section 5, by start
    struct GroupRow {
        std::uint32_t start = 0, length = 0;
        std::optional<std::uint32_t> property;
    };
    std::vector<std::vector<GroupRow>> groups;  // the first groups record
    struct Preformatted {
        std::uint32_t start = 0, length = 0;
        std::uint16_t a = 0, b = 0;
        std::uint8_t c = 0;
    };
    std::vector<Preformatted> preformatted;                       // section 7
    std::vector<std::pair<std::uint16_t, std::uint16_t>> images;  // image table: width, height
    std::vector<ByteVec> image_bitmaps;  // by image: a Palm bitmap stored in a tile record; none or empty: no data
    struct Cell {
        std::uint32_t start = 0;  // the group's first cell: the group start
        std::uint16_t column = 0, row = 0, column_span = 1, row_span = 1;
        std::uint8_t format = 0;
    };
    struct RowGroup {
        std::uint16_t rows = 1;
        std::vector<Cell> cells;
    };
    struct Table {
        std::uint32_t group = 0;  // nesting level
        std::uint32_t start = 0, length = 0;
        std::uint8_t caption = 0;
        std::uint16_t columns = 1, rows = 1;
        std::uint8_t format = 0;
        std::vector<RowGroup> row_groups;
        bool relative = false;  // 16-bit starts relative to the table and group starts
        bool split = false;     // starts in 04 09 records of their own
    };
    std::vector<Table> tables;          // by start within each group
    std::vector<ByteVec> name_records;  // section 16

    ByteVec build() const;
};

// Two pages: the first with a title, a numbered list item, an inline image,
// a table with a spanning cell, a preformatted block and links; the second
// with a captioned table (starts in records of their own) holding a nested
// table in its second cell.
PageDocSpec rich_page_document();

// Fuzz seeds: documents with several pages, tables and links.
std::vector<std::pair<std::string, ByteVec>> page_seeds();

}  // namespace folivex::testsupport
