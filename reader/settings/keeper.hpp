// The settings part of the reader: the settings a window reads at start and
// changes while it runs, and when they reach the file. A change schedules a
// save 1.5 s later; a save merges the window's changes into the file (which
// other windows share); a failed save is retried with a growing delay and
// leaves a warning standing; what could not be written is kept beside the
// log at exit and offered back at the next start. It owns no window: the
// application hands it the reading position and shows the texts it answers.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "reader/settings/config.hpp"
#include "reader/settings/recovery.hpp"
#include "reader/settings/save.hpp"

namespace folivex::reader::settings_save {

class SettingsKeeper {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // Defaults, never written.
    SettingsKeeper() = default;
    // The settings of `path` (the defaults when there is none, or anything
    // is wrong with the file); saves write there when `save_enabled`. What
    // could not be written at exit is kept in `state_folder`.
    SettingsKeeper(std::optional<std::filesystem::path> path, std::optional<std::filesystem::path> state_folder,
                   bool save_enabled);

    // The window's settings; a change the file must see is followed by
    // `schedule` (and `note_changed` for a document record).
    config::Settings& values() { return settings_; }
    const config::Settings& values() const { return settings_; }

    // The monotonic clock of the deadlines (tests set their own), and the
    // writer of the file (tests set a failing one).
    void set_clock(Clock clock) { clock_ = std::move(clock); }
    std::chrono::steady_clock::time_point now() const { return clock_(); }
    void set_writer(Writer writer) { writer_ = std::move(writer); }

    // A save is due 1.5 s from now.
    void schedule();
    // The record of `identity` changed since the last write.
    void note_changed(const config::FileIdentity& identity);
    // Stores `offset` as the record's reading position; true when that
    // changed something.
    bool note_position(const config::FileIdentity& identity, std::uint32_t offset);
    // The (page, text offset) shown in this frame, none without pages: a
    // move from the one seen last schedules a save.
    void track(std::optional<std::pair<std::uint32_t, std::uint32_t>> shown);
    // Another document is shown: its first position is no move.
    void forget_position() { tracked_position_.reset(); }

    // The time left until the save deadline (zero or less: due now); none
    // when no save is due.
    std::optional<std::chrono::steady_clock::duration> until_deadline() const;
    // Merges the window's changes into the file and writes it; a failure is
    // retried later with a growing delay. The status text to show, if any.
    std::optional<std::string> save();

    // At start: the warning to tell at once when the file cannot be written
    // (or will not be, as it holds what this version cannot read), else
    // the note of document records that could not be read; finds what an
    // earlier window kept.
    std::optional<std::string> start_checks();
    // At exit: keeps what could not be written in the state folder.
    void keep_unsaved();
    // The kept file of an earlier window while it is offered.
    std::optional<std::filesystem::path> offered_file() const;
    // Carries out the offer's answer; the status text to show, if any.
    std::optional<std::string> answer_offer(UnsavedAnswer answer);

    bool save_enabled() const { return save_enabled_; }
    bool save_pending() const { return save_pending_; }
    std::optional<std::chrono::steady_clock::time_point> save_deadline() const { return save_deadline_; }
    // "réglages non enregistrés : …" while the settings cannot be written.
    const std::optional<std::string>& warning() const { return settings_warning_; }
    // "réglages : la fiche d’un document est illisible …" while the file
    // holds document records that cannot be read (kept as they are).
    std::optional<std::string> unread_note() const;
    // Settings an earlier window could not write, offered back at start
    // until taken, left for later or dropped.
    const std::optional<config::Settings>& unsaved_offer() const { return unsaved_offer_; }
    // Identities whose document record changed since the last write.
    const std::vector<config::FileIdentity>& changed_documents() const { return changed_documents_; }

private:
    config::Settings settings_, written_settings_;
    std::optional<std::filesystem::path> settings_path_;
    // Why the file read at start will not be written over, if so.
    std::optional<std::error_code> left_as_is_;
    Writer writer_ = config::write_settings;
    bool save_enabled_ = false;
    Clock clock_ = [] { return std::chrono::steady_clock::now(); };
    std::optional<std::chrono::steady_clock::time_point> save_deadline_;
    bool save_pending_ = false;
    std::uint32_t save_failures_ = 0;
    // A change was scheduled since a failed save was last told.
    bool change_untold_ = false;
    std::optional<std::filesystem::path> state_folder_;
    std::optional<config::Settings> unsaved_offer_;
    std::optional<std::string> settings_warning_;
    // The kept file was taken back: removed after the next successful save.
    bool unsaved_taken_ = false;
    std::vector<config::FileIdentity> changed_documents_;
    // The (page, text offset) seen last.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> tracked_position_;
};

}  // namespace folivex::reader::settings_save
