// The text stage's face, what later stages use of it: charset names and
// numbers with the Content-Type scan (charset.hpp), decoding into 16-bit
// units (decode.hpp), the charset of a text or an undeclared page
// (detect.hpp), the windows-1252 best-fit encoder (codec.hpp) and decimal
// numbers (decimal.hpp). The stage check lets later stages include only
// this header of the text stage.
#pragma once

#include "engine/text/charset.hpp"
#include "engine/text/codec.hpp"
#include "engine/text/decimal.hpp"
#include "engine/text/decode.hpp"
#include "engine/text/detect.hpp"
