// HTML pages converted stage by stage, beside `w3m -dump` of the same pages.
//
//   html_pages_bench [--runs N] [--fxconv PATH] [--before PATH] [--w3m PATH] [--cuts] [--link-index]
//                    PAGE...
//
// For each page, three figures, each the fastest of N runs (default 7):
//   - the whole process: `fxconv PAGE OUT.pdb` spawned and waited for, and
//     `w3m -dump PAGE` with its output thrown away; the ratio is w3m's time
//     over ours (above 1: we are faster), MB/s is the page's bytes over ours;
//     with --before, an earlier build of fxconv as well, and its time over
//     ours; the commands take turns, run after run;
//   - the file entry run with the engine's timings on, in a fresh process
//     each time so that it pays for fresh memory as fxconv does: each
//     stage's milliseconds (fetch, parse, styles, walk, the driver's rest,
//     which holds the flush, the assembly and the writer, and the database)
//     and the entry's whole time ("engine": the process less its start);
//   - with --cuts, the first 10%, 25%, 50% and 100% of the page (cut after a
//     '>' so no tag or character is split) converted by fxconv: time per MB
//     stays flat when no stage costs more than in proportion to the size.
// With --link-index, two generated pages go first: an index of 40,000 links
// at anchors of 500 files in five folders (as a documentation set's general
// index, each link to a file that exists), and prose of the same size; each
// converts on its own (depth 0), so the index's links are all listed on the
// page of unresolved links.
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
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/convert/entry.hpp"
#include "engine/timing.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using folivex::engine::TimingCategory;

