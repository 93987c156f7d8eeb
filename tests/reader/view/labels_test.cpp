// Bookmark labels: gathering page text from a position and cleaning it.
#include "reader/view/labels.hpp"

#include <gtest/gtest.h>

namespace folivex::reader::view {
namespace {

using namespace read::page;

PageBlock paragraph(std::uint32_t start, std::vector<BlockItem> items) {
    PageBlock b;
    b.paragraph.start = start;
    std::uint32_t end = start;
    for (const auto& item : items)
        if (const auto* r = std::get_if<TextRun>(&item)) end = std::max(end, r->end);
    b.paragraph.end = end;
    b.paragraph.items.assign(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
    return b;
}

TextRun run(std::string text, std::uint32_t start) {
    TextRun r;
    r.start = start;
    r.end = start + static_cast<std::uint32_t>(text.size());
    r.text = std::move(text);
    return r;
}

TEST(BookmarkLabel, GathersFromThePositionWithBreaksAsSpaces) {
    const std::vector<PageBlock> blocks = {
        paragraph(0, {run("Hello wide", 0), LineBreak{}, run("world", 10)}),
        paragraph(15, {run("next", 15)}),
    };
    EXPECT_EQ(bookmark_label(blocks, 6), "wide world next");
    EXPECT_EQ(bookmark_label(blocks, 12), "rld next");
    EXPECT_EQ(bookmark_label(blocks, 19), "");
}

TEST(BookmarkLabel, TableGathersCaptionThenCells) {
    auto table = std::make_shared<PageTable>();
    table->caption_blocks = {paragraph(0, {run("Cap", 0)})};
    table->cell_blocks = {{paragraph(3, {run("one", 3)})}, {paragraph(6, {run("two", 6)})}};
    PageBlock t;
    t.kind = PageBlock::Kind::Table;
    t.table = table;
    std::string text;
    gather_text(std::vector<PageBlock>{t}, 0, text);
    EXPECT_EQ(text, "Cap one two ");
}

TEST(CleanLabel, Cases) {
    const std::string w60(60, 'a');
    std::string fifty;
    for (int i = 0; i < 50; ++i) fifty += "abc ";
    const std::string w47 = std::string(47, 'b');  // one word of 47
    struct Case {
        const char* name;
        std::string in, out;
    } cases[] = {
        {"collapses white space", "  un  \n\t deux ", "un deux"},
        {"no-break space splits", "un\u00A0deux", "un deux"},
        {"fifty short words", fifty, "abc abc abc abc abc abc abc abc abc abc abc abc\u2026"},
        {"long first word then more", w60 + " x", std::string(48, 'a') + "\u2026"},
        {"long first word alone", w60, std::string(48, 'a')},
        {"one letter after 47", w47 + " c", w47 + " c"},
        {"then only the ellipsis", w47 + " c d", w47 + " c\u2026"},
        {"accents count as characters", std::string(24, 'x') + " " + "\u00e9\u00e9\u00e9",
         std::string(24, 'x') + " \u00e9\u00e9\u00e9"},
        {"empty", "   ", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(clean_label(c.in), c.out) << c.name;
}

}  // namespace
}  // namespace folivex::reader::view
