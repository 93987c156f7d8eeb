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
#include "format/write/names.hpp"
#include "format/write/text_records.hpp"

namespace folivex::doc {

using Bytes = std::vector<std::uint8_t>;

// The table option word (the second writer word, 0 in every conversion):
// the table walk is skipped; three layout options the engine refuses; cell
// sizes are not written.
namespace table_option {
inline constexpr std::uint32_t SKIP_WALK = 0x01, USE_MINIMUM_DEPTH = 0x02, USE_MAXIMUM_BOTTOM_REACH = 0x04,
                               UNFOLD_FULL_PAGE_TABLES = 0x08, NO_CELL_SIZES = 0x10;
}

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
// moves into the document. `table_option`: the second writer word;
// `image_option`: the writer flag words set & ~clear.
engine::EngineResult<AssembledForWriter> assemble_for_writer(builder::Builder& b, std::uint32_t table_option,
                                                             std::uint32_t image_option);

// The ordered records of the document, record 0 first and two closing
// records last.
engine::EngineResult<WriterOutput> write_assembled(AssembledForWriter assembled, const WriterOptions& options,
                                                   DocumentDate date, std::vector<Bytes> link_names,
                                                   std::vector<Bytes> export_names);

}  // namespace folivex::doc
