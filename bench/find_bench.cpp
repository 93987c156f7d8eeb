// The find command as the window runs it: `ReaderApp::start_search` on the
// open document, the workers on every processor (at most 8), and meanwhile
// the UI thread's frames at 60 per second, each taking the results, writing
// the counter, refreshing the page's highlights and drawing the window (all
// of the frame but the renderer's own work).
// - BM_SearchWhileDrawing: a 64 MiB text ("ordinateur" two words in 25) as a
//   PalmDoc held in memory and as an iSilo document of coded UTF-8 records
//   (decoding included; a block per paragraph), case kept (beside `LC_ALL=C grep -c -F`) and
//   ignored (beside `grep -c -F -i`), grep spawned on the same text in a
//   file, median of 5. The time is the search's own, as its summary line
//   gives it (ui_seen_ms: until the frame that took the end); worst_frame_ms
//   is the longest frame from the start to the frame after that one (the
//   goal: 16 ms at most), worst_frame_cpu_ms the longest in the UI thread's
//   CPU time (on a loaded machine the workers and other processes delay the
//   UI thread: wall time then says more about the load than the frame),
//   worst_gap_ms the longest time between two frame starts. Each row's label
//   is the last summary line the search logged.
// - BM_SmallSearch: a 6 KB PalmDoc, one chunk, one thread: the search's own
//   time beside the time until the next frame took its end.
// - BM_FindNext: "Rechercher le suivant" / "précédent" among the 1,000,000
//   hits of 1,000,001 "x" (the search capped), from hit to hit; the time is
//   the command alone (the goal: under 1 ms), frame_ms the frame after it,
//   which scrolls to the hit and paints the page's highlights.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/french_text.hpp"
#include "bench/scratch.hpp"
#include "platform/base/log.hpp"
#include "tests/support/files.hpp"
#include "tests/support/headless_window.hpp"
#include "tests/support/isilo_pages.hpp"
#include "tests/support/palmdb.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using folivex::reader::ReaderApp;

constexpr std::size_t TEXT_BYTES = folivex::bench::FRENCH_TEXT_BYTES;
constexpr const char* PATTERN = "ordinateur";
constexpr auto FRAME_PERIOD = std::chrono::microseconds(16'667);

enum Doc { PALMDOC, ISILO };

// Page starts about every 60 KB, after a space.
std::vector<std::uint32_t> page_starts(const std::string& text) {
    std::vector<std::uint32_t> starts{0};
    for (std::size_t at = 60'000; at < text.size(); at += 60'000) {
        const std::size_t space = text.find(' ', at);
        if (space == std::string::npos) break;
        starts.push_back(static_cast<std::uint32_t>(space + 1));
        at = space + 1;
    }
    return starts;
}

// Median wall milliseconds of five runs of `LC_ALL=C grep -c -F [-i] -e PATTERN file`; 0 when grep fails.
double grep_ms(const fs::path& file, bool fold) {
    std::vector<std::string> env{"LC_ALL=C"};
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "LC_ALL=", 7) != 0) env.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args{"grep", "-c", "-F"};
    if (fold) args.emplace_back("-i");
    args.insert(args.end(), {"-e", PATTERN, file.string()});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<double> runs;
    for (int i = 0; i < 5; ++i) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        const auto start = Clock::now();
        pid_t pid;
        const int spawned = posix_spawnp(&pid, "grep", &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) return 0;
        int status = 0;
        if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) > 1) return 0;
        runs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(runs.begin(), runs.end());
    return runs[2];
}

struct Files {
    fs::path folder, text, docs[2], small, xs, log;
    std::map<bool, double> grep;  // by fold
};

