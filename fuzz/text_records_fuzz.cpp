// libFuzzer target: up to 64 KiB of text through the text-record writer. The
// reading side must decode every record to its text, zlib must inflate every
// coded block to its text, and the check word must be the inverted CRC-32.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "format/write/text_records.hpp"
#include "tests/format/write/zlib_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 65536) return 0;
    const std::vector<std::uint8_t> text(data, data + size);
    const auto records = folivex::write::text_records::text_records(text);
    if (records.size() != (size + 32767) / 32768) __builtin_trap();
    for (std::size_t r = 0; r < records.size(); ++r) {
        const std::size_t from = r * 32768, to = std::min(size, from + 32768);
        const std::vector<std::uint8_t> piece(text.begin() + static_cast<std::ptrdiff_t>(from),
                                              text.begin() + static_cast<std::ptrdiff_t>(to));
        if (!folivex::writetest::check_text_record(records[r], piece).empty()) __builtin_trap();
    }
    return 0;
}
