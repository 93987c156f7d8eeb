// The kept settings of a window that could not write them: the file in the
// state folder, its merge with an earlier kept file, the recovery into a
// window's settings.
#include "reader/settings/recovery.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "platform/base/atomic_file.hpp"
#include "platform/base/utf8.hpp"
#include "reader/settings/merge.hpp"

namespace folivex::reader::settings {

namespace {

bool same_mark(const settings::MarkRecord& a, const settings::MarkRecord& b) {
    return a.offset == b.offset && a.created == b.created;
}

// Adds the kept marks the record lacks (a mark of the same place and label
// is the same to the user); a kept mark whose place and time a different
// mark holds comes a second later. Returns the number added.
std::size_t add_marks(settings::DocRecord& record, const std::vector<settings::MarkRecord>& kept) {
    std::size_t added = 0;
    for (const auto& m : kept) {
        if (std::any_of(record.marks.begin(), record.marks.end(),
                        [&](const settings::MarkRecord& r) { return r.offset == m.offset && r.label == m.label; }))
            continue;
        if (record.marks.size() >= settings::MAX_MARKS) break;
        settings::MarkRecord mark = m;
        while (std::any_of(record.marks.begin(), record.marks.end(),
                           [&](const settings::MarkRecord& r) { return same_mark(r, mark); }))
            ++mark.created;
        settings::insert_mark(record.marks, std::move(mark));
        ++added;
    }
    return added;
}

}  // namespace

std::filesystem::path unsaved_path(const std::filesystem::path& state_folder) { return state_folder / UNSAVED_NAME; }

std::expected<std::filesystem::path, std::error_code> keep_unsaved(const std::filesystem::path& state_folder,
                                                                   const settings::Settings& window,
                                                                   const settings::Settings& written,
                                                                   const std::vector<settings::FileIdentity>& changed) {
    const auto file = unsaved_path(state_folder);
    if (!atomic_file::is_system_path(file)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    // What an earlier run kept and nobody took back yet stays.
    const settings::Settings earlier = read_unsaved(state_folder).value_or(settings::Settings{});
    settings::Settings kept = merge(earlier, window, written, changed);
    kept.recent.clear();
    if (auto done = settings::write_settings(file, kept); !done) return std::unexpected(done.error());
    return file;
}

std::optional<settings::Settings> read_unsaved(const std::filesystem::path& state_folder) {
    const auto read = settings::read_settings(unsaved_path(state_folder));
    if (!read || !*read || (*read)->documents.empty()) return std::nullopt;
    return std::move(**read);
}

Recovered recover(settings::Settings& window, const settings::Settings& kept, bool kept_is_newer) {
    Recovered out;
    for (const auto& k : kept.documents) {
        const settings::FileIdentity id{k.path, k.size, k.mtime};
        settings::DocRecord& record = window.document_record(id);
        const std::size_t added = add_marks(record, k.marks);
        const bool moved = k.last && record.last != k.last && (!record.last || kept_is_newer);
        if (moved) record.last = k.last;
        if (added == 0 && !moved) continue;
        out.marks += added;
        out.documents.push_back(id);
    }
    return out;
}

}  // namespace folivex::reader::settings
