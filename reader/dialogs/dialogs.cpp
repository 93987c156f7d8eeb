// The small windows' contents. Texts are the reader's own and shown exactly;
// the go-to entry is read in decimal only.
#include "reader/dialogs/dialogs.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <array>
#include <cmath>
#include <cstdlib>

#include "format/charset/mbcs.hpp"
#include "platform/base/ascii.hpp"
#include "platform/base/utf8.hpp"
#include "reader/chrome/commands.hpp"
#include "reader/chrome/icons.hpp"
#include "reader/status.hpp"
#include "reader/words.hpp"

namespace folivex::reader::dialogs {

namespace {

ImVec4 v4(chrome::Rgb c) { return {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, 1.0f}; }

// The text goes out unformatted, so a percent sign in a title or path is shown as it stands, and
// the explicit end pointer means the view need not be null-terminated.
void text_in(chrome::Rgb colour, std::string_view text) {
    ImGui::PushStyleColor(ImGuiCol_Text, v4(colour));
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
}

// Moves the cursor by half the spare width: with 300 available and an item of 100 it moves 100. An
// item wider than the room stays at the left edge instead of starting outside it.
void centred_next(float width) {
    const float avail = ImGui::GetContentRegionAvail().x;
    if (avail > width) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail - width) / 2);
}

bool centred_button(const char* label) {
    // Has to equal the width the button will take, label plus frame padding on both sides, so it
    // is measured under the same style as the button is drawn with.
    const float w = ImGui::CalcTextSize(label).x + 2 * ImGui::GetStyle().FramePadding.x;
    centred_next(w);
    return ImGui::Button(label);
}

void centred_text(chrome::Rgb colour, std::string_view text) {
    centred_next(ImGui::CalcTextSize(text.data(), text.data() + text.size()).x);
    text_in(colour, text);
}

// A decimal number: optional sign, digits with at most one point, optional
// exponent. No hexadecimal, no infinity or NaN words.
std::optional<float> decimal(std::string_view s) {
    // The form is checked by hand because strtof alone would accept hexadecimal and infinity and
    // would silently stop at trailing characters.
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t digits = 0;
    bool point = false;
    for (; i < s.size(); ++i) {
        if (s[i] >= '0' && s[i] <= '9') {
            ++digits;
        } else if (s[i] == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    // At least one digit is needed on either side of the point: ".5" and "5." pass, while "." and
    // "-" are refused.
    if (digits == 0) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        const std::size_t start = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        // An exponent mark without digits, as in "1e" or "1e+", refuses the whole entry.
        if (i == start) return std::nullopt;
    }
    // Whatever stopped the scan must be the end of the text: "1.2.3" stops at its second point and
    // is refused here.
    if (i != s.size()) return std::nullopt;
    // strtof needs a null-terminated string, which a view does not promise. A huge exponent such
    // as "1e99" still comes back as infinity, so the caller checks for a finite value.
    const std::string text(s);
    return std::strtof(text.c_str(), nullptr);
}

// Looked up by the index that document_charset reports, so the order of the entries matters:
// moving one would put a wrong name on a charset.
constexpr std::array<std::string_view, 19> SINGLE_BYTE = {
    "ISO-8859-2",   "ISO-8859-3",   "ISO-8859-4",   "ISO-8859-5",   "ISO-8859-6",   "ISO-8859-7",   "ISO-8859-8",
    "windows-1254", "ISO-8859-15",  "KOI8-R",       "KOI8-U",       "windows-1250", "windows-1251", "windows-1253",
    "windows-1255", "windows-1256", "windows-1257", "windows-1258", "MIB-8000"};
constexpr std::array<std::string_view, 5> MULTIBYTE = {"Shift_JIS", "EUC-JP", "EUC-KR", "GB18030", "Big5"};

}  // namespace

