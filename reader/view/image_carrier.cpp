// Probing the image carrier character in the sans-serif reading face.
#include "reader/view/image_carrier.hpp"

#include <cmath>

#include "reader/layout/fonts.hpp"

namespace folivex::reader::view {

ImageCarrier image_carrier_probe(platform::text::TextMeasurer& fonts) {
    const auto family = layout::FACE_FAMILY_NAMES[layout::face_slot(2, false, false)];
    for (char32_t c : {U'\u2003', U' '}) {
        const float r = platform::text::char_advance(fonts, family, 100.0f, c) / 100.0f;
        if (std::isfinite(r) && r >= 0.05f) return {c, r};
    }
    return {};
}

}  // namespace folivex::reader::view
