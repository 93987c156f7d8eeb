// Media query lists: the tokens of each query are gathered up to a ',' at
// the list's own level (or its end), then decided as a whole. A query that
// cannot be decided is one the screen does not apply: that keeps a sheet
// for print or for small screens out, which a wrong guess the other way
// would bring in over the page's own look.
#include "engine/css/lex/media_queries.hpp"

#include <optional>

#include "engine/css/lex/css_tokenizer.hpp"
#include "platform/base/ascii.hpp"

namespace folivex::css::lex {

namespace {

using T = CssToken;

// A token of a query, as deciding it needs it.
struct QueryToken {
    enum class Kind { WORD, OPEN, CLOSE, COLON, NUMBER, OTHER } kind = Kind::OTHER;
    std::string word;              // a name, lower case
    std::string written;           // a name as written
    std::optional<double> pixels;  // a length (or 0) in CSS pixels
};

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii::lower(c);
    return out;
}

// CSS pixels per unit; em, rem and ex against a browser's default 16 px
// font, as media queries measure them.
std::optional<double> pixels_per(std::uint32_t unit) {
    switch (unit) {
        case UNIT_PX:
            return 1.0;
        case UNIT_EM:
        case UNIT_REM:
            return 16.0;
        case UNIT_EX:
            return 8.0;
        case UNIT_PT:
            return 96.0 / 72.0;
        case UNIT_PC:
            return 16.0;
        case UNIT_IN:
            return 96.0;
        case UNIT_CM:
            return 96.0 / 2.54;
        case UNIT_MM:
            return 96.0 / 25.4;
        default:
            return std::nullopt;
    }
}

QueryToken query_token(const CssParser& p) {
    QueryToken t;
    switch (p.token) {
        case T::IDENT:
            t.kind = QueryToken::Kind::WORD;
            t.word = lower(p.text);
            t.written = p.text;
            break;
        case T::NUMBER:
        case T::LENGTH:
        case T::EMS:
        case T::EXS: {
            t.kind = QueryToken::Kind::NUMBER;
            double value = p.integer, scale = 1;
            for (std::uint32_t d = 0; d < p.fraction_digits && d < 12; ++d) scale *= 10;
            value += p.fraction / scale;
            const std::uint32_t unit = p.token == T::EMS ? UNIT_EM : p.token == T::EXS ? UNIT_EX : p.unit;
            if (p.token == T::NUMBER) {
                if (value == 0) t.pixels = 0.0;
            } else if (const auto per = pixels_per(unit)) {
                t.pixels = value * *per;
            }
            break;
        }
        case T::DELIM:
            if (p.delimiter == '(') t.kind = QueryToken::Kind::OPEN;
            if (p.delimiter == ')') t.kind = QueryToken::Kind::CLOSE;
            if (p.delimiter == ':') t.kind = QueryToken::Kind::COLON;
            break;
        default:
            break;
    }
    return t;
}

// One feature in brackets, from its '(' at `i`; moves `i` past its ')'.
// Answers whether the screen has it, nothing for a feature not decided.
std::optional<bool> feature(const std::vector<QueryToken>& q, std::size_t& i) {
    using Kind = QueryToken::Kind;
    auto at = [&](std::size_t k, Kind kind) { return k < q.size() && q[k].kind == kind; };
    if (!at(i, Kind::OPEN) || !at(i + 1, Kind::WORD)) return std::nullopt;
    const std::string& name = q[i + 1].word;
    if (!at(i + 2, Kind::COLON) || !at(i + 3, Kind::NUMBER) || !at(i + 4, Kind::CLOSE)) return std::nullopt;
    const std::optional<double> length = q[i + 3].pixels;
    i += 5;
    if (!length) return std::nullopt;
    const double width = SCREEN_WIDTH_PX;
    if (name == "width") return width == *length;
    if (name == "min-width") return width >= *length;
    if (name == "max-width") return width <= *length;
    return std::nullopt;
}

// Whether the screen applies one query; false for a query not decided.
bool decide(const std::vector<QueryToken>& q, std::string& type) {
    using Kind = QueryToken::Kind;
    std::size_t i = 0;
    bool negated = false;
    if (i < q.size() && q[i].kind == Kind::WORD && (q[i].word == "not" || q[i].word == "only")) {
        negated = q[i].word == "not";
        ++i;
    }
    bool holds = true;
    bool need_feature = true;
    if (i < q.size() && q[i].kind == Kind::WORD) {
        type = q[i].written;
        holds = q[i].word == "all" || q[i].word == "screen";
        need_feature = false;
        ++i;
    } else if (i != 0 && q[0].word == "only") {
        return false;  // `only` asks for a media type
    }
    while (i < q.size() || need_feature) {
        if (!need_feature) {
            if (q[i].kind != Kind::WORD || q[i].word != "and") return false;
            ++i;
        }
        const std::optional<bool> has = feature(q, i);
        if (!has) return false;
        holds = holds && *has;
        need_feature = false;
    }
    return holds != negated;
}

}  // namespace

MediaList read_media_list(CssParser& p) {
    MediaList list;
    std::vector<QueryToken> query;
    bool any = false;  // the query holds a token other than blanks
    std::size_t depth = 0;
    auto close_query = [&] {
        if (!any) return;
        MediaQuery m;
        m.applies = decide(query, m.type);
        list.queries.push_back(std::move(m));
        query.clear();
        any = false;
    };
    while (next_token(p)) {
        if (p.token == T::S || p.token == T::CDO || p.token == T::CDC) continue;
        if (p.token == T::DELIM) {
            const std::uint32_t c = p.delimiter;
            if (c == '}' || (depth > 0 && (c == '{' || c == ';'))) {
                list.end = MediaListEnd::BROKEN;
                return list;
            }
            if (c == '{' || c == ';') {
                close_query();
                list.end = c == '{' ? MediaListEnd::BLOCK : MediaListEnd::SEMICOLON;
                return list;
            }
            if (c == ',' && depth == 0) {
                // An empty query between commas is one no screen applies.
                if (!any) list.queries.push_back({});
                close_query();
                continue;
            }
            if (c == '(') ++depth;
            if (c == ')' && depth > 0) --depth;
        }
        any = true;
        if (p.token == T::FUNCTION) {
            // `and(`: a name and its bracket in one token.
            query.push_back({QueryToken::Kind::WORD, lower(p.text), p.text, std::nullopt});
            query.push_back({QueryToken::Kind::OPEN, {}, {}, std::nullopt});
            ++depth;
            continue;
        }
        query.push_back(query_token(p));
    }
    close_query();
    list.end = MediaListEnd::INPUT_END;
    return list;
}

bool media_attribute_applies(std::string_view value) {
    CssParser p(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(value.data()), value.size()));
    const MediaList list = read_media_list(p);
    if (list.end != MediaListEnd::INPUT_END) return false;
    if (list.queries.empty()) return true;
    for (const MediaQuery& q : list.queries)
        if (q.applies) return true;
    return false;
}

}  // namespace folivex::css::lex
