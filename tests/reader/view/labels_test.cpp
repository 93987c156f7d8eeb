// Bookmark labels: gathering page text from a position and cleaning it.
#include "reader/view/labels.hpp"

#include <gtest/gtest.h>

#include "format/read/open_document.hpp"
#include "reader/view/view.hpp"
#include "tests/support/palmdb.hpp"
#include "tests/support/run_text.hpp"
#include "tests/support/small_stack.hpp"

namespace folivex::reader::view {
namespace {

using namespace read::page;
using testsupport::on_small_stack;
using testsupport::text_run;

// The end is the furthest end among the text runs; a line break does not move it, and a paragraph
// without runs ends where it starts. It has to be worked out before the items are moved into the
// paragraph.
PageBlock paragraph(std::uint32_t start, std::vector<BlockItem> items) {
    ParagraphParts p;
    p.start = start;
    std::uint32_t end = start;
    for (const auto& item : items)
        if (const auto* r = std::get_if<TextRun>(&item)) end = std::max(end, r->end);
    p.end = end;
    p.items = std::move(items);
    return testsupport::kept_block(p);
}

// "Hello wide" covers 0 to 10 and "world" 10 to 15, the line break taking no offset of its own.
// Position 6 is the "w" of "wide", 12 falls two letters into "world", and 19 is the end of "next",
// where no text is left.
TEST(BookmarkLabel, GathersFromThePositionWithBreaksAsSpaces) {
    const std::vector<PageBlock> blocks = {
        paragraph(0, {text_run("Hello wide", 0), LineBreak{}, text_run("world", 10)}),
        paragraph(15, {text_run("next", 15)}),
    };
    EXPECT_EQ(bookmark_label(blocks, 6), "wide world next");
    EXPECT_EQ(bookmark_label(blocks, 12), "rld next");
    EXPECT_EQ(bookmark_label(blocks, 19), "");
}

// In the first case the accented letter takes bytes 0 and 1 and the space byte 2, so position 3 is
// the "d". In the second, 15 bytes come before "gar", giving 115 from a start of 100. A position
// inside a character moves on to the next whole one. In the last case seven offsets cover nine
// bytes, so 5 counts characters and names the "v".
TEST(BookmarkLabel, StartsAtThePositionInTheDocumentsOwnOffsets) {
    // Offsets count bytes of UTF-8 text but characters of a single-byte
    // charset: the label starts at the character the position names.
    struct Case {
        const char* name;
        TextRun run;
        std::uint32_t position;
        const char* label;
    } cases[] = {
        {"UTF-8, an accent before the position", text_run("\u00e0 d\u00e9filement", 0), 3, "d\u00e9filement"},
        {"UTF-8, several accents before", text_run("\u00c9t\u00e9, h\u00f4tel, gar\u00e7on20 fen\u00eatre23", 100), 115,
         "gar\u00e7on20 fen\u00eatre23"},
        {"UTF-8, inside a character", text_run("\u00e0\u00e9x", 0), 1, "\u00e9x"},
        {"one unit a character", text_run("d\u00e9j\u00e0 vu", 0, 7), 5, "vu"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bookmark_label(std::vector<PageBlock>{paragraph(c.run.start, {c.run})}, c.position), c.label)
            << c.name;
}

// The same word starts at 6 in UTF-8, where the accent before it takes two bytes, and at 5 in
// windows-1252, where it takes one. The label comes out as UTF-8 in both cases. The second text is
// split before its last "e" because that letter is a hexadecimal digit and would otherwise be read
// as part of the escape.
TEST(BookmarkLabel, DecodedPalmDocPagesInEitherCharset) {
    struct Case {
        const char* name;
        std::string text;
        std::uint32_t position;  // of "cr\u00e8me"
    } cases[] = {
        {"UTF-8 text", "caf\u00e9 cr\u00e8me br\u00fbl\u00e9e\n", 6},
        {"windows-1252 text",
         "caf\xe9 cr\xe8me br\xfbl\xe9"
         "e\n",
         5},
    };
    for (const auto& c : cases) {
        testsupport::PalmDocFile f;
        f.text = c.text;
        auto doc = read::doc::open_document(f.build());
        ASSERT_TRUE(doc) << c.name;
        auto page = decode_page(**doc, 0);
        ASSERT_TRUE(page) << c.name;
        EXPECT_EQ(bookmark_label(page->blocks, c.position), "cr\u00e8me br\u00fbl\u00e9e") << c.name;
    }
}

// The caption comes first, then the cells in order, with a space after each paragraph. gather_text
// leaves the last space in place; trimming belongs to the label cleaning.
TEST(BookmarkLabel, TableGathersCaptionThenCells) {
    auto table = std::make_shared<PageTable>();
    table->caption_blocks = {paragraph(0, {text_run("Cap", 0)})};
    table->cell_blocks = {{paragraph(3, {text_run("one", 3)})}, {paragraph(6, {text_run("two", 6)})}};
    PageBlock t;
    t.kind = PageBlock::Kind::Table;
    t.table = table;
    std::string text;
    gather_text(std::vector<PageBlock>{t}, 0, text);
    EXPECT_EQ(text, "Cap one two ");
}

// Gathering text and finding the first offset must both walk nested tables without one call per
// level, since ten thousand nested calls could exhaust the small stack they run on here.
TEST(BookmarkLabel, TablesNestedTenThousandDeep) {
    // Each table's only cell holds the next table; the innermost holds "fond".
    constexpr int DEPTH = 10'000;
    // Keeps a pointer to every level, so that the chain can be taken apart at the end without
    // walking down it.
    std::vector<std::shared_ptr<PageTable>> tables;
    PageBlock inner = paragraph(40, {text_run("fond", 40)});
    for (int level = 0; level < DEPTH; ++level) {
        auto table = std::make_shared<PageTable>();
        table->cell_blocks.emplace_back();
        table->cell_blocks.back().push_back(std::move(inner));
        tables.push_back(table);
        // The block was moved into the cell just above, so it is made anew before it becomes the
        // table around that cell.
        inner = PageBlock{};
        inner.kind = PageBlock::Kind::Table;
        inner.table = table;
    }
    // The list copies the outermost block, but the copy shares its table through the pointer, so
    // the nesting is not duplicated.
    const std::vector<PageBlock> blocks = {inner, paragraph(50, {text_run("apr\u00e8s", 50)})};
    std::string text;
    std::optional<std::uint32_t> first;
    // Only the two calls under test run on the small stack; building the tables and checking the
    // results stay outside it.
    on_small_stack([&] {
        gather_text(blocks, 0, text);
        first = first_text_offset(blocks[0]);
    });
    EXPECT_EQ(text, "fond apr\u00e8s ");
    EXPECT_EQ(first, 40u);
    // Unlinked level by level, so that tearing the tables down does not recurse either.
    for (auto& t : tables) t->cell_blocks.clear();
}

// Labels stop at about 48 characters. Twelve "abc" with their spaces make 47 and a thirteenth
// would make 51, so it gives way to an ellipsis. After a word of 47 a single letter still fits,
// although the space brings the total to 49. A first word that is too long is cut at 48, and gets
// an ellipsis only when more words follow.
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
