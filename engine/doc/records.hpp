// The document stage's face for finishing a document: the final flush of
// the Builder (flush.hpp), its assembly into tables, held whole for the
// writer, the writer that orders the records, the bookmark record
// (bookmarks.hpp), and record 0 and the database image (database.hpp). The
// pages are written through the other face, doc.hpp. What the assembly
// holds and how the writer cuts it stay inside the stage.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/doc/bookmarks.hpp"
#include "engine/doc/database.hpp"
#include "engine/doc/doc.hpp"
#include "engine/doc/flush.hpp"
#include "engine/error.hpp"
#include "engine/images/images.hpp"
#include "format/write/name_record_writer.hpp"
#include "format/write/text_records.hpp"

namespace folivex::doc {

using Bytes = std::vector<std::uint8_t>;

// How the assembly treats tables (all off in the reader's conversions).
struct TableOptions {
    bool skip_walk = false;  // no table records: the tables' text stays as it was written
    // Three layout options the engine refuses while the walk runs.
    bool use_minimum_depth = false;
    bool use_maximum_bottom_reach = false;
    bool unfold_full_page_tables = false;
    bool no_cell_sizes = false;  // the cells' widths are not written
};

// How the tables and the images are assembled.
struct AssemblyOptions {
    TableOptions tables;
    images::image_records::ImageWriting images;
};

struct WriterOptions {
    std::optional<Bytes> messages;  // a complete kind-0b record
    std::vector<Bytes> documents;   // names addressed by number (empty from the driver)
    // The pages and anchors whose names the writer exports itself when the
    // switch is on and no exported-name records are handed (empty from the driver).
    std::vector<write::names::ExportPage> names;
    bool export_names = false;                             // bit 0 of the export flags
    std::uint8_t text_charset = write::names::NAMES_UTF8;  // a names code: none (Latin-1 names), windows-1252, UTF-8
    std::uint32_t document_charset = 106;
    // The text records already being made of the document's text (the
    // same bytes, in the same place), taken instead of making them again.
    write::text_records::PendingRecords* pending_text = nullptr;
    // Every text record stored rather than compressed (a document that only
    // lives in memory); the text read back is the same.
    bool stored_text = false;
};

// Bits 0-15 year, 16-23 month, 24-31 day, 32-39 hour, 40-47 minute, 48-55 second.
struct DocumentDate {
    std::uint64_t packed = 0;
    static DocumentDate of(std::uint16_t year, std::uint8_t month, std::uint8_t day, std::uint8_t hour,
                           std::uint8_t minute, std::uint8_t second) {
        return {std::uint64_t{year} | std::uint64_t{month} << 16 | std::uint64_t{day} << 24 |
                std::uint64_t{hour} << 32 | std::uint64_t{minute} << 40 | std::uint64_t{second} << 48};
    }
};

struct WriterOutput {
    std::vector<Bytes> records;
    std::size_t link_rows = 0;
    // Stored text records left empty in `records`, to be written straight
    // into the database image (see doc::database::serialise).
    std::optional<write::text_records::PlacedText> placed_text;
};

// The tables the assembly cuts a finished Builder into (assembly.hpp).
struct AssembledDocument;

// A finished Builder assembled, held whole until the writer takes it, with
// what the assembly tells the conversion.
struct AssembledForWriter {
    AssembledForWriter();
    AssembledForWriter(AssembledForWriter&&) noexcept;
    AssembledForWriter& operator=(AssembledForWriter&&) noexcept;
    ~AssembledForWriter();

    std::unique_ptr<AssembledDocument> document;
    std::uint8_t depth_flags = 0;
    // Report texts of level "warning", in the order the assembly met them.
    std::vector<std::string> warnings;
};

// The Builder after its final flush, assembled for the writer; its text
// moves into the document.
engine::EngineResult<AssembledForWriter> assemble_for_writer(builder::Builder& b, const AssemblyOptions& options);

// The ordered records of the document, record 0 first and two closing
// records last.
engine::EngineResult<WriterOutput> write_assembled(AssembledForWriter assembled, const WriterOptions& options,
                                                   DocumentDate date, std::vector<Bytes> link_names,
                                                   std::vector<Bytes> export_names);

}  // namespace folivex::doc
