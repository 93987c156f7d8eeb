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

namespace {

// The declarations of a block after its start, up to its end.
std::int32_t declaration_list(CssParser& p) {
    auto fail = [&](std::int32_t s) { return p.ended ? 0 : s; };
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

}  // namespace

std::int32_t declaration_block(CssParser& p) {
    p.in_rule_block = true;
    if (auto s = start(p, K::DECLARATION_BLOCK); s < 0) return p.ended ? 0 : s;
    return declaration_list(p);
}

namespace {

// The direct path of style attributes. A page may give each of many
// elements its own style attribute, so the common forms of a declaration
// (a name, a colon, then numbers with or without a unit, hash colours,
// rgb() colours, names, quoted strings, ',' and '/', perhaps !important,
// ended by ';' or by the end of the text) are read from the bytes in place,
// one declaration at a time, without the tokenizer or its token text. A
// declaration is read whole before any of its events is given, so that at
// anything outside those forms (a comment, an escape, a function, a byte
// past ASCII, a '}', a number of ten digits or more...) the general parser
// takes over at that declaration's start and reads the rest of the block,
// and the handler cannot tell which path gave an event.

enum class PlainTermKind : std::uint8_t { NUMBER, COLOUR, IDENT, STRING, OPERATOR };

struct PlainTerm {
    PlainTermKind kind = PlainTermKind::NUMBER;
    NumberKind number_kind = NumberKind::NUMBER;
    std::uint32_t sign = SIGN_NONE, unit = UNIT_NONE, integer = 0, fraction = 0, digits = 0;
    std::uint32_t value = 0;  // the colour, or the operator's code
    std::string_view text;    // a name or a string's content
};

struct PlainDeclaration {
    static constexpr std::size_t MAX_TERMS = 8;
    std::string_view name;
    std::array<PlainTerm, MAX_TERMS> terms;
    std::size_t term_count = 0;
    bool important = false;
    bool input_end = false;   // ended by the end of the text rather than ';'
    std::size_t next = 0;     // after its ';'
    std::size_t last_at = 0;  // where the last token read starts

    // Made empty for the next declaration; its terms are made empty as
    // they are taken, not all eight each time.
    void clear() {
        name = {};
        term_count = 0;
        important = input_end = false;
        next = last_at = 0;
    }
    PlainTerm& add_term() {
        PlainTerm& t = terms[term_count++];
        t = PlainTerm{};
        return t;
    }
};

// Names and units longer than this are left to the general parser, whose
// token text keeps at most TOKEN_TEXT_MAX bytes of them.
constexpr std::size_t PLAIN_TEXT_MAX = 255;

std::optional<NumberKind> unit_number_kind(T t) {
    if (t == T::NUMBER) return std::nullopt;
    return number_kind(t);
}

class PlainReader {
public:
    explicit PlainReader(const CssParser& p) : s_(p.source.data()), n_(p.limit) {}

    // Passes blanks and ';' between declarations; answers where the next
    // declaration starts (the end of the text when none does).
    std::size_t to_declaration(std::size_t i, std::size_t& last_at) const {
        while (i < n_ && (ascii::is_html_space(s_[i]) || s_[i] == ';')) last_at = i++;
        return i;
    }

