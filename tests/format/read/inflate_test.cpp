// Text record decompression: real texts against zlib as an independent
// decoder of the same bits, then tables of broken headers, models and blocks.
#include "format/read/inflate.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/huffman.hpp"
#include "tests/support/isilo_text.hpp"

using namespace folivex;
using namespace folivex::read;
using namespace folivex::read::inflate;
using folivex::testsupport::ByteVec;
namespace hf = folivex::testsupport::huffman;

namespace {

// Decodes a DEFLATE stream that has no zlib header or checksum, which is what the negative window
// size selects. The whole result must fit in 65536 bytes, because a single call with Z_FINISH
// reports Z_STREAM_END only when all the output has been written. The tests pass in blocks of at
// most 4096 bytes.
ByteVec zlib_raw_inflate(const ByteVec& stream) {
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
    ByteVec out(65536);
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = ::inflate(&z, Z_FINISH);
    EXPECT_EQ(rc, Z_STREAM_END) << (z.msg ? z.msg : "");
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

// A file that cannot be opened reads as an empty vector, not as an error.
ByteVec read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return ByteVec(std::istreambuf_iterator<char>(in), {});
}

ByteVec bytes_of(std::string_view s) { return ByteVec(s.begin(), s.end()); }

// A model and one coded block of the given tokens, with a code built from
// `code_tokens` (so that a test may code symbols that its text lacks).
struct Crafted {
    ByteVec model;
    ByteVec block;
};
// The code is built from both lists together, so each token of the block has a code even if
// code_tokens lacks it. Extra entries in code_tokens only lengthen the model.
Crafted craft(const std::vector<hf::Token>& tokens, const std::vector<hf::Token>& code_tokens) {
    std::vector<std::vector<hf::Token>> lists{code_tokens, tokens};
    const auto code = hf::build_code(lists);
    return {hf::write_model(code).words(), hf::write_block(code, tokens).words()};
}

// A token is length, distance and literal byte. Length 0 marks a literal.
hf::Token lit(std::uint8_t c) { return {0, 0, c}; }
hf::Token match(std::uint16_t length, std::uint16_t distance) { return {length, distance, 0}; }

// Decodes a crafted block as a reader would: first the model, then the block into a buffer of
// BLOCK_TEXT bytes, cut to the number of bytes produced. An error from either step is passed on
// unchanged, so a test can't tell from the result alone which step failed; the phrase does that.
// The last argument of inflate_block is the phrase used when the buffer overflows.
Result<ByteVec> run_block(const Crafted& c) {
    auto model = read_model(c.model);
    if (!model) return std::unexpected(model.error());
    ByteVec out(BLOCK_TEXT);
    auto n = inflate_block(*model, c.block, out, "text record block longer than 4 KB");
    if (!n) return std::unexpected(n.error());
    out.resize(*n);
    return out;
}

// A reader of an RFC 1951 bit string, for splitting zlib's own streams.
struct Bits {
    const ByteVec& bytes;
    std::size_t pos = 0;
    // The first bit read becomes the lowest bit of the result: from the byte 0x05, take(3) gives
    // 5. The caller must not read past the end, as pos is not checked against the size.
    std::uint32_t take(unsigned n) {
        std::uint32_t v = 0;
        for (unsigned i = 0; i < n; ++i, ++pos) v |= ((bytes[pos / 8] >> (pos % 8)) & 1u) << i;
        return v;
    }
};

// The bits [from, to) of a bit string as a new one.
hf::BitWriter bit_range(const ByteVec& bytes, std::size_t from, std::size_t to) {
    hf::BitWriter w;
    // Bits are copied one at a time because the range may start in the middle of a byte. In the
    // new string the first of them is at position 0.
    for (std::size_t i = from; i < to; ++i) w.put((bytes[i / 8] >> (i % 8)) & 1u, 1);
    return w;
}

// Where the code lengths of a dynamic block end, read slowly bit by bit.
std::size_t model_end(const ByteVec& stream) {
    // Starts at bit 3, past the final-block bit and the two bits of the block type.
    Bits in{stream, 3};
    // The three counts are read in the order of their declaration, which is their order in the
    // stream. Each is stored less its minimum, so a field of 0 means 257, 1 or 4.
    const unsigned hlit = in.take(5) + 257, hdist = in.take(5) + 1, hclen = in.take(4) + 4;
    const std::uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    std::vector<std::uint8_t> cl(19, 0);
    // The lengths arrive in the order of the table above, not by symbol. Those past hclen are not
    // in the stream and stay 0, which means the symbol has no code.
    for (unsigned i = 0; i < hclen; ++i) cl[order[i]] = static_cast<std::uint8_t>(in.take(3));
    const auto codes = hf::canonical_codes(cl);
    // Literal and distance lengths form one sequence, so only their total is counted; a repeat may
    // run from one set into the other. The values themselves are not needed to find the end.
    for (unsigned have = 0; have < hlit + hdist;) {
        std::uint32_t code = 0;
        int symbol = -1;
        // Huffman codes are sent with their highest bit first, unlike the number fields, so the
        // code grows by one bit at the low end and is compared at each length. Code-length codes
        // are at most 7 bits, the largest value a 3-bit length can hold.
        for (unsigned len = 1; symbol < 0 && len <= 7; ++len) {
            code = (code << 1) | in.take(1);
            for (unsigned s = 0; s < 19; ++s)
                if (cl[s] == len && codes[s] == code) symbol = static_cast<int>(s);
        }
        if (symbol < 16)
            have += 1;
        else if (symbol == 16)
            have += 3 + in.take(2);
        else if (symbol == 17)
            have += 3 + in.take(3);
        else
            have += 11 + in.take(7);
    }
    // This is the first bit after the lengths, where the coded tokens begin.
    return in.pos;
}

// The model of a code with one symbol, end of block, coded as the bit 0.
ByteVec single_end_model() {
    // All 257 literal and end symbols are present but only the last, 256, has a code. With one
    // code of 1 bit the pattern 1 stays unassigned, which the error cases make use of.
    std::vector<std::uint8_t> l(257, 0);
    l[256] = 1;
    return hf::write_model({l, {1}}).words();
}

}  // namespace

