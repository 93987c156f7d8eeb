// Style interning, the style stack with its paragraph and character runs,
// and nested blocks. A run is written only for a stretch of text of non-zero
// length; consecutive stretches with one style collapse into one run.
#include <bit>

#include "engine/doc/builder/builder.hpp"

namespace folivex::doc::builder {

namespace {

// The fold of `size` bytes a word at a time; in place, a size known to the
// compiler unrolls it into a few multiplications.
[[gnu::always_inline]] inline std::uint64_t fold_bytes(const void* style, const std::size_t size) {
    constexpr std::uint64_t M = 0x9E3779B97F4A7C15ull;
    const auto* p = static_cast<const std::uint8_t*>(style);
    std::uint64_t h = 0;
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        h = (h ^ w) * M;
    }
    if (i < size) {
        std::uint64_t w = 0;
        std::memcpy(&w, p + i, size - i);
        h = (h ^ w) * M;
    }
    return h;
}

}  // namespace

std::uint64_t style_bytes_fold(const void* style, const std::size_t size) { return fold_bytes(style, size); }

namespace {

// The fold of a style's bytes, the key of both its indices, folded in place
// (every element start folds one or two styles).
template <class Style>
[[gnu::always_inline]] inline std::uint64_t style_fold(const Style& style) {
    return fold_bytes(&style, sizeof(Style));
}

// Whether two styles hold the same bytes, compared a word at a time in
// place rather than by a call.
template <class Style>
[[gnu::always_inline]] inline bool same_style(const Style& a, const Style& b) {
    const auto* x = reinterpret_cast<const std::uint8_t*>(&a);
    const auto* y = reinterpret_cast<const std::uint8_t*>(&b);
    std::uint64_t differ = 0;
    std::size_t i = 0;
    for (; i + 8 <= sizeof(Style); i += 8) {
        std::uint64_t u, v;
        std::memcpy(&u, x + i, 8);
        std::memcpy(&v, y + i, 8);
        differ |= u ^ v;
    }
    if constexpr (sizeof(Style) % 8 != 0) {
        std::uint64_t u = 0, v = 0;
        std::memcpy(&u, x + i, sizeof(Style) % 8);
        std::memcpy(&v, y + i, sizeof(Style) % 8);
        differ |= u ^ v;
    }
    return differ == 0;
}

// Elements of a few kinds take turns (an item, its link, the item again),
// so the styles interned lately are remembered by their fold: a style met
// again is compared with the one its fold names, and only a new or
// displaced one is looked up in the index.
std::size_t recent_slot(std::uint64_t fold) { return static_cast<std::size_t>(fold >> (64 - RECENT_STYLE_BITS)); }

// The fold's high bits, as its low ones miss what the high bytes of a word
// hold (a multiplication carries upwards only).
std::size_t first_slot(std::uint64_t fold, std::size_t size) {
    return static_cast<std::size_t>(fold >> (64 - std::countr_zero(size)));
}

// The fold's high half, kept in the slot's high half: compared before the
// style is, and enough to place the slot again when the index grows (the
// first slot is taken from the fold's high bits), so that growing the index
// never folds a style again nor reads the list.
std::uint64_t slot_check(std::uint64_t fold) { return (fold >> 32) << 32; }

bool slot_has_check(std::uint64_t slot, std::uint64_t check) { return (slot & ~std::uint64_t{0xFFFFFFFF}) == check; }

// The list place a slot's low half names: it holds the place plus one, so
// that an empty slot is 0 (and names no place: the subtraction wraps past
// any list's size).
std::uint64_t slot_place(std::uint64_t slot) { return (slot & 0xFFFFFFFF) - 1; }

// The slot holding `style`, or the empty slot where it goes.
template <class Style, class List>
std::uint64_t& slot_of(StyleSlots& index, const List& list, const Style& style, std::uint64_t fold) {
    const std::size_t mask = index.slots.size() - 1;
    const std::uint64_t check = slot_check(fold);
    for (std::size_t i = first_slot(fold, index.slots.size());; i = (i + 1) & mask) {
        std::uint64_t& slot = index.slots[i];
        if (slot == 0) return slot;
        if (slot_has_check(slot, check) && same_style(list[slot_place(slot)], style)) return slot;
    }
}

// Keeps the index at most half full, so that a lookup ends soon.
template <class List>
void make_room(StyleSlots& index, const List& list) {
    if (2 * (list.size() + 1) <= index.slots.size()) return;
    std::vector<std::uint64_t> old(std::max<std::size_t>(64, 2 * index.slots.size()), 0);
    old.swap(index.slots);
    const std::size_t mask = index.slots.size() - 1;
    // The styles are distinct, so each old slot goes to the first empty one
    // from its place.
    for (const std::uint64_t slot : old) {
        if (slot == 0) continue;
        std::size_t i = first_slot(slot, index.slots.size());
        while (index.slots[i] != 0) i = (i + 1) & mask;
        index.slots[i] = slot;
    }
}

template <class Style, class List, class Uses>
std::uint32_t intern(const Style& style, List& list, Uses* uses, StyleSlots& index, std::uint32_t& records,
                     RecentStyles& recent) {
    const std::uint64_t fold = style_fold(style);
    const std::uint64_t check = slot_check(fold);
    // Held as an index slot holds it: a style of another fold is passed
    // over without comparing its bytes.
    std::uint64_t& seen = recent[recent_slot(fold)];
    if (slot_has_check(seen, check)) {
        const std::uint64_t at = slot_place(seen);
        if (at < list.size() && same_style(list[at], style)) return static_cast<std::uint32_t>(at);
    }
    make_room(index, list);
    std::uint64_t& slot = slot_of(index, list, style, fold);
    if (slot == 0) {
        const auto at = static_cast<std::uint32_t>(list.size());
        list.push_back(style);
        slot = check | (at + 1);
        if (uses) uses->push_back(0);
        records += 1;
    }
    seen = slot;
    return static_cast<std::uint32_t>(slot_place(slot));
}

struct RunState {
    std::vector<StyleRun>& runs;
    std::vector<std::uint32_t>& uses;
    std::uint32_t& pending_start;
    std::uint32_t& pending_style;
    std::uint32_t& last_start;
    std::uint32_t& last_style;
};

RunState paragraph_state(Builder& b) {
    return {b.paragraph_runs,          b.paragraph_style_uses, b.pending_paragraph_start,
            b.pending_paragraph_style, b.last_paragraph_start, b.last_paragraph_style};
}
RunState character_state(Builder& b) {
    return {b.character_runs,          b.character_style_uses, b.pending_character_start,
            b.pending_character_style, b.last_character_start, b.last_character_style};
}

// Writes the pending run. A pending style that names none (only a pop past
// the bottom of the stack makes one) leaves the pending start in place and
// stops the caller's rule: false.
bool emit(Builder& b, RunState s) {
    s.runs.push_back({s.pending_start, s.pending_style});
    s.last_start = s.pending_start;
    s.last_style = s.pending_style;
    if (s.pending_style >= s.uses.size()) return false;
    s.uses[s.pending_style] += 1;
    s.pending_start = b.text_offset();
    return true;
}

bool forcing(const Builder& b, std::uint32_t p) {
    if (p >= b.paragraph_styles.size()) return false;
    return b.paragraph_styles[p].indent_points != 0 || b.paragraph_styles[p].indent_percent != 0;
}

void character_rule(Builder& b, std::uint32_t c) {
    RunState s = character_state(b);
    const std::uint32_t now = b.text_offset();
    if (c == s.pending_style) return;
    if (s.pending_start == now) {
        s.pending_style = c;
    } else if (s.pending_style == s.last_style) {
        s.pending_start = now;
        s.pending_style = c;
    } else if (emit(b, s)) {
        s.pending_style = c;
    }
}

// The paragraph rule shared by push (f5 = 0 path) and pop.
void paragraph_rule(Builder& b, std::uint32_t p, bool f5_zero) {
    RunState s = paragraph_state(b);
    const std::uint32_t now = b.text_offset();
    if (f5_zero && p == s.pending_style) return;
    if (s.pending_start == now) {
        s.pending_style = p;
    } else if (f5_zero && s.pending_style == s.last_style && !forcing(b, s.pending_style)) {
        s.pending_start = now;
        s.pending_style = p;
    } else if (emit(b, s)) {
        s.pending_style = p;
    }
}

}  // namespace

