// The layout engine (in progress).
#include "reader/layout/engine.hpp"

namespace folivex::layout {

LayoutBox layout_slice(LayoutContext& context, std::span<const read::page::PageBlock> blocks, const PageSlice& slice,
                       const LayoutStyle& style, float width, float outer_width, std::uint32_t depth) {
    if (slice.block >= blocks.size()) return {};
    const auto& block = blocks[slice.block];
    if (slice.kind == PageSlice::TABLE)
        return block.kind == read::page::PageBlock::TABLE
                   ? layout_table_slice(context, block, style, width, outer_width, depth)
                   : LayoutBox{};
    return {};
}

}  // namespace folivex::layout
