// Large memory: zeroed allocations zero whether from the heap, a fresh
// mapping or a spare written all over; pod vectors growing from the heap into
// mappings; the huge-page pool sharing huge pages between blocks; the heap of
// a short-lived process on huge pages.
#include "platform/base/large_memory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/base/address_sanitizer.hpp"

namespace folivex {
namespace {

// Mappings freed to the spares serve the next blocks: each takes the smallest spare
// that holds it, cut to its size, so pages already in place serve again.
// Sizes no other test here asks for, so no older spare fits better.
TEST(LargeMappings, FreedMappingsServeTheNextBlocksSmallestFirst) {
    constexpr std::size_t MiB = std::size_t{1} << 20;
    auto* wide = static_cast<std::uint8_t*>(map_large(38 * MiB));
    auto* narrow = static_cast<std::uint8_t*>(map_large(34 * MiB - 5));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(wide) % HUGE_PAGE_BYTES, 0u);
    std::memset(wide, 0xA5, 38 * MiB);
    std::memset(narrow, 0xA5, 34 * MiB - 5);
    keep_large(wide, 38 * MiB);
    keep_large(narrow, 34 * MiB - 5);

    void* again = map_large(33 * MiB);  // rounded to 34 MiB: the narrow one
    EXPECT_EQ(again, narrow);
    auto* cut = static_cast<std::uint8_t*>(map_large_zeroed(36 * MiB));  // the wide one, cut to 36 MiB
    EXPECT_EQ(cut, wide);
    EXPECT_TRUE(std::all_of(cut, cut + 36 * MiB, [](std::uint8_t b) { return b == 0; }));
    unmap_large(again, 33 * MiB);
    unmap_large(cut, 36 * MiB);
}

TEST(ZeroedAllocation, ZeroAgainAfterReuse) {
    for (const std::size_t bytes : {std::size_t{1}, std::size_t{4096}, LARGE_BLOCK_BYTES, 2 * LARGE_BLOCK_BYTES - 1,
                                    2 * LARGE_BLOCK_BYTES, 3 * LARGE_BLOCK_BYTES + 7}) {
        for (int round = 0; round < 2; ++round) {
            auto* p = static_cast<std::uint8_t*>(allocate_zeroed(bytes));
            EXPECT_TRUE(std::all_of(p, p + bytes, [](std::uint8_t b) { return b == 0; }))
                << bytes << " bytes, round " << round;
            std::memset(p, 0xA5, bytes);
            free_zeroed(p, bytes);
        }
    }
}

TEST(ZeroedAllocation, VectorsGrowFromZeroAndCopyValues) {
    using Bytes = std::vector<std::uint8_t, ZeroedAllocator<std::uint8_t>>;
    for (const std::size_t n : {std::size_t{100}, 2 * LARGE_BLOCK_BYTES + 1}) {
        {
            Bytes dirty(n, 0xA5);
            ASSERT_EQ(dirty[n - 1], 0xA5);
        }
        Bytes v;
        v.resize(n);
        EXPECT_TRUE(std::all_of(v.begin(), v.end(), [](std::uint8_t b) { return b == 0; })) << n;
        // Copies keep the values: only added elements are left as allocated.
        v.back() = 7;
        const Bytes copy = v;
        EXPECT_EQ(copy.back(), 7);
    }
}

// A pool filled element by element past the size where it moves into a
// mapping, and past several doublings of that mapping, keeps every element
// (its pages move rather than copy); copies, moves and zero-filled growth
// keep theirs too.
TEST(PodVector, GrowsThroughHeapAndMappingsKeepingElements) {
    PodVector<std::uint32_t> v;
    const std::size_t n = 5 * LARGE_BLOCK_BYTES / sizeof(std::uint32_t) + 3;
    for (std::uint32_t i = 0; i < n; ++i) v.push_back(i * 2654435761u);
    ASSERT_EQ(v.size(), n);
    bool kept = true;
    for (std::uint32_t i = 0; i < n; ++i) kept = kept && v[i] == i * 2654435761u;
    EXPECT_TRUE(kept);
    v.push_back(v[7]);  // an element of its own storage, at a doubling or not
    EXPECT_EQ(v.back(), 7 * 2654435761u);

    PodVector<std::uint32_t> copy = v;
    PodVector<std::uint32_t> moved = std::move(v);
    EXPECT_TRUE(v.empty());
    EXPECT_TRUE(std::equal(copy.begin(), copy.end(), moved.begin(), moved.end()));

    const std::uint32_t tail[] = {1, 2, 3};
    moved.insert(moved.end(), std::begin(tail), std::end(tail));
    EXPECT_EQ(moved[n + 3], 3u);
    moved.pop_back();
    moved.resize(moved.size() + 2 * LARGE_BLOCK_BYTES);
    EXPECT_EQ(moved[n + 2], 2u);
    EXPECT_TRUE(std::all_of(moved.begin() + static_cast<std::ptrdiff_t>(n + 3), moved.end(),
                            [](std::uint32_t x) { return x == 0; }));
}

// The flags of the mapping that holds `p`, from /proc/self/smaps.
std::string mapping_flags(const void* p) {
    std::ifstream smaps("/proc/self/smaps");
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        unsigned long from = 0, to = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx ", &from, &to) == 2) {  // a mapping's first line
            inside = at >= from && at < to;
        } else if (inside && line.starts_with("VmFlags:")) {
            return line;
        }
    }
    return {};
}