std::uint32_t intern_paragraph_style(Builder& b, const ParagraphStyle& style) {
    return intern(style, b.paragraph_styles, &b.paragraph_style_uses, b.paragraph_style_index,
                  b.paragraph_style_records, b.recent_styles[0]);
}

std::uint32_t intern_character_style(Builder& b, const CharacterStyle& style) {
    return intern(style, b.character_styles, &b.character_style_uses, b.character_style_index,
                  b.character_style_records, b.recent_styles[1]);
}

std::uint32_t intern_cell_style(Builder& b, const CellStyle& style) {
    return intern(style, b.cell_styles, static_cast<std::vector<std::uint32_t>*>(nullptr), b.cell_style_index,
                  b.cell_style_records, b.recent_styles[2]);
}

namespace {

// Pushes a level whose styles are interned already; `indent` is the
// paragraph style's first-line indent (points, percent).
[[gnu::always_inline]] inline void push_level(Builder& b, std::uint32_t flags, std::uint32_t p, std::uint32_t c,
                                              std::int8_t f4, std::int8_t f5) {
    b.style_stack.push_back({b.current_flags, b.current_paragraph, b.current_character});
    b.current_flags = flags;
    b.current_paragraph = p;
    b.current_character = c;

    if (f4 != 0) {
        RunState s = paragraph_state(b);
        if (s.pending_start == b.text_offset() || emit(b, s)) s.pending_style = p;
    } else {
        paragraph_rule(b, p, f5 == 0);
    }
    character_rule(b, c);
}

}  // namespace

