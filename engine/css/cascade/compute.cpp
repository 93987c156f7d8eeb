// Computed styles: for every element under the body container, in document
// order, the cascade over the linked sheets (newest sheet first; in a sheet
// the chain of the element's name, then the universal chain), inheritance
// from the parent's record, the HTML presentational attributes and the style
// attribute, then sharing of equal blocks as one record.
//
// The cascade does not walk the chains for every element: a rule index built
// per page (rule_index.hpp) files each selector under what its subject asks
// for (an id, a class word, an attribute, an element name) with its place
// in that walk's order, so an element only tries the selectors that can
// match it, in the same order. Each one tried counts as a step of matching
// work, so that a page and its sheets cannot make the cascade run without
// end.
//
// The walk is iterative (first child, next sibling, up through the parents)
// and keeps the path from the top of the tree twice: in the rule index,
// which counts the names, ids and class words the path offers, so that a
// descendant selector asking for one the path lacks is passed over at once;
// and in an ancestor index, so that the others find their ancestor without
// walking up from every element. One style block is reused for every
// element.
//
// An element's style is a function of its parent's style record, the
// selectors that matched it (in cascade order) and its presentational and
// style attributes. Most elements of a long page have none of those
// attributes and repeat a (parent record, matched selectors) pair met
// before, so the cascade first only matches, and such an element takes the
// record the pair gave last time; building, inheriting, hashing and
// comparing a style block (a kilobyte and a half each) is left to the pairs
// met for the first time. Table cells and columns repeat their presentational
// attributes as well (align, width...): those are added to the pair, so that
// an element holding the same ones as an earlier one takes its record too.
//
// Cheaper still, an element that no rule and no attribute can tell from
// the last one of its name under a parent like its own (a long run of bare
// paragraphs, list items, rows and their cells) takes that one's record
// without even matching: see the sharing notes in Computer.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/css/cascade/root_size.hpp"
#include "engine/css/cascade/rule_index.hpp"
#include "engine/css/cascade/selectors.hpp"
#include "engine/css/cascade/style_engine.hpp"
#include "engine/css/lex/parser.hpp"
#include "engine/html/html.hpp"
#include "engine/text/text.hpp"
#include "platform/base/ascii.hpp"

namespace folivex::css::cascade {

namespace {

using folivex::engine::EngineError;
using folivex::engine::EngineResult;
namespace v = values;
namespace s = values::slot;
namespace k = values::kind;

constexpr std::uint32_t ATTRIBUTE_PRIORITY = 1;

// The attributes `attributes` below reads, in the order of AttributeIds'
// fields. The memo of style records relies on this list being whole: an
// element holding none of them is styled by its rules alone.
constexpr std::array<std::string_view, 15> STYLING_ATTRIBUTES = {"align",  "valign", "bgcolor", "text",   "color",
                                                                 "size",   "face",   "width",   "height", "hspace",
                                                                 "vspace", "border", "frame",   "type",   "style"};

struct AttributeIds {
    html::AttrId align, valign, bgcolor, text, color, size, face, width, height, hspace, vspace, border, frame, type,
        style;
};
static_assert(sizeof(AttributeIds) == STYLING_ATTRIBUTES.size() * sizeof(html::AttrId),
              "every field has its name in STYLING_ATTRIBUTES");

const AttributeIds& attribute_ids() {
    static const AttributeIds ids = [] {
        std::array<html::AttrId, STYLING_ATTRIBUTES.size()> found{};
        for (std::size_t k = 0; k < found.size(); ++k) found[k] = html::lookup_attr(STYLING_ATTRIBUTES[k]);
        return std::bit_cast<AttributeIds>(found);
    }();
    return ids;
}

// By attribute id: whether `attributes` below reads the attribute on some element.
const std::array<bool, html::ATTR_NAMES.size()>& styling_attributes() {
    static const auto table = [] {
        std::array<bool, html::ATTR_NAMES.size()> t{};
        for (const std::string_view name : STYLING_ATTRIBUTES)
            if (const html::AttrId a = html::lookup_attr(name); a < t.size()) t[a] = true;
        return t;
    }();
    return table;
}

constexpr std::uint32_t INHERITED[] = {
    s::DIRECTION,        s::LINE_HEIGHT,         s::VERTICAL_ALIGN, s::QUOTES,           s::LIST_STYLE_TYPE,
    s::LIST_STYLE_IMAGE, s::LIST_STYLE_POSITION, s::COLOR,          s::FONT_FAMILY,      s::FONT_STYLE,
    s::FONT_VARIANT,     s::FONT_WEIGHT,         s::FONT_STRETCH,   s::FONT_SIZE_ADJUST, s::TEXT_INDENT,
    s::TEXT_DECORATION,  s::LETTER_SPACING,      s::WORD_SPACING,   s::TEXT_TRANSFORM,   s::WHITE_SPACE,
    s::CAPTION_SIDE,     s::BORDER_COLLAPSE,     s::BORDER_SPACING, s::EMPTY_CELLS,      s::VISIBILITY};

// The words of every slot `inherit` may take from the parent.
const ChangedWords& inherited_words() {
    static const ChangedWords words = [] {
        ChangedWords w;
        for (const std::uint32_t slot : INHERITED) w.slot(slot);
        for (const std::uint32_t slot : {s::BACKGROUND_COLOR, s::TEXT_ALIGN, s::FONT_SIZE}) w.slot(slot);
        return w;
    }();
    return words;
}

// By word of the block, the slots of INHERITED whose kind or value take
// it, a bit each by their place in that list.
const std::array<std::uint32_t, ChangedWords::WORDS>& inherited_slots_by_word() {
    static_assert(std::size(INHERITED) <= 32, "a bit per inherited slot");
    static const auto slots = [] {
        std::array<std::uint32_t, ChangedWords::WORDS> by_word{};
        for (std::uint32_t i = 0; i < std::size(INHERITED); ++i) {
            ChangedWords w;
            w.slot(INHERITED[i]);
            for (std::size_t m = 0; m < ChangedWords::MASK_WORDS; ++m)
                for (std::uint64_t bits = w.bits()[m]; bits != 0; bits &= bits - 1)
                    by_word[64 * m + static_cast<std::size_t>(std::countr_zero(bits))] |= std::uint32_t{1} << i;
        }
        return by_word;
    }();
    return slots;
}

std::uint32_t record_index(StyleHandle h) { return static_cast<std::uint32_t>((h - HANDLE_BASE) / HANDLE_STEP); }

bool is_tag(html::TagId t, std::initializer_list<html::TagId> tags) {
    return std::find(tags.begin(), tags.end(), t) != tags.end();
}

// Where the six hex digits of a style attribute's one `color:#rrggbb`
// declaration begin, when the rest of the attribute cannot change how that
// declaration reads: declarations of names, numbers and words only (no
// comment, escape, string, bracket, `!` or at-keyword, which may swallow or
// reopen what follows), and no other declaration of the colour, in any
// letter case or form.
std::optional<std::size_t> colour_digits(std::string_view v) {
    enum : std::uint8_t { SPECIAL = 1, BLANK = 2, HEX = 4, ENDS_NAME = 8 };
    static constexpr auto CLASSES = [] {
        std::array<std::uint8_t, 256> t{};
        for (const char c : std::string_view("\\\"'()[]{}!/@<")) t[static_cast<unsigned char>(c)] |= SPECIAL;
        for (const char c : std::string_view(" \t\n\f\r")) t[static_cast<unsigned char>(c)] |= BLANK | ENDS_NAME;
        for (const char c : std::string_view("0123456789abcdefABCDEF")) t[static_cast<unsigned char>(c)] |= HEX;
        t[':'] |= ENDS_NAME;
        t[';'] |= ENDS_NAME;
        return t;
    }();
    const std::size_t n = v.size();
    auto is = [&](std::size_t k, std::uint8_t c) { return (CLASSES[static_cast<unsigned char>(v[k])] & c) != 0; };
    // The attribute of a page colouring each element its own way, at once.
    if ((n == 13 || (n == 14 && v[13] == ';')) && v.starts_with("color:#")) {
        for (std::size_t k = 7; k < 13; ++k)
            if (!is(k, HEX)) return std::nullopt;
        return 7;
    }
    auto blanks = [&](std::size_t& k) {
        while (k < n && is(k, BLANK)) ++k;
    };
    // The digits follow a `#` that follows a declaration's name `color`, its
    // colon and blanks. Most style attributes hold no such `#` (a page
    // styling each element by another property or form): read backwards
    // from each `#`, they are passed over without the scan below.
    auto after_colour_name = [&](std::size_t hash) {
        std::size_t k = hash;
        while (k > 0 && is(k - 1, BLANK)) --k;
        if (k == 0 || v[k - 1] != ':') return false;
        --k;
        while (k > 0 && is(k - 1, BLANK)) --k;
        if (k < 5 || !ascii::equal_folded(v.substr(k - 5, 5), "color")) return false;
        k -= 5;
        return k == 0 || is(k - 1, BLANK) || v[k - 1] == ';';
    };
    bool may_hold = false;
    for (std::size_t h = v.find('#'); h != std::string_view::npos && !may_hold; h = v.find('#', h + 1))
        may_hold = after_colour_name(h);
    if (!may_hold) return std::nullopt;
    std::optional<std::size_t> found;
    // A declaration at a time; every byte is looked at once.
    for (std::size_t i = 0; i <= n; ++i) {
        blanks(i);
        const std::size_t name = i;
        for (; i < n && !is(i, ENDS_NAME); ++i)
            if (is(i, SPECIAL)) return std::nullopt;
        if (i - name != 5 || !ascii::equal_folded(v.substr(name, 5), "color")) {
            for (; i < n && v[i] != ';'; ++i)
                if (is(i, SPECIAL)) return std::nullopt;
            continue;
        }
        // A declaration of the colour: of the one form, and the only one.
        blanks(i);
        if (found || i == n || v[i] != ':') return std::nullopt;
        ++i;
        blanks(i);
        if (i + 7 > n || v[i] != '#') return std::nullopt;
        for (std::size_t k = i + 1; k < i + 7; ++k)
            if (!is(k, HEX)) return std::nullopt;
        found = i + 1;
        i += 7;
        blanks(i);
        if (i < n && v[i] != ';') return std::nullopt;
    }
    return found;
}

// The records that (parent record, matched selectors) pairs gave, for
// elements without styling attributes; for the others, the selectors are
// followed by the attributes that style them (see Computer::attribute_key). One per page: records are the page's.
// It keeps the first MEMO_PAIRS pairs: a page of that many different pairs
// gives most of its elements a style attribute of their own, which no other
// element repeats, and remembering each would cost more than it saves.
class StyleMemo {
public:
    static constexpr std::size_t MEMO_PAIRS = std::size_t{1} << 18;

