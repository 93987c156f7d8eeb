// An HTML page to database bytes through the file entry, end to end, on a
// generated page of 16 MiB (headings, paragraphs with links and inline
// styles, lists, tables, preformatted text, a style element), beside the
// page conversion alone into the Builder. The stage counters of the
// engine's timings (FOLIVEX_TIMINGS=1, set before the first conversion) are
// reported per iteration in milliseconds: parse, styles, walk, driver (what
// no other stage counts), compression, writer set-up, database.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "convert_file_run.hpp"
#include "engine/convert/entry.hpp"
#include "engine/convert/walk/html_page.hpp"
#include "engine/timing.hpp"

namespace {

constexpr std::size_t PAGE_SIZE = 16u << 20;

const std::string& page() {
    static const std::string html = [] {
        std::string s =
            "<html><head><title>Banc d'essai</title><style>p.note { color: #336699; margin-left: 2em }\n"
            "td { padding: 2px } h2 + p { font-style: italic }</style></head><body>\n";
        for (std::size_t k = 0; s.size() < PAGE_SIZE; ++k) {
            const std::string n = std::to_string(k);
            s += "<h2 id=\"s" + n + "\">Section " + n + "</h2>\n<p>Lorem ipsum dolor sit amet, consectetur ";
            s += "adipiscing elit, sed do <b>eiusmod</b> tempor incididunt ut labore et <i>dolore</i> magna ";
            s += "aliqua. See <a href=\"#s" + std::to_string(k / 2) + "\">an earlier section</a> or ";
            s += "<a href=\"other" + std::to_string(k % 7) + ".html#x\">another page</a>.</p>\n";
            s += "<p class=note>Ut enim ad minim veniam, quis nostrud exercitation ullamco laboris nisi ut ";
            s += "aliquip ex ea commodo consequat.</p>\n<ul><li>first item<li>second <em>item</em><li>third</ul>\n";
            if (k % 4 == 0) {
                s += "<table border=1 cellpadding=3><tr><th>Key<th>Value</tr>";
                for (int r = 0; r < 4; ++r)
                    s += "<tr><td>row " + std::to_string(r) + "<td>value of section " + n + "</tr>";
                s += "</table>\n";
            }
            if (k % 5 == 0) s += "<pre>int main() {\n\treturn " + n + ";\n}\n</pre>\n";
        }
        s += "</body></html>\n";
        return s;
    }();
    return html;
}

const std::string& page_file() {
    static const std::string path = [] {
        std::string p =
            (std::filesystem::temp_directory_path() / ("html_convert_bench_" + std::to_string(::getpid()) + ".html"))
                .string();
        std::ofstream out(p, std::ios::binary);
        out.write(page().data(), static_cast<std::streamsize>(page().size()));
        return p;
    }();
    return path;
}

void BM_ConvertHtmlFile(benchmark::State& state) {
    folivex::bench::run_convert_file(state, page_file(), page().size());
}

// The page conversion alone: parse, sheets, styles and the walk into the Builder.
void BM_HtmlPageIntoBuilder(benchmark::State& state) {
    const std::string& html = page();
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(html.data()), html.size());
    const std::string url_text = "file:////bench/page.html";
    const std::vector<std::uint8_t> url(url_text.begin(), url_text.end());
    for (auto _ : state) {
        folivex::convert::Converter cv{folivex::convert::ConversionOptions{}};
        cv.builder.builder_flags |= 8;
        const auto reg = folivex::convert::Converter::register_page(cv.builder, url);
        folivex::convert::walk::PageSlot slot{std::nullopt, url};
        const auto r =
            folivex::convert::walk::convert_html_page(cv, bytes, slot, {url, reg.value().index, 0, 0xFFFFFFFF});
        if (!r) {
            state.SkipWithError(r.error().message().c_str());
            return;
        }
        benchmark::DoNotOptimize(cv.builder.text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}

}  // namespace

BENCHMARK(BM_ConvertHtmlFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HtmlPageIntoBuilder)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    ::setenv("FOLIVEX_TIMINGS", "1", 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove(page_file());
    return 0;
}
