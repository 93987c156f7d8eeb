// Text records of an iSilo document and their decompression: the 04 00 record
// header, the per-record Huffman model, and the DEFLATE-like decoding of its
// blocks. The same model reader and block decoder serve the name chunks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "format/read/format_error.hpp"

namespace folivex::read::inflate {

using Bytes = std::span<const std::uint8_t>;

// Text records hold 32 768 bytes of text in up to eight blocks of 4096.
inline constexpr std::uint32_t RECORD_TEXT = 32768;
inline constexpr std::uint32_t BLOCK_TEXT = 4096;
inline constexpr std::uint32_t MAX_BLOCKS = 8;

struct TextRecordHeader {
    Bytes record;
    Bytes model;
    std::uint8_t block_count = 0;
    std::array<std::uint32_t, 9> offsets{};  // byte offsets; those past block_count + 1 are zero
    std::array<std::uint8_t, 8> flags{};     // those past block_count are zero

    bool stored(std::size_t i) const { return (flags[i] & 0x04) != 0; }
};

// A two-level decoding table: 1024 primary entries indexed by the next ten
// bits of the stream, then the second-level tables, all of one size
// (2^(L - 10) with L the longest code in use). Entry layout, see inflate.cpp.
struct DecodeTable {
    std::vector<std::uint32_t> entries;
    std::uint32_t sub_mask = 0;
};

struct TextModel {
    DecodeTable literal_table;
    DecodeTable distance_table;
};

Result<TextRecordHeader> parse_text_record_header(Bytes record);

Result<TextModel> read_model(Bytes model);

// The same into `model`, whose tables' storage is reused; on failure its
// tables are left in no useful state.
Result<void> read_model(Bytes model, TextModel& into);

// Decodes one coded segment into `window` and returns the number of bytes
// produced. `overflow_phrase` must be a string literal: it becomes the phrase
// of the Damaged error raised when the output would not fit the window.
Result<std::size_t> inflate_block(const TextModel& model, Bytes coded, std::span<std::uint8_t> window,
                                  std::string_view overflow_phrase);

// The text of stored block i (i < block_count, stored), in the record's bytes.
Result<Bytes> stored_block(const TextRecordHeader& header, std::size_t i);

// Appends the text of block i (i < 8) to `out`; on failure `out` is left as it
// was. A block past the header's count or an empty block appends nothing.
Result<void> decode_block(const TextModel& model, const TextRecordHeader& header, std::size_t i,
                          std::vector<std::uint8_t>& out);

// Reads the record's model once and appends its blocks in order, stopping at
// the first failure (the blocks decoded before it stay in `out`).
Result<void> decode_record(const TextRecordHeader& header, std::vector<std::uint8_t>& out);

// One step over a list of coded name-chunk segments: decodes `segment` into
// the caller's scratch window and returns the bytes produced. On failure the
// error goes into `error` (when it holds none yet) and nullopt ends the list.
std::optional<std::vector<std::uint8_t>> inflate_segments(const TextModel& model, Bytes segment,
                                                          std::span<std::uint8_t> scratch,
                                                          std::optional<FormatError>& error);

}  // namespace folivex::read::inflate
