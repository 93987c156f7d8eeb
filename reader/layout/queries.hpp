// Queries over laid-out boxes: the rows of a box with their document offsets,
// the galley position under a point, the offset at a height, the top of the
// row holding an offset, and the rectangles covering ranges of text.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "reader/layout/engine.hpp"

namespace folivex::reader::layout {

struct LineRecord {
    float top = 0, bottom = 0;            // in the box
    std::optional<std::uint32_t> offset;  // of the row's first glyph in a run
};

struct GalleyHit {
    GalleyPtr galley;
    std::span<const RunSpan> runs;  // of the box that was hit
    std::size_t index = 0;          // character index into the galley
};

struct RangeRect {
    Rect rect;  // relative to the galley position
    std::uint64_t range = 0;
    friend bool operator==(const RangeRect&, const RangeRect&) = default;
};

std::vector<LineRecord> box_lines(const LayoutBox& box);
std::optional<GalleyHit> galley_hit(const LayoutBox& box, float x, float y);
std::optional<std::uint32_t> position_at_y(const LayoutBox& box, float y);
std::optional<float> line_top_at_position(const LayoutBox& box, std::uint32_t offset);
// `ranges` sorted by start, with non-decreasing ends.
std::vector<RangeRect> range_rects(const Galley& galley, std::span<const RunSpan> runs,
                                   std::span<const std::pair<std::uint32_t, std::uint32_t>> ranges);

}  // namespace folivex::reader::layout
