// libFuzzer target: opening any bytes as a document, then the reads that
// opening makes possible (records, PalmDoc text, bookmarks, error texts).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "format/read/open_document.hpp"
#include "format/read/palm_database.hpp"

using namespace folivex::read;

namespace {

// The PalmDoc text decoded one byte at a time, the plainest way, for records
// that the library already accepted: the fast decoder must agree with it.
std::vector<std::uint8_t> reference_palmdoc_text(const Document& d) {
    const Bytes r0 = d.record(0);
    const bool lz77 = r0[1] == 2;
    // The count is big-endian: bytes 00 03 at offsets 8 and 9 give 3, and the loop then takes
    // records 1 to 3, as record 0 holds these header fields.
    const std::uint32_t records = (r0[8] << 8) | r0[9];
    std::vector<std::uint8_t> text;
    for (std::uint32_t r = 1; r <= records && text.size() < d.header().text_length; ++r) {
        const Bytes in = d.record(r);
        if (!lz77) {
            text.insert(text.end(), in.begin(), in.end());
            continue;
        }
        for (std::size_t i = 0; i < in.size();) {
            const unsigned b = in[i++];
            // One byte stands for a space and a character: 0xC1 gives a space, then 0xC1 & 0x7F =
            // 0x41, 'A'.
            if (b >= 0xC0) {
                text.push_back(' ');
                text.push_back(static_cast<std::uint8_t>(b & 0x7F));
            } else if (b >= 0x80) {
                // Two bytes make one back-reference: 80 2B gives w = 0x802B, so the distance is 5
                // and the length 3 + 3 = 6.
                const unsigned w = (b << 8) | in[i++];
                const std::size_t distance = (w >> 3) & 0x7FF;
                // The size grows with each push, so the source moves along with the output. A
                // length above the distance repeats bytes just written: at distance 5 and length
                // 6, the sixth byte copies the first one of this same run.
                for (unsigned k = 0; k < (w & 7) + 3; ++k) text.push_back(text[text.size() - distance]);
            } else if (b >= 1 && b <= 8) {
                text.insert(text.end(), in.begin() + i, in.begin() + i + b);
                i += b;
            } else {
                text.push_back(static_cast<std::uint8_t>(b));
            }
        }
    }
    // The loop stops only between records, so the last one can run past the header's length; the
    // surplus is cut here.
    text.resize(d.header().text_length);
    return text;
}

}  // namespace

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
    // The bound is inclusive on purpose of reach: one number past the last record is asked for
    // too, and its size counts in the sum.
    for (std::uint32_t i = 0; i <= d.record_count(); ++i) sum += d.record(i).size();
    if (d.is_palmdoc()) {
        const Bytes text = d.palmdoc_text();
        if (text.size() != d.header().text_length) __builtin_trap();
        const auto reference = reference_palmdoc_text(d);
        if (!std::equal(text.begin(), text.end(), reference.begin(), reference.end())) __builtin_trap();
    }
    // This has to come before the bookmark loop, which adds name lengths to the same sum; until
    // then it holds record sizes alone, which together may not exceed the input.
    if (sum > size) __builtin_trap();
    if (auto bookmarks = d.bookmarks()) {
        for (const auto& b : *bookmarks) sum += b.name.size();
    } else {
        (void)bookmarks.error().message();
    }
    return 0;
}
