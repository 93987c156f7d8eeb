// Document assembly: the finished Builder read whole and cut into what the
// writer turns into records: the property tables, the keyed tables of the
// sections (runs, paragraph groups, markers, link rows, regions, pages), the
// image maps, the preformatted ranges and, for documents with tables, the
// table branch's class records and cell-layout writer. Every case that is
// not converted is refused with an EngineError.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/doc/assembly/classes.hpp"
#include "engine/doc/assembly/map_rows.hpp"
#include "engine/doc/assembly/preformatted.hpp"
#include "engine/doc/assembly/string_pool.hpp"
#include "engine/doc/assembly/table_assembly.hpp"
#include "engine/doc/builder/builder.hpp"
#include "engine/doc/keyed_tables.hpp"
#include "engine/doc/property_tables.hpp"
#include "engine/doc/records.hpp"
#include "engine/error.hpp"

namespace folivex::doc {

// What the table branch hands the writer.
struct TableLayout {
    doc::assembly::ClassRecords class0, class1;
    Trace trace;  // class 0 then class 1
    std::vector<std::vector<Row>> instance_groups;
    assembly::TableState state;  // the cell layout's input, written by the writer through its Store
};

// The converted images with their trace (none until images are converted).
struct ImageRecords {
    std::vector<Bytes> records;
    Trace trace;
    std::uint16_t first = 0;
};

struct AssembledDocument {
    Bytes text;
    std::vector<EncodedKind> property_records;
    std::vector<std::uint32_t> paragraph_run_starts, paragraph_run_values;
    std::vector<std::uint32_t> character_run_starts, character_run_values;
    std::vector<std::vector<Row>> paragraph_groups;
    std::vector<std::uint32_t> marker_offsets, marker_values;
    std::vector<Row> link_rows;
    std::vector<assembly::PageEntry> pages;
    std::vector<Row> region_rows;
    std::vector<Bytes> image_table;
    doc::assembly::MapTables map_tables;
    std::optional<TableLayout> table_layout;
    std::optional<ImageRecords> image_records;
    std::optional<doc::assembly::PreRecords> pre_items;
};

struct Assembly {
    AssembledDocument document;
    std::uint8_t depth_flags = 0;
    std::optional<std::string> warning;
    // Tables laid out as consecutive tables, row groups cut, cells joined:
    // what the format's table records could not hold as given.
    std::vector<std::string> table_warnings;
    // One per style property whose different values passed what a kind
    // holds, naming it and how many values were shown as the nearest kept.
    std::vector<std::string> folded_warnings;
};

engine::EngineResult<Assembly> assemble_document(const builder::Builder& b, const AssemblyOptions& options);
// The same, moving the builder's text into the document rather than copying
// it: for a caller done with the text, which the builder no longer holds.
engine::EngineResult<Assembly> assemble_document_taking_text(builder::Builder& b, const AssemblyOptions& options);

// The page list: one entry per page with text.
engine::EngineResult<std::vector<assembly::PageEntry>> page_records(const std::vector<builder::PageRecord>& pages,
                                                                    std::uint32_t text_length);

// A box of the paragraph-group walk.
struct BoxRecord {
    std::int32_t next = -1;
    std::uint32_t depth = 0;  // 0x10000: a deeper box follows it
    std::uint32_t start = 0, end = 0;
    std::uint32_t style = 0;
};
struct Boxes {
    std::vector<BoxRecord> records;
    std::uint32_t groups = 0;  // the deepest group depth reached
};
// The boxed paragraph blocks; the boxes' styles count as used.
std::expected<Boxes, doc::AssemblyStatus> walk_blocks(const builder::Builder& b, std::vector<StyleUse>& paragraph_uses);

}  // namespace folivex::doc
