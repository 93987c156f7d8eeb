// The reading area's speed on a 64 MiB PalmDoc (made by txt2pdbdoc): the
// first page opened, decoded, sliced and laid out after the file is read
// (goal under 100 ms), a page turn (under 16 ms), the CPU time of a frame
// while scrolling at 1280x800 (under 4 ms), and frames asked for while idle
// (goal none). Headless: an ImGui context without a renderer and a glyph
// atlas over textures that only keep their size.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "format/read/open_document.hpp"
#include "platform/text/text_layer.hpp"
#include "reader/opening/load_thread.hpp"
#include "reader/view/view.hpp"
#include "tests/support/gui_context.hpp"
#include "tests/support/null_texture.hpp"

namespace {

using namespace folivex;

constexpr std::uint64_t DOC_BYTES = std::uint64_t{64} << 20;

using testsupport::NullTexture;

// The bytes of a 64 MiB PalmDoc of French prose, compressed or not, built
// once per machine.
const std::vector<std::uint8_t>& file_bytes(bool compressed = true) {
    static std::vector<std::uint8_t> cache[2];
    auto& bytes = cache[compressed ? 1 : 0];
    if (bytes.empty())
        bytes = [compressed] {
            const auto dir = std::filesystem::temp_directory_path();
            const auto pdb = dir / (compressed ? "folivex_bench_64mib.pdb" : "folivex_bench_64mib_plain.pdb");
            if (!std::filesystem::exists(pdb)) {
                const auto txt = dir / "folivex_bench_64mib.txt";
                {
                    std::ofstream out(txt, std::ios::binary);
                    const std::string para =
                        "Le lecteur tourne la page et reprend sa lecture au fil des lignes, sans hâte, "
                        "en laissant les mots venir un à un ; la phrase s'étire, puis retombe.\n";
                    for (std::uint64_t n = 0; n < DOC_BYTES; n += para.size()) out << para;
                }
                const std::string cmd = std::string("txt2pdbdoc ") + (compressed ? "" : "-c ") + "'Bench' '" +
                                        txt.string() + "' '" + pdb.string() + "' >/dev/null";
                if (std::system(cmd.c_str()) != 0) std::abort();
                std::filesystem::remove(txt);
            }
            std::ifstream in(pdb, std::ios::binary);
            return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
        }();
    return bytes;
}

struct Headless {
    testsupport::GuiContext context;
    platform::text::TextLayer text{[](int w, int h) { return std::make_shared<NullTexture>(w, h); }};
    std::shared_ptr<const read::Document> doc;
    reader::view::PageCache pages;
    reader::view::ImageCache images;
    std::optional<std::uint32_t> shown;
    std::optional<reader::view::ImageCarrier> carrier;
    std::uint32_t page_count = 0, current = 0;
    int repaints = 0;
    std::uint64_t pass = 0;

    // The reader hands the bytes it read over to the document; the copy
    // made here for each run is not part of it.
    void open(std::vector<std::uint8_t> bytes) {
        doc = *read::doc::open_document(std::move(bytes));
        page_count = reader::opening::page_count(*doc);
        pages.clear();
        shown.reset();
    }

    void frame(float wheel = 0) {
        ImGuiIO& io = ImGui::GetIO();
        io.DeltaTime = 1.0f / 60;
        io.MousePos = {640, 400};
        io.MouseWheel = wheel;
        text.begin_frame(1.0f);
        ImGui::NewFrame();
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::Begin("centre", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        reader::view::ReadingAreaInputs in;
        in.state = reader::view::ReadingAreaInputs::Open{doc.get(), &pages, &images, page_count, current, &shown};
        in.carrier = &carrier;
        in.text = &text;
        in.pass = ++pass;
        in.repaint = [this] { ++repaints; };
        reader::view::reading_area(in);
        ImGui::End();
        ImGui::Render();
    }
};

Headless& headless() {
    static Headless h;
    return h;
}

void BM_FirstPage64MiB(benchmark::State& state) {
    auto& h = headless();
    const bool compressed = state.range(0) != 0;
    file_bytes(compressed);
    for (auto _ : state) {
        state.PauseTiming();
        h.doc.reset();
        h.pages.clear();
        auto bytes = file_bytes(compressed);
        state.ResumeTiming();
        h.current = 0;
        h.open(std::move(bytes));
        h.frame();
    }
}
BENCHMARK(BM_FirstPage64MiB)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_PageTurn(benchmark::State& state) {
    auto& h = headless();
    h.open(file_bytes());
    h.current = 0;
    h.frame();
    for (auto _ : state) {
        h.current = (h.current + 1) % h.page_count;
        h.frame();
    }
    state.counters["pages"] = h.page_count;
}
BENCHMARK(BM_PageTurn)->Unit(benchmark::kMillisecond);

void BM_ScrollFrame(benchmark::State& state) {
    auto& h = headless();
    h.open(file_bytes());
    h.current = 0;
    for (int k = 0; k < 8; ++k) h.frame();
    int k = 0;
    float travelled = 0;
    for (auto _ : state) {
        h.frame(++k % 200 < 100 ? -1.0f : 1.0f);
        if (auto* p = reader::view::laid_out(h.pages.get(*h.doc, 0)))
            travelled = std::max(travelled, p->view.scroll_offset);
    }
    state.counters["max_offset_px"] = travelled;
}
BENCHMARK(BM_ScrollFrame)->Unit(benchmark::kMicrosecond);

// Frames asked for by a page left alone once background measuring is done.
void BM_IdleRepaints(benchmark::State& state) {
    auto& h = headless();
    h.open(file_bytes());
    h.current = 0;
    for (int k = 0; k < 400; ++k) h.frame();
    h.repaints = 0;
    for (auto _ : state) h.frame();
    state.counters["repaints_per_frame"] =
        static_cast<double>(h.repaints) / static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
}
BENCHMARK(BM_IdleRepaints)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