    // `parent` is the parent's record handle, or 0 when the element
    // inherits nothing.
    std::optional<StyleHandle> find(StyleHandle parent, std::span<const std::uint32_t> matched) const {
        if (slots_.empty()) return std::nullopt;
        const std::uint64_t key = key_of(parent, matched);
        if (!filter_.empty() && !filter_has(key)) return std::nullopt;
        for (std::uint32_t i = slot_of(key, slots_.size());; i = (i + 1) & (slots_.size() - 1)) {
            const Slot& slot = slots_[i];
            if (slot.head == NONE) return std::nullopt;
            if (slot.key != key) continue;
            for (std::uint32_t k = slot.head; k != NONE; k = entries_[k].next) {
                const Entry& m = entries_[k];
                if (m.parent == parent && m.count == matched.size() &&
                    std::equal(matched.begin(), matched.end(), selectors_.begin() + m.first))
                    return m.handle;
            }
            return std::nullopt;
        }
    }
    void add(StyleHandle parent, std::span<const std::uint32_t> matched, StyleHandle handle) {
        if (entries_.size() >= MEMO_PAIRS) return;
        if ((entries_.size() + 1) * 2 > slots_.size()) grow();
        const std::uint64_t key = key_of(parent, matched);
        std::uint32_t i = slot_of(key, slots_.size());
        while (slots_[i].head != NONE && slots_[i].key != key) i = (i + 1) & (slots_.size() - 1);
        entries_.push_back({parent, handle, static_cast<std::uint32_t>(selectors_.size()),
                            static_cast<std::uint32_t>(matched.size()), slots_[i].head, key});
        slots_[i] = {key, static_cast<std::uint32_t>(entries_.size() - 1)};
        selectors_.insert(selectors_.end(), matched.begin(), matched.end());
        if (!filter_.empty()) {
            filter_add(key);
        } else if (entries_.size() == FILTER_FROM) {
            filter_.assign(FILTER_BITS / 64, 0);
            for (const Entry& m : entries_) filter_add(m.key);
        }
    }

private:
    struct Entry {
        StyleHandle parent, handle;
        std::uint32_t first, count, next;
        std::uint64_t key;
    };
    // Open addressing on the key: a slot holds the newest entry of that key,
    // the entries of one key are chained.
    struct Slot {
        std::uint64_t key = 0;
        std::uint32_t head = NONE;
    };
    // The numbers two to a step: an element's key holds its style
    // attribute's bytes, some tens of numbers.
    static std::uint64_t key_of(StyleHandle parent, std::span<const std::uint32_t> matched) {
        constexpr std::uint64_t M = 0x9E3779B97F4A7C15ull;
        std::uint64_t h = (parent ^ 0xcbf29ce484222325ull) * M;
        std::size_t i = 0;
        for (; i + 2 <= matched.size(); i += 2) {
            h = (h ^ (std::uint64_t{matched[i]} << 32 | matched[i + 1])) * M;
            h ^= h >> 29;
        }
        if (i < matched.size()) {
            h = (h ^ matched[i]) * M;
            h ^= h >> 29;
        }
        return h;
    }
    static std::uint32_t slot_of(std::uint64_t key, std::size_t size) {
        return static_cast<std::uint32_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & static_cast<std::uint32_t>(size - 1);
    }
    void grow() {
        std::vector<Slot> bigger(std::max<std::size_t>(256, slots_.size() * 2));
        // Re-filed oldest first, so that each key's slot ends on its newest
        // entry and the chains stay as they were.
        for (std::uint32_t k = 0; k < entries_.size(); ++k) {
            std::uint32_t i = slot_of(entries_[k].key, bigger.size());
            while (bigger[i].head != NONE && bigger[i].key != entries_[k].key) i = (i + 1) & (bigger.size() - 1);
            bigger[i] = {entries_[k].key, k};
        }
        slots_.swap(bigger);
    }
    // Past FILTER_FROM entries, the memo's slots outgrow the caches, and a
    // page whose elements each hold a style of their own misses at every
    // one: a bit per key's hash (eight bits per entry at most) then answers
    // most misses without touching the slots.
    static constexpr std::size_t FILTER_FROM = std::size_t{1} << 14, FILTER_BITS = 8 * MEMO_PAIRS;
    static std::size_t filter_bit(std::uint64_t key) { return static_cast<std::size_t>(key >> 40) % FILTER_BITS; }
    bool filter_has(std::uint64_t key) const { return (filter_[filter_bit(key) / 64] >> (filter_bit(key) % 64)) & 1; }
    void filter_add(std::uint64_t key) { filter_[filter_bit(key) / 64] |= std::uint64_t{1} << (filter_bit(key) % 64); }

