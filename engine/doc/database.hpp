// The driver's last steps on the written records: the bookmark record in
// place of the closing record, the encoding fields of record 0, and the Palm
// database image.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/error.hpp"
#include "format/vocabulary.hpp"
#include "format/write/palmdb.hpp"
#include "format/write/text_records.hpp"

namespace folivex::doc::database {

using Record = std::vector<std::uint8_t>;

// Encoding flags and the MIBenum written for a document charset.
struct WriterCodePage {
    std::uint16_t flags = 0;
    std::uint16_t mib = 0;
    friend bool operator==(const WriterCodePage&, const WriterCodePage&) = default;
};

inline constexpr std::uint16_t FLAG_UTF8 = format::encoding_flag::UTF8;
inline constexpr std::uint16_t FLAG_UTF16 = format::encoding_flag::UTF16BE;
inline constexpr std::array<std::uint8_t, 8> CLOSING_RECORD{0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

WriterCodePage writer_code_page(std::uint32_t charset);

// Puts the bookmark record in place of the last record, which must be the
// closing record; without a bookmark record the list is left unchanged.
engine::EngineResult<void> replace_bookmark_record(std::vector<Record>& records, std::optional<Record> bookmark);

// Writes the encoding flags at 36, the assembly's depth flags at 52, a
// zero at 53 (nothing of the assembly feeds it) and the MIBenum at 58.
void patch_record_zero(Record& record0, WriterCodePage code_page, std::uint8_t depth_flags);

// The database image; empty bytes past 65 535 records or 32-bit offsets.
// Stored text records the writer left out of the list (`placed`) are
// written straight into it. `storage`: a spent buffer the image may take
// (write::palmdb::serialise says why).
write::palmdb::Database serialise(std::string_view name, std::span<const Record> records,
                                  const write::text_records::PlacedText* placed = nullptr,
                                  std::vector<std::uint8_t> storage = {});

}  // namespace folivex::doc::database
