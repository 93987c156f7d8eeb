// libFuzzer target: one text record as outside bytes. The header, the model
// and every block are decoded directly, then the record is read as section 0
// of a document through the block cache.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "format/read/inflate.hpp"
#include "format/read/open_document.hpp"
#include "format/read/page_text.hpp"
#include "format/read/text_walk.hpp"
#include "tests/support/isilo_doc.hpp"

using namespace folivex::read;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Bytes input(data, size);
    auto header = inflate::parse_text_record_header(input);
    if (header) {
        std::vector<std::uint8_t> whole;
        (void)inflate::decode_record(*header, whole);
        // Checked whether or not decoding succeeded, so a record that fails midway must respect
        // the limit too.
        if (whole.size() > inflate::RECORD_TEXT) __builtin_trap();
        if (auto model = inflate::read_model(header->model)) {
            // Goes through every possible index, not just the blocks the header describes, so
            // absent ones are asked for as well.
            for (std::size_t i = 0; i < inflate::MAX_BLOCKS; ++i) {
                // The three bytes stand for text already in the buffer: a failed block must leave
                // the size at 3, and a good one may add at most BLOCK_TEXT.
                std::vector<std::uint8_t> out{1, 2, 3};
                if (!inflate::decode_block(*model, *header, i, out) && out.size() != 3) __builtin_trap();
                if (out.size() > 3 + inflate::BLOCK_TEXT) __builtin_trap();
            }
        }
    }

    folivex::testsupport::ISiloBuilder b;
    b.section(Section::Text, {std::vector<std::uint8_t>(data, data + size)});
    // The stated length is 100 bytes more than one record can give, so reads near the end meet
    // text that has no record behind it.
    b.record0.text_length = inflate::RECORD_TEXT + 100;
    auto doc = doc::open_document(b.build());
    // The builder makes the container around the bytes, so opening must succeed; damage in the
    // text may only show when it is read.
    if (!doc) __builtin_trap();
    for (std::uint32_t start : {0u, 4000u, 30000u}) {
        std::vector<std::uint8_t> out;
        const auto r = page::page_text(**doc, start, start + 3000, out);
        if (r && out.size() != 3000) __builtin_trap();
    }
    std::vector<std::uint8_t> out;
    (void)text_records::read_text_record(**doc, 0, static_cast<std::uint32_t>(size % 9), out);
    return 0;
}
