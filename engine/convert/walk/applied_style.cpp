// Style to document attributes.
//
// Every element start that takes the inline, block or default branch pushes
// exactly one level on the builder's style stack and its end pops it; a block
// also opens a block record that its end closes. Lengths become whole points
// (half up) and percentages; all arithmetic runs in 64 bits.
//
// A block with a first-line indent keeps that indent only until the first
// element inside it ends: from then on every level from the current one
// down to that block takes its paragraph style without the indent. The
// levels are popped and pushed back with that style, so the stack stays
// balanced and no element's style outlives it.
//
// Index of this file:
// [SECTION] Fractions, lengths and points
// [SECTION] Cell styles, paddings, borders and character attributes
// [SECTION] A level's style: loading it, inline starts
// [SECTION] Table boxes and column alignment
// [SECTION] Block starts
// [SECTION] Element starts and ends, the pending first-line indent
// [SECTION] Applying a style to an element
#include "engine/convert/walk/applied_style.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>

namespace folivex::convert::walk::applied_style {

//-----------------------------------------------------------------------------
// [SECTION] Fractions, lengths and points
//-----------------------------------------------------------------------------

namespace {

using folivex::engine::EngineError;
using folivex::engine::EngineResult;
namespace v = css::values;
namespace s = css::values::slot;
namespace k = css::values::kind;
namespace dsp = css::values::display;
using css::lex::NumberKind;
using css::values::display::table_part;
namespace pf = doc::builder::paragraph_flag;
namespace cf = doc::builder::character_flag;
namespace pr = doc::builder::presence;
namespace ff = doc::builder::frame_flag;
namespace ca = doc::builder::cell_align;
namespace tf = text_flag;
namespace co = colour_off;
namespace eo = edge_off;

// The size in bytes of one entry in a font family list; load() divides by it to check that a
// list's count fits in the stream.
constexpr std::uint32_t FAMILY_ITEM = FamilyItems::ITEM;
// The presence bits border_attributes answers.
constexpr std::uint32_t BORDER_PRESENCE = (pr::BORDER_WIDTH | pr::BORDER_COLOUR | pr::BORDER_STYLE) * 0xF;
// What a block start does to the walk's pending first-line indent, and the
// marks of its kind it leaves in the walk (BlockStart's fields).
namespace block_indent {
// A block without a numeric text-indent sets neither value, and open_block() then leaves the
// walk's flag as it was. NONE is therefore a statement of its own: an explicit zero indent cancels
// one still pending from an outer block.
inline constexpr std::uint8_t PENDING = 1, NONE = 2;
}
namespace block_mark {
// Recorded in BlockStart rather than written straight to the walk, so that a remembered block
// start can replay them through open_block() without looking at the style again.
inline constexpr std::uint8_t OUTSIDE_ITEM = 0x01, INSIDE_ITEM = 0x02, TABLE_STARTED = 0x04, ROW_STARTED = 0x08;
}
// Points of the font-size keywords xx-small to xx-large; medium (12 points,
// a browser's 16 px) is an unstyled page's size.
constexpr std::uint8_t KEYWORD_POINTS[] = {6, 8, 10, 12, 14, 18, 24};
// Also the parent size that character_attributes() measures em, percent, smaller and larger
// against when no styled level is open or the current character style has no valid number.
constexpr std::uint32_t MEDIUM_POINTS = KEYWORD_POINTS[3];

// Fraction in thousandths.
std::uint64_t thousandths(const v::CssNumber& n) {
    // The fraction is held as the integer its digits spell, with the digit count beside it, so .5
    // is 5 with one digit and becomes 500, while .05 is 5 with two digits and becomes 50.
    std::uint64_t f = n.fraction;
    switch (n.digits) {
        case 0:
            return 0;
        case 1:
            return f * 100;
        case 2:
            return f * 10;
        case 3:
            return f;
        default:
            // Digits past the fourth are cut off and the fourth alone decides the rounding: .12345
            // shrinks to 1234 and gives 123. The result can reach 1000, as .9996 does, which
            // carries correctly because callers add it to the integer part times 1000.
            for (std::uint32_t d = n.digits; d > 4; --d) f /= 10;
            return f / 10 + (f % 10 >= 5 ? 1 : 0);
    }
}

// Fraction in hundredths.
std::uint64_t hundredths(const v::CssNumber& n) {
    // The same scheme as thousandths() with one digit less, for em font sizes that are turned into
    // whole percentages: .25 gives 25 and .125 gives 13.
    std::uint64_t f = n.fraction;
    switch (n.digits) {
        case 0:
            return 0;
        case 1:
            return f * 10;
        case 2:
            return f;
        default:
            for (std::uint32_t d = n.digits; d > 3; --d) f /= 10;
            return f / 10 + (f % 10 >= 5 ? 1 : 0);
    }
}

// Tenths of a thousandth per unit: none and px 7.5, cm 283, mm 28, in 720,
// pt 10, pc 120 points per ten thousand.
std::optional<std::uint64_t> absolute_factor(std::uint32_t unit, std::uint64_t v) {
    // Takes thousandths of a unit and answers ten-thousandths of a point, which callers bring back
    // with round_div(…, 10000). Units that depend on a font size or on a box have no fixed factor
    // and give nothing.
    switch (unit) {
        case css::lex::UNIT_NONE:
        case css::lex::UNIT_PX:
            // Multiplies by 7.5 in integers, as 30 / 4. For 16 px, v is 16000, the product 480000
            // and the result 120000, which is 12 points.
            return (v * 32 - v * 2) / 4;
        case css::lex::UNIT_CM:
            return v * 283;
        case css::lex::UNIT_MM:
            return v * 28;
        case css::lex::UNIT_IN:
            return v * 720;
        case css::lex::UNIT_PT:
            return v * 10;
        case css::lex::UNIT_PC:
            return v * 120;
        default:
            return std::nullopt;
    }
}

// Rounds half up when d is even, as the 1000 and 10000 passed here are. An odd divisor would round
// up slightly below the half, since d / 2 is cut to an integer.
std::uint64_t round_div(std::uint64_t v, std::uint64_t d) { return v / d + (v % d >= d / 2 ? 1 : 0); }

// Points of a relative length (em, ex) before clamping.
std::optional<std::uint64_t> relative_points(const v::CssNumber& n, std::uint32_t font_size) {
    // The integer part is capped before multiplying so that huge inputs can't overflow. The sign
    // isn't looked at; relative_length() puts it back afterwards.
    std::uint64_t v = std::min<std::uint64_t>(n.integer, 2000) * 1000 + thousandths(n);
    switch (n.unit) {
        case css::lex::UNIT_NONE:
        case css::lex::UNIT_EM:
            break;
        case css::lex::UNIT_PERCENT:
            // Brings percent to the scale of em: 150% is 150000 here and becomes 1500, the same as
            // 1.5em.
            v /= 100;
            break;
        case css::lex::UNIT_EX:
            // An ex counts as half an em, as it does for font sizes in character_attributes().
            v /= 2;
            break;
        default:
            return std::nullopt;
    }
    // For 1.5em at a font size of 12 this is 12 * 1500 = 18000, divided by 1000 to give 18 points.
    return round_div(std::uint64_t{font_size} * v, 1000);
}

doc::builder::Rgb rgb_of(const v::StyleBlock& st, std::uint32_t slot) { return st.rgb(slot); }

// Two builder statuses get this converter's own error codes; the others pass through unchanged, so
// a caller can hand on whatever the builder answered.
EngineError builder_status(doc::Status status) {
    if (status == doc::Status::FAIL) return EngineError(BUILDER_SLOT);
    if (status == doc::Status::PATTERN_OUTSIDE_SUBSET) return EngineError(LINK_PATTERN);
    return EngineError(status);
}

// Clamps evenly around zero. The limit must not exceed 127 or the cast would change the value;
// nest_in_parent() passes 127 for points and 100 for percentages.
std::int8_t clamp8(std::int64_t v, std::int64_t limit) {
    return static_cast<std::int8_t>(std::clamp<std::int64_t>(v, -limit, limit));
}

}  // namespace

// Whole points of an absolute length, without its sign, or nothing for a unit that has no fixed
// size. With the integer part capped at 4000, even inches stay far below the 32-bit limit. 10 px
// is 75000 ten-thousandths of a point and rounds up to 8.
std::optional<std::uint32_t> length(const v::CssNumber& n) {
    const std::uint64_t v = std::min<std::uint64_t>(n.integer, 4000) * 1000 + thousandths(n);
    const auto scaled = absolute_factor(n.unit, v);
    if (!scaled) return std::nullopt;
    return static_cast<std::uint32_t>(round_div(*scaled, 10000));
}

// Sets points or percent but not both, and neither for a number of another kind or unit. Callers
// read the missing one as 0, so an unsupported value acts as a zero length. The font size matters
// for em and ex alone.
Relative relative_length(const v::CssNumber& n, std::uint32_t font_size) {
    Relative r;
    std::optional<std::uint64_t> points;
    if (n.is(NumberKind::EMS) || n.is(NumberKind::EXS)) {
        points = relative_points(n, font_size);
    } else if (n.is(NumberKind::LENGTH)) {
        if (auto p = length(n)) points = *p;
    } else if (n.is(NumberKind::PERCENTAGE)) {
        // A percentage keeps its integer part and stops at 100 either way: 33.7% gives 33 and
        // -150% gives -100.
        const std::int32_t pct = static_cast<std::int32_t>(std::min<std::uint32_t>(n.integer, 100));
        r.percent = n.negative ? -pct : pct;
        return r;
    } else {
        return r;
    }
    if (points) {
        // Callers store the result in a signed byte, so points stop at 127 before the sign goes
        // on: 10em at a font size of 20 would be 200 and becomes 127.
        const auto p = static_cast<std::int32_t>(std::min<std::uint64_t>(*points, 127));
        r.points = n.negative ? -p : p;
    }
    return r;
}

//-----------------------------------------------------------------------------
// [SECTION] Cell styles, paddings, borders and character attributes
//-----------------------------------------------------------------------------

std::optional<doc::builder::CellStyle> find_cell_style(const doc::builder::Builder& b, std::uint32_t id) {
    // Style numbers come out of table records, so they are checked here. Both callers report an
    // empty answer as a BUILDER_SLOT error.
    if (id >= b.cell_styles.size()) return std::nullopt;
    return b.cell_styles[id];
}

// Fills in the sides whose padding is a number and returns their presence bits; the other sides of
// the array are left as the caller passed them. Sides follow the order used throughout: 0 is the
// top, 2 the bottom, 1 and 3 the two flanks.
std::uint32_t padding_attributes(const v::StyleBlock& st, std::uint32_t font_size,
                                 std::array<doc::builder::LengthPair, 4>& padding) {
    std::uint32_t presence = 0;
    for (std::uint32_t side = 0; side < 4; ++side) {
        if (st.kinds[s::PADDING + side] != k::NUMBER) continue;
        presence |= pr::PADDING << side;
        const Relative r = relative_length(st.number(s::PADDING + side), font_size);
        // Negative padding becomes 0, yet the side still counts as present, because its bit is set
        // before the value is worked out.
        padding[side].points = static_cast<std::int8_t>(std::max(r.points.value_or(0), 0));
        padding[side].percent = static_cast<std::int8_t>(std::max(r.percent.value_or(0), 0));
    }
    return presence;
}

namespace {

// Most elements keep their border slots as a new converter holds them:
// medium widths, no colour, no style. Their attributes are those of the
// initial values, found once: the twelve kinds and the four width codes
// are compared with the initial ones, when those are of that shape.
constexpr std::size_t BORDER_SLOTS = 12;
// The shortcut reads the twelve kinds as one run that starts at BORDER_WIDTH, so widths, colours
// and styles must stay next to each other in this order. Moving the slots breaks the build here
// instead of comparing the wrong ones.
static_assert(s::BORDER_COLOR == s::BORDER_WIDTH + 4 && s::BORDER_STYLE == s::BORDER_COLOR + 4);

// What border_attributes() answers for the initial values, along with what is needed to recognise
// them in another style block.
struct InitialBorders {
    // Each word covers two neighbouring kinds, so six comparisons stand for twelve.
    std::array<std::uint64_t, BORDER_SLOTS / 2> kind_words{};
    std::array<std::uint32_t, 4> width_codes{};
    std::array<std::uint16_t, 4> width_at{};  // where the width codes lie in the value area
    std::uint32_t presence = 0;
    std::array<std::uint8_t, 4> widths{};
    // False when the initial values don't have the expected form; initial_border_shape() then
    // matches nothing and each style takes the general path.
    bool usable = false;
};

// Reads the kinds of two neighbouring slots at once; i runs from 0 to 5. Copying the bytes avoids
// reading the array through a pointer of another type or alignment.
std::uint64_t kind_word(const v::StyleBlock& st, std::size_t i) {
    std::uint64_t word;
    std::memcpy(&word, &st.kinds[s::BORDER_WIDTH + 2 * i], sizeof word);
    return word;
}

const InitialBorders& initial_borders() {
    // Built on the first call and shared from then on; the language makes the initialisation of a
    // local static happen once even with several threads.
    static const InitialBorders initial = [] {
        const v::StyleBlock& d = v::defaults();
        InitialBorders r;
        r.usable = true;
        for (std::size_t i = 0; i < r.kind_words.size(); ++i) r.kind_words[i] = kind_word(d, i);
        for (std::uint32_t side = 0; side < 4; ++side) {
            const std::uint32_t code = d.u32(s::BORDER_WIDTH + side);
            r.width_codes[side] = code;
            r.width_at[side] = v::SLOT_PLACES[s::BORDER_WIDTH + side].offset;
            r.presence |= pr::BORDER_WIDTH << side;
            // Must stay the same formula as in border_attributes(), since the shortcut hands out
            // these widths in place of that loop's result.
            r.widths[side] = static_cast<std::uint8_t>(2 * code);
            // Holds exactly when the general loop would find a keyword width on each side and
            // neither a colour nor a style, so that the width bits alone are the complete answer.
            r.usable = r.usable && d.kinds[s::BORDER_WIDTH + side] == k::BORDER_WIDTH &&
                       code >= v::border_width::THIN && code <= v::border_width::THICK &&
                       d.kinds[s::BORDER_COLOR + side] != k::COLOUR &&
                       d.kinds[s::BORDER_STYLE + side] != k::BORDER_STYLE;
        }
        return r;
    }();
    return initial;
}

// Gathers the differences by XOR and OR, so one test at the end of each loop decides. The kinds
// are compared first, because the bytes at a width's place are a width code only if the kind says
// so.
bool initial_border_shape(const v::StyleBlock& st, const InitialBorders& initial) {
    std::uint64_t differ = 0;
    for (std::size_t i = 0; i < initial.kind_words.size(); ++i) differ |= kind_word(st, i) ^ initial.kind_words[i];
    if (differ != 0 || !initial.usable) return false;
    for (std::uint32_t side = 0; side < 4; ++side) {
        std::uint32_t code;
        std::memcpy(&code, st.values.data() + initial.width_at[side], sizeof code);
        differ |= code ^ initial.width_codes[side];
    }
    return differ == 0;
}

}  // namespace

// Returns the presence bits and writes only the array entries it has a value for, so the caller's
// defaults show through elsewhere. The shortcut keeps to this as well: it leaves colours and
// styles untouched.
std::uint32_t border_attributes(const v::StyleBlock& st, std::uint32_t font_size, std::array<std::uint8_t, 4>& widths,
                                std::array<doc::builder::Rgb, 4>& colours, std::array<std::uint8_t, 4>& styles) {
    std::uint32_t presence = 0;
    if (const InitialBorders& initial = initial_borders(); initial_border_shape(st, initial)) {
        widths = initial.widths;
        return initial.presence;
    }
    for (std::uint32_t side = 0; side < 4; ++side) {
        const std::uint32_t wk = st.kinds[s::BORDER_WIDTH + side];
        if (wk == k::BORDER_WIDTH) {
            // The bit is set before the code is checked, so a code out of range leaves the
            // caller's width in place while the side still counts as having one.
            presence |= pr::BORDER_WIDTH << side;
            const std::uint32_t code = st.u32(s::BORDER_WIDTH + side);
            if (code >= v::border_width::THIN && code <= v::border_width::THICK)
                widths[side] = static_cast<std::uint8_t>(2 * code);
        } else if (wk == k::NUMBER) {
            // A plain number is taken as a length without a unit, which length() scales like px: a
            // width of 2 is 1.5 points and rounds up to 2. Em and ex widths use the font size
            // passed in.
            presence |= pr::BORDER_WIDTH << side;
            const v::CssNumber n = st.number(s::BORDER_WIDTH + side);
            std::optional<std::uint64_t> points;
            if (n.is(NumberKind::EMS) || n.is(NumberKind::EXS))
                points = relative_points(n, font_size);
            else if (n.is(NumberKind::LENGTH) || n.is(NumberKind::NUMBER))
                if (auto p = length(n)) points = *p;
            if (points) widths[side] = static_cast<std::uint8_t>(std::min<std::uint64_t>(*points, 255));
        }
        if (st.kinds[s::BORDER_COLOR + side] == k::COLOUR) {
            presence |= pr::BORDER_COLOUR << side;
            colours[side] = rgb_of(st, s::BORDER_COLOR + side);
        }
        if (st.kinds[s::BORDER_STYLE + side] == k::BORDER_STYLE) {
            const std::uint32_t code = st.u32(s::BORDER_STYLE + side);
            // A style code outside this range sets no presence bit, and the side keeps the
            // caller's style.
            if (code >= v::border_style::HIDDEN && code <= v::border_style::OUTSET) {
                presence |= pr::BORDER_STYLE << side;
                styles[side] = static_cast<std::uint8_t>(code);
            }
        }
    }
    return presence;
}

// Builds the style from a fresh CharacterStyle, not from the parent's: the parent contributes its
// size alone, as the base for relative sizes. Whatever this function reads from the walk or the
// builder must also be part of the context in Apply::character(), otherwise a remembered style
// would be reused where it doesn't fit.
EngineResult<doc::builder::CharacterStyle> character_attributes(const PageWalkState& w, const v::StyleBlock& st,
                                                                const FamilyItems& family,
                                                                const doc::builder::Builder& b) {
    doc::builder::CharacterStyle c;
    const std::uint32_t current = b.current_character;
    // The current number can lie outside the table, for instance when it is NONE; the parent size
    // then falls back to the medium keyword's.
    const bool current_valid = current < b.character_styles.size();
    // Outside every styled element (nothing on the style stack: the current
    // style is the document's base one) the size is an unstyled page's, the
    // medium keyword's: relative sizes at the top measure against it.
    const bool top = b.style_stack.empty();
    const std::uint32_t parent = current_valid && !top ? b.character_styles[current].size : MEDIUM_POINTS;
    std::optional<std::uint64_t> percent;
    const std::uint32_t size_kind = st.kinds[s::FONT_SIZE];
    if (size_kind == k::SIZE_KEYWORD) {
        const std::uint32_t code = st.u32(s::FONT_SIZE);
        namespace fs = v::font_size;
        // The absolute keywords are consecutive codes that index the table, whereas smaller and
        // larger become percentages of the parent size and share the path of em and percent below.
        if (code >= fs::XX_SMALL && code <= fs::XX_LARGE) c.size = KEYWORD_POINTS[code - fs::XX_SMALL];
        if (code == fs::SMALLER) percent = 83;
        if (code == fs::LARGER) percent = 120;
    } else if (size_kind == k::NUMBER) {
        const v::CssNumber n = st.number(s::FONT_SIZE);
        if ((n.is(NumberKind::EMS) || n.is(NumberKind::EXS)) && !n.negative) {
            // Turns em into a percentage with two decimals folded in: 1.25em is 125, and 1.25ex is
            // half of that, cut to 62.
            std::uint64_t e = std::uint64_t{n.integer} * 100 + hundredths(n);
            if (n.unit == css::lex::UNIT_EX || n.is(NumberKind::EXS)) e /= 2;
            percent = e;
        } else if (n.is(NumberKind::PERCENTAGE) && !n.negative) {
            percent = n.integer;
        } else if (n.is(NumberKind::LENGTH)) {
            const std::uint64_t v = std::min<std::uint64_t>(n.integer, 4000) * 1000 + thousandths(n);
            if (auto scaled = absolute_factor(n.unit, v))
                c.size = static_cast<std::uint8_t>(std::min<std::uint64_t>(round_div(*scaled, 10000), 255));
        }
    }
    if (percent) {
        // NONE is a legitimate state without a current style, measured against the medium size.
        // Another number outside the table means the builder's state is inconsistent, so a
        // relative size fails instead of guessing a parent.
        if (current != doc::builder::NONE && !current_valid) return std::unexpected(EngineError(BUILDER_SLOT));
        // The product is in hundredths of a point. With the percentage capped at 10000 it can't
        // overflow, whatever size the parent has.
        std::uint64_t product = std::min<std::uint64_t>(*percent, 10000) * parent;
        const bool full = product >= 25600;
        // Rounds half up by adding a whole point before the division: smaller at 12 points is 83 *
        // 12 = 996, which becomes 1096 and gives 10. The minimum below is still needed, since a
        // product of 25550 would otherwise round to 256 and wrap to 0 in a byte.
        if (product % 100 >= 50) product += 100;
        c.size = full ? 255 : static_cast<std::uint8_t>(std::min<std::uint64_t>(product / 100, 255));
    }
    // Has to come after the size is settled, because em and ex border widths are measured against
    // the element's own font size.
    c.presence |= border_attributes(st, c.size, c.border_widths, c.border_colours, c.border_styles);
    if (st.kinds[s::COLOR] == k::COLOUR && !(w.colour_suppression & co::COLOURS)) {
        c.presence |= pr::COLOUR;
        c.colour = rgb_of(st, s::COLOR);
    }
    // The body test reads the walk's current tag, not an argument, so start() must have set it
    // before this runs.
    if (st.kinds[s::BACKGROUND_COLOR] == k::COLOUR && !(w.colour_suppression & co::BACKGROUNDS) &&
        !((w.colour_suppression & co::BODY_BACKGROUND) && w.current_tag == html::tag::BODY)) {
        c.presence |= pr::BACKGROUND;
        c.background = rgb_of(st, s::BACKGROUND_COLOR);
    }
    if (st.kinds[s::VERTICAL_ALIGN] == k::VERTICAL) {
        if (st.u32(s::VERTICAL_ALIGN) == v::vertical_align::SUPER) c.flags |= cf::SUPER;
        if (st.u32(s::VERTICAL_ALIGN) == v::vertical_align::SUB) c.flags |= cf::SUB;
    }
    // Only generic families leave a mark and named fonts are passed over. The loop doesn't stop at
    // the first match, so a list with two generic names sets both flags.
    for (const auto& [kind, value] : family) {
        if (kind != k::GENERIC_FAMILY) continue;
        if (value == v::family::SERIF) c.flags |= cf::SERIF;
        if (value == v::family::CURSIVE) c.flags |= cf::CURSIVE;
        if (value == v::family::FANTASY) c.flags |= cf::FANTASY;
        // A preformatted paragraph is set in a fixed-width face already; a
        // block whose text wraps (pre-wrap, pre-line) is not.
        const bool in_pre = w.pre_depth != 0 && (w.pre_modes.empty() || w.pre_modes.back() == v::white_space::PRE);
        // The face is redundant inside preformatted text unless the option asks for it. The same
        // in_pre test appears in character() and block_key(); the three must agree for remembered
        // styles to be valid.
        if (value == v::family::MONOSPACE && !(in_pre && !(w.options & walk_option::MONOSPACE_IN_PRE)))
            c.flags |= cf::MONOSPACE;
    }
    if (st.kinds[s::FONT_STYLE] == k::FONT_KEYWORD) {
        if (st.u32(s::FONT_STYLE) == v::font_style::OBLIQUE) c.flags |= cf::OBLIQUE;
        if (st.u32(s::FONT_STYLE) == v::font_style::ITALIC) c.flags |= cf::ITALIC;
    }
    if (st.kinds[s::FONT_VARIANT] == k::FONT_KEYWORD && st.u32(s::FONT_VARIANT) == v::font_variant::SMALL_CAPS)
        c.flags |= cf::SMALL_CAPS;
    if (st.kinds[s::FONT_WEIGHT] == k::FONT_KEYWORD) {
        const std::uint32_t wgt = st.u32(s::FONT_WEIGHT);
        namespace fw = v::font_weight;
        // Numeric weights below 700 set no flag, so they look like normal text.
        if (wgt == fw::BOLD || wgt == fw::BOLDER || wgt == fw::W700 || wgt == fw::W800 || wgt == fw::W900)
            c.flags |= cf::BOLD;
    }
    // The decoration bits are copied as a group into the character flags; the mask keeps stray
    // bits of the value from spilling into neighbouring flags.
    if (st.kinds[s::TEXT_DECORATION] == k::DECORATION)
        c.flags |= (st.u32(s::TEXT_DECORATION) & v::decoration::ALL) << cf::DECORATION_SHIFT;
    return c;
}

//-----------------------------------------------------------------------------
// [SECTION] A level's style: loading it, inline starts
//-----------------------------------------------------------------------------

namespace {

// The work on one element's start or end, built by apply_style() for a single call. It holds
// references to the walk and the builder, so its methods change both directly. load() must run
// before start(), because the character attributes depend on the family list; end() works from the
// flags that the start pushed and needs no style.
struct Apply {
    PageWalkState& w;
    doc::builder::Builder& b;
    const css::cascade::StyleEngine& e;
    const css::cascade::NodeStyleTable& table;
    std::uint32_t element;
    html::TagId tag;
    // The element's computed style, read in place rather than copied (a
    // kilobyte and a half, at every element's start and end); all zero for
    // an end, which reads none.
    const v::StyleBlock& st;
    // Stays empty until load() finds a family list, and then no generic family flag is set.
    FamilyItems family;
    std::uint64_t handle = 0;  // the computed style's, 0 at an end

