// Speed of charset decoding and multibyte encoding, with glibc's iconv run
// on the same bytes in the same process as the yardstick.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "format/charset/mbcs.hpp"

using namespace folivex::charset;

namespace {

// Times our charset decoders and iconv on generated text of about 1 MiB. The generators use fixed
// seeds, so the two sides of a pair read identical bytes on each run. run_decode and run_iconv
// convert the whole text once per iteration and count input bytes, not the UTF-8 written, so rates
// within a pair compare directly. The offset-fix case has no iconv partner, and the encoding case
// counts characters.
constexpr std::size_t TEXT_BYTES = 1 << 20;

// Cyrillic-like text: mostly letters of the upper half, some spaces.
std::vector<std::uint8_t> single_byte_text() {
    std::mt19937 rng(1);
    std::vector<std::uint8_t> v(TEXT_BYTES);
    // 0xC0 plus 0 to 63 spans 0xC0 to 0xFF; about one byte in eight is a space.
    for (auto& b : v) b = rng() % 8 == 0 ? ' ' : static_cast<std::uint8_t>(0xC0 + rng() % 64);
    return v;
}

// Shift_JIS text of hiragana and kanji pairs with some ASCII.
std::vector<std::uint8_t> shift_jis_text() {
    std::mt19937 rng(2);
    std::vector<std::uint8_t> v;
    v.reserve(TEXT_BYTES);
    // Room for a whole pair is required, so no lead byte is left alone at the end; the text may
    // stop one byte short of TEXT_BYTES.
    while (v.size() + 2 <= TEXT_BYTES) {
        if (rng() % 8 == 0) {
            v.push_back('a');
            continue;
        }
        v.push_back(static_cast<std::uint8_t>(rng() % 2 ? 0x82 : 0x88 + rng() % 8));
        // Trail bytes run from 0x9F to 0xEE: 0x82 0x9F is the first hiragana and 0x88 0x9F the
        // first kanji, so the pairs name real characters.
        v.push_back(static_cast<std::uint8_t>(0x9F + rng() % 0x50));
    }
    return v;
}

std::size_t iconv_decode(iconv_t cd, const std::vector<std::uint8_t>& in, std::string& out) {
    // A single byte or a pair becomes at most 3 bytes of UTF-8 here, so the output fits. Later
    // passes find the size unchanged and allocate nothing.
    out.resize(in.size() * 3 + 16);
    char* src = const_cast<char*>(reinterpret_cast<const char*>(in.data()));
    std::size_t src_left = in.size();
    char* dst = out.data();
    std::size_t dst_left = out.size();
    // Puts the reused descriptor back in its initial state before each pass.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    iconv(cd, &src, &src_left, &dst, &dst_left);
    return out.size() - dst_left;
}

// French-like windows-1252 text: words, one letter in six accented.
std::vector<std::uint8_t> french_1252_text() {
    std::mt19937 rng(3);
    const std::uint8_t accented[] = {0xE9, 0xE8, 0xEA, 0xE0, 0xE7, 0xF4, 0xEF, 0xC9};
    std::vector<std::uint8_t> v(TEXT_BYTES);
    for (auto& b : v) {
        const unsigned r = rng() % 36;
        // Of the 36 values, 0 to 5 give a space, 6 to 9 an accented letter and 10 to 35 a plain
        // one.
        b = r < 6 ? ' ' : r < 10 ? accented[rng() % std::size(accented)] : static_cast<std::uint8_t>('a' + rng() % 26);
    }
    return v;
}

// `decode` over `text`, timed.
template <class Decode>
void run_decode(benchmark::State& state, const std::vector<std::uint8_t>& text, Decode decode) {
    for (auto _ : state) benchmark::DoNotOptimize(decode(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// glibc's iconv from `charset` to UTF-8 over `text`, timed.
void run_iconv(benchmark::State& state, const std::vector<std::uint8_t>& text, const char* charset) {
    // The target charset comes first. Opening stays outside the timed loop.
    iconv_t cd = iconv_open("UTF-8", charset);
    std::string out;
    for (auto _ : state) benchmark::DoNotOptimize(iconv_decode(cd, text, out));
    iconv_close(cd);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_DecodeWindows1252French(benchmark::State& state) {
    run_decode(state, french_1252_text(), [](const auto& t) { return decode_windows_1252(t); });
}
BENCHMARK(BM_DecodeWindows1252French);

void BM_IconvWindows1252French(benchmark::State& state) { run_iconv(state, french_1252_text(), "WINDOWS-1252"); }
BENCHMARK(BM_IconvWindows1252French);

void BM_DecodeSingleByte(benchmark::State& state) {
    run_decode(state, single_byte_text(), [](const auto& t) { return decode_single_byte(12, t); });
}
BENCHMARK(BM_DecodeSingleByte);

void BM_IconvSingleByte(benchmark::State& state) { run_iconv(state, single_byte_text(), "CP1251"); }
BENCHMARK(BM_IconvSingleByte);

void BM_DecodeShiftJis(benchmark::State& state) {
    run_decode(state, shift_jis_text(), [](const auto& t) { return decode_multibyte(0, t); });
}
BENCHMARK(BM_DecodeShiftJis);

void BM_IconvShiftJis(benchmark::State& state) { run_iconv(state, shift_jis_text(), "CP932"); }
BENCHMARK(BM_IconvShiftJis);

void BM_OffsetFixesShiftJis(benchmark::State& state) {
    run_decode(state, shift_jis_text(), [](const auto& t) { return multibyte_offset_fixes(0, t, 0); });
}
BENCHMARK(BM_OffsetFixesShiftJis);

// One lookup per character once the charset's reverse map exists.
void BM_EncodeMultibyteChar(benchmark::State& state) {
    const auto index = static_cast<std::uint8_t>(state.range(0));
    std::mt19937 rng(3);
    std::vector<std::uint32_t> cps(4096);
    // Code points 0x4E00 to 0x9DFF, all within the CJK ideographs.
    for (auto& cp : cps) cp = 0x4E00 + rng() % 0x5000;
    // An untimed call first, to keep first-use setup for this index out of the loop.
    encode_multibyte_char(index, 'a');
    for (auto _ : state) {
        for (const std::uint32_t cp : cps) benchmark::DoNotOptimize(encode_multibyte_char(index, cp));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * cps.size()));
}
// Both ends are included: indexes 0 to 4, five cases.
BENCHMARK(BM_EncodeMultibyteChar)->DenseRange(0, 4);

}  // namespace

BENCHMARK_MAIN();
