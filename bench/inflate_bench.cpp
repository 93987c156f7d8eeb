// Decoding coded text blocks against zlib's inflate on the same text. Bytes
// per second count decoded text. Three zlib runs frame ours: the very same
// model and block bits as raw DEFLATE streams (one per block, so zlib also
// rebuilds the model per block: compare with our run that does the same),
// the same 4096-byte blocks compressed by zlib itself, and zlib's best case,
// the whole text as one stream of its own (32 KiB window, fewer symbols).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "format/read/inflate.hpp"
#include "tests/support/huffman.hpp"
#include "tests/support/isilo_text.hpp"

namespace {

using namespace folivex::read;
namespace hf = folivex::testsupport::huffman;
using ByteVec = std::vector<std::uint8_t>;

struct Corpus {
    ByteVec text;
    std::vector<ByteVec> records;          // 04 00 records
    std::vector<ByteVec> deflate_streams;  // one per block: model + block bits
    ByteVec zlib_whole;                    // zlib's own raw stream of the whole text
    std::vector<ByteVec> zlib_blocks;      // zlib's own raw stream of each 4096-byte block
};

const Corpus& corpus() {
    static const Corpus c = [] {
        Corpus c;
        std::vector<std::filesystem::path> files;
        for (const auto& e : std::filesystem::directory_iterator("/usr/share/common-licenses"))
            if (e.is_regular_file()) files.push_back(e.path());
        std::sort(files.begin(), files.end());
        for (const auto& p : files) {
            std::ifstream in(p, std::ios::binary);
            c.text.insert(c.text.end(), std::istreambuf_iterator<char>(in), {});
        }
        for (std::size_t at = 0; at < c.text.size(); at += inflate::RECORD_TEXT) {
            const auto rec =
                std::span(c.text).subspan(at, std::min<std::size_t>(inflate::RECORD_TEXT, c.text.size() - at));
            std::vector<hf::Bytes> pieces;
            for (std::size_t b = 0; b < rec.size(); b += inflate::BLOCK_TEXT)
                pieces.push_back(rec.subspan(b, std::min<std::size_t>(inflate::BLOCK_TEXT, rec.size() - b)));
            const auto enc = hf::encode(pieces);
            for (const auto& b : enc.blocks) c.deflate_streams.push_back(hf::deflate_stream(enc.model, b));
            c.records.push_back(folivex::testsupport::text_record(rec));
        }
        auto compress = [](std::span<const std::uint8_t> in) {
            z_stream z{};
            deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
            ByteVec out(deflateBound(&z, in.size()));
            z.next_in = const_cast<Bytef*>(in.data());
            z.avail_in = static_cast<uInt>(in.size());
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            deflate(&z, Z_FINISH);
            out.resize(z.total_out);
            deflateEnd(&z);
            return out;
        };
        c.zlib_whole = compress(c.text);
        for (std::size_t at = 0; at < c.text.size(); at += inflate::BLOCK_TEXT)
            c.zlib_blocks.push_back(compress(
                std::span(c.text).subspan(at, std::min<std::size_t>(inflate::BLOCK_TEXT, c.text.size() - at))));
        return c;
    }();
    return c;
}

// Our blocks with each record's model read once, as search reads records.
void BM_DecodeRecords(benchmark::State& state) {
    const Corpus& c = corpus();
    std::vector<inflate::TextRecordHeader> headers;
    for (const auto& r : c.records) headers.push_back(*inflate::parse_text_record_header(r));
    ByteVec out;
    out.reserve(inflate::RECORD_TEXT);
    for (auto _ : state) {
        for (const auto& h : headers) {
            out.clear();
            if (!inflate::decode_record(h, out)) state.SkipWithError("decode failed");
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.text.size()));
}

// Our blocks with the model rebuilt for every block (as zlib must below).
void BM_DecodeBlocksModelEach(benchmark::State& state) {
    const Corpus& c = corpus();
    std::vector<inflate::TextRecordHeader> headers;
    for (const auto& r : c.records) headers.push_back(*inflate::parse_text_record_header(r));
    ByteVec out;
    out.reserve(inflate::RECORD_TEXT);
    for (auto _ : state) {
        for (const auto& h : headers)
            for (std::size_t i = 0; i < h.block_count; ++i) {
                out.clear();
                auto model = inflate::read_model(h.model);
                if (!model || !inflate::decode_block(*model, h, i, out)) state.SkipWithError("decode failed");
                benchmark::DoNotOptimize(out.data());
            }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.text.size()));
}

// One raw stream per block, zlib's inflate.
void inflate_streams(benchmark::State& state, const std::vector<ByteVec>& streams, std::size_t text_size) {
    z_stream z{};
    inflateInit2(&z, -15);
    ByteVec out(inflate::BLOCK_TEXT);
    for (auto _ : state) {
        for (const auto& s : streams) {
            inflateReset(&z);
            z.next_in = const_cast<Bytef*>(s.data());
            z.avail_in = static_cast<uInt>(s.size());
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            if (::inflate(&z, Z_FINISH) != Z_STREAM_END) state.SkipWithError("zlib failed");
            benchmark::DoNotOptimize(out.data());
        }
    }
    inflateEnd(&z);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text_size));
}

// zlib on the very same bits as ours.
void BM_ZlibSameBits(benchmark::State& state) {
    inflate_streams(state, corpus().deflate_streams, corpus().text.size());
}

// zlib on the same 4096-byte blocks, each compressed by zlib itself.
void BM_ZlibOwnBlocks(benchmark::State& state) { inflate_streams(state, corpus().zlib_blocks, corpus().text.size()); }

// zlib's best case: the whole text as one stream that zlib itself compressed.
void BM_ZlibWholeStream(benchmark::State& state) {
    const Corpus& c = corpus();
    ByteVec out(c.text.size());
    for (auto _ : state) {
        z_stream z{};
        inflateInit2(&z, -15);
        z.next_in = const_cast<Bytef*>(c.zlib_whole.data());
        z.avail_in = static_cast<uInt>(c.zlib_whole.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        if (::inflate(&z, Z_FINISH) != Z_STREAM_END) state.SkipWithError("zlib failed");
        inflateEnd(&z);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.text.size()));
}

BENCHMARK(BM_DecodeRecords);
BENCHMARK(BM_DecodeBlocksModelEach);
BENCHMARK(BM_ZlibSameBits);
BENCHMARK(BM_ZlibOwnBlocks);
BENCHMARK(BM_ZlibWholeStream);

}  // namespace

BENCHMARK_MAIN();
