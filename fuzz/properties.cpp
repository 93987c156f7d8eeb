// libFuzzer target: property records. Any bytes as one 04 01 record, then the
// same bytes as a document whose property tables are read and resolved.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "format/read/open_document.hpp"
#include "format/read/props.hpp"

using namespace folivex::read;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (auto r = props::parse_property_record({data, size}); !r) (void)r.error().message();

    auto doc = doc::open_document(std::vector<std::uint8_t>(data, data + size));
    if (!doc) return 0;
    auto tables = props::property_tables(**doc);
    if (!tables) {
        (void)tables.error().message();
        return 0;
    }
    const PropertyTables& t = **tables;
    if (t.block_properties.size() != t.kinds.blocks.size() + 1) __builtin_trap();
    if (t.run_properties.size() != t.kinds.runs.size() + 1) __builtin_trap();
    for (const auto& p : t.problems) (void)p.error.message();
    for (std::uint32_t i = 0; i <= t.kinds.pairs.size(); ++i) (void)props::pair_colours(t, i);
    for (std::uint32_t i = 0; i <= t.kinds.borders.size(); ++i) (void)props::borders(t, i);
    return 0;
}