    // Returns a copy, so a caller can change it and push the result without altering the numbered
    // style that other levels refer to. A number outside the table gives a default style.
    doc::builder::ParagraphStyle current_paragraph() const {
        return b.current_paragraph < b.paragraph_styles.size() ? b.paragraph_styles[b.current_paragraph]
                                                               : doc::builder::ParagraphStyle{};
    }
    doc::builder::CharacterStyle current_character() const {
        return b.current_character < b.character_styles.size() ? b.character_styles[b.current_character]
                                                               : doc::builder::CharacterStyle{};
    }
    std::uint32_t display() const { return shown_display(st, tag); }

    // The font family list of the style `st` refers to.
    EngineResult<void> load() {
        // The slot holds an entry count and a byte offset into the engine's list stream. A style
        // of another kind has no list, which is no error.
        if (st.kinds[s::FONT_FAMILY] == k::LIST) {
            const std::uint64_t count = st.u32(s::FONT_FAMILY), at = st.u32(s::FONT_FAMILY, 4);
            const std::vector<std::uint8_t>& list = e.list_stream.bytes;
            // The offset is tested first so that the subtraction can't wrap, and the division
            // avoids a multiplication of the count that might overflow.
            if (at > list.size() || count > (list.size() - at) / FAMILY_ITEM)
                return std::unexpected(EngineError(FONT_LIST_READ));
            family = FamilyItems(list.data() + at, count);
        }
        return {};
    }

