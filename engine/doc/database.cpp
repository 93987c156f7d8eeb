// Record-0 patch, bookmark replacement and the writer code page table.
#include "engine/doc/database.hpp"

#include <algorithm>

#include "format/vocabulary.hpp"
#include "platform/base/bytes.hpp"
#include "platform/base/fault.hpp"

namespace folivex::doc::database {

// Turns a document's charset into the encoding fields of record 0, swaps the bookmark record into
// the list and hands the finished records to the Palm database writer. What writer_code_page
// answers is what patch_record_zero stores. The patch and the swap change records in place, so
// both have to come before serialise, which only reads the list.
WriterCodePage writer_code_page(std::uint32_t charset) {
    using format::Charset;
    const auto plain = [](Charset c) { return WriterCodePage{0, format::mib(c)}; };
    // A value wider than 16 bits skips the switch and keeps only its low half, with no flags:
    // 0x10003 gives mib 3.
    if (charset > 0xFFFF) return {0, static_cast<std::uint16_t>(charset)};
    switch (static_cast<Charset>(charset)) {
        case Charset::UsAscii:
        case Charset::Iso8859_1:
        case Charset::Windows1252:
            return plain(Charset::Windows1252);
        case Charset::Iso8859_7:
        case Charset::Windows1253:
            return plain(Charset::Windows1253);
        case Charset::Iso8859_9:
        case Charset::Windows1254:
            return plain(Charset::Windows1254);
        case Charset::Iso8859_8:
        case Charset::Windows1255:
            return plain(Charset::Windows1255);
        case Charset::Gb2312_80:
        case Charset::Gbk:
        case Charset::Gb2312:
            return plain(Charset::Gb2312);
        case Charset::Big5:
        case Charset::Big5Hkscs:
            return plain(Charset::Big5);
        case Charset::Utf8:
            return {FLAG_UTF8, format::mib(Charset::Utf8)};
        case Charset::Utf16:
            return {FLAG_UTF16, format::mib(Charset::Utf16Be)};
        default:
            return {0, static_cast<std::uint16_t>(charset)};
    }
}

engine::EngineResult<void> replace_bookmark_record(std::vector<Record>& records, std::optional<Record> bookmark) {
    if (!bookmark) return {};
    if (records.empty() || !std::ranges::equal(records.back(), CLOSING_RECORD))
        return std::unexpected(engine::EngineError::internal(
            "doc/database: bookmark record", "the last record is not the closing record the writer ends with"));
    // The new record takes the closing record's slot, so the record count and the numbers of
    // earlier records stay the same.
    records.back() = std::move(*bookmark);
    return {};
}

void patch_record_zero(Record& record0, WriterCodePage code_page, std::uint8_t depth_flags) {
    namespace r0 = format::record0;
    // One check covers all the writes below, since the charset number lies furthest in: at 58 it
    // needs 60 bytes, past the fields at 36, 52 and 53.
    if (record0.size() < r0::CHARSET_NUMBER + 2) fault("record 0 is shorter than its encoding fields");
    bytes::put16(record0, r0::ENCODING_FLAGS, code_page.flags);
    record0[r0::DEPTH_FLAGS] = depth_flags;
    record0[r0::DEPTH_FLAGS_PAD] = 0;
    bytes::put16(record0, r0::CHARSET_NUMBER, code_page.mib);
}

write::palmdb::Database serialise(std::string_view name, std::span<const Record> records,
                                  const write::text_records::PlacedText* placed, std::vector<std::uint8_t> storage) {
    if (placed == nullptr) return write::palmdb::serialise(name, records, nullptr, std::move(storage));
    namespace tr = write::text_records;
    const std::span<const std::uint8_t> text = placed->text;
    write::palmdb::PlacedRecords run;
    run.first = placed->first;
    // A text of two and a half RECORD_TEXT gives three sizes, the last for the half; an empty text
    // gives none.
    for (std::size_t at = 0; at < text.size(); at += tr::RECORD_TEXT)
        run.sizes.push_back(tr::stored_record_size(std::min(tr::RECORD_TEXT, text.size() - at)));
    // The lambda copies the span, not the text, so the bytes behind placed->text must outlive its
    // calls.
    run.write = [text](std::span<std::uint8_t> room) { tr::write_stored_records_into(text, room); };
    return write::palmdb::serialise(name, records, &run, std::move(storage));
}

}  // namespace folivex::doc::database
