// The command table, the enabled test, the shortcut matcher and the texts
// derived from commands.
#include "reader/chrome/commands.hpp"

#include <SDL_keyboard.h>
#include <SDL_keycode.h>
#include <SDL_mouse.h>
#include <SDL_scancode.h>
#include <fmt/format.h>

#include <algorithm>

#include "reader/words.hpp"

namespace folivex::reader::commands {

// Turns key, copy and mouse-button events into commands, and commands into the labels and shortcut
// texts shown for them. For a key, take_shortcut finds a command through size_command or
// table_command and hands it to offer, which tests the keyboard focus, then is_enabled, before
// appending it to the context's pending list. Copy and mouse events make their own tests and
// append directly. Whoever reads the list runs the commands. The shortcut table serves both
// directions, by key for matching and by command for shortcut_text, and its order matters to both.
const std::array<std::string_view, COMMAND_COUNT> COMMAND_NAMES = words::COMMAND_NAMES;

// The bound check covers Command::None, whose value 255 lies far past the 32 names, and gives it
// an empty label.
std::string_view name(Command command) {
    const auto i = static_cast<std::size_t>(command);
    return i < COMMAND_COUNT ? COMMAND_NAMES[i] : std::string_view{};
}

namespace {

using C = Command;

// The values fill Shortcut by position: alt, ctrl, shift, mac_command, ctrl_or_cmd. The 1
// therefore belongs in the fifth place; in the second it would set the field that matching never
// reads.
constexpr Shortcut ctrl(std::int32_t key, Command c) { return {0, 0, 0, 0, 1, c, key}; }
constexpr Shortcut plain(std::int32_t key, Command c) { return {0, 0, 0, 0, 0, c, key}; }
constexpr Shortcut shift(std::int32_t key, Command c) { return {0, 0, 1, 0, 0, c, key}; }
constexpr Shortcut ctrl_shift(std::int32_t key, Command c) { return {0, 0, 1, 0, 1, c, key}; }
constexpr Shortcut alt(std::int32_t key, Command c) { return {1, 0, 0, 0, 0, c, key}; }

}  // namespace

// The plus, equals, minus and 0 records are not reached by matching, since size_command answers
// those keys first; they are here for shortcut_text. SDLK_PLUS stands before SDLK_EQUALS so that
// TextLarger is shown with "+".
const std::array<Shortcut, SHORTCUT_COUNT> SHORTCUTS = {
    ctrl(SDLK_o, C::Open),
    ctrl(SDLK_p, C::PrintPage),
    ctrl(SDLK_w, C::Close),
    ctrl(SDLK_c, C::CopyScreen),
    ctrl(SDLK_f, C::Find),
    plain(SDLK_F3, C::FindNext),
    shift(SDLK_F3, C::FindPrevious),
    ctrl(SDLK_i, C::DocumentInfo),
    ctrl(SDLK_d, C::AddBookmark),
    ctrl(SDLK_b, C::ManageBookmarks),
    plain(SDLK_F11, C::FullScreen),
    ctrl(SDLK_BACKSLASH, C::SidePanel),
    ctrl(SDLK_PLUS, C::TextLarger),
    ctrl(SDLK_EQUALS, C::TextLarger),
    ctrl(SDLK_MINUS, C::TextSmaller),
    ctrl(SDLK_0, C::TextNormal),
    ctrl_shift(SDLK_t, C::ToggleTheme),
    ctrl(SDLK_g, C::GoTo),
    alt(SDLK_LEFT, C::Back),
    alt(SDLK_RIGHT, C::Forward),
    alt(SDLK_HOME, C::Home),
    ctrl(SDLK_PAGEUP, C::PreviousPage),
    ctrl(SDLK_PAGEDOWN, C::NextPage),
    ctrl(SDLK_COMMA, C::Options),
    ctrl(SDLK_n, C::NewWindow),
    plain(SDLK_F1, C::Guide),
};

// The switch has no default, so a compiler can warn about a command left out; the final return
// refuses values outside the enumeration.
bool is_enabled(Command command, const CommandState& s) noexcept {
    const bool pages = s.open && s.page_count != 0;
    switch (command) {
        case C::Open:
        case C::Quit:
        case C::ManageBookmarks:
        case C::DocumentBookmarks:
        case C::FullScreen:
        case C::SidePanel:
        case C::ToggleTheme:
        case C::Options:
        case C::AssociateFiles:
        case C::RemoveAssociation:
        case C::KeyboardShortcuts:
        case C::About:
            return true;
        case C::Close:
            return s.slot_used;
        case C::PrintPage:
        case C::NewWindow:
        case C::Guide:
        case C::None:
            return false;
        // Wider than the other page commands: Find is also allowed before there are any pages.
        case C::Find:
            // The search field takes what is typed while a document opens.
            return pages || s.opening;
        case C::CopyScreen:
        case C::CopyPage:
        case C::AddBookmark:
        case C::Home:
        case C::GoTo:
            return pages;
        case C::FindNext:
        case C::FindPrevious:
            return pages && s.has_search_text;
        case C::DocumentInfo:
            return s.open;
        case C::TextLarger:
            // Steps count downwards in size: 0 is the largest text and 7 the smallest. At step 0
            // only TextSmaller remains, at step 7 only TextLarger.
            return s.size_step > 0;
        case C::TextSmaller:
            return s.size_step < 7;
        case C::TextNormal:
            // Enabled as soon as one of the three values differs from its normal state, so step 2
            // with magnification 2 can still be reset.
            return s.absolute_sizes != 0 || s.size_step != 2 || s.magnification != 1;
        case C::Back:
            return pages && s.can_go_back;
        case C::Forward:
            return pages && s.can_go_forward;
        case C::PreviousPage:
            return pages && s.page > 0;
        case C::NextPage:
            // Pages count from 0. With 5 pages, page 3 gives 4 < 5 and may advance, page 4 gives 5
            // < 5 and may not.
            return pages && s.page + 1 < s.page_count;
    }
    return false;
}

namespace {

// The commands a shortcut may run while a text field holds the keyboard focus.
bool allowed_while_focused(Command c) {
    switch (c) {
        case C::Open:
        case C::Close:
        case C::Find:
        case C::FindNext:
        case C::FindPrevious:
        case C::FullScreen:
        case C::TextLarger:
        case C::TextSmaller:
        case C::TextNormal:
        case C::ToggleTheme:
            return true;
        // A new command is refused during text entry until it is listed above. Alt+Left, for
        // instance, stays with the field instead of running Back.
        default:
            return false;
    }
}

// The keypad's plus, minus and 0 act as the main keys.
std::int32_t main_key(std::int32_t key) {
    switch (key) {
        case SDLK_KP_PLUS:
            return SDLK_PLUS;
        case SDLK_KP_MINUS:
            return SDLK_MINUS;
        case SDLK_KP_0:
            return SDLK_0;
        default:
            return key;
    }
}

// The text-size keys, matched before the table and with Shift ignored.
Command size_command(std::int32_t key) {
    // Looks at the key alone; take_shortcut checks Ctrl and Alt afterwards. Equals counts as plus
    // because many layouts type "+" as Shift with that key.
    switch (key) {
        case SDLK_MINUS:
            return C::TextSmaller;
        case SDLK_PLUS:
        case SDLK_EQUALS:
            return C::TextLarger;
        case SDLK_0:
            return C::TextNormal;
        default:
            return C::None;
    }
}

// Ctrl, Alt and Shift must match exactly, both those held and those not held: Ctrl+Shift+O does
// not find the Ctrl+O record.
Command table_command(std::int32_t key, bool ctrl, bool alt, bool shift) {
    for (const Shortcut& s : SHORTCUTS)
        if (s.key == key && (s.ctrl_or_cmd != 0) == ctrl && (s.alt != 0) == alt && (s.shift != 0) == shift)
            return s.command;
    return C::None;
}

// Returns what take_shortcut returns: true leaves the event in the input, false means it was
// taken. A refused command thus does not swallow its key, and false is returned only after the
// command was appended.
bool offer(ShortcutContext& context, Command command) {
    if (context.focused && !allowed_while_focused(command)) return true;
    if (!is_enabled(command, context.state)) return true;
    context.pending.push_back(command);
    return false;
}

}  // namespace

bool take_shortcut(ShortcutContext& context, const platform::InputEvent& e) {
    using Kind = platform::InputEvent::Kind;
    if (e.consumed) return true;
    if (e.kind == Kind::Copy) {
        // With a text field focused, the copy event is left in the input for that field.
        if (context.focused) return true;
        const auto& s = context.state;
        // A selection is enough here even without pages, which is_enabled would not accept for
        // CopyScreen.
        if ((s.open && s.page_count != 0) || s.has_selection) {
            context.pending.push_back(C::CopyScreen);
            return false;
        }
        return true;
    }
    // The mouse's back and forward buttons step through the history as
    // Alt+Left and Alt+Right do, whichever field holds the keyboard.
    if (e.kind == Kind::PointerButton) {
        // For pointer events the scancode field carries the mouse button number. Only the press
        // counts, so one click gives one step.
        if (!e.pressed || (e.scancode != SDL_BUTTON_X1 && e.scancode != SDL_BUTTON_X2)) return true;
        const Command c = e.scancode == SDL_BUTTON_X1 ? C::Back : C::Forward;
        // Calls is_enabled directly instead of offer, because Back and Forward are not among the
        // commands offer allows while a field is focused.
        if (!is_enabled(c, context.state)) return true;
        context.pending.push_back(c);
        return false;
    }
    if (e.kind != Kind::Key || !e.pressed) return true;
    const bool ctrl = (e.modifiers & platform::MOD_CTRL) != 0;
    const bool alt = (e.modifiers & platform::MOD_ALT) != 0;
    const bool shift = (e.modifiers & platform::MOD_SHIFT) != 0;
    // Folded before either lookup, so the keypad's plus matches as SDLK_PLUS.
    const std::int32_t key = main_key(e.key);

    // A size key is settled inside this branch and never reaches the table. Without Ctrl, or with
    // Alt, it stays in the input as ordinary typing.
    if (const Command c = size_command(key); c != C::None) {
        if (!ctrl || alt) return true;
        return offer(context, c);
    }
    Command c = table_command(key, ctrl, alt, shift);
    if (c == C::None) {
        // Layouts that type something else on these keys (AZERTY's "à" on
        // the 0 key, "\" only with AltGr) still reach the two shortcuts by
        // the key's place on the keyboard.
        if (e.scancode == SDL_SCANCODE_0) {
            if (!ctrl || alt) return true;
            return offer(context, C::TextNormal);
        }
        // The retry keeps the real modifiers, so Ctrl alone gives SidePanel, while Ctrl+Shift
        // finds nothing and leaves the event in the input. Two scancodes are tested because the
        // backslash key is reported differently on ISO keyboards.
        if (e.scancode == SDL_SCANCODE_BACKSLASH || e.scancode == SDL_SCANCODE_NONUSHASH)
            c = table_command(SDLK_BACKSLASH, ctrl, alt, shift);
        if (c == C::None) return true;
    }
    return offer(context, c);
}

namespace {

std::string key_text(std::int32_t key) {
    switch (key) {
        case SDLK_LEFT:
            return "\u2190";
        case SDLK_RIGHT:
            return "\u2192";
        case SDLK_HOME:
            return std::string(words::KEY_HOME);
        case SDLK_PAGEUP:
            return std::string(words::KEY_PAGE_UP);
        case SDLK_PAGEDOWN:
            return std::string(words::KEY_PAGE_DOWN);
        case SDLK_COMMA:
            return ",";
        case SDLK_BACKSLASH:
            return "\\";
        case SDLK_MINUS:
            return "\u2212";
        case SDLK_PLUS:
            return "+";
        case SDLK_0:
            return "0";
        default:
            break;
    }
    // SDL's letter keycodes are consecutive, so an offset is enough: SDLK_g is 6 past SDLK_a and
    // gives "G".
    if (key >= SDLK_a && key <= SDLK_z) return std::string(1, static_cast<char>('A' + (key - SDLK_a)));
    if (key >= SDLK_F1 && key <= SDLK_F12) return fmt::format("F{}", key - SDLK_F1 + 1);
    // F13 to F24 need a range of their own, since their keycodes do not follow on from F12.
    if (key >= SDLK_F13 && key <= SDLK_F24) return fmt::format("F{}", key - SDLK_F13 + 13);
    return SDL_GetKeyName(key);
}

}  // namespace

// Quit has no record in the table, so its text is fixed here. The commands returning an empty text
// have no record either.
std::string shortcut_text(Command command) {
    switch (command) {
        case C::Quit:
            return "Alt+F4";
        case C::CopyPage:
        case C::DocumentBookmarks:
        case C::AssociateFiles:
        case C::RemoveAssociation:
        case C::KeyboardShortcuts:
        case C::About:
            return {};
        default:
            break;
    }
    // Takes the first record of the command, so a second key for the same command must be placed
    // after the one to be shown.
    const auto* s =
        std::find_if(SHORTCUTS.begin(), SHORTCUTS.end(), [&](const Shortcut& r) { return r.command == command; });
    if (s == SHORTCUTS.end()) return {};
    std::string text;
    // No separator is added between the parts, so each modifier word has to bring its own "+".
    if (s->ctrl_or_cmd) text += words::KEY_CTRL;
    if (s->shift) text += words::KEY_SHIFT;
    if (s->alt) text += words::KEY_ALT;
    text += key_text(s->key);
    return text;
}

// Builds on name and shortcut_text. The ellipsis is cut by its length in bytes, since one such
// character takes several bytes in UTF-8, and a command without a shortcut gets the bare label,
// with no empty brackets.
std::string tooltip(Command command) {
    constexpr std::string_view ELLIPSIS = "\u2026";
    std::string_view label = name(command);
    while (label.ends_with(ELLIPSIS)) label.remove_suffix(ELLIPSIS.size());
    const std::string shortcut = shortcut_text(command);
    if (shortcut.empty()) return std::string(label);
    return fmt::format("{} ({})", label, shortcut);
}

}  // namespace folivex::reader::commands
