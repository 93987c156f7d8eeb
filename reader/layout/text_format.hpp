// Text formats of document runs: the pixel size from a size code and the
// text-size setting, the reading face, colours, underline and strike-out
// markers, and the line height from the face's line metrics.
#pragma once

#include <cstdint>

#include "format/read/props.hpp"
#include "platform/text/galley_layout.hpp"
#include "reader/layout/style.hpp"

namespace folivex::reader::layout {

using platform::text::TextFormat;
using read::props::RunProperties;

// Whole pixels, at least 1.
float text_size_px(std::uint8_t size_code, std::uint32_t scale);

// The family slot of a run's family code (taken modulo 8): 0 → sans-serif,
// 1 → monospace, 2 → serif, others → default.
std::uint8_t family_slot(std::uint8_t family_code);

struct RunFormat {
    TextFormat format;
    float line_height = 0;  // points; also in format.line_height
};

// Metrics of a face at a size in points, taken at the physical pixel size
// (so VDMX entries of the screen's size apply) and kept in physical pixels:
// divide by ppp for points.
LineMetrics device_metrics(std::uint8_t slot, bool bold, bool italic, float size_pt, float ppp);

// The format of a run. `text_format_word` is the block's colour word the run
// inherits, `background_word` the background under the text (unused here),
// bit 0 of `link_word` set inside a link. Underlines are markers for the
// layout engine: width −1 dotted, width 0 solid; the text layer draws neither.
RunFormat text_format(const RunProperties& run, std::uint32_t text_format_word, std::uint32_t background_word,
                      std::uint16_t link_word, const LayoutStyle& style, float ppp);

}  // namespace folivex::reader::layout
