// The root element's font size and the `rem` lengths measured in it, and
// whether the root is displayed (see root_size.hpp). The root's rules are
// taken in the cascade's order (sheets newest first; in a sheet the html
// chain, then the universal one, each newest first): the first of the
// highest specificity wins, and !important beats the rest, as
// css::cascade::apply_declarations decides.
#include "engine/css/cascade/root_size.hpp"

#include <algorithm>
#include <cstring>

#include "engine/css/cascade/selectors.hpp"

namespace folivex::css::cascade {

namespace {

namespace v = values;
namespace k = values::kind;
using lex::NumberKind;

// The medium size, 12 points (a browser's 16 px): an unstyled page's.
constexpr std::uint32_t MEDIUM = 12000;

// Whether a selector can fit the root element: one compound, named html
// or not at all, whose conditions are all `:root`.
bool fits_root(const StyleEngine& e, std::uint32_t selector, std::uint32_t html) {
    const rules::SelectorRecord& s = e.selectors[selector];
    if (s.compound_count != 1 || s.last_compound >= e.compounds.size()) return false;
    const rules::CompoundRecord& c = e.compounds[s.last_compound];
    if (c.element != rules::NO_ELEMENT && c.element != html) return false;
    for (std::uint32_t i = 0; i < c.condition_count; ++i) {
        if (c.first_condition + i >= e.conditions.size()) return false;
        const rules::ConditionRecord& cond = e.conditions[c.first_condition + i];
        if (cond.type != rules::condition::PSEUDO_CLASS || cond.operand1 != lex::pseudo::ROOT) return false;
    }
    return true;
}

// A number's value in thousandths.
std::uint64_t thousandths(const v::CssNumber& n) {
    std::uint64_t f = n.fraction;
    std::uint32_t d = n.digits;
    for (; d > 3; --d) f /= 10;
    for (; d < 3; ++d) f *= 10;
    return std::min<std::uint64_t>(n.integer, 100000) * 1000 + f;
}

// Thousandths of a point per unit of an absolute length.
std::uint64_t per_unit(std::uint32_t unit) {
    switch (unit) {
        case lex::UNIT_NONE:
        case lex::UNIT_PX:
            return 750;
        case lex::UNIT_PT:
            return 1000;
        case lex::UNIT_PC:
            return 12000;
        case lex::UNIT_IN:
            return 72000;
        case lex::UNIT_CM:
            return 28346;
        case lex::UNIT_MM:
            return 2835;
        default:
            return 0;
    }
}

// The size a font-size value gives the root, or 0 for one it does not set.
std::uint64_t size_of(std::uint32_t kind, const std::uint8_t* value) {
    if (kind == k::SIZE_KEYWORD) {
        static constexpr std::uint32_t POINTS[] = {6, 8, 10, 12, 14, 18, 24};
        std::uint32_t code;
        std::memcpy(&code, value, sizeof code);
        namespace fs = v::font_size;
        if (code >= fs::XX_SMALL && code <= fs::XX_LARGE) return POINTS[code - fs::XX_SMALL] * 1000;
        if (code == fs::SMALLER) return MEDIUM * 83 / 100;
        if (code == fs::LARGER) return MEDIUM * 120 / 100;
        return 0;
    }
    if (kind != k::NUMBER) return 0;
    v::CssNumber n;
    std::memcpy(&n, value, sizeof n);
    if (n.negative) return 0;
    const std::uint64_t t = thousandths(n);
    if (n.is(NumberKind::PERCENTAGE)) return MEDIUM * t / 100000;
    if (n.is(NumberKind::EMS)) return MEDIUM * t / 1000;
    if (n.is(NumberKind::EXS)) return MEDIUM * t / 2000;
    if (n.is(NumberKind::LENGTH)) {
        if (n.unit == lex::UNIT_REM) return MEDIUM * t / 1000;
        return per_unit(n.unit) * t / 1000;
    }
    return 0;
}

}  // namespace

namespace {

// Hands `take` (kind, value bytes) each declaration of `slot` by the rules
// that can fit the root which wins over the ones before it, in cascade order.
template <class Take>
void root_declarations(const StyleEngine& e, std::uint32_t slot, Take take) {
    const std::uint32_t html = e.element_names.lookup("html");
    std::uint32_t best = 0;  // the winning priority: specificity + 1, important in bit 30
    auto consider = [&](std::uint32_t sel) {
        if (sel >= e.selectors.size() || !fits_root(e, sel, html)) return;
        const rules::SelectorRecord& s = e.selectors[sel];
        if (s.declaration >= e.declarations.size()) return;
        const rules::DeclarationRecord& d = e.declarations[s.declaration];
        for (std::uint32_t i = 0; i < d.count && d.first_entry + i < e.entries.size(); ++i) {
            const rules::DeclarationEntry& entry = e.entries[d.first_entry + i];
            if (entry.slot != slot || entry.value_offset + entry.value_length > e.declaration_bytes.size()) continue;
            const std::uint32_t spec = (sel < e.specificities.size() ? e.specificities[sel] : 0) + 1;
            const bool important = entry.flags & rules::IMPORTANT;
            if (!(best == 0 || best < spec || important)) continue;
            if (entry.value_length < sizeof(std::uint32_t) && entry.kind != k::NONE) continue;
            std::uint8_t value[sizeof(v::CssNumber)] = {};
            std::memcpy(value, e.declaration_bytes.data() + entry.value_offset,
                        std::min<std::size_t>(entry.value_length, sizeof value));
            take(entry.kind, value);
            best = spec | (important ? 0x40000000u : 0u);
        }
    };
    std::uint64_t guard = 0;
    for (std::uint32_t sh = e.chain_head; sh != NONE && sh < e.sheets.size() && guard <= e.sheets.size();
         sh = e.sheets[sh].next, ++guard) {
        const StyleSheetEntry& sheet = e.sheets[sh];
        if (!(sheet.flags & SHEET_PARSED)) continue;
        for (const std::uint32_t head :
             {html < sheet.head_size ? e.heads.get(sheet.head_base, html) : NONE, sheet.universal_head}) {
            std::uint32_t walked = 0;
            for (std::uint32_t sel = head; sel != NONE && sel < e.selectors.size() && walked <= e.selectors.size();
                 sel = e.selectors[sel].next, ++walked)
                consider(sel);
        }
    }
}

}  // namespace

std::uint32_t root_font_size(const StyleEngine& e) {
    std::uint64_t size = MEDIUM;
    root_declarations(e, v::slot::FONT_SIZE, [&](std::uint32_t kind, const std::uint8_t* value) {
        if (const std::uint64_t got = size_of(kind, value)) size = got;
    });
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(size, 1000000));
}

bool root_displayed(const StyleEngine& e) {
    bool displayed = true;
    root_declarations(e, v::slot::DISPLAY,
                      [&](std::uint32_t kind, const std::uint8_t*) { displayed = kind != k::NONE; });
    return displayed;
}

void resolve_rem(v::StyleBlock& block, std::uint32_t root_size) {
    for (std::uint32_t slot = 0; slot < v::SLOT_COUNT; ++slot) {
        if (block.kinds[slot] != k::NUMBER) continue;
        v::CssNumber n = block.number(slot);
        if (!n.is(NumberKind::LENGTH) || n.unit != lex::UNIT_REM) continue;
        const std::uint64_t points = std::min<std::uint64_t>(thousandths(n) * root_size / 1000, 4000000000ull);
        n.unit = lex::UNIT_PT;
        n.integer = static_cast<std::uint32_t>(points / 1000);
        n.fraction = static_cast<std::uint32_t>(points % 1000);
        n.digits = 3;
        std::memcpy(block.values.data() + v::SLOT_PLACES[slot].offset, &n, sizeof n);
    }
}

}  // namespace folivex::css::cascade
