// The tool bar, the search box and the full-screen bar. The toolkit has no
// right-to-left layout, so rows are laid out here: a row places items of
// known sizes from its left or right edge, vertically centred, and each
// button is an invisible toolkit button over a rectangle painted here.
//
// Index of this file:
// [SECTION] The search options menu
// [SECTION] Rows and painted buttons
// [SECTION] The first row's measures and its right-hand section
// [SECTION] Button colours, the page counter and text widths
// [SECTION] The tool bar panel, on one row or two
// [SECTION] The search box
// [SECTION] The full-screen bar and its overlay
#include "reader/chrome/toolbar.hpp"

#include <SDL_keycode.h>
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "reader/chrome/ui_text.hpp"
#include "reader/status.hpp"
#include "reader/words.hpp"

//-----------------------------------------------------------------------------
// [SECTION] The search options menu
//-----------------------------------------------------------------------------

namespace folivex::reader::find {

void options_menu(SearchBox& box) {
    bool changed = ImGui::Checkbox(words::MATCH_CASE.data(), &box.options.match_case);
    changed = ImGui::Checkbox(words::WHOLE_WORD.data(), &box.options.whole_word) || changed;
    if (changed) box.options_changed = true;
}

}  // namespace folivex::reader::find

//-----------------------------------------------------------------------------
// [SECTION] Rows and painted buttons
//-----------------------------------------------------------------------------

namespace folivex::reader::toolbar {

namespace {

using C = Command;

constexpr float LABEL_FONT = 15, COUNTER_FONT = 14, FIELD_FONT = 14;
constexpr float RIGHT_SECTION_ROOM = 480;

// Lays out items of known sizes along a row, from the left edge rightwards
// or from the right edge leftwards, centred on the row's middle line.
struct Row {
    float x = 0, mid = 0, spacing = 0;
    bool right_to_left = false;

