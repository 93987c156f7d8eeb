// A small writer of Palm databases for tests, fuzz seeds and benches: the
// container from a declarative description, record 0 of an iSilo document,
// PalmDoc files (stored or compressed by our own LZ77 compressor) and the
// bookmark record. Every field can be set, including wrong values.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "format/vocabulary.hpp"

namespace folivex::read {
using format::Section;
}

namespace folivex::testsupport {

using ByteVec = std::vector<std::uint8_t>;

// Appending big-endian fields to a byte vector.
struct ByteWriter {
    ByteVec bytes;
    ByteWriter& u8(std::uint8_t v);
    ByteWriter& be16(std::uint16_t v);
    ByteWriter& be32(std::uint32_t v);
    ByteWriter& raw(std::span<const std::uint8_t> b);
    ByteWriter& raw(std::string_view s);
    ByteWriter& zeros(std::size_t n);
};

ByteVec to_bytes(std::string_view s);

// A Palm database. `build` lays the records out after the record list, in
// order; the overrides let a test write a record list that lies.
struct PalmDb {
    std::string name = "Test";  // raw bytes, cut at 32; NUL-padded when shorter
    std::uint16_t attributes = 0;
    std::uint32_t created = 0;
    std::uint32_t modified = 0;
    std::string type = "SDoc";     // 4 bytes
    std::string creator = "SilX";  // 4 bytes
    std::vector<ByteVec> records;

    std::optional<std::uint16_t> record_count;          // written instead of records.size()
    std::optional<std::vector<std::uint32_t>> offsets;  // written instead of the real offsets

    ByteVec build() const;
};

// Record 0 of an iSilo document; fields at their offsets in the record.
struct ISiloRecord0 {
    std::array<std::uint8_t, 4> version{0x00, 0x80, 0x03, 0x00};
    std::uint16_t year = 2024;
    std::uint8_t month = 1, day = 2, hour = 3, minute = 4, second = 5;
    std::uint32_t text_length = 0;
    std::uint16_t blocks_per_record = 0, block_size = 0, page_count = 0;
    std::uint16_t closing_record = 1;   // offset 32
    std::uint16_t bookmark_record = 2;  // offset 34
    std::uint16_t encoding_flags = 0;
    std::uint16_t document_flags = 0;
    std::uint16_t charset_number = 2252;
    std::uint16_t link_name_records = 0;
    std::uint16_t property_directory = 0;
    std::uint16_t groups_record = 0;         // offset 132
    std::uint16_t second_groups_record = 0;  // offset 134
    std::uint16_t messages_record = 0;
    std::array<std::pair<std::uint16_t, std::uint16_t>, 18> sections{};  // (first record, count)
    std::pair<std::uint16_t, std::uint16_t>& section(read::Section s) { return sections[static_cast<std::size_t>(s)]; }
    std::size_t size = 212;  // bytes written (at least 4; fields past it are dropped)

    ByteVec build() const;
};

// A plain 8-byte closing record (an empty bookmark record).
ByteVec closing_record();

// An iSilo database: record 0, then `records` (numbered from 1). With no
// records given, two closing records follow so that record 0's defaults
// (closing record 1, bookmark record 2) name sound records.
PalmDb isilo_database(const ISiloRecord0& record0, std::vector<ByteVec> records = {});

// A bookmark record from its names (raw bytes) and positions.
struct BookmarkRecord {
    struct Entry {
        std::string name;
        std::uint32_t position;
    };
    std::vector<Entry> entries;
    ByteVec build() const;
};
// The same from its parts, for records that do not add up.
ByteVec bookmark_record_raw(std::uint16_t count, std::span<const std::uint8_t> name_block,
                            std::span<const std::uint32_t> positions);

// PalmDoc LZ77 of one record's text (the window never reaches into earlier
// records). Greedy matching; short, correct, not tuned.
ByteVec palmdoc_compress(std::span<const std::uint8_t> text);

// A PalmDoc file: the text cut into records of `record_size` bytes, stored
// (compression 1) or compressed (2). The overrides write record 0 values that
// disagree with the records.
struct PalmDocFile {
    std::string name = "Test";
    std::string creator = "REAd";
    std::uint32_t created = 0;
    std::uint32_t modified = 0;
    std::uint16_t compression = 2;
    std::uint16_t record_size = 4096;  // also written into record 0
    std::string text;
    std::optional<std::uint32_t> text_length;
    std::optional<std::uint16_t> text_records;
    std::optional<std::uint16_t> record_size_field;

    PalmDb database() const;
    ByteVec build() const { return database().build(); }
};

// PalmDoc record 0 from its fields.
ByteVec palmdoc_record0(std::uint16_t compression, std::uint32_t text_length, std::uint16_t text_records,
                        std::uint16_t record_size);

}  // namespace folivex::testsupport
