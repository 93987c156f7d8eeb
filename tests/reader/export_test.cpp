// Text export: whole blocks, cells on one line, ranges of a selection in
// every offset unit, blocks without text, and tables nested far deeper than
// a call stack allows.
#include "reader/export.hpp"

#include <gtest/gtest.h>

#include "tests/support/run_text.hpp"
#include "tests/support/small_stack.hpp"

namespace folivex::reader::export_ {
namespace {

using namespace read::page;
using testsupport::on_small_stack;
using testsupport::text_run;

// The label number is 3 for every kind, so a numbered item has a number that the export could
// wrongly print; the case below expects "Item" without it.
PageBlock paragraph(std::uint32_t start, std::vector<BlockItem> items, ListLabel::Kind label = ListLabel::Kind::None) {
    ParagraphParts p;
    p.start = start;
    p.label.kind = label;
    p.label.number = 3;
    p.items = std::move(items);
    return testsupport::kept_block(p);
}

// A table whose cells are given as (row, blocks).
PageBlock table(std::vector<std::pair<std::uint32_t, std::vector<PageBlock>>> cells,
                std::vector<PageBlock> caption = {}) {
    // cell_blocks runs parallel to table.cells: entry i holds the content of cell i, so both must
    // grow together, even for an empty cell. Only the row is set, which leaves the order of the
    // list as the order of cells within a row.
    auto t = std::make_shared<PageTable>();
    t->caption_blocks.assign(caption.begin(), caption.end());
    for (auto& [row, blocks] : cells) {
        read::cells::TableCell cell;
        cell.row = row;
        t->table.cells.push_back(cell);
        t->cell_blocks.emplace_back();
        t->cell_blocks.back().assign(blocks.begin(), blocks.end());
    }
    PageBlock b;
    b.kind = PageBlock::Kind::Table;
    b.table = t;
    return b;
}

// append_block_text adds to the string it is given, so each case starts from an empty one.
std::string whole(const PageBlock& b) {
    std::string out;
    append_block_text(out, b);
    return out;
}

TEST(Export, WholeBlocks) {
    const struct {
        const char* what;
        PageBlock block;
        const char* text;
    } cases[] = {
        {"a line feed inside a run is dropped, a line break item is kept",
         paragraph(0, {text_run("un\ndeux", 0), LineBreak{}, text_run("trois", 7)}), "undeux\ntrois\n"},
        {"control characters but tab are dropped",
         paragraph(0, {text_run("a\x01"
                                "b\x7f\xc2\x85"
                                "c\td\re",
                                0)}),
         "abc\tde\n"},
        {"an image", paragraph(0, {text_run("vue ", 0), ImageItem{}, text_run(".", 4)}), "vue [image].\n"},
        {"a bullet item", paragraph(0, {text_run("Item", 0)}, ListLabel::Kind::Bullet), "\u2022 Item\n"},
        {"a numbered item has no number", paragraph(0, {text_run("Item", 0)}, ListLabel::Kind::Number), "Item\n"},
        {"a 2 x 2 table",
         table({{0, {paragraph(0, {text_run("a", 0)})}},
                {0, {paragraph(1, {text_run("b", 1)})}},
                {1, {paragraph(2, {text_run("c", 2)})}},
                {1, {paragraph(3, {text_run("d", 3)})}}}),
         "a\tb\nc\td\n"},
        {"a cell of two paragraphs is one line",
         table({{0, {paragraph(0, {text_run("  x ", 0)}), paragraph(4, {text_run("y\u00a0", 4)})}}}), "x y\n"},
        {"a caption, then the cells",
         table({{0, {paragraph(3, {text_run("c", 3)})}}}, {paragraph(0, {text_run("Cap", 0)})}), "Cap\nc\n"},
        {"a table without cells ends after its caption", table({}, {paragraph(0, {text_run("Cap", 0)})}), "Cap\n"},
        {"empty cells keep their separators", table({{0, {}}, {0, {}}}), "\t\n"},
    };
    // Cells of one row are joined by a tab and each row ends with a line feed, so two empty cells
    // still give "\t\n". A cell's paragraphs are joined by a space instead, which keeps one table
    // row on one line of text.
    for (const auto& c : cases) EXPECT_EQ(whole(c.block), c.text) << c.what;
}

// Each run of white space becomes one space, and none is left at either end. Tabs and line feeds
// must go because they separate cells and rows in the exported text. The em space and the no-break
// space count as white space too.
TEST(Export, CellText) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"a\tb\nc", "a b c"},
        {"  un \n\n deux  ", "un deux"},
        {"\u2003\u00a0", ""},
        {"", ""},
        {"\u00e9t\u00e9\u2003", "\u00e9t\u00e9"},
    };
    for (const auto& c : cases) {
        // The bar stands for text already exported: the cell is added after it, and trimming must
        // leave it alone.
        std::string out = "|";
        append_cell_text(out, c.in);
        EXPECT_EQ(out, std::string("|") + c.out) << c.in;
    }
}

