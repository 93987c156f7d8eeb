// The CSS 2 tokenizer. The source is read one unit at a time through a flat
// cursor; every look-ahead is undone by moving the cursor back over the
// units it read, so no unit is lost at any position. Every scanning loop
// consumes a unit per turn, which bounds it by the source length.
//
// Index of this file:
// [SECTION] Unit and at-rule names
// [SECTION] Character classes and case-folded lookup
// [SECTION] Token text, escapes, numbers, unicode ranges and !important
// [SECTION] The cursor: units, push-back, escapes, names, strings and URLs
// [SECTION] Scanning one token
#include "engine/css/lex/css_tokenizer.hpp"

#include <algorithm>

#include "engine/text/text.hpp"
#include "platform/base/ascii.hpp"

namespace folivex::css::lex {

//-----------------------------------------------------------------------------
// [SECTION] Unit and at-rule names
//-----------------------------------------------------------------------------

const std::array<UnitName, 16> UNIT_NAMES = {{
    {"cm", CssToken::LENGTH, UNIT_CM},
    {"deg", CssToken::ANGLE, UNIT_DEG},
    {"em", CssToken::EMS, UNIT_EM},
    {"ex", CssToken::EXS, UNIT_EX},
    {"grad", CssToken::ANGLE, UNIT_GRAD},
    {"hz", CssToken::FREQ, UNIT_HZ},
    {"in", CssToken::LENGTH, UNIT_IN},
    {"khz", CssToken::FREQ, UNIT_KHZ},
    {"mm", CssToken::LENGTH, UNIT_MM},
    {"ms", CssToken::TIME, UNIT_MS},
    {"pc", CssToken::LENGTH, UNIT_PC},
    {"pt", CssToken::LENGTH, UNIT_PT},
    {"px", CssToken::LENGTH, UNIT_PX},
    {"rad", CssToken::ANGLE, UNIT_RAD},
    {"rem", CssToken::LENGTH, UNIT_REM},
    {"s", CssToken::TIME, UNIT_S},
}};

const std::array<AtRuleName, 5> AT_RULE_NAMES = {{
    {"charset", CssToken::CHARSET_SYM},
    {"font-face", CssToken::FONT_FACE_SYM},
    {"import", CssToken::IMPORT_SYM},
    {"media", CssToken::MEDIA_SYM},
    {"page", CssToken::PAGE_SYM},
}};

//-----------------------------------------------------------------------------
// [SECTION] Character classes and case-folded lookup
//-----------------------------------------------------------------------------

namespace {

using ascii::hex_value;
using ascii::is_digit;
using ascii::is_hex_digit;
using ascii::is_letter;
bool is_name_start(std::uint32_t c) { return c == '\\' || is_letter(c) || (c > 127 && c != END_OF_INPUT); }
bool is_name_char(std::uint32_t c) { return is_name_start(c) || is_digit(c) || c == '-' || c == '_'; }
using ascii::lower;

// Case-insensitive ASCII order, as the sorted tables use.
int compare_folded(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto x = lower(static_cast<unsigned char>(a[i])), y = lower(static_cast<unsigned char>(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

template <class Table>
const typename Table::value_type* find_folded(const Table& table, std::string_view name) {
    std::size_t lo = 0, hi = table.size();
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        const int c = compare_folded(table[mid].name, name);
        if (c == 0) return &table[mid];
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return nullptr;
}

// A unit name folded to lower case and packed with its length, so that the
// unit after every number is found by a few integer comparisons.
std::uint64_t unit_key(std::string_view name) {
    if (name.empty() || name.size() > 4) return 0;
    std::uint64_t key = name.size();
    for (char ch : name) key = key << 8 | lower(static_cast<unsigned char>(ch));
    return key;
}
const UnitName* const PX_ROW = [] {
    const auto* row = std::ranges::find_if(UNIT_NAMES, [](const UnitName& u) { return u.name == "px"; });
    return row == UNIT_NAMES.end() ? nullptr : &*row;
}();
const auto UNIT_KEYS = [] {
    std::array<std::uint64_t, UNIT_NAMES.size()> keys{};
    for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = unit_key(UNIT_NAMES[i].name);
    return keys;
}();

}  // namespace

const UnitName* find_unit(std::string_view name) {
    // The unit most numbers of a page are written in, at once.
    if (name.size() == 2 && (name[0] | 0x20) == 'p' && (name[1] | 0x20) == 'x') return PX_ROW;
    const std::uint64_t key = unit_key(name);
    if (key == 0) return nullptr;
    for (std::size_t i = 0; i < UNIT_KEYS.size(); ++i)
        if (UNIT_KEYS[i] == key) return &UNIT_NAMES[i];
    return nullptr;
}

namespace {

//-----------------------------------------------------------------------------
// [SECTION] Token text, escapes, numbers, unicode ranges and !important
//-----------------------------------------------------------------------------

// Undoes the read of `c` unless it was the end of the input.
void unread(CssParser& p, std::uint32_t c) {
    if (c != END_OF_INPUT) push_back(p, 1);
}

void begin_text(CssParser& p) {
    p.text.clear();
    p.text_length = 0;
}
void append_text(CssParser& p, std::uint32_t unit) {
    if (p.text_length < TOKEN_TEXT_MAX) p.text.push_back(static_cast<char>(unit & 0xFF));
    ++p.text_length;
}

void set_delim(CssParser& p, std::uint32_t c) {
    p.token = CssToken::DELIM;
    p.delimiter = c;
}

// The escape whose first unit after the backslash is `c`.
std::uint32_t escape_from(CssParser& p, std::uint32_t c) {
    if (!is_hex_digit(c)) return c;  // END_OF_INPUT included
    std::uint32_t value = hex_value(c);
    int digits = 1;
    std::uint32_t next = next_char(p);
    while (digits < 6 && is_hex_digit(next)) {
        value = value * 16 + hex_value(next);
        ++digits;
        next = next_char(p);
    }
    // One blank after the digits belongs to the escape; of CR LF only the CR.
    if (!ascii::is_html_space(next)) unread(p, next);
    return value;
}

void skip_blanks(CssParser& p, std::uint32_t& c) {
    while (ascii::is_html_space(c)) c = next_char(p);
}

// Up to six hex digits starting with `c` (already read); the first unit after
// them is pushed back.
std::uint32_t hex_run(CssParser& p, std::uint32_t c) {
    std::uint32_t value = 0;
    for (int n = 0; n < 6 && is_hex_digit(c); ++n) {
        value = value * 16 + hex_value(c);
        if (n == 5) return value;
        c = next_char(p);
    }
    unread(p, c);
    return value;
}

// After 'U+' and a first unit `c` that is a hex digit or '?'.
void unicode_range(CssParser& p, std::uint32_t c) {
    p.token = CssToken::UNICODE_RANGE;
    std::uint32_t low = 0, high = 0;
    bool wild = false;
    for (int n = 0; n < 6 && ((!wild && is_hex_digit(c)) || c == '?'); ++n) {
        if (c == '?') {
            wild = true;
            low = low * 16;
            high = high * 16 + 15;
        } else {
            low = low * 16 + hex_value(c);
            high = high * 16 + hex_value(c);
        }
        c = next_char(p);
    }
    p.range_low = low;
    if (wild) {
        p.range_high = high;
        unread(p, c);
        return;
    }
    p.range_high = low;
    if (c == '-') {
        const std::uint32_t d = next_char(p);
        if (is_hex_digit(d)) {
            p.range_high = hex_run(p, d);
            return;
        }
        unread(p, d);
    }
    unread(p, c);
}

// A run of decimal digits from `c` (already read) on: its value when it is
// at most ten digits and fits 32 bits, its length in units, and the unit
// after it, read.
struct DigitRun {
    std::uint64_t value = 0;
    std::size_t count = 0;
};
DigitRun digit_run(CssParser& p, std::uint32_t& c) {
    DigitRun run;
    if (p.width == 1) {
        // Bytes in place: digits are most of a number's units.
        const std::uint8_t* s = p.source.data();
        std::size_t i = p.position - (c == END_OF_INPUT ? 0 : 1);
        const std::size_t from = i;
        while (i < p.limit && is_digit(s[i])) {
            if (i - from < 10) run.value = run.value * 10 + (s[i] - '0');
            ++i;
        }
        run.count = i - from;
        p.position = i;
        c = next_char(p);
        return run;
    }
    while (is_digit(c)) {
        if (run.count < 10) run.value = run.value * 10 + (c - '0');
        ++run.count;
        c = next_char(p);
    }
    return run;
}
bool fits(const DigitRun& run) { return run.count <= 10 && run.value <= 0xFFFFFFFFull; }

void number(CssParser& p, std::uint32_t first) {
    std::uint32_t c = first;
    const DigitRun whole = digit_run(p, c);
    const bool dot = c == '.';
    if (!dot) unread(p, c);
    p.integer = fits(whole) ? static_cast<std::uint32_t>(whole.value) : text::DECIMAL_SATURATED;
    p.fraction = 0;
    p.fraction_digits = 0;
    if (dot) {
        c = next_char(p);
        const DigitRun part = digit_run(p, c);
        unread(p, c);
        if (!fits(part)) {
            p.fraction = 999999999;
            p.fraction_digits = 9;
        } else {
            p.fraction = static_cast<std::uint32_t>(part.value);
            p.fraction_digits = static_cast<std::uint32_t>(part.count);
        }
        if (whole.count == 0 && part.count == 0) {
            set_delim(p, '.');
            return;
        }
    }
    c = next_char(p);
    if (is_name_start(c)) {
        unread(p, c);
        read_name(p);
        if (const auto* row = find_unit(p.text); row && p.text_length == p.text.size()) {
            p.token = row->token;
            p.unit = row->code;
        } else {
            p.token = CssToken::DIMENSION;
            p.unit = UNIT_UNKNOWN;
        }
    } else if (c == '%') {
        p.token = CssToken::PERCENTAGE;
        p.unit = UNIT_PERCENT;
    } else {
        unread(p, c);
        p.token = CssToken::NUMBER;
        p.unit = UNIT_NONE;
    }
}

// Reads the units after a first one while they spell `rest`; answers whether
// all matched, pushing back every unit read otherwise.
bool follows(CssParser& p, std::string_view rest) {
    std::size_t read = 0;
    for (char want : rest) {
        const std::uint32_t c = next_char(p);
        if (c == END_OF_INPUT) break;
        ++read;
        if (c != static_cast<unsigned char>(want)) break;
        if (read == rest.size()) return true;
    }
    push_back(p, read);
    return false;
}

void important(CssParser& p) {
    std::size_t read = 0;
    std::uint32_t c = next_char(p);
    while (ascii::is_html_space(c)) {
        ++read;
        c = next_char(p);
    }
    constexpr std::string_view word = "important";
    std::size_t matched = 0;
    while (c != END_OF_INPUT) {
        ++read;
        if (lower(c) != static_cast<unsigned char>(word[matched])) break;
        if (++matched == word.size()) {
            p.token = CssToken::IMPORTANT_SYM;
            return;
        }
        c = next_char(p);
    }
    push_back(p, read);
    set_delim(p, '!');
}

void name_or_function(CssParser& p) {
    read_name(p);
    const std::uint32_t c = next_char(p);
    if (c == '(') {
        p.token = CssToken::FUNCTION;
    } else {
        unread(p, c);
        p.token = CssToken::IDENT;
    }
}

bool scan_token(CssParser& p);

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] The cursor: units, push-back, escapes, names, strings and URLs
//-----------------------------------------------------------------------------

CssParser::CssParser(std::span<const std::uint8_t> src) : source(src), limit(src.size()) {
    if (src.size() >= 2 && src[0] == 0xFF && src[1] == 0xFE) {
        width = 2;
        position = 2;
        limit = 2 + ((src.size() - 2) & ~std::size_t{1});
    }
}

void push_back(CssParser& p, std::size_t units) {
    const std::size_t first = p.width == 2 ? 2 : 0;
    const std::size_t readable = (p.position - first) / p.width;
    p.position -= std::min(units, readable) * p.width;
}

LineAndColumn line_and_column(CssParser& p, std::size_t at) {
    const std::size_t first = p.width == 2 ? 2 : 0;
    at = std::clamp(at, first, p.limit);
    if (at < p.counted_to || p.counted_to < first) {
        p.counted_to = p.counted_line_start = first;
        p.counted_line = 1;
    }
    const auto unit_at = [&](std::size_t i) {
        std::uint32_t c = p.source[i];
        if (p.width == 2) c |= std::uint32_t{p.source[i + 1]} << 8;
        return c;
    };
    for (std::size_t i = p.counted_to; i < at; i += p.width) {
        const std::uint32_t c = unit_at(i);
        const bool ends_line = c == '\n' || (c == '\r' && (i + p.width >= p.limit || unit_at(i + p.width) != '\n'));
        if (ends_line) {
            ++p.counted_line;
            p.counted_line_start = i + p.width;
        }
    }
    p.counted_to = at;
    return {p.counted_line, static_cast<std::uint32_t>((at - p.counted_line_start) / p.width + 1)};
}

std::uint32_t read_escape(CssParser& p) { return escape_from(p, next_char(p)); }

namespace {

// Takes the run of ASCII letters, digits, '-' and '_' at the cursor of
// one-byte text in one step: most names are only such a run, and the
// unit-at-a-time loop then reads only the unit after it.
void take_plain_name_run(CssParser& p) {
    if (p.width != 1) return;
    const std::uint8_t* s = p.source.data();
    const std::size_t from = p.position;
    std::size_t to = from;
    while (to < p.limit && is_plain_name_byte(s[to])) ++to;
    if (to == from) return;
    const std::size_t count = to - from;
    p.position = to;
    if (p.text_length < TOKEN_TEXT_MAX)
        p.text.append(reinterpret_cast<const char*>(s + from), std::min(count, TOKEN_TEXT_MAX - p.text_length));
    p.text_length += count;
}

}  // namespace

std::size_t read_name(CssParser& p) {
    begin_text(p);
    take_plain_name_run(p);
    for (;;) {
        std::uint32_t c = next_char(p);
        if (!is_name_char(c)) {
            unread(p, c);
            break;
        }
        if (c == '\\') {
            c = read_escape(p);
            if (c == END_OF_INPUT) break;  // a backslash ending the source ends the name
        }
        append_text(p, c);
    }
    return p.text_length;
}

std::size_t read_string(CssParser& p, std::uint32_t quote) {
    begin_text(p);
    for (;;) {
        std::uint32_t c = next_char(p);
        if (c == END_OF_INPUT || c == quote) break;
        if (c == '\\') {
            const std::uint32_t d = next_char(p);
            if (d == END_OF_INPUT) break;
            if (d == '\n' || d == '\f') continue;
            if (d == '\r') {
                const std::uint32_t e = next_char(p);
                if (e != '\n') unread(p, e);
                continue;
            }
            c = escape_from(p, d);
        }
        append_text(p, c);
    }
    return p.text_length;
}

std::size_t read_url(CssParser& p) {
    begin_text(p);
    std::uint32_t c = next_char(p);
    skip_blanks(p, c);
    if (c == END_OF_INPUT) return 0;
    if (c == '"' || c == '\'') {
        read_string(p, c);
    } else {
        for (; c != END_OF_INPUT && c != ')' && !ascii::is_html_space(c); c = next_char(p)) append_text(p, c);
        if (c == ')' || c == END_OF_INPUT) return p.text_length;
    }
    c = next_char(p);
    skip_blanks(p, c);
    if (c != ')') unread(p, c);
    return p.text_length;
}

//-----------------------------------------------------------------------------
// [SECTION] Scanning one token
//-----------------------------------------------------------------------------

bool next_token(CssParser& p) {
    p.ended = !scan_token(p);
    return !p.ended;
}

namespace {
// Passes comments up to a token's first character, left in `c`; false at the
// end of the input (an unclosed comment runs to it).
bool first_char_past_comments(CssParser& p, std::uint32_t& c) {
    for (;;) {
        p.start = p.position;
        c = next_char(p);
        if (c == END_OF_INPUT) return false;
        if (c != '/') return true;
        const std::uint32_t d = next_char(p);
        if (d != '*') {
            unread(p, d);
            return true;
        }
        // A comment: up to and including the next '*/'.
        std::uint32_t e = next_char(p);
        for (;;) {
            if (e == END_OF_INPUT) return false;
            if (e == '*') {
                e = next_char(p);
                if (e == '/') break;
            } else {
                e = next_char(p);
            }
        }
    }
}

// After a 'u' or 'U': a unicode range or a url( token; false leaves the input
// as it was, for a name.
bool unicode_range_or_url(CssParser& p) {
    std::uint32_t d = next_char(p);
    if (d == '+') {
        const std::uint32_t e = next_char(p);
        if (is_hex_digit(e) || e == '?') {
            unicode_range(p, e);
            return true;
        }
        unread(p, e);
        unread(p, d);
    } else if ((d | 0x20) == 'r') {
        const std::uint32_t e = next_char(p);
        if ((e | 0x20) == 'l') {
            const std::uint32_t f = next_char(p);
            if (f == '(') {
                read_url(p);
                p.token = CssToken::URI;
                return true;
            }
            unread(p, f);
        }
        unread(p, e);
        unread(p, d);
    } else {
        unread(p, d);
    }
    return false;
}

void at_keyword(CssParser& p) {
    if (read_name(p) == 0) {
        set_delim(p, '@');
    } else {
        const auto* row = p.text_length == p.text.size() ? find_folded(AT_RULE_NAMES, p.text) : nullptr;
        p.token = row ? row->token : CssToken::ATKEYWORD;
    }
}

// '#' and a name, blanks between them passed over.
void hash_token(CssParser& p) {
    std::uint32_t d = next_char(p);
    skip_blanks(p, d);
    unread(p, d);
    if (read_name(p) == 0)
        set_delim(p, '#');
    else
        p.token = CssToken::HASH;
}

bool scan_token(CssParser& p) {
    std::uint32_t c;
    if (!first_char_past_comments(p, c)) return false;
    p.token_at = p.start;

    if (ascii::is_html_space(c)) {
        p.token = CssToken::S;
        p.delimiter = c;
    } else if (c == '"' || c == '\'') {
        read_string(p, c);
        p.token = CssToken::STRING;
    } else if (c == '-') {
        if (follows(p, "->"))
            p.token = CssToken::CDC;
        else
            set_delim(p, '-');
    } else if (c == '<') {
        if (follows(p, "!--"))
            p.token = CssToken::CDO;
        else
            set_delim(p, '<');
    } else if (c == 'u' || c == 'U') {
        if (unicode_range_or_url(p)) {
            p.end = p.position;
            return true;
        }
        push_back(p, 1);
        name_or_function(p);
    } else if (is_name_start(c)) {
        push_back(p, 1);
        name_or_function(p);
    } else if (c == '@') {
        at_keyword(p);
    } else if (c == '#') {
        hash_token(p);
    } else if (c == '!') {
        important(p);
    } else if (is_digit(c) || c == '.') {
        number(p, c);
    } else if (c == '~' || c == '|') {
        const std::uint32_t d = next_char(p);
        if (d == '=') {
            p.token = c == '~' ? CssToken::INCLUDES : CssToken::DASHMATCH;
        } else {
            unread(p, d);
            set_delim(p, c);
        }
    } else {
        set_delim(p, c);
    }
    p.end = p.position;
    return true;
}
}  // namespace

bool next_significant_token(CssParser& p) {
    while (next_token(p)) {
        if (p.token != CssToken::S && p.token != CssToken::CDO && p.token != CssToken::CDC) return true;
    }
    return false;
}

}  // namespace folivex::css::lex
