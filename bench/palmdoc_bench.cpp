// Opening a 64 MiB PalmDoc made by txt2pdbdoc (which decompresses the whole
// text, on several threads), the record decoder alone on one core, and
// zlib's inflate of the same text in the same process. The text and the file
// are generated once into /tmp and reused by later runs. The whole process
// beside lz4 and gzip: bench/palmdoc_whole.sh.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "format/read/open_document.hpp"
#include "format/read/palm_database.hpp"
#include "format/read/palmdoc.hpp"

namespace fs = std::filesystem;
using namespace folivex;

namespace {

constexpr std::size_t TEXT_SIZE = 64u << 20;

std::vector<std::uint8_t> slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Prose-like text: words drawn with a skewed frequency, lines of varying
// length, an empty line now and then.
std::string make_text() {
    std::mt19937 rng(2024);
    std::vector<std::string> words;
    const char* letters = "etaoinshrdlcumwfgypbvkjxqz";
    for (int i = 0; i < 5000; ++i) {
        std::string w;
        const int len = 1 + static_cast<int>(rng() % 9);
        for (int k = 0; k < len; ++k) w += letters[std::min<unsigned>(rng() % 26, rng() % 26)];
        words.push_back(w);
    }
    std::string text;
    text.reserve(TEXT_SIZE + 128);
    std::size_t line = 0;
    while (text.size() < TEXT_SIZE) {
        const std::size_t pick = std::min<std::size_t>(rng() % words.size(), rng() % words.size());
        text += words[std::min<std::size_t>(pick, rng() % words.size())];
        if (++line % 12 == 0 && rng() % 3 == 0) text += '.';
        if (text.size() % 97 < 12) {
            text += rng() % 8 == 0 ? "\n\n" : "\n";
        } else {
            text += ' ';
        }
    }
    text.resize(TEXT_SIZE);
    return text;
}

struct Fixture {
    std::vector<std::uint8_t> text;
    std::vector<std::uint8_t> file;  // the PalmDoc
    std::vector<std::uint8_t> zlib;  // the same text, deflated by zlib
    bool ok = false;

    Fixture() {
        const fs::path dir = fs::temp_directory_path() / "folivex-bench";
        fs::create_directories(dir);
        const fs::path txt = dir / "palmdoc-64m.txt";
        const fs::path pdb = dir / "palmdoc-64m.pdb";
        if (!fs::exists(txt) || fs::file_size(txt) != TEXT_SIZE) {
            const std::string t = make_text();
            std::ofstream(txt, std::ios::binary).write(t.data(), static_cast<std::streamsize>(t.size()));
            fs::remove(pdb);
        }
        if (!fs::exists(pdb)) {
            const std::string cmd = "txt2pdbdoc -b bench '" + txt.string() + "' '" + pdb.string() + "'";
            if (std::system(cmd.c_str()) != 0) {
                std::fprintf(stderr, "palmdoc_bench: txt2pdbdoc failed or is missing\n");
                return;
            }
        }
        text = slurp(txt);
        file = slurp(pdb);
        uLongf size = compressBound(static_cast<uLong>(text.size()));
        zlib.resize(size);
        if (compress2(zlib.data(), &size, text.data(), static_cast<uLong>(text.size()), 6) != Z_OK) return;
        zlib.resize(size);
        ok = true;
    }
};

const Fixture& fixture() {
    static const Fixture f;
    return f;
}

void BM_OpenPalmDoc(benchmark::State& state) {
    const Fixture& f = fixture();
    if (!f.ok) {
        state.SkipWithError("no fixture");
        return;
    }
    read::Result<std::shared_ptr<const read::Document>> doc;
    for (auto _ : state) {
        // The copy (open_document takes ownership) and the release of the
        // previous document are not part of opening.
        state.PauseTiming();
        doc = std::unexpected(read::FormatError::damaged("not opened"));
        std::vector<std::uint8_t> copy = f.file;
        state.ResumeTiming();
        doc = read::doc::open_document(std::move(copy));
        if (!doc || (*doc)->palmdoc_text().size() != f.text.size()) {
            state.SkipWithError(doc ? "wrong text length" : doc.error().message().c_str());
            return;
        }
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.text.size()));
    state.counters["file_MiB"] = static_cast<double>(f.file.size()) / (1 << 20);
}

// The LZ77 records alone, one after another on one core, into a buffer
// that is already mapped: the decoder's own speed.
void BM_DecodeRecordsOneCore(benchmark::State& state) {
    const Fixture& f = fixture();
    if (!f.ok) {
        state.SkipWithError("no fixture");
        return;
    }
    const auto offsets = read::palm::record_offsets(f.file);
    if (!offsets) {
        state.SkipWithError("no records");
        return;
    }
    std::vector<std::uint8_t> out(f.text.size() + 8192);
    for (auto _ : state) {
        std::size_t produced = 0;
        for (std::size_t r = 1; r + 1 < offsets->size() && produced < f.text.size(); ++r) {
            const auto record = std::span(f.file).subspan((*offsets)[r], (*offsets)[r + 1] - (*offsets)[r]);
            auto n = read::doc::decode_palmdoc_record(record, std::span(out.data() + produced, 4096));
            if (!n) {
                state.SkipWithError(n.error().message().c_str());
                return;
            }
            produced += *n;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.text.size()));
}

void BM_ZlibInflate(benchmark::State& state) {
    const Fixture& f = fixture();
    if (!f.ok) {
        state.SkipWithError("no fixture");
        return;
    }
    std::vector<std::uint8_t> out(f.text.size());
    for (auto _ : state) {
        uLongf size = static_cast<uLongf>(out.size());
        if (uncompress(out.data(), &size, f.zlib.data(), static_cast<uLong>(f.zlib.size())) != Z_OK ||
            size != f.text.size()) {
            state.SkipWithError("inflate failed");
            return;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.text.size()));
    state.counters["deflated_MiB"] = static_cast<double>(f.zlib.size()) / (1 << 20);
}

}  // namespace

BENCHMARK(BM_OpenPalmDoc)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeRecordsOneCore)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZlibInflate)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