const Files& files() {
    static const Files f = [] {
        Files f;
        f.folder = folivex::bench::scratch_folder("find-bench");
        const std::string text = folivex::bench::french_text();
        f.text = f.folder / "text.txt";
        std::ofstream(f.text, std::ios::binary) << text;

        folivex::testsupport::PalmDocFile pd;
        pd.name = "Texte";
        pd.compression = 1;
        pd.text = text;
        f.docs[PALMDOC] = f.folder / "text.pdb";
        folivex::testsupport::write_file(f.docs[PALMDOC], pd.build());

        folivex::testsupport::PageDocSpec is;
        is.text = text;
        is.charset_number = 106;
        is.encoding_flags = 0x0008;
        is.page_starts = page_starts(text);
        // A block per paragraph, as a converted text has.
        is.blocks.emplace_back(0, 0);
        for (std::size_t at = text.find('\n'); at != std::string::npos && at + 1 < text.size();
             at = text.find('\n', at + 1))
            is.blocks.emplace_back(static_cast<std::uint32_t>(at + 1), 0);
        f.docs[ISILO] = f.folder / "text-isilo.pdb";
        folivex::testsupport::write_file(f.docs[ISILO], is.build());

        folivex::testsupport::PalmDocFile small;
        small.name = "Petit";
        small.compression = 1;
        while (small.text.size() < 6000) small.text += "la baleine blanche nage dans la mer du nord ";
        f.small = f.folder / "small.pdb";
        folivex::testsupport::write_file(f.small, small.build());

        folivex::testsupport::PalmDocFile xs;
        xs.name = "Des x";
        xs.compression = 1;
        xs.text.assign(1'000'001, 'x');
        f.xs = f.folder / "xs.pdb";
        folivex::testsupport::write_file(f.xs, xs.build());

        for (const bool fold : {false, true}) f.grep[fold] = grep_ms(f.text, fold);
        f.log = f.folder / "folivex-reader.log";
        folivex::logfile::set_log_path(f.log.string());
        return f;
    }();
    return f;
}

// The last line of the log that starts with `prefix`, without its time stamp.
std::string last_log_line(const std::string& prefix) {
    std::ifstream in(files().log);
    std::string line, found;
    while (std::getline(in, line)) {
        const auto at = line.find("] ");
        if (at != std::string::npos && line.compare(at + 2, prefix.size(), prefix) == 0) found = line.substr(at + 2);
    }
    return found;
}

