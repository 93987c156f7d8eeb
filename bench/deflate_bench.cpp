// Text compression against zlib on the same 4 KiB blocks. Bytes per second
// count input text; the counter "bytes" is the total output. zlib deflates
// each block as its own raw stream (level 6 and 9), the fair match for our
// one-block-at-a-time coding (ours also carries one model per 32 KiB record).
// Then all records on several threads, the replay of every text record as a store trace with its check,
// beside the direct writing, and the slowest block we know how to build.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/doc/trace.hpp"
#include "format/write/text_records.hpp"

namespace {

using ByteVec = std::vector<std::uint8_t>;
namespace tr = folivex::write::text_records;

constexpr std::size_t CORPUS_SIZE = 64u << 20;

// 64 MiB of real text: the licence texts and the plain files under
// /usr/share/doc, in a fixed order, repeated as needed.
const ByteVec& corpus() {
    static const ByteVec text = [] {
        std::vector<std::filesystem::path> files;
        for (const char* root : {"/usr/share/common-licenses", "/usr/share/doc"})
            for (const auto& e : std::filesystem::recursive_directory_iterator(root))
                if (e.is_regular_file() && e.path().extension() != ".gz" && e.file_size() < (4u << 20))
                    files.push_back(e.path());
        std::sort(files.begin(), files.end());
        ByteVec all;
        for (const auto& p : files) {
            std::ifstream in(p, std::ios::binary);
            all.insert(all.end(), std::istreambuf_iterator<char>(in), {});
        }
        ByteVec out;
        out.reserve(CORPUS_SIZE);
        while (out.size() < CORPUS_SIZE)
            out.insert(out.end(), all.begin(), all.begin() + std::min(all.size(), CORPUS_SIZE - out.size()));
        return out;
    }();
    return text;
}

// Every record of `text` on one thread; "bytes" is their total size.
void records_one_thread(benchmark::State& state, const ByteVec& text) {
    std::size_t total = 0;
    for (auto _ : state) {
        tr::TextRecordWriter writer;
        total = 0;
        for (std::size_t at = 0; at < text.size(); at += tr::RECORD_TEXT)
            total +=
                writer.record(std::span(text).subspan(at, std::min(tr::RECORD_TEXT, text.size() - at))).bytes.size();
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["bytes"] = static_cast<double>(total);
}

void BM_TextRecords(benchmark::State& state) {
    const ByteVec& text = corpus();
    records_one_thread(state, text);
}

// Repetitive text, where chain walks and long matches dominate: 8 MiB of
// counted link texts as a page of a million links leaves them ("0 1 2 …",
// Arg 0), or of lines naming numbered files (Arg 1).
const ByteVec& repetitive(int kind) {
    static const std::array<ByteVec, 2> texts = [] {
        std::array<ByteVec, 2> out;
        for (int k = 0; k < 2; ++k) {
            std::string s;
            for (std::size_t i = 0; s.size() < (8u << 20); ++i)
                s += k == 0 ? std::to_string(i) + " " : "missing/page" + std::to_string(i) + ".html\n";
            out[static_cast<std::size_t>(k)].assign(s.begin(), s.end());
        }
        return out;
    }();
    return texts[static_cast<std::size_t>(kind)];
}

void BM_TextRecordsRepetitive(benchmark::State& state) {
    const ByteVec& text = repetitive(static_cast<int>(state.range(0)));
    records_one_thread(state, text);
}

// Every record of the corpus on 1, 2, 4 and 8 threads (the bytes are the
// same on any count), and the reader's stored records on all threads.
void BM_WriteRecords(benchmark::State& state) {
    const ByteVec& text = corpus();
    const auto threads = static_cast<unsigned>(state.range(0));
    const bool stored = state.range(1) != 0;
    for (auto _ : state) {
        auto records = tr::write_records(text, {.threads = threads, .stored = stored});
        benchmark::DoNotOptimize(records.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_ZlibBlocks(benchmark::State& state) {
    const ByteVec& text = corpus();
    const int level = static_cast<int>(state.range(0));
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    ByteVec out(8192);
    std::size_t total = 0;
    for (auto _ : state) {
        total = 0;
        for (std::size_t at = 0; at < text.size(); at += tr::BLOCK_TEXT) {
            deflateReset(&z);
            z.next_in = const_cast<Bytef*>(text.data() + at);
            z.avail_in = static_cast<uInt>(std::min(tr::BLOCK_TEXT, text.size() - at));
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            deflate(&z, Z_FINISH);
            total += z.total_out;
        }
        benchmark::DoNotOptimize(total);
    }
    deflateEnd(&z);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["bytes"] = static_cast<double>(total);
}

// Direct writing (Arg 0) beside writing with a store trace replayed and
// checked for every record, as a document with images does (Arg 1).
void BM_TextRecordsTrace(benchmark::State& state) {
    const ByteVec& text = corpus();
    const bool traced = state.range(0) != 0;
    for (auto _ : state) {
        tr::TextRecordWriter writer;
        folivex::write::store::Store store;
        (void)store.create_record(212);
        std::uint16_t number = 1;
        for (std::size_t at = 0; at < text.size(); at += tr::RECORD_TEXT, ++number) {
            auto record =
                writer.record(std::span(text).subspan(at, std::min(tr::RECORD_TEXT, text.size() - at)), traced);
            if (!traced) {
                benchmark::DoNotOptimize(record.bytes.data());
                continue;
            }
            const std::vector<ByteVec> emitted{std::move(record.bytes)};
            record.bytes = emitted[0];
            auto ok = folivex::doc::trace::commit_trace(store, tr::text_record_trace(record), number, emitted,
                                                        "bench: text records");
            if (!ok) state.SkipWithError("the trace does not build its record");
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Blocks built to make the match search work hard: long chains of
// candidates that match far and then miss.
ByteVec hard_block(int kind) {
    ByteVec b(tr::BLOCK_TEXT);
    std::uint32_t x = 99;
    auto rnd = [&] { return (x = x * 1103515245 + 12345) >> 16; };
    for (std::size_t i = 0; i < b.size(); ++i) {
        switch (kind) {
            case 0:
                b[i] = 'a';
                break;
            case 1:
                b[i] = (i % 128 == 127) ? static_cast<std::uint8_t>('b' + rnd() % 2) : 'a';
                break;
            case 2:
                b[i] = (i % 200 == 199) ? static_cast<std::uint8_t>(rnd()) : 'a';
                break;
            case 3:
                b[i] = static_cast<std::uint8_t>('a' + rnd() % 2);
                break;
            case 4:
                b[i] = static_cast<std::uint8_t>((rnd() % 2 ? 0x80 : 0) | 'a');
                break;
            default:
                b[i] = (i % 130 < 128) ? 'a' : static_cast<std::uint8_t>('a' + 1 + (i / 130) % 2);
                break;
        }
    }
    return b;
}

void BM_HardBlock(benchmark::State& state) {
    const ByteVec block = hard_block(static_cast<int>(state.range(0)));
    folivex::write::deflate::MatchFinder finder;
    std::vector<folivex::write::deflate::Token> tokens;
    for (auto _ : state) {
        tokens.clear();
        finder.find_matches(block, tokens);
        benchmark::DoNotOptimize(tokens.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * block.size()));
}

}  // namespace

BENCHMARK(BM_TextRecords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextRecordsRepetitive)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteRecords)
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({4, 0})
    ->Args({8, 0})
    ->Args({8, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ZlibBlocks)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextRecordsTrace)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HardBlock)->DenseRange(0, 5)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