    std::vector<Slot> slots_;
    std::vector<Entry> entries_;
    std::vector<std::uint32_t> selectors_;
    std::vector<std::uint64_t> filter_;
};

struct Computer {
    StyleEngine& e;
    NodeStyleTable& table;
    const html::HtmlDocument& doc;
    RuleIndex& rule_index;
    // The root element's font size in thousandths of a point, 0 while no
    // sheet or style uses `rem`.
    std::uint32_t root_size = 0;
    // The selectors that matched the element, in cascade order.
    std::vector<std::uint32_t> matched{};
    StyleMemo memo{};
    // The words where the engine's starting block differs from the initial
    // values the records are kept against (none, unless a caller changed it).
    ChangedWords initial_changed{};
    // Where a parent's compact record is written out, one room for the
    // page: a room made for each element would clear a kilobyte and a half.
    StyleRoom parent_room{};
    // Elements whose style attributes differ only in the digits of one
    // `color:#rrggbb` declaration (a page colouring each span its own way)
    // otherwise share everything their style depends on: such an element
    // takes the style of the first one with its own colour put in, once a
    // second one with another colour, computed in full, came out as that
    // style with its colour. The pattern's key is the memo's key with the
    // digits read as zeros; its number is kept where the memo keeps a record.
    struct ColourPattern {
        StyleHandle handle = 0;  // the first element's style
        std::array<std::uint8_t, 3> rgb{};
        enum : std::uint8_t { UNCHECKED, CHECKED, REFUSED } state = UNCHECKED;
    };
    static constexpr std::size_t NO_COLOUR = SIZE_MAX;
    StyleMemo pattern_index{};
    std::vector<ColourPattern> patterns{};
    std::array<StyleRoom, 2> pattern_rooms{};
    // The key and parent of the last pattern found, and its number.
    std::vector<std::uint32_t> last_pattern_key{};
    StyleHandle last_pattern_parent = 0, last_pattern = 0;
    bool has_last_pattern = false;
    // Set by attribute_key: where the element's colour digits are among the
    // bytes of `matched` (NO_COLOUR for none), and that colour.
    std::size_t colour_at = NO_COLOUR;
    std::array<std::uint8_t, 3> colour{};
    // The first style of the pattern whose element the block holds, with
    // only the colour differing: from_pattern made it and nothing has
    // written the block since (any other writer restarts it first).
    static constexpr StyleHandle NO_PATTERN = 0;
    StyleHandle block_pattern = NO_PATTERN;

    // Sharing. An element is plain when it offers the rule index no key
    // and holds no styling attribute: its candidates are its name's alone.
    // Two plain elements of one name whose parents cannot be told apart
    // either (the same node, or plain elements of one name and style whose
    // own parents cannot be told apart, and so on up) meet the same
    // candidates, the same names and keys on the path above them, and
    // inherit from the same record. When deciding the first one's matches
    // took no selector matching (each candidate settled by its place in the
    // index or by the path's counts), nothing that could tell the second
    // one from it was read: not its attributes, not its siblings, not the
    // ancestors' own attributes. It then takes the first one's record and
    // counts the steps its own cascade would have counted, so that the
    // page's work bound falls where it did.
    //
    // A token names each class of elements that cannot be told apart: a
    // shared element takes the token of the one it shared with, any other a
    // new one. The path holds the token of each node the walk is inside;
    // by depth below the top of that path, the last plain element whose
    // style may be shared, under a parent of which token.
    static constexpr std::uint32_t NO_TOKEN = 0;
    struct PathStep {
        std::uint32_t node, token;
    };
    struct LastPlain {
        std::uint32_t parent_token = NO_TOKEN, token = NO_TOKEN;
        std::uint64_t steps = 0;  // counted by its cascade
        html::TagId tag = 0;
        NodeStyle style{0};
        bool ancestry = false;  // the path was its chain of ancestors
    };
    std::vector<PathStep> path{};
    std::vector<LastPlain> last_plain{};
    std::uint32_t next_token = 1;
    std::uint32_t token = NO_TOKEN;  // of the element last styled
    // Set while computing: a candidate went to selector matching; the style
    // is one the memo keeps (a memo hit, or a style holding no stream text).
    bool matching_read = false, remembered = false;

