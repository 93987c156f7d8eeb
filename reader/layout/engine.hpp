// The layout engine: one slice of a page (or of a table cell) becomes a
// positioned, immutable box of galleys, fills, underlines, images, list mark
// and link areas. The engine asks only an abstract text measurer, so it runs
// headless. Table slices are laid out by the table layout (layout_table_slice).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "format/read/page/page.hpp"
#include "platform/text/galley_layout.hpp"
#include "reader/layout/lines.hpp"
#include "reader/layout/style.hpp"

namespace folivex::reader::layout {

using platform::text::Rect;
using platform::text::Vec2;

// What the engine needs of the GUI: text layout with its fonts, the
// physical pixels per point, and the word shown for a table nested too deep
// (the window's words, which the layout does not know).
struct LayoutContext {
    platform::text::TextMeasurer& measurer;
    std::string_view table_placeholder = {};
    float ppp() const { return measurer.pixels_per_point(); }
};

// Rounds to the physical pixel grid, halves away from zero.
inline float snapped(float v, float ppp) { return platform::text::round_to_pixel(v, ppp); }

struct FilledRect {
    Rect rect;
    Color32 colour;
    friend bool operator==(const FilledRect&, const FilledRect&) = default;
};

// An underline drawn by the engine, relative to the galley position.
struct LineMark {
    enum class Kind : std::uint8_t { Solid = 0, Dotted = 1 };  // Dotted: one physical pixel thick
    Kind kind = Kind::Solid;
    Color32 second_colour;  // set, never painted
    Vec2 start, end;        // on the stroke's centre line
    float width = 0;
    Color32 colour;
    friend bool operator==(const LineMark&, const LineMark&) = default;
};

struct ImagePlacement {
    std::array<float, 4> borders{};  // top, right, bottom, left
    std::array<Color32, 4> border_colours{};
    Rect box;  // relative to the galley position, borders included
    float width = 0, height = 0;
    std::uint16_t image = 0;
};

struct LinkArea {
    Rect rect;  // relative to the galley position
    std::uint16_t link = 0;
    friend bool operator==(const LinkArea&, const LinkArea&) = default;
};

struct MarkShape {
    enum class Shape : std::uint8_t { Disc = 0, Square = 1, None = 2 };
    Rect rect = Rect::nothing();
    Color32 colour;
    Shape shape = Shape::None;
};

struct LayoutBox;
struct TableLayout;

// A box stacked inside a cell or caption: y is its top in the container's
// content area (everything inside is already offset horizontally).
struct PlacedBox {
    float y = 0;
    std::shared_ptr<const LayoutBox> box;
};

// A frame piece or rule of a table; no colour: the theme's text colour.
struct RuleRect {
    Rect rect;
    std::optional<Color32> colour;
};

struct CellLayout {
    std::vector<PlacedBox> boxes;  // from y 0 in the content area
    std::optional<std::pair<Rect, Color32>> background;
    std::optional<std::pair<Rect, Color32>> fill;
    Rect outer;    // the cell's slot in the grid
    Rect content;  // its top left is the origin of `boxes`
};

// A laid-out table, in the table's coordinates (y from the top of the table
// box, a caption above the table first).
struct TableLayout {
    std::vector<PlacedBox> caption;
    std::vector<RuleRect> rules;
    std::vector<CellLayout> cells;
    std::optional<std::pair<Rect, Color32>> background;
    Rect table_rect;
    float width = 0;
    float height = 0;
    std::uint8_t overflow = 0;
};

// The laid-out form of one slice, immutable once built.
struct LayoutBox {
    std::vector<FilledRect> fills;
    std::vector<LineMark> line_marks;
    std::vector<ImagePlacement> images;
    std::vector<RunSpan> runs;  // of the main galley
    std::vector<LinkArea> links;
    std::optional<Color32> background;  // fills `rect`
    std::optional<float> overflow;      // right end of preformatted text beyond the width
    MarkShape bullet;
    GalleyPtr galley;
    GalleyPtr overlay_galley;  // synthetic bold, over the main galley
    GalleyPtr mark_galley;
    Vec2 galley_pos;
    Rect rect = Rect::nothing();
    std::shared_ptr<const TableLayout> table;
    Vec2 mark_pos;
    float height = 0;
    std::uint8_t frame = 0;  // the placeholder of a table nested too deep
};

// Lays one slice of `blocks` out at `width` (outer width: handed on to the
// tables; the same as width at page level); depth 0 for a page's slices,
// one more for each enclosing table.
LayoutBox layout_slice(LayoutContext& context, std::span<const read::page::PageBlock> blocks, const PageSlice& slice,
                       const LayoutStyle& style, float width, float outer_width, std::uint32_t depth);

// Table slices: defined by the table layout.
LayoutBox layout_table_slice(LayoutContext& context, const read::page::PageBlock& block, const LayoutStyle& style,
                             float width, float outer_width, std::uint32_t depth);

// The format of a paragraph's first text run without underline or link, for
// its list mark.
TextFormat block_text_format(const BlockContext& block, const LayoutStyle& style, float ppp);

// Rule fields of a paragraph's properties: flags bit 3 marks a rule, bit 1 a
// width in percent. Width and thickness share the slots of the line spacing
// and the first-line indent, which a rule paragraph has no use for.
inline constexpr std::uint8_t RULE_FLAG = 0x08;
inline constexpr std::uint8_t RULE_PERCENT = 0x02;

}  // namespace folivex::reader::layout
