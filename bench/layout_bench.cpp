// Page layout speed: one slice of 4 KiB of text (goal: under 2 ms), laid
// out by the engine with the real FreeType measurer and with the fixed one.
#include <benchmark/benchmark.h>

#include <deque>
#include <fstream>
#include <iterator>

#include "platform/text/freetype_fonts.hpp"
#include "reader/layout/engine.hpp"

namespace layout = folivex::reader::layout;
namespace text = folivex::platform::text;
using folivex::read::page::PageBlock;
using folivex::read::page::TextRun;

namespace {

PageBlock sample_block() {
    static const std::string para =
        "Il était une fois, dans une forêt très éloignée, un bûcheron et sa femme qui n'avaient "
        "plus de quoi nourrir leurs enfants ; « Que deviendrons-nous ? » demanda-t-il. ";
    folivex::read::page::ParagraphParts p;
    std::uint32_t at = 0;
    std::size_t total = 0;
    for (int i = 0; total < 4096; ++i) {
        TextRun r;
        r.text = para;
        r.start = at;
        r.end = at + static_cast<std::uint32_t>(para.size());
        static std::deque<folivex::read::props::RunProperties> kept;
        auto& props = kept.emplace_back();
        props.bold = i % 5 == 4;
        props.italic = i % 7 == 6;
        r.properties = &props;
        if (i % 3 == 1) r.link = static_cast<std::uint16_t>(i);
        at = r.end;
        total += para.size();
        p.items.emplace_back(std::move(r));
    }
    p.end = at;
    static std::deque<folivex::read::page::PageStore> stores;
    PageBlock b;
    b.paragraph = stores.emplace_back().add_paragraph(p);
    return b;
}

void run_layout(benchmark::State& state, text::TextMeasurer& measurer) {
    const PageBlock blocks[] = {sample_block()};
    const auto slices = layout::split_into_slices(blocks);
    layout::LayoutStyle style = layout::default_style();
    style.fonts.found.fill(true);
    layout::LayoutContext ctx{measurer};
    layout::layout_slice(ctx, blocks, slices[0], style, 600, 600, 0);  // warm the glyph caches
    for (auto _ : state) benchmark::DoNotOptimize(layout::layout_slice(ctx, blocks, slices[0], style, 600, 600, 0));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * slices[0].bytes);
}

void BM_LayoutSlice4KiBFreeType(benchmark::State& state) {
    text::FreeTypeFonts fonts;
    text::FontDefinitions d = text::FontDefinitions::defaults();
    for (const auto& name : layout::FACE_FAMILY_NAMES)
        d.families[std::string(name)] = d.families[std::string(text::PROPORTIONAL)];
    fonts.set_definitions(std::move(d));
    fonts.begin_frame();
    run_layout(state, fonts);
}
BENCHMARK(BM_LayoutSlice4KiBFreeType)->Unit(benchmark::kMicrosecond);

void BM_LayoutSlice4KiBFixed(benchmark::State& state) {
    text::FixedMeasurer fonts;
    run_layout(state, fonts);
}
BENCHMARK(BM_LayoutSlice4KiBFixed)->Unit(benchmark::kMicrosecond);

}  // namespace
BENCHMARK_MAIN();
