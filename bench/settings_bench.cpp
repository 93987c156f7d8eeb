// Saving the settings of a window whose file holds 1 MiB: 500 documents with
// their reading positions and 30 bookmarks each, ten recent files.
// - BM_SaveSettings: the theme toggled, then `ReaderApp::save_settings` as
//   the deadline runs it: the file read again and parsed, the window's
//   change merged in, the whole written to a temporary file, flushed to the
//   disk and renamed over the old one. The goal: under 50 ms.
// - BM_ReadSettings and BM_WriteSettings: the reading and the writing alone,
//   for their shares of a save.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "bench/scratch.hpp"
#include "reader/settings/config.hpp"
#include "tests/support/headless_window.hpp"

namespace {

namespace fs = std::filesystem;
namespace settings = folivex::reader::settings;

struct Files {
    fs::path folder, settings;
    settings::Settings contents;
    std::uintmax_t bytes = 0;
};

const Files& files() {
    static const Files f = [] {
        Files f;
        f.folder = folivex::bench::scratch_folder("settings-bench");
        settings::Settings& s = f.contents;
        for (int i = 0; i < 10; ++i) s.recent.push_back(f.folder / fmt::format("récents/livre {}.pdb", i));
        for (std::uint32_t d = 0; d < settings::KEPT_DOCUMENTS; ++d) {
            settings::DocRecord r{f.folder / fmt::format("bibliothèque/tome {:03}/document.pdb", d),
                                100'000 + d * 977,
                                1'709'251'200 + d,
                                d * 4096,
                                {}};
            for (std::uint32_t m = 0; m < 30; ++m)
                r.marks.push_back({fmt::format("Chapitre {} : la baleine blanche « {} »", m + 1, d),
                                   1'709'251'200 + m * 60, m * 10'000});
            s.documents.push_back(std::move(r));
        }
        f.settings = f.folder / "settings.txt";
        (void)settings::write_settings(f.settings, s);
        std::error_code ec;
        f.bytes = fs::file_size(f.settings, ec);
        return f;
    }();
    return f;
}

void BM_SaveSettings(benchmark::State& state) {
    folivex::testsupport::process_gui();
    auto app = folivex::testsupport::make_app({"--settings", files().settings.string()});
    if (!app || app->settings_keeper().values().documents.size() != settings::KEPT_DOCUMENTS) {
        state.SkipWithError("the settings did not load");
        return;
    }
    for (auto _ : state) {
        app->reading().toggle_theme();
        app->places().save(app->reading().look());
        if (app->settings_keeper().save_pending()) state.SkipWithError("the save failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * files().bytes));
    state.counters["file_MiB"] = static_cast<double>(files().bytes) / (1 << 20);
}
BENCHMARK(BM_SaveSettings)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadSettings(benchmark::State& state) {
    for (auto _ : state) {
        auto read = settings::read_settings(files().settings);
        if (!read || !*read) state.SkipWithError("the settings did not read");
        benchmark::DoNotOptimize(read);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * files().bytes));
}
BENCHMARK(BM_ReadSettings)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WriteSettings(benchmark::State& state) {
    const fs::path other = files().folder / "written.txt";
    for (auto _ : state)
        if (!settings::write_settings(other, files().contents)) state.SkipWithError("the settings were not written");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * files().bytes));
}
BENCHMARK(BM_WriteSettings)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { folivex::bench::run_and_leave(argc, argv); }
