// Speed of the shared UTF-8 decoder on ASCII prose and on French text:
// validation, lossy conversion and character-by-character reading, with the
// same conversion one character at a time (no word-sized ASCII path) and
// ICU's UTF-8 to UTF-16 conversion as yardsticks in the same process.
#include <benchmark/benchmark.h>
#include <unicode/ustring.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/base/utf8.hpp"

namespace {

constexpr std::size_t TEXT_BYTES = 1 << 20;

// About 1 MiB of sentences drawn at random from a small stock.
template <std::size_t N>
std::string prose(const std::array<const char*, N>& sentences) {
    std::mt19937 rng(7);
    std::string s;
    while (s.size() < TEXT_BYTES) {
        s += sentences[rng() % N];
        s += rng() % 6 == 0 ? "\n" : " ";
    }
    return s;
}

const std::string& ascii_text() {
    static const std::string text = prose(std::array{
        "The rain had stopped before the train reached the coast, and the fields lay grey under a low sky.",
        "She folded the letter twice, put it back in its envelope and said nothing for a long while.",
        "Nobody in the village could remember who had planted the row of chestnut trees along the road.",
        "At noon the market emptied, the stalls were taken down, and the square belonged to the pigeons.",
        "He wrote every evening, a page or two, in a notebook that he kept in the drawer of the kitchen table.",
    });
    return text;
}

const std::string& french_text() {
    static const std::string text = prose(std::array{
        "La pluie avait cessé avant que le train n'arrive sur la côte, et les champs étaient gris sous un ciel bas.",
        "Elle plia la lettre en deux, la remit dans son enveloppe et ne dit rien pendant un long moment.",
        "Personne au village ne se rappelait qui avait planté la rangée de châtaigniers le long de la route.",
        "À midi le marché se vidait, on démontait les étals, et la place appartenait aux pigeons.",
        "Il écrivait chaque soir une page ou deux dans un cahier qu'il gardait au tiroir de la table de la cuisine.",
        "« Où êtes-vous allés cet été ? » demanda-t-elle ; ils répondirent qu'ils étaient restés à Besançon.",
    });
    return text;
}

const std::string& text_of(const benchmark::State& state) { return state.range(0) == 0 ? ascii_text() : french_text(); }

void set_label(benchmark::State& state, const std::string& text) {
    state.SetLabel(state.range(0) == 0 ? "ascii prose" : "french");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_IsValid(benchmark::State& state) {
    const std::string& text = text_of(state);
    for (auto _ : state) benchmark::DoNotOptimize(folivex::utf8::is_valid(text));
    set_label(state, text);
}
BENCHMARK(BM_IsValid)->Arg(0)->Arg(1);

void BM_Lossy(benchmark::State& state) {
    const std::string& text = text_of(state);
    for (auto _ : state) benchmark::DoNotOptimize(folivex::utf8::lossy(text));
    set_label(state, text);
}
BENCHMARK(BM_Lossy)->Arg(0)->Arg(1);

// The same conversion through the same decoder, one character at a time
// (an ASCII byte pushed alone), as the conversion was written before.
void BM_LossyCharByChar(benchmark::State& state) {
    const std::string& text = text_of(state);
    for (auto _ : state) {
        std::string out;
        out.reserve(text.size());
        for (std::size_t i = 0; i < text.size();) {
            if (static_cast<unsigned char>(text[i]) < 0x80) {
                out.push_back(text[i++]);
                continue;
            }
            const folivex::utf8::Decoded d = folivex::utf8::decode(text, i);
            if (d.valid)
                out.append(text, i, d.length);
            else
                out += "\xEF\xBF\xBD";
            i += d.length;
        }
        benchmark::DoNotOptimize(out);
    }
    set_label(state, text);
}
BENCHMARK(BM_LossyCharByChar)->Arg(0)->Arg(1);

// Reading characters as the layout does: next_char over the whole text.
void BM_NextChar(benchmark::State& state) {
    const std::string& text = text_of(state);
    for (auto _ : state) {
        char32_t sum = 0;
        for (std::size_t i = 0; i < text.size();) sum += folivex::utf8::next_char(text, i);
        benchmark::DoNotOptimize(sum);
    }
    set_label(state, text);
}
BENCHMARK(BM_NextChar)->Arg(0)->Arg(1);

// ICU's conversion with substitution, the standard tool for the same work.
void BM_IcuFromUtf8(benchmark::State& state) {
    const std::string& text = text_of(state);
    std::vector<UChar> out(text.size() + 1);
    for (auto _ : state) {
        UErrorCode status = U_ZERO_ERROR;
        int32_t length = 0;
        u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, text.data(),
                             static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
        benchmark::DoNotOptimize(length);
    }
    set_label(state, text);
}
BENCHMARK(BM_IcuFromUtf8)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
