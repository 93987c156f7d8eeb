// Property values: the vocabulary of CSS 2 properties and value keywords,
// the 80 property slots of a style block with their packed value area, the
// value streams that hold list items and texts, and the value application
// that turns the value events of one declaration into slots.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/css/lex/css_events.hpp"
#include "engine/error.hpp"

namespace folivex::css::cascade {
struct StyleEngine;
}

namespace folivex::css::values {

// The 122 CSS 2 property names in byte order; a PropertyId is position + 1.
extern const std::array<std::string_view, 122> PROPERTY_NAMES;
// The 250 value keywords, ordered with ASCII letters compared as lower case;
// a keyword code is position + 1.
extern const std::array<std::string_view, 250> VALUE_KEYWORDS;

// Binary searches without regard to ASCII letter case; 0 when absent.
std::uint32_t property_id(std::string_view name);
std::uint32_t value_keyword(std::string_view name);

// Value keyword codes the setters and their readers name.
namespace kw {
inline constexpr std::uint32_t ABSOLUTE = 2, ARMENIAN = 9, AQUA = 8, ATTR = 10, AUTO = 12, BASELINE = 15,
                               BIDI_OVERRIDE = 18, BLACK = 19, BLINK = 20, BLOCK = 21, BLUE = 22, BOLD = 23,
                               BOLDER = 24, BOTH = 25, BOTTOM = 26, CAPITALIZE = 32, CENTER = 35, CIRCLE = 39,
                               CJK_IDEOGRAPHIC = 40, CLOSE_QUOTE = 41, COLLAPSE = 43, COMPACT = 44, CONDENSED = 45,
                               COUNTER = 47, COUNTERS = 48, CURSIVE = 52, DASHED = 53, DECIMAL = 54,
                               DECIMAL_LEADING_ZERO = 55, DISC = 58, DOTTED = 59, DOUBLE = 60, EMBED = 62,
                               EXPANDED = 64, EXTRA_CONDENSED = 65, EXTRA_EXPANDED = 66, FANTASY = 67, FIXED = 73,
                               FUCHSIA = 74, GEORGIAN = 75, GRAY = 76, GREEN = 78, GROOVE = 79, HEBREW = 81,
                               HIDDEN = 83, HIDE = 84, HIRAGANA = 89, HIRAGANA_IROHA = 90, INHERIT = 97, INLINE = 98,
                               INLINE_TABLE = 99, INSET = 100, INSIDE = 101, INVERT = 102, ITALIC = 103, JUSTIFY = 104,
                               KATAKANA = 105, KATAKANA_IROHA = 106, LARGE = 108, LARGER = 109, LEFT = 110,
                               LIGHTER = 114, LIME = 115, LINE_THROUGH = 116, LIST_ITEM = 117, LOWER_ALPHA = 121,
                               LOWER_GREEK = 122, LOWER_LATIN = 123, LOWER_ROMAN = 124, LOWERCASE = 125, LTR = 126,
                               MARKER = 128, MAROON = 129, MEDIUM = 130, MIDDLE = 134, MONOSPACE = 136, NARROWER = 138,
                               NAVY = 139, NO_CLOSE_QUOTE = 141, NO_OPEN_QUOTE = 142, NO_REPEAT = 143, NONE = 144,
                               NORMAL = 145, NOWRAP = 146, OBLIQUE = 148, OLIVE = 149, OPEN_QUOTE = 151, OUTSET = 152,
                               OUTSIDE = 153, OVERLINE = 154, PRE = 157, PURPLE = 160, RECT = 161, RED = 162,
                               RELATIVE = 163, REPEAT = 164, REPEAT_X = 165, REPEAT_Y = 166, RIDGE = 167, RIGHT = 168,
                               RTL = 171, RUN_IN = 172, SANS_SERIF = 174, SCROLL = 176, SEMI_CONDENSED = 179,
                               SEMI_EXPANDED = 180, SEPARATE = 181, SERIF = 182, SHOW = 183, SILVER = 185, SMALL = 188,
                               SMALL_CAPS = 189, SMALLER = 191, SOLID = 193, SQUARE = 195, STATIC = 196, SUB = 198,
                               SUPER = 199, TABLE = 201, TABLE_CAPTION = 202, TABLE_CELL = 203, TABLE_COLUMN = 204,
                               TABLE_COLUMN_GROUP = 205, TABLE_FOOTER_GROUP = 206, TABLE_HEADER_GROUP = 207,
                               TABLE_ROW = 208, TABLE_ROW_GROUP = 209, TEAL = 210, TEXT_BOTTOM = 212, TEXT_TOP = 213,
                               THICK = 214, THIN = 215, TOP = 221, TRANSPARENT = 222, ULTRA_CONDENSED = 225,
                               ULTRA_EXPANDED = 226, UNDERLINE = 227, UPPER_ALPHA = 228, UPPER_LATIN = 229,
                               UPPER_ROMAN = 230, UPPERCASE = 231, VISIBLE = 232, WHITE = 235, WIDER = 236,
                               X_LARGE = 242, X_SMALL = 246, XX_LARGE = 248, XX_SMALL = 249, YELLOW = 250;
}  // namespace kw

// A number term: NumberKind, unit code, negative flag, integer part,
// fraction value and fraction digit count, stored whole as 24 bytes. The
// kind word stays a plain word: a background-position keyword is stored in
// the same shape with its code in that word.
struct CssNumber {
    std::uint32_t kind = 0, unit = 0, negative = 0, integer = 0, fraction = 0, digits = 0;
    bool is(lex::NumberKind k) const { return kind == static_cast<std::uint32_t>(k); }
    // A positive whole number of a kind and unit.
    static constexpr CssNumber whole(lex::NumberKind k, std::uint32_t unit, std::uint32_t integer) {
        return {static_cast<std::uint32_t>(k), unit, 0, integer, 0, 0};
    }
    friend bool operator==(const CssNumber&, const CssNumber&) = default;
};
static_assert(sizeof(CssNumber) == 24);

// The form of a slot's stored value (0: unset).
namespace kind {
inline constexpr std::uint32_t UNSET = 0, LIST = 1, ATTACHMENT = 2, AUTO = 3, BORDER_STYLE = 4, BORDER_WIDTH = 5,
                               CLEAR = 6, RTL = 13, DISPLAY = 14, FLOAT = 15, GENERIC_FAMILY = 16, SIZE_KEYWORD = 18,
                               FONT_KEYWORD = 19, INHERIT = 20, INVERT = 21, LIST_TYPE = 22, NONE = 23, NORMAL = 24,
                               NUMBER = 26, SPACING = 27, OVERFLOW = 28, POSITION_KEYWORD = 29, BG_POSITION = 30,
                               CLIP_RECT = 32, REPEAT = 33, COLOUR = 34, TEXT = 35, ALIGN = 36, DECORATION = 37,
                               TRANSFORM = 39, TRANSPARENT = 40, BIDI = 41, URI = 42, VERTICAL = 43, TABLE_KEYWORD = 44,
                               WHITE_SPACE = 45;
}

// Property slots (sides in the order top, right, bottom, left).
namespace slot {
inline constexpr std::uint32_t MARGIN = 1, PADDING = 5, BORDER_WIDTH = 9, BORDER_COLOR = 13, BORDER_STYLE = 17,
                               DISPLAY = 21, POSITION = 22, TOP = 23, RIGHT = 24, BOTTOM = 25, LEFT = 26, FLOAT = 27,
                               CLEAR = 28, Z_INDEX = 29, DIRECTION = 30, UNICODE_BIDI = 31, WIDTH = 32, MIN_WIDTH = 33,
                               MAX_WIDTH = 34, HEIGHT = 35, MIN_HEIGHT = 36, MAX_HEIGHT = 37, LINE_HEIGHT = 38,
                               VERTICAL_ALIGN = 39, OVERFLOW = 40, CLIP = 41, VISIBILITY = 42, CONTENT = 43,
                               QUOTES = 44, COUNTER_RESET = 45, COUNTER_INCREMENT = 46, MARKER_OFFSET = 47,
                               LIST_STYLE_TYPE = 48, LIST_STYLE_IMAGE = 49, LIST_STYLE_POSITION = 50, COLOR = 51,
                               BACKGROUND_COLOR = 52, BACKGROUND_IMAGE = 53, BACKGROUND_REPEAT = 54,
                               BACKGROUND_ATTACHMENT = 55, BACKGROUND_POSITION = 56, FONT_FAMILY = 57, FONT_STYLE = 58,
                               FONT_VARIANT = 59, FONT_WEIGHT = 60, FONT_STRETCH = 61, FONT_SIZE = 62,
                               FONT_SIZE_ADJUST = 63, TEXT_INDENT = 64, TEXT_ALIGN = 65, TEXT_DECORATION = 66,
                               TEXT_SHADOW = 67, LETTER_SPACING = 68, WORD_SPACING = 69, TEXT_TRANSFORM = 70,
                               WHITE_SPACE = 71, CAPTION_SIDE = 72, TABLE_LAYOUT = 73, BORDER_COLLAPSE = 74,
                               BORDER_SPACING = 75, EMPTY_CELLS = 76, OUTLINE_COLOR = 77, OUTLINE_STYLE = 78,
                               OUTLINE_WIDTH = 79;
}

// The codes the keyword setters store in a slot's value area, one set per
// slot kind (and per property where a kind serves several).
namespace display {  // kind DISPLAY
inline constexpr std::uint32_t INLINE = 1, BLOCK = 2, LIST_ITEM = 3, RUN_IN = 4, COMPACT = 5, MARKER = 6, TABLE = 7,
                               INLINE_TABLE = 8, TABLE_ROW_GROUP = 9, TABLE_HEADER_GROUP = 10, TABLE_FOOTER_GROUP = 11,
                               TABLE_ROW = 12, TABLE_COLUMN_GROUP = 13, TABLE_COLUMN = 14, TABLE_CELL = 15,
                               TABLE_CAPTION = 16;
// The parts of a table: row groups to cells.
constexpr bool table_part(std::uint32_t d) { return d >= TABLE_ROW_GROUP && d <= TABLE_CELL; }
}  // namespace display
namespace text_align {  // kind ALIGN
inline constexpr std::uint32_t LEFT = 1, RIGHT = 2, CENTER = 3, JUSTIFY = 4;
}
namespace vertical_align {  // kind VERTICAL
inline constexpr std::uint32_t BASELINE = 1, SUB = 2, SUPER = 3, TOP = 4, TEXT_TOP = 5, MIDDLE = 6, BOTTOM = 7,
                               TEXT_BOTTOM = 8;
}
namespace border_style {  // kind BORDER_STYLE
inline constexpr std::uint32_t HIDDEN = 1, DOTTED = 2, DASHED = 3, SOLID = 4, DOUBLE = 5, GROOVE = 6, RIDGE = 7,
                               INSET = 8, OUTSET = 9;
}
namespace border_width {  // kind BORDER_WIDTH
inline constexpr std::uint32_t THIN = 1, MEDIUM = 2, THICK = 3;
}
namespace font_size {  // kind SIZE_KEYWORD
inline constexpr std::uint32_t XX_SMALL = 11, X_SMALL = 12, SMALL = 13, MEDIUM = 14, LARGE = 15, X_LARGE = 16,
                               XX_LARGE = 17, SMALLER = 18, LARGER = 19;
}
// kind FONT_KEYWORD: font-style, font-variant and font-weight share the kind
// and keep apart by slot.
namespace font_style {
inline constexpr std::uint32_t ITALIC = 1, OBLIQUE = 2;
}
namespace font_variant {
inline constexpr std::uint32_t SMALL_CAPS = 3;
}
namespace font_weight {
// A numeric weight n00 is stored as n + WEIGHT_BASE (100 is 7, 900 is 15).
inline constexpr std::uint32_t BOLD = 4, BOLDER = 5, LIGHTER = 6, WEIGHT_BASE = 6, W700 = 13, W800 = 14, W900 = 15;
}  // namespace font_weight
namespace family {  // kind GENERIC_FAMILY, a font-family list item
inline constexpr std::uint32_t SERIF = 1, SANS_SERIF = 2, CURSIVE = 3, FANTASY = 4, MONOSPACE = 5;
}
namespace decoration {  // kind DECORATION: a bit set
inline constexpr std::uint32_t UNDERLINE = 0x01, OVERLINE = 0x02, LINE_THROUGH = 0x04, BLINK = 0x08, ALL = 0x0F;
}
namespace text_transform {  // kind TRANSFORM
inline constexpr std::uint32_t CAPITALIZE = 1, UPPERCASE = 2, LOWERCASE = 3;
}
namespace white_space {  // kind WHITE_SPACE
inline constexpr std::uint32_t PRE = 1, NOWRAP = 2, PRE_WRAP = 3, PRE_LINE = 4;
}
namespace visibility {  // kind TABLE_KEYWORD in the visibility slot
inline constexpr std::uint32_t VISIBLE = 1, HIDDEN = 2, COLLAPSE = 3;
}
// kind POSITION_KEYWORD: position, list-style-position, caption-side and
// the keywords of background-position, one code space.
namespace place {
inline constexpr std::uint32_t STATIC = 1, RELATIVE = 2, ABSOLUTE = 3, FIXED = 4, INSIDE = 5, OUTSIDE = 6, TOP = 7,
                               BOTTOM = 8, CENTER = 9, LEFT = 10, RIGHT = 11;
}
// kind LIST_TYPE: the list-style-type codes of keyword_code.
namespace list_type {
inline constexpr std::uint32_t DISC = 1, CIRCLE = 2, SQUARE = 3, DECIMAL = 4, DECIMAL_LEADING_ZERO = 5, LOWER_ROMAN = 6,
                               UPPER_ROMAN = 7, LOWER_GREEK = 8, LOWER_ALPHA = 9, LOWER_LATIN = 10, UPPER_ALPHA = 11,
                               UPPER_LATIN = 12, HEBREW = 13, ARMENIAN = 14, GEORGIAN = 15, CJK_IDEOGRAPHIC = 16,
                               HIRAGANA = 17, KATAKANA = 18, HIRAGANA_IROHA = 19, KATAKANA_IROHA = 20;
}

inline constexpr std::uint32_t SLOT_COUNT = 80;
inline constexpr std::size_t VALUE_AREA = 1192;

// Each slot is as long as the longest value its setters store; slots follow
// each other in slot order, a slot holding u32 words starting on a multiple
// of 4 (colour slots hold three bytes and need no alignment).
struct SlotPlace {
    std::uint16_t offset;
    std::uint16_t size;
};
extern const std::array<SlotPlace, SLOT_COUNT> SLOT_PLACES;

// The bytes a declaration entry of a slot kind carries.
std::size_t kind_value_length(std::uint32_t kind);

// A style block: a kind word per slot and the value area.
struct StyleBlock {
    std::array<std::uint32_t, SLOT_COUNT> kinds{};
    std::array<std::uint8_t, VALUE_AREA> values{};

