// A walk over a page's blocks in document order that descends into tables
// (caption first, then the cells in order) with an explicit stack, since how
// deep tables nest is the document's to decide.
#pragma once

#include <span>
#include <vector>

#include "format/read/page/page.hpp"

namespace folivex::reader::view {

// Calls `visit(paragraph_block)` for each paragraph block until it returns
// false. Table blocks without their table are skipped.
template <class Visit>
void walk_paragraphs(std::span<const read::page::PageBlock> blocks, Visit&& visit) {
    std::vector<std::span<const read::page::PageBlock>> pending{blocks};
    while (!pending.empty()) {
        auto& top = pending.back();
        if (top.empty()) {
            pending.pop_back();
            continue;
        }
        const read::page::PageBlock& block = top.front();
        top = top.subspan(1);
        if (!block.is_table()) {
            if (!visit(block)) return;
            continue;
        }
        if (!block.table) continue;
        const auto& cells = block.table->cell_blocks;
        for (auto cell = cells.rbegin(); cell != cells.rend(); ++cell) pending.emplace_back(*cell);
        pending.emplace_back(block.table->caption_blocks);
    }
}

}  // namespace folivex::reader::view
