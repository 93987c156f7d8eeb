// Renaming a user bookmark from the side panel: what a rename keeps while its
// field is open, when it lives on from frame to frame, the label a closed
// field gives, and the change that label makes to the settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reader/panel/entries.hpp"
#include "reader/settings/config.hpp"

namespace folivex::reader::sidebar {

// The bookmark whose label is being edited: its document, its (created,
// offset) key, the field's text and the label it started from.
struct RenameState {
    config::FileIdentity document;
    std::string text;
    std::string original;
    std::uint64_t created = 0;
    std::uint32_t offset = 0;
    bool focus_requested = false;
};

// A rename of the bookmark of a row (`row.mark` must be present).
RenameState start_rename(const config::FileIdentity& document, const PanelEntry& row);

// A rename lives on while the bookmarks tab is shown, the same document
// file is open (same size, time and path by components) and the list still
// holds the bookmark.
bool rename_lives(const RenameState& state, config::PanelTab tab, const config::FileIdentity* document,
                  const std::vector<PanelEntry>& entries);

// The label as the toolkit's one-line field can hold it: cut at a NUL, and
// characters past U+FFFF (which it cannot store) as U+FFFD.
std::string field_form(std::string_view label);

// The label a field that lost the focus gives: none when Escape closed it or
// when nothing but white space is left; else the text without the white
// space at its ends. A field left as it opened keeps the original label
// whole, characters the field could not show included.
std::optional<std::string> confirmed_label(const RenameState& state, bool escape);

// Gives the bookmark (created, offset) of that document's record the new
// label; the record is not moved. False when the record or the bookmark is
// gone.
bool rename_mark(config::Settings& settings, const config::FileIdentity& document, std::uint64_t created,
                 std::uint32_t offset, std::string label);

}  // namespace folivex::reader::sidebar
