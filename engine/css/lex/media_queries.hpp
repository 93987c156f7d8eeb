// Media query lists (of @media, @import and the media attribute of link and
// style elements), read from the parser's tokens and decided as a desktop
// browser decides them for its screen: a page is converted once, for a
// reader on a desktop window, so a query is taken for the screen of a
// 1280-pixel-wide window.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace folivex::css::lex {

struct CssParser;  // css_tokenizer.hpp

// The width of the window queries are decided for, in CSS pixels.
inline constexpr std::uint32_t SCREEN_WIDTH_PX = 1280;

// One query of a list: its media type as written (empty when it names
// none), and whether the screen applies the query.
struct MediaQuery {
    std::string type;
    bool applies = false;
};

// What ended a list: the '{' of an @media block, the ';' of an @import, the
// end of the input, or a token no media query list holds (a '}', or a
// '{' or ';' inside brackets), which is left current.
enum class MediaListEnd { BLOCK, SEMICOLON, INPUT_END, BROKEN };

struct MediaList {
    std::vector<MediaQuery> queries;
    MediaListEnd end = MediaListEnd::INPUT_END;
};

// Reads a media query list from the token after the current one up to its
// end (see MediaListEnd). An empty list has no query.
//
// A query is a media type (all and screen apply, print, handheld, speech
// and every other type do not), optionally after `only` or `not`, and
// features in brackets joined by `and`; or features alone. The features of
// a window's width are decided (width, min-width, max-width, in px, em,
// rem, ex, pt, pc, in, cm, mm or 0); a query with any other feature, or
// that does not follow this grammar, does not apply, `not` or no `not`.
MediaList read_media_list(CssParser& p);

// Whether a browser's screen applies a media attribute's value: an empty or
// blank value does, a list does when one of its queries does.
bool media_attribute_applies(std::string_view value);

}  // namespace folivex::css::lex