// The window with `document` open on its first page, laid out.
struct Window : folivex::testsupport::OpenWindow {
    explicit Window(const fs::path& document)
        : OpenWindow({"--settings", (files().folder / "settings.txt").string(), "--page", "0", document.string()}) {}
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// CPU time of the calling thread.
Clock::duration thread_cpu() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

struct SearchRun {
    Clock::duration own{}, seen{}, worst_frame{}, worst_frame_cpu{}, worst_gap{};
    std::uint64_t frames = 0, hits = 0, threads = 0;
};

// A new search started in a frame, then frames every 16.7 ms until one took
// its end, and the frame after it.
SearchRun search_while_drawing(Window& w, const std::string& query, bool match_case) {
    ReaderApp& app = *w.app;
    app.search().box().text = query;
    app.search().box().options = {match_case, false};
    app.search().reset();
    SearchRun run;
    const auto t0 = Clock::now();
    auto frame_start = t0;
    std::optional<Clock::time_point> previous;
    bool first = true, seen = false;
    while (true) {
        if (previous) run.worst_gap = std::max(run.worst_gap, frame_start - *previous);
        previous = frame_start;
        const auto cpu0 = thread_cpu();
        const auto d = first ? folivex::testsupport::run_frame(app, w.frame, {}, [&] { app.search().start(0); })
                             : folivex::testsupport::run_frame(app, w.frame);
        first = false;
        run.worst_frame = std::max(run.worst_frame, d);
        const auto cpu = thread_cpu() - cpu0;
        run.worst_frame_cpu = std::max(run.worst_frame_cpu, cpu);
        ++run.frames;
        if (seen) break;
        const auto* s = app.search().state();
        if (s == nullptr) break;
        if (s->finished() && s->elapsed) {
            seen = true;
            run.seen = frame_start - t0;
            run.own = *s->elapsed;
            run.hits = s->total_hits;
            run.threads = s->thread_count;
        }
        frame_start += FRAME_PERIOD;
        std::this_thread::sleep_until(frame_start);
        frame_start = std::max(frame_start, Clock::now());
    }
    return run;
}

void BM_SearchWhileDrawing(benchmark::State& state) {
    const Doc doc = static_cast<Doc>(state.range(0));
    const bool fold = state.range(1) != 0;
    Window w(files().docs[doc]);
    if (!w.app) {
        state.SkipWithError("the document did not open");
        return;
    }
    SearchRun worst;
    double own = 0, seen = 0;
    for (auto _ : state) {
        const SearchRun r = search_while_drawing(w, PATTERN, !fold);
        state.SetIterationTime(std::chrono::duration<double>(r.own).count());
        own += ms(r.own);
        seen += ms(r.seen);
        worst.worst_frame = std::max(worst.worst_frame, r.worst_frame);
        worst.worst_frame_cpu = std::max(worst.worst_frame_cpu, r.worst_frame_cpu);
        worst.worst_gap = std::max(worst.worst_gap, r.worst_gap);
        worst.frames += r.frames;
        worst.hits = r.hits;
        worst.threads = r.threads;
    }
    const double n = static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * TEXT_BYTES));
    state.counters["threads"] = static_cast<double>(worst.threads);
    state.counters["hits"] = static_cast<double>(worst.hits);
    state.counters["ui_seen_ms"] = seen / n;
    state.counters["frames"] = static_cast<double>(worst.frames) / n;
    state.counters["worst_frame_ms"] = ms(worst.worst_frame);
    state.counters["worst_frame_cpu_ms"] = ms(worst.worst_frame_cpu);
    state.counters["worst_gap_ms"] = ms(worst.worst_gap);
    const double grep = files().grep.at(fold);
    state.counters["grep_MB_per_s"] = grep > 0 ? static_cast<double>(TEXT_BYTES) / grep / 1e3 : 0;
    state.counters["grep_ratio"] = grep / (own / n);  // above 1: faster than grep
    state.SetLabel(last_log_line("find \u00ab"));
}
BENCHMARK(BM_SearchWhileDrawing)
    ->ArgsProduct({{PALMDOC, ISILO}, {0, 1}})
    ->ArgNames({"doc", "fold"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

void BM_SmallSearch(benchmark::State& state) {
    Window w(files().small);
    if (!w.app) {
        state.SkipWithError("the document did not open");
        return;
    }
    double seen = 0;
    for (auto _ : state) {
        const SearchRun r = search_while_drawing(w, "baleine", false);
        state.SetIterationTime(std::chrono::duration<double>(r.own).count());
        seen += ms(r.seen);
    }
    state.counters["ui_seen_ms"] = seen / static_cast<double>(state.iterations());
    state.SetLabel(last_log_line("find \u00ab"));
}
BENCHMARK(BM_SmallSearch)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);

void BM_FindNext(benchmark::State& state) {
    const auto direction = static_cast<std::uint8_t>(state.range(0));
    static Window w(files().xs);
    if (!w.app) {
        state.SkipWithError("the document did not open");
        return;
    }
    ReaderApp& app = *w.app;
    if (app.search().state() == nullptr) search_while_drawing(w, "x", false);
    if (app.search().state() == nullptr || app.search().state()->total_hits != 1'000'000) {
        state.SkipWithError("the search did not store 1,000,000 hits");
        return;
    }
    Clock::duration frames{};
    for (auto _ : state) {
        const auto start = Clock::now();
        app.search().start(direction);
        const auto step = Clock::now() - start;
        state.SetIterationTime(std::chrono::duration<double>(step).count());
        frames += folivex::testsupport::run_frame(app, w.frame);
    }
    state.counters["frame_ms"] = ms(frames) / static_cast<double>(state.iterations());
    state.SetLabel(app.search().box().counter);
}
// 0: Rechercher le suivant, 1: Rechercher le précédent.
// A fixed count: the frame after each step is not part of the time measured.
BENCHMARK(BM_FindNext)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("back")
    ->UseManualTime()
    ->Iterations(300)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { folivex::bench::run_and_leave(argc, argv); }
