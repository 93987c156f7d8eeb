// Table slices laid out headless with the fixed measurer: column and row
// positions, spanning rows, width kinds, rules between cells, the dark
// theme, and nesting down to the placeholder of tables nested too deep.
#include "reader/layout/table.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/text/measurer.hpp"
#include "tests/reader/layout/layout_support.hpp"

namespace folivex::reader::layout {
namespace {

using read::cells::TableCell;
using read::page::PageBlock;
using read::page::PageTable;

// Default scale: size step 2, 96 pixels per 72 points (3 pt → 4 px, 8 → 10, 23 → 30, 45 → 60).
TableCell cell(std::uint16_t column, std::uint32_t row, std::uint8_t top_padding = 0, std::uint16_t row_span = 1) {
    TableCell c;
    c.column = column, c.row = row, c.row_span = row_span;
    // Index 0 is the top side. The cells have no content in most tests, so this padding alone sets
    // their height.
    c.format.paddings[0] = top_padding;
    return c;
}

TableCell absolute(TableCell c, std::uint16_t width) {
    c.width_kind = read::cells::WidthKind::Absolute, c.width_value = width;
    return c;
}

PageBlock table_block(PageTable table) {
    PageBlock b;
    b.kind = PageBlock::Kind::Table;
    // The block holds its table through a shared pointer to const, so copies of the block share
    // one table that is no longer changed.
    b.table = std::make_shared<const PageTable>(std::move(table));
    return b;
}

// A table whose one cell holds `inner`.
PageTable wrapping(PageTable inner) {
    PageTable t;
    t.table.cells = {cell(0, 0)};
    // cell_blocks runs parallel to table.cells: entry 0 holds the content of cell 0.
    t.cell_blocks = {{table_block(std::move(inner))}};
    return t;
}

// The measurer has fixed advances, so the positions expected below do not depend on installed
// fonts. Tests may change style freely, because googletest builds a new fixture for each one.
class TableSlice : public ::testing::Test {
protected:
    LayoutBox lay(const PageTable& table, float width, std::uint32_t depth = 0) {
        const PageBlock block = table_block(table);
        return layout_table_slice(context, block, style, width, width, depth);
    }
    // Declared before context, which is built from it: members are constructed in declaration
    // order.
    platform::text::FixedMeasurer measurer;
    LayoutContext context{measurer, "[tableau]"};
    LayoutStyle style = default_style();
};

TEST_F(TableSlice, PlacesColumnsAndSpannedRows) {
    // Columns 10 and 20 wide with spacing 2 and rules of 1 pixel; a cell
    // 60 high spans rows of 10 and 30 with a row gap of 4: each grows by 8.
    PageTable t;
    // The top paddings of 45, 8 and 23 points become heights of 60, 10 and 30 pixels.
    t.table.cells = {absolute(cell(0, 0, 45, 2), 10), absolute(cell(1, 0, 8), 20), cell(1, 1, 23)};
    t.table.cell_spacing = 2;
    // Rules are on with a width of 0, which still gives one pixel. The gap between cells is
    // therefore 1 + 2 + 1 = 4, and the frame side takes 1 + 2 = 3.
    t.table.rules = 1;
    const LayoutBox box = lay(t, 600);
    ASSERT_TRUE(box.table);
    const TableLayout& l = *box.table;
    ASSERT_EQ(l.cells.size(), 3u);
    // The rows grow to 18 and 38, so the second starts at 3 + 18 + 4 = 25 and ends at 63, level
    // with the cell that spans both.
    const Rect outer[] = {{{3, 3}, {13, 63}}, {{17, 3}, {37, 21}}, {{17, 25}, {37, 63}}};
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(l.cells[i].outer, outer[i]) << i;
    EXPECT_EQ(l.cells[2].content, (Rect{{17, 55}, {37, 63}}));  // 30 of top padding
    // 3 + 10 + 4 + 20 + 3 across, and 3 + 18 + 4 + 38 + 3 = 66 down.
    EXPECT_EQ(l.width, 40);
    EXPECT_EQ(l.height, 66);
    EXPECT_EQ(l.table_rect, (Rect{{0, 0}, {40, 66}}));
    EXPECT_EQ(box.height, 66);
    EXPECT_EQ(l.overflow, 0);
}

// The width kind decides how wide the table gets; the alignment only moves it within the area. The
// centred table lies at (601 - 20) / 2 = 290.5, cut to 290. With 15 pixels of room the column gets
// its minimum of 10 and the 5 that are left.
TEST_F(TableSlice, WidthKindsAndAlignment) {
    using enum read::cells::WidthKind;
    using enum read::props::Alignment;
    const struct {
        std::string name;
        read::cells::WidthKind kind;
        std::uint16_t value;
        read::props::Alignment alignment;
        float avail;
        float width, x;
        std::uint8_t overflow;
    } cases[] = {
        {"no width, content fits: maxima", Automatic, 0, Left, 600, 20, 0, 0},
        {"no width, too narrow: shared by max - min", Automatic, 0, Left, 15, 15, 0, 0},
        {"pixel width wider than the area overflows", Absolute, 500, Left, 300, 500, 0, 1},
        {"half of the content width", Percent, 50, Left, 600, 300, 0, 0},
        {"centred", Automatic, 0, Centre, 601, 20, 290, 0},
        {"right", Automatic, 0, Right, 600, 20, 580, 0},
    };
    for (const auto& c : cases) {
        // One column whose content is 10 to 20 wide: a nested table of one
        // 10-pixel column that declares a width of 20.
        PageTable inner;
        inner.table.cells = {absolute(cell(0, 0), 10)};
        // The declared width becomes the maximum and the inner column's 10 stays the minimum,
        // which gives the outer column a range to choose from.
        inner.table.width_kind = read::cells::WidthKind::Absolute, inner.table.width_value = 20;
        PageTable t = wrapping(std::move(inner));
        t.table.width_kind = c.kind, t.table.width_value = c.value;
        t.properties.alignment = c.alignment;
        const LayoutBox box = lay(t, c.avail);
        ASSERT_TRUE(box.table) << c.name;
        EXPECT_EQ(box.table->width, c.width) << c.name;
        // The galley position and the box's rectangle must move together, or the table would be
        // drawn in one place and its bounds kept in another.
        EXPECT_EQ(box.galley_pos.x, c.x) << c.name;
        EXPECT_EQ(box.rect.min.x, c.x) << c.name;
        EXPECT_EQ(box.table->overflow, c.overflow) << c.name;
    }
}

// With spacing, three cells with four sides give 12 rules, and 6 when only rows or only columns
// are ruled. Without spacing the outer edges drop out, and the four rules match the cell sides
// that face a neighbour: 1 + 2 + 1. A single row has no neighbour above or below, hence 0.
TEST_F(TableSlice, RulesBetweenCells) {
    const struct {
        std::string name;
        std::uint8_t mode, spacing;
        std::size_t rules;
    } cases[] = {
        {"no spacing: only between neighbours", 1, 0, 4}, {"spacing: every side of every cell", 1, 2, 12},
        {"rows only, one row without spacing", 3, 0, 0},  {"rows only with spacing", 3, 2, 6},
        {"columns only with spacing", 4, 2, 6},           {"mode 0 draws none", 0, 2, 0},
    };
    for (const auto& c : cases) {
        PageTable t;
        t.table.cells = {absolute(cell(0, 0), 10), absolute(cell(1, 0), 10), absolute(cell(2, 0), 10)};
        t.table.rules = c.mode, t.table.rule_width = 3, t.table.cell_spacing = c.spacing;
        const LayoutBox box = lay(t, 600);
        ASSERT_TRUE(box.table) << c.name;
        EXPECT_EQ(box.table->rules.size(), c.rules) << c.name;
    }
    // Without spacing the three columns are 10 wide with one 4-pixel rule between neighbours.
    PageTable t;
    t.table.cells = {absolute(cell(0, 0), 10), absolute(cell(1, 0), 10), absolute(cell(2, 0), 10)};
    t.table.rules = 1, t.table.rule_width = 3;
    const LayoutBox box = lay(t, 600);
    EXPECT_EQ(box.table->cells[1].outer.min.x, 14);
    // Three columns of 10 and two shared rules of 4.
    EXPECT_EQ(box.table->width, 38);
    // The cells are empty and have no padding, so the row and its rule have height 0, yet the rule
    // is still listed.
    EXPECT_EQ(box.table->rules.front().rect, (Rect{{10, 0}, {14, 0}}));
}

TEST_F(TableSlice, DarkThemeDropsTheDocumentsColours) {
    PageTable t;
    TableCell c = absolute(cell(0, 0, 3), 10);
    c.format.background = read::props::colour_word(0, 0, 255);
    c.format.borders[0] = {read::props::colour_word(255, 0, 0), 3, 1};
    t.table.cells = {c};
    t.table.format.background = read::props::colour_word(0, 255, 0);
    t.table.format.borders[0] = {read::props::colour_word(255, 0, 0), 3, 1};
    for (std::uint8_t dark : {0, 1}) {
        // The flag is set directly and the style's other colours stay as they were, so any
        // difference comes from how the table treats its own colours.
        style.dark = dark;
        const LayoutBox box = lay(t, 600);
        ASSERT_TRUE(box.table);
        const TableLayout& l = *box.table;
        EXPECT_EQ(l.background.has_value(), dark == 0);
        EXPECT_EQ(l.cells[0].background.has_value(), dark == 0);
        // Both edges stay in the dark theme and only lose their colour. An empty colour leaves the
        // choice to whoever draws the rule, so the layout's measures are the same in both themes.
        ASSERT_EQ(l.rules.size(), 2u);  // the table's top edge and the cell's
        for (const RuleRect& r : l.rules)
            EXPECT_EQ(r.colour, dark != 0 ? std::nullopt : std::optional(Color32::rgb(255, 0, 0)));
    }
}

TEST_F(TableSlice, CaptionAboveOrBelow) {
    // A 10 x 10 table as the caption of a table with a 4-pixel left frame
    // edge and one cell 10 wide and 4 high.
    PageTable caption;
    caption.table.cells = {absolute(cell(0, 0, 8), 10)};
    // A caption side of None does not hide the caption: it is placed above, like the default.
    for (const auto side : {read::cells::CaptionSide::None, read::cells::CaptionSide::Below}) {
        PageTable t;
        t.table.cells = {absolute(cell(0, 0, 3), 10)};
        t.table.format.borders[3] = {0, 3, 1};
        t.table.caption_side = side;
        t.caption_blocks = {table_block(caption)};
        const LayoutBox box = lay(t, 600);
        ASSERT_TRUE(box.table);
        const TableLayout& l = *box.table;
        const bool below = side == read::cells::CaptionSide::Below;
        EXPECT_EQ(l.width, 14) << int(side);
        // Caption and table add up to 10 + 4 in either order, and only their positions swap. The
        // table's rectangle leaves the caption out.
        EXPECT_EQ(l.height, 14) << int(side);
        EXPECT_EQ(l.table_rect, (Rect{{0, below ? 0.0f : 10.0f}, {14, below ? 4.0f : 14.0f}})) << int(side);
        EXPECT_EQ(l.cells[0].outer, (Rect{{4, below ? 0.0f : 10.0f}, {14, below ? 4.0f : 14.0f}})) << int(side);
        ASSERT_EQ(l.caption.size(), 1u);
        EXPECT_EQ(l.caption[0].y, below ? 4 : 0) << int(side);
        // Moved right past the frame's left edge.
        EXPECT_EQ(l.caption[0].box->galley_pos.x, 4) << int(side);
        EXPECT_EQ(l.caption[0].box->rect.min.x, 4) << int(side);
    }
}

// The minimum is the widest piece that cannot be broken, and the maximum is the whole line. A long
// word is capped at the outer width less 2, but not below 98: a table of 80 gives 98 and one of
// 120 gives 118.
TEST_F(TableSlice, CellContentWidths) {
    using testing::paragraph;
    using testing::run;
    // The advance is measured and not written down, so the expectations are multiples of whatever
    // the measurer gives for one letter.
    const float adv = [&] {
        const std::vector<PageBlock> one = {paragraph({run("a", 0)})};
        return table::cell_width_bounds(context, one, style, 1, 600).max;
    }();
    // Guards the division below: an advance of 0 would make the length of the word infinite.
    ASSERT_GT(adv, 0);
    // The word is at least 150 wide, above both caps tested and well below 1000, so the cap shows
    // in the narrow tables and not in the wide one.
    const std::string long_word(static_cast<std::size_t>(std::ceil(150 / adv)), 'a');
    const float n = static_cast<float>(long_word.size()) * adv;
    const struct {
        std::string name;
        PageBlock block;
        float outer;
        table::WidthBounds expected;
    } cases[] = {
        {"widest word against the whole line", paragraph({run("aaa bb", 0)}), 600, {3 * adv, 6 * adv}},
        {"no-break space joins words", paragraph({run("aa\u00A0bb c", 0)}), 600, {5 * adv, 7 * adv}},
        {"long word capped at 98 in a narrow table", paragraph({run(long_word, 0)}), 80, {98, n}},
        {"long word capped at the outer width less 2", paragraph({run(long_word, 0)}), 120, {118, n}},
        {"long word whole in a wide table", paragraph({run(long_word, 0)}), 1000, {n, n}},
        // "AV" is kerned by 1.6: 14.4 wide, where its advances add up to 16
        // and the galley's rounded bounds to 14.
        {"kerned word: its extent, and a line as wide", paragraph({run("AV", 0)}), 600, {14.40625f, 14.40625f}},
        {"preformatted: the whole line",
         paragraph({run("aaa bb", 0)}, 0, PageBlock::Kind::Preformatted),
         600,
         {6 * adv, 6 * adv}},
    };
    for (const auto& c : cases) {
        const std::vector<PageBlock> blocks = {c.block};
        EXPECT_EQ(table::cell_width_bounds(context, blocks, style, 1, c.outer), c.expected) << c.name;
    }
    // A table nested past eight levels is measured as four times the text size.
    const std::vector<PageBlock> deep = {table_block(PageTable{})};
    // The table here is empty and would measure far less, so 64 shows that its content was not
    // looked at: 4 × 16 pixels.
    EXPECT_EQ(table::cell_width_bounds(context, deep, style, 9, 600), (table::WidthBounds{64, 64}));
}

// The width of a word must round up on its way to the column. At 14 pixels the column would be
// narrower than the 14.4 of "AV", and the word would break into two rows.
TEST_F(TableSlice, AWordThatFitsItsColumnStaysWhole) {
    using testing::paragraph;
    using testing::run;
    using enum read::cells::WidthKind;
    // The first column's one word is kerned narrower than its advances; the
    // second column's long line takes the room the table's width leaves.
    const struct {
        std::string name;
        read::cells::WidthKind kind;
        std::uint16_t value;
    } cases[] = {
        {"table as wide as the area", Percent, 100},
        {"table of a width in pixels", Absolute, 600},
    };
    for (const auto& c : cases) {
        PageTable t;
        t.table.cells = {cell(0, 0), cell(1, 0)};
        // The second paragraph starts at offset 2, right after the two letters of the first cell.
        t.cell_blocks = {{paragraph({run("AV", 0)})}, {paragraph({run("aaaa bbbb cccc dddd eeee ffff", 2)}, 2)}};
        t.table.width_kind = c.kind, t.table.width_value = c.value;
        const LayoutBox box = lay(t, 600);
        ASSERT_TRUE(box.table) << c.name;
        const TableLayout& l = *box.table;
        EXPECT_EQ(l.width, 600) << c.name;
        ASSERT_EQ(l.cells.size(), 2u) << c.name;
        // The minimum rounds up to 15 and the maximum is raised to it, so this column has no range
        // to grow in. The remaining 585 pixels all go to the second column.
        EXPECT_EQ(l.cells[0].outer.width(), 15) << c.name;  // 14.4 rounded up
        ASSERT_EQ(l.cells[0].boxes.size(), 1u) << c.name;
        ASSERT_TRUE(l.cells[0].boxes[0].box->galley) << c.name;
        EXPECT_EQ(l.cells[0].boxes[0].box->galley->rows.size(), 1u) << c.name;
    }
}

// When all blocks of a cell are paragraphs with one background, the cell gets a single fill around
// them. One block without that background, or a table, switches it off, and each block is left to
// its own.
TEST_F(TableSlice, CommonBackgroundOfACellsParagraphs) {
    using testing::paragraph;
    using testing::run;
    auto pfirst = testing::parts({run("aa", 0)});
    auto psecond = testing::parts({run("bbbb", 2)}, 2);
    pfirst.properties.background = psecond.properties.background = read::props::colour_word(0, 0, 255);
    const PageBlock first = testing::block(pfirst), second = testing::block(psecond);
    PageTable inner;
    inner.table.cells = {absolute(cell(0, 0), 10)};
    const struct {
        std::string name;
        std::vector<PageBlock> blocks;
        bool fill;
    } cases[] = {
        {"same background: one fill", {first, second}, true},
        {"a paragraph without background", {first, paragraph({run("c", 6)}, 6)}, false},
        {"a table among the blocks", {first, table_block(inner)}, false},
    };
    for (const auto& c : cases) {
        PageTable t;
        t.table.cells = {cell(0, 0, 3)};
        t.cell_blocks.emplace_back(c.blocks.begin(), c.blocks.end());
        const LayoutBox box = lay(t, 600);
        ASSERT_TRUE(box.table) << c.name;
        const CellLayout& l = box.table->cells[0];
        ASSERT_EQ(l.fill.has_value(), c.fill) << c.name;
        if (!c.fill) continue;
        EXPECT_EQ(l.fill->second, Color32::rgb(0, 0, 255));
        // An inverted rectangle is the neutral start for the union: beginning with an empty one at
        // the origin would pull (0, 0) into the result.
        Rect all = Rect::nothing();
        for (const PlacedBox& p : l.boxes)
            all = all.united(
                {{p.box->rect.min.x, p.box->rect.min.y + p.y}, {p.box->rect.max.x, p.box->rect.max.y + p.y}});
        // Two shifts lead from a paragraph to the table: p.y places it within the cell, and
        // content.min places the cell's content within the table.
        EXPECT_EQ(l.fill->first, (Rect{{all.min.x + l.content.min.x, all.min.y + l.content.min.y},
                                       {all.max.x + l.content.min.x, all.max.y + l.content.min.y}}));
        EXPECT_EQ(l.content.min.y, 4);  // the top padding
    }
}

TEST_F(TableSlice, NestsEightDeepThenShowsThePlaceholder) {
    // Ten tables, each in the one cell of the next: the innermost lies inside nine.
    PageTable t;
    t.table.cells = {absolute(cell(0, 0), 10)};
    // Nine wraps around the innermost table make ten levels. Depths 0 to 8 are laid out, and depth
    // 9 becomes the placeholder.
    for (int i = 0; i < 9; ++i) t = wrapping(std::move(t));
    const LayoutBox page = lay(t, 600);

    const LayoutBox* box = &page;
    for (int depth = 0; depth < 9; ++depth) {
        ASSERT_TRUE(box->table) << depth;
        EXPECT_EQ(box->frame, 0) << depth;
        // Each level is as wide as the placeholder's measured width, 4 × text_px.
        EXPECT_EQ(box->table->width, 4 * style.text_px) << depth;
        ASSERT_EQ(box->table->cells.size(), 1u);
        ASSERT_EQ(box->table->cells[0].boxes.size(), 1u);
        // A plain pointer is enough for the walk inwards, since page owns all the nested boxes and
        // outlives the loop.
        box = box->table->cells[0].boxes[0].box.get();
    }
    // At depth 9 the box holds a galley with the placeholder's text in place of a table, and frame
    // is set. The innermost column's own width of 10 plays no part.
    EXPECT_FALSE(box->table);
    EXPECT_EQ(box->frame, 1);
    ASSERT_TRUE(box->galley);
    EXPECT_EQ(box->galley->job->text, "[tableau]");

    const float pad = 0.6f * style.text_px;
    const LineMetrics m = face_metrics(2, false, false, 16);  // 12 pt at step 2
    // The gap is added once whole and once in two halves, one rounded down and one up, so an odd
    // gap loses nothing: 3 gives 1 + 2. The sum is height + 2 × gap.
    const float line = static_cast<float>(m.height + m.gap + m.gap / 2 + (m.gap + 1) / 2);
    EXPECT_EQ(box->rect, (Rect{{0, pad}, {4 * style.text_px, pad + 2 * line}}));
    // The frame is two lines high and starts below the upper padding; the box also counts the
    // padding on both sides of it.
    EXPECT_FLOAT_EQ(box->height, 2 * line + 2 * pad);
    // The galley's own rectangle need not start at 0, so its left edge is added before the middle
    // is taken. It must match the middle of the frame, 64 / 2 = 32.
    const float centre = box->galley_pos.x + box->galley->rect.min.x + box->galley->rect.width() / 2;
    EXPECT_FLOAT_EQ(centre, 2 * style.text_px);
}

// Pins the limit from both sides by passing the depth directly, without building nested tables.
TEST_F(TableSlice, DepthNineIsAPlaceholderDepthEightIsNot) {
    PageTable t;
    t.table.cells = {absolute(cell(0, 0), 10)};
    t.properties.margins[3] = 3;  // 4 px left margin
    const LayoutBox deep = lay(t, 104, 9);
    EXPECT_EQ(deep.frame, 1);
    // The left margin applies to the placeholder too. Its frame then fills the area up to the
    // right edge at 104, while the table laid out at depth 8 keeps its column's width of 10.
    EXPECT_EQ(deep.rect.min.x, 4);
    EXPECT_EQ(deep.rect.max.x, 104);
    const LayoutBox laid = lay(t, 104, 8);
    ASSERT_TRUE(laid.table);
    EXPECT_EQ(laid.table->width, 10);
    EXPECT_EQ(laid.galley_pos.x, 4);
}

}  // namespace
}  // namespace folivex::reader::layout
