// decode_page of one page of 1 MiB of text: paragraphs of 64 bytes under
// run-property changes every 16 bytes, a link every 256 bytes and a
// block-property row after every newline, i.e. a dense, realistic page.
// The goal is under 10 ms a page.
#include <benchmark/benchmark.h>

#include <memory>

#include "format/read/doc.hpp"
#include "format/read/page.hpp"
#include "tests/support/isilo_pages.hpp"

namespace {

using namespace folivex;

constexpr std::uint32_t PAGE_BYTES = 1 << 20;

std::shared_ptr<const read::Document> document() {
    static const auto d = [] {
        testsupport::PageDocSpec s;
        s.text.reserve(PAGE_BYTES);
        while (s.text.size() < PAGE_BYTES)
            s.text += "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do\n";
        s.text.resize(PAGE_BYTES);
        for (std::uint32_t k = 0; k < PAGE_BYTES; k += 64) s.blocks.emplace_back(k, 1 + (k / 64) % 3);
        for (std::uint32_t k = 0; k < PAGE_BYTES; k += 16) s.runs.emplace_back(k, (k / 16) % 4);
        for (std::uint32_t k = 0; k < PAGE_BYTES; k += 256) s.links.push_back({k + 3, 5, k});
        return *read::doc::open_document(s.build());
    }();
    return d;
}

void BM_DecodePage1MiB(benchmark::State& state) {
    const auto doc = document();
    for (auto _ : state) {
        auto page = read::page::decode_page(*doc, 0);
        if (!page || page->blocks.size() != PAGE_BYTES / 64) state.SkipWithError("unexpected page");
        benchmark::DoNotOptimize(page);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * PAGE_BYTES);
}
BENCHMARK(BM_DecodePage1MiB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
