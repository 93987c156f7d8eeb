// Decompression of text records: header parsing, model reading, table-driven
// Huffman decoding of coded blocks, and the whole-record and name-chunk
// drivers built on them.
//
// How decoding works
// ------------------
// A model or a coded block is a string of 32-bit big-endian words whose bits
// are consumed from the least significant end, word after word; that is the
// bit order of RFC 1951 with each word stored byte-reversed. The bit reader
// keeps a 64-bit accumulator and adds one word whenever 32 bits or fewer are
// left, so after a refill at least 33 bits are present: enough for one code
// (15 bits) and its extra bits (13 bits). Past the last word the reader
// supplies up to two words of zero bits, so that a stream whose final code
// ends near its last word can still be decoded; needing a third is a
// truncation, and so is ending a block (or a model) inside the zero words.
//
// The model is the code-length part of an RFC 1951 dynamic header. Its three
// canonical codes (code-length code, literal/length code, distance code) are
// turned into decoding tables of 32-bit entries:
//
//     bits 0-5   number of bits the entry takes in all: its code and, for a
//                match length or distance, the extra bits that follow it
//     bits 8-11  number of bits that decide the entry: its code, plus any
//                extra bits already folded into its value
//     bit 12     the value still takes extra bits (bits 0-5 exceed 8-11)
//     bit 13     end of block (with bit 15)
//     bit 14     a pointer to a second-level table (with bit 15)
//     bit 15     exceptional: end of block, pointer, or a bit pattern that
//                no code of the model produces (incomplete codes leave such
//                holes; they are reported as damage)
//     bits 16-30 literal byte or symbol, base of the length or distance (or
//                the whole value when its extra bits are folded in), or the
//                position of the second-level table
//     bit 31     literal
//
// An entry with none of the flags is a match length in the literal/length
// table and a distance in the distance table. The flags are single bits so
// that the fast loop tells a literal by the sign and anything unusual by one
// test; the bits taken sit in the low byte so that a whole entry can be
// subtracted from the count of bits in hand.
//
// Because codes arrive least significant bit first, a code c of length L is
// entered bit-reversed: every index whose low L bits equal reverse(c) holds
// its entry. The primary table has 1024 entries (ten bits); a code longer
// than ten bits is found through its ten-bit prefix, whose entry points at a
// second-level table of 2^(M - 10) entries, M being the longest code length
// in use, indexed by the following M - 10 bits. One look-up in the primary
// table decides almost every symbol of ordinary text, and a second at most
// finishes it. A length or distance code whose extra bits still fit the ten
// index bits gets one entry per value of those bits, each holding its final
// value, so that most match lengths of text need no extra-bit arithmetic.
// The primary table is filled by doubling (see `build_table`), and a
// record's tables are rebuilt in storage kept from the previous record.
//
// Matches copy from the bytes already produced in the same block; the copy
// runs forward so that an overlapping match repeats its pattern, in chunks
// of sixteen or eight bytes when the distance allows and byte by byte
// otherwise; in the fast loop a match from sixteen bytes back or more is
// two unconditional sixteen-byte copies when it is 32 bytes or shorter.
//
// Most of a block goes through a fast loop instead of the word-wise reader:
// the block's words are first byte-swapped into a scratch buffer, which
// turns them into a plain LSB-first byte stream, so that one unaligned
// eight-byte load refills at least 56 bits without a branch. The fast loop
// runs only where no decision depends on the zero words (a whole round of
// symbols lies within the stream's words) and where its writes fit the
// window; at the first symbol it does not handle it hands its bit position
// and output length to the word-wise loop, which decodes that symbol again.
// Results and errors are therefore those of the word-wise loop alone.
//
// What bounds the fast loop is the chain of table look-ups, each waiting on
// the shift after the one before, and the branch on whether an entry is a
// literal or a length, which text makes a coin toss. The loop therefore
// looks up every entry that may come next before that branch (see
// `inflate_fast_body`), so that a wrong guess costs the refetch and no
// look-up; and it is compiled a second time for processors with BMI2.
//
// Sections of this file
// ---------------------
//   [SECTION] Decoding tables
//   [SECTION] The word-wise bit reader
//   [SECTION] Record headers and models
//   [SECTION] The fast loop
//   [SECTION] Blocks, records and name chunks

#include "format/read/inflate.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "format/read/match_copy.hpp"
#include "format/read/open_document.hpp"
#include "platform/base/bytes.hpp"
#include "platform/base/cpu.hpp"
#include "platform/base/fault.hpp"

