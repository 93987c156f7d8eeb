// The string pool that stores byte strings shared by many records once, with
// the offsets they would have in a pool area and their use counts; the Shell
// sort that ranks its entries by use; and the class-2 keys of the pages in
// pool order and in the writer's frequency order, which must agree.
#pragma once

#include <cstdint>
#include <expected>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/doc/builder/builder.hpp"

namespace folivex::doc::assembly {

struct PoolEntry {
    builder::Bytes bytes;
    std::uint32_t offset = 0;
    std::uint16_t uses = 0;
    std::uint16_t rank = 0;
};

struct StringPool {
    explicit StringPool(std::uint32_t total_start = 4096) : total(total_start) {}

    std::vector<PoolEntry> entries;
    builder::ByteIndex index;
    std::uint32_t total = 0;

    // The string's offset; a repeated string counts one more use unless its
    // offset is `self` (a record does not count itself).
    std::uint32_t intern(builder::ByteView bytes, std::uint32_t self);
    // The entry at `offset` (entries are in offset order); null when none.
    const PoolEntry* at_offset(std::uint32_t offset) const;
    PoolEntry* at_offset(std::uint32_t offset);
};

// (offset, length) of each ranked entry, most used first.
using SortedEntries = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// One page of the assembled page list: its start and page class (0 or 1).
struct PageEntry {
    std::uint32_t start = 0;
    std::uint32_t page_class = 0;
    friend bool operator==(const PageEntry&, const PageEntry&) = default;
};

// The distinct page classes, ordered, and each page's index in that order.
struct ClassOrder {
    std::vector<std::uint8_t> classes;
    std::vector<std::uint32_t> indexes;
    friend bool operator==(const ClassOrder&, const ClassOrder&) = default;
};

// Ranks the first n entries by use, largest first; 0xFFFFFFFF past the entries.
std::expected<SortedEntries, doc::AssemblyStatus> shell_sort(StringPool& pool, std::size_t n);
// The writer's order: stable by page count, largest first.
ClassOrder order_by_frequency(const std::vector<PageEntry>& pages);

namespace out {
// The same through the pool and the Shell sort.
std::expected<ClassOrder, doc::AssemblyStatus> intern_section_keys(const std::vector<PageEntry>& pages);
}  // namespace out

}  // namespace folivex::doc::assembly
