// The conversion driver: one DocumentSpec into the bytes of a Palm database.
// It checks the DocumentSpec's options against what the engine supports,
// builds the Converter, queues the sources, converts the pages one by one, then has the
// document flushed, assembled and written, patches record 0 and serialises.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/convert/converter.hpp"
#include "engine/error.hpp"

namespace folivex::convert {

// The date written into record 0.
struct DocumentDate {
    std::uint16_t year = 1970;
    std::uint8_t month = 1, day = 1, hour = 0, minute = 0, second = 0;
    friend bool operator==(const DocumentDate&, const DocumentDate&) = default;
    // Packed from the low end: year, month, day, hour, minute, second.
    std::uint64_t packed() const {
        return std::uint64_t{year} | std::uint64_t{month} << 16 | std::uint64_t{day} << 24 | std::uint64_t{hour} << 32 |
               std::uint64_t{minute} << 40 | std::uint64_t{second} << 48;
    }
};

// Proleptic Gregorian calendar, UTC; years past 65535 give 65535-12-31 23:59:59.
DocumentDate civil_date_from_unix(std::uint64_t seconds);

// SOURCE_DATE_EPOCH's number: White_Space trimmed, an optional '+', then
// digits only, no overflow; none for anything else.
std::optional<std::uint64_t> parse_source_date_epoch(std::string_view value);

// The document date: SOURCE_DATE_EPOCH when it holds a number, else the
// local time now.
DocumentDate document_date();

// The framed 04 0B record of the message texts (at least one set).
std::vector<std::uint8_t> messages_record(const ConversionOptions& options);

struct ConversionResult {
    std::vector<std::uint8_t> database;  // empty past the Palm limits
    std::size_t record_count = 0;        // as the writer made them
    std::vector<std::string> warnings;
};

// `plain_text_converted` is set when a plain-text page is converted;
// `failing_page` holds the page being converted (its path as opened, or its
// URL) while the page loop runs, and is empty before and after it. The spec
// is taken whole so that the bytes of its inline pages are freed as soon as
// each page is converted. `lookups`: those of a caller that looked for the
// source already on the same file system (the file entry); by default the
// conversion's own, on its options' file system.
engine::EngineResult<ConversionResult> convert_document(DocumentSpec spec, bool& plain_text_converted,
                                                        std::optional<std::string>& failing_page,
                                                        link::path_lookup::Lookups* lookups = nullptr);

}  // namespace folivex::convert