    // One declaration from `i` on; false when it is not of the direct forms.
    bool declaration(std::size_t i, PlainDeclaration& d) const {
        if (i >= n_ || !ascii::is_letter(s_[i]) || starts_range_or_url(i)) return false;
        const std::size_t name_end = name_run(i);
        if (name_end == NPOS || (name_end < n_ && s_[name_end] == '(')) return false;
        d.name = view(i, name_end);
        d.last_at = i;
        i = blanks(name_end, d.last_at);
        if (i >= n_ || s_[i] != ':') return false;
        d.last_at = i;
        ++i;
        for (;;) {
            i = blanks(i, d.last_at);
            if (i >= n_) {
                d.input_end = true;
                return true;
            }
            const std::uint8_t c = s_[i];
            if (c == ';') {
                d.next = i + 1;
                return true;
            }
            if (c == '!') return important(i, d);
            if (d.term_count == PlainDeclaration::MAX_TERMS) return false;
            PlainTerm& t = d.add_term();
            d.last_at = i;
            if (c == ',' || c == '/') {
                if (c == '/' && i + 1 < n_ && s_[i + 1] == '*') return false;
                t.kind = PlainTermKind::OPERATOR;
                t.value = c == ',' ? OPERATOR_COMMA : OPERATOR_SLASH;
                ++i;
                continue;
            }
            if (c == '+' || c == '-' || c == '.' || ascii::is_digit(c))
                i = number(i, t, d.last_at);
            else if (c == '#')
                i = hash(i, t);
            else if (c == '"' || c == '\'')
                i = string(i, t);
            else if (ascii::is_letter(c))
                i = name(i, t, d.last_at);
            else
                return false;
            // A term ends at a blank, an operator, ';', '!' or the end.
            if (i == NPOS) return false;
            if (i < n_ && !ascii::is_html_space(s_[i]) && s_[i] != ';' && s_[i] != ',' && s_[i] != '/' && s_[i] != '!')
                return false;
        }
    }

private:
    static constexpr std::size_t NPOS = static_cast<std::size_t>(-1);