    void take_from_parent(const v::StyleBlock& parent, std::uint32_t slot) {
        e.block.kinds[slot] = parent.kinds[slot];
        const auto& place = v::SLOT_PLACES[slot];
        std::memcpy(e.block.values.data() + place.offset, parent.values.data() + place.offset, place.size);
    }

    // Writes a value for an attribute when no rule of higher priority did.
    void attribute_value(std::uint32_t slot, std::uint32_t kind, const void* data, std::size_t n,
                         std::uint32_t priority = ATTRIBUTE_PRIORITY) {
        e.block.kinds[slot] = kind;
        if (n) std::memcpy(e.block.values.data() + v::SLOT_PLACES[slot].offset, data, n);
        e.changed.kind(slot);
        e.changed.values(v::SLOT_PLACES[slot].offset, n);
        e.priority[slot] = priority;
    }
    bool open(std::uint32_t slot) const { return e.priority[slot] <= ATTRIBUTE_PRIORITY; }
    void attribute_u32(std::uint32_t slot, std::uint32_t kind, std::uint32_t value) {
        if (open(slot)) attribute_value(slot, kind, &value, 4);
    }
    void attribute_number(std::uint32_t slot, const v::CssNumber& n) {
        if (open(slot)) attribute_value(slot, k::NUMBER, &n, sizeof n);
    }
    void attribute_rgb(std::uint32_t slot, std::uint32_t found) {
        const std::uint8_t rgb[3] = {static_cast<std::uint8_t>(found >> 8), static_cast<std::uint8_t>(found >> 16),
                                     static_cast<std::uint8_t>(found >> 24)};
        if (open(slot)) attribute_value(slot, k::COLOUR, rgb, 3);
    }

    static v::CssNumber px(std::uint32_t n) { return v::CssNumber::whole(lex::NumberKind::LENGTH, lex::UNIT_PX, n); }
    static v::CssNumber percent(std::uint32_t n) {
        return v::CssNumber::whole(lex::NumberKind::PERCENTAGE, lex::UNIT_PERCENT, n);
    }

    // Past the page's matching work, the rest of its elements take no rules
    // (inheritance and presentational attributes still apply): the page
    // converts, the rules' look is left out with a warning.
    void cut() {
        if (!e.matching_cut) e.left_out.push_back(MATCHING_CUT);
        e.matching_cut = true;
        matched.clear();
    }

    // Tries the selectors that can match, in cascade order (see
    // rule_index.hpp); each one tried is a step of the page's matching work.
    EngineResult<void> cascade(std::uint32_t element, const html::DomNode& n) {
        // The name table is current: compute_styles refreshed it and no
        // element name is interned while styles are computed.
        const std::uint32_t name = n.tag < e.tag_element_ids.size() ? e.tag_element_ids[n.tag] : NONE;
        if (e.matching_cut) return {};
        rule_index.at_element(n.parent);
        for (const RuleCandidate& c : rule_index.candidates(doc, element, name)) {
            if (++e.match_steps > e.match_work_limit) {
                cut();
                return {};
            }
            if (c.name != NONE && c.name != name) continue;
            if (c.sure == SURE_ALWAYS) {
                matched.push_back(c.selector);
                continue;
            }
            if (!rule_index.ancestors_may_fit(c)) continue;
            if (c.sure == SURE_BY_PATH && rule_index.path_is_ancestry()) {
                matched.push_back(c.selector);
                continue;
            }
            matching_read = true;
            const auto matches = cascade::match_selector(e, c.selector, doc, element);
            if (!matches) {  // past the work bound, its only failure
                cut();
                return {};
            }
            if (*matches) matched.push_back(c.selector);
        }
        return {};
    }

    EngineResult<void> inherit(std::uint32_t parent) {
        if (parent == NONE || parent >= table.entries.size() || !table.entries[parent].present()) return {};
        const v::StyleBlock* record = style_of(e, table.entries[parent].handle(), parent_room);
        if (!record) return std::unexpected(EngineError(BAD_PARENT_HANDLE));
        // Read where it is kept, not copied: a kilobyte and a half an element.
        const v::StyleBlock& from = *record;
        // A word the slots taken below change held its initial value (or
        // was marked when a rule wrote it), and takes the parent's: it
        // changes only where the parent's record differs from the initial
        // values.
        e.changed.add(e.styles.differing(record_index(table.entries[parent].handle())), inherited_words());
        // A slot with no word marked now holds its initial value here and in
        // the parent's record: taking it would change nothing. The slots
        // with a word marked are found from the few marked words.
        const auto& by_word = inherited_slots_by_word();
        std::uint32_t marked = 0;
        for (std::size_t m = 0; m < ChangedWords::MASK_WORDS; ++m)
            for (std::uint64_t bits = e.changed.bits()[m] & inherited_words().bits()[m]; bits != 0; bits &= bits - 1)
                marked |= by_word[64 * m + static_cast<std::size_t>(std::countr_zero(bits))];
        for (; marked != 0; marked &= marked - 1) {
            const std::uint32_t slot = INHERITED[std::countr_zero(marked)];
            if (e.priority[slot] == 0) take_from_parent(from, slot);
        }
        namespace dsp = v::display;
        const std::uint32_t display = e.block.u32(s::DISPLAY);
        if (e.priority[s::BACKGROUND_COLOR] == 0 && display == dsp::INLINE && from.u32(s::DISPLAY) == dsp::INLINE)
            take_from_parent(from, s::BACKGROUND_COLOR);
        if (e.priority[s::TEXT_ALIGN] == 0 && !(display >= dsp::TABLE_ROW_GROUP && display <= dsp::TABLE_CAPTION))
            take_from_parent(from, s::TEXT_ALIGN);
        if (e.priority[s::FONT_SIZE] == 0) {
            // A relative size is taken again against the parent's size, not copied.
            const std::uint32_t kind = from.kinds[s::FONT_SIZE];
            const std::uint32_t first = from.u32(s::FONT_SIZE);
            const v::CssNumber n = from.number(s::FONT_SIZE);
            if ((kind == k::NUMBER && (n.is(lex::NumberKind::PERCENTAGE) || n.is(lex::NumberKind::EMS))) ||
                (kind == k::SIZE_KEYWORD && (first == v::font_size::SMALLER || first == v::font_size::LARGER))) {
                const v::CssNumber hundred = percent(100);
                e.block.kinds[s::FONT_SIZE] = k::NUMBER;
                std::memcpy(e.block.values.data() + v::SLOT_PLACES[s::FONT_SIZE].offset, &hundred, sizeof hundred);
                e.changed.slot(s::FONT_SIZE);
            } else {
                take_from_parent(from, s::FONT_SIZE);
            }
        }
        return {};
    }

