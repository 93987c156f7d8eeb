// The CSS state of one conversion: the sheet registry, the rule records the
// recorder makes, the declaration block the value setters fill, and the
// computed styles of the current page's elements.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/css/cascade/rules.hpp"
#include "engine/css/cascade/style_records.hpp"
#include "engine/css/css_status.hpp"
#include "engine/css/lex/css_events.hpp"
#include "engine/css/values/values.hpp"
#include "engine/error.hpp"
#include "engine/html/html.hpp"
#include "platform/base/large_memory.hpp"

namespace folivex::css::cascade {
class AncestorIndex;
}

namespace folivex::css::cascade {

inline constexpr std::uint32_t NONE = 0xFFFFFFFF;

// Selector matching of one page stops past this many steps (a second or two
// of work); the page's remaining elements then take no rules of its sheets.
inline constexpr std::uint64_t MATCHING_WORK_LIMIT = std::uint64_t{1} << 27;

// Registry flags.
inline constexpr std::uint32_t SHEET_LINKED = 1, SHEET_PARSED = 2, SHEET_INLINE = 4;

struct StyleSheetEntry {
    std::uint32_t flags = 0, next = NONE, first_selector = 0, selector_count = 0, universal_head = NONE, head_base = 0,
                  head_size = 0;
    friend bool operator==(const StyleSheetEntry&, const StyleSheetEntry&) = default;
};

// 8 + 1520 x record index, computed in 64 bits so it never wraps.
using StyleHandle = std::uint64_t;
inline constexpr StyleHandle HANDLE_BASE = 8, HANDLE_STEP = 1520;

// An element's style: its record's index plus one, 0 for none. Four bytes
// a node, in a table that comes zero from the allocator: a long page has a
// node for every few bytes, and the table's pages are only touched where an
// element is styled.
struct NodeStyle {
    std::uint32_t record;  // left uninitialised: the table's storage is zero

    static NodeStyle of(StyleHandle h) { return {static_cast<std::uint32_t>((h - HANDLE_BASE) / HANDLE_STEP + 1)}; }
    bool present() const { return record != 0; }
    StyleHandle handle() const { return HANDLE_BASE + HANDLE_STEP * StyleHandle{record - 1}; }
};

// The per-page table of element styles, one entry per node.
struct NodeStyleTable {
    std::vector<NodeStyle, ZeroedAllocator<NodeStyle>> entries;
    const html::HtmlDocument* document = nullptr;
    std::array<std::uint32_t, 8> containers{};

    static NodeStyleTable for_document(const html::HtmlDocument& doc);
};

// The recorder's state for the sheet and the selector in progress.
struct RecorderState {
    std::uint32_t skip = 0;
    // @import
    std::string import_url;
    std::uint32_t import_length = 0, import_media = 0, import_skip = 0;
    // the selector in progress
    std::uint32_t first_compound = 0, last_compound = 0, compound_count = 0, pending_combinator = 1, element = NONE,
                  first_condition = 0, condition_count = 0;
    // the current sheet
    std::uint32_t sheet = NONE, first_selector = 0, selector_count = 0, universal_head = NONE, segment = 0;
    // selectors of this ruleset that point at a declaration record not yet made
    bool selectors_waiting = false;
};

struct StyleEngine : lex::CssHandler {
    StyleEngine();
    // A style's parse errors drop what they spoil and are not reported.
    bool reads_error_places() const override { return false; }