    // The element's character attributes, made once for each computed
    // style in the same place (see CharacterMemo).
    EngineResult<doc::builder::CharacterStyle> character() {
        // When the memo reports a first sight, the style is made without building a key or storing
        // anything, so styles that occur once cost no room. Later sights look it up and store it
        // if it is missing.
        if (w.characters.first_sight(handle)) return character_attributes(w, st, family, b);
        const bool in_pre = w.pre_depth != 0 && (w.pre_modes.empty() || w.pre_modes.back() == v::white_space::PRE);
        // Together with the style handle and the current character number this must cover each
        // input of character_attributes(). The low five bits are yes-or-no facts and the colour
        // suppression sits from bit 8 up. A new input there needs a new bit here.
        const std::uint32_t context =
            (w.current_tag == html::tag::BODY ? 0x01u : 0u) | (b.style_stack.empty() ? 0x02u : 0u) |
            (b.current_character < b.character_styles.size() ? 0x04u : 0u) | (in_pre ? 0x08u : 0u) |
            (w.options & walk_option::MONOSPACE_IN_PRE ? 0x10u : 0u) | (w.colour_suppression & 0xFFu) << 8;
        const CharacterKey key{handle, b.current_character, context};
        if (const doc::builder::CharacterStyle* known = w.characters.find(key)) return *known;
        auto made = character_attributes(w, st, family, b);
        // Failures aren't stored; the same element would run into the error afresh.
        if (made) w.characters.keep(key, *made);
        return made;
    }

    // The text-transform code (0 for none) and the style level's flag for it.
    std::uint32_t transform_code() const {
        if (st.kinds[s::TEXT_TRANSFORM] != k::TRANSFORM) return 0;
        const std::uint32_t code = st.u32(s::TEXT_TRANSFORM);
        // Codes outside the three known transforms count as none, which also keeps the shift in
        // transform_flag() within its three flags.
        return code < v::text_transform::CAPITALIZE || code > v::text_transform::LOWERCASE ? 0 : code;
    }
    static std::uint32_t transform_flag(std::uint32_t code) {
        // The flags lie in the order of the codes, one bit further for each code after CAPITALIZE.
        // end() translates them back when a level becomes current again.
        return code == 0 ? 0 : ff::CAPITALIZE << (code - v::text_transform::CAPITALIZE);
    }
    std::uint32_t transform_flags() {
        // Changes the walk as well as answering the flag, which suits an inline start. Blocks
        // compute the flag separately and leave the walk's field to open_block().
        w.text_transform = transform_code();
        return transform_flag(w.text_transform);
    }

