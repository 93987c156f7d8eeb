// The kept settings of a window that could not write them: the file in the
// state folder, its merge with an earlier kept file, the recovery into a
// window's settings, and the prompt that offers it at start.
#include "reader/settings/recovery.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "platform/base/atomic_file.hpp"
#include "platform/base/utf8.hpp"
#include "reader/chrome/theme.hpp"
#include "reader/dialogs/dialogs.hpp"
#include "reader/settings/merge.hpp"
#include "reader/status.hpp"
#include "reader/words.hpp"

namespace folivex::reader::settings_save {

namespace {

bool same_mark(const config::MarkRecord& a, const config::MarkRecord& b) {
    return a.offset == b.offset && a.created == b.created;
}

// Adds the kept marks the record lacks (a mark of the same place and label
// is the same to the user); a kept mark whose place and time a different
// mark holds comes a second later. Returns the number added.
std::size_t add_marks(config::DocRecord& record, const std::vector<config::MarkRecord>& kept) {
    std::size_t added = 0;
    for (const auto& m : kept) {
        if (std::any_of(record.marks.begin(), record.marks.end(),
                        [&](const config::MarkRecord& r) { return r.offset == m.offset && r.label == m.label; }))
            continue;
        if (record.marks.size() >= config::MAX_MARKS) break;
        config::MarkRecord mark = m;
        while (std::any_of(record.marks.begin(), record.marks.end(),
                           [&](const config::MarkRecord& r) { return same_mark(r, mark); }))
            ++mark.created;
        config::insert_mark(record.marks, std::move(mark));
        ++added;
    }
    return added;
}

std::string documents_text(std::size_t n) { return words::fill(words::DOCUMENTS, n, group_digits(n)); }

}  // namespace

std::filesystem::path unsaved_path(const std::filesystem::path& state_folder) { return state_folder / UNSAVED_NAME; }

std::expected<std::filesystem::path, std::error_code> keep_unsaved(const std::filesystem::path& state_folder,
                                                                   const config::Settings& window,
                                                                   const config::Settings& written,
                                                                   const std::vector<config::FileIdentity>& changed) {
    const auto file = unsaved_path(state_folder);
    if (!atomic_file::is_system_path(file)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    // What an earlier run kept and nobody took back yet stays.
    const config::Settings earlier = read_unsaved(state_folder).value_or(config::Settings{});
    config::Settings kept = merge(earlier, window, written, changed);
    kept.recent.clear();
    if (auto done = config::write_settings(file, kept); !done) return std::unexpected(done.error());
    return file;
}

std::optional<config::Settings> read_unsaved(const std::filesystem::path& state_folder) {
    const auto read = config::read_settings(unsaved_path(state_folder));
    if (!read || !*read || (*read)->documents.empty()) return std::nullopt;
    return std::move(**read);
}

Recovered recover(config::Settings& window, const config::Settings& kept, bool kept_is_newer) {
    Recovered out;
    for (const auto& k : kept.documents) {
        const config::FileIdentity id{k.path, k.size, k.mtime};
        config::DocRecord& record = window.document_record(id);
        const std::size_t added = add_marks(record, k.marks);
        const bool moved = k.last && record.last != k.last && (!record.last || kept_is_newer);
        if (moved) record.last = k.last;
        if (added == 0 && !moved) continue;
        out.marks += added;
        out.documents.push_back(id);
    }
    return out;
}

UnsavedAnswer unsaved_prompt(const UiPalette& palette, const config::Settings& kept,
                             const std::filesystem::path& file) {
    const std::string text = words::fill(words::UNSAVED_TEXT, documents_text(kept.documents.size()));
    const std::string path = utf8::lossy(file.native());
    const dialogs::QuestionLine lines[] = {
        {palette.text, text}, {palette.text_secondary, path}, {palette.text, words::UNSAVED_QUESTION}};
    constexpr std::string_view BUTTONS[] = {words::TAKE_BACK, words::LATER, words::DROP};
    constexpr UnsavedAnswer ANSWERS[] = {UnsavedAnswer::Take, UnsavedAnswer::Later, UnsavedAnswer::Drop};
    const auto clicked = dialogs::question(words::UNSAVED_TITLE, 440, lines, BUTTONS);
    return clicked ? ANSWERS[*clicked] : UnsavedAnswer::None;
}

}  // namespace folivex::reader::settings_save
