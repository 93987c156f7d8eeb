// The linked-document fallback in a folder of 10,000 entries (goal: under
// 20 ms), beside a bare listing of the same folder.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "reader/nav/links.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path& folder() {
    static const fs::path dir = [] {
        const fs::path d = fs::temp_directory_path() / ("folivex-nav-bench-" + std::to_string(::getpid()));
        fs::create_directories(d);
        for (int i = 0; i < 10000; ++i) std::ofstream(d / ("Document-" + std::to_string(i) + ".PDB"));
        return d;
    }();
    return dir;
}

// A name found only by the case-folded walk, and one found nowhere: both
// walk the whole folder.
void BM_FindLinkedDocumentFallback(benchmark::State& state) {
    const fs::path& d = folder();
    for (auto _ : state) {
        benchmark::DoNotOptimize(folivex::reader::nav::find_linked_document(d, "document-9999"));
        benchmark::DoNotOptimize(folivex::reader::nav::find_linked_document(d, "absent"));
    }
}
BENCHMARK(BM_FindLinkedDocumentFallback)->Unit(benchmark::kMillisecond);

// The standard library's listing of the folder, twice, for the ratio.
void BM_ListFolderTwice(benchmark::State& state) {
    const fs::path& d = folder();
    for (auto _ : state)
        for (int k = 0; k < 2; ++k) {
            std::size_t n = 0;
            for (const auto& e : fs::directory_iterator(d)) n += e.path().filename().native().size();
            benchmark::DoNotOptimize(n);
        }
}
BENCHMARK(BM_ListFolderTwice)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    fs::remove_all(folder());
    return 0;
}