    // Pushes one level with the element's character style; the paragraph style is passed along
    // only when a used-up indent has to be taken off it.
    EngineResult<void> inline_start(bool href) {
        auto c = character();
        if (!c) return std::unexpected(c.error());
        // Stays set until an A element ends, so inline elements nested in the link get the link
        // flag too.
        if (tag == html::tag::A && href) w.text_flags |= tf::IN_LINK;
        // Added to the returned copy, after the memo has been consulted: the key says nothing
        // about links, so a stored style with this flag would turn up outside links.
        if (w.text_flags & tf::IN_LINK) c->flags |= cf::LINK;
        const std::uint32_t flags = transform_flags();
        // The indent is still marked pending but the block's first run no longer is, so further
        // levels must not carry the indent. While RUN_PENDING is set the paragraph style stays as
        // it is.
        if ((w.text_flags & (tf::RUN_PENDING | tf::INDENT_PENDING)) == tf::INDENT_PENDING) {
            doc::builder::ParagraphStyle p = current_paragraph();
            p.indent_points = 0, p.indent_percent = 0;
            doc::builder::push_style(b, flags, &p, &*c);
        } else {
            doc::builder::push_style(b, flags, nullptr, &*c);
        }
        return {};
    }

    //-----------------------------------------------------------------------------
    // [SECTION] Table boxes and column alignment
    //-----------------------------------------------------------------------------

    // The walk's table, its record and the cell's span record; the previously
    // cached table record is stored first.
    EngineResult<std::optional<doc::builder::SpanRecord>> cell_span() {
        // Outside a table or a cell there is nothing to look up, which is an ordinary answer and
        // not an error.
        if (w.current_table < 0 || w.current_cell < 0) return std::nullopt;
        // This also makes b.cached_table the record of the walk's table; column_alignment() relies
        // on that when it reads the cache right after this call.
        if (const auto s = doc::builder::load_table_record(b, w.current_table); !s)
            return std::unexpected(builder_status(s.error()));
        const auto at = static_cast<std::uint64_t>(w.current_cell);
        // The addition is done in 64 bits, and the check comes before the copy, so a bad offset is
        // reported and not read.
        if (at + sizeof(doc::builder::SpanRecord) > b.table_stream.size())
            return std::unexpected(EngineError(BUILDER_SLOT));
        doc::builder::SpanRecord span;
        std::memcpy(&span, b.table_stream.data() + at, sizeof span);
        return span;
    }

    // Reads a record of any plain type by its byte offset, copying it out because the stream gives
    // no alignment. A negative or overlong offset gives nothing; callers that have already ruled
    // out the negative end mark treat that as a broken table.
    template <class T>
    std::optional<T> read_record(std::int32_t offset) const {
        if (offset < 0 || static_cast<std::uint64_t>(offset) + sizeof(T) > b.table_stream.size()) return std::nullopt;
        T r;
        std::memcpy(&r, b.table_stream.data() + offset, sizeof r);
        return r;
    }

    // Rebuilds the walk's cell style for a table or one of its parts. It has to run before
    // block_start(), since the block's alignment and the decision whether to remember the block
    // both look at the alignment found here.
    EngineResult<void> table_box() {
        doc::builder::CellStyle& box = w.cell_style;
        // Starts from an empty style so that nothing from the previous table or cell carries over.
        box = doc::builder::CellStyle{};
        // Em and ex in table boxes are measured against a fixed size of 10, not against the
        // element's own font size.
        box.presence |= padding_attributes(st, 10, box.padding);
        box.presence |= border_attributes(st, 10, box.border_widths, box.border_colours, box.border_styles);
        if (st.kinds[s::BACKGROUND_COLOR] == k::COLOUR && !(w.colour_suppression & co::BACKGROUNDS)) {
            box.presence |= pr::BACKGROUND;
            box.background = rgb_of(st, s::BACKGROUND_COLOR);
        } else if (display() == dsp::TABLE_CELL) {
            // A cell without a background of its own takes the one in the cell style that its span
            // record names, if that style has one.
            auto span = cell_span();
            if (!span) return std::unexpected(span.error());
            if (*span) {
                const auto cell = find_cell_style(b, (*span)->cell_style);
                if (!cell) return std::unexpected(EngineError(BUILDER_SLOT));
                if (cell->presence & pr::BACKGROUND) {
                    box.presence |= pr::BACKGROUND;
                    box.background = cell->background;
                }
            }
        }
        if (st.kinds[s::TEXT_ALIGN] == k::ALIGN) {
            const std::uint32_t code = st.u32(s::TEXT_ALIGN);
            // Left is stored as well, although it leads to no paragraph flag: a non-zero value
            // marks the cell as having its own alignment and keeps column_alignment() from being
            // asked. The code goes in unchanged and is later compared with the cell_align
            // constants, so the two numberings must match.
            if (code >= v::text_align::LEFT && code <= v::text_align::JUSTIFY)
                box.alignment |= static_cast<std::uint8_t>(code << ca::HORIZONTAL_SHIFT);
        }
        if (st.kinds[s::VERTICAL_ALIGN] == k::VERTICAL) {
            switch (st.u32(s::VERTICAL_ALIGN)) {
                case v::vertical_align::BASELINE:
                    box.alignment |= ca::BASELINE;
                    break;
                case v::vertical_align::TOP:
                    box.alignment |= ca::TOP;
                    break;
                case v::vertical_align::MIDDLE:
                    box.alignment |= ca::MIDDLE;
                    break;
                case v::vertical_align::BOTTOM:
                    box.alignment |= ca::BOTTOM;
                    break;
                default:
                    break;
            }
        }
        if (st.kinds[s::WIDTH] == k::NUMBER) {
            const v::CssNumber n = st.number(s::WIDTH);
            if (n.is(NumberKind::LENGTH)) {
                // By unit code, none to pc; 0 keeps the integer part.
                static constexpr std::uint64_t FACTORS[] = {10, 0, 0, 0, 0, 10, 283, 28, 720, 10, 120};
                // This table differs from absolute_factor(): a factor of 10 makes one unit one
                // point, so a unitless 100 stays 100 here where length() would give 75. A unit
                // code past the end of the table is treated like a factor of 0.
                const std::uint64_t factor = n.unit < std::size(FACTORS) ? FACTORS[n.unit] : 0;
                std::uint64_t points = n.integer;
                if (factor != 0)
                    points =
                        round_div((std::min<std::uint64_t>(n.integer, 4000) * 1000 + thousandths(n)) * factor, 10000);
                box.width_points = static_cast<std::uint16_t>(std::min<std::uint64_t>(points, 0xFFFE));
            } else if (n.is(NumberKind::PERCENTAGE)) {
                box.width_percent = static_cast<std::uint8_t>(std::min<std::uint32_t>(n.integer, 100));
            } else if (n.is(NumberKind::NUMBER)) {
                // A plain number is kept apart from points and percentages, as it stands and up to
                // 255.
                box.plain_width = static_cast<std::uint8_t>(std::min<std::uint32_t>(n.integer, 255));
            }
        }
        return {};
    }

    // The alignment of a cell's column, column group, own cell style or row
    // group, the first that has one.
    EngineResult<std::uint32_t> column_alignment() {
        // Collects the candidate styles in order of precedence and then takes the first with an
        // alignment. Outside a cell the answer is 0, meaning no flag.
        auto span = cell_span();
        if (!span) return std::unexpected(span.error());
        if (!*span) return 0;
        // Copied from the cache that cell_span() has just loaded; the walk's table is certain to
        // be the one in it.
        const doc::builder::TableRecord t = b.cached_table;
        // The cell's position in the table's columns is the sum of these two fields; the search
        // below compares it with running column counts.
        const std::uint64_t column = std::uint64_t{(*span)->covered} + (*span)->column;
        std::vector<std::uint32_t> candidates;
        if (column < t.declared_columns) {
            std::uint64_t position = 0, guard = 0;
            // Follows the chain of column groups until a negative offset. The guard limits the
            // steps to the size of the stream, so a chain that loops back on itself still ends.
            for (std::int32_t g = t.first_column; g >= 0 && guard < b.table_stream.size(); ++guard) {
                const auto group = read_record<doc::builder::ColumnRecord>(g);
                if (!group) return std::unexpected(EngineError(BUILDER_SLOT));
                // Each group covers the columns from position up to position plus its count. With
                // groups of 2 and 3 columns, column 3 fails 3 < 2, position becomes 2, and 3 < 5
                // picks the second group.
                if (column < position + group->columns) {
                    // Columns inside the group are counted on from the group's start. In that
                    // example, with single columns, 3 < 3 fails, inner becomes 3, and 3 < 4 picks
                    // the second column.
                    std::uint64_t inner = position;
                    for (std::uint32_t i = 0; i < group->cols; ++i) {
                        // The group's own columns follow it directly in the stream, 12 bytes
                        // apart, the first one 12 bytes after the group.
                        const auto col =
                            read_record<doc::builder::ColumnRecord>(g + static_cast<std::int32_t>(12 * (i + 1)));
                        if (!col) return std::unexpected(EngineError(BUILDER_SLOT));
                        if (column < inner + col->columns) {
                            candidates.push_back(col->cell_style);
                            break;
                        }
                        inner += col->columns;
                    }
                    // Comes after the column's style so that the column wins, and is added even if
                    // no column record inside the group matched.
                    candidates.push_back(group->cell_style);
                    break;
                }
                position += group->columns;
                g = group->next;
            }
        }
        candidates.push_back((*span)->cell_style);
        // A negative offset means the table has no row group, and then the cell's own style is the
        // last candidate.
        if (t.last_group >= 0) {
            const auto group = read_record<doc::builder::RowGroupRecord>(t.last_group);
            if (!group) return std::unexpected(EngineError(BUILDER_SLOT));
            candidates.push_back(group->cell_style);
        }
        for (std::uint32_t id : candidates) {
            const auto cell = find_cell_style(b, id);
            // A style number is checked when its turn comes, so a bad one matters only if the
            // candidates before it had no alignment.
            if (!cell) return std::unexpected(EngineError(BUILDER_SLOT));
            switch (cell->alignment >> ca::HORIZONTAL_SHIFT) {
                case ca::RIGHT:
                    return pf::RIGHT;
                case ca::CENTER:
                    return pf::CENTRED;
                case ca::JUSTIFY:
                    return pf::JUSTIFIED;
                case 0:
                    // No alignment here, so the next candidate is asked. Left falls to the default
                    // case instead and ends the search with no flag, so a left-aligned column
                    // isn't overruled by its group.
                    continue;
                default:
                    return 0;
            }
        }
        return 0;
    }