// Every block of every licence text decodes to its text, and zlib reads the
// same model and block bits as a raw DEFLATE stream to the same bytes.
TEST(Inflate, RealTextsMatchZlib) {
    std::size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator("/usr/share/common-licenses")) {
        // Follows symbolic links, so a licence that links to another file is decoded under each of
        // its names. If the directory itself does not exist, the iterator throws and the test
        // fails.
        if (!e.is_regular_file()) continue;
        const ByteVec text = read_file(e.path());
        ++files;
        // Cuts the text as a document would: records of RECORD_TEXT bytes, each with one model
        // shared by its blocks of BLOCK_TEXT bytes. The last record and the last block may be
        // shorter. The pieces are views into text and copy nothing.
        for (std::size_t rec = 0; rec < text.size(); rec += RECORD_TEXT) {
            const auto record_text =
                std::span(text).subspan(rec, std::min<std::size_t>(RECORD_TEXT, text.size() - rec));
            std::vector<hf::Bytes> pieces;
            for (std::size_t at = 0; at < record_text.size(); at += BLOCK_TEXT)
                pieces.push_back(record_text.subspan(at, std::min<std::size_t>(BLOCK_TEXT, record_text.size() - at)));
            const auto enc = hf::encode(pieces);
            const ByteVec model_words = enc.model.words();
            auto model = read_model(model_words);
            // The message is evaluated only if the assertion fails, so calling error() in it is
            // valid here and in the similar checks below.
            ASSERT_TRUE(model) << e.path() << ": " << model.error().phrase();
            for (std::size_t i = 0; i < pieces.size(); ++i) {
                const ByteVec expected(pieces[i].begin(), pieces[i].end());
                ByteVec window(BLOCK_TEXT);
                // Every block gets a window of its own, so a match can reach back only within its
                // block.
                auto n = inflate_block(*model, enc.blocks[i].words(), window, "text record block longer than 4 KB");
                ASSERT_TRUE(n) << e.path() << " block " << i << ": " << n.error().phrase();
                window.resize(*n);
                EXPECT_EQ(window, expected) << e.path() << " block " << i;
                // deflate_stream joins the model and one block into a stream of its own, so zlib
                // can check each block separately.
                EXPECT_EQ(zlib_raw_inflate(hf::deflate_stream(enc.model, enc.blocks[i])), expected) << e.path();
            }
            // The whole record through its header, as search reads it.
            const ByteVec record = testsupport::text_record(record_text);
            auto header = parse_text_record_header(record);
            ASSERT_TRUE(header);
            ByteVec all;
            // Reads the same text by way of the record layout, so the header, the segment offsets
            // and the joining of the blocks are covered too.
            ASSERT_TRUE(decode_record(*header, all));
            EXPECT_EQ(all, ByteVec(record_text.begin(), record_text.end()));
        }
    }
    // Keeps the test from passing on a directory with next to nothing in it.
    EXPECT_GT(files, 3u);
}

