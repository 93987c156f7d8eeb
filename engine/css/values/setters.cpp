// The value setters: each property accepts the values its grammar allows and
// stores them in its slot (a shorthand hands each event to the setters of its
// parts); anything else is ignored and leaves the slot as it was.
//
// A slot-level setter is one `Form` applied to one slot; a property is either
// one form on one slot or a shorthand that distributes its events. Texts go
// to the text stream and list items to the list stream, both appended only.
//
// Index of this file:
// [SECTION] Forms and the setting context
// [SECTION] Keywords, numbers, colours and texts
// [SECTION] Composite values: positions, clip, families, content, counters, quotes, shadows
// [SECTION] One form on one slot
// [SECTION] Shorthands: four sides and font
// [SECTION] The setters by property and applying a value
#include <algorithm>
#include <array>

#include "engine/css/cascade/style_engine.hpp"
#include "engine/css/values/values.hpp"
#include "platform/base/ascii.hpp"

namespace folivex::css::values {

//-----------------------------------------------------------------------------
// [SECTION] Forms and the setting context
//-----------------------------------------------------------------------------

namespace {

using cascade::StyleEngine;

// A form is one value grammar together with the way its result is stored, so properties with the
// same grammar share it: margins, offsets, width and z-index are LENGTH_AUTO. A new form has to be
// placed in slot_value, which picks the group function that handles it, and in reads_only_terms;
// both switches list the forms without a default. If it stores any number unchanged,
// takes_any_number must list it too.
enum class Form : std::uint8_t {
    LENGTH_AUTO,
    LENGTH,
    LENGTH_NONE,
    LENGTH_NORMAL,
    BORDER_COLOUR,
    COLOUR,
    OUTLINE_COLOUR,
    BORDER_STYLE,
    BORDER_WIDTH,
    BG_ATTACHMENT,
    URI_NONE,
    LIST_IMAGE,
    BG_POSITION,
    BG_REPEAT,
    COLLAPSE,
    SPACING,
    CAPTION_SIDE,
    CLEAR,
    CLIP,
    DIRECTION,
    DISPLAY,
    EMPTY_CELLS,
    FLOAT,
    FAMILY,
    FONT_SIZE,
    STRETCH,
    FONT_STYLE,
    VARIANT,
    WEIGHT,
    LIST_POSITION,
    LIST_TYPE,
    OVERFLOW,
    POSITION,
    QUOTES,
    TABLE_LAYOUT,
    TEXT_ALIGN,
    DECORATION,
    SHADOW,
    TRANSFORM,
    BIDI,
    VERTICAL,
    VISIBILITY,
    WHITE_SPACE,
    CONTENT,
    COUNTERS,
};

// The write access to the engine while one event is handled: apply_value and the plain setters
// build a fresh one per call. Anything that must survive from one term to the next therefore lives
// in e.value_state, not here. The writers ignore a slot at or above slot_count, so the forms need
// no check of their own.
struct Ctx {
    StyleEngine& e;
    // Starts as success and changes when a stream write fails. The setters answer only whether a
    // term was taken, so a stream error travels back to the caller through this field, which
    // apply_value returns.
    std::expected<void, engine::Status> status{};

