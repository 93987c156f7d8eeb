// Zeroed allocations: zero whether the size comes from the heap or from a
// mapping of its own, also where a freed buffer of the same size had been
// written all over. Pod vectors growing from the heap into mappings.
#include "platform/base/buffer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <iterator>
#include <vector>

namespace folivex {
namespace {

TEST(ZeroedAllocation, ZeroAgainAfterReuse) {
    for (const std::size_t bytes :
         {std::size_t{1}, std::size_t{4096}, ZEROED_MAPPED_FROM - 1, ZEROED_MAPPED_FROM, 3 * ZEROED_MAPPED_FROM + 7}) {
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
    for (const std::size_t n : {std::size_t{100}, ZEROED_MAPPED_FROM + 1}) {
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
    const std::size_t n = 5 * GROWN_MAPPED_FROM / sizeof(std::uint32_t) + 3;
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
    moved.resize(moved.size() + 2 * GROWN_MAPPED_FROM);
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
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator keeps its own heap";
#endif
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

}  // namespace
}  // namespace folivex