// zlib as an independent encoder: the dynamic block it writes for a 4096-byte
// piece of text, cut into model and block words, decodes to that text.
TEST(Inflate, DecodesZlibsOwnBlocks) {
    std::size_t checked = 0;
    for (const auto& e : std::filesystem::directory_iterator("/usr/share/common-licenses")) {
        if (!e.is_regular_file()) continue;
        const ByteVec text = read_file(e.path());
        for (std::size_t at = 0; at < text.size(); at += BLOCK_TEXT) {
            const ByteVec piece(text.begin() + at, text.begin() + std::min<std::size_t>(at + BLOCK_TEXT, text.size()));
            z_stream z{};
            // The window size -15 leaves out the zlib header and checksum. With memory level 9
            // zlib has room for about 32000 symbols before it starts a new block, so a piece of
            // 4096 bytes fits in one.
            ASSERT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
            // Sized by deflateBound so that the single call with Z_FINISH can complete the stream.
            ByteVec stream(deflateBound(&z, piece.size()));
            z.next_in = const_cast<Bytef*>(piece.data());
            z.avail_in = static_cast<uInt>(piece.size());
            z.next_out = stream.data();
            z.avail_out = static_cast<uInt>(stream.size());
            ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
            stream.resize(z.total_out);
            deflateEnd(&z);
            // The low three bits are the final flag, 1, and the block type, 2 for dynamic codes: 1
            // + 2 * 2 = 5. For some pieces zlib may choose fixed codes or stored bytes, which
            // carry no model to cut out.
            if ((stream[0] & 7) != 5) continue;  // only a final dynamic block
            const std::size_t m = model_end(stream);
            auto model = read_model(bit_range(stream, 3, m).words());
            ASSERT_TRUE(model) << e.path();
            ByteVec window(BLOCK_TEXT);
            // The range runs to the end of the last byte, so up to 7 padding bits may follow the
            // end-of-block code. Decoding stops at that code and does not look at them. Each piece
            // was compressed alone, so no match points before its start.
            auto n = inflate_block(*model, bit_range(stream, m, stream.size() * 8).words(), window, "x");
            ASSERT_TRUE(n) << e.path() << " at " << at << ": " << n.error().phrase();
            window.resize(*n);
            EXPECT_EQ(window, piece) << e.path() << " at " << at;
            ++checked;
        }
    }
    // Pieces may be skipped above, so this proves that enough of them were really decoded.
    EXPECT_GT(checked, 50u);
}

