// Speed of the whole-text search on 8 worker threads over a 64 MiB iSilo
// document of coded text records (UTF-8, French-like words with accents),
// case-sensitive and case-folded. The yardstick is `LC_ALL=C grep -c -F`
// over the same decoded text in a file, timed in the same process; each
// search benchmark reports its speed as a ratio to grep's (grep_ratio > 1:
// faster than grep).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "format/read/doc.hpp"
#include "format/read/inflate.hpp"
#include "format/read/search.hpp"
#include "tests/support/isilo_doc.hpp"

using namespace folivex::read;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t TEXT_BYTES = 64u << 20;
constexpr const char* PATTERN = "ordinateur";

struct Fixture {
    std::shared_ptr<const Document> doc;
    fs::path text_file;
    double grep_seconds[2] = {0, 0};  // case-sensitive, ignoring case
};

std::string french_text() {
    const char* words[] = {"le",        "la",      "été",    "café",        "mémoire", "ordinateur", "Ordinateur",
                           "données",   "fenêtre", "écran",  "ÉCRAN",       "lecture", "document",   "à",
                           "après",     "très",    "garçon", "naïf",        "où",      "fichier",    "recherche",
                           "caractère", "texte",   "page",   "bibliothèque"};
    std::string s;
    s.reserve(TEXT_BYTES + 64);
    std::uint32_t x = 7;
    while (s.size() < TEXT_BYTES) {
        x = x * 1103515245 + 12345;
        s += words[(x >> 8) % std::size(words)];
        s += (x >> 20) % 11 == 0 ? ".\n" : " ";
    }
    s.resize(TEXT_BYTES);
    return s;
}

double seconds_of(const std::string& command) {
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) == -1) return 0;
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

double process_cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

Fixture& fixture() {
    static Fixture f = [] {
        Fixture f;
        const std::string text = french_text();
        folivex::testsupport::ISiloBuilder b;
        b.record0.encoding_flags = 0x0008;
        b.record0.charset_number = 106;
        b.text(std::vector<std::uint8_t>(text.begin(), text.end()));
        auto doc = doc::open_document(b.build());
        if (!doc) std::abort();
        f.doc = *doc;
        f.text_file = fs::temp_directory_path() / ("fx-search-bench-" + std::to_string(::getpid()) + ".txt");
        std::ofstream(f.text_file, std::ios::binary) << text;
        const std::string grep =
            std::string("LC_ALL=C grep -c -F ") + "-e '" + PATTERN + "' '" + f.text_file.string() + "' >/dev/null";
        f.grep_seconds[0] = seconds_of(grep);
        f.grep_seconds[1] = seconds_of(std::string("LC_ALL=C grep -c -F -i ") + "-e '" + PATTERN + "' '" +
                                       f.text_file.string() + "' >/dev/null");
        return f;
    }();
    return f;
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
        search::SearchJob job;
        job.document = f.doc;
        job.text = PATTERN;
        job.options = {!fold, false};
        job.chunks = search::make_chunks(search::unit_count(*f.doc), threads);
        std::atomic<std::uint64_t> messages{0};
        const search::SendMessage send = [&](search::SearchMessage) { ++messages; };
        const search::WakeGui wake = [] {};
        std::vector<std::thread> workers;
        for (std::uint32_t i = 0; i < threads; ++i)
            workers.emplace_back([&] { search::run_search_worker(job, send, wake); });
        for (auto& w : workers) w.join();
        hits = job.hit_count.load();
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    const double bytes = static_cast<double>(f.doc->header().text_length);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.doc->header().text_length));
    state.counters["hits"] = static_cast<double>(hits);
    state.counters["grep_MB_per_s"] = bytes / f.grep_seconds[fold] / 1e6;
    // CPU time of all threads per search: equal across thread counts when the
    // work divides without overhead, whatever else the machine runs.
    state.counters["cpu_ms"] = (process_cpu_seconds() - cpu0) * 1e3 / static_cast<double>(state.iterations());
    state.counters["grep_ratio"] = f.grep_seconds[fold] / (wall / static_cast<double>(state.iterations()));
}
// 8 threads is the goal; fewer show how the search scales on this machine.
BENCHMARK(BM_Search)
    ->ArgsProduct({{0, 1}, {8, 4, 1}})
    ->ArgNames({"fold", "threads"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

// One thread, for the per-thread cost.
void BM_SearchOneThread(benchmark::State& state) {
    Fixture& f = fixture();
    const std::atomic<bool> stop{false};
    struct Count final : search::SearchSink {
        std::uint64_t hits = 0;
        void event(const search::SearchEvent& e) override { hits += std::holds_alternative<search::HitEvent>(e); }
    } sink;
    for (auto _ : state) {
        auto r = search::search_records(*f.doc, PATTERN, {state.range(0) == 0, false}, {0, search::unit_count(*f.doc)},
                                        stop, sink);
        if (!r) state.SkipWithError("search failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.doc->header().text_length));
}
BENCHMARK(BM_SearchOneThread)->Arg(0)->Arg(1)->ArgName("fold")->Unit(benchmark::kMillisecond);

// Decoding the text records alone, for the share of the search that is decoding.
void BM_DecodeOneThread(benchmark::State& state) {
    Fixture& f = fixture();
    std::vector<std::uint8_t> unit;
    unit.reserve(32768);
    const auto& h = f.doc->header();
    for (auto _ : state) {
        for (std::uint32_t u = 0; u < h.section(Section::Text).record_count; ++u) {
            unit.clear();
            auto header = inflate::parse_text_record_header(f.doc->record(h.section(Section::Text).first_record + u));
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