// Names the charset the text is decoded with, not merely the number in the header. Several numbers
// share the Latin1 kind, so there the number picks the name; a number without a name of its own is
// shown as "MIBenum" and its value.
std::string charset_name(std::uint16_t encoding_flags, std::uint16_t charset_number) {
    using K = charset::Charset::Kind;
    const auto c = charset::document_charset(encoding_flags, charset_number);
    switch (c.kind) {
        case K::Latin1:
            switch (charset_number) {
                case 0:
                    return "Palm (windows-1252)";
                case 3:
                    return "US-ASCII";
                case 4:
                    return "ISO-8859-1";
                case 2252:
                    return "windows-1252";
                default:
                    return fmt::format("MIBenum {}", charset_number);
            }
        case K::Utf8:
            return "UTF-8";
        case K::Utf16Be:
        case K::Utf16Le:
            return "UTF-16";
        case K::SingleByte:
            // An index past the table leaves the switch and ends in the numeric form below, so a
            // charset without a table entry still gets a text.
            if (c.index < SINGLE_BYTE.size()) return std::string(SINGLE_BYTE[c.index]);
            break;
        case K::Multibyte:
            if (c.index < MULTIBYTE.size()) return std::string(MULTIBYTE[c.index]);
            break;
    }
    return fmt::format("MIBenum {}", charset_number);
}

std::string date_time_text(const read::CalendarDate& date) {
    return words::fill(words::DATE_TIME, date.day, date.month, date.year, date.hour, date.minute);
}

// Reads the header through the document pointer, so the open document must hold one. The rows
// appear in the dialog in this order.
Rows info_rows(const opening::OpenDocument& d) {
    const auto& header = d.document->header();
    return {
        {std::string(words::INFO_NAME), d.title},
        {std::string(words::INFO_FILE), utf8::lossy(d.path.native())},
        {std::string(words::INFO_CONVERTED), date_time_text(header.date)},
        {std::string(words::INFO_SIZE),
         words::fill(words::INFO_SIZE_VALUE, format_size(d.file_size), group_digits(d.file_size))},
        {std::string(words::INFO_PAGES), group_digits(d.page_count)},
        {std::string(words::INFO_CHARSET), charset_name(header.encoding_flags, header.charset_number)},
    };
}

std::vector<ShortcutRow> shortcut_rows() {
    std::vector<ShortcutRow> rows;
    std::vector<chrome::Command> seen;
    for (const auto& s : chrome::SHORTCUTS) {
        // A command with several key bindings appears in the table more than once but gets one
        // row, at the place of its first binding; the keys are then asked for by command, not
        // taken from the table entry.
        if (std::find(seen.begin(), seen.end(), s.command) != seen.end()) continue;
        seen.push_back(s.command);
        // A copy, because the trailing ellipsis is cut off for the list. It takes several bytes in
        // UTF-8, so the cut is by the literal's size and not by one character.
        std::string name(chrome::name(s.command));
        while (name.ends_with("\u2026")) name.resize(name.size() - std::string_view("\u2026").size());
        // These two commands get the "coming" wording, and help_window paints both columns of
        // their rows in the disabled colour.
        const bool coming = s.command == chrome::Command::NewWindow || s.command == chrome::Command::Guide;
        if (coming) name = words::fill(words::COMING, name);
        rows.push_back({std::move(name), chrome::shortcut_text(s.command), coming});
    }
    // The keys the reading area answers beside the commands.
    for (const auto& [what, keys] : words::AREA_KEYS) rows.push_back({std::string(what), std::string(keys), false});
    return rows;
}

