// Box queries and offset conversions: round trips between rows, points and
// document offsets, and the rectangles of text ranges.
#include <gtest/gtest.h>

#include "layout_support.hpp"

namespace folivex::reader::layout {
namespace {

using namespace testing;

TEST(OffsetConversion, UnitsOfText) {
    struct Case {
        OffsetUnit kind;
        std::uint8_t width;
        const char* text;
        std::uint32_t units;
    } cases[] = {
        {OffsetUnit::Bytes, 0, "a\u00e9\U0001F600", 7}, {OffsetUnit::Chars, 0, "a\u00e9\U0001F600", 3},
        {OffsetUnit::Utf16, 0, "a\u00e9\U0001F600", 8}, {OffsetUnit::Fixed, 3, "a\u00e9", 6},
        {OffsetUnit::Multibyte, 200, "a\u00e9", 2},  // no such code page: one unit per character
    };
    for (const auto& c : cases) EXPECT_EQ(text_offset_len(c.kind, c.width, c.text), c.units) << c.text;
}

TEST(OffsetConversion, DocumentOffsetsOfGalleyPositions) {
    const std::string text = "ab\u00e9cd";  // 6 bytes, 5 characters
    const RunSpan runs[] = {{0, 2, 100, 102, OffsetUnit::Bytes, 0, 0, 0}, {2, 6, 200, 210, OffsetUnit::Utf16, 0, 0, 0}};
    struct Case {
        std::size_t index;
        std::optional<std::uint32_t> offset;
    } cases[] = {{0, 100}, {1, 101}, {2, 200}, {3, 202}, {4, 204}, {5, 206}, {99, 206}};
    for (const auto& c : cases) EXPECT_EQ(document_offset_at(text, runs, c.index), c.offset) << c.index;
    EXPECT_EQ(document_offset_at(text, {}, 0), std::nullopt);
    // A gap between spans answers the next span's start.
    const RunSpan gap[] = {{0, 1, 10, 11, OffsetUnit::Bytes, 0, 0, 0}, {3, 6, 50, 60, OffsetUnit::Bytes, 0, 0, 0}};
    EXPECT_EQ(document_offset_at(text, gap, 1), 50u);
}

TEST_F(LayoutTest, RunTablesFollowTheOffsetUnit) {
    // Per-run unit: a run whose document span is twice its UTF-16 length is UTF-16.
    auto pb = parts({run("a\u00e9", 0)});
    auto& r = std::get<TextRun>(pb.items[0]);
    r.start = 10, r.end = 14;
    PageBlock b = block(pb);
    const PageBlock blocks[] = {b};
    auto box = lay(blocks, whole(b));
    ASSERT_EQ(box.runs.size(), 1u);
    EXPECT_EQ(box.runs[0].unit_kind, OffsetUnit::Utf16);
    EXPECT_EQ(document_offset_at(box.galley->job->text, box.runs, 1), 12u);
    r.end = 15;  // any other mismatch: one unit per character
    b = block(pb);
    const PageBlock blocks2[] = {b};
    EXPECT_EQ(lay(blocks2, whole(b)).runs[0].unit_kind, OffsetUnit::Chars);

    // Offset fixes give their characters a span of their own.
    pb = parts({run("ab\u00e9cd", 0)});
    pb.offset_fixes = {{2, 3}};
    b = block(pb);
    style.offset_unit = OffsetUnit::Bytes;
    const PageBlock blocks3[] = {b};
    box = lay(blocks3, whole(b));
    ASSERT_EQ(box.runs.size(), 3u);
    EXPECT_EQ(box.runs[1], (RunSpan{2, 4, 2, 5, OffsetUnit::Fixed, 3, 0, 0}));
    EXPECT_EQ(box.runs[2].doc_start, 5u);
    EXPECT_EQ(document_offset_at(box.galley->job->text, box.runs, 4), 6u);
}

TEST_F(LayoutTest, RowsPointsAndOffsetsRoundTrip) {
    std::string words;
    for (int i = 0; i < 40; ++i) words += "mot\u00e9 ";
    auto pb = parts({run(words, 0)}, 1000);
    pb.properties.line_spacing = 20;
    const PageBlock b = block(pb);
    const PageBlock blocks[] = {b};
    const auto box = lay(blocks, whole(b), 200);
    const auto lines = box_lines(box);
    ASSERT_GT(lines.size(), 3u);
    std::uint32_t previous = 999;
    for (const auto& line : lines) {
        ASSERT_TRUE(line.offset);
        EXPECT_GT(*line.offset, previous);
        previous = *line.offset;
        EXPECT_EQ(line_top_at_position(box, *line.offset), line.top);
        EXPECT_EQ(line_top_at_position(box, *line.offset + 1), line.top);
        EXPECT_EQ(position_at_y(box, line.top + 1), line.offset);
        EXPECT_EQ(position_at_y(box, line.bottom - 0.25f),
                  lines.back().offset == line.offset ? line.offset : lines[&line - lines.data() + 1].offset);
        // The first character of the row, hit at its left edge.
        const auto hit = galley_hit(box, box.galley_pos.x + 1, line.top + 2);
        ASSERT_TRUE(hit);
        EXPECT_EQ(document_offset_at(hit->galley->job->text, hit->runs, hit->index), line.offset);
    }
    EXPECT_EQ(position_at_y(box, 1e6f), lines.back().offset);
    EXPECT_EQ(line_top_at_position(box, 1000 + static_cast<std::uint32_t>(words.size())), std::nullopt);
    EXPECT_EQ(line_top_at_position(box, 999), std::nullopt);
}

TEST_F(LayoutTest, RangeRectanglesNeverSpanRows) {
    const PageBlock b = paragraph({run("aaaa bbbb cccc", 0)});
    const PageBlock blocks[] = {b};
    const auto box = lay(blocks, whole(b), 80);  // rows "aaaa bbbb " and "cccc"
    ASSERT_EQ(box.galley->rows.size(), 2u);
    const std::pair<std::uint32_t, std::uint32_t> two_hits[] = {{0, 2}, {5, 7}};
    auto rects = range_rects(*box.galley, box.runs, two_hits);
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_EQ(rects[0], (RangeRect{{{0, 0}, {16, 19}}, 0}));
    EXPECT_EQ(rects[1].range, 1u);
    const std::pair<std::uint32_t, std::uint32_t> wrapping[] = {{7, 12}};
    rects = range_rects(*box.galley, box.runs, wrapping);
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_EQ(rects[1].rect.min.y, box.galley->rows[1].pos.y);
    const std::pair<std::uint32_t, std::uint32_t> outside[] = {{100, 200}};
    EXPECT_TRUE(range_rects(*box.galley, box.runs, outside).empty());

    // A range starting inside a multibyte character still covers its glyph.
    const PageBlock u = paragraph({run("x\u00e9y", 0)});
    style.offset_unit = OffsetUnit::Bytes;
    const PageBlock blocks2[] = {u};
    const auto ubox = lay(blocks2, whole(u));
    const std::pair<std::uint32_t, std::uint32_t> mid[] = {{2, 4}};
    rects = range_rects(*ubox.galley, ubox.runs, mid);
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(rects[0].rect.min.x, 8);
    EXPECT_EQ(rects[0].rect.max.x, 24);
}

TEST_F(LayoutTest, RightToLeftRowsCorrectTheCursor) {
    // A row whose glyphs run right to left, as a shaping text layer would place them.
    auto g = std::make_shared<Galley>();
    auto job = std::make_shared<LayoutJob>();
    job->text = "\u05d0\u05d1\u05d2";  // alef, bet, gimel
    g->job = job;
    platform::text::Row row;
    row.size = {24, 19};
    for (int i = 0; i < 3; ++i) {
        platform::text::Glyph gl;
        gl.chr = static_cast<char32_t>(0x05D0 + i);
        gl.byte_offset = static_cast<std::uint64_t>(2 * i);
        gl.pos = {static_cast<float>(16 - 8 * i), 15};
        gl.advance = 8;
        row.glyphs.push_back(gl);
    }
    g->rows.push_back(row);
    LayoutBox box;
    box.galley = g;
    // Just left of bet's centre (x 12): the index after bet; just right: bet's own.
    EXPECT_EQ(galley_hit(box, 11, 5)->index, 2u);
    EXPECT_EQ(galley_hit(box, 13, 5)->index, 1u);
}

TEST_F(LayoutTest, TablesAreSearchedThroughTheirCells) {
    const PageBlock b = paragraph({run("cell text", 0)}, 500);
    const PageBlock blocks[] = {b};
    auto inner = std::make_shared<const LayoutBox>(lay(blocks, whole(b), 100));
    auto table = std::make_shared<TableLayout>();
    for (float x : {0.0f, 150.0f}) {
        CellLayout c;
        c.outer = {{x, 0}, {x + 100, 40}};
        c.content = {{x + 4, 4}, {x + 96, 36}};
        c.boxes.push_back({0, inner});
        table->cells.push_back(c);
    }
    LayoutBox box;
    box.table = table;
    // In the gap the nearer cell wins; at equal distance the earlier one.
    const auto right = galley_hit(box, 140, 10);
    ASSERT_TRUE(right);
    EXPECT_EQ(right->index, 0u);
    EXPECT_TRUE(galley_hit(box, 125, 10));
    EXPECT_EQ(position_at_y(box, 5), 500u);
    EXPECT_EQ(line_top_at_position(box, 501), 4.0f);
    // A point on a caption lands in the caption's galley, before any cell is weighed.
    auto caption = std::make_shared<const LayoutBox>(lay(blocks, whole(b), 100));
    ASSERT_GT(caption->height, 4.0f);
    table->caption.push_back({50, caption});
    const auto on_caption = galley_hit(box, 10, 52);
    ASSERT_TRUE(on_caption);
    EXPECT_EQ(on_caption->galley, caption->galley);
    EXPECT_EQ(galley_hit(box, 10, 20)->galley, inner->galley);
}

}  // namespace
}  // namespace folivex::reader::layout
