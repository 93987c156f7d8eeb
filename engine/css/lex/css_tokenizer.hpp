// The CSS 2 tokenizer: the bytes of one style sheet or style attribute
// (8-bit units, or 16-bit little-endian after a leading FF FE) into tokens.
// It never fails: malformed input only yields other tokens.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/css/lex/css_events.hpp"
#include "platform/base/ascii.hpp"

namespace folivex::css::lex {

enum class CssToken : std::uint8_t {
    S = 2,
    CDO = 3,
    CDC = 4,
    INCLUDES = 5,
    DASHMATCH = 6,
    STRING = 7,
    IDENT = 8,
    HASH = 9,
    IMPORT_SYM = 10,
    PAGE_SYM = 11,
    MEDIA_SYM = 12,
    FONT_FACE_SYM = 13,
    CHARSET_SYM = 14,
    ATKEYWORD = 15,
    IMPORTANT_SYM = 16,
    EMS = 17,
    EXS = 18,
    LENGTH = 19,
    ANGLE = 20,
    TIME = 21,
    FREQ = 22,
    DIMENSION = 23,
    PERCENTAGE = 24,
    NUMBER = 25,
    URI = 26,
    FUNCTION = 27,
    UNICODE_RANGE = 28,
    DELIM = 29,
};

struct UnitName {
    std::string_view name;
    CssToken token;
    std::uint32_t code;
};
// Sorted; looked up without regard to ASCII letter case.
extern const std::array<UnitName, 16> UNIT_NAMES;
// The row of UNIT_NAMES a unit's name spells, or none.
const UnitName* find_unit(std::string_view name);

// The bytes of a name that need no escape: ASCII letters, digits, '-' and
// '_'. Names made only of them are read in one run, by the tokenizer and by
// the direct path of style attributes alike.
constexpr bool is_plain_name_byte(std::uint8_t c) {
    return ascii::is_letter(c) || ascii::is_digit(c) || c == '-' || c == '_';
}

struct AtRuleName {
    std::string_view name;
    CssToken token;
};
extern const std::array<AtRuleName, 5> AT_RULE_NAMES;

inline constexpr std::uint32_t END_OF_INPUT = 0xFFFFFFFF;
inline constexpr std::size_t TOKEN_TEXT_MAX = 2048;

class CssHandler;

// The state of one parse: the source, the read position and the current
// token. The source is read in place through a flat cursor; it must outlive
// the parser.
struct CssParser {
    explicit CssParser(std::span<const std::uint8_t> source);

    std::span<const std::uint8_t> source;
    std::size_t limit = 0;  // end of the readable units (an odd last byte of 16-bit text is dropped)
    std::size_t position = 0;
    unsigned width = 1;  // bytes per unit
    bool at_end = false;
    bool ended = false;  // the last next_token found no token

    // The current token.
    CssToken token = CssToken::DELIM;
    std::uint32_t delimiter = 0;
    std::string text;             // the kept text, at most TOKEN_TEXT_MAX bytes, one per unit
    std::size_t text_length = 0;  // the true length in units
    std::uint32_t integer = 0, fraction = 0, fraction_digits = 0, unit = UNIT_NONE;
    std::uint32_t range_low = 0, range_high = 0;
    std::size_t start = 0, end = 0;  // byte offsets in the source
    std::size_t token_at = 0;        // where the last token found starts
    // Lines and columns are counted only when a message needs one: the
    // furthest place counted so far, to go on from.
    std::size_t counted_to = 0, counted_line_start = 0;
    std::uint32_t counted_line = 1;

    CssHandler* handler = nullptr;
    // Set while a rule's declaration block is open, so that a rule failing
    // inside it is dropped up to the block's end and no further.
    bool in_rule_block = false;

    std::string_view token_text() const { return text; }
    bool is_delim(char c) const { return token == CssToken::DELIM && delimiter == static_cast<unsigned char>(c); }
};

// The next unit, or END_OF_INPUT (then the end flag is set).
inline std::uint32_t next_char(CssParser& p) {
    if (p.position >= p.limit) {
        p.at_end = true;
        return END_OF_INPUT;
    }
    std::uint32_t c = p.source[p.position];
    if (p.width == 2) c |= std::uint32_t{p.source[p.position + 1]} << 8;
    p.position += p.width;
    return c;
}
// Moves back over `units` units that were read (never before the first).
void push_back(CssParser& p, std::size_t units = 1);

struct LineAndColumn {
    std::uint32_t line = 1, column = 1;  // both from 1; the column in units
};
// Where the unit at byte offset `at` stands: LF, CR LF and a lone CR each
// end a line. Counting goes on from the last place asked, so asking in
// source order costs one pass over the source in all.
LineAndColumn line_and_column(CssParser& p, std::size_t at);
// Where the last token found starts.
inline LineAndColumn token_line_and_column(CssParser& p) { return line_and_column(p, p.token_at); }

// Reads the next token into the parser's current-token fields; false at the
// end of the source (also inside an unclosed comment).
bool next_token(CssParser& p);
// next_token, passing over S, CDO and CDC.
bool next_significant_token(CssParser& p);

// The readers below fill the token text and answer the true unit count.
std::size_t read_name(CssParser& p);
std::size_t read_string(CssParser& p, std::uint32_t quote);  // after the opening quote
std::size_t read_url(CssParser& p);                          // after 'url('
// After a backslash: the escaped unit, or END_OF_INPUT when the source ends.
std::uint32_t read_escape(CssParser& p);

}  // namespace folivex::css::lex
