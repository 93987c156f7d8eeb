// The document-wide name pass on 1 to 16 threads over a document of 10 000
// named anchors (200 coded 04 0f records of 50 pages with one anchor each)
// and 8 MiB of text whose link rows are read slice by slice.
#include <benchmark/benchmark.h>

#include <memory>

#include "format/read/name_pass.hpp"
#include "format/read/open_document.hpp"
#include "tests/support/isilo_doc.hpp"
#include "tests/support/isilo_names.hpp"

namespace {

using namespace folivex;

std::shared_ptr<const read::Document> document() {
    static const auto d = [] {
        testsupport::ISiloBuilder b;
        b.record0.text_length = 8 << 20;
        // Link rows every 64 bytes of text, 1000 keys per table record.
        std::vector<testsupport::ByteVec> links;
        for (std::uint32_t key = 0; key < (8u << 20);) {
            testsupport::TableSpec t;
            t.variant = 2;
            t.second_values.emplace();
            for (int k = 0; k < 1000 && key < (8u << 20); ++k, key += 64) {
                t.keys.push_back(key);
                t.values.push_back(0);
                t.second_values->push_back((key * 7) % (8u << 20));
            }
            links.push_back(t.build());
        }
        b.section(read::Section::Links, std::move(links));
        std::vector<testsupport::ByteVec> records;
        for (int r = 0; r < 200; ++r) {
            testsupport::ExportedNames n;
            n.coded = true;
            for (int p = 0; p < 50; ++p) {
                const int i = r * 50 + p;
                n.pages.push_back({"page-" + std::to_string(i),
                                   {{"", static_cast<std::uint32_t>(i * 800)},
                                    {"ancre-" + std::to_string(i), static_cast<std::uint32_t>(i * 800 + 5)}}});
            }
            records.push_back(n.build());
        }
        b.section(read::Section::Names, std::move(records));
        return *read::doc::open_document(b.build());
    }();
    return d;
}

void BM_NamePass(benchmark::State& state) {
    const auto d = document();
    for (auto _ : state) {
        const read::NamePass p = read::names::scan_document(*d, static_cast<std::size_t>(state.range(0)));
        if (p.anchors.size() != 10000 || p.error) state.SkipWithError("unexpected pass result");
        benchmark::DoNotOptimize(p.anchors.data());
    }
}

BENCHMARK(BM_NamePass)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(16)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
