// The window's side of the settings: the reading position and the
// bookmarks kept in the document records, the save with its deadline and
// retries, the start-up checks and the offer of settings an earlier window
// could not write.
#include <fmt/format.h>

#include <algorithm>

#include "format/read/page/page.hpp"
#include "platform/base/log.hpp"
#include "platform/base/utf8.hpp"
#include "reader/app.hpp"
#include "reader/settings_recovery.hpp"
#include "reader/settings_save.hpp"
#include "reader/status.hpp"
#include "reader/words.hpp"

namespace folivex::reader {

namespace {

std::string shown(const std::filesystem::path& p) { return utf8::lossy(p.native()); }

}  // namespace

bool ReaderApp::note_position() {
    const auto* d = document_.open();
    if (d == nullptr || d->page_count == 0 || !d->identity) return false;
    const auto position = current_position();
    if (!position) return false;
    const auto& id = *d->identity;
    const auto it = std::find_if(settings_.documents.begin(), settings_.documents.end(),
                                 [&](const config::DocRecord& r) { return settings_save::same_identity(r, id); });
    if (it != settings_.documents.end() && it->last == position->second) return false;
    settings_.document_record(id).last = position->second;
    note_changed(id);
    return true;
}

void ReaderApp::save_settings() {
    save_deadline_.reset();
    if (!save_enabled_) return;
    note_position();
    settings_.theme = dark_ ? 1 : 0;
    settings_.text_scale = text_scale_;
    if (!settings_path_) return;
    const auto& path = *settings_path_;

    std::vector<settings_save::DroppedMark> dropped;
    auto record =
        settings_save::write_merged(path, settings_, written_settings_, changed_documents_, settings_writer_, &dropped);
    if (!record) {
        logfile::log(fmt::format("settings not written to {}: {}", shown(path), record.error().message()));
        save_pending_ = true;
        if (save_failures_ != UINT32_MAX) ++save_failures_;
        const auto delay = settings_save::retry_delay(save_failures_);
        save_deadline_ = clock_() + delay;
        settings_warning_ = words::fill(words::SETTINGS_NOT_SAVED, words::cause(record.error()));
        if (save_failures_ == 1)
            status_text_ = words::fill(words::SETTINGS_NOT_SAVED_RETRY, words::cause(record.error()), delay.count());
        return;
    }
    save_pending_ = false;
    save_failures_ = 0;
    settings_warning_.reset();
    if (!dropped.empty())
        status_text_ = dropped.size() == 1 ? words::fill(words::MARK_NOT_KEPT, config::MAX_MARKS)
                                           : words::fill(words::MARKS_NOT_KEPT, dropped.size(), config::MAX_MARKS);
    settings_ = settings_save::adopt_written(settings_, std::move(*record));
    // What was written is the common ancestor of the next merge: a mark it
    // holds that the window drops later was deleted here, one it lacks that
    // the window holds was added here.
    written_settings_ = settings_;
    changed_documents_.clear();
    if (std::exchange(unsaved_taken_, false) && state_folder_) {
        std::error_code ec;
        std::filesystem::remove(settings_save::unsaved_path(*state_folder_), ec);
    }
}

void ReaderApp::settings_start_checks() {
    if (!save_enabled_) return;
    if (settings_path_)
        if (const auto ok = settings_save::check_writable(*settings_path_); !ok) {
            logfile::log(
                fmt::format("settings at {} cannot be written: {}", shown(*settings_path_), ok.error().message()));
            settings_warning_ = words::fill(words::SETTINGS_NOT_SAVED, words::cause(ok.error()));
            if (!status_text_) status_text_ = settings_warning_;
        }
    if (state_folder_) unsaved_offer_ = settings_save::read_unsaved(*state_folder_);
}

void ReaderApp::keep_unsaved_changes() {
    if (!save_pending_ || changed_documents_.empty() || !state_folder_ || !settings_path_) return;
    const auto kept = settings_save::keep_unsaved(*state_folder_, settings_, written_settings_, changed_documents_);
    if (kept) {
        logfile::log(fmt::format("settings not written to {}: {} document record(s) kept in {}", shown(*settings_path_),
                                 changed_documents_.size(), shown(*kept)));
    } else {
        logfile::log(fmt::format("settings not written to {}: nothing could be kept ({})", shown(*settings_path_),
                                 kept.error().message()));
    }
}

void ReaderApp::unsaved_step(const UiPalette& palette, bool escape) {
    if (!unsaved_offer_ || !state_folder_) return;
    const auto file = settings_save::unsaved_path(*state_folder_);
    const auto answer =
        escape ? settings_save::UnsavedAnswer::Later : settings_save::unsaved_prompt(palette, *unsaved_offer_, file);
    if (answer == settings_save::UnsavedAnswer::None) return;
    if (answer == settings_save::UnsavedAnswer::Take) {
        // The kept file is the later one when the settings file was not
        // written since (it could not be, or nothing was saved).
        std::error_code a, b;
        const auto kept_time = std::filesystem::last_write_time(file, a);
        const auto settings_time =
            settings_path_ ? std::filesystem::last_write_time(*settings_path_, b) : decltype(kept_time){};
        const bool newer = !a && (!settings_path_ || b || kept_time >= settings_time);
        const auto recovered = settings_save::recover(settings_, *unsaved_offer_, newer);
        for (const auto& id : recovered.documents) note_changed(id);
        unsaved_taken_ = true;
        schedule_settings_save();
        status_text_ = words::fill(words::MARKS_RECOVERED, recovered.marks, group_digits(recovered.marks));
    } else if (answer == settings_save::UnsavedAnswer::Drop) {
        std::error_code ec;
        std::filesystem::remove(file, ec);
        logfile::log(fmt::format("settings kept in {} dropped", shown(file)));
    }
    unsaved_offer_.reset();
}

std::vector<config::MarkRecord> ReaderApp::current_bookmarks() const {
    const auto* d = document_.open();
    if (d == nullptr || !d->identity) return {};
    for (const auto& r : settings_.documents)
        if (settings_save::same_identity(r, *d->identity)) return r.marks;
    return {};
}

config::MarkRecord ReaderApp::remove_bookmark(config::DocRecord& record, std::size_t index) {
    config::MarkRecord removed = std::move(record.marks[index]);
    record.marks.erase(record.marks.begin() + static_cast<std::ptrdiff_t>(index));
    return removed;
}

void ReaderApp::track_position() {
    const auto* d = document_.open();
    if (d == nullptr || d->page_count == 0) {
        tracked_position_.reset();
        return;
    }
    const auto position = current_position();
    const std::pair<std::uint32_t, std::uint32_t> now{d->current_page, position ? position->second : 0};
    if (tracked_position_ == now) return;
    if (tracked_position_ && save_enabled_) {
        save_deadline_ = clock_() + std::chrono::milliseconds(1500);
        save_pending_ = true;
    }
    tracked_position_ = now;
}

void ReaderApp::settings_deadline(platform::Frame& frame) {
    if (!save_deadline_) return;
    const auto now = clock_();
    if (now >= *save_deadline_) {
        save_settings();
    } else {
        frame.request_repaint_after(std::chrono::duration<double>(*save_deadline_ - now).count());
    }
}

}  // namespace folivex::reader
