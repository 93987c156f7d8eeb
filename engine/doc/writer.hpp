// The document writer: an assembled document becomes the ordered records of
// an iSilo document, record 0 first and two closing records last. For a
// document with images or tables a Store is kept beside the record list and
// every record written up to the link tables is replayed into it as a store
// trace that must rebuild it exactly; the cell layout is written through it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/doc/assembly.hpp"
#include "engine/error.hpp"
#include "format/write/name_record_writer.hpp"
#include "format/write/text_records.hpp"

namespace folivex::doc {

struct WriterOptions {
    std::optional<Bytes> messages;  // a complete kind-0b record
    std::vector<Bytes> documents;   // names addressed by number (empty from the driver)
    // The pages and anchors whose names the writer exports itself when the
    // switch is on and no exported-name records are handed (empty from the driver).
    std::vector<write::names::ExportPage> names;
    bool export_names = false;      // bit 0 of the export flags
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
};

engine::EngineResult<WriterOutput> assemble(AssembledDocument assembled, const WriterOptions& options,
                                            DocumentDate date, std::vector<Bytes> link_names,
                                            std::vector<Bytes> export_names);

// The link rows of section 5, as the assembly resolved them.
inline const std::vector<Row>& link_row_iter(const AssembledDocument& d) { return d.link_rows; }

}  // namespace folivex::doc