// The fastest of the runs: other work on the machine only ever adds time.
double fastest(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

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

// Each command's fastest run, the commands taking turns run after run so
// that a change in the machine's load falls on all of them alike; nothing
// for a command that fails.
std::vector<std::optional<double>> fastest_runs(const std::vector<std::vector<std::string>>& commands, int runs) {
    std::vector<std::vector<double>> t(commands.size());
    std::vector<bool> failed(commands.size());
    for (int i = 0; i < runs; ++i) {
        for (std::size_t c = 0; c < commands.size(); ++c) {
            if (failed[c]) continue;
            const auto ms = timed_run(commands[c]);
            if (ms) t[c].push_back(*ms);
            failed[c] = !ms;
        }
    }
    std::vector<std::optional<double>> out;
    for (std::size_t c = 0; c < commands.size(); ++c) {
        if (failed[c])
            out.emplace_back();
        else
            out.emplace_back(fastest(t[c]));
    }
    return out;
}

std::optional<double> fastest_run(const std::vector<std::string>& args, int runs) {
    return fastest_runs({args}, runs)[0];
}

struct Stage {
    const char* name;
    TimingCategory category;
};
constexpr Stage STAGES[] = {
    {"fetch", TimingCategory::Fetch}, {"parse", TimingCategory::HtmlParse}, {"styles", TimingCategory::Styles},
    {"walk", TimingCategory::Walk},   {"rest", TimingCategory::Driver},     {"db", TimingCategory::Database},
};
constexpr std::size_t STAGE_COUNT = std::size(STAGES);

struct Stages {
    double total = 0;
    double stage[STAGE_COUNT] = {};
};

// One conversion in this process, as the first of a fresh process: its
// total and each stage's milliseconds on one line of standard output.
int convert_once(const std::string& page) {
    folivex::convert::prepare_heap_for_one_file(page);  // as fxconv does
    const double start = now_ms();
    const auto r = folivex::convert::convert_file(page);
    const double total = now_ms() - start;
    if (!r) {
        std::fprintf(stderr, "%s: %s\n", page.c_str(), r.error().c_str());
        return 1;
    }
    fmt::print("{}", total);
    for (const Stage& s : STAGES)
        fmt::print(" {}", static_cast<double>(folivex::engine::timing_total(s.category)) / 1e6);
    fmt::print("\n");
    return 0;
}

// The stages of a conversion in a fresh process each time (this program
// run with --once), so that they pay for fresh memory as fxconv does; each
// stage's fastest run.
std::optional<Stages> fresh_stages(const std::string& self, const std::string& page, int runs) {
    std::vector<double> total;
    std::vector<double> stage[STAGE_COUNT];
    for (int i = 0; i < runs; ++i) {
        int fds[2];
        if (pipe(fds) != 0) return std::nullopt;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> args{self, "--once", page};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        const int e = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        std::string line;
        char buf[256];
        for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) line.append(buf, static_cast<std::size_t>(n));
        close(fds[0]);
        int status = 0;
        if (e != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return std::nullopt;
        const char* p = line.c_str();
        char* next = nullptr;
        total.push_back(std::strtod(p, &next));
        for (std::size_t s = 0; s < STAGE_COUNT; ++s) {
            p = next;
            stage[s].push_back(std::strtod(p, &next));
        }
    }
    Stages out;
    out.total = fastest(total);
    for (std::size_t s = 0; s < STAGE_COUNT; ++s) out.stage[s] = fastest(stage[s]);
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

// The --link-index pages in `dir`: the index and its 500 files, and prose
// of the index's size; their paths.
std::vector<std::string> link_index_pages(const fs::path& dir) {
    static constexpr const char* FOLDERS[] = {"command", "Module", "prop_tgt", "variable", "manual"};
    std::string index = "<html><head><title>Index</title></head><body><h1>Index</h1><dl>\n";
    for (int f = 0; f < 500; ++f) {
        const std::string folder = FOLDERS[f % 5];
        const std::string file = folder + "/Page_" + std::to_string(f) + ".html";
        fs::create_directories(dir / "doc" / folder);
        std::string body = "<html><body>";
        for (int a = 0; a < 80; ++a) body += "<h2 id=\"entry-" + std::to_string(a) + "\">entry</h2>";
        std::ofstream(dir / "doc" / file) << body << "</body></html>\n";
    }
    for (int k = 0; k < 40000; ++k) {
        const int f = (k * 7919) % 500;
        const std::string file = std::string(FOLDERS[f % 5]) + "/Page_" + std::to_string(f) + ".html";
        const std::string anchor = "entry-" + std::to_string(k % 80);
        index += "<dt><a href=\"" + file + "#" + anchor + "\">term " + std::to_string(k) + "</a></dt><dd>";
        index += std::string("(") + FOLDERS[f % 5] + ")</dd>\n";
        if (k % 40 == 39) index += "</dl><h2>Section</h2><dl>\n";
    }
    index += "</body></html>\n";
    std::string prose = "<html><head><title>Prose</title></head><body>\n";
    while (prose.size() < index.size())
        prose +=
            "<p>Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut "
            "labore et dolore magna aliqua. Ut enim ad minim veniam, quis nostrud exercitation ullamco.</p>\n";
    prose += "</body></html>\n";
    const std::string index_path = (dir / "doc" / "genindex.html").string();
    const std::string prose_path = (dir / "doc" / "prose.html").string();
    std::ofstream(index_path, std::ios::binary) << index;
    std::ofstream(prose_path, std::ios::binary) << prose;
    return {index_path, prose_path};
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("FOLIVEX_TIMINGS", "1", 1);
    int runs = 7;
    bool cuts = false, link_index = false;
    const std::string self = fs::canonical("/proc/self/exe").string();
    std::string fxconv = (fs::path(self).parent_path() / "../tests/tools/fxconv").string();
    std::string w3m = "w3m";
    std::optional<std::string> before;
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
        } else if (a == "--before") {
            before = value();
        } else if (a == "--w3m") {
            w3m = value();
        } else if (a == "--once") {
            return convert_once(value());
        } else if (a == "--cuts") {
            cuts = true;
        } else if (a == "--link-index") {
            link_index = true;
        } else if (a.starts_with("--")) {
            std::fprintf(stderr,
                         "usage: html_pages_bench [--runs N] [--fxconv PATH] [--before PATH] [--w3m PATH] [--cuts] "
                         "[--link-index] PAGE...\n");
            return 2;
        } else {
            pages.push_back(a);
        }
    }
    const fs::path dir = fs::temp_directory_path() / fmt::format("fx-html-pages-{}", ::getpid());
    fs::create_directories(dir);
    const std::string out = (dir / "out.pdb").string();
    if (link_index) {
        auto generated = link_index_pages(dir);
        pages.insert(pages.begin(), generated.begin(), generated.end());
    }

    const std::string empty = (dir / "empty.html").string();
    std::ofstream(empty) << "<html><body><p>x</p></body></html>\n";
    // The commands for a page: ours, w3m's, and the earlier build's.
    auto commands = [&](const std::string& page) {
        std::vector<std::vector<std::string>> c{{fxconv, page, out}, {w3m, "-dump", page}};
        if (before) c.push_back({*before, page, out});
        return c;
    };
    const auto start = fastest_runs(commands(empty), runs);
    fmt::print("empty page: fxconv {} ms, w3m -dump {} ms", cell(start[0]), cell(start[1]));
    if (before) fmt::print(", before {} ms", cell(start[2]));
    fmt::print(" (fastest of {})\n\n", runs);

    fmt::print("{:<24} {:>6} {:>8} {:>8} {:>6} {:>5} |", "page", "KB", "w3m ms", "ours ms", "MB/s", "ratio");
    if (before) fmt::print(" {:>9} {:>7} |", "before ms", "speedup");
    for (const Stage& s : STAGES) fmt::print(" {:>6}", s.name);
    fmt::print(" {:>6}\n", "engine");
    for (const std::string& page : pages) {
        const double bytes = static_cast<double>(fs::file_size(page));
        const auto times = fastest_runs(commands(page), runs);
        const auto& ours = times[0];
        const auto& theirs = times[1];
        std::optional<double> rate, ratio;
        if (ours) rate = bytes / 1e6 / (*ours / 1e3);
        if (ours && theirs) ratio = *theirs / *ours;
        fmt::print("{:<24} {:>6.0f} {:>8} {:>8} {:>6} {:>5} |", fs::path(page).filename().string().substr(0, 24),
                   bytes / 1e3, cell(theirs), cell(ours), cell(rate), cell(ratio, "{:.2f}"));
        if (before) {
            std::optional<double> speedup;
            if (ours && times[2]) speedup = *times[2] / *ours;
            fmt::print(" {:>9} {:>7} |", cell(times[2]), cell(speedup, "{:.2f}"));
        }
        if (const auto in = fresh_stages(self, page, runs)) {
            for (double ms : in->stage) fmt::print(" {:>6.1f}", ms);
            fmt::print(" {:>6.1f}", in->total);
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
                const auto ms = fastest_run({fxconv, path, out}, runs);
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
