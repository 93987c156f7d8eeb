// What record 0 of a document says, as the reading side keeps it: the
// header copied from the container and record 0, and where a PalmDoc's text
// lies in its records. Shared by opening and the PalmDoc reader.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "format/read/palm_database.hpp"
#include "format/vocabulary.hpp"

namespace folivex::read {

using Bytes = std::span<const std::uint8_t>;

// A calendar date and time without time zone; all zero means none.
struct CalendarDate {
    std::uint16_t year = 0;
    std::uint8_t month = 0;
    std::uint8_t day = 0;
    std::uint8_t hour = 0;
    std::uint8_t minute = 0;
    std::uint8_t second = 0;
    friend bool operator==(const CalendarDate&, const CalendarDate&) = default;
};

struct SectionRange {
    std::uint16_t first_record = 0;
    std::uint16_t record_count = 0;
    friend bool operator==(const SectionRange&, const SectionRange&) = default;
};

// The format's sections, under the reading library's names.
using format::Section;
using format::SECTION_COUNT;

struct DocumentHeader {
    std::string name;  // UTF-8
    palm::TypeCreator type_creator{};
    CalendarDate date;
    std::array<SectionRange, SECTION_COUNT> sections{};
    std::uint32_t created = 0;
    std::uint32_t modified = 0;
    std::uint32_t record_count = 0;
    std::uint32_t text_length = 0;
    std::uint16_t closing_record = 0;
    std::uint16_t bookmark_record = 0;
    std::uint16_t attributes = 0;
    // Kept as the writer filled them; the reader does not rely on any of
    // blocks_per_record, block_size, page_count, link_name_records and
    // messages_record.
    std::uint16_t blocks_per_record = 0;  // text blocks in a full text record (8)
    std::uint16_t block_size = 0;         // bytes of text in a full block (4096)
    std::uint16_t page_count = 0;         // held at 0xFFFF when larger
    std::uint16_t encoding_flags = 0;
    std::uint16_t document_flags = 0;
    std::uint16_t charset_number = 0;     // IANA MIBenum
    std::uint16_t link_name_records = 0;  // 04 10 records in the name section
    std::uint16_t property_directory = 0;
    std::uint16_t messages_record = 0;  // 0: none
    const SectionRange& section(Section s) const { return sections[static_cast<std::size_t>(s)]; }
    friend bool operator==(const DocumentHeader&, const DocumentHeader&) = default;
};

// Where the text of a PalmDoc lies in its records 1..text_records: every
// record but the last holds record_text bytes of it, as every maker writes
// them (reading a document's text this way checks that).
struct PalmDocRecords {
    bool compressed = false;  // PalmDoc LZ77; stored otherwise
    std::uint32_t record_text = 0;
    std::uint32_t text_records = 0;
    // Read as UTF-8 before the text was seen (PalmDocText::DeferredUtf8): a
    // search checks, as it decodes, that the text is well-formed UTF-8.
    bool utf8_unchecked = false;
    friend bool operator==(const PalmDocRecords&, const PalmDocRecords&) = default;
};

}  // namespace folivex::read
