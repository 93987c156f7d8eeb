// Style to document attributes: at each element's start and end the page
// walk hands the element's computed style here; it becomes paragraph and
// character styles pushed on the builder's style stack, blocks with their
// breaks, and the cell style of table elements. Also the length helpers that
// turn CSS numbers into the points and percentages the document stores.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "engine/convert/conversion_options.hpp"
#include "engine/css/css.hpp"
#include "engine/doc/doc.hpp"
#include "engine/error.hpp"

namespace folivex::convert::walk::applied_style {

// The walk's text flags: text written on the page, inside a link, text
// written in the current table context, a table started and its first row
// not yet, a row started, a block started and no text run since, a
// first-line indent pending; the page walk adds whether element ids become
// anchors.
namespace text_flag {
inline constexpr std::uint32_t PAGE_TEXT = 0x01, IN_LINK = 0x02, TABLE_TEXT = 0x04, TABLE_STARTED = 0x08,
                               ROW_STARTED = 0x10, RUN_PENDING = 0x20, INDENT_PENDING = 0x40, REGISTER_IDS = 0x100,
                               GAP_PENDING = 0x200;  // an inline box's edge stands after the last word
inline constexpr std::uint32_t TEXT_WRITTEN = PAGE_TEXT | TABLE_TEXT;
}  // namespace text_flag

// What the options leave out: colours, backgrounds, the body's background.
namespace colour_off {
inline constexpr std::uint32_t COLOURS = 0x01, BACKGROUNDS = 0x02, BODY_BACKGROUND = 0x04;
}
// Which blocks lose their left and right margins (or padding): every block;
// body; body, div and p.
namespace edge_off {
inline constexpr std::uint32_t EVERY_BLOCK = 0x01, BODY = 0x02, BODY_DIV_P = 0x04;
}
// Both bits set: rules between rows and at the table end.
namespace rule_flag {
inline constexpr std::uint32_t ROWS = 0x01, END = 0x20, BOTH = ROWS | END;
}
namespace list_flag {
inline constexpr std::uint32_t OUTSIDE_MARKER = 0x01;
}

// What element starts made lately, by what the making reads: the
// element's computed style, the builder's current styles and the few bits
// of walk state involved. Pages repeat a handful of styles over thousands
// of elements. A result is kept from the computed style's second element
// on: computed styles are numbered upwards, so one above every number met
// is met for the first time, and a page of styles all different pays
// neither the look-up nor the keeping. The table is small and fixed. Its
// keys name computed styles of one style engine and one page, and styles
// of one builder, so it is cleared when either changes.
template <class K, class Value>
class StartMemo {
public:
    using Key = K;
    const Value* find(const Key& key) const {
        if (slots_.empty()) return nullptr;
        const Slot& slot = slots_[place(key)];
        return slot.used && slot.key == key ? &slot.value : nullptr;
    }
    void keep(const Key& key, const Value& value) {
        if (slots_.empty()) slots_.resize(SLOTS);
        slots_[place(key)] = {key, true, value};
    }
    // Whether no element of this computed style was met before (it is
    // then counted as met).
    bool first_sight(std::uint64_t style) {
        if (style <= newest_) return false;
        newest_ = style;
        return true;
    }
    bool made_for(const void* engine, const void* builder) const { return engine_ == engine && builder_ == builder; }
    void clear(const void* engine, const void* builder) {
        for (Slot& slot : slots_) slot.used = false;
        engine_ = engine;
        builder_ = builder;
        newest_ = 0;
    }

private:
    static constexpr std::size_t SLOTS = 256;
    struct Slot {
        Key key;
        bool used = false;
        Value value;
    };
    static std::size_t place(const Key& key) {
        return static_cast<std::size_t>((key.fold() * 0x9E3779B97F4A7C15ull) >> 56);
    }
    std::vector<Slot> slots_;
    const void* engine_ = nullptr;
    const void* builder_ = nullptr;
    std::uint64_t newest_ = 0;
};

// A character style is made against the builder's current one (a relative
// size is taken against it).
struct CharacterKey {
    std::uint64_t style = 0;
    std::uint32_t current = 0;
    std::uint32_t context = 0;
    bool operator==(const CharacterKey&) const = default;
    std::uint64_t fold() const { return style ^ (std::uint64_t{current} << 32) ^ context; }
};
using CharacterMemo = StartMemo<CharacterKey, doc::builder::CharacterStyle>;

// A block start reads the element's tag (body, div, p, hr and li are set
// apart), the builder's current paragraph and character styles, and the
// walk's text, list, pre-formatting and option bits; it makes a paragraph
// and a character style (kept as the builder numbered them) and the bits
// it leaves in the walk's state.
struct BlockKey {
    std::uint64_t style = 0;
    std::uint32_t paragraph = 0, character = 0;
    std::uint32_t tag = 0;
    std::uint32_t context = 0;      // walk bits, options
    std::uint32_t suppression = 0;  // colours, margins, paddings left out
    bool operator==(const BlockKey&) const = default;
    std::uint64_t fold() const {
        return style ^ (std::uint64_t{paragraph} << 40) ^ (std::uint64_t{character} << 20) ^
               (std::uint64_t{tag} << 52) ^ context ^ (std::uint64_t{suppression} << 8);
    }
};
struct BlockStart {
    std::uint32_t paragraph = 0, character = 0;  // the builder's style numbers
    std::uint32_t frame_flags = 0;               // the style level's
    std::uint8_t white_space = 0;                // a white-space code that keeps line feeds, or 0
    std::uint8_t text_transform = 0;
    std::uint8_t indent = 0;  // block_indent: 0 untouched, 1 pending, 2 none
    std::uint8_t marks = 0;   // block_mark bits
};
using BlockMemo = StartMemo<BlockKey, BlockStart>;

// The per-page state of the page walk that the style application reads and
// writes (the walk and the element handlers own the rest).
struct PageWalkState {
    html::TagId current_tag = 0;
    std::uint32_t text_flags = 0;      // text_flag bits
    std::uint32_t text_transform = 0;  // 0 none, 1 capitalize, 2 uppercase, 3 lowercase
    std::uint8_t last_character = '\n';
    std::uint32_t last_unit = 0;  // the last whitespace unit written (9, 10, 32) or 0
    std::uint32_t pre_depth = 0;
    // The white-space code (pre, pre-wrap, pre-line) of each open block that
    // keeps line feeds, innermost last: pre_depth of them.
    std::vector<std::uint8_t> pre_modes;
    std::uint32_t pending_line_feeds = 0;
    std::uint32_t list_depth = 0;
    std::uint32_t list_flags = 0;  // list_flag: the current item has an outside marker
    std::uint32_t table_depth = 0;
    std::uint32_t colour_suppression = 0;   // colour_off bits
    std::uint32_t margin_suppression = 0;   // edge_off bits
    std::uint32_t padding_suppression = 0;  // edge_off bits
    std::uint32_t table_rules = 0;          // rule_flag bits
    std::uint8_t options = 0;               // walk_option bits
    doc::builder::CellStyle cell_style;     // the box of the current table element
    std::int32_t current_table = -1;        // table stream offsets, -1 none
    std::int32_t current_cell = -1;
    // The style application's own fields.
    std::int32_t last_cell_block = -1;
    struct PendingBlock {
        std::int32_t handle = -1;
        doc::builder::BlockValue value;
        doc::builder::ParagraphStyle style;
    } pending_bottom;
    // The style stack depth of the block whose first-line indent is pending.
    std::uint32_t indent_level = 0;
    // Where the walk writes out the computed style of the element it is at,
    // kept from one element to the next (see StyleRoom).
    css::cascade::StyleRoom room;
    CharacterMemo characters;
    BlockMemo blocks;
};

// Whether the walk writes text as it is, spaces and line feeds kept (pre,
// pre-wrap), rather than collapsing its white space (pre-line keeps line
// feeds alone).
inline bool keeps_spaces(const PageWalkState& w) {
    return w.pre_depth != 0 && (w.pre_modes.empty() || w.pre_modes.back() != css::values::white_space::PRE_LINE);
}
// Whether text is written inside a block whose line feeds are kept and whose
// spaces are collapsed (white-space: pre-line).
inline bool keeps_line_feeds_only(const PageWalkState& w) {
    return w.pre_depth != 0 && !w.pre_modes.empty() && w.pre_modes.back() == css::values::white_space::PRE_LINE;
}

// Points and percent of a length relative to a font size.
struct Relative {
    std::optional<std::int32_t> points, percent;
};

// Absolute lengths in whole points, half up.
std::optional<std::uint32_t> length(const css::values::CssNumber& n);
Relative relative_length(const css::values::CssNumber& n, std::uint32_t font_size);

// The (item kind, value) pairs of a font family list, read in place from
// the style engine's list stream (items of twelve bytes, the pair first):
// every element with a family list takes one, so it is not copied.
class FamilyItems {
public:
    static constexpr std::size_t ITEM = 12;
    FamilyItems() = default;
    FamilyItems(const std::uint8_t* items, std::size_t count) : items_(items), count_(count) {}
    struct Iterator {
        const std::uint8_t* at;
        std::pair<std::uint32_t, std::uint32_t> operator*() const {
            std::uint32_t words[2];
            std::memcpy(words, at, sizeof words);
            return {words[0], words[1]};
        }
        Iterator& operator++() {
            at += ITEM;
            return *this;
        }
        bool operator!=(const Iterator& o) const { return at != o.at; }
    };
    Iterator begin() const { return {items_}; }
    Iterator end() const { return {items_ + count_ * ITEM}; }

private:
    const std::uint8_t* items_ = nullptr;
    std::size_t count_ = 0;
};

// Fills a character style; fails only for a relative size without a valid
// current character style.
folivex::engine::EngineResult<doc::builder::CharacterStyle> character_attributes(const PageWalkState& w,
                                                                                 const css::values::StyleBlock& style,
                                                                                 const FamilyItems& family,
                                                                                 const doc::builder::Builder& b);

// Both answer the presence bits of what they filled (the records are packed,
// so their fields are not handed out by reference).
std::uint32_t padding_attributes(const css::values::StyleBlock& style, std::uint32_t font_size,
                                 std::array<doc::builder::LengthPair, 4>& padding);
std::uint32_t border_attributes(const css::values::StyleBlock& style, std::uint32_t font_size,
                                std::array<std::uint8_t, 4>& widths, std::array<doc::builder::Rgb, 4>& colours,
                                std::array<std::uint8_t, 4>& styles);

// The cell style stored under an id.
std::optional<doc::builder::CellStyle> find_cell_style(const doc::builder::Builder& b, std::uint32_t id);

// The display code an element's box takes (0 when none is computed): its
// display, except that a list item floated without a mark (a navigation
// bar's item) runs inline, as such items stand side by side in a browser.
std::uint32_t shown_display(const css::values::StyleBlock& st, html::TagId tag);

// Whether the element is shown at all: its display is not none. One that
// is not takes its content with it.
bool displayed(const css::cascade::StyleEngine& e, const css::cascade::NodeStyleTable& table, std::uint32_t element);
// Whether the element's own content is painted: its visibility (inherited)
// is not hidden or collapse. An element without a computed style is.
bool visible(const css::cascade::StyleEngine& e, const css::cascade::NodeStyleTable& table, std::uint32_t element);
// The same two, read from the element's computed style already at hand.
bool displayed(const css::values::StyleBlock& st);
bool visible(const css::values::StyleBlock& st);

// The element's start (at_end false) or end. `known` is the element's
// computed style when the caller has it written out already (in w.room),
// else null.
folivex::engine::EngineResult<void> apply_style(PageWalkState& w, doc::builder::Builder& b,
                                                const css::cascade::StyleEngine& e,
                                                const css::cascade::NodeStyleTable& table, std::uint32_t element,
                                                html::TagId tag, bool at_end,
                                                const css::values::StyleBlock* known = nullptr);

// Consistency checks of our own: a record the walk asks for is missing.
inline constexpr folivex::engine::EngineError::Unsupported FONT_LIST_READ{
    "convert/walk/applied_style: character style",
    "the font-family list of a computed style lies outside the list stream", true};
inline constexpr folivex::engine::EngineError::Unsupported BUILDER_SLOT{
    "convert/walk/applied_style: element style", "a style, table or block record the builder was asked for is missing",
    true};
// A link pattern of the conversion options that the pattern matcher cannot
// evaluate: a refusal of the options, whatever the page.
inline constexpr folivex::engine::EngineError::Unsupported LINK_PATTERN{
    "convert/walk/applied_style: link pattern",
    "a link pattern (RE:) the converter cannot match: only literal characters, '.', and '*' or '?' after one "
    "character are supported"};
inline constexpr auto BLOCK_DEPTH_ZERO = doc::Status::BLOCK_DEPTH_ZERO;

}  // namespace folivex::convert::walk::applied_style