TEST(Inflate, RecordHeaders) {
    const ByteVec text = bytes_of("Un texte assez court pour un seul bloc, un texte court.");
    // Returns a changed copy of the record. The bytes overwrite what is there and must fit, since
    // nothing is inserted.
    auto with = [](ByteVec r, std::size_t at, std::initializer_list<std::uint8_t> bytes) {
        std::copy(bytes.begin(), bytes.end(), r.begin() + static_cast<std::ptrdiff_t>(at));
        return r;
    };
    const ByteVec good = testsupport::text_record(text);  // header length 4: one block
    struct Case {
        const char* name;
        ByteVec record;
        std::optional<FormatError> error;
        std::uint8_t blocks;
    };
    // The word at offset 6 is the header length and gives the number of blocks as length - 3: 3
    // means none, 4 one and 9 eight, while 2 and 10 are refused. In the good record the segment
    // offsets are the words at 8 and 10. Setting the last to 0x7f00 puts it past the record,
    // setting the first to 3 puts it inside the header, and setting it to 255 makes it larger than
    // the one after it.
    const Case cases[] = {
        {"one block", good, std::nullopt, 1},
        {"no blocks with header length 3", testsupport::text_record_bytes({}, {}, 3), std::nullopt, 0},
        {"eight blocks with header length 9", testsupport::text_record_bytes({}, {}, 9), std::nullopt, 8},
        {"seven bytes", ByteVec(good.begin(), good.begin() + 7), FormatError::truncated("text record header"), 0},
        {"kind other than 00", with(good, 1, {0x02}), FormatError::damaged("text record header"), 0},
        {"header length 2", with(good, 6, {0, 2}), FormatError::damaged("text record header"), 0},
        {"header length 10", with(good, 6, {0, 10}), FormatError::damaged("text record header"), 0},
        {"offsets cut off", with(ByteVec(good.begin(), good.begin() + 9), 6, {0, 9}),
         FormatError::truncated("text record header"), 0},
        {"flags cut off", ByteVec{4, 0, 0, 0, 0, 0, 0, 9, 0, 9, 0, 9, 0, 9, 0, 9, 0, 9, 0, 9, 0, 9, 0, 9, 0, 9, 0},
         FormatError::truncated("text record header"), 0},
        {"last segment past the record", with(good, 10, {0x7f, 0}), FormatError::truncated("text record"), 0},
        {"first segment inside the header", with(good, 8, {0, 3}), FormatError::damaged("text record segment offsets"),
         0},
        {"decreasing offsets", with(good, 8, {0x00, 0xff}), FormatError::damaged("text record segment offsets"), 0},
    };
    for (const auto& c : cases) {
        auto h = parse_text_record_header(c.record);
        if (c.error) {
            ASSERT_FALSE(h) << c.name;
            EXPECT_EQ(h.error(), *c.error) << c.name << ": " << h.error().phrase();
        } else {
            ASSERT_TRUE(h) << c.name << ": " << h.error().phrase();
            EXPECT_EQ(h->block_count, c.blocks) << c.name;
        }
    }
    ByteVec whole;
    ASSERT_TRUE(decode_record(*parse_text_record_header(good), whole));
    EXPECT_EQ(whole, text);

    // Every block of an empty eight-block record reads as nothing.
    auto h = parse_text_record_header(testsupport::text_record_bytes({}, {}, 9));
    TextModel none;
    ByteVec out;
    // The segments are empty, so a default model that was never read is enough, and nothing is
    // appended to out.
    for (std::size_t i = 0; i < 8; ++i) EXPECT_TRUE(decode_block(none, *h, i, out));
    EXPECT_TRUE(out.empty());
}

