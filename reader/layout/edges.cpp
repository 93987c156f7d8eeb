// Edge lengths, block edges and border rectangles.
#include "reader/layout/edges.hpp"

#include "reader/layout/style.hpp"

namespace folivex::reader::layout {

using read::props::Borders;

// The result holds a pointer to the paragraph and a view of its spans, so the paragraph must
// outlive it. Inside a cell, a paragraph without a group span leaves the view empty, and
// block_edges then finds only the paragraph's own left and right edges.
BlockContext block_context(const read::page::Paragraph& paragraph, std::uint32_t depth) {
    BlockContext c;
    c.paragraph = &paragraph;
    if (depth == 0)
        c.spans = paragraph.spans();
    else if (const auto* innermost = paragraph.innermost_span())
        c.spans = {innermost, 1};
    return c;
}

namespace {

// Margins are signed bytes; a negative one counts as none.
std::uint32_t positive(std::uint8_t byte) {
    // 0x0A stays 10, while 0xF6 reads as -10 and gives 0.
    const auto v = static_cast<std::int8_t>(byte);
    return v > 0 ? static_cast<std::uint32_t>(v) : 0;
}

}  // namespace

// Walks the spans from the outermost in. Nested margins collapse to the largest: 10 around 14
// gives a top_margin of 14. A border or padding between them ends that: with a border of 1 on the
// outer span, top_margin stays 10 and top_inner gets 1 + 14.
BlockEdges block_edges(const BlockContext& context, std::uint8_t first, std::uint8_t last, std::uint32_t scale) {
    BlockEdges e;
    if (!context.paragraph) return e;
    const auto& para = *context.paragraph;
    bool collapsing = true;
    float mt = 0, mb = 0;
    for (const auto& span : context.spans) {
        const auto& p = span.properties;
        // A span's top edge counts only where the span begins with this paragraph and the slice
        // begins the paragraph; the bottom edge mirrors this.
        const bool top = first != 0 && span.start == para.start;
        const bool bottom = last != 0 && span.end == para.end;
        if (top && positive(p.margins[0]) > 0) {
            const float v = size_step_px(positive(p.margins[0]), scale);
            // `mt` is the largest margin counted since the last border or padding, so an inner
            // margin adds just its excess over it.
            if (v > mt) {
                if (collapsing)
                    e.top_margin = v;
                else
                    e.top_inner += v - mt;
                mt = v;
            }
        }
        if (bottom && positive(p.margins[2]) > 0) {
            const float v = size_step_px(positive(p.margins[2]), scale);
            if (v > mb) {
                if (collapsing)
                    e.bottom_margin = v;
                else
                    e.bottom_inner += v - mb;
                mb = v;
            }
        }
        if (top && p.borders[0].width != 0 && p.borders[0].style != 0) {
            e.top_inner += size_step_px(p.borders[0].width, scale);
            mt = 0;
            collapsing = false;
        }
        if (bottom && p.borders[2].width != 0 && p.borders[2].style != 0) {
            e.bottom_inner += size_step_px(p.borders[2].width, scale);
            mb = 0;
            collapsing = false;
        }
        // One non-zero padding on any side marks the span as padded; top and bottom then go
        // through size_step_px_min1 even where their own byte is 0.
        const bool padded = p.paddings != read::props::Paddings{};
        if (padded && top) {
            e.top_inner += size_step_px_min1(p.paddings[0], scale);
            mt = 0;
            collapsing = false;
        }
        if (padded && bottom) {
            e.bottom_inner += size_step_px_min1(p.paddings[2], scale);
            mb = 0;
            collapsing = false;
        }
    }
    // The sides come from the paragraph's own properties, not from the spans, and do not depend on
    // `first` or `last`: all slices of a paragraph share the same left and right.
    const auto& own = para.properties();
    e.left = size_step_px(positive(own.margins[3]), scale) + size_step_px(own.paddings[3], scale);
    e.right = size_step_px(positive(own.margins[1]), scale) + size_step_px(own.paddings[1], scale);
    return e;
}

namespace table {

// An edge takes room only with both a width and a style.
Widths cell_edges_px(const Borders& edges, std::uint32_t scale) {
    Widths w{};
    for (std::size_t i = 0; i < 4; ++i)
        w[i] = edges[i].width != 0 && edges[i].style != 0 ? size_step_px(edges[i].width, scale) : 0.0f;
    return w;
}

Widths border_widths_px(const Borders& edges, std::uint32_t scale) { return cell_edges_px(edges, scale); }

// The style alone decides here, so an edge with a style and width 0 is drawn 1 wide although
// cell_edges_px gives it 0.
Widths drawn_edges_px(const Borders& edges, std::uint32_t scale) {
    Widths w{};
    for (std::size_t i = 0; i < 4; ++i) w[i] = edges[i].style != 0 ? size_step_px_min1(edges[i].width, scale) : 0.0f;
    return w;
}

// The bytes are taken as unsigned and without a style test, unlike margins and borders.
Widths edge_widths_px(const std::array<std::uint8_t, 4>& bytes, std::uint32_t scale) {
    Widths w{};
    for (std::size_t i = 0; i < 4; ++i) w[i] = size_step_px(bytes[i], scale);
    return w;
}

// The strips lie inside `box`, and the left and right ones run its full height, so they overlap
// the top and bottom ones at the corners; there the order of the list matters to whoever paints
// it.
std::vector<BorderRect> cell_box(const Borders& edges, std::uint32_t scale, platform::text::Rect box) {
    const Widths w = drawn_edges_px(edges, scale);
    const float x0 = box.min.x, y0 = box.min.y, x1 = box.max.x, y1 = box.max.y;
    std::vector<BorderRect> out;
    // Edge order of the list: top, bottom, left, right.
    static constexpr std::size_t ORDER[4] = {0, 2, 3, 1};
    for (const std::size_t i : ORDER) {
        const auto& e = edges[i];
        const auto flags = static_cast<std::uint8_t>(e.colour & 0xFF);
        if (flags == 2 || e.style == 0x90 || !(w[i] > 0)) continue;
        platform::text::Rect r;
        switch (i) {
            case 0:
                r = {{x0, y0}, {x1, y0 + w[i]}};
                break;
            case 2:
                r = {{x0, y1 - w[i]}, {x1, y1}};
                break;
            case 3:
                r = {{x0, y0}, {x0 + w[i], y1}};
                break;
            default:
                r = {{x1 - w[i], y0}, {x1, y1}};
                break;
        }
        // A colour word of 0x0000FF01 splits into flags 1 (own colour) and colour 0x0000FF, which
        // is red.
        out.push_back({r, flags, e.colour >> 8});
    }
    return out;
}

}  // namespace table
}  // namespace folivex::reader::layout