    //-----------------------------------------------------------------------------
    // [SECTION] Block starts
    //-----------------------------------------------------------------------------

    // A block's own margins, padding and borders; table parts take none.
    // The borders are those of the block's character style `c`, made from
    // the same style at the same font size.
    void block_edges(std::uint32_t d, const doc::builder::CharacterStyle& c, doc::builder::ParagraphStyle& p) const {
        // Em and ex margins and paddings are measured against the block's own font size, which
        // character() has already settled.
        const std::uint32_t size = c.size;
        for (std::uint32_t side = 0; side < 4; ++side) {
            // A margin that isn't a number leaves the side at the paragraph style's default.
            if (st.kinds[s::MARGIN + side] != k::NUMBER) continue;
            const Relative r = relative_length(st.number(s::MARGIN + side), size);
            p.margins[side].points = static_cast<std::int8_t>(r.points.value_or(0));
            p.margins[side].percent = static_cast<std::int8_t>(r.percent.value_or(0));
        }
        // Inside a table the question is whether the table has text yet, elsewhere whether the
        // page has. block_key() computes the same fact for its context.
        const bool text_written = w.table_depth != 0 ? (w.text_flags & tf::TABLE_TEXT) : (w.text_flags & tf::PAGE_TEXT);
        // Before any text there is nothing to keep a distance from, so a top margin in points is
        // removed; a percentage stays.
        if (p.margins[0].points != 0 && !text_written) p.margins[0].points = 0;
        auto drops = [&](std::uint32_t bits) {
            // The settings widen step by step: body alone, then body, div and p, then every block.
            // Margins and paddings each have their own setting but share this test.
            return (bits & eo::EVERY_BLOCK) || ((bits & (eo::BODY | eo::BODY_DIV_P)) && tag == html::tag::BODY) ||
                   ((bits & eo::BODY_DIV_P) && (tag == html::tag::DIV || tag == html::tag::P));
        };
        // Only the two flanks are cleared; the distances above and below stay. This comes before
        // nest_in_parent(), so the parent's edges are still added.
        if (drops(w.margin_suppression)) p.margins[1] = p.margins[3] = {};
        p.presence |= padding_attributes(st, size, p.padding);
        if (drops(w.padding_suppression)) p.padding[1] = p.padding[3] = {};
        // A table's borders stay off the paragraph, since table_box() has already put them into
        // the walk's cell style. The mask copies the border bits alone, so the character style's
        // colour and background bits don't leak into the paragraph's.
        if (d != dsp::TABLE) {
            p.presence |= c.presence & BORDER_PRESENCE;
            p.border_widths = c.border_widths;
            p.border_colours = c.border_colours;
            p.border_styles = c.border_styles;
        }
    }

    // A line height as a multiple of the font size or as a length; 1 leaves the default.
    void block_line_height(std::uint32_t size, doc::builder::ParagraphStyle& p) const {
        if (st.kinds[s::LINE_HEIGHT] != k::NUMBER) return;
        const v::CssNumber n = st.number(s::LINE_HEIGHT);
        // Recognises the plain number 1 only; 1em or 100% yields an explicit height equal to the
        // font size.
        const bool one = n.is(NumberKind::NUMBER) && n.unit == css::lex::UNIT_NONE && n.integer == 1 && n.fraction == 0;
        std::optional<std::uint64_t> points;
        if (!one && (n.is(NumberKind::NUMBER) || n.is(NumberKind::PERCENTAGE) || n.is(NumberKind::EMS) ||
                     n.is(NumberKind::EXS))) {
            // The factor is in thousandths of the font size: 1.5 and 150% both give 1500, and at
            // 12 points a height of 18.
            std::uint64_t v = std::min<std::uint64_t>(n.integer, 2000) * 1000 + thousandths(n);
            bool ok = true;
            if (n.unit == css::lex::UNIT_PERCENT)
                v /= 100;
            else if (n.unit == css::lex::UNIT_EX)
                v /= 2;
            else if (n.unit != css::lex::UNIT_NONE && n.unit != css::lex::UNIT_EM)
                ok = false;
            if (ok) points = round_div(std::uint64_t{size} * v, 1000);
        } else if (n.is(NumberKind::LENGTH)) {
            if (auto l = length(n)) points = *l;
        }
        // The field is a byte, so taller lines stop at 255. Without a usable value it stays as it
        // was, and rule_or_block() reads 0 as not set.
        if (points) p.line_height = static_cast<std::uint8_t>(*points < 256 ? *points : 255);
    }

    void block_colours(doc::builder::ParagraphStyle& p) const {
        // The conditions are those of character_attributes(), so the paragraph and its text agree
        // on which colours the options allow.
        if (st.kinds[s::COLOR] == k::COLOUR && !(w.colour_suppression & co::COLOURS)) {
            p.presence |= pr::COLOUR;
            p.colour = rgb_of(st, s::COLOR);
        }
        if (st.kinds[s::BACKGROUND_COLOR] == k::COLOUR && !(w.colour_suppression & co::BACKGROUNDS) &&
            !((w.colour_suppression & co::BODY_BACKGROUND) && w.current_tag == html::tag::BODY)) {
            p.presence |= pr::BACKGROUND;
            p.background = rgb_of(st, s::BACKGROUND_COLOR);
        }
    }

    // The side margins add up with the parent's edges (percentages of the room
    // the parent leaves), and a block without a background takes its parent's.
    static void nest_in_parent(std::uint32_t d, const doc::builder::ParagraphStyle& parent, bool parent_background,
                               doc::builder::ParagraphStyle& p) {
        // Paragraph styles aren't looked up through their parents later, so a block's margins must
        // already contain those around it. Table parts skip this and take over the background
        // alone.
        if (!table_part(d)) {
            // What the parent's own percentages leave over. If the parent has 10% on both flanks,
            // room is 80, and a child's 50% becomes 10 + 50 * 80 / 100 = 50.
            const std::int64_t room = 100 - (std::int64_t{parent.margins[3].percent} + parent.padding[3].percent +
                                             parent.margins[1].percent + parent.padding[1].percent);
            for (std::uint32_t side : {3u, 1u}) {
                // The parent's margin already holds its own border and the edges of the blocks
                // around it from when it was started, so adding one parent is enough at any depth.
                std::int64_t points =
                    std::int64_t{parent.padding[side].points} + parent.margins[side].points + p.margins[side].points;
                // Only the block's own border is added, and only if it has a style; a width
                // without a style takes no room.
                if (p.border_styles[side] != 0) points += p.border_widths[side];
                const std::int64_t percent = std::int64_t{parent.padding[side].percent} + parent.margins[side].percent +
                                             p.margins[side].percent * room / 100;
                p.margins[side].points = clamp8(points, 127);
                p.margins[side].percent = clamp8(percent, 100);
            }
            // Captions are left out: a caption without its own background stays without one.
            if (!(p.presence & pr::BACKGROUND) && d != dsp::TABLE_CAPTION && parent_background) {
                p.presence |= pr::BACKGROUND;
                p.background = parent.background;
            }
        } else if (!(p.presence & pr::BACKGROUND) && parent_background) {
            p.presence |= pr::BACKGROUND;
            p.background = parent.background;
        }
    }

    // Width and height, each as a percentage (flagged) or as points.
    void block_size(doc::builder::ParagraphStyle& p) const {
        // The same field holds either measure, and the flag tells which. The values last only for
        // a rule, since rule_or_block() clears them for other blocks.
        for (const auto& [slot, flag] :
             {std::pair{s::WIDTH, pf::WIDTH_PERCENT}, std::pair{s::HEIGHT, pf::HEIGHT_PERCENT}}) {
            if (st.kinds[slot] != k::NUMBER) continue;
            const v::CssNumber n = st.number(slot);
            // A zero size counts as no size and leaves both field and flag alone.
            if (n.integer == 0) continue;
            std::uint16_t field;
            if (n.is(NumberKind::PERCENTAGE)) {
                p.flags |= flag;
                field = static_cast<std::uint16_t>(std::min<std::uint32_t>(n.integer, 100));
            } else {
                p.flags &= ~flag;
                field = static_cast<std::uint16_t>(std::min<std::uint32_t>(n.integer, 0xFFFF));
            }
            if (slot == s::WIDTH)
                p.width_percent = field;
            else
                p.height_percent = field;
        }
    }

    // The first-line indent; the walk remembers whether one is pending.
    void block_indent(std::uint32_t size, doc::builder::ParagraphStyle& p, BlockStart& made) const {
        if (st.kinds[s::TEXT_INDENT] != k::NUMBER) return;
        const Relative r = relative_length(st.number(s::TEXT_INDENT), size);
        p.indent_points = static_cast<std::int8_t>(r.points.value_or(0));
        p.indent_percent = static_cast<std::int8_t>(r.percent.value_or(0));
        // Recorded for explicit zero indents too, so that such a block clears a pending indent
        // inherited from outside.
        made.indent = p.indent_points != 0 || p.indent_percent != 0 ? block_indent::PENDING : block_indent::NONE;
    }

