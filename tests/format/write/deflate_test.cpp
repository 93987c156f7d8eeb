// Text compression: the token lists, code lengths and record bytes that the
// reader's documents are written with, then real texts through zlib and the
// reading side.
#include "format/write/deflate.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "format/write/text_records.hpp"
#include "platform/base/fault.hpp"
#include "tests/format/write/zlib_check.hpp"
#include "tests/support/system_sample.hpp"

namespace folivex::write::deflate {
namespace {

using writetest::ByteVec;

// Follows text through each stage of compression: match tokens, code lengths, canonical codes,
// run-length codes, padding and at last whole records. The early tests pin each stage to small
// lists that can be worked by hand, and slow_matches restates the matching rules as a check on the
// fast finder. The record tests cut a text into pieces of 32768 bytes, one to a record, and
// check_text_record compares each record with its piece, an empty string meaning agreement. A
// MatchFinder keeps its tables between calls, so some tests feed one finder many blocks on
// purpose.
ByteVec bytes_of(std::string_view s) { return ByteVec(s.begin(), s.end()); }
Token L(char c) { return Token::literal(static_cast<std::uint8_t>(c)); }
Token M(std::uint16_t length, std::uint16_t distance) { return Token::match(length, distance); }

ByteVec read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return ByteVec(std::istreambuf_iterator<char>(in), {});
}

// Compresses a file into text records and checks every record through zlib
// and the reading side.
void check_through_zlib(const std::filesystem::path& path) {
    const ByteVec text = read_file(path);
    const auto records = text_records::text_records(text);
    for (std::size_t r = 0; r < records.size(); ++r) {
        // The last piece ends with the text, so it may be shorter than 32768 bytes.
        const ByteVec piece(text.begin() + static_cast<std::ptrdiff_t>(r * 32768),
                            text.begin() + static_cast<std::ptrdiff_t>(std::min(text.size(), (r + 1) * 32768)));
        // A failed ASSERT returns from this helper alone; a caller looping over files goes on with
        // the next one.
        ASSERT_EQ(writetest::check_text_record(records[r], piece), "") << path << " record " << r;
    }
}

TEST(FindMatches, TokenLists) {
    struct Case {
        const char* name;
        ByteVec block;
        std::vector<Token> tokens;
    };
    // In the run of 300, one literal leaves 299 bytes, cut into 258 and 41. In the last case
    // position 8 matches "abcd" at distance 8, and position 9 could match "bcde", also 4 long.
    // Only a strictly longer match defers, so M(4, 8) stands and the final 'e' is a literal.
    const Case cases[] = {
        {"empty", {}, {}},
        {"two bytes", bytes_of("ab"), {L('a'), L('b')}},
        {"overlapping copy", bytes_of("abcabcabcabc"), {L('a'), L('b'), L('c'), M(9, 3)}},
        {"a long run cut at 258", ByteVec(300, 'a'), {L('a'), M(258, 1), M(41, 1)}},
        {"lazy step defers a literal", bytes_of("xyzxyzaxyzaxyza"), {L('x'), L('y'), L('z'), M(3, 3), L('a'), M(8, 4)}},
        {"an equal match at i + 1 does not defer",
         bytes_of("abcdbcdeabcde"),
         {L('a'), L('b'), L('c'), L('d'), M(3, 3), L('e'), M(4, 8), L('e')}},
    };
    // This finder carries its tables from case to case, so its lists must equal those of the free
    // function, whatever block came before.
    MatchFinder reused;
    for (const Case& c : cases) {
        EXPECT_EQ(find_matches(c.block), c.tokens) << c.name;
        std::vector<Token> again;
        reused.find_matches(c.block, again);
        EXPECT_EQ(again, c.tokens) << c.name << " (tables reused)";
    }
}

TEST(FindMatches, BlocksAreSearchedAlone) {
    ByteVec block(4096);
    std::uint32_t x = 12345;
    // Sixteen letters allow 4096 different three-byte strings, so a block of 4096 bytes is likely
    // to repeat some and yield matches as well as literals.
    for (auto& b : block) b = static_cast<std::uint8_t>((x = x * 1103515245 + 12345) >> 24 & 0x0F) + 'a';
    MatchFinder finder;
    std::vector<Token> first, second;
    finder.find_matches(block, first);
    finder.find_matches(block, second);  // a match into the first would be found here
    // The second list must open with a literal again. A finder that still saw the first copy would
    // open with a 258-byte match at distance 4096.
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, find_matches(block));
}

