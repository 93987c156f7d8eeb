// libFuzzer target: class records and table instances of any document, with
// every value and span list walked both by index and by cursor.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "format/read/cells.hpp"
#include "format/read/open_document.hpp"

using namespace folivex::read;

namespace {

// Walks at most `limit` items: a list may claim 2^32 items of one value.
void walk(const cells::ValueList& l, std::uint32_t limit = 4096) {
    cells::ValueList::Cursor c(l);
    for (std::uint32_t i = 0; i < l.size() && i < limit; ++i)
        if (c.next() != l.at(i)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    folivex::bytes::Reader cursor({data, size});
    if (size > 0) {
        if (auto l = cells::read_value_list(cursor, data[0], size > 1 ? data[1] : 0)) walk(*l);
    }

    auto doc = doc::open_document(std::vector<std::uint8_t>(data, data + size));
    if (!doc) return 0;
    const ClassTables& t = cells::class_records(**doc);
    for (const auto& e : t.errors) (void)e.error.message();
    for (const auto& c : t.tables)
        if (c) walk(c->group_list);
    for (const auto& g : t.row_groups) {
        if (!g) continue;
        walk(g->format_list);
        if (g->spans)
            for (std::uint32_t i = 0; i < g->spans->size(); ++i)
                if (!g->spans->at(i)) __builtin_trap();
    }
    return 0;
}
