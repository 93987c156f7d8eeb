// libFuzzer target: opening any bytes as a document, then the reads that
// opening makes possible (records, PalmDoc text, bookmarks, error texts).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "format/read/doc.hpp"
#include "format/read/palm.hpp"

using namespace folivex::read;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Bytes input(data, size);
    if (auto kind = palm::probe_type(input.first(size < 78 ? size : 78)); !kind) (void)kind.error().message();

    auto doc = doc::open_document(std::vector<std::uint8_t>(data, data + size));
    if (!doc) {
        (void)doc.error().message();
        return 0;
    }
    const Document& d = **doc;
    std::uint64_t sum = 0;
    for (std::uint32_t i = 0; i <= d.record_count(); ++i) sum += d.record(i).size();
    if (d.is_palmdoc() && d.palmdoc_text().size() != d.header().text_length) __builtin_trap();
    if (sum > size) __builtin_trap();
    if (auto bookmarks = d.bookmarks()) {
        for (const auto& b : *bookmarks) sum += b.name.size();
    } else {
        (void)bookmarks.error().message();
    }
    return 0;
}
