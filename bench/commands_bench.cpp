// Speed of the commands' code paths.
// - BM_CopyPage: the text export of a page of about 1 MiB of text (short
//   paragraphs, a bullet list and a 2 x 2 table every hundred paragraphs),
//   as "Copier la page" does; beside it, in the same run, copying the same
//   number of bytes with std::string (memcpy), and the ratio of the two.
//   Goal: under 10 ms.
// - BM_CommandState: the snapshot and the enabled test of all 32 commands
//   on an open document; the `allocs` counter counts operator new calls per
//   iteration. Goal: 0.
// - BM_ChromeFrame: one headless 1280 x 800 frame with the menu bar and the
//   tool bar (arg 1: with the Affichage menu open), beside an empty frame;
//   `chrome_us` is the CPU the bars add. Goal: under 500 µs.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "reader/app.hpp"
#include "reader/chrome/menus.hpp"
#include "reader/chrome/toolbar.hpp"
#include "reader/export.hpp"
#include "tests/support/files.hpp"
#include "tests/support/headless_window.hpp"
#include "tests/support/palmdb.hpp"
#include "tests/support/run_text.hpp"

// The counting operator new below is malloc's; GCC cannot see that the
// matching deletes are free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<std::uint64_t> allocations{0};
}  // namespace

void* operator new(std::size_t n) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace folivex;
using read::page::PageBlock;

// A run of `text` at `offset`, which moves past it.
read::page::TextRun run(std::string text, std::uint32_t& offset) {
    const auto r = testsupport::text_run(std::move(text), offset);
    offset = r.end;
    return r;
}

PageBlock paragraph(std::string text, std::uint32_t& offset, bool bullet = false) {
    read::page::ParagraphParts p;
    p.start = offset;
    if (bullet) p.label.kind = read::page::ListLabel::Kind::Bullet;
    p.items.push_back(run(std::move(text), offset));
    p.end = offset;
    return testsupport::kept_block(p);
}

std::vector<PageBlock> megabyte_page(std::size_t& bytes) {
    const std::string line =
        "Le lecteur affiche la page, \u00e9crit les lignes et garde la position o\u00f9 l\u2019on s\u2019est "
        "arr\u00eat\u00e9. ";
    std::vector<PageBlock> blocks;
    std::uint32_t offset = 0;
    for (int i = 0; offset < (1u << 20); ++i) {
        blocks.push_back(paragraph(line + line, offset, i % 10 == 3));
        if (i % 100 == 99) {
            auto t = std::make_shared<read::page::PageTable>();
            for (std::uint32_t c = 0; c < 4; ++c) {
                read::cells::TableCell cell;
                cell.row = c / 2;
                t->table.cells.push_back(cell);
                t->cell_blocks.emplace_back();
                t->cell_blocks.back().push_back(paragraph(" cellule ", offset));
            }
            PageBlock b;
            b.kind = PageBlock::Kind::Table;
            b.table = t;
            blocks.push_back(b);
        }
    }
    bytes = offset;
    return blocks;
}

void BM_CopyPage(benchmark::State& state) {
    std::size_t bytes = 0;
    const auto blocks = megabyte_page(bytes);
    const std::string source(bytes, 'x');
    double copy_seconds = 0, export_seconds = 0;
    std::size_t out_bytes = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        std::string text;
        for (const auto& b : blocks) reader::export_::append_block_text(text, b);
        const auto t1 = std::chrono::steady_clock::now();
        std::string plain(source);
        const auto t2 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(text.data());
        benchmark::DoNotOptimize(plain.data());
        out_bytes = text.size();
        export_seconds += std::chrono::duration<double>(t1 - t0).count();
        copy_seconds += std::chrono::duration<double>(t2 - t1).count();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["page_bytes"] = static_cast<double>(bytes);
    state.counters["text_bytes"] = static_cast<double>(out_bytes);
    state.counters["export_ms"] = export_seconds / n * 1e3;
    state.counters["memcpy_ms"] = copy_seconds / n * 1e3;
    state.counters["memcpy_ratio"] = copy_seconds / export_seconds;  // < 1: slower than memcpy
}
BENCHMARK(BM_CopyPage)->Unit(benchmark::kMillisecond);

