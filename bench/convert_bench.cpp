// Plain text to database bytes through the file entry, end to end, on 64 MiB
// of real text, beside zlib deflating the same text in the same process.
// The stage counters of the engine's timings (FOLIVEX_TIMINGS=1, set here
// before the first conversion) are reported per iteration, in milliseconds:
// fetch, driver (the page loop and what no other stage counts), compression,
// writer set-up, name tables, database. The plain-text walk alone into the
// Builder is measured beside them.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "convert_file_run.hpp"
#include "engine/convert/entry.hpp"
#include "engine/convert/walk/plain.hpp"
#include "engine/timing.hpp"

namespace {

using ByteVec = std::vector<std::uint8_t>;

constexpr std::size_t CORPUS_SIZE = 64u << 20;

// 64 MiB of real text: the licence texts and the plain files under
// /usr/share/doc without NUL bytes, in a fixed order, repeated as needed.
const ByteVec& corpus() {
    static const ByteVec text = [] {
        std::vector<std::filesystem::path> files;
        for (const char* root : {"/usr/share/common-licenses", "/usr/share/doc"})
            for (const auto& e : std::filesystem::recursive_directory_iterator(root))
                if (e.is_regular_file() && e.path().extension() != ".gz" && e.file_size() < (4u << 20))
                    files.push_back(e.path());
        std::sort(files.begin(), files.end());
        ByteVec all;
        for (const auto& p : files) {
            std::ifstream in(p, std::ios::binary);
            ByteVec f{std::istreambuf_iterator<char>(in), {}};
            if (std::find(f.begin(), f.end(), 0) == f.end()) all.insert(all.end(), f.begin(), f.end());
        }
        ByteVec out;
        out.reserve(CORPUS_SIZE);
        while (out.size() < CORPUS_SIZE)
            out.insert(out.end(), all.begin(), all.begin() + std::min(all.size(), CORPUS_SIZE - out.size()));
        return out;
    }();
    return text;
}

const std::string& corpus_file() {
    static const std::string path = [] {
        std::string p =
            (std::filesystem::temp_directory_path() / ("convert_bench_" + std::to_string(::getpid()) + ".txt"))
                .string();
        std::ofstream out(p, std::ios::binary);
        out.write(reinterpret_cast<const char*>(corpus().data()), static_cast<std::streamsize>(corpus().size()));
        return p;
    }();
    return path;
}

void BM_ConvertTextFile(benchmark::State& state) {
    folivex::bench::run_convert_file(state, corpus_file(), corpus().size());
}

void BM_PlainTextWalk(benchmark::State& state) {
    const ByteVec& text = corpus();
    for (auto _ : state) {
        folivex::convert::Converter cv{folivex::convert::ConversionOptions{}};
        cv.builder.document_charset = 2252;
        if (!folivex::convert::walk::plain::convert_text(cv, std::span<const std::uint8_t>(text))) {
            state.SkipWithError("refused");
            return;
        }
        benchmark::DoNotOptimize(cv.builder.text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// zlib over the same text in 4 KiB raw streams at level 6, the unit our
// writer codes.
void BM_ZlibSameText(benchmark::State& state) {
    const ByteVec& text = corpus();
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    ByteVec out(8192);
    for (auto _ : state) {
        std::size_t total = 0;
        for (std::size_t at = 0; at < text.size(); at += 4096) {
            deflateReset(&z);
            z.next_in = const_cast<Bytef*>(text.data() + at);
            z.avail_in = static_cast<uInt>(std::min<std::size_t>(4096, text.size() - at));
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            deflate(&z, Z_FINISH);
            total += z.total_out;
        }
        benchmark::DoNotOptimize(total);
    }
    deflateEnd(&z);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

}  // namespace

BENCHMARK(BM_ConvertTextFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainTextWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibSameText)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    ::setenv("FOLIVEX_TIMINGS", "1", 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove(corpus_file());
    return 0;
}
