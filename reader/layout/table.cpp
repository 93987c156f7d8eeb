// Tables of the page layout. Measuring recurses through nested tables one
// depth level per table (cell widths → nested grid → its cells' widths), as
// does laying out (cell blocks → layout_slice → nested table slice); past
// MAX_TABLE_DEPTH enclosing tables a constant-size placeholder stops both.
//
// A table slice is laid out in these steps: the grid is measured at the
// slice's outer width; the columns are fitted to the available width (or
// the table's own pixel or percentage width); each cell's blocks are laid
// out one level deeper in the room between its borders and paddings; rows
// take the height of their tallest cells, rows under a spanning cell grow
// evenly; the caption goes above or below; frames, rules between cells,
// backgrounds and block fills are collected in paint order.
//
// Index of this file:
// [SECTION] Helpers: margins, words, borders, fills
// [SECTION] Cell blocks and column width bounds
// [SECTION] A table slice, step by step

#include "reader/layout/table.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/fault.hpp"
#include "platform/base/numeric.hpp"
#include "reader/layout/edges.hpp"
#include "reader/layout/fonts.hpp"
#include "reader/layout/lines.hpp"
#include "reader/layout/style.hpp"

namespace folivex::reader::layout {

using read::page::PageBlock;
using read::page::PageTable;

namespace {

//-----------------------------------------------------------------------------
// [SECTION] Helpers: margins, words, borders, fills
//-----------------------------------------------------------------------------

constexpr float INF = std::numeric_limits<float>::infinity();

// A signed length byte in points as pixels; 0 or negative gives 0.
float signed_px(std::uint8_t byte, std::uint32_t scale) {
    const auto v = static_cast<std::int8_t>(byte);
    return v > 0 ? size_step_px(static_cast<std::uint32_t>(v), scale) : 0.0f;
}

// Margins are stored top, right, bottom, left.
float left_margin_px(const read::props::PropertySet& p, std::uint32_t scale) { return signed_px(p.margins[3], scale); }
float right_margin_px(const read::props::PropertySet& p, std::uint32_t scale) { return signed_px(p.margins[1], scale); }

bool breaks_word(char32_t c) { return c != U'\u00A0' && is_white_space(c); }

// The widest run of glyphs between breaking spaces, from its first glyph's
// left edge to its last glyph's right edge: the room the text layer's line
// breaking asks for the word, kerning and letter spacing included.
float widest_word(const platform::text::Galley& galley) {
    float widest = 0;
    for (const platform::text::Row& row : galley.rows) {
        std::optional<float> start;
        for (const platform::text::Glyph& g : row.glyphs) {
            if (breaks_word(g.chr)) {
                start.reset();
                continue;
            }
            if (!start) start = g.pos.x;
            widest = std::max(widest, g.max_x() - *start);
        }
    }
    return std::round(widest * 32) / 32;
}

Color32 border_colour(std::uint32_t rgb) {
    return Color32::rgb(static_cast<std::uint8_t>(rgb), static_cast<std::uint8_t>(rgb >> 8),
                        static_cast<std::uint8_t>(rgb >> 16));
}

void add_border_rects(std::vector<RuleRect>& out, const read::props::Borders& edges, std::uint32_t scale, Rect box) {
    for (const table::BorderRect& piece : table::cell_box(edges, scale, box)) {
        RuleRect rule{piece.rect, std::nullopt};
        if ((piece.flags & 1) != 0) rule.colour = border_colour(piece.colour);
        out.push_back(rule);
    }
}

// The common background of a cell's paragraphs, when they all have the same one.
std::optional<Color32> common_fill(std::span<const PageBlock> blocks) {
    if (blocks.empty()) return std::nullopt;
    const std::uint32_t first = blocks.front().paragraph.properties().background;
    for (const PageBlock& b : blocks)
        if (b.is_table() || !word_has_colour(b.paragraph.properties().background) ||
            b.paragraph.properties().background != first)
            return std::nullopt;
    return colour_of_word(first);
}

// A copy of a caption box moved right by dx, with everything drawn inside it.
std::shared_ptr<const LayoutBox> shifted_box(const LayoutBox& box, float dx) {
    auto moved = std::make_shared<LayoutBox>(box);
    auto shift = [dx](Rect& r) { r.min.x += dx, r.max.x += dx; };
    for (FilledRect& f : moved->fills) shift(f.rect);
    moved->galley_pos.x += dx;
    shift(moved->rect);
    moved->mark_pos.x += dx;
    if (moved->bullet.shape != MarkShape::Shape::None) shift(moved->bullet.rect);
    return moved;
}

LayoutBox placeholder_box(LayoutContext& context, const LayoutStyle& style, float left, float avail) {
    platform::text::TextFormat format;
    format.family = std::string(FACE_FAMILY_NAMES[face_slot(2, false, false)]);
    format.size = 0.8f * style.text_px;
    format.color = style.muted_text;
    platform::text::LayoutJob job;
    job.append(context.table_placeholder, 0, format);
    job.halign = platform::text::Align::Center;
    job.wrap_width = INF;
    GalleyPtr galley = platform::text::layout(context.measurer, std::move(job));

    // The height of two lines of the sans face at the point size of the text-size step.
    static constexpr std::uint32_t ABSOLUTE_PT[8] = {18, 14, 12, 10, 8, 7, 6, 5};
    static constexpr std::uint32_t RELATIVE_PT[8] = {17, 15, 12, 10, 8, 6, 5, 4};
    const std::uint32_t word = style.scale_word();
    const std::uint32_t step = TextScale::step_of(word);
    const std::uint32_t pt = TextScale::absolute_of(word) ? ABSOLUTE_PT[step] : RELATIVE_PT[step];
    const std::uint32_t px = std::max<std::uint32_t>(1, (pt * TextScale::magnification_of(word) * 96 + 32) / 72);
    const LineMetrics m = face_metrics(2, false, false, px);
    const float line = static_cast<float>(m.height + m.gap + m.gap / 2 + (m.gap + 1) / 2);

    const float pad = 0.6f * style.text_px;
    LayoutBox box;
    box.frame = 1;
    box.rect = {{left, pad}, {left + avail, pad + 2 * line}};
    // Centred on the middle of the area whatever the text layer does with
    // the alignment of an unwrapped job.
    const Rect text = galley->rect.is_empty() ? Rect{} : galley->rect;
    box.galley_pos = {left + avail / 2 - (text.min.x + text.width() / 2), pad + (2 * line - text.height()) / 2};
    box.galley = std::move(galley);
    box.height = 2 * line + 2 * pad;
    return box;
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Cell blocks and column width bounds
//-----------------------------------------------------------------------------

CellBlocks layout_cell_blocks(LayoutContext& context, std::span<const PageBlock> blocks, const LayoutStyle& style,
                              std::uint32_t depth, float width, float outer_width) {
    CellBlocks out;
    for (const PageSlice& slice : split_into_slices(blocks)) {
        auto box =
            std::make_shared<const LayoutBox>(layout_slice(context, blocks, slice, style, width, outer_width, depth));
        const float h = box->height;
        out.boxes.push_back({out.height, std::move(box)});
        out.height += h;
    }
    return out;
}

namespace table {

WidthBounds cell_width_bounds(LayoutContext& context, std::span<const PageBlock> blocks, const LayoutStyle& style,
                              std::uint32_t depth, float width) {
    const float cap = width < 101 ? 98.0f : width - 2;
    const std::uint32_t scale = style.scale_word();
    WidthBounds out;
    for (const PageBlock& block : blocks) {
        WidthBounds b;
        if (block.is_table()) {
            if (depth > MAX_TABLE_DEPTH) {
                b.min = b.max = 4 * style.text_px;
            } else if (block.table) {
                const PageTable& nested = *block.table;
                const TableGrid grid = layout_table(context, nested, style, depth, width);
                const table_cols::ColumnWidths cols =
                    table_cols::column_widths(grid.columns, grid.constraints, grid.spacing, grid.column_rule);
                const float frame = grid.borders[1] + grid.borders[3];
                b.min = static_cast<float>(cols.min_total) + frame;
                b.max = nested.table.width_kind == read::cells::WidthKind::Absolute
                            ? static_cast<float>(nested.table.width_value)
                            : static_cast<float>(cols.max_total) + frame;
                b.max = std::max(b.max, b.min);
                const float margins =
                    left_margin_px(nested.properties, scale) + right_margin_px(nested.properties, scale);
                b.min += margins;
                b.max += margins;
            }
        } else {
            const read::page::Paragraph& p = block.paragraph;
            const bool pre = block.kind == PageBlock::Kind::Preformatted;
            const BlockContext bc = block_context(p, depth);
            const BlockEdges e = block_edges(bc, 1, 1, scale);
            const float x =
                e.left + (p.label().kind != read::page::ListLabel::Kind::None ? size_step_px(12, scale) : 0);
            const SliceRange whole{0, 0, static_cast<std::uint32_t>(p.items().size()), 0};
            LineJob lines = build_lines(bc, whole, 1, pre ? 1 : 0, style, INF, context.ppp());
            float images = 0;
            for (const InlineImage& img : lines.images) images = std::max(images, img.box_width);
            const GalleyPtr galley = platform::text::layout(context.measurer, std::move(lines.main));
            const float natural = galley->rect.is_empty() ? 0.0f : galley->rect.width();
            float word = pre ? natural : widest_word(*galley);
            if (!pre && word > 100) word = std::min(word, cap);
            b.min = std::max(images, word) + e.right + x;
            // The natural width is the galley's pixel-rounded bounds, which
            // can fall a fraction short of the longest word: a cell is never
            // narrower at its widest than at its narrowest.
            b.max = std::max(e.right + x + natural, b.min);
        }
        out.min = std::max(out.min, b.min);
        out.max = std::max(out.max, b.max);
    }
    return out;
}

TableGrid layout_table(LayoutContext& context, const PageTable& table, const LayoutStyle& style, std::uint32_t depth,
                       float width) {
    const read::cells::CellTable& t = table.table;
    const std::uint32_t scale = style.scale_word();
    CellGrid cells = cell_places(t.cells, t.columns);
    TableGrid grid;
    grid.columns = cells.columns;
    grid.rows = cells.rows;
    const RuleWidths rules = rule_widths(t.rules, t.rule_width, scale);
    grid.row_rule = rules.row;
    grid.column_rule = rules.column;
    grid.spacing = t.cell_spacing;
    grid.borders = cell_edges_px(t.format.borders, scale);

    grid.insets.reserve(t.cells.size());
    grid.constraints.reserve(t.cells.size() + 1);
    for (std::size_t i = 0; i < t.cells.size(); ++i) {
        const read::cells::TableCell& cell = t.cells[i];
        const Widths borders = cell_edges_px(cell.format.borders, scale);
        const Widths pads = edge_widths_px(cell.format.paddings, scale);
        Insets in;
        for (std::size_t side = 0; side < 4; ++side) in[side] = borders[side] + pads[side];
        grid.insets.push_back(in);

        const std::span<const PageBlock> blocks = i < table.cell_blocks.size()
                                                      ? std::span<const PageBlock>(table.cell_blocks[i])
                                                      : std::span<const PageBlock>{};
        const WidthBounds b = cell_width_bounds(context, blocks, style, depth + 1, width);
        const CellPlace& place = cells.places[i];
        grid.constraints.push_back(
            {place.column, place.column_span, b.min + in[3] + in[1], b.max + in[3] + in[1],
             cell.width_kind == read::cells::WidthKind::Absolute ? std::uint16_t{1} : std::uint16_t{0},
             cell.width_value, static_cast<std::uint8_t>((cell.format.flags & read::cells::CELL_NO_WRAP) != 0)});
    }
    if (!table.caption_blocks.empty() && grid.columns != 0) {
        // Only the caption's minimum counts: a long caption wraps rather than widening the table.
        const float m = cell_width_bounds(context, table.caption_blocks, style, depth + 1, width).min;
        grid.constraints.push_back({0, grid.columns, m, m, 0, 0, 0});
    }
    grid.places = std::move(cells.places);
    return grid;
}

}  // namespace table

namespace {

//-----------------------------------------------------------------------------
// [SECTION] A table slice, step by step
//-----------------------------------------------------------------------------

// A cell laid out in its columns, before it is placed in its rows.
struct MeasuredCell {
    CellBlocks blocks;
    float outer_width = 0;
    std::optional<Color32> fill;
};

// Where a table's columns and rows lie, with its caption laid out.
struct TableGeometry {
    std::vector<float> columns;  // column positions
    std::vector<float> rows;     // row positions
    float column_gap = 0, row_gap = 0;
    float content_width = 0;
    float table_width = 0, table_bottom = 0;
    float caption_top = 0;  // the caption's height when it is above the table
    bool caption_below = false;
    CellBlocks caption;

    float column_at(std::uint64_t i) const {
        if (i >= columns.size()) fault("table cell reaches past the column positions");
        return columns[i];
    }
    float row_at(std::uint64_t i) const {
        if (i >= rows.size()) fault("table cell reaches past the row positions");
        return rows[i];
    }
};

std::span<const PageBlock> cell_blocks_of(const PageTable& table, std::size_t i) {
    return i < table.cell_blocks.size() ? std::span<const PageBlock>(table.cell_blocks[i])
                                        : std::span<const PageBlock>{};
}

// Step 1: the columns fitted to the width the table aims at, as positions.
std::vector<float> column_positions_for(const table::TableGrid& grid, const read::cells::CellTable& t, float avail) {
    const table::Insets& edges = grid.borders;  // top, right, bottom, left
    std::vector<float> widths;
    if (grid.columns != 0) {
        const table_cols::ColumnWidths ranges =
            table_cols::column_widths(grid.columns, grid.constraints, grid.spacing, grid.column_rule);
        const table::WidthTarget target = table::width_target(t.width_kind, t.width_value, avail, edges[1] + edges[3]);
        for (std::uint16_t w : table::fit_columns(ranges.columns, grid.spacing, grid.column_rule, target))
            widths.push_back(w);
    }
    return table::column_positions(widths, edges[3], grid.spacing, grid.column_rule);
}

// Step 2: each cell's blocks laid out in its columns, with the height each
// asks of its rows.
std::vector<MeasuredCell> measure_cells(LayoutContext& context, const PageTable& table, const table::TableGrid& grid,
                                        const TableGeometry& geometry, const LayoutStyle& style, std::uint32_t depth,
                                        float outer_width, std::vector<table::RowSpanHeight>& heights) {
    std::vector<MeasuredCell> measured;
    measured.reserve(grid.places.size());
    heights.reserve(grid.places.size());
    for (std::size_t i = 0; i < grid.places.size(); ++i) {
        const table::CellPlace& place = grid.places[i];
        const table::Insets& in = grid.insets[i];
        const float outer = geometry.column_at(place.column + place.column_span) - geometry.column_at(place.column) -
                            geometry.column_gap;
        const float inner = std::fmax(outer - in[3] - in[1], 1.0f);
        const std::span<const PageBlock> blocks = cell_blocks_of(table, i);
        MeasuredCell m{layout_cell_blocks(context, blocks, style, depth + 1, inner, outer_width), outer,
                       common_fill(blocks)};
        heights.push_back({place.row, place.row_span, in[0] + in[2] + m.blocks.height});
        measured.push_back(std::move(m));
    }
    return measured;
}

// Step 3: the rows from the cells' heights, the caption above or below, and
// the table's outer size.
void place_rows(LayoutContext& context, const PageTable& table, const table::TableGrid& grid,
                std::span<const table::RowSpanHeight> heights, const LayoutStyle& style, std::uint32_t depth,
                float outer_width, TableGeometry& geometry) {
    const read::cells::CellTable& t = table.table;
    const table::Insets& edges = grid.borders;
    const float s = grid.spacing;
    const float b = grid.column_rule;
    const float r = grid.row_rule;
    const std::vector<float>& pos = geometry.columns;
    const std::vector<float> row_sizes = table::row_heights(grid.rows, heights, geometry.row_gap);
    geometry.content_width = std::fmax(pos.back() - b, pos.front()) - edges[3];
    if (!table.caption_blocks.empty())
        geometry.caption = layout_cell_blocks(context, table.caption_blocks, style, depth + 1,
                                              std::fmax(geometry.content_width, 1.0f), outer_width);
    geometry.caption_below = t.caption_side == read::cells::CaptionSide::Below;
    geometry.caption_top = geometry.caption_below ? 0.0f : geometry.caption.height;
    geometry.rows = table::column_positions(row_sizes, edges[0] + geometry.caption_top, s, r);
    geometry.table_width = std::fmax(pos.back() - b, pos.front()) + edges[1];
    geometry.table_bottom = std::fmax(geometry.rows.back() - r, geometry.rows.front()) + edges[2];
}

// Step 4: the table's frame and its own background.
void table_outline(TableLayout& layout, const read::cells::CellTable& t, const table::Insets& edges,
                   const TableGeometry& g, std::uint32_t scale) {
    add_border_rects(layout.rules, t.format.borders, scale, {{0, g.caption_top}, {g.table_width, g.table_bottom}});
    if ((t.format.background & 0xFF) == 1) {
        const table::Widths frame = table::cell_edges_px(t.format.borders, scale);
        const Vec2 origin{frame[3], g.caption_top + frame[0]};
        const float h = std::fmax(g.table_bottom - edges[2] - (edges[0] + g.caption_top), 0.0f);
        layout.background.emplace(Rect{origin, {origin.x + std::fmax(g.content_width, 0.0f), origin.y + h}},
                                  colour_of_word(t.format.background));
    }
}

// The rules between cells of one cell: with spacing every cell is ruled on
// all sides, without only where it meets another cell.
struct CellRules {
    std::uint8_t mode = 0;  // the low four bits of the rules byte
    float width = 0;        // 0: no rules
    std::optional<Color32> colour;
};

void rule_cell(std::vector<RuleRect>& rules, const CellRules& how, const table::CellPlace& place,
               const table::TableGrid& grid, Rect outer) {
    const float q = how.width;
    const float s = grid.spacing;
    const auto [x0, y0] = outer.min;
    const auto [xr, yb] = outer.max;
    const bool has_left = place.column != 0 || s != 0;
    const bool has_right = place.column + place.column_span < grid.columns || s != 0;
    const bool has_top = place.row != 0 || s != 0;
    const bool has_bottom = place.row + place.row_span < grid.rows || s != 0;
    const float l = has_left ? x0 - q : x0;
    const float rr = has_right ? xr + q : xr;
    if (how.mode != 4) {
        if (has_top) rules.push_back({{{l, y0 - q}, {rr, y0}}, how.colour});
        if (has_bottom) rules.push_back({{{l, yb}, {rr, yb + q}}, how.colour});
    }
    if (how.mode != 3) {
        const float top = has_top ? y0 - q : y0;
        const float bottom = has_bottom ? yb + q : yb;
        if (has_left) rules.push_back({{{x0 - q, top}, {x0, bottom}}, how.colour});
        if (has_right) rules.push_back({{{xr, top}, {xr + q, bottom}}, how.colour});
    }
}

// One cell in place: its borders, background, the fill behind its blocks
// when they share one colour, and its boxes.
CellLayout place_cell(std::vector<RuleRect>& rules, const read::cells::CellLook& look, MeasuredCell& m, Rect outer,
                      std::uint32_t scale) {
    const auto [x0, y0] = outer.min;
    const auto [xr, yb] = outer.max;
    add_border_rects(rules, look.borders, scale, outer);
    const table::Widths e = table::drawn_edges_px(look.borders, scale);
    const table::Widths p = table::edge_widths_px(look.paddings, scale);
    const Rect inner{{x0 + e[3], y0 + e[0]}, {std::fmax(xr - e[1], x0 + e[3]), std::fmax(yb - e[2], y0 + e[0])}};
    Rect content{{inner.min.x + p[3], inner.min.y + p[0]}, {}};
    content.max = {std::fmax(inner.max.x - p[1], content.min.x), std::fmax(inner.max.y - p[2], content.min.y)};

    CellLayout cell;
    if ((look.background & 0xFF) == 1) cell.background.emplace(inner, colour_of_word(look.background));
    if (m.fill && !m.blocks.boxes.empty()) {
        Rect all = Rect::nothing();
        for (const PlacedBox& placed : m.blocks.boxes) {
            Rect r = placed.box->rect;
            if (r.is_empty()) continue;
            r.min.y += placed.y, r.max.y += placed.y;
            all = all.united(r);
        }
        if (!all.is_empty()) {
            all.min.x += content.min.x, all.max.x += content.min.x;
            all.min.y += content.min.y, all.max.y += content.min.y;
            cell.fill.emplace(all, *m.fill);
        }
    }
    cell.boxes = std::move(m.blocks.boxes);
    cell.outer = outer;
    cell.content = content;
    return cell;
}

// Step 5: every cell ruled and placed.
void place_cells(TableLayout& layout, const read::cells::CellTable& t, const table::TableGrid& grid,
                 const TableGeometry& g, std::vector<MeasuredCell>& measured, std::uint32_t scale) {
    CellRules how;
    how.mode = t.rules & 0x0F;
    how.width = how.mode != 0 && t.rule_width != 0 ? size_step_px(t.rule_width, scale) : 0.0f;
    const std::uint32_t frame_word = t.format.borders[0].colour;
    how.colour = word_has_colour(frame_word) ? std::optional(colour_of_word(frame_word)) : std::nullopt;

    layout.cells.reserve(grid.places.size());
    for (std::size_t i = 0; i < grid.places.size(); ++i) {
        const table::CellPlace& place = grid.places[i];
        MeasuredCell& m = measured[i];
        const float x0 = g.column_at(place.column);
        const float y0 = g.row_at(place.row);
        const Rect outer{{x0, y0}, {x0 + m.outer_width, g.row_at(place.row + place.row_span) - g.row_gap}};
        if (how.width > 0) rule_cell(layout.rules, how, place, grid, outer);
        layout.cells.push_back(place_cell(layout.rules, t.cells[i].format, m, outer, scale));
    }
}

// Step 6: the dark theme shows none of the document's own table colours.
void drop_document_colours(TableLayout& layout) {
    for (RuleRect& rule : layout.rules) rule.colour.reset();
    for (CellLayout& cell : layout.cells) cell.background.reset(), cell.fill.reset();
    layout.background.reset();
}

// Step 7: the caption moved into place, the table's size, and the box
// aligned in the width available.
LayoutBox table_box(std::shared_ptr<TableLayout> layout, TableGeometry& g, const table::Insets& edges,
                    const PageTable& table, float left, float avail) {
    const float caption_offset = g.caption_below ? g.table_bottom : 0.0f;
    for (PlacedBox& placed : g.caption.boxes) {
        placed.y += caption_offset;
        if (edges[3] != 0) placed.box = shifted_box(*placed.box, edges[3]);
    }
    layout->caption = std::move(g.caption.boxes);
    layout->table_rect = {{0, g.caption_top}, {g.table_width, g.table_bottom}};
    layout->width = g.table_width;
    layout->height = g.caption_below ? g.table_bottom + g.caption.height : g.table_bottom;
    layout->overflow = g.table_width > avail + 0.5f ? 1 : 0;

    const float free = avail - g.table_width;
    float offset = 0;
    if (free > 0) {
        if (table.properties.alignment == read::props::Alignment::Centre) offset = std::floor(free / 2);
        if (table.properties.alignment == read::props::Alignment::Right) offset = free;
    }
    const float x = left + offset;
    LayoutBox box;
    box.galley_pos = {x, 0};
    box.rect = {{x, 0}, {x + g.table_width, layout->height}};
    box.height = layout->height;
    box.table = std::move(layout);
    return box;
}

}  // namespace

LayoutBox layout_table_slice(LayoutContext& context, const PageBlock& block, const LayoutStyle& style, float width,
                             float outer_width, std::uint32_t depth) {
    if (!block.table) return {};
    const PageTable& table = *block.table;
    const read::cells::CellTable& t = table.table;
    const std::uint32_t scale = style.scale_word();

    const float left = left_margin_px(table.properties, scale);
    float avail = width - left - right_margin_px(table.properties, scale);
    if (!(avail >= 1)) avail = 1;
    if (depth > MAX_TABLE_DEPTH) return placeholder_box(context, style, left, avail);

    const table::TableGrid grid = table::layout_table(context, table, style, depth, outer_width);
    TableGeometry geometry;
    geometry.columns = column_positions_for(grid, t, avail);
    const float s = grid.spacing;
    const float b = grid.column_rule;
    const float r = grid.row_rule;
    geometry.column_gap = s != 0 ? s + 2 * b : b;
    geometry.row_gap = s != 0 ? s + 2 * r : r;
    std::vector<table::RowSpanHeight> heights;
    std::vector<MeasuredCell> measured =
        measure_cells(context, table, grid, geometry, style, depth, outer_width, heights);
    place_rows(context, table, grid, heights, style, depth, outer_width, geometry);

    auto layout = std::make_shared<TableLayout>();
    table_outline(*layout, t, grid.borders, geometry, scale);
    place_cells(*layout, t, grid, geometry, measured, scale);
    if (style.dark != 0) drop_document_colours(*layout);
    return table_box(std::move(layout), geometry, grid.borders, table, left, avail);
}

}  // namespace folivex::reader::layout