    // text-align, and for a cell without its own alignment its column's.
    EngineResult<void> block_alignment(std::uint32_t d, doc::builder::ParagraphStyle& p) {
        if (st.kinds[s::TEXT_ALIGN] == k::ALIGN) {
            switch (st.u32(s::TEXT_ALIGN)) {
                case v::text_align::RIGHT:
                    p.flags |= pf::RIGHT;
                    break;
                case v::text_align::CENTER:
                    p.flags |= pf::CENTRED;
                    break;
                case v::text_align::JUSTIFY:
                    p.flags |= pf::JUSTIFIED;
                    break;
                default:
                    break;
            }
        }
        // Relies on table_box() having run for this very cell. A cell with its own text-align has
        // a non-zero value here, so its flags and the column's don't mix.
        if (d == dsp::TABLE_CELL && w.current_table >= 0 && w.current_cell >= 0 &&
            (w.cell_style.alignment >> ca::HORIZONTAL_SHIFT) == 0) {
            auto a = column_alignment();
            if (!a) return std::unexpected(a.error());
            p.flags |= *a;
        }
        return {};
    }

    // What the kind of block adds: an outside list marker, the heading marks a
    // ruled table's next cell border takes its width from.
    void display_marks(std::uint32_t d, doc::builder::ParagraphStyle& p, BlockStart& made) {
        if (d == dsp::LIST_ITEM) {
            // An item counts as outside only if it also has something to show, a marker type or an
            // image. Otherwise it is marked as inside, which makes open_block() clear the outside
            // flag left by an earlier item.
            const bool outside =
                st.kinds[s::LIST_STYLE_POSITION] == k::POSITION_KEYWORD &&
                st.u32(s::LIST_STYLE_POSITION) == v::place::OUTSIDE &&
                (st.kinds[s::LIST_STYLE_TYPE] == k::LIST_TYPE || st.kinds[s::LIST_STYLE_IMAGE] == k::URI);
            if (outside) p.flags |= pf::OUTSIDE_MARKER;
            made.marks = outside ? block_mark::OUTSIDE_ITEM : block_mark::INSIDE_ITEM;
        } else if (d == dsp::TABLE) {
            made.marks = block_mark::TABLE_STARTED;
        } else if (d == dsp::TABLE_ROW) {
            made.marks = block_mark::ROW_STARTED;
        } else if (d == dsp::TABLE_CELL && (w.table_rules & rule_flag::BOTH) == rule_flag::BOTH) {
            // Cells of a ruled table get a solid top line whose width depends on what has just
            // begun: 3 after a table start, otherwise 2 after a row start, otherwise 1. The flag
            // that chose the width is cleared, so it serves one cell. This use of walk state is
            // why block_remembered() turns such cells away.
            std::uint8_t width = 1;
            if (w.text_flags & tf::TABLE_STARTED) {
                width = 3;
                w.text_flags &= ~tf::TABLE_STARTED;
            } else if (w.text_flags & tf::ROW_STARTED) {
                width = 2;
                w.text_flags &= ~(tf::TABLE_STARTED | tf::ROW_STARTED);
            }
            // Side 0 needs no shift in the presence bits; the matching bottom line is set by
            // rule_last_cell() when the table ends.
            p.border_widths[0] = width;
            p.border_styles[0] = v::border_style::SOLID;
            p.presence |= pr::BORDER_WIDTH | pr::BORDER_STYLE;
        }
    }

    // A rule keeps its size and takes some room above and below; any other
    // block drops its width and height.
    void rule_or_block(doc::builder::ParagraphStyle& p, doc::builder::CharacterStyle& c) const {
        if (tag == html::tag::HR) {
            p.flags |= pf::RULE;
            // Margins from 0 to 2 points become 3, so a rule doesn't stick to its neighbours.
            // Larger and negative margins are kept as the style gave them.
            for (std::uint32_t side : {0u, 2u})
                if (p.margins[side].points >= 0 && p.margins[side].points <= 2) p.margins[side].points = 3;
            if (p.line_height == 0) p.line_height = 1;
            // Safe to do this late because the caller measured its em lengths with the size it had
            // saved before.
            c.size = 0;
        } else {
            p.flags &= ~(pf::WIDTH_PERCENT | pf::HEIGHT_PERCENT);
            p.width_percent = 0, p.height_percent = 0;
        }
    }

    // The style level's flags of a block: a block, preformatted or not, with
    // its text transform.
    std::uint32_t block_frame_flags(doc::builder::ParagraphStyle& p, bool kept_white) const {
        // These flags are all that end() has to go by: BLOCK makes it close a block record and PRE
        // makes it call close_pre().
        std::uint32_t push = ff::BLOCK;
        // Text that keeps its white space and still wraps (pre-wrap,
        // pre-line) makes no preformatted paragraph, which would not wrap.
        if (kept_white && !(p.flags & pf::PRE)) push = ff::BLOCK | ff::PRE;
        if (p.flags & pf::PRE) {
            // Also changes the caller's paragraph style, so this must run before the style is
            // pushed.
            if (w.options & walk_option::PRE_NOT_KEPT)
                p.flags &= ~pf::PRE;
            else
                push = ff::BLOCK | ff::PRE;
        }
        return push | transform_flag(transform_code());
    }

    // A block that keeps its line feeds counts in the walk's pre depth.
    void enter_pre(std::uint32_t white) {
        // Zero stands for a block that doesn't keep its line feeds and so leaves depth and modes
        // alone.
        if (white == 0) return;
        // Entering the outermost such block forgets line feeds counted earlier, so close_pre()
        // sees only those from within.
        if (w.pre_depth == 0) w.pending_line_feeds = 0;
        w.pre_depth += 1;
        // The innermost mode tells real pre from pre-wrap and pre-line, a distinction that the
        // depth alone can't make.
        w.pre_modes.push_back(static_cast<std::uint8_t>(white));
    }

    // What a block start leaves in the walk's state, the open line ended,
    // the block's styles pushed (made now, or numbered by the builder for an
    // earlier start) and the block itself opened.
    [[gnu::always_inline]] EngineResult<void> open_block(std::uint32_t d, const BlockStart& made,
                                                         const doc::builder::ParagraphStyle* p,
                                                         const doc::builder::CharacterStyle* c) {
        // Freshly made and remembered blocks both pass through here, so whatever a block start
        // does to the walk must be expressed in BlockStart, or done by both callers as with
        // enter_pre().
        if (made.indent == block_indent::PENDING) w.text_flags |= tf::INDENT_PENDING;
        if (made.indent == block_indent::NONE) w.text_flags &= ~tf::INDENT_PENDING;
        if (made.marks & (block_mark::OUTSIDE_ITEM | block_mark::INSIDE_ITEM))
            w.list_flags = (w.list_flags & ~list_flag::OUTSIDE_MARKER) |
                           (made.marks & block_mark::OUTSIDE_ITEM ? list_flag::OUTSIDE_MARKER : 0u);
        if (made.marks & block_mark::TABLE_STARTED) w.text_flags |= tf::TABLE_STARTED;
        if (made.marks & block_mark::ROW_STARTED) w.text_flags |= tf::ROW_STARTED;
        // Ends the open line while the outer block's style is still current. Setting
        // last_character keeps the next block start or end from writing a second break when no
        // text came in between.
        if (w.last_character != '\n') {
            if (w.last_character == ' ') doc::builder::trim_trailing_space(b);
            w.last_character = '\n';
            if (const auto s = doc::builder::paragraph_break(b, 0); !s)
                return std::unexpected(builder_status(s.error()));
        }
        w.text_transform = made.text_transform;
        // As long as this is set, neither inline_start() nor end() takes the indent away.
        w.text_flags |= tf::RUN_PENDING;
        // A null p means the styles already have numbers, which come from the BlockStart kept
        // earlier.
        if (p)
            doc::builder::push_style(b, made.frame_flags, p, c);
        else
            doc::builder::push_interned_style(b, made.frame_flags, made.paragraph, made.character);
        // Measured after the push, so it is the stack's size with this block on it. Any block
        // opened while an indent is pending moves the level to itself, including one that didn't
        // set the indent.
        if (w.text_flags & tf::INDENT_PENDING) w.indent_level = static_cast<std::uint32_t>(b.style_stack.size());
        // Opens the record that end() closes because of the BLOCK flag pushed above.
        doc::builder::push_block(b, d == dsp::TABLE_CAPTION ? doc::builder::block_kind::CAPTION : 0);
        return {};
    }

    // Whether a block start is made from its key alone: a table cell that
    // takes its column's alignment or a ruled table's border reads table
    // state that changes from one cell to the next.
    bool block_remembered(std::uint32_t d) const {
        if (d != dsp::TABLE_CELL) return true;
        // The same condition under which block_alignment() asks for the column's alignment; change
        // both together.
        const bool column =
            w.current_table >= 0 && w.current_cell >= 0 && (w.cell_style.alignment >> ca::HORIZONTAL_SHIFT) == 0;
        return !column && (w.table_rules & rule_flag::BOTH) != rule_flag::BOTH;
    }

