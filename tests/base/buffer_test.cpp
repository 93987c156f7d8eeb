// Zeroed allocations: zero whether the size comes from the heap or from a
// mapping of its own, also where a freed buffer of the same size had been
// written all over.
#include "platform/base/buffer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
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

}  // namespace
}  // namespace folivex
