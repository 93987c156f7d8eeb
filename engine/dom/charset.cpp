// Declared charsets.
#include "engine/dom/charset.hpp"

#include "engine/dom/decode.hpp"
#include "engine/dom/model.hpp"

namespace folivex::dom::charset {

namespace {

// Turns the charset a meta element names into an id and notes in the document when the page has to
// be read in it. meta_charset_check takes the name from a charset attribute or, through
// content_type_charset, from a content attribute paired with http-equiv. Both routes go through
// lookup, which ignores ASCII case, and usable_declaration. The result is weighed against the
// running pass, and the declared charset left in the HtmlDocument is what parse_document goes by
// for its second pass.
constexpr std::uint8_t upper(std::uint8_t c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

// Letters fold to upper case, so '_' (0x5F) sorts after 'Z' (0x5A). CHARSET_ALIASES must be sorted
// in this very order or lookup misses names.
int compare_upper(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t x = upper(static_cast<std::uint8_t>(a[i])), y = upper(static_cast<std::uint8_t>(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

constexpr bool is_mime_space(std::uint8_t c) { return (c >= 9 && c <= 13) || c == ' '; }

}  // namespace

std::optional<CharsetId> lookup(std::string_view name) {
    // A name in the table lies in [lo, hi). Each step drops mid as well, so the range shrinks to
    // nothing for an unknown name.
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

// pos must be at the opening quote. The span takes in both quotes and keeps backslashes; an
// escaped quote does not close the string, and without a closing quote the span runs to the end of
// the text.
Span quoted_string(std::string_view text, std::size_t pos) {
    std::size_t i = pos + 1;
    while (i < text.size()) {
        if (text[i] == '\\') {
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

std::optional<CharsetId> content_type_charset(std::string_view value) {
    std::size_t pos = 0;
    for (;;) {
        const std::size_t sep = value.find_first_of(",;", pos);
        // A parameter has to follow a semicolon: charset=utf-8 alone gives nothing, and a comma
        // met first ends the search.
        if (sep == std::string_view::npos || value[sep] == ',') return std::nullopt;
        std::size_t i = sep + 1;
        while (i < value.size() && !is_token_char(static_cast<std::uint8_t>(value[i]))) ++i;
        // In "text/html; charset=utf-8" the separator is at 9, the name spans 11 to 18, '=' is at
        // 18 and the value spans 19 to 24.
        const Span name = next_token(value, i);
        const std::size_t eq = value.find('=', name.end);
        if (eq == std::string_view::npos) return std::nullopt;
        i = eq + 1;
        while (i < value.size() && is_mime_space(static_cast<std::uint8_t>(value[i]))) ++i;
        const Span v = i < value.size() && value[i] == '"' ? quoted_string(value, i) : next_token(value, i);
        pos = v.end;
        if (!equals_ascii_folded(value.substr(name.begin, name.end - name.begin), "charset") || v.end == v.begin) {
            continue;
        }
        std::string_view cs = value.substr(v.begin, v.end - v.begin);
        if (cs.front() == '"') cs.remove_prefix(1);
        if (!cs.empty() && cs.back() == '"') cs.remove_suffix(1);
        if (cs.empty()) continue;
        // The first charset parameter with a value decides, even when lookup does not know the
        // name.
        return lookup(cs);
    }
}

namespace {

// A declared charset the page can be decoded in. A UTF-16 name in a page
// whose meta element was read byte by byte is a mistake of the page's
// author: such a declaration is passed over, as browsers do.
bool usable_declaration(CharsetId id) {
    if (id >= charset_id::UTF_16BE && id <= charset_id::UTF_16) return false;
    return can_decode(id);
}

}  // namespace

// Tells whether reading the page in id would give the same text as the running pass, which makes a
// switch needless.
bool reads_alike(const HtmlDocument& doc, CharsetId id) {
    if (doc.pass_charset == charset_id::UTF_8) return id == charset_id::UTF_8;
    switch (id) {
        case charset_id::US_ASCII:
        case charset_id::ISO_8859_1:
        case charset_id::WINDOWS_1252:
            return true;
        case charset_id::UTF_8:
            // Beyond ASCII the two readings differ: C3 A9 is two units read byte by byte but one
            // character in UTF-8.
            return doc.ascii_only;
        default:
            return false;
    }
}

namespace {

std::string_view trim_ascii_space(std::string_view s) {
    while (!s.empty() && is_mime_space(static_cast<std::uint8_t>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && is_mime_space(static_cast<std::uint8_t>(s.back()))) s.remove_suffix(1);
    return s;
}

}  // namespace

void meta_charset_check(HtmlDocument& doc, std::uint32_t element) {
    const auto switch_to = [&](CharsetId id, bool charset_attribute) {
        // Set before the returns below, so a charset that causes no switch still counts as named.
        doc.charset_named = true;
        if (doc.declared_set == 1 && id == doc.declared_charset) return;
        // The http-equiv form over the page's bytes always switches: such
        // pages have long been converted that way, and their documents stay
        // as they were.
        const bool over_bytes = doc.pass_charset == 0 && !charset_attribute;
        if (!over_bytes && reads_alike(doc, id)) return;
        doc.flags |= CHARSET_DECLARED;
        doc.declared_set = 1;
        doc.declared_charset = id;
    };
    // `<meta charset>` names the charset by itself, and before any
    // http-equiv of the same element; a name we cannot decode makes the
    // element no declaration.
    for (const DomAttribute& a : doc.attributes(element)) {
        if (a.id != attr::CHARSET) continue;
        const auto cs = lookup(trim_ascii_space(doc.bytes(a.value)));
        if (cs && usable_declaration(*cs)) switch_to(*cs, true);
        return;
    }
    // The two attributes may come in either order: found holds a charset from content until
    // http-equiv confirms it, and http_equiv_seen lets a later content act at once. Content
    // without http-equiv changes nothing, and an http-equiv such as refresh ends the check.
    std::optional<CharsetId> found;
    bool http_equiv_seen = false;
    for (const DomAttribute& a : doc.attributes(element)) {
        if (a.id == attr::HTTP_EQUIV) {
            const std::string_view v = doc.bytes(a.value);
            if (!(v.empty() || equals_ascii_folded(v, "Content-Type"))) return;
            if (found) {
                switch_to(*found, false);
                return;
            }
            http_equiv_seen = true;
        } else if (a.id == attr::CONTENT) {
            auto cs = content_type_charset(doc.bytes(a.value));
            if (cs && !usable_declaration(*cs)) cs.reset();
            if (!cs) continue;
            if (doc.declared_set == 1 && *cs == doc.declared_charset) return;
            if (http_equiv_seen) {
                switch_to(*cs, false);
                return;
            }
            found = cs;
        }
    }
}

}  // namespace folivex::dom::charset
