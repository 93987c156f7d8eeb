// The builder's text path: 64 MiB of UTF-16 text (1M paragraphs of 32 units)
// through begin_page, text appends, paragraph breaks and push/pop_style, into
// the document charsets windows-1252 and UTF-8. Bytes per second count the
// UTF-16 input. Beside it, glibc's iconv recoding the same units to UTF-8 in
// the same process as the standard to compare with.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <vector>

#include "engine/doc/builder/builder.hpp"

namespace {

using namespace folivex::doc::builder;

constexpr std::size_t PARAGRAPHS = 1u << 20;

const std::vector<std::uint16_t>& paragraph() {
    static const std::vector<std::uint16_t> p = [] {
        const std::u16string s = u"Le c\u0153ur a ses raisons, d\u00E9j\u00E0 dit-elle ";
        std::vector<std::uint16_t> out(s.begin(), s.end());
        out.resize(32, u'x');
        return out;
    }();
    return p;
}

void BM_BuilderText(benchmark::State& state) {
    const std::uint32_t charset = static_cast<std::uint32_t>(state.range(0));
    const auto& para = paragraph();
    ParagraphStyle ps;
    ps.margins[0].points = 4;
    CharacterStyle bold;
    bold.flags = 0x200;
    const bool warm = state.range(1) != 0;
    for (auto _ : state) {
        Builder b;
        b.builder_flags = 8;
        b.text.reserve(PARAGRAPHS * 40 * 2);
        if (warm) {
            // Arg 1: the text buffer's pages touched before the clock runs,
            // as iconv's output buffer is after its first iteration.
            state.PauseTiming();
            b.text.resize(b.text.capacity());
            b.text.clear();
            state.ResumeTiming();
        }
        const std::uint8_t name[] = {'p'};
        add_name(b, name, NameEntry{});
        if (begin_page(b, name, name, charset) != PageBegun::OPENED) state.SkipWithError("begin_page");
        for (std::size_t i = 0; i < PARAGRAPHS; ++i) {
            push_style(b, 1, &ps, (i & 7) == 0 ? &bold : nullptr);
            encode_utf16_text_into(b.document_charset, para, b.text);
            pop_style(b);
            paragraph_break(b, 0);
        }
        close_open_records(b);
        benchmark::DoNotOptimize(b.text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * PARAGRAPHS * para.size() * 2));
}

void BM_IconvUtf8(benchmark::State& state) {
    const auto& para = paragraph();
    std::vector<std::uint16_t> all;
    all.reserve(PARAGRAPHS * para.size());
    for (std::size_t i = 0; i < PARAGRAPHS; ++i) all.insert(all.end(), para.begin(), para.end());
    std::vector<char> out(all.size() * 3);
    iconv_t cd = iconv_open("UTF-8", "UTF-16LE");
    for (auto _ : state) {
        char* in = reinterpret_cast<char*>(all.data());
        std::size_t in_left = all.size() * 2;
        char* o = out.data();
        std::size_t out_left = out.size();
        iconv(cd, &in, &in_left, &o, &out_left);
        benchmark::DoNotOptimize(out.data());
    }
    iconv_close(cd);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * all.size() * 2));
}

}  // namespace

BENCHMARK(BM_BuilderText)
    ->Args({2252, 0})
    ->Args({106, 0})
    ->Args({2252, 1})
    ->Args({106, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IconvUtf8)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