TEST(Inflate, ModelErrors) {
    // Builds the model words from code lengths given per symbol. The literal list is filled up
    // with zeros to 257 entries, the smallest number a model can state; a longer list is left as
    // it is.
    auto model_of = [](std::vector<std::uint8_t> lit, std::vector<std::uint8_t> dist) {
        lit.resize(std::max<std::size_t>(lit.size(), 257), 0);
        return hf::write_model({lit, dist}).words();
    };
    // Hand-made bit strings: HLIT = HDIST = 0 (258 lengths), HCLEN = 0 with
    // the code-length code {0: '0', 16 or 18: '1'}.
    auto raw = [](std::uint32_t sixteen_or_eighteen, auto&& body) {
        hf::BitWriter w;
        // The first three fields and the four 3-bit lengths take 26 bits. With two symbols of 1
        // bit each, canonical order gives 0 the code 0, so each zero bit that follows is one code
        // length of 0.
        w.put(0, 5);
        w.put(0, 5);
        w.put(0, 4);
        w.put(sixteen_or_eighteen == 16 ? 1 : 0, 3);  // 16
        w.put(0, 3);                                  // 17
        w.put(sixteen_or_eighteen == 18 ? 1 : 0, 3);  // 18
        w.put(1, 3);                                  // 0
        body(w);
        return w.words();
    };
    struct Case {
        const char* name;
        ByteVec model;
        std::optional<FormatError> error;
    };
    // Lengths 1, 1 and 2 claim 1/2 + 1/2 + 1/4 of the code space, more than the whole. In the
    // repeat cases, symbol 18 stands for 11 zeros plus its 7-bit number. 127 gives 138, and twice
    // that is 276, past the 258 expected. 138 + 120 is an exact fit. 138 + 80 leaves 40 lengths to
    // be read as zero bits, which run beyond the 64 bits written. With no body at all, 26 + 258 =
    // 284 bits are needed, far more than the one word written and two zero words.
    const Case cases[] = {
        {"over-subscribed: two codes of 1 bit and one of 2", model_of({1, 1, 2}, {1}),
         FormatError::damaged("text record Huffman code")},
        {"a single code of 1 bit", model_of({0, 0, 0, 1}, {1}), std::nullopt},
        {"repeat before any length", raw(16, [](hf::BitWriter& w) { w.put_code(1, 1); }),
         FormatError::damaged("text record model")},
        {"zeros past the length count",
         raw(18,
             [](hf::BitWriter& w) {
                 w.put_code(1, 1), w.put(127, 7);
                 w.put_code(1, 1), w.put(127, 7);
             }),
         FormatError::damaged("text record model")},
        {"ends inside the supplied zero bits",
         raw(18,
             [](hf::BitWriter& w) {
                 w.put_code(1, 1), w.put(127, 7);
                 w.put_code(1, 1), w.put(69, 7);
             }),
         FormatError::truncated("text record model")},
        {"needs a third zero word", raw(18, [](hf::BitWriter&) {}), FormatError::truncated("text record block")},
        {"exact fit",
         raw(18,
             [](hf::BitWriter& w) {
                 w.put_code(1, 1), w.put(127, 7);
                 w.put_code(1, 1), w.put(109, 7);
             }),
         std::nullopt},
        {"empty", {}, FormatError::damaged("text record Huffman code")},
    };
    for (const auto& c : cases) {
        auto m = read_model(c.model);
        if (c.error) {
            ASSERT_FALSE(m) << c.name;
            EXPECT_EQ(m.error(), *c.error) << c.name << ": " << m.error().phrase();
        } else {
            EXPECT_TRUE(m) << c.name << ": " << m.error().phrase();
        }
    }
}

