// The rule recorder: the StyleEngine as the parser's handler. Selector
// events become condition, compound and selector records chained per sheet
// and per subject element name (newest first, universal selectors in their
// own chain); declaration events reach the value setters, and the end of a
// declaration block copies the declared slots into a declaration record.
//
// Two things the plain event rules would get wrong are kept right here:
// - a ruleset that fails after some of its selectors were recorded leaves
//   them pointing at the next declaration record; an empty record is made
//   for them before anything else can fill that place;
// - the style elements of one page are parsed one after the other into one
//   inline sheet; re-opening that sheet continues it instead of starting it
//   anew, so the rules of every style element stay reachable.
#include <algorithm>

#include "engine/css/cascade/style_engine.hpp"
#include "engine/css/lex/parser.hpp"
#include "engine/html/html.hpp"

namespace folivex::css::cascade {

using lex::ConstructKind;
namespace v = values;

namespace {

// Properties recognised but never converted: their values are dropped.
bool has_no_setter(std::uint32_t id) {
    return id == 1 || (id >= 38 && id <= 41) || id == 44 || id == 69 || id == 74 || (id >= 85 && id <= 94) ||
           id == 97 || (id >= 99 && id <= 105) || id == 116 || id == 117 || id == 119;
}

std::uint32_t count(std::size_t n) { return static_cast<std::uint32_t>(n); }

// Where a property name is kept among the known ones: the common names of
// style attributes fall in places of their own.
std::size_t known_place(std::string_view name) {
    if (name.empty()) return 0;
    auto at = [&](std::size_t i) { return std::size_t{static_cast<unsigned char>(name[i])}; };
    const std::size_t n = name.size();
    return (n * 8 + at(0) * 11 + at(n - 1) * 2 + at(n / 2)) % StyleEngine::KNOWN_PROPERTIES;
}

}  // namespace

void StyleEngine::fill_waiting_selectors() {
    if (!recorder.selectors_waiting) return;
    recorder.selectors_waiting = false;
    // Nothing was recorded since the selectors: their record index is still
    // the list's end.
    declarations.push_back({count(entries.size()), 0});
}

std::int32_t StyleEngine::start(ConstructKind k) {
    auto& r = recorder;
    switch (k) {
        case ConstructKind::IMPORT_RULE:
            r.import_length = 0, r.import_media = 0, r.import_skip = 1;
            break;
        case ConstructKind::MEDIA_RULE:
            r.skip = 1;
            break;
        case ConstructKind::FONT_FACE_RULE:
            if (!r.skip) left_out.push_back(cascade::FONT_FACE);
            fill_waiting_selectors();
            break;
        case ConstructKind::RULESET:
        case ConstructKind::PAGE_RULE:
            fill_waiting_selectors();
            break;
        case ConstructKind::DECLARATION_BLOCK:
            if (!r.skip) declared.fill(0);
            break;
        case ConstructKind::SELECTOR:
            if (!r.skip) {
                r.first_compound = r.last_compound = count(compounds.size());
                r.compound_count = 0, r.pending_combinator = rules::combinator::FIRST, r.element = NONE;
            }
            break;
        default:
            break;
    }
    return 0;
}

std::int32_t StyleEngine::end(ConstructKind k) {
    auto& r = recorder;
    switch (k) {
        case ConstructKind::IMPORT_RULE:
            record_import();
            break;
        case ConstructKind::MEDIA_RULE:
            r.skip = 0;
            break;
        case ConstructKind::DECLARATION_BLOCK:
            drop_declaration_with_unknown_unit();
            return record_declaration_block();
        case ConstructKind::SELECTOR:
            record_selector();
            break;
        case ConstructKind::COMPOUND:
            compounds.push_back({r.pending_combinator, r.element, r.first_condition, r.condition_count});
            r.compound_count += 1;
            r.last_compound = count(compounds.size() - 1);
            r.pending_combinator = rules::combinator::DESCENDANT;
            break;
        case ConstructKind::DECLARATION:
            if (unknown_unit) {
                drop_declaration_with_unknown_unit();
                break;
            }
            if (!r.skip && has_setter && !current_setter.terms_only) return value({.event = v::event::END});
            break;
        case ConstructKind::FUNCTION_TERM:
            if (!r.skip && has_setter) return value({.event = v::event::FUNCTION_END});
            break;
        default:
            break;
    }
    return 0;
}

std::int32_t StyleEngine::import_url(std::string_view url) {
    recorder.import_url.assign(url);
    recorder.import_length = count(std::min<std::size_t>(url.size(), 2048));
    return 0;
}

// A rule for other media, or for a query a desktop screen does not meet,
// leaves its import unread and its block unrecorded.
std::int32_t StyleEngine::import_medium(std::uint32_t, std::string_view, bool applies) {
    recorder.import_media += 1;
    if (applies) recorder.import_skip = 0;
    return 0;
}

std::int32_t StyleEngine::media_medium(std::uint32_t, std::string_view, bool applies) {
    if (applies) recorder.skip = 0;
    return 0;
}

std::int32_t StyleEngine::element(std::string_view name) {
    auto& r = recorder;
    if (r.skip) return 0;
    r.first_condition = count(conditions.size());
    r.condition_count = 0;
    r.element = name.empty() ? rules::NO_ELEMENT : element_names.intern(name);
    return 0;
}

std::int32_t StyleEngine::attribute_condition(std::string_view name, std::uint32_t match, std::uint32_t,
                                              std::string_view value_text) {
    if (recorder.skip) return 0;
    const std::uint32_t attribute = attribute_names.intern(name);
    const std::uint32_t text = match >= lex::MATCH_EQUALS && match <= lex::MATCH_DASH ? names.intern(value_text) : NONE;
    conditions.push_back({rules::condition::ATTRIBUTE, match, attribute, text});
    recorder.condition_count += 1;
    return 0;
}

std::int32_t StyleEngine::id_condition(std::string_view id) {
    if (recorder.skip) return 0;
    conditions.push_back({rules::condition::ID, names.intern(id), 0, 0});
    recorder.condition_count += 1;
    return 0;
}

std::int32_t StyleEngine::pseudo_condition(std::uint32_t code, std::string_view, std::string_view argument) {
    if (recorder.skip) return 0;
    namespace ps = lex::pseudo;
    if (code >= ps::LINK && code <= ps::ROOT) {
        conditions.push_back(
            {rules::condition::PSEUDO_CLASS, code, code == ps::LANG ? names.intern(argument) : NONE, 0});
    } else if (code >= ps::FIRST_LINE && code <= ps::AFTER) {
        conditions.push_back({rules::condition::PSEUDO_ELEMENT, code, NONE, 0});
    } else if (code == ps::FIRST_CHILD) {
        return 0;
    } else {
        // A pseudo-class the engine does not know makes the selector one it
        // cannot read: its rule is dropped, as a browser drops it, rather
        // than matching every element.
        return lex::PARSE_FAILED;
    }
    recorder.condition_count += 1;
    return 0;
}

std::int32_t StyleEngine::combinator(std::uint32_t c) {
    if (recorder.skip) return 0;
    if (c == lex::COMBINATOR_CHILD) recorder.pending_combinator = rules::combinator::CHILD;
    if (c == lex::COMBINATOR_ADJACENT) recorder.pending_combinator = rules::combinator::ADJACENT;
    return 0;
}

std::int32_t StyleEngine::property(std::string_view name) { return begin_declaration(name, true); }

// The parser found no number in an unknown unit in this declaration: it
// will not be dropped, so the slots it changes need not be kept.
std::int32_t StyleEngine::plain_property(std::string_view name) { return begin_declaration(name, false); }

std::int32_t StyleEngine::begin_declaration(std::string_view name, bool keep_slots) {
    drop_declaration_with_unknown_unit();
    KnownProperty& known = known_properties[known_place(name)];
    const std::size_t n = name.size();
    // The length is compared first: a name longer than a kept one can hold
    // (a length of 255 is also the mark of none) is never read against it.
    if (n > known.name.size() || known.length != n || !std::equal(name.begin(), name.end(), known.name.begin())) {
        current_property = v::property_id(name);
        current_setter = v::plain_setter(current_property);
        if (n <= known.name.size()) {
            std::copy(name.begin(), name.end(), known.name.begin());
            known.length = static_cast<std::uint8_t>(n);
            known.id = current_property;
            known.setter = current_setter;
        }
    } else {
        current_property = known.id;
        current_setter = known.setter;
    }
    // A setter reading only its terms keeps no state between them.
    if (!current_setter.terms_only) value_state = {};
    has_setter = current_property != 0 && !has_no_setter(current_property);
    if (!has_setter) return 0;
    forget_kept_slots();
    keeping_slots = keep_slots;
    if (current_setter.terms_only) return 0;  // its start changes nothing
    return value({.event = v::event::START});
}

void StyleEngine::forget_kept_slots() {
    for (std::uint32_t i = 0; i < slots_kept; ++i) slot_kept[slots_before[i].slot] = false;
    slots_kept = 0;
}

void StyleEngine::drop_declaration_with_unknown_unit() {
    if (!unknown_unit) return;
    unknown_unit = false;
    for (std::uint32_t i = 0; i < slots_kept; ++i) {
        const SlotBefore& b = slots_before[i];
        const v::SlotPlace place = v::SLOT_PLACES[b.slot];
        block.kinds[b.slot] = b.kind;
        declared[b.slot] = b.declared;
        priority[b.slot] = b.priority;
        std::memcpy(block.values.data() + place.offset, values_before.data() + place.offset, place.size);
        changed.slot(b.slot);
    }
    forget_kept_slots();
}

std::int32_t StyleEngine::value(const v::CssValue& val) { return v::apply_value(*this, val) ? 0 : lex::PARSE_FAILED; }

std::int32_t StyleEngine::number(std::uint32_t sign, lex::NumberKind k, std::uint32_t unit, std::uint32_t integer,
                                 std::uint32_t fraction, std::uint32_t digits) {
    if (!has_setter) return 0;
    if (k == lex::NumberKind::DIMENSION) {
        unknown_unit = true;
        return 0;
    }
    if (unit == lex::UNIT_REM) uses_rem = true;
    const v::CssNumber n{
        static_cast<std::uint32_t>(k), unit, sign == lex::SIGN_MINUS ? 1u : 0u, integer, fraction, digits};
    if (current_setter.number_slot < v::SLOT_COUNT) {
        v::set_plain_number(*this, current_setter.number_slot, n);
        return 0;
    }
    return value({.event = v::event::NUMBER, .number = n});
}

std::int32_t StyleEngine::colour(std::uint32_t rgb) {
    if (!has_setter) return 0;
    const std::array<std::uint8_t, 3> channels = {static_cast<std::uint8_t>(rgb), static_cast<std::uint8_t>(rgb >> 8),
                                                  static_cast<std::uint8_t>(rgb >> 16)};
    if (current_setter.colour_slot < v::SLOT_COUNT) {
        v::set_plain_colour(*this, current_setter.colour_slot, channels);
        return 0;
    }
    return value({.event = v::event::COLOUR, .rgb = channels});
}

std::int32_t StyleEngine::string(std::string_view text) {
    if (!has_setter) return 0;
    return value({.event = v::event::STRING, .text = text});
}

std::int32_t StyleEngine::identifier(std::string_view text) {
    if (!has_setter) return 0;
    if (const std::uint32_t code = v::value_keyword(text); code != 0)
        return value({.event = v::event::IDENTIFIER, .text = text, .keyword = code});
    if (const auto rgb = v::colour_keyword(text)) return value({.event = v::event::COLOUR, .rgb = *rgb});
    return value({.event = v::event::IDENTIFIER, .text = text});
}

std::int32_t StyleEngine::uri(std::string_view text) {
    if (!has_setter) return 0;
    return value({.event = v::event::URI, .text = text});
}

std::int32_t StyleEngine::unicode_range(std::uint32_t low, std::uint32_t high) {
    if (!has_setter) return 0;
    return value({.event = v::event::RANGE, .range_low = low, .range_high = high});
}

std::int32_t StyleEngine::function(std::uint32_t, std::uint32_t, std::string_view name) {
    if (!has_setter) return 0;
    return value({.event = v::event::FUNCTION, .text = name, .keyword = v::value_keyword(name)});
}

std::int32_t StyleEngine::operator_(std::uint32_t code) {
    if (!has_setter) return 0;
    return value({.event = v::event::OPERATOR, .op = code});
}

std::int32_t StyleEngine::important() {
    if (!has_setter) return 0;
    return value({.event = v::event::IMPORTANT});
}

void StyleEngine::record_selector() {
    auto& r = recorder;
    if (r.skip || r.compound_count == 0) return;
    if (selectors.size() >= selector_limit) {
        selectors_dropped = true;
        return;
    }
    const std::uint32_t index = count(selectors.size());
    const bool named = r.element != NONE && r.element < element_names.size();
    const std::uint32_t head = named ? heads.get(r.segment, r.element) : r.universal_head;
    selectors.push_back({head, r.first_compound, r.last_compound, r.compound_count, count(declarations.size())});
    if (named)
        heads.set(r.segment, r.element, index);
    else
        r.universal_head = index;
    r.selector_count += 1;
    r.selectors_waiting = true;
}

std::int32_t StyleEngine::record_declaration_block() {
    if (recorder.skip || style_attribute) return 0;
    // Past the selector limit, a ruleset none of whose selectors was kept
    // keeps nothing.
    if (selectors_dropped && !recorder.selectors_waiting) return 0;
    const std::uint32_t first = count(entries.size());
    const std::size_t bytes_before = declaration_bytes.size();
    for (std::uint32_t s = 0; s < v::SLOT_COUNT; ++s) {
        if (!(declared[s] & rules::DECLARED)) continue;
        const std::uint32_t k = block.kinds[s];
        if (k == 0) continue;
        if (k == 9 || k == 10 || k == 11 || k > 45) {
            entries.resize(first);
            declaration_bytes.resize(bytes_before);
            return lex::PARSE_FAILED;
        }
        const std::size_t offset = v::SLOT_PLACES[s].offset;
        const std::size_t length = v::kind_value_length(k);
        const std::size_t at = declaration_bytes.size();
        declaration_bytes.resize(at + length, 0);
        const std::size_t available = offset < v::VALUE_AREA ? std::min(length, v::VALUE_AREA - offset) : 0;
        if (available) std::memcpy(declaration_bytes.data() + at, block.values.data() + offset, available);
        entries.push_back({count(at), static_cast<std::uint8_t>(s), static_cast<std::uint8_t>(k),
                           static_cast<std::uint8_t>(declared[s]), static_cast<std::uint8_t>(length)});
    }
    declarations.push_back({first, count(entries.size()) - first});
    recorder.selectors_waiting = false;
    return 0;
}

void StyleEngine::record_import() {
    auto& r = recorder;
    if (r.import_length == 0 || (r.import_media > 0 && r.import_skip) || r.sheet == NONE) return;
    pending_imports.push_back({r.sheet, r.import_url.substr(0, r.import_length)});
}

void StyleEngine::open_sheet(std::uint32_t index) {
    auto& r = recorder;
    // A sheet left inside a block of another medium must not silence the
    // sheets after it.
    r.skip = 0;
    r.selectors_waiting = false;
    r.sheet = index;
    constexpr std::uint32_t THIS_PAGE_INLINE = SHEET_LINKED | SHEET_PARSED | SHEET_INLINE;
    if (index < sheets.size() && (sheets[index].flags & THIS_PAGE_INLINE) == THIS_PAGE_INLINE) {
        const StyleSheetEntry& s = sheets[index];
        r.first_selector = s.first_selector, r.selector_count = s.selector_count;
        r.universal_head = s.universal_head, r.segment = s.head_base;
        return;
    }
    r.first_selector = count(selectors.size());
    r.selector_count = 0;
    r.universal_head = NONE;
    r.segment = heads.segments++;
    if (index < sheets.size()) {
        sheets[index].head_base = r.segment;
        sheets[index].head_size = element_names.size();
    }
}

void StyleEngine::close_sheet() {
    fill_waiting_selectors();
    const auto& r = recorder;
    if (r.sheet >= sheets.size()) return;
    StyleSheetEntry& s = sheets[r.sheet];
    s.flags |= SHEET_PARSED;
    s.first_selector = r.first_selector, s.selector_count = r.selector_count;
    s.universal_head = r.universal_head, s.head_base = r.segment, s.head_size = element_names.size();
}

}  // namespace folivex::css::cascade

namespace folivex::css::cascade {

namespace {

// Makes room for `more` records, at least doubling the capacity.
template <class T>
void make_room(std::vector<T>& v, std::size_t more) {
    const std::size_t need = v.size() + more;
    if (need > v.capacity()) v.reserve(std::max(need, 2 * v.capacity()));
}

}  // namespace

bool parse_sheet(cascade::StyleEngine& e, std::uint32_t index, std::optional<std::span<const std::uint8_t>> text) {
    e.open_sheet(index);
    if (!text) return false;
    // Room for what common sheets record per byte of text (about a
    // compound, a condition and a declaration entry per 20 bytes, a
    // selector per 60, half a value byte per byte), so large sheets do not
    // move their records while they grow; more still grows as usual.
    const std::size_t n = text->size();
    make_room(e.compounds, n / 16);
    make_room(e.conditions, n / 16);
    make_room(e.entries, n / 16);
    make_room(e.selectors, n / 32);
    make_room(e.declarations, n / 32);
    make_room(e.declaration_bytes, n / 2);
    css::lex::CssParser p(*text);
    p.handler = &e;
    css::lex::parse_events(p);
    e.close_sheet();
    return true;
}

}  // namespace folivex::css::cascade
