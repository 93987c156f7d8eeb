// The HTML parse: throughput on real and generated markup, the UTF-8
// decoder, and the hostile inputs whose time and peak memory must stay
// bounded (16 MiB each: at most 2 s and 64 bytes per input byte + 128 MiB).
//
// The machine's page faults can cost more than the parse; the allocator is
// told to keep freed memory so the repeated runs measure the parser.
// Compare with `xmllint --html --noout FILE` on the same files.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/html/document.hpp"

namespace {

using folivex::html::parse_document;
using folivex::text::decode_to_utf16;

std::vector<std::uint8_t> read_file(const char* path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

const std::vector<std::uint8_t>& nodejs_page() {
    static const auto page = read_file("/usr/share/doc/nodejs/api/all.html");
    return page;
}

// A text-heavy page: paragraphs of prose with a few inline tags.
const std::vector<std::uint8_t>& text_page() {
    static const auto page = [] {
        std::string s = "<html><head><title>Text</title></head><body>\n";
        const std::string para =
            "<p>Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut labore "
            "et dolore magna aliqua. Ut enim ad <b>minim veniam</b>, quis nostrud exercitation ullamco laboris nisi "
            "ut aliquip ex ea commodo consequat. Duis aute irure dolor in <a href=\"#x\">reprehenderit</a> in "
            "voluptate velit esse cillum dolore eu fugiat nulla pariatur &amp; excepteur sint occaecat.</p>\n";
        while (s.size() < (64u << 20)) s += para;
        return bytes(s);
    }();
    return page;
}

// The nodejs page declared as UTF-8 by a meta element: two passes, the
// second over 16-bit units.
const std::vector<std::uint8_t>& utf8_page() {
    static const auto page = [] {
        std::string s = "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"><body>";
        const auto& n = nodejs_page();
        s.append(n.begin(), n.end());
        return bytes(s);
    }();
    return page;
}

void parse(benchmark::State& state, const std::vector<std::uint8_t>& page) {
    if (page.empty()) {
        state.SkipWithError("page not found");
        return;
    }
    for (auto _ : state) {
        auto doc = parse_document(page);
        if (!doc) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}

void BM_ParseNodejsApi(benchmark::State& state) { parse(state, nodejs_page()); }
void BM_ParseTextPage64MiB(benchmark::State& state) { parse(state, text_page()); }
void BM_ParseMetaUtf8Page(benchmark::State& state) { parse(state, utf8_page()); }

void BM_DecodeUtf8(benchmark::State& state) {
    static const auto text = [] {
        std::string s;
        while (s.size() < (64u << 20)) s += "Grüße aus Köln, déjà vu — naïve café; plain ASCII text follows here. ";
        return bytes(s);
    }();
    for (auto _ : state) {
        auto units = decode_to_utf16(106, text);
        benchmark::DoNotOptimize(units);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

std::string repeat(const std::string& unit, std::size_t total) {
    std::string s;
    s.reserve(total + unit.size());
    while (s.size() < total) s += unit;
    return s;
}

constexpr std::size_t HOSTILE = 16u << 20;

std::vector<std::uint8_t> hostile(int which) {
    switch (which) {
        case 0:
            return bytes(repeat("<!--x>", HOSTILE));
        case 1:
            return bytes("<script>" + repeat("</pre a=\"", HOSTILE));
        case 2:
            return bytes(repeat("<p><b>x", HOSTILE));
        case 3:
            return bytes(repeat("<div>", HOSTILE / 2) + repeat("</p>", HOSTILE / 2));
        case 4:
            return bytes(repeat("<b>", 60) + "<i>" + repeat("<br>", HOSTILE) + repeat("</b>", 60));
        default:
            return bytes(std::string(HOSTILE, '<'));
    }
}

// The peak resident size since the last reset, in bytes.
long peak_rss_reset(bool reset) {
    if (reset) std::ofstream("/proc/self/clear_refs") << "5";
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6)) * 1024;
    }
    return 0;
}

void BM_Hostile(benchmark::State& state) {
    const auto page = hostile(static_cast<int>(state.range(0)));
    const long before = peak_rss_reset(true);
    for (auto _ : state) {
        auto doc = parse_document(page);
        if (!doc) state.SkipWithError("parse failed");
        state.counters["nodes"] = doc ? doc->nodes.size() : 0;
        benchmark::DoNotOptimize(doc);
    }
    // Peak memory of the parse per input byte (limit: 64 + 128 MiB / size).
    state.counters["peak_bytes_per_byte"] =
        static_cast<double>(peak_rss_reset(false) - before) / static_cast<double>(page.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}

}  // namespace

BENCHMARK(BM_ParseNodejsApi)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_ParseTextPage64MiB)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_ParseMetaUtf8Page)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_DecodeUtf8)->Unit(benchmark::kMillisecond)->MinTime(2);
// 0 <!--x>, 1 <script></pre a=", 2 <p><b>x, 3 <div> then </p>, 4 <b>... <i> <br>... </b>..., 5 <<<
BENCHMARK(BM_Hostile)->DenseRange(0, 5)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
