// Speed of the whole-text search beside grep, on one 64 MiB French-like text
// (UTF-8, words with accents, "ordinateur" two words in 25). Each benchmark
// reports its own MB/s and, measured in the same run over the same text in a
// file, `LC_ALL=C grep -c -F` (fold=0) or `grep -c -i -F` (fold=1), and the
// ratio of the two (grep_ratio > 1: faster than grep). On a loaded machine
// wall time says more about the load than the code, so the one-thread
// benchmarks compare CPU time (grep's as its process's user + system time),
// and the threaded one wall time (its point being the threads).
// - BM_Search: the find command's workers over an iSilo document of coded
//   text records (decoding included), on 8, 4 and 1 threads.
// - BM_ScanOneThread: one chunk on one thread over text that needs no
//   decoding: the same bytes in memory (a PalmDoc, read as UTF-8, its text
//   being well-formed UTF-8) and as stored (uncoded) UTF-8 text records;
//   pattern ASCII ("ordinateur") or not ("écran", whose two-byte character
//   folds through the UTF-8 tables). The goal: "écran" folded at the speed
//   of "ordinateur" folded. Beside grep the rows of "écran" folded are
//   against grep in the C locale, which folds ASCII alone (see
//   search_vs_grep.sh for grep in a UTF-8 locale).
// - BM_DecodeOneThread: decoding the coded records alone, for the share of
//   BM_Search that is decoding.
// For the whole process (`fxdump find` beside grep), see search_vs_grep.sh.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/french_text.hpp"
#include "format/read/inflate.hpp"
#include "format/read/open_document.hpp"
#include "format/read/text_search.hpp"
#include "reader/find/worker.hpp"
#include "tests/support/isilo_doc.hpp"
#include "tests/support/isilo_text.hpp"
#include "tests/support/palmdb.hpp"

using namespace folivex::read;
namespace find = folivex::reader::find;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t TEXT_BYTES = folivex::bench::FRENCH_TEXT_BYTES;
constexpr std::uint32_t UNIT = 32768;

enum Doc { CODED_UTF8, STORED_UTF8, PALMDOC };
const char* const PATTERNS[] = {"ordinateur", "écran"};

struct Timing {
    double wall = 0, cpu = 0;  // seconds, medians of five runs
};

struct Fixture {
    std::shared_ptr<const Document> docs[3];
    fs::path text_file;
    std::map<std::pair<int, bool>, Timing> grep;  // (pattern, fold)
};

double cpu_seconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
double process_cpu_seconds() { return cpu_seconds(RUSAGE_SELF); }

// The medians of five runs of a command: wall time, and the CPU time of its
// processes.
Timing timing_of(const std::string& command) {
    std::vector<double> wall, cpu;
    for (int i = 0; i < 5; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = cpu_seconds(RUSAGE_CHILDREN);
        if (std::system(command.c_str()) == -1) return {};
        wall.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        cpu.push_back(cpu_seconds(RUSAGE_CHILDREN) - c0);
    }
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    return {wall[2], cpu[2]};
}

std::shared_ptr<const Document> open(const folivex::testsupport::ByteVec& bytes) {
    auto doc = doc::open_document(bytes);
    if (!doc) std::abort();
    return *doc;
}

Fixture& fixture() {
    static Fixture f = [] {
        Fixture f;
        const std::string text = folivex::bench::french_text();
        const std::vector<std::uint8_t> bytes(text.begin(), text.end());
        folivex::testsupport::ISiloBuilder coded;
        coded.record0.encoding_flags = 0x0008;
        coded.record0.charset_number = 106;
        coded.text(bytes);
        f.docs[CODED_UTF8] = open(coded.build());
        folivex::testsupport::ISiloBuilder stored;
        stored.record0 = coded.record0;
        std::vector<folivex::testsupport::ByteVec> records;
        for (std::size_t at = 0; at < bytes.size(); at += UNIT)
            records.push_back(folivex::testsupport::text_record(
                std::span(bytes).subspan(at, std::min<std::size_t>(UNIT, bytes.size() - at)), 0xFF));
        stored.section(Section::Text, std::move(records));
        stored.record0.text_length = static_cast<std::uint32_t>(bytes.size());
        f.docs[STORED_UTF8] = open(stored.build());
        folivex::testsupport::PalmDocFile pd;
        pd.compression = 1;
        pd.text = text;
        f.docs[PALMDOC] = open(pd.build());

        f.text_file = fs::temp_directory_path() / ("fx-search-bench-" + std::to_string(::getpid()) + ".txt");
        std::ofstream(f.text_file, std::ios::binary) << text;
        for (int p = 0; p < 2; ++p)
            for (const bool fold : {false, true})
                f.grep[{p, fold}] = timing_of(std::string("LC_ALL=C grep -c -F ") + (fold ? "-i " : "") + "-e '" +
                                              PATTERNS[p] + "' '" + f.text_file.string() + "' >/dev/null");
        return f;
    }();
    return f;
}