    std::uint32_t u32(std::uint32_t s, std::size_t at = 0) const {
        std::uint32_t v;
        std::memcpy(&v, values.data() + SLOT_PLACES[s].offset + at, 4);
        return v;
    }
    CssNumber number(std::uint32_t s, std::size_t at = 0) const {
        CssNumber n;
        std::memcpy(&n, values.data() + SLOT_PLACES[s].offset + at, sizeof n);
        return n;
    }
    std::array<std::uint8_t, 3> rgb(std::uint32_t s) const {
        const auto* p = values.data() + SLOT_PLACES[s].offset;
        return {p[0], p[1], p[2]};
    }
    friend bool operator==(const StyleBlock&, const StyleBlock&) = default;
};

// The initial value of every slot, as a new converter holds them.
const StyleBlock& defaults();

// A growable byte buffer written at a position inside it.
struct ValueStream {
    std::vector<std::uint8_t> bytes;
    std::size_t position = 0;
    std::size_t append_end = 0;

    // engine::Status::OUT_OF_RANGE when `at` lies past the buffer (nothing written).
    std::expected<void, engine::Status> write(std::size_t at, std::span<const std::uint8_t> data);
};

// Event kinds of a value event.
namespace event {
inline constexpr std::uint32_t START = 1, END = 2, NUMBER = 3, COLOUR = 4, STRING = 5, IDENTIFIER = 6, URI = 7,
                               RANGE = 8, FUNCTION = 9, FUNCTION_END = 10, OPERATOR = 11, IMPORTANT = 12;
}

// One value event with its value; only the fields of its kind are used.
struct CssValue {
    std::uint32_t event = 0;
    CssNumber number{};
    std::array<std::uint8_t, 3> rgb{};
    std::string_view text{};
    std::uint32_t keyword = 0;  // identifiers and functions: the VALUE_KEYWORDS code, 0 when unknown
    std::uint32_t range_low = 0, range_high = 0;
    std::uint32_t op = 0;  // 31 '/', 32 ','
};

// Which axis a background-position keyword names (center names either).
namespace position_axis {
inline constexpr std::uint32_t HORIZONTAL = 1, VERTICAL = 2, CENTER = 3;
}

// The value state of the declaration in progress.
struct ValueState {
    std::uint32_t counters[3] = {};  // side-value counters of the four-side shorthands
    // background-position
    std::uint32_t position_taken = 0;
    std::uint32_t position_axis = 0;  // a position_axis code, 0 before the first keyword
    bool position_closed = false;
    bool position_number = false;
    std::uint32_t spacing_taken = 0;
    // clip
    bool in_rect = false;
    std::uint32_t rect_terms = 0;
    std::array<std::uint32_t, 28> rect{};
    // font
    bool font_size_taken = false;
    // content
    std::uint32_t function = 0;  // 0 outside, else ATTR, COUNTER or COUNTERS
    std::uint32_t arguments = 0;
    std::string_view name{}, separator{};
    std::uint32_t name_offset = 0, name_length = 0, separator_offset = 0, separator_length = 0;
    std::uint32_t style_kind = 0, style_code = 0;
    bool has_style = false, has_separator = false;
    // counters
    bool counter_pending = false;
    std::uint32_t pending_length = 0, pending_offset = 0;
    // quotes
    bool quote_open = false;
    std::uint32_t open_length = 0, open_offset = 0;
    // text-shadow
    std::uint32_t shadow_numbers = 0;
    std::array<CssNumber, 3> shadow{};
    std::uint32_t blur_kind = kind::NONE, colour_kind = kind::NONE;
    std::array<std::uint8_t, 3> shadow_rgb{};
};

// Hands one value event to the setter of the engine's current property.
// engine::Status::OUT_OF_RANGE when a value stream write fails.
std::expected<void, engine::Status> apply_value(cascade::StyleEngine& e, const CssValue& v);

// What the setter of property `id` does with the simplest declarations, so
// that the engine can take them without building a value event: whether it
// reads its terms only (a declaration's start and end change nothing), and
// the slot a colour term, and the slot a number term, sets as it is
// (SLOT_COUNT when it does otherwise).
struct PlainSetter {
    bool terms_only = false;
    std::uint32_t colour_slot = SLOT_COUNT;
    std::uint32_t number_slot = SLOT_COUNT;
};
PlainSetter plain_setter(std::uint32_t id);

// A colour or number term given to a property whose plain_setter names
// `slot` for it: what apply_value does with it.
void set_plain_colour(cascade::StyleEngine& e, std::uint32_t slot, const std::array<std::uint8_t, 3>& rgb);
void set_plain_number(cascade::StyleEngine& e, std::uint32_t slot, const CssNumber& n);

// A colour keyword of CSS Color Level 3, ASCII letter case ignored.
std::optional<std::array<std::uint8_t, 3>> colour_keyword(std::string_view name);
// "#rgb", "#rrggbb" or a colour keyword of CSS Color Level 3.
std::optional<std::array<std::uint8_t, 3>> parse_colour(std::string_view text);

// The list-style-type code of a value keyword, 0 for the others.
std::uint32_t keyword_code(std::uint32_t keyword);

// The built-in default style sheet, registered as "html40.css".
extern const std::string_view HTML40_CSS;

}  // namespace folivex::css::values
