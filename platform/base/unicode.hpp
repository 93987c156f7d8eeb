// Character classes that several bodies of code share, with ICU's answers
// (Unicode 15) behind an ASCII fast path: White_Space, and the word
// characters of whole-word search and of double-click word selection.
#pragma once

#include "platform/base/ascii.hpp"

namespace folivex::unicode {

namespace detail {
bool is_white_space(char32_t c);  // past ASCII
bool is_word_char(char32_t c);    // past ASCII
}  // namespace detail

// Unicode White_Space (tab to carriage return, space, NEL, no-break spaces,
// the typographic spaces, line and paragraph separators).
inline bool is_white_space(char32_t c) {
    if (c < 0x80) return ascii::is_space(c);
    return detail::is_white_space(c);
}

// A word character: alphabetic or numeric (general category Nd, Nl or No)
// in the Unicode sense, or "_". Values that are not Unicode scalar values
// are not word characters.
inline bool is_word_char(char32_t c) {
    if (c < 0x80) return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') || c == U'_';
    return detail::is_word_char(c);
}

}  // namespace folivex::unicode