// Accepts a percentage or a page number, the final percent sign deciding which. "12,5 %" loses the
// sign and the space, becomes "12.5" and gives the fraction 0.125; "Page 12" gives the page index
// 11.
GoToAnswer parse_go_to(std::string_view entry, std::uint32_t page_count) {
    std::string_view s = ascii::trim_space(entry);
    if (s.ends_with('%')) {
        std::string number(ascii::trim_space(s.substr(0, s.size() - 1)));
        // A comma counts as the decimal point. Digit grouping is therefore not understood:
        // "1.234,5 %" ends up with two points and is refused.
        for (char& c : number)
            if (c == ',') c = '.';
        const auto v = decimal(number);
        // Values outside 0 to 100 are refused, not clamped, unlike page numbers past the end,
        // which go to the last page.
        if (v && std::isfinite(*v) && *v >= 0 && *v <= 100) return GoToFraction{std::clamp(*v / 100, 0.0f, 1.0f)};
        return GoToRefused{};
    }
    std::string lower(s);
    for (char& c : lower) c = ascii::lower(c);
    std::string_view rest = lower;
    // The longer prefix is tried first: taking just the "p" off "page 5" would leave "age 5",
    // which the digit loop refuses.
    if (rest.starts_with("page"))
        rest.remove_prefix(4);
    else if (rest.starts_with("p"))
        rest.remove_prefix(1);
    rest = ascii::trim_space(rest);
    if (rest.starts_with('+')) rest.remove_prefix(1);
    // Catches an empty entry and one with only a prefix or a sign, such as "p" or "+", which would
    // otherwise skip the loop and reach the zero test.
    if (rest.empty()) return GoToRefused{};
    std::uint64_t n = 0;
    for (const char c : rest) {
        if (c < '0' || c > '9') return GoToRefused{};
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
        // Tested after each digit, so n is at most 4294967295 before the next multiplication and
        // the 64-bit value cannot overflow, however long the entry. It also makes the later cast
        // to 32 bits exact.
        if (n > 0xFFFFFFFFu) return GoToRefused{};
    }
    // Readers count pages from 1. Zero has to go before the subtraction below, which would wrap
    // around and land on the last page.
    if (n == 0) return GoToRefused{};
    const std::uint32_t last = page_count == 0 ? 0 : page_count - 1;
    // The answer is a zero-based index held to the last page: "500" in a document of 120 pages
    // gives 119. With no pages the index is 0.
    return GoToPage{std::min(static_cast<std::uint32_t>(n - 1), last)};
}

std::string_view help_title(launch::HelpWindow kind) {
    switch (kind) {
        case launch::HelpWindow::Info:
            return words::INFO_TITLE;
        case launch::HelpWindow::Shortcuts:
            return words::SHORTCUTS_TITLE;
        case launch::HelpWindow::About:
            return words::ABOUT_TITLE;
    }
    return {};
}

namespace {

// The outline of a dialog's widgets: between the text and the window's fill,
// so it shows on both themes without the weight of the text itself.
constexpr float TITLE_PADDING_X = 12, TITLE_PADDING_Y = 7;

// Each channel goes 60 % of the way from text to fill: black text (0) on a white window (1) gives
// 0.6, a mid grey. It follows whatever style is current when the dialog begins.
ImVec4 widget_outline() {
    const ImVec4* c = ImGui::GetStyle().Colors;
    const ImVec4 text = c[ImGuiCol_Text], fill = c[ImGuiCol_WindowBg];
    constexpr float TOWARDS_FILL = 0.6f;
    auto mix = [](float a, float b) { return a + (b - a) * TOWARDS_FILL; };
    return {mix(text.x, fill.x), mix(text.y, fill.y), mix(text.z, fill.z), 1.0f};
}

}  // namespace

// Opens the window and leaves one style variable and one colour pushed, which end_dialog pops.
// Each call needs its end_dialog, and anything the caller pushes in between must be popped before
// it.
void begin_dialog(std::string_view title, const DialogWindow& how) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    // The centre is set only when the window appears, so the user can drag it afterwards without
    // it jumping back on the next frame.
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Appearing, {0.5f, 0.5f});
    // A height of 0 lets the toolkit fit the height to the contents; without a positive width both
    // dimensions are fitted.
    if (how.width > 0) ImGui::SetNextWindowSize({how.width, 0}, ImGuiCond_Always);
    // Read when the window begins: the title centred in a bar with room
    // around it, a line under the bar (the toolkit draws it at the frame
    // border's width), and the window's own padding.
    const ImGuiStyle& style = ImGui::GetStyle();
    ImGui::PushStyleVar(ImGuiStyleVar_WindowTitleAlign, {0.5f, 0.5f});
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, {TITLE_PADDING_X, TITLE_PADDING_Y});
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding,
                        how.padding ? ImVec2{how.padding->first, how.padding->second} : style.WindowPadding);
    // The toolkit wants a null-terminated name. The title is also the window's identity, so two
    // dialogs with the same title would share one window.
    const std::string id(title);
    ImGui::Begin(
        id.c_str(), nullptr,
        ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize | how.flags);
    // Popped as soon as the window has begun: the title bar has been laid out by then, and its
    // larger frame padding must not swell the buttons and fields inside.
    ImGui::PopStyleVar(4);
    // Inside, every button, combo box, radio button and field has its
    // outline; elsewhere the theme leaves widgets unframed.
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
    ImGui::PushStyleColor(ImGuiCol_Border, widget_outline());
}

