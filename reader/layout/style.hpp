// The per-frame layout style (theme colours, text size, fonts, image carrier,
// text-offset unit), the packed text-size setting, the conversion of document
// lengths in points to pixels, and the cutting of a page's blocks into slices.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "format/read/page/page.hpp"
#include "platform/base/unicode.hpp"
#include "platform/base/utf8.hpp"
#include "platform/text/galley_layout.hpp"
#include "reader/layout/fonts.hpp"

namespace folivex::reader::layout {

using platform::text::Color32;

// The text-size setting: relative or absolute sizes, size step 0 (largest)
// to 7, magnification. Packed in one word as absolute | step << 8 |
// magnification << 16; readers of the word ignore the bits beyond each field.
struct TextScale {
    bool absolute = false;
    std::uint8_t step = 2;
    std::uint8_t magnification = 1;

    constexpr std::uint32_t packed() const {
        return (absolute ? 1u : 0u) | static_cast<std::uint32_t>(step & 7u) << 8 |
               static_cast<std::uint32_t>(magnification) << 16;
    }
    static constexpr TextScale unpack(std::uint32_t word) {
        return {(word & 1u) != 0, static_cast<std::uint8_t>(word >> 8 & 7u), static_cast<std::uint8_t>(word >> 16)};
    }
    // The fields as the layout reads them from a packed word.
    static constexpr bool absolute_of(std::uint32_t word) { return (word & 1u) != 0; }
    static constexpr std::uint32_t step_of(std::uint32_t word) { return word >> 8 & 7u; }
    // 0 counts as 1, values above 4 as 4.
    static constexpr std::uint32_t magnification_of(std::uint32_t word) {
        const std::uint32_t m = word >> 16 & 0xFFu;
        return m == 0 ? 1 : m > 4 ? 4 : m;
    }
    friend bool operator==(const TextScale&, const TextScale&) = default;
};

// Pixels per 72 points at each size step.
inline constexpr std::array<std::uint32_t, 8> STEP_SCALE = {138, 115, 96, 80, 66, 55, 46, 38};

// A document length in points as pixels: 0 for 0, else
// max(1, floor(v × STEP_SCALE[step] × magnification / 72)).
float size_step_px(std::uint32_t v, std::uint32_t scale);
// The same without the zero case: at least 1 pixel even for v = 0 (paddings).
float size_step_px_min1(std::uint32_t v, std::uint32_t scale);

// Offset units of the style (how laid-out text maps to document offsets).
using charset::OffsetUnit;

// Everything a layout depends on; built every frame, layouts are thrown away
// when it changes.
struct LayoutStyle {
    char32_t image_carrier = U'\u2003';
    float carrier_ratio = 1.0f;
    FontSetup fonts;
    float text_px = 16.0f;
    // Theme colours, opaque.
    Color32 panel_fill, window_fill, page_fill, text, muted_text, faint_line, line, accent, accent_fill, hit_fill,
        on_accent;
    OffsetUnit offset_unit = OffsetUnit::PerRun;
    std::uint8_t multibyte = 0;  // which multibyte code page, with OffsetUnit::Multibyte only
    TextScale text_scale;
    std::uint8_t dark = 0;

    std::uint32_t scale_word() const { return text_scale.packed(); }
    // Equal in every field; `multibyte` counts only with OffsetUnit::Multibyte.
    friend bool operator==(const LayoutStyle& a, const LayoutStyle& b);
};

// Sets the eleven theme colours and the dark flag.
void apply_theme(LayoutStyle& style, bool dark);

// The contrast ratio of two opaque colours, 1 to 21, from their relative
// luminances as the web's accessibility guidelines define them.
float contrast_ratio(Color32 a, Color32 b);

// A heading's own colour in the dark theme: its hue kept, mixed toward white
// until it reads at 4.5:1 at least on the page and on a search hit's fill.
Color32 dark_heading_colour(Color32 own, const LayoutStyle& style);
// A style with the light theme, default fonts flags and the given text scale
// (text_px follows it); what tests and the reading area start from.
LayoutStyle default_style(TextScale scale = {});

// A colour word (bit 0 of the low byte: present; then red, green, blue) as an
// opaque colour; the presence bit is not looked at.
constexpr Color32 colour_of_word(std::uint32_t word) {
    return Color32::rgb(static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word >> 16),
                        static_cast<std::uint8_t>(word >> 24));
}
constexpr bool word_has_colour(std::uint32_t word) { return (word & 1u) != 0; }

// One unit of layout: a stretch of a paragraph block (text slice) or a
// whole table block (table slice, which uses only `kind` and `block`).
struct PageSlice {
    enum class Kind : std::uint8_t { Text = 0, Table = 1 };
    Kind kind = Kind::Text;
    std::uint8_t first = 0;  // first slice of its block
    std::uint8_t last = 0;   // last slice of its block
    // 1: the slicer saw no image among the slice's items, so an estimate of
    // its height need not look at them (0, as in a slice made by hand: look).
    std::uint8_t text_only = 0;
    std::uint32_t block = 0;
    std::uint32_t start_item = 0, start_byte = 0;
    // Exclusive; end_byte 0: the slice ends before item end_item, else at
    // that byte of text run end_item.
    std::uint32_t end_item = 0, end_byte = 0;
    std::uint32_t bytes = 0;        // text bytes, 1 per line break, 8 per image
    std::uint32_t line_breaks = 0;  // inside the slice, not a break that ends it
    friend bool operator==(const PageSlice&, const PageSlice&) = default;
};

// Cuts blocks (of a page, a cell or a caption) into slices; pure.
std::vector<PageSlice> split_into_slices(std::span<const read::page::PageBlock> blocks);

// Unicode White_Space.
using unicode::is_white_space;

using utf8::next_char;
// Whether byte `i` starts a character (or is the end of the text).
inline bool is_char_boundary(std::string_view s, std::uint64_t i) {
    return i == 0 || i == s.size() || (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80);
}

}  // namespace folivex::reader::layout
