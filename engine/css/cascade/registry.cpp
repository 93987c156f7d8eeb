// The style engine's construction, its page reset and the sheet registry.
#include <algorithm>
#include <cstdio>
#include <optional>

#include "engine/css/cascade/style_engine.hpp"

namespace folivex::css::cascade {

StyleEngine::StyleEngine() { defaults_block = values::defaults(); }

// Unlinks every sheet but keeps the registry itself: entries, names and the index survive, so a
// name seen on an earlier page gets its old index back. The inline counter is not rewound either.
void reset_page(StyleEngine& e) {
    for (StyleSheetEntry& s : e.sheets) {
        s.flags &= ~SHEET_LINKED;
        s.next = NONE;
    }
    e.chain_head = NONE;
    e.recorder.sheet = NONE;
    e.inline_registered = 0;
    e.named_after_inline = 0;
    e.styles.clear();
    // With the limit at zero, record_of refuses every handle given out before the reset.
    e.handle_limit = 0;
}

std::uint32_t register_sheet(StyleEngine& e, std::span<const std::uint8_t> bytes, bool is_inline) {
    std::string name;
    std::uint32_t kind = SHEET_LINKED;
    if (is_inline) {
        char counter[16];
        // The running number leads the key, so two inline sheets with identical text still get
        // separate entries: counter 3 gives "00000003" followed by the text. Only the first 2040
        // bytes of text go into the key.
        std::snprintf(counter, sizeof counter, "%08u", e.inline_counter);
        name = counter;
        name.append(reinterpret_cast<const char*>(bytes.data()), std::min<std::size_t>(bytes.size(), 2040));
        kind = SHEET_LINKED | SHEET_INLINE;
        e.inline_registered = 1;
    } else {
        name.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        // Runs before the lookup, so a named sheet that is already linked also sets this once an
        // inline sheet has been registered. It stays set until reset_page.
        if (e.inline_registered) e.named_after_inline = 1;
    }
    if (const auto found = e.sheet_index.find(name); found != e.sheet_index.end()) {
        const std::uint32_t i = found->second;
        StyleSheetEntry& s = e.sheets[i];
        // An entry already in the chain must not be pushed again, since overwriting its next would
        // break the chain. The counter stays put on this path.
        if (s.flags & (SHEET_LINKED | SHEET_INLINE)) return i;
        s.flags += 1;
        // Sheets are pushed at the head, so the newest comes first: registering 0, 1 and 2 gives
        // the chain 2, 1, 0.
        s.next = e.chain_head;
        e.chain_head = i;
        e.registered = static_cast<std::uint32_t>(e.sheets.size());
        if (is_inline) e.inline_counter += 1;
        return i;
    }
    const auto i = static_cast<std::uint32_t>(e.sheets.size());
    // The index takes its copy of the name before the next line moves the string away.
    e.sheet_index.emplace(name, i);
    e.sheet_names.push_back(std::move(name));
    e.sheets.push_back({kind, e.chain_head, 0, 0, NONE, 0, 0});
    e.chain_head = i;
    e.registered = i + 1;
    if (is_inline) e.inline_counter += 1;
    return i;
}

// Registers the imported name without linking it; link_imports does that later from the recorded
// edges. An importer outside the registry records no edge, but the import still gets its index.
std::uint32_t add_import(StyleEngine& e, std::uint32_t importer, std::span<const std::uint8_t> bytes) {
    const std::string name(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const auto [found, added] = e.sheet_index.try_emplace(name, static_cast<std::uint32_t>(e.sheets.size()));
    const std::uint32_t i = found->second;
    if (added) {
        e.sheet_names.push_back(name);
        e.sheets.push_back({0, NONE, 0, 0, NONE, 0, 0});
        e.registered = static_cast<std::uint32_t>(e.sheets.size());
        e.imported_sheets += 1;
    }
    if (importer < e.sheets.size()) {
        if (e.sheet_imports.size() <= importer) e.sheet_imports.resize(importer + 1);
        e.sheet_imports[importer].push_back(i);
    }
    return i;
}

void link_imports(StyleEngine& e) {
    // One pass down the chain: a sheet linked here is visited after the
    // sheet importing it, so imports of imports follow; each sheet is linked
    // at most once, which bounds the pass by the registry's size.
    std::size_t visited = 0;
    for (std::uint32_t s = e.chain_head; s != NONE && s < e.sheets.size() && visited <= e.sheets.size();
         s = e.sheets[s].next, ++visited) {
        if (s >= e.sheet_imports.size()) continue;
        for (const std::uint32_t i : e.sheet_imports[s]) {
            if (i >= e.sheets.size() || (e.sheets[i].flags & SHEET_LINKED)) continue;
            e.sheets[i].flags |= SHEET_LINKED;
            // Each import goes directly behind its importer, so several end up reversed: if sheet
            // 2 imports 5 then 6, the chain reads 2, 6, 5, then whatever followed 2.
            e.sheets[i].next = e.sheets[s].next;
            e.sheets[s].next = i;
        }
    }
}

namespace {

// The index of the record a handle names, found by one division: the walk
// asks several times for the style of every element.
std::optional<std::uint32_t> record_of(const StyleEngine& e, StyleHandle h) {
    // The lower bound is checked first so that the subtraction below cannot go under zero.
    if (h < HANDLE_BASE || h >= e.handle_limit) return std::nullopt;
    const StyleHandle step = h - HANDLE_BASE, i = step / HANDLE_STEP;
    // Multiplying back rejects a handle that falls between two records, which the division alone
    // would round down to a valid index.
    if (step != i * HANDLE_STEP || i >= e.styles.size()) return std::nullopt;
    return static_cast<std::uint32_t>(i);
}

}  // namespace

bool valid_handle(const StyleEngine& e, StyleHandle h) { return record_of(e, h).has_value(); }

std::optional<std::uint32_t> style_u32(const StyleEngine& e, StyleHandle h, std::size_t offset) {
    const auto i = record_of(e, h);
    if (!i || offset % 4 != 0 || offset + 4 > sizeof(values::StyleBlock)) return std::nullopt;
    return e.styles.u32_at(*i, offset);
}

const values::StyleBlock* style_of(const StyleEngine& e, StyleHandle h, StyleRoom& room) {
    const auto i = record_of(e, h);
    if (!i) return nullptr;
    return &e.styles.block(*i, room);
}

ListSlots list_slots(const values::StyleBlock& st) {
    namespace s = values::slot;
    return {st.kinds[s::LIST_STYLE_TYPE], st.u32(s::LIST_STYLE_TYPE), st.kinds[s::LIST_STYLE_IMAGE],
            st.kinds[s::LIST_STYLE_POSITION], st.u32(s::LIST_STYLE_POSITION)};
}

// The table keeps a pointer to the document, so the document must outlive it. Entries are sized
// once, one per node present at this call.
NodeStyleTable NodeStyleTable::for_document(const html::HtmlDocument& doc) {
    NodeStyleTable t;
    t.entries.resize(doc.nodes.size());
    t.document = &doc;
    t.containers = doc.containers;
    return t;
}

}  // namespace folivex::css::cascade
