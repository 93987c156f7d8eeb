// The JPEG reader on 12-megapixel files (baseline 4:2:0, 4:4:4, grey and
// progressive 4:2:0) beside `djpeg -dct int -pnm -outfile /dev/null` on the
// same file. Each case reports djpeg's median of 5 runs of that command, in
// wall time (djpeg_ms) and in CPU time, user and system (djpeg_cpu_ms), and
// our CPU time per decode over djpeg's (ratio); the goal is a ratio of 1.5
// at most. CPU times keep the ratio steady on a busy machine. The decodes
// include making the 36 MB output; page_faults shows how much of it came
// fresh from the system, which on some virtual machines costs more than
// the decoding. The files are made by cjpeg (and jpegtran for the
// progressive one) from a generated picture; without the IJG tools the cases skip.
//
// The Kept144 cases decode as a conversion does an image kept at 144 pixels
// wide: reduced to an eighth in the DCT domain, then shrunk to 144 x 108;
// beside them djpeg runs with `-scale 1/8`, which decodes at that size.
// They also report the largest difference of a kept sample from the whole
// decode shrunk (worst_level).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/images/jpeg_in/jpeg_in.hpp"
#include "engine/images/pixels.hpp"
#include "tests/support/netpbm.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace folivex;

constexpr std::uint32_t W = 4000, H = 3000;

// Gradients, waves, hard edges and a little noise: coded at quality 90 it
// comes out at a photograph's size (about 2 bits a pixel).
const Bytes& picture() {
    static const Bytes ppm = [] {
        Bytes rgb(std::size_t{W} * H * 3);
        std::uint32_t seed = 1;
        for (std::uint32_t y = 0; y < H; ++y) {
            for (std::uint32_t x = 0; x < W; ++x) {
                seed = seed * 1103515245 + 12345;
                const int noise = static_cast<int>((seed >> 16) % 13) - 6;
                const double wave = 40 * std::sin(x / 37.0) * std::cos(y / 53.0);
                const bool tile = ((x / 150) ^ (y / 110)) & 1;
                std::uint8_t* p = &rgb[(std::size_t{y} * W + x) * 3];
                p[0] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(x / 16 + wave) + noise, 0, 255));
                p[1] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(y / 12 - wave) + noise, 0, 255));
                p[2] =
                    static_cast<std::uint8_t>(std::clamp((tile ? 200 : 60) + noise + static_cast<int>(wave), 0, 255));
            }
        }
        return testsupport::make_ppm(W, H, rgb);
    }();
    return ppm;
}

struct Coded {
    std::string path;
    Bytes bytes;
    double djpeg_ms = 0;
    double djpeg_cpu_ms = 0;
};

double ms_of(const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; }