    void font_size(std::string_view value) {
        const html::FirstWord w = html::first_word(value);
        std::string_view word = w.view();
        char sign = 0;
        if (!word.empty() && (word[0] == '+' || word[0] == '-')) sign = word[0], word.remove_prefix(1);
        if (word.empty() || !std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; })) return;
        const std::uint32_t n = text::parse_decimal(word).value_or(text::DECIMAL_SATURATED);
        if (sign) {
            static constexpr std::uint32_t LARGER[6] = {120, 144, 173, 207, 249, 299};
            static constexpr std::uint32_t SMALLER[6] = {83, 69, 58, 48, 40, 33};
            const std::uint32_t step = std::min(n, 6u);
            const std::uint32_t pct = step == 0 ? 100 : (sign == '+' ? LARGER : SMALLER)[step - 1];
            attribute_number(s::FONT_SIZE, percent(pct));
        } else {
            attribute_u32(s::FONT_SIZE, k::SIZE_KEYWORD, n == 0 ? 11 : 10 + std::min(n, 7u));
        }
    }

    EngineResult<void> length(std::uint32_t slot, std::string_view value, bool relative) {
        auto l = html::html_length(value, relative);
        if (!l) return std::unexpected(l.error());
        switch (l->form) {
            case html::LengthForm::Pixels:
                attribute_number(slot, px(l->magnitude));
                break;
            case html::LengthForm::Percent:
                attribute_number(slot, percent(l->magnitude));
                break;
            case html::LengthForm::Relative:
                attribute_number(slot, v::CssNumber::whole(lex::NumberKind::NUMBER, lex::UNIT_NONE, l->magnitude));
                break;
            case html::LengthForm::None:
                break;
        }
        return {};
    }

    EngineResult<void> list_type(std::string_view value) {
        std::uint32_t code = 0;
        if (value.size() == 1) {
            switch (value[0]) {
                case '1':
                    code = 4;
                    break;
                case 'A':
                    code = 11;
                    break;
                case 'I':
                    code = 7;
                    break;
                case 'a':
                    code = 9;
                    break;
                case 'i':
                    code = 6;
                    break;
                default:
                    break;
            }
        }
        if (code == 0) {
            const html::KeywordAnswer kw = html::attribute_keyword(value);
            if (kw.found && kw.code == html::keyword::DISC) code = 1;
            if (kw.found && kw.code == html::keyword::CIRCLE) code = 2;
            if (kw.found && kw.code == html::keyword::SQUARE) code = 3;
        }
        if (code == 0) return {};  // as browsers do, a type they do not know is no type
        if (e.priority[s::LIST_STYLE_TYPE] < 0x40000000)
            attribute_value(s::LIST_STYLE_TYPE, k::LIST_TYPE, &code, 4, 0x3FFFFFFF);
        return {};
    }

    void style_attribute(std::string_view value) {
        e.style_attribute = 1;
        std::span<const std::uint8_t> text(reinterpret_cast<const std::uint8_t*>(value.data()), value.size());
        lex::CssParser p(text);
        p.handler = &e;
        lex::style_attribute_block(p);
        e.style_attribute = 0;
    }

    void align_attribute(html::TagId t, std::string_view value) {
        const html::KeywordAnswer kw = html::attribute_keyword(value);
        std::uint32_t code = 0;
        if (kw.found && kw.code == html::keyword::LEFT) code = 1;
        if (kw.found && kw.code == html::keyword::RIGHT) code = 2;
        if (kw.found && kw.code == html::keyword::CENTER) code = 3;
        if (kw.found && kw.code == html::keyword::JUSTIFY && t != html::tag::HR) code = 4;
        if (code) attribute_u32(s::TEXT_ALIGN, k::ALIGN, code);
    }

    void valign_attribute(std::string_view value) {
        const html::KeywordAnswer kw = html::attribute_keyword(value);
        std::uint32_t code = 0;
        if (kw.found && kw.code == html::keyword::BASELINE) code = 1;
        if (kw.found && kw.code == html::keyword::TOP) code = 4;
        if (kw.found && kw.code == html::keyword::MIDDLE) code = 6;
        if (kw.found && kw.code == html::keyword::BOTTOM) code = 7;
        if (code) attribute_u32(s::VERTICAL_ALIGN, k::VERTICAL, code);
    }

    // An image's hspace sets the left margin, and the right one unless a rule set it.
    void image_hspace(std::string_view value) {
        if (const html::NumberAnswer n = html::first_word_number(value); n.found) {
            attribute_number(s::MARGIN + 3, px(n.n));
            if (e.priority[s::MARGIN + 1] == 0) {
                const v::CssNumber m = px(n.n);
                attribute_value(s::MARGIN + 1, k::NUMBER, &m, sizeof m, 0);
            }
        }
    }

    void image_vspace(std::string_view value) {
        if (const html::NumberAnswer n = html::first_word_number(value); n.found) {
            attribute_number(s::MARGIN, px(n.n));
            attribute_number(s::MARGIN + 2, px(n.n));
        }
    }

    void image_border(std::string_view value) {
        if (const html::NumberAnswer n = html::first_word_number(value); n.found)
            for (std::uint32_t side = 0; side < 4; ++side) {
                attribute_number(s::BORDER_WIDTH + side, px(n.n));
                attribute_u32(s::BORDER_STYLE + side, k::BORDER_STYLE, 4);
            }
    }

    // A table's frame keyword; one this code does not know leaves the frame as it was.
    static std::optional<std::uint32_t> frame_keyword(std::string_view value) {
        const html::KeywordAnswer kw = html::attribute_keyword(value);
        using namespace html::keyword;
        if (kw.found && (kw.code == ABOVE || kw.code == BELOW || kw.code == BORDER || kw.code == BOX ||
                         kw.code == HSIDES || kw.code == LHS || kw.code == RHS || kw.code == VOID || kw.code == VSIDES))
            return kw.code;
        return std::nullopt;
    }