// The matching rules written the slow way: every earlier inserted position
// of the same three-byte hash, nearest first, at most 384 of them, compared
// byte by byte; the lazy step and the insertions as the finder makes them.
std::vector<Token> slow_matches(const ByteVec& block) {
    const std::size_t n = block.size();
    // The result stays below 8192, the number of chains, because bit 7 of the first byte is
    // dropped. Different strings can share a value: after the same first byte, the pairs (1, 0)
    // and (0, 8) both add 8. The caller must make sure that three bytes remain at p.
    auto hash = [&](std::size_t p) { return ((block[p] & 0x7Fu) << 6) ^ (block[p + 1] << 3) ^ block[p + 2]; };
    std::vector<std::vector<std::uint32_t>> chains(8192);
    auto insert = [&](std::size_t p) {
        // The last two positions of a block have no three bytes to hash and never become
        // candidates.
        if (p + 3 <= n) chains[hash(p)].push_back(static_cast<std::uint32_t>(p));
    };
    auto longest = [&](std::size_t p, std::uint32_t shorter) -> Token {
        if (p + 3 > n) return {};
        const auto max = static_cast<std::uint32_t>(std::min<std::size_t>(258, n - p));
        // Starting at 2 makes three the shortest match. In the lazy step the current match's
        // length is the floor instead, so only a longer one is reported.
        std::uint32_t best = std::max<std::uint32_t>(shorter, 2), distance = 0, tried = 0;
        const auto& chain = chains[hash(p)];
        // The newest position is at the back, so the walk goes from near to far. Candidates that
        // merely share the hash use up tries too.
        for (auto c = chain.rbegin(); c != chain.rend() && tried < 384; ++c, ++tried) {
            std::uint32_t k = 0;
            while (k < max && block[*c + k] == block[p + k]) ++k;
            // Strictly greater keeps the nearest of several equally long matches.
            if (k > best) best = k, distance = static_cast<std::uint32_t>(p - *c);
        }
        return distance == 0 ? Token{} : M(static_cast<std::uint16_t>(best), static_cast<std::uint16_t>(distance));
    };
    std::vector<Token> out;
    Token pending;
    for (std::size_t i = 0; i < n;) {
        // A match found by the lazy step is taken over without a new search. Nothing has been
        // inserted since, and it beat its floor, so a fresh search would find the same one.
        const Token m = pending.length != 0 ? pending : longest(i, 0);
        pending = {};
        // The insertion comes after the search at i, or the position would match itself at
        // distance 0, and before the search at i + 1, which may then use distance 1.
        insert(i);
        if (m.length == 0) {
            out.push_back(Token::literal(block[i++]));
            continue;
        }
        // A match longer than 128 is taken at once, without a look at the next position.
        if (m.length <= 128 && i + 1 < n) {
            const Token next = longest(i + 1, m.length);
            if (next.length > m.length) {
                // The byte at i goes out as a literal, and the longer match waits in pending for
                // the next turn of the loop.
                out.push_back(Token::literal(block[i++]));
                pending = next;
                continue;
            }
        }
        out.push_back(m);
        // Positions inside the match are inserted as well, so later matches can start in the
        // middle of it.
        for (std::size_t q = i + 1; q < i + m.length; ++q) insert(q);
        i += m.length;
    }
    return out;
}

