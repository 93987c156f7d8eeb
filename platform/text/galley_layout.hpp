// Text layout: a layout job (text cut into sections, each with its own text
// format) is broken into rows of glyphs at a wrap width and handed back as
// an immutable, shareable galley. One glyph per character, with the face's
// kerning; no shaping. Lengths are GUI points, y grows downwards.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/text/measurer.hpp"

namespace folivex::platform::text {

// The characters a row may break after: space and tab. The page layout
// predicts the rows of this layer, so it asks the same question here.
inline bool is_break_space(char32_t c) { return c == U' ' || c == U'\t'; }

struct Vec2 {
    float x = 0, y = 0;
    friend bool operator==(const Vec2&, const Vec2&) = default;
};

struct Rect {
    Vec2 min, max;
    float width() const { return max.x - min.x; }
    float height() const { return max.y - min.y; }
    // The smallest rectangle holding both; an inverted rectangle is empty.
    Rect united(const Rect& o) const;
    static Rect nothing() {
        constexpr float inf = std::numeric_limits<float>::infinity();
        return {{inf, inf}, {-inf, -inf}};
    }
    bool is_empty() const { return !(min.x <= max.x && min.y <= max.y); }
    friend bool operator==(const Rect&, const Rect&) = default;
};

struct Color32 {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    static constexpr Color32 rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return {r, g, b, 255}; }
    static constexpr Color32 transparent() { return {}; }
    // As Dear ImGui packs it (IM_COL32).
    constexpr std::uint32_t packed() const {
        return std::uint32_t{r} | std::uint32_t{g} << 8 | std::uint32_t{b} << 16 | std::uint32_t{a} << 24;
    }
    friend bool operator==(const Color32&, const Color32&) = default;
};

struct Stroke {
    float width = 0;
    Color32 color;
    friend bool operator==(const Stroke&, const Stroke&) = default;
};

enum class Align : std::uint8_t { Min, Center, Max };

struct TextFormat {
    std::string family{PROPORTIONAL};
    float size = 14.0f;
    // Added after every glyph.
    float extra_letter_spacing = 0;
    // The height of this section's line box; none: the font's row height.
    std::optional<float> line_height;
    // None: the fallback colour the galley is drawn with.
    std::optional<Color32> color;
    Color32 background;
    // How far the background reaches beyond each glyph's box.
    float expand_bg = 1.0f;
    // Slanted rendering for a face without its own italics.
    bool italics = false;
    // Drawn only when the width is above 0 and the colour not transparent.
    Stroke underline;
    Stroke strikethrough;
    // Where the line box sits inside a taller row.
    Align valign = Align::Max;
    friend bool operator==(const TextFormat&, const TextFormat&) = default;
};

struct LayoutSection {
    // Horizontal space before the section's first character (may be negative).
    float leading_space = 0;
    // Byte range of the job text.
    std::uint64_t byte_begin = 0, byte_end = 0;
    TextFormat format;
};

struct LayoutJob {
    std::string text;
    std::vector<LayoutSection> sections;
    // Rows are broken at this width (see the break rules in layout.cpp);
    // infinity: never.
    float wrap_width = std::numeric_limits<float>::infinity();
    // The first row is at least this high.
    float first_row_min_height = 0;
    // A "\n" ends the row.
    bool break_on_newline = true;
    // Placement of rows inside the wrap width (only with a finite width).
    Align halign = Align::Min;
    // Stretch every row but the last of each paragraph to the wrap width,
    // spreading the extra room over the spaces between words.
    bool justify = false;
    // Round row heights, glyph baselines and the galley size to the GUI grid.
    bool round_to_pixels = true;
    // Space breaks (see the break rules in layout.cpp): a space or tab that
    // is the first character of a row to cross the wrap width ends the row as
    // a newline instead of starting the next one. Only with a finite wrap
    // width and without justification. `style_changes`: sorted job byte
    // offsets where the run style changes; a replaced character there keeps
    // its width at the start of the next row.
    bool space_breaks = false;
    std::vector<std::uint64_t> style_changes;

    // Appends text as a new section.
    void append(std::string_view s, float leading_space, TextFormat format);
};

// Backgrounds are drawn first, then glyphs and lines in glyph order.
enum class QuadKind : std::uint8_t { Background, Glyph, Line };

