// The side panel on the left of the window: the three tab buttons, the list
// of the shown tab drawn through a clipper over its visible rows, the rows'
// menus with the rename field, the dashed "+ Ajouter un signet ici" button
// and the drag handle of the panel's edge. It only draws and reports one
// action; the application carries the action out afterwards.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "reader/chrome/theme.hpp"
#include "reader/panel/entries.hpp"
#include "reader/panel/rename.hpp"

namespace folivex::reader::sidebar {

struct PanelAction {
    struct SelectTab {
        config::PanelTab tab;
    };
    struct Activate {
        std::size_t row;
    };
    // A rename confirmed with a label that is not blank.
    struct Rename {
        config::FileIdentity document;
        std::string label;
        std::uint64_t created = 0;
        std::uint32_t offset = 0;
    };
    struct Remove {
        std::size_t row;
    };
    struct AddBookmarkHere {};
    std::variant<std::monostate, SelectTab, Activate, Rename, Remove, AddBookmarkHere> value;
};

// What the panel keeps between frames: the row heights of the last list it
// laid out, rebuilt only when the list or the width changed, so a long list
// costs only its visible rows per frame.
struct RowCache {
    std::vector<PanelEntry> entries;
    float width = -1;
    std::vector<float> heights, label_heights;
    std::vector<std::string> labels;  // cut to two lines
    std::vector<bool> cut;
};

// The panel's contents inside an open toolkit window. `rename` is the rename
// in progress, dropped here when it no longer applies and started by
// "Renommer"; `document` is the open document's identity, if known.
PanelAction side_panel(const UiPalette& palette, config::PanelTab tab, const PanelList& list, bool can_add,
                       std::optional<RenameState>& rename, const config::FileIdentity* document, RowCache& cache);

// The panel's right edge as a drag handle, in a toolkit window of its own
// that must be begun after the panel and the reading area so that it lies
// above both. Gives the width the edge was dragged to in this frame.
std::optional<float> edge_handle(ImVec2 panel_min, float width, float height);

// Row heights for `entries` at row width `width` (the label wrapped on at
// most two lines, one line of detail).
void layout_rows(RowCache& cache, const std::vector<PanelEntry>& entries, float width);

}  // namespace folivex::reader::sidebar
