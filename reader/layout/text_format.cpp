// Pixel sizes and text formats of document runs.
#include "reader/layout/text_format.hpp"

#include <algorithm>
#include <array>

#include "platform/base/numeric.hpp"

namespace folivex::reader::layout {

namespace {

// Points of the absolute sizes by step.
constexpr std::array<std::uint32_t, 8> ABSOLUTE_POINTS = {18, 14, 12, 10, 8, 7, 6, 5};

}  // namespace

float text_size_px(std::uint8_t size_code, std::uint32_t scale) {
    const std::uint32_t b = size_code == 0 ? 12 : size_code;
    const std::uint32_t step = TextScale::step_of(scale);
    std::uint32_t p = 0;
    if (TextScale::absolute_of(scale)) {
        p = ABSOLUTE_POINTS[step];
    } else {
        // b × 1.2^(2 − step); the two larger steps round, the others truncate.
        switch (step) {
            case 0:
                p = (36 * b + 13) / 25;
                break;
            case 1:
                p = (6 * b + 3) / 5;
                break;
            case 2:
                p = b;
                break;
            case 3:
                p = 5 * b / 6;
                break;
            case 4:
                p = 25 * b / 36;
                break;
            case 5:
                p = 125 * b / 216;
                break;
            case 6:
                p = 625 * b / 1296;
                break;
            default:
                p = 3125 * b / 7776;
                break;
        }
    }
    const std::uint32_t q = (p * TextScale::magnification_of(scale)) & 0xFFFFu;
    const std::uint32_t px = (96 * q + 32) / 72;
    return static_cast<float>(std::max<std::uint32_t>(px, 1));
}

std::uint8_t family_slot(std::uint8_t family_code) {
    switch (family_code % 8) {
        case 0:
            return 2;
        case 1:
            return 3;
        case 2:
            return 1;
        default:
            return 0;
    }
}

LineMetrics device_metrics(std::uint8_t slot, bool bold, bool italic, float size_pt, float ppp) {
    return face_metrics(slot, bold, italic, pixel_size_u32(size_pt * ppp));
}

RunFormat text_format(const RunProperties& r, std::uint32_t text_format_word, std::uint32_t background_word,
                      std::uint16_t link_word, const LayoutStyle& style, float ppp) {
    (void)background_word;
    const std::uint32_t scale = style.scale_word();
    const float px = text_size_px(r.size, scale);
    const std::uint8_t slot = family_slot(r.family);
    const bool italic = (r.italic & 1) != 0 || (r.second_italic & 1) != 0;
    const bool bold = r.bold != 0;
    const FaceSlot face = face_slot(slot, bold, italic);

    TextFormat f;
    f.family = std::string(FACE_FAMILY_NAMES[face]);
    f.size = px;
    f.italics = italic && !style.fonts.found[face];

    Color32 colour = style.text;
    if (!style.dark) {
        if (word_has_colour(r.text_colour))
            colour = colour_of_word(r.text_colour);
        else if (word_has_colour(text_format_word))
            colour = colour_of_word(text_format_word);
    } else if ((link_word & 1) != 0) {
        // The dark theme drops the page's colours, which would leave a link
        // looking like the text around it: links take the accent.
        colour = style.accent;
    } else if (r.bold != 0 || r.size > 12) {
        // Headings (bold or larger text) keep a colour of their own, brought
        // to a lightness that reads on the dark page; body text takes the
        // theme's text colour.
        if (word_has_colour(r.text_colour))
            colour = dark_heading_colour(colour_of_word(r.text_colour), style);
        else if (word_has_colour(text_format_word))
            colour = dark_heading_colour(colour_of_word(text_format_word), style);
    }
    f.color = colour;

    // A run's background shows whatever its colour: a white run inside a
    // dark block must not take the block's colour.
    const bool background_shown = word_has_colour(r.background_colour) && !style.dark;
    f.background = background_shown ? colour_of_word(r.background_colour) : Color32::transparent();

    // Metrics in physical pixels; the formulas work in whole pixels there.
    const LineMetrics m = device_metrics(slot, bold, italic, px, ppp);
    const std::int64_t g = m.gap;
    std::int64_t lh = std::int64_t{m.height} + g + g / 2 + (g + 1) / 2;
    if (r.superscript != 0)
        lh += 6 * std::int64_t{m.ascent} / 10;
    else if (r.subscript != 0)
        lh += 6 * std::int64_t{m.ascent} / 15;
    const float line_height = static_cast<float>(lh) / ppp;
    f.line_height = line_height;

    if (r.underline != 0) {
        if ((link_word & 1) != 0 || (r.dotted_underline & 1) != 0)
            f.underline = {-1.0f, background_shown ? f.background : style.page_fill};
        else
            f.underline = {0.0f, colour};
    } else {
        f.underline = {0.0f, Color32::transparent()};
    }
    f.strikethrough = r.strike_out != 0 ? platform::text::Stroke{std::max(px / 18.0f, 1.0f), colour}
                                        : platform::text::Stroke{0.0f, Color32::transparent()};
    f.extra_letter_spacing = 0;
    f.expand_bg = 1.0f;
    f.valign = platform::text::Align::Max;
    return {std::move(f), line_height};
}

LayoutStyle default_style(TextScale scale) {
    LayoutStyle s;
    apply_theme(s, false);
    s.text_scale = scale;
    s.text_px = text_size_px(0, scale.packed());
    s.fonts.slot_names = {std::string(SLOT_FONT_NAMES[0]), std::string(SLOT_FONT_NAMES[1]),
                          std::string(SLOT_FONT_NAMES[2]), std::string(SLOT_FONT_NAMES[3])};
    return s;
}

}  // namespace folivex::reader::layout
