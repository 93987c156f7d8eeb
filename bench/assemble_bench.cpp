// The writing side on a large document: 10 000 pages, 10 MiB of text,
// 100 000 links, 50 000 style runs, 20 000 anchors and 1 000 small tables.
// Stages are timed apart: the final flush, the assembly, the writer (which
// compresses the text and, with tables, replays its records into a Store),
// the text compression alone, and the writer without the tables' Store;
// zlib's compress2 of the same text is the yardstick.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <string>

#include "format/write/text_records.hpp"
#include "tests/tools/fxbuild_script.hpp"

namespace {

using namespace folivex;

// Times each stage of one scripted document, built once and kept in function-local statics that
// the benchmarks share. The script yields a builder, finishing and assembling it yields the
// document, and the writer and both compressors take their input from there. Shared set-up is
// fetched before each timed loop, so its cost is not counted. Throughput counts uncompressed text
// bytes throughout, and a failed set-up aborts.
constexpr int PAGES = 10000;

// The script of the document, page by page.
const fxbuild::Script& built_script() {
    static fxbuild::Script* script = [] {
        auto* s = new fxbuild::Script;
        const char* words[] = {"lorem", "ipsum", "dolor", "sit", "amet", "consectetur", "adipiscing", "elit"};
        // The fixed seed gives the same document on each run. Arithmetic wraps at 32 bits and the
        // high half is returned, since the low bits of such a generator repeat quickly: the first
        // step gives 1103527590, whose high half is 16838, and 16838 % 8 = 6 picks "adipiscing".
        std::uint32_t seed = 1;
        const auto next = [&] {
            seed = seed * 1103515245u + 12345u;
            return seed >> 16;
        };
        const auto line = [&](const std::string& l) { (void)s->line(l); };
        for (int p = 0; p < PAGES; ++p) {
            line("page p" + std::to_string(p) + ".htm");
            for (int k = 0; k < 10; ++k) {
                std::string words_text;
                for (int w = 0; w < 14; ++w) words_text += std::string(words[next() % 8]) + ' ';
                // Must keep the same condition as the pop below, so that pushes and pops balance:
                // five styles a page, sizes 9 to 13.
                if (k < 5) line("push 0 c.bold=" + std::to_string(k % 2) + " c.size=" + std::to_string(9 + k));
                if (k % 5 == 0) line("id a" + std::to_string(k));
                line("text " + words_text);
                // The anchor is a0 or a5, the two that every page defines, so each link has a
                // target, though possibly on a page not yet scripted.
                line("link p" + std::to_string(next() % PAGES) + ".htm#a" + std::to_string(5 * (next() % 2)));
                line("text go ");
                line("endlink");
                if (k < 5) line("pop");
                line("para 1");
            }
            if (p % 10 == 0) {
                for (const char* l : {"table border=1", "row", "cell", "text a", "cell", "text b", "row", "cell",
                                      "text c", "cell", "text d", "endtable"})
                    line(l);
            }
        }
        return s;
    }();
    return *script;
}

// Finishing changes the builder, so it is done on a local object that the caller then owns.
doc::builder::Builder finished_builder() {
    doc::builder::Builder b = const_cast<fxbuild::Script&>(built_script()).builder();
    if (!doc::finish(b, doc::UNRESOLVED_HEADING)) std::abort();
    return b;
}

const doc::Assembly& assembled() {
    static const doc::Assembly a = [] {
        auto r = doc::assemble_document(finished_builder(), {});
        if (!r) std::abort();
        return std::move(*r);
    }();
    return a;
}

void BM_Finish(benchmark::State& state) {
    const doc::builder::Builder& source = const_cast<fxbuild::Script&>(built_script()).builder();
    for (auto _ : state) {
        // The copy is made off the clock; each pass needs a builder that has not been finished
        // yet.
        state.PauseTiming();
        doc::builder::Builder b = source;
        state.ResumeTiming();
        benchmark::DoNotOptimize(doc::finish(b, doc::UNRESOLVED_HEADING));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.text.size()));
}

void BM_Assemble(benchmark::State& state) {
    const doc::builder::Builder b = finished_builder();
    for (auto _ : state) benchmark::DoNotOptimize(doc::assemble_document(b, {}));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.text.size()));
}

void writer(benchmark::State& state, bool tables) {
    const doc::Assembly& a = assembled();
    for (auto _ : state) {
        state.PauseTiming();
        // The writer consumes its document by move, so each pass gets a fresh copy, made untimed.
        doc::AssembledDocument d = a.document;
        // Only the copy loses its table layout; the shared document keeps it for later benchmarks.
        if (!tables) d.table_layout.reset();
        state.ResumeTiming();
        benchmark::DoNotOptimize(doc::assemble(std::move(d), {}, {}, {}, {}));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * a.document.text.size()));
}
void BM_Writer(benchmark::State& state) { writer(state, true); }
void BM_WriterWithoutStore(benchmark::State& state) { writer(state, false); }

void BM_TextCompression(benchmark::State& state) {
    const auto& text = assembled().document.text;
    for (auto _ : state) benchmark::DoNotOptimize(write::text_records::text_records(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_ZlibCompress(benchmark::State& state) {
    const auto& text = assembled().document.text;
    // compressBound is the worst-case size, so compress2 cannot run out of room.
    std::vector<Bytef> out(compressBound(static_cast<uLong>(text.size())));
    for (auto _ : state) {
        // compress2 overwrites n with the compressed length, so it must be set back to the full
        // capacity on every pass.
        uLongf n = static_cast<uLongf>(out.size());
        benchmark::DoNotOptimize(compress2(out.data(), &n, text.data(), static_cast<uLong>(text.size()), 6));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Three fixed passes replace the library's own choice of iteration count.
BENCHMARK(BM_Finish)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Assemble)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Writer)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WriterWithoutStore)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TextCompression)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ZlibCompress)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
