// Preformatted text ranges: pre items from paragraph runs, their measures and
// font sizes, the section-6 regions and the section-7 records.
#include "engine/doc/assembly/preformatted.hpp"

#include <gtest/gtest.h>

#include <string>

#include "format/read/tables.hpp"

namespace folivex::doc::assembly {
namespace {

using doc::builder::CharacterStyle;
using doc::builder::NONE;
using doc::builder::ParagraphStyle;
using doc::builder::StyleRun;

// Runs of paragraph styles are turned into pre items, and the items' measures, font sizes, merged
// regions and table records are checked. This type supplies the two small style lists used by the
// PreItems tests: paragraph style 1 is preformatted and style 0 is not, while character styles 0
// and 1 have sizes 12 and 8. The region and record tests start from items or ranges written by
// hand, and the record test reads its output back through the table parser.
struct Styles {
    std::vector<ParagraphStyle> paragraph;
    std::vector<CharacterStyle> character;
    Styles() {
        paragraph.resize(2);
        paragraph[1].flags = 0x08;  // pre-formatted
        character.resize(2);
        character[0].size = 12;
        character[1].size = 8;
    }
};

Bytes text_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(PreItems, MeasuresLinesAndWidths) {
    struct Case {
        const char* name;
        std::string text;
        std::uint16_t lines, widest;
    };
    // A line feed ends a line and does not open another, so "ab\ncd\n" has 2 lines and a lone line
    // feed is one line of width 0. Widths leave the line feed out and stop at 0x7FFF, as the
    // 40000-byte line shows.
    const std::vector<Case> cases = {
        {"two lines ended by line feeds", "ab\ncd\n", 2, 2},
        {"one line without a line feed", "abc", 1, 3},
        {"a single line feed", "\n", 1, 0},
        {"widest line in the middle", "a\nabcd\nab", 3, 4},
        {"300-byte line", std::string(300, 'x'), 1, 300},
        {"line longer than 0x7FFF", std::string(40000, 'x'), 1, 0x7FFF},
    };
    const Styles s;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes text = text_of(c.text);
        // A run has only a start; its end is the next run's start or, for the last one, the text
        // length passed in.
        const std::vector<StyleRun> runs{{0, 1}};
        auto items = pre_items(runs, s.paragraph, {}, s.character, text, static_cast<std::uint32_t>(text.size()));
        ASSERT_TRUE(items.has_value());
        ASSERT_EQ(items->size(), 1u);
        EXPECT_EQ((*items)[0].lines, c.lines);
        EXPECT_EQ((*items)[0].widest_line, c.widest);
        EXPECT_EQ((*items)[0].end, text.size());
    }
}

TEST(PreItems, RunsStylesAndFontSizes) {
    const Styles s;
    // The four lines start at 0, 6, 11 and 16. The last pre run starts at 18, inside "tail", so
    // its widest line is the two bytes "il". The touching runs at 6 and 11 stay separate items.
    const Bytes text = text_of("intro\ncode\nmore\ntail\n");
    // Plain, pre, pre (touching), a run without style, pre to the end.
    const std::vector<StyleRun> paragraphs{{0, 0}, {6, 1}, {11, 1}, {16, NONE}, {18, 1}};
    const std::vector<StyleRun> characters{{0, 0}, {11, 1}, {17, NONE}};
    auto items = pre_items(paragraphs, s.paragraph, characters, s.character, text, 21);
    ASSERT_TRUE(items.has_value());
    const std::vector<PreItem> expected{
        {6, 11, 4, 1, 12},   // size of the run before its start
        {11, 16, 4, 1, 8},   // a run starting exactly there
        {18, 21, 2, 1, 10},  // a run without style: the default size
    };
    EXPECT_EQ(*items, expected);

    // No character run at or before the item: size 10.
    const std::vector<StyleRun> late{{7, 0}};
    auto lone = pre_items(paragraphs, s.paragraph, late, s.character, text, 21);
    ASSERT_TRUE(lone.has_value());
    EXPECT_EQ((*lone)[0].font_size, 10);
    // The run at 7 lies after the first item's start but before the second's at 11, so only the
    // second gets its size, 12.
    EXPECT_EQ((*lone)[1].font_size, 12);
}

TEST(PreItems, OutOfRangeStatuses) {
    const Styles s;
    const Bytes text = text_of("abcdef");
    // Failure must be this exact status, so an error of another kind fails the test too.
    const auto fails = [](const EngineResult<std::vector<PreItem>>& r) {
        return !r.has_value() && r.error() == engine::EngineError(engine::Status::INTERNAL_CHECK);
    };
    // Two paragraph styles exist, so index 2 is the first one out of range.
    const std::vector<StyleRun> bad_paragraph{{0, 2}};
    EXPECT_TRUE(fails(pre_items(bad_paragraph, s.paragraph, {}, s.character, text, 6)));
    const std::vector<StyleRun> pre{{0, 1}};
    const std::vector<StyleRun> bad_character{{0, 5}};
    EXPECT_TRUE(fails(pre_items(pre, s.paragraph, bad_character, s.character, text, 6)));
    // The last item ends at the text length, which passes the text.
    EXPECT_TRUE(fails(pre_items(pre, s.paragraph, {}, s.character, text, 9)));
    // An empty item is not measured.
    const std::vector<StyleRun> at_end{{6, 1}};
    auto empty = pre_items(at_end, s.paragraph, {}, s.character, text, 6);
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ((*empty)[0].lines, 0);
    EXPECT_EQ((*empty)[0].widest_line, 0);
}

// Starts must grow strictly, so two items at 4 fail, while an item that starts where the last one
// ended passes.
TEST(PreItems, StartsMustGrow) {
    EXPECT_TRUE(starts_grow(std::vector<PreItem>{}));
    EXPECT_TRUE(starts_grow(std::vector<PreItem>{{0, 4}, {4, 9}}));
    EXPECT_FALSE(starts_grow(std::vector<PreItem>{{4, 9}, {4, 9}}));
}

TEST(RegionRows, MergeTouchAndFlags) {
    struct Case {
        const char* name;
        std::vector<TextRange> pre, tables;
        std::vector<Row> rows;
    };
    // A row is start, length and flags: 1 for pre items, 2 for tables, 3 where both went into one
    // region. Ranges that touch are joined, so {0, 5} and {5, 8} give {0, 8, 3}. A joined region
    // keeps the larger end: {0, 100} with {10, 20} stays 100 long.
    const std::vector<Case> cases = {
        {"nothing", {}, {}, {}},
        {"tables only, joined when touching", {}, {{0, 10}, {10, 20}, {30, 40}}, {{0, 20, 2}, {30, 10, 2}}},
        {"touching pre items make one region", {{0, 5}, {5, 9}}, {}, {{0, 9, 1}}},
        {"a table where a pre item ends", {{0, 5}}, {{5, 8}}, {{0, 8, 3}}},
        {"equal starts: the pre item first", {{10, 12}}, {{10, 20}}, {{10, 10, 3}}},
        {"a table before, apart", {{50, 60}}, {{0, 10}}, {{0, 10, 2}, {50, 10, 1}}},
        {"a table inside a pre item keeps the larger end", {{0, 100}}, {{10, 20}}, {{0, 100, 3}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(region_rows(c.pre, c.tables), c.rows);
    }
}

TEST(ColumnRecords, ByteColumnAndChunks) {
    // The parsed values are lengths, 10 - 0 and 400 - 10. In the byte column an item gives size,
    // widest line and lines, so the first is 10, 4, 2. The second's width of 300 = 0x012C does not
    // fit a byte: 0x2C stands in the usual place and 0x01 follows the line count.
    const std::vector<PreItem> items{{0, 10, 4, 2, 10}, {10, 400, 300, 3, 9}};
    const PreRecords out = column_records(items);
    EXPECT_EQ(out.directory_kind, 10);
    ASSERT_EQ(out.records.size(), 1u);
    auto t = read::tables::parse_table_record(out.records[0]);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->variant, 2);
    EXPECT_EQ(t->column_code, 3);
    EXPECT_EQ(t->keys, (std::vector<std::uint32_t>{0, 10}));
    EXPECT_EQ(t->values, (std::vector<std::uint32_t>{10, 390}));
    ASSERT_TRUE(t->byte_column.has_value());
    EXPECT_EQ(Bytes(t->byte_column->begin(), t->byte_column->end()),
              (Bytes{0x00, 0x08, 0x00, 10, 4, 2, 0x10, 9, 0x2C, 3, 0x01, 0x00}));
    // Offset 16 holds the end of the last item, 0x190 = 400, in big-endian order.
    const std::uint8_t* end = out.records[0].data() + 16;
    EXPECT_EQ((Bytes{end[0], end[1], end[2], end[3]}), (Bytes{0, 0, 1, 0x90}));

    std::vector<PreItem> many;
    // A record takes 1024 items, so the last of the 1025 goes into a second record with the key
    // 1024 × 2 = 2048.
    for (std::uint32_t i = 0; i < 1025; ++i) many.push_back({i * 2, i * 2 + 1, 1, 1, 10});
    const PreRecords two = column_records(many);
    ASSERT_EQ(two.records.size(), 2u);
    EXPECT_EQ(read::tables::parse_table_record(two.records[0])->keys.size(), 1024u);
    EXPECT_EQ(read::tables::parse_table_record(two.records[1])->keys, std::vector<std::uint32_t>{2048});
}

}  // namespace
}  // namespace folivex::doc::assembly