namespace folivex::read::inflate {
namespace {

// [SECTION] Decoding tables

constexpr std::string_view HUFFMAN_PHRASE = "text record Huffman code";
constexpr std::string_view BLOCK_PHRASE = "text record block";
constexpr std::string_view MODEL_PHRASE = "text record model";

constexpr std::uint32_t PRIMARY_BITS = 10;
constexpr std::uint32_t PRIMARY_SIZE = 1u << PRIMARY_BITS;
constexpr std::uint32_t MAX_CODE = 15;

// Entry flags (layout at the top of this file). A plain entry, with none of
// them, is a match length in the literal/length table and a distance in the
// distance table.
constexpr std::uint32_t LITERAL = 1u << 31;
constexpr std::uint32_t EXCEPTIONAL = 1u << 15;
constexpr std::uint32_t SUBTABLE = 1u << 14;
constexpr std::uint32_t END_OF_BLOCK = 1u << 13;
constexpr std::uint32_t EXTRA_BITS = 1u << 12;  // a plain entry's value still takes extra bits
// A bit pattern that no code of the model produces.
constexpr std::uint32_t NO_CODE = EXCEPTIONAL;

// `code` bits of the stream decide the entry (the code itself and any extra
// bits folded into its value); `extra` more bits follow and add to its value.
constexpr std::uint32_t plain_entry(std::uint32_t code, std::uint32_t extra, std::uint32_t value) {
    return (code + extra) | (code << 8) | (value << 16) | (extra != 0 ? EXTRA_BITS : 0);
}
constexpr std::uint32_t literal_entry(std::uint32_t code, std::uint32_t value) {
    return code | (code << 8) | (value << 16) | LITERAL;
}
constexpr std::uint32_t end_entry(std::uint32_t code) { return code | (code << 8) | EXCEPTIONAL | END_OF_BLOCK; }
constexpr std::uint32_t subtable_entry(std::uint32_t position) { return EXCEPTIONAL | SUBTABLE | (position << 16); }

constexpr std::uint32_t entry_span(std::uint32_t e) { return e & 0x3F; }
constexpr std::uint32_t entry_code(std::uint32_t e) { return (e >> 8) & 0xF; }
constexpr std::uint32_t entry_extra(std::uint32_t e) { return entry_span(e) - entry_code(e); }
constexpr std::uint32_t entry_value(std::uint32_t e) { return (e >> 16) & 0x7FFF; }
constexpr bool is_literal(std::uint32_t e) { return (e & LITERAL) != 0; }
constexpr bool is_plain(std::uint32_t e) { return (e & (LITERAL | EXCEPTIONAL)) == 0; }
constexpr bool is_end(std::uint32_t e) { return (e & END_OF_BLOCK) != 0; }
constexpr bool is_subtable(std::uint32_t e) { return (e & SUBTABLE) != 0; }

constexpr std::array<std::uint16_t, 29> LENGTH_BASE{3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> LENGTH_EXTRA{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                    2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> DIST_BASE{1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                                  33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                                  1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> DIST_EXTRA{0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                  6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::array<std::uint8_t, 19> CODE_LENGTH_ORDER{16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                         11, 4,  12, 3, 13, 2, 14, 1, 15};

enum class Alphabet { CodeLength, LiteralLength, Distance };

// The entry of a symbol of code length `length` in its alphabet, with its
// extra bits still to be taken; NO_CODE for the symbols that the format
// leaves without meaning.
inline std::uint32_t symbol_entry(Alphabet a, std::uint32_t symbol, std::uint32_t length) {
    switch (a) {
        case Alphabet::CodeLength:
            return literal_entry(length, symbol);
        case Alphabet::LiteralLength:
            if (symbol < 256) return literal_entry(length, symbol);
            if (symbol == 256) return end_entry(length);
            if (symbol <= 285) return plain_entry(length, LENGTH_EXTRA[symbol - 257], LENGTH_BASE[symbol - 257]);
            return NO_CODE;
        case Alphabet::Distance:
            if (symbol < 30) return plain_entry(length, DIST_EXTRA[symbol], DIST_BASE[symbol]);
            return NO_CODE;
    }
    return NO_CODE;
}

// The low `length` bits (1 to 15) of `code` in reverse order: all sixteen
// reversed by swapping halves, then shifted down.
std::uint32_t reverse_bits(std::uint32_t code, std::uint32_t length) {
    std::uint32_t r = code & 0xFFFF;
    r = ((r & 0x5555) << 1) | ((r >> 1) & 0x5555);
    r = ((r & 0x3333) << 2) | ((r >> 2) & 0x3333);
    r = ((r & 0x0F0F) << 4) | ((r >> 4) & 0x0F0F);
    r = ((r & 0x00FF) << 8) | (r >> 8);
    return r >> (16 - length);
}

// The code's symbols sorted by stage, each with its bit-reversed code and
// entry: a symbol's stage is the number of bits its primary entries fix, its
// code length plus the extra bits folded into its value (codes longer than
// the primary index last, at stage PRIMARY_BITS + 1).
constexpr std::size_t MAX_SYMBOLS = 288 + 32;
struct Stages {
    std::array<std::uint16_t, MAX_SYMBOLS> reversed;
    std::array<std::uint32_t, MAX_SYMBOLS> entry_of;
    std::array<std::uint16_t, PRIMARY_BITS + 3> start{};
    std::array<std::uint16_t, MAX_SYMBOLS> by_stage;
};

inline std::uint32_t stage_of(std::uint32_t e) {
    const std::uint32_t l = entry_code(e);
    if (l > PRIMARY_BITS) return PRIMARY_BITS + 1;
    return (e & EXTRA_BITS) && entry_span(e) <= PRIMARY_BITS ? entry_span(e) : l;
}

// The first canonical code of each length into `next`, and the longest
// length into `longest`; false when the lengths are over-subscribed.
inline bool first_codes(std::span<const std::uint8_t> lengths, std::array<std::uint32_t, MAX_CODE + 2>& next,
                        std::uint32_t& longest) {
    std::array<std::uint32_t, MAX_CODE + 1> count{};
    longest = 0;
    for (std::uint8_t l : lengths) {
        ++count[l];
        longest = std::max<std::uint32_t>(longest, l);
    }
    std::int64_t left = 1;
    for (std::uint32_t l = 1; l <= MAX_CODE; ++l) {
        left = left * 2 - count[l];
        if (left < 0) return false;
    }
    std::uint32_t code = 0;
    for (std::uint32_t l = 1; l <= MAX_CODE; ++l) {
        code = (code + (l > 1 ? count[l - 1] : 0)) << 1;
        next[l] = code;
    }
    return true;
}

// Gives each symbol its code and entry, and sorts the symbols by stage.
inline void sort_by_stage(std::span<const std::uint8_t> lengths, Alphabet alphabet,
                          std::array<std::uint32_t, MAX_CODE + 2>& next, Stages& st) {
    if (lengths.size() > MAX_SYMBOLS) fault("code with more symbols than any alphabet");
    for (std::uint32_t symbol = 0; symbol < lengths.size(); ++symbol) {
        const std::uint32_t l = lengths[symbol];
        if (l == 0) continue;
        st.reversed[symbol] = static_cast<std::uint16_t>(reverse_bits(next[l]++, l));
        st.entry_of[symbol] = symbol_entry(alphabet, symbol, l);
        if (st.entry_of[symbol] != NO_CODE) ++st.start[stage_of(st.entry_of[symbol]) + 1];
    }
    for (std::uint32_t k = 1; k < st.start.size(); ++k) st.start[k] += st.start[k - 1];
    auto at = st.start;
    for (std::uint32_t symbol = 0; symbol < lengths.size(); ++symbol)
        if (lengths[symbol] != 0 && st.entry_of[symbol] != NO_CODE)
            st.by_stage[at[stage_of(st.entry_of[symbol])]++] = static_cast<std::uint16_t>(symbol);
}

// Fills the primary table by doubling, stage after stage.
inline void fill_primary(const Stages& st, DecodeTable& table) {
    table.entries.resize(PRIMARY_SIZE);
    std::uint32_t* const t = table.entries.data();
    t[0] = t[1] = NO_CODE;
    std::uint32_t size = 2;
    for (std::uint32_t stage = 1; stage <= PRIMARY_BITS; ++stage) {
        if (stage > 1) {
            std::memcpy(t + size, t, size * sizeof *t);
            size *= 2;
        }
        for (std::uint32_t k = st.start[stage]; k < st.start[stage + 1]; ++k) {
            const std::uint32_t symbol = st.by_stage[k];
            const std::uint32_t e = st.entry_of[symbol];
            const std::uint32_t l = entry_code(e);
            if (l == stage) {
                t[st.reversed[symbol]] = e;
                continue;
            }
            // The extra bits fit the primary index too: each of their values
            // gets entries of its own holding the final value.
            for (std::uint32_t x = 0; x < (1u << entry_extra(e)); ++x)
                t[st.reversed[symbol] | (x << l)] = plain_entry(stage, 0, (e >> 16) + x);
        }
    }
}

// Codes longer than the primary index: their ten-bit prefix points at a
// second-level table indexed by the next bits.
inline void fill_secondary(const Stages& st, std::uint32_t longest, DecodeTable& table) {
    const std::uint32_t sub_bits = longest > PRIMARY_BITS ? longest - PRIMARY_BITS : 0;
    const std::uint32_t sub_size = 1u << sub_bits;
    table.sub_mask = sub_size - 1;
    for (std::uint32_t k = st.start[PRIMARY_BITS + 1]; k < st.start[PRIMARY_BITS + 2]; ++k) {
        const std::uint32_t symbol = st.by_stage[k];
        const std::uint32_t e = st.entry_of[symbol];
        const std::uint32_t rev = st.reversed[symbol];
        std::uint32_t head = table.entries[rev & (PRIMARY_SIZE - 1)];
        if (!is_subtable(head)) {
            head = subtable_entry(static_cast<std::uint32_t>(table.entries.size()));
            table.entries[rev & (PRIMARY_SIZE - 1)] = head;
            table.entries.resize(table.entries.size() + sub_size, NO_CODE);
        }
        const std::uint32_t base = entry_value(head);
        for (std::uint32_t i = rev >> PRIMARY_BITS; i < sub_size; i += 1u << (entry_code(e) - PRIMARY_BITS))
            table.entries[base + i] = e;
    }
}

// Builds the decoding table of a canonical code; false when the lengths are
// over-subscribed. Incomplete codes are accepted: their holes stay "none".
//
// The primary table grows by doubling: after the codes that fix its low k
// index bits are entered in its first 2^k entries, those entries are copied
// above themselves, where the next bit differs and they still hold. Each
// symbol is then written once per value of its folded extra bits, and the
// rest of the table is filled by wide copies.
bool build_table(std::span<const std::uint8_t> lengths, Alphabet alphabet, DecodeTable& table) {
    std::array<std::uint32_t, MAX_CODE + 2> next{};
    std::uint32_t longest = 0;
    if (!first_codes(lengths, next, longest)) return false;
    Stages st;
    sort_by_stage(lengths, alphabet, next, st);
    fill_primary(st, table);
    fill_secondary(st, longest, table);
    return true;
}

std::uint32_t load_be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// [SECTION] The word-wise bit reader

// The word-wise bit reader described at the top of this file.
class BitReader {
public:
    explicit BitReader(Bytes data) : data_(data.data()), words_(data.size() / 4) {}

    // Picks the stream up `position` bits in, as though those bits had been
    // consumed; `position` must lie within the stream's words.
    BitReader(Bytes data, std::size_t position) : BitReader(data) {
        next_ = position / 32;
        if (!refill()) fault("bit reader resumed past its words");
        consume(static_cast<std::uint32_t>(position % 32));
    }

    // Ensures more than 32 bits are present; false when a third zero word
    // would be needed.
    bool refill() {
        if (bits_ > 32) return true;
        if (next_ < words_) {
            acc_ |= std::uint64_t{load_be32(data_ + 4 * next_)} << bits_;
            ++next_;
        } else if (zeros_ < 2) {
            ++zeros_;
        } else {
            return false;
        }
        bits_ += 32;
        return true;
    }
    std::uint64_t peek() const { return acc_; }
    void consume(std::uint32_t n) {
        acc_ >>= n;
        bits_ -= n;
    }
    std::uint32_t take(std::uint32_t n) {
        const auto v = static_cast<std::uint32_t>(acc_ & ((std::uint64_t{1} << n) - 1));
        consume(n);
        return v;
    }
    // True when some of the supplied zero bits have been consumed.
    bool read_into_zeros() const { return std::uint64_t{zeros_} * 32 > bits_; }

    // Looks the next code up and consumes it; an entry of kind "none" has
    // length 0 and consumes nothing.
    std::uint32_t decode(const std::uint32_t* table, std::uint32_t sub_mask) {
        std::uint32_t e = table[acc_ & (PRIMARY_SIZE - 1)];
        if (is_subtable(e)) e = table[entry_value(e) + ((acc_ >> PRIMARY_BITS) & sub_mask)];
        consume(entry_code(e));
        return e;
    }
    std::uint32_t decode(const DecodeTable& t) { return decode(t.entries.data(), t.sub_mask); }

private:
    const std::uint8_t* data_;
    std::size_t words_;
    std::size_t next_ = 0;
    std::uint64_t acc_ = 0;
    std::uint32_t bits_ = 0;
    std::uint32_t zeros_ = 0;
};

}  // namespace

// [SECTION] Record headers and models

Result<TextRecordHeader> parse_text_record_header(Bytes record) {
    constexpr std::string_view HEADER = "text record header";
    if (record.size() < 8) return std::unexpected(FormatError::truncated(HEADER));
    if (!is_record(record, RecordKind::Text)) return std::unexpected(FormatError::damaged(HEADER));
    const std::uint32_t h = *bytes::be16_at(record, 6);
    if (h < 3 || h > 9) return std::unexpected(FormatError::damaged(HEADER));
    const std::uint32_t n = (4 * h - 11) / 3;

    TextRecordHeader header;
    header.record = record;
    header.block_count = static_cast<std::uint8_t>(n);
    for (std::uint32_t k = 0; k <= n; ++k) {
        const auto word = bytes::be16_at(record, 8 + 2 * k);
        if (!word) return std::unexpected(FormatError::truncated(HEADER));
        header.offsets[k] = std::uint32_t{*word} * 4;
    }
    if (record.size() < 11 + 3 * n) return std::unexpected(FormatError::truncated(HEADER));
    for (std::uint32_t k = 0; k < n; ++k) header.flags[k] = record[11 + 2 * n + k];

    if (header.offsets[n] > record.size()) return std::unexpected(FormatError::truncated("text record"));
    if (header.offsets[0] < 4 * h) return std::unexpected(FormatError::damaged("text record segment offsets"));
    for (std::uint32_t k = 1; k <= n; ++k)
        if (header.offsets[k] < header.offsets[k - 1])
            return std::unexpected(FormatError::damaged("text record segment offsets"));
    header.model = record.subspan(4 * h, header.offsets[0] - 4 * h);
    return header;
}

Result<void> read_model(Bytes model, TextModel& into) {
    BitReader in(model);
    const auto truncated = std::unexpected(FormatError::truncated(BLOCK_PHRASE));
    if (!in.refill()) return truncated;
    const std::uint32_t hlit = in.take(5) + 257;
    const std::uint32_t hdist = in.take(5) + 1;
    const std::uint32_t hclen = in.take(4) + 4;

    std::array<std::uint8_t, 19> cl_lengths{};
    for (std::uint32_t i = 0; i < hclen; ++i) {
        if (!in.refill()) return truncated;
        cl_lengths[CODE_LENGTH_ORDER[i]] = static_cast<std::uint8_t>(in.take(3));
    }
    thread_local DecodeTable cl_table;  // scratch, built whole at each call
    if (!build_table(cl_lengths, Alphabet::CodeLength, cl_table))
        return std::unexpected(FormatError::damaged(HUFFMAN_PHRASE));

    std::array<std::uint8_t, 288 + 32> lengths{};
    const std::uint32_t total = hlit + hdist;
    std::uint32_t have = 0;
    while (have < total) {
        if (!in.refill()) return truncated;
        const std::uint32_t e = in.decode(cl_table);
        if (!is_literal(e)) return std::unexpected(FormatError::damaged(HUFFMAN_PHRASE));
        const std::uint32_t symbol = entry_value(e);
        if (symbol < 16) {
            lengths[have++] = static_cast<std::uint8_t>(symbol);
            continue;
        }
        std::uint8_t value = 0;
        std::uint32_t repeat = 0;
        if (symbol == 16) {
            if (have == 0) return std::unexpected(FormatError::damaged(MODEL_PHRASE));
            value = lengths[have - 1];
            repeat = 3 + in.take(2);
        } else if (symbol == 17) {
            repeat = 3 + in.take(3);
        } else {
            repeat = 11 + in.take(7);
        }
        if (repeat > total - have) return std::unexpected(FormatError::damaged(MODEL_PHRASE));
        std::fill_n(lengths.begin() + have, repeat, value);
        have += repeat;
    }
    if (in.read_into_zeros()) return std::unexpected(FormatError::truncated(MODEL_PHRASE));

    if (!build_table(std::span(lengths).first(hlit), Alphabet::LiteralLength, into.literal_table) ||
        !build_table(std::span(lengths).subspan(hlit, hdist), Alphabet::Distance, into.distance_table))
        return std::unexpected(FormatError::damaged(HUFFMAN_PHRASE));
    return {};
}

Result<TextModel> read_model(Bytes model) {
    TextModel result;
    if (auto r = read_model(model, result); !r) return std::unexpected(r.error());
    return result;
}

namespace {

// [SECTION] The fast loop

// The bits of a coded block rewritten as a plain LSB-first byte stream: each
// word byte-swapped, then zero padding so that an eight-byte load at any
// byte of the stream stays inside the buffer.
std::span<const std::uint8_t> unswap_words(Bytes coded) {
    thread_local std::vector<std::uint8_t> buffer;  // scratch, written whole at each call
    const std::size_t words = coded.size() / 4;
    if (buffer.size() < 4 * words + 16) buffer.resize(4 * words + 16);
    std::uint8_t* dst = buffer.data();
    const std::uint8_t* src = coded.data();
    // Two words at a time: swapping all eight bytes swaps the words too,
    // and a rotation by 32 puts them back in order.
    std::size_t i = 0;
    for (; i + 2 <= words; i += 2) {
        std::uint64_t w;
        std::memcpy(&w, src + 4 * i, 8);
        w = std::rotr(std::byteswap(w), 32);
        std::memcpy(dst + 4 * i, &w, 8);
    }
    if (i < words) {
        std::uint32_t w;
        std::memcpy(&w, src + 4 * i, 4);
        w = std::byteswap(w);
        std::memcpy(dst + 4 * i, &w, 4);
    }
    std::memset(dst + 4 * words, 0, 16);
    return std::span(buffer).first(4 * words + 16);
}

std::uint64_t load_le64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
    return v;
}

constexpr std::size_t MATCH_OVERRUN = 32;

// Copies a match of `length` bytes from `distance` back, forward, writing at
// most 31 bytes past its end. Chunks never overlap their own source; most
// matches of text are short and far, and take the two unconditional copies.
inline void copy_match(std::uint8_t* dst, std::size_t distance, std::size_t length) {
    const std::uint8_t* src = dst - distance;
    std::uint8_t* const end = dst + length;
    if (distance >= 16) [[likely]] {
        std::memcpy(dst, src, 16);
        std::memcpy(dst + 16, src + 16, 16);
        if (length <= 32) [[likely]]
            return;
        dst += 32;
        src += 32;
        do {
            std::memcpy(dst, src, 16);
            dst += 16;
            src += 16;
        } while (dst < end);
    } else if (distance >= 8) {
        do {
            std::memcpy(dst, src, 8);
            dst += 8;
            src += 8;
        } while (dst < end);
    } else if (distance == 1) {
        std::uint64_t w = 0x0101010101010101u * *src;
        do {
            std::memcpy(dst, &w, 8);
            dst += 8;
        } while (dst < end);
    } else {
        while (dst < end) *dst++ = *src++;
    }
}

// The low `n` bits of `bits` (n < 64).
inline std::uint64_t low_bits(std::uint64_t bits, std::uint32_t n) { return bits & ~(~std::uint64_t{0} << n); }

// The value of a plain entry: its base plus its extra bits, taken from
// `bits` as they stood before the entry was consumed.
inline std::size_t plain_value(std::uint32_t e, std::uint64_t bits) {
    return (e >> 16) + (low_bits(bits, entry_span(e)) >> entry_code(e));
}

// The fast loop, over the unswapped bytes `in` of the stream. It keeps a
// 64-bit buffer of the next bits, refilled without a branch by one unaligned
// load (then at least 56 bits are present). A turn is up to three literals,
// of which the second or the third may instead be a match: a length with
// its extra bits (20) and a distance with its extra bits (28). Each entry
// takes its code and extra bits in one shift, so the next look-up waits
// only on that shift; the extra bits' value is worked out beside it from
// the bits saved before the shift.
//
// Whether an entry is a literal or a length is the one branch of text that
// no predictor gets right much more than half the time. So that a wrong
// guess costs only the refetch, the entries that may follow are looked up
// before that branch: at the same bits the literal/length entry of the
// next code and the distance entry, and past that distance the entry of
// the code after the match; whichever path turns out right finds its entry
// in hand. Ten bits are enough for a look-up; a pointer to a second-level
// table is followed at the start of the next turn, after the refill. A
// match after two literals may find fewer bits than its distance needs; it
// refills and looks the distance up again.
//
// A turn starts only where its first symbol, be it a whole match, and up to
// two literals after it (at most 48 bits) lie within the stream's words and
// three literals fit the window; a match after literals goes on only if its
// distance lies within the words too. The loop stops before
// the first symbol it does not handle (end of block, a hole in a code, a
// distance before the block, a match longer than the room left in the
// window), leaving `bit` and `pos` there so that the careful loop
// decodes that symbol again and reports what it finds.
// The bits a turn may take before it checks again: a match (20 + 28) or
// three literals (15 + 10 + 10, the second and third being found in the
// primary table). Loads stay inside the scratch buffer's sixteen zero
// bytes: the buffer holds at most 63 bits past the stream position, which
// stays within the stream's words.
constexpr std::size_t ROUND_BITS = 48;
// The most bits a distance takes, its code and its extra bits.
constexpr std::uint32_t DISTANCE_BITS = 28;

// The fast loop's working state: the bit buffer, the output position and
// the entries in hand. Its steps are inlined into the loop, where the
// compiler keeps every field in a register.
struct FastLoop {
    const std::uint32_t* lit;
    const std::uint32_t* dist;
    std::uint32_t dist_mask;
    const std::uint8_t* in;
    std::uint8_t* dst;
    // The offset in `in` of the next byte to load (an offset rather than a
    // pointer: the bit position is then one shift and one subtraction).
    std::size_t next = 0;
    std::uint64_t buf = 0;
    // The number of bits in `buf` is the low byte of `left`: entries are
    // subtracted whole, their low byte being the bits they take, and the
    // borrows into the higher bytes are never read.
    std::uint64_t left = 0;
    // The entry being decoded, the bits as they stood before it was taken
    // (for its extra bits), and the entries that may follow it: the next
    // literal/length `n`, or the distance `d` and the literal/length `m`
    // after it.
    std::uint32_t e = 0;
    std::uint64_t before_e = 0;
    std::uint32_t d = 0;
    std::uint32_t n = 0;
    std::uint32_t m = 0;

    [[gnu::always_inline]] void refill() {
        buf |= load_le64(in + next) << (left & 63);
        next += 7 - ((left >> 3) & 7);
        left |= 56;
    }
    [[gnu::always_inline]] std::size_t position() const { return next * 8 - (left & 0xFF); }
    // Drops the code and extra bits of `e` and looks up what may follow.
    [[gnu::always_inline]] void step() {
        before_e = buf;
        buf >>= entry_span(e);
        left -= e;
        d = dist[buf & (PRIMARY_SIZE - 1)];
        n = lit[buf & (PRIMARY_SIZE - 1)];
        m = lit[(buf >> entry_span(d)) & (PRIMARY_SIZE - 1)];
    }
    // Puts `e` back: the careful loop decodes it again.
    [[gnu::always_inline]] void put_back() {
        buf = before_e;
        left += e;
    }
};

// How a step of a turn ends: the turn goes on to a match, the next turn
// starts, the loop stops with `e` put back, or the loop stops before `e`.
enum class Turn { Match, Next, Stop, StopBefore };

// A turn's first literal, in `e`, and up to two more: after two, at least
// 26 bits are in hand, enough for a length and the look-ups after it.
[[gnu::always_inline]] inline Turn take_literals(FastLoop& s, std::size_t stream_bits) {
    *s.dst++ = static_cast<std::uint8_t>(s.e >> 16);
    s.e = s.n;
    if (is_subtable(s.e)) [[unlikely]]
        return Turn::Next;
    s.step();
    if (is_literal(s.e)) {
        *s.dst++ = static_cast<std::uint8_t>(s.e >> 16);
        s.e = s.n;
        if (is_subtable(s.e)) [[unlikely]]
            return Turn::Next;
        s.step();
        if (is_literal(s.e)) {
            *s.dst++ = static_cast<std::uint8_t>(s.e >> 16);
            s.e = s.n;
            return Turn::Next;
        }
    }
    // A match after literals: its distance may lie past the words, or past
    // the bits in hand.
    if (s.position() + DISTANCE_BITS > stream_bits) [[unlikely]] {
        s.put_back();
        return Turn::Stop;
    }
    if ((s.left & 0xFF) < DISTANCE_BITS) [[unlikely]] {
        s.refill();
        s.d = s.dist[s.buf & (PRIMARY_SIZE - 1)];
        s.m = s.lit[(s.buf >> entry_span(s.d)) & (PRIMARY_SIZE - 1)];
    }
    return Turn::Match;
}

// The match whose length is `e` and whose distance is `d`, copied; the
// next turn's first entry is then in `e`.
[[gnu::always_inline]] inline Turn take_match(FastLoop& s, std::uint8_t* const out, std::size_t cap,
                                              const std::uint8_t* const match_end) {
    if (s.e & EXCEPTIONAL) {
        s.put_back();
        return Turn::Stop;
    }
    std::size_t length = s.e >> 16;
    if (s.e & EXTRA_BITS) [[unlikely]]
        length = plain_value(s.e, s.before_e);
    if (s.d & EXCEPTIONAL) [[unlikely]] {
        if (is_subtable(s.d)) s.d = s.dist[entry_value(s.d) + ((s.buf >> PRIMARY_BITS) & s.dist_mask)];
        s.m = s.lit[(s.buf >> entry_span(s.d)) & (PRIMARY_SIZE - 1)];
        if (s.d & EXCEPTIONAL) return Turn::StopBefore;
    }
    const std::size_t distance = plain_value(s.d, s.buf);
    const auto done = static_cast<std::size_t>(s.dst - out);
    // A bad distance, or a match that does not fit, is the careful loop's
    // to report; near the end of the window, where the copy's overrun would
    // not fit, a match that does is copied byte by byte.
    if (distance > done || length > cap - done) [[unlikely]]
        return Turn::StopBefore;
    const bool exact = static_cast<std::ptrdiff_t>(length) > match_end - s.dst;
    s.buf >>= entry_span(s.d);
    s.left -= s.d;
    // The next code needs ten bits; a match of ordinary text leaves twenty
    // or more.
    if ((s.left & 0xFF) < PRIMARY_BITS) [[unlikely]] {
        s.refill();
        s.m = s.lit[s.buf & (PRIMARY_SIZE - 1)];
    }
    s.e = s.m;
    if (exact) [[unlikely]]
        copy_back_exact(s.dst, distance, length, cap - done);
    else
        copy_match(s.dst, distance, length);
    s.dst += length;
    return Turn::Next;
}

[[gnu::always_inline]] inline void inflate_fast_body(const std::uint32_t* lit, std::uint32_t lit_mask,
                                                     const std::uint32_t* dist, std::uint32_t dist_mask,
                                                     const std::uint8_t* in, std::size_t stream_bits,
                                                     std::uint8_t* const out, std::size_t cap, std::size_t& bit_io,
                                                     std::size_t& pos_io) {
    if (stream_bits < ROUND_BITS + 64 || cap < MATCH_OVERRUN) return;
    // The last bit position where a turn may start: the position itself, not
    // how far the loads have run ahead of it, so that the careful loop is
    // left only the last few symbols.
    const std::size_t bit_limit = stream_bits - ROUND_BITS;
    FastLoop s{.lit = lit, .dist = dist, .dist_mask = dist_mask, .in = in, .dst = out};
    s.refill();
    s.e = lit[s.buf & (PRIMARY_SIZE - 1)];
    // Where three literals, or a match with its overrun, might no longer fit.
    const std::uint8_t* const literals_end = out + cap - 3;
    const std::uint8_t* const match_end = out + cap - MATCH_OVERRUN;
    while (s.position() <= bit_limit && s.dst <= literals_end) {
        s.refill();
        if (is_subtable(s.e)) [[unlikely]]
            s.e = lit[entry_value(s.e) + ((s.buf >> PRIMARY_BITS) & lit_mask)];
        s.step();
        // A match as a turn's first symbol has its distance in hand: at
        // least 56 bits less a length of at most 20.
        Turn turn = is_literal(s.e) ? take_literals(s, stream_bits) : Turn::Match;
        if (turn == Turn::Match) turn = take_match(s, out, cap, match_end);
        if (turn == Turn::Next) continue;
        if (turn == Turn::StopBefore) {
            bit_io = s.position() - entry_span(s.e);
            pos_io = static_cast<std::size_t>(s.dst - out);
            return;
        }
        break;
    }
    bit_io = s.position();
    pos_io = static_cast<std::size_t>(s.dst - out);
}

// The fast loop compiled for any x86-64 processor and again for those with
// BMI2, whose shifts by a count in any register and whose extraction of low
// bits shorten every step; the choice is made once per process.
void inflate_fast_generic(const std::uint32_t* lit, std::uint32_t lit_mask, const std::uint32_t* dist,
                          std::uint32_t dist_mask, const std::uint8_t* in, std::size_t stream_bits,
                          std::uint8_t* const out, std::size_t cap, std::size_t& bit_io, std::size_t& pos_io) {
    inflate_fast_body(lit, lit_mask, dist, dist_mask, in, stream_bits, out, cap, bit_io, pos_io);
}

#if defined(__x86_64__)
[[gnu::target("bmi,bmi2")]] void inflate_fast_bmi2(const std::uint32_t* lit, std::uint32_t lit_mask,
                                                   const std::uint32_t* dist, std::uint32_t dist_mask,
                                                   const std::uint8_t* in, std::size_t stream_bits,
                                                   std::uint8_t* const out, std::size_t cap, std::size_t& bit_io,
                                                   std::size_t& pos_io) {
    inflate_fast_body(lit, lit_mask, dist, dist_mask, in, stream_bits, out, cap, bit_io, pos_io);
}
#endif

void inflate_fast(const std::uint32_t* lit, std::uint32_t lit_mask, const std::uint32_t* dist, std::uint32_t dist_mask,
                  const std::uint8_t* in, std::size_t stream_bits, std::uint8_t* const out, std::size_t cap,
                  std::size_t& bit_io, std::size_t& pos_io) {
#if defined(__x86_64__)
    if (cpu::features().bmi2)
        return inflate_fast_bmi2(lit, lit_mask, dist, dist_mask, in, stream_bits, out, cap, bit_io, pos_io);
#endif
    inflate_fast_generic(lit, lit_mask, dist, dist_mask, in, stream_bits, out, cap, bit_io, pos_io);
}

}  // namespace

// [SECTION] Blocks, records and name chunks

Result<std::size_t> inflate_block(const TextModel& model, Bytes coded, std::span<std::uint8_t> window,
                                  std::string_view overflow_phrase) {
    std::uint8_t* const out = window.data();
    const std::size_t cap = window.size();
    std::size_t pos = 0;
    // Held in locals: stores to the output may alias anything reachable
    // through `model`, and would force these to be reloaded on every byte.
    const std::uint32_t* const lit = model.literal_table.entries.data();
    const std::uint32_t lit_mask = model.literal_table.sub_mask;
    const std::uint32_t* const dist = model.distance_table.entries.data();
    const std::uint32_t dist_mask = model.distance_table.sub_mask;

    const std::size_t stream_bits = coded.size() / 4 * 32;
    std::size_t bit = 0;
    const auto bytes = unswap_words(coded);
    inflate_fast(lit, lit_mask, dist, dist_mask, bytes.data(), stream_bits, out, cap, bit, pos);

    BitReader in(coded, bit);
    for (;;) {
        if (!in.refill()) return std::unexpected(FormatError::truncated(BLOCK_PHRASE));
        const std::uint32_t e = in.decode(lit, lit_mask);
        if (is_literal(e)) {
            if (pos == cap) return std::unexpected(FormatError::damaged(overflow_phrase));
            out[pos++] = static_cast<std::uint8_t>(entry_value(e));
            continue;
        }
        if (is_end(e)) {
            if (in.read_into_zeros()) return std::unexpected(FormatError::truncated(BLOCK_PHRASE));
            return pos;
        }
        if (!is_plain(e)) return std::unexpected(FormatError::damaged(HUFFMAN_PHRASE));
        const std::size_t length = entry_value(e) + in.take(entry_extra(e));
        if (!in.refill()) return std::unexpected(FormatError::truncated(BLOCK_PHRASE));
        const std::uint32_t d = in.decode(dist, dist_mask);
        if (!is_plain(d)) return std::unexpected(FormatError::damaged(HUFFMAN_PHRASE));
        const std::size_t distance = entry_value(d) + in.take(entry_extra(d));
        if (distance > pos) return std::unexpected(FormatError::damaged("text record match distance"));
        if (length > cap - pos) return std::unexpected(FormatError::damaged(overflow_phrase));

        // What lands past the match lies inside the window and is overwritten
        // by what follows (or cut off by the caller).
        copy_back_exact(out + pos, distance, length, cap - pos);
        pos += length;
    }
}

Result<Bytes> stored_block(const TextRecordHeader& header, std::size_t i) {
    if (i >= header.block_count || !header.stored(i)) fault("stored text of a block not stored");
    const Bytes block = header.record.subspan(header.offsets[i], header.offsets[i + 1] - header.offsets[i]);
    if (block.empty()) return block;
    const std::uint32_t pad = header.flags[i] & 3;
    if (block.size() < pad || block.size() - pad > BLOCK_TEXT)
        return std::unexpected(FormatError::damaged("text record stored block"));
    return block.first(block.size() - pad);
}

Result<void> decode_block(const TextModel& model, const TextRecordHeader& header, std::size_t i,
                          std::vector<std::uint8_t>& out) {
    if (i >= MAX_BLOCKS) fault("text block index past eight");
    if (i >= header.block_count) return {};
    const std::uint32_t begin = header.offsets[i];
    const std::uint32_t end = header.offsets[i + 1];
    if (begin == end) return {};
    const Bytes block = header.record.subspan(begin, end - begin);
    if (header.stored(i)) {
        const auto stored = stored_block(header, i);
        if (!stored) return std::unexpected(stored.error());
        out.insert(out.end(), stored->begin(), stored->end());
        return {};
    }
    const std::size_t old = out.size();
    out.resize(old + BLOCK_TEXT);
    auto produced = inflate_block(model, block, std::span(out).subspan(old), "text record block longer than 4 KB");
    if (!produced) {
        out.resize(old);
        return std::unexpected(produced.error());
    }
    out.resize(old + *produced);
    return {};
}

Result<void> decode_record(const TextRecordHeader& header, std::vector<std::uint8_t>& out) {
    // The tables are rebuilt in place record after record, without allocating.
    thread_local TextModel model;
    if (auto r = read_model(header.model, model); !r) return r;
    for (std::size_t i = 0; i < header.block_count; ++i)
        if (auto r = decode_block(model, header, i, out); !r) return r;
    return {};
}

std::optional<std::vector<std::uint8_t>> inflate_segments(const TextModel& model, Bytes segment,
                                                          std::span<std::uint8_t> scratch,
                                                          std::optional<FormatError>& error) {
    auto produced = inflate_block(model, segment, scratch, "coded segment longer than its maximum");
    if (!produced) {
        if (!error) error = produced.error();
        return std::nullopt;
    }
    return std::vector<std::uint8_t>(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(*produced));
}

}  // namespace folivex::read::inflate
