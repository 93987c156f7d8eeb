// The style stage's face, what later stages use of it: the CSS state of one
// conversion (`cascade::StyleEngine`: the sheet registry, the rule records
// and the computed styles of a page's elements), with the property values
// and keywords a computed style holds (values/values.hpp), the parser's
// events it receives (lex/css_events.hpp) and the stage's statuses
// (css_status.hpp) that it brings along, and the media queries of link and
// style elements (lex/media_queries.hpp). The parser and the tokenizer stay
// inside the stage. The stage check lets later stages include only this
// header of the style stage.
#pragma once

#include "engine/css/cascade/root_size.hpp"
#include "engine/css/cascade/style_engine.hpp"
#include "engine/css/css_status.hpp"
#include "engine/css/lex/media_queries.hpp"
