// Image readers and shrinking: megapixels a second for BMP, GIF and PNG
// (PNG beside a bare libpng row loop over the same file), and shrinking
// 4000 x 3000 to 144 x 108, and a JPEG of that size kept at 144 pixels wide
// (decoded reduced, then shrunk). Inputs are made by ImageMagick from a generated
// picture; a reader without ImageMagick skips those cases.
//
// The readers map their large buffers (planes, the interlaced PNG frame)
// themselves, in huge pages, so those cost a few page faults whatever the
// heap holds; the bare libpng loop allocates its frame the same way, so the
// PNG ratios show what the reader adds to libpng. The heap keeps the small
// buffers freed by one iteration for the next, as a process that has
// converted one picture does; FOLIVEX_BENCH_FRESH_MEMORY=1 measures with a
// heap that gives them back instead.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <png.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/images/decoding.hpp"
#include "engine/images/pixels.hpp"
#include "platform/base/large_memory.hpp"
#include "tests/support/netpbm.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace folivex;

constexpr std::uint32_t W = 4000, H = 3000;

// Smooth areas with edges, so the coded files are of a usual size.
const Bytes& picture() {
    static const Bytes ppm = [] {
        Bytes rgb(std::size_t{W} * H * 3);
        for (std::uint32_t y = 0; y < H; ++y) {
            for (std::uint32_t x = 0; x < W; ++x) {
                std::uint8_t* p = &rgb[(std::size_t{y} * W + x) * 3];
                p[0] = static_cast<std::uint8_t>(x / 16);
                p[1] = static_cast<std::uint8_t>(y / 12);
                p[2] = static_cast<std::uint8_t>(((x / 100) ^ (y / 100)) * 37);
            }
        }
        return testsupport::make_ppm(W, H, rgb);
    }();
    return ppm;
}

const Bytes& file(const std::string& option) {
    static std::vector<std::pair<std::string, Bytes>> made;
    for (const auto& [o, b] : made) {
        if (o == option) return b;
    }
    auto out = testsupport::run_filter("convert ppm:- " + option, picture());
    made.emplace_back(option, out.value_or(Bytes{}));
    return made.back().second;
}

