// Tables the converter reshaped to fit the format's row groups, laid out by
// the reader: row spans cut between groups, and a row whose cells past what
// one group holds joined the last cell kept, still give a grid of every
// cell the document names, rows going down the page, the joined text in
// the last cell.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "engine/convert/converter.hpp"
#include "engine/convert/driver.hpp"
#include "engine/convert/files.hpp"
#include "format/read/open_document.hpp"
#include "format/read/page/page.hpp"
#include "layout_support.hpp"

namespace folivex::reader::layout {
namespace {

using namespace testing;

std::vector<std::uint8_t> converted(std::string html) {
    convert::files::MemoryFileSystem fs;
    fs.add_file("/t/a.htm", std::move(html));
    convert::DocumentSpec spec;
    spec.options.file_system = &fs;
    spec.sources = {"/t/a.htm"};
    spec.name = "t";
    convert::set_conversion_word(spec.options, 5);
    bool plain = false;
    std::optional<std::string> failing;
    auto result = convert::convert_document(spec, plain, failing);
    EXPECT_TRUE(result) << (result ? "" : result.error().message());
    return result ? result->database : std::vector<std::uint8_t>{};
}

TEST_F(LayoutTest, TablesReshapedToFitRowGroupsLayOutEveryCell) {
    std::string chained = "<table>", wide = "<table><tr><td colspan=2>c0";
    for (int i = 0; i < 1400; ++i) chained += fmt::format("<tr><td rowspan=2>r{}<td>b", i);
    for (int i = 1; i < 3000; ++i) wide += fmt::format("<td>c{}", i);
    struct Case {
        const char* what;
        std::string html;
        std::size_t cells, rows;
    } cases[] = {
        {"1,400 rows chained by row spans, cut into groups", chained, 2800, 1400},
        {"a row of 3,000 cells, the last 954 joined to the one before", wide, 2047, 1},
    };
    for (const Case& c : cases) {
        auto doc = read::doc::open_document(converted(c.html));
        ASSERT_TRUE(doc) << c.what;
        const auto page = read::page::decode_page(**doc, 0);
        ASSERT_TRUE(page) << c.what;
        const auto slices = split_into_slices(page->blocks);
        ASSERT_EQ(slices.size(), 1u) << c.what;
        ASSERT_EQ(slices[0].kind, PageSlice::Kind::Table) << c.what;
        const read::page::PageTable& table = *page->blocks[0].table;
        ASSERT_EQ(table.table.cells.size(), c.cells) << c.what;
        EXPECT_EQ(table.table.rows, c.rows) << c.what;

        const LayoutBox box = lay(page->blocks, slices[0], 800);
        ASSERT_TRUE(box.table) << c.what;
        const std::vector<CellLayout>& cells = box.table->cells;
        ASSERT_EQ(cells.size(), c.cells) << c.what;
        float last_top = 0;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            EXPECT_FALSE(cells[i].outer.is_empty()) << c.what << ": cell " << i;
            EXPECT_FALSE(cells[i].boxes.empty()) << c.what << ": cell " << i;
            EXPECT_LE(cells[i].outer.max.y, box.height + 1) << c.what << ": cell " << i;
            // Each row starts below the one before it.
            if (i > 0 && table.table.cells[i].row > table.table.cells[i - 1].row) {
                EXPECT_GT(cells[i].outer.min.y, last_top) << c.what << ": cell " << i;
                last_top = cells[i].outer.min.y;
            }
        }
        // The text that joined the last cell makes it the tallest.
        const auto content_height = [](const CellLayout& cell) {
            float h = 0;
            for (const PlacedBox& p : cell.boxes) h = std::max(h, p.y + p.box->height);
            return h;
        };
        if (c.rows == 1) {
            EXPECT_GT(content_height(cells.back()), 10 * content_height(cells.front())) << c.what;
        }
    }
}

}  // namespace
}  // namespace folivex::reader::layout