void BM_CommandState(benchmark::State& state) {
    const testsupport::GuiContext gui;
    const auto dir = std::filesystem::temp_directory_path() / "folivex-commands-bench";
    std::filesystem::create_directories(dir);
    testsupport::PalmDocFile f;
    f.compression = 1;
    f.text.assign(200000, 'a');
    testsupport::write_file(dir / "doc.pdb", f.build());
    const std::vector<std::string> args = {"--screenshot", (dir / "o.png").string(), (dir / "doc.pdb").string()};
    {
        const auto made = testsupport::make_app(args);
        const reader::ReaderApp& app = *made;
        std::uint64_t allocs = 0;
        int enabled = 0;
        for (auto _ : state) {
            const std::uint64_t before = allocations.load(std::memory_order_relaxed);
            const auto s = app.command_state();
            for (std::uint8_t c = 0; c < reader::commands::COMMAND_COUNT; ++c)
                enabled += reader::commands::is_enabled(static_cast<reader::commands::Command>(c), s);
            allocs += allocations.load(std::memory_order_relaxed) - before;
        }
        benchmark::DoNotOptimize(enabled);
        state.counters["allocs"] = static_cast<double>(allocs) / static_cast<double>(state.iterations());
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_CommandState);

double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void BM_ChromeFrame(benchmark::State& state) {
    const testsupport::GuiContext gui;
    testsupport::HeadlessFrame frame;
    reader::toolbar::Ui ui{frame};
    const reader::UiPalette palette = reader::UiPalette::build(false);
    reader::commands::CommandState s;
    s.open = s.slot_used = true;
    s.page = 3;
    s.page_count = 120;
    s.percent = 42;
    reader::find::SearchBox box;
    std::vector<std::filesystem::path> recent = {"/home/lecteur/livres/un.pdb", "/home/lecteur/deux.pdb"};
    std::optional<std::uint8_t> open_menu;
    if (state.range(0) == 1) open_menu = 3;
    constexpr ImGuiWindowFlags FLAGS = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                       ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollbar |
                                       ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoBringToFrontOnFocus;
    const auto draw_frame = [&](bool chrome) {
        ImGui::NewFrame();
        if (chrome) {
            reader::menus::MenuChoice choice;
            ImGui::SetNextWindowPos({0, 0});
            ImGui::SetNextWindowSize({1280, 27});
            if (ImGui::Begin("##menu-bar", nullptr, FLAGS | ImGuiWindowFlags_MenuBar))
                reader::menus::top_panel(choice, palette, s, recent, open_menu);
            ImGui::End();
            ImGui::SetNextWindowPos({0, 27});
            ImGui::SetNextWindowSize({1280, 60});
            if (ImGui::Begin("##tool-bar", nullptr, FLAGS)) reader::toolbar::toolbar_panel(ui, palette, s, box, choice);
            ImGui::End();
        }
        ImGui::Render();
    };
    for (int i = 0; i < 3; ++i) draw_frame(true);  // windows created, the menu opened
    const int vertices = ImGui::GetDrawData()->TotalVtxCount;
    double chrome = 0, empty = 0;
    for (auto _ : state) {
        const double t0 = cpu_seconds();
        draw_frame(true);
        chrome += cpu_seconds() - t0;
    }
    // The same number of frames without the bars, after them.
    for (benchmark::IterationCount i = 0; i < state.iterations(); ++i) {
        const double t0 = cpu_seconds();
        draw_frame(false);
        empty += cpu_seconds() - t0;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["frame_us"] = chrome / n * 1e6;
    state.counters["empty_frame_us"] = empty / n * 1e6;
    state.counters["chrome_us"] = (chrome - empty) / n * 1e6;
    state.counters["vertices"] = vertices;
}
BENCHMARK(BM_ChromeFrame)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
