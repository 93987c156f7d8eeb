// The window's side of the settings: the reading position and the
// bookmarks kept in the document records, handed to the settings part with
// the view values a save stores, the save deadline in the frame, and the
// offer of settings an earlier window could not write.
#include <algorithm>

#include "reader/app.hpp"
#include "reader/settings/recovery.hpp"

namespace folivex::reader {

bool ReaderApp::note_position() {
    const auto* d = opening_.document().open();
    if (d == nullptr || d->page_count == 0 || !d->identity) return false;
    const auto position = current_position();
    if (!position) return false;
    return settings_.note_position(*d->identity, position->second);
}

void ReaderApp::save_settings() {
    if (settings_.save_enabled()) {
        note_position();
        settings_.values().theme = dark_ ? 1 : 0;
        settings_.values().text_scale = text_scale_;
    }
    if (auto said = settings_.save()) status_text_ = std::move(said);
}

void ReaderApp::unsaved_step(const chrome::UiPalette& palette, bool escape) {
    const auto file = settings_.offered_file();
    if (!file) return;
    const auto answer =
        escape ? settings::UnsavedAnswer::Later : dialogs::unsaved_prompt(palette, *settings_.unsaved_offer(), *file);
    if (auto said = settings_.answer_offer(answer)) status_text_ = std::move(said);
}

std::vector<settings::MarkRecord> ReaderApp::current_bookmarks() const {
    const auto* d = opening_.document().open();
    if (d == nullptr || !d->identity) return {};
    for (const auto& r : settings_.values().documents)
        if (settings::same_identity(r, *d->identity)) return r.marks;
    return {};
}

settings::MarkRecord ReaderApp::remove_bookmark(settings::DocRecord& record, std::size_t index) {
    settings::MarkRecord removed = std::move(record.marks[index]);
    record.marks.erase(record.marks.begin() + static_cast<std::ptrdiff_t>(index));
    return removed;
}

void ReaderApp::track_position() {
    const auto* d = opening_.document().open();
    if (d == nullptr || d->page_count == 0) {
        settings_.track(std::nullopt);
        return;
    }
    const auto position = current_position();
    settings_.track(std::pair<std::uint32_t, std::uint32_t>{d->current_page, position ? position->second : 0});
}

void ReaderApp::settings_deadline(platform::Frame& frame) {
    const auto left = settings_.until_deadline();
    if (!left) return;
    if (left->count() <= 0) {
        save_settings();
        // A failed save is retried at its new deadline whether or not
        // anything else asks for a frame by then.
        if (const auto retry = settings_.until_deadline())
            frame.request_repaint_after(std::max(0.0, std::chrono::duration<double>(*retry).count()));
    } else {
        frame.request_repaint_after(std::chrono::duration<double>(*left).count());
    }
}

}  // namespace folivex::reader