void end_dialog() {
    ImGui::PopStyleColor();
    ImGui::PopStyleVar();
    ImGui::End();
}

// Returns false only in the frame where the close button is clicked, so the caller keeps calling
// it while it returns true. The information window without a document shows just its title and
// that button.
bool help_window(launch::HelpWindow kind, const opening::OpenDocument* document, const chrome::UiPalette& palette) {
    bool open = true;
    begin_dialog(help_title(kind), {});
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {ImGui::GetStyle().ItemSpacing.x, 6});
    if (kind == launch::HelpWindow::Info && document) {
        ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, {12, 4});
        // EndTable may be called only when BeginTable returned true, while the cell padding was
        // pushed before the test and is popped in both cases.
        if (ImGui::BeginTable("##info", 2, ImGuiTableFlags_SizingFixedFit)) {
            for (const auto& [name, value] : info_rows(*document)) {
                ImGui::TableNextRow();
                ImGui::TableNextColumn();
                text_in(palette.text_secondary, name);
                ImGui::TableNextColumn();
                text_in(palette.text, value);
            }
            ImGui::EndTable();
        }
        ImGui::PopStyleVar();
    } else if (kind == launch::HelpWindow::Shortcuts) {
        const auto rows = shortcut_rows();
        // The 6 is the vertical cell padding set below, 3 above and 3 beneath the text; the two
        // have to change together or the child's height no longer fits its rows.
        const float row_h = ImGui::GetTextLineHeight() + 6;
        float names = 0, keys = 0;
        for (const auto& r : rows) {
            names = std::max(names, ImGui::CalcTextSize(r.name.c_str()).x);
            keys = std::max(keys, ImGui::CalcTextSize(r.keys.c_str()).x);
        }
        // The toolkit's auto-resize does not see through a child window: its
        // width is the grid's, with 32 points between the columns.
        const float width = names + keys + 32 + 2 * ImGui::GetStyle().WindowPadding.x + ImGui::GetStyle().ScrollbarSize;
        // Up to 480 high, then it scrolls: with a text line of 14 a row takes 20, so 20 rows need
        // 408 and 30 rows would need 608. EndChild is due whatever BeginChild returns.
        ImGui::BeginChild("##shortcuts", {width, std::min(480.0f, row_h * static_cast<float>(rows.size()) + 8)}, false);
        ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, {16, 3});
        if (ImGui::BeginTable("##shortcut-grid", 2, ImGuiTableFlags_SizingFixedFit)) {
            for (const auto& r : rows) {
                ImGui::TableNextRow();
                ImGui::TableNextColumn();
                text_in(r.coming ? palette.text_disabled : palette.text, r.name);
                ImGui::TableNextColumn();
                text_in(r.coming ? palette.text_disabled : palette.text_secondary, r.keys);
            }
            ImGui::EndTable();
        }
        ImGui::PopStyleVar();
        ImGui::EndChild();
    } else if (kind == launch::HelpWindow::About) {
        ImGui::Dummy({1, 8});
        centred_next(56);
        // Painting on the draw list takes no room in the layout, so the position is noted first
        // and the 56-point Dummy after the icon reserves its square. Without that the name would
        // be drawn over it.
        const ImVec2 at = ImGui::GetCursorScreenPos();
        chrome::paint_icon(*ImGui::GetWindowDrawList(), at, {at.x + 56, at.y + 56}, chrome::Icon::Sprout,
                           IM_COL32(palette.accent.r, palette.accent.g, palette.accent.b, 255));
        ImGui::Dummy({56, 56});
        ImGui::Dummy({1, 4});
        // Text is measured at the window's current scale, so the name is centred at its enlarged
        // size. The scale is put back before the lines below, which would otherwise be enlarged
        // too.
        ImGui::SetWindowFontScale(20.0f / 14.0f);
        centred_text(palette.text, launch::APP_NAME);
        ImGui::SetWindowFontScale(1.0f);
        centred_text(palette.text_secondary, words::fill(words::VERSION, launch::APP_VERSION));
        ImGui::Dummy({1, 4});
        centred_text(palette.text_secondary, launch::MAKER_LINE);
        ImGui::Dummy({1, 8});
    }
    ImGui::Dummy({1, 8});
    if (centred_button(words::CLOSE.data())) open = false;
    ImGui::PopStyleVar();
    end_dialog();
    return open;
}