// Medians of five runs of djpeg, wall and CPU; false when it fails.
bool time_djpeg(Coded& c, bool eighth) {
    std::vector<double> wall, cpu;
    for (int i = 0; i < 5; ++i) {
        const char* whole[] = {"djpeg", "-dct", "int", "-pnm", "-outfile", "/dev/null", c.path.c_str(), nullptr};
        const char* scaled[] = {"djpeg", "-dct",     "int",       "-scale",       "1/8",
                                "-pnm",  "-outfile", "/dev/null", c.path.c_str(), nullptr};
        const char* const* argv = eighth ? scaled : whole;
        const auto start = std::chrono::steady_clock::now();
        pid_t pid;
        if (posix_spawnp(&pid, "djpeg", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) return false;
        int status = 0;
        rusage usage{};
        if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
        wall.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        cpu.push_back(ms_of(usage.ru_utime) + ms_of(usage.ru_stime));
    }
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    c.djpeg_ms = wall[2];
    c.djpeg_cpu_ms = cpu[2];
    return true;
}

double process_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// The file of one case, made once; empty when the tools are missing.
const Coded& coded(const std::string& name, const std::string& command, bool eighth = false) {
    static std::vector<std::pair<std::string, Coded>> made;
    for (const auto& [n, c] : made) {
        if (n == name) return c;
    }
    Coded c;
    if (testsupport::have_programs({"cjpeg", "djpeg", "jpegtran"})) {
        if (auto file = testsupport::run_filter(command, picture())) {
            c.bytes = std::move(*file);
            c.path = (std::filesystem::temp_directory_path() / ("folivex-bench-" + name + ".jpg")).string();
            std::ofstream(c.path, std::ios::binary)
                .write(reinterpret_cast<const char*>(c.bytes.data()), static_cast<std::streamsize>(c.bytes.size()));
            if (!time_djpeg(c, eighth)) c.bytes.clear();
        }
    }
    made.emplace_back(name, std::move(c));
    return made.back().second;
}

// The largest difference, in levels of any plane, between the samples
// kept from the reduced decode and those of the whole decode shrunk.
double worst_level(const Bytes& file, const images::pixels::PixelBuffer& kept_image, std::uint32_t kept) {
    images::decoding::PixelBudget budget;
    auto whole = images::jpeg_in::decode(file, budget);
    if (!whole) return -1;
    images::pixels::shrink_to_width(*whole, kept);
    if (whole->width != kept_image.width || whole->height != kept_image.height) return -1;
    int worst = 0;
    for (std::uint32_t p = 0; p < 3; ++p) {
        for (std::uint32_t y = 0; y < whole->height; ++y) {
            for (std::uint32_t x = 0; x < whole->width; ++x) {
                const std::size_t at = std::size_t{y} * whole->stride + x, at2 = std::size_t{y} * kept_image.stride + x;
                worst = std::max(worst, std::abs(whole->planes[p][at] - kept_image.planes[p][at2]));
            }
        }
    }
    return worst;
}

void run(benchmark::State& state, const std::string& name, const std::string& command, std::uint32_t kept = 0) {
    const Coded& c = coded(name, command, kept != 0);
    if (c.bytes.empty()) {
        state.SkipWithError("cjpeg, djpeg or jpegtran missing");
        return;
    }
    images::pixels::PixelBuffer kept_image;
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const double cpu_start = process_cpu_ms();
    for (auto _ : state) {
        images::decoding::PixelBudget budget;
        images::decoding::Reduction reduction;
        if (kept != 0) {
            reduction.widths = {kept};
            reduction.choose = [kept](std::uint32_t w, std::uint32_t h) {
                return images::pixels::reduction_for(w, h, kept);
            };
        }
        auto image = images::jpeg_in::decode(c.bytes, budget, images::jpeg_in::Limits{}, &reduction);
        if (!image) {
            state.SkipWithError("decode failed");
            return;
        }
        if (kept != 0) images::pixels::shrink_reduced(*image, reduction.factor, W, H, kept, reduction.widths);
        benchmark::DoNotOptimize(image->planes[0].data());
        if (kept != 0) kept_image = std::move(*image);
    }
    const double ours_cpu_ms = (process_cpu_ms() - cpu_start) / static_cast<double>(state.iterations());
    if (kept != 0) state.counters["worst_level"] = worst_level(c.bytes, kept_image, kept);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    // First touches of the output's pages: about 9000 for a fresh 36 MB
    // buffer in 4 KiB pages, a few dozen when it is mapped in huge pages.
    state.counters["page_faults"] =
        static_cast<double>(after.ru_minflt - before.ru_minflt) / static_cast<double>(state.iterations());
    state.counters["djpeg_ms"] = c.djpeg_ms;
    state.counters["djpeg_cpu_ms"] = c.djpeg_cpu_ms;
    state.counters["MB"] = static_cast<double>(c.bytes.size()) / 1e6;
    state.counters["ratio"] = ours_cpu_ms / c.djpeg_cpu_ms;
    state.SetItemsProcessed(state.iterations() * std::int64_t{W} * H);
}

void BM_JpegBaseline420(benchmark::State& s) { run(s, "420", "cjpeg -quality 90 -sample 2x2"); }
void BM_JpegBaseline444(benchmark::State& s) { run(s, "444", "cjpeg -quality 90 -sample 1x1"); }
void BM_JpegGrey(benchmark::State& s) { run(s, "grey", "cjpeg -quality 90 -grayscale"); }
void BM_JpegProgressive420(benchmark::State& s) { run(s, "progressive", "cjpeg -quality 90 -sample 2x2 -progressive"); }
void BM_JpegBaseline420Kept144(benchmark::State& s) { run(s, "420-eighth", "cjpeg -quality 90 -sample 2x2", 144); }
void BM_JpegBaseline444Kept144(benchmark::State& s) { run(s, "444-eighth", "cjpeg -quality 90 -sample 1x1", 144); }
void BM_JpegProgressive420Kept144(benchmark::State& s) {
    run(s, "progressive-eighth", "cjpeg -quality 90 -sample 2x2 -progressive", 144);
}

}  // namespace

BENCHMARK(BM_JpegBaseline420)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_JpegBaseline444)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_JpegGrey)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_JpegProgressive420)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_JpegBaseline420Kept144)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_JpegBaseline444Kept144)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_JpegProgressive420Kept144)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_MAIN();