    std::string_view view(std::size_t from, std::size_t to) const {
        return {reinterpret_cast<const char*>(s_ + from), to - from};
    }
    std::size_t blanks(std::size_t i, std::size_t& last_at) const {
        while (i < n_ && ascii::is_html_space(s_[i])) last_at = i++;
        return i;
    }
    // 'u+' starts a unicode range and 'url(' an address: not names here.
    bool starts_range_or_url(std::size_t i) const { return (s_[i] | 0x20) == 'u' && i + 1 < n_ && s_[i + 1] == '+'; }
    // The end of a run of ASCII name bytes from `i`, or NPOS when the name
    // goes on with an escape or a byte past ASCII, or is too long.
    std::size_t name_run(std::size_t i) const {
        const std::size_t from = i;
        while (i < n_ && is_plain_name_byte(s_[i])) ++i;
        if (i - from > PLAIN_TEXT_MAX || (i < n_ && (s_[i] == '\\' || s_[i] >= 0x80))) return NPOS;
        return i;
    }
    // Up to nine decimal digits from `i`; their end, or NPOS for none or more.
    std::size_t digit_run(std::size_t i, std::uint32_t& value, std::uint32_t& count) const {
        value = 0, count = 0;
        while (i < n_ && ascii::is_digit(s_[i])) {
            if (++count > 9) return NPOS;
            value = value * 10 + (s_[i++] - '0');
        }
        return count == 0 ? NPOS : i;
    }
    // Digits, or digits and a fraction, or a fraction, each of at most nine digits.
    std::size_t unsigned_number(std::size_t i, std::uint32_t& integer, std::uint32_t& fraction,
                                std::uint32_t& digits) const {
        fraction = 0, digits = 0;
        std::uint32_t count = 0;
        if (s_[i] == '.') {
            integer = 0;
        } else {
            i = digit_run(i, integer, count);
            if (i == NPOS || i >= n_ || s_[i] != '.') return i;
        }
        if (i + 1 >= n_ || !ascii::is_digit(s_[i + 1])) return NPOS;  // '5.' and '.' alone
        return digit_run(i + 1, fraction, digits);
    }
    std::size_t number(std::size_t i, PlainTerm& t, std::size_t& last_at) const {
        t.kind = PlainTermKind::NUMBER;
        if (s_[i] == '+' || s_[i] == '-') {
            t.sign = s_[i] == '+' ? SIGN_PLUS : SIGN_MINUS;
            ++i;
            if (i >= n_ || !(ascii::is_digit(s_[i]) || s_[i] == '.')) return NPOS;
            last_at = i;
        }
        i = unsigned_number(i, t.integer, t.fraction, t.digits);
        if (i == NPOS) return NPOS;
        if (i < n_ && s_[i] == '%') {
            t.number_kind = NumberKind::PERCENTAGE;
            t.unit = UNIT_PERCENT;
            return i + 1;
        }
        if (i >= n_ || !ascii::is_letter(s_[i])) return i;  // a plain number
        const std::size_t unit_end = name_run(i);
        if (unit_end == NPOS) return NPOS;
        const UnitName* row = find_unit(view(i, unit_end));
        const auto kind = row ? unit_number_kind(row->token) : std::nullopt;
        t.number_kind = kind ? *kind : NumberKind::DIMENSION;
        t.unit = kind ? row->code : UNIT_UNKNOWN;
        return unit_end;
    }
    std::size_t hash(std::size_t i, PlainTerm& t) const {
        const std::size_t end = name_run(i + 1);
        if (end == NPOS) return NPOS;
        const std::string_view digits = view(i + 1, end);
        if ((digits.size() != 3 && digits.size() != 6) ||
            !std::ranges::all_of(digits, [](char ch) { return ascii::is_hex_digit(ch); }))
            return NPOS;
        t.kind = PlainTermKind::COLOUR;
        t.value = hex_colour(digits);
        return end;
    }
    std::size_t string(std::size_t i, PlainTerm& t) const {
        const std::uint8_t quote = s_[i];
        std::size_t j = i + 1;
        while (j < n_ && s_[j] != quote && s_[j] != '\\') ++j;
        if (j >= n_ || s_[j] != quote || j - (i + 1) > PLAIN_TEXT_MAX) return NPOS;
        t.kind = PlainTermKind::STRING;
        t.text = view(i + 1, j);
        return j + 1;
    }
    std::size_t name(std::size_t i, PlainTerm& t, std::size_t& last_at) const {
        if (starts_range_or_url(i)) return NPOS;
        const std::size_t end = name_run(i);
        if (end == NPOS) return NPOS;
        if (end < n_ && s_[end] == '(') {
            const std::string_view fn = view(i, end);
            if (fn.size() != 3 || (fn[0] | 0x20) != 'r' || (fn[1] | 0x20) != 'g' || (fn[2] | 0x20) != 'b') return NPOS;
            return rgb(end + 1, t, last_at);
        }
        t.kind = PlainTermKind::IDENT;
        t.text = view(i, end);
        return end;
    }
    // The components of rgb( after its '(': three numbers or percentages,
    // blanks around them, ',' between them, then ')'.
    std::size_t rgb(std::size_t i, PlainTerm& t, std::size_t& last_at) const {
        std::uint32_t colour = 0;
        for (int k = 0; k < 3; ++k) {
            i = blanks(i, last_at);
            if (i >= n_ || !(ascii::is_digit(s_[i]) || s_[i] == '.')) return NPOS;
            std::uint32_t integer = 0, fraction = 0, digits = 0;
            i = unsigned_number(i, integer, fraction, digits);
            if (i == NPOS || i >= n_) return NPOS;
            std::uint32_t v;
            if (s_[i] == '%') {
                v = integer > 99 ? 255 : (integer * 255 + 50) / 100;
                ++i;
            } else if (ascii::is_letter(s_[i]) || s_[i] == '\\' || s_[i] >= 0x80) {
                return NPOS;
            } else {
                v = std::min<std::uint32_t>(integer, 255);
            }
            colour |= v << (8 * k);
            i = blanks(i, last_at);
            if (i >= n_ || s_[i] != (k < 2 ? ',' : ')')) return NPOS;
            last_at = i++;
        }
        t.kind = PlainTermKind::COLOUR;
        t.value = colour;
        return i;
    }
    // '!', blanks, "important" in any letter case, then blanks and ';' or the end.
    bool important(std::size_t i, PlainDeclaration& d) const {
        d.last_at = i;
        std::size_t inside = i;
        std::size_t j = blanks(i + 1, inside);
        constexpr std::string_view word = "important";
        if (n_ - j < word.size()) return false;
        for (char w : word)
            if (ascii::lower(static_cast<unsigned char>(s_[j++])) != static_cast<unsigned char>(w)) return false;
        d.important = true;
        j = blanks(j, d.last_at);
        if (j >= n_) {
            d.input_end = true;
            return true;
        }
        if (s_[j] != ';') return false;
        d.next = j + 1;
        return true;
    }

