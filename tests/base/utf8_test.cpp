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