// A selection is the half-open range [s, e) of document offsets. A paragraph taken whole gets its
// bullet and closing line feed, while one cut at its start loses the bullet and one cut at its end
// loses the line feed. From 2 to 7, "Hello" at 0 to 5 gives "llo" and "world" at 5 to 10 gives
// "wo". Table rows keep their line feed even when cut.
TEST(Export, RangesOfSelections) {
    const std::vector<PageBlock> two = {paragraph(0, {text_run("Hello", 0)}), paragraph(5, {text_run("world", 5)})};
    const std::vector<PageBlock> bullet = {paragraph(0, {text_run("Item", 0)}, ListLabel::Kind::Bullet)};
    const std::vector<PageBlock> row = {table({{0, {paragraph(0, {text_run("hello", 0)})}},
                                               {0, {paragraph(5, {text_run("world", 5)})}},
                                               {1, {paragraph(10, {text_run("after", 10)})}}})};
    // The middle cell has no offsets of its own, so it can't be found by comparing ranges. It must
    // still give its separator, or "c" would move one column to the left.
    const std::vector<PageBlock> gap = {
        table({{0, {paragraph(0, {text_run("aa", 0)})}}, {0, {}}, {0, {paragraph(4, {text_run("cc", 4)})}}})};
    // The table between the two paragraphs has no offsets either. It is exported when the
    // selection has already taken text before it, as from 0, and left out when the selection
    // starts after it, as from 4.
    const std::vector<PageBlock> imagery = {paragraph(0, {text_run("abc", 0)}), table({{0, {}}, {0, {}}}),
                                            paragraph(3, {text_run("def", 3)})};
    // The line break and the image take up no offsets: "cd" starts at 2, right where "ab" ends.
    const std::vector<PageBlock> breaks = {
        paragraph(0, {text_run("ab", 0), LineBreak{}, ImageItem{}, text_run("cd", 2)})};
    const struct {
        const char* what;
        const std::vector<PageBlock>& blocks;
        std::uint32_t s, e;
        const char* text;
    } cases[] = {
        {"middle of one paragraph to middle of the next", two, 2, 7, "llo\nwo"},
        {"the whole page", two, 0, 10, "Hello\nworld\n"},
        {"nothing of the page", two, 100, 200, ""},
        {"after the bullet's first character", bullet, 1, 4, "tem"},
        {"the bullet item whole", bullet, 0, 4, "\u2022 Item\n"},
        {"inside a cell", row, 1, 3, "el\n"},
        {"across two cells of a row", row, 3, 7, "lo\two\n"},
        {"across rows", row, 7, 12, "rld\naf\n"},
        {"every cell between the first and the last touched", gap, 1, 5, "a\t\tc\n"},
        {"a block without text between selected ones", imagery, 0, 6, "abc\n\t\ndef\n"},
        {"a block without text after an unselected one", imagery, 4, 6, "ef"},
        {"line breaks and images inside the range", breaks, 1, 3, "b\n[image]c"},
    };
    for (const auto& c : cases) EXPECT_EQ(range_text(c.blocks, c.s, c.e, OffsetUnit::Bytes, 0), c.text) << c.what;
}

TEST(Export, OffsetUnits) {
    // UTF-16: a character above U+FFFF advances the offset by 4.
    const std::vector<PageBlock> utf16 = {paragraph(0, {text_run("a\U0001F600b", 0, 8)})};
    // Offsets here count bytes of UTF-16: "a" is at 0, the emoji at 2 and "b" at 6. A character
    // belongs to the range that holds its start, so [4, 8) skips the emoji although it covers its
    // second half.
    EXPECT_EQ(range_text(utf16, 0, 4, OffsetUnit::Utf16, 0), "a\U0001F600");
    EXPECT_EQ(range_text(utf16, 4, 8, OffsetUnit::Utf16, 0), "b");
    // The same rule the other way round: [2, 3) holds only the emoji's start and still gives it
    // whole.
    EXPECT_EQ(range_text(utf16, 2, 3, OffsetUnit::Utf16, 0), "\U0001F600");
    // Characters: one per character, whatever its UTF-8 length.
    const std::vector<PageBlock> latin = {paragraph(0, {text_run("\u00e9t\u00e9s", 0, 4)})};
    EXPECT_EQ(range_text(latin, 1, 3, OffsetUnit::Chars, 0), "t\u00e9");
    // Unknown charset: each run's span picks the unit.
    const std::vector<PageBlock> mixed = {paragraph(
        0, {text_run("\u00e9t\u00e9", 0, 5), text_run("\u00e9t\u00e9", 5, 11), text_run("\u00e9t\u00e9", 11, 14)})};
    // Each run has three characters and the width of its span tells the unit. A span of 5 equals
    // the UTF-8 length, so the "t" follows a two-byte letter at 2. A span of 6 is two per
    // character, which puts it at 5 + 2 = 7. A span of 3 is one per character, so it is at 12.
    EXPECT_EQ(range_text(mixed, 2, 3, OffsetUnit::PerRun, 0), "t");    // bytes
    EXPECT_EQ(range_text(mixed, 7, 9, OffsetUnit::PerRun, 0), "t");    // UTF-16
    EXPECT_EQ(range_text(mixed, 12, 13, OffsetUnit::PerRun, 0), "t");  // characters
    // Shift_JIS (code page 0): a kana takes two bytes, ASCII one.
    const std::vector<PageBlock> sjis = {paragraph(0, {text_run("\u3042a\u3044", 0, 5)})};
    // The first kana fills 0 and 1, the "a" is at 2 and the second kana fills 3 and 4.
    EXPECT_EQ(range_text(sjis, 2, 3, OffsetUnit::Multibyte, 0), "a");
    EXPECT_EQ(range_text(sjis, 3, 5, OffsetUnit::Multibyte, 0), "\u3044");
}

