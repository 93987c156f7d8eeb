// The Options window's sections, rows and buttons.
#include "reader/dialogs/options.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string_view>

#include "reader/words.hpp"

namespace folivex::reader::dialogs {

namespace {

// Draws the Options window afresh each frame with ImGui and writes each choice straight into the
// caller's values. The entry point, window, sets the spacing and width, then runs the display,
// font and colour sections and the two buttons. Each section passes its widgets as a body to one
// framing helper, which draws them first and paints the frame beneath once the height is known.
// The values, the family slot and the open flag belong to the caller; nothing is kept here between
// frames.
constexpr std::array<std::uint32_t, 8> POINTS = {18, 14, 12, 10, 8, 7, 6, 5};
constexpr std::array<const char*, 4> FAMILIES = words::FAMILIES;
constexpr float LABEL_WIDTH = 116, COMBO_WIDTH = 130;
// The content is at least this wide; a section's inner margins, left and right.
constexpr float CONTENT_WIDTH = 440, SECTION_MARGIN_X = 12;

ImVec4 v4(chrome::Rgb c) { return {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, 1.0f}; }
ImU32 u32(chrome::Rgb c) { return IM_COL32(c.r, c.g, c.b, 255); }

// Adds up what ImGui lays out for a radio button: a square as high as a framed widget, the inner
// spacing, then the label. The end pointer lets the text be measured by its length.
float radio_width(std::string_view label) {
    const ImGuiStyle& style = ImGui::GetStyle();
    return ImGui::GetFrameHeight() + style.ItemInnerSpacing.x +
           ImGui::CalcTextSize(label.data(), label.data() + label.size()).x;
}

// The content's width: the widest row, "Taille" with its two radio buttons,
// must fit inside its section whatever the size of the interface's text.
float content_width() {
    const float gap = ImGui::GetStyle().ItemSpacing.x;
    // With a gap of 8 the fixed parts take 116 + 8 + 130 + 16 = 270, so the radio buttons may use
    // 146 of the 416 inside the margins before the window grows past 440.
    const float size_row =
        LABEL_WIDTH + 8 + COMBO_WIDTH + gap + radio_width(words::RELATIVE) + gap + radio_width(words::ABSOLUTE);
    return std::max(CONTENT_WIDTH, std::ceil(size_row + 2 * SECTION_MARGIN_X));
}

// Right-aligns the label in its column and leaves the cursor where the row's widget starts. A
// label 40 wide begins 76 in; one wider than the column begins at its left edge, never before it.
void row_label(const chrome::UiPalette& palette, const char* text) {
    const float w = ImGui::CalcTextSize(text).x;
    const ImVec2 at = ImGui::GetCursorPos();
    ImGui::SetCursorPosX(at.x + std::max(0.0f, LABEL_WIDTH - w));
    // Lowers the text to the baseline of the framed widget that follows on the same row.
    ImGui::AlignTextToFramePadding();
    ImGui::PushStyleColor(ImGuiCol_Text, v4(palette.text_secondary));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
    // The same reference as `at`: an offset given to SameLine would also
    // count the section group's own offset.
    ImGui::SameLine();
    ImGui::SetCursorPosX(at.x + LABEL_WIDTH + 8);
}

// Where a section sits: sections nest (the preview sits in "Police").
enum class Within : std::uint8_t { Window, Section };

// A framed section: surface fill, border line, rounded corners, margins.
template <typename Body>
void section(const char* id, const char* title, const chrome::UiPalette& palette, chrome::Rgb fill, float rounding,
             ImVec2 margins, Within within, Body&& body) {
    // The frame must lie under the body, but its height is known only after the body has run. So
    // the body goes into channel 1 and the frame later into channel 0, which the merge puts
    // underneath.
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // A splitter of its own, for a section inside another.
    ImDrawListSplitter splitter;
    splitter.Split(draw, 2);
    splitter.SetCurrentChannel(draw, 1);
    const ImVec2 start = ImGui::GetCursorScreenPos();
    // Inside another section the width is the one it left for its items.
    const float width = within == Within::Section ? ImGui::CalcItemWidth() : ImGui::GetContentRegionAvail().x;
    ImGui::PushID(id);
    ImGui::BeginGroup();
    ImGui::Dummy({width, margins.y});
    ImGui::Indent(margins.x);
    // This also tells a nested section its width: an outer width of 440 with margins of 12 leaves
    // 416. The body must pop any item width it pushes.
    ImGui::PushItemWidth(width - 2 * margins.x);
    if (title) {
        ImGui::PushStyleColor(ImGuiCol_Text, v4(palette.text));
        ImGui::TextUnformatted(title);
        ImGui::PopStyleColor();
        ImGui::Dummy({1, 6 - ImGui::GetStyle().ItemSpacing.y});
    }
    body();
    ImGui::PopItemWidth();
    ImGui::Unindent(margins.x);
    // The layout has already added its spacing after the last item, so only the rest of the margin
    // is reserved: 10 - 6 = 4.
    ImGui::Dummy({width, margins.y - ImGui::GetStyle().ItemSpacing.y});
    ImGui::EndGroup();
    ImGui::PopID();
    // The group just ended counts as the last item, so its rectangle gives the bottom of
    // everything the body drew.
    const ImVec2 end{start.x + width, ImGui::GetItemRectMax().y};
    splitter.SetCurrentChannel(draw, 0);
    draw->AddRectFilled(start, end, u32(fill), rounding);
    draw->AddRect(start, end, u32(palette.border), rounding, 0, 1.0f);
    splitter.Merge(draw);
}

void display_section(const chrome::UiPalette& palette, OptionsValues& v) {
    section("display", words::DISPLAY.data(), palette, palette.surface, 8, {SECTION_MARGIN_X, 10}, Within::Window, [&] {
        row_label(palette, words::SIZE.data());
        ImGui::SetNextItemWidth(COMBO_WIDTH);
        // The step stays the same when the unit changes: step 2 reads "100 %" or "12 pt".
        if (ImGui::BeginCombo("##options-size", size_text(v.size_step, v.absolute_sizes != 0).c_str())) {
            for (std::uint8_t s = 0; s < 8; ++s)
                if (ImGui::Selectable(size_text(s, v.absolute_sizes != 0).c_str(), s == v.size_step)) v.size_step = s;
            ImGui::EndCombo();
        }
        ImGui::SameLine();
        if (ImGui::RadioButton(words::RELATIVE.data(), v.absolute_sizes == 0)) v.absolute_sizes = 0;
        ImGui::SameLine();
        if (ImGui::RadioButton(words::ABSOLUTE.data(), v.absolute_sizes == 1)) v.absolute_sizes = 1;

        row_label(palette, words::MAGNIFICATION.data());
        ImGui::SetNextItemWidth(COMBO_WIDTH);
        if (ImGui::BeginCombo("##options-magnification", words::fill(words::TIMES, v.magnification).c_str())) {
            for (std::uint8_t m = 1; m <= 4; ++m)
                if (ImGui::Selectable(words::fill(words::TIMES, m).c_str(), m == v.magnification)) v.magnification = m;
            ImGui::EndCombo();
        }
    });
}

void font_section(const chrome::UiPalette& palette, OptionsValues& v, std::uint8_t& slot,
                  const std::vector<std::string>& face_names) {
    section("font", words::FONT.data(), palette, palette.surface, 8, {SECTION_MARGIN_X, 10}, Within::Window, [&] {
        // Keeps the index inside the four families and faces, and writes it back to the caller: 5
        // becomes 1.
        slot &= 3;
        row_label(palette, words::FAMILY.data());
        ImGui::SetNextItemWidth(COMBO_WIDTH);
        if (ImGui::BeginCombo("##options-family", FAMILIES[slot])) {
            // A new choice takes effect at once, so the face list and preview below already show
            // that family in this frame.
            for (std::uint8_t f = 0; f < 4; ++f)
                if (ImGui::Selectable(FAMILIES[f], f == slot)) slot = f;
            ImGui::EndCombo();
        }
        row_label(palette, words::FONT.data());
        const bool none = face_names.empty();
        if (none) ImGui::BeginDisabled();
        ImGui::SetNextItemWidth(COMBO_WIDTH);
        if (ImGui::BeginCombo("##options-font-name", v.faces[slot].c_str())) {
            for (const auto& name : face_names)
                if (ImGui::Selectable(name.c_str(), name == v.faces[slot])) v.faces[slot] = name;
            ImGui::EndCombo();
        }
        if (none) ImGui::EndDisabled();
        if (none) {
            // An empty label column, so the note lines up with the combo boxes above.
            ImGui::Dummy({LABEL_WIDTH, 1});
            ImGui::SameLine(0, 8);
            ImGui::PushStyleColor(ImGuiCol_Text, v4(palette.text_disabled));
            // The current font size already includes the global scale, so multiplying by it again
            // cancels it out. At a base size of 14 and a global scale of 1.5, 12 / 21 * 1.5 draws
            // the note at 18, which is 12 times 1.5.
            ImGui::SetWindowFontScale(12.0f / ImGui::GetFontSize() * ImGui::GetIO().FontGlobalScale);
            ImGui::TextUnformatted(words::FONTS_WINDOWS_ONLY.data());
            // The scale stays on the window until changed, so it is put back before the next text.
            ImGui::SetWindowFontScale(1.0f);
            ImGui::PopStyleColor();
        }
        section("preview", nullptr, palette, palette.surface_alt, 6, {12, 8}, Within::Section, [&] {
            ImGui::PushStyleColor(ImGuiCol_Text, v4(palette.text_secondary));
            ImGui::TextUnformatted(v.faces[slot].c_str());
            ImGui::PopStyleColor();
            ImGui::Dummy({1, 4 - ImGui::GetStyle().ItemSpacing.y});
            ImGui::SetWindowFontScale(16.0f / 14.0f);
            ImGui::PushStyleColor(ImGuiCol_Text, v4(palette.text));
            ImGui::TextUnformatted(words::FONT_PREVIEW.data());
            ImGui::PopStyleColor();
            ImGui::SetWindowFontScale(1.0f);
        });
    });
}

void colour_section(const chrome::UiPalette& palette, OptionsValues& v) {
    section("colours", words::COLOURS.data(), palette, palette.surface, 8, {SECTION_MARGIN_X, 10}, Within::Window, [&] {
        if (ImGui::RadioButton(words::NO_COLOUR_THEME.data(), !v.dark)) v.dark = false;
        if (ImGui::RadioButton(words::DARK.data(), v.dark)) v.dark = true;
    });
}

}  // namespace

// The faces follow the order of the family slots. Relative step 2 is 100 %.
OptionsValues defaults() { return {{"Verdana", "Times New Roman", "Verdana", "Courier New"}, 0, 2, 1, false}; }

std::string size_text(std::uint8_t step, bool absolute) {
    // Keeps the step within the eight table entries: 9 becomes 1.
    step &= 7;
    if (absolute) return fmt::format("{} pt", POINTS[step]);
    // Each step is a factor of 1.2 around step 2: step 0 gives 144 %, step 7 gives 40 %. Rounding
    // matters at step 5, where 57.87 becomes 58.
    const double factor = std::pow(1.2, 2 - static_cast<int>(step));
    return fmt::format("{} %", static_cast<int>(std::lround(100 * factor)));
}

void window(const chrome::UiPalette& palette, OptionsValues& values, std::uint8_t& slot,
            const std::vector<std::string>& face_names, bool& keep_open) {
    // Pushed before anything is measured, because the content width and the sections read this
    // spacing. The pop at the end must be reached on every path.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {8, 6});
    const float width = content_width();
    ImGui::Dummy({width, 0});
    display_section(palette, values);
    ImGui::Dummy({1, 10 - 6});
    font_section(palette, values, slot, face_names);
    ImGui::Dummy({1, 10 - 6});
    colour_section(palette, values);
    ImGui::Dummy({1, 12 - 6});
    ImGui::Separator();
    ImGui::Dummy({1, 0});
    const char* reset = words::RESET.data();
    const float pad = 2 * ImGui::GetStyle().FramePadding.x;
    const float close_w = ImGui::CalcTextSize(words::CLOSE.data()).x + pad;
    const float reset_w = ImGui::CalcTextSize(reset).x + pad;
    // Pushes both buttons to the right edge, counting the gap of 8 used between them. With a width
    // of 440 and buttons of 100 and 60, the first starts 272 in.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, width - close_w - reset_w - 8));
    // Only the faces come from defaults(); the other values are repeated here and must be changed
    // together with it. The family shown stays selected.
    if (ImGui::Button(reset)) values = OptionsValues{defaults().faces, 0, 2, 1, false};
    ImGui::SameLine(0, 8);
    // The flag is only ever cleared here, so the caller must set it to true beforehand.
    if (ImGui::Button(words::CLOSE.data())) keep_open = false;
    ImGui::PopStyleVar();
}

}  // namespace folivex::reader::dialogs
