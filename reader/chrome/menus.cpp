// The menu bar's content, drawn with the toolkit's menu bar and menus; the
// entries are drawn here so that the shortcut text takes its own size and
// colour at the right end.
#include "reader/chrome/menus.hpp"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "platform/base/utf8.hpp"
#include "platform/ui_fonts.hpp"
#include "reader/chrome/ui_text.hpp"
#include "reader/words.hpp"

namespace folivex::reader::menus {

// Draws the menu bar and its popups from constant tables of entries and reports a click as a
// MenuChoice. Control runs from top_panel, which opens a popup under each title, to menu_items,
// which walks the table that menu_list returns for that index, and on to menu_item, which draws a
// row and tells whether it was clicked. The click travels back through the choice reference.
// Colours, command state and the recent list come in as arguments, so nothing is remembered here
// between frames.
const std::array<std::string_view, MENU_COUNT> MENU_TITLES = words::MENU_TITLES;

namespace {

using C = Command;
using K = MenuItem::Kind;

// The text stays empty because menu_items asks item_label for a command's label when it draws the
// row.
constexpr MenuItem cmd(Command c) { return {K::Command, c, {}}; }
constexpr MenuItem SEPARATOR{K::Separator, Command::None, {}};

constexpr MenuItem FILE_MENU[] = {cmd(C::Open), {K::RecentFiles, Command::None, words::MENU_RECENT_FILES},
                                  SEPARATOR,    cmd(C::PrintPage),
                                  SEPARATOR,    cmd(C::Close),
                                  cmd(C::Quit)};
constexpr MenuItem EDIT_MENU[] = {cmd(C::CopyScreen), cmd(C::CopyPage), SEPARATOR,           cmd(C::Find),
                                  cmd(C::FindNext),   SEPARATOR,        cmd(C::DocumentInfo)};
constexpr MenuItem BOOKMARKS_MENU[] = {cmd(C::AddBookmark), cmd(C::ManageBookmarks), SEPARATOR,
                                       cmd(C::DocumentBookmarks)};
constexpr MenuItem VIEW_MENU[] = {cmd(C::FullScreen),
                                  cmd(C::SidePanel),
                                  SEPARATOR,
                                  cmd(C::TextLarger),
                                  cmd(C::TextSmaller),
                                  cmd(C::TextNormal),
                                  SEPARATOR,
                                  cmd(C::ToggleTheme),
                                  SEPARATOR,
                                  cmd(C::Back),
                                  cmd(C::Forward),
                                  cmd(C::Home),
                                  cmd(C::PreviousPage),
                                  cmd(C::NextPage),
                                  cmd(C::GoTo)};
constexpr MenuItem TOOLS_MENU[] = {cmd(C::Options)};
constexpr MenuItem WINDOW_MENU[] = {cmd(C::NewWindow), {K::DisabledSubmenu, Command::None, words::MENU_OPEN_DOCUMENTS}};
constexpr MenuItem HELP_MENU[] = {cmd(C::Guide), cmd(C::KeyboardShortcuts), SEPARATOR, cmd(C::About)};

// Shared by disabled_reason and the greyed submenu row, so both show the same hover text.
constexpr std::string_view SOON = words::COMING_SOON;

// Entry geometry in points.
constexpr float MIN_MENU_WIDTH = 248;
constexpr float ENTRY_HEIGHT = 24;
constexpr float LABEL_SIZE = 14, SHORTCUT_SIZE = 12, TITLE_SIZE = 13;
// The least distance between label and shortcut. In a menu wider than the row needs, the shortcut
// moves right and the gap grows.
constexpr float SHORTCUT_GAP = 32;

void recent_files_menu(MenuChoice& choice, const UiPalette& palette, std::span<const std::filesystem::path> recent) {
    // A Selectable spreads its hover fill over the item spacing, so a vertical spacing of 0 keeps
    // rows exactly ENTRY_HEIGHT tall and touching.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {ImGui::GetStyle().ItemSpacing.x, 0});
    if (recent.empty()) menu_item(palette, words::MENU_NO_RECENT_FILE, {}, false, std::nullopt);
    for (std::size_t i = 0; i < recent.size(); ++i) {
        // menu_item gives its Selectable the same "##entry" id on each call; the index pushed here
        // keeps the rows apart, even for two equal labels.
        ImGui::PushID(static_cast<int>(i));
        if (menu_item(palette, recent_label(recent[i]), {}, true, std::nullopt)) choice = MenuChoice::recent_file(i);
        // The label may be just a file name, so the hover text gives the whole path. It goes
        // through "%s" so that a percent sign in a path is not read as a format.
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", utf8::lossy(recent[i].native()).c_str());
        ImGui::PopID();
    }
    ImGui::PopStyleVar();
}

// The submenu entry: the toolkit's submenu (its hover, its arrow, its
// popup) under a label drawn like the other entries', at their size and on a
// row as tall as theirs.
void recent_files_entry(std::string_view text, MenuChoice& choice, const UiPalette& palette,
                        std::span<const std::filesystem::path> recent) {
    const float line = ImGui::GetTextLineHeight();
    // With a 14-point line, pad is floor((24 - 14) / 2) = 5, and 14 + 2 × 5 gives 24. A line
    // taller than the entry gives 0 instead of a negative pad.
    const float pad = std::max(0.0f, std::floor((ENTRY_HEIGHT - line) * 0.5f));
    // The toolkit's row is the text's height, its hover fill half the item
    // spacing larger on each side: the spacing makes up the entry's height.
    ImGui::Dummy({0, pad});
    // The Dummy has already moved the cursor down by pad, so pad is taken off again to get the
    // true top of the row, from which the label is centred.
    const ImVec2 top = {ImGui::GetCursorScreenPos().x, ImGui::GetCursorScreenPos().y - pad};
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {ImGui::GetStyle().ItemSpacing.x, 2 * pad});
    ImGui::SetNextWindowSizeConstraints({MIN_MENU_WIDTH, 0}, {FLT_MAX, FLT_MAX});
    // The "##" label shows no text but still supplies the id; the visible label is painted further
    // down at its own size.
    const bool open = ImGui::BeginMenu("##recent-files");
    // Popped before the submenu's content, whether or not it is open, so the enlarged spacing
    // applies to the parent's row alone.
    ImGui::PopStyleVar();
    if (open) {
        // The font scale belongs to a window and the submenu is a window of its own, so it has to
        // be set again here.
        ImGui::SetWindowFontScale(LABEL_SIZE / platform::ui_fonts::UI_FONT_POINTS);
        recent_files_menu(choice, palette, recent);
        ImGui::EndMenu();
    }
    // With a 14-point line and a pad of 5, the cursor now stands 5 + 14 + 10 = 29 below the row's
    // top. Taking off pad leaves 24, where the next entry starts.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() - pad);
    const float mid = top.y + ENTRY_HEIGHT * 0.5f;
    ui::text_at(*ImGui::GetWindowDrawList(), LABEL_SIZE, {top.x, mid - LABEL_SIZE * 0.5f - 1}, ui::u32(palette.text),
                text);
}

void menu_items(std::size_t menu, const CommandState& state, std::span<const std::filesystem::path> recent,
                const UiPalette& palette, MenuChoice& choice) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {ImGui::GetStyle().ItemSpacing.x, 0});
    // Takes no height, but holds the content at least MIN_MENU_WIDTH wide when the entries are
    // narrower.
    ImGui::Dummy({MIN_MENU_WIDTH, 0});
    int id = 0;
    for (const MenuItem& item : menu_list(menu)) {
        ImGui::PushID(id++);
        switch (item.kind) {
            case K::Command: {
                const std::string shortcut = commands::shortcut_text(item.command);
                // The reason is passed for enabled entries too; menu_item ignores it for them.
                if (menu_item(palette, item_label(item.command, state), shortcut,
                              commands::is_enabled(item.command, state), disabled_reason(item.command)))
                    choice = MenuChoice::of(item.command);
                break;
            }
            case K::RecentFiles:
                recent_files_entry(item.text, choice, palette, recent);
                break;
            case K::DisabledSubmenu:
                // The result is dropped because a disabled entry cannot report a click.
                menu_item(palette, item.text, {}, false, SOON);
                break;
            case K::Separator:
                ImGui::Separator();
                break;
        }
        ImGui::PopID();
    }
    ImGui::PopStyleVar();
}

}  // namespace

