// The side panel with 1,000 bookmarks of the open document (a 2 MiB PalmDoc
// of 33 pages in paragraphs of five sentences, the marks spread over it,
// labels of one line, two lines, and more than two that are cut), in a GUI
// context without a window.
// - BM_PanelFrame: the panel's part of one frame as the frame update runs
//   it: the rows of the Signets tab from the window's state
//   (`panel::panel_entries` over the marks, the reading position, the
//   page of each mark) and the panel drawn in its 280-point strip, the list
//   through its clipper (`panel::side_panel`). change:0, nothing moved
//   since the last frame; change:1, the reading position moves to another
//   bookmark every frame, so the current row changes and the row heights
//   are laid out again (the cost of one change). The goal: under 1 ms.
// - BM_WindowFrame: the whole frame of the window (everything before the
//   renderer), the panel hidden (panel:0) or shown (panel:1), for the
//   panel's share of a frame.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <imgui.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bench/scratch.hpp"
#include "reader/panel/panel.hpp"
#include "tests/support/files.hpp"
#include "tests/support/headless_window.hpp"
#include "tests/support/palmdb.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using folivex::reader::ReaderApp;
namespace settings = folivex::reader::settings;
namespace panel = folivex::reader::panel;

constexpr std::size_t MARKS = 1000;
constexpr std::size_t TEXT_BYTES = 2u << 20;

struct Files {
    fs::path folder, document, shown, hidden;
};

const Files& files() {
    static const Files f = [] {
        Files f;
        f.folder = folivex::bench::scratch_folder("panel-bench");
        folivex::testsupport::PalmDocFile pd;
        pd.name = "Signets";
        pd.compression = 1;
        const char* sentence = "La baleine blanche nage dans la mer du Nord avec les autres poissons. ";
        for (int n = 1; pd.text.size() < TEXT_BYTES; ++n) pd.text += n % 6 == 0 ? "\n" : sentence;
        f.document = f.folder / "book.pdb";
        folivex::testsupport::write_file(f.document, pd.build());

        const auto id = folivex::reader::opening::file_identity(f.document);
        settings::Settings s;
        if (id) {
            settings::DocRecord record{id->path, id->size, id->mtime, 0, {}};
            const char* labels[] = {"Chapitre {}", "La baleine blanche, passage {}",
                                    "Note {} : la baleine blanche nage dans la mer du Nord avec les autres poissons, "
                                    "loin des côtes et des navires qui la cherchent depuis des années"};
            for (std::size_t i = 0; i < MARKS; ++i)
                record.marks.push_back({fmt::format(fmt::runtime(labels[i % 3]), i + 1), 1'709'251'200 + i * 3600,
                                        static_cast<std::uint32_t>(i * (TEXT_BYTES / MARKS))});
            s.documents.push_back(std::move(record));
        }
        f.shown = f.folder / "shown.txt";
        (void)settings::write_settings(f.shown, s);
        s.panel_shown = false;
        f.hidden = f.folder / "hidden.txt";
        (void)settings::write_settings(f.hidden, s);
        return f;
    }();
    return f;
}

// The window with the book open and its marks loaded; no app otherwise.
struct Window : folivex::testsupport::OpenWindow {
    explicit Window(const fs::path& settings)
        : OpenWindow({"--settings", settings.string(), "--page", "0", files().document.string()}) {
        if (app && app->places().current_bookmarks().size() != MARKS) app.reset();
    }
};

// The strip the window gives the panel on the left, 280 points wide.
template <typename Body>
void left_strip(const folivex::reader::chrome::UiPalette& palette, Body&& body) {
    constexpr ImGuiWindowFlags FLAGS = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                       ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                       ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav |
                                       ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
    ImGui::SetNextWindowPos({0, 70});
    ImGui::SetNextWindowSize({280, 700});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(palette.surface.r / 255.0f, palette.surface.g / 255.0f,
                                                    palette.surface.b / 255.0f, 1));
    if (ImGui::Begin("##side-panel", nullptr, FLAGS)) body();
    ImGui::End();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar();
}

void BM_PanelFrame(benchmark::State& state) {
    const bool change = state.range(0) != 0;
    static Window w(files().shown);
    if (!w.app) {
        state.SkipWithError("the document or its bookmarks did not open");
        return;
    }
    ReaderApp& app = *w.app;
    const auto* open = app.opening().document().open();
    const auto palette = folivex::reader::chrome::UiPalette::build(false);
    const std::map<fs::path, panel::ProbeAnswer> probes;
    panel::RowCache cache;
    std::optional<panel::RenameState> rename;
    std::size_t rows = 0, frames = 0;
    for (auto _ : state) {
        ImGui::NewFrame();
        const auto start = Clock::now();
        const auto marks = app.places().current_bookmarks();
        panel::PanelInputs in;
        in.tab = settings::PanelTab::Signets;
        in.document = open->document.get();
        in.document_path = fs::absolute(open->path);
        in.page_count = open->page_count;
        in.position = app.places().current_position()->second;
        // A position on another bookmark in every frame: another row is current.
        if (change) in.position = marks[(++frames % 2) * 500].offset;
        in.marks = marks;
        in.recent = app.settings_keeper().values().recent;
        in.probes = &probes;
        const panel::PanelList list = panel::panel_entries(in);
        left_strip(palette, [&] {
            panel::side_panel(palette, in.tab, list, true, rename, open->identity ? &*open->identity : nullptr, cache);
        });
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        ImGui::Render();
        rows = list.entries.size();
    }
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_PanelFrame)->Arg(0)->Arg(1)->ArgName("change")->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_WindowFrame(benchmark::State& state) {
    static Window hidden(files().hidden), shown(files().shown);
    Window& w = state.range(0) != 0 ? shown : hidden;
    if (!w.app) {
        state.SkipWithError("the document or its bookmarks did not open");
        return;
    }
    for (auto _ : state) {
        const auto d = folivex::testsupport::run_frame(*w.app, w.frame);
        state.SetIterationTime(std::chrono::duration<double>(d).count());
    }
}
BENCHMARK(BM_WindowFrame)->Arg(0)->Arg(1)->ArgName("panel")->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { folivex::bench::run_and_leave(argc, argv); }
