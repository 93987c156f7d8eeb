// The two ASCII blank sets, byte by byte, and the values past a byte that
// must not wrap onto a blank.
#include "platform/base/ascii.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

namespace {

using folivex::ascii::equal_folded;
using folivex::ascii::hex_value;
using folivex::ascii::is_digit;
using folivex::ascii::is_html_space;
using folivex::ascii::is_letter;
using folivex::ascii::is_space;
using folivex::ascii::lower;
using folivex::ascii::lower8;
using folivex::ascii::trim_space;

TEST(Ascii, BlankSetsOverEveryByte) {
    const struct {
        const char* name;
        bool (*test)(std::uint32_t);
        std::string_view set;
    } cases[] = {
        {"HTML whitespace: no vertical tab", is_html_space, std::string_view("\t\n\f\r ")},
        {"C isspace: with the vertical tab", is_space, std::string_view("\t\n\v\f\r ")},
    };
    for (const auto& k : cases) {
        for (std::uint32_t b = 0; b < 256; ++b) {
            const bool listed = k.set.find(static_cast<char>(b)) != std::string_view::npos;
            EXPECT_EQ(k.test(b), listed) << k.name << ", byte " << b;
            // The same byte held in a signed char, and past a byte: a value
            // that only matches once cut to eight bits is no blank.
            EXPECT_EQ(k.test(static_cast<std::uint32_t>(static_cast<char>(b))), listed && b < 0x80) << k.name;
            EXPECT_FALSE(k.test(b + 0x100)) << k.name << ", value " << b + 0x100;
            EXPECT_FALSE(k.test(b + 0xFFFFFF00u)) << k.name << ", value " << b + 0xFFFFFF00u;
        }
    }
}

TEST(Ascii, TrimSpaceDropsTheCBlanksAtBothEnds) {
    const struct {
        std::string_view in, out;
    } cases[] = {
        {"", ""},
        {" \t\n\v\f\r", ""},
        {"\v a b \f", "a b"},
        {"a", "a"},
        {"\xA0x\xA0", "\xA0x\xA0"},  // a byte past ASCII stays
        {"\x85 y", "\x85 y"},
    };
    for (const auto& c : cases) EXPECT_EQ(trim_space(c.in), c.out) << '"' << c.in << '"';
}

// Only A-Z fold: '@' and '[' beside them, and bytes past ASCII (negative
// as a char), stay as they are.
TEST(Ascii, EqualFoldedTakesOnlyAToZAsLetters) {
    const struct {
        std::string_view a, b;
        bool equal;
    } cases[] = {
        {"PDB", "pdb", true},    {"Content-Type", "content-type", true},
        {"", "", true},          {"pdb", "pd", false},
        {"@", "`", false},       {"[", "{", false},
        {"\xC9", "\xE9", false}, {"\xC9t\xE9", "\xC9T\xE9", true},
    };
    for (const auto& c : cases) EXPECT_EQ(equal_folded(c.a, c.b), c.equal) << '"' << c.a << "\" \"" << c.b << '"';
    static_assert(lower('Z') == 'z' && lower('@') == '@' && lower(std::uint8_t{0xC9}) == 0xC9);
    static_assert(lower(static_cast<char>(-55)) == static_cast<char>(-55));
}

// Each byte's hex value, taken as a byte, as a char (negative past ASCII) and
// as a code point past a byte: only 0-9, A-F and a-f are digits, whatever
// the type, and no value wraps onto one when cut to eight bits.
TEST(Ascii, HexValueOfEveryByte) {
    constexpr std::string_view DIGITS = "0123456789abcdef";
    for (std::uint32_t b = 0; b < 256; ++b) {
        const std::size_t at = DIGITS.find(static_cast<char>(b | (b >= 'A' && b <= 'Z' ? 0x20 : 0)));
        const int expected = b < 0x80 && at != std::string_view::npos ? static_cast<int>(at) : -1;
        EXPECT_EQ(hex_value(static_cast<std::uint8_t>(b)), expected) << "byte " << b;
        EXPECT_EQ(hex_value(static_cast<char>(b)), expected) << "char " << b;
        EXPECT_EQ(hex_value(b + 0x100), -1) << "value " << b + 0x100;
        EXPECT_EQ(hex_value(static_cast<std::int32_t>(b) - 256), -1) << "negative " << b;
    }
    static_assert(hex_value(U'F') == 15 && hex_value(u'9') == 9 && hex_value('g') == -1);
}

// Digits and letters of every byte, as a char too (negative past ASCII).
TEST(Ascii, DigitsAndLettersOfEveryByte) {
    for (std::uint32_t b = 0; b < 256; ++b) {
        const bool digit = b >= '0' && b <= '9', letter = (b | 0x20) >= 'a' && (b | 0x20) <= 'z';
        EXPECT_EQ(is_digit(static_cast<std::uint8_t>(b)), digit) << "byte " << b;
        EXPECT_EQ(is_digit(static_cast<char>(b)), digit) << "char " << b;
        EXPECT_EQ(is_letter(static_cast<std::uint8_t>(b)), letter) << "byte " << b;
        EXPECT_EQ(is_letter(static_cast<char>(b)), letter) << "char " << b;
        EXPECT_FALSE(is_letter(b + 0x100) || is_digit(b + 0x100)) << "value " << b + 0x100;
    }
}

// Every byte in every place of a word, beside every other byte: the word
// folds as `lower` folds each byte, with no carry into a neighbour.
TEST(Ascii, Lower8FoldsEachByteAsLowerDoes) {
    for (std::uint32_t b = 0; b < 256; ++b)
        for (std::uint32_t n : {0u, 0x40u, 0x5Au, 0x5Bu, 0x7Fu, 0x80u, 0xC1u, 0xFFu})
            for (int place = 0; place < 8; ++place) {
                std::uint64_t word = 0, expected = 0;
                for (int k = 0; k < 8; ++k) {
                    const std::uint64_t byte = k == place ? b : (n + k) & 0xFF;
                    word |= byte << (8 * k);
                    expected |= std::uint64_t{lower(static_cast<std::uint8_t>(byte))} << (8 * k);
                }
                ASSERT_EQ(lower8(word), expected) << "byte " << b << " at " << place << " beside " << n;
            }
}

}  // namespace