// A model read into tables that held another model's decodes as a fresh
// one: after a code with second-level tables (codes of up to 15 bits), a
// code of one 1-bit literal still finds a hole at the bit 1 and nothing of
// the earlier tables.
TEST(Inflate, ModelReadIntoUsedTables) {
    std::vector<std::uint8_t> deep(257, 0);
    // Symbols 0 to 14 get lengths 1 to 15, and the end symbol 15 as well. The shares 1/2 + 1/4 and
    // so on, with the last one counted twice, add up to exactly 1, so the code is complete.
    for (std::uint8_t s = 0; s < 15; ++s) deep[s] = static_cast<std::uint8_t>(s + 1);
    deep[256] = 15;
    std::vector<std::uint8_t> single(257, 0);
    single[3] = 1;
    const ByteVec ones(8, 0xFF);
    // 516 bytes are 4128 one-bit codes, 32 more than the 4096 bytes a block may hold, so the
    // window must run out before the input does.
    const ByteVec zeros(4 * 129, 0);  // 4128 codes of the literal 3

    TextModel tables;
    ASSERT_TRUE(read_model(hf::write_model({deep, {1}}).words(), tables));
    ByteVec window(BLOCK_TEXT);
    // Fourteen 1 bits and a 0 (symbol 14), then fifteen 1 bits (the end).
    const ByteVec deep_block{0x3F, 0xFF, 0xBF, 0xFF};
    // Words are four bytes with the high byte first, and their bits are read from the lowest up.
    // The block is the word 0x3FFFBFFF: its bits 0 to 13 are 1, bit 14 is 0, bits 15 to 29 are 1,
    // and the top two are left over.
    auto n = inflate_block(tables, deep_block, window, "text record block longer than 4 KB");
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 1u);
    EXPECT_EQ(window[0], 14);

    // The same tables object is filled again on purpose. An entry left from the deep code would
    // let the 1 bits below decode to a symbol instead of failing.
    ASSERT_TRUE(read_model(hf::write_model({single, {1}}).words(), tables));
    n = inflate_block(tables, ones, window, "text record block longer than 4 KB");
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error(), FormatError::damaged("text record Huffman code"));
    n = inflate_block(tables, zeros, window, "text record block longer than 4 KB");
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error(), FormatError::damaged("text record block longer than 4 KB"));
    // The error comes only after the window is full: its last byte has been written.
    EXPECT_EQ(window[4095], 3);
}

TEST(Inflate, BlockLimits) {
    const std::vector<hf::Token> all_kinds{lit('a'), lit('b'), lit('c'), match(3, 2), match(258, 1), match(7, 3)};
    // 1 literal, 15 matches of 258 bytes and one of 4096 - 1 - 3870 = 225 bytes fill the block to
    // the last byte. The extra literal in over is then byte 4097.
    std::vector<hf::Token> full{lit('a')};
    for (int i = 0; i < 15; ++i) full.push_back(match(258, 1));
    full.push_back(match(4096 - 1 - 15 * 258, 1));
    std::vector<hf::Token> over = full;
    over.push_back(lit('b'));
    struct Case {
        const char* name;
        std::vector<hf::Token> tokens;
        std::optional<FormatError> error;
        std::size_t produced;
    };
    // A distance may equal the number of bytes already written but not exceed it. After a and b,
    // distance 2 reaches the first byte and distance 3 lies before the block.
    const Case cases[] = {
        {"exactly 4096 bytes", full, std::nullopt, 4096},
        {"one literal more", over, FormatError::damaged("text record block longer than 4 KB"), 0},
        {"match back to the first byte", {lit('a'), lit('b'), match(3, 2)}, std::nullopt, 5},
        {"match before the block",
         {lit('a'), lit('b'), match(3, 3)},
         FormatError::damaged("text record match distance"),
         0},
        {"overlapping match repeats", {lit('a'), lit('b'), lit('c'), match(7, 3)}, std::nullopt, 10},
    };
    for (const auto& c : cases) {
        auto out = run_block(craft(c.tokens, all_kinds));
        if (c.error) {
            ASSERT_FALSE(out) << c.name;
            EXPECT_EQ(out.error(), *c.error) << c.name << ": " << out.error().phrase();
        } else {
            ASSERT_TRUE(out) << c.name << ": " << out.error().phrase();
            EXPECT_EQ(out->size(), c.produced) << c.name;
        }
    }
    // The match is longer than its distance, so it goes on to copy bytes it has just written: abc
    // followed by 7 bytes from 3 back gives abcabca.
    EXPECT_EQ(*run_block(craft({lit('a'), lit('b'), lit('c'), match(7, 3)}, all_kinds)), bytes_of("abcabcabca"));

    // A model with trailing bytes past its last word reads as without them.
    auto c = craft({lit('a'), lit('b'), lit('c')}, all_kinds);
    // Three bytes do not make up a word of four, so the reader must ignore them.
    c.model.insert(c.model.end(), {0xff, 0xff, 0xff});
    EXPECT_EQ(*run_block(c), bytes_of("abc"));

    // A coded block cut short ends in the supplied zero words or past them.
    std::vector<hf::Token> many;
    for (int i = 0; i < 200; ++i) many.push_back(lit(static_cast<std::uint8_t>('a' + i % 3)));
    auto cut = craft(many, all_kinds);
    // Halves the block and rounds down to whole words, so the cut falls between words and the
    // end-of-block code is gone.
    cut.block.resize(cut.block.size() / 2 / 4 * 4);
    auto r = run_block(cut);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), FormatError::truncated("text record block"));

    // A bit pattern that no code of an incomplete model produces.
    auto m = read_model(single_end_model());
    ASSERT_TRUE(m);
    ByteVec window(16);
    // The first bit is 0, the code of the end symbol, so the block is valid and empty. In the next
    // line the last byte of the word holds its lowest bits, so the first bit read is 1, which has
    // no code.
    EXPECT_EQ(inflate_block(*m, ByteVec{0, 0, 0, 0}, window, "x"), 0u);
    EXPECT_EQ(inflate_block(*m, ByteVec{0, 0, 0, 1}, window, "x").error(),
              FormatError::damaged("text record Huffman code"));
}

