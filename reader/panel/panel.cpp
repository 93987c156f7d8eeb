// The side panel's drawing: tab header, clipped list of two-line rows, row
// menus and the dashed add-bookmark button.
#include "reader/panel/panel.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/base/utf8.hpp"
#include "reader/chrome/commands.hpp"
#include "reader/chrome/ui_text.hpp"
#include "reader/words.hpp"

namespace folivex::reader::sidebar {

namespace {

using ui::u32;
constexpr float LABEL_PT = 14, DETAIL_PT = 12, TAB_PT = 13, EMPTY_PT = 13;
constexpr const char* ELLIPSIS = "\u2026";

constexpr std::array<std::pair<config::PanelTab, const char*>, 3> TABS = {
    {{config::PanelTab::Signets, words::TAB_MARKS.data()},
     {config::PanelTab::Sommaire, words::TAB_CONTENTS.data()},
     {config::PanelTab::Recents, words::TAB_RECENT.data()}}};

const char* tab_word(config::PanelTab tab) {
    switch (tab) {
        case config::PanelTab::Sommaire:
            return "sommaire";
        case config::PanelTab::Recents:
            return "recents";
        default:
            return "signets";
    }
}

// Interface text at `pt` points is `pt` pixels tall per line.
float line_height(float pt) { return pt; }

// The longest prefix of `text` that fits `width` with an ellipsis after it;
// the whole text when it fits and nothing follows it (`more` false).
std::string cut_to(std::string_view text, float pt, float width, bool more = false) {
    if (!more && ui::text_width(pt, text) <= width) return std::string(text);
    const float room = width - ui::text_width(pt, ELLIPSIS);
    // A prefix's width grows with its length: bisect over byte counts and
    // step back to a character boundary, so a long label costs a few
    // measurements instead of one per character.
    const auto boundary = [&](std::size_t n) {
        while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
        return n;
    };
    std::size_t lo = 0, hi = text.size();  // prefix lo fits; hi, when below the size, does not
    if (ui::text_width(pt, text) <= room) lo = hi;
    while (hi - lo > 1) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (ui::text_width(pt, text.substr(0, mid)) <= room) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    return std::string(text.substr(0, boundary(lo))) + ELLIPSIS;
}

// The label wrapped at word boundaries on at most two lines; a line feed in
// it ends a line too. `cut` tells whether text was left out.
std::string two_lines(std::string_view text, float width, bool& cut) {
    cut = false;
    ImFont* font = ImGui::GetFont();
    const float scale = LABEL_PT / font->FontSize;
    const std::string_view para = text.substr(0, text.find('\n'));
    const char* begin = para.data();
    const char* end = para.data() + para.size();
    const char* first = font->CalcWordWrapPositionA(scale, begin, end, width);
    if (first == begin && begin < end) {  // not even one character fits: take one whole
        std::size_t i = 0;
        utf8::next_char(para, i);
        first = begin + i;
    }
    std::size_t second = static_cast<std::size_t>(first - text.data());
    if (first >= end) {
        if (para.size() == text.size()) return std::string(text);
        ++second;  // past the line feed
    } else {
        while (second < text.size() && text[second] == ' ') ++second;
    }
    std::string_view rest = text.substr(second);
    const std::size_t feed = rest.find('\n');
    const bool more = feed != std::string_view::npos;
    rest = rest.substr(0, feed);
    std::string out(text.substr(0, static_cast<std::size_t>(first - text.data())));
    if (rest.empty() && !more) return out;
    const std::string tail = cut_to(rest, LABEL_PT, width, more);
    cut = more || tail != rest;
    return out + '\n' + tail;
}

// The toolkit ends its text at a NUL: one (possible in a label read from the
// settings file) is shown as U+FFFD.
std::string without_nul(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '\0') {
            out += "\uFFFD";
        } else {
            out += c;
        }
    }
    return out;
}

void dashed_outline(ImDrawList& draw, ImVec2 a, ImVec2 b, ImU32 colour) {
    // One pattern of 4 px dashes and 3 px gaps, clockwise from the top-left
    // corner, carried across the corners.
    const ImVec2 p0{a.x + 0.5f, a.y + 0.5f}, p1{b.x - 0.5f, a.y + 0.5f}, p2{b.x - 0.5f, b.y - 0.5f},
        p3{a.x + 0.5f, b.y - 0.5f};
    const ImVec2 corners[5] = {p0, p1, p2, p3, p0};
    float phase = 0;  // distance into the 7 px period
    for (int s = 0; s < 4; ++s) {
        const ImVec2 from = corners[s], to = corners[s + 1];
        const float len = std::hypot(to.x - from.x, to.y - from.y);
        const ImVec2 dir{(to.x - from.x) / len, (to.y - from.y) / len};
        float t = 0;
        while (t < len) {
            const bool dash = phase < 4;
            const float step = std::min(len - t, dash ? 4 - phase : 7 - phase);
            if (dash)
                draw.AddLine({from.x + dir.x * t, from.y + dir.y * t},
                             {from.x + dir.x * (t + step), from.y + dir.y * (t + step)}, colour, 1.0f);
            t += step;
            phase = std::fmod(phase + step, 7.0f);
        }
    }
}

