// One benchmark loop over the file entry, shared by the text and HTML
// conversion benchmarks: the database bytes made, the input bytes per second
// and each stage's milliseconds per conversion from the engine's timings.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <utility>

#include "engine/convert/entry.hpp"
#include "engine/timing.hpp"

namespace folivex::bench {

inline void run_convert_file(benchmark::State& state, const std::string& path, std::size_t input_bytes) {
    using engine::TimingCategory;
    static constexpr std::pair<const char*, TimingCategory> STAGES[] = {
        {"fetch_ms", TimingCategory::Fetch},
        {"parse_ms", TimingCategory::HtmlParse},
        {"styles_ms", TimingCategory::Styles},
        {"walk_ms", TimingCategory::Walk},
        {"driver_ms", TimingCategory::Driver},
        {"compression_ms", TimingCategory::Compression},
        {"writer_setup_ms", TimingCategory::WriterSetup},
        {"names_ms", TimingCategory::NameTables},
        {"database_ms", TimingCategory::Database},
    };
    std::uint64_t before[std::size(STAGES)];
    for (std::size_t i = 0; i < std::size(STAGES); ++i) before[i] = engine::timing_total(STAGES[i].second);
    std::size_t out = 0;
    for (auto _ : state) {
        auto r = convert::convert_file(path);
        if (!r) {
            state.SkipWithError(r.error().c_str());
            return;
        }
        out = r->bytes.size();
        benchmark::DoNotOptimize(r->bytes.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input_bytes));
    state.counters["database_bytes"] = static_cast<double>(out);
    for (std::size_t i = 0; i < std::size(STAGES); ++i) {
        const double ns = static_cast<double>(engine::timing_total(STAGES[i].second) - before[i]);
        state.counters[STAGES[i].first] = ns / 1e6 / static_cast<double>(state.iterations());
    }
}

}  // namespace folivex::bench
