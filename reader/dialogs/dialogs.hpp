// The reader's small windows: the help window (document information,
// keyboard shortcuts, About), the go-to-page dialog, the link dialog and the
// file-association prompt. The bodies draw and report their answers; what
// the answers do is the application's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "format/read/open_document.hpp"
#include "reader/chrome/theme.hpp"
#include "reader/launch.hpp"
#include "reader/nav/links.hpp"
#include "reader/opening/load_thread.hpp"
#include "reader/settings/recovery.hpp"
#include "reader/words.hpp"

namespace folivex::reader::dialogs {

// The name of a document's character set as the information window shows it.
std::string charset_name(std::uint16_t encoding_flags, std::uint16_t charset_number);

// A document's date as the window writes every date: "05/03/2024 14:07".
std::string date_time_text(const read::CalendarDate& date);

using Rows = std::vector<std::pair<std::string, std::string>>;
Rows info_rows(const opening::OpenDocument& document);

struct ShortcutRow {
    std::string name, keys;
    bool coming = false;  // a command not there yet, greyed
};
// One row per command in table order, then the scroll and text-size rows.
std::vector<ShortcutRow> shortcut_rows();

// What a go-to-page entry asks for.
struct GoToFraction {
    float fraction;  // 0..1 of the current page
};
struct GoToPage {
    std::uint32_t page;  // 0-based, limited to the last page
};
struct GoToRefused {};
using GoToAnswer = std::variant<GoToFraction, GoToPage, GoToRefused>;
GoToAnswer parse_go_to(std::string_view entry, std::uint32_t page_count);
inline constexpr std::string_view GO_TO_ERROR = words::GO_TO_ERROR;

// The help window's title by kind.
std::string_view help_title(launch::HelpWindow kind);
// The help window; false once "Fermer" was clicked.
bool help_window(launch::HelpWindow kind, const opening::OpenDocument* document, const chrome::UiPalette& palette);

// The go-to-page dialog's body and buttons.
struct GoToState {
    std::string entry;
    std::optional<std::string> error;
    bool focus_taken = false;
};
struct GoToButtons {
    bool go = false, cancel = false;
};
GoToButtons go_to_page(GoToState& state, std::uint32_t page_count, const chrome::UiPalette& palette);

// A dialog's window: centred on the screen when it appears, sized to its
// content (or `width` points wide), its title centred over a line, and every
// button, combo box, radio button and text field inside outlined. Each
// begin_dialog is closed by end_dialog in the same frame.
struct DialogWindow {
    float width = 0;                                 // 0: as wide as the content
    int flags = 0;                                   // more window flags of the toolkit
    std::optional<std::pair<float, float>> padding;  // the window's inner margins, x and y
};
void begin_dialog(std::string_view title, const DialogWindow& how);
void end_dialog();

// The link dialog's answer in a frame.
enum class LinkAnswer : std::uint8_t { None, Open, Close };
std::string_view link_title(nav::LinkKind kind);
// The text shown for the address: mail and telephone addresses without their scheme.
std::string shown_address(std::string_view address, nav::LinkKind kind);
LinkAnswer link_dialog(std::string_view address, nav::LinkKind kind, const chrome::UiPalette& palette);

// A question in a window centred on the screen, `width` points wide: its
// lines wrapped, each in its colour, then a row of buttons. The index of the
// button clicked in this frame, if any. The prompts of the reader share it.
struct QuestionLine {
    chrome::Rgb colour;
    std::string_view text;
};
std::optional<std::size_t> question(std::string_view title, float width, std::span<const QuestionLine> lines,
                                    std::span<const std::string_view> buttons);

enum class AssocAnswer : std::uint8_t { None, Associate, Later, Never };
AssocAnswer association(const chrome::UiPalette& palette);

// The offer at start of the settings an earlier window kept (`kept`, from
// `file`): take them, leave them for later or drop them.
settings::UnsavedAnswer unsaved_prompt(const chrome::UiPalette& palette, const settings::Settings& kept,
                                       const std::filesystem::path& file);

}  // namespace folivex::reader::dialogs