// Only collects the entry and reports what was pressed in this frame; the entry is not judged
// here. An error text in the state is shown on every frame until the caller clears it.
GoToButtons go_to_page(GoToState& state, std::uint32_t page_count, const chrome::UiPalette& palette) {
    GoToButtons out;
    // Room around the prompt.
    begin_dialog(words::GO_TO_TITLE, {.padding = std::pair{16.0f, 14.0f}});
    text_in(palette.text, words::fill(words::GO_TO_PROMPT, page_count));
    // The focus request applies to the next widget, the entry field. It is made once, since
    // repeating it each frame would pull the focus back from the buttons.
    if (!state.focus_taken) {
        ImGui::SetKeyboardFocusHere();
        state.focus_taken = true;
    }
    // The field edits a fixed buffer filled with zeros. At most 255 bytes are copied in, so a
    // terminator always remains; a longer entry is cut, and the cut text replaces it in the state
    // below.
    std::array<char, 256> buffer{};
    const std::size_t n = std::min(state.entry.size(), buffer.size() - 1);
    std::copy_n(state.entry.begin(), n, buffer.begin());
    ImGui::SetNextItemWidth(-FLT_MIN);
    // With this flag the field returns true on Enter and not on every edit, so Enter does the same
    // as the Go button.
    if (ImGui::InputText("##go-to", buffer.data(), buffer.size(), ImGuiInputTextFlags_EnterReturnsTrue)) out.go = true;
    state.entry = buffer.data();
    if (state.error) text_in(palette.text, *state.error);
    if (ImGui::Button(words::GO.data())) out.go = true;
    ImGui::SameLine();
    if (ImGui::Button(words::CANCEL.data())) out.cancel = true;
    end_dialog();
    return out;
}

std::string_view link_title(nav::LinkKind kind) {
    switch (kind) {
        case nav::LinkKind::Web:
            return words::WEB_LINK;
        case nav::LinkKind::Mail:
            return words::MAIL_LINK;
        case nav::LinkKind::Telephone:
            return words::PHONE_LINK;
    }
    return {};
}

// Mail and telephone links lose their scheme: "tel:12345" is shown as "12345". A web address stays
// whole, as does one with no colon or with nothing after it, so the link line is not left blank by
// the cut.
std::string shown_address(std::string_view address, nav::LinkKind kind) {
    if (kind == nav::LinkKind::Web) return std::string(address);
    const auto colon = address.find(':');
    if (colon == std::string_view::npos || colon + 1 == address.size()) return std::string(address);
    return std::string(address.substr(colon + 1));
}

LinkAnswer link_dialog(std::string_view address, nav::LinkKind kind, const chrome::UiPalette& palette) {
    LinkAnswer answer = LinkAnswer::None;
    begin_dialog(link_title(kind), {.width = 420, .flags = ImGuiWindowFlags_NoResize, .padding = {}});
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {ImGui::GetStyle().ItemSpacing.x, 6});
    const std::string_view prompt = kind == nav::LinkKind::Web    ? words::WEB_LINK_PROMPT
                                    : kind == nav::LinkKind::Mail ? words::MAIL_LINK_PROMPT
                                                                  : words::PHONE_LINK_PROMPT;
    text_in(palette.text, prompt);
    const std::string shown = shown_address(address, kind);
    ImGui::PushStyleColor(ImGuiCol_Text, v4(palette.accent));
    if (ImGui::Selectable(shown.c_str(), false)) answer = LinkAnswer::Open;
    ImGui::PopStyleColor();
    // Asks about the last item submitted, the link line, so it must come before the Dummy. The
    // tooltip gives the whole address with its scheme, passed through "%s" so that percent signs
    // in it are not read as format codes.
    if (ImGui::IsItemHovered()) {
        const std::string whole(address);
        ImGui::SetTooltip("%s", whole.c_str());
    }
    ImGui::Dummy({1, 8});
    if (centred_button(words::DONE.data())) answer = LinkAnswer::Close;
    ImGui::PopStyleVar();
    end_dialog();
    return answer;
}

