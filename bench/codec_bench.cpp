// The code-page encoder over UTF-16 text: mostly ASCII prose with accented
// letters and typographic punctuation, and a text of CJK characters and
// surrogate pairs (every unit a '?'). Bytes per second count UTF-16 input.
#include <benchmark/benchmark.h>

#include <vector>

#include "engine/text/codec.hpp"

namespace {

std::vector<std::uint16_t> units(bool wide) {
    std::vector<std::uint16_t> out;
    const std::u16string prose = u"Le c\u0153ur a ses raisons \u2014 \u00AB d\u00E9j\u00E0 \u00BB, dit-elle\u2026 ";
    const std::u16string far = u"\u4E00\u4E8C\xD83D\xDE00\uFF21 ";
    const std::u16string& piece = wide ? far : prose;
    while (out.size() < (8u << 20)) out.insert(out.end(), piece.begin(), piece.end());
    return out;
}

void BM_Encode(benchmark::State& state) {
    const auto text = units(state.range(0) != 0);
    std::vector<std::uint8_t> out;
    out.reserve(text.size());
    for (auto _ : state) {
        out.clear();
        folivex::text::codec::encode_into(text, false, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size() * 2));
}

}  // namespace

BENCHMARK(BM_Encode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
