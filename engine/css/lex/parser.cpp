// The CSS 2 parser. Each construct works on the parser's current token and
// leaves the token that ended it current. Recovery follows the grammar's
// rules: declarations resume at the next ';' or '}', function terms at the
// next ')', unexpected top-level tokens are dropped one at a time. A rule
// that cannot be read (a selector, an at-rule header, a handler's refusal)
// is dropped whole, up to the end of its block or, for an at-rule without
// one, its ';', and the sheet goes on after it, as browsers do. Every loop
// takes a new token or unit per turn, so none runs longer than the source.
//
// Index of this file:
// [SECTION] Media types and pseudo-class names
// [SECTION] Handler calls, token tests and unknown at-rules
// [SECTION] Terms: numbers, colours, rgb( and functions
// [SECTION] Declarations, compounds and selector groups
// [SECTION] @media, @import, @charset and HTML tags in a sheet
// [SECTION] Simple selectors, rulesets, declaration blocks and expressions
// [SECTION] @page, @font-face and the sheet's events
#include "engine/css/lex/parser.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "engine/css/lex/media_queries.hpp"
#include "platform/base/ascii.hpp"

namespace folivex::css::lex {

//-----------------------------------------------------------------------------
// [SECTION] Media types and pseudo-class names
//-----------------------------------------------------------------------------

const std::array<NamedCode, 10> MEDIA_TYPES = {{
    {"all", medium::ALL},
    {"aural", medium::AURAL},
    {"braille", medium::BRAILLE},
    {"embossed", medium::EMBOSSED},
    {"handheld", medium::HANDHELD},
    {"print", medium::PRINT},
    {"projection", medium::PROJECTION},
    {"screen", medium::SCREEN},
    {"tty", medium::TTY},
    {"tv", medium::TV},
}};

const std::array<NamedCode, 12> PSEUDO_NAMES = {{
    {"active", pseudo::ACTIVE},
    {"after", pseudo::AFTER},
    {"before", pseudo::BEFORE},
    {"first-child", pseudo::FIRST_CHILD},
    {"first-letter", pseudo::FIRST_LETTER},
    {"first-line", pseudo::FIRST_LINE},
    {"focus", pseudo::FOCUS},
    {"hover", pseudo::HOVER},
    {"lang", pseudo::LANG},
    {"link", pseudo::LINK},
    {"root", pseudo::ROOT},
    {"visited", pseudo::VISITED},
}};

//-----------------------------------------------------------------------------
// [SECTION] Handler calls, token tests and unknown at-rules
//-----------------------------------------------------------------------------

namespace {

using K = ConstructKind;
using T = CssToken;

constexpr std::size_t SHORT_NAME_MAX = 255;

template <std::size_t N>
std::uint32_t lookup(const std::array<NamedCode, N>& table, std::string_view name) {
    for (const auto& row : table) {
        if (row.name.size() == name.size() && std::equal(name.begin(), name.end(), row.name.begin(),
                                                         [&](char a, char b) { return ascii::lower(a) == b; }))
            return row.code;
    }
    return 0;
}

std::string_view short_name(std::string_view s) { return s.substr(0, std::min(s.size(), SHORT_NAME_MAX)); }

// Calls a handler operation; without a handler every call succeeds.
template <class F>
std::int32_t emit(CssParser& p, F&& f) {
    return p.handler ? f(*p.handler) : 0;
}
void report(CssParser& p, ParseError code) {
    emit(p, [&](CssHandler& h) {
        const auto at = h.reads_error_places() ? token_line_and_column(p) : LineAndColumn{0, 0};
        return h.error(code, at.line, at.column);
    });
}
std::int32_t start(CssParser& p, K k) {
    return emit(p, [&](CssHandler& h) { return h.start(k); });
}
std::int32_t end(CssParser& p, K k) {
    return emit(p, [&](CssHandler& h) { return h.end(k); });
}

bool delim(const CssParser& p, char c) { return !p.ended && p.is_delim(c); }
bool is(const CssParser& p, T t) { return !p.ended && p.token == t; }
bool starts_compound(const CssParser& p) {
    return is(p, T::IDENT) || is(p, T::HASH) || delim(p, '*') || delim(p, '.') || delim(p, ':') || delim(p, '[');
}
bool starts_conditions(const CssParser& p) { return is(p, T::HASH) || delim(p, '.') || delim(p, ':') || delim(p, '['); }
bool ends_compound(const CssParser& p) { return delim(p, '+') || delim(p, ',') || delim(p, '>') || delim(p, '{'); }

void skip_blanks(CssParser& p) {
    while (is(p, T::S)) next_token(p);
}

// An unknown at-rule: dropped up to a ';', or to the '}' matching its
// first '{'. False when the source ends first.
bool unknown_at_rule(CssParser& p) {
    std::size_t depth = 0;
    while (next_token(p)) {
        if (p.token != T::DELIM) continue;
        if (p.delimiter == ';' && depth == 0) return true;
        if (p.delimiter == '{') ++depth;
        if (p.delimiter == '}' && depth > 0 && --depth == 0) return true;
    }
    report(p, ParseError::AT_RULE_NOT_ENDED);
    return false;
}

enum class Skipped { RULE_END, OUTER_END, INPUT_END };

// Drops the rest of a rule that could not be read, from the current token
// on: up to the '}' closing its block (already open when the parser is
// inside it), or, for an at-rule (`semicolon_ends`), a ';' met before any
// block. Inside an @media block (`nested`) a '}' met before any '{' closes
// that block instead: it stays the current token.
Skipped skip_rule(CssParser& p, bool semicolon_ends, bool nested) {
    std::size_t depth = p.in_rule_block ? 1 : 0;
    p.in_rule_block = false;
    for (; !p.ended; next_token(p)) {
        if (p.token != T::DELIM) continue;
        if (p.delimiter == ';' && depth == 0 && semicolon_ends) return Skipped::RULE_END;
        if (p.delimiter == '{') ++depth;
        if (p.delimiter != '}') continue;
        if (depth == 0 && nested) return Skipped::OUTER_END;
        if (depth > 0 && --depth == 0) return Skipped::RULE_END;
    }
    return Skipped::INPUT_END;
}

// A failed rule at the top level: true when the sheet goes on after it.
bool drop_rule(CssParser& p, bool at_rule) { return skip_rule(p, at_rule, false) == Skipped::RULE_END; }

//-----------------------------------------------------------------------------
// [SECTION] Terms: numbers, colours, rgb( and functions
//-----------------------------------------------------------------------------

std::optional<NumberKind> number_kind(T t) {
    switch (t) {
        case T::NUMBER:
            return NumberKind::NUMBER;
        case T::DIMENSION:
            return NumberKind::DIMENSION;
        case T::PERCENTAGE:
            return NumberKind::PERCENTAGE;
        case T::EMS:
            return NumberKind::EMS;
        case T::EXS:
            return NumberKind::EXS;
        case T::LENGTH:
            return NumberKind::LENGTH;
        case T::ANGLE:
            return NumberKind::ANGLE;
        case T::TIME:
            return NumberKind::TIME;
        case T::FREQ:
            return NumberKind::FREQ;
        default:
            return std::nullopt;
    }
}

using ascii::hex_value;

// The colour of `digits` (3 or 6 hex digits) as red | green << 8 | blue << 16.
std::uint32_t hex_colour(std::string_view digits) {
    std::uint32_t rgb = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        const std::uint32_t v = digits.size() == 3 ? hex_value(digits[i]) * 17
                                                   : hex_value(digits[2 * i]) * 16 + hex_value(digits[2 * i + 1]);
        rgb |= v << (8 * i);
    }
    return rgb;
}

// A HASH of 3 or 6 hex digits as red | green << 8 | blue << 16.
std::optional<std::uint32_t> hash_colour(const CssParser& p) {
    const std::string_view t = p.text;
    if (p.text_length != t.size() || (t.size() != 3 && t.size() != 6) ||
        !std::ranges::all_of(t, [](char c) { return ascii::is_hex_digit(c); }))
        return std::nullopt;
    return hex_colour(t);
}

// The components of rgb( after its FUNCTION token.
std::int32_t rgb_function(CssParser& p) {
    std::uint32_t rgb = 0;
    for (int i = 0; i < 3; ++i) {
        next_significant_token(p);
        std::uint32_t v;
        if (is(p, T::PERCENTAGE))
            v = p.integer > 99 ? 255 : (p.integer * 255 + 50) / 100;
        else if (is(p, T::NUMBER))
            v = std::min<std::uint32_t>(p.integer, 255);
        else {
            report(p, ParseError::RGB_NOT_READ);
            return PARSE_FAILED;
        }
        rgb |= v << (8 * i);
        next_significant_token(p);
        if (!delim(p, i < 2 ? ',' : ')')) {
            report(p, ParseError::RGB_NOT_READ);
            return PARSE_FAILED;
        }
    }
    return emit(p, [&](CssHandler& h) { return h.colour(rgb); });
}

std::int32_t function_term(CssParser& p, std::uint32_t depth, std::uint32_t sign) {
    const std::string name = p.text;
    if (const auto s = emit(p, [&](CssHandler& h) { return h.function(depth, sign, name); }); s < 0) return s;
    const std::int32_t inner = expression(p, depth + 1);
    if (inner >= 0 && delim(p, ')')) return end(p, K::FUNCTION_TERM);
    report(p, inner < 0 ? ParseError::FUNCTION_ARGUMENTS_FAILED : ParseError::FUNCTION_NOT_CLOSED);
    while (!delim(p, ')')) {
        if (!next_token(p)) return PARSE_FAILED;
    }
    return end(p, K::FUNCTION_TERM);
}

// One term starting at the current token; `sign` applies to numbers and
// functions.
std::int32_t term(CssParser& p, std::uint32_t depth, std::uint32_t sign) {
    switch (p.token) {
        case T::STRING:
            return emit(p, [&](CssHandler& h) { return h.string(p.text); });
        case T::IDENT:
            return emit(p, [&](CssHandler& h) { return h.identifier(p.text); });
        case T::URI:
            return emit(p, [&](CssHandler& h) { return h.uri(p.text); });
        case T::UNICODE_RANGE:
            return emit(p, [&](CssHandler& h) { return h.unicode_range(p.range_low, p.range_high); });
        case T::HASH:
            if (const auto rgb = hash_colour(p)) return emit(p, [&](CssHandler& h) { return h.colour(*rgb); });
            report(p, ParseError::TERM_NOT_READ);
            return PARSE_FAILED;
        case T::FUNCTION:
            if (p.text.size() == 3 && p.text_length == 3 && (p.text[0] | 0x20) == 'r' && (p.text[1] | 0x20) == 'g' &&
                (p.text[2] | 0x20) == 'b')
                return rgb_function(p);
            return function_term(p, depth, sign);
        default:
            if (const auto kind = number_kind(p.token))
                return emit(p, [&](CssHandler& h) {
                    return h.number(sign, *kind, p.unit, p.integer, p.fraction, p.fraction_digits);
                });
            report(p, ParseError::TERM_NOT_READ);
            return PARSE_FAILED;
    }
}

//-----------------------------------------------------------------------------
// [SECTION] Declarations, compounds and selector groups
//-----------------------------------------------------------------------------

// Drops tokens from the current one up to ';' (answers true: next
// declaration) or '}' or the end (false: the block ends). At the end the
// given error is reported.
bool skip_declaration(CssParser& p, ParseError error) {
    for (;;) {
        if (p.ended) {
            report(p, error);
            return false;
        }
        if (p.is_delim(';')) return true;
        if (p.is_delim('}')) return false;
        next_token(p);
    }
}

// One declaration after its IDENT; true when the block goes on.
std::int32_t declaration(CssParser& p, bool& more) {
    more = false;
    if (auto s = start(p, K::DECLARATION); s < 0) return s;
    if (auto s = emit(p, [&](CssHandler& h) { return h.property(p.text); }); s < 0) return s;
    next_significant_token(p);
    if (!delim(p, ':')) {
        more = skip_declaration(p, ParseError::DECLARATION_WITHOUT_COLON);
        return 0;
    }
    // Any failure of the value, a refusal of the handler included, drops
    // this declaration only.
    if (expression(p, 0) < 0) {
        more = skip_declaration(p, ParseError::VALUE_NOT_READ);
        return 0;
    }
    if (is(p, T::IMPORTANT_SYM)) {
        next_significant_token(p);
        if (!delim(p, ';') && !delim(p, '}')) {
            more = skip_declaration(p, ParseError::DECLARATION_NOT_ENDED);
            return 0;
        }
        if (auto s = emit(p, [&](CssHandler& h) { return h.important(); }); s < 0) return s;
    } else if (!delim(p, ';') && !delim(p, '}')) {
        more = skip_declaration(p, ParseError::DECLARATION_NOT_ENDED);
        return 0;
    }
    if (auto s = end(p, K::DECLARATION); s < 0) return s;
    more = p.is_delim(';');
    return 0;
}

// The compound's first piece; false on a token that cannot start one.
std::int32_t compound(CssParser& p) {
    bool consumed = true;
    std::string_view name;
    std::string element;
    if (is(p, T::IDENT)) {
        element = p.text;
        name = element;
    } else if (delim(p, '*')) {
    } else if (starts_conditions(p)) {
        consumed = false;
    } else {
        report(p, ParseError::COMPOUND_NOT_STARTED);
        return PARSE_FAILED;
    }
    if (auto s = start(p, K::COMPOUND); s < 0) return s;
    if (auto s = emit(p, [&](CssHandler& h) { return h.element(name); }); s < 0) return s;
    if (consumed) {
        if (!next_token(p)) return PARSE_FAILED;
        if (delim(p, ';') && !next_token(p)) return PARSE_FAILED;
        if (is(p, T::S)) {
            if (!next_significant_token(p)) return PARSE_FAILED;
            return end(p, K::COMPOUND);
        }
        if (ends_compound(p)) return end(p, K::COMPOUND);
        if (is(p, T::NUMBER) && p.fraction_digits > 0 && p.integer == 0 &&
            p.end - p.start == (p.fraction_digits + std::size_t{1}) * p.width) {
            // '.5' after a name is a class made of digits.
            push_back(p, p.fraction_digits);
            p.token = T::DELIM;
            p.delimiter = '.';
        } else if (!starts_conditions(p)) {
            report(p, ParseError::CONDITION_NOT_READ);
            return PARSE_FAILED;
        }
    }
    if (auto s = simple_selectors(p); s < 0) return s;
    return end(p, K::COMPOUND);
}

std::int32_t selector_group(CssParser& p) {
    p.in_rule_block = false;
    if (auto s = start(p, K::RULESET); s < 0) return s;
    if (auto s = start(p, K::SELECTOR_LIST); s < 0) return s;
    for (;;) {
        if (auto s = start(p, K::SELECTOR); s < 0) return s;
        for (;;) {
            if (auto s = compound(p); s < 0) return s;
            if (delim(p, '>') || delim(p, '+')) {
                const std::uint32_t c = p.is_delim('>') ? COMBINATOR_CHILD : COMBINATOR_ADJACENT;
                if (auto s = emit(p, [&](CssHandler& h) { return h.combinator(c); }); s < 0) return s;
                if (!next_significant_token(p)) return PARSE_FAILED;
                continue;
            }
            if (delim(p, ',') || delim(p, '{')) break;
        }
        if (auto s = end(p, K::SELECTOR); s < 0) return s;
        if (p.is_delim('{')) break;
        if (!next_significant_token(p)) return PARSE_FAILED;
        if (delim(p, '{')) break;
    }
    if (auto s = end(p, K::SELECTOR_LIST); s < 0) return s;
    if (auto s = declaration_block(p); s < 0) return s;
    return end(p, K::RULESET);
}

//-----------------------------------------------------------------------------
// [SECTION] @media, @import, @charset and HTML tags in a sheet
//-----------------------------------------------------------------------------

// The queries of a media list, each told to the handler as `tell` says.
template <class Tell>
void tell_queries(CssParser& p, const MediaList& list, Tell tell) {
    for (const MediaQuery& q : list.queries) {
        const std::uint32_t code = q.type.empty() ? medium::ALL : media_type_code(q.type);
        emit(p, [&](CssHandler& h) { return tell(h, code, q); });
    }
}

std::int32_t media_rule(CssParser& p) {
    if (start(p, K::MEDIA_RULE) < 0) return report(p, ParseError::MEDIA_RULE_DROPPED), PARSE_FAILED;
    const MediaList list = read_media_list(p);
    tell_queries(p, list, [](CssHandler& h, std::uint32_t code, const MediaQuery& q) {
        return h.media_medium(code, q.type, q.applies);
    });
    // A block without a list is for every medium.
    if (list.end == MediaListEnd::BLOCK && list.queries.empty())
        emit(p, [&](CssHandler& h) { return h.media_medium(medium::ALL, {}, true); });
    if (list.end != MediaListEnd::BLOCK) {
        // Not a media list: the rule ends here for the handler, and its
        // block is dropped.
        report(p, ParseError::MEDIA_QUERY_NOT_READ);
        report(p, ParseError::MEDIA_RULE_DROPPED);
        end(p, K::MEDIA_RULE);
        return PARSE_FAILED;
    }
    start(p, K::MEDIA_BLOCK);
    for (;;) {
        if (!next_significant_token(p)) return report(p, ParseError::MEDIA_RULE_DROPPED), PARSE_FAILED;
        if (p.is_delim('}')) {
            end(p, K::MEDIA_BLOCK);
            end(p, K::MEDIA_RULE);
            return 0;
        }
        std::int32_t failed = 0;
        bool at_rule = true;
        if (starts_compound(p)) {
            failed = ruleset(p);
            at_rule = false;
        } else if (p.token == T::PAGE_SYM) {
            if ((failed = page_rule(p)) < 0) report(p, ParseError::PAGE_RULE_DROPPED);
        } else if (p.token == T::FONT_FACE_SYM) {
            if ((failed = font_face_rule(p)) < 0) report(p, ParseError::FONT_FACE_RULE_DROPPED);
        } else if (p.token == T::ATKEYWORD) {
            if (!unknown_at_rule(p)) return report(p, ParseError::MEDIA_RULE_DROPPED), PARSE_FAILED;
        } else {
            report(p, ParseError::UNEXPECTED_IN_MEDIA_BLOCK);
        }
        if (failed >= 0) continue;
        const Skipped skipped = skip_rule(p, at_rule, true);
        if (skipped == Skipped::INPUT_END) return report(p, ParseError::MEDIA_RULE_DROPPED), PARSE_FAILED;
        if (skipped == Skipped::OUTER_END) {
            end(p, K::MEDIA_BLOCK);
            end(p, K::MEDIA_RULE);
            return 0;
        }
    }
}

std::int32_t import_rule(CssParser& p) {
    if (start(p, K::IMPORT_RULE) < 0) return report(p, ParseError::IMPORT_RULE_DROPPED), PARSE_FAILED;
    if (!next_significant_token(p)) return report(p, ParseError::IMPORT_RULE_DROPPED), PARSE_FAILED;
    if (p.token != T::STRING && p.token != T::URI)
        return report(p, ParseError::IMPORT_WITHOUT_ADDRESS), report(p, ParseError::IMPORT_RULE_DROPPED), PARSE_FAILED;
    emit(p, [&](CssHandler& h) { return h.import_url(p.text); });
    const MediaList list = read_media_list(p);
    tell_queries(p, list, [](CssHandler& h, std::uint32_t code, const MediaQuery& q) {
        return h.import_medium(code, q.type, q.applies);
    });
    if (list.end == MediaListEnd::SEMICOLON) return end(p, K::IMPORT_RULE), 0;
    if (list.end == MediaListEnd::INPUT_END) return report(p, ParseError::IMPORT_RULE_DROPPED), PARSE_FAILED;
    return report(p, ParseError::MEDIA_QUERY_NOT_READ), report(p, ParseError::IMPORT_RULE_DROPPED), PARSE_FAILED;
}

std::int32_t charset_rule(CssParser& p) {
    if (!next_significant_token(p)) return report(p, ParseError::CHARSET_RULE_DROPPED), PARSE_FAILED;
    if (p.token != T::STRING)
        return report(p, ParseError::CHARSET_NOT_STRING), report(p, ParseError::CHARSET_RULE_DROPPED), PARSE_FAILED;
    emit(p, [&](CssHandler& h) { return h.charset(p.text); });
    if (!next_significant_token(p)) return report(p, ParseError::CHARSET_RULE_DROPPED), PARSE_FAILED;
    if (!p.is_delim(';'))
        return report(p, ParseError::CHARSET_NOT_ENDED), report(p, ParseError::CHARSET_RULE_DROPPED), PARSE_FAILED;
    return 0;
}

// Drops the units of an HTML tag up to its '>' ('<!--' ends at its second '-').
void drop_tag(CssParser& p) {
    for (std::uint32_t c = next_char(p); c != END_OF_INPUT && c != '>'; c = next_char(p)) {
        if (c != '<') continue;
        std::size_t read = 0;
        bool comment = true;
        for (char want : std::string_view("!--")) {
            const std::uint32_t d = next_char(p);
            if (d == END_OF_INPUT) return;
            ++read;
            if (d != static_cast<unsigned char>(want)) {
                comment = false;
                break;
            }
        }
        if (comment) return;
        push_back(p, read);
    }
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Simple selectors, rulesets, declaration blocks and expressions
//-----------------------------------------------------------------------------

std::uint32_t media_type_code(std::string_view name) { return lookup(MEDIA_TYPES, name); }
std::uint32_t pseudo_code(std::string_view name) { return lookup(PSEUDO_NAMES, name); }

std::int32_t simple_selectors(CssParser& p) {
    for (;;) {
        std::int32_t s = 0;
        if (is(p, T::HASH)) {
            s = emit(p, [&](CssHandler& h) { return h.id_condition(p.text); });
        } else if (delim(p, '.')) {
            read_name(p);
            s = emit(p, [&](CssHandler& h) { return h.attribute_condition("class", MATCH_INCLUDES, 0, p.text); });
        } else if (delim(p, ':')) {
            next_significant_token(p);
            if (delim(p, ':')) {
                // '::name' names a pseudo-element; a pseudo-class name there
                // is no name the engine knows.
                next_token(p);
                if (!is(p, T::IDENT)) {
                    report(p, ParseError::NAME_EXPECTED);
                    return PARSE_FAILED;
                }
                const std::uint32_t code = pseudo_code(p.text);
                s = emit(p, [&](CssHandler& h) {
                    return h.pseudo_condition(code >= pseudo::FIRST_LINE ? code : 0, short_name(p.text), {});
                });
            } else if (is(p, T::IDENT)) {
                s = emit(
                    p, [&](CssHandler& h) { return h.pseudo_condition(pseudo_code(p.text), short_name(p.text), {}); });
            } else if (is(p, T::FUNCTION)) {
                const std::string name(short_name(p.text));
                next_significant_token(p);
                if (!is(p, T::IDENT) && !is(p, T::NUMBER)) {
                    report(p, ParseError::PSEUDO_ARGUMENT_NOT_READ);
                    return PARSE_FAILED;
                }
                // A NUMBER leaves the function's name as the token text.
                s = emit(p, [&](CssHandler& h) { return h.pseudo_condition(pseudo_code(name), name, p.text); });
                if (s < 0) return s;
                next_significant_token(p);
                if (!delim(p, ')')) {
                    report(p, ParseError::FUNCTION_NOT_CLOSED);
                    return PARSE_FAILED;
                }
            } else {
                report(p, ParseError::NAME_EXPECTED);
                return PARSE_FAILED;
            }
        } else if (delim(p, '[')) {
            next_token(p);
            if (!is(p, T::IDENT)) {
                report(p, ParseError::NAME_EXPECTED);
                return PARSE_FAILED;
            }
            const std::string name(short_name(p.text));
            std::uint32_t match = MATCH_PRESENT, was_string = 0;
            std::string value;
            next_significant_token(p);
            if (!delim(p, ']')) {
                if (delim(p, '='))
                    match = MATCH_EQUALS;
                else if (is(p, T::INCLUDES))
                    match = MATCH_INCLUDES;
                else if (is(p, T::DASHMATCH))
                    match = MATCH_DASH;
                else {
                    report(p, ParseError::ATTRIBUTE_CONDITION_NOT_READ);
                    return PARSE_FAILED;
                }
                next_significant_token(p);
                if (!is(p, T::IDENT) && !is(p, T::STRING)) {
                    report(p, ParseError::ATTRIBUTE_CONDITION_NOT_READ);
                    return PARSE_FAILED;
                }
                was_string = p.token == T::STRING ? 1 : 0;
                value = p.text;
                next_significant_token(p);
                if (!delim(p, ']')) {
                    report(p, ParseError::ATTRIBUTE_CONDITION_NOT_READ);
                    return PARSE_FAILED;
                }
            }
            s = emit(p, [&](CssHandler& h) { return h.attribute_condition(name, match, was_string, value); });
        } else {
            report(p, ParseError::CONDITION_NOT_READ);
            return PARSE_FAILED;
        }
        if (s < 0) return s;
        if (!next_token(p)) return PARSE_FAILED;
        if (ends_compound(p)) return 0;
        if (is(p, T::S)) return next_significant_token(p) ? 0 : PARSE_FAILED;
    }
}

std::int32_t ruleset(CssParser& p) {
    const std::int32_t s = selector_group(p);
    if (s < 0) report(p, ParseError::RULESET_DROPPED);
    return s;
}

std::int32_t declaration_block(CssParser& p) {
    auto fail = [&](std::int32_t s) { return p.ended ? 0 : s; };
    p.in_rule_block = true;
    if (auto s = start(p, K::DECLARATION_BLOCK); s < 0) return fail(s);
    for (;;) {
        if (!next_significant_token(p) || p.is_delim('}')) {
            const auto s = end(p, K::DECLARATION_BLOCK);
            if (s >= 0) p.in_rule_block = false;
            return s < 0 ? fail(s) : 0;
        }
        if (p.is_delim(';')) continue;
        bool more = false;
        if (p.token == T::IDENT) {
            if (auto s = declaration(p, more); s < 0) return fail(s);
        } else {
            more = skip_declaration(p, ParseError::DECLARATION_WITHOUT_NAME);
        }
        if (!more) {
            const auto s = end(p, K::DECLARATION_BLOCK);
            if (s >= 0) p.in_rule_block = false;
            return s < 0 ? fail(s) : 0;
        }
    }
}

namespace {

// The parts of a style attribute of the form `name:#hex` or `name:#hex;`
// (a lower-case name, 3 or 6 hex digits, nothing else), or nothing. The
// digits are read as they are checked: a page may style each element so.
struct PlainColourDeclaration {
    std::string_view name;
    std::uint32_t rgb = 0;
    bool semicolon = false;
};

std::optional<PlainColourDeclaration> plain_colour_declaration(const CssParser& p) {
    // Only before anything is read: every token moves its end past the start.
    if (p.width != 1 || p.position != 0 || p.end != 0) return std::nullopt;
    const std::string_view s(reinterpret_cast<const char*>(p.source.data()), p.limit);
    std::size_t i = 0;
    while (i < s.size() && ((s[i] >= 'a' && s[i] <= 'z') || (i > 0 && s[i] == '-'))) ++i;
    if (i == 0 || i > 64 || i + 2 > s.size() || s[i] != ':' || s[i + 1] != '#') return std::nullopt;
    PlainColourDeclaration d{.name = s.substr(0, i)};
    std::size_t end = s.size();
    if (s.back() == ';') d.semicolon = true, --end;
    if (end < i + 2) return std::nullopt;
    const std::size_t count = end - (i + 2);
    if (count != 3 && count != 6) return std::nullopt;
    std::array<std::uint32_t, 6> v{};
    for (std::size_t k = 0; k < count; ++k) {
        const int h = hex_value(s[i + 2 + k]);
        if (h < 0) return std::nullopt;
        v[k] = static_cast<std::uint32_t>(h);
    }
    for (std::size_t c = 0; c < 3; ++c) d.rgb |= (count == 3 ? v[c] * 17 : v[2 * c] * 16 + v[2 * c + 1]) << (8 * c);
    return d;
}

}  // namespace

std::int32_t style_attribute_block(CssParser& p) {
    const auto d = plain_colour_declaration(p);
    if (!d || !p.handler) return declaration_block(p);
    CssHandler& h = *p.handler;
    // The events declaration_block gives for the same text, with its answers
    // to a refusal of the handler: a refused start or name ends the parse; a
    // refused colour drops the declaration only.
    auto close = [&] {
        const std::int32_t s = h.end(K::DECLARATION_BLOCK);
        if (s >= 0) p.in_rule_block = false;
        return s < 0 ? s : 0;
    };
    p.in_rule_block = true;
    if (auto s = h.start(K::DECLARATION_BLOCK); s < 0) return s;
    if (auto s = h.start(K::DECLARATION); s < 0) return s;
    if (auto s = h.property(d->name); s < 0) return s;
    const std::int32_t coloured = h.colour(d->rgb);
    if (!d->semicolon) {
        // The value meets the end of the input: the parser reports it at
        // the hash, on the first line, its column counted from 1.
        h.error(ParseError::VALUE_NOT_READ, 1, static_cast<std::uint32_t>(d->name.size() + 2));
        return close();
    }
    if (coloured >= 0)
        if (auto s = h.end(K::DECLARATION); s < 0) return s;
    return close();
}

std::int32_t expression(CssParser& p, std::uint32_t depth) {
    if (depth >= 16) {
        report(p, ParseError::EXPRESSION_TOO_DEEP);
        return PARSE_FAILED;
    }
    std::uint32_t sign = SIGN_NONE;
    for (;;) {
        const bool got = sign == SIGN_NONE ? next_significant_token(p) : next_token(p);
        if (!got) return PARSE_FAILED;
        if (p.token == T::IMPORTANT_SYM || p.is_delim(')') || p.is_delim(';') || p.is_delim('}')) return 0;
        std::int32_t s = 0;
        if (p.token == T::DELIM) {
            if (p.delimiter == ',' || p.delimiter == '/') {
                const std::uint32_t op = p.delimiter == ',' ? OPERATOR_COMMA : OPERATOR_SLASH;
                s = emit(p, [&](CssHandler& h) { return h.operator_(op); });
                sign = SIGN_NONE;
            } else if (p.delimiter == '+' || p.delimiter == '-') {
                sign = p.delimiter == '+' ? SIGN_PLUS : SIGN_MINUS;
                continue;
            } else {
                report(p, ParseError::OPERATOR_NOT_READ);
                return PARSE_FAILED;
            }
        } else {
            s = term(p, depth, sign);
            sign = SIGN_NONE;
        }
        if (s < 0) return s;
    }
}

//-----------------------------------------------------------------------------
// [SECTION] @page, @font-face and the sheet's events
//-----------------------------------------------------------------------------

std::int32_t page_rule(CssParser& p) {
    p.in_rule_block = false;
    if (auto s = start(p, K::PAGE_RULE); s < 0) return s;
    std::string name, pseudo;
    bool named = false;
    next_significant_token(p);
    if (is(p, T::IDENT)) {
        name = short_name(p.text);
        named = true;
        next_token(p);
    }
    if (delim(p, ':')) {
        next_token(p);
        if (!is(p, T::IDENT)) {
            report(p, ParseError::PAGE_PSEUDO_NOT_NAME);
            return PARSE_FAILED;
        }
        pseudo = p.text;
        named = true;
        next_token(p);
    }
    if (named) {
        if (auto s = emit(p, [&](CssHandler& h) { return h.page_selector(name, pseudo); }); s < 0) return s;
    }
    skip_blanks(p);
    if (!delim(p, '{')) {
        report(p, ParseError::PAGE_BLOCK_MISSING);
        return PARSE_FAILED;
    }
    if (auto s = declaration_block(p); s < 0) return s;
    return end(p, K::PAGE_RULE);
}

std::int32_t font_face_rule(CssParser& p) {
    p.in_rule_block = false;
    if (auto s = start(p, K::FONT_FACE_RULE); s < 0) return s;
    next_significant_token(p);
    if (!delim(p, '{')) {
        report(p, ParseError::FONT_FACE_BLOCK_MISSING);
        return PARSE_FAILED;
    }
    if (auto s = declaration_block(p); s < 0) return s;
    return end(p, K::FONT_FACE_RULE);
}

void parse_events(CssParser& p) {
    while (next_token(p)) {
        if (p.token == T::S || p.token == T::CDO || p.token == T::CDC) continue;
        if (starts_compound(p)) {
            if (ruleset(p) < 0 && !drop_rule(p, false)) return;
        } else if (p.token == T::DELIM && p.delimiter == '-') {
            // The rest of a '-->' split by the tokenizer's look-ahead.
            std::uint32_t c = next_char(p);
            if (c == '-') {
                c = next_char(p);
                if (c != '>' && c != END_OF_INPUT) push_back(p, 1);
            } else if (c != END_OF_INPUT) {
                push_back(p, 1);
            }
        } else if (p.token == T::DELIM && p.delimiter == '<') {
            drop_tag(p);
        } else if (p.token == T::DELIM) {
            report(p, ParseError::UNEXPECTED_TOKEN);
        } else if (p.token == T::CHARSET_SYM) {
            if (charset_rule(p) < 0 && !drop_rule(p, true)) return;
        } else if (p.token == T::IMPORT_SYM) {
            if (import_rule(p) < 0 && !drop_rule(p, true)) return;
        } else if (p.token == T::MEDIA_SYM) {
            if (media_rule(p) < 0 && !drop_rule(p, true)) return;
        } else if (p.token == T::PAGE_SYM) {
            if (page_rule(p) < 0 && (report(p, ParseError::PAGE_RULE_DROPPED), !drop_rule(p, true))) return;
        } else if (p.token == T::FONT_FACE_SYM) {
            if (font_face_rule(p) < 0 && (report(p, ParseError::FONT_FACE_RULE_DROPPED), !drop_rule(p, true))) return;
        } else if (p.token == T::ATKEYWORD) {
            if (!unknown_at_rule(p)) return;
        } else {
            report(p, ParseError::UNEXPECTED_TOKEN);
        }
    }
}

}  // namespace folivex::css::lex