// One finder through a stream of blocks, against the slow rules. The blocks
// repeat each other's bytes, so a head or chain link left by an earlier block
// and taken for one of this block would show as a match the rules do not
// make; their lengths (long and short, up to 32 768) make the finder start
// its numbering over several times.
TEST(FindMatches, AReusedFinderKeepsToTheRules) {
    std::uint32_t x = 777;
    // The low bits of such a generator repeat with short periods, so the upper half is used.
    auto rnd = [&] { return (x = x * 1103515245 + 12345) >> 16; };
    auto block_of = [&](int kind, std::size_t size) {
        ByteVec b(size);
        for (std::size_t i = 0; i < size; ++i) {
            switch (kind % 6) {
                case 0:  // words from a few letters: chains past the candidate limit
                    // Two letters make only eight three-byte strings. A block of 4096 bytes has
                    // about 512 positions for each, more than the 384 tries.
                    b[i] = static_cast<std::uint8_t>("ab"[rnd() % 2]);
                    break;
                case 1:  // bytes that differ in bit 7 only share a hash
                    // The hash drops bit 7 of the first byte alone, so 'x' and 0xF8 before the
                    // same two bytes share a chain and the byte comparison must tell them apart.
                    b[i] = static_cast<std::uint8_t>((rnd() % 2 ? 0x80 : 0) | "xyz"[rnd() % 3]);
                    break;
                case 2:  // a text-like mix with long repeats
                    // The source index is at most i - 298, which is already filled; the test for
                    // 300 keeps it from going below zero.
                    b[i] = i >= 300 && rnd() % 4 != 0 ? b[i - 300 + rnd() % 3]
                                                      : static_cast<std::uint8_t>('a' + rnd() % 20);
                    break;
                case 3:  // runs
                    // Runs of 650 and 50 bytes: the longer ones exceed 258 and must be cut.
                    b[i] = static_cast<std::uint8_t>(i % 700 < 650 ? 'r' : 's');
                    break;
                case 4: {  // a list of addresses that differ in their digits: long shared runs
                    // The line is 21 to 23 bytes long in a slot of 24, so the last columns wrap to
                    // its start. With one digit, columns 21 to 23 repeat "fil".
                    const std::string line = "file:///m/page" + std::to_string(i / 24 * 7 % 1000) + ".html\n";
                    b[i] = static_cast<std::uint8_t>(line[i % 24 % line.size()]);
                    break;
                }
                default:
                    b[i] = static_cast<std::uint8_t>(rnd());
                    break;
            }
        }
        return b;
    };
    // The shortest blocks are edges for the hash: three bytes have one position to insert, and one
    // byte has none.
    const std::size_t sizes[] = {4096, 4096, 100, 32768, 4096, 3, 4096, 20000, 4096, 4096, 4096, 1};
    MatchFinder finder;
    for (int round = 0; round < 4; ++round) {
        for (std::size_t k = 0; k < std::size(sizes); ++k) {
            // Adding the round shifts the kinds against the sizes, so a given size meets four
            // different kinds of content.
            const ByteVec block = block_of(static_cast<int>(k) + round, sizes[k]);
            std::vector<Token> tokens;
            finder.find_matches(block, tokens);
            ASSERT_EQ(tokens, slow_matches(block)) << "round " << round << " block " << k;
        }
    }
}

TEST(Chunks, SlicesOfSize) {
    const ByteVec text(10000, 'x');
    std::vector<std::size_t> sizes;
    for (auto s : chunks(text, 4096)) sizes.push_back(s.size());
    EXPECT_EQ(sizes, (std::vector<std::size_t>{4096, 4096, 1808}));
    // Empty text gives no slice at all, not one empty slice.
    EXPECT_TRUE(chunks({}, 4096).empty());
}

TEST(CodeLengths, HeapAndOverflowRules) {
    struct Case {
        const char* name;
        std::vector<std::uint16_t> counts;
        unsigned limit;
        std::vector<std::uint8_t> lengths;
    };
    // In the first case 3 and 4 join to 7, then 7 and one 8 to 15, so the other 8 gets one bit.
    // The Fibonacci-like counts need 8 levels without a tight limit. At limit 7 the codes of 8, 8,
    // 7 and 6 bits become four of 7 bits, which take the same 1/32 of the code space. With fewer
    // than two used symbols a second one is given a length, so two one-bit codes fill the space.
    const Case cases[] = {
        {"heap built by insertion", {8, 4, 3, 0, 8}, 15, {1, 3, 3, 0, 2}},
        {"right child only when strictly shallower", {5, 3, 2, 5, 3}, 15, {2, 2, 3, 2, 3}},
        {"overflow counts inner nodes", {1, 1, 2, 4}, 2, {2, 2, 2, 2}},
        {"overflow repaired and handed out again", {1, 1, 2, 3, 5, 8, 13, 21, 34}, 7, {7, 7, 7, 7, 5, 4, 3, 2, 1}},
        {"no symbol", {0, 0, 0, 0}, 15, {1, 1, 0, 0}},
        {"one symbol 0", {0 + 7, 0, 0}, 15, {1, 1, 0}},
        {"one symbol s takes symbol 0", {0, 0, 9}, 15, {1, 0, 1}},
        {"no overflow keeps the tree", {1, 1, 2, 3, 5, 8, 13, 21, 34}, 15, {8, 8, 7, 6, 5, 4, 3, 2, 1}},
    };
    for (const Case& c : cases) EXPECT_EQ(code_lengths(c.counts, c.limit), c.lengths) << c.name;
}