    ImVec2 place(float w, float h) {
        ImVec2 min;
        if (right_to_left) {
            x -= w;
            min = {x, mid - h * 0.5f};
            x -= spacing;
        } else {
            min = {x, mid - h * 0.5f};
            x += w + spacing;
        }
        return min;
    }
};

ImU32 faded(Rgb c) { return ui::u32(c, 128); }

void tooltip(std::string_view text) {
    if (!text.empty() && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%.*s", static_cast<int>(text.size()), text.data());
}

struct Allocated {
    ImVec2 min, max;
    bool clicked = false;
    ImU32 content = 0;
};

// Reserves the rectangle, takes the pointer when enabled, paints the background.
Allocated allocate_button(const UiPalette& palette, ButtonKind kind, bool enabled, ImVec2 min, float w, float h,
                          const char* id) {
    ImGui::SetCursorScreenPos(min);
    if (!enabled) ImGui::BeginDisabled();
    const bool clicked = ImGui::InvisibleButton(id, {w, h});
    if (!enabled) ImGui::EndDisabled();
    const bool hovered = enabled && ImGui::IsItemHovered();
    if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    const ButtonColours c = button_colours(palette, kind, enabled, hovered, h);
    ImDrawList& draw = *ImGui::GetWindowDrawList();
    const ImVec2 max{min.x + w, min.y + h};
    if (c.fill) draw.AddRectFilled(min, max, *c.fill, c.rounding);
    if (c.border) draw.AddRect({min.x + 0.5f, min.y + 0.5f}, {max.x - 0.5f, max.y - 0.5f}, *c.border, c.rounding, 0, 1);
    return {min, max, clicked && enabled, c.content};
}

bool icon_button(const UiPalette& palette, Icon icon, ButtonKind kind, bool enabled, std::string_view tip, float w,
                 float h, float icon_size, ImVec2 min, const char* id) {
    const Allocated a = allocate_button(palette, kind, enabled, min, w, h, id);
    const ImVec2 c{(a.min.x + a.max.x) * 0.5f, (a.min.y + a.max.y) * 0.5f};
    icons::paint_icon(*ImGui::GetWindowDrawList(), {c.x - icon_size * 0.5f, c.y - icon_size * 0.5f},
                      {c.x + icon_size * 0.5f, c.y + icon_size * 0.5f}, icon, a.content);
    tooltip(tip);
    return a.clicked;
}

bool text_button(const UiPalette& palette, std::optional<Icon> icon, std::string_view text, float font, float icon_size,
                 float h, ButtonKind kind, bool enabled, std::string_view tip, ImVec2 min, const char* id) {
    const float w = text_width(icon, text, font, kind, icon_size, h);
    const Allocated a = allocate_button(palette, kind, enabled, min, w, h, id);
    const float g = ui::text_width(font, text);
    const float i = icon ? icon_size + 6 : 0;
    const ImVec2 c{(a.min.x + a.max.x) * 0.5f, (a.min.y + a.max.y) * 0.5f};
    const float x0 = c.x - (g + i) * 0.5f;
    ImDrawList& draw = *ImGui::GetWindowDrawList();
    if (icon)
        icons::paint_icon(draw, {x0, c.y - icon_size * 0.5f}, {x0 + icon_size, c.y + icon_size * 0.5f}, *icon,
                          a.content);
    ui::text_at(draw, font, {x0 + i, c.y - font * 0.5f - 1}, a.content, text);
    tooltip(tip);
    return a.clicked;
}

// The outline of a group of buttons.
void group_outline(const UiPalette& palette, ImVec2 min, float w, float h) {
    ImGui::GetWindowDrawList()->AddRect({min.x + 0.5f, min.y + 0.5f}, {min.x + w - 0.5f, min.y + h - 0.5f},
                                        ui::u32(palette.border), 10, 0, 1);
}

void filled_rule(const UiPalette& palette, ImVec2 min, float w, float h) {
    ImGui::GetWindowDrawList()->AddRectFilled(min, {min.x + w, min.y + h}, ui::u32(palette.border));
}

//-----------------------------------------------------------------------------
// [SECTION] The first row's measures and its right-hand section
//-----------------------------------------------------------------------------

bool pages(const CommandState& s) { return s.open && s.page_count != 0; }

// The page group's widths: the counter button now and at 100 %.
struct CounterWidths {
    std::string text;
    float w = 0, w100 = 0;
    ButtonKind kind = ButtonKind::Plain;
};
CounterWidths counter_widths(const CommandState& state) {
    CounterWidths c;
    c.text = page_counter_text(state);
    CommandState full = state;
    full.percent = 100;
    c.kind = pages(state) ? ButtonKind::Soft : ButtonKind::Plain;
    c.w = text_width(std::nullopt, c.text, COUNTER_FONT, c.kind, 0, 34);
    c.w100 = text_width(std::nullopt, page_counter_text(full), COUNTER_FONT, c.kind, 0, 34);
    return c;
}

// What the first row uses before the right-hand section: the mark, the
// name, the history group and the page group with their spacings.
float first_row_used(float counter_w) {
    return 26 + 10 + ui::text_width(LABEL_FONT, "Folivex Reader") + 12 + 130 + 12 + (counter_w + 82) + 12;
}

Command right_section(Ui& ui, const UiPalette& palette, const CommandState& state, find::SearchBox& box, float left,
                      float right, float mid) {
    Row row{right, mid, 8, true};
    const auto name = [](Command c) { return commands::tooltip(c); };
    Command chosen = C::None;
    const auto take = [&](bool clicked, Command c) {
        if (clicked) chosen = c;
    };
    // Placed from the right; the first clicked from the left wins, so the
    // later (leftward) items overwrite.
    const std::string full_tip = name(C::FullScreen);
    const float full_w = text_width(Icon::Fullscreen, words::FULL_SCREEN, 14, ButtonKind::Accent, 16, 36);
    take(text_button(palette, Icon::Fullscreen, words::FULL_SCREEN, 14, 16, 36, ButtonKind::Accent, true, full_tip,
                     row.place(full_w, 36), "##full-screen"),
         C::FullScreen);
    const std::string theme_tip = words::fill(words::THEME_TIP, state.dark ? words::LIGHT_THEME : words::DARK_THEME);
    take(icon_button(palette, Icon::Moon, ButtonKind::Bordered, true, theme_tip, 36, 36, 18, row.place(36, 36),
                     "##theme"),
         C::ToggleTheme);
    const float larger_w = text_width(std::nullopt, "A+", 16, ButtonKind::Bordered, 0, 36);
    take(text_button(palette, std::nullopt, "A+", 16, 0, 36, ButtonKind::Bordered,
                     commands::is_enabled(C::TextLarger, state), name(C::TextLarger), row.place(larger_w, 36),
                     "##larger"),
         C::TextLarger);
    const float smaller_w = text_width(std::nullopt, "A\u2212", 13, ButtonKind::Bordered, 0, 36);
    take(text_button(palette, std::nullopt, "A\u2212", 13, 0, 36, ButtonKind::Bordered,
                     commands::is_enabled(C::TextSmaller, state), name(C::TextSmaller), row.place(smaller_w, 36),
                     "##smaller"),
         C::TextSmaller);
    filled_rule(palette, row.place(1, 24), 1, 24);
    const std::string next_tip = words::fill(words::FIND_NEXT_TIP, commands::name(C::FindNext));
    take(icon_button(palette, Icon::ChevronDown, ButtonKind::Bordered, commands::is_enabled(C::FindNext, state),
                     next_tip, 36, 36, 16, row.place(36, 36), "##find-next"),
         C::FindNext);
    const float box_w = std::min(std::max(row.x - left, 160.0f), 240.0f);
    const Command typed = search_box(ui, palette, box, box_w, row.place(box_w, 36));
    return typed != C::None ? typed : chosen;
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Button colours, the page counter and text widths
//-----------------------------------------------------------------------------

ButtonColours button_colours(const UiPalette& p, ButtonKind kind, bool enabled, bool hovered, float height) {
    ButtonColours c;
    const bool pill = kind == ButtonKind::PlainPill || kind == ButtonKind::SoftPill;
    c.rounding = pill ? std::floor(std::clamp(height * 0.5f, 0.0f, 255.0f)) : 8.0f;
    switch (kind) {
        case ButtonKind::Plain:
        case ButtonKind::PlainPill:
            c.content = ui::u32(p.text);
            if (hovered) {
                c.fill = ui::u32(p.accent_soft);
                c.content = ui::u32(p.accent);
            }
            if (!enabled) c.content = ui::u32(p.text_disabled);
            break;
        case ButtonKind::Bordered:
            c.fill = ui::u32(hovered ? p.accent_soft : p.surface);
            c.border = ui::u32(p.border);
            c.content = ui::u32(!enabled ? p.text_disabled : hovered ? p.accent : p.text);
            break;
        case ButtonKind::Soft:
        case ButtonKind::SoftPill:
            c.fill = enabled ? ui::u32(p.accent_soft) : faded(p.accent_soft);
            c.content = enabled ? ui::u32(p.accent) : faded(p.accent);
            break;
        case ButtonKind::Accent:
            c.fill = enabled ? ui::u32(p.accent) : faded(p.accent);
            c.content = enabled ? ui::u32(p.on_accent) : faded(p.on_accent);
            break;
    }
    return c;
}

std::string page_counter_text(const CommandState& s) {
    if (!pages(s)) return std::string(words::NO_PAGE_COUNTER);
    const double percent = std::nearbyint(std::clamp(static_cast<double>(s.percent), 0.0, 100.0));
    return words::fill(words::PAGE_COUNTER, group_digits(std::uint64_t{s.page} + 1), group_digits(s.page_count),
                       static_cast<int>(percent));
}

float text_width(std::optional<Icon> icon, std::string_view text, float font, ButtonKind kind, float icon_size,
                 float min_width) {
    float m = 12;
    if (kind == ButtonKind::SoftPill) m = 14;
    if (kind == ButtonKind::Bordered) m = icon ? 12 : 0;
    const float w = m + (icon ? icon_size + 6 : 0) + ui::text_width(font, text) + m;
    return std::max(w, min_width);
}

//-----------------------------------------------------------------------------
// [SECTION] The tool bar panel, on one row or two
//-----------------------------------------------------------------------------

bool needs_second_row(float width, const CommandState& state) {
    const CounterWidths c = counter_widths(state);
    const float available = width - first_row_used(c.w);
    return available - (c.w100 - c.w) < RIGHT_SECTION_ROOM;
}

void toolbar_panel(Ui& ui, const UiPalette& palette, const CommandState& state, find::SearchBox& box,
                   menus::MenuChoice& choice) {
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    const CounterWidths counter = counter_widths(state);
    Row row{origin.x, origin.y + ROW_HEIGHT * 0.5f, 10, false};
    Command chosen = C::None;
    ImDrawList& draw = *ImGui::GetWindowDrawList();

    // The mark and the name.
    const ImVec2 mark = row.place(26, 26);
    icons::paint_icon(draw, mark, {mark.x + 26, mark.y + 26}, Icon::Sprout, ui::u32(palette.accent));
    const float label_w = ui::text_width(LABEL_FONT, "Folivex Reader");
    const ImVec2 label = row.place(label_w, LABEL_FONT);
    ui::text_at(draw, LABEL_FONT, {label.x, label.y - 1}, ui::u32(palette.text), "Folivex Reader");
    row.spacing = 12;
    row.x += 2;  // the spacing after the name is 12, not 10

    // The history group: Forward wins over Back, which wins over Home.
    const ImVec2 history = row.place(130, ROW_HEIGHT);
    group_outline(palette, history, 130, ROW_HEIGHT);
    {
        Row in{history.x + 3, row.mid, 2, false};
        const auto tip = [](std::string_view what, Command c) {
            return fmt::format("{} ({})", what, commands::shortcut_text(c));
        };
        if (icon_button(palette, Icon::Home, ButtonKind::Plain, commands::is_enabled(C::Home, state),
                        tip(words::HOME_TIP, C::Home), 40, 34, 18, in.place(40, 34), "##home"))
            chosen = C::Home;
        if (icon_button(palette, Icon::ArrowLeft, ButtonKind::Plain, commands::is_enabled(C::Back, state),
                        tip(words::BACK_TIP, C::Back), 40, 34, 18, in.place(40, 34), "##back"))
            chosen = C::Back;
        if (icon_button(palette, Icon::ArrowRight, ButtonKind::Plain, commands::is_enabled(C::Forward, state),
                        tip(words::FORWARD_TIP, C::Forward), 40, 34, 18, in.place(40, 34), "##forward"))
            chosen = C::Forward;
    }

    // The page group: NextPage wins over GoTo, which wins over PreviousPage.
    const float group_w = counter.w + 82;
    const ImVec2 group = row.place(group_w, ROW_HEIGHT);
    group_outline(palette, group, group_w, ROW_HEIGHT);
    {
        Row in{group.x + 3, row.mid, 2, false};
        if (icon_button(palette, Icon::ChevronLeft, ButtonKind::Plain, commands::is_enabled(C::PreviousPage, state),
                        commands::tooltip(C::PreviousPage), 36, 34, 18, in.place(36, 34), "##previous-page"))
            chosen = C::PreviousPage;
        if (text_button(palette, std::nullopt, counter.text, COUNTER_FONT, 0, 34, counter.kind, pages(state),
                        words::GO_TO_TIP, in.place(counter.w, 34), "##counter"))
            chosen = C::GoTo;
        if (icon_button(palette, Icon::ChevronRight, ButtonKind::Plain, commands::is_enabled(C::NextPage, state),
                        commands::tooltip(C::NextPage), 36, 34, 18, in.place(36, 34), "##next-page"))
            chosen = C::NextPage;
    }

    float bottom = origin.y + ROW_HEIGHT;
    const float right = origin.x + width;
    if (!needs_second_row(width, state)) {
        const Command c = right_section(ui, palette, state, box, row.x, right, row.mid);
        if (chosen == C::None) chosen = c;
    } else {
        const float mid = bottom + ROW_GAP + ROW_HEIGHT * 0.5f;
        const Command c = right_section(ui, palette, state, box, origin.x, right, mid);
        if (chosen == C::None) chosen = c;
        bottom += ROW_GAP + ROW_HEIGHT;
    }
    ImGui::SetCursorScreenPos(origin);
    ImGui::Dummy({width, bottom - origin.y});
    if (chosen != C::None) choice = menus::MenuChoice::of(chosen);
}

//-----------------------------------------------------------------------------
// [SECTION] The search box
//-----------------------------------------------------------------------------

namespace {

// The box's rounded frame, in the accent colour while the field has the
// focus, and the search icon at its left.
void search_frame(ImDrawList& draw, const UiPalette& palette, ImVec2 min, ImVec2 max, float mid, bool focused) {
    draw.AddRectFilled(min, max, ui::u32(palette.background), 8);
    draw.AddRect({min.x + 0.5f, min.y + 0.5f}, {max.x - 0.5f, max.y - 0.5f},
                 ui::u32(focused ? palette.accent : palette.border), 8, 0, 1);
    icons::paint_icon(draw, {min.x + 12, mid - 8}, {min.x + 28, mid + 8}, Icon::Search,
                      ui::u32(palette.text_secondary));
}

// The options menu "Aa" and the counter, placed from the right of the row.
void options_and_counter(ImDrawList& draw, const UiPalette& palette, find::SearchBox& box, Row& row, float mid) {
    const bool options_on = box.options.match_case || box.options.whole_word;
    const ImVec2 aa = row.place(24, 24);
    ImGui::SetCursorScreenPos(aa);
    if (ImGui::InvisibleButton("##search-options", {24, 24})) ImGui::OpenPopup("search-options");
    tooltip(words::SEARCH_OPTIONS);
    const float aa_w = ui::text_width(12, "Aa");
    ui::text_at(draw, 12, {aa.x + (24 - aa_w) * 0.5f, mid - 7},
                ui::u32(options_on ? palette.accent : palette.text_secondary), "Aa");
    if (ImGui::BeginPopup("search-options")) {
        find::options_menu(box);
        ImGui::EndPopup();
    }
    if (!box.counter.empty()) {
        const float w = ui::text_width(12, box.counter);
        const ImVec2 at = row.place(w, 12);
        ui::text_at(draw, 12, {at.x, at.y - 1}, ui::u32(palette.text_secondary), box.counter);
    }
}

struct BoxKeys {
    bool enter = false, escape = false;
};

// This frame's Enter and Escape presses, before the field sees them.
BoxKeys box_keys(Ui& ui, bool had_focus) {
    BoxKeys keys;
    for (auto& e : ui.frame.events()) {
        if (e.kind != platform::InputEvent::Kind::Key || !e.pressed || e.consumed) continue;
        if (e.key == SDLK_RETURN || e.key == SDLK_KP_ENTER) keys.enter = true;
        // A one-line field puts its old text back on Escape: the press is
        // taken out before the field runs, and the focus dropped after it.
        if (e.key == SDLK_ESCAPE && had_focus) {
            keys.escape = true;
            ui.frame.consume(e);
        }
    }
    return keys;
}

// The text field from `left` to `right`, transparent on the box, with its
// hint while empty; its text all selected when the box was asked for the
// focus. Returns whether the field lost the focus this frame.
bool search_field(ImDrawList& draw, const UiPalette& palette, find::SearchBox& box, float left, float right, float mid,
                  bool select_all, ImGuiID field_id) {
    const float field_w = std::max(right - left, 1.0f);
    const float scale = FIELD_FONT / ImGui::GetFontSize();
    ImGui::SetWindowFontScale(scale);
    const float field_h = ImGui::GetFrameHeight();
    ImGui::SetCursorScreenPos({left, mid - field_h * 0.5f});
    ImGui::SetNextItemWidth(field_w);
    ImGui::PushStyleColor(ImGuiCol_FrameBg, 0);
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, 0);
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, 0);
    ImGui::PushStyleColor(ImGuiCol_Text, ui::v4(palette.text));
    ImGui::PushStyleColor(ImGuiCol_TextDisabled, ui::v4(palette.text_disabled));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
    ImGui::InputText("##search-field", &box.text, select_all ? ImGuiInputTextFlags_AutoSelectAll : 0);
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(5);
    ImGui::SetWindowFontScale(1.0f);
    // The hint, drawn here so that it stays whole in a narrow box: it gives
    // up a little of its size rather than its end.
    if (box.text.empty() && !ImGui::IsItemActive()) {
        constexpr std::string_view HINT = words::SEARCH_HINT;
        const float pad = ImGui::GetStyle().FramePadding.x;
        const float room = field_w - 2 * pad;
        const float full = ui::text_width(FIELD_FONT, HINT);
        const float size = full > room && room > 0 ? std::max(FIELD_FONT * room / full, 10.0f) : FIELD_FONT;
        ui::text_at(draw, size, {left + pad, mid - size * 0.5f - 1}, ui::u32(palette.text_disabled), HINT);
    }
    if (select_all)
        if (ImGuiInputTextState* st = ImGui::GetInputTextState(field_id)) st->SelectAll();
    return ImGui::IsItemDeactivated();
}

}  // namespace

Command search_box(Ui& ui, const UiPalette& palette, find::SearchBox& box, float width, ImVec2 min) {
    const ImGuiID field_id = ImGui::GetID("##search-field");
    const bool had_focus = ImGui::GetActiveID() == field_id;
    ImDrawList& draw = *ImGui::GetWindowDrawList();
    const ImVec2 max{min.x + width, min.y + 36};
    const float mid = min.y + 18;
    search_frame(draw, palette, min, max, mid, had_focus);

    // From the right: the options menu "Aa", the counter, then the field.
    Row row{max.x - 6, mid, 6, true};
    options_and_counter(draw, palette, box, row, mid);

    const BoxKeys keys = box_keys(ui, had_focus);
    const bool shift = ImGui::GetIO().KeyShift;

    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID refocus_id = ImGui::GetID("##search-refocus");
    const bool refocus = storage->GetBool(refocus_id, false);
    storage->SetBool(refocus_id, false);
    const bool select_all = std::exchange(box.focus_request, false);
    if (select_all || refocus) ImGui::SetKeyboardFocusHere();
    const bool lost = search_field(draw, palette, box, min.x + 36, row.x, mid, select_all, field_id);

    Command command = C::None;
    if (keys.enter && lost) {
        command = shift ? C::FindPrevious : C::FindNext;
        storage->SetBool(refocus_id, true);
        ui.frame.request_repaint();
    }
    if (keys.escape) {
        box.stop_request = true;
        ImGui::ClearActiveID();
    }
    return command;
}

//-----------------------------------------------------------------------------
// [SECTION] The full-screen bar and its overlay
//-----------------------------------------------------------------------------

namespace {

constexpr double BAR_LINGER = 2.5;  // seconds the bar stays after the pointer rests
constexpr float BAR_TOP_ZONE = 56;  // the pointer this close to the top shows the bar
constexpr float ANIMATION_TIME = 1.0f / 12.0f;

constexpr std::string_view LEAVE = words::LEAVE_FULL_SCREEN;

// The bar's content width: its five items and the gaps between them.
float fullscreen_bar_width(const std::string& counter) {
    return 36 + 8 + ui::text_width(13, counter) + 8 + 36 + 8 + 1 + 8 +
           text_width(std::nullopt, LEAVE, 13, ButtonKind::SoftPill, 0, 32);
}

Command fullscreen_bar(const UiPalette& palette, const CommandState& state, const std::string& counter, ImVec2 origin) {
    Command chosen = C::None;
    Row row{origin.x, origin.y + 16, 8, false};
    if (icon_button(palette, Icon::ChevronLeft, ButtonKind::PlainPill, commands::is_enabled(C::PreviousPage, state),
                    commands::tooltip(C::PreviousPage), 36, 32, 16, row.place(36, 32), "##fs-previous"))
        chosen = C::PreviousPage;
    const ImVec2 at = row.place(ui::text_width(13, counter), 13);
    ui::text_at(*ImGui::GetWindowDrawList(), 13, {at.x, at.y - 1}, ui::u32(palette.text_secondary), counter);
    if (icon_button(palette, Icon::ChevronRight, ButtonKind::PlainPill, commands::is_enabled(C::NextPage, state),
                    commands::tooltip(C::NextPage), 36, 32, 16, row.place(36, 32), "##fs-next"))
        chosen = C::NextPage;
    filled_rule(palette, row.place(1, 20), 1, 20);
    const float leave_w = text_width(std::nullopt, LEAVE, 13, ButtonKind::SoftPill, 0, 32);
    if (text_button(palette, std::nullopt, LEAVE, 13, 0, 32, ButtonKind::SoftPill, true, words::LEAVE_FULL_SCREEN_TIP,
                    row.place(leave_w, 32), "##fs-leave"))
        chosen = C::FullScreen;
    return chosen;
}

}  // namespace

Command fullscreen_overlay(Ui& ui, const UiPalette& palette, const CommandState& state, FullScreenBar& bar,
                           bool screenshot_run) {
    const ImGuiIO& io = ImGui::GetIO();
    const double now = ImGui::GetTime();
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    if (io.MouseDelta.x != 0 || io.MouseDelta.y != 0) bar.last_activity = now;
    const bool pointer = ImGui::IsMousePosValid();
    const ImVec2 m = io.MousePos;
    const bool on_bar = bar.rect && pointer && m.x >= (*bar.rect)[0] && m.x <= (*bar.rect)[2] &&
                        m.y >= (*bar.rect)[1] && m.y <= (*bar.rect)[3];
    const bool wanted = on_bar || (pointer && m.y - viewport->Pos.y < BAR_TOP_ZONE) ||
                        now - bar.last_activity < BAR_LINGER || screenshot_run;
    if (bar.last_activity + BAR_LINGER > now) ui.frame.request_repaint_after(bar.last_activity + BAR_LINGER - now);

    // The fade: linear towards shown or hidden over the animation time.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID fade_id = ImGui::GetID("##full-screen-fade");
    float v = storage->GetFloat(fade_id, 0.0f);
    const float target = wanted ? 1.0f : 0.0f;
    if (screenshot_run) {
        v = target;
    } else if (v != target) {
        const float step = io.DeltaTime / ANIMATION_TIME;
        v = wanted ? std::min(v + step, 1.0f) : std::max(v - step, 0.0f);
        ui.frame.request_repaint();
    }
    storage->SetFloat(fade_id, v);
    if (v <= 0) {
        bar.rect.reset();
        return C::None;
    }

    // Sized here rather than by the toolkit's auto-resize, which hides a
    // new window for its first frame.
    const std::string counter = page_counter_text(state);
    const ImVec2 size{fullscreen_bar_width(counter) + 8, 32 + 8};
    ImGui::SetNextWindowPos({viewport->Pos.x + (viewport->Size.x - size.x) * 0.5f, viewport->Pos.y + 10});
    ImGui::SetNextWindowSize(size);
    ImGui::PushStyleVar(ImGuiStyleVar_Alpha, std::min(v, 1.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {4, 4});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 21.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ui::v4(palette.surface));
    ImGui::PushStyleColor(ImGuiCol_Border, ui::v4(palette.border));
    Command chosen = C::None;
    constexpr ImGuiWindowFlags FLAGS = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoScrollbar |
                                       ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                                       ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoMove;
    if (ImGui::Begin("##full-screen-bar", nullptr, FLAGS)) {
        ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
        const ImVec2 pos = ImGui::GetWindowPos();
        // A soft shadow under the bar: offset (0, 6), about 20 px of blur.
        ImDrawList& bg = *ImGui::GetBackgroundDrawList();
        for (int k = 0; k < 5; ++k) {
            const float spread = 4.0f * static_cast<float>(k);
            bg.AddRectFilled({pos.x - spread, pos.y + 6 - spread},
                             {pos.x + size.x + spread, pos.y + size.y + 6 + spread},
                             IM_COL32(0, 0, 0, static_cast<int>(20 * v / 5)), 21 + spread);
        }
        chosen = fullscreen_bar(palette, state, counter, ImGui::GetCursorScreenPos());
        bar.rect = std::array<float, 4>{pos.x, pos.y, pos.x + size.x, pos.y + size.y};
    }
    ImGui::End();
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar(4);
    return chosen;
}

}  // namespace folivex::reader::toolbar
