// The status bar's row: the document item, the last status message and, at
// the right end, the renderer label whose hover text names the renderer.
#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <variant>
#include <vector>

#include "platform/base/utf8.hpp"
#include "reader/app.hpp"
#include "reader/chrome/theme.hpp"
#include "reader/status.hpp"
#include "reader/words.hpp"

namespace folivex::reader {

namespace {

constexpr float ITEM_GAP = 16;

ImVec4 color(chrome::Rgb c) { return {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, 1.0f}; }

void label(std::string_view text, chrome::Rgb c) {
    ImGui::PushStyleColor(ImGuiCol_Text, color(c));
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
}

void next_item() { ImGui::SameLine(0.0f, ITEM_GAP); }

// The hover text of the anomalies item: the first 20 anomalies, one a line.
std::string anomalies_hover(const read::page::Page& page) {
    constexpr std::size_t SHOWN = 20;
    const auto& anomalies = page.anomalies;
    std::string out;
    for (std::size_t i = 0; i < std::min(SHOWN, anomalies.size()); ++i) {
        if (i != 0) out += '\n';
        out += anomalies[i].message();
    }
    if (anomalies.size() > SHOWN) out += words::fill(words::MORE_WARNINGS, anomalies.size() - SHOWN);
    return out;
}

// An item narrower than this is not worth showing cut.
constexpr float MIN_CUT_WIDTH = 48;

// The longest start of `text` that fits `width` with "…" after it.
std::string cut_to_width(std::string_view text, float width) {
    const float room = width - ImGui::CalcTextSize("\u2026").x;
    std::size_t lo = 0, hi = text.size();
    while (hi - lo > 1) {
        std::size_t mid = lo + (hi - lo) / 2;
        while (mid > lo && (static_cast<unsigned char>(text[mid]) & 0xC0) == 0x80) --mid;
        if (mid == lo) break;
        if (ImGui::CalcTextSize(text.data(), text.data() + mid).x <= room)
            lo = mid;
        else
            hi = mid;
    }
    return std::string(text.substr(0, lo)) + "\u2026";
}

}  // namespace

namespace {

// One item of the row: its text, its colour and its hover text.
struct StatusItem {
    std::string text;
    chrome::Rgb colour;
    std::string hover;
};

std::vector<StatusItem> status_items(const opening::DocumentState& state, const find::SearchState* search,
                                     const StatusLine& status, const settings::SettingsKeeper& keeper,
                                     const chrome::UiPalette& palette) {
    std::vector<StatusItem> items;
    if (const auto* open = state.open()) {
        const auto name = opening::plain_file_name(open->path);
        items.push_back({name ? utf8::lossy(*name) : open->title, palette.text, utf8::lossy(open->path.native())});
        const std::string pages = words::fill(words::PAGES, open->page_count, group_digits(open->page_count));
        items.push_back({fmt::format("{} \u00b7 {}", format_size(open->file_size), pages), palette.text_secondary, {}});
        items.push_back({search_status_text(search), palette.text_secondary, {}});
        const auto& slot = std::get<opening::DocumentState::Open>(state.value);
        if (const auto* entry = slot.pages.find(open->current_page))
            if (const auto* page = std::get_if<view::LaidOutPage>(entry); page && !page->page.anomalies.empty())
                items.push_back(
                    {anomalies_text(page->page.anomalies.size()), palette.text_disabled, anomalies_hover(page->page)});
    } else if (const auto* failed = state.failed()) {
        items.push_back({words::fill(words::FAILED_PATH, utf8::lossy(failed->path.native())), palette.text, {}});
    } else {
        items.push_back({std::string(words::NO_DOCUMENT), palette.text_secondary, {}});
    }
    // What the window last said, else what stands about the settings.
    if (const auto said = status.text() ? status.text() : keeper.warning() ? keeper.warning() : keeper.unread_note())
        items.push_back({*said, palette.text_disabled, {}});
    return items;
}

void hover_text(const std::string& text) {
    if (text.empty() || !ImGui::IsItemHovered()) return;
    ImGui::BeginTooltip();
    ImGui::TextUnformatted(text.c_str());
    ImGui::EndTooltip();
}

}  // namespace

void status_bar_panel(const opening::DocumentState& document, const find::SearchState* search, const StatusLine& status,
                      const settings::SettingsKeeper& settings, const chrome::UiPalette& palette) {
    ImGui::AlignTextToFramePadding();
    // The renderer label keeps its place at the right end; the items take
    // the room left of it, in order, as far as they fit.
    const char* renderer = words::GPU_RENDERING.data();
    const float renderer_w = ImGui::CalcTextSize(renderer).x;
    const float right = ImGui::GetWindowContentRegionMax().x;
    const float room_end = right - renderer_w - ITEM_GAP;
    bool first = true;
    for (const StatusItem& item : status_items(document, search, status, settings, palette)) {
        const float x = first ? ImGui::GetCursorPosX() : ImGui::GetItemRectMax().x - ImGui::GetWindowPos().x + ITEM_GAP;
        const float room = room_end - x;
        if (room < MIN_CUT_WIDTH) break;
        if (!first) next_item();
        first = false;
        const bool fits = ImGui::CalcTextSize(item.text.c_str()).x <= room;
        label(fits ? item.text : cut_to_width(item.text, room), item.colour);
        hover_text(fits || !item.hover.empty() ? item.hover : item.text);
        if (!fits) break;
    }
    if (!first) next_item();
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), right - renderer_w));
    label(renderer, palette.text_secondary);
    if (!status.renderer().empty()) hover_text(status.renderer());
}

}  // namespace folivex::reader
