// The status bar's row: the document item, the last status message and, at
// the right end, the renderer label whose hover text names the renderer.
#include "reader/status.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <variant>
#include <vector>

#include "platform/base/utf8.hpp"
#include "reader/app.hpp"
#include "reader/theme.hpp"

namespace folivex::reader {

namespace {

constexpr float ITEM_GAP = 16;

ImVec4 color(Rgb c) { return {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, 1.0f}; }

void label(std::string_view text, Rgb c) {
    ImGui::PushStyleColor(ImGuiCol_Text, color(c));
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
}

void next_item() { ImGui::SameLine(0.0f, ITEM_GAP); }

// The hover text of the anomalies item: the first 20 warnings, one a line.
std::string anomalies_hover(const read::page::Page& page) {
    constexpr std::size_t SHOWN = 20;
    const auto& warnings = page.warnings;
    std::string out;
    for (std::size_t i = 0; i < std::min(SHOWN, warnings.size()); ++i) {
        if (i != 0) out += '\n';
        out += warnings[i].message();
    }
    if (warnings.size() > SHOWN) out += fmt::format("\n\u2026 {} de plus", warnings.size() - SHOWN);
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

// A byte count in the decimal unit format_size shows it in.
struct ScaledSize {
    double value;
    std::string_view unit;
};

ScaledSize scaled_size(std::uint64_t bytes) {
    if (bytes < 1000) return {static_cast<double>(bytes), "o"};
    double v = static_cast<double>(bytes) / 1000.0;
    std::string_view unit = "Ko";
    if (v >= 1000) {
        v /= 1000;
        unit = "Mo";
    }
    if (v >= 1000) {
        v /= 1000;
        unit = "Go";
    }
    return {v, unit};
}

// A scaled size's number: whole from 10 on (halves away from zero), else
// with one decimal; bytes are always whole.
std::string size_number(double v, std::string_view unit) {
    if (unit == "o" || v >= 10) return fmt::format("{:.0f}", std::round(v));
    return decimal_text(v, 1);
}

}  // namespace

std::string decimal_text(double value, int decimals) {
    std::string text = fmt::format("{:.{}f}", value, std::max(decimals, 0));
    std::replace(text.begin(), text.end(), '.', ',');
    return text;
}

std::string format_size(std::uint64_t bytes) {
    const auto [v, unit] = scaled_size(bytes);
    return fmt::format("{} {}", size_number(v, unit), unit);
}

std::string group_digits(std::uint64_t value) {
    const std::string digits = std::to_string(value);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i != 0 && (digits.size() - i) % 3 == 0) out += "\u202f";
        out += digits[i];
    }
    return out;
}

std::string progress_text(std::uint64_t read, std::uint64_t size) {
    const auto [total, unit] = scaled_size(size);
    // The bytes read in the file size's unit, so the two numbers compare.
    const double ratio = size == 0 ? 0.0 : total / static_cast<double>(size);
    const double done = unit == "o" ? static_cast<double>(read) : static_cast<double>(read) * ratio;
    // Both numbers to the precision of the size.
    const std::string read_text = total >= 10 ? size_number(std::min(done, total), "o") : size_number(done, unit);
    return fmt::format("{} / {} {}", read_text, size_number(total, unit), unit);
}

std::string search_status_text(const find::SearchState* search) {
    if (search == nullptr) return "Recherche : aucune";
    const auto& s = *search;
    std::string count;
    if (s.capped) {
        count = fmt::format("plus de {} r\u00e9sultats", group_digits(s.total_hits));
    } else if (s.total_hits == 1) {
        count = "1 r\u00e9sultat";
    } else {
        count = fmt::format("{} r\u00e9sultats", group_digits(s.total_hits));
    }
    std::string state;
    if (s.stopped) {
        state = "annul\u00e9e";
    } else if (s.capped) {
        state = "arr\u00eat\u00e9e";
    } else if (s.live_threads == 0) {
        state = s.first_error ? fmt::format("termin\u00e9e, erreur : {}", *s.first_error) : "termin\u00e9e";
    } else {
        std::uint64_t done = 0, units = 0;
        for (const auto& c : s.chunks) {
            done += c.progress;
            units += c.units;
        }
        // Rounded to the nearest whole number, halves to even.
        const double percent =
            units == 0 ? 100.0 : std::nearbyint(100.0 * static_cast<double>(done) / static_cast<double>(units));
        state = fmt::format("en cours {:.0f} %", percent);
    }
    return fmt::format("Recherche : {}, {}", count, state);
}

