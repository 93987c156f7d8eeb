// libFuzzer target: a document as outside bytes, read through its section
// tables and groups, then each record parsed as a 04 02 table and as an
// integer list.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "format/read/open_document.hpp"
#include "format/read/tables.hpp"

using namespace folivex::read;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Bytes input(data, size);
    // The low three bits of the first byte give the first argument (0 to 7) and the remaining
    // bytes the list. The size test guards both data[0] and subspan(1) against empty input.
    if (size > 0) (void)tables::read_integer_list(data[0] & 7, input.subspan(1), size / 2);
    auto opened = doc::open_document(std::vector<std::uint8_t>(data, data + size));
    if (!opened) return 0;
    const Document& d = **opened;
    for (std::uint32_t i = 0; i < d.record_count(); ++i)
        if (auto t = tables::parse_table_record(d.record(i))) {
            if (t->keys.size() != t->values.size()) __builtin_trap();
            // Keys must rise strictly, so a duplicate traps as well as a step back.
            for (std::size_t k = 1; k < t->keys.size(); ++k)
                if (t->keys[k] <= t->keys[k - 1]) __builtin_trap();
        }
    // Each pair is a low and a high key, from the whole key space down to a single key. The high
    // end is exclusive for the rows after the first: with {5, 6}, a second row keyed 6 traps.
    const std::uint32_t ranges[][2] = {{0, 0xFFFFFFFF}, {5, 6}, {100, 50000}, {0x40000000, 0x40000010}};
    for (std::size_t s = 0; s < SECTION_COUNT; ++s)
        for (const auto& [low, high] : ranges)
            if (auto rows = tables::section_rows(d, static_cast<Section>(s), low, high))
                for (std::size_t k = 1; k < rows->size(); ++k)
                    if ((*rows)[k].key >= high) __builtin_trap();
    // Results are dropped here: the calls only have to return, whatever groups the document holds.
    for (std::size_t which = 0; which < 2; ++which)
        for (std::size_t g = 0; g < 4; ++g) (void)tables::group(d, which, g, 0, 1000);
    (void)tables::groups(d);
    return 0;
}
