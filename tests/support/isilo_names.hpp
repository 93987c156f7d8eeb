// Writers of iSilo name records for tests: name entries, name chunks, and
// whole 04 0f (exported page names and anchors) and 04 10 (link names)
// records with their chunks stored or coded by the test Huffman encoder.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/palmdb.hpp"

namespace folivex::testsupport {

// A length prefix (one byte below 0x80, else two), the bytes and a NUL.
ByteVec name_entry(std::string_view name);

// A chunk: kind, a byte, the entry count, the rest of a header of
// `header_length` bytes, the values (`value_width` 2 or 4 bytes), the names.
ByteVec name_chunk(std::uint8_t kind, std::size_t header_length, std::span<const std::uint32_t> values,
                   std::size_t value_width, std::span<const std::string> names);

// One chunk list of a name record: its chunks as decoded bytes, written coded
// with one model for the list (`coded`) or stored. A stored chunk whose length
// is a multiple of four gets one more byte, as that length would mean coded.
struct ChunkList {
    std::vector<ByteVec> chunks;
    bool coded = false;
};

// A name record of kind 0x0f (two lists) or 0x10 (three lists); `header` is
// written from offset 4 (10 or 12 bytes; byte 4 is set to the header length).
ByteVec name_record(std::uint8_t kind, std::span<const std::uint8_t> header, std::span<const ChunkList> lists);

// An 04 0f record of pages and their anchors (the empty anchor names the
// page itself). `pages_per_chunk` cuts the lists into several chunks.
struct ExportedNames {
    struct Page {
        std::string name;
        std::vector<std::pair<std::string, std::uint32_t>> anchors;
    };
    std::vector<Page> pages;
    bool coded = false;
    std::size_t pages_per_chunk = 1000;
    std::optional<std::pair<std::uint16_t, std::uint16_t>> keys = std::nullopt;  // default: the range of the page names' keys
    ByteVec build() const;
};

// An 04 10 record: documents with their link counts, pages with theirs, and
// the anchor names of the links in link-number order.
struct LinkNamesSpec {
    std::uint32_t first_link = 0;
    std::vector<std::pair<std::string, std::uint16_t>> documents;
    std::vector<std::pair<std::string, std::uint16_t>> pages;
    std::vector<std::string> anchors;
    bool coded = false;
    ByteVec build() const;
};

// The name key of a page name, as the reader computes it (through zlib's CRC-32).
std::uint16_t name_key_of(std::string_view name);

}  // namespace folivex::testsupport