TEST(CanonicalCodes, BitReversedWithinTheirLength) {
    // RFC 1951 3.2.2: lengths 3 3 3 3 3 2 4 4 give 010 011 100 101 110 00 1110 1111.
    const std::vector<std::uint8_t> lengths{3, 3, 3, 3, 3, 2, 4, 4, 0};
    // Deflate packs bits from the low end but sends a code from its high end, so codes are kept
    // reversed: 110 for the fifth symbol becomes 011. A length of 0 means no code and gives 0.
    EXPECT_EQ(canonical_codes(lengths),
              (std::vector<std::uint16_t>{0b010, 0b110, 0b001, 0b101, 0b011, 0b00, 0b0111, 0b1111, 0}));
}

TEST(RunLengthCodes, RunsOfTheFormat) {
    using C = LengthCode;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> lengths;
        std::vector<LengthCode> codes;
    };
    // Each entry is a symbol, the value of its extra bits and their number. Symbol 16 repeats the
    // previous length 3 to 6 times, so six copies store 3. Symbol 17 covers 3 to 10 zeros and 18
    // covers 11 to 138, so 138 zeros store 127 and 12 store 1. Remainders of one or two are below
    // the smallest repeat and are spelt out.
    const Case cases[] = {
        {"two single values", {3, 4}, {{3, 0, 0}, {4, 0, 0}}},
        {"three copies after the value", {5, 5, 5, 5}, {{5, 0, 0}, {16, 0, 2}}},
        {"six copies while seven remain, then two spelt out",
         {5, 5, 5, 5, 5, 5, 5, 5, 5},
         {{5, 0, 0}, {16, 3, 2}, {5, 0, 0}, {5, 0, 0}}},
        {"two zeros spelt out", {0, 0, 7, 7}, {C{0, 0, 0}, C{0, 0, 0}, C{7, 0, 0}, C{7, 0, 0}}},
        {"ten zeros", std::vector<std::uint8_t>(10, 0), {{17, 7, 3}}},
        {"eleven zeros", std::vector<std::uint8_t>(11, 0), {{18, 0, 7}}},
        {"140 zeros: 138 then two", std::vector<std::uint8_t>(140, 0), {{18, 127, 7}, {0, 0, 0}, {0, 0, 0}}},
        {"150 zeros: 138 then 12", std::vector<std::uint8_t>(150, 0), {{18, 127, 7}, {18, 1, 7}}},
        {"145 zeros: 138 then 7", std::vector<std::uint8_t>(145, 0), {{18, 127, 7}, {17, 4, 3}}},
    };
    for (const Case& c : cases) EXPECT_EQ(run_length_codes(c.lengths), c.codes) << c.name;
    // A list with a single length is refused with a fault, not coded.
    EXPECT_THROW(run_length_codes(std::vector<std::uint8_t>{4}), InternalFault);
}

TEST(PadSegment, BytesDerivedFromTheSegment) {
    struct Case {
        const char* name;
        ByteVec segment;
        std::uint64_t offset;
        ByteVec padded;
    };
    // Padding brings offset plus length to a multiple of 4. In the last case 8 + 5 needs 3 bytes,
    // and 8 mod 5 would start at index 3, where only two bytes remain, so the start moves back to
    // 2. Each pad byte is then the byte there XOR the one equally far from the segment's start: 4
    // ^ 1, 8 ^ 2, 16 ^ 4. A segment shorter than its pad takes fixed bytes instead.
    const Case cases[] = {
        {"aligned", {1, 2, 3, 4}, 36, {1, 2, 3, 4}},
        {"shorter than its pad", {0xD8}, 52, {0xD8, 0x83, 0x54, 0xCD}},
        {"empty at an odd offset", {}, 3, {0x83}},
        {"start at offset mod length",
         {0x20, 0x38, 0x20, 0x00, 0x00, 0x00, 0x00, 0x08, 0xB4, 0x15, 0xFF, 0x3F, 0x28},
         36,
         {0x20, 0x38, 0x20, 0x00, 0x00, 0x00, 0x00, 0x08, 0xB4, 0x15, 0xFF, 0x3F, 0x28, 0xDF, 0x07, 0x08}},
        {"one pad byte", {1, 2, 4, 8, 16}, 6, {1, 2, 4, 8, 16, 2 ^ 1}},
        {"start moved back when too near the end", {1, 2, 4, 8, 16}, 8, {1, 2, 4, 8, 16, 4 ^ 1, 8 ^ 2, 16 ^ 4}},
    };
    for (const Case& c : cases) {
        ByteVec s = c.segment;
        // The padding is appended in place, so each case works on a copy.
        const unsigned pad = pad_segment(s, c.offset);
        EXPECT_EQ(s, c.padded) << c.name;
        EXPECT_EQ(pad, c.padded.size() - c.segment.size()) << c.name;
    }
}