void report(benchmark::State& state, double seconds_each, double grep_seconds) {
    const double bytes = static_cast<double>(TEXT_BYTES);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * TEXT_BYTES));
    state.counters["grep_MB_per_s"] = bytes / grep_seconds / 1e6;
    state.counters["grep_ratio"] = grep_seconds / seconds_each;
}

void BM_Search(benchmark::State& state) {
    Fixture& f = fixture();
    const bool fold = state.range(0) != 0;
    const auto threads = static_cast<std::uint32_t>(state.range(1));
    std::uint64_t hits = 0;
    double wall = 0;
    const double cpu0 = process_cpu_seconds();
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        auto job = std::make_shared<find::SearchJob>();
        job->document = f.docs[CODED_UTF8];
        job->text = PATTERNS[0];
        job->options = {!fold, false};
        job->chunks = search::make_chunks(search::unit_count(*job->document), threads);
        auto [sender, receiver] = folivex::channel::make_channel<find::SearchMessage>();
        auto workers = find::spawn_search_threads(threads, job, sender, [] {});
        sender = folivex::channel::Sender<find::SearchMessage>(nullptr);
        while (receiver.recv()) {
        }
        workers.clear();
        hits = job->hit_count.load();
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    const double each = wall / static_cast<double>(state.iterations());
    report(state, each, f.grep[{0, fold}].wall);
    state.counters["hits"] = static_cast<double>(hits);
    // CPU time of all threads per search: equal across thread counts when the
    // work divides without overhead, whatever else the machine runs.
    state.counters["cpu_ms"] = (process_cpu_seconds() - cpu0) * 1e3 / static_cast<double>(state.iterations());
}
// 8 threads is the goal; fewer show how the search scales on this machine.
BENCHMARK(BM_Search)
    ->ArgsProduct({{0, 1}, {8, 4, 1}})
    ->ArgNames({"fold", "threads"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

void BM_ScanOneThread(benchmark::State& state) {
    Fixture& f = fixture();
    const auto& doc = *f.docs[state.range(0)];
    const int pattern = static_cast<int>(state.range(1));
    const bool fold = state.range(2) != 0;
    const std::atomic<bool> stop{false};
    struct Count final : search::SearchSink {
        std::uint64_t hits = 0;
        void event(const search::SearchEvent& e) override { hits += std::holds_alternative<search::HitEvent>(e); }
    } sink;
    const double cpu0 = process_cpu_seconds();
    for (auto _ : state) {
        auto r =
            search::search_records(doc, PATTERNS[pattern], {!fold, false}, {0, search::unit_count(doc)}, stop, sink);
        if (!r) state.SkipWithError("search failed");
    }
    const double cpu = (process_cpu_seconds() - cpu0) / static_cast<double>(state.iterations());
    report(state, cpu, f.grep[{pattern, fold}].cpu);
}
// doc: 1 stored UTF-8 records, 2 PalmDoc in memory (UTF-8); pattern: 0
// ASCII, 1 not.
BENCHMARK(BM_ScanOneThread)
    ->ArgsProduct({{STORED_UTF8, PALMDOC}, {0, 1}, {0, 1}})
    ->ArgNames({"doc", "pattern", "fold"})
    ->Unit(benchmark::kMillisecond);

void BM_DecodeOneThread(benchmark::State& state) {
    Fixture& f = fixture();
    std::vector<std::uint8_t> unit;
    unit.reserve(UNIT);
    const auto& doc = *f.docs[CODED_UTF8];
    const auto& h = doc.header();
    for (auto _ : state) {
        for (std::uint32_t u = 0; u < h.section(Section::Text).record_count; ++u) {
            unit.clear();
            auto header = inflate::parse_text_record_header(doc.record(h.section(Section::Text).first_record + u));
            if (!header || !inflate::decode_record(*header, unit)) state.SkipWithError("decoding failed");
        }
        benchmark::DoNotOptimize(unit.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * h.text_length));
}
BENCHMARK(BM_DecodeOneThread)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!fixture().text_file.empty()) fs::remove(fixture().text_file);
    return 0;
}
