// Decoded pages of a written document laid out slice by slice: every text
// slice takes room, rows map to offsets inside the page in text order, the
// offsets find their rows again, and marks and links land where the page
// puts them.
#include <gtest/gtest.h>

#include "format/read/open_document.hpp"
#include "layout_support.hpp"
#include "tests/support/isilo_pages.hpp"

namespace folivex::reader::layout {
namespace {

using namespace testing;

TEST_F(LayoutTest, WrittenPagesLayOutSliceBySlice) {
    auto doc = read::doc::open_document(testsupport::rich_page_document().build());
    ASSERT_TRUE(doc);
    std::size_t links = 0, marks = 0;
    for (std::uint32_t number = 0; number < 2; ++number) {
        auto page = read::page::decode_page(**doc, number);
        ASSERT_TRUE(page) << page.error().message();
        const auto slices = split_into_slices(page->blocks);
        ASSERT_FALSE(slices.empty());
        std::uint32_t last_offset = page->start;
        for (const auto& slice : slices) {
            const auto box = lay(page->blocks, slice, 300);
            if (slice.kind == PageSlice::Kind::Table) continue;
            EXPECT_GT(box.height, 0) << "page " << number << " block " << slice.block;
            for (const auto& line : box_lines(box)) {
                if (!line.offset) continue;
                EXPECT_GE(*line.offset, last_offset);
                EXPECT_LT(*line.offset, page->end);
                last_offset = *line.offset;
                EXPECT_EQ(line_top_at_position(box, *line.offset), line.top);
            }
            links += box.links.size();
            marks += box.mark_galley != nullptr;
        }
    }
    EXPECT_EQ(links, 1u);  // the link of the first page's last paragraph; the others sit in tables
    EXPECT_EQ(marks, 1u);  // the numbered item, its mark made of its leading run
}

}  // namespace
}  // namespace folivex::reader::layout
