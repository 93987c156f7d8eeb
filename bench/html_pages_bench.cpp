// HTML pages converted stage by stage, beside `w3m -dump` of the same pages.
//
//   html_pages_bench [--runs N] [--fxconv PATH] [--w3m PATH] [--cuts] PAGE...
//
// For each page, three figures, each the median of N runs (default 7):
//   - the whole process: `fxconv PAGE OUT.pdb` spawned and waited for, and
//     `w3m -dump PAGE` with its output thrown away; the ratio is w3m's time
//     over ours (above 1: we are faster), MB/s is the page's bytes over ours;
//   - in this process, the file entry run with the engine's timings on: each
//     stage's milliseconds (fetch, parse, styles, walk, the driver's rest,
//     which holds the flush, the assembly and the writer, and the database);
//   - with --cuts, the first 10%, 25%, 50% and 100% of the page (cut after a
//     '>' so no tag or character is split) converted by fxconv: time per MB
//     stays flat when no stage costs more than in proportion to the size.
// An empty page's process time comes first: what every run pays to start.
// fxconv defaults to the one built beside this program; w3m to the one on
// PATH (its columns are left empty when it does not run).
#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/conv/entry.hpp"
#include "engine/timing.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using folivex::engine::TimingCategory;

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double now_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// One run of a program with its standard output and error sent to
// /dev/null: its wall time in ms, or nothing when it cannot start or fails.
std::optional<double> timed_run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const double start = now_ms();
    pid_t pid = 0;
    const int e = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (e != 0) return std::nullopt;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return std::nullopt;
    const double ms = now_ms() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return ms;
}

std::optional<double> median_run(const std::vector<std::string>& args, int runs) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        const auto ms = timed_run(args);
        if (!ms) return std::nullopt;
        t.push_back(*ms);
    }
    return median(t);
}

struct Stage {
    const char* name;
    TimingCategory category;
};
constexpr Stage STAGES[] = {
    {"fetch", TimingCategory::Fetch},   {"parse", TimingCategory::HtmlParse}, {"styles", TimingCategory::Styles},
    {"walk", TimingCategory::Walk},     {"rest", TimingCategory::Driver},     {"db", TimingCategory::Database},
};
constexpr std::size_t STAGE_COUNT = std::size(STAGES);

struct InProcess {
    double total = 0;
    double stage[STAGE_COUNT] = {};
};

// The file entry in this process, each stage's median over the runs.
std::optional<InProcess> in_process(const std::string& page, int runs) {
    std::vector<double> total;
    std::vector<double> stage[STAGE_COUNT];
    for (int i = 0; i < runs; ++i) {
        std::uint64_t before[STAGE_COUNT];
        for (std::size_t s = 0; s < STAGE_COUNT; ++s) before[s] = folivex::engine::timing_total(STAGES[s].category);
        const double start = now_ms();
        const auto r = folivex::conv::convert_file(page);
        total.push_back(now_ms() - start);
        if (!r) {
            std::fprintf(stderr, "%s: %s\n", page.c_str(), r.error().c_str());
            return std::nullopt;
        }
        for (std::size_t s = 0; s < STAGE_COUNT; ++s)
            stage[s].push_back(static_cast<double>(folivex::engine::timing_total(STAGES[s].category) - before[s]) /
                               1e6);
    }
    InProcess out;
    out.total = median(total);
    for (std::size_t s = 0; s < STAGE_COUNT; ++s) out.stage[s] = median(stage[s]);
    return out;
}

std::string cell(const std::optional<double>& v, const char* format = "{:.1f}") {
    return v ? fmt::format(fmt::runtime(format), *v) : std::string("-");
}

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The first `percent` of a page, ended after a '>' so the cut splits no tag
// and no UTF-8 sequence.
std::string cut(const std::string& page, int percent) {
    std::size_t n = page.size() * static_cast<std::size_t>(percent) / 100;
    if (n >= page.size()) return page;
    const std::size_t gt = page.rfind('>', n);
    return page.substr(0, gt == std::string::npos ? n : gt + 1);
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("FOLIVEX_TIMINGS", "1", 1);
    int runs = 7;
    bool cuts = false;
    std::string fxconv = (fs::canonical("/proc/self/exe").parent_path() / "../tests/tools/fxconv").string();
    std::string w3m = "w3m";
    std::vector<std::string> pages;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--runs") {
            runs = std::max(1, std::atoi(value().c_str()));
        } else if (a == "--fxconv") {
            fxconv = value();
        } else if (a == "--w3m") {
            w3m = value();
        } else if (a == "--cuts") {
            cuts = true;
        } else if (a.starts_with("--")) {
            std::fprintf(stderr, "usage: html_pages_bench [--runs N] [--fxconv PATH] [--w3m PATH] [--cuts] PAGE...\n");
            return 2;
        } else {
            pages.push_back(a);
        }
    }
    const fs::path dir = fs::temp_directory_path() / fmt::format("fx-html-pages-{}", ::getpid());
    fs::create_directories(dir);
    const std::string out = (dir / "out.pdb").string();

    const std::string empty = (dir / "empty.html").string();
    std::ofstream(empty) << "<html><body><p>x</p></body></html>\n";
    fmt::print("empty page: fxconv {} ms, w3m -dump {} ms (median of {})\n\n", cell(median_run({fxconv, empty, out}, runs)),
               cell(median_run({w3m, "-dump", empty}, runs)), runs);

    fmt::print("{:<28} {:>9} {:>9} {:>9} {:>7} {:>6} |", "page", "KB", "w3m ms", "ours ms", "MB/s", "ratio");
    for (const Stage& s : STAGES) fmt::print(" {:>7}", s.name);
    fmt::print(" {:>7}\n", "in-proc");
    for (const std::string& page : pages) {
        const double bytes = static_cast<double>(fs::file_size(page));
        const auto ours = median_run({fxconv, page, out}, runs);
        const auto theirs = median_run({w3m, "-dump", page}, runs);
        std::optional<double> rate, ratio;
        if (ours) rate = bytes / 1e6 / (*ours / 1e3);
        if (ours && theirs) ratio = *theirs / *ours;
        fmt::print("{:<28} {:>9.0f} {:>9} {:>9} {:>7} {:>6} |", fs::path(page).filename().string().substr(0, 28),
                   bytes / 1e3, cell(theirs), cell(ours), cell(rate), cell(ratio, "{:.2f}"));
        if (const auto in = in_process(page, runs)) {
            for (double ms : in->stage) fmt::print(" {:>7.1f}", ms);
            fmt::print(" {:>7.1f}", in->total);
        }
        fmt::print("\n");
    }

    if (cuts) {
        fmt::print("\n{:<28} {:>5} {:>9} {:>9} {:>9}\n", "cut of page", "%", "KB", "ours ms", "ms/MB");
        for (const std::string& page : pages) {
            const std::string whole = read_all(page);
            for (const int percent : {10, 25, 50, 100}) {
                const std::string part = cut(whole, percent);
                const std::string path = (dir / fmt::format("cut{}.html", percent)).string();
                std::ofstream(path, std::ios::binary).write(part.data(), static_cast<std::streamsize>(part.size()));
                const auto ms = median_run({fxconv, path, out}, runs);
                std::optional<double> per;
                if (ms) per = *ms / (static_cast<double>(part.size()) / 1e6);
                fmt::print("{:<28} {:>5} {:>9.0f} {:>9} {:>9}\n", fs::path(page).filename().string().substr(0, 28),
                           percent, static_cast<double>(part.size()) / 1e3, cell(ms), cell(per));
            }
        }
    }
    fs::remove_all(dir);
    return 0;
}
