// The walk over text records: offsets to records, records in order and the
// text of one block.
#include "format/read/text_walk.hpp"

#include <algorithm>

#include "format/read/open_document.hpp"

namespace folivex::read::text_records {

std::uint32_t record_count(const Document& document) {
    // Adding RECORD_TEXT - 1 before dividing counts a partial last record: 32 769 bytes give 2
    // records, an empty text 0.
    if (document.is_palmdoc())
        return static_cast<std::uint32_t>((document.palmdoc_text().size() + RECORD_TEXT - 1) / RECORD_TEXT);
    return document.header().section(Section::Text).record_count;
}

Result<Bytes> record_bytes(const Document& document, std::uint64_t record) {
    const std::uint64_t number = std::uint64_t{document.header().section(Section::Text).first_record} + record;
    // The sum is compared in 64 bits before either cast, so a number too large for 32 bits fails
    // here instead of being cut down to some other record's number.
    if (number >= document.record_count() || !document.has_record(static_cast<std::uint32_t>(number)))
        return std::unexpected(FormatError::damaged("text record past the last record"));
    return document.record(static_cast<std::uint32_t>(number));
}

Result<inflate::TextRecordHeader> record_header(const Document& document, std::uint64_t record) {
    auto bytes = record_bytes(document, record);
    if (!bytes) return std::unexpected(bytes.error());
    return inflate::parse_text_record_header(*bytes);
}

Result<void> read_text_record(const Document& document, std::uint32_t r, std::uint32_t b,
                              std::vector<std::uint8_t>& out) {
    // The offset counts from the start of the whole text: r = 1, b = 2 gives 32 768 + 8192 = 40
    // 960.
    const std::uint64_t block_start = record_start(r) + std::uint64_t{b} * BLOCK_TEXT;
    if (document.is_palmdoc()) {
        const Bytes text = document.palmdoc_text();
        // Clamping both ends keeps the iterators inside the text: with 5000 bytes, block 1 appends
        // 4096 to 5000 and block 2 appends nothing, still a success.
        const std::uint64_t from = std::min<std::uint64_t>(block_start, text.size());
        const std::uint64_t to = std::min<std::uint64_t>(block_start + BLOCK_TEXT, text.size());
        out.insert(out.end(), text.begin() + static_cast<std::ptrdiff_t>(from),
                   text.begin() + static_cast<std::ptrdiff_t>(to));
        return {};
    }
    // The section's record count is not consulted: the database's is the bound.
    auto header = record_header(document, r);
    if (!header) return std::unexpected(header.error());
    // The count is tested first, so `offsets` is read only for a block the header has. An absent
    // or empty block succeeds with `out` unchanged, before a model is built.
    if (b >= header->block_count || header->offsets[b] == header->offsets[b + 1]) return {};
    auto model = inflate::read_model(header->model);
    if (!model) return std::unexpected(model.error());
    return inflate::decode_block(*model, *header, b, out);
}

}  // namespace folivex::read::text_records