    // The declaration block being built (also the style of the element
    // being computed).
    std::array<std::uint32_t, values::SLOT_COUNT> declared{};
    values::StyleBlock block;
    // The words of `block` written since compute_styles last set it to the
    // initial values: each writer of the block marks what it writes.
    ChangedWords changed;
    std::array<std::uint32_t, values::SLOT_COUNT> priority{};
    // Slots that a rule of the page's own sheets set for the element being
    // computed: the built-in sheet never replaces those (a browser's own
    // sheet ranks below the page's, whatever the specificities).
    std::array<bool, values::SLOT_COUNT> set_by_page{};
    std::uint32_t slot_count = values::SLOT_COUNT;
    std::uint32_t current_property = 0;
    // The property names looked up lately (when short enough to keep
    // here), each with its id and setter, in a few places chosen by the
    // name's length and ends: style attributes name the same few
    // properties element after element, in turn.
    struct KnownProperty {
        std::array<char, 32> name{};
        std::uint8_t length = 0xFF;  // none kept
        std::uint32_t id = 0;
        values::PlainSetter setter{};
    };
    static constexpr std::size_t KNOWN_PROPERTIES = 32;
    std::array<KnownProperty, KNOWN_PROPERTIES> known_properties{};
    // What the current property's setter does with a plain declaration:
    // a page may style each element by one colour declaration.
    values::PlainSetter current_setter{};
    bool has_setter = false;
    std::uint32_t style_attribute = 0;
    values::ValueState value_state;
    // The slots of the block as they stood before the declaration in
    // progress changed them, put back when that declaration holds a number
    // in a unit the engine does not know (a browser drops such a
    // declaration whole). Only the slots it changes are kept, not the whole
    // block: a page may style each of its elements by a declaration. Each
    // slot's value is kept at its own place in `values_before`, and a slot
    // is kept once per declaration, so neither grows.
    struct SlotBefore {
        std::uint32_t slot, kind, declared, priority;
    };
    std::array<SlotBefore, values::SLOT_COUNT> slots_before{};
    std::uint32_t slots_kept = 0;
    std::array<std::uint8_t, values::VALUE_AREA> values_before{};
    std::array<bool, values::SLOT_COUNT> slot_kept{};
    bool unknown_unit = false;
    // Off for a declaration the parser read whole and found no unknown unit
    // in (plain_property): nothing of it will be put back.
    bool keeping_slots = true;
    // Keeps slot `s` as it stands, once per declaration: called before any
    // change to the slot's kind, value, declared bits or priority.
    void keep_slot(std::uint32_t s) {
        if (!keeping_slots || s >= values::SLOT_COUNT || slot_kept[s]) return;
        slot_kept[s] = true;
        slots_before[slots_kept++] = {s, block.kinds[s], declared[s], priority[s]};
        const values::SlotPlace place = values::SLOT_PLACES[s];
        std::memcpy(values_before.data() + place.offset, block.values.data() + place.offset, place.size);
    }
    bool uses_rem = false;  // a sheet or style gave a length in `rem`
    // Whether elements whose style attributes differ only in the colour of
    // a `color:#rrggbb` declaration may take the style computed for the
    // first ones with the colour put in (compute.cpp); off only for tests
    // comparing with the general path.
    bool colour_patterns = true;
    // Whether an element that rules and attributes cannot tell from one
    // computed before it takes that element's style without its own cascade
    // (compute.cpp); off only for tests comparing with the general path.
    bool share_styles = true;
    std::uint64_t styles_shared = 0;  // elements styled so, counted for tests

    // Features the sheets and styles met but leave out (string constants),
    // for the page conversion to report; it empties the list.
    std::vector<std::string_view> left_out;

    values::StyleBlock defaults_block;

    // Sheet registry, and each name's index in it (a page may name
    // thousands of sheets).
    std::vector<std::string> sheet_names;
    std::unordered_map<std::string, std::uint32_t> sheet_index;
    std::vector<StyleSheetEntry> sheets;
    std::uint32_t chain_head = NONE, registered = 0, load_position = 0, inline_counter = 0, inline_registered = 0,
                  named_after_inline = 0;
    // @import: the URLs a sheet's parse met, as written, waiting for the page
    // conversion to resolve them against that sheet's own URL; and, by sheet,
    // the registry indices of the sheets it imports, in the order written.
    struct PendingImport {
        std::uint32_t sheet = NONE;
        std::string url;
    };
    std::vector<PendingImport> pending_imports;
    std::vector<std::vector<std::uint32_t>> sheet_imports;
    std::uint32_t imported_sheets = 0;  // names that only an @import registered

    // Rule records.
    rules::NameTable names;
    rules::FoldedNameTable element_names{true};
    rules::FoldedNameTable attribute_names{false};
    std::vector<rules::ConditionRecord> conditions;
    std::vector<rules::CompoundRecord> compounds;
    std::vector<rules::SelectorRecord> selectors;
    std::vector<rules::DeclarationRecord> declarations;
    std::vector<rules::DeclarationEntry> entries;
    std::vector<std::uint8_t> declaration_bytes;
    rules::SelectorHeadTable heads;
    RecorderState recorder;
    // The selectors the sheets of one conversion may record (engine::Limits);
    // a selector past it is dropped with its ruleset's declarations, and
    // selectors_dropped says so.
    std::uint32_t selector_limit = NONE;
    bool selectors_dropped = false;
    // The selectors of the built-in sheet: [first, end).
    std::uint32_t builtin_first = 0, builtin_end = 0;

    values::ValueStream list_stream, text_stream;

    // Computed styles of the current page.
    StyleRecords styles;
    StyleHandle handle_limit = 0;
    std::uint64_t match_steps = 0;  // matching work of the page being computed
    std::uint64_t match_work_limit = MATCHING_WORK_LIMIT;
    bool matching_cut = false;                 // the page's matching passed its limit
    std::vector<std::uint32_t> specificities;  // by selector, filled before matching
    // Compounds that stand left of a descendant combinator, numbered for the
    // ancestor index so that compounds of equal content share one number:
    // the number by compound (NONE for the others), a compound of each
    // number, and how many selectors have been looked at.
    std::vector<std::uint32_t> compound_predicates;
    std::vector<std::uint32_t> predicate_compounds;
    std::unordered_map<std::string, std::uint32_t> predicate_keys;
    std::uint32_t predicates_for = 0;
    cascade::AncestorIndex* ancestors = nullptr;  // while compute_styles runs
    // Element-name ids by TagId and AttrIds by attribute-name id, refreshed
    // when the name tables grew.
    std::array<std::uint32_t, html::tag::COUNT> tag_element_ids{};
    std::uint32_t tag_element_ids_for = NONE;
    std::vector<std::uint32_t> attribute_ids;