    // A bordered table's sides, as its frame keeps them.
    void table_border(std::uint32_t border, std::uint32_t frame) {
        using namespace html::keyword;
        bool sides[4] = {true, true, true, true};  // top, right, bottom, left
        switch (frame) {
            case ABOVE:
                sides[1] = sides[2] = sides[3] = false;
                break;
            case BELOW:
                sides[0] = sides[1] = sides[3] = false;
                break;
            case HSIDES:
                sides[1] = sides[3] = false;
                break;
            case LHS:
                sides[0] = sides[1] = sides[2] = false;
                break;
            case RHS:
                sides[0] = sides[2] = sides[3] = false;
                break;
            case VSIDES:
                sides[0] = sides[2] = false;
                break;
            default:
                break;
        }
        for (std::uint32_t side = 0; side < 4; ++side) {
            if (!sides[side]) continue;
            attribute_number(s::BORDER_WIDTH + side, px(border));
            attribute_u32(s::BORDER_STYLE + side, k::BORDER_STYLE, 4);
        }
    }

    EngineResult<void> attributes(std::uint32_t element) {
        using namespace html::tag;
        const AttributeIds& id = attribute_ids();
        const html::TagId t = doc.nodes[element].tag;
        bool style_read = false, border_read = false;
        std::uint32_t border = 0, frame = 0;
        for (const html::DomAttribute& a : doc.attributes(element)) {
            if (a.id == 0) continue;
            const std::string_view value = doc.bytes(a.value);
            if (a.id == id.align && is_tag(t, {COL, COLGROUP, DIV, H1, H2, H3, H4, H5, H6, HR, IMG, P, TABLE, TBODY, TD,
                                               TFOOT, TH, THEAD, TR})) {
                align_attribute(t, value);
            } else if (a.id == id.valign && is_tag(t, {COL, COLGROUP, TBODY, TD, TFOOT, TH, THEAD, TR})) {
                valign_attribute(value);
            } else if (a.id == id.bgcolor && is_tag(t, {BODY, TABLE, TD, TH, TR})) {
                if (const std::uint32_t c = html::colour_name(value); c & html::COLOUR_FOUND)
                    attribute_rgb(s::BACKGROUND_COLOR, c);
            } else if ((a.id == id.text && t == BODY) || (a.id == id.color && is_tag(t, {BASEFONT, FONT}))) {
                if (const std::uint32_t c = html::colour_name(value); c & html::COLOUR_FOUND)
                    attribute_rgb(s::COLOR, c);
            } else if (a.id == id.size && is_tag(t, {BASEFONT, FONT})) {
                font_size(value);
            } else if (a.id == id.size && t == HR) {
                if (const html::NumberAnswer n = html::first_word_number(value); n.found)
                    attribute_number(s::HEIGHT, px(n.n));
            } else if (a.id == id.face && is_tag(t, {BASEFONT, FONT})) {
                if (std::any_of(value.begin(), value.end(), [](char c) { return !ascii::is_html_space(c); }))
                    e.left_out.push_back(FONT_FACE);
            } else if (a.id == id.width && is_tag(t, {COL, COLGROUP, HR, TABLE, TD, TH})) {
                if (auto r = length(s::WIDTH, value, is_tag(t, {COL, COLGROUP})); !r) return r;
            } else if (a.id == id.height && is_tag(t, {TD, TH})) {
                if (auto r = length(s::HEIGHT, value, false); !r) return r;
            } else if (a.id == id.hspace && t == IMG) {
                image_hspace(value);
            } else if (a.id == id.vspace && t == IMG) {
                image_vspace(value);
            } else if (a.id == id.border && t == IMG) {
                image_border(value);
            } else if (a.id == id.border && t == TABLE) {
                const html::NumberAnswer n = html::first_word_number(value);
                border_read = true;
                border = n.found ? n.n : 1;
            } else if (a.id == id.frame) {
                if (const auto f = frame_keyword(value)) frame = *f;
            } else if (a.id == id.type && is_tag(t, {LI, OL, UL})) {
                if (auto r = list_type(value); !r) return r;
            } else if (a.id == id.style && !style_read) {
                style_read = true;
                if (!value.empty()) style_attribute(value);
            }
        }
        if (t == TABLE && border_read && border != 0 && frame != html::keyword::VOID) table_border(border, frame);
        return {};
    }

    // Puts the starting values back into the words of the block written
    // since it last held them, which are all marked.
    void restart_block() {
        block_pattern = NO_PATTERN;
        auto* to = reinterpret_cast<unsigned char*>(&e.block);
        const auto* from = reinterpret_cast<const unsigned char*>(&e.defaults_block);
        for (std::size_t m = 0; m < ChangedWords::MASK_WORDS; ++m)
            for (std::uint64_t bits = e.changed.bits()[m]; bits != 0; bits &= bits - 1) {
                const std::size_t k = 64 * m + static_cast<std::size_t>(std::countr_zero(bits));
                std::memcpy(to + 8 * k, from + 8 * k, 8);
            }
        e.changed = initial_changed;
    }

    StyleHandle share() {
        const std::uint32_t index = e.styles.share(e.block, e.changed);
        e.handle_limit = StyleHandle{e.styles.size()} * HANDLE_STEP;
        return HANDLE_BASE + HANDLE_STEP * StyleHandle{index};
    }

    // The handle `inherit` takes its values from, 0 when it takes none.
    StyleHandle parent_handle(std::uint32_t parent) const {
        if (parent == NONE || parent >= table.entries.size() || !table.entries[parent].present()) return 0;
        return table.entries[parent].handle();
    }

    // The memo's key beyond the matched selectors for an element with
    // styling attributes: its tag and those attributes' ids and values, which
    // are all `attributes` reads. False when the element holds a face, whose
    // reading notes what was left out: it is computed anew each time.
    bool attribute_key(std::uint32_t node, const html::DomNode& n) {
        const AttributeIds& id = attribute_ids();
        const auto& styling = styling_attributes();
        matched.push_back(NONE);  // no selector's number: ends the selectors
        matched.push_back(n.tag);
        bool first_style = true;
        for (const html::DomAttribute& a : doc.attributes(node)) {
            if (a.id == 0 || a.id >= styling.size() || !styling[a.id]) continue;
            if (a.id == id.face) return false;
            const std::string_view value = doc.bytes(a.value);
            if (a.id == id.style) note_colour(value, 4 * (matched.size() + 2), first_style);
            if (a.id == id.style) first_style = false;
            matched.push_back(a.id);
            matched.push_back(static_cast<std::uint32_t>(value.size()));
            // The value's bytes four to a number, the last one padded with
            // zeros: copied in one piece, as each element may carry a style.
            const std::size_t at = matched.size();
            matched.resize(at + (value.size() + 3) / 4);
            if (!value.empty()) std::memcpy(matched.data() + at, value.data(), value.size());
        }
        return true;
    }

