// The places the reader keeps in the settings: the reading position of the
// open document (its record's `last`) and its bookmarks, the saves that
// store them with the look of the text, the save deadline in the frame, and
// the offer of settings an earlier window could not write. What it has to
// say goes to the status line.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/app_framework.hpp"
#include "reader/chrome/theme.hpp"
#include "reader/opening/opening.hpp"
#include "reader/settings/config.hpp"
#include "reader/settings/keeper.hpp"
#include "reader/status_line.hpp"

namespace folivex::reader::reading {

// What a save stores of the text's look beside the places.
struct Look {
    bool dark = false;
    settings::TextScale text_scale;
};

class Places {
public:
    Places(settings::SettingsKeeper& settings, opening::DocumentState& slot, StatusLine& status)
        : settings_(settings), slot_(slot), status_(status) {}

    // The reading position: (the document's path, the text offset at the
    // top of the view); none without pages.
    std::optional<std::pair<std::filesystem::path, std::uint32_t>> current_position() const;
    // Stores the reading position as the document record's `last`; true
    // when that changed something.
    bool note_position();
    // Where the first record of the same file (canonical path, size and
    // time) was left, if it was.
    std::optional<std::uint32_t> place_left(const settings::FileIdentity& identity) const;

    // Stores the look and the reading position, and saves the settings (a
    // failure is retried later with a growing delay).
    void save(const Look& look);
    // Saves when the deadline passed; asks for the frame of the next one.
    void deadline_step(platform::Frame& frame, const Look& look);
    // Hands the reading position the frame shows to the settings part.
    void track();
    // The offer of the kept settings and what its answer does.
    void unsaved_step(const chrome::UiPalette& palette, bool escape);

    // The open document's marks in their stored order.
    std::vector<settings::MarkRecord> current_bookmarks() const;
    // Marks `offset` of the open document with `label` (else the words
    // there, else the page number).
    void add_bookmark(std::uint32_t offset, std::optional<std::string> label);
    // Marks the reading position, unless a mark is there already.
    void add_bookmark_here();
    // Removes mark `row` of the open document's record, if there is one.
    void remove_bookmark(std::size_t row);

private:
    settings::SettingsKeeper& settings_;
    opening::DocumentState& slot_;
    StatusLine& status_;
};

}  // namespace folivex::reader::reading
