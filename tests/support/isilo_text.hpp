// Writers of iSilo text records (04 00) for tests: from a text, coded with
// the test Huffman encoder, or from hand-made models and blocks to show
// damage.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace folivex::testsupport {

using ByteVec = std::vector<std::uint8_t>;

// One block as stored in the record: coded words, or text followed by its
// pad bytes; `flag` is its block flag (0x04 | pad for a stored block).
struct StoredBlock {
    ByteVec bytes;
    std::uint8_t flag = 0;
};

// A stored block of `text`, padded to a multiple of four.
StoredBlock stored_block(std::span<const std::uint8_t> text);

// A 04 00 record of the given model bytes and blocks. The header length is
// the least that holds the blocks, or `header_words` when given (blocks past
// the given ones are then empty).
ByteVec text_record_bytes(std::span<const std::uint8_t> model, std::span<const StoredBlock> blocks,
                          std::optional<std::uint16_t> header_words = std::nullopt);

// A 04 00 record of up to 32 768 bytes of text in blocks of 4096, all coded
// with one model; the blocks whose bit is set in `stored_mask` are stored.
ByteVec text_record(std::span<const std::uint8_t> text, std::uint8_t stored_mask = 0);

// The text records of a whole text (one per 32 768 bytes; none for an empty
// text), each as text_record makes it with `stored_mask`.
std::vector<ByteVec> text_records(std::span<const std::uint8_t> text, std::uint8_t stored_mask = 0);

}  // namespace folivex::testsupport