// top_panel uses one index for both this switch and MENU_TITLES, so the two orders must agree. The
// spans point at static tables and stay valid; an index above 6 gives an empty menu.
std::span<const MenuItem> menu_list(std::size_t menu) {
    switch (menu) {
        case 0:
            return FILE_MENU;
        case 1:
            return EDIT_MENU;
        case 2:
            return BOOKMARKS_MENU;
        case 3:
            return VIEW_MENU;
        case 4:
            return TOOLS_MENU;
        case 5:
            return WINDOW_MENU;
        case 6:
            return HELP_MENU;
        default:
            return {};
    }
}

// Only the wording depends on the state. The entry's Command is the same under either label, so a
// click yields the same choice.
std::string_view item_label(Command command, const CommandState& state) {
    if (command == C::CopyScreen && state.has_selection) return words::COPY_SELECTION;
    if (command == C::ToggleTheme) return state.dark ? words::LIGHT_THEME : words::DARK_THEME;
    return commands::name(command);
}

// A reason does not grey an entry: commands::is_enabled decides that. A greyed command without a
// reason simply gets no hover text.
std::optional<std::string_view> disabled_reason(Command command) {
    switch (command) {
        case C::PrintPage:
            return words::PRINT_WINDOWS_ONLY;
        case C::NewWindow:
        case C::Guide:
            return SOON;
        default:
            return std::nullopt;
    }
}

