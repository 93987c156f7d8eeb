// The shared character classes against Unicode 15's own lists.
#include "platform/base/unicode.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace {

using folivex::unicode::is_white_space;
using folivex::unicode::is_word_char;

// Checks both directions over the whole code space: a listed character that is refused fails, and
// so does an unlisted one that is accepted. LIST has to stay in ascending order, because the
// binary search below gives wrong answers on an unsorted array.
TEST(Unicode, WhiteSpaceIsExactlyTheListOfPropList) {
    // White_Space in PropList.txt of Unicode 15.
    constexpr std::array<char32_t, 25> LIST = {
        0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003,
        0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000,
    };
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        const bool listed = std::binary_search(LIST.begin(), LIST.end(), c);
        // A failure is recorded only on a mismatch, so one run reports each wrong character by its
        // hexadecimal number. The cast makes the stream print a number, not a character.
        if (is_white_space(c) != listed) ADD_FAILURE() << std::hex << static_cast<std::uint32_t>(c);
    }
    // Values past U+10FFFF, up to the largest a char32_t holds, must answer false too.
    for (char32_t c : {0x110000u, 0xFFFFFFFFu}) EXPECT_FALSE(is_white_space(c));
}

// The class is not simply "letters": numbers of the kinds Nd, Nl and No count, and so does an
// alphabetic combining vowel sign (U+093E), but a nonspacing accent (U+0301) does not. Of the
// connector punctuation here only the ASCII underscore counts; its fullwidth form U+FF3F is
// refused.
TEST(Unicode, WordCharactersAreLettersDigitsNumbersAndUnderscore) {
    const struct {
        const char* name;
        char32_t c;
        bool word;
    } cases[] = {
        {"ascii letter", U'q', true},
        {"ascii capital", U'Z', true},
        {"ascii digit", U'7', true},
        {"underscore", U'_', true},
        {"full stop", U'.', false},
        {"hyphen", U'-', false},
        {"apostrophe", U'\'', false},
        {"space", U' ', false},
        {"NUL", U'\0', false},
        {"DEL", 0x7F, false},
        {"e acute", U'é', true},
        {"feminine ordinal (Lo)", 0xAA, true},
        {"superscript two (No)", 0xB2, true},
        {"one half (No)", 0xBD, true},
        {"no-break space", 0xA0, false},
        {"middle dot", 0xB7, false},
        {"multiplication sign", 0xD7, false},
        {"Greek final sigma", 0x3C2, true},
        {"combining acute accent (Mn)", 0x301, false},
        {"Devanagari vowel sign AA (Alphabetic Mc)", 0x93E, true},
        {"Arabic-Indic digit (Nd)", 0x663, true},
        {"Roman numeral one (Nl)", 0x2160, true},
        {"circled one (No)", 0x2460, true},
        {"ideograph", 0x4E00, true},
        {"ideographic full stop", 0x3002, false},
        {"en dash", 0x2013, false},
        {"right single quotation mark", 0x2019, false},
        {"fullwidth low line (Pc)", 0xFF3F, false},
        {"mathematical bold A", 0x1D400, true},
        {"emoji", 0x1F600, false},
        {"surrogate", 0xD800, false},
        {"past U+10FFFF", 0x110000, false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_word_char(c.c), c.word) << c.name;
}

}  // namespace
