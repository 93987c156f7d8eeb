// Opening a document: the container, the type test, record 0 of an iSilo
// document (or the PalmDoc reader), and the Document that keeps it all.
#include "format/read/open_document.hpp"

#include <algorithm>
#include <cstring>

#include "format/read/palmdoc.hpp"
#include "platform/base/bytes.hpp"
#include "platform/base/fault.hpp"

namespace folivex::read {

namespace {

class OwnedBytes final : public ByteSource {
public:
    explicit OwnedBytes(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    Bytes bytes() const override { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace

std::unique_ptr<const ByteSource> own_bytes(std::vector<std::uint8_t> bytes) {
    return std::make_unique<OwnedBytes>(std::move(bytes));
}

Document::Document(std::unique_ptr<const ByteSource> source, palm::RecordOffsets record_offsets, DocumentHeader header,
                   std::optional<ByteBuffer> palmdoc_text, std::optional<PalmDocRecords> palmdoc_records)
    : source_(std::move(source)),
      record_offsets_(record_offsets),
      header_(std::move(header)),
      palmdoc_text_(std::move(palmdoc_text)),
      palmdoc_records_(palmdoc_records) {
    if (!source_ || !record_offsets_.of(source_->bytes()))
        fault("Document built without a source or with the record offsets of other bytes");
    if (palmdoc_text_ && palmdoc_records_) fault("PalmDoc built with its text both decoded and deferred");
}

bool Document::has_record(std::uint32_t i) const {
    if (i >= record_count()) return false;
    const std::uint64_t start = record_offsets_[i];
    const std::uint64_t end = record_offsets_[i + 1];
    return start <= end && end <= file_bytes().size();
}

void Document::will_read_records(std::uint32_t first, std::uint32_t end) const {
    end = std::min(end, record_count());
    if (first >= end) return;
    const std::uint64_t from = record_offsets_[first], to = record_offsets_[end];
    if (from < to) source_->will_read(from, to - from);
}

Bytes Document::record(std::uint32_t i) const {
    if (!has_record(i)) return {};
    return file_bytes().subspan(record_offsets_[i], record_offsets_[i + 1] - record_offsets_[i]);
}

RecordWindow Document::copy_records(std::uint32_t first, std::span<std::uint8_t> buffer) const {
    if (!has_record(first)) return {};
    // Whole sound records only (each one's start is its predecessor's end,
    // so the window is one rising range); a record that is not sound is
    // read, and reported, from the file.
    const std::uint64_t from = record_offsets_[first];
    std::uint32_t end = first;
    while (end < record_count() && has_record(end) && record_offsets_[end + 1] - from <= buffer.size()) ++end;
    if (end == first) return {};
    const auto size = static_cast<std::size_t>(record_offsets_[end] - from);
    if (!source_->copy_to(from, buffer.first(size))) return {};
    return {first, end, Bytes(buffer.data(), size)};
}

Bytes Document::record(std::uint32_t i, const RecordWindow& window) const {
    if (i < window.first || i >= window.end) return record(i);
    const std::uint64_t from = record_offsets_[window.first];
    return window.bytes.subspan(static_cast<std::size_t>(record_offsets_[i] - from),
                                static_cast<std::size_t>(record_offsets_[i + 1] - record_offsets_[i]));
}

}  // namespace folivex::read

namespace folivex::read::doc {

namespace {

Result<std::shared_ptr<const Document>> open_isilo(std::unique_ptr<const ByteSource> source,
                                                   const palm::PalmHeader& palm_header) {
    const Bytes file = source->bytes();
    auto offsets = palm::record_offsets(file);
    if (!offsets) return std::unexpected(offsets.error());
    const std::uint64_t n = offsets->size() - 1;
    if (n == 0) return std::unexpected(FormatError::damaged("no record 0"));
    // record_offsets gives non-decreasing offsets within the file, so these
    // ranges are sound.
    const auto record_size = [&](std::uint64_t i) { return (*offsets)[i + 1] - (*offsets)[i]; };
    if (record_size(0) < ISILO_RECORD0_SIZE) return std::unexpected(FormatError::truncated("record 0"));
    const Bytes r0 = file.subspan((*offsets)[0], record_size(0));

    if (!std::equal(std::begin(record0::VERSION_BYTES), std::end(record0::VERSION_BYTES),
                    r0.begin() + record0::VERSION))
        return std::unexpected(FormatError::unsupported("record 0 other than version 3 (00 80 03 00)"));

    const auto u16 = [&](std::uint64_t at) { return *bytes::be16_at(r0, at); };
    const auto u8 = [&](std::uint64_t at) { return *bytes::u8_at(r0, at); };
    for (std::uint64_t at : {record0::CLOSING_RECORD, record0::BOOKMARK_RECORD}) {
        const std::uint64_t number = u16(at);
        if (number >= n || record_size(number) < CLOSING_RECORD_SIZE)
            return std::unexpected(FormatError::truncated("closing record"));
    }
    if (u16(record0::DOCUMENT_FLAGS) & format::document_flag::PASSWORD)
        return std::unexpected(FormatError::password_protected());

    DocumentHeader h;
    h.name = palm_header.name;
    h.type_creator = palm_header.type_creator;
    h.date = CalendarDate{u16(record0::YEAR), u8(record0::MONTH),  u8(record0::DAY),
                          u8(record0::HOUR),  u8(record0::MINUTE), u8(record0::SECOND)};
    for (std::size_t s = 0; s < SECTION_COUNT; ++s)
        h.sections[s] =
            SectionRange{u16(record0::SECTION_FIRST_RECORDS + 2 * s), u16(record0::SECTION_RECORD_COUNTS + 2 * s)};
    h.created = palm_header.created;
    h.modified = palm_header.modified;
    h.record_count = static_cast<std::uint32_t>(n);
    h.text_length = *bytes::be32_at(r0, record0::TEXT_LENGTH);
    h.closing_record = u16(record0::CLOSING_RECORD);
    h.bookmark_record = u16(record0::BOOKMARK_RECORD);
    h.attributes = palm_header.attributes;
    h.blocks_per_record = u16(record0::BLOCKS_PER_RECORD);
    h.block_size = u16(record0::BLOCK_SIZE);
    h.page_count = u16(record0::PAGE_COUNT);
    h.encoding_flags = u16(record0::ENCODING_FLAGS);
    h.document_flags = u16(record0::DOCUMENT_FLAGS);
    h.charset_number = u16(record0::CHARSET_NUMBER);
    h.link_name_records = u16(record0::LINK_NAME_RECORDS);
    h.property_directory = u16(record0::PROPERTY_DIRECTORY);
    h.messages_record = u16(record0::MESSAGES_RECORD);
    return std::make_shared<const Document>(std::move(source), *offsets, std::move(h), std::nullopt);
}

Result<std::shared_ptr<const Document>> open_palmdoc(std::unique_ptr<const ByteSource> source,
                                                     const palm::PalmHeader& palm_header, PalmDocText text) {
    const Bytes file = source->bytes();
    auto offsets = palm::record_offsets(file);
    if (!offsets) return std::unexpected(offsets.error());
    if (text != PalmDocText::Decoded) {
        auto layout = read_palmdoc_layout(palm_header, file, *offsets);
        if (!layout) return std::unexpected(layout.error());
        if (text == PalmDocText::DeferredUtf8) {
            layout->header.charset_number = PALMDOC_UTF8_CHARSET;
            layout->records.utf8_unchecked = true;
        }
        auto document = std::make_shared<const Document>(std::move(source), *offsets, std::move(layout->header),
                                                         std::nullopt, layout->records);
        document->caches().bookmarks.set(std::vector<Bookmark>{});
        return document;
    }
    auto contents = read_palmdoc(palm_header, file, *offsets);
    if (!contents) return std::unexpected(contents.error());
    auto document =
        std::make_shared<Document>(std::move(source), *offsets, std::move(contents->header), std::move(contents->text));
    document->set_notes(std::move(contents->notes));
    document->caches().page_starts.set(std::move(contents->page_starts));
    document->caches().bookmarks.set(std::vector<Bookmark>{});
    return document;
}

}  // namespace

Result<std::shared_ptr<const Document>> open_document(std::vector<std::uint8_t> bytes) {
    return open_document(own_bytes(std::move(bytes)));
}

Result<std::shared_ptr<const Document>> open_document(std::unique_ptr<const ByteSource> source, PalmDocText text) {
    if (!source) fault("document opened without a source");
    auto palm_header = palm::parse_header(source->bytes());
    if (!palm_header) return std::unexpected(palm_header.error());
    auto kind = palm::kind_of(palm_header->type_creator);
    if (!kind) return std::unexpected(kind.error());
    switch (*kind) {
        case palm::DocumentKind::ISilo:
            return open_isilo(std::move(source), *palm_header);
        case palm::DocumentKind::PalmDoc:
            return open_palmdoc(std::move(source), *palm_header, text);
    }
    fault("unknown document kind");
}

std::uint64_t deferred_text_room(const Document& document, std::uint64_t from, std::uint64_t to) {
    const PalmDocRecords* records = document.palmdoc_records();
    if (!records) fault("deferred text read from a document whose text is not deferred");
    return to - from + records->record_text;
}

// Record r (counted from 1) holds the text from (r - 1) * record_text; each
// record is decoded whole straight behind the text already written, and a
// record wanted in part is then cut (the room's extra record is for that).
// A record before the last of the text must give exactly record_text bytes,
// the last at least the rest of the text: otherwise the text does not lie
// where the layout puts it.
Result<void> read_deferred_text(const Document& document, std::uint64_t from, std::uint64_t to,
                                std::span<std::uint8_t> out) {
    return read_deferred_text(document, from, to, out, RecordWindow{});
}

Result<void> read_deferred_text(const Document& document, std::uint64_t from, std::uint64_t to,
                                std::span<std::uint8_t> out, const RecordWindow& copied) {
    const PalmDocRecords* records = document.palmdoc_records();
    if (!records) fault("deferred text read from a document whose text is not deferred");
    const std::uint64_t text_length = document.header().text_length;
    if (from > to || to > text_length) fault("deferred text read past the text");
    if (out.size() < deferred_text_room(document, from, to)) fault("deferred text read into too small a buffer");
    const std::uint64_t size = records->record_text;
    const std::uint64_t last = (text_length + size - 1) / size;  // the record that ends the text
    if (last > records->text_records) return std::unexpected(FormatError::truncated("PalmDoc text record"));
    std::uint8_t* at_out = out.data();
    for (std::uint64_t at = from; at < to;) {
        const std::uint64_t r = at / size + 1;
        const std::uint64_t start = (r - 1) * size;
        const std::uint64_t want = r < last ? size : text_length - start;
        if (!document.has_record(static_cast<std::uint32_t>(r)))
            return std::unexpected(FormatError::truncated("PalmDoc text record"));
        const Bytes data = document.record(static_cast<std::uint32_t>(r), copied);
        std::size_t produced = 0;
        if (records->compressed) {
            auto n = decode_palmdoc_record(data, std::span(at_out, static_cast<std::size_t>(size)));
            if (!n) return std::unexpected(n.error());
            produced = *n;
        } else {
            if (data.size() > size)
                return std::unexpected(FormatError::damaged("PalmDoc record longer than its maximum size"));
            std::memcpy(at_out, data.data(), data.size());
            produced = data.size();
        }
        if (r < last ? produced != want : produced < want)
            return std::unexpected(FormatError::unsupported("PalmDoc text record shorter than its record size"));
        const std::uint64_t skip = at - start;
        const std::uint64_t take = std::min(to, start + want) - at;
        if (skip != 0) std::memmove(at_out, at_out + skip, static_cast<std::size_t>(take));
        at_out += take;
        at += take;
    }
    return {};
}

Result<void> read_deferred_text(const Document& document, std::uint64_t from, std::uint64_t to,
                                std::vector<std::uint8_t>& out) {
    const std::size_t old = out.size();
    out.resize(old + static_cast<std::size_t>(deferred_text_room(document, from, to)));
    auto r = read_deferred_text(document, from, to, std::span(out).subspan(old));
    out.resize(r ? old + static_cast<std::size_t>(to - from) : old);
    return r;
}

}  // namespace folivex::read::doc