// "/docs/a.epub" gives "a.epub", while "/docs/" has an empty file name and is shown whole, as are
// paths ending in "." or "..".
std::string recent_label(const std::filesystem::path& path) {
    const auto name = path.filename();
    if (name.empty() || name == "." || name == "..") return utf8::lossy(path.native());
    return utf8::lossy(name.native());
}

// Submits an unlabelled Selectable for hover and clicks, then paints both texts over it. Callers
// must push a distinct id around each call.
bool menu_item(const UiPalette& palette, std::string_view label, std::string_view shortcut, bool enabled,
               std::optional<std::string_view> reason) {
    const float label_w = ui::text_width(LABEL_SIZE, label);
    const float shortcut_w = shortcut.empty() ? 0.0f : ui::text_width(SHORTCUT_SIZE, shortcut);
    // A label 100 wide with a shortcut 40 wide asks for 100 + 32 + 40 = 172; without a shortcut
    // the gap is left out too.
    const float width = label_w + (shortcut.empty() ? 0.0f : SHORTCUT_GAP + shortcut_w);
    const ImVec2 min = ImGui::GetCursorScreenPos();
    if (!enabled) ImGui::BeginDisabled();
    // With no flags set, a click on a Selectable also closes the popup it stands in.
    const bool clicked = ImGui::Selectable("##entry", false, 0, {width, ENTRY_HEIGHT});
    if (!enabled) ImGui::EndDisabled();
    // The shortcut sits at the right end of the menu, whose width the
    // widest entry decides.
    const float right = std::max(ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x, min.x + width);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const float mid = min.y + ENTRY_HEIGHT * 0.5f;
    ui::text_at(*draw, LABEL_SIZE, {min.x, mid - LABEL_SIZE * 0.5f - 1},
                ui::u32(enabled ? palette.text : palette.text_disabled), label);
    if (!shortcut.empty())
        ui::text_at(*draw, SHORTCUT_SIZE, {right - shortcut_w, mid - SHORTCUT_SIZE * 0.5f - 1},
                    ui::u32(enabled ? palette.text_secondary : palette.text_disabled), shortcut);
    // A string_view need not end in a null character, hence the explicit length. Plain hover tests
    // fail on disabled items, hence the flag.
    if (!enabled && reason && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%.*s", static_cast<int>(reason->size()), reason->data());
    return clicked && enabled;
}

constexpr float TITLE_GAP = 2;

void top_panel(MenuChoice& choice, const UiPalette& palette, const CommandState& state,
               std::span<const std::filesystem::path> recent, std::optional<std::uint8_t>& menu_to_open) {
    // Clicks are gathered here first, so a frame without one leaves the caller's choice as it was.
    MenuChoice row;
    ImGui::SetWindowFontScale(TITLE_SIZE / platform::ui_fonts::UI_FONT_POINTS);
    if (ImGui::BeginMenuBar()) {
        // The toolkit pads a menu title by half its item spacing on each
        // side: with the usual frame padding there, each title stands in its
        // own box, and the row puts its 2 points between the boxes.
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing,
                            {2 * ImGui::GetStyle().FramePadding.x, ImGui::GetStyle().ItemSpacing.y});
        for (std::size_t i = 0; i < MENU_COUNT; ++i) {
            const std::string title(MENU_TITLES[i]);
            if (i > 0) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + TITLE_GAP);
            // An empty optional equals no index. The reset makes the request work once; otherwise
            // the menu would reopen on each frame.
            if (menu_to_open == i) {
                ImGui::OpenPopup(title.c_str());
                menu_to_open.reset();
            }
            // Read before BeginMenu, so a menu opened by a click in this frame gets its accent
            // title on the next one.
            const bool open = ImGui::IsPopupOpen(title.c_str());
            ImGui::PushStyleColor(ImGuiCol_Text, ui::v4(open ? palette.accent : palette.text));
            ImGui::PushStyleColor(ImGuiCol_Header, ui::v4(palette.accent_soft));
            ImGui::PushStyleColor(ImGuiCol_HeaderHovered, ui::v4(palette.accent_soft));
            ImGui::SetNextWindowSizeConstraints({MIN_MENU_WIDTH, 0}, {FLT_MAX, FLT_MAX});
            const bool shown = ImGui::BeginMenu(title.c_str());
            // Popped before the entries are drawn, so the title's colours do not reach them.
            ImGui::PopStyleColor(3);
            if (shown) {
                // The toolkit's keyboard navigation is off, so Escape is the
                // menu's to handle: it closes the menu.
                if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) ImGui::CloseCurrentPopup();
                ImGui::SetWindowFontScale(LABEL_SIZE / platform::ui_fonts::UI_FONT_POINTS);
                menu_items(i, state, recent, palette, row);
                ImGui::EndMenu();
            }
        }
        ImGui::PopStyleVar();
        ImGui::EndMenuBar();
    }
    if (row.tag != MenuChoice::Tag::None) choice = row;
}

}  // namespace folivex::reader::menus