TEST(TextRecords, AbcIsTheFiftySixByteRecord) {
    const auto records = text_records::text_records(bytes_of("abc"));
    ASSERT_EQ(records.size(), 1u);
    // Bytes 6 to 25 are big-endian offsets in units of 4 bytes: 9 puts the model at 36, 13 the
    // first block at 52, and 14 marks the end at 56, repeated for the unused blocks. Bytes 26 and
    // 27 count 3 pad bytes for the model and 3 for the block. In both segments each group of four
    // bytes is stored in reverse, so D8 83 54 CD appears as CD 54 83 D8.
    const ByteVec expected{0x04, 0x00, 0xAE, 0x21, 0x02, 0x00, 0x00, 0x09, 0x00, 0x0D, 0x00, 0x0E, 0x00, 0x0E,
                           0x00, 0x0E, 0x00, 0x0E, 0x00, 0x0E, 0x00, 0x0E, 0x00, 0x0E, 0x00, 0x0E, 0x03, 0x03,
                           0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 0x38, 0x20, 0x08, 0x00,
                           0x00, 0x00, 0x3F, 0xFF, 0x15, 0xB4, 0x08, 0x07, 0xDF, 0x28, 0xCD, 0x54, 0x83, 0xD8};
    EXPECT_EQ(records[0], expected);
}

TEST(TextRecords, RecordAndBlockCounts) {
    struct Case {
        const char* name;
        std::size_t length;
        std::vector<std::size_t> blocks_per_record;
    };
    const Case cases[] = {
        {"empty text, no record", 0, {}},
        {"one byte", 1, {1}},
        {"4097 bytes: a second block of one byte", 4097, {2}},
        {"one full record", 32768, {8}},
        {"a second record of one block", 32769, {8, 1}},
    };
    for (const Case& c : cases) {
        ByteVec text(c.length);
        for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<std::uint8_t>("lorem ipsum dolor "[i % 18]);
        const auto records = text_records::text_records(text);
        ASSERT_EQ(records.size(), c.blocks_per_record.size()) << c.name;
        for (std::size_t r = 0; r < records.size(); ++r) {
            auto header = read::inflate::parse_text_record_header(records[r]);
            ASSERT_TRUE(header) << c.name;
            std::size_t used = 0;
            // Nine offsets bound eight blocks; a block that is not used starts where the next one
            // starts.
            for (std::size_t k = 0; k < 8; ++k) used += header->offsets[k + 1] != header->offsets[k];
            EXPECT_EQ(used, c.blocks_per_record[r]) << c.name;
            // Bytes 27 to 34 hold one flag byte for each block, and those past the text must be
            // zero.
            for (std::size_t k = c.blocks_per_record[r]; k < 8; ++k) EXPECT_EQ(records[r][27 + k], 0) << c.name;
            // Offsets count units of 4 bytes, so a record has to end on such a unit.
            EXPECT_EQ(records[r].size() % 4, 0u) << c.name;
            const auto piece =
                ByteVec(text.begin() + static_cast<std::ptrdiff_t>(r * 32768),
                        text.begin() + static_cast<std::ptrdiff_t>(std::min(text.size(), (r + 1) * 32768)));
            EXPECT_EQ(writetest::check_text_record(records[r], piece), "") << c.name;
        }
    }
}

