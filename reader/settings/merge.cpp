// The three-way merge of a window's settings with the settings file: single
// values by group, the recent lists, and document records mark by mark.
#include "reader/settings/merge.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <numeric>
#include <set>
#include <utility>

namespace folivex::reader::settings_save {

namespace {

using MarkKey = std::pair<std::uint32_t, std::uint64_t>;  // offset, creation time

// Each merge sets three states side by side: what the file holds now, what the window holds, and
// what the window last read or wrote. A difference between the last two is a change the window
// made. merge settles the single values itself, leaves the path list to merge_recent, and for each
// changed document looks up the file's and the ancestor's record for merge_record, which caps its
// marks through keep_latest. No state is kept between calls: results are returned by value, and
// marks over the cap go to the caller's list.
MarkKey key_of(const config::MarkRecord& m) { return {m.offset, m.created}; }

// The pointers lead into record->marks, so the record must outlive the map unchanged. A null
// record gives an empty map, which makes a missing ancestor mean "no mark was known".
std::map<MarkKey, const config::MarkRecord*> by_key(const config::DocRecord* record) {
    std::map<MarkKey, const config::MarkRecord*> out;
    if (record != nullptr)
        for (const auto& m : record->marks) out.emplace(key_of(m), &m);
    return out;
}

bool in_identities(const config::DocRecord& r, const std::vector<config::FileIdentity>& ids) {
    return std::any_of(ids.begin(), ids.end(), [&](const config::FileIdentity& id) { return same_identity(r, id); });
}

bool has_path(const std::vector<std::filesystem::path>& list, const std::filesystem::path& p) {
    return std::any_of(list.begin(), list.end(), [&](const auto& q) { return config::components_equal(q, p); });
}

// Order and length count too: [a, b] against [b, a] is a touched list.
bool same_list(const std::vector<std::filesystem::path>& a, const std::vector<std::filesystem::path>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const auto& x, const auto& y) { return config::components_equal(x, y); });
}

// A window that did not touch its list lets the file's order lead; a path
// the window removed goes from the file's list too.
std::vector<std::filesystem::path> merge_recent(const config::Settings& base, const config::Settings& window,
                                                const config::Settings& written) {
    // With written [a, b], window [c, a] and file [d, b, a], b is removed, the window's list
    // leads, and the result is [c, a, d].
    std::vector<std::filesystem::path> removed;
    for (const auto& p : written.recent)
        if (!has_path(window.recent, p)) removed.push_back(p);
    const bool untouched = same_list(window.recent, written.recent);
    const auto& first = untouched ? base.recent : window.recent;
    const auto& second = untouched ? window.recent : base.recent;
    std::vector<std::filesystem::path> out;
    for (const auto* list : {&first, &second})
        for (const auto& p : *list) {
            // This leaves the inner loop only; a full list then stops the second pass at its first
            // path.
            if (out.size() >= config::MAX_RECENT) break;
            if (has_path(removed, p) || has_path(out, p)) continue;
            out.push_back(p);
        }
    return out;
}

// Past MAX_MARKS the marks made last stay, in their order; the others go
// to `dropped` when given.
void keep_latest(std::vector<config::MarkRecord>& marks, std::vector<config::MarkRecord>* dropped) {
    if (marks.size() <= config::MAX_MARKS) return;
    std::vector<std::size_t> order(marks.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Indices are sorted, not marks, so the marks keep their places. With a cap of 2 and creation
    // times 5, 9, 7 the order is 1, 2, 0, and marks 1 and 2 stay. At equal times the larger offset
    // goes first.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return std::pair(marks[a].created, marks[a].offset) > std::pair(marks[b].created, marks[b].offset);
    });
    std::vector<bool> keep(marks.size(), false);
    for (std::size_t i = 0; i < config::MAX_MARKS; ++i) keep[order[i]] = true;
    std::vector<config::MarkRecord> kept;
    kept.reserve(config::MAX_MARKS);
    for (std::size_t i = 0; i < marks.size(); ++i) {
        if (keep[i])
            kept.push_back(std::move(marks[i]));
        else if (dropped != nullptr)
            dropped->push_back(std::move(marks[i]));
    }
    marks = std::move(kept);
}

}  // namespace

bool same_identity(const config::DocRecord& r, const config::FileIdentity& id) {
    return r.size == id.size && r.mtime == id.mtime && config::components_equal(r.path, id.path);
}