void tab_header(const UiPalette& palette, config::PanelTab shown, float w, PanelAction& action) {
    ImDrawList& draw = *ImGui::GetWindowDrawList();
    const float tab_w = std::max(1.0f, (w - 32) / 3);
    ImGui::Dummy({12, 34});
    for (const auto& [tab, label] : TABS) {
        ImGui::SameLine(0, tab == config::PanelTab::Signets ? 0 : 4);
        const ImVec2 min = ImGui::GetCursorScreenPos();
        ImGui::PushID(label);
        const bool clicked = ImGui::InvisibleButton("##tab", {tab_w, 34});
        const bool hovered = ImGui::IsItemHovered();
        ImGui::PopID();
        const ImVec2 max{min.x + tab_w, min.y + 34};
        Rgb text = palette.text_secondary;
        if (tab == shown) {
            draw.AddRectFilled(min, max, u32(palette.accent_soft), 8);
            text = palette.accent;
        } else if (hovered) {
            draw.AddRectFilled(min, max, u32(palette.background), 8);
            text = palette.text;
            ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        }
        const float tw = ui::text_width(TAB_PT, label);
        ui::text_at(draw, TAB_PT, {min.x + (tab_w - tw) / 2, min.y + (34 - TAB_PT) / 2}, u32(text), label);
        if (clicked) action.value = PanelAction::SelectTab{tab};
    }
}

// The rename field's inner margins: its text starts where the label did.
constexpr float FIELD_PAD_X = 11, FIELD_PAD_Y = 5;
float field_height() { return LABEL_PT + 2 * FIELD_PAD_Y; }

bool renaming(const std::optional<RenameState>& rename, const PanelEntry& e) {
    return rename && e.mark && *e.mark == std::pair{rename->created, rename->offset};
}

// The row of the bookmark being renamed: a one-line field that takes the
// keyboard focus in its first frame. Losing the focus ends the rename:
// Escape or a blank text cancels, anything else (Enter, a click elsewhere)
// confirms.
void rename_field(const UiPalette& palette, std::optional<RenameState>& rename, float r_width, PanelAction& action) {
    ImGui::Dummy({8, field_height()});
    ImGui::SameLine(0, 0);
    if (!rename->focus_requested) {
        ImGui::SetKeyboardFocusHere();
        rename->focus_requested = true;
    }
    ImGui::SetWindowFontScale(LABEL_PT / ImGui::GetFontSize());
    ImGui::SetNextItemWidth(r_width);
    ImGui::PushStyleColor(ImGuiCol_FrameBg, ui::v4(palette.background));
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, ui::v4(palette.background));
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, ui::v4(palette.background));
    ImGui::PushStyleColor(ImGuiCol_Border, ui::v4(palette.accent));
    ImGui::PushStyleColor(ImGuiCol_Text, ui::v4(palette.text));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 6.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, {FIELD_PAD_X, FIELD_PAD_Y});
    ImGui::InputText("##rename", &rename->text);
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor(5);
    ImGui::SetWindowFontScale(1.0f);
    if (ImGui::IsItemDeactivated()) {
        const bool escape = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
        if (auto label = confirmed_label(*rename, escape))
            action.value = PanelAction::Rename{rename->document, std::move(*label), rename->created, rename->offset};
        rename.reset();
    }
}

