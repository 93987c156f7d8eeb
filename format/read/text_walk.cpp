// The walk over text records: offsets to records and records in order.
#include "format/read/text_walk.hpp"

#include "format/read/open_document.hpp"

namespace folivex::read::text_records {

std::uint32_t record_count(const Document& document) {
    if (document.is_palmdoc())
        return static_cast<std::uint32_t>((document.palmdoc_text().size() + RECORD_TEXT - 1) / RECORD_TEXT);
    return document.header().section(Section::Text).record_count;
}

Result<Bytes> record_bytes(const Document& document, std::uint64_t record) {
    const std::uint64_t number = std::uint64_t{document.header().section(Section::Text).first_record} + record;
    if (number >= document.record_count() || !document.has_record(static_cast<std::uint32_t>(number)))
        return std::unexpected(FormatError::damaged("text record past the last record"));
    return document.record(static_cast<std::uint32_t>(number));
}

Result<inflate::TextRecordHeader> record_header(const Document& document, std::uint64_t record) {
    auto bytes = record_bytes(document, record);
    if (!bytes) return std::unexpected(bytes.error());
    return inflate::parse_text_record_header(*bytes);
}

}  // namespace folivex::read::text_records
