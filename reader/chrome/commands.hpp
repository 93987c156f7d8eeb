// The reader's command set: the 32 commands that menus, tool bar, full-screen
// bar and keyboard shortcuts offer, their names and shortcut table, the
// per-frame snapshot every availability question is answered from, the
// shortcut matcher that takes key presses out of the frame's input, and the
// texts derived from commands (shortcut texts, tool-tips).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app_framework.hpp"

namespace folivex::reader::chrome {

enum class Command : std::uint8_t {
    Open = 0,
    Close = 1,
    Quit = 2,
    PrintPage = 3,
    CopyScreen = 4,
    CopyPage = 5,
    Find = 6,
    FindNext = 7,
    FindPrevious = 8,
    DocumentInfo = 9,
    AddBookmark = 10,
    ManageBookmarks = 11,
    DocumentBookmarks = 12,
    FullScreen = 13,
    SidePanel = 14,
    TextLarger = 15,
    TextSmaller = 16,
    TextNormal = 17,
    ToggleTheme = 18,
    Back = 19,
    Forward = 20,
    Home = 21,
    PreviousPage = 22,
    NextPage = 23,
    GoTo = 24,
    Options = 25,
    AssociateFiles = 26,
    RemoveAssociation = 27,
    NewWindow = 28,
    Guide = 29,
    KeyboardShortcuts = 30,
    About = 31,
    // An empty command slot (a tool bar that chose nothing).
    None = 255,
};
inline constexpr std::size_t COMMAND_COUNT = 32;

// The label of each command in the menus, indexed by command.
extern const std::array<std::string_view, COMMAND_COUNT> COMMAND_NAMES;
std::string_view name(Command command);

// One keyboard shortcut. `key` is the key code of the keyboard layout (an
// SDL keycode). `ctrl` and `mac_command` are kept for the record's shape and
// never compared; "Ctrl" of the table is `ctrl_or_cmd`.
struct Shortcut {
    std::uint8_t alt = 0;
    std::uint8_t ctrl = 0;
    std::uint8_t shift = 0;
    std::uint8_t mac_command = 0;
    std::uint8_t ctrl_or_cmd = 0;
    Command command = Command::None;
    std::int32_t key = 0;
};
inline constexpr std::size_t SHORTCUT_COUNT = 26;
// In matching order: the first matching record wins, and the first record of
// a command gives its shortcut text.
extern const std::array<Shortcut, SHORTCUT_COUNT> SHORTCUTS;

// The snapshot of the application that availability is decided on; built
// once per frame and before every command run.
struct CommandState {
    std::uint32_t page = 0;
    std::uint32_t page_count = 0;
    float percent = 0;
    std::uint8_t absolute_sizes = 0;
    std::uint8_t size_step = 2;
    std::uint8_t magnification = 1;
    bool open = false;
    bool slot_used = false;
    bool can_go_back = false;
    bool can_go_forward = false;
    bool dark = false;
    bool has_search_text = false;
    bool has_selection = false;
    bool opening = false;  // a document is being opened
};

// Whether `command` can run on the snapshot; pure and allocation-free.
bool is_enabled(Command command, const CommandState& state) noexcept;

// What the shortcut matcher works with for one frame.
struct ShortcutContext {
    bool focused = false;  // a widget (a text field) holds the keyboard focus
    const CommandState& state;
    std::vector<Command>& pending;  // the commands taken, in order
};

// Looks at one input event; appends the command it asks for to the pending
// list and returns false when the event is taken, true when it stays in the
// frame's input.
bool take_shortcut(ShortcutContext& context, const platform::InputEvent& event);

// "Ctrl+O", "Maj+F3", "Ctrl+−"…; empty for commands without a shortcut.
std::string shortcut_text(Command command);
// The command's name without its trailing "…", then "(shortcut)" when it
// has one: "Aller à (Ctrl+G)".
std::string tooltip(Command command);

}  // namespace folivex::reader::chrome
