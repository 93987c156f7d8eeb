// The CSS parse: sheets from Debian packages repeated to 16 MiB, parsed into
// a handler that takes every event (goal: 50 MB/s or better). Compare with
// `grep -c '{' FILE` over the same bytes for a floor of what reading costs.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>

#include "engine/css/lex/parser.hpp"

namespace {

using namespace folivex::css::lex;

// Sheets with only CSS 2 selectors, so that the parse runs to the end.
const std::string& debian_sheets() {
    static const std::string text = [] {
        std::string one;
        for (const char* path :
             {"/usr/share/doc/python3/_static/nature.css", "/usr/share/doc/python3/_static/pygments.css",
              "/usr/share/gitweb/static/gitweb.css"}) {
            std::ifstream f(path, std::ios::binary);
            one.append(std::istreambuf_iterator<char>(f), {});
            one += '\n';
        }
        std::string all;
        if (one.size() > 1)
            while (all.size() < (16u << 20)) all += one;
        return all;
    }();
    return text;
}

struct Counter : CssHandler {
    std::size_t events = 0;
    std::int32_t start(ConstructKind) override { return ++events, 0; }
    std::int32_t property(std::string_view) override { return ++events, 0; }
    std::int32_t identifier(std::string_view) override { return ++events, 0; }
    std::int32_t number(std::uint32_t, NumberKind, std::uint32_t, std::uint32_t, std::uint32_t,
                        std::uint32_t) override {
        return ++events, 0;
    }
};

void BM_ParseDebianSheets(benchmark::State& state) {
    const std::string& text = debian_sheets();
    if (text.empty()) {
        state.SkipWithError("no Debian sheets installed");
        return;
    }
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    for (auto _ : state) {
        Counter c;
        CssParser p(bytes);
        p.handler = &c;
        parse_events(p);
        benchmark::DoNotOptimize(c.events);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseDebianSheets)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