// The pointer leads into settings.documents and is good only while that vector is unchanged.
const config::DocRecord* find_record(const config::Settings& settings, const config::FileIdentity& identity) {
    const auto it = std::find_if(settings.documents.begin(), settings.documents.end(),
                                 [&](const config::DocRecord& r) { return same_identity(r, identity); });
    return it == settings.documents.end() ? nullptr : &*it;
}

config::DocRecord merge_record(const config::DocRecord* file, const config::DocRecord& window,
                               const config::DocRecord* ancestor, std::vector<config::MarkRecord>* dropped) {
    // The ancestor is not consulted here, so marks the window already knew are written again; only
    // the cap applies.
    if (file == nullptr) {
        config::DocRecord out = window;
        keep_latest(out.marks, dropped);
        return out;
    }
    config::DocRecord out{window.path, window.size, window.mtime, std::nullopt, {}};
    // With ancestor 10 and file 25, a window still at 10 yields 25, while a window at 12 yields
    // 12. Without an ancestor, any position the window has counts as moved.
    const bool moved = window.last && (ancestor == nullptr || ancestor->last != window.last);
    out.last = moved || !file->last ? window.last : file->last;

    const auto mine = by_key(&window), known = by_key(ancestor), theirs = by_key(file);
    std::set<MarkKey> used;
    for (const auto& m : file->marks) {
        const auto k = key_of(m);
        const auto w = mine.find(k), a = known.find(k);
        // Known to the window and gone from it: the window deleted it.
        if (a != known.end() && w == mine.end()) continue;
        config::MarkRecord kept = m;
        // A known mark that reaches this line is in the window too, so w can be dereferenced. If
        // the window kept the ancestor's label, the file's label stays, even when another window
        // changed it.
        if (a != known.end() && w->second->label != a->second->label) kept.label = w->second->label;
        used.insert(k);
        config::insert_mark(out.marks, std::move(kept));
    }
    for (const auto& [k, m] : mine) {
        // Known marks were kept above, or another window deleted them.
        if (known.contains(k)) continue;
        const auto f = theirs.find(k);
        // Same key and same label: the first loop already put this mark in the result.
        if (f != theirs.end() && f->second->label == m->label) continue;
        config::MarkRecord added = *m;
        // Two windows added a mark at one offset in the same second: both
        // stay, this one a second later.
        while (used.contains(key_of(added))) ++added.created;
        used.insert(key_of(added));
        config::insert_mark(out.marks, std::move(added));
    }
    keep_latest(out.marks, dropped);
    return out;
}

config::Settings merge(const config::Settings& base, const config::Settings& window, const config::Settings& written,
                       const std::vector<config::FileIdentity>& changed, std::vector<DroppedMark>* dropped) {
    // Starting from the file's copy lets two windows that changed different values both keep their
    // change.
    config::Settings out = base;
    if (window.theme != written.theme) out.theme = window.theme;
    if (!(window.text_scale == written.text_scale)) out.text_scale = window.text_scale;
    if (window.fonts != written.fonts) out.fonts = window.fonts;
    if (window.panel_shown != written.panel_shown) out.panel_shown = window.panel_shown;
    if (window.panel_width != written.panel_width) out.panel_width = window.panel_width;
    if (window.panel_tab != written.panel_tab) out.panel_tab = window.panel_tab;
    if (window.assoc != written.assoc) out.assoc = window.assoc;
    out.recent = merge_recent(base, window, written);

    out.documents.clear();
    for (const auto& r : window.documents) {
        if (!in_identities(r, changed)) continue;
        const config::FileIdentity id{r.path, r.size, r.mtime};
        // A fresh list per document, so that each lost mark can be paired with its path below.
        std::vector<config::MarkRecord> lost;
        out.documents.push_back(merge_record(find_record(base, id), r, find_record(written, id), &lost));
        if (dropped != nullptr)
            for (auto& m : lost) dropped->push_back({r.path, std::move(m)});
    }
    // Changed identities are skipped because the loop above dealt with them; one that has no
    // record in the window therefore disappears from the result.
    for (const auto& r : base.documents)
        if (!in_identities(r, changed)) out.documents.push_back(r);
    out.trim_documents();
    return out;
}

// The recent list, associations and documents come from the record, so the window picks up what
// other windows wrote there.
config::Settings adopt_written(const config::Settings& window, config::Settings record) {
    record.theme = window.theme;
    record.text_scale = window.text_scale;
    record.fonts = window.fonts;
    record.panel_shown = window.panel_shown;
    record.panel_width = window.panel_width;
    record.panel_tab = window.panel_tab;
    return record;
}

}  // namespace folivex::reader::settings_save
