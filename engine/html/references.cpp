// Character references.
//
// A named reference narrows the rows that begin with its first letter one
// character at a time (dropping rows from the front whose character is lower
// or which are too short, and from the back those whose character is
// higher), remembering the longest whole name met on the way, so the input
// is read once and goes back at most to that name's end or to the '&'.
#include "engine/html/references.hpp"

#include "engine/html/tokenizer_state.hpp"
#include "engine/text/text.hpp"
#include "platform/base/ascii.hpp"

namespace folivex::html {

namespace {

constexpr std::uint32_t AMPERSAND = '&';

using ascii::hex_value;
using ascii::is_digit;
using ascii::is_hex_digit;
using ascii::is_letter;

// The ending of a reference: in text a ';' or the end of input is consumed
// and anything else is read again; in an attribute value only ';' is
// accepted. Answers whether the reference stands.
bool end_reference(HtmlTokenizer& t, std::int32_t c, bool in_attribute) {
    if (in_attribute) return c == ';';
    if (c != ';' && c >= 0) unread(t);
    return true;
}

// A numeric reference with the input right after the '&'; 0 for none.
std::uint32_t numeric_reference(HtmlTokenizer& t, bool in_attribute) {
    if (next_unit(t) != '#') return 0;
    std::int32_t c = next_unit(t);
    const bool hex = c == 'x' || c == 'X';
    if (hex) {
        c = next_unit(t);
        if (!is_hex_digit(c)) return 0;
    } else if (!is_digit(c)) {
        return 0;
    }
    while (c == '0') c = next_unit(t);
    if (!(hex ? is_hex_digit(c) : is_digit(c))) return 0;
    const std::uint32_t max_digits = hex ? 8 : 10;
    std::uint32_t count = 0;
    std::uint32_t value = 0;
    char digits[10];
    while (hex ? is_hex_digit(c) : is_digit(c)) {
        if (count == max_digits) return 0;
        if (hex) {
            value = value << 4 | hex_value(c);
        } else {
            digits[count] = static_cast<char>(c);
        }
        ++count;
        c = next_unit(t);
    }
    if (!end_reference(t, c, in_attribute)) return 0;
    if (!hex) {
        const auto d = text::parse_decimal(std::string_view(digits, count));
        if (!d) return 0;
        value = *d;
    }
    if (value >= 0x80 && value <= 0x9F) value = text::WINDOWS_1252_REMAP[value - 0x80];
    return value;
}

}  // namespace

std::uint32_t char_reference(HtmlTokenizer& t) {
    const std::uint64_t start = t.pos;
    const bool in_attribute = t.attr_id != 0;
    std::int32_t c = next_unit(t);
    if (is_letter(c)) {
        const EntityRange r = ENTITY_INDEX[c <= 'Z' ? c - 'A' : 26 + (c - 'a')];
        std::uint32_t lo = r.first, hi = r.last;
        std::uint32_t i = 1;
        std::uint32_t best = UINT32_MAX;
        std::uint64_t best_end = 0;
        bool no_longer_match = lo >= hi;
        while (!no_longer_match) {
            if (ENTITIES[lo].name.size() == i) {
                best = lo;
                best_end = t.pos;
            }
            c = next_unit(t);
            if (is_letter(c) || is_digit(c)) {
                const char ch = static_cast<char>(c);
                while (lo < hi && (ENTITIES[lo].name.size() <= i || ENTITIES[lo].name[i] < ch)) ++lo;
                while (lo < hi && (ENTITIES[hi - 1].name.size() <= i || ENTITIES[hi - 1].name[i] > ch)) --hi;
                if (lo >= hi) break;
                ++i;
                continue;
            }
            if (ENTITIES[lo].name.size() == i) {
                if (end_reference(t, c, in_attribute)) return ENTITIES[lo].code_point;
                t.pos = start;
                return AMPERSAND;
            }
            no_longer_match = true;
        }
        if (!in_attribute && best != UINT32_MAX) {
            t.pos = best_end;
            return ENTITIES[best].code_point;
        }
    }
    t.pos = start;
    if (const std::uint32_t v = numeric_reference(t, in_attribute); v != 0) return v;
    t.pos = start;
    return AMPERSAND;
}

}  // namespace folivex::html