// The same limits reached deep inside a long block, where decoding is well
// under way when the bad symbol comes.
TEST(Inflate, BlockLimitsAfterALongRun) {
    std::vector<hf::Token> run;  // 300 bytes: "abc…xyzabc…", ending in 'n'
    for (int i = 0; i < 300; ++i) run.push_back(lit(static_cast<std::uint8_t>('a' + i % 26)));
    // Puts the given tokens after the 300 literals. The run is copied, so every case starts from
    // the same beginning.
    auto then = [&](std::vector<hf::Token> tail) {
        std::vector<hf::Token> t = run;
        t.insert(t.end(), tail.begin(), tail.end());
        return t;
    };
    std::vector<hf::Token> fill(14, match(258, 1));  // to 3912 bytes
    // Adds the 14 long matches between the run and the given tokens, so these begin at byte 300 +
    // 14 * 258 = 3912 with 184 bytes left.
    auto fill_then = [&](std::vector<hf::Token> tail) {
        std::vector<hf::Token> t = fill;
        t.insert(t.end(), tail.begin(), tail.end());
        return then(t);
    };
    struct Case {
        const char* name;
        std::vector<hf::Token> tokens;
        std::optional<FormatError> error;
        std::size_t produced;
    };
    // Distance 300 reaches the first byte of the block and 301 is one too far. From byte 3912, a
    // match of 184 ends exactly at 4096, 185 is one byte over and 258 would end at 4170. A match
    // that does not fit fails the block instead of being cut short.
    const Case cases[] = {
        {"match back to the first byte", then({match(3, 300)}), std::nullopt, 303},
        {"match before the block", then({match(3, 301)}), FormatError::damaged("text record match distance"), 0},
        {"exactly 4096 bytes", fill_then({match(184, 1)}), std::nullopt, 4096},
        {"one literal more", fill_then({match(184, 1), lit('b')}),
         FormatError::damaged("text record block longer than 4 KB"), 0},
        {"a match one byte too long", fill_then({match(185, 1)}),
         FormatError::damaged("text record block longer than 4 KB"), 0},
        {"a long match far past the end", fill_then({match(258, 1)}),
         FormatError::damaged("text record block longer than 4 KB"), 0},
    };
    for (const auto& c : cases) {
        auto out = run_block(craft(c.tokens, c.tokens));
        if (c.error) {
            ASSERT_FALSE(out) << c.name;
            EXPECT_EQ(out.error(), *c.error) << c.name << ": " << out.error().phrase();
        } else {
            ASSERT_TRUE(out) << c.name << ": " << out.error().phrase();
            ASSERT_EQ(out->size(), c.produced) << c.name;
            // Looks at the seam between the literals and the first match. Bytes 296 to 299 are
            // klmn; after them come abc when distance 300 copies the start of the block, or nnn
            // when distance 1 repeats the last byte.
            EXPECT_EQ(ByteVec(out->begin() + 296, out->begin() + 303),
                      bytes_of(c.produced == 303 ? "klmnabc" : "klmnnnn"))
                << c.name;
            EXPECT_EQ(out->back(), c.produced == 303 ? 'c' : 'n') << c.name;
        }
    }
}

