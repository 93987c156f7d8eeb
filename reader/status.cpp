// The status bar's row: the document item, the last status message and, at
// the right end, the renderer label whose hover text names the renderer.
#include "reader/status.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <variant>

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

// The anomalies of the page shown, with the first 20 in the hover text.
void anomalies_item(const read::page::Page& page, const UiPalette& palette) {
    constexpr std::size_t SHOWN = 20;
    const auto& warnings = page.warnings;
    if (warnings.empty()) return;
    next_item();
    label(anomalies_text(warnings.size()), palette.text_disabled);
    if (!ImGui::IsItemHovered()) return;
    ImGui::BeginTooltip();
    for (std::size_t i = 0; i < std::min(SHOWN, warnings.size()); ++i)
        ImGui::TextUnformatted(warnings[i].message().c_str());
    if (warnings.size() > SHOWN)
        ImGui::TextUnformatted(fmt::format("\u2026 {} de plus", warnings.size() - SHOWN).c_str());
    ImGui::EndTooltip();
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

void status_bar_panel(const ReaderApp& app, const UiPalette& palette) {
    ImGui::AlignTextToFramePadding();
    const DocumentState& state = app.document();
    if (const auto* open = state.open()) {
        const auto name = loading::plain_file_name(open->path);
        label(name ? utf8::lossy(*name) : open->title, palette.text);
        if (ImGui::IsItemHovered()) {
            ImGui::BeginTooltip();
            ImGui::TextUnformatted(utf8::lossy(open->path.native()).c_str());
            ImGui::EndTooltip();
        }
        next_item();
        const std::string pages =
            open->page_count == 1 ? std::string("1 page") : fmt::format("{} pages", group_digits(open->page_count));
        label(fmt::format("{} \u00b7 {}", format_size(open->file_size), pages), palette.text_secondary);
        next_item();
        label(search_status_text(app.search()), palette.text_secondary);
        const auto& slot = std::get<DocumentState::Open>(state.value);
        if (const auto* entry = slot.pages.find(open->current_page))
            if (const auto* page = std::get_if<view::LaidOutPage>(entry)) anomalies_item(page->page, palette);
    } else if (const auto* failed = state.failed()) {
        label(fmt::format("\u00c9chec : {}", utf8::lossy(failed->path.native())), palette.text);
    } else {
        label("Aucun document", palette.text_secondary);
    }

    if (const auto& status = app.status_text()) {
        next_item();
        label(*status, palette.text_disabled);
    }

    // The renderer label sits at the right end of the row.
    const char* renderer = "Rendu GPU";
    const float width = ImGui::CalcTextSize(renderer).x;
    const float right = ImGui::GetWindowContentRegionMax().x;
    next_item();
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), right - width));
    label(renderer, palette.text_secondary);
    if (!app.renderer_text().empty() && ImGui::IsItemHovered()) {
        ImGui::BeginTooltip();
        ImGui::TextUnformatted(app.renderer_text().c_str());
        ImGui::EndTooltip();
    }
}

}  // namespace folivex::reader
