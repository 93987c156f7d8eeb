// The reading area's state displays: no document, a document being opened,
// a document that cannot be opened, a document without pages, and a message
// (an unreadable page).
#include <imgui.h>

#include <algorithm>
#include <initializer_list>
#include <string_view>

#include "reader/status.hpp"
#include "reader/view/frame.hpp"
#include "reader/view/view.hpp"
#include "reader/words.hpp"

namespace folivex::reader::view {

namespace {

// Lines centred one by one, the block of them in the middle of the area.
void centred_lines(std::initializer_list<std::string_view> lines, Color32 colour) {
    const float line_h = ImGui::GetTextLineHeightWithSpacing();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const ImVec2 pos = ImGui::GetCursorPos();
    const float block = line_h * static_cast<float>(lines.size()) - ImGui::GetStyle().ItemSpacing.y;
    float y = pos.y + std::max(0.0f, (avail.y - block) / 2);
    ImGui::PushStyleColor(ImGuiCol_Text, col(colour));
    for (const std::string_view line : lines) {
        const float w = ImGui::CalcTextSize(line.data(), line.data() + line.size()).x;
        ImGui::SetCursorPos({pos.x + std::max(0.0f, (avail.x - w) / 2), y});
        ImGui::TextUnformatted(line.data(), line.data() + line.size());
        y += line_h;
    }
    ImGui::PopStyleColor();
}

template <class F>
void framed(F&& body) {
    ImGui::SetCursorPos({ImGui::GetCursorPos().x + 48, ImGui::GetCursorPos().y + 32});
    ImGui::BeginGroup();
    ImGui::PushTextWrapPos(ImGui::GetCursorPos().x + std::max(ImGui::GetContentRegionAvail().x - 48, 1.0f));
    body();
    ImGui::PopTextWrapPos();
    ImGui::EndGroup();
}

void coloured(const std::string& text, Color32 colour) {
    ImGui::PushStyleColor(ImGuiCol_Text, col(colour));
    ImGui::TextWrapped("%s", text.c_str());
    ImGui::PopStyleColor();
}

}  // namespace

void no_document_state(Color32 muted) {
    // Every kind of file the reader opens, not only its own documents.
    centred_lines({words::OPEN_A_DOCUMENT, words::WHAT_OPENS}, muted);
}

void opening_state(const std::string& name, std::uint64_t read, std::uint64_t size, Color32 muted) {
    // What opens, not the invitation to open something: the reader is busy.
    const std::string label = words::fill(words::OPENING_FILE, name);
    const std::string progress = progress_text(read, size);
    centred_lines({label, progress}, muted);
}

void cannot_open_state(const std::filesystem::path& path, const std::string& message, Color32 text, Color32 muted) {
    framed([&] {
        coloured(std::string(words::CANNOT_OPEN_DOCUMENT), text);
        ImGui::Dummy({0, 8});
        coloured(path.string(), muted);
        ImGui::Dummy({0, 4});
        coloured(message, text);
    });
}

void no_page_state(Color32 muted) {
    framed([&] { coloured(std::string(words::NO_PAGE), muted); });
}

void message_state(const std::string& message, Color32 text) {
    framed([&] { coloured(message, text); });
}

}  // namespace folivex::reader::view
