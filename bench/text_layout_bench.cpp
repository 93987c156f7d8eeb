// Text layer speed: laying out 4 KiB of text (goal: under 2 ms) with warm
// glyph caches, and drawing a galley whose glyphs are all in the atlas
// (goal: no FreeType call at all, reported as a counter).
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <fstream>
#include <iterator>

#include "platform/text/galley_paint.hpp"
#include "tests/support/gui_context.hpp"
#include "tests/support/null_texture.hpp"

namespace text = folivex::platform::text;

namespace {

// Repeats the paragraph to at least 4096 bytes and then cuts it back, so the result is valid UTF-8
// of at most 4096 bytes.
std::string sample_text() {
    const std::string para =
        "Il était une fois, dans une forêt très éloignée, un bûcheron et sa femme qui n'avaient "
        "plus de quoi nourrir leurs enfants ; « Que deviendrons-nous ? » demanda-t-il. AVATAR, "
        "Wave — l'œuvre complète, à lire d'un trait. ";
    std::string s;
    while (s.size() < 4096) s += para;
    // The cut may land inside a multi-byte character. Trailing continuation bytes go first, which
    // leaves an ASCII byte or a lead byte at the end.
    s.resize(4096);
    while ((static_cast<unsigned char>(s.back()) & 0xC0) == 0x80) s.pop_back();
    // A lead byte without its tail goes too. A complete last character is dropped the same way:
    // for é (C3 A9) the loop takes A9 and this line takes C3.
    if (static_cast<unsigned char>(s.back()) >= 0xC0) s.pop_back();
    return s;
}

// Adds a "serif" family to the defaults; job_of asks for that name, so the two must change
// together.
text::FontDefinitions definitions() {
    text::FontDefinitions d = text::FontDefinitions::defaults();
    std::ifstream in("/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf", std::ios::binary);
    auto data = std::make_shared<text::FontData>();
    data->bytes.assign(std::istreambuf_iterator<char>(in), {});
    d.font_data["serif"] = data;
    d.families["serif"] = {"serif"};
    return d;
}

text::LayoutJob job_of(const std::string& s) {
    text::LayoutJob job;
    job.wrap_width = 600;
    text::TextFormat f;
    f.family = "serif";
    f.size = 16;
    job.append(s, 0, f);
    return job;
}

void BM_Layout4KiBFreeType(benchmark::State& state) {
    text::FreeTypeFonts fonts;
    fonts.set_definitions(definitions());
    fonts.begin_frame();
    auto job = std::make_shared<const text::LayoutJob>(job_of(sample_text()));
    text::layout(fonts, job);  // warm the glyph and kerning caches
    // Taken after the warm-up layout, so the counter shows the calls of the timed loop alone,
    // summed over its iterations.
    const auto calls = fonts.freetype_calls();
    for (auto _ : state) benchmark::DoNotOptimize(text::layout(fonts, job));
    state.counters["freetype_calls"] = static_cast<double>(fonts.freetype_calls() - calls);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * job->text.size()));
}
BENCHMARK(BM_Layout4KiBFreeType)->Unit(benchmark::kMicrosecond);

// The same job measured by FixedMeasurer, with no font definitions to set up, for comparison with
// BM_Layout4KiBFreeType.
void BM_Layout4KiBFixed(benchmark::State& state) {
    text::FixedMeasurer fonts;
    auto job = std::make_shared<const text::LayoutJob>(job_of(sample_text()));
    for (auto _ : state) benchmark::DoNotOptimize(text::layout(fonts, job));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * job->text.size()));
}
BENCHMARK(BM_Layout4KiBFixed)->Unit(benchmark::kMicrosecond);

void BM_Paint4KiBCachedGlyphs(benchmark::State& state) {
    folivex::testsupport::GuiContext context(folivex::testsupport::GuiFont::Toolkit, {1920, 1080});
    ImGui::NewFrame();
    text::FreeTypeFonts fonts;
    fonts.set_definitions(definitions());
    fonts.begin_frame();
    text::GlyphAtlas atlas([](int w, int h) { return std::make_shared<folivex::testsupport::NullTexture>(w, h); });
    auto galley = text::layout(fonts, job_of(sample_text()));
    ImDrawList list(ImGui::GetDrawListSharedData());
    // The list belongs to no ImGui window, so it is reset and given a clip rectangle by hand
    // before drawing.
    list._ResetForNewFrame();
    list.PushClipRectFullScreen();
    // The first paint puts the glyphs in the atlas before the call count is read; a nonzero
    // counter afterwards means that cached drawing still reaches FreeType.
    text::paint_galley(list, *galley, {0, 0}, {0, 0, 0, 255}, atlas, fonts);
    const auto calls = fonts.freetype_calls();
    for (auto _ : state) {
        // Without the reset each iteration would append its vertices to those of the last, and the
        // list would grow through the run.
        list._ResetForNewFrame();
        list.PushClipRectFullScreen();
        text::paint_galley(list, *galley, {0, 0}, {0, 0, 0, 255}, atlas, fonts);
    }
    state.counters["freetype_calls"] = static_cast<double>(fonts.freetype_calls() - calls);
    list._ClearFreeMemory();
    ImGui::EndFrame();
}
BENCHMARK(BM_Paint4KiBCachedGlyphs)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
