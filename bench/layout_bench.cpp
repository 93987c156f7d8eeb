// Page layout speed: one slice of 4 KiB of text (goal: under 2 ms), laid
// out by the engine with the real FreeType measurer and with the fixed one;
// and a dense decoded page of accented prose (paragraphs of 4 KiB, a
// run-property change every 96 bytes, or one run a paragraph as in a PalmDoc)
// laid out whole, then asked for the document offsets of its rows and the
// rectangles of text ranges, as scrolling and search highlights do; and a
// long text's page cut into slices.
#include <benchmark/benchmark.h>

#include <deque>
#include <fstream>
#include <iterator>

#include "format/read/open_document.hpp"
#include "platform/text/freetype_fonts.hpp"
#include "reader/layout/engine.hpp"
#include "reader/layout/queries.hpp"
#include "tests/support/isilo_pages.hpp"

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

// 256 KiB of windows-1252 prose in paragraphs of about 4 KiB: most runs
// hold accented letters, so their text is longer than their bytes.
std::shared_ptr<const folivex::read::Document> dense_document(std::uint32_t run_step) {
    folivex::testsupport::PageDocSpec s;
    const std::string sentence =
        "Il \xE9tait une fois, dans une for\xEAt tr\xE8s \xE9loign\xE9"
        "e, un b\xFB"
        "cheron et sa "
        "femme qui n'avaient plus de quoi nourrir leurs enfants ; \xAB Que deviendrons-nous ? \xBB dit-il. ";
    constexpr std::size_t PAGE = 256 * 1024;
    while (s.text.size() < PAGE) {
        for (int i = 0; i < 28 && s.text.size() < PAGE; ++i) s.text += sentence;
        s.text += '\n';
    }
    const auto n = static_cast<std::uint32_t>(s.text.size());
    if (run_step != 0)
        for (std::uint32_t k = 0; k < n; k += run_step) s.runs.emplace_back(k, (k / run_step) % 4);
    return *folivex::read::doc::open_document(s.build());
}

void BM_DensePageLayoutAndOffsets(benchmark::State& state) {
    text::FixedMeasurer fonts;
    const auto doc = dense_document(static_cast<std::uint32_t>(state.range(0)));
    const auto page = folivex::read::page::decode_page(*doc, 0);
    if (!page) {
        state.SkipWithError("page not decoded");
        return;
    }
    const auto blocks = std::span(page->blocks);
    const auto slices = layout::split_into_slices(blocks);
    layout::LayoutStyle style = layout::default_style();
    style.fonts.found.fill(true);
    style.offset_unit = layout::OffsetUnit::Chars;  // a single-byte charset
    layout::LayoutContext ctx{fonts};
    std::size_t bytes = 0;
    for (const auto& s : slices) bytes += s.bytes;
    for (auto _ : state) {
        std::uint64_t sum = 0;
        for (const auto& slice : slices) {
            const layout::LayoutBox box = layout::layout_slice(ctx, blocks, slice, style, 600, 600, 0);
            for (const auto& line : layout::box_lines(box)) sum += line.offset.value_or(0);
            if (const auto o = layout::position_at_y(box, box.height / 2)) sum += *o;
            if (box.galley && !box.runs.empty()) {
                const std::uint32_t a = box.runs.front().doc_start, b = box.runs.back().doc_end;
                std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
                for (std::uint32_t o = a; o + 5 < b; o += 97) ranges.emplace_back(o, o + 5);
                sum += layout::range_rects(*box.galley, box.runs, ranges).size();
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
// What the runs' offset maps cost the decoding of that page.
void BM_DecodeDensePage(benchmark::State& state) {
    const auto doc = dense_document(static_cast<std::uint32_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(folivex::read::page::decode_page(*doc, 0));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (*doc).header().text_length);
}
BENCHMARK(BM_DecodeDensePage)->Arg(96)->Arg(0)->Unit(benchmark::kMicrosecond);

// Argument: bytes between run-property changes; 0: one run a paragraph.
BENCHMARK(BM_DensePageLayoutAndOffsets)->Arg(96)->Arg(0)->Unit(benchmark::kMillisecond);

// A long text as the reader converts it: one page of 16 MiB whose lines
// (of 40 to 100 bytes, in no repeating order) are a run and a break each,
// cut into slices, as opening it does before the first frame.
void BM_SliceLongText(benchmark::State& state) {
    folivex::testsupport::PageDocSpec s;
    constexpr std::size_t PAGE = 16 << 20;
    const std::string words = "Permission is hereby granted, free of charge, to any person obtaining a copy of this ";
    std::uint32_t seed = 12345;
    while (s.text.size() < PAGE) {
        seed = seed * 1103515245 + 12345;
        s.text.append(words, 0, 40 + (seed >> 16) % 61);
        s.text += '\n';
    }
    const auto doc = *folivex::read::doc::open_document(s.build());
    const auto page = folivex::read::page::decode_page(*doc, 0);
    if (!page) {
        state.SkipWithError("page not decoded");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(layout::split_into_slices(page->blocks));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.text.size()));
}
BENCHMARK(BM_SliceLongText)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