void push_style(Builder& b, std::uint32_t flags, const ParagraphStyle* paragraph, const CharacterStyle* character) {
    std::uint32_t p;
    std::int8_t f4 = 0, f5 = 0;
    if (paragraph) {
        p = intern_paragraph_style(b, *paragraph);
        f4 = paragraph->indent_points;
        f5 = paragraph->indent_percent;
    } else {
        p = b.current_paragraph;
        if (p != NONE) {
            if (p >= b.paragraph_styles.size()) return;
            f4 = b.paragraph_styles[p].indent_points;
            f5 = b.paragraph_styles[p].indent_percent;
        }
    }
    const std::uint32_t c = character ? intern_character_style(b, *character) : b.current_character;
    push_level(b, flags, p, c, f4, f5);
}

void push_interned_style(Builder& b, std::uint32_t flags, std::uint32_t paragraph, std::uint32_t character) {
    const ParagraphStyle& p = b.paragraph_styles[paragraph];
    push_level(b, flags, paragraph, character, p.indent_points, p.indent_percent);
}

void pop_style(Builder& b) {
    if (b.style_stack.empty()) {
        b.current_flags = 0;
        b.current_paragraph = NONE;
        b.current_character = NONE;
        return;
    }
    const StyleFrame f = b.style_stack.back();
    b.style_stack.pop_back();
    b.current_flags = f.flags;
    b.current_paragraph = f.paragraph;
    b.current_character = f.character;
    paragraph_rule(b, f.paragraph, true);
    character_rule(b, f.character);
}

namespace {
void flush_pending(Builder& b, RunState s, bool forced) {
    const std::uint32_t now = b.text_offset();
    if (s.pending_style != NONE && s.pending_start != now && (s.pending_style != s.last_style || forced)) emit(b, s);
    s.pending_start = now;
    s.pending_style = NONE;
}
}  // namespace

void flush_pending_runs(Builder& b) {
    flush_pending(b, paragraph_state(b), forcing(b, b.pending_paragraph_style));
    flush_pending(b, character_state(b), false);
}

void push_block(Builder& b, std::uint16_t kind) {
    const std::uint32_t d = b.block_depth;
    if (d > 255) {
        b.block_depth = d + 1;
        return;
    }
    const std::int32_t h = static_cast<std::int32_t>(20 * b.blocks.size());
    if (b.block_slots[d] >= 0) {
        b.blocks[static_cast<std::size_t>(b.block_slots[d]) / 20].next = h;
    } else if (d > 0 && b.block_slots[d - 1] >= 0) {
        b.blocks[static_cast<std::size_t>(b.block_slots[d - 1]) / 20].kind |= block_kind::HAS_CHILD;
    }
    const std::uint32_t now = b.text_offset();
    b.blocks.push_back({-1, now, now, b.current_paragraph, static_cast<std::uint16_t>(d), kind});
    b.block_slots[d] = h;
    b.block_depth = d + 1;
    b.max_block_depth = std::max(b.max_block_depth, d + 1);
    b.block_count += 1;
    if (d < 255) b.block_slots[d + 1] = -1;
}

namespace {
Status_or<void> check_block(const BlockList& blocks, std::int32_t handle) {
    if (handle < 0 || handle % 20 != 0) return std::unexpected(Status::FAIL);
    if (static_cast<std::size_t>(handle) / 20 >= blocks.size()) return std::unexpected(Status::HANDLE_PAST_END);
    return {};
}
}  // namespace

Status_or<void> set_block_record(BlockList& blocks, std::int32_t handle, const BlockValue& v) {
    if (auto s = check_block(blocks, handle); !s) return s;
    BlockRecord& r = blocks[static_cast<std::size_t>(handle) / 20];
    r.start = v.start;
    r.end = v.end;
    r.style = v.style;
    r.depth = v.depth;
    r.kind = v.kind;
    return {};
}

Status_or<BlockValue> get_block_record(const BlockList& blocks, std::int32_t handle) {
    if (auto s = check_block(blocks, handle); !s) return std::unexpected(s.error());
    const BlockRecord& r = blocks[static_cast<std::size_t>(handle) / 20];
    return BlockValue{r.next, r.depth, r.kind, r.start, r.end, r.style};
}

}  // namespace folivex::doc::builder