    // Makes slot s declared with kind k and leaves its value bytes as they are. The kind tells how
    // the bytes are to be read, so kinds such as NONE, AUTO or INHERIT need nothing else. DECLARED
    // is or-ed in, which keeps an IMPORTANT flag set earlier.
    void mark(std::uint32_t s, std::uint32_t k) {
        if (s >= e.slot_count) return;
        // Comes before the slot's state is touched; put and important keep the same order. New
        // code that writes to a slot should call it first as well.
        e.keep_slot(s);
        e.declared[s] |= cascade::rules::DECLARED;
        e.block.kinds[s] = k;
        e.changed.kind(s);
        // The largest 32-bit priority goes to a value from a style attribute, so no other priority
        // number can exceed it.
        if (e.style_attribute) e.priority[s] = 0xFFFFFFFF;
    }
    // Copies n bytes into the slot at byte offset at and records the changed range, without
    // touching kind or flags, so a caller that stores a new value also calls mark. A write that
    // would run past the slot's size is dropped whole, not cut, which keeps it from spilling into
    // the next slot's bytes.
    void put(std::uint32_t s, const void* data, std::size_t n, std::size_t at = 0) {
        if (s >= e.slot_count || at + n > SLOT_PLACES[s].size) return;
        e.keep_slot(s);
        std::memcpy(e.block.values.data() + SLOT_PLACES[s].offset + at, data, n);
        e.changed.values(SLOT_PLACES[s].offset + at, n);
    }
    void put_u32(std::uint32_t s, std::uint32_t v, std::size_t at = 0) { put(s, &v, 4, at); }
    std::uint32_t get_u32(std::uint32_t s, std::size_t at = 0) const { return e.block.u32(s, at); }
    void set_u32(std::uint32_t s, std::uint32_t v, std::uint32_t k) {
        put_u32(s, v);
        mark(s, k);
    }
    // Stores the whole CssNumber, 24 bytes of six 32-bit words, so unit, sign and fraction digits
    // survive as they were parsed. Resolving a unit is left to the reader of the slot.
    void set_number(std::uint32_t s, const CssNumber& n) {
        put(s, &n, sizeof n);
        mark(s, kind::NUMBER);
    }
    void set_rgb(std::uint32_t s, const std::array<std::uint8_t, 3>& rgb) {
        put(s, rgb.data(), 3);
        mark(s, kind::COLOUR);
    }
    // Adds the flag to a slot whatever its kind is. It arrives as an event of its own, after which
    // the value and the DECLARED flag stay as the terms left them.
    void important(std::uint32_t s) {
        if (s >= e.slot_count) return;
        e.keep_slot(s);
        e.declared[s] |= cascade::rules::IMPORTANT;
    }
    // Appends a text to the text stream; answers its offset.
    std::uint32_t append_text(std::span<const std::uint8_t> bytes) {
        // The end of the stream moves only after a successful write, so a failed append leaves the
        // stream ready for the next one at the same place. In that case the answer is 0 and status
        // holds the error.
        ValueStream& t = e.text_stream;
        const std::size_t at = t.append_end;
        if (auto written = t.write(at, bytes); !written) {
            status = written;
            return 0;
        }
        t.append_end = at + bytes.size();
        return static_cast<std::uint32_t>(at);
    }
    std::uint32_t append_text(std::string_view text) {
        return append_text({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    }
    // Opens an empty list in the slot: word 0 is the item count and word 1 the byte offset of the
    // first item, taken from the current end of the list stream. The kind is not set here; the
    // first list_append sets it to LIST.
    void list_start(std::uint32_t s) {
        put_u32(s, 0);
        put_u32(s, static_cast<std::uint32_t>(e.list_stream.append_end), 4);
    }
    // Adds one item and raises the count in the slot. The slot records just a start and a count,
    // so the items of a list must lie next to each other: no other list may append between
    // list_start and the last item. Texts may, because they go to a stream of their own. Items of
    // one list have one size, since no item length is stored.
    void list_append(std::uint32_t s, std::span<const std::uint8_t> item) {
        ValueStream& l = e.list_stream;
        const std::size_t at = l.append_end;
        // On failure the method returns before the count and the kind change, so the slot does not
        // count an item that was not written.
        if (auto written = l.write(at, item); !written) {
            status = written;
            return;
        }
        l.append_end = at + item.size();
        put_u32(s, get_u32(s) + 1);
        mark(s, kind::LIST);
    }
    // For items made of 32-bit words; an array of three words becomes a 12-byte item. The words
    // are written in the machine's own byte order, the same as the values put_u32 stores.
    template <std::size_t N>
    void list_append(std::uint32_t s, const std::array<std::uint32_t, N>& words) {
        list_append(s, {reinterpret_cast<const std::uint8_t*>(words.data()), N * 4});
    }
};

//-----------------------------------------------------------------------------
// [SECTION] Keywords, numbers, colours and texts
//-----------------------------------------------------------------------------

bool is_ident(const CssValue& v, std::uint32_t code) { return v.event == event::IDENTIFIER && v.keyword == code; }

// One row of a keyword table: the parsed keyword code and the number stored for it. The same
// keyword may stand in several tables with different meanings, as MEDIUM does for border widths
// and for font sizes.
struct Pair {
    std::uint32_t keyword, value;
};

// A keyword of the table stores its value with the given kind.
template <std::size_t N>
bool keyword(Ctx& c, std::uint32_t s, const CssValue& v, std::uint32_t k, const std::array<Pair, N>& table) {
    // Searches the table in order and writes only on a match. A miss leaves the slot untouched and
    // answers false, which lets callers chain several attempts with ||.
    if (v.event != event::IDENTIFIER) return false;
    for (const Pair& p : table)
        if (p.keyword == v.keyword) {
            c.set_u32(s, p.value, k);
            return true;
        }
    return false;
}

// A keyword that stores only a kind.
bool kind_keyword(Ctx& c, std::uint32_t s, const CssValue& v, std::uint32_t code, std::uint32_t k) {
    // The stored value bytes stay as they were, so a reader has to look at the kind before it
    // trusts them. After `width: 5px` and then `width: auto` the slot still holds the bytes of 5px
    // under the kind AUTO.
    if (!is_ident(v, code)) return false;
    c.mark(s, k);
    return true;
}

// Takes any number event without looking at its sign or unit. A form with a narrower range must
// check before it stores, as the font weight does with weight_number.
bool number(Ctx& c, std::uint32_t s, const CssValue& v) {
    if (v.event != event::NUMBER) return false;
    c.set_number(s, v.number);
    return true;
}

// The values are packed as 0xRRGGBB and taken apart by keyword_colour. They are not stored through
// the keyword template, because a colour slot holds three bytes rather than a 32-bit word.
constexpr std::array<Pair, 16> KEYWORD_COLOURS = {{{kw::AQUA, 0x00FFFF},
                                                   {kw::BLACK, 0x000000},
                                                   {kw::BLUE, 0x0000FF},
                                                   {kw::FUCHSIA, 0xFF00FF},
                                                   {kw::GRAY, 0x808080},
                                                   {kw::GREEN, 0x008000},
                                                   {kw::LIME, 0x00FF00},
                                                   {kw::MAROON, 0x800000},
                                                   {kw::NAVY, 0x000080},
                                                   {kw::OLIVE, 0x808000},
                                                   {kw::PURPLE, 0x800080},
                                                   {kw::RED, 0xFF0000},
                                                   {kw::SILVER, 0xC0C0C0},
                                                   {kw::TEAL, 0x008080},
                                                   {kw::WHITE, 0xFFFFFF},
                                                   {kw::YELLOW, 0xFFFF00}}};

// Looks up a colour name and unpacks it from the high byte down: FUCHSIA, 0xFF00FF, gives {0xFF,
// 0x00, 0xFF}. It stores nothing, so text_shadow can use it to collect a colour in the value state
// before the list item is written.
std::optional<std::array<std::uint8_t, 3>> keyword_colour(const CssValue& v) {
    if (v.event != event::IDENTIFIER) return std::nullopt;
    for (const Pair& p : KEYWORD_COLOURS)
        if (p.keyword == v.keyword)
            return std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(p.value >> 16),
                                               static_cast<std::uint8_t>(p.value >> 8),
                                               static_cast<std::uint8_t>(p.value)};
    return std::nullopt;
}

// Brings the three ways a colour can arrive to one rgb triple: a parsed colour event, a string
// that parse_colour can read, or a colour name. Special words such as transparent and invert are
// not colours here; the forms that allow them try them afterwards as a kind.
bool colour(Ctx& c, std::uint32_t s, const CssValue& v) {
    std::optional<std::array<std::uint8_t, 3>> rgb;
    if (v.event == event::COLOUR)
        rgb = v.rgb;
    else if (v.event == event::STRING)
        rgb = parse_colour(v.text);
    else
        rgb = keyword_colour(v);
    if (!rgb) return false;
    c.set_rgb(s, *rgb);
    return true;
}

// A text stored as (length, offset) in the slot.
void text_value(Ctx& c, std::uint32_t s, std::string_view text, std::uint32_t k) {
    // The text goes to the stream first because the slot needs the offset it ended up at. The slot
    // then holds the length in word 0 and the offset in word 1, the same order that list items use
    // for their texts.
    const std::uint32_t at = c.append_text(text);
    c.put_u32(s, static_cast<std::uint32_t>(text.size()));
    c.put_u32(s, at, 4);
    c.mark(s, k);
}

// A CssNumber qualifies as a font weight: a plain multiple of 100 from 100 to 900.
bool weight_number(const CssNumber& n) {
    // Decides whether a bare number is a weight, both for font-weight and in the font shorthand,
    // where it keeps weights and sizes apart. 700 passes; 750 fails on the remainder, 1000 on the
    // range, and 700px on its kind and unit. Fraction and digits must both be zero, and a negative
    // sign is refused.
    return n.is(lex::NumberKind::NUMBER) && n.unit == lex::UNIT_NONE && n.negative == 0 && n.fraction == 0 &&
           n.digits == 0 && n.integer >= 100 && n.integer <= 900 && n.integer % 100 == 0;
}

// The word none has no row, because the forms that use this table store it as the kind NONE. The
// rest are stored under the kind BORDER_STYLE, hidden included, so none and hidden stay
// distinguishable.
constexpr std::array<Pair, 9> BORDER_STYLES = {{{kw::HIDDEN, border_style::HIDDEN},
                                                {kw::DOTTED, border_style::DOTTED},
                                                {kw::DASHED, border_style::DASHED},
                                                {kw::SOLID, border_style::SOLID},
                                                {kw::DOUBLE, border_style::DOUBLE},
                                                {kw::GROOVE, border_style::GROOVE},
                                                {kw::RIDGE, border_style::RIDGE},
                                                {kw::INSET, border_style::INSET},
                                                {kw::OUTSET, border_style::OUTSET}}};
// Stores a named width as a code under the kind BORDER_WIDTH. A measured width goes to the same
// slot as a NUMBER, so the kind tells which of the two it is.
constexpr std::array<Pair, 3> WIDTHS = {
    {{kw::THIN, border_width::THIN}, {kw::MEDIUM, border_width::MEDIUM}, {kw::THICK, border_width::THICK}}};
// Holds the relative sizes smaller and larger next to the fixed steps; they are stored as codes
// and not resolved here, where the parent's size is not at hand. The font shorthand tries this
// table before it takes an identifier for a family name.
constexpr std::array<Pair, 9> SIZES = {{{kw::XX_SMALL, font_size::XX_SMALL},
                                        {kw::X_SMALL, font_size::X_SMALL},
                                        {kw::SMALL, font_size::SMALL},
                                        {kw::MEDIUM, font_size::MEDIUM},
                                        {kw::LARGE, font_size::LARGE},
                                        {kw::X_LARGE, font_size::X_LARGE},
                                        {kw::XX_LARGE, font_size::XX_LARGE},
                                        {kw::SMALLER, font_size::SMALLER},
                                        {kw::LARGER, font_size::LARGER}}};
// These codes are stored under SIZE_KEYWORD, the kind that font sizes use as well. A number under
// that kind means something only together with the slot it was read from.
constexpr std::array<Pair, 10> STRETCHES = {{{kw::WIDER, 1},
                                             {kw::NARROWER, 2},
                                             {kw::ULTRA_CONDENSED, 3},
                                             {kw::EXTRA_CONDENSED, 4},
                                             {kw::CONDENSED, 5},
                                             {kw::SEMI_CONDENSED, 6},
                                             {kw::SEMI_EXPANDED, 7},
                                             {kw::EXPANDED, 8},
                                             {kw::EXTRA_EXPANDED, 9},
                                             {kw::ULTRA_EXPANDED, 10}}};
// The word none is handled beside this table, as a kind of its own, so no row stands for it.
constexpr std::array<Pair, 16> DISPLAYS = {{{kw::INLINE, display::INLINE},
                                            {kw::BLOCK, display::BLOCK},
                                            {kw::LIST_ITEM, display::LIST_ITEM},
                                            {kw::RUN_IN, display::RUN_IN},
                                            {kw::COMPACT, display::COMPACT},
                                            {kw::MARKER, display::MARKER},
                                            {kw::TABLE, display::TABLE},
                                            {kw::INLINE_TABLE, display::INLINE_TABLE},
                                            {kw::TABLE_ROW_GROUP, display::TABLE_ROW_GROUP},
                                            {kw::TABLE_HEADER_GROUP, display::TABLE_HEADER_GROUP},
                                            {kw::TABLE_FOOTER_GROUP, display::TABLE_FOOTER_GROUP},
                                            {kw::TABLE_ROW, display::TABLE_ROW},
                                            {kw::TABLE_COLUMN_GROUP, display::TABLE_COLUMN_GROUP},
                                            {kw::TABLE_COLUMN, display::TABLE_COLUMN},
                                            {kw::TABLE_CELL, display::TABLE_CELL},
                                            {kw::TABLE_CAPTION, display::TABLE_CAPTION}}};
// The keywords of vertical-align. The property takes a length or percentage too, which is stored
// as a NUMBER in the same slot.
constexpr std::array<Pair, 8> VERTICALS = {{{kw::BASELINE, vertical_align::BASELINE},
                                            {kw::SUB, vertical_align::SUB},
                                            {kw::SUPER, vertical_align::SUPER},
                                            {kw::TOP, vertical_align::TOP},
                                            {kw::TEXT_TOP, vertical_align::TEXT_TOP},
                                            {kw::MIDDLE, vertical_align::MIDDLE},
                                            {kw::BOTTOM, vertical_align::BOTTOM},
                                            {kw::TEXT_BOTTOM, vertical_align::TEXT_BOTTOM}}};
// A family name found here is stored as a code, while other names are stored as text. The match is
// by keyword code, so a quoted "serif" arrives as a string event and counts as an ordinary family
// name.
constexpr std::array<Pair, 5> GENERIC_FAMILIES = {{{kw::SERIF, family::SERIF},
                                                   {kw::SANS_SERIF, family::SANS_SERIF},
                                                   {kw::CURSIVE, family::CURSIVE},
                                                   {kw::FANTASY, family::FANTASY},
                                                   {kw::MONOSPACE, family::MONOSPACE}}};

//-----------------------------------------------------------------------------
// [SECTION] Composite values: positions, clip, families, content, counters, quotes, shadows
//-----------------------------------------------------------------------------

// background-position: a position is {26, CssNumber} or {29, code, 0...}.
void put_position(Ctx& c, std::size_t at, std::uint32_t k, const CssNumber& n) {
    // Seven words, 28 bytes: the kind, then the six fields of a CssNumber in their own order. Each
    // axis carries its own kind, since the slot as a whole is marked BG_POSITION.
    const std::array<std::uint32_t, 7> words{k, n.kind, n.unit, n.negative, n.integer, n.fraction, n.digits};
    c.put(slot::BACKGROUND_POSITION, words.data(), sizeof words, at);
}
void put_position_keyword(Ctx& c, std::size_t at, std::uint32_t code) {
    // The place code travels in the number's first field, so it lands in the word right after the
    // kind and the other five words are zero. Keyword and number positions thereby have the same
    // size.
    put_position(c, at, kind::POSITION_KEYWORD, CssNumber{code, 0, 0, 0, 0, 0});
}

// The vertical position follows the 28 bytes of the horizontal one, so the slot needs 56 bytes.
constexpr std::size_t X_AT = 0, Y_AT = 28;

// Takes up to two terms and writes a complete position at the first one, so that a value with one
// term is already finished. The value state remembers how many terms came, whether the first was a
// number and, for keywords, its axis. The answer is false for terms that belong to another part of
// the background shorthand, such as a colour name.
bool background_position(Ctx& c, const CssValue& v) {
    ValueState& st = c.e.value_state;
    const std::uint32_t s = slot::BACKGROUND_POSITION;
    // Once two terms are taken the value is closed, and later terms are refused instead of moving
    // the position again.
    if (st.position_closed) return false;
    if (v.event == event::NUMBER) {
        if (st.position_taken == 0) {
            put_position(c, X_AT, kind::NUMBER, v.number);
            // One number sets the horizontal position and the vertical one falls back to 50%. So
            // `10px` gives (10px, 50%), and `10px 20px` then overwrites the second half to give
            // (10px, 20px).
            put_position(c, Y_AT, kind::NUMBER, CssNumber::whole(lex::NumberKind::PERCENTAGE, lex::UNIT_PERCENT, 50));
            st.position_taken = 1, st.position_number = true;
        } else if (st.position_number) {
            put_position(c, Y_AT, kind::NUMBER, v.number);
            st.position_taken = 2, st.position_closed = true;
        } else {
            st.position_closed = true;  // a number after a keyword ends the value
            return false;
        }
        c.mark(s, kind::BG_POSITION);
        return true;
    }
    if (v.event != event::IDENTIFIER) return false;
    namespace ax = position_axis;
    // The switch below sorts the keyword by axis. This is needed because keywords may come in
    // either order: `top left` and `left top` mean the same. A center belongs to neither axis
    // until the other term is known.
    std::uint32_t code = 0, axis = 0;
    switch (v.keyword) {
        case kw::LEFT:
            code = place::LEFT, axis = ax::HORIZONTAL;
            break;
        case kw::RIGHT:
            code = place::RIGHT, axis = ax::HORIZONTAL;
            break;
        case kw::TOP:
            code = place::TOP, axis = ax::VERTICAL;
            break;
        case kw::BOTTOM:
            code = place::BOTTOM, axis = ax::VERTICAL;
            break;
        case kw::CENTER:
            code = place::CENTER, axis = ax::CENTER;
            break;
        default:
            return false;
    }
    if (st.position_taken == 0) {
        // A lone keyword sets its own axis and centres the other one. `top` gives (center, top),
        // `right` gives (right, center), and `center` centres both.
        put_position_keyword(c, X_AT, axis == ax::HORIZONTAL ? code : place::CENTER);
        put_position_keyword(c, Y_AT, axis == ax::VERTICAL ? code : place::CENTER);
        st.position_taken = 1, st.position_axis = axis;
    } else if (!st.position_number) {
        const std::uint32_t first = st.position_axis;
        // The second keyword fills the axis that the first left centred. After `top`, the term
        // `left` replaces the horizontal half and gives (left, top). A second keyword on the first
        // one's axis matches no branch here and is refused.
        if (first == ax::VERTICAL && axis != ax::VERTICAL) {
            put_position_keyword(c, X_AT, code);  // center, left or right after a vertical keyword
        } else if (first == ax::HORIZONTAL && axis != ax::HORIZONTAL) {
            put_position_keyword(c, Y_AT, code);  // top, center or bottom after a horizontal one
        } else if (first == ax::CENTER) {
            // After a leading center the second keyword picks its own axis: `center bottom`
            // changes only the vertical half. For `center center` neither line writes, as both
            // halves hold center from the first term.
            if (axis == ax::HORIZONTAL) put_position_keyword(c, X_AT, code);
            if (axis == ax::VERTICAL) put_position_keyword(c, Y_AT, code);
        } else {
            return false;
        }
        st.position_taken = 2, st.position_closed = true;
    } else {
        return false;
    }
    c.mark(s, kind::BG_POSITION);
    return true;
}

// Gathers the four terms of rect() in the value state and copies them to the slot at the closing
// event, so that an unfinished rectangle does not replace the value already stored. Outside a rect
// the only word taken here is auto.
bool clip(Ctx& c, std::uint32_t s, const CssValue& v) {
    ValueState& st = c.e.value_state;
    if (v.event == event::FUNCTION) {
        // Remembers whether the open function is rect. Terms inside any other function are then
        // not collected.
        st.in_rect = v.keyword == kw::RECT;
        st.rect_terms = 0;
        return st.in_rect;
    }
    if (v.event == event::FUNCTION_END) {
        // The count must be exactly four. Further terms are counted though not stored, so a rect
        // with five terms arrives here with rect_terms at 5 and is dropped like one with three.
        if (st.in_rect && st.rect_terms == 4) {
            c.put(s, st.rect.data(), sizeof st.rect);
            c.mark(s, kind::CLIP_RECT);
        }
        st.in_rect = false;
        return false;
    }
    if (st.in_rect) {
        // A term takes seven words, a kind followed by the number's six fields. For auto only the
        // kind is set and the rest stays zero.
        std::array<std::uint32_t, 7> term{};
        if (v.event == event::NUMBER) {
            term = {kind::NUMBER,     v.number.kind,     v.number.unit,  v.number.negative,
                    v.number.integer, v.number.fraction, v.number.digits};
        } else if (is_ident(v, kw::AUTO)) {
            term[0] = kind::AUTO;
        } else {
            return false;
        }
        // Term i goes to words 7*i to 7*i + 6, so the third term, index 2, fills words 14 to 20.
        // The test on 4 keeps a surplus term from writing past the 28 words of the rectangle.
        if (st.rect_terms < 4) std::copy(term.begin(), term.end(), st.rect.begin() + 7 * st.rect_terms);
        st.rect_terms += 1;
        return true;
    }
    return kind_keyword(c, s, v, kw::AUTO, kind::AUTO);
}

// Builds the list of families in the order they are written. An item has three words:
// (GENERIC_FAMILY, code, 0) for a generic name or (TEXT, length, offset) for any other. START
// opens the list and is answered with false, as it is not a term.
bool font_family(Ctx& c, std::uint32_t s, const CssValue& v) {
    if (v.event == event::START) {
        c.list_start(s);
        return false;
    }
    if (v.event == event::IDENTIFIER) {
        for (const Pair& p : GENERIC_FAMILIES)
            if (p.keyword == v.keyword) {
                c.list_append(s, std::array<std::uint32_t, 3>{kind::GENERIC_FAMILY, p.value, 0});
                return true;
            }
    }
    // Reached by identifiers that are no generic family and by strings. The text is appended
    // before the item, because the item needs its offset.
    if (v.event == event::IDENTIFIER || v.event == event::STRING) {
        const std::uint32_t at = c.append_text(v.text);
        c.list_append(s, std::array<std::uint32_t, 3>{kind::TEXT, static_cast<std::uint32_t>(v.text.size()), at});
        return true;
    }
    return false;
}

// Writes a content item that is a plain text or a URI. It is padded with zeros to the seven words
// of the counter items, because the items of one list must have one size.
void append_text_item(Ctx& c, std::uint32_t s, std::uint32_t k, std::string_view text) {
    const std::uint32_t at = c.append_text(text);
    c.list_append(s, std::array<std::uint32_t, 7>{k, static_cast<std::uint32_t>(text.size()), at, 0, 0, 0, 0});
}

// Builds the list of generated content. Strings, URIs and quote words become items at once. A
// function is collected argument by argument in the value state and becomes an item when it
// closes, and then only if its required arguments were there.
bool content(Ctx& c, std::uint32_t s, const CssValue& v) {
    ValueState& st = c.e.value_state;
    constexpr std::uint32_t OTHER_FUNCTION = 1;
    switch (v.event) {
        case event::START:
            c.list_start(s);
            return false;
        case event::FUNCTION:
            // A function that opens inside another is ignored, so the name and arguments already
            // gathered for the outer one are kept.
            if (st.function != 0) return false;
            // Clears what an earlier function left behind. In `counters(a, ".") counter(b)` the
            // second item would otherwise carry the separator of the first. Resetting the whole
            // state is possible because this form keeps nothing in it between functions.
            st = ValueState{};
            // Functions other than these three get the nonzero mark OTHER_FUNCTION. Their
            // arguments are then swallowed below instead of being taken for strings or quote words
            // of the value itself.
            st.function = (v.keyword == kw::ATTR || v.keyword == kw::COUNTER || v.keyword == kw::COUNTERS)
                              ? v.keyword
                              : OTHER_FUNCTION;
            // The default counter style is list type code 1, used when the function names no
            // style.
            st.style_kind = kind::LIST_TYPE, st.style_code = 1;
            return false;
        case event::FUNCTION_END: {
            const std::uint32_t f = st.function;
            st.function = 0;
            // The first argument of all three functions is a name, and without it no item is made.
            // counters needs its separator string as well, hence the test for two arguments. A
            // function that fails this is dropped, and the items before and after it stay.
            const bool named = st.arguments >= 1;
            std::uint32_t item_kind = 0;
            if (f == kw::ATTR && named) item_kind = 9;
            if (f == kw::COUNTER && named) item_kind = 10;
            if (f == kw::COUNTERS && st.arguments >= 2) item_kind = 11;
            if (item_kind == 0) return false;
            // The item is the kind, the name's length and offset, the separator's length and
            // offset, and the style's kind and code. Parts a function does not have keep the
            // values set when it opened: a counter has separator length 0.
            c.list_append(s,
                          std::array<std::uint32_t, 7>{item_kind, st.name_length, st.name_offset, st.separator_length,
                                                       st.separator_offset, st.style_kind, st.style_code});
            return true;
        }
        default:
            break;
    }
    if (st.function == OTHER_FUNCTION) return false;
    if (st.function != 0) {
        const bool counters = st.function == kw::COUNTERS;
        // The number of arguments that must come before the style: one for counter, two for
        // counters. An attr has no style, and 99 is a count it cannot reach, since its arguments
        // stop at 1.
        const std::uint32_t style_at = st.function == kw::ATTR ? 99 : (counters ? 2 : 1);
        // The arguments are told apart by position and type. For `counters(a, ".", none)` the name
        // raises the count to 1, the string to 2 and the style to 3. An argument of the wrong type
        // leaves the count alone and is passed over.
        if (st.arguments == 0 && v.event == event::IDENTIFIER) {
            st.name_offset = c.append_text(v.text);
            st.name_length = static_cast<std::uint32_t>(v.text.size());
            st.arguments = 1;
        } else if (counters && st.arguments == 1 && v.event == event::STRING) {
            st.separator_offset = c.append_text(v.text);
            st.separator_length = static_cast<std::uint32_t>(v.text.size());
            st.arguments = 2;
        } else if (st.arguments == style_at && v.event == event::IDENTIFIER) {
            // The style is stored as a kind and a code. For none the kind alone counts and the
            // code stays at 1; a name whose list type code is 0 is raised to 1, the default style.
            if (v.keyword == kw::INHERIT)
                st.style_kind = kind::INHERIT;
            else if (v.keyword == kw::NONE)
                st.style_kind = kind::NONE;
            else
                st.style_kind = kind::LIST_TYPE, st.style_code = std::max<std::uint32_t>(keyword_code(v.keyword), 1);
            // Moves the count past style_at, so a second style name no longer matches and the
            // first one stands.
            st.arguments += 1;
        }
        return false;
    }
    if (v.event == event::STRING) return append_text_item(c, s, kind::TEXT, v.text), true;
    if (v.event == event::URI) return append_text_item(c, s, kind::URI, v.text), true;
    if (v.event == event::IDENTIFIER) {
        // The four quote words share one item kind, and the second word of the item tells which of
        // them it was. They stand for marks chosen by the quotes property, so no text is stored
        // for them.
        std::uint32_t quote = 0;
        if (v.keyword == kw::OPEN_QUOTE) quote = 1;
        if (v.keyword == kw::CLOSE_QUOTE) quote = 2;
        if (v.keyword == kw::NO_OPEN_QUOTE) quote = 3;
        if (v.keyword == kw::NO_CLOSE_QUOTE) quote = 4;
        if (quote == 0) return false;
        c.list_append(s, std::array<std::uint32_t, 7>{7, quote, 0, 0, 0, 0, 0});
        return true;
    }
    return false;
}

// Writes the waiting counter as the item (name length, name offset, value) and clears the pending
// flag, so that the same name is not written twice.
void commit_counter(Ctx& c, std::uint32_t s, std::uint32_t value) {
    ValueState& st = c.e.value_state;
    st.counter_pending = false;
    c.list_append(s, std::array<std::uint32_t, 3>{st.pending_length, st.pending_offset, value});
}

// Shared by counter-increment and counter-reset. A name cannot be written when it arrives, because
// its number, if any, comes as the next event. It waits in the value state until a number, another
// name or the end of the declaration settles it.
bool counters(Ctx& c, std::uint32_t s, const CssValue& v) {
    ValueState& st = c.e.value_state;
    switch (v.event) {
        case event::START:
            c.list_start(s);
            return false;
        case event::END:
            // The last name has no following term to settle it, so the end event does. This is one
            // reason why the form needs more than the terms of a value.
            if (st.counter_pending) commit_counter(c, s, 0);
            return false;
        case event::NUMBER:
            // A number counts only directly after a name. In `a 2 3` the 2 settles a, and the 3
            // finds nothing pending and is refused.
            if (!st.counter_pending) return false;
            // A negative value is stored as a 32-bit two's complement word: -2 becomes 0xFFFFFFFE.
            // Unsigned subtraction is used because it wraps by definition. Only the integer part
            // is kept.
            commit_counter(c, s, v.number.negative ? 0u - v.number.integer : v.number.integer);
            return true;
        case event::IDENTIFIER:
            if (kind_keyword(c, s, v, kw::NONE, kind::NONE)) return true;
            // Must run before the pending fields are overwritten below, or the earlier name would
            // be lost. For `a b 3` the arrival of b writes a, and then the 3 completes b.
            if (st.counter_pending) commit_counter(c, s, 0);
            st.pending_offset = c.append_text(v.text);
            st.pending_length = static_cast<std::uint32_t>(v.text.size());
            st.counter_pending = true;
            return true;
        default:
            return false;
    }
}

// Collects strings in pairs, an opening and a closing mark for each nesting level. The first
// string of a pair waits in the value state and the second writes the item (open length, open
// offset, close length, close offset). An opening mark without a partner makes no item.
bool quotes(Ctx& c, std::uint32_t s, const CssValue& v) {
    ValueState& st = c.e.value_state;
    if (v.event == event::START) {
        c.list_start(s);
        return false;
    }
    if (kind_keyword(c, s, v, kw::NONE, kind::NONE)) return true;
    if (v.event != event::STRING) return false;
    const std::uint32_t at = c.append_text(v.text);
    const auto length = static_cast<std::uint32_t>(v.text.size());
    if (!st.quote_open) {
        st.quote_open = true, st.open_offset = at, st.open_length = length;
    } else {
        st.quote_open = false;
        c.list_append(s, std::array<std::uint32_t, 4>{st.open_length, st.open_offset, length, at});
    }
    return true;
}

// Writes the collected shadow as one list item. It needs at least the two offsets; with fewer no
// item is made, so a comma or an end without a shadow before it does no harm.
void commit_shadow(Ctx& c, std::uint32_t s) {
    ValueState& st = c.e.value_state;
    if (st.shadow_numbers >= 2) {
        // The 84 bytes are laid out as the horizontal offset at 0, the vertical one at 24, the
        // blur kind at 48, the blur at 52, the colour kind at 76 and the colour at 80. The last
        // byte stays zero and rounds the item up to a multiple of four. The two kinds tell whether
        // a blur or a colour was given.
        std::array<std::uint8_t, 84> item{};
        std::memcpy(item.data(), &st.shadow[0], 24);
        std::memcpy(item.data() + 24, &st.shadow[1], 24);
        std::memcpy(item.data() + 48, &st.blur_kind, 4);
        std::memcpy(item.data() + 52, &st.shadow[2], 24);
        std::memcpy(item.data() + 76, &st.colour_kind, 4);
        std::memcpy(item.data() + 80, st.shadow_rgb.data(), 3);
        c.list_append(s, item);
    }
    // Makes the next number count as the first offset of a new shadow.
    st.shadow_numbers = 0;
}

// Shadows are separated by commas, and the numbers of one shadow are told apart by their order. A
// shadow is therefore gathered in the value state and written when the comma or the end shows that
// it is complete.
bool text_shadow(Ctx& c, std::uint32_t s, const CssValue& v) {
    ValueState& st = c.e.value_state;
    switch (v.event) {
        case event::START:
            c.list_start(s);
            st.blur_kind = kind::NONE, st.colour_kind = kind::NONE;
            return false;
        case event::END:
            // The last shadow has no comma after it, so the end event writes it.
            commit_shadow(c, s);
            return false;
        case event::OPERATOR:
            if (v.op == lex::OPERATOR_COMMA) commit_shadow(c, s);
            return false;
        case event::NUMBER:
            if (st.shadow_numbers < 3) {
                st.shadow[st.shadow_numbers] = v.number;
                // Indexes 0 and 1 are the offsets and index 2 is the optional blur radius. Its
                // kind changes from NONE to NUMBER when the third number is there; a fourth number
                // is refused.
                if (st.shadow_numbers == 2) st.blur_kind = kind::NUMBER;
                st.shadow_numbers += 1;
                return true;
            }
            return false;
        case event::IDENTIFIER:
            if (kind_keyword(c, s, v, kw::NONE, kind::NONE)) return true;
            if (const auto rgb = keyword_colour(v)) {
                st.shadow_rgb = *rgb, st.colour_kind = kind::COLOUR;
                return true;
            }
            return false;
        default:
            return false;
    }
}

//-----------------------------------------------------------------------------
// [SECTION] One form on one slot
//-----------------------------------------------------------------------------

// Lengths, colours and border styles: the box's edges.
bool box_form(Ctx& c, Form f, std::uint32_t s, const CssValue& v) {
    // The alternatives in each case are tried in order and stop at the first that takes the term.
    // A refused attempt writes nothing, so the order has no side effects.
    switch (f) {
        case Form::LENGTH_AUTO:
            return number(c, s, v) || kind_keyword(c, s, v, kw::AUTO, kind::AUTO);
        case Form::LENGTH:
            return number(c, s, v);
        case Form::LENGTH_NONE:
            return number(c, s, v) || kind_keyword(c, s, v, kw::NONE, kind::NONE);
        case Form::LENGTH_NORMAL:
            return number(c, s, v) || kind_keyword(c, s, v, kw::NORMAL, kind::NORMAL);
        case Form::BORDER_COLOUR:
            return colour(c, s, v) || kind_keyword(c, s, v, kw::TRANSPARENT, kind::TRANSPARENT);
        case Form::COLOUR:
            return colour(c, s, v);
        case Form::OUTLINE_COLOUR:
            return colour(c, s, v) || kind_keyword(c, s, v, kw::INVERT, kind::INVERT);
        case Form::BORDER_STYLE:
            return keyword(c, s, v, kind::BORDER_STYLE, BORDER_STYLES) || kind_keyword(c, s, v, kw::NONE, kind::NONE);
        case Form::BORDER_WIDTH:
            return number(c, s, v) || keyword(c, s, v, kind::BORDER_WIDTH, WIDTHS);
        default:
            return false;
    }
}

// The forms that look at the terms of a value only: a declaration's start
// and end change nothing in their slots and they keep no value state, so a
// page styling each element by such declarations needs no value events
// besides its terms. A form that prepares its slot at the start (a list, a
// bit set), keeps state between terms or reads functions is not one.
bool reads_only_terms(Form f) {
    switch (f) {
        case Form::LENGTH_AUTO:
        case Form::LENGTH:
        case Form::LENGTH_NONE:
        case Form::LENGTH_NORMAL:
        case Form::BORDER_COLOUR:
        case Form::COLOUR:
        case Form::OUTLINE_COLOUR:
        case Form::BORDER_STYLE:
        case Form::BORDER_WIDTH:
        case Form::BG_ATTACHMENT:
        case Form::URI_NONE:
        case Form::LIST_IMAGE:
        case Form::BG_REPEAT:
        case Form::LIST_POSITION:
        case Form::LIST_TYPE:
        case Form::COLLAPSE:
        case Form::CAPTION_SIDE:
        case Form::CLEAR:
        case Form::DIRECTION:
        case Form::DISPLAY:
        case Form::EMPTY_CELLS:
        case Form::FLOAT:
        case Form::OVERFLOW:
        case Form::POSITION:
        case Form::TABLE_LAYOUT:
        case Form::VISIBILITY:
        case Form::FONT_SIZE:
        case Form::STRETCH:
        case Form::FONT_STYLE:
        case Form::VARIANT:
        case Form::WEIGHT:
        case Form::TEXT_ALIGN:
        case Form::TRANSFORM:
        case Form::BIDI:
        case Form::VERTICAL:
        case Form::WHITE_SPACE:
            return true;
        case Form::BG_POSITION:
        case Form::SPACING:
        case Form::CLIP:
        case Form::FAMILY:
        case Form::QUOTES:
        case Form::DECORATION:
        case Form::SHADOW:
        case Form::CONTENT:
        case Form::COUNTERS:
            return false;
    }
    return false;
}

// Backgrounds and list markers: images, positions, repeats.
bool background_list_form(Ctx& c, Form f, std::uint32_t s, const CssValue& v) {
    switch (f) {
        case Form::BG_ATTACHMENT:
            return keyword(c, s, v, kind::ATTACHMENT, std::array<Pair, 2>{{{kw::SCROLL, 1}, {kw::FIXED, 2}}});
        case Form::URI_NONE:
        case Form::LIST_IMAGE:
            if (v.event == event::URI) {
                const std::uint32_t at = c.append_text(v.text);
                auto length = static_cast<std::uint32_t>(v.text.size());
                // For a list image the four bytes of the recording sheet's number follow the
                // address in the text stream, and the stored length covers both. An address of 10
                // bytes gives a length of 14, and the reader finds the sheet in the last four.
                // Both appends must stay next to each other, because the slot holds a single
                // offset.
                if (f == Form::LIST_IMAGE) {
                    const std::uint32_t sheet = c.e.recorder.sheet;
                    c.append_text({reinterpret_cast<const std::uint8_t*>(&sheet), 4});
                    length += 4;
                }
                c.put_u32(s, length);
                c.put_u32(s, at, 4);
                c.mark(s, kind::URI);
                return true;
            }
            return kind_keyword(c, s, v, kw::NONE, kind::NONE);
        case Form::BG_POSITION:
            return background_position(c, v);
        case Form::BG_REPEAT:
            return keyword(
                c, s, v, kind::REPEAT,
                std::array<Pair, 4>{{{kw::REPEAT, 1}, {kw::REPEAT_X, 2}, {kw::REPEAT_Y, 3}, {kw::NO_REPEAT, 4}}});
        case Form::LIST_POSITION:
            return keyword(c, s, v, kind::POSITION_KEYWORD,
                           std::array<Pair, 2>{{{kw::INSIDE, place::INSIDE}, {kw::OUTSIDE, place::OUTSIDE}}});
        case Form::LIST_TYPE:
            // Asks keyword_code rather than a table here: any keyword with a nonzero list type
            // code is a marker style. In the list-style shorthand, words with code 0 are refused
            // here and can still match the position.
            if (v.event == event::IDENTIFIER && keyword_code(v.keyword) != 0) {
                c.set_u32(s, keyword_code(v.keyword), kind::LIST_TYPE);
                return true;
            }
            return kind_keyword(c, s, v, kw::NONE, kind::NONE);
        default:
            return false;
    }
}

// Tables and placement: display, floats, position, overflow, table keywords.
bool layout_form(Ctx& c, Form f, std::uint32_t s, const CssValue& v) {
    switch (f) {
        case Form::COLLAPSE:
            // The codes 3 to 6 of border-collapse and empty-cells and the codes 1 to 3 of
            // visibility share the kind TABLE_KEYWORD. A code has to be read together with its
            // slot: 3 means collapsed borders in one and a collapsed element in the other.
            return keyword(c, s, v, kind::TABLE_KEYWORD, std::array<Pair, 2>{{{kw::COLLAPSE, 3}, {kw::SEPARATE, 4}}});
        case Form::SPACING: {
            ValueState& st = c.e.value_state;
            if (v.event != event::NUMBER || st.spacing_taken >= 2) return false;
            // The first number fills both halves of the slot and the second overwrites the half at
            // byte 24. `5px` gives (5px, 5px) and `5px 2px` gives (5px, 2px). A third number is
            // refused by the count above.
            if (st.spacing_taken == 0) c.put(s, &v.number, 24);
            c.put(s, &v.number, 24, 24);
            c.mark(s, kind::SPACING);
            st.spacing_taken += 1;
            return true;
        }
        case Form::CAPTION_SIDE:
            return keyword(c, s, v, kind::POSITION_KEYWORD,
                           std::array<Pair, 4>{{{kw::TOP, place::TOP},
                                                {kw::BOTTOM, place::BOTTOM},
                                                {kw::LEFT, place::LEFT},
                                                {kw::RIGHT, place::RIGHT}}});
        case Form::CLEAR:
            return keyword(c, s, v, kind::CLEAR, std::array<Pair, 3>{{{kw::LEFT, 1}, {kw::RIGHT, 2}, {kw::BOTH, 3}}}) ||
                   kind_keyword(c, s, v, kw::NONE, kind::NONE);
        case Form::CLIP:
            return clip(c, s, v);
        case Form::DIRECTION:
            // The two directions are stored under different kinds, so a reader can recognise rtl
            // by the kind alone.
            return keyword(c, s, v, kind::FONT_KEYWORD, std::array<Pair, 1>{{{kw::LTR, 1}}}) ||
                   keyword(c, s, v, kind::RTL, std::array<Pair, 1>{{{kw::RTL, 2}}});
        case Form::DISPLAY:
            return keyword(c, s, v, kind::DISPLAY, DISPLAYS) || kind_keyword(c, s, v, kw::NONE, kind::NONE);
        case Form::EMPTY_CELLS:
            return keyword(c, s, v, kind::TABLE_KEYWORD, std::array<Pair, 2>{{{kw::SHOW, 5}, {kw::HIDE, 6}}});
        case Form::FLOAT:
            return keyword(c, s, v, kind::FLOAT, std::array<Pair, 2>{{{kw::LEFT, 1}, {kw::RIGHT, 2}}}) ||
                   kind_keyword(c, s, v, kw::NONE, kind::NONE);
        case Form::OVERFLOW:
            return keyword(c, s, v, kind::OVERFLOW,
                           std::array<Pair, 3>{{{kw::VISIBLE, 1}, {kw::HIDDEN, 2}, {kw::SCROLL, 3}}}) ||
                   kind_keyword(c, s, v, kw::AUTO, kind::AUTO);
        case Form::POSITION:
            return keyword(c, s, v, kind::POSITION_KEYWORD,
                           std::array<Pair, 4>{{{kw::STATIC, place::STATIC},
                                                {kw::RELATIVE, place::RELATIVE},
                                                {kw::ABSOLUTE, place::ABSOLUTE},
                                                {kw::FIXED, place::FIXED}}});
        case Form::TABLE_LAYOUT:
            return keyword(c, s, v, kind::POSITION_KEYWORD, std::array<Pair, 1>{{{kw::FIXED, place::FIXED}}}) ||
                   kind_keyword(c, s, v, kw::AUTO, kind::AUTO);
        case Form::VISIBILITY:
            return keyword(c, s, v, kind::TABLE_KEYWORD,
                           std::array<Pair, 3>{{{kw::VISIBLE, 1}, {kw::HIDDEN, 2}, {kw::COLLAPSE, 3}}});
        default:
            return false;
    }
}

// The font: family, size, stretch, style, variant, weight.
bool font_form(Ctx& c, Form f, std::uint32_t s, const CssValue& v) {
    switch (f) {
        case Form::FAMILY:
            return font_family(c, s, v);
        case Form::FONT_SIZE:
            return number(c, s, v) || keyword(c, s, v, kind::SIZE_KEYWORD, SIZES);
        case Form::STRETCH:
            return keyword(c, s, v, kind::SIZE_KEYWORD, STRETCHES) || kind_keyword(c, s, v, kw::NORMAL, kind::NORMAL);
        case Form::FONT_STYLE:
            return keyword(
                       c, s, v, kind::FONT_KEYWORD,
                       std::array<Pair, 2>{{{kw::ITALIC, font_style::ITALIC}, {kw::OBLIQUE, font_style::OBLIQUE}}}) ||
                   kind_keyword(c, s, v, kw::NORMAL, kind::NORMAL);
        case Form::VARIANT:
            return keyword(c, s, v, kind::FONT_KEYWORD,
                           std::array<Pair, 1>{{{kw::SMALL_CAPS, font_variant::SMALL_CAPS}}}) ||
                   kind_keyword(c, s, v, kw::NORMAL, kind::NORMAL);
        case Form::WEIGHT:
            if (v.event == event::NUMBER) {
                // A number that is no valid weight is refused and leaves the slot alone, with no
                // rounding to the nearest hundred.
                if (!weight_number(v.number)) return false;
                // Hundreds become consecutive codes above WEIGHT_BASE: 100 is stored as
                // WEIGHT_BASE + 1 and 700 as WEIGHT_BASE + 7.
                c.set_u32(s, v.number.integer / 100 + font_weight::WEIGHT_BASE, kind::FONT_KEYWORD);
                return true;
            }
            return keyword(c, s, v, kind::FONT_KEYWORD,
                           std::array<Pair, 3>{{{kw::BOLD, font_weight::BOLD},
                                                {kw::BOLDER, font_weight::BOLDER},
                                                {kw::LIGHTER, font_weight::LIGHTER}}}) ||
                   kind_keyword(c, s, v, kw::NORMAL, kind::NORMAL);
        default:
            return false;
    }
}

// Text: alignment, decoration, shadow, transform, white space, generated content.
bool text_form(Ctx& c, Form f, std::uint32_t s, const CssValue& v) {
    switch (f) {
        case Form::QUOTES:
            return quotes(c, s, v);
        case Form::TEXT_ALIGN:
            // The property also accepts a string to align on. It is stored as a text, and the kind
            // TEXT sets it apart from the ALIGN keywords.
            if (v.event == event::STRING) return text_value(c, s, v.text, kind::TEXT), true;
            return keyword(c, s, v, kind::ALIGN,
                           std::array<Pair, 4>{{{kw::LEFT, text_align::LEFT},
                                                {kw::RIGHT, text_align::RIGHT},
                                                {kw::CENTER, text_align::CENTER},
                                                {kw::JUSTIFY, text_align::JUSTIFY}}});
        case Form::DECORATION:
            // Later words add their bits to what is in the slot, so the start of a declaration has
            // to clear it. Otherwise `underline` after an earlier `overline` rule would yield both
            // lines.
            if (v.event == event::START) {
                c.put_u32(s, 0);
                return false;
            }
            if (v.event == event::IDENTIFIER) {
                std::uint32_t bit = 0;
                if (v.keyword == kw::UNDERLINE) bit = decoration::UNDERLINE;
                if (v.keyword == kw::OVERLINE) bit = decoration::OVERLINE;
                if (v.keyword == kw::LINE_THROUGH) bit = decoration::LINE_THROUGH;
                if (v.keyword == kw::BLINK) bit = decoration::BLINK;
                if (bit != 0) {
                    // Reads the bits back and adds one, so `underline overline` ends with both set
                    // in either order, and a repeated word changes nothing.
                    c.set_u32(s, c.get_u32(s) | bit, kind::DECORATION);
                    return true;
                }
            }
            return kind_keyword(c, s, v, kw::NONE, kind::NONE);
        case Form::SHADOW:
            return text_shadow(c, s, v);
        case Form::TRANSFORM:
            return keyword(c, s, v, kind::TRANSFORM,
                           std::array<Pair, 3>{{{kw::CAPITALIZE, text_transform::CAPITALIZE},
                                                {kw::UPPERCASE, text_transform::UPPERCASE},
                                                {kw::LOWERCASE, text_transform::LOWERCASE}}}) ||
                   kind_keyword(c, s, v, kw::NONE, kind::NONE);
        case Form::BIDI:
            return keyword(c, s, v, kind::BIDI, std::array<Pair, 2>{{{kw::EMBED, 1}, {kw::BIDI_OVERRIDE, 2}}}) ||
                   kind_keyword(c, s, v, kw::NORMAL, kind::NORMAL);
        case Form::VERTICAL:
            return number(c, s, v) || keyword(c, s, v, kind::VERTICAL, VERTICALS);
        case Form::WHITE_SPACE:
            // pre-wrap and pre-line came after the keyword list: they arrive
            // as names it does not hold.
            if (v.event == event::IDENTIFIER && v.keyword == 0) {
                if (ascii::equal_folded(v.text, "pre-wrap"))
                    return c.set_u32(s, white_space::PRE_WRAP, kind::WHITE_SPACE), true;
                if (ascii::equal_folded(v.text, "pre-line"))
                    return c.set_u32(s, white_space::PRE_LINE, kind::WHITE_SPACE), true;
            }
            return keyword(c, s, v, kind::WHITE_SPACE,
                           std::array<Pair, 2>{{{kw::PRE, white_space::PRE}, {kw::NOWRAP, white_space::NOWRAP}}}) ||
                   kind_keyword(c, s, v, kw::NORMAL, kind::NORMAL);
        case Form::CONTENT:
            return content(c, s, v);
        case Form::COUNTERS:
            return counters(c, s, v);
        default:
            return false;
    }
}

// One form on one slot; answers whether the value was taken.
bool slot_value(Ctx& c, Form f, std::uint32_t s, const CssValue& v) {
    // Handled ahead of the forms because every property accepts inherit. The three font forms
    // named here store it as NORMAL; the other forms get the kind INHERIT.
    if (is_ident(v, kw::INHERIT)) {
        c.mark(s, (f == Form::STRETCH || f == Form::FONT_STYLE || f == Form::VARIANT) ? kind::NORMAL : kind::INHERIT);
        return true;
    }
    switch (f) {
        case Form::LENGTH_AUTO:
        case Form::LENGTH:
        case Form::LENGTH_NONE:
        case Form::LENGTH_NORMAL:
        case Form::BORDER_COLOUR:
        case Form::COLOUR:
        case Form::OUTLINE_COLOUR:
        case Form::BORDER_STYLE:
        case Form::BORDER_WIDTH:
            return box_form(c, f, s, v);
        case Form::BG_ATTACHMENT:
        case Form::URI_NONE:
        case Form::LIST_IMAGE:
        case Form::BG_POSITION:
        case Form::BG_REPEAT:
        case Form::LIST_POSITION:
        case Form::LIST_TYPE:
            return background_list_form(c, f, s, v);
        case Form::COLLAPSE:
        case Form::SPACING:
        case Form::CAPTION_SIDE:
        case Form::CLEAR:
        case Form::CLIP:
        case Form::DIRECTION:
        case Form::DISPLAY:
        case Form::EMPTY_CELLS:
        case Form::FLOAT:
        case Form::OVERFLOW:
        case Form::POSITION:
        case Form::TABLE_LAYOUT:
        case Form::VISIBILITY:
            return layout_form(c, f, s, v);
        case Form::FAMILY:
        case Form::FONT_SIZE:
        case Form::STRETCH:
        case Form::FONT_STYLE:
        case Form::VARIANT:
        case Form::WEIGHT:
            return font_form(c, f, s, v);
        case Form::QUOTES:
        case Form::TEXT_ALIGN:
        case Form::DECORATION:
        case Form::SHADOW:
        case Form::TRANSFORM:
        case Form::BIDI:
        case Form::VERTICAL:
        case Form::WHITE_SPACE:
        case Form::CONTENT:
        case Form::COUNTERS:
            return text_form(c, f, s, v);
    }
    return false;
}

//-----------------------------------------------------------------------------
// [SECTION] Shorthands: four sides and font
//-----------------------------------------------------------------------------

bool is_term(const CssValue& v) {
    // Lets through the events that carry a value. Start, end, operator and function events would
    // otherwise be offered to a form as if they were one of the four sides.
    return v.event == event::NUMBER || v.event == event::COLOUR || v.event == event::STRING ||
           v.event == event::IDENTIFIER || v.event == event::URI;
}

// A four-side shorthand: value n goes to side n; the first is copied to all
// sides, the second to the left as well.
void four_sides(Ctx& c, Form f, std::uint32_t first, std::uint32_t& counter, const CssValue& v) {
    // Sides lie in consecutive slots in the order top, right, bottom, left. Take `1px 2px 3px`:
    // the first term gives 1 1 1 1, the second sets right and left for 1 2 1 2, and the third sets
    // the bottom for 1 2 3 2. A fourth would set the left. The caller supplies the counter, since
    // it must outlive this event.
    if (v.event == event::IMPORTANT) {
        for (std::uint32_t i = 0; i < 4; ++i) c.important(first + i);
        return;
    }
    if (!is_term(v) || counter >= 4) return;
    const std::uint32_t s = first + counter;
    // A refused term does not advance the counter. The border shorthand depends on this: it offers
    // each term to width, colour and style, and a colour must not use up a place among the widths.
    if (!slot_value(c, f, s, v)) return;
    auto copy = [&](std::uint32_t to) {
        if (to >= c.e.slot_count) return;
        // The kind is set before the bytes are copied because mark also calls keep_slot for the
        // target. The copy writes to the block directly, not through put, so it reports the
        // changed range itself. It uses the source's size for both, which holds because the four
        // slots of a group take the same values.
        c.mark(to, c.e.block.kinds[s]);
        std::memcpy(c.e.block.values.data() + SLOT_PLACES[to].offset, c.e.block.values.data() + SLOT_PLACES[s].offset,
                    SLOT_PLACES[s].size);
        c.e.changed.values(SLOT_PLACES[to].offset, SLOT_PLACES[s].size);
    };
    if (counter == 0)
        for (std::uint32_t i = 1; i < 4; ++i) copy(first + i);
    if (counter == 1) copy(first + 3);
    counter += 1;
}

// A simple property: its form and slot.
void simple(Ctx& c, Form f, std::uint32_t s, const CssValue& v) {
    if (v.event == event::IMPORTANT)
        c.important(s);
    else
        slot_value(c, f, s, v);
}

// The font shorthand. START puts the longhands it lists at their initial values, and the terms
// then overwrite single ones. Terms have no fixed position here, so each is placed by its type and
// keyword: weights and sizes are told apart by weight_number, and an identifier nobody else claims
// is a family name.
void font(Ctx& c, const CssValue& v) {
    ValueState& st = c.e.value_state;
    switch (v.event) {
        case event::START:
            // Opens the family list that later terms append to. The mark after it makes the slot
            // NORMAL until the first family turns it into a LIST.
            c.list_start(slot::FONT_FAMILY);
            c.mark(slot::FONT_FAMILY, kind::NORMAL);
            for (std::uint32_t s :
                 {slot::FONT_STYLE, slot::FONT_VARIANT, slot::FONT_WEIGHT, slot::FONT_STRETCH, slot::LINE_HEIGHT})
                c.mark(s, kind::NORMAL);
            c.set_u32(slot::FONT_SIZE, 14, kind::SIZE_KEYWORD);
            c.mark(slot::FONT_SIZE_ADJUST, kind::NONE);
            return;
        case event::NUMBER:
            // After the size, or after a slash, numbers no longer count as weight or size.
            if (st.font_size_taken) return;
            // The weight is tried first. In `700 12px` the 700 goes to the weight and 12px, which
            // has a unit, to the size. A bare 700 is thus not read as a size.
            if (weight_number(v.number)) {
                slot_value(c, Form::WEIGHT, slot::FONT_WEIGHT, v);
            } else {
                c.set_number(slot::FONT_SIZE, v.number);
                st.font_size_taken = true;
            }
            return;
        case event::OPERATOR:
            // A size given as a keyword does not set the flag, so the slash does. In `medium/1.5`
            // the 1.5 would otherwise replace the size medium.
            if (v.op == lex::OPERATOR_SLASH) st.font_size_taken = true;
            return;
        case event::IDENTIFIER:
            switch (v.keyword) {
                case kw::INHERIT:
                case kw::NORMAL:
                    return;
                case kw::ITALIC:
                case kw::OBLIQUE:
                    slot_value(c, Form::FONT_STYLE, slot::FONT_STYLE, v);
                    return;
                case kw::SMALL_CAPS:
                    slot_value(c, Form::VARIANT, slot::FONT_VARIANT, v);
                    return;
                case kw::BOLD:
                case kw::BOLDER:
                case kw::LIGHTER:
                    slot_value(c, Form::WEIGHT, slot::FONT_WEIGHT, v);
                    return;
                default:
                    // Size names are tried before families, so `large` sets the size and is not
                    // added to the family list.
                    if (keyword(c, slot::FONT_SIZE, v, kind::SIZE_KEYWORD, SIZES)) return;
                    font_family(c, slot::FONT_FAMILY, v);
                    return;
            }
        case event::STRING:
            font_family(c, slot::FONT_FAMILY, v);
            return;
        default:
            return;
    }
}

//-----------------------------------------------------------------------------
// [SECTION] The setters by property and applying a value
//-----------------------------------------------------------------------------

enum class Shape : std::uint8_t { NONE, SIMPLE, FOUR, SIDE, BORDER, BACKGROUND, OUTLINE, LIST_STYLE, FONT };

// Says how a property handles its events. For SIMPLE and FOUR, slot is the slot itself or the
// first of four; for SIDE it is the side's number from 0 to 3, added to the border slots. The
// other shapes name their slots in apply_value and ignore both fields. A default-made entry has
// the shape NONE and accepts nothing.
struct Setter {
    Shape shape = Shape::NONE;
    Form form = Form::LENGTH;
    std::uint8_t slot = 0;
};

// Ties a setter to a property name, so the table below does not depend on the numbering of the
// ids.
struct Named {
    std::string_view name;
    Setter setter;
};

// The offsets + 1, + 2 and + 3 follow the order right, bottom, left after the top. They have to
// agree with four_sides, which fills the same slots by counting up from the first, or `margin` and
// `margin-left` would write different sides.
constexpr Named SETTERS[] = {
    {"background", {Shape::BACKGROUND}},
    {"background-attachment", {Shape::SIMPLE, Form::BG_ATTACHMENT, slot::BACKGROUND_ATTACHMENT}},
    {"background-color", {Shape::SIMPLE, Form::BORDER_COLOUR, slot::BACKGROUND_COLOR}},
    {"background-image", {Shape::SIMPLE, Form::URI_NONE, slot::BACKGROUND_IMAGE}},
    {"background-position", {Shape::SIMPLE, Form::BG_POSITION, slot::BACKGROUND_POSITION}},
    {"background-repeat", {Shape::SIMPLE, Form::BG_REPEAT, slot::BACKGROUND_REPEAT}},
    {"border", {Shape::BORDER}},
    {"border-top", {Shape::SIDE, Form::LENGTH, 0}},
    {"border-right", {Shape::SIDE, Form::LENGTH, 1}},
    {"border-bottom", {Shape::SIDE, Form::LENGTH, 2}},
    {"border-left", {Shape::SIDE, Form::LENGTH, 3}},
    {"border-top-color", {Shape::SIMPLE, Form::BORDER_COLOUR, slot::BORDER_COLOR}},
    {"border-right-color", {Shape::SIMPLE, Form::BORDER_COLOUR, slot::BORDER_COLOR + 1}},
    {"border-bottom-color", {Shape::SIMPLE, Form::BORDER_COLOUR, slot::BORDER_COLOR + 2}},
    {"border-left-color", {Shape::SIMPLE, Form::BORDER_COLOUR, slot::BORDER_COLOR + 3}},
    {"border-top-style", {Shape::SIMPLE, Form::BORDER_STYLE, slot::BORDER_STYLE}},
    {"border-right-style", {Shape::SIMPLE, Form::BORDER_STYLE, slot::BORDER_STYLE + 1}},
    {"border-bottom-style", {Shape::SIMPLE, Form::BORDER_STYLE, slot::BORDER_STYLE + 2}},
    {"border-left-style", {Shape::SIMPLE, Form::BORDER_STYLE, slot::BORDER_STYLE + 3}},
    {"border-top-width", {Shape::SIMPLE, Form::BORDER_WIDTH, slot::BORDER_WIDTH}},
    {"border-right-width", {Shape::SIMPLE, Form::BORDER_WIDTH, slot::BORDER_WIDTH + 1}},
    {"border-bottom-width", {Shape::SIMPLE, Form::BORDER_WIDTH, slot::BORDER_WIDTH + 2}},
    {"border-left-width", {Shape::SIMPLE, Form::BORDER_WIDTH, slot::BORDER_WIDTH + 3}},
    {"border-collapse", {Shape::SIMPLE, Form::COLLAPSE, slot::BORDER_COLLAPSE}},
    {"border-color", {Shape::FOUR, Form::BORDER_COLOUR, slot::BORDER_COLOR}},
    {"border-style", {Shape::FOUR, Form::BORDER_STYLE, slot::BORDER_STYLE}},
    {"border-width", {Shape::FOUR, Form::BORDER_WIDTH, slot::BORDER_WIDTH}},
    {"border-spacing", {Shape::SIMPLE, Form::SPACING, slot::BORDER_SPACING}},
    {"top", {Shape::SIMPLE, Form::LENGTH_AUTO, slot::TOP}},
    {"right", {Shape::SIMPLE, Form::LENGTH_AUTO, slot::RIGHT}},
    {"bottom", {Shape::SIMPLE, Form::LENGTH_AUTO, slot::BOTTOM}},
    {"left", {Shape::SIMPLE, Form::LENGTH_AUTO, slot::LEFT}},
    {"caption-side", {Shape::SIMPLE, Form::CAPTION_SIDE, slot::CAPTION_SIDE}},
    {"clear", {Shape::SIMPLE, Form::CLEAR, slot::CLEAR}},
    {"clip", {Shape::SIMPLE, Form::CLIP, slot::CLIP}},
    {"color", {Shape::SIMPLE, Form::COLOUR, slot::COLOR}},
    {"content", {Shape::SIMPLE, Form::CONTENT, slot::CONTENT}},
    {"counter-increment", {Shape::SIMPLE, Form::COUNTERS, slot::COUNTER_INCREMENT}},
    {"counter-reset", {Shape::SIMPLE, Form::COUNTERS, slot::COUNTER_RESET}},
    {"direction", {Shape::SIMPLE, Form::DIRECTION, slot::DIRECTION}},
    {"display", {Shape::SIMPLE, Form::DISPLAY, slot::DISPLAY}},
    {"empty-cells", {Shape::SIMPLE, Form::EMPTY_CELLS, slot::EMPTY_CELLS}},
    {"float", {Shape::SIMPLE, Form::FLOAT, slot::FLOAT}},
    {"font", {Shape::FONT}},
    {"font-family", {Shape::SIMPLE, Form::FAMILY, slot::FONT_FAMILY}},
    {"font-size", {Shape::SIMPLE, Form::FONT_SIZE, slot::FONT_SIZE}},
    {"font-size-adjust", {Shape::SIMPLE, Form::LENGTH_NONE, slot::FONT_SIZE_ADJUST}},
    {"font-stretch", {Shape::SIMPLE, Form::STRETCH, slot::FONT_STRETCH}},
    {"font-style", {Shape::SIMPLE, Form::FONT_STYLE, slot::FONT_STYLE}},
    {"font-variant", {Shape::SIMPLE, Form::VARIANT, slot::FONT_VARIANT}},
    {"font-weight", {Shape::SIMPLE, Form::WEIGHT, slot::FONT_WEIGHT}},
    {"width", {Shape::SIMPLE, Form::LENGTH_AUTO, slot::WIDTH}},
    {"height", {Shape::SIMPLE, Form::LENGTH_AUTO, slot::HEIGHT}},
    {"min-width", {Shape::SIMPLE, Form::LENGTH, slot::MIN_WIDTH}},
    {"min-height", {Shape::SIMPLE, Form::LENGTH, slot::MIN_HEIGHT}},
    {"max-width", {Shape::SIMPLE, Form::LENGTH_NONE, slot::MAX_WIDTH}},
    {"max-height", {Shape::SIMPLE, Form::LENGTH_NONE, slot::MAX_HEIGHT}},
    {"letter-spacing", {Shape::SIMPLE, Form::LENGTH_NORMAL, slot::LETTER_SPACING}},
    {"word-spacing", {Shape::SIMPLE, Form::LENGTH_NORMAL, slot::WORD_SPACING}},
    {"line-height", {Shape::SIMPLE, Form::LENGTH_NORMAL, slot::LINE_HEIGHT}},
    {"list-style", {Shape::LIST_STYLE}},
    {"list-style-image", {Shape::SIMPLE, Form::LIST_IMAGE, slot::LIST_STYLE_IMAGE}},
    {"list-style-position", {Shape::SIMPLE, Form::LIST_POSITION, slot::LIST_STYLE_POSITION}},
    {"list-style-type", {Shape::SIMPLE, Form::LIST_TYPE, slot::LIST_STYLE_TYPE}},
    {"margin", {Shape::FOUR, Form::LENGTH_AUTO, slot::MARGIN}},
    {"margin-top", {Shape::SIMPLE, Form::LENGTH_AUTO, slot::MARGIN}},
    {"margin-right", {Shape::SIMPLE, Form::LENGTH_AUTO, slot::MARGIN + 1}},
    {"margin-bottom", {Shape::SIMPLE, Form::LENGTH_AUTO, slot::MARGIN + 2}},
    {"margin-left", {Shape::SIMPLE, Form::LENGTH_AUTO, slot::MARGIN + 3}},
    {"marker-offset", {Shape::SIMPLE, Form::LENGTH_AUTO, slot::MARKER_OFFSET}},
    {"outline", {Shape::OUTLINE}},
    {"outline-color", {Shape::SIMPLE, Form::OUTLINE_COLOUR, slot::OUTLINE_COLOR}},
    {"outline-style", {Shape::SIMPLE, Form::BORDER_STYLE, slot::OUTLINE_STYLE}},
    {"outline-width", {Shape::SIMPLE, Form::BORDER_WIDTH, slot::OUTLINE_WIDTH}},
    {"overflow", {Shape::SIMPLE, Form::OVERFLOW, slot::OVERFLOW}},
    {"padding", {Shape::FOUR, Form::LENGTH, slot::PADDING}},
    {"padding-top", {Shape::SIMPLE, Form::LENGTH, slot::PADDING}},
    {"padding-right", {Shape::SIMPLE, Form::LENGTH, slot::PADDING + 1}},
    {"padding-bottom", {Shape::SIMPLE, Form::LENGTH, slot::PADDING + 2}},
    {"padding-left", {Shape::SIMPLE, Form::LENGTH, slot::PADDING + 3}},
    {"position", {Shape::SIMPLE, Form::POSITION, slot::POSITION}},
    {"quotes", {Shape::SIMPLE, Form::QUOTES, slot::QUOTES}},
    {"table-layout", {Shape::SIMPLE, Form::TABLE_LAYOUT, slot::TABLE_LAYOUT}},
    {"text-align", {Shape::SIMPLE, Form::TEXT_ALIGN, slot::TEXT_ALIGN}},
    {"text-decoration", {Shape::SIMPLE, Form::DECORATION, slot::TEXT_DECORATION}},
    {"text-indent", {Shape::SIMPLE, Form::LENGTH, slot::TEXT_INDENT}},
    {"text-shadow", {Shape::SIMPLE, Form::SHADOW, slot::TEXT_SHADOW}},
    {"text-transform", {Shape::SIMPLE, Form::TRANSFORM, slot::TEXT_TRANSFORM}},
    {"unicode-bidi", {Shape::SIMPLE, Form::BIDI, slot::UNICODE_BIDI}},
    {"vertical-align", {Shape::SIMPLE, Form::VERTICAL, slot::VERTICAL_ALIGN}},
    {"visibility", {Shape::SIMPLE, Form::VISIBILITY, slot::VISIBILITY}},
    {"white-space", {Shape::SIMPLE, Form::WHITE_SPACE, slot::WHITE_SPACE}},
    {"z-index", {Shape::SIMPLE, Form::LENGTH_AUTO, slot::Z_INDEX}},
};

// Setters by PropertyId.
const std::array<Setter, 123>& setters() {
    // Built at the first call and kept for the rest of the program; the language makes this
    // initialisation run once even with several threads. The names are resolved to ids here, so
    // applying a value needs just an index.
    static const std::array<Setter, 123> table = [] {
        std::array<Setter, 123> t{};
        // The index is not checked, so each name must have an id below 123. A larger id needs a
        // larger table and a new upper bound in apply_value and plain_setter. Ids without a name
        // in the list keep the shape NONE.
        for (const Named& n : SETTERS) t[property_id(n.name)] = n.setter;
        return t;
    }();
    return table;
}

}  // namespace

// Handles one event of the current property's declaration. It is called for the start, the terms,
// the end and the importance mark, and progress between these calls is kept in e.value_state. That
// state has to be fresh at the start of a declaration, since it is not reset here. A term nobody
// accepts is no error; the result reports failed stream writes.
std::expected<void, engine::Status> apply_value(cascade::StyleEngine& e, const CssValue& v) {
    const std::uint32_t id = e.current_property;
    // Keeps the index inside the 123 entries of the table; ids outside 2 to 122 are ignored
    // without an error.
    if (id < 2 || id > 122) return {};
    const Setter& set = setters()[id];
    Ctx c{e};
    ValueState& st = e.value_state;
    switch (set.shape) {
        case Shape::NONE:
            return {};
        case Shape::SIMPLE:
            simple(c, set.form, set.slot, v);
            break;
        case Shape::FOUR:
            four_sides(c, set.form, set.slot, st.counters[0], v);
            break;
        case Shape::SIDE:
            // Every term is offered to all three forms, and the grammars do not overlap: a number
            // or thin fits the width, a colour the colour, solid or none the style. So the parts
            // may come in any order. The word inherit is taken by all three.
            simple(c, Form::BORDER_WIDTH, slot::BORDER_WIDTH + set.slot, v);
            simple(c, Form::BORDER_COLOUR, slot::BORDER_COLOR + set.slot, v);
            simple(c, Form::BORDER_STYLE, slot::BORDER_STYLE + set.slot, v);
            break;
        case Shape::BORDER:
            // The three groups need separate counters, since each term advances only the group
            // that takes it. With a single value per group the first-term copy in four_sides puts
            // it on all four sides.
            four_sides(c, Form::BORDER_WIDTH, slot::BORDER_WIDTH, st.counters[0], v);
            four_sides(c, Form::BORDER_COLOUR, slot::BORDER_COLOR, st.counters[1], v);
            four_sides(c, Form::BORDER_STYLE, slot::BORDER_STYLE, st.counters[2], v);
            break;
        case Shape::BACKGROUND:
            if (v.event == event::START) break;  // nothing is reset
            simple(c, Form::BORDER_COLOUR, slot::BACKGROUND_COLOR, v);
            simple(c, Form::URI_NONE, slot::BACKGROUND_IMAGE, v);
            simple(c, Form::BG_POSITION, slot::BACKGROUND_POSITION, v);
            // Attachment and repeat accept identifiers alone, so other terms are not offered to
            // them. The importance event is let through because simple turns it into the flag on
            // their slots.
            if (v.event == event::IDENTIFIER || v.event == event::IMPORTANT) {
                simple(c, Form::BG_ATTACHMENT, slot::BACKGROUND_ATTACHMENT, v);
                simple(c, Form::BG_REPEAT, slot::BACKGROUND_REPEAT, v);
            }
            break;
        case Shape::OUTLINE:
            simple(c, Form::OUTLINE_COLOUR, slot::OUTLINE_COLOR, v);
            simple(c, Form::BORDER_STYLE, slot::OUTLINE_STYLE, v);
            simple(c, Form::BORDER_WIDTH, slot::OUTLINE_WIDTH, v);
            break;
        case Shape::LIST_STYLE:
            simple(c, Form::LIST_TYPE, slot::LIST_STYLE_TYPE, v);
            // Identifiers are not offered to the image, so `none` here sets the type and leaves
            // the image as it was. A URI is refused by the type and taken by the image.
            if (v.event != event::IDENTIFIER) {
                simple(c, Form::LIST_IMAGE, slot::LIST_STYLE_IMAGE, v);
            } else if (v.keyword == kw::INHERIT) {
                // The type slot has already taken inherit through slot_value above; these two
                // lines bring the other parts along.
                c.mark(slot::LIST_STYLE_IMAGE, kind::INHERIT);
                c.mark(slot::LIST_STYLE_POSITION, kind::INHERIT);
            } else {
                slot_value(c, Form::LIST_POSITION, slot::LIST_STYLE_POSITION, v);
            }
            break;
        case Shape::FONT:
            font(c, v);
            break;
    }
    return c.status;
}

namespace {

// The forms that store any number as it is, and nothing else for a number.
bool takes_any_number(Form f) {
    switch (f) {
        case Form::LENGTH_AUTO:
        case Form::LENGTH:
        case Form::LENGTH_NONE:
        case Form::LENGTH_NORMAL:
        case Form::BORDER_WIDTH:
        case Form::FONT_SIZE:
        case Form::VERTICAL:
            return true;
        default:
            return false;
    }
}

}  // namespace

// Describes the shortcut for a property: whether its terms suffice without start and end events,
// the slot that takes a colour directly, and the slot that takes a number directly. SLOT_COUNT
// stands for no such slot. For `color` this gives (true, COLOR, SLOT_COUNT), for `margin-top`
// (true, SLOT_COUNT, MARGIN). Four-side properties and the font get the empty answer, as one term
// there can change several slots.
PlainSetter plain_setter(std::uint32_t id) {
    if (id < 2 || id > 122) return {};
    const Setter& set = setters()[id];
    // A border side and the outline hand each term to three box forms, of
    // which only the colour form takes a colour and the width a number.
    if (set.shape == Shape::SIDE) return {true, slot::BORDER_COLOR + set.slot, slot::BORDER_WIDTH + set.slot};
    if (set.shape == Shape::OUTLINE) return {true, slot::OUTLINE_COLOR, slot::OUTLINE_WIDTH};
    // The background shorthand keeps state for its position, but a colour
    // term goes to its colour alone, whatever came before it.
    if (set.shape == Shape::BACKGROUND) return {false, slot::BACKGROUND_COLOR, SLOT_COUNT};
    if (set.shape != Shape::SIMPLE || !reads_only_terms(set.form)) return {};
    // These forms try a colour first and take any colour as it is.
    const bool colour = set.form == Form::COLOUR || set.form == Form::BORDER_COLOUR || set.form == Form::OUTLINE_COLOUR;
    return {true, colour ? set.slot : SLOT_COUNT, takes_any_number(set.form) ? set.slot : SLOT_COUNT};
}

// Stores a colour as the colour forms would, without building an event. The slot should be the
// colour slot plain_setter gave for the property. No status is returned, since nothing is appended
// to a stream.
void set_plain_colour(cascade::StyleEngine& e, std::uint32_t slot, const std::array<std::uint8_t, 3>& rgb) {
    Ctx c{e};
    c.set_rgb(slot, rgb);
}

// The counterpart for numbers, with the same effect as the number step of the forms. The slot
// should be the number slot from plain_setter, which has made sure that the form takes any number
// unchanged; no check of range or unit happens here.
void set_plain_number(cascade::StyleEngine& e, std::uint32_t slot, const CssNumber& n) {
    Ctx c{e};
    c.set_number(slot, n);
}

}  // namespace folivex::css::values
