// The walk over a document's text records: where a text offset lies (which
// record, which block, how far in), the records of section 0 in order, and
// the text of one block.
// The text is cut into records of 32 768 bytes, each of up to eight blocks of
// 4096; a PalmDoc's text, decoded whole at opening, is cut the same way.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "format/read/format_error.hpp"
#include "format/read/inflate.hpp"

namespace folivex::read {
class Document;
}

namespace folivex::read::text_records {

using inflate::BLOCK_TEXT;
using inflate::Bytes;
using inflate::MAX_BLOCKS;
using inflate::RECORD_TEXT;

// Where a text offset lies. `record` counts text records from the first of
// section 0 (not a database record number); `block` is the block within that
// record (0..7) and `in_block` the offset within the block.
struct TextPosition {
    std::uint64_t record = 0;
    std::uint32_t block = 0;
    std::uint32_t in_block = 0;
    friend bool operator==(const TextPosition&, const TextPosition&) = default;
};

constexpr TextPosition position_of(std::uint64_t offset) {
    return {offset / RECORD_TEXT, static_cast<std::uint32_t>(offset % RECORD_TEXT / BLOCK_TEXT),
            static_cast<std::uint32_t>(offset % BLOCK_TEXT)};
}
constexpr std::uint64_t record_start(std::uint64_t record) { return record * RECORD_TEXT; }

// The number of text records: section 0's record count for an iSilo
// document, the text length over 32 768 rounded up for a PalmDoc.
std::uint32_t record_count(const Document& document);

// The bytes of text record `record` of an iSilo document, found through the
// first record of section 0. Only the database bounds it (section 0's record
// count is the caller's to check, as callers differ in what they say): past
// the last record gives Damaged "text record past the last record".
Result<Bytes> record_bytes(const Document& document, std::uint64_t record);

// The parsed header of text record `record` (as `record_bytes`).
Result<inflate::TextRecordHeader> record_header(const Document& document, std::uint64_t record);

// Calls fn(record, header) for the text records [first, end) of an iSilo
// document in order, stopping at the first failure, its own or fn's.
// fn returns Result<void>.
template <class Fn>
Result<void> for_each_record(const Document& document, std::uint64_t first, std::uint64_t end, Fn&& fn) {
    for (std::uint64_t r = first; r < end; ++r) {
        auto header = record_header(document, r);
        if (!header) return std::unexpected(header.error());
        if (auto done = fn(r, *header); !done) return done;
    }
    return {};
}

// Appends the text of block b of text record r (counted from the first record
// of section 0); the model is rebuilt on every call.
Result<void> read_text_record(const Document& document, std::uint32_t r, std::uint32_t b,
                              std::vector<std::uint8_t>& out);

}  // namespace folivex::read::text_records
