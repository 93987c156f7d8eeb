// Text compression as the reader's decoder takes it: LZ77 matching inside one
// block, one set of RFC 1951 Huffman codes per record (the "model"), coded
// blocks without block headers, and 4-byte segment padding. The output is
// fixed bit for bit; see deflate.cpp for the choices that make it so.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace folivex::write::deflate {

using Bytes = std::span<const std::uint8_t>;

inline constexpr std::size_t LITERAL_SYMBOLS = 286;
inline constexpr std::size_t DISTANCE_SYMBOLS = 30;
inline constexpr std::size_t LENGTH_SYMBOLS = 19;
inline constexpr unsigned MAX_CODE_BITS = 15;
inline constexpr unsigned MAX_LENGTH_CODE_BITS = 7;

// One LZ77 token: a literal byte (length 0), or a match of length 3..258 at
// distance 1..block length - 1.
struct Token {
    std::uint16_t length = 0;
    std::uint16_t value = 0;  // the literal byte, or the match distance

    static constexpr Token literal(std::uint8_t b) { return {0, b}; }
    static constexpr Token match(std::uint16_t length, std::uint16_t distance) { return {length, distance}; }
    constexpr bool is_literal() const { return length == 0; }
    friend bool operator==(const Token&, const Token&) = default;
};

// The codes one record's blocks share. Codes are stored bit-reversed, ready
// to be written least significant bit first.
struct RecordCodes {
    std::array<std::uint8_t, LITERAL_SYMBOLS> literal_lengths{};
    std::array<std::uint16_t, LITERAL_SYMBOLS> literal_codes{};
    std::array<std::uint8_t, DISTANCE_SYMBOLS> distance_lengths{};
    std::array<std::uint16_t, DISTANCE_SYMBOLS> distance_codes{};
};

// A code-length symbol 0..18 with its extra bits.
struct LengthCode {
    std::uint8_t symbol = 0;
    std::uint8_t extra = 0;
    std::uint8_t extra_bits = 0;
    friend bool operator==(const LengthCode&, const LengthCode&) = default;
};

// Consecutive slices of `size` bytes, the last one shorter; none for no bytes.
std::vector<Bytes> chunks(Bytes bytes, std::size_t size);

// The search tables of one block, kept between blocks so that no block
// allocates: the heads are stamped with a per-block epoch instead of cleared.
class MatchFinder {
public:
    MatchFinder();
    // The token list of one block (at most 65 536 bytes).
    void find_matches(Bytes block, std::vector<Token>& out);

private:
    struct Match {
        std::uint32_t length = 0;
        std::uint32_t distance = 0;
    };
    void begin(Bytes block);
    void insert(std::uint32_t p);
    Match longest_match(std::uint32_t p) const;
    std::uint32_t head_of(std::uint32_t hash) const;

    Bytes block_;
    // Per hash: the block's epoch in the high 16 bits, the position + 1 of
    // the latest insertion in the low 16; an entry of another epoch is empty.
    std::vector<std::uint32_t> head_;
    std::vector<std::uint16_t> chain_;  // previous position + 1 with the same hash, 0 for none
    std::uint32_t epoch_ = 0;           // 1..65535
};

std::vector<Token> find_matches(Bytes block);

// Counts every block's tokens plus one end code per block, then builds both
// codes (limit 15).
RecordCodes count_symbols(std::span<const std::vector<Token>> blocks);

// Huffman code lengths of n symbols (counts taken modulo 65 536) limited to
// `limit` bits.
std::vector<std::uint8_t> code_lengths(std::span<const std::uint16_t> counts, unsigned limit);

// Canonical codes, each bit-reversed within its length; 0 for length 0.
std::vector<std::uint16_t> canonical_codes(std::span<const std::uint8_t> lengths);

// The code-length symbols of at least two lengths; fewer is an internal fault.
std::vector<LengthCode> run_length_codes(std::span<const std::uint8_t> lengths);

// The model bit string, least significant bit first, last byte zero-filled.
std::vector<std::uint8_t> build_model(const RecordCodes& codes);

// One block's tokens and the end code, least significant bit first.
std::vector<std::uint8_t> code_block(const RecordCodes& codes, std::span<const Token> tokens);
void code_block(const RecordCodes& codes, std::span<const Token> tokens, std::vector<std::uint8_t>& out);

// Appends (4 - (offset + length) mod 4) mod 4 pad bytes derived from the
// segment itself; answers the pad count.
unsigned pad_segment(std::vector<std::uint8_t>& segment, std::uint64_t offset);

// Reverses the bytes of each 4-byte group (the length is a multiple of 4).
void reverse_words(std::span<std::uint8_t> bytes);

}  // namespace folivex::write::deflate