// The run starts 15 below the largest 32-bit offset. Character 14, counted from 0, is at
// 0xFFFFFFFE and is the single "x" expected; the 25 from character 15 on all stay at 0xFFFFFFFF
// instead of wrapping round to 0.
TEST(Export, OffsetsSaturate) {
    const std::vector<PageBlock> top = {
        paragraph(0xFFFFFFF0u, {text_run(std::string(40, 'x'), 0xFFFFFFF0u, 0xFFFFFFFFu)})};
    // Every character past the end sits at the last offset, outside [S, E).
    EXPECT_EQ(range_text(top, 0xFFFFFFFEu, 0xFFFFFFFFu, OffsetUnit::Bytes, 0), "x");
}

TEST(Export, Ranges) {
    // A paragraph without items still has a place, an empty range at its start. A table with
    // nothing but empty cells has none, hence nullopt two lines down.
    EXPECT_EQ(block_range(paragraph(7, {})), (Range{7, 7}));
    EXPECT_EQ(block_range(paragraph(7, {text_run("abc", 7), ImageItem{}, text_run("de", 12)})), (Range{7, 14}));
    EXPECT_EQ(block_range(table({{0, {}}})), std::nullopt);
    const PageBlock t = table({{0, {paragraph(9, {text_run("x", 9)})}}, {1, {paragraph(2, {text_run("yy", 2)})}}},
                              {paragraph(5, {text_run("c", 5)})});
    // The range is the lowest start and highest end of all the blocks, not those of the first and
    // last: the second row starts at 2, before the first row's 9 and the caption's 5.
    EXPECT_EQ(block_range(t), (Range{2, 10}));
    EXPECT_EQ(cells_range(*t.table), (Range{2, 10}));
    // The first argument is the range gathered so far, nullopt when there is none yet.
    // covered_range below widens a known range in the same way: {0, 1} with {2, 10} gives {0, 10}.
    EXPECT_EQ(fold_ranges(std::nullopt, t.table->caption_blocks), (Range{5, 6}));
    EXPECT_EQ(covered_range(Range{0, 1}, t), (Range{0, 10}));
}

TEST(Export, TablesNestedFiftyThousandDeep) {
    constexpr int DEPTH = 50'000;
    // Keeps a reference to every level, innermost first, so that each table outlives the unlinking
    // at the end of the test.
    std::vector<std::shared_ptr<const PageTable>> tables;
    PageBlock inner = paragraph(40, {text_run("fond", 40)});
    for (int level = 0; level < DEPTH; ++level) {
        inner = table({{0, {std::move(inner)}}});
        tables.push_back(inner.table);
    }
    const std::vector<PageBlock> blocks = {inner, paragraph(44, {text_run("fin", 44)})};
    std::string all, part;
    std::optional<Range> range;
    // All three walks have to keep their own list of pending work: one call per level would
    // exhaust this stack.
    on_small_stack([&] {
        append_block_text(all, blocks[0]);
        part = range_text(blocks, 41, 46, OffsetUnit::Bytes, 0);
        range = block_range(blocks[0]);
    });
    // The nesting adds nothing to the text: every outer cell trims its content to one line, so a
    // single line feed remains after 50,000 levels.
    EXPECT_EQ(all, "fond\n");
    EXPECT_EQ(part, "ond\nfi");
    EXPECT_EQ(range, (Range{40, 44}));
    // Unlinked level by level, so that tearing the tables down does not recurse either.
    for (auto& t : tables) const_cast<PageTable&>(*t).cell_blocks.clear();
}

}  // namespace
}  // namespace folivex::reader::export_
