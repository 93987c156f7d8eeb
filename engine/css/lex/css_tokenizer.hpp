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
    std::size_t furthest = 0;  // the end of the furthest unit read so far
    unsigned width = 1;        // bytes per unit
    std::uint32_t line = 1, column = 0, previous = 0;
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
    std::uint32_t token_line = 0, token_column = 0;

    CssHandler* handler = nullptr;
    // Set while a rule's declaration block is open, so that a rule failing
    // inside it is dropped up to the block's end and no further.
    bool in_rule_block = false;

    std::string_view token_text() const { return text; }
    bool is_delim(char c) const { return token == CssToken::DELIM && delimiter == static_cast<unsigned char>(c); }
};

// The next unit, or END_OF_INPUT (then the end flag is set).
std::uint32_t next_char(CssParser& p);
// Moves back over `units` units that were read (never before the first).
void push_back(CssParser& p, std::size_t units = 1);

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
