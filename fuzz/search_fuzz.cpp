// libFuzzer target: the text search over any document and search text. The
// input is one options byte, one length byte, that many bytes of search text,
// then the document. Besides not crashing, the hits must not depend on how the
// units are cut into chunks, and must lie inside their chunk in scan order.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

#include "format/read/open_document.hpp"
#include "format/read/text_search.hpp"

using namespace folivex::read;

namespace {

struct Hits final : search::SearchSink {
    std::vector<std::uint32_t> starts;
    void event(const search::SearchEvent& e) override {
        if (const auto* h = std::get_if<search::HitEvent>(&e)) starts.push_back(h->start);
    }
};

// The hits of the chunks in order; false when a chunk failed.
bool run(const Document& d, std::string_view text, search::SearchOptions o,
         const std::vector<search::ChunkRange>& chunks, std::vector<std::uint32_t>& out) {
    const std::atomic<bool> stop{false};
    bool ok = true;
    for (const auto& c : chunks) {
        Hits sink;
        if (!search::search_records(d, text, o, c, stop, sink)) ok = false;
        for (std::size_t i = 0; i < sink.starts.size(); ++i) {
            if (sink.starts[i] < std::uint64_t{c.first} * 32768) __builtin_trap();
            if (sink.starts[i] >= std::uint64_t{c.end} * 32768) __builtin_trap();
            if (i > 0 && sink.starts[i] <= sink.starts[i - 1]) __builtin_trap();
        }
        out.insert(out.end(), sink.starts.begin(), sink.starts.end());
    }
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const search::SearchOptions options{(data[0] & 1) != 0, (data[0] & 2) != 0};
    const std::size_t length = data[1];
    if (size < 2 + length) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 2), length);
    auto doc = doc::open_document(std::vector<std::uint8_t>(data + 2 + length, data + size));
    if (!doc) return 0;
    const Document& d = **doc;
    const std::uint32_t units = search::unit_count(d);
    if (units > 64) return 0;  // keeps each run short

    std::vector<std::uint32_t> whole, split;
    const bool whole_ok = run(d, text, options, {{0, units}}, whole);
    std::vector<search::ChunkRange> per_unit;
    for (std::uint32_t u = 0; u < units; ++u) per_unit.push_back({u, u + 1});
    const bool split_ok = run(d, text, options, per_unit, split);
    // Texts under the lead-in's walk limit give the same hits however they are cut.
    if (whole_ok && split_ok && d.header().text_length < search::MAX_LEAD_IN_WALK && whole != split) __builtin_trap();
    std::vector<std::uint32_t> ignored;
    run(d, text, options, {{units, units + 1}}, ignored);  // past the units: an error, no hits
    if (!ignored.empty()) __builtin_trap();
    return 0;
}
