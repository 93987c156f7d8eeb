// PalmDoc files: record 0, the whole text decoded at opening (stored or PalmDoc
// LZ77) or left in its records, its cutting into pages at line ends, and Palm
// dates.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "format/read/document_header.hpp"
#include "format/read/format_error.hpp"
#include "format/read/palm_database.hpp"
#include "platform/base/large_memory.hpp"

namespace folivex::read::doc {

struct PalmDocContents {
    DocumentHeader header;
    ByteBuffer text;  // exactly header.text_length bytes
    std::vector<std::uint32_t> page_starts;
    // What the reading put up with (for the log): a text shorter than
    // record 0 says, whose header then gives the length there is.
    std::vector<std::string> notes;
};

// What record 0 says, checked as opening checks it, with no text decoded:
// the header and where the text lies in the records.
struct PalmDocLayout {
    DocumentHeader header;
    PalmDocRecords records;
};

// `record_offsets` as `palm::record_offsets` gives them (n + 1 entries).
Result<PalmDocLayout> read_palmdoc_layout(const palm::PalmHeader& palm_header, Bytes file,
                                          const palm::RecordOffsets& record_offsets);

// `record_offsets` as `palm::record_offsets` gives them (n + 1 entries).
Result<PalmDocContents> read_palmdoc(const palm::PalmHeader& palm_header, Bytes file,
                                     const palm::RecordOffsets& record_offsets);

// Decodes one PalmDoc LZ77 record into `window`, whose size is the most the
// record may produce; writes nothing past it. Returns the bytes produced.
Result<std::size_t> decode_palmdoc_record(Bytes record, std::span<std::uint8_t> window);

// The same from the token at `in_at`, the text before it (`out_at` bytes)
// taken to be what `window` holds there: a point the walk gave
// (RecordBytes::resume_in and resume_out) with the record's own text before
// it gives the record's text, and the same length or error as a whole
// decoding. With other bytes put before it, back-references copy those.
Result<std::size_t> decode_palmdoc_record_from(Bytes record, std::size_t in_at, std::size_t out_at,
                                               std::span<std::uint8_t> window);

// What a PalmDoc LZ77 record gives, found from its tokens alone, nothing
// written: its length, and whether a raw byte (one announced by 0x01..0x08)
// is in `wanted`, or at least 0x80, and where the first of each lies in the
// text. Every byte at least 0x80 of a record's text is one of its raw bytes:
// back-references copy from the record's own text and the other tokens give
// bytes below 0x80; so the first raw byte of a kind is also the first byte
// of that kind in the text. Fails exactly where `decode_palmdoc_record` into
// a window of `limit` bytes fails, with the same error.
//
// With `until_high`, the walk stops at the first raw run holding a byte at
// least 0x80 (`stopped`): a caller that decodes every such record anyway
// needs no more of it. Its length, and whether a wanted byte follows, are
// then unknown, and a flaw past that point goes unseen (decoding finds it).
struct RecordBytes {
    std::size_t length = 0;
    bool wanted = false;
    bool high = false;
    bool stopped = false;
    std::size_t first_wanted = 0;  // when `wanted`
    std::size_t first_high = 0;    // when `high`
    // When `stopped`: a token of the record at or before the first byte at
    // least 0x80 (its offset in the record, and the text before it), every
    // token before it sound: decoding may resume there (see
    // decode_palmdoc_record_from).
    std::size_t resume_in = 0;
    std::size_t resume_out = 0;
};
Result<RecordBytes> scan_palmdoc_record(Bytes record, std::size_t limit, const std::array<bool, 256>& wanted,
                                        bool until_high = false);
namespace detail {
// The same walk without 256-bit vectors, whatever the processor offers:
// tests hold the wider form to its answers.
Result<RecordBytes> scan_palmdoc_record_narrow(Bytes record, std::size_t limit, const std::array<bool, 256>& wanted,
                                               bool until_high = false);
}  // namespace detail

// Page starts: pages of at most 65 536 bytes, ending after a line feed where
// one lies in the second half of that span. In UTF-8 text a page cut
// without a line feed ends before the character the cut would split.
std::vector<std::uint32_t> palmdoc_page_starts(Bytes text, bool utf8 = false);

// A PalmDoc names no charset: its text is read as UTF-8 when it is valid
// UTF-8 holding at least one multi-byte sequence, else as windows-1252.
bool palmdoc_text_is_utf8(Bytes text);

// Seconds since 1904-01-01 00:00:00 as a proleptic Gregorian date; 0 gives all zero.
CalendarDate palm_date(std::uint32_t seconds);

inline constexpr std::uint32_t PALMDOC_PAGE_MAX = 65536;
inline constexpr std::uint16_t PALMDOC_CHARSET = 2252;      // windows-1252
inline constexpr std::uint16_t PALMDOC_UTF8_CHARSET = 106;  // UTF-8

}  // namespace folivex::read::doc
