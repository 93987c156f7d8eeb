// Charset names and the Content-Type scan.
#include "engine/text/charset.hpp"

#include "platform/base/ascii.hpp"

namespace folivex::text::charset {

namespace {

// Finds the charset parameter in a Content-Type value and turns its name into a charset id. The
// scan steps from separator to separator, cutting out each parameter name and value as spans, and
// passes the first non-empty charset value to a binary search of the alias table. That search
// works only while the comparison here orders names exactly as the table is sorted.
constexpr std::uint8_t upper(std::uint8_t c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

// Folding up, not down, fixes where punctuation sorts: '_' (0x5F) comes after 'Z' (0x5A) but would
// come before 'z' (0x7A). On a shared prefix the shorter name sorts first.
int compare_upper(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t x = upper(static_cast<std::uint8_t>(a[i])), y = upper(static_cast<std::uint8_t>(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

}  // namespace

std::optional<CharsetId> lookup(std::string_view name) {
    std::size_t lo = 0, hi = CHARSET_ALIASES.size();
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        const int c = compare_upper(name, CHARSET_ALIASES[mid].name);
        if (c == 0) return CHARSET_ALIASES[mid].id;
        if (c < 0) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    return std::nullopt;
}

bool is_token_char(std::uint8_t b) {
    if ((b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(b)) != std::string_view::npos;
}

Span quoted_string(std::string_view text, std::size_t pos) {
    std::size_t i = pos + 1;
    while (i < text.size()) {
        if (text[i] == '\\') {
            // May step past the end after a final backslash; the loop then stops and the span is
            // cut at the text's size.
            i += 2;
            continue;
        }
        if (text[i] == '"') return {pos, i + 1};
        ++i;
    }
    return {pos, text.size()};
}

Span next_token(std::string_view text, std::size_t pos) {
    std::size_t i = pos;
    while (i < text.size() && is_token_char(static_cast<std::uint8_t>(text[i]))) ++i;
    return {pos, i};
}

// For `text/html; charset="utf-8"` the separator is at 9, the name spans [11, 18) and the quoted
// value [19, 26); stripping the quotes leaves utf-8.
std::optional<CharsetId> content_type_charset(std::string_view value) {
    std::size_t pos = 0;
    for (;;) {
        const std::size_t sep = value.find_first_of(",;", pos);
        if (sep == std::string_view::npos || value[sep] == ',') return std::nullopt;
        std::size_t i = sep + 1;
        while (i < value.size() && !is_token_char(static_cast<std::uint8_t>(value[i]))) ++i;
        const Span name = next_token(value, i);
        const std::size_t eq = value.find('=', name.end);
        if (eq == std::string_view::npos) return std::nullopt;
        i = eq + 1;
        while (i < value.size() && ascii::is_space(static_cast<std::uint8_t>(value[i]))) ++i;
        const Span v = i < value.size() && value[i] == '"' ? quoted_string(value, i) : next_token(value, i);
        // Resuming after the whole value keeps a ';' or ',' inside quotes from counting as a
        // separator.
        pos = v.end;
        if (!ascii::equal_folded(value.substr(name.begin, name.end - name.begin), "charset") || v.end == v.begin) {
            continue;
        }
        std::string_view cs = value.substr(v.begin, v.end - v.begin);
        if (cs.front() == '"') cs.remove_prefix(1);
        // A lone quote is already empty here, and back() needs a character.
        if (!cs.empty() && cs.back() == '"') cs.remove_suffix(1);
        if (cs.empty()) continue;
        return lookup(cs);
    }
}

}  // namespace folivex::text::charset