std::string anomalies_text(std::size_t warnings) {
    if (warnings == 0) return {};
    if (warnings == 1) return "1 anomalie dans la page";
    return fmt::format("{} anomalies dans la page", warnings);
}

std::string warnings_status_text(std::span<const std::string> warnings) {
    std::size_t left_out = 0;
    for (const auto& w : warnings) {
        std::string_view text = w;
        if (text.starts_with("warning: ")) text.remove_prefix(9);
        if (text.starts_with("left out: ")) ++left_out;
    }
    const std::size_t other = warnings.size() - left_out;
    std::string out;
    if (left_out == 1) out = "1 \u00e9l\u00e9ment laiss\u00e9 de c\u00f4t\u00e9";
    if (left_out > 1) out = fmt::format("{} \u00e9l\u00e9ments laiss\u00e9s de c\u00f4t\u00e9", group_digits(left_out));
    if (other > 0 && !out.empty()) out += ", ";
    if (other == 1) out += "1 avertissement de conversion";
    if (other > 1) out += fmt::format("{} avertissements de conversion", group_digits(other));
    if (!out.empty()) out += " (voir le journal)";
    return out;
}

namespace {

// One item of the row: its text, its colour and its hover text.
struct StatusItem {
    std::string text;
    Rgb colour;
    std::string hover;
};

std::vector<StatusItem> status_items(const ReaderApp& app, const UiPalette& palette) {
    std::vector<StatusItem> items;
    const DocumentState& state = app.document();
    if (const auto* open = state.open()) {
        const auto name = loading::plain_file_name(open->path);
        items.push_back({name ? utf8::lossy(*name) : open->title, palette.text, utf8::lossy(open->path.native())});
        const std::string pages =
            open->page_count == 1 ? std::string("1 page") : fmt::format("{} pages", group_digits(open->page_count));
        items.push_back({fmt::format("{} \u00b7 {}", format_size(open->file_size), pages), palette.text_secondary, {}});
        items.push_back({search_status_text(app.search()), palette.text_secondary, {}});
        const auto& slot = std::get<DocumentState::Open>(state.value);
        if (const auto* entry = slot.pages.find(open->current_page))
            if (const auto* page = std::get_if<view::LaidOutPage>(entry); page && !page->page.warnings.empty())
                items.push_back(
                    {anomalies_text(page->page.warnings.size()), palette.text_disabled, anomalies_hover(page->page)});
    } else if (const auto* failed = state.failed()) {
        items.push_back({fmt::format("\u00c9chec : {}", utf8::lossy(failed->path.native())), palette.text, {}});
    } else {
        items.push_back({"Aucun document", palette.text_secondary, {}});
    }
    if (const auto& status = app.status_text() ? app.status_text() : app.settings_warning())
        items.push_back({*status, palette.text_disabled, {}});
    return items;
}

void hover_text(const std::string& text) {
    if (text.empty() || !ImGui::IsItemHovered()) return;
    ImGui::BeginTooltip();
    ImGui::TextUnformatted(text.c_str());
    ImGui::EndTooltip();
}

}  // namespace

void status_bar_panel(const ReaderApp& app, const UiPalette& palette) {
    ImGui::AlignTextToFramePadding();
    // The renderer label keeps its place at the right end; the items take
    // the room left of it, in order, as far as they fit.
    const char* renderer = "Rendu GPU";
    const float renderer_w = ImGui::CalcTextSize(renderer).x;
    const float right = ImGui::GetWindowContentRegionMax().x;
    const float room_end = right - renderer_w - ITEM_GAP;
    bool first = true;
    for (const StatusItem& item : status_items(app, palette)) {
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
    if (!app.renderer_text().empty()) hover_text(app.renderer_text());
}

}  // namespace folivex::reader
