// The side panel on the left of the window: the three tab buttons, the list
// of the shown tab drawn through a clipper over its visible rows, the rows'
// menus and the dashed "+ Ajouter un signet ici" button. It only draws and
// reports one action; the application carries the action out afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "reader/panel/entries.hpp"
#include "reader/theme.hpp"

namespace folivex::reader::sidebar {

struct PanelAction {
    struct SelectTab {
        config::PanelTab tab;
    };
    struct Activate {
        std::size_t row;
    };
    struct Remove {
        std::size_t row;
    };
    struct AddBookmarkHere {};
    std::variant<std::monostate, SelectTab, Activate, Remove, AddBookmarkHere> value;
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

// The panel's contents inside an open toolkit window of width `width`.
PanelAction side_panel(const UiPalette& palette, config::PanelTab tab, const PanelList& list, bool can_add,
                       RowCache& cache);

// Row heights for `entries` at row width `width` (the label wrapped on at
// most two lines, one line of detail).
void layout_rows(RowCache& cache, const std::vector<PanelEntry>& entries, float width);

}  // namespace folivex::reader::sidebar
