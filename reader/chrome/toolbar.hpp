// The tool bar under the menu bar (the program's mark, the history and page
// groups, and at the right the search box, find-next, the text-size, theme
// and full-screen buttons, moved to a second row when the window is narrow),
// and the floating full-screen bar that replaces the bars during
// full-screen reading. Each yields at most one command per frame.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/app_framework.hpp"
#include "reader/chrome/commands.hpp"
#include "reader/chrome/icons.hpp"
#include "reader/chrome/menus.hpp"
#include "reader/chrome/theme.hpp"
#include "reader/find/search_box.hpp"

namespace folivex::reader::chrome {
// The body of the search box's "Options de recherche" menu: the two check
// boxes; sets `options_changed` when either changed.
void options_menu(find::SearchBox& box);

enum class ButtonKind : std::uint8_t { Plain = 0, Bordered = 1, Soft = 2, Accent = 3, PlainPill = 4, SoftPill = 5 };

// The colours a button is painted with in one state; no fill or no border
// when absent. Colours are straight RGBA.
struct ButtonColours {
    std::optional<ImU32> fill, border;
    ImU32 content = 0;
    float rounding = 8;
};
ButtonColours button_colours(const UiPalette& palette, ButtonKind kind, bool enabled, bool hovered, float height);

// "Page 2 / 1 234 · 17 %", or "Page — / —" without a document with pages.
std::string page_counter_text(const CommandState& state);
// The width a text button needs: side margins, icon and gap, text; at least `min_width`.
float text_width(std::optional<Icon> icon, std::string_view text, float font, ButtonKind kind, float icon_size,
                 float min_width);

// The frame services the bars use (input events, repaints).
struct Ui {
    platform::Frame& frame;
};

// Row height and the gap between two rows.
inline constexpr float ROW_HEIGHT = 40, ROW_GAP = 12;
// Whether the right-hand section leaves the first row at this panel width.
bool needs_second_row(float width, const CommandState& state);

// The tool bar panel's body: one or two rows; a chosen command goes to `choice`.
void toolbar_panel(Ui& ui, const UiPalette& palette, const CommandState& state, find::SearchBox& box,
                   chrome::MenuChoice& choice);

// The search box at `min`, `width` wide: FindNext or FindPrevious from
// Enter or Shift+Enter, else None.
Command search_box(Ui& ui, const UiPalette& palette, find::SearchBox& box, float width, ImVec2 min);

// What the full-screen bar keeps between frames: the last pointer activity
// (seconds of the toolkit's clock) and the bar's last rectangle.
struct FullScreenBar {
    double last_activity = 0;
    std::optional<std::array<float, 4>> rect;  // min x, min y, max x, max y
};

// Once per frame during full-screen reading: shows, fades or hides the
// floating bar; returns its command, or None.
Command fullscreen_overlay(Ui& ui, const UiPalette& palette, const CommandState& state, FullScreenBar& bar,
                           bool screenshot_run);

}  // namespace folivex::reader::chrome
