// The property and value keyword vocabularies, the slot layout of a style
// block, the initial values, the value streams and the colour readers.
//
// Index of this file:
// [SECTION] Property names and value keywords
// [SECTION] Name lookup, the slot layout and value lengths by kind
// [SECTION] Initial values and value streams
// [SECTION] Colours and keyword codes
#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/css/values/values.hpp"
#include "engine/error.hpp"
#include "engine/html/html.hpp"
#include "platform/base/ascii.hpp"
#include "platform/base/fault.hpp"

namespace folivex::css::values {

//-----------------------------------------------------------------------------
// [SECTION] Property names and value keywords
//-----------------------------------------------------------------------------

const std::array<std::string_view, 122> PROPERTY_NAMES = {
    "azimuth",
    "background",
    "background-attachment",
    "background-color",
    "background-image",
    "background-position",
    "background-repeat",
    "border",
    "border-bottom",
    "border-bottom-color",
    "border-bottom-style",
    "border-bottom-width",
    "border-collapse",
    "border-color",
    "border-left",
    "border-left-color",
    "border-left-style",
    "border-left-width",
    "border-right",
    "border-right-color",
    "border-right-style",
    "border-right-width",
    "border-spacing",
    "border-style",
    "border-top",
    "border-top-color",
    "border-top-style",
    "border-top-width",
    "border-width",
    "bottom",
    "caption-side",
    "clear",
    "clip",
    "color",
    "content",
    "counter-increment",
    "counter-reset",
    "cue",
    "cue-after",
    "cue-before",
    "cursor",
    "direction",
    "display",
    "elevation",
    "empty-cells",
    "float",
    "font",
    "font-family",
    "font-size",
    "font-size-adjust",
    "font-stretch",
    "font-style",
    "font-variant",
    "font-weight",
    "height",
    "left",
    "letter-spacing",
    "line-height",
    "list-style",
    "list-style-image",
    "list-style-position",
    "list-style-type",
    "margin",
    "margin-bottom",
    "margin-left",
    "margin-right",
    "margin-top",
    "marker-offset",
    "marks",
    "max-height",
    "max-width",
    "min-height",
    "min-width",
    "orphans",
    "outline",
    "outline-color",
    "outline-style",
    "outline-width",
    "overflow",
    "padding",
    "padding-bottom",
    "padding-left",
    "padding-right",
    "padding-top",
    "page",
    "page-break-after",
    "page-break-before",
    "page-break-inside",
    "pause",
    "pause-after",
    "pause-before",
    "pitch",
    "pitch-range",
    "play-during",
    "position",
    "quotes",
    "richness",
    "right",
    "size",
    "speak",
    "speak-header",
    "speak-numeral",
    "speak-punctuation",
    "speech-rate",
    "stress",
    "table-layout",
    "text-align",
    "text-decoration",
    "text-indent",
    "text-shadow",
    "text-transform",
    "top",
    "unicode-bidi",
    "vertical-align",
    "visibility",
    "voice-family",
    "volume",
    "white-space",
    "widows",
    "width",
    "word-spacing",
    "z-index",
};

// A name's place here, counted from one, is the number value_keyword returns: "above" is 1,
// "absolute" 2, "aqua" 8. A name put in the middle therefore renumbers those after it, and code
// that holds such numbers has to move with it. The mixed capitals of names like "ActiveBorder"
// don't matter to the lookup, which folds both sides to lower case.
const std::array<std::string_view, 250> VALUE_KEYWORDS = {
    "above",
    "absolute",
    "ActiveBorder",
    "ActiveCaption",
    "all",
    "always",
    "AppWorkspace",
    "aqua",
    "armenian",
    "attr",
    "aural",
    "auto",
    "avoid",
    "Background",
    "baseline",
    "behind",
    "below",
    "bidi-override",
    "black",
    "blink",
    "block",
    "blue",
    "bold",
    "bolder",
    "both",
    "bottom",
    "braille",
    "ButtonFace",
    "ButtonHighlight",
    "ButtonShadow",
    "ButtonText",
    "capitalize",
    "caption",
    "CaptionText",
    "center",
    "center-left",
    "center-right",
    "child",
    "circle",
    "cjk-ideographic",
    "close-quote",
    "code",
    "collapse",
    "compact",
    "condensed",
    "continuous",
    "counter",
    "counters",
    "crop",
    "cross",
    "crosshair",
    "cursive",
    "dashed",
    "decimal",
    "decimal-leading-zero",
    "default",
    "digits",
    "disc",
    "dotted",
    "double",
    "e-resize",
    "embed",
    "embossed",
    "expanded",
    "extra-condensed",
    "extra-expanded",
    "fantasy",
    "far-left",
    "far-right",
    "fast",
    "faster",
    "female",
    "fixed",
    "fuchsia",
    "georgian",
    "gray",
    "GrayText",
    "green",
    "groove",
    "handheld",
    "hebrew",
    "help",
    "hidden",
    "hide",
    "high",
    "higher",
    "Highlight",
    "HighlightText",
    "hiragana",
    "hiragana-iroha",
    "icon",
    "InactiveBorder",
    "InactiveCaption",
    "InactiveCaptionText",
    "InfoBackground",
    "InfoText",
    "inherit",
    "inline",
    "inline-table",
    "inset",
    "inside",
    "invert",
    "italic",
    "justify",
    "katakana",
    "katakana-iroha",
    "landscape",
    "large",
    "larger",
    "left",
    "left-side",
    "leftwards",
    "level",
    "lighter",
    "lime",
    "line-through",
    "list-item",
    "loud",
    "low",
    "lower",
    "lower-alpha",
    "lower-greek",
    "lower-latin",
    "lower-roman",
    "lowercase",
    "ltr",
    "male",
    "marker",
    "maroon",
    "medium",
    "menu",
    "menutext",
    "message-box",
    "middle",
    "mix",
    "monospace",
    "move",
    "narrower",
    "navy",
    "ne-resize",
    "no-close-quote",
    "no-open-quote",
    "no-repeat",
    "none",
    "normal",
    "nowrap",
    "nw-resize",
    "oblique",
    "olive",
    "once",
    "open-quote",
    "outset",
    "outside",
    "overline",
    "pointer",
    "portrait",
    "pre",
    "print",
    "projection",
    "purple",
    "rect",
    "red",
    "relative",
    "repeat",
    "repeat-x",
    "repeat-y",
    "ridge",
    "right",
    "right-side",
    "rightwards",
    "rtl",
    "run-in",
    "s-resize",
    "sans-serif",
    "screen",
    "scroll",
    "Scrollbar",
    "se-resize",
    "semi-condensed",
    "semi-expanded",
    "separate",
    "serif",
    "show",
    "silent",
    "silver",
    "slow",
    "slower",
    "small",
    "small-caps",
    "small-caption",
    "smaller",
    "soft",
    "solid",
    "spell-out",
    "square",
    "static",
    "status-bar",
    "sub",
    "super",
    "sw-resize",
    "table",
    "table-caption",
    "table-cell",
    "table-column",
    "table-column-group",
    "table-footer-group",
    "table-header-group",
    "table-row",
    "table-row-group",
    "teal",
    "text",
    "text-bottom",
    "text-top",
    "thick",
    "thin",
    "ThreeDDarkShadow",
    "ThreeDFace",
    "ThreeDHighlight",
    "ThreeDLightShadow",
    "ThreeDShadow",
    "top",
    "transparent",
    "tty",
    "tv",
    "ultra-condensed",
    "ultra-expanded",
    "underline",
    "upper-alpha",
    "upper-latin",
    "upper-roman",
    "uppercase",
    "visible",
    "w-resize",
    "wait",
    "white",
    "wider",
    "Window",
    "WindowFrame",
    "WindowText",
    "x-fast",
    "x-high",
    "x-large",
    "x-loud",
    "x-low",
    "x-slow",
    "x-small",
    "x-soft",
    "xx-large",
    "xx-small",
    "yellow",
};

//-----------------------------------------------------------------------------
// [SECTION] Name lookup, the slot layout and value lengths by kind
//-----------------------------------------------------------------------------

namespace {

// Orders two names as if both were in lower case: below zero, zero or above zero as a sorts
// before, with or after b. The first differing letter decides; if one name is the start of the
// other, the shorter sorts first, so "menu" comes before "menutext" and "Red" equals "red". The
// binary search in colour_keyword rests on this order.
int compare_folded(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        // The casts make bytes from 0x80 up count as large positive values on platforms where char
        // is signed too, so the order is the same everywhere.
        const int d = ascii::lower(static_cast<std::uint8_t>(a[i])) - ascii::lower(static_cast<std::uint8_t>(b[i]));
        if (d != 0) return d;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// A sorted table of names looked up by a hash of their letters folded to
// lower case: every name is met for each declaration of every style
// attribute. A name is read as four 8-byte words, folded a word at a time,
// and the slot's row, kept folded in the same words, is compared word by
// word. The rows are distinct once folded, so the row found is the one a
// folded binary search would find.
template <std::size_t N>
class FoldedIndex {
public:
    // Fills the table by open addressing: a row whose slot is taken goes to the next free one,
    // wrapping at the end. Rows go in by rising number, so of two rows that fold to the same name
    // find would give the lower.
    explicit FoldedIndex(const std::array<std::string_view, N>& rows) {
        for (std::size_t r = 0; r < N; ++r) {
            // fold copies a name into a fixed 32-byte buffer, so a longer row has to be caught
            // before that call.
            if (rows[r].size() > MAX_LENGTH) fault("a value name is longer than the folded index holds");
            folded_[r] = fold(rows[r]);
            lengths_[r] = static_cast<std::uint8_t>(rows[r].size());
            std::size_t i = hash(folded_[r], rows[r].size());
            while (slots_[i] != 0) i = (i + 1) & (SLOTS - 1);
            // The row is stored plus one because zero marks an empty slot, both here and in find.
            slots_[i] = static_cast<std::uint16_t>(r + 1);
        }
    }
    // The name's row, 1-based, or 0.
    std::uint32_t find(std::string_view name) const {
        // The length check has to come before fold, whose copy has no limit of its own. A name
        // longer than the longest possible row can't match anyway.
        if (name.empty() || name.size() > MAX_LENGTH) return 0;
        const Words w = fold(name);
        // Follows the same path of slots as the constructor did, so a stored name is met before
        // the first empty slot. The loop has no other bound; it ends because the table is at least
        // three quarters empty.
        for (std::size_t i = hash(w, name.size());; i = (i + 1) & (SLOTS - 1)) {
            const std::uint16_t row = slots_[i];
            if (row == 0) return 0;
            // The length is compared as well as the words because the words are padded with zeros:
            // "top" followed by a zero byte folds to the same words as "top" and differs just in
            // length.
            if (lengths_[row - 1] == name.size() && folded_[row - 1] == w) return row;
        }
    }

private:
    // Must stay a multiple of 8, as a name is held in whole 8-byte words.
    static constexpr std::size_t MAX_LENGTH = 32;
    using Words = std::array<std::uint64_t, MAX_LENGTH / 8>;
    // At most a quarter full, so that a miss ends soon.
    static constexpr std::size_t SLOTS = std::bit_ceil(4 * N);
    // SLOTS is a power of two, so this is its exact logarithm and SLOTS - 1 works as the
    // wrap-around mask. The 122 properties give 512 slots and 9 bits, the 250 keywords 1024 slots
    // and 10 bits.
    static constexpr int SLOT_BITS = std::countr_zero(SLOTS);

    // The name's bytes in words, zero past its end, 'A' to 'Z' made lower case.
    static Words fold(std::string_view name) {
        // Starting from zeros gives the bytes past the name's end a fixed value; without that,
        // equal names could differ in their unused bytes.
        Words w{};
        // The words take the machine's own byte order. That does no harm, since rows and looked-up
        // names are both read this way and are compared just for equality.
        std::memcpy(w.data(), name.data(), name.size());
        for (std::uint64_t& x : w) x = ascii::lower8(x);
        return w;
    }
    // Mixes the length and then each word into 64 bits by xor and multiplication. It has to be
    // given folded words, or "Red" and "red" would start from different slots.
    static std::size_t hash(const Words& w, std::size_t length) {
        std::uint64_t h = length;
        for (const std::uint64_t x : w) h = (h ^ x) * 0x9E3779B97F4A7C15ull;
        // Takes the top bits, which in a product depend on the most input bits. With 1024 slots
        // the shift is 54, which leaves a number from 0 to 1023, so the result needs no mask.
        return static_cast<std::size_t>(h >> (64 - SLOT_BITS));
    }

    std::array<Words, N> folded_{};
    std::array<std::uint8_t, N> lengths_{};
    // Each entry is a row number counted from one, or zero for an empty slot.
    std::array<std::uint16_t, SLOTS> slots_{};
};

// The longest value each slot's setters store.
constexpr std::array<std::uint16_t, SLOT_COUNT> SLOT_SIZES = {
    0,                        //
    24, 24, 24, 24,           // margins
    24, 24, 24, 24,           // paddings
    24, 24, 24, 24,           // border widths
    3,  3,  3,  3,            // border colours
    4,  4,  4,  4,            // border styles
    4,  4,                    // display, position
    24, 24, 24, 24,           // top, right, bottom, left
    4,  4,  24, 4,   4,       // float, clear, z-index, direction, unicode-bidi
    24, 24, 24, 24,  24, 24,  // widths and heights
    24, 24, 4,  112, 4,       // line-height, vertical-align, overflow, clip, visibility
    8,  8,  8,  8,            // content, quotes, counter-reset, counter-increment
    24, 4,  8,  4,            // marker-offset, list-style-type, -image, -position
    3,  3,  8,  4,   4,  56,  // color, background-color, -image, -repeat, -attachment, -position
    8,  4,  4,  4,   4,       // font-family, -style, -variant, -weight, -stretch
    24, 24, 24, 8,   4,  8,   // font-size, -size-adjust, text-indent, text-align, -decoration, -shadow
    24, 24, 4,  4,            // letter-spacing, word-spacing, text-transform, white-space
    4,  4,  4,  48,  4,       // caption-side, table-layout, border-collapse, border-spacing, empty-cells
    3,  4,  24,               // outline-color, -style, -width
};

// Lays the slots out one after another in the order of SLOT_SIZES and gives each its offset and
// size. Changing one size moves the slots behind it. It is constexpr so that the total can be
// checked at compile time.
constexpr std::array<SlotPlace, SLOT_COUNT> place_slots() {
    std::array<SlotPlace, SLOT_COUNT> places{};
    std::uint16_t at = 0;
    for (std::size_t s = 0; s < SLOT_COUNT; ++s) {
        const std::uint16_t size = SLOT_SIZES[s];
        // Three-byte colours are packed without padding; a slot of another size starts at a
        // multiple of four. For example color lies at 844 and background-color at 847, which ends
        // at 850, so background-image is moved up to 852.
        if (size != 3) at = static_cast<std::uint16_t>((at + 3) & ~3);
        places[s] = {at, size};
        at = static_cast<std::uint16_t>(at + size);
    }
    return places;
}

}  // namespace

// The table is worked out by the compiler, so it is already filled when make_defaults reads it,
// even if that runs during program start-up.
const std::array<SlotPlace, SLOT_COUNT> SLOT_PLACES = place_slots();
// The last slot must end exactly at VALUE_AREA, here 1192. A change to SLOT_SIZES that alters the
// total fails to compile until VALUE_AREA is changed to match.
static_assert(place_slots()[SLOT_COUNT - 1].offset + place_slots()[SLOT_COUNT - 1].size == VALUE_AREA);

// Gives the property's place in PROPERTY_NAMES counted from one, whatever the case of its letters:
// "azimuth" is 1, "Z-Index" is 122, an unknown name 0. The index is built on the first call and
// kept for the rest of the program.
std::uint32_t property_id(std::string_view name) {
    static const FoldedIndex index(PROPERTY_NAMES);
    return index.find(name);
}
// Works as property_id does, over VALUE_KEYWORDS. The two number ranges overlap, so a result means
// nothing without knowing which function gave it.
std::uint32_t value_keyword(std::string_view name) {
    static const FoldedIndex index(VALUE_KEYWORDS);
    return index.find(name);
}

// Gives the number of bytes a value of kind k takes. Kind 26 takes 24, and kind 27, two such
// numbers as in the initial border-spacing, takes 48. Zero is the answer both for kinds that are
// complete without a value and for numbers outside the known range, so a caller can't tell these
// apart from the result.
std::size_t kind_value_length(std::uint32_t k) {
    switch (k) {
        case 3:
        case 20:
        case 21:
        case 23:
        case 24:
        case 25:
        case 40:
            return 0;
        case 34:
            return 3;
        case 1:
        case 35:
        case 42:
            return 8;
        case 12:
        case 17:
            return 12;
        case 31:
            return 16;
        case 26:
            return 24;
        case 8:
            return 28;
        case 27:
            return 48;
        case 30:
            return 56;
        case 38:
            return 84;
        case 32:
            return 112;
        default:
            // Kinds from 2 to 45 without a case above hold a single 4-byte code: kind 5 gives 4,
            // while 0 and 46 give 0. A new kind with another length needs its own case, and one
            // above 45 needs this limit raised.
            return k >= 2 && k <= 45 ? 4 : 0;
    }
}

//-----------------------------------------------------------------------------
// [SECTION] Initial values and value streams
//-----------------------------------------------------------------------------

namespace {

// Builds the block of initial values in two steps: the kind of each slot comes from the KINDS
// list, then the kinds that carry a value get their bytes written at the slot's place. The other
// kinds named in KINDS have length 0 in kind_value_length, and slots of kind 0 get no value. A
// kind changed in the list may need its value line below changed too.
StyleBlock make_defaults() {
    // Indexed by slot, in the same order as SLOT_SIZES, so an entry added to one has to be added
    // to the other at the same place.
    static constexpr std::array<std::uint32_t, SLOT_COUNT> KINDS = {
        0,  26, 26, 26, 26, 0,  0,  0,  0,  5,  5,  5,  5,  0,  0,  0,  0,  23, 23, 23, 23, 14, 29, 3,  3,  3,  3,
        23, 23, 3,  13, 24, 3,  0,  23, 3,  26, 23, 24, 0,  28, 3,  20, 23, 0,  23, 23, 3,  22, 23, 29, 0,  40, 23,
        33, 2,  30, 0,  24, 24, 24, 24, 18, 23, 26, 0,  23, 23, 24, 24, 23, 24, 29, 3,  44, 27, 44, 21, 23, 5};
    StyleBlock b;
    b.kinds = KINDS;
    // Writes four bytes at byte offset at within slot s. Nothing checks the slot's size, so at + 4
    // must not pass it, or the next slot is overwritten.
    auto put_u32 = [&](std::uint32_t s, std::uint32_t v, std::size_t at = 0) {
        std::memcpy(b.values.data() + SLOT_PLACES[s].offset + at, &v, 4);
    };
    auto put_number = [&](std::uint32_t s, CssNumber n, std::size_t at = 0) {
        std::memcpy(b.values.data() + SLOT_PLACES[s].offset + at, &n, sizeof n);
    };
    const CssNumber zero{1, 0, 0, 0, 0, 0};
    // Goes by kind and not by slot name, so the margins, text-indent and any other slot listed as
    // a number get their zero without a line of their own.
    for (std::uint32_t s = 0; s < SLOT_COUNT; ++s)
        if (KINDS[s] == kind::NUMBER) put_number(s, zero);
    // Slots 9 to 12 are the four border widths, as SLOT_SIZES lays them out.
    for (std::uint32_t s : {9u, 10u, 11u, 12u, slot::OUTLINE_WIDTH}) put_u32(s, 2);  // medium
    put_u32(slot::DISPLAY, 1);                                                       // inline
    put_u32(slot::POSITION, 1);                                                      // static
    put_u32(slot::DIRECTION, 1);
    put_u32(slot::OVERFLOW, 1);               // visible
    put_u32(slot::LIST_STYLE_TYPE, 1);        // disc
    put_u32(slot::LIST_STYLE_POSITION, 6);    // outside
    put_u32(slot::BACKGROUND_REPEAT, 1);      // repeat
    put_u32(slot::BACKGROUND_ATTACHMENT, 1);  // scroll
    // The position is two parts of 28 bytes, each a 4-byte kind followed by a 24-byte number. The
    // second starts at 28 and ends at 56, which is the whole slot.
    for (std::size_t at : {0u, 28u}) {        // 0% 0%
        put_u32(slot::BACKGROUND_POSITION, kind::NUMBER, at);
        put_number(slot::BACKGROUND_POSITION, CssNumber::whole(lex::NumberKind::PERCENTAGE, lex::UNIT_PERCENT, 0),
                   at + 4);
    }
    put_u32(slot::FONT_SIZE, 14);       // medium
    put_u32(slot::CAPTION_SIDE, 7);     // top
    put_u32(slot::BORDER_COLLAPSE, 3);  // collapse
    put_u32(slot::EMPTY_CELLS, 5);      // show
    put_number(slot::BORDER_SPACING, zero);
    // The second of the two distances follows the first directly, with no kind in front of either:
    // 24 + 24 fills the slot's 48 bytes.
    put_number(slot::BORDER_SPACING, zero, 24);
    return b;
}

}  // namespace

// The block is built on the first call; later calls return the same object, so the reference stays
// good and its address doesn't change.
const StyleBlock& defaults() {
    static const StyleBlock block = make_defaults();
    return block;
}

// Writes data at offset at, over what is there and past the end where needed, and leaves position
// just behind the last byte written. The stream never shrinks. With 10 bytes held, writing 4 at
// offset 8 replaces two, adds two and leaves size and position at 12.
std::expected<void, engine::Status> ValueStream::write(std::size_t at, std::span<const std::uint8_t> data) {
    // An offset equal to the size is allowed and appends. One beyond it would leave a gap, so
    // nothing is written, but position still moves to the end: with 10 bytes held, offset 11 fails
    // and leaves position at 10.
    if (at > bytes.size()) {
        position = bytes.size();
        return std::unexpected(engine::Status::OUT_OF_RANGE);
    }
    // Growing may move the bytes, so data must not point into this same stream.
    if (bytes.size() < at + data.size()) bytes.resize(at + data.size());
    // An empty span may hold a null pointer, which memcpy must not be given even for a length of
    // zero.
    if (!data.empty()) std::memcpy(bytes.data() + at, data.data(), data.size());
    position = at + data.size();
    return {};
}

//-----------------------------------------------------------------------------
// [SECTION] Colours and keyword codes
//-----------------------------------------------------------------------------

std::optional<std::array<std::uint8_t, 3>> colour_keyword(std::string_view t) {
    // A binary search over the half-open range from lo to hi. It needs COLOUR_NAMES sorted by
    // compare_folded, without regard to case; a row out of order could be missed or hide others.
    std::size_t lo = 0, hi = html::COLOUR_NAMES.size();
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        const int c = compare_folded(html::COLOUR_NAMES[mid].name, t);
        if (c == 0)
            return std::array<std::uint8_t, 3>{html::COLOUR_NAMES[mid].r, html::COLOUR_NAMES[mid].g,
                                               html::COLOUR_NAMES[mid].b};
        // The row sorts before t, so it and the rows before it are ruled out. Otherwise hi drops
        // to mid, which is itself excluded. The range shrinks on each pass, so the loop ends.
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return std::nullopt;
}

// Reads "#rgb", "#rrggbb" or a colour name into red, green and blue bytes. The text has to match
// in full: surrounding spaces are not skipped, and text that starts with '#' is never tried as a
// name.
std::optional<std::array<std::uint8_t, 3>> parse_colour(std::string_view t) {
    if (t.empty()) return std::nullopt;
    if (t[0] == '#') {
        // The sizes include the '#'. Once they are checked, the digit indexes below stay inside
        // the text; the last is t[6] in the long form.
        if (t.size() != 4 && t.size() != 7) return std::nullopt;
        const auto hex = [](char c) { return ascii::hex_value(c); };
        std::array<std::uint8_t, 3> rgb{};
        for (int i = 0; i < 3; ++i) {
            if (t.size() == 4) {
                const int d = hex(t[1 + i]);
                if (d < 0) return std::nullopt;
                // A single digit stands for itself written twice, and d * 17 equals d * 16 + d. So
                // "#f80" gives 255, 136, 0, the same as "#ff8800".
                rgb[i] = static_cast<std::uint8_t>(d * 17);
            } else {
                // The pair for colour i starts at 1 + 2 * i: indexes 1 and 2, then 3 and 4, then 5
                // and 6.
                const int h = hex(t[1 + 2 * i]), l = hex(t[2 + 2 * i]);
                if (h < 0 || l < 0) return std::nullopt;
                rgb[i] = static_cast<std::uint8_t>(h * 16 + l);
            }
        }
        return rgb;
    }
    return colour_keyword(t);
}

// Turns a keyword number into the code stored for a list marker style. Keywords without a case
// give 0, "none" among them, so a caller that accepts "none" has to handle it separately. The
// alpha and latin spellings are passed on as separate codes, not merged here.
std::uint32_t keyword_code(std::uint32_t k) {
    switch (k) {
        case kw::DISC:
            return list_type::DISC;
        case kw::CIRCLE:
            return list_type::CIRCLE;
        case kw::SQUARE:
            return list_type::SQUARE;
        case kw::DECIMAL:
            return list_type::DECIMAL;
        case kw::DECIMAL_LEADING_ZERO:
            return list_type::DECIMAL_LEADING_ZERO;
        case kw::LOWER_ROMAN:
            return list_type::LOWER_ROMAN;
        case kw::UPPER_ROMAN:
            return list_type::UPPER_ROMAN;
        case kw::LOWER_GREEK:
            return list_type::LOWER_GREEK;
        case kw::LOWER_ALPHA:
            return list_type::LOWER_ALPHA;
        case kw::LOWER_LATIN:
            return list_type::LOWER_LATIN;
        case kw::UPPER_ALPHA:
            return list_type::UPPER_ALPHA;
        case kw::UPPER_LATIN:
            return list_type::UPPER_LATIN;
        case kw::HEBREW:
            return list_type::HEBREW;
        case kw::ARMENIAN:
            return list_type::ARMENIAN;
        case kw::GEORGIAN:
            return list_type::GEORGIAN;
        case kw::CJK_IDEOGRAPHIC:
            return list_type::CJK_IDEOGRAPHIC;
        case kw::HIRAGANA:
            return list_type::HIRAGANA;
        case kw::KATAKANA:
            return list_type::KATAKANA;
        case kw::HIRAGANA_IROHA:
            return list_type::HIRAGANA_IROHA;
        case kw::KATAKANA_IROHA:
            return list_type::KATAKANA_IROHA;
        default:
            return 0;
    }
}

}  // namespace folivex::css::values