// In a process of its own: the settings stay with the process.
TEST(HeapOnHugePages, BlocksAfterTheCallLieInAdvisedRoomAndStillWork) {
    if (!std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled")) GTEST_SKIP() << "no transparent huge pages";
    if (folivex::ADDRESS_SANITIZER) GTEST_SKIP() << "the sanitizer's allocator keeps its own heap";
    EXPECT_EXIT(
        {
            grow_heap_on_huge_pages(std::size_t{64} << 20);
            std::vector<void*> blocks;
            // Blocks too large for what the heap had freed before the call.
            for (std::size_t bytes : {std::size_t{1} << 20, std::size_t{8} << 20, std::size_t{3} << 20}) {
                auto* p = static_cast<std::uint8_t*>(std::malloc(bytes));
                if (!p) std::_Exit(2);
                std::memset(p, 0x5A, bytes);
                if (mapping_flags(p + bytes / 2).find(" hg") == std::string::npos) std::_Exit(3);
                blocks.push_back(p);
            }
            for (void* p : blocks) std::free(p);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// The huge-page pool: what a block leaves of its last huge page serves the
// next blocks, blocks given back join, and free ranges past the kept bytes
// are unmapped.
constexpr std::size_t MiB = std::size_t{1} << 20;

std::uintptr_t address(void* p) { return reinterpret_cast<std::uintptr_t>(p); }

TEST(HugePagePool, TheRestOfTheLastHugePageServesTheNextBlocks) {
    HugePagePool pool;
    void* page = pool.allocate(2 * MiB + 100);
    EXPECT_EQ(pool.in_use(), 2 * MiB + 4096);      // counted in whole 4 KiB pages
    EXPECT_EQ(pool.free_bytes(), 2 * MiB - 4096);  // the rest of two huge pages
    void* scratch = pool.allocate(MiB);
    EXPECT_EQ(address(scratch), address(page) + 2 * MiB + 4096);
    EXPECT_EQ(pool.free_bytes(), MiB - 4096);
    std::memset(page, 1, 2 * MiB + 100);
    std::memset(scratch, 2, MiB);

    // Given back, the two join the rest: a block of all three takes their place.
    pool.deallocate(page, 2 * MiB + 100);
    pool.deallocate(scratch, MiB);
    EXPECT_EQ(pool.in_use(), 0u);
    EXPECT_EQ(pool.free_bytes(), 4 * MiB);
    void* whole = pool.allocate(4 * MiB);
    EXPECT_EQ(whole, page);
    pool.deallocate(whole, 4 * MiB);
}

// Two free ranges apart in one mapping of 6 MiB: [0, 2 MiB) given back
// last, and [4.5 MiB, 6 MiB) left over before it; blocks in between stay.
struct Apart {
    void* first = nullptr;
    void* middle = nullptr;
    void* last = nullptr;
};

Apart two_free_ranges(HugePagePool& pool) {
    void* all = pool.allocate(5 * MiB + 4096);
    pool.deallocate(all, 5 * MiB + 4096);
    Apart a;
    a.first = pool.allocate(2 * MiB);
    a.middle = pool.allocate(MiB);
    a.last = pool.allocate(MiB + MiB / 2);
    EXPECT_EQ(a.first, all);
    EXPECT_EQ(address(a.last), address(all) + 3 * MiB);
    pool.deallocate(a.first, 2 * MiB);
    return a;
}

void give_back(HugePagePool& pool, const Apart& a) {
    pool.deallocate(a.middle, MiB);
    pool.deallocate(a.last, MiB + MiB / 2);
}

TEST(HugePagePool, TheSmallestFreeRangeThatFitsIsTaken) {
    HugePagePool pool;
    const Apart a = two_free_ranges(pool);
    EXPECT_EQ(pool.free_bytes(), 3 * MiB + MiB / 2);
    void* small = pool.allocate(MiB);
    EXPECT_EQ(address(small), address(a.first) + 4 * MiB + MiB / 2);
    void* large = pool.allocate(MiB + MiB / 2);
    EXPECT_EQ(large, a.first);
    pool.deallocate(small, MiB);
    pool.deallocate(large, MiB + MiB / 2);
    give_back(pool, a);
    EXPECT_EQ(pool.free_bytes(), 6 * MiB);
}

TEST(HugePagePool, FreeRangesPastTheKeptBytesAreUnmappedOldestFirst) {
    HugePagePool pool(2 * MiB);
    const Apart a = two_free_ranges(pool);
    // The range left over at the end, free for longer, went.
    EXPECT_EQ(pool.free_bytes(), 2 * MiB);
    void* p = pool.allocate(MiB + MiB / 2);
    EXPECT_EQ(p, a.first);
    pool.deallocate(p, MiB + MiB / 2);
    // The range given back last stays even when it alone is past the limit.
    give_back(pool, a);
    EXPECT_EQ(pool.free_bytes(), 4 * MiB + MiB / 2);
}

TEST(HugePagePool, SmallBlocksComeFromTheHeap) {
    HugePagePool pool;
    void* p = pool.allocate(64 * 1024);
    EXPECT_EQ(pool.in_use(), 0u);
    EXPECT_EQ(pool.free_bytes(), 0u);
    pool.deallocate(p, 64 * 1024);
}

}  // namespace
}  // namespace folivex
