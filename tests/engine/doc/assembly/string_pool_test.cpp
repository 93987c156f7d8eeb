// String pool offsets and counts, the Shell sort's order and ranks, and the
// two class-2 orders of the pages.
#include "engine/doc/assembly/string_pool.hpp"

#include <gtest/gtest.h>

#include <string>

namespace folivex::doc::assembly {
namespace {

// Strings are interned into a pool, ranked by use with the Shell sort, and page classes are put in
// order of frequency. The offsets that interning hands out are what the sort returns, and sorting
// also writes each entry's rank back into the pool and adds to its total. The tests build views on
// string bytes with this helper, which copies nothing.
doc::builder::ByteView bv(std::string_view s) {
    return doc::builder::ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

TEST(StringPool, OffsetsAndUseCounts) {
    // The pool starts at 4096 and each string takes 16 bytes besides its own, so the first offset
    // is 4096 + 16 = 4112.
    StringPool pool(4096);
    EXPECT_EQ(pool.intern(bv("abcdef"), 0), 4112u);
    EXPECT_EQ(pool.intern(bv("sixsix"), 0), 4134u) << "4112 + 6 + 16";
    EXPECT_EQ(pool.intern(bv("abcdef"), 4112), 4112u);
    EXPECT_EQ(pool.entries[0].uses, 1) << "its own offset does not count";
    EXPECT_EQ(pool.intern(bv("abcdef"), 0), 4112u);
    EXPECT_EQ(pool.entries[0].uses, 2);
    // The count stops at 65535 and does not wrap to 0, which would rank a much used string last.
    for (int i = 0; i < 70000; ++i) pool.intern(bv("sixsix"), 0);
    EXPECT_EQ(pool.entries[1].uses, 65535);
    EXPECT_EQ(pool.total, 4096u + 22 + 22);
}

TEST(StringPool, ShellSortOrdersByUse) {
    struct Case {
        std::vector<std::uint16_t> uses;
        std::vector<std::uint32_t> order;
    };
    // The order is by falling use. In the first case entries 4 and 6 have 5 uses each, then come 1
    // and 2 with 3 uses.
    const Case cases[] = {
        {{1, 3, 3, 2, 5, 1, 5, 2}, {4, 6, 1, 2, 3, 7, 0, 5}},
        {{}, {}},
        {{7}, {0}},
        // n = 9 takes gaps 4 then 1.
        {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {8, 7, 6, 5, 4, 3, 2, 1, 0}},
    };
    for (const Case& c : cases) {
        StringPool pool(4096);
        for (std::size_t i = 0; i < c.uses.size(); ++i) {
            pool.intern(bv(std::to_string(i)), 0);
            // Interning distinct strings leaves the counts alike, so they are set by hand.
            pool.entries[i].uses = c.uses[i];
        }
        const std::uint32_t total = pool.total;
        const auto sorted = assembly::shell_sort(pool, c.uses.size());
        ASSERT_TRUE(sorted);
        ASSERT_EQ(sorted->size(), c.order.size());
        for (std::size_t k = 0; k < c.order.size(); ++k) {
            EXPECT_EQ((*sorted)[k].first, pool.entries[c.order[k]].offset) << k;
            EXPECT_EQ(pool.entries[c.order[k]].rank, k);
        }
        // Sorting reserves 8 bytes for each entry.
        EXPECT_EQ(pool.total, total + 8 * c.uses.size());
    }
    StringPool one(4096);
    one.intern(bv("a"), 0);
    EXPECT_EQ(assembly::shell_sort(one, 2).error(), doc::AssemblyStatus::NOT_FOUND);
}

TEST(StringPool, ClassTwoOrders) {
    struct Case {
        std::vector<std::uint32_t> classes;
        ClassOrder want;
    };
    // The result holds the classes by falling frequency, then the rank of each page's class. For
    // {0, 1, 1} class 1 leads, so the pages get 1, 0, 0. On a tie the class met first leads.
    const Case cases[] = {
        {{0, 1, 1}, {{1, 0}, {1, 0, 0}}},
        {{1, 0}, {{1, 0}, {0, 1}}},
        {{0}, {{0}, {0}}},
        {{}, {{}, {}}},
    };
    for (const Case& c : cases) {
        std::vector<PageEntry> pages;
        for (std::uint32_t k : c.classes) pages.push_back({0, k});
        EXPECT_EQ(doc::assembly::order_by_frequency(pages), c.want);
        EXPECT_EQ(doc::assembly::out::intern_section_keys(pages).value(), c.want);
    }
}

}  // namespace
}  // namespace folivex::doc::assembly