void row(const UiPalette& palette, config::PanelTab tab, const RowCache& cache, std::size_t i, float r_width,
         std::optional<RenameState>& rename, const config::FileIdentity* document, PanelAction& action) {
    const PanelEntry& e = cache.entries[i];
    ImGui::PushID(static_cast<int>(i));
    if (renaming(rename, e)) {
        rename_field(palette, rename, r_width, action);
        ImGui::PopID();
        return;
    }
    ImDrawList& draw = *ImGui::GetWindowDrawList();
    ImGui::Dummy({8, cache.heights[i]});
    ImGui::SameLine(0, 0);
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const bool clicked = ImGui::InvisibleButton("##row", {r_width, cache.heights[i]});
    const bool hovered = ImGui::IsItemHovered();
    const bool right = ImGui::IsItemClicked(ImGuiMouseButton_Right);
    const ImVec2 max{min.x + r_width, min.y + cache.heights[i]};
    if (e.current) {
        draw.AddRectFilled(min, max, u32(palette.accent_soft), 8);
    } else if (hovered && e.enabled) {
        draw.AddRectFilled(min, max, u32(palette.background), 8);
    }
    if (hovered && e.enabled) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    const Rgb label_colour = e.enabled ? palette.text : palette.text_disabled;
    const Rgb detail_colour = e.enabled ? palette.text_secondary : palette.text_disabled;
    ui::text_at(draw, LABEL_PT, {min.x + 12, min.y + 10}, u32(label_colour), cache.labels[i]);
    ui::text_at(draw, DETAIL_PT, {min.x + 12, min.y + 10 + cache.label_heights[i] + 2}, u32(detail_colour),
                cut_to(e.detail, DETAIL_PT, r_width - 24));
    if (hovered) {
        std::string tip;
        if (cache.cut[i]) {
            tip = e.label;
            if (!e.tooltip.empty()) tip += "\n" + e.tooltip;
        } else {
            tip = e.tooltip;
        }
        if (!tip.empty()) ImGui::SetTooltip("%s", tip.c_str());
    }
    if (clicked && e.enabled) action.value = PanelAction::Activate{i};
    if (right && tab != config::PanelTab::Sommaire) ImGui::OpenPopup("row-menu");
    // The panel draws without padding or spacing; its menu has its own.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {12, 8});
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {8, 6});
    const bool menu = ImGui::BeginPopup("row-menu");
    ImGui::PopStyleVar(2);
    if (menu) {
        if (tab == config::PanelTab::Signets) {
            // A new rename replaces one in progress.
            if (document != nullptr && e.mark && ImGui::MenuItem(words::RENAME.data()))
                rename = start_rename(*document, e);
            if (ImGui::MenuItem(words::REMOVE.data())) action.value = PanelAction::Remove{i};
        } else if (ImGui::MenuItem(words::REMOVE_FROM_LIST.data())) {
            action.value = PanelAction::Remove{i};
        }
        ImGui::EndPopup();
    }
    ImGui::PopID();
}

void add_button(const UiPalette& palette, bool can_add, float w, PanelAction& action) {
    ImDrawList& draw = *ImGui::GetWindowDrawList();
    ImGui::Dummy({12, 40});
    ImGui::SameLine(0, 0);
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 size{std::max(1.0f, w - 24), 40};
    const bool clicked = ImGui::InvisibleButton("##add-bookmark", size);
    const bool hovered = ImGui::IsItemHovered();
    const ImVec2 max{min.x + size.x, min.y + size.y};
    if (can_add && hovered) {
        draw.AddRectFilled(min, max, u32(palette.accent_soft));
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    }
    dashed_outline(draw, min, max, u32(palette.border));
    constexpr std::string_view TEXT = words::ADD_MARK_BUTTON;
    const float tw = ui::text_width(LABEL_PT, TEXT);
    ui::text_at(draw, LABEL_PT, {min.x + (size.x - tw) / 2, min.y + (size.y - LABEL_PT) / 2},
                u32(can_add ? palette.accent : palette.text_disabled), TEXT);
    if (hovered)
        ImGui::SetTooltip(
            "%s", words::fill(words::ADD_MARK_TIP, commands::shortcut_text(commands::Command::AddBookmark)).c_str());
    if (clicked && can_add) action.value = PanelAction::AddBookmarkHere{};
}

}  // namespace

void layout_rows(RowCache& cache, const std::vector<PanelEntry>& entries, float width) {
    if (cache.width == width && cache.entries == entries) return;
    // A label's lines depend only on its text and the width: when the width
    // stays, the rows whose labels did not change keep their lines (a new
    // current row or a renamed bookmark lays out one row, not all of them).
    std::unordered_map<std::string_view, std::size_t> old_rows;
    if (cache.width == width)
        for (std::size_t k = 0; k < cache.entries.size(); ++k) old_rows.try_emplace(cache.entries[k].label, k);
    std::vector<float> heights, label_heights;
    std::vector<std::string> labels;
    std::vector<bool> cut;
    heights.reserve(entries.size());
    label_heights.reserve(entries.size());
    labels.reserve(entries.size());
    cut.reserve(entries.size());
    const float text_w = std::max(1.0f, width - 24);
    for (const auto& e : entries) {
        if (const auto old = old_rows.find(e.label); old != old_rows.end()) {
            const std::size_t k = old->second;
            labels.push_back(cache.labels[k]);
            cut.push_back(cache.cut[k]);
            label_heights.push_back(cache.label_heights[k]);
            heights.push_back(cache.heights[k]);
            continue;
        }
        bool was_cut = false;
        std::string label = two_lines(without_nul(e.label), text_w, was_cut);
        const float lines = label.find('\n') == std::string::npos ? 1.0f : 2.0f;
        const float label_h = lines * line_height(LABEL_PT);
        labels.push_back(std::move(label));
        cut.push_back(was_cut);
        label_heights.push_back(label_h);
        heights.push_back(10 + label_h + 2 + line_height(DETAIL_PT) + 10);
    }
    old_rows.clear();  // its keys view the old entries
    cache.entries = entries;
    cache.width = width;
    cache.heights = std::move(heights);
    cache.label_heights = std::move(label_heights);
    cache.labels = std::move(labels);
    cache.cut = std::move(cut);
}

