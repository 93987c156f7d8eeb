// First-word readers of HTML attribute values.
#include "engine/html/attribute_words.hpp"

#include <algorithm>

#include "engine/html/colour_names.hpp"
#include "engine/html/model.hpp"
#include "engine/text/text.hpp"
#include "platform/base/ascii.hpp"

namespace folivex::html {

// Reads keywords, numbers, colours and dimensions from the first word of an attribute value. Each
// reader calls first_word, so blanks and the length cap are treated alike, and then either
// searches a sorted table or checks the characters itself. The order of this table matters twice:
// the binary search depends on it, and a keyword's code is its position plus 1, so an inserted
// word shifts the codes after it and the constants in namespace keyword must follow.
const std::array<std::string_view, 69> HTML_KEYWORDS = {
    "above",   "all",     "aqua",   "auto",     "baseline", "below",    "black",  "blue",     "border", "bottom",
    "box",     "button",  "center", "char",     "checkbox", "circle",   "col",    "colgroup", "cols",   "data",
    "default", "disc",    "file",   "fuchsia",  "get",      "gray",     "green",  "groups",   "hidden", "hsides",
    "image",   "justify", "left",   "lhs",      "lime",     "ltr",      "maroon", "middle",   "navy",   "no",
    "none",    "object",  "olive",  "password", "poly",     "post",     "purple", "radio",    "rect",   "red",
    "ref",     "reset",   "rhs",    "right",    "row",      "rowgroup", "rows",   "rtl",      "silver", "square",
    "submit",  "teal",    "text",   "top",      "void",     "vsides",   "white",  "yellow",   "yes",
};

namespace {

// Binary search over names in ASCII order, letters compared without case;
// the position or -1.
template <class Rows, class Name>
long search(const Rows& rows, std::string_view word, Name name) {
    // Signed bounds let hi fall to -1, for an empty table or a word before the first row, which
    // ends the loop.
    long lo = 0, hi = static_cast<long>(rows.size()) - 1;
    while (lo <= hi) {
        const long mid = lo + (hi - lo) / 2;
        const int c = html::compare_ascii_folded(word, name(rows[static_cast<std::size_t>(mid)]));
        if (c == 0) return mid;
        if (c < 0) {
            hi = mid - 1;
        } else {
            lo = mid + 1;
        }
    }
    return -1;
}

using ascii::hex_value;

}  // namespace

FirstWord first_word(std::string_view value) {
    FirstWord w;
    std::size_t i = 0;
    while (i < value.size() && ascii::is_html_space(value[i])) ++i;
    for (; i < value.size() && !ascii::is_html_space(value[i]); ++i) {
        // Bytes past the array's size are passed over, so a longer word is cut rather than
        // refused.
        if (w.length < w.bytes.size()) w.bytes[w.length++] = value[i];
    }
    return w;
}

NumberAnswer first_word_number(std::string_view value) {
    const FirstWord w = first_word(value);
    const std::string_view s = w.view();
    // The empty test is needed because all_of is true for an empty range.
    if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return {};
    return {true, text::parse_decimal(s).value_or(text::DECIMAL_SATURATED)};
}

KeywordAnswer attribute_keyword(std::string_view value) {
    const FirstWord w = first_word(value);
    const long k = search(HTML_KEYWORDS, w.view(), [](std::string_view n) { return n; });
    if (k < 0) return {};
    return {true, static_cast<std::uint32_t>(k + 1)};
}

std::uint32_t colour_name(std::string_view value) {
    const FirstWord w = first_word(value);
    const std::string_view s = w.view();
    // Names are tried first; only a word that is no name is read as hex digits.
    const long k = search(html::COLOUR_NAMES, s, [](const html::ColourName& c) { return c.name; });
    std::uint8_t rgb[3];
    if (k >= 0) {
        const auto& c = html::COLOUR_NAMES[static_cast<std::size_t>(k)];
        rgb[0] = c.r, rgb[1] = c.g, rgb[2] = c.b;
    } else {
        std::string_view digits;
        if (s.size() == 6) {
            digits = s;
        } else if (s.size() >= 7) {
            // "#ff8000" drops its '#', and "ff8000x" keeps its first six characters. Shorter words
            // such as "#fff" give 0.
            digits = s.front() == '#' ? s.substr(1, 6) : s.substr(0, 6);
        } else {
            return 0;
        }
        for (int j = 0; j < 3; ++j) {
            const int hi = hex_value(digits[2 * j]), lo = hex_value(digits[2 * j + 1]);
            if (hi < 0 || lo < 0) return 0;
            rgb[j] = static_cast<std::uint8_t>(hi * 16 + lo);
        }
    }
    // "#ff8000" packs to 0x0080FF01. The found bit keeps black, 0x00000001, apart from the 0 for
    // no colour.
    return COLOUR_FOUND | std::uint32_t{rgb[0]} << 8 | std::uint32_t{rgb[1]} << 16 | std::uint32_t{rgb[2]} << 24;
}

DimensionAnswer dimension_value(std::string_view value, bool allow_relative) {
    const FirstWord w = first_word(value);
    const std::string_view word = w.view();
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t i = 0;
    while (i < word.size() && digit(word[i])) ++i;
    if (i == 0) return {};
    // Only the digits before any '.' are parsed, so "12.9" gives 12, not 13.
    const std::uint32_t n = text::parse_decimal(word.substr(0, i)).value_or(text::DECIMAL_SATURATED);
    // The fraction is skipped so that i lands on a sign behind it: "12.5%" is 12 percent. The
    // other branch steps over a bare '.', so "12.%" reads the same.
    if (i + 1 < word.size() && word[i] == '.' && digit(word[i + 1])) {
        i += 1;
        while (i < word.size() && digit(word[i])) ++i;
    } else if (i < word.size() && word[i] == '.') {
        i += 1;
    }
    if (i < word.size() && word[i] == '%') return {true, n, DimensionForm::Percent};
    if (i < word.size() && word[i] == '*' && allow_relative) return {true, n, DimensionForm::Relative};
    // A '*' that is not allowed ends up here as well, so "3*" is then the plain length 3. "50 %"
    // is the length 50, since the first word stops at the blank.
    return {true, n, DimensionForm::Length};
}

}  // namespace folivex::html