void decode(benchmark::State& state, const std::string& option) {
    const Bytes& bytes = file(option);
    if (bytes.empty()) {
        state.SkipWithError("ImageMagick could not make the input");
        return;
    }
    for (auto _ : state) {
        images::decoding::PixelBudget budget;
        auto image = images::decoding::decode_image(bytes, budget);
        if (!image) state.SkipWithError("decoding failed");
        benchmark::DoNotOptimize(image);
    }
    state.counters["MP/s"] = benchmark::Counter(double(W) * H / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Bmp24(benchmark::State& s) { decode(s, "BMP3:-"); }
void BM_Bmp8(benchmark::State& s) { decode(s, "-colors 200 BMP3:-"); }
void BM_Gif(benchmark::State& s) { decode(s, "GIF:-"); }
void BM_GifInterlaced(benchmark::State& s) { decode(s, "-interlace GIF GIF:-"); }
void BM_PngRgb8(benchmark::State& s) { decode(s, "-depth 8 PNG24:-"); }
void BM_PngRgba16(benchmark::State& s) { decode(s, "PNG64:-"); }
void BM_PngInterlaced(benchmark::State& s) { decode(s, "-depth 8 -interlace PNG PNG24:-"); }

struct Source {
    const Bytes* bytes;
    std::size_t at;
};

void read_fn(png_structp png, png_bytep out, png_size_t n) {
    auto* s = static_cast<Source*>(png_get_io_ptr(png));
    if (s->bytes->size() - s->at < n) png_error(png, "short");
    std::memcpy(out, s->bytes->data() + s->at, n);
    s->at += n;
}

// The same PNG through libpng alone: rows as stored, no conversion.
void bare_libpng(benchmark::State& state, const std::string& option) {
    const Bytes& bytes = file(option);
    if (bytes.empty()) {
        state.SkipWithError("ImageMagick could not make the input");
        return;
    }
    for (auto _ : state) {
        png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        Source src{&bytes, 0};
        if (setjmp(png_jmpbuf(png)) == 0) {
            png_set_read_fn(png, &src, read_fn);
            png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
            png_read_info(png, info);
            const int passes = png_set_interlace_handling(png);
            png_read_update_info(png, info);
            const std::size_t row_bytes = png_get_rowbytes(png, info);
            const png_uint_32 height = png_get_image_height(png, info);
            if (passes > 1) {
                // Allocated as the reader allocates its frame, so the two
                // differ by what the reader does beyond libpng.
                std::vector<std::uint8_t, ZeroedAllocator<std::uint8_t>> frame(row_bytes * height);
                std::vector<png_bytep> rows(height);
                for (png_uint_32 y = 0; y < height; ++y) rows[y] = frame.data() + y * row_bytes;
                png_read_image(png, rows.data());
                benchmark::DoNotOptimize(frame.data());
            } else {
                std::vector<std::uint8_t> row(row_bytes);
                for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, row.data(), nullptr);
                benchmark::DoNotOptimize(row.data());
            }
        }
        png_destroy_read_struct(&png, &info, nullptr);
    }
    state.counters["MP/s"] = benchmark::Counter(double(W) * H / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_LibpngRgb8(benchmark::State& s) { bare_libpng(s, "-depth 8 PNG24:-"); }
void BM_LibpngRgba16(benchmark::State& s) { bare_libpng(s, "PNG64:-"); }
void BM_LibpngInterlaced(benchmark::State& s) { bare_libpng(s, "-depth 8 -interlace PNG PNG24:-"); }

void BM_Shrink4000x3000To144(benchmark::State& state) {
    auto source = *images::pixels::PixelBuffer::create(W, H, images::pixels::FLAG_RGB);
    const Bytes& ppm = picture();
    const std::size_t header = ppm.size() - std::size_t{W} * H * 3;
    for (std::size_t i = 0; i < std::size_t{W} * H; ++i) {
        for (int p = 0; p < 3; ++p) source.planes[p][i] = ppm[header + 3 * i + p];
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto copy = source;
        state.ResumeTiming();
        images::pixels::shrink_to_width(copy, 144);
        benchmark::DoNotOptimize(copy.planes[0].data());
    }
}

// A 12-megapixel JPEG kept at 144 pixels wide, as a conversion loads it:
// decoded at an eighth in the DCT domain, then shrunk to 144 x 108.
void BM_Jpeg4000x3000KeptAt144(benchmark::State& state) {
    const Bytes& jpeg = file("-quality 90 -sampling-factor 2x2 jpg:-");
    if (jpeg.empty()) {
        state.SkipWithError("ImageMagick missing");
        return;
    }
    for (auto _ : state) {
        images::decoding::PixelBudget budget;
        images::decoding::Reduction reduction;
        reduction.widths = {144};
        reduction.choose = [](std::uint32_t w, std::uint32_t h) { return images::pixels::reduction_for(w, h, 144); };
        auto image = images::decoding::decode_image(jpeg, budget, &reduction);
        if (!image) {
            state.SkipWithError("decode failed");
            return;
        }
        images::pixels::shrink_reduced(*image, reduction.factor, W, H, 144, reduction.widths);
        benchmark::DoNotOptimize(image->planes[0].data());
    }
    state.counters["MP/s"] = benchmark::Counter(double(W) * H / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_Bmp24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bmp8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gif)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GifInterlaced)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngRgb8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibpngRgb8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngRgba16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibpngRgba16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngInterlaced)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibpngInterlaced)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Shrink4000x3000To144)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Jpeg4000x3000KeptAt144)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("FOLIVEX_BENCH_FRESH_MEMORY") == nullptr) {
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
        mallopt(M_TRIM_THRESHOLD, 1 << 30);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
