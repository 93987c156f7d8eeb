// Record-0 patch, bookmark replacement and the writer code page table.
#include "engine/conv/database.hpp"

#include <algorithm>

#include "platform/base/fault.hpp"

namespace folivex::conv::database {

// Maps a charset number to the flags and number that patch_record_zero writes. Several inputs can
// share one output: 3, 4 and 2252 give 2252. For 106 and 1015 a flag is set as well, and 1015 is
// written as 1013.
WriterCodePage writer_code_page(std::uint32_t mib) {
    switch (mib) {
        case 3:
        case 4:
        case 2252:
            return {0, 2252};
        case 10:
        case 2253:
            return {0, 2253};
        case 12:
        case 2254:
            return {0, 2254};
        case 11:
        case 2255:
            return {0, 2255};
        case 57:
        case 113:
        case 2025:
            return {0, 2025};
        case 2026:
        case 2101:
            return {0, 2026};
        case 106:
            return {FLAG_UTF8, 106};
        case 1015:
            return {FLAG_UTF16, 1013};
        default:
            // An unlisted number goes through without a flag, cut to its low 16 bits.
            return {0, static_cast<std::uint16_t>(mib)};
    }
}

engine::EngineResult<void> replace_bookmark_record(std::vector<Record>& records, std::optional<Record> bookmark) {
    if (!bookmark) return {};
    // The bookmark takes the place of the closing record, so the record count stays the same. With
    // no bookmark the records are not even checked.
    if (records.empty() || !std::ranges::equal(records.back(), CLOSING_RECORD))
        return std::unexpected(engine::EngineError::internal(
            "conv/database: bookmark record", "the last record is not the closing record the writer ends with"));
    records.back() = std::move(*bookmark);
    return {};
}

void patch_record_zero(Record& record0, WriterCodePage code_page, std::uint8_t byte52) {
    // The highest byte written is 59. Both two-byte fields are big-endian: 2252 (0x08CC) puts 08
    // at 58 and CC at 59.
    if (record0.size() < 60) fault("record 0 is shorter than its encoding fields");
    record0[36] = static_cast<std::uint8_t>(code_page.flags >> 8);
    record0[37] = static_cast<std::uint8_t>(code_page.flags & 0xFF);
    record0[52] = byte52;
    record0[53] = 0;
    record0[58] = static_cast<std::uint8_t>(code_page.mib >> 8);
    record0[59] = static_cast<std::uint8_t>(code_page.mib & 0xFF);
}

}  // namespace folivex::conv::database
