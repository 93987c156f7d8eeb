// Text layout with the fixed measurer: break rules, rows and their glyphs,
// byte offsets, cursor from a point, kerning, justification and alignment.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/base/utf8.hpp"
#include "platform/text/galley_layout.hpp"

namespace folivex::platform::text {
namespace {

std::string utf8(char32_t c) {
    std::string s;
    folivex::utf8::append(s, c);
    return s;
}

std::vector<std::string> row_texts(const Galley& g) {
    std::vector<std::string> out;
    for (const auto& r : g.rows) {
        std::string s;
        for (const auto& gl : r.glyphs) s += utf8(gl.chr);
        if (r.ends_with_newline) s += "⏎";
        out.push_back(s);
    }
    return out;
}

TextFormat fmt(float size = 10, std::string family = std::string(PROPORTIONAL)) {
    TextFormat f;
    f.size = size;
    f.family = std::move(family);
    return f;
}

LayoutJob job_of(std::string_view text, float width, float leading = 0, std::string family = "proportional") {
    LayoutJob job;
    job.wrap_width = width;
    job.append(text, leading, fmt(10, family));
    return job;
}

// Every character is 5 points wide at size 10 ("wide": 10); widths compare
// against round(width) + 0.5.
TEST(TextLayout, BreakRules) {
    struct Case {
        const char* name;
        const char* text;
        float width;
        float leading;
        const char* family;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {"fits", "aaa bbb", 40, 0, "proportional", {"aaa bbb"}},
        {"half point of slack", "aaaaaaaa", 39.6f, 0, "proportional", {"aaaaaaaa"}},
        {"at the last space before the overflow", "aaa bbb ccc", 40, 0, "proportional", {"aaa bbb ", "ccc"}},
        {"an overflowing space starts the next row", "aaaa bbb", 20, 0, "proportional", {"aaaa", " bbb"}},
        {"after the last hyphen", "abc-defghij", 30, 0, "proportional", {"abc-", "defghi", "j"}},
        {"hyphen before punctuation", "a.b-cdefgh", 30, 0, "proportional", {"a.b-", "cdefgh"}},
        {"after the last punctuation", "ab.cdefgh", 20, 0, "proportional", {"ab.", "cdef", "gh"}},
        {"anywhere as a last resort", "abcdefg", 20, 0, "proportional", {"abcd", "efg"}},
        {"a glyph wider than the width", "ab", 5, 0, "wide", {"a", "b"}},
        {"no-break space does not break", "aa\u00A0bb cc", 30, 0, "proportional", {"aa\u00A0bb ", "cc"}},
        {"tab breaks", "a\tbc", 30, 0, "proportional", {"a\t", "bc"}},
        {"an overflowing tab starts the next row", "ab\tc", 25, 0, "proportional", {"ab", "\tc"}},
        {"indent given up for a long word", "abcdefgh", 30, 10, "proportional", {"", "abcdef", "gh"}},
        {"indent kept when a space exists", "ab cdefgh", 30, 10, "proportional", {"ab ", "cdefgh"}},
        {"newlines end rows", "ab\ncd", 1000, 0, "proportional", {"ab⏎", "cd"}},
        {"a final newline gives an empty row", "ab\n", 1000, 0, "proportional", {"ab⏎", ""}},
        {"empty text is one empty row", "", 1000, 0, "proportional", {""}},
    };
    FixedMeasurer m;
    for (const auto& c : cases) {
        auto g = layout(m, job_of(c.text, c.width, c.leading, c.family));
        EXPECT_EQ(row_texts(*g), c.rows) << c.name;
    }
}

// With space breaks, the space or tab that the rules above would put first
// on a row becomes a newline (the job the galley keeps says so); at a style
// change its width moves to the start of the next row.
TEST(TextLayout, SpaceBreaks) {
    struct Case {
        const char* name;
        std::vector<std::string> pieces;  // one section each
        std::vector<std::uint64_t> style_changes;
        float width;
        bool justify;
        std::vector<std::string> rows;
        std::string text;
        std::vector<std::pair<std::uint64_t, float>> replaced;
        float second_row_x;  // of its first glyph
    };
    const Case cases[] = {
        {"overflowing space", {"aaaa bbb"}, {}, 20, false, {"aaaa⏎", "bbb"}, "aaaa\nbbb", {{4, 5}}, 0},
        {"overflowing tab", {"ab\tc"}, {}, 25, false, {"ab⏎", "c"}, "ab\nc", {{2, 20}}, 0},
        {"at a style change", {"aaaa", " bbb"}, {4}, 20, false, {"aaaa⏎", "bbb"}, "aaaa\nbbb", {{4, 5}}, 5},
        {"fits", {"aaa bbb"}, {}, 40, false, {"aaa bbb"}, "aaa bbb", {}, 0},
        {"justified text is left alone", {"aaaa bbb"}, {}, 20, true, {"aaaa", " bbb"}, "aaaa bbb", {}, 0},
    };
    FixedMeasurer m;
    for (const auto& c : cases) {
        LayoutJob job;
        job.wrap_width = c.width;
        job.justify = c.justify;
        job.space_breaks = true;
        job.style_changes = c.style_changes;
        for (const auto& p : c.pieces) job.append(p, 0, fmt());
        auto g = layout(m, job);
        EXPECT_EQ(row_texts(*g), c.rows) << c.name;
        EXPECT_EQ(g->job->text, c.text) << c.name;
        EXPECT_EQ(g->replaced_breaks, c.replaced) << c.name;
        if (g->rows.size() > 1 && !g->rows[1].glyphs.empty()) {
            EXPECT_EQ(g->rows[1].glyphs[0].pos.x, c.second_row_x) << c.name;
        }
    }
}

TEST(TextLayout, RowsAndGlyphPositions) {
    FixedMeasurer m;
    auto g = layout(m, job_of("aaa bbb ccc", 40, 10));
    ASSERT_EQ(g->rows.size(), 2u);
    // The first row keeps the leading space; later rows start at 0.
    EXPECT_FLOAT_EQ(g->rows[0].glyphs[0].pos.x, 10);
    EXPECT_FLOAT_EQ(g->rows[1].glyphs[0].pos.x, 0);
    EXPECT_FLOAT_EQ(g->rows[1].pos.y, 10);
    EXPECT_FLOAT_EQ(g->rows[0].size.y, 10);
    EXPECT_FLOAT_EQ(g->rows[0].glyphs[0].pos.y, 8);  // baseline at the ascent
    EXPECT_FLOAT_EQ(g->rect.height(), 20);
    EXPECT_FALSE(g->rows[0].ends_with_newline);
}

TEST(TextLayout, GlyphByteOffsets) {
    FixedMeasurer m;
    auto g = layout(m, job_of("é€a\nb😀c", 1000));
    std::vector<std::uint64_t> offsets;
    for (const auto& r : g->rows)
        for (const auto& gl : r.glyphs) offsets.push_back(gl.byte_offset);
    EXPECT_EQ(offsets, (std::vector<std::uint64_t>{0, 2, 5, 7, 8, 12}));
    // A stray continuation byte reads as one replacement character.
    auto bad = layout(m, job_of("a\x80z", 1000));
    ASSERT_EQ(bad->rows[0].glyphs.size(), 3u);
    EXPECT_EQ(bad->rows[0].glyphs[1].chr, U'\uFFFD');
    EXPECT_EQ(bad->rows[0].glyphs[2].byte_offset, 2u);
}

TEST(TextLayout, SectionsKeepTheirBytesAndLeadingSpace) {
    FixedMeasurer m;
    LayoutJob job;
    job.append("ab", 0, fmt(10));
    job.append("cd", 3, fmt(20));
    auto g = layout(m, job);
    const auto& r = g->rows[0];
    ASSERT_EQ(r.glyphs.size(), 4u);
    EXPECT_EQ(r.glyphs[2].section, 1u);
    EXPECT_EQ(r.glyphs[2].byte_offset, 2u);
    EXPECT_FLOAT_EQ(r.glyphs[2].pos.x, 13);
    EXPECT_FLOAT_EQ(r.glyphs[3].pos.x, 23);
    // The row is as high as its tallest line box; bottom alignment puts
    // the small glyphs' line box at the row's bottom.
    EXPECT_FLOAT_EQ(r.size.y, 20);
    EXPECT_FLOAT_EQ(r.glyphs[0].pos.y, 18);
    EXPECT_FLOAT_EQ(r.glyphs[2].pos.y, 16);
}

TEST(TextLayout, LineHeightAndAlignmentInRow) {
    FixedMeasurer m;
    struct Case {
        Align valign;
        float baseline;
    };
    for (auto [valign, baseline] : {Case{Align::Min, 8}, Case{Align::Center, 18}, Case{Align::Max, 28}}) {
        LayoutJob job;
        TextFormat tall = fmt(10);
        tall.line_height = 30;
        job.append("a", 0, tall);
        TextFormat f = fmt(10);
        f.valign = valign;
        job.append("b", 0, f);
        auto g = layout(m, job);
        EXPECT_FLOAT_EQ(g->rows[0].size.y, 30);
        EXPECT_FLOAT_EQ(g->rows[0].glyphs[0].pos.y, 8);  // its line box is the row
        EXPECT_FLOAT_EQ(g->rows[0].glyphs[1].pos.y, baseline) << static_cast<int>(valign);
    }
}

TEST(TextLayout, KerningWithinASectionOnly) {
    FixedMeasurer m;
    auto g = layout(m, job_of("AVA", 1000));
    EXPECT_FLOAT_EQ(g->rows[0].glyphs[1].pos.x, 4);
    EXPECT_FLOAT_EQ(g->rows[0].glyphs[2].pos.x, 9);
    LayoutJob split;
    split.append("A", 0, fmt(10));
    split.append("V", 0, fmt(10));
    EXPECT_FLOAT_EQ(layout(m, split)->rows[0].glyphs[1].pos.x, 5);
}

TEST(TextLayout, CursorFromPoint) {
    FixedMeasurer m;
    auto g = layout(m, job_of("aaa bbb ccc\nd", 40));
    ASSERT_EQ(row_texts(*g), (std::vector<std::string>{"aaa bbb ", "ccc⏎", "d"}));
    struct Case {
        Vec2 at;
        Cursor want;
    };
    const Case cases[] = {
        {{5, -3}, {0, false, 0, 0}},                                   // above the text: its start
        {{12, 5}, {2, true, 0, 2}},                                    // left of the third glyph's centre
        {{13, 5}, {3, true, 0, 3}},     {{300, 5}, {8, false, 0, 8}},  // past a wrapped row's end: the end of that row
        {{0, 15}, {8, true, 1, 0}},                                    // the same index, at the start of the next row
        {{300, 15}, {11, false, 1, 3}},                                // before the newline
        {{300, 25}, {13, false, 2, 1}}, {{0, 99}, {13, false, 2, 1}},  // below the text: its end
    };
    for (const auto& c : cases) EXPECT_EQ(g->cursor_from_pos(c.at), c.want) << c.at.x << "," << c.at.y;
}

TEST(TextLayout, JustifySpreadsOverInnerSpaces) {
    FixedMeasurer m;
    LayoutJob job = job_of("aa bb cc dd ee\nff gg", 50);
    job.justify = true;
    auto g = layout(m, job);
    ASSERT_EQ(row_texts(*g), (std::vector<std::string>{"aa bb cc ", "dd ee⏎", "ff gg"}));
    const auto& r = g->rows[0].glyphs;
    EXPECT_FLOAT_EQ(r[3].pos.x, 20);    // +5 after the first space
    EXPECT_FLOAT_EQ(r[7].max_x(), 50);  // the last word ends at the width
    // Rows ending a paragraph stay as laid out.
    EXPECT_FLOAT_EQ(g->rows[1].glyphs[3].pos.x, 15);
    EXPECT_FLOAT_EQ(g->rows[2].glyphs[3].pos.x, 15);
}

TEST(TextLayout, HorizontalAlignment) {
    FixedMeasurer m(2.0f);
    struct Case {
        Align align;
        float width;
        float x;
    };
    const Case cases[] = {
        {Align::Min, 100, 0},  {Align::Center, 100, 42.5},     // (100 − 15) / 2, on the physical pixel grid
        {Align::Max, 100, 85}, {Align::Center, 100.7f, 42.5},  // floor(42.85 × 2) / 2
        {Align::Max, 5, 0},                                    // wider than the width: stays
    };
    for (const auto& c : cases) {
        LayoutJob job = job_of(c.width == 5 ? "W" : "abc ", c.width);  // a trailing space does not count
        job.halign = c.align;
        auto g = layout(m, job);
        EXPECT_FLOAT_EQ(g->rows.front().pos.x, c.x) << static_cast<int>(c.align) << " " << c.width;
    }
}

TEST(TextLayout, MeshFollowsGlyphs) {
    FixedMeasurer m(2.0f);
    LayoutJob job;
    TextFormat f = fmt(10);
    f.background = Color32::rgb(1, 2, 3);
    f.strikethrough = {1, Color32::rgb(9, 9, 9)};
    f.color = Color32::rgb(200, 0, 0);
    job.append("a b", 0, f);
    auto g = layout(m, job);
    auto row = g->rows[0];
    // Background and strike-out for every glyph; ink for the two letters.
    EXPECT_EQ(row.mesh.size(), 8u);
    EXPECT_EQ(row.glyphs[1].mesh_end - row.glyphs[1].mesh_begin, 2u);
    const Quad ink = row.mesh[row.glyphs[2].mesh_begin + 1];
    EXPECT_EQ(ink.kind, QuadKind::Glyph);
    EXPECT_EQ(ink.color, Color32::rgb(200, 0, 0));
    EXPECT_FLOAT_EQ(ink.rect.min.x, 10);
    row.translate_glyph(2, {0, 3});
    EXPECT_FLOAT_EQ(row.mesh[row.glyphs[2].mesh_begin + 1].rect.min.y, ink.rect.min.y + 3);
    EXPECT_FLOAT_EQ(row.glyphs[2].pos.y, g->rows[0].glyphs[2].pos.y + 3);
}

TEST(TextLayout, UnderlineStopsAtTheLastWordOfARow) {
    FixedMeasurer m(1.0f);
    LayoutJob job;
    job.wrap_width = 16;
    TextFormat f = fmt(10);
    f.underline = {1, Color32::rgb(200, 0, 0)};
    job.append("ab cd", 0, f);
    auto g = layout(m, job);
    ASSERT_EQ(row_texts(*g), (std::vector<std::string>{"ab ", "cd"}));
    auto strokes = [](const Row& r) {
        return std::ranges::count_if(r.mesh, [](const Quad& q) { return q.kind == QuadKind::Line; });
    };
    EXPECT_EQ(strokes(g->rows[0]), 2);  // under "ab", not under the space where the line broke
    EXPECT_EQ(strokes(g->rows[1]), 2);
}

TEST(TextLayout, GalleySizeRoundsToWholePoints) {
    FixedMeasurer m;
    LayoutJob job;
    job.append("abc", 0, fmt(9));  // 13.5 wide
    EXPECT_FLOAT_EQ(layout(m, job)->rect.width(), 14);
    job.round_to_pixels = false;
    EXPECT_FLOAT_EQ(layout(m, job)->rect.width(), 13.5f);
}

}  // namespace
}  // namespace folivex::platform::text
