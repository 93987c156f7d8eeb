// The side panel's rows: what each tab lists (the user's bookmarks of the
// open document, the document's own contents, the recent files), with their
// details, which row is current, and the text shown when a tab is empty.
// Built from plain inputs, so the lists are tested without a window.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "reader/settings/config.hpp"

namespace folivex::read {
class Document;
}

namespace folivex::reader::sidebar {

struct PanelEntry {
    std::optional<std::pair<std::uint64_t, std::uint32_t>> mark;  // (created, offset) of a user bookmark
    std::string label, detail, tooltip;
    bool enabled = true;
    bool current = false;
    friend bool operator==(const PanelEntry&, const PanelEntry&) = default;
};

// A recent file's probe: its size when it is a regular file, else missing.
using ProbeAnswer = std::optional<std::uint64_t>;

struct PanelInputs {
    config::PanelTab tab = config::PanelTab::Signets;
    const read::Document* document = nullptr;  // none: no document open
    std::filesystem::path document_path;       // absolute, as the recent list holds it
    std::uint32_t page_count = 0;
    std::optional<std::uint32_t> position;  // the reading position
    std::span<const config::MarkRecord> marks;
    std::span<const std::filesystem::path> recent;
    const std::map<std::filesystem::path, ProbeAnswer>* probes = nullptr;
};

struct PanelList {
    std::vector<PanelEntry> entries;
    std::string empty_text;
};

PanelList panel_entries(const PanelInputs& in);

// "dd/mm/yyyy hh:mm" of a time in seconds since 1970 (UTC, proleptic
// Gregorian); any 64-bit value gives a whole year.
std::string date_text(std::uint64_t seconds);

// The same in the machine's local time, as the conversion date is shown:
// a mark made at 14:00 in Paris reads 14:00. A time the C library cannot
// place (past its range) is shown in UTC.
std::string local_date_text(std::uint64_t seconds);

}  // namespace folivex::reader::sidebar
