// The CSS front end: sheets from Debian packages repeated to 16 MiB, parsed
// into a handler that takes every event and into the style engine's rule
// records (goal: 50 MB/s or better; compare with `grep -c '{' FILE` over the
// same bytes for a floor of what reading costs); the computed styles of the
// Node.js API page with its sheet and the built-in one (goal: 500,000
// elements/s); and the time a page of 200,000 elements against 30,000
// universal rules takes to reach the matching work bound (goal: 30 s); the
// computed styles of lists nested 20,000 and 100,000 deep and of a wide page
// of 50,000 small blocks, against the built-in sheet and a few descendant
// rules (goal: time in proportion to the number of elements).
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>

#include "engine/css/cascade/style_engine.hpp"
#include "engine/css/lex/parser.hpp"
#include "engine/html/document.hpp"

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

std::span<const std::uint8_t> span_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string read_file(const char* path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

void BM_ParseSheetIntoEngine(benchmark::State& state) {
    const std::string& text = debian_sheets();
    if (text.empty()) {
        state.SkipWithError("no Debian sheets installed");
        return;
    }
    for (auto _ : state) {
        folivex::css::cascade::StyleEngine e;
        const std::uint8_t name[] = {'a'};
        folivex::css::cascade::parse_sheet(e, folivex::css::cascade::register_sheet(e, name, false), span_of(text));
        benchmark::DoNotOptimize(e.selectors.size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseSheetIntoEngine)->Unit(benchmark::kMillisecond);

std::uint32_t styled_elements(const folivex::css::cascade::NodeStyleTable& t) {
    std::uint32_t n = 0;
    for (const auto& entry : t.entries) n += entry.present();
    return n;
}

void BM_ComputeStylesNodeApi(benchmark::State& state) {
    using namespace folivex;
    const std::string page = read_file("/usr/share/doc/nodejs/api/all.html");
    const std::string sheet = read_file("/usr/share/doc/nodejs/api/assets/style.css");
    if (page.empty() || sheet.empty()) {
        state.SkipWithError("no Node.js documentation installed");
        return;
    }
    auto doc = html::parse_document(span_of(page));
    if (!doc) {
        state.SkipWithError("the page does not parse");
        return;
    }
    css::cascade::StyleEngine e;
    const std::string builtin(css::values::HTML40_CSS), builtin_name = "html40.css", sheet_name = "style.css";
    css::cascade::parse_sheet(e, css::cascade::register_sheet(e, span_of(builtin_name), false), span_of(builtin));
    css::cascade::parse_sheet(e, css::cascade::register_sheet(e, span_of(sheet_name), false), span_of(sheet));
    std::uint64_t elements = 0;
    for (auto _ : state) {
        css::cascade::reset_page(e);
        css::cascade::register_sheet(e, span_of(builtin_name), false);
        css::cascade::register_sheet(e, span_of(sheet_name), false);
        auto table = css::cascade::NodeStyleTable::for_document(*doc);
        if (!css::cascade::compute_styles(e, table, *doc)) {
            state.SkipWithError("compute_styles failed");
            return;
        }
        elements += styled_elements(table);
    }
    state.counters["elements/s"] = benchmark::Counter(static_cast<double>(elements), benchmark::Counter::kIsRate);
    state.counters["styles"] = static_cast<double>(e.styles.size());
}
BENCHMARK(BM_ComputeStylesNodeApi)->Unit(benchmark::kMillisecond);

// 200,000 paragraphs against 30,000 universal rules: 6e9 selector visits,
// cut once the matching bound is spent (the rest of the page gets no rules). Argument 0: "* { }" rules that match;
// 1: "*[title] { }" rules that the quick test rejects.
void BM_MatchingWorkBound(benchmark::State& state) {
    using namespace folivex;
    std::string page;
    for (int i = 0; i < 200000; ++i) page += "<p>x";
    std::string sheet;
    for (int i = 0; i < 30000; ++i) sheet += state.range(0) == 0 ? "* { }\n" : "*[title] { }\n";
    auto doc = html::parse_document(span_of(page));
    if (!doc) {
        state.SkipWithError("the page does not parse");
        return;
    }
    for (auto _ : state) {
        css::cascade::StyleEngine e;
        const std::string name = "a.css";
        css::cascade::parse_sheet(e, css::cascade::register_sheet(e, span_of(name), false), span_of(sheet));
        auto table = css::cascade::NodeStyleTable::for_document(*doc);
        const auto r = css::cascade::compute_styles(e, table, *doc);
        if (!r || !e.matching_cut) {
            state.SkipWithError("the work bound was not reached");
            return;
        }
        state.counters["styled"] = styled_elements(table);
    }
}
BENCHMARK(BM_MatchingWorkBound)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

// Styles of one page against the built-in sheet and `sheet`, from a fresh
// engine each time; reports elements per second.
void compute_page(benchmark::State& state, const std::string& page, const std::string& sheet) {
    using namespace folivex;
    auto doc = html::parse_document(span_of(page));
    if (!doc) {
        state.SkipWithError("the page does not parse");
        return;
    }
    std::uint64_t elements = 0;
    for (auto _ : state) {
        css::cascade::StyleEngine e;
        const std::string builtin(css::values::HTML40_CSS), builtin_name = "html40.css", sheet_name = "page.css";
        css::cascade::parse_sheet(e, css::cascade::register_sheet(e, span_of(builtin_name), false), span_of(builtin));
        css::cascade::parse_sheet(e, css::cascade::register_sheet(e, span_of(sheet_name), false), span_of(sheet));
        auto table = css::cascade::NodeStyleTable::for_document(*doc);
        if (!css::cascade::compute_styles(e, table, *doc)) {
            state.SkipWithError("compute_styles failed");
            return;
        }
        elements += styled_elements(table);
    }
    state.counters["elements/s"] = benchmark::Counter(static_cast<double>(elements), benchmark::Counter::kIsRate);
}

const char DESCENDANT_RULES[] = "ol li { color: red } div ul li { margin-left: 1em } .note p { color: blue }\n";

// Lists nested range(0) deep; range(1) = 1 puts the whole nest inside one
// <ol>, so that "ol ul" and "ol li" hold for every element.
void BM_DeepNesting(benchmark::State& state) {
    std::string page = state.range(1) ? "<ol><li>" : "";
    for (std::int64_t i = 0; i < state.range(0); ++i) page += "<ul><li>x";
    compute_page(state, page, DESCENDANT_RULES);
}
BENCHMARK(BM_DeepNesting)->Args({20000, 0})->Args({100000, 0})->Args({100000, 1})->Unit(benchmark::kMillisecond);

// 50,000 sibling blocks of four elements each.
void BM_WidePage(benchmark::State& state) {
    std::string page;
    for (int i = 0; i < 50000; ++i) page += "<div class=note><p>x<ul><li>y</ul></div>";
    compute_page(state, page, DESCENDANT_RULES);
}
BENCHMARK(BM_WidePage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
