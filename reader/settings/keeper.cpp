// The settings a window keeps: its changes, the save deadline and retries,
// the start-up checks and the settings an earlier window could not write.
#include "reader/settings/keeper.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "platform/base/log.hpp"
#include "platform/base/utf8.hpp"
#include "reader/status.hpp"
#include "reader/words.hpp"

namespace folivex::reader::settings {

namespace {

constexpr auto SAVE_DELAY = std::chrono::milliseconds(1500);

std::string shown(const std::filesystem::path& p) { return utf8::lossy(p.native()); }

// Why the settings were not written: a file this version leaves as it is,
// or a system error.
std::string cause(std::error_code error) {
    if (error.category() == settings::settings_category()) {
        switch (static_cast<settings::LeftAsIs>(error.value())) {
            case settings::LeftAsIs::LaterVersion:
                return std::string(words::CAUSE_LATER_VERSION);
            case settings::LeftAsIs::TooLarge:
                return std::string(words::CAUSE_SETTINGS_TOO_LARGE);
            case settings::LeftAsIs::NotSettings:
                break;
        }
        return std::string(words::CAUSE_NOT_SETTINGS);
    }
    return words::cause(error);
}

}  // namespace

SettingsKeeper::SettingsKeeper(std::optional<std::filesystem::path> path,
                               std::optional<std::filesystem::path> state_folder, bool save_enabled)
    : settings_path_(std::move(path)), save_enabled_(save_enabled), state_folder_(std::move(state_folder)) {
    // Anything wrong with the file gives the defaults; a file that holds
    // what this version cannot read is left as it is, and said so at start.
    if (settings_path_) {
        auto read = settings::read_settings(*settings_path_);
        if (read && *read) {
            settings_ = std::move(**read);
        } else if (!read) {
            left_as_is_ = settings::left_as_is(*settings_path_, read.error());
            if (left_as_is_)
                logfile::log(fmt::format("settings at {} not read whole ({}): defaults used, the file left as it is",
                                         shown(*settings_path_), read.error().message()));
        }
        for (const auto& u : settings_.unread)
            logfile::log(fmt::format("settings at {}: the document record of line {} cannot be read, kept as it is",
                                     shown(*settings_path_), u.line));
    }
    written_settings_ = settings_;
}

void SettingsKeeper::schedule() {
    if (!save_enabled_) return;
    save_deadline_ = clock_() + SAVE_DELAY;
    save_pending_ = true;
    change_untold_ = true;
}

void SettingsKeeper::note_changed(const settings::FileIdentity& identity) {
    const bool known = std::any_of(changed_documents_.begin(), changed_documents_.end(), [&](const auto& c) {
        return c.size == identity.size && c.mtime == identity.mtime &&
               settings::components_equal(c.path, identity.path);
    });
    if (!known) changed_documents_.push_back(identity);
}

bool SettingsKeeper::note_position(const settings::FileIdentity& id, std::uint32_t offset) {
    const auto it = std::find_if(settings_.documents.begin(), settings_.documents.end(),
                                 [&](const settings::DocRecord& r) { return same_identity(r, id); });
    if (it != settings_.documents.end() && it->last == offset) return false;
    settings_.document_record(id).last = offset;
    note_changed(id);
    return true;
}

void SettingsKeeper::track(std::optional<std::pair<std::uint32_t, std::uint32_t>> shown) {
    if (!shown) {
        tracked_position_.reset();
        return;
    }
    if (tracked_position_ == *shown) return;
    if (tracked_position_) schedule();
    tracked_position_ = *shown;
}

std::optional<std::chrono::steady_clock::duration> SettingsKeeper::until_deadline() const {
    if (!save_deadline_) return std::nullopt;
    return *save_deadline_ - clock_();
}

std::optional<std::string> SettingsKeeper::save() {
    save_deadline_.reset();
    if (!save_enabled_ || !settings_path_) return std::nullopt;
    const auto& path = *settings_path_;

    std::vector<DroppedMark> dropped;
    auto record = write_merged(path, settings_, written_settings_, changed_documents_, writer_, &dropped);
    if (!record) {
        logfile::log(fmt::format("settings not written to {}: {}", shown(path), record.error().message()));
        save_pending_ = true;
        if (save_failures_ != UINT32_MAX) ++save_failures_;
        const auto delay = retry_delay(save_failures_);
        save_deadline_ = clock_() + delay;
        settings_warning_ = words::fill(words::SETTINGS_NOT_SAVED, cause(record.error()));
        // The first failure in a row is told, and so is every later one that
        // leaves a change made since unwritten: the status bar may have said
        // since that the change was made ("signet ajouté").
        const bool tell = save_failures_ == 1 || change_untold_;
        change_untold_ = false;
        if (tell) return words::fill(words::SETTINGS_NOT_SAVED_RETRY, cause(record.error()), delay.count());
        return std::nullopt;
    }
    save_pending_ = false;
    save_failures_ = 0;
    change_untold_ = false;
    settings_warning_.reset();
    std::optional<std::string> said;
    if (!dropped.empty())
        said = dropped.size() == 1 ? words::fill(words::MARK_NOT_KEPT, settings::MAX_MARKS)
                                   : words::fill(words::MARKS_NOT_KEPT, dropped.size(), settings::MAX_MARKS);
    settings_ = adopt_written(settings_, std::move(*record));
    // What was written is the common ancestor of the next merge: a mark it
    // holds that the window drops later was deleted here, one it lacks that
    // the window holds was added here.
    written_settings_ = settings_;
    changed_documents_.clear();
    if (std::exchange(unsaved_taken_, false) && state_folder_) {
        std::error_code ec;
        std::filesystem::remove(unsaved_path(*state_folder_), ec);
    }
    return said;
}

std::optional<std::string> SettingsKeeper::start_checks() {
    if (!save_enabled_) return std::nullopt;
    if (settings_path_)
        if (const auto ok = check_writable(*settings_path_); !ok) {
            logfile::log(
                fmt::format("settings at {} cannot be written: {}", shown(*settings_path_), ok.error().message()));
            settings_warning_ = words::fill(words::SETTINGS_NOT_SAVED, cause(ok.error()));
        }
    // A file the window will not write over: its changes wait for the exit,
    // where they are kept beside the log like any it could not write.
    if (!settings_warning_ && left_as_is_)
        settings_warning_ = words::fill(words::SETTINGS_NOT_SAVED, cause(*left_as_is_));
    if (state_folder_) unsaved_offer_ = read_unsaved(*state_folder_);
    return settings_warning_ ? settings_warning_ : unread_note();
}

std::optional<std::string> SettingsKeeper::unread_note() const {
    // The records come from the file as last read or written, so the note
    // goes once someone mends the lines and a save reads them back. A window
    // that never writes (a screenshot run) tells it too: the file is kept.
    const auto& unread = settings_.unread;
    if (unread.empty()) return std::nullopt;
    return unread.size() == 1 ? words::fill(words::RECORD_UNREAD, unread.front().line)
                              : words::fill(words::RECORDS_UNREAD, unread.size(), unread.front().line);
}

void SettingsKeeper::keep_unsaved() {
    if (!save_pending_ || changed_documents_.empty() || !state_folder_ || !settings_path_) return;
    const auto kept = settings::keep_unsaved(*state_folder_, settings_, written_settings_, changed_documents_);
    if (kept) {
        logfile::log(fmt::format("settings not written to {}: {} document record(s) kept in {}", shown(*settings_path_),
                                 changed_documents_.size(), shown(*kept)));
    } else {
        logfile::log(fmt::format("settings not written to {}: nothing could be kept ({})", shown(*settings_path_),
                                 kept.error().message()));
    }
}

std::optional<std::filesystem::path> SettingsKeeper::offered_file() const {
    if (!unsaved_offer_ || !state_folder_) return std::nullopt;
    return unsaved_path(*state_folder_);
}

std::optional<std::string> SettingsKeeper::answer_offer(UnsavedAnswer answer) {
    const auto file = offered_file();
    if (!file || answer == UnsavedAnswer::None) return std::nullopt;
    std::optional<std::string> said;
    if (answer == UnsavedAnswer::Take) {
        // The kept file is the later one when the settings file was not
        // written since (it could not be, or nothing was saved).
        std::error_code a, b;
        const auto kept_time = std::filesystem::last_write_time(*file, a);
        const auto settings_time =
            settings_path_ ? std::filesystem::last_write_time(*settings_path_, b) : decltype(kept_time){};
        const bool newer = !a && (!settings_path_ || b || kept_time >= settings_time);
        const auto recovered = recover(settings_, *unsaved_offer_, newer);
        for (const auto& id : recovered.documents) note_changed(id);
        unsaved_taken_ = true;
        schedule();
        said = words::fill(words::MARKS_RECOVERED, recovered.marks, group_digits(recovered.marks));
    } else if (answer == UnsavedAnswer::Drop) {
        std::error_code ec;
        std::filesystem::remove(*file, ec);
        logfile::log(fmt::format("settings kept in {} dropped", shown(*file)));
    }
    unsaved_offer_.reset();
    return said;
}

}  // namespace folivex::reader::settings