    // Everything a block start reads besides the element's computed style.
    BlockKey block_key() const {
        // The key describes the state before the block itself has any effect, so it has to be
        // taken before enter_pre(), which would change the answer here.
        const bool in_pre = w.pre_depth != 0 && (w.pre_modes.empty() || w.pre_modes.back() == v::white_space::PRE);
        const bool text_written = (w.text_flags & (w.table_depth != 0 ? tf::TABLE_TEXT : tf::PAGE_TEXT)) != 0;
        const bool outside_item = w.list_depth != 0 && (w.list_flags & list_flag::OUTSIDE_MARKER);
        // Each bit answers a question that make_block() or the functions it calls ask of the walk
        // or the builder. A new dependency there must be added here, or a remembered block would
        // be replayed in a place where it looks different.
        const std::uint32_t context =
            (b.style_stack.empty() ? 0x01u : 0u) | (b.current_character < b.character_styles.size() ? 0x02u : 0u) |
            (b.current_paragraph < b.paragraph_styles.size() ? 0x04u : 0u) | (in_pre ? 0x08u : 0u) |
            (text_written ? 0x10u : 0u) | (outside_item ? 0x20u : 0u) | std::uint32_t{w.options} << 8;
        const std::uint32_t suppression = (w.colour_suppression & 0xFFu) | (w.margin_suppression & 0xFFu) << 8 |
                                          (w.padding_suppression & 0xFFu) << 16;
        return {handle, b.current_paragraph, b.current_character, tag, context, suppression};
    }

    // Makes a block's start; one met before in the same place (`key`) is kept.
    EngineResult<void> make_block(std::uint32_t d, const BlockKey* key) {
        BlockStart made;
        const std::uint32_t white = st.kinds[s::WHITE_SPACE] == k::WHITE_SPACE ? st.u32(s::WHITE_SPACE) : 0;
        const bool kept_white =
            white == v::white_space::PRE || white == v::white_space::PRE_WRAP || white == v::white_space::PRE_LINE;
        if (kept_white) made.white_space = static_cast<std::uint8_t>(white);
        // Must precede character(), because whether the text is preformatted decides if a
        // monospace family is flagged.
        enter_pre(made.white_space);
        auto character = this->character();
        if (!character) return std::unexpected(character.error());
        doc::builder::CharacterStyle& c = *character;
        // Saved now, since rule_or_block() later sets a rule's font size to 0 while lengths must
        // be measured with the real one.
        const std::uint32_t size = c.size;
        doc::builder::ParagraphStyle p;
        // Taken before open_block() pushes the new style, after which the current paragraph would
        // be the block itself.
        const doc::builder::ParagraphStyle parent = current_paragraph();
        const bool parent_background =
            b.current_paragraph < b.paragraph_styles.size() && (parent.presence & pr::BACKGROUND);
        // The paddings and borders of table parts are in the walk's cell style, put there by
        // table_box().
        if (!table_part(d)) block_edges(d, c, p);
        block_line_height(size, p);
        block_colours(p);
        // Needs the block's own margins and colours first: it adds the parent's edges to the
        // margins and takes the parent's background only if the block has none.
        nest_in_parent(d, parent, parent_background, p);
        block_size(p);
        block_indent(size, p, made);
        if (auto r = block_alignment(d, p); !r) return r;
        if (white == v::white_space::PRE) p.flags |= pf::PRE;
        display_marks(d, p, made);
        // Has to follow block_size(), whose result it discards unless the element is a rule.
        rule_or_block(p, c);
        // Reads the list flag left by the enclosing item. An item itself is excluded, as its own
        // marker flag is settled in display_marks().
        if (d != dsp::LIST_ITEM && w.list_depth != 0 && (w.list_flags & list_flag::OUTSIDE_MARKER))
            p.flags |= pf::IN_OUTSIDE_MARKER_ITEM;
        made.frame_flags = block_frame_flags(p, kept_white);
        made.text_transform = static_cast<std::uint8_t>(transform_code());
        if (auto r = open_block(d, made, &p, &c); !r) return r;
        if (key) {
            // After open_block() the current numbers are those the builder gave the styles just
            // pushed, so they can be kept and pushed again by number.
            made.paragraph = b.current_paragraph;
            made.character = b.current_character;
            w.blocks.keep(*key, made);
        }
        return {};
    }

    EngineResult<void> block_start() {
        const std::uint32_t d = display();
        // A block met again in the same place pushes what the first one made.
        if (!block_remembered(d) || w.blocks.first_sight(handle)) return make_block(d, nullptr);
        const BlockKey key = block_key();
        if (const BlockStart* known = w.blocks.find(key)) {
            // The pre depth isn't part of open_block(), so the remembered path has to count it
            // here just as make_block() does.
            enter_pre(known->white_space);
            return open_block(d, *known, nullptr, nullptr);
        }
        return make_block(d, &key);
    }

    //-----------------------------------------------------------------------------
    // [SECTION] Element starts and ends, the pending first-line indent
    //-----------------------------------------------------------------------------

    EngineResult<void> start() {
        // Only a link's href marks its text as a link's.
        const bool href =
            tag == html::tag::A && html::find_attribute(*table.document, element, html::attr::HREF).has_value();
        // An inline br opens no level and leaves the current tag alone. apply_style() repeats this
        // test at the end of a br; if the two differed, the style stack would lose its balance.
        if (tag == html::tag::BR && display() == dsp::INLINE && st.kinds[s::DISPLAY] == k::DISPLAY) return {};
        // Set before any style is made, because the body background test and the memo keys read
        // it.
        w.current_tag = tag;
        const std::uint32_t d = display();
        if (d == dsp::INLINE) return inline_start(href);
        if (d == dsp::TABLE || table_part(d)) {
            // Comes before block_start(), which reads the alignment this leaves in the walk's cell
            // style.
            if (auto r = table_box(); !r) return r;
        }
        if (d == dsp::BLOCK || d == dsp::LIST_ITEM || d == dsp::TABLE_CAPTION || d == dsp::TABLE || table_part(d))
            return block_start();
        // Other display values neither open a block nor change the look, but still push a copy of
        // the current styles so that the element's end has one level to pop.
        doc::builder::ParagraphStyle p = current_paragraph();
        doc::builder::CharacterStyle c = current_character();
        doc::builder::push_style(b, 0, &p, &c);
        return {};
    }

    // Every level from the current one down to the block with the pending
    // indent takes its paragraph style without the indent.
    void drop_pending_indent() {
        // Works on levels, not elements: the stack holds the saved outer levels and the builder's
        // current fields hold the innermost one.
        const std::size_t level = w.indent_level;
        const std::size_t depth = b.style_stack.size();
        // If the block with the indent has itself just ended, the stack is one shorter than its
        // level and there is nothing left to change.
        if (level == 0 || level > depth) return;
        // Saved from the outside in, with the current level last, so pushing in the same order
        // rebuilds the nesting.
        std::vector<doc::builder::StyleFrame> frames(b.style_stack.begin() + static_cast<std::ptrdiff_t>(level),
                                                     b.style_stack.end());
        frames.push_back({b.current_flags, b.current_paragraph, b.current_character});
        // Pops as many levels as were saved. For level 2 and depth 4, the saved ones are entries 2
        // and 3 and the current one, and i runs over 2, 3 and 4.
        for (std::size_t i = level; i <= depth; ++i) doc::builder::pop_style(b);
        for (const doc::builder::StyleFrame& f : frames) {
            std::optional<doc::builder::ParagraphStyle> p;
            if (f.paragraph < b.paragraph_styles.size()) {
                // Edits a copy; the numbered style may belong to blocks that keep their indent.
                p = b.paragraph_styles[f.paragraph];
                p->indent_points = 0, p->indent_percent = 0;
            }
            std::optional<doc::builder::CharacterStyle> c;
            if (f.character < b.character_styles.size()) c = b.character_styles[f.character];
            doc::builder::push_style(b, f.flags, p ? &*p : nullptr, c ? &*c : nullptr);
        }
    }

    // Leaving the outermost preformatted block writes the one line feed it held back.
    EngineResult<void> close_pre() {
        if (w.pre_depth == 0) return {};
        w.pre_depth -= 1;
        if (!w.pre_modes.empty()) w.pre_modes.pop_back();
        // Only a single held line feed is written. It goes through the document's character set
        // like other text.
        if (w.pre_depth == 0 && w.pending_line_feeds == 1) {
            const std::uint8_t lf = '\n';
            if (auto s =
                    doc::builder::encode_latin1_text_into(b.document_charset, doc::builder::ByteView(&lf, 1), b.text);
                !s)
                return std::unexpected(builder_status(s.error()));
        }
        return {};
    }

    // A block's bottom margin is held until the next block closes: a cell,
    // the body or a list item ending at the same place drops it.
    EngineResult<void> carry_bottom_margin(std::int32_t handle, const doc::builder::BlockRecord& closed, bool cell) {
        // For these elements the held margin is dropped if the inner block ended at the same text
        // offset, meaning nothing was written between the two ends. Either way nothing is held
        // afterwards.
        if (cell || tag == html::tag::BODY || tag == html::tag::LI) {
            auto& pending = w.pending_bottom;
            if (pending.handle >= 0 && pending.value.end == closed.end) {
                pending.style.margins[2] = {};
                // The changed style gets a number of its own and the inner block's record is
                // pointed at it, so other blocks with the old style keep their margin.
                const std::uint32_t style = doc::builder::intern_paragraph_style(b, pending.style);
                doc::builder::BlockValue value = pending.value;
                value.style = style;
                if (auto s = doc::builder::set_block_record(b.blocks, pending.handle, value); !s)
                    return std::unexpected(builder_status(s.error()));
            }
            pending.handle = -1;
        } else if (closed.style < b.paragraph_styles.size()) {
            const doc::builder::ParagraphStyle& style = b.paragraph_styles[closed.style];
            // A block without a bottom margin leaves an earlier held one in place, so a margin
            // deep inside several plain blocks can still reach the enclosing cell or item.
            if (style.margins[2].points != 0 || style.margins[2].percent != 0) {
                w.pending_bottom.handle = handle;
                // The record is copied with its end already set, which the comparison above
                // depends on.
                w.pending_bottom.value = {closed.next,  closed.depth, closed.kind,
                                          closed.start, closed.end,   closed.style};
                w.pending_bottom.style = style;
            }
        }
        return {};
    }

