// The navigation history's lists and their limits.
#include "reader/nav/history.hpp"

#include <algorithm>

#include "reader/settings/config.hpp"

namespace folivex::reader::nav {

bool alike(const NavEntry& a, const NavEntry& b) {
    // Cross-document entries form one group whatever their paths, while plain entries are grouped
    // by document.
    if (a.cross_document || b.cross_document) return a.cross_document && b.cross_document;
    return a.components == b.components;
}

void NavHistory::push(std::vector<NavEntry>& list, NavEntry entry, std::uint64_t per_document_limit,
                      std::uint64_t cross_document_limit) {
    const std::uint64_t limit = entry.cross_document ? cross_document_limit : per_document_limit;
    const auto count = static_cast<std::uint64_t>(
        std::count_if(list.begin(), list.end(), [&](const NavEntry& e) { return alike(e, entry); }));
    if (count >= limit) {
        // The list runs oldest first, so the first match is the oldest. A 17th plain entry for one
        // document drops that document's first and leaves other documents' entries alone.
        const auto oldest = std::find_if(list.begin(), list.end(), [&](const NavEntry& e) { return alike(e, entry); });
        // With a limit of 0 there may be no match, and erasing the end iterator would be
        // undefined.
        if (oldest != list.end()) list.erase(oldest);
    }
    list.push_back(std::move(entry));
}

NavEntry make_entry(const Position& position, bool cross_document) {
    // Normalising once here lets later comparisons work on the stored components alone.
    return NavEntry{position.path, position.offset, config::normalize_path(position.path), cross_document};
}

void record_position(NavHistory& history, const Position& position, bool cross_document) {
    history.forward.clear();
    NavHistory::push(history.back, make_entry(position, cross_document), history.per_document_limit,
                     history.cross_document_limit);
}

}  // namespace folivex::reader::nav
