// External document tables.
#include "engine/doc/externals.hpp"

#include "platform/base/ascii.hpp"

namespace folivex::doc::externals {

namespace {

// Matches URLs to other documents by prefix, collects the pages and anchors named in them, numbers
// these and resolves links to the numbers. The state is shared through ExternalDocuments:
// find_or_add_anchor fills a document's page table, number_anchors then numbers what was named,
// and resolve_target reads the result. Names have to be added before their document is numbered,
// because a numbered document is not gone through again.
std::string folded(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii::lower(c);
    return out;
}

}  // namespace

// The first entry in list order that fits wins, so a shorter prefix placed earlier hides a longer
// one. The position counts from the start of the whole url, skipped dots and slashes included.
// With prefix "guide", "../Guide/a.htm" has start 3 and n 5, giving 8, then 9 past the slash:
// "a.htm" remains.
PrefixMatch match_prefix(std::span<ExternalDocumentEntry> entries, std::string_view url) {
    std::size_t start = 0;
    while (start < url.size() && (url[start] == '.' || url[start] == '/' || url[start] == '\\')) ++start;
    if (start == url.size()) return {};
    const std::string_view rest = url.substr(start);
    for (std::size_t d = 0; d < entries.size(); ++d) {
        ExternalDocumentEntry& e = entries[d];
        const std::size_t n = e.url_prefix.size();
        if (e.document_name.empty() || n == 0 || n > rest.size()) continue;
        // A prefix that uses up the whole rest counts only for entries that allow it.
        if (n == rest.size() && !e.whole_url) continue;
        if (!ascii::equal_folded(e.url_prefix, rest.substr(0, n))) continue;
        e.state |= STATE_MATCHED;
        std::uint64_t position = start;
        if (!e.keep_prefix) {
            position = start + n;
            // The length test comes first because rest[n] does not exist when the prefix is the
            // whole rest.
            if (e.url_prefix.back() != '/' && n < rest.size() && rest[n] == '/') ++position;
        }
        return {true, position, static_cast<std::uint32_t>(d)};
    }
    return {};
}

// With fold set, only the name sought is folded, so the index must already hold folded keys.
LookupResult lookup_name(bool fold, const NameIndex& index, std::string_view name) {
    if (name.size() > MAX_NAME) return {Lookup::Refused, 0};
    const auto it = fold ? index.find(folded(name)) : index.find(std::string(name));
    if (it == index.end()) return {};
    return {Lookup::Found, it->second};
}

std::uint32_t find_or_add_anchor(ExternalDocuments& docs, std::uint32_t document, std::string_view page,
                                 std::string_view anchor) {
    if (document >= docs.entries.size()) return 1;
    ExternalDocumentEntry& e = docs.entries[document];
    // Both lengths are checked before anything is added, so a refused name leaves the tables
    // unchanged and the lookups below cannot answer Refused.
    if (page.size() > MAX_NAME || anchor.size() > MAX_NAME) return 1;
    if (e.page_table == 0xFFFFFFFF) {
        e.page_table = static_cast<std::uint32_t>(docs.page_tables.size());
        docs.page_tables.emplace_back();
    }
    ExternalPageTable& table = docs.page_tables[e.page_table];
    const LookupResult p = lookup_name(true, table.index, page);
    std::uint64_t position = p.position;
    if (p.status == Lookup::NotFound) {
        position = table.pages.size();
        table.pages.push_back(ExternalPage{std::string(page), std::nullopt, {}, 0});
        table.index.emplace(folded(page), position);
    }
    ExternalPage& pg = table.pages[position];
    if (anchor.empty()) {
        // Only a link to the page itself marks it. A page reached just through its anchors keeps 0
        // and gets no item of its own, and a number already given is kept.
        if (pg.number == 0) pg.number = NAMED_UNNUMBERED;
        return 0;
    }
    if (!pg.anchors) pg.anchors.emplace();
    const LookupResult a = lookup_name(false, pg.anchor_index, anchor);
    if (a.status == Lookup::Found) {
        ExternalAnchor& an = (*pg.anchors)[a.position];
        if (an.number == 0) an.number = NAMED_UNNUMBERED;
        return 0;
    }
    // The index entry goes in first, while the list's size is still the new anchor's position.
    pg.anchor_index.emplace(std::string(anchor), pg.anchors->size());
    pg.anchors->push_back(ExternalAnchor{std::string(anchor), NAMED_UNNUMBERED});
    return 0;
}

// Walks pages and their anchors from last to first. With no items yet, a marked page 0 and an
// unmarked page 1 with anchors a and b give b 1, a 2 and page 0 3: two groups, three numbers.
std::uint32_t number_anchors(ExternalDocuments& docs, std::uint32_t document) {
    if (document >= docs.entries.size()) return 1;
    ExternalDocumentEntry& e = docs.entries[document];
    if ((e.state & STATE_NUMBERED) || e.page_table == 0xFFFFFFFF) return 0;
    ExternalPageTable& table = docs.page_tables[e.page_table];
    std::uint32_t groups = 0, numbers = 0;
    for (std::size_t p = table.pages.size(); p-- > 0;) {
        ExternalPage& pg = table.pages[p];
        std::uint32_t k = 0;
        if (pg.number & NAMED_UNNUMBERED) {
            docs.items.push_back(ExternalItem{ITEM_PAGE, e.page_table, p, 0});
            // Taken after the push, the size is the item's one-based place in docs.items, which
            // leaves 0 free to mean no number. The list is shared, so numbers run on across
            // documents.
            pg.number = static_cast<std::uint32_t>(docs.items.size());
            ++k;
        }
        if (pg.anchors) {
            for (std::size_t a = pg.anchors->size(); a-- > 0;) {
                ExternalAnchor& an = (*pg.anchors)[a];
                if (!(an.number & NAMED_UNNUMBERED)) continue;
                docs.items.push_back(ExternalItem{ITEM_ANCHOR, e.page_table, p, a});
                an.number = static_cast<std::uint32_t>(docs.items.size());
                ++k;
            }
        }
        if (k > 0) {
            docs.page_groups.push_back(PageGroup{e.page_table, p, k});
            ++groups;
            numbers += k;
        }
    }
    if (numbers > 0) docs.summaries.push_back(DocumentSummary{document, groups, numbers});
    e.state |= STATE_NUMBERED;
    return 0;
}

Target resolve_target(const ExternalDocuments& docs, std::uint32_t document, std::string_view page,
                      std::string_view fragment) {
    if (document >= docs.entries.size()) return {TARGET_FAILED, 1u << 31};
    const ExternalDocumentEntry& e = docs.entries[document];
    if (e.page_table == 0xFFFFFFFF) return {};
    const ExternalPageTable& table = docs.page_tables[e.page_table];
    const LookupResult p = lookup_name(true, table.index, page);
    if (p.status == Lookup::Refused) return {TARGET_FAILED, 0};
    if (p.status == Lookup::NotFound) return {};
    const ExternalPage& pg = table.pages[p.position];
    std::uint32_t m = pg.number;
    if (!fragment.empty()) {
        if (!pg.anchors) return {};
        const LookupResult a = lookup_name(false, pg.anchor_index, fragment);
        if (a.status == Lookup::Refused) return {TARGET_FAILED, 0};
        if (a.status == Lookup::NotFound) return {};
        m = (*pg.anchors)[a.position].number;
    }
    // The top bit is masked off, so a mark without a number counts as none. Otherwise m - 1 is the
    // index into docs.items: number 3 gives 2.
    if ((m & 0x7FFFFFFF) == 0) return {};
    return {TARGET_FOUND, m - 1};
}

}  // namespace folivex::doc::externals
