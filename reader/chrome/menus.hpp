// The menu bar: seven menus whose entries are commands, the recent-files
// submenu, the greyed "Documents ouverts", and the opening of one menu at
// start (--open-menu). Menus run nothing themselves: a click yields one
// `MenuChoice`, which the frame update carries out after the panels.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "reader/chrome/commands.hpp"
#include "reader/chrome/theme.hpp"

namespace folivex::reader::menus {

using commands::Command;
using commands::CommandState;

// The one result of the menu bar, tool bar and full-screen bar in a frame.
struct MenuChoice {
    enum class Tag : std::uint8_t { Command = 0, RecentFile = 1, None = 2 };
    Tag tag = Tag::None;
    Command command = Command::None;
    std::size_t recent = 0;  // index into the settings' recent list

    static MenuChoice of(Command c) { return {Tag::Command, c, 0}; }
    static MenuChoice recent_file(std::size_t i) { return {Tag::RecentFile, Command::None, i}; }
};

struct MenuItem {
    enum class Kind : std::uint8_t { Command = 0, RecentFiles = 1, DisabledSubmenu = 2, Separator = 3 };
    Kind kind = Kind::Command;
    Command command = Command::None;
    std::string_view text;  // the label of a disabled submenu
};

inline constexpr std::size_t MENU_COUNT = 7;
extern const std::array<std::string_view, MENU_COUNT> MENU_TITLES;
// The items of menu `menu` (0 to 6), in order.
std::span<const MenuItem> menu_list(std::size_t menu);

// An entry's label: the command's name, except "Copier la sélection" for
// the screen copy while text is selected, and the theme entry naming the
// theme it switches to.
std::string_view item_label(Command command, const CommandState& state);
// The hover text of a greyed entry, if it has one.
std::optional<std::string_view> disabled_reason(Command command);
// A recent file's label: its file name, or the whole path when it has none.
std::string recent_label(const std::filesystem::path& path);

// The content of the menu bar's panel: the seven menus; a click is written
// to `choice`. `menu_to_open` (a menu index) opens that menu once.
void top_panel(MenuChoice& choice, const UiPalette& palette, const CommandState& state,
               std::span<const std::filesystem::path> recent, std::optional<std::uint8_t>& menu_to_open);

// One entry the width of the menu: the label at the left, the shortcut text
// at the right; greyed and not clickable when disabled, with its reason as
// hover text. True when clicked.
bool menu_item(const UiPalette& palette, std::string_view label, std::string_view shortcut, bool enabled,
               std::optional<std::string_view> reason);

}  // namespace folivex::reader::menus