    // The colour of the element's style attribute, when it is its one
    // difference from others (colour_digits); `at` is where the value's
    // bytes go among those of `matched`. Only the first style attribute
    // styles the element: a second one leaves the element without pattern.
    void note_colour(std::string_view value, std::size_t at, bool first) {
        colour_at = NO_COLOUR;
        if (!first || !e.colour_patterns) return;
        const std::optional<std::size_t> digits = colour_digits(value);
        if (!digits) return;
        colour_at = at + *digits;
        for (std::size_t c = 0; c < 3; ++c)
            colour[c] = static_cast<std::uint8_t>(ascii::hex_value(value[*digits + 2 * c]) * 16 +
                                                  ascii::hex_value(value[*digits + 2 * c + 1]));
    }

    // The number of the element's colour pattern, none when it has none or
    // it is new; with `add`, a new one is made from the style just computed.
    std::optional<std::uint32_t> pattern(StyleHandle parent, bool add) {
        auto* bytes = reinterpret_cast<unsigned char*>(matched.data()) + colour_at;
        std::array<unsigned char, 6> digits;
        std::memcpy(digits.data(), bytes, 6);
        std::memset(bytes, '0', 6);
        // Elements of one pattern come in runs (the spans of a paragraph):
        // the last key found is compared before the index is hashed.
        std::optional<StyleHandle> found;
        if (!add && has_last_pattern && parent == last_pattern_parent &&
            std::ranges::equal(matched, last_pattern_key)) {
            found = last_pattern;
        } else {
            found = pattern_index.find(parent, matched);
            if (found && !add) {
                last_pattern_parent = parent;
                last_pattern_key.assign(matched.begin(), matched.end());
                last_pattern = *found;
                has_last_pattern = true;
            }
        }
        if (!found && add) pattern_index.add(parent, matched, patterns.size());
        std::memcpy(bytes, digits.data(), 6);
        if (found) return static_cast<std::uint32_t>(*found);
        return std::nullopt;
    }

    // Learns from the style `handle` just computed in full for an element
    // with a colour: a new pattern from the first one, and whether the
    // pattern holds from the first one of another colour.
    void learn_pattern(std::optional<std::uint32_t> number, StyleHandle parent, StyleHandle handle) {
        const v::StyleBlock* computed = style_of(e, handle, pattern_rooms[0]);
        if (!number) {
            if (patterns.size() < StyleMemo::MEMO_PAIRS && !pattern(parent, true)) {
                const bool holds =
                    computed && computed->kinds[s::COLOR] == k::COLOUR && computed->rgb(s::COLOR) == colour;
                patterns.push_back({handle, colour, holds ? ColourPattern::UNCHECKED : ColourPattern::REFUSED});
            }
            return;
        }
        ColourPattern& p = patterns[*number];
        if (p.state != ColourPattern::UNCHECKED || p.rgb == colour) return;
        const v::StyleBlock* first = style_of(e, p.handle, pattern_rooms[1]);
        if (!computed || !first) {
            p.state = ColourPattern::REFUSED;
            return;
        }
        v::StyleBlock expected = *first;
        std::memcpy(expected.values.data() + v::SLOT_PLACES[s::COLOR].offset, colour.data(), 3);
        p.state = expected == *computed ? ColourPattern::CHECKED : ColourPattern::REFUSED;
    }

    // The pattern's style with the element's colour put in, shared as any
    // computed style.
    std::optional<StyleHandle> from_pattern(const ColourPattern& p) {
        // The block holds the style of the pattern's last element (the spans
        // of a paragraph come in runs): only its colour changes.
        if (block_pattern == p.handle) {
            std::memcpy(e.block.values.data() + v::SLOT_PLACES[s::COLOR].offset, colour.data(), 3);
            return share();
        }
        const v::StyleBlock* first = style_of(e, p.handle, pattern_rooms[1]);
        if (!first) return std::nullopt;
        restart_block();
        ChangedWords words = e.styles.differing(record_index(p.handle));
        for (std::size_t m = 0; m < ChangedWords::MASK_WORDS; ++m) words.bits()[m] |= initial_changed.bits()[m];
        auto* to = reinterpret_cast<unsigned char*>(&e.block);
        const auto* from = reinterpret_cast<const unsigned char*>(first);
        for (std::size_t m = 0; m < ChangedWords::MASK_WORDS; ++m)
            for (std::uint64_t bits = words.bits()[m]; bits != 0; bits &= bits - 1) {
                const std::size_t k = 64 * m + static_cast<std::size_t>(std::countr_zero(bits));
                std::memcpy(to + 8 * k, from + 8 * k, 8);
            }
        e.changed = words;
        std::memcpy(e.block.values.data() + v::SLOT_PLACES[s::COLOR].offset, colour.data(), 3);
        e.changed.slot(s::COLOR);
        block_pattern = p.handle;
        return share();
    }

    // The element's style, taken from an element it cannot be told from
    // when there is one (see the sharing notes above), else computed.
    EngineResult<void> element(std::uint32_t node, const html::DomNode& n) {
        const std::size_t depth = path.size();
        const std::uint32_t parent_token = depth != 0 && path.back().node == n.parent ? path.back().token : NO_TOKEN;
        // Whether the element is plain is asked last: an element with
        // attributes has them read once, and its cascade reads them again
        // for nothing.
        if (parent_token != NO_TOKEN && depth < last_plain.size()) {
            const LastPlain& l = last_plain[depth];
            if (l.parent_token == parent_token && l.tag == n.tag && e.share_styles && !e.matching_cut &&
                e.match_steps + l.steps <= e.match_work_limit && rule_index.plain(doc, node)) {
                rule_index.at_element(n.parent);
                if (rule_index.path_is_ancestry() == l.ancestry) {
                    e.match_steps += l.steps;  // the steps its own cascade would count
                    e.styles_shared += 1;
                    table.entries[node] = l.style;
                    token = l.token;
                    return {};
                }
            }
        }
        token = next_token++;
        const std::uint64_t steps = e.match_steps;
        matching_read = false;
        remembered = false;
        if (auto r = compute(node, n); !r) return r;
        if (parent_token != NO_TOKEN && remembered && !matching_read && !e.matching_cut && e.share_styles &&
            rule_index.plain(doc, node)) {
            if (last_plain.size() <= depth) last_plain.resize(depth + 1);
            last_plain[depth] = {
                parent_token, token, e.match_steps - steps, n.tag, table.entries[node], rule_index.path_is_ancestry()};
        }
        return {};
    }

