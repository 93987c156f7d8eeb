// Wall time of a screenshot run of the empty window (goal: under 2 s), next
// to the cost of starting the virtual X server alone with `true`, so the
// reader's own share can be read off. Needs xvfb-run; skipped without it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

const std::string XVFB = "xvfb-run -a -s '-screen 0 1920x1080x24' ";

fs::path reader_binary() {
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "reader/folivex-reader";
}

void run(benchmark::State& state, const std::string& command) {
    if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) {
        state.SkipWithError("xvfb-run is not installed");
        return;
    }
    const fs::path home = fs::temp_directory_path() / ("folivex-bench-" + std::to_string(::getpid()));
    fs::create_directories(home);
    const std::string cmd = "env HOME='" + home.string() + "' " + XVFB + command + " >/dev/null 2>&1";
    for (auto _ : state) {
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("the command failed");
    }
    fs::remove_all(home);
}

void BM_XvfbAlone(benchmark::State& state) { run(state, "true"); }

void BM_ScreenshotOfTheEmptyWindow(benchmark::State& state) {
    const fs::path out = fs::temp_directory_path() / ("folivex-bench-" + std::to_string(::getpid()) + ".png");
    run(state, "'" + reader_binary().string() + "' --screenshot '" + out.string() + "'");
    fs::remove(out);
}

BENCHMARK(BM_XvfbAlone)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScreenshotOfTheEmptyWindow)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
