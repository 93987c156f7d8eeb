// Record-0 patch, bookmark replacement and the writer code page table.
#include "engine/doc/database.hpp"

#include <algorithm>

#include "format/vocabulary.hpp"
#include "platform/base/bytes.hpp"
#include "platform/base/fault.hpp"

namespace folivex::doc::database {

WriterCodePage writer_code_page(std::uint32_t charset) {
    using format::Charset;
    const auto plain = [](Charset c) { return WriterCodePage{0, format::mib(c)}; };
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
    records.back() = std::move(*bookmark);
    return {};
}

void patch_record_zero(Record& record0, WriterCodePage code_page, std::uint8_t depth_flags) {
    namespace r0 = format::record0;
    if (record0.size() < r0::CHARSET_NUMBER + 2) fault("record 0 is shorter than its encoding fields");
    bytes::put16(record0, r0::ENCODING_FLAGS, code_page.flags);
    record0[r0::DEPTH_FLAGS] = depth_flags;
    record0[r0::DEPTH_FLAGS_PAD] = 0;
    bytes::put16(record0, r0::CHARSET_NUMBER, code_page.mib);
}

}  // namespace folivex::doc::database
