// The huge-page pool of page arenas: what a block leaves of its last huge page
// serves the next blocks, blocks given back join, and free ranges past the
// kept bytes are unmapped.
#include "format/read/page_memory.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace folivex::readtest {
namespace {

using read::page_memory::HugePagePool;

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
}  // namespace folivex::readtest
