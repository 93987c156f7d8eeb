// decode_page of one page of 1 MiB of text: paragraphs of 64 bytes under
// run-property changes every 16 bytes, a link every 256 bytes and a
// block-property row after every newline, i.e. a dense, realistic page.
// The goal is under 10 ms a page, warm and cold, holding less than three
// times the page's text.
//
// Warm: the usual Google Benchmark loop. Cold: the first decode_page in a
// fresh process with the default allocator; the benchmark runs this binary
// again with `--cold FILE` (the document written to a temporary file) and
// reads back the time of that one call, its share spent filling the
// document's once-per-document caches, and the heap bytes the decoded page
// holds.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "format/read/name_pass.hpp"
#include "format/read/open_document.hpp"
#include "format/read/page/page.hpp"
#include "format/read/page_text.hpp"
#include "format/read/props.hpp"
#include "tests/support/isilo_pages.hpp"

namespace {

using namespace folivex;

constexpr std::uint32_t PAGE_BYTES = 1 << 20;

std::vector<std::uint8_t> document_bytes() {
    testsupport::PageDocSpec s;
    s.text.reserve(PAGE_BYTES);
    while (s.text.size() < PAGE_BYTES) s.text += "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do\n";
    s.text.resize(PAGE_BYTES);
    for (std::uint32_t k = 0; k < PAGE_BYTES; k += 64) s.blocks.emplace_back(k, 1 + (k / 64) % 3);
    for (std::uint32_t k = 0; k < PAGE_BYTES; k += 16) s.runs.emplace_back(k, (k / 16) % 4);
    for (std::uint32_t k = 0; k < PAGE_BYTES; k += 256) s.links.push_back({k + 3, 5, k});
    return s.build();
}

std::shared_ptr<const read::Document> document() {
    static const auto d = *read::doc::open_document(document_bytes());
    return d;
}

double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// The heap in use and the mappings of the page arenas and the block caches.
std::size_t heap_in_use() {
    return mallinfo2().uordblks + mallinfo2().hblkhd + read::page::mapped_arena_bytes() +
           read::BlockCache::mapped_bytes();
}

// CPU time of the process (ms) and its minor page faults so far: on a busy
// machine the wall time of one call says more about the neighbours.
std::pair<double, long> cpu_and_faults() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    const double ms = (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
    return {ms, u.ru_minflt};
}

// In a fresh process: open the file, decode page 0 once and print
// "wall_ms bytes_held cpu_ms minor_faults" of that call. The caches are
// timed in a second fresh process (`--caches`) that fills them without
// decoding a page.
int cold_child(const char* path, bool caches_only) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto doc = read::doc::open_document(std::move(bytes));
    if (!doc) return 1;
    const auto t0 = std::chrono::steady_clock::now();
    if (caches_only) {
        (void)read::page::page_starts(**doc);
        (void)read::props::property_tables(**doc);
        (void)read::names::name_pass(**doc);
        std::printf("%f\n", ms_since(t0));
        return 0;
    }
    const std::size_t before = heap_in_use();
    const auto [cpu0, faults0] = cpu_and_faults();
    auto page = read::page::decode_page(**doc, 0);
    const double ms = ms_since(t0);
    const auto [cpu1, faults1] = cpu_and_faults();
    if (!page || page->blocks.size() != PAGE_BYTES / 64) return 1;
    // What stays held after the call: the page, and the caches the first
    // call filled.
    std::printf("%f %zu %f %ld\n", ms, heap_in_use() - before, cpu1 - cpu0, faults1 - faults0);
    return 0;
}

// Runs this binary with the arguments and returns what it printed.
std::string run_self(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        std::vector<char*> argv;
        static std::string self = "/proc/self/exe";
        argv.push_back(self.data());
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv("/proc/self/exe", argv.data());
        _exit(127);
    }
    close(fds[1]);
    std::string out;
    char buf[256];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? out : std::string();
}

std::string temp_document() {
    static const std::string path = [] {
        std::string p = "/tmp/page_bench." + std::to_string(getpid()) + ".pdb";
        const auto bytes = document_bytes();
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return p;
    }();
    return path;
}

