// Text compression as the reader's decoder takes it: LZ77 matching inside one
// block, one set of RFC 1951 Huffman codes per record (the "model"), coded
// blocks without block headers, and 4-byte segment padding. The output is
// fixed bit for bit; see deflate.cpp for the choices that make it so.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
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

// Symbol counts of the blocks of one record, the end codes included; taken
// modulo 65 536.
struct SymbolCounts {
    std::array<std::uint16_t, LITERAL_SYMBOLS> literals{};
    std::array<std::uint16_t, DISTANCE_SYMBOLS> distances{};
};

// The search tables of one block, kept between blocks so that no block
// allocates. The tables are allocated, not filled, when the finder is made:
// each block fills what it reads, so memory a block never reaches is never
// touched. The per-hash tables are not cleared between blocks either: each
// block numbers its positions past the last block's (see `base_`), so what an
// earlier block left reads as stale.
class MatchFinder {
public:
    // Room for blocks of up to `max_block` bytes (at most 32 768); a longer
    // block grows the tables.
    explicit MatchFinder(std::size_t max_block = 32768);
    // Appends the token list of one block (at most 32 768 bytes); with
    // `counts`, adds the block's symbols and its end code to them.
    void find_matches(Bytes block, std::vector<Token>& out, SymbolCounts* counts = nullptr);
    // The same into `out`, which has room for one token per byte of the
    // block; answers the tokens written. Allocates nothing when the block
    // fits the finder's room.
    std::size_t find_matches_into(Bytes block, Token* out, SymbolCounts* counts = nullptr);

private:
    void begin(Bytes block);
    // Puts every position of the block on its chains, in order, hashing
    // each as it goes.
    void link_chains();

    using Table = std::unique_ptr<std::uint16_t[]>;

    Bytes block_;
    // Links name position p of the current block as base_ + p + 1; a link
    // of base_ or less was left by an earlier block and ends a chain. The
    // next block starts past this one's last link, until 16 bits run out:
    // then the per-hash tables are cleared and numbering starts again at 0.
    std::uint32_t base_ = 0;
    std::uint32_t next_base_ = 0;
    // The chains of the three-byte hash that defines the candidates and
    // their limit, and of a hash of four bytes that holds every candidate
    // able to beat a match of three. Links are 16 bits: they stay in cache.
    // Per three-byte hash, one word: the latest link in its low half and
    // the positions of this block linked with it in its high half, read and
    // written together while a block is linked.
    std::unique_ptr<std::uint32_t[]> heads_;
    Table head4_;           // per four-byte hash: the latest link
    std::size_t room_ = 0;  // the positions the per-position tables hold
    // The per-position tables, room_ entries each. Per position, one word:
    // the previous link with the same three-byte hash in its low half, and
    // how many earlier positions of the block have that hash in its high
    // half; it is the position's head word as it found it (less a stale
    // count), stored whole. Beside it, the previous link with the same
    // four-byte hash, walked most by the search, so kept dense.
    std::unique_ptr<std::uint32_t[]> words_;
    Table chain4_;
    std::uint32_t* words() const { return words_.get(); }
    std::uint16_t* chain4() const { return chain4_.get(); }
};

std::vector<Token> find_matches(Bytes block);

// Counts every block's tokens plus one end code per block, then builds both
// codes (limit 15).
RecordCodes count_symbols(std::span<const std::vector<Token>> blocks);
// Both codes of the counted symbols (limit 15).
RecordCodes record_codes(const SymbolCounts& counts);

// Huffman code lengths of n symbols (counts taken modulo 65 536) limited to
// `limit` bits.
std::vector<std::uint8_t> code_lengths(std::span<const std::uint16_t> counts, unsigned limit);
// The same into `out` (n bytes) for at most LITERAL_SYMBOLS symbols, on the
// stack: nothing is allocated.
void code_lengths_into(std::span<const std::uint16_t> counts, unsigned limit, std::uint8_t* out);

// Canonical codes, each bit-reversed within its length; 0 for length 0.
std::vector<std::uint16_t> canonical_codes(std::span<const std::uint8_t> lengths);

// The code-length symbols of at least two lengths; fewer is an internal fault.
std::vector<LengthCode> run_length_codes(std::span<const std::uint8_t> lengths);

// The model bit string, least significant bit first, last byte zero-filled.
std::vector<std::uint8_t> build_model(const RecordCodes& codes);
// The most bytes a model takes: the three counts, 19 three-bit lengths, and
// at most one code-length symbol of 7 + 7 bits per code length.
inline constexpr std::size_t MODEL_ROOM = (14 + LENGTH_SYMBOLS * 3 + (LITERAL_SYMBOLS + DISTANCE_SYMBOLS) * 14 + 7) / 8;
// The same into `out` (MODEL_ROOM bytes) without allocating; answers its length.
std::size_t build_model_into(const RecordCodes& codes, std::uint8_t* out);

// One block's tokens and the end code, least significant bit first.
std::vector<std::uint8_t> code_block(const RecordCodes& codes, std::span<const Token> tokens);
void code_block(const RecordCodes& codes, std::span<const Token> tokens, std::vector<std::uint8_t>& out);

// The room `code_block_into` needs for n tokens: 48 bits a match at most,
// the end code, and the 8 bytes its last store may reach past the end.
constexpr std::size_t coded_room(std::size_t tokens) { return tokens * 6 + 16; }
// The same coding into `out`, which has coded_room(tokens.size()) bytes;
// answers the bytes written. The tokens must be valid (count_symbols checks
// them).
std::size_t code_block_into(const RecordCodes& codes, std::span<const Token> tokens, std::uint8_t* out);

// The (4 - (offset + length) mod 4) mod 4 pad bytes of a segment at
// `offset`, derived from the segment itself.
struct SegmentPad {
    std::array<std::uint8_t, 3> bytes{};
    std::uint8_t count = 0;
};
SegmentPad segment_pad(std::span<const std::uint8_t> segment, std::uint64_t offset);

// Appends the segment's pad bytes; answers the pad count.
unsigned pad_segment(std::vector<std::uint8_t>& segment, std::uint64_t offset);

// Reverses the bytes of each 4-byte group (the length is a multiple of 4).
void reverse_words(std::span<std::uint8_t> bytes);

}  // namespace folivex::write::deflate