// Which of a galley's quads a painting draws: the sections' own backgrounds,
// the rest (glyphs, underlines, strike-outs), or both, backgrounds first.
// Drawing the two apart lets a caller put something between them, such as
// search hits that must show over a run's background yet under its letters.
enum class GalleyLayers : std::uint8_t { All, Backgrounds, Ink };

// One quad of a row's mesh: a glyph image or a solid fill.
struct Quad {
    QuadKind kind = QuadKind::Background;
    Rect rect;    // where it is drawn, relative to the row
    Vec2 origin;  // glyph quads: pen position on the baseline, relative to the row
    Color32 color;
    bool fallback_color = false;  // drawn in the galley's fallback colour
    FaceId face = NO_FACE;
    std::uint32_t glyph = 0;
    float pixel_size = 0;
    float slant = 0;  // x shift per point above the baseline (italics)
};

struct Glyph {
    char32_t chr = 0;
    // Byte offset of the character in the job text.
    std::uint64_t byte_offset = 0;
    // Pen position relative to the row: x of the glyph's left edge, y of the baseline.
    Vec2 pos;
    float advance = 0;
    float line_height = 0;  // the line box of its section
    float font_ascent = 0;  // of its font
    float font_height = 0;
    float size = 0;  // font size in points
    std::uint32_t section = 0;
    // The quads that draw it, [mesh_begin, mesh_end) of the row's mesh.
    std::uint32_t mesh_begin = 0, mesh_end = 0;
    float max_x() const { return pos.x + advance; }
};

struct Row {
    Vec2 pos;                   // top left, relative to the galley
    Vec2 size;                  // width covers the glyphs from x 0; height is the row's line height
    std::vector<Glyph> glyphs;  // one per character; a newline has none
    bool ends_with_newline = false;
    std::vector<Quad> mesh;
    Rect mesh_bounds = Rect::nothing();  // relative to the row

    Rect rect() const { return {pos, {pos.x + size.x, pos.y + size.y}}; }
    std::size_t char_count_excluding_newline() const { return glyphs.size(); }
    // The glyphs before the spaces and tabs that end the row (where a line
    // broke): underlines and strike-outs stop there.
    std::size_t glyphs_before_trailing_spaces() const {
        std::size_t n = glyphs.size();
        while (n > 0 && (glyphs[n - 1].chr == U' ' || glyphs[n - 1].chr == U'\t')) --n;
        return n;
    }
    std::size_t char_count_including_newline() const { return glyphs.size() + (ends_with_newline ? 1 : 0); }
    // The column (glyph index) whose left half or earlier holds x (row-relative).
    std::size_t char_at(float x) const;
    void recompute_mesh_bounds();
    // Moves a glyph and its quads.
    void translate_glyph(std::size_t index, Vec2 delta);
};

struct Cursor {
    std::size_t index = 0;         // character index into the job text (newlines count)
    bool prefer_next_row = false;  // the position ends a row and starts the next
    std::size_t row = 0, column = 0;
    friend bool operator==(const Cursor&, const Cursor&) = default;
};

struct Galley {
    // The job laid out; with space breaks, a copy whose replaced characters
    // are newlines.
    std::shared_ptr<const LayoutJob> job;
    // With space breaks: (job offset, advance) of each replaced character,
    // by offset, so that an aligned row can count the width it had.
    std::vector<std::pair<std::uint64_t, float>> replaced_breaks;
    std::vector<Row> rows;
    Rect rect;  // the text's bounds, rounded to the GUI grid when asked
    Rect mesh_bounds = Rect::nothing();
    float pixels_per_point = 1.0f;

    Vec2 size() const { return {rect.width(), rect.height()}; }
    // The cursor nearest to a point relative to the galley: the row that
    // holds y (else the nearest), then the column before whose glyph centre x lies.
    Cursor cursor_from_pos(Vec2 pos) const;
    // Recomputes rect and mesh_bounds from the rows.
    void recompute_bounds();
};

// Lays a job out; never fails.
std::shared_ptr<const Galley> layout(TextMeasurer& measurer, LayoutJob job);
std::shared_ptr<const Galley> layout(TextMeasurer& measurer, std::shared_ptr<const LayoutJob> job);

// Rounds to the physical pixel grid: round(v × ppp) / ppp, halves away from zero.
inline float round_to_pixel(float v, float ppp) { return std::round(v * ppp) / ppp; }

}  // namespace folivex::platform::text