    // A ruled table's last cell takes the thick bottom border.
    EngineResult<void> rule_last_cell() {
        auto record = doc::builder::get_block_record(b.blocks, w.last_cell_block);
        if (!record) return std::unexpected(builder_status(record.error()));
        doc::builder::ParagraphStyle style = record->style < b.paragraph_styles.size()
                                                 ? b.paragraph_styles[record->style]
                                                 : doc::builder::ParagraphStyle{};
        // Shifting by 2 moves the bits to the bottom side, matching index 2 in the arrays.
        style.presence |= (pr::BORDER_WIDTH | pr::BORDER_STYLE) << 2;
        style.border_widths[2] = 3;
        style.border_styles[2] = v::border_style::SOLID;
        // The style is numbered anew and not edited in place, as other cells may share it.
        record->style = doc::builder::intern_paragraph_style(b, style);
        if (auto s = doc::builder::set_block_record(b.blocks, w.last_cell_block, *record); !s)
            return std::unexpected(builder_status(s.error()));
        // Marks the cell as dealt with, so a table that ends later without a new cell doesn't
        // touch it again.
        w.last_cell_block = -1;
        return {};
    }

    // Ends the line and closes the block record (past the depth limit only
    // the count goes down).
    EngineResult<void> close_block() {
        const bool cell = tag == html::tag::TD || tag == html::tag::TH;
        // A trailing space is removed before the line is broken, except in cells.
        if ((w.last_unit == 9 || w.last_unit == 10 || w.last_unit == 32) && w.last_character == ' ' && !cell) {
            doc::builder::trim_trailing_space(b);
            w.last_unit = 0;
        }
        if (tag != html::tag::BODY && w.last_character != '\n') {
            w.last_character = '\n';
            if (const auto s = doc::builder::paragraph_break(b, 0); !s)
                return std::unexpected(builder_status(s.error()));
        }
        // Block slots exist for the first 256 levels. At a depth of exactly 256 the normal path
        // below still works, as the count goes down first and index 255 is used.
        if (b.block_depth > 256) {
            b.block_depth -= 1;
            return {};
        }
        if (b.block_depth == 0) return std::unexpected(EngineError(BLOCK_DEPTH_ZERO));
        b.block_depth -= 1;
        const std::int32_t handle = b.block_slots[b.block_depth];
        // A handle is a byte offset and records are 20 bytes long, so 40 means record 2. Offsets
        // that are negative, between records or past the end are refused before the table is
        // touched.
        if (handle < 0 || handle % 20 != 0 || static_cast<std::size_t>(handle) / 20 >= b.blocks.size())
            return std::unexpected(EngineError(BUILDER_SLOT));
        doc::builder::BlockRecord& closed = b.blocks[static_cast<std::size_t>(handle) / 20];
        // Set after the break has been written, so the block includes it, and before
        // carry_bottom_margin(), which compares ends.
        closed.end = b.text_offset();
        if (cell) w.last_cell_block = handle;
        if (auto r = carry_bottom_margin(handle, closed, cell); !r) return r;
        // Runs last because the closing table must already have its end, and only if a cell has
        // closed since the last ruled table was finished.
        if (tag == html::tag::TABLE && (w.table_rules & rule_flag::BOTH) == rule_flag::BOTH && w.last_cell_block >= 0)
            return rule_last_cell();
        return {};
    }

    EngineResult<void> end() {
        w.current_tag = tag;
        // Read before the pop, as the flags belong to the level that is ending. They record what
        // the start did, so the end needn't look at the style again.
        const std::uint32_t flags = b.current_flags;
        if (flags & ff::PRE) {
            // Comes before the block is closed so that a line feed written here still falls inside
            // it.
            if (auto r = close_pre(); !r) return r;
        }
        if (flags & ff::BLOCK) {
            if (auto r = close_block(); !r) return r;
        }
        doc::builder::pop_style(b);
        // Checked after the pop, so the ended element's own level isn't rebuilt. Both flags are
        // then cleared, and no later end repeats the work.
        if ((w.text_flags & (tf::RUN_PENDING | tf::INDENT_PENDING)) == tf::INDENT_PENDING) {
            drop_pending_indent();
            w.text_flags &= ~(tf::RUN_PENDING | tf::INDENT_PENDING);
        }
        // The level that has become current again decides the transform, so text after the element
        // returns to its parent's setting.
        const std::uint32_t now = b.current_flags;
        w.text_transform = (now & ff::CAPITALIZE)  ? v::text_transform::CAPITALIZE
                           : (now & ff::UPPERCASE) ? v::text_transform::UPPERCASE
                           : (now & ff::LOWERCASE) ? v::text_transform::LOWERCASE
                                                   : 0;
        if (tag == html::tag::A) w.text_flags &= ~tf::IN_LINK;
        return {};
    }
};

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Applying a style to an element
//-----------------------------------------------------------------------------

std::uint32_t shown_display(const v::StyleBlock& st, html::TagId tag) {
    // 0 stands for a style without a display value. Code that must tell it from a real inline
    // checks the slot's kind as well.
    const std::uint32_t d = st.kinds[s::DISPLAY] == k::DISPLAY ? st.u32(s::DISPLAY) : 0;
    const bool floated = st.kinds[s::FLOAT] == k::FLOAT;
    const bool unmarked = st.kinds[s::LIST_STYLE_TYPE] == k::NONE;
    // A floated list item without a marker runs on in the line instead of opening a block, so a
    // row of such items stays on one line.
    if (tag == html::tag::LI && d == dsp::LIST_ITEM && floated && unmarked) return dsp::INLINE;
    return d;
}

namespace {

// One field of the element's computed style, read without writing its
// record out: these are asked of every element of a page.
std::optional<std::uint32_t> computed_u32(const css::cascade::StyleEngine& e, const css::cascade::NodeStyleTable& table,
                                          std::uint32_t element, std::size_t offset) {
    // An element without a computed style gives nothing, and the callers decide what that means.
    if (element >= table.entries.size() || !table.entries[element].present()) return std::nullopt;
    return css::cascade::style_u32(e, table.entries[element].handle(), offset);
}

// Byte offsets into the style record as style_u32() takes them: each kind is 4 bytes wide, and a
// value's place comes from the slot table. They follow the layout of StyleBlock.
constexpr std::size_t kind_at(std::uint32_t slot) { return offsetof(v::StyleBlock, kinds) + 4 * slot; }
std::size_t value_at(std::uint32_t slot) { return offsetof(v::StyleBlock, values) + v::SLOT_PLACES[slot].offset; }

}  // namespace

// An element without a computed style counts as displayed; only an explicit none hides it.
bool displayed(const css::cascade::StyleEngine& e, const css::cascade::NodeStyleTable& table, std::uint32_t element) {
    const auto kind = computed_u32(e, table, element, kind_at(s::DISPLAY));
    return !kind || *kind != k::NONE;
}

bool visible(const css::cascade::StyleEngine& e, const css::cascade::NodeStyleTable& table, std::uint32_t element) {
    const auto kind = computed_u32(e, table, element, kind_at(s::VISIBILITY));
    // The value is read only if the kind says it is a visibility keyword; in other cases the
    // element is visible, as it is without any style.
    if (!kind || *kind != k::TABLE_KEYWORD) return true;
    const std::uint32_t code = computed_u32(e, table, element, value_at(s::VISIBILITY)).value_or(0);
    return code != v::visibility::HIDDEN && code != v::visibility::COLLAPSE;
}

// The same rules as the two functions above, for callers that already have the style block at
// hand; keep the pairs in step.
bool displayed(const v::StyleBlock& st) { return st.kinds[s::DISPLAY] != k::NONE; }

bool visible(const v::StyleBlock& st) {
    if (st.kinds[s::VISIBILITY] != k::TABLE_KEYWORD) return true;
    const std::uint32_t code = st.u32(s::VISIBILITY);
    return code != v::visibility::HIDDEN && code != v::visibility::COLLAPSE;
}

// Entry point for both ends of an element. A start must be matched by an end with the same tag,
// since the end relies on the flags and levels the start left on the builder's stack. Failures
// come back as errors, and work done before one isn't undone.
EngineResult<void> apply_style(PageWalkState& w, doc::builder::Builder& b, const css::cascade::StyleEngine& e,
                               const css::cascade::NodeStyleTable& table, std::uint32_t element, html::TagId tag,
                               bool at_end, const v::StyleBlock* known) {
    static const v::StyleBlock NO_STYLE{};
    // An end needs no computed style, so it skips the checks and lookups below. A br is the
    // exception, because its style tells whether its start pushed anything.
    if (at_end && tag != html::tag::BR) return Apply{w, b, e, table, element, tag, NO_STYLE, {}}.end();
    if (table.document == nullptr) return std::unexpected(EngineError(BUILDER_SLOT));
    if (element >= table.entries.size() || !table.entries[element].present())
        return std::unexpected(EngineError(BUILDER_SLOT));
    // A caller that already has the style passes it in and saves the lookup; the handle is still
    // taken from the table, as the memos are keyed by it.
    const v::StyleBlock* c = known ? known : css::cascade::style_of(e, table.entries[element].handle(), w.room);
    // Slots are addressed by positions fixed at compile time, so an engine with another number of
    // slots can't be read.
    if (!c || e.slot_count != v::SLOT_COUNT) return std::unexpected(EngineError(BUILDER_SLOT));
    // Both memos hold style handles and style numbers, which mean something only for this engine
    // and this builder, so they are emptied when either changes.
    if (!w.characters.made_for(&e, &b)) w.characters.clear(&e, &b);
    if (!w.blocks.made_for(&e, &b)) w.blocks.clear(&e, &b);
    Apply a{w, b, e, table, element, tag, *c, {}, table.entries[element].handle()};
    if (auto r = a.load(); !r) return r;
    if (at_end) {
        // A br ends as it starts: nothing for an inline one, else the end of
        // the block its start opened.
        if (a.display() == dsp::INLINE && a.st.kinds[s::DISPLAY] == k::DISPLAY) return {};
        return a.end();
    }
    return a.start();
}

}  // namespace folivex::convert::walk::applied_style
