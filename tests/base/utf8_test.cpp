// The one UTF-8 decoder: character by character as the text layer and the
// page layout read (a malformed byte alone), and the lossy conversion of
// outside bytes (a maximal invalid subpart at a time), across ASCII runs.
#include "platform/base/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<char32_t> decode_all(std::string_view s) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < s.size();) out.push_back(folivex::utf8::next_char(s, i));
    return out;
}

TEST(Utf8, NextCharReadsMalformedBytesOneAtATime) {
    const struct {
        const char* name;
        std::string bytes;
        std::vector<char32_t> chars;
    } cases[] = {
        {"ascii and accents", "a\xC3\xA9z", {U'a', U'é', U'z'}},
        {"four bytes", "\xF0\x9F\x98\x80", {0x1F600}},
        {"lead above F4 is no three-byte lead", "\xF5\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD}},
        {"overlong", "\xC0\xAF", {0xFFFD, 0xFFFD}},
        {"surrogate", "\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}},
        {"cut at the end", "a\xE2\x82", {U'a', 0xFFFD, 0xFFFD}},
        {"bad continuation",
         "\xE2"
         "A",
         {0xFFFD, U'A'}},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_all(c.bytes), c.chars) << c.name;
}

TEST(Utf8, DecodeGivesTheMaximalInvalidSubpart) {
    // Lengths of broken sequences as the Unicode standard's table of
    // U+FFFD substitution shows them (one U+FFFD per maximal subpart).
    const struct {
        const char* name;
        std::string bytes;
        char32_t cp;
        int length;
        bool valid;
    } cases[] = {
        {"ascii", "A\x80", U'A', 1, true},
        {"two bytes", "\xC3\xA9", U'é', 2, true},
        {"three bytes", "\xE2\x82\xAC", U'€', 3, true},
        {"four bytes", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
        {"lone continuation", "\x80", 0xFFFD, 1, false},
        {"C0 is never a lead", "\xC0\xAF", 0xFFFD, 1, false},
        {"E0 overlong second byte", "\xE0\x80\x80", 0xFFFD, 1, false},
        {"surrogate", "\xED\xA0\x80", 0xFFFD, 1, false},
        {"F0 overlong", "\xF0\x80\x80\x80", 0xFFFD, 1, false},
        {"past U+10FFFF", "\xF4\x90\x80\x80", 0xFFFD, 1, false},
        {"F5 lead", "\xF5\x80", 0xFFFD, 1, false},
        {"three-byte cut after two",
         "\xE2\x82"
         "A",
         0xFFFD, 2, false},
        {"four-byte cut after three",
         "\xF0\x9F\x98"
         "A",
         0xFFFD, 3, false},
        {"four-byte cut by the end", "\xF0\x9F\x98", 0xFFFD, 3, false},
        {"two-byte cut by the end", "\xC3", 0xFFFD, 1, false},
    };
    for (const auto& c : cases) {
        const auto d = folivex::utf8::decode(c.bytes, 0);
        EXPECT_EQ(d.cp, c.cp) << c.name;
        EXPECT_EQ(d.length, c.length) << c.name;
        EXPECT_EQ(d.valid, c.valid) << c.name;
    }
}

TEST(Utf8, LossyAndValidAcrossAsciiRuns) {
    // Runs of ASCII longer than a machine word, with the broken byte at
    // every place inside and beside one.
    const struct {
        const char* name;
        std::string bytes;
        std::string text;
    } cases[] = {
        {"empty", "", ""},
        {"long ascii", "Il etait une fois, dans un pays", "Il etait une fois, dans un pays"},
        {"accent after a word", "abcdefgh\xC3\xA9", "abcdefgh\xC3\xA9"},
        {"accent inside a word",
         "abc\xC3\xA9"
         "defghijk",
         "abc\xC3\xA9"
         "defghijk"},
        {"bad byte at a word's last place",
         "abcdefg\xFF"
         "abcdefgh",
         "abcdefg\xEF\xBF\xBD"
         "abcdefgh"},
        {"bad byte in the tail", "abcdefghij\x80", "abcdefghij\xEF\xBF\xBD"},
        {"cut sequence is one replacement",
         "\xF0\x9F\x98"
         "abcdefghi",
         "\xEF\xBF\xBD"
         "abcdefghi"},
        {"each bad lead its own replacement", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate is three replacements", "x\xED\xA0\x80y", "x\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDy"},
        {"NUL is text", std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(folivex::utf8::lossy(c.bytes), c.text) << c.name;
        EXPECT_EQ(folivex::utf8::is_valid(c.bytes), c.bytes == c.text) << c.name;
    }
}

bool valid_by_decoder(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto d = folivex::utf8::decode(s, i);
        if (!d.valid) return false;
        i += d.length;
    }
    return true;
}

// Texts with a character beyond ASCII every few bytes are checked sixteen
// bytes at a time: every byte pair, and three- and four-byte sequences with
// each second byte and a good or bad third and fourth, set inside such a
// text before, across and after a block's edge and at its very end (cut
// there), are valid exactly when the decoder reads them as valid; so are
// texts of that kind with one byte changed at random.
TEST(Utf8, IsValidAgreesWithTheDecoderWhereverTheBytesFall) {
    const std::string accents =
        "d\xC3\xA9j\xC3\xA0 vu, \xC2\xAB na\xC3\xAF"
        "f \xC2\xBB \xE2\x82\xAC \xF0\x9F\x98\x80 ";
    std::string text;
    while (text.size() < 160) text += accents;
    ASSERT_TRUE(folivex::utf8::is_valid(text));
    // Inside the text, then ending it at each place of a block.
    const auto check_at = [&](std::string_view bytes) {
        for (const std::size_t at : {std::size_t{3}, std::size_t{78}, std::size_t{95}}) {
            const std::string t = text.substr(0, at) + std::string(bytes) + std::string(72, 'a') + accents;
            ASSERT_EQ(folivex::utf8::is_valid(t), valid_by_decoder(t)) << testing::PrintToString(t) << " at " << at;
        }
        if (static_cast<unsigned char>(bytes[0]) < 0x80) return;
        for (std::size_t at = 100; at < 116; ++at) {
            const std::string t = text.substr(0, at) + std::string(bytes);
            ASSERT_EQ(folivex::utf8::is_valid(t), valid_by_decoder(t)) << testing::PrintToString(t) << " at end";
        }
    };
    for (unsigned a = 0; a < 256; ++a)
        for (unsigned b = 0; b < 256; ++b) check_at(std::string{static_cast<char>(a), static_cast<char>(b)});
    const unsigned seconds[] = {0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0};
    for (unsigned a = 0xE0; a < 0x100; ++a)
        for (const unsigned b : seconds)
            for (const unsigned c : {0x41u, 0x80u, 0xBFu, 0xC3u})
                for (const unsigned d : {0x41u, 0x80u, 0xBFu, 0xE2u}) {
                    const char bytes[] = {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c),
                                          static_cast<char>(d)};
                    check_at(std::string_view(bytes, 3));
                    check_at(std::string_view(bytes, 4));
                }
    std::uint32_t x = 12345;
    for (int k = 0; k < 20000; ++k) {
        std::string t = text;
        x = x * 1103515245 + 12345;
        t[(x >> 8) % t.size()] = static_cast<char>(x >> 24);
        ASSERT_EQ(folivex::utf8::is_valid(t), valid_by_decoder(t)) << testing::PrintToString(t);
    }
}

TEST(Utf8, AsciiRunStopsAtTheFirstHighByte) {
    std::string s(40, 'a');
    for (std::size_t at = 0; at < s.size(); ++at) {
        std::string t = s;
        t[at] = '\xC3';
        EXPECT_EQ(folivex::utf8::ascii_run(t), at) << at;
        EXPECT_EQ(folivex::utf8::ascii_run(t, at / 2), at) << at;
    }
    EXPECT_EQ(folivex::utf8::ascii_run(s), 40u);
    EXPECT_EQ(folivex::utf8::ascii_run(s, 40), 40u);
}

TEST(Utf8, AppendWritesEachLength) {
    const struct {
        char32_t c;
        std::string bytes;
    } cases[] = {
        {U'\0', std::string(1, '\0')},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0xFFFD, "\xEF\xBF\xBD"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    };
    for (const auto& c : cases) {
        std::string out = "x";
        folivex::utf8::append(out, c.c);
        EXPECT_EQ(out, "x" + c.bytes) << static_cast<std::uint32_t>(c.c);
    }
}

}  // namespace
