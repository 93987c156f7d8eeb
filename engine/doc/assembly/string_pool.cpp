// String pool and Shell sort. The sort is a plain Shell sort with the gaps
// 1, 4, 13, 40, … (each 3g + 1), descending by use count; an item moves past
// only strictly smaller counts, so gap 1 alone is stable.
#include "engine/doc/assembly/string_pool.hpp"

#include <algorithm>

namespace folivex::doc::assembly {

// Finds the string by its bytes and adds it only when new. The index stores positions in
// `entries`, and `at_offset` searches them by offset, so entries may only be appended, never moved
// or removed.
std::uint32_t StringPool::intern(builder::ByteView bytes, std::uint32_t self) {
    if (const auto hit = index.find(bytes); hit != index.end()) {
        PoolEntry& e = entries[hit->second];
        // The count stops at 0xFFFF instead of wrapping to 0, which would rank a much used string
        // last.
        if (e.offset != self && e.uses != 0xFFFF) e.uses += 1;
        return e.offset;
    }
    // Each string is preceded by 16 bytes of the pool area. From a total of 4096, a 6-byte string
    // gets offset 4112 and moves the total to 4118, so the next string lies at 4134.
    const std::uint32_t o = total + 16;
    total += static_cast<std::uint32_t>(bytes.size()) + 16;
    index.emplace(builder::Bytes(bytes.begin(), bytes.end()), static_cast<std::uint32_t>(entries.size()));
    entries.push_back({builder::Bytes(bytes.begin(), bytes.end()), o, 1, 0});
    return o;
}

const PoolEntry* StringPool::at_offset(std::uint32_t offset) const {
    const auto it = std::lower_bound(entries.begin(), entries.end(), offset,
                                     [](const PoolEntry& e, std::uint32_t o) { return e.offset < o; });
    return it != entries.end() && it->offset == offset ? &*it : nullptr;
}

PoolEntry* StringPool::at_offset(std::uint32_t offset) {
    return const_cast<PoolEntry*>(static_cast<const StringPool&>(*this).at_offset(offset));
}

// Sorts small copies of the counts and leaves the entries in place, since their order must stay
// that of the offsets. The result is returned as a list and also written into each entry's rank.
std::expected<SortedEntries, doc::AssemblyStatus> shell_sort(StringPool& pool, std::size_t n) {
    if (n > pool.entries.size()) return std::unexpected(doc::AssemblyStatus::NOT_FOUND);
    struct Item {
        std::uint32_t entry;
        std::uint16_t uses;
    };
    std::vector<Item> work(n);
    for (std::size_t i = 0; i < n; ++i) work[i] = {static_cast<std::uint32_t>(i), pool.entries[i].uses};
    std::size_t gap = 1;
    // Picks the first gap from n: up to 8 entries use gap 1 alone, while 100 entries stop at 13,
    // the first gap above 100 / 9 = 11. With larger gaps, entries of equal use may change their
    // order.
    if (n > 8)
        for (gap = 4; gap <= n / 9; gap = 3 * gap + 1) {
        }
    for (;;) {
        if (gap < n) {
            for (std::size_t i = gap; i < n; ++i) {
                const Item item = work[i];
                std::size_t j = i;
                while (j >= gap && work[j - gap].uses < item.uses) {
                    work[j] = work[j - gap];
                    j -= gap;
                }
                work[j] = item;
            }
        }
        if (gap < 3) break;
        // Integer division walks the gaps back down: 13, 4, 1.
        gap /= 3;
    }
    SortedEntries out;
    out.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
        PoolEntry& e = pool.entries[work[k].entry];
        e.rank = static_cast<std::uint16_t>(k);
        out.emplace_back(e.offset, static_cast<std::uint32_t>(e.bytes.size()));
    }
    // Adds 8 bytes for each ranked entry, so a second call on the same pool would add them again.
    pool.total += static_cast<std::uint32_t>(8 * n);
    return out;
}

// Classes are listed as first seen, then sorted by count; the stable sort keeps that order on
// ties. Pages of class 1, 0, 0 give classes {0, 1} and indexes {1, 0, 0}.
ClassOrder order_by_frequency(const std::vector<PageEntry>& pages) {
    std::vector<std::uint8_t> classes;
    std::vector<std::size_t> counts;
    for (const PageEntry& p : pages) {
        const auto c = static_cast<std::uint8_t>(p.page_class);
        const auto it = std::find(classes.begin(), classes.end(), c);
        if (it == classes.end()) {
            classes.push_back(c);
            counts.push_back(1);
        } else {
            counts[static_cast<std::size_t>(it - classes.begin())] += 1;
        }
    }
    std::vector<std::size_t> order(classes.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return counts[a] > counts[b]; });
    ClassOrder out;
    for (std::size_t i : order) out.classes.push_back(classes[i]);
    for (const PageEntry& p : pages) {
        const auto c = static_cast<std::uint8_t>(p.page_class);
        out.indexes.push_back(
            static_cast<std::uint32_t>(std::find(out.classes.begin(), out.classes.end(), c) - out.classes.begin()));
    }
    return out;
}

namespace out {

// Ranks the page classes by way of their 6-byte keys. The offsets are noted first and turned into
// indexes last, because ranks exist only after the sort.
std::expected<ClassOrder, doc::AssemblyStatus> intern_section_keys(const std::vector<PageEntry>& pages) {
    StringPool pool(4096);
    std::vector<std::uint32_t> noted;
    noted.reserve(pages.size());
    std::size_t fresh = 0;
    for (const PageEntry& p : pages) {
        // The page class sits in the second byte, shifted left by one: class 1 gives 2, and the
        // loop after the sort reads it back as (2 >> 1) & 1 = 1.
        const std::uint8_t key[6] = {0x06, static_cast<std::uint8_t>((2 * p.page_class) & 0xFF), 0, 0, 0, 0};
        const std::uint32_t before = pool.total;
        // Offsets here begin at 4112, so a `self` of 0 matches no entry and every repeat is
        // counted.
        const std::uint32_t o = pool.intern(builder::ByteView(key, 6), 0);
        // Only a new string lands 16 past the old total; a repeated one returns an earlier,
        // smaller offset. `fresh` thus equals the number of entries.
        if (o == before + 16) ++fresh;
        noted.push_back(o);
    }
    auto sorted = assembly::shell_sort(pool, fresh);
    if (!sorted) return std::unexpected(doc::AssemblyStatus::NOT_FOUND);
    ClassOrder out;
    for (const auto& [offset, length] : *sorted) {
        const PoolEntry* e = pool.at_offset(offset);
        if (!e) return std::unexpected(doc::AssemblyStatus::NOT_FOUND);
        out.classes.push_back(static_cast<std::uint8_t>((e->bytes[1] >> 1) & 1));
    }
    for (std::uint32_t o : noted) {
        const PoolEntry* e = pool.at_offset(o);
        if (!e) return std::unexpected(doc::AssemblyStatus::NOT_FOUND);
        out.indexes.push_back(e->rank);
    }
    return out;
}

}  // namespace out

}  // namespace folivex::doc::assembly