void BM_DecodePage1MiB(benchmark::State& state) {
    const auto doc = document();
    (void)read::page::decode_page(*doc, 0);  // the document's caches
    std::size_t held = 0;
    for (auto _ : state) {
        const std::size_t before = heap_in_use();
        auto page = read::page::decode_page(*doc, 0);
        held = heap_in_use() - before;
        if (!page || page->blocks.size() != PAGE_BYTES / 64) state.SkipWithError("unexpected page");
        benchmark::DoNotOptimize(page);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * PAGE_BYTES);
    state.counters["held_per_text"] = static_cast<double>(held) / PAGE_BYTES;
}
BENCHMARK(BM_DecodePage1MiB)->Unit(benchmark::kMillisecond);

// A text file converted whole for the reader: one page of 32 MiB, one block
// of lines of 0 to 79 characters, its records stored, so that the page views
// the document's own bytes. Its decoding counts the text (newlines, bytes
// outside ASCII) and its lines, then writes a run and a break a line on
// several threads: run it under `taskset -c 2,3` too, as on a two-core
// machine.
constexpr std::uint32_t LONG_TEXT_BYTES = 32 << 20;

std::shared_ptr<const read::Document> long_text_document() {
    static const auto d = [] {
        testsupport::PageDocSpec s;
        s.text.reserve(LONG_TEXT_BYTES);
        for (std::uint32_t n = 0; s.text.size() < LONG_TEXT_BYTES; ++n) {
            s.text.append(n % 11 == 0 ? 0 : n * 37 % 80, static_cast<char>('a' + n % 26));
            s.text += '\n';
        }
        s.text.resize(LONG_TEXT_BYTES);
        s.stored_blocks = 0xFF;
        return *read::doc::open_document(s.build());
    }();
    return d;
}

void BM_DecodeLongTextPage(benchmark::State& state) {
    const auto doc = long_text_document();
    (void)read::page::decode_page(*doc, 0);  // the document's caches
    for (auto _ : state) {
        auto page = read::page::decode_page(*doc, 0);
        if (!page || page->blocks.size() != 1) state.SkipWithError("unexpected page");
        benchmark::DoNotOptimize(page);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * LONG_TEXT_BYTES);
}
BENCHMARK(BM_DecodeLongTextPage)->Unit(benchmark::kMillisecond);

// Each iteration is a fresh process; the manual time is the decode_page call
// alone, caches of the document included (they are part of a first call).
// One slow process (a neighbour's burst, the kernel finding huge pages) moves
// the mean a lot, so the counters give the wall time's minimum, median and
// maximum, and the median CPU time and page faults.
void BM_DecodePage1MiBCold(benchmark::State& state) {
    const std::string path = temp_document();
    std::vector<double> walls, cpus, faults;
    for (auto _ : state) {
        const std::string out = run_self({"--cold", path});
        double ms = 0, cpu = 0;
        std::size_t held = 0;
        long minor = 0;
        if (std::sscanf(out.c_str(), "%lf %zu %lf %ld", &ms, &held, &cpu, &minor) != 4) {
            state.SkipWithError("cold child failed");
            break;
        }
        state.SetIterationTime(ms / 1000);
        walls.push_back(ms);
        cpus.push_back(cpu);
        faults.push_back(static_cast<double>(minor));
        state.counters["caches_ms"] = std::strtod(run_self({"--caches", path}).c_str(), nullptr);
        state.counters["held_incl_caches"] = static_cast<double>(held);
    }
    if (walls.empty()) return;
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    state.counters["wall_min_ms"] = *std::min_element(walls.begin(), walls.end());
    state.counters["wall_median_ms"] = median(walls);
    state.counters["wall_max_ms"] = *std::max_element(walls.begin(), walls.end());
    state.counters["cpu_ms"] = median(cpus);
    state.counters["minor_faults"] = median(faults);
}
BENCHMARK(BM_DecodePage1MiBCold)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    // The document alone, for a timed command such as `fxdump page 0 FILE`.
    if (argc == 3 && std::strcmp(argv[1], "--write") == 0) {
        const auto bytes = document_bytes();
        std::ofstream(argv[2], std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return 0;
    }
    if (argc == 3 && (std::strcmp(argv[1], "--cold") == 0 || std::strcmp(argv[1], "--caches") == 0))
        return cold_child(argv[2], std::strcmp(argv[1], "--caches") == 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::remove(temp_document().c_str());
    return 0;
}
