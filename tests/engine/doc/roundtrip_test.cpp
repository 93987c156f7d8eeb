// Documents built from fxbuild scripts read back through the reading
// library: the reader's text is the Builder's, and pages, links, anchors,
// runs, blocks, tables, preformatted text and bookmarks are what was built.
#include <gtest/gtest.h>

#include "format/read/open_document.hpp"
#include "format/read/page/page.hpp"
#include "format/read/page_text.hpp"
#include "tests/support/isilo_dump.hpp"
#include "tests/support/page_dump.hpp"
#include "tests/tools/fxbuild_script.hpp"

namespace folivex::doc {
namespace {

using DocumentPtr = std::shared_ptr<const read::Document>;

// Keeps the builder's result next to the reopened document, so a test can compare what was built
// with what the reader returns. A null doc means that building or opening failed.
struct Read {
    fxbuild::Built built;
    DocumentPtr doc;
};

// Runs the script and reopens the resulting database through the reader. ASSERT macros can't be
// used in a function that returns a value, so a failure is recorded with EXPECT and an empty Read
// comes back; ASSERT_TRUE(r.doc) in a test then stops it before doc is dereferenced.
Read build(std::string_view script) {
    // The time is fixed so that the date in the header can be checked field by field.
    auto built = fxbuild::run(script, 1700000000, "doc");
    EXPECT_TRUE(built) << (built ? "" : built.error().message());
    if (!built) return {};
    auto doc = read::doc::open_document(built->database);
    EXPECT_TRUE(doc);
    if (!doc) return {};
    return {std::move(*built), *doc};
}

// Pages are numbered from 0. A page that fails to decode records a failure and gives an empty
// string, so there is no dereference of a missing page.
std::string page_dump(const read::Document& doc, std::uint32_t n) {
    auto page = read::page::decode_page(doc, n);
    EXPECT_TRUE(page);
    return page ? testsupport::dump_page(*page) : std::string();
}

// Reads the range from 0 to the header's text_length, which counts bytes, not characters.
std::string whole_text(const read::Document& doc) {
    std::vector<std::uint8_t> text;
    EXPECT_TRUE(read::page::page_text(doc, 0, doc.header().text_length, text));
    return std::string(text.begin(), text.end());
}

// In a raw string the \n stays as two characters, and the script runner turns it into a line
// break. The script holds one link that resolves (b.htm#sec), one that doesn't (nowhere.htm#x),
// and a bookmark of each kind.
constexpr std::string_view LINKS = R"(page a.htm
title Première page
block
text Hello world, café.
para 1
endblock
push 1 p.center=1 c.bold=1 c.colour=AA0000
link b.htm#sec
text Go to b
endlink
pop
para 1
link nowhere.htm#x
text broken
endlink
para 1
page b.htm
text Start of b\n
id sec
text Section here\n
bookmark Mark b.htm#sec
bookmark Lost gone.htm
)";

TEST(RoundTrip, TextPagesLinksAndBookmarks) {
    const Read r = build(LINKS);
    ASSERT_TRUE(r.doc);
    const std::string text = whole_text(*r.doc);
    // The first check ties the reader to the builder; the literal below also catches the case
    // where both agree on wrong text.
    EXPECT_EQ(text, std::string(r.built.text.begin(), r.built.text.end()));
    EXPECT_EQ(text,
              "Hello world, café.\nGo to b\nbroken\nStart of b\nSection here\n"
              "Unresolved links:\nnowhere.htm#x\ngone.htm\n");
    const auto& h = r.doc->header();
    // Two pages come from the script, and the third is the generated list of unresolved links.
    EXPECT_EQ(h.page_count, 3);
    EXPECT_EQ(h.name, "doc");
    EXPECT_EQ(h.text_length, text.size());
    // SOURCE_DATE_EPOCH 1700000000 is 2023-11-14 22:13:20 UTC (date -u -d @1700000000).
    EXPECT_EQ(h.date.year, 2023);
    EXPECT_EQ(h.date.month, 11);
    EXPECT_EQ(h.date.day, 14);
    EXPECT_EQ(h.date.hour, 22);
    EXPECT_EQ(h.date.minute, 13);
    EXPECT_EQ(h.date.second, 20);
    EXPECT_EQ(h.charset_number, 106);
    // Offsets are in UTF-8 bytes: é takes two, so the first line fills [0, 19) and its break is
    // byte 19. Link 0 leads to 46, where "sec" sits: page b starts at 35 and "Start of b" with its
    // break takes 11 bytes. The unresolved link 1 leads to 59, the start of the generated page.
    // The break at [27, 28) is still centred although the script pops the style before it.
    EXPECT_EQ(page_dump(*r.doc, 0),
              "page 0 [0, 35)\n"
              "link 0 [20, 27) offset 46\n"
              "link 1 [28, 34) offset 59\n"
              "paragraph [0, 19)\n"
              "  run [0, 19) \"Hello world, café.\" size=10\n"
              "paragraph [19, 20)\n"
              "paragraph [20, 27) align=1\n"
              "  run [20, 27) \"Go to b\" link 0 bold colour=#aa0000 size=10\n"
              "paragraph [27, 28) align=1\n"
              "paragraph [28, 34)\n"
              "  run [28, 34) \"broken\" link 1 size=10\n"
              "paragraph [34, 35)\n");
    const std::string unresolved = page_dump(*r.doc, 2);
    EXPECT_NE(unresolved.find("page 2 [59, 100)"), std::string::npos) << unresolved;
    EXPECT_EQ(unresolved.find("warning"), std::string::npos) << unresolved;
    const auto marks = r.doc->bookmarks();
    ASSERT_TRUE(marks);
    ASSERT_EQ(marks->size(), 2u);
    EXPECT_EQ((*marks)[0], (read::Bookmark{"Mark", 46}));
    // The generated page starts at 59; its heading line takes 18 bytes and the line for
    // nowhere.htm#x takes 14, so the line for gone.htm starts at 91.
    EXPECT_EQ((*marks)[1], (read::Bookmark{"Lost", 91})) << "its line on the page of unresolved links";
}

TEST(RoundTrip, TableWithCaptionAndSpans) {
    const Read r = build(R"(page t.htm
text Before\n
table border=1
caption
text The caption
endcaption
row
cell
text A1
cell colspan=2
text B1
row
cell rowspan=2
text A2
cell
text B2
cell
text C2
row
cell
text B3
cell
text C3
endtable
text After\n
)");
    ASSERT_TRUE(r.doc);
    // Spans are printed as columns by rows, so colspan=2 on B1 gives 2x1 and rowspan=2 on A2 gives
    // 1x2. A2 still occupies column 0 in row 2, which is why B3 starts at column 1. The table's
    // range is one byte wider than its contents at each end: the caption starts at 8 and the last
    // cell ends at 33.
    EXPECT_EQ(page_dump(*r.doc, 0),
              "page 0 [0, 40)\n"
              "paragraph [0, 7)\n"
              "  run [0, 6) \"Before\" size=10\n"
              "  breaks [ size=10 ]\n"
              "table [7, 34) columns 3 rows 3 caption 1 side 1 width 2:0 rules 1 rule-width 1 spacing 0 "
              "padding=1,1,1,1\n"
              "  caption [8, 19)\n"
              "    paragraph [8, 19)\n"
              "      run [8, 19) \"The caption\" size=10\n"
              "  cell 0 [19, 21) row 0 column 0 span 1x1 width 2:0 padding=1,1,1,1\n"
              "    paragraph [19, 21)\n"
              "      run [19, 21) \"A1\" size=10\n"
              "  cell 1 [21, 23) row 0 column 1 span 2x1 width 2:0 padding=1,1,1,1\n"
              "    paragraph [21, 23)\n"
              "      run [21, 23) \"B1\" size=10\n"
              "  cell 2 [23, 25) row 1 column 0 span 1x2 width 2:0 padding=1,1,1,1\n"
              "    paragraph [23, 25)\n"
              "      run [23, 25) \"A2\" size=10\n"
              "  cell 3 [25, 27) row 1 column 1 span 1x1 width 2:0 padding=1,1,1,1\n"
              "    paragraph [25, 27)\n"
              "      run [25, 27) \"B2\" size=10\n"
              "  cell 4 [27, 29) row 1 column 2 span 1x1 width 2:0 padding=1,1,1,1\n"
              "    paragraph [27, 29)\n"
              "      run [27, 29) \"C2\" size=10\n"
              "  cell 5 [29, 31) row 2 column 1 span 1x1 width 2:0 padding=1,1,1,1\n"
              "    paragraph [29, 31)\n"
              "      run [29, 31) \"B3\" size=10\n"
              "  cell 6 [31, 33) row 2 column 2 span 1x1 width 2:0 padding=1,1,1,1\n"
              "    paragraph [31, 33)\n"
              "      run [31, 33) \"C3\" size=10\n"
              "  region [7, 34) flag 2\n"
              "paragraph [34, 40)\n"
              "  run [34, 39) \"After\" size=10\n"
              "  breaks [ size=10 ]\n");
}

TEST(RoundTrip, PreformattedMapsAndBoxes) {
    const Read r = build(R"(page m.htm
push 3 p.pre=1 c.mono=1
text line one\n  two\n
pop
para 1
map nav
area 1 0,0,10,10 m.htm#top
area 0 0 other.htm
endmap
fragment nav
text [image]
para 1
id top
push 1 p.background=FFFF00 p.margin-top=6
block
text Boxed\n
endblock
pop
br 1
text End\n
)");
    ASSERT_TRUE(r.doc);
    // Preformatted text keeps its two leading spaces, so the second run is [9, 14), and its inner
    // newline shows up as a line break within one block.
    EXPECT_EQ(page_dump(*r.doc, 0),
              "page 0 [0, 35)\n"
              "link 0 [15, 16) special 0x7ff10000\n"
              "special link 0 class 1 value 0\n"
              "preformatted [0, 15)\n"
              "  run [0, 8) \"line one\" size=10 family=1\n"
              "  line break\n"
              "  run [9, 14) \"  two\" size=10 family=1\n"
              "  breaks [ size=10 family=1 ] [ size=10 family=1 ]\n"
              "preformatted [15, 16)\n"
              "paragraph [16, 23)\n"
              "  run [16, 23) \"[image]\" size=10\n"
              "paragraph [23, 24)\n"
              "paragraph [24, 30) background=#ffff00\n"
              "  span [24, 30) background=#ffff00\n"
              "  run [24, 29) \"Boxed\" size=10\n"
              "  breaks [ size=10 ]\n"
              "paragraph [30, 35)\n"
              "  run [31, 34) \"End\" size=10\n"
              "  breaks [ size=10 ]\n");
}

TEST(RoundTrip, ExportedNames) {
    // The export line comes after both pages and still covers them. LINKS is copied into a
    // std::string because a string_view can't be concatenated with +.
    const Read r = build(std::string(LINKS) + "export on\n");
    ASSERT_TRUE(r.doc);
    std::optional<read::FormatError> error;
    // Each line holds page, anchor and offset, with the anchor left empty for the page itself. The
    // comparison also fixes the order of the entries, and the generated page is listed too.
    EXPECT_EQ(testsupport::dump_names(*r.doc, error),
              "unresolved%20links\t\t59\na.htm\t\t0\nb.htm\tsec\t46\nb.htm\t\t35\n");
    EXPECT_FALSE(error);
    // Without the export line the same script must give no names.
    const Read plain = build(LINKS);
    EXPECT_EQ(testsupport::dump_names(*plain.doc, error), "");
}

// Title and time are the same in both runs, so a difference in the bytes could only come from the
// build itself.
TEST(RoundTrip, SameScriptSameBytes) {
    const auto a = fxbuild::run(LINKS, 0, "x");
    const auto b = fxbuild::run(LINKS, 0, "x");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->database, b->database);
}

TEST(RoundTrip, Refusals) {
    struct Case {
        const char* name;
        std::string_view script;
        std::string_view reason;
    };
    // The second script does have text, but no page to hold it, and is refused for the same reason
    // as a page without text.
    const Case cases[] = {
        {"no page with text", "page a.htm\n", "no text at all: the document would be empty"},
        {"a document without pages", "text loose\n", "no text at all: the document would be empty"},
    };
    for (const Case& c : cases) {
        // Calls the runner directly, since build() would count the expected refusal as a test
        // failure.
        const auto r = fxbuild::run(c.script, 0, "x");
        ASSERT_FALSE(r) << c.name;
        // The engine error is optional, so it is checked before its reason is read.
        ASSERT_TRUE(r.error().engine) << c.name;
        EXPECT_EQ(r.error().engine->reason(), c.reason) << c.name;
    }
}

}  // namespace
}  // namespace folivex::doc