TEST(TextRecords, StoredBlocks) {
    // Every byte value 16 times and no three-byte sequence twice: coding
    // cannot make it shorter.
    ByteVec block(4096);
    // An odd multiplier permutes the 256 values, so each row holds every value once. Neighbours
    // within a row differ by 2k + 1, which is different in each row.
    for (std::size_t k = 0; k < 16; ++k)
        for (std::size_t j = 0; j < 256; ++j) block[256 * k + j] = static_cast<std::uint8_t>(j * (2 * k + 1) % 256);
    auto records = text_records::text_records(block);
    ASSERT_EQ(records.size(), 1u);
    // Exactly 0x04: the block is stored, and 4096 bytes need no padding.
    EXPECT_EQ(records[0][27], 0x04);
    const std::size_t start = ((records[0][8] << 8) | records[0][9]) * 4u;
    // Stored bytes keep their own order, unlike the reversed groups of a coded block, so they can
    // be compared directly.
    EXPECT_EQ(ByteVec(records[0].begin() + static_cast<std::ptrdiff_t>(start), records[0].end()), block);

    // The second block of 4097 bytes is one byte and always stored, with its pad.
    ByteVec text(4097, 'q');
    records = text_records::text_records(text);
    // The mask leaves out the low bits, which hold the pad count.
    EXPECT_EQ(records[0][28] & 0x04, 0x04);
    EXPECT_EQ(writetest::check_text_record(records[0], text), "");
}

// Every coded block of the licence texts inflates through zlib to its text,
// and the reading side decodes every record. Totals are those the format's
// documents are written with.
TEST(TextRecords, RealTextsThroughZlibAndTheReader) {
    std::size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator("/usr/share/common-licenses")) {
        // The check follows symbolic links, so a licence reached through a link is compressed and
        // counted too.
        if (!e.is_regular_file()) continue;
        const ByteVec text = read_file(e.path());
        const auto records = text_records::text_records(text);
        // Division rounding up: a partly filled last record still counts, and an empty file has
        // none.
        ASSERT_EQ(records.size(), (text.size() + 32767) / 32768) << e.path();
        for (std::size_t r = 0; r < records.size(); ++r) {
            const ByteVec piece(text.begin() + static_cast<std::ptrdiff_t>(r * 32768),
                                text.begin() + static_cast<std::ptrdiff_t>(std::min(text.size(), (r + 1) * 32768)));
            EXPECT_EQ(writetest::check_text_record(records[r], piece), "") << e.path() << " record " << r;
        }
        ++files;
    }
    // Guards against a directory with so few files that the loop proves little.
    EXPECT_GT(files, 10u);

    auto total = [](const char* path) {
        std::size_t sum = 0;
        const auto records = text_records::text_records(read_file(path));
        for (const auto& r : records) sum += r.size();
        return std::pair{records.size(), sum};
    };
    // Exact totals catch a change in tokens or code lengths that would still decode correctly.
    // They also depend on the installed text of these licences.
    EXPECT_EQ(total("/usr/share/common-licenses/GPL-3"), (std::pair<std::size_t, std::size_t>{2, 14660}));
    EXPECT_EQ(total("/usr/share/common-licenses/Apache-2.0").second, 4440u);
}

// publicsuffix's test list: its records need the 7-bit repair of the
// code-length code.
TEST(TextRecords, PublicSuffixListThroughZlibAndTheReader) {
    const char* list = "/usr/share/doc/publicsuffix/examples/test_psl.txt";
    // A missing list fails this test, whereas the documentation sample below skips when it finds
    // nothing.
    ASSERT_TRUE(std::filesystem::exists(list)) << list << " is missing: install the package publicsuffix";
    check_through_zlib(list);
}

// A fixed sample of the system's documentation files (at most 200 files and
// 8 MB, spread over the packages), so that the work stays the same whatever
// the machine holds.
TEST(TextRecords, DocumentationSampleThroughZlibAndTheReader) {
    // The limit of 1 MB for a single file keeps one large file from using up the 8 MB budget.
    const auto files = testsupport::sample_files("/usr/share/doc",
                                                 [](const std::filesystem::path& p) { return p.extension() != ".gz"; },
                                                 {.max_files = 200, .max_bytes = 8u << 20, .max_file_bytes = 1u << 20});
    if (files.empty()) GTEST_SKIP() << "no files under /usr/share/doc";
    for (const auto& f : files) check_through_zlib(f);
}

}  // namespace
}  // namespace folivex::write::deflate
