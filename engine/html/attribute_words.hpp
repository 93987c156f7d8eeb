// Readers of the first word of an HTML attribute value: a whole number, a
// keyword of the HTML keyword table, a colour, a dimension. None of them
// fails: what they cannot read answers not found.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace folivex::html {

// The 69 keywords of HTML attribute values in ASCII order; a keyword's code
// is its position plus 1.
extern const std::array<std::string_view, 69> HTML_KEYWORDS;

namespace keyword {
inline constexpr std::uint32_t ABOVE = 1, BASELINE = 5, BELOW = 6, BORDER = 9, BOTTOM = 10, BOX = 11, CENTER = 13,
                               CIRCLE = 16, DEFAULT = 21, DISC = 22, HSIDES = 30, JUSTIFY = 32, LEFT = 33, LHS = 34,
                               MIDDLE = 38, POLY = 45, RECT = 49, RHS = 53, RIGHT = 54, SQUARE = 60, TOP = 64,
                               VOID = 65, VSIDES = 66;
}

// The first word: leading blanks (9, 10, 12, 13, 32) passed over, up to the
// next blank; only its first 256 bytes are kept.
struct FirstWord {
    std::array<char, 256> bytes;
    std::size_t length = 0;
    std::string_view view() const { return {bytes.data(), length}; }
};
FirstWord first_word(std::string_view value);

struct NumberAnswer {
    bool found = false;
    std::uint32_t n = 0;
};
// Found when the first word is all decimal digits (0xFFFFFFFF when too large).
NumberAnswer first_word_number(std::string_view value);

struct KeywordAnswer {
    bool found = false;
    std::uint32_t code = 0;
};
KeywordAnswer attribute_keyword(std::string_view value);

// COLOUR_FOUND in bit 0, then R, G and B in the next three bytes.
inline constexpr std::uint32_t COLOUR_FOUND = 0x01;
std::uint32_t colour_name(std::string_view value);

// A dimension by HTML's rules for dimension values, read from the first
// word: digits (a fraction after '.' is read and dropped), then '%' makes a
// percentage and, when allowed, '*' a relative length; whatever follows is
// ignored, so "22px" is 22. Not found when the word does not begin with a
// digit ("auto", "-5", "+5", ".5").
enum class DimensionForm : std::uint8_t { Length, Percent, Relative };
struct DimensionAnswer {
    bool found = false;
    std::uint32_t n = 0;  // the whole part, 0xFFFFFFFF when it does not fit
    DimensionForm form = DimensionForm::Length;
};
DimensionAnswer dimension_value(std::string_view value, bool allow_relative);

}  // namespace folivex::html
