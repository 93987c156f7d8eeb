// The command table: names, shortcut texts and tool-tips, the enabled test
// on snapshots, and the shortcut matcher on key events.
#include "reader/chrome/commands.hpp"

#include <SDL_keycode.h>
#include <SDL_mouse.h>
#include <SDL_scancode.h>
#include <gtest/gtest.h>

#include <limits>

#include "reader/status.hpp"
#include "tests/support/input_events.hpp"

namespace folivex::reader::commands {
namespace {

using C = Command;

TEST(Commands, NamesHaveTheirByteLengths) {
    // The lengths count UTF-8 bytes, not characters: "Copier l'écran" has 14 characters but 15
    // bytes because é takes two, and "Aller à…" has 8 characters but 11 bytes, two for à and three
    // for the ellipsis. The array is sized by COMMAND_COUNT, so a command added to the table
    // leaves a zero at the end here and fails the comparison until its length is written in.
    const std::array<std::size_t, COMMAND_COUNT> lengths = {9,  6,  7,  19, 15, 14, 13, 21, 25, 24, 21,
                                                            21, 19, 20, 16, 17, 17, 14, 22, 11, 7,  7,
                                                            17, 13, 11, 10, 29, 21, 17, 23, 18, 27};
    for (std::size_t i = 0; i < COMMAND_COUNT; ++i) EXPECT_EQ(COMMAND_NAMES[i].size(), lengths[i]) << i;
    EXPECT_EQ(name(C::CopyScreen), "Copier l'\u00e9cran");
    EXPECT_EQ(name(C::GoTo), "Aller \u00e0\u2026");
}

// The texts are for display and use typographic signs, such as a true minus (U+2212) and arrows,
// whereas the matcher tests further down work on key codes such as SDLK_MINUS.
TEST(Commands, ShortcutTextsAndTooltips) {
    const struct {
        Command command;
        const char* text;
    } cases[] = {
        {C::Open, "Ctrl+O"},
        {C::Quit, "Alt+F4"},
        {C::PrintPage, "Ctrl+P"},
        {C::CopyScreen, "Ctrl+C"},
        {C::CopyPage, ""},
        {C::FindNext, "F3"},
        {C::FindPrevious, "Maj+F3"},
        {C::FullScreen, "F11"},
        {C::SidePanel, "Ctrl+\\"},
        {C::TextLarger, "Ctrl++"},
        {C::TextSmaller, "Ctrl+\u2212"},
        {C::TextNormal, "Ctrl+0"},
        {C::ToggleTheme, "Ctrl+Maj+T"},
        {C::Back, "Alt+\u2190"},
        {C::Forward, "Alt+\u2192"},
        {C::Home, "Alt+D\u00e9but"},
        {C::PreviousPage, "Ctrl+Page pr\u00e9c."},
        {C::NextPage, "Ctrl+Page suiv."},
        {C::Options, "Ctrl+,"},
        {C::NewWindow, "Ctrl+N"},
        {C::Guide, "F1"},
        {C::DocumentBookmarks, ""},
        {C::AssociateFiles, ""},
        {C::KeyboardShortcuts, ""},
        {C::About, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(shortcut_text(c.command), c.text) << name(c.command);

    // The name is "Aller à…", but the tooltip drops the ellipsis before it adds the shortcut in
    // brackets.
    EXPECT_EQ(tooltip(C::GoTo), "Aller \u00e0 (Ctrl+G)");
    EXPECT_EQ(tooltip(C::Options), "Options (Ctrl+,)");
    EXPECT_EQ(tooltip(C::Quit), "Quitter (Alt+F4)");
    // No brackets are added here; the tooltip is the bare name.
    EXPECT_EQ(tooltip(C::CopyPage), "Copier la page");
}

// Digits are grouped in threes from the right with a narrow no-break space (U+202F), so 999 stays
// whole and 1000 is the first value with a separator. The largest 64-bit value has 20 digits,
// which gives a leading group of two and six separators.
TEST(Commands, GroupDigits) {
    EXPECT_EQ(group_digits(0), "0");
    EXPECT_EQ(group_digits(999), "999");
    EXPECT_EQ(group_digits(1000), "1\u202f000");
    EXPECT_EQ(group_digits(100000), "100\u202f000");
    EXPECT_EQ(group_digits(std::numeric_limits<std::uint64_t>::max()),
              "18\u202f446\u202f744\u202f073\u202f709\u202f551\u202f615");
}

// Pages count from zero, so open_at(0, 3) is the first page of three and open_at(2, 3) the last.
// The pair (0, 0) stands for a document that is open but has no pages. The history and search
// fields keep their defaults, and tests that need them set them afterwards.
CommandState open_at(std::uint32_t page, std::uint32_t count) {
    CommandState s;
    s.open = s.slot_used = true;
    s.page = page;
    s.page_count = count;
    return s;
}

TEST(Commands, WithoutADocument) {
    CommandState none;
    for (C c : {C::Close, C::DocumentInfo, C::CopyScreen, C::CopyPage, C::Find, C::FindNext, C::AddBookmark, C::Home,
                C::NextPage, C::GoTo, C::PrintPage, C::NewWindow, C::Guide})
        EXPECT_FALSE(is_enabled(c, none)) << name(c);
    // These work on a default state. For the two text-size commands that means the default size
    // step must leave room in both directions, away from the ends 0 and 7.
    for (C c : {C::Open, C::Quit, C::ToggleTheme, C::SidePanel, C::TextLarger, C::TextSmaller, C::Options,
                C::KeyboardShortcuts, C::About, C::ManageBookmarks, C::FullScreen})
        EXPECT_TRUE(is_enabled(c, none)) << name(c);
    // A slot in use without an open document: Close depends on the slot alone, so it can still
    // clear it, while DocumentInfo needs the document itself to be open.
    CommandState failed;
    failed.slot_used = true;
    EXPECT_TRUE(is_enabled(C::Close, failed));
    EXPECT_FALSE(is_enabled(C::DocumentInfo, failed));
}

TEST(Commands, PagesHistoryAndSearch) {
    const CommandState empty = open_at(0, 0);
    EXPECT_TRUE(is_enabled(C::DocumentInfo, empty));
    // With no pages, page 0 is not a valid position. NextPage is the delicate one: the counts are
    // unsigned, so a test written as page < page_count - 1 would wrap to 0 < 4294967295 and enable
    // it.
    for (C c : {C::CopyScreen, C::CopyPage, C::Find, C::AddBookmark, C::Home, C::GoTo, C::NextPage})
        EXPECT_FALSE(is_enabled(c, empty)) << name(c);

    // Of three pages, page 0 can only go forward and page 2 only back.
    CommandState first = open_at(0, 3);
    EXPECT_FALSE(is_enabled(C::PreviousPage, first));
    EXPECT_TRUE(is_enabled(C::NextPage, first));
    const CommandState last = open_at(2, 3);
    EXPECT_TRUE(is_enabled(C::PreviousPage, last));
    EXPECT_FALSE(is_enabled(C::NextPage, last));

    EXPECT_FALSE(is_enabled(C::FindNext, first));
    EXPECT_FALSE(is_enabled(C::Back, first));
    // One search text enables both search directions, whatever the page. History has a separate
    // flag for each direction, so setting can_go_back must leave Forward disabled.
    first.has_search_text = first.can_go_back = true;
    EXPECT_TRUE(is_enabled(C::FindNext, first));
    EXPECT_TRUE(is_enabled(C::FindPrevious, first));
    EXPECT_TRUE(is_enabled(C::Back, first));
    EXPECT_FALSE(is_enabled(C::Forward, first));
}

// Steps run from 0, the largest text, to 7, the smallest, so TextLarger is blocked at 0 and
// TextSmaller at 7. TextNormal is disabled only when all three values are already normal: relative
// sizes, step 2 and magnification 1. A difference in just one of them, as in the last three rows,
// enables it again.
TEST(Commands, TextSizeSteps) {
    const struct {
        std::uint8_t absolute, step, magnification;
        bool larger, smaller, normal;
    } cases[] = {
        {0, 0, 1, false, true, true},  // the largest text
        {0, 7, 1, true, false, true},  // the smallest
        {0, 2, 1, true, true, false},  // the normal size
        {1, 2, 1, true, true, true},   // absolute sizes at step 2
        {0, 2, 0, true, true, true},   // a stored magnification of 0
        {0, 2, 3, true, true, true},
    };
    for (const auto& c : cases) {
        // The state has no document open, so the results depend on the three size values alone.
        CommandState s;
        s.absolute_sizes = c.absolute;
        s.size_step = c.step;
        s.magnification = c.magnification;
        // The cast matters for the failure message: a std::uint8_t would be streamed as a
        // character, not as a number.
        EXPECT_EQ(is_enabled(C::TextLarger, s), c.larger) << int(c.step);
        EXPECT_EQ(is_enabled(C::TextSmaller, s), c.smaller) << int(c.step);
        EXPECT_EQ(is_enabled(C::TextNormal, s), c.normal) << int(c.absolute) << int(c.step) << int(c.magnification);
    }
}

// A press of the layout's key `keycode`, on the physical key `scancode` where it matters.
platform::InputEvent layout_key(std::int32_t keycode, std::uint16_t modifiers, int scancode = 0) {
    // The helper takes the scancode first and the keycode last, the reverse of layout_key. Both
    // are integers, so a swapped pair would compile without complaint. The default scancode 0 is
    // SDL's unknown key, so such an event can match by its keycode only.
    return testsupport::key(scancode, modifiers, keycode);
}

constexpr std::uint16_t CTRL = platform::MOD_CTRL, SHIFT = platform::MOD_SHIFT, ALT = platform::MOD_ALT;

// The key's meaning in the user's layout decides first: on AZERTY the minus sits on the physical 6
// key and still makes the text smaller. The physical key helps where the layout gives another
// character, as with à on the 0 key or * on the backslash key. Shift is ignored for Ctrl+= but
// tells F3 from Shift+F3 and is required for Ctrl+Shift+T. Super is ignored, while an extra Alt
// blocks the match.
TEST(Shortcuts, MatchByLayoutKeyAndModifiers) {
    const struct {
        const char* what;
        platform::InputEvent event;
        bool focused;
        Command taken;  // None: the event stays
    } cases[] = {
        {"Ctrl+O", layout_key(SDLK_o, CTRL), false, C::Open},
        {"Ctrl+=", layout_key(SDLK_EQUALS, CTRL), false, C::TextLarger},
        {"Ctrl+Shift+=", layout_key(SDLK_EQUALS, CTRL | SHIFT), false, C::TextLarger},
        {"Ctrl++", layout_key(SDLK_PLUS, CTRL), false, C::TextLarger},
        {"Ctrl+keypad +", layout_key(SDLK_KP_PLUS, CTRL), false, C::TextLarger},
        {"Ctrl+keypad -", layout_key(SDLK_KP_MINUS, CTRL), false, C::TextSmaller},
        {"Ctrl+keypad 0", layout_key(SDLK_KP_0, CTRL), false, C::TextNormal},
        {"plain = for the field", layout_key(SDLK_EQUALS, 0), true, C::None},
        {"plain = without focus", layout_key(SDLK_EQUALS, 0), false, C::None},
        {"Ctrl+Alt+minus", layout_key(SDLK_MINUS, CTRL | ALT), false, C::None},
        {"AZERTY minus", layout_key(SDLK_MINUS, CTRL, SDL_SCANCODE_6), false, C::TextSmaller},
        {"AZERTY Ctrl+à on the 0 key", layout_key(0xE0, CTRL, SDL_SCANCODE_0), false, C::TextNormal},
        {"AZERTY à without Ctrl", layout_key(0xE0, 0, SDL_SCANCODE_0), false, C::None},
        {"Ctrl+\\", layout_key(SDLK_BACKSLASH, CTRL, SDL_SCANCODE_BACKSLASH), false, C::SidePanel},
        {"AZERTY Ctrl+* on the backslash key", layout_key(SDLK_ASTERISK, CTRL, SDL_SCANCODE_BACKSLASH), false,
         C::SidePanel},
        {"Ctrl on the non-US hash key", layout_key(SDLK_ASTERISK, CTRL, SDL_SCANCODE_NONUSHASH), false, C::SidePanel},
        {"AZERTY Ctrl+,", layout_key(SDLK_COMMA, CTRL, SDL_SCANCODE_M), false, C::Options},
        {"F3", layout_key(SDLK_F3, 0), false, C::FindNext},
        {"Shift+F3", layout_key(SDLK_F3, SHIFT), false, C::FindPrevious},
        {"Ctrl+F3", layout_key(SDLK_F3, CTRL), false, C::None},
        {"Ctrl+Shift+T", layout_key(SDLK_t, CTRL | SHIFT), false, C::ToggleTheme},
        {"Ctrl+T", layout_key(SDLK_t, CTRL), false, C::None},
        {"Ctrl+Page Down", layout_key(SDLK_PAGEDOWN, CTRL), false, C::NextPage},
        {"Ctrl+G", layout_key(SDLK_g, CTRL), false, C::GoTo},
        {"Ctrl+P is never enabled", layout_key(SDLK_p, CTRL), false, C::None},
        {"F1 is never enabled", layout_key(SDLK_F1, 0), false, C::None},
        {"Ctrl+O with the Super key held", layout_key(SDLK_o, CTRL | platform::MOD_GUI), false, C::Open},
        // A text field keeps all but ten commands.
        {"focused F3", layout_key(SDLK_F3, 0), true, C::FindNext},
        {"focused Shift+F3", layout_key(SDLK_F3, SHIFT), true, C::FindPrevious},
        {"focused F11", layout_key(SDLK_F11, 0), true, C::FullScreen},
        {"focused Ctrl+O", layout_key(SDLK_o, CTRL), true, C::Open},
        {"focused Ctrl+W", layout_key(SDLK_w, CTRL), true, C::Close},
        {"focused Ctrl+F", layout_key(SDLK_f, CTRL), true, C::Find},
        {"focused Ctrl+-", layout_key(SDLK_MINUS, CTRL), true, C::TextSmaller},
        {"focused Ctrl+0", layout_key(SDLK_0, CTRL), true, C::TextNormal},
        {"focused Ctrl+Shift+T", layout_key(SDLK_t, CTRL | SHIFT), true, C::ToggleTheme},
        {"focused Ctrl+G", layout_key(SDLK_g, CTRL), true, C::None},
        {"focused Ctrl+D", layout_key(SDLK_d, CTRL), true, C::None},
        {"focused Alt+Left", layout_key(SDLK_LEFT, ALT), true, C::None},
    };
    // Page 1 of 3 has a neighbour on both sides, and the search text enables F3 and Shift+F3. Step
    // 3 is neither an end of the range nor the normal step 2, so all three size commands can be
    // taken.
    CommandState state = open_at(1, 3);
    state.has_search_text = true;
    state.size_step = 3;  // every text-size command enabled
    for (const auto& c : cases) {
        // A fresh queue for each case, so that a command taken by one row cannot show up in the
        // next.
        std::vector<Command> pending;
        ShortcutContext context{c.focused, state, pending};
        // The result is true when the event stays for others to handle, and false when it was
        // taken and its command was added to pending. Both effects are checked, since they must
        // agree.
        const bool kept = take_shortcut(context, c.event);
        EXPECT_EQ(kept, c.taken == C::None) << c.what;
        EXPECT_EQ(pending, c.taken == C::None ? std::vector<Command>{} : std::vector<Command>{c.taken}) << c.what;
    }
}

TEST(Shortcuts, DisabledCommandsAndReleasesStay) {
    // At step 0 TextLarger is disabled, so Ctrl+= matches a shortcut but is not consumed and
    // queues nothing.
    CommandState largest;
    largest.size_step = 0;
    std::vector<Command> pending;
    ShortcutContext context{false, largest, pending};
    EXPECT_TRUE(take_shortcut(context, layout_key(SDLK_EQUALS, CTRL)));
    EXPECT_FALSE(take_shortcut(context, layout_key(SDLK_MINUS, CTRL)));
    // layout_key builds a press, so the release is made by clearing the flag. Taking releases as
    // well would run each command twice per keystroke.
    auto release = layout_key(SDLK_MINUS, CTRL);
    release.pressed = false;
    EXPECT_TRUE(take_shortcut(context, release));
    // Auto-repeat counts as a press, so holding Ctrl+- keeps shrinking the text.
    auto repeat = layout_key(SDLK_MINUS, CTRL);
    repeat.repeat = true;
    EXPECT_FALSE(take_shortcut(context, repeat));
    // All four events shared one queue: the two entries come from the first Ctrl+- and its repeat,
    // and the disabled shortcut and the release left none.
    EXPECT_EQ(pending, (std::vector<Command>{C::TextSmaller, C::TextSmaller}));
}

TEST(Shortcuts, MouseBackAndForwardButtons) {
    CommandState both = open_at(1, 3);
    // The flags must be set before the table is built, because its rows hold copies of the state.
    both.can_go_back = both.can_go_forward = true;
    // The same middle page without history: the side buttons follow the history, not the pages, so
    // neighbouring pages do not enable them.
    CommandState neither = open_at(1, 3);
    const struct {
        const char* what;
        platform::InputEvent event;
        CommandState state;
        bool focused;
        Command taken;  // None: the event stays
    } cases[] = {
        {"back button", testsupport::pointer_button(SDL_BUTTON_X1, true, 5, 5), both, false, C::Back},
        {"forward button", testsupport::pointer_button(SDL_BUTTON_X2, true, 5, 5), both, false, C::Forward},
        {"while a field holds the keyboard", testsupport::pointer_button(SDL_BUTTON_X1, true, 5, 5), both, true,
         C::Back},
        {"the release", testsupport::pointer_button(SDL_BUTTON_X1, false, 5, 5), both, false, C::None},
        {"nothing to go back to", testsupport::pointer_button(SDL_BUTTON_X1, true, 5, 5), neither, false, C::None},
        {"nothing to go forward to", testsupport::pointer_button(SDL_BUTTON_X2, true, 5, 5), neither, false, C::None},
        {"the left button", testsupport::pointer_button(SDL_BUTTON_LEFT, true, 5, 5), both, false, C::None},
    };
    for (const auto& c : cases) {
        std::vector<Command> pending;
        ShortcutContext context{c.focused, c.state, pending};
        // Unlike Alt+Left, which a focused field keeps, the back button is taken even while a
        // field holds the keyboard.
        EXPECT_EQ(take_shortcut(context, c.event), c.taken == C::None) << c.what;
        EXPECT_EQ(pending, c.taken == C::None ? std::vector<Command>{} : std::vector<Command>{c.taken}) << c.what;
    }
}

TEST(Shortcuts, CopyRequests) {
    // A copy request arrives as its own event kind, though it carries the same key and modifier as
    // a Ctrl+C press.
    platform::InputEvent copy;
    copy.kind = platform::InputEvent::Kind::Copy;
    copy.pressed = true;
    copy.key = SDLK_c;
    copy.modifiers = CTRL;

    // The request is taken only when the document has pages and no text field has the focus;
    // otherwise it stays, so that a field can copy its selection.
    const struct {
        const char* what;
        CommandState state;
        bool focused;
        bool taken;
    } cases[] = {
        {"open with pages", open_at(0, 2), false, true},
        {"a text field copies its own text", open_at(0, 2), true, false},
        {"no document", CommandState{}, false, false},
        {"no pages", open_at(0, 0), false, false},
    };
    for (const auto& c : cases) {
        std::vector<Command> pending;
        ShortcutContext context{c.focused, c.state, pending};
        // Here taken is a plain flag and the matcher returns the opposite, true for an event that
        // stays.
        EXPECT_EQ(take_shortcut(context, copy), !c.taken) << c.what;
        EXPECT_EQ(pending.size(), c.taken ? 1u : 0u) << c.what;
    }
}

}  // namespace
}  // namespace folivex::reader::commands
