// A small canonical Huffman encoder for tests: LZ77 tokens, length-limited
// code lengths, and the bit strings of a model (the code-length part of a
// dynamic DEFLATE header) and of coded blocks, laid out as the 32-bit
// big-endian words that text records and name chunks store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace folivex::testsupport::huffman {

using Bytes = std::span<const std::uint8_t>;

// A bit string, first bit in the least significant bit of the first byte
// (the bit order of RFC 1951).
class BitWriter {
public:
    // The `count` low bits of `value`, least significant first.
    void put(std::uint32_t value, unsigned count);
    // A Huffman code, most significant bit first (stored bit-reversed).
    void put_code(std::uint32_t code, unsigned length);
    void append(const BitWriter& other);

    std::size_t bit_count() const { return bits_; }
    // The bits packed into bytes, the last byte completed with zero bits.
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    // The bits as stored in a document: bytes padded with zeros to a multiple
    // of four, each group of four reversed (a 32-bit big-endian word whose
    // least significant bit comes first).
    std::vector<std::uint8_t> words() const;

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t bits_ = 0;
};

struct Token {
    std::uint16_t length = 0;    // 0: a literal
    std::uint16_t distance = 0;  // 1 .. 32768 for a match
    std::uint8_t literal = 0;
};

// Greedy LZ77 over one piece; matches never reach before its start.
std::vector<Token> find_matches(Bytes text, bool use_matches = true);

// Code lengths of at most `limit` bits for the given frequencies (0 for
// unused symbols; a single used symbol gets length 1).
std::vector<std::uint8_t> limited_lengths(std::span<const std::uint32_t> freq, unsigned limit);

// Canonical codes (RFC 1951 3.2.2) of a list of lengths.
std::vector<std::uint32_t> canonical_codes(std::span<const std::uint8_t> lengths);

// Lengths of the literal/length alphabet (257 to 288 entries) and of the
// distance alphabet (1 to 32 entries).
struct Code {
    std::vector<std::uint8_t> literal_lengths;
    std::vector<std::uint8_t> distance_lengths;
};

// One code for several token lists (one model shared by the blocks of a
// record); always decodable by zlib as well.
Code build_code(std::span<const std::vector<Token>> blocks);

// The model's bits: HLIT, HDIST, HCLEN, the code-length code and the
// run-length coded lengths.
BitWriter write_model(const Code& code);
// A coded block: its tokens and the end-of-block code.
BitWriter write_block(const Code& code, std::span<const Token> tokens);

// One model and one coded segment per piece.
struct Encoded {
    BitWriter model;
    std::vector<BitWriter> blocks;
};
Encoded encode(std::span<const Bytes> pieces, bool use_matches = true);

// The raw DEFLATE stream of one model and one block: the bits BFINAL = 1 and
// BTYPE = 2, then the model's and the block's bits end to end.
std::vector<std::uint8_t> deflate_stream(const BitWriter& model, const BitWriter& block);

}  // namespace folivex::testsupport::huffman
