// Edge lengths of the document (borders, paddings, margins in points) as
// pixels, the margins and insets that enclosing group spans put around a
// block, and a box's borders cut into drawable rectangles.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "format/read/page/page.hpp"
#include "platform/text/galley_layout.hpp"

namespace folivex::reader::layout {

// What line building and the edges read of a paragraph: the paragraph and
// the group spans that count around it (all of them at page level, only the
// innermost inside a table cell), outermost first.
struct BlockContext {
    const read::page::Paragraph* paragraph = nullptr;
    std::span<const read::page::GroupSpan> spans;
};
// The context of a paragraph at a table depth.
BlockContext block_context(const read::page::Paragraph& paragraph, std::uint32_t depth);

struct BlockEdges {
    float top_margin = 0, bottom_margin = 0;
    float top_inner = 0, bottom_inner = 0;  // borders, paddings and uncollapsed margins
    float left = 0, right = 0;
    friend bool operator==(const BlockEdges&, const BlockEdges&) = default;
};

BlockEdges block_edges(const BlockContext& context, std::uint8_t first, std::uint8_t last, std::uint32_t scale);

namespace table {

using Widths = std::array<float, 4>;  // top, right, bottom, left

// Border edges: the flags byte is the low byte of the colour word (bit 0 own
// colour, 2 no border), the colour its upper 24 bits.
Widths cell_edges_px(const read::props::Borders& edges, std::uint32_t scale);
Widths border_widths_px(const read::props::Borders& edges, std::uint32_t scale);
// At least 1 for any edge with a style, even of width 0.
Widths drawn_edges_px(const read::props::Borders& edges, std::uint32_t scale);
Widths edge_widths_px(const std::array<std::uint8_t, 4>& bytes, std::uint32_t scale);

struct BorderRect {
    platform::text::Rect rect;
    std::uint8_t flags = 0;    // 1: own colour, else the theme's text colour
    std::uint32_t colour = 0;  // 24-bit RGB (red in the low byte)
    friend bool operator==(const BorderRect&, const BorderRect&) = default;
};
std::vector<BorderRect> cell_box(const read::props::Borders& edges, std::uint32_t scale, platform::text::Rect box);

}  // namespace table
}  // namespace folivex::reader::layout