PanelAction side_panel(const UiPalette& palette, config::PanelTab tab, const PanelList& list, bool can_add,
                       std::optional<RenameState>& rename, const config::FileIdentity* document, RowCache& cache) {
    PanelAction action;
    // Another tab, another document or a deleted bookmark ends a rename.
    if (rename && !rename_lives(*rename, tab, document, list.entries)) rename.reset();
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {0, 0});
    const float w = ImGui::GetContentRegionAvail().x;
    ImGui::Dummy({w, 12});
    tab_header(palette, tab, w, action);
    ImGui::Dummy({w, 8});

    const float list_h = std::max(0.0f, ImGui::GetContentRegionAvail().y - 65);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, 0);
    if (ImGui::BeginChild(tab_word(tab), {w, list_h}, false)) {
        ImGui::Dummy({w, 4});
        const float r_width = std::max(1.0f, ImGui::GetContentRegionAvail().x - 16);
        layout_rows(cache, list.entries, r_width);
        if (list.entries.empty()) {
            ImGui::Dummy({20, 0});
            ImGui::SameLine(0, 0);
            ImGui::PushStyleColor(ImGuiCol_Text, ui::v4(palette.text_secondary));
            ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + std::max(1.0f, w - 40));
            ImGui::SetWindowFontScale(EMPTY_PT / ImGui::GetFont()->FontSize);
            ImGui::TextUnformatted(list.empty_text.c_str());
            ImGui::SetWindowFontScale(1.0f);
            ImGui::PopTextWrapPos();
            ImGui::PopStyleColor();
        } else {
            // Only the visible rows are drawn; the rows above and below are
            // stood in for by their heights (the renamed row's is its field's).
            const auto height = [&](std::size_t k) {
                return renaming(rename, cache.entries[k]) ? field_height() : cache.heights[k];
            };
            const float top = ImGui::GetScrollY() - ImGui::GetCursorPosY();
            const float bottom = top + list_h;
            float y = 0;
            std::size_t i = 0;
            const std::size_t n = cache.heights.size();
            while (i < n && y + height(i) + 2 < top) y += height(i++) + 2;
            if (y > 0) ImGui::Dummy({w, y});
            for (; i < n && y < bottom; ++i) {
                y += height(i) + 2;
                row(palette, tab, cache, i, r_width, rename, document, action);
                ImGui::Dummy({w, 2});
            }
            float rest = 0;
            for (; i < n; ++i) rest += height(i) + 2;
            if (rest > 0) ImGui::Dummy({w, rest});
        }
        ImGui::Dummy({w, 12});
    }
    ImGui::EndChild();
    ImGui::PopStyleColor();

    const ImVec2 rule = ImGui::GetCursorScreenPos();
    ImGui::GetWindowDrawList()->AddLine(rule, {rule.x + w, rule.y}, u32(palette.border), 1.0f);
    ImGui::Dummy({w, 1});
    ImGui::Dummy({w, 12});
    add_button(palette, can_add, w, action);
    ImGui::PopStyleVar();
    return action;
}

std::optional<float> edge_handle(ImVec2 panel_min, float width, float height) {
    // A strip 6 px wide centred on the border line.
    constexpr float HALF = 3;
    std::optional<float> dragged;
    ImGui::SetNextWindowPos({panel_min.x + width - HALF, panel_min.y});
    ImGui::SetNextWindowSize({2 * HALF, std::max(1.0f, height)});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, {1, 1});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    constexpr ImGuiWindowFlags FLAGS = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                       ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBackground |
                                       ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav;
    if (ImGui::Begin("##side-panel-edge", nullptr, FLAGS)) {
        ImGui::InvisibleButton("##edge", {2 * HALF, std::max(1.0f, height)});
        if (ImGui::IsItemHovered() || ImGui::IsItemActive()) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
        // The width follows the pointer from where the drag began, so a
        // click without a move changes nothing.
        ImGuiStorage* storage = ImGui::GetStateStorage();
        const ImGuiID start_id = ImGui::GetID("##edge-start");
        if (ImGui::IsItemActivated()) storage->SetFloat(start_id, width);
        if (ImGui::IsItemActive()) {
            const float delta = ImGui::GetMouseDragDelta(ImGuiMouseButton_Left, 0.0f).x;
            const float to = storage->GetFloat(start_id, width) + delta;
            if (to != width) dragged = to;
        }
    }
    ImGui::End();
    ImGui::PopStyleVar(3);
    return dragged;
}

}  // namespace folivex::reader::sidebar