// Short matches in the last 32 bytes of the window, reaching back to the
// start of the block, with and without words after the end of block (with
// them, the block's end is still far off in bits when its window fills).
TEST(Inflate, MatchesAtTheEndOfTheWindow) {
    std::vector<hf::Token> t;  // "abc…xyzabc…" to 300 bytes, then 'n' to 4076
    for (int i = 0; i < 300; ++i) t.push_back(lit(static_cast<std::uint8_t>('a' + i % 26)));
    for (int i = 0; i < 14; ++i) t.push_back(match(258, 1));
    // From 3912 the first match fills with n up to 4076. Distance 4066 then copies from byte 10, k
    // to t, and again from byte 20, u to z, which reaches 4092. After the literal, distance 4093
    // copies abc from byte 0 and ends exactly at 4096.
    for (auto k : {match(164, 1), match(10, 4066), match(6, 4066), lit('!'), match(3, 4093)}) t.push_back(k);
    for (const bool words_after : {false, true}) {
        auto c = craft(t, t);
        // The 32 extra bytes are eight whole words behind the end-of-block code. They must not
        // change the result.
        if (words_after) c.block.insert(c.block.end(), 32, 0xA5);
        auto out = run_block(c);
        ASSERT_TRUE(out) << words_after << ": " << out.error().phrase();
        ASSERT_EQ(out->size(), 4096u) << words_after;
        EXPECT_EQ(ByteVec(out->end() - 24, out->end()), bytes_of("nnnnklmnopqrstuvwxyz!abc")) << words_after;
    }
}

TEST(Inflate, StoredAndFailedBlocksKeepTheBuffer) {
    const ByteVec abc = bytes_of("abc");
    struct Case {
        const char* name;
        testsupport::StoredBlock block;
        std::optional<FormatError> error;
        ByteVec text;
    };
    // The flag byte of a stored block is 4 plus the number of padding bytes. With 0x07 three of
    // the four bytes are padding and only a remains; with 0x05 one is, leaving abc. A flag of 0x00
    // means a coded block, and the 1 bits of the garbage have no code in the single-symbol model.
    const Case cases[] = {
        {"pad 3", {bytes_of("abcd"), 0x07}, std::nullopt, {'a'}},
        {"pad 1", {bytes_of("abcd"), 0x05}, std::nullopt, abc},
        {"4096 bytes", testsupport::stored_block(ByteVec(4096, 'z')), std::nullopt, ByteVec(4096, 'z')},
        {"4097 bytes",
         testsupport::stored_block(ByteVec(4097, 'z')),
         FormatError::damaged("text record stored block"),
         {}},
        {"coded garbage", {ByteVec(8, 0xff), 0x00}, FormatError::damaged("text record Huffman code"), {}},
    };
    const auto model_words = single_end_model();
    for (const auto& c : cases) {
        const ByteVec record = testsupport::text_record_bytes(model_words, std::span(&c.block, 1));
        auto h = parse_text_record_header(record);
        ASSERT_TRUE(h) << c.name;
        auto model = read_model(h->model);
        ASSERT_TRUE(model) << c.name;
        // The buffer starts with four bytes so that both outcomes can be checked: a decoded block
        // is appended after them, and a failed one leaves the buffer as it was, with no partial
        // output.
        ByteVec out = bytes_of("kept");
        auto r = decode_block(*model, *h, 0, out);
        if (c.error) {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error(), *c.error) << c.name;
            EXPECT_EQ(out, bytes_of("kept")) << c.name;
        } else {
            ASSERT_TRUE(r) << c.name << ": " << r.error().phrase();
            EXPECT_EQ(ByteVec(out.begin() + 4, out.end()), c.text) << c.name;
        }
    }
}
