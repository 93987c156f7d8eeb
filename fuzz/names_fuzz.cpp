// libFuzzer target: a document as outside bytes, read through its name
// records: each record as a 04 0f and a 04 10 record, name lookups, link
// values and the name pass on one and on several threads (same result).
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "format/read/name_lookup.hpp"
#include "format/read/name_pass.hpp"
#include "format/read/open_document.hpp"

using namespace folivex::read;

namespace {
Bytes bytes_of(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto opened = doc::open_document(std::vector<std::uint8_t>(data, data + size));
    if (!opened) return 0;
    const Document& d = **opened;
    for (std::uint32_t i = 0; i < d.record_count(); ++i) {
        (void)names::parse_name_index(d.record(i));
        (void)names::parse_link_name_record(d.record(i));
    }
    for (std::string_view page : {"", "Intro", "chapitre", "Fin"})
        for (std::string_view anchor : {"", "top"}) (void)names::find_name(d, bytes_of(page), bytes_of(anchor));
    for (std::uint32_t v : {0u, 0x40000000u, 0x40000001u, 0x4000000Au, 0x7FFFFFFFu, 0x80000000u})
        (void)page::resolve_link_value(d, v);

    const NamePass one = names::scan_document(d, 1);
    const NamePass three = names::scan_document(d, 3);
    if (one.anchors != three.anchors || one.name_bytes != three.name_bytes || one.link_targets != three.link_targets ||
        one.error != three.error)
        __builtin_trap();
    if (one.name_bytes.size() > size) __builtin_trap();
    for (const auto& a : one.anchors)
        if (a.start > a.end || a.end > one.name_bytes.size()) __builtin_trap();
    return 0;
}
