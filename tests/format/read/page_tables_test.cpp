// Placing tables into table blocks when they nest far deeper than a decoded
// page lets them (16 groups): the placement keeps its own stack, so the
// depth costs no call frames.
#include <gtest/gtest.h>

#include "format/read/page/page.hpp"
#include "tests/support/small_stack.hpp"

namespace folivex::readtest {
namespace {

using namespace read::page;
using testsupport::on_small_stack;

TEST(PlaceTables, TenThousandNestedTables) {
    // Table L spans [L, 2D + 1 - L) with one cell [L + 1, 2D - L), listed in
    // group L; one paragraph sits in the innermost cell at D, another after
    // the outermost table.
    constexpr std::uint32_t D = 10'000;
    std::vector<std::vector<PageTableEntry>> groups(D);
    for (std::uint32_t level = 0; level < D; ++level) {
        PageTableEntry entry;
        entry.start = level;
        entry.table.start = level;
        entry.table.end = 2 * D + 1 - level;
        read::cells::TableCell cell;
        cell.start = level + 1;
        cell.end = 2 * D - level;
        entry.table.cells.push_back(cell);
        groups[level].push_back(std::move(entry));
    }
    const PageArena arena = make_page_arena(1 << 16);
    PageList<PageBlock> blocks(arena.get());
    for (const std::uint32_t at : {D, 2 * D + 5}) {
        PageBlock b;
        b.paragraph.start = at;
        b.paragraph.end = at + 1;
        blocks.push_back(std::move(b));
    }
    const std::vector<std::uint32_t> starts = {D, 2 * D + 5};
    read::Anomalies anomalies;
    PageList<PageBlock> placed(arena.get());
    on_small_stack([&] { placed = place_tables(blocks, starts, groups, 0, 3 * D, arena, nullptr, anomalies); });

    EXPECT_TRUE(anomalies.empty());
    ASSERT_EQ(placed.size(), 2u);
    EXPECT_FALSE(placed[1].is_table());
    EXPECT_EQ(placed[1].paragraph.start, 2 * D + 5);
    std::vector<std::shared_ptr<const PageTable>> chain;
    const PageBlock* block = &placed[0];
    for (std::uint32_t level = 0; level < D; ++level) {
        ASSERT_TRUE(block->is_table() && block->table) << "level " << level;
        EXPECT_EQ(block->table->table.start, level);
        ASSERT_EQ(block->table->cell_blocks.size(), 1u) << "level " << level;
        ASSERT_EQ(block->table->cell_blocks[0].size(), 1u) << "level " << level;
        chain.push_back(block->table);
        block = &block->table->cell_blocks[0][0];
    }
    EXPECT_FALSE(block->is_table());
    EXPECT_EQ(block->paragraph.start, D);
    // Unlinked level by level, so that tearing the tables down does not
    // recurse either (the tables were made mutable; only the blocks share them
    // as const).
    for (const auto& t : chain) const_cast<PageTable&>(*t).cell_blocks.clear();
}

}  // namespace
}  // namespace folivex::readtest
