// The HTML stage's face, what later stages use of it: the parsed page (the
// DOM arena, tag and attribute numbers, model.hpp), the parse entry with a
// page's charset (document.hpp), and the readers of HTML attribute values:
// keywords, numbers and colours (attribute_words.hpp), lengths
// (attribute_length.hpp) and the colour keywords (colour_names.hpp). The
// stage check lets later stages include only this header of the HTML stage.
#pragma once

#include "engine/html/attribute_length.hpp"
#include "engine/html/attribute_words.hpp"
#include "engine/html/colour_names.hpp"
#include "engine/html/document.hpp"
#include "engine/html/model.hpp"
