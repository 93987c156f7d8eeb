// The ICU side of the shared character classes.
#include "platform/base/unicode.hpp"

#include <unicode/uchar.h>

namespace folivex::unicode {

namespace {

// Checked before each cast below: UChar32 is signed, so a value past 0x7FFFFFFF would turn
// negative.
bool is_scalar(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

}  // namespace

bool detail::is_white_space(char32_t c) { return is_scalar(c) && u_isUWhiteSpace(static_cast<UChar32>(c)); }

bool detail::is_word_char(char32_t c) {
    if (c == U'_') return true;
    if (!is_scalar(c)) return false;
    const auto u = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
    // Digits are not alphabetic, so the category decides: U+0663 (Nd) and U+00B2 (No) pass here,
    // while U+2160 (Nl) has already returned as alphabetic.
    const auto type = u_charType(u);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace folivex::unicode