// Draws coloured lines and a row of buttons, and returns the index of the button clicked in this
// frame, or nothing. The callers turn that index into their own answers.
std::optional<std::size_t> question(std::string_view title, float width, std::span<const QuestionLine> lines,
                                    std::span<const std::string_view> buttons) {
    std::optional<std::size_t> clicked;
    begin_dialog(title, {.width = width, .flags = ImGuiWindowFlags_NoResize, .padding = {}});
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {ImGui::GetStyle().ItemSpacing.x, 6});
    // Position 0 wraps at the right edge of the window's content. The width is fixed, so a long
    // line would otherwise be cut off.
    ImGui::PushTextWrapPos(0);
    for (const QuestionLine& line : lines) text_in(line.colour, line.text);
    ImGui::PopTextWrapPos();
    ImGui::Dummy({1, 8});
    // Pushed over the spacing used for the lines to set the gap between buttons; the
    // PopStyleVar(2) after the row removes both.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {8, 6});
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        if (i != 0) ImGui::SameLine();
        // The temporary string gives the toolkit a null-terminated label and lives until the call
        // ends. The label is also the button's identity, so the texts in one question must differ.
        if (ImGui::Button(std::string(buttons[i]).c_str())) clicked = i;
    }
    ImGui::PopStyleVar(2);
    end_dialog();
    return clicked;
}

AssocAnswer association(const chrome::UiPalette& palette) {
    const QuestionLine lines[] = {{palette.text, words::ASSOC_TEXT},
                                  {palette.text_secondary, words::ASSOC_CONFIRM},
                                  {palette.text_disabled, words::ASSOC_NOTE}};
    constexpr std::string_view BUTTONS[] = {words::ASSOCIATE, words::LATER, words::NEVER_ASK};
    // Matched to BUTTONS by position: a click on the second button returns index 1, which is
    // Later. Both arrays need the same length and order.
    constexpr AssocAnswer ANSWERS[] = {AssocAnswer::Associate, AssocAnswer::Later, AssocAnswer::Never};
    const auto clicked = question(words::ASSOC_TITLE, 400, lines, BUTTONS);
    return clicked ? ANSWERS[*clicked] : AssocAnswer::None;
}

// The offer of the settings an earlier window could not write.
settings::UnsavedAnswer unsaved_prompt(const chrome::UiPalette& palette, const settings::Settings& kept,
                                       const std::filesystem::path& file) {
    const std::size_t n = kept.documents.size();
    const std::string text = words::fill(words::UNSAVED_TEXT, words::fill(words::DOCUMENTS, n, group_digits(n)));
    const std::string path = utf8::lossy(file.native());
    const QuestionLine lines[] = {
        {palette.text, text}, {palette.text_secondary, path}, {palette.text, words::UNSAVED_QUESTION}};
    constexpr std::string_view BUTTONS[] = {words::TAKE_BACK, words::LATER, words::DROP};
    // Paired by position with BUTTONS as in association: the third button, index 2, gives Drop. A
    // reordering in one array alone would make a click on one button carry out another's answer.
    constexpr settings::UnsavedAnswer ANSWERS[] = {settings::UnsavedAnswer::Take, settings::UnsavedAnswer::Later,
                                                   settings::UnsavedAnswer::Drop};
    const auto clicked = question(words::UNSAVED_TITLE, 440, lines, BUTTONS);
    return clicked ? ANSWERS[*clicked] : settings::UnsavedAnswer::None;
}

}  // namespace folivex::reader::dialogs
