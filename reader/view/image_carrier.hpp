// The character that stands for an inline image inside a text galley, and
// its advance per point of font size in the sans-serif reading face.
#pragma once

#include "platform/text/measurer.hpp"

namespace folivex::reader::view {

struct ImageCarrier {
    char32_t character = U'\u2003';
    float ratio = 1.0f;  // advance per point of font size
};

// EM SPACE when the face gives it a usable width, else SPACE, else EM SPACE
// at one em; never fails.
ImageCarrier image_carrier_probe(platform::text::TextMeasurer& fonts);

}  // namespace folivex::reader::view