    const std::uint8_t* s_;
    std::size_t n_;
};

// Reports a parse error at the token starting at `at`.
void report_at(CssParser& p, ParseError code, std::size_t at) {
    p.token_at = at;
    report(p, code);
}

std::int32_t plain_term(CssHandler& h, const PlainTerm& t) {
    switch (t.kind) {
        case PlainTermKind::NUMBER:
            return h.number(t.sign, t.number_kind, t.unit, t.integer, t.fraction, t.digits);
        case PlainTermKind::COLOUR:
            return h.colour(t.value);
        case PlainTermKind::IDENT:
            return h.identifier(t.text);
        case PlainTermKind::STRING:
            return h.string(t.text);
        case PlainTermKind::OPERATOR:
            return h.operator_(t.value);
    }
    return 0;
}

// The events `declaration` gives for the same text, with its answers to a
// refusal of the handler: a refused start, name, !important or end ends the
// block; a refused term drops the rest of its declaration. At the end of
// the text the declaration is not ended (its value, or its !important, runs
// into the end) and `more` is false.
std::int32_t plain_declaration(CssParser& p, CssHandler& h, const PlainDeclaration& d, bool& more) {
    more = false;
    if (auto s = h.start(K::DECLARATION); s < 0) return s;
    const bool units_known = std::none_of(d.terms.begin(), d.terms.begin() + d.term_count, [](const PlainTerm& t) {
        return t.kind == PlainTermKind::NUMBER && t.number_kind == NumberKind::DIMENSION;
    });
    if (auto s = units_known ? h.plain_property(d.name) : h.property(d.name); s < 0) return s;
    bool refused = false;
    for (std::size_t k = 0; k < d.term_count && !refused; ++k) refused = plain_term(h, d.terms[k]) < 0;
    if (d.input_end) {
        report_at(p, refused || !d.important ? ParseError::VALUE_NOT_READ : ParseError::DECLARATION_NOT_ENDED,
                  d.last_at);
        return 0;
    }
    more = true;
    if (refused) return 0;
    if (d.important)
        if (auto s = h.important(); s < 0) return s;
    return h.end(K::DECLARATION);
}

}  // namespace

std::int32_t style_attribute_block(CssParser& p) {
    // Only before anything is read: every token moves its end past the start.
    if (!p.handler || p.width != 1 || p.position != 0 || p.end != 0) return declaration_block(p);
    CssHandler& h = *p.handler;
    const PlainReader reader(p);
    p.in_rule_block = true;
    if (auto s = h.start(K::DECLARATION_BLOCK); s < 0) return s;
    std::size_t i = 0, last_at = 0;
    PlainDeclaration d;
    for (;;) {
        i = reader.to_declaration(i, last_at);
        d.clear();
        bool more = i < p.limit;
        if (more) {
            if (!reader.declaration(i, d)) {
                p.position = i;
                return declaration_list(p);
            }
            if (auto s = plain_declaration(p, h, d, more); s < 0) return s;
        }
        if (!more) {
            // The text has ended, as the general parser leaves it.
            p.position = p.limit, p.ended = true;
            p.token_at = d.name.empty() ? last_at : d.last_at;
            if (h.end(K::DECLARATION_BLOCK) >= 0) p.in_rule_block = false;
            return 0;
        }
        i = d.next;
        last_at = i - 1;
    }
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
