// What the CSS parser tells a handler of a sheet, and what the style engine
// receives as one: construct starts and ends, selector pieces, property
// names, value terms with their number kinds and unit codes, and named
// errors. How the bytes are read into them stays inside the stage.
#pragma once

#include <array>
#include <climits>
#include <cstdint>
#include <string_view>

namespace folivex::css::lex {

// Unit codes: no unit, a unit no one knows, '%', then the units of UNIT_NAMES.
inline constexpr std::uint32_t UNIT_NONE = 0, UNIT_UNKNOWN = 1, UNIT_PERCENT = 2, UNIT_EM = 3, UNIT_EX = 4, UNIT_PX = 5,
                               UNIT_CM = 6, UNIT_MM = 7, UNIT_IN = 8, UNIT_PT = 9, UNIT_PC = 10, UNIT_DEG = 11,
                               UNIT_RAD = 12, UNIT_GRAD = 13, UNIT_MS = 14, UNIT_S = 15, UNIT_HZ = 16, UNIT_KHZ = 17,
                               UNIT_REM = 18;  // the root element's font size

// Arguments of CssHandler::start and CssHandler::end.
enum class ConstructKind : std::uint32_t {
    IMPORT_RULE = 1,
    MEDIA_RULE = 2,
    MEDIA_BLOCK = 3,
    PAGE_RULE = 4,
    FONT_FACE_RULE = 5,
    RULESET = 6,
    SELECTOR_LIST = 7,
    DECLARATION_BLOCK = 8,
    SELECTOR = 9,
    COMPOUND = 10,
    DECLARATION = 11,
    FUNCTION_TERM = 12,
};

enum class NumberKind : std::uint32_t {
    NUMBER = 1,
    DIMENSION = 2,
    PERCENTAGE = 3,
    EMS = 4,
    EXS = 5,
    LENGTH = 6,
    ANGLE = 7,
    TIME = 8,
    FREQ = 9,
};

// Signs of number and function terms.
inline constexpr std::uint32_t SIGN_NONE = 1, SIGN_PLUS = 22, SIGN_MINUS = 23;
// Combinators and operators.
inline constexpr std::uint32_t COMBINATOR_CHILD = 11, COMBINATOR_ADJACENT = 12;
inline constexpr std::uint32_t OPERATOR_COMMA = 32, OPERATOR_SLASH = 31;
// Attribute condition match kinds.
inline constexpr std::uint32_t MATCH_PRESENT = 1, MATCH_EQUALS = 2, MATCH_INCLUDES = 3, MATCH_DASH = 4;

// The parse errors a handler is told of, each where the parser met it. A
// rule that cannot be read is reported by what failed, then by the kind of
// rule dropped (a *_DROPPED case).
enum class ParseError : std::uint32_t {
    UNEXPECTED_TOKEN = 100,           // a token that starts no rule at the top of the sheet
    CHARSET_RULE_DROPPED = 102,       // an @charset rule dropped
    IMPORT_RULE_DROPPED = 103,        // an @import rule dropped
    MEDIA_RULE_DROPPED = 104,         // an @media rule dropped, or its block cut short
    FONT_FACE_RULE_DROPPED = 105,     // an @font-face rule dropped
    PAGE_RULE_DROPPED = 106,          // an @page rule dropped
    RULESET_DROPPED = 108,            // a rule set dropped
    IMPORT_WITHOUT_ADDRESS = 109,     // an @import without a string or url()
    MEDIA_QUERY_NOT_READ = 110,       // a media query or other text where a media type was expected
    PAGE_PSEUDO_NOT_NAME = 111,       // an @page pseudo-class that is not a name
    PAGE_BLOCK_MISSING = 112,         // an @page rule without its '{'
    UNEXPECTED_IN_MEDIA_BLOCK = 113,  // something other than a rule inside an @media block
    FONT_FACE_BLOCK_MISSING = 114,    // an @font-face rule without its '{'
    DECLARATION_WITHOUT_COLON = 115,  // a declaration without its ':', at the end of the sheet
    TERM_NOT_READ = 117,              // a value term that cannot be read (a hash that is no colour, a stray token)
    OPERATOR_NOT_READ = 118,          // an operator other than ',' or '/' in a value
    DECLARATION_NOT_ENDED = 119,      // a declaration's value not ended by ';' or '}', at the end of the sheet
    EXPRESSION_TOO_DEEP = 120,        // a value nesting functions 16 deep
    FUNCTION_NOT_CLOSED = 121,        // a function term or pseudo-class argument without its ')'
    FUNCTION_ARGUMENTS_FAILED = 122,  // a function term whose arguments cannot be read
    VALUE_NOT_READ = 123,             // a declaration's value that cannot be read, at the end of the sheet
    RGB_NOT_READ = 124,               // an rgb() colour that cannot be read
    DECLARATION_WITHOUT_NAME = 125,   // a declaration that does not start with a property name, at the end of the sheet
    COMPOUND_NOT_STARTED = 127,       // a selector that does not start with an element name, a condition or *
    CONDITION_NOT_READ = 128,         // a selector condition that cannot be read
    NAME_EXPECTED = 129,              // a pseudo-class, pseudo-element or attribute name missing
    PSEUDO_ARGUMENT_NOT_READ = 130,   // a pseudo-class argument that is neither a name nor a number
    ATTRIBUTE_CONDITION_NOT_READ = 131,  // an attribute condition that cannot be read
    AT_RULE_NOT_ENDED = 133,             // an unknown at-rule not ended before the end of the sheet
    CHARSET_NOT_STRING = 134,            // an @charset rule without its string
    CHARSET_NOT_ENDED = 135,             // an @charset rule without its ';'
};

// The status of a failure that is the parser's own.
inline constexpr std::int32_t PARSE_FAILED = INT32_MIN;

struct NamedCode {
    std::string_view name;
    std::uint32_t code;
};
// Both sorted; looked up without regard to ASCII letter case; 0 when absent.
extern const std::array<NamedCode, 10> MEDIA_TYPES;
extern const std::array<NamedCode, 12> PSEUDO_NAMES;

// The codes of MEDIA_TYPES.
namespace medium {
inline constexpr std::uint32_t ALL = 1, AURAL = 2, BRAILLE = 3, EMBOSSED = 4, HANDHELD = 5, PRINT = 6, PROJECTION = 7,
                               SCREEN = 8, TTY = 9, TV = 10;
}
// The codes of PSEUDO_NAMES: pseudo-classes, then pseudo-elements from 101.
namespace pseudo {
inline constexpr std::uint32_t FIRST_CHILD = 1, LINK = 2, VISITED = 3, HOVER = 4, ACTIVE = 5, FOCUS = 6, LANG = 7,
                               ROOT = 8, FIRST_LINE = 101, FIRST_LETTER = 102, BEFORE = 103, AFTER = 104;
}
std::uint32_t media_type_code(std::string_view name);
std::uint32_t pseudo_code(std::string_view name);

// Receives a sheet as events. Every operation answers a status; a negative
// one makes the parser give up the construct in progress. The defaults
// accept everything.
class CssHandler {
public:
    virtual ~CssHandler() = default;
    // Whether error() reads its line and column: they are counted over the
    // source when it is asked, so a handler that ignores them says so and
    // is given zeros.
    virtual bool reads_error_places() const { return true; }
    virtual std::int32_t error(ParseError, std::uint32_t /*line*/, std::uint32_t /*column*/) { return 0; }
    virtual std::int32_t start(ConstructKind) { return 0; }
    virtual std::int32_t end(ConstructKind) { return 0; }
    virtual std::int32_t charset(std::string_view) { return 0; }
    virtual std::int32_t import_url(std::string_view) { return 0; }
    // One query of an @import or @media media list: the code of its media
    // type (all when it names none), the type as written, and whether a
    // desktop browser's screen applies the query (lex/media_queries.hpp).
    virtual std::int32_t import_medium(std::uint32_t /*code*/, std::string_view, bool /*applies*/) { return 0; }
    virtual std::int32_t media_medium(std::uint32_t /*code*/, std::string_view, bool /*applies*/) { return 0; }
    virtual std::int32_t page_selector(std::string_view /*name*/, std::string_view /*pseudo*/) { return 0; }
    virtual std::int32_t element(std::string_view) { return 0; }
    virtual std::int32_t attribute_condition(std::string_view /*name*/, std::uint32_t /*match*/,
                                             std::uint32_t /*was_string*/, std::string_view /*value*/) {
        return 0;
    }
    virtual std::int32_t id_condition(std::string_view) { return 0; }
    virtual std::int32_t pseudo_condition(std::uint32_t /*code*/, std::string_view /*name*/,
                                          std::string_view /*argument*/) {
        return 0;
    }
    virtual std::int32_t combinator(std::uint32_t) { return 0; }
    virtual std::int32_t property(std::string_view) { return 0; }
    // The same event as property(), for a declaration read whole before
    // its events are given and holding no number in a unit the parser does
    // not know: a handler that drops a declaration at such a number need
    // prepare nothing for it.
    virtual std::int32_t plain_property(std::string_view name) { return property(name); }
    virtual std::int32_t number(std::uint32_t /*sign*/, NumberKind, std::uint32_t /*unit*/, std::uint32_t /*integer*/,
                                std::uint32_t /*fraction*/, std::uint32_t /*fraction_digits*/) {
        return 0;
    }
    virtual std::int32_t colour(std::uint32_t /*rgb*/) { return 0; }
    virtual std::int32_t string(std::string_view) { return 0; }
    virtual std::int32_t identifier(std::string_view) { return 0; }
    virtual std::int32_t uri(std::string_view) { return 0; }
    virtual std::int32_t unicode_range(std::uint32_t /*low*/, std::uint32_t /*high*/) { return 0; }
    virtual std::int32_t function(std::uint32_t /*depth*/, std::uint32_t /*sign*/, std::string_view /*name*/) {
        return 0;
    }
    virtual std::int32_t operator_(std::uint32_t) { return 0; }
    virtual std::int32_t important() { return 0; }
};

}  // namespace folivex::css::lex
