// The CSS 2 parser: reads the tokens of a style sheet or style attribute and
// reports it as events to a CssHandler (css_events.hpp). It builds nothing.
#pragma once

#include <array>
#include <climits>
#include <cstdint>
#include <span>
#include <string_view>

#include "engine/css/lex/css_events.hpp"
#include "engine/css/lex/css_tokenizer.hpp"

namespace folivex::css::lex {

// Parses a whole sheet into the parser's handler (none: nothing is
// reported). A rule that fails is dropped up to its end and the parse goes
// on; what the handler was told of it stays reported.
void parse_events(CssParser& p);

// The constructs, each on the parser's current token; 0 or above for
// success, negative for failure.
std::int32_t declaration_block(CssParser& p);
// A style attribute's declarations: the events of declaration_block, the
// common forms of a declaration read from the bytes in place (a page may
// give each of many elements its own style), the others by the tokenizer.
std::int32_t style_attribute_block(CssParser& p);
std::int32_t ruleset(CssParser& p);
std::int32_t expression(CssParser& p, std::uint32_t depth);
std::int32_t simple_selectors(CssParser& p);
std::int32_t page_rule(CssParser& p);
std::int32_t font_face_rule(CssParser& p);

}  // namespace folivex::css::lex