    // The recorder (the parser's handler).
    std::int32_t start(lex::ConstructKind) override;
    std::int32_t end(lex::ConstructKind) override;
    std::int32_t import_url(std::string_view) override;
    std::int32_t import_medium(std::uint32_t code, std::string_view, bool applies) override;
    std::int32_t media_medium(std::uint32_t code, std::string_view, bool applies) override;
    std::int32_t element(std::string_view) override;
    std::int32_t attribute_condition(std::string_view name, std::uint32_t match, std::uint32_t was_string,
                                     std::string_view value) override;
    std::int32_t id_condition(std::string_view) override;
    std::int32_t pseudo_condition(std::uint32_t code, std::string_view name, std::string_view argument) override;
    std::int32_t combinator(std::uint32_t) override;
    std::int32_t property(std::string_view) override;
    std::int32_t plain_property(std::string_view) override;
    std::int32_t number(std::uint32_t sign, lex::NumberKind, std::uint32_t unit, std::uint32_t integer,
                        std::uint32_t fraction, std::uint32_t fraction_digits) override;
    std::int32_t colour(std::uint32_t rgb) override;
    std::int32_t string(std::string_view) override;
    std::int32_t identifier(std::string_view) override;
    std::int32_t uri(std::string_view) override;
    std::int32_t unicode_range(std::uint32_t low, std::uint32_t high) override;
    std::int32_t function(std::uint32_t depth, std::uint32_t sign, std::string_view name) override;
    std::int32_t operator_(std::uint32_t) override;
    std::int32_t important() override;

    // Opening and closing a sheet around its parse.
    void open_sheet(std::uint32_t index);
    void close_sheet();

private:
    std::int32_t value(const values::CssValue& v);
    std::int32_t begin_declaration(std::string_view name, bool keep_slots);
    std::int32_t record_declaration_block();
    void record_selector();
    void record_import();
    void fill_waiting_selectors();
    void drop_declaration_with_unknown_unit();
    void forget_kept_slots();
};

// Before each page: unlink every sheet, empty the computed styles.
void reset_page(StyleEngine& e);

// Registers a sheet by name (or, inline, by its text) and answers its index.
std::uint32_t register_sheet(StyleEngine& e, std::span<const std::uint8_t> name_or_text, bool is_inline);

// Records that sheet `importer` imports the sheet of that (resolved) name,
// registering the name, not linked into the page yet, when it is new;
// answers the imported sheet's index.
std::uint32_t add_import(StyleEngine& e, std::uint32_t importer, std::span<const std::uint8_t> name);

// Links the sheets that the page's sheets import into the page's chain, each
// right after the sheet importing it, so that it ranks below that sheet's
// own rules and below the sheets imported after it; each sheet takes one
// place in the chain, so an import of a sheet already there, or a cycle of
// imports, adds nothing.
void link_imports(StyleEngine& e);

// Computes the style of every element under the body container.
folivex::engine::EngineResult<void> compute_styles(StyleEngine& e, NodeStyleTable& table,
                                                   const html::HtmlDocument& doc);

// The list slots of a computed style, as the list-item handler reads them:
// each kind word (a keyword kind, or none, inherit or unset) and its code.
struct ListSlots {
    std::uint32_t type_kind = 0, type = 0;          // kind 22: a list-style-type code 1..20
    std::uint32_t image_kind = 0;                   // kind 42: an image URI
    std::uint32_t position_kind = 0, position = 0;  // kind 29: 5 inside, 6 outside
};
ListSlots list_slots(const values::StyleBlock& style);

// Whether a handle names a record of the current page.
bool valid_handle(const StyleEngine& e, StyleHandle h);
// The style block a handle names, nullptr when it names none: read in place
// when its record is kept whole, else written out in `room`, where it lasts
// until `room` is used again.
const values::StyleBlock* style_of(const StyleEngine& e, StyleHandle h, StyleRoom& room);
// Four bytes of the record behind `h` at byte `offset` of its block (a
// multiple of four), without writing the record out; none for an invalid
// handle.
std::optional<std::uint32_t> style_u32(const StyleEngine& e, StyleHandle h, std::size_t offset);

// What the styles of a page leave out, named for the conversion's warnings:
// the face attribute of font and basefont, and @font-face rules.
inline constexpr std::string_view FONT_FACE = "a font face";
inline constexpr std::string_view MATCHING_CUT =
    "the style rules of the rest of a page too large for its style sheets (matching them passed 134,217,728 "
    "steps)";
inline constexpr auto BAD_PARENT_HANDLE = css::Status::BAD_PARENT_HANDLE;

}  // namespace folivex::css::cascade

namespace folivex::css::cascade {
// Parses one sheet into the engine's records under the registry index.
// False when no text is given (the sheet is still opened).
bool parse_sheet(cascade::StyleEngine& e, std::uint32_t index, std::optional<std::span<const std::uint8_t>> text);
}  // namespace folivex::css::cascade