    EngineResult<void> compute(std::uint32_t node, const html::DomNode& n) {
        matched.clear();
        colour_at = NO_COLOUR;
        if (auto r = cascade(node, n); !r) return r;
        const std::size_t selectors = matched.size();
        // Asked of the element itself: past the page's matching work its
        // candidates are not gathered, and an answer left from another
        // element would take its attributes for none.
        const bool memoized = !rule_index.styled(doc, node) || attribute_key(node, n);
        const StyleHandle parent = parent_handle(n.parent);
        const bool coloured = memoized && colour_at != NO_COLOUR;
        std::optional<std::uint32_t> known_pattern;
        if (coloured) {
            known_pattern = pattern(parent, false);
            if (known_pattern && patterns[*known_pattern].state == ColourPattern::CHECKED)
                if (const auto handle = from_pattern(patterns[*known_pattern])) {
                    table.entries[node] = NodeStyle::of(*handle);
                    return {};
                }
        }
        if (memoized) {
            if (const auto known = memo.find(parent, matched)) {
                table.entries[node] = NodeStyle::of(*known);
                remembered = true;
                return {};
            }
        }
        const std::span<const std::uint32_t> key(matched);
        // A value kept in a stream (a font family, a URI...) is the stream's
        // new text at each element, so a block holding one is never met again:
        // it is not remembered.
        const std::size_t texts = e.text_stream.append_end, lists = e.list_stream.append_end;
        restart_block();
        e.priority.fill(0);
        e.set_by_page.fill(false);
        for (const std::uint32_t sel : key.first(selectors)) cascade::apply_declarations(e, sel);
        if (auto r = inherit(n.parent); !r) return r;
        if (auto r = attributes(node); !r) return r;
        if (e.uses_rem) {
            if (root_size == 0) root_size = root_font_size(e);
            resolve_rem(e.block, root_size);
            e.changed = ChangedWords::all();  // a length in rem may be anywhere
        }
        const StyleHandle handle = share();
        table.entries[node] = NodeStyle::of(handle);
        if (memoized && e.text_stream.append_end == texts && e.list_stream.append_end == lists) {
            remembered = true;
            memo.add(parent, key, handle);
            if (coloured) learn_pattern(known_pattern, parent, handle);
        }
        return {};
    }
};

// Numbers the compounds that new selectors put left of a descendant
// combinator; equal compounds (same element name, same conditions) get one
// number.
void number_predicates(StyleEngine& e) {
    if (e.compound_predicates.size() < e.compounds.size()) e.compound_predicates.resize(e.compounds.size(), NONE);
    std::string key;
    for (; e.predicates_for < e.selectors.size(); ++e.predicates_for) {
        const rules::SelectorRecord& sel = e.selectors[e.predicates_for];
        if (sel.compound_count == 0 || sel.last_compound >= e.compounds.size() ||
            sel.last_compound - sel.first_compound + 1 != sel.compound_count)
            continue;
        for (std::uint32_t c = sel.first_compound + 1; c <= sel.last_compound; ++c) {
            if (e.compounds[c].combinator != rules::combinator::DESCENDANT || e.compound_predicates[c - 1] != NONE)
                continue;
            const rules::CompoundRecord& cp = e.compounds[c - 1];
            key.assign(reinterpret_cast<const char*>(&cp.element), sizeof cp.element);
            for (std::uint32_t i = 0; i < cp.condition_count && cp.first_condition + i < e.conditions.size(); ++i)
                key.append(reinterpret_cast<const char*>(&e.conditions[cp.first_condition + i]),
                           sizeof(rules::ConditionRecord));
            const auto [it, added] =
                e.predicate_keys.try_emplace(key, static_cast<std::uint32_t>(e.predicate_compounds.size()));
            if (added) e.predicate_compounds.push_back(c - 1);
            e.compound_predicates[c - 1] = it->second;
        }
    }
}

// Keeps the engine's pointer to the page's ancestor index while it lives.
struct IndexInUse {
    StyleEngine& e;
    IndexInUse(StyleEngine& engine, cascade::AncestorIndex& index) : e(engine) { e.ancestors = &index; }
    ~IndexInUse() { e.ancestors = nullptr; }
    IndexInUse(const IndexInUse&) = delete;
    IndexInUse& operator=(const IndexInUse&) = delete;
};

}  // namespace

EngineResult<void> compute_styles(StyleEngine& e, NodeStyleTable& table, const html::HtmlDocument& doc) {
    if (table.entries.size() < doc.nodes.size()) table.entries.resize(doc.nodes.size());
    e.match_steps = 0;
    e.matching_cut = false;
    e.recorder.skip = 0;
    while (e.specificities.size() < e.selectors.size())
        e.specificities.push_back(cascade::specificity(e, static_cast<std::uint32_t>(e.specificities.size())));
    number_predicates(e);
    RuleIndex rule_index;
    rule_index.build(e, styling_attributes());
    Computer c{e, table, doc, rule_index};
    // The block starts whole; from then on each element puts back only
    // the words the one before it wrote.
    e.block = e.defaults_block;
    e.changed.clear();
    for (std::size_t w = 0; w < ChangedWords::WORDS; ++w)
        if (std::memcmp(reinterpret_cast<const unsigned char*>(&e.defaults_block) + 8 * w,
                        reinterpret_cast<const unsigned char*>(&values::defaults()) + 8 * w, 8) != 0)
            c.initial_changed.word(w);
    const std::uint32_t root = doc.containers[html::BODY];
    if (root >= doc.nodes.size()) return {};
    cascade::element_name_id(e, doc, root);  // brings the name table by tag up to date
    cascade::AncestorIndex index;
    index.reset(doc, root, static_cast<std::uint32_t>(e.predicate_compounds.size()));
    const IndexInUse in_use(e, index);
    rule_index.start_path(e, doc, root);
    std::uint32_t node = root;
    while (node != NONE) {
        const html::DomNode& n = doc.nodes[node];
        if (n.kind == html::NodeKind::Element) {
            if (auto r = c.element(node, n); !r) return r;
            if (n.first_child() != NONE) {
                index.enter(node);
                rule_index.enter(e, doc, node);
                c.path.push_back({node, c.token});
                node = n.first_child();
                continue;
            }
        }
        // Next sibling, else the next sibling of the nearest ancestor that
        // has one, never leaving the body container.
        while (node != root && node != NONE && doc.nodes[node].next_sibling == NONE) {
            node = doc.nodes[node].parent;
            index.leave();
            rule_index.leave();
            if (!c.path.empty()) c.path.pop_back();
        }
        if (node == root || node == NONE) break;
        node = doc.nodes[node].next_sibling;
    }
    return {};
}

}  // namespace folivex::css::cascade
