// Page starts and page decoding: golden dumps of pages with runs of several
// styles, links, anchors, labels, images, preformatted blocks and tables,
// and the failures that stop a page.
#include "format/read/page/page.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <memory_resource>
#include <vector>

#include "platform/base/address_sanitizer.hpp"
#include "tests/format/read/support.hpp"
#include "tests/support/isilo_doc.hpp"
#include "tests/support/isilo_names.hpp"
#include "tests/support/isilo_pages.hpp"
#include "tests/support/page_dump.hpp"

namespace folivex::readtest {
namespace {

using read::page::decode_page;
using testsupport::PageDocSpec;

std::shared_ptr<const read::Document> open_spec(const PageDocSpec& spec) {
    auto doc = open(spec.build());
    if (!doc) ADD_FAILURE() << doc.error().message();
    return doc ? *doc : nullptr;
}

std::string dump(const PageDocSpec& spec, std::uint32_t page = 0) {
    auto doc = open_spec(spec);
    if (!doc) return "no document";
    auto p = decode_page(*doc, page);
    return p ? testsupport::dump_page(*p) : "error: " + p.error().message();
}

TEST(Page, RichDocumentDecodes) {
    const auto s = testsupport::rich_page_document();
    EXPECT_EQ(dump(s, 0) + dump(s, 1), R"(page 0 [0, 60) align=1
link 0 [24, 26) offset 46
link 1 [55, 59) document "other.pdb" page "start" anchor "top"
anchor 6 "item"
anchor 46
paragraph [0, 6) align=1
  span [0, 23) align=2 background=#eeeeee
  run [0, 5) "Title" bold
  breaks [ bold ]
paragraph [6, 17) align=1
  span [0, 23) align=2 background=#eeeeee
  span [6, 17) align=3 spacing=12
  label number 12 end 11
  run [7, 11) "12. "
  run [12, 16) "Item" italic
  breaks [ italic ]
paragraph [17, 23)
  span [0, 23) align=2 background=#eeeeee
  run [17, 21) "Pic "
  image 1 32x24
  breaks [ ]
table [23, 36) columns 2 rows 2 caption 0 width 1:50 rules 1 rule-width 1 spacing 2
  cell 0 [24, 26) row 0 column 0 span 1x1 width 0:100 background=#eeeeee padding=4,4,4,4 flags=1
    paragraph [24, 26)
      run [24, 26) "A1" link 0
  cell 1 [26, 28) row 0 column 1 span 1x1 width 2:0
    paragraph [26, 28)
      run [26, 28) "B1"
  cell 2 [28, 35) row 1 column 0 span 2x1 width 2:0
    paragraph [28, 35)
      run [28, 35) "C2 wide"
preformatted [36, 51)
  run [36, 45) "pre  code"
  line break
  run [46, 50) "more"
  breaks [ ] [ ]
paragraph [51, 60)
  run [52, 55) "ee " underline colour=#ff0000
  run [55, 59) "othe" link 1
  run [59, 60) "r"
page 1 [60, 81)
link 0 [66, 69) special 0x7ff00005
special link 0 class 0 value 5
table [60, 74) columns 2 rows 1 caption 1 side 2 width 2:0 rules 1 rule-width 1 spacing 2 align=3 spacing=12
  caption [61, 64)
    paragraph [61, 64) align=3 spacing=12
      run [61, 64) "Cap"
  cell 0 [64, 65) row 0 column 0 span 1x1 width 2:0
    paragraph [64, 65) align=3 spacing=12
      run [64, 65) "X"
  cell 1 [65, 73) row 0 column 1 span 1x1 width 2:0
    table [65, 73) columns 2 rows 1 caption 0 width 2:0 rules 1 rule-width 1 spacing 2 align=3 spacing=12
      cell 0 [66, 69) row 0 column 0 span 1x1 width 2:0
        paragraph [66, 69) align=3 spacing=12
          run [66, 69) "in1" link 0
      cell 1 [69, 72) row 0 column 1 span 1x1 width 2:0
        paragraph [69, 72) align=3 spacing=12
          run [69, 72) "in2"
paragraph [74, 81) align=3 spacing=12
  run [75, 80) "After"
  breaks [ ]
)");
}

// A page's lists live in an arena the page owns: copies, moved pages, pages
// assigned over others and tables kept past their page must stay whole (the
// sanitizer build sees any use of a released arena).
TEST(Page, PartsOutliveTheirPage) {
    const auto doc = open_spec(testsupport::rich_page_document());
    ASSERT_TRUE(doc);
    const auto fresh = [&](std::uint32_t i) {
        auto p = decode_page(*doc, i);
        EXPECT_TRUE(p) << p.error().message();
        return p ? std::move(*p) : read::page::Page{};
    };
    const std::string first = testsupport::dump_page(fresh(0));
    const std::string second = testsupport::dump_page(fresh(1));

    read::page::Page copy;
    std::shared_ptr<const read::page::PageTable> table;
    read::page::Paragraph paragraph;
    {
        read::page::Page original = fresh(0);
        copy = original;
        for (const auto& b : original.blocks)
            if (b.table && !table) table = b.table;
        paragraph = original.blocks.front().paragraph;
    }
    EXPECT_EQ(testsupport::dump_page(copy), first);
    ASSERT_TRUE(table);
    ASSERT_FALSE(table->cell_blocks.empty());
    ASSERT_FALSE(table->cell_blocks.front().empty());
    EXPECT_EQ(table->cell_blocks.front().front().paragraph.items().front().text_run().text, "A1");
    EXPECT_EQ(paragraph.items().front().text_run().text, "Title");

    read::page::Page moved = fresh(1);
    moved = fresh(0);
    EXPECT_EQ(testsupport::dump_page(moved), first);
    read::page::Page other = fresh(1);
    moved = other;
    other = fresh(0);
    EXPECT_EQ(testsupport::dump_page(moved), second);
    EXPECT_EQ(testsupport::dump_page(other), first);
    read::page::Page& same = moved;
    moved = std::move(same);
    EXPECT_EQ(testsupport::dump_page(moved), second);

    // Runs of stored text view the document's bytes, which the page keeps
    // alive after the document is gone.
    auto stored_spec = testsupport::rich_page_document();
    stored_spec.stored_blocks = 0xFF;
    auto stored_doc = open_spec(stored_spec);
    ASSERT_TRUE(stored_doc);
    auto stored = decode_page(*stored_doc, 0);
    ASSERT_TRUE(stored);
    stored_doc.reset();
    EXPECT_EQ(testsupport::dump_page(*stored), first);
    EXPECT_EQ(stored->blocks.front().paragraph.items().front().text_run().text, "Title");
}

// Paragraphs made one after another in one store: chains of spans that
// shrink, grow or change, and runs whose property copy sits past index 65535.
TEST(Page, StoreKeepsEachParagraphsOwnSpansAndProperties) {
    using read::page::GroupSpan;
    const GroupSpan a{0, 100, {}}, b{10, 20, {}}, c{30, 60, {}}, d{40, 50, {}};
    const std::vector<std::vector<GroupSpan>> chains = {{a, b}, {a}, {a, c}, {a, c, d}, {}, {d}, {a, b}};
    read::page::PageStore store;
    for (std::uint32_t i = 0; i < 65'540; ++i) {
        read::props::RunProperties filler;
        filler.text_colour = i;
        store.add_run_properties(filler);
    }
    std::vector<read::page::Paragraph> paragraphs;
    for (std::size_t i = 0; i < chains.size(); ++i) {
        read::props::RunProperties bold;
        bold.bold = 1;
        bold.size = static_cast<std::uint8_t>(i);
        const std::string text = "p" + std::to_string(i);
        read::page::ParagraphParts parts;
        parts.start = static_cast<std::uint32_t>(10 * i);
        parts.end = parts.start + 10;
        parts.spans = chains[i];
        parts.items = {read::page::TextRun{text, parts.start, parts.start + 2, std::uint16_t{7}, &bold},
                       read::page::LineBreak{}};
        paragraphs.push_back(store.add_paragraph(parts));
    }
    for (std::size_t i = 0; i < chains.size(); ++i) {
        const auto& p = paragraphs[i];
        const auto spans = p.spans();
        EXPECT_EQ(std::vector<GroupSpan>(spans.begin(), spans.end()), chains[i]) << "paragraph " << i;
        ASSERT_EQ(p.items().size(), 2u);
        const auto run = p.items()[0].text_run();
        EXPECT_EQ(run.text, "p" + std::to_string(i));
        EXPECT_EQ(run.link, 7);
        EXPECT_EQ(run.properties->bold, 1);
        EXPECT_EQ(run.properties->size, i) << "paragraph " << i;
        EXPECT_TRUE(p.items()[1].is_break());
    }
}

// A paragraph keeps counts its short fields cannot hold (items from 65535,
// break properties from 255) and its rarer parts (label, offset fixes) in a
// record of the store, next to paragraphs that need none.
TEST(Page, StoreKeepsLongParagraphsWhole) {
    read::page::PageStore store;
    const std::uint32_t props = store.add_run_properties({});
    struct Case {
        const char* name;
        std::uint32_t items, breaks;
        bool label;
    };
    const Case cases[] = {
        {"short", 2, 1, false},
        {"65534 items", 65'534, 0, false},
        {"65535 items", 65'535, 0, false},
        {"70000 items", 70'000, 3, false},
        {"254 breaks", 1, 254, false},
        {"255 breaks", 1, 255, false},
        {"300 breaks, labelled", 1, 300, true},
    };
    std::vector<read::page::Paragraph> paragraphs;
    for (const Case& c : cases) {
        for (std::uint32_t i = 0; i < c.items; ++i) store.add_line_break();
        for (std::uint32_t i = 0; i < c.breaks; ++i) store.add_break_properties(props);
        store.add_offset_fixes(std::vector<charset::OffsetFix>(c.label ? 2 : 0));
        read::page::ListLabel label;
        label.kind = read::page::ListLabel::Kind::Bullet;
        const std::uint32_t l = c.label ? store.add_label(label, 9) : read::page::PageStore::NO_INDEX;
        paragraphs.push_back(store.make_paragraph(0, 1, l, read::page::PageStore::NO_INDEX));
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& p = paragraphs[i];
        EXPECT_EQ(p.items().size(), cases[i].items) << cases[i].name;
        EXPECT_EQ(p.break_properties().size(), cases[i].breaks) << cases[i].name;
        EXPECT_EQ(p.offset_fixes().size(), cases[i].label ? 2u : 0u) << cases[i].name;
        EXPECT_EQ(p.label().kind,
                  cases[i].label ? read::page::ListLabel::Kind::Bullet : read::page::ListLabel::Kind::None)
            << cases[i].name;
        EXPECT_EQ(p.label_end(), cases[i].label ? std::optional<std::uint32_t>(9) : std::nullopt) << cases[i].name;
        EXPECT_TRUE(p.spans().empty()) << cases[i].name;
    }
}

// Table handles count their holders: a table lives while a handle or a
// shared pointer made from one holds it, and a released handle's slot serves
// the next table without mixing the two.
TEST(Page, TableHandlesShareAndRelease) {
    using read::page::PageTable;
    using read::page::TableRef;
    auto made = [](std::uint32_t start) {
        auto t = std::make_shared<PageTable>();
        t->table.start = start;
        return t;
    };
    std::weak_ptr<const PageTable> watch;
    std::shared_ptr<const PageTable> kept;
    {
        const auto a_table = made(1);
        watch = a_table;
        TableRef a = a_table;
        TableRef b = made(2);
        TableRef copy = a;
        EXPECT_EQ(copy->table.start, 1u);
        b = TableRef();
        EXPECT_FALSE(b);
        const TableRef c = made(3);  // may take b's slot
        EXPECT_EQ(c->table.start, 3u);
        EXPECT_EQ(copy->table.start, 1u);
        kept = copy;
    }
    ASSERT_FALSE(watch.expired());
    EXPECT_EQ(kept->table.start, 1u);
    kept.reset();
    EXPECT_TRUE(watch.expired());
}

TEST(Page, PageStartsRangesAndOffsets) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> starts;
        std::string expected;  // page ranges, then the pages of offsets 0, 5, 10, 99
    };
    const Case cases[] = {
        {"no section-1 rows: one page", {}, "[0,20) | 0 0 0 0"},
        {"first start above 0", {5, 10}, "[5,10) [10,20) | 0 0 1 1"},
        {"start at the text length", {0, 20}, "[0,20) [20,20) | 0 0 0 1"},
        {"out of order", {0, 10, 10}, "damaged file: section-1 page starts out of order or past the text | 0 0 0 0"},
        {"past the text", {0, 21}, "damaged file: section-1 page starts out of order or past the text | 0 0 0 0"},
    };
    for (const Case& c : cases) {
        PageDocSpec s;
        s.text = std::string(20, 'x');
        s.page_starts = c.starts;
        auto doc = open_spec(s);
        ASSERT_TRUE(doc);
        std::string got;
        const auto& starts = read::page::page_starts(*doc);
        if (!starts) got = starts.error().message();
        for (std::uint32_t i = 0; starts && i < starts->size(); ++i) {
            const auto r = read::page::page_range(*doc, i);
            got += fmt::format("{}[{},{})", i ? " " : "", r->first, r->second);
        }
        EXPECT_FALSE(read::page::page_range(*doc, starts ? static_cast<std::uint32_t>(starts->size()) : 0));
        got += " |";
        for (std::uint32_t o : {0, 5, 10, 99}) got += fmt::format(" {}", read::page::page_of_offset(*doc, o));
        EXPECT_EQ(got, c.expected) << c.name;
        if (!starts) {
            EXPECT_EQ(outcome(decode_page(*doc, 0)), c.expected.substr(0, c.expected.find(" |"))) << c.name;
        }
    }
}

TEST(Page, NumberPastTheLastPageFails) {
    PageDocSpec s;
    s.text = "abc";
    auto doc = open_spec(s);
    ASSERT_TRUE(doc);
    EXPECT_EQ(outcome(decode_page(*doc, 1)), "damaged file: page number past the last page");
}

// The size limit is 128 MiB exactly and comes before the text is read: a
// page one byte over it fails at once, a page of exactly 128 MiB goes on to
// its text (which these documents, claiming more text than they hold, lack).
TEST(Page, SizeLimit) {
    for (const auto& [length, expected] :
         {std::pair{134'217'728u, "truncated file: text block"},
          std::pair{134'217'729u, "page too large: 134217729 bytes of text, at most 128 MiB per page"}}) {
        testsupport::ISiloBuilder b;
        b.text(testsupport::ByteVec{'a', 'b', 'c'});
        b.record0.text_length = length;
        auto doc = open(b.build());
        ASSERT_TRUE(doc) << doc.error().message();
        EXPECT_EQ(outcome(decode_page(**doc, 0)), expected) << length;
    }
}

// List labels: the text between a block-break marker and a label marker.
TEST(Page, ListLabels) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> markers;
        std::string expected;  // the label line, or "" for none
    };
    const Case cases[] = {
        {"number with spaces", "# 12. #x", {{0, 1}, {6, 2}}, "  label number 12 end 6\n"},
        {"number past 32 bits stays text",
         "#4294967296.#x",
         {{0, 1}, {12, 2}},
         "  label text \"4294967296.\" end 12\n"},
        {"lone full stop", "#.#x", {{0, 1}, {2, 2}}, "  label text \".\" end 2\n"},
        {"letter and full stop", "#a.#x", {{0, 1}, {3, 2}}, "  label text \"a.\" end 3\n"},
        {"label marker right after the break", "##x", {{0, 1}, {1, 2}}, "  label text \"\" end 1\n"},
        {"bullet", "##x", {{0, 1}, {1, 3}}, "  label bullet\n"},
        {"bullet then label end", "##ab#x", {{0, 1}, {1, 3}, {4, 2}}, "  label bullet end 4\n"},
        {"block break without a label marker", "#x#", {{0, 1}, {2, 1}}, ""},
        {"no marker at the block start", "ab#x", {{2, 2}}, ""},
    };
    for (const Case& c : cases) {
        PageDocSpec s;
        s.text = c.text;
        s.markers = c.markers;
        const std::string d = dump(s);
        const auto at = d.find("  label");
        EXPECT_EQ(at == std::string::npos ? "" : d.substr(at, d.find('\n', at) + 1 - at), c.expected) << c.name << d;
    }
}

// Items of a block: hidden marker units give no text, an image takes the
// colour of the run in force at its marker, a newline ending a block gives a
// break property but no line break, and runs split only where the run index
// or the link changes.
TEST(Page, BlockItems) {
    struct Case {
        const char* name;
        PageDocSpec spec;
        std::string expected;  // the dump less its first line
    };
    PageDocSpec markers_only;
    markers_only.text = "#a\n#";
    markers_only.markers = {{0, 1}, {3, 0x10001}};
    markers_only.runs = {{0, 3}};
    markers_only.blocks = {{3, 0}};
    markers_only.images = {{3, 4}, {5, 6}};
    PageDocSpec newlines;
    newlines.text = "ab\n\ncd\n";
    newlines.runs = {{0, 1}, {3, 2}};
    PageDocSpec splits;
    splits.text = "abcdefgh";
    splits.runs = {{0, 1}, {2, 1}, {4, 2}};
    splits.links = {{1, 2, 7}, {6, 0, 7}};
    const Case cases[] = {
        {"marker units are hidden; an image takes its run's colour", markers_only,
         "paragraph [0, 3)\n  run [1, 2) \"a\" underline colour=#ff0000\n  breaks [ underline colour=#ff0000 ]\n"
         "paragraph [3, 4)\n  image 1 5x6 colour=#ff0000\n"},
        {"newlines", newlines,
         "paragraph [0, 7)\n  run [0, 2) \"ab\" bold\n  line break\n  line break\n  run [4, 6) \"cd\" italic\n"
         "  breaks [ bold ] [ italic ] [ italic ]\n"},
        {"run splits", splits,
         "link 0 [1, 3) offset 7\nanchor 7\nparagraph [0, 8)\n  run [0, 1) \"a\" bold\n"
         "  run [1, 3) \"bc\" link 0 bold\n  run [3, 4) \"d\" bold\n  run [4, 8) \"efgh\" italic\n"},
    };
    for (const Case& c : cases) {
        const std::string d = dump(c.spec);
        EXPECT_EQ(d.substr(d.find('\n') + 1), c.expected) << c.name;
    }
}

// Stored text blocks are read where their records hold them, block by
// block; a page whose blocks are all stored must decode exactly as the same
// document coded (and one with only some blocks stored, which is read by
// decoding). The long texts put newlines, runs, links, markers, a
// preformatted block, page starts and characters of two bytes or more
// across the 4096-byte blocks and the 32 768-byte records.
TEST(Page, StoredTextDecodesAsCodedText) {
    const auto lines = [](std::size_t size, std::string_view word, std::string_view unit) {
        std::string t;
        for (std::size_t n = 0; t.size() < size; ++n) {
            for (std::size_t w = 0; w < n % 23; ++w) t += word;
            t += unit;
        }
        t.resize(size);
        return t;
    };
    PageDocSpec single = testsupport::rich_page_document();
    PageDocSpec latin;
    latin.text = lines(70000, "mot\xE9 ", "\n");
    latin.text[4095] = '\n';
    latin.text[8191] = '\xE9';
    latin.text[8192] = '\n';
    latin.page_starts = {0, 5000, 40001};
    latin.blocks = {{0, 1}, {4096, 2}, {40001, 3}};
    latin.runs = {{0, 0}, {4090, 1}, {4100, 0}, {32760, 2}, {32780, 0}, {65530, 3}};
    latin.markers = {{16383, 1}, {16384, 1}, {32768, 1}};
    latin.links = {{8180, 30, 100}, {32760, 20, 200}};
    latin.preformatted = {{20000, 25000, 0, 0, 0}};
    PageDocSpec utf16;
    utf16.charset_number = 1013;
    utf16.text = lines(40000, std::string("\0x\x01\x23\0 ", 6), std::string("\0\n", 2));
    utf16.page_starts = {0, 8190};
    utf16.runs = {{4094, 1}, {4098, 0}};
    PageDocSpec shift_jis;
    shift_jis.charset_number = 17;
    shift_jis.text = lines(36000,
                           "\x82\xA0"
                           "a",
                           "\n");
    shift_jis.runs = {{4000, 1}, {33000, 0}};
    for (const auto& [name, spec] : {std::pair{"one record", single}, std::pair{"windows-1252", latin},
                                     std::pair{"UTF-16", utf16}, std::pair{"Shift_JIS", shift_jis}}) {
        for (const std::uint8_t mask : {0xFF, 0x5A}) {
            PageDocSpec stored = spec;
            stored.stored_blocks = mask;
            const std::size_t pages = std::max<std::size_t>(spec.page_starts.size(), 1);
            for (std::uint32_t page = 0; page < pages; ++page)
                EXPECT_EQ(dump(stored, page), dump(spec, page)) << name << ", mask " << int{mask} << ", page " << page;
        }
    }
}

// A text file converted whole is one page of one block several megabytes
// long. Its items must be a run for each line with text (cut where a run row
// starts) and a break at each newline but a last one ending the block, with
// a break property for every newline, however its records hold the text.
TEST(Page, LongTextBlockHasARunPerLineAndABreakPerNewline) {
    const auto long_text = [](std::string_view line_end, bool final_newline) {
        std::string t;
        for (std::size_t n = 0; t.size() < (std::size_t{9} << 19); ++n) {
            // Lines of 0 to 96 characters, a blank one every so often.
            t.append(n % 13 == 0 ? 0 : n * 7 % 97, static_cast<char>('a' + n % 26));
            t += line_end;
        }
        if (!final_newline) t += "last line";
        return t;
    };
    struct Case {
        const char* name;
        std::string text;
        std::uint8_t stored_blocks;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;  // section 3
    };
    const std::string lf = long_text("\n", true);
    // A line of 100 000 bytes from byte 1 000 000 on crosses three records'
    // edges; one ends right at an edge, the next starts there.
    std::string long_lines = lf;
    long_lines.replace(1'000'000, 100'000, 100'000, 'w');
    long_lines[1'000'000 - 1] = '\n';
    long_lines[1'100'000] = '\n';
    long_lines[32768 * 40 - 1] = '\n';
    long_lines[32768 * 40] = 'x';
    const Case cases[] = {
        {"stored, lines across the records", lf, 0xFF, {}},
        {"stored, a line across several records", long_lines, 0xFF, {}},
        {"some blocks stored", lf, 0x5A, {}},
        {"coded", lf, 0, {}},
        {"no newline at the end", long_text("\n", false), 0xFF, {}},
        {"CR LF line ends", long_text("\r\n", true), 0xFF, {}},
        {"a run row at the start", lf, 0xFF, {{0, 2}}},
        {"a run row inside", lf, 0xFF, {{0, 1}, {3'000'001, 2}}},
    };
    for (const Case& c : cases) {
        PageDocSpec spec;
        spec.text = c.text;
        spec.stored_blocks = c.stored_blocks;
        spec.runs = c.runs;
        auto doc = open_spec(spec);
        ASSERT_TRUE(doc) << c.name;
        auto page = decode_page(*doc, 0);
        ASSERT_TRUE(page) << c.name;
        ASSERT_EQ(page->blocks.size(), 1u) << c.name;
        const auto& para = page->blocks[0].paragraph;

        // What the text says: (start, end) of each run, (0, 0) for a break.
        std::vector<std::pair<std::uint32_t, std::uint32_t>> expected;
        std::size_t newlines = 0;
        const auto size = static_cast<std::uint32_t>(c.text.size());
        for (std::uint32_t p = 0; p < size;) {
            const auto nl = static_cast<std::uint32_t>(std::min<std::size_t>(c.text.find('\n', p), size));
            for (std::uint32_t from = p; from < nl;) {
                std::uint32_t to = nl;
                for (const auto& row : c.runs)
                    if (row.first > from && row.first < to) to = row.first;
                expected.emplace_back(from, to);
                from = to;
            }
            if (nl < size) {
                ++newlines;
                if (nl + 1 < size) expected.emplace_back(0, 0);
            }
            p = nl + 1;
        }
        const auto items = para.items();
        ASSERT_EQ(items.size(), expected.size()) << c.name;
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < items.size(); ++i) {
            const auto [start, end] = expected[i];
            const auto run = items[i].run();
            const bool right = start == end ? items[i].is_break()
                                            : run && run->start == start && run->end == end &&
                                                  run->text == std::string_view(c.text).substr(start, end - start);
            if (!right && wrong++ < 3)
                ADD_FAILURE() << c.name << ": item " << i << " is not [" << start << ", " << end << ")";
        }
        EXPECT_EQ(wrong, 0u) << c.name;
        EXPECT_EQ(para.break_properties().size(), newlines) << c.name;
    }
}

// A long text block is viewed in place as ASCII only when none of its bytes
// lies outside ASCII: one windows-1252 byte anywhere, at either end of the
// 32-byte steps or the 4096-byte blocks the text is counted in, or in the
// middle where a second thread counts, must make its line the UTF-8 of it.
TEST(Page, OneByteOutsideAsciiAnywhereInALongTextIsDecoded) {
    std::string text;
    for (std::size_t n = 0; text.size() < (std::size_t{9} << 19); ++n) {
        text.append(n * 7 % 61 + 1, static_cast<char>('a' + n % 26));
        text += '\n';
    }
    const std::uint32_t size = static_cast<std::uint32_t>(text.size());
    for (const std::uint32_t at : {0u, 31u, 32u, 4095u, 4096u, size / 2 + 17, size - 2}) {
        if (text[at] == '\n') FAIL() << at << " falls on a newline";
        PageDocSpec spec;
        spec.text = text;
        spec.text[at] = '\xE9';
        spec.stored_blocks = 0xFF;
        auto doc = open_spec(spec);
        ASSERT_TRUE(doc) << at;
        auto page = decode_page(*doc, 0);
        ASSERT_TRUE(page) << at;
        const std::size_t line = at == 0 ? 0 : text.rfind('\n', at) + 1;
        std::string expected = text.substr(line, text.find('\n', at) - line);
        expected.replace(at - line, 1, "\xC3\xA9");
        bool found = false;
        for (const auto& item : page->blocks.at(0).paragraph.items()) {
            const auto run = item.run();
            if (!run || run->start > at || run->end <= at) continue;
            EXPECT_EQ(run->text, expected) << at;
            found = true;
        }
        EXPECT_TRUE(found) << at;
    }
}

// Problems that spoil part of a page become anomalies; the rest is built.
TEST(Page, Anomalies) {
    struct Case {
        const char* name;
        PageDocSpec spec;
        std::string anomaly;
    };
    PageDocSpec bad_image;
    bad_image.text = "a#b";
    bad_image.markers = {{1, 0x10005}};
    bad_image.images = {{4, 4}};
    PageDocSpec bad_link;
    bad_link.text = "abc";
    bad_link.links = {{0, 2, std::nullopt}};
    PageDocSpec bad_span;
    bad_span.text = "TabT";
    bad_span.tables = {{.start = 0,
                        .length = 4,
                        .columns = 1,
                        .row_groups = {{.rows = 1, .cells = {{.start = 1, .column_span = 0}}}}}};
    PageDocSpec overlapping;  // a nested table reaching out of its cell
    overlapping.text = "TatbcdTe";
    overlapping.tables = {
        {.start = 0,
         .length = 7,
         .columns = 2,
         .row_groups = {{.rows = 1, .cells = {{.start = 1}, {.start = 5, .column = 1}}}}},
        {.group = 1, .start = 2, .length = 4, .columns = 1, .row_groups = {{.rows = 1, .cells = {{.start = 3}}}}}};
    const Case cases[] = {
        {"image past the table", bad_image, "damaged file: image id past the image table"},
        {"link without target", bad_link, "damaged file: section-5 link without its target column"},
        {"cell span 0", bad_span, "damaged file: cell outside the table's columns and rows"},
        {"nested table overlapping its cell", overlapping, "damaged file: table overlapping its container"},
    };
    for (const Case& c : cases) {
        auto doc = open_spec(c.spec);
        ASSERT_TRUE(doc) << c.name;
        auto page = decode_page(*doc, 0);
        ASSERT_TRUE(page) << c.name;
        ASSERT_EQ(page->anomalies.size(), 1u) << c.name << testsupport::dump_page(*page);
        EXPECT_EQ(page->anomalies[0].message(), c.anomaly) << c.name;
        EXPECT_FALSE(page->blocks.empty()) << c.name;
    }
}

TEST(Page, FailedTableStaysOrdinaryBlocks) {
    PageDocSpec s;
    s.text = "TabT";
    s.tables = {{.start = 0,
                 .length = 4,
                 .columns = 1,
                 .row_groups = {{.rows = 1, .cells = {{.start = 1, .column_span = 0}}}}}};
    EXPECT_EQ(dump(s), R"(page 0 [0, 4)
warning: damaged file: cell outside the table's columns and rows
paragraph [0, 1)
paragraph [1, 4)
  run [1, 3) "ab"
)");
}

// Two tables of one nesting level that overlap (a damaged document): the
// blocks the first one took are not handed out a second time to the second.
TEST(Page, OverlappingTablesShareNoBlock) {
    PageDocSpec s;
    s.text = "TabcdTefgT";
    s.tables = {{.start = 0, .length = 6, .row_groups = {{.cells = {{.start = 1}}}}},
                {.start = 3, .length = 7, .row_groups = {{.cells = {{.start = 4}}}}}};
    EXPECT_EQ(dump(s), R"(page 0 [0, 10)
table [0, 6) columns 1 rows 1 caption 0 width 2:0 rules 1 rule-width 1 spacing 2
  cell 0 [1, 5) row 0 column 0 span 1x1 width 2:0
    paragraph [1, 3)
      run [1, 3) "ab"
    paragraph [3, 4)
    paragraph [4, 5)
      run [4, 5) "d"
table [3, 10) columns 1 rows 1 caption 0 width 2:0 rules 1 rule-width 1 spacing 2
  cell 0 [4, 9) row 0 column 0 span 1x1 width 2:0
    paragraph [6, 9)
      run [6, 9) "efg"
)");
}

// Tables that get no table block on a page still hide their first and last
// units and cut blocks: one running on to the next page, one nested sixteen
// levels deep, and a nested one that lies in no cell of an outer table (left
// alone without an anomaly).
TEST(Page, TablesWithoutATableBlock) {
    struct Case {
        const char* name;
        PageDocSpec spec;
        std::uint32_t page;
        std::string expected;
    };
    PageDocSpec across;
    across.text = "abTcd\nefTgh";
    across.page_starts = {0, 5};
    across.tables = {{.start = 2, .length = 7, .row_groups = {{.cells = {{.start = 3}}}}}};
    PageDocSpec deep;
    deep.text = "xTab\ncTy";
    deep.tables = {{.group = 16, .start = 1, .length = 7, .row_groups = {{.cells = {{.start = 2}}}}}};
    PageDocSpec outside;
    outside.text = "TaTxbTy";
    outside.tables = {{.start = 0, .length = 3, .row_groups = {{.cells = {{.start = 1}}}}},
                      {.group = 1, .start = 3, .length = 4, .row_groups = {{.cells = {{.start = 4}}}}}};
    const Case cases[] = {
        {"start page", across, 0, R"(page 0 [0, 5)
paragraph [0, 2)
  run [0, 2) "ab"
paragraph [2, 3)
paragraph [3, 5)
  run [3, 5) "cd"
)"},
        {"end page", across, 1, R"(page 1 [5, 11)
paragraph [5, 6)
  breaks [ ]
paragraph [6, 9)
  run [6, 8) "ef"
paragraph [9, 11)
  run [9, 11) "gh"
)"},
        {"group 16", deep, 0, R"(page 0 [0, 8)
paragraph [0, 1)
  run [0, 1) "x"
paragraph [1, 2)
paragraph [2, 5)
  run [2, 4) "ab"
  breaks [ ]
paragraph [5, 8)
  run [5, 7) "cT"
)"},
        {"nested table in no cell", outside, 0, R"(page 0 [0, 7)
table [0, 3) columns 1 rows 1 caption 0 width 2:0 rules 1 rule-width 1 spacing 2
  cell 0 [1, 2) row 0 column 0 span 1x1 width 2:0
    paragraph [1, 2)
      run [1, 2) "a"
paragraph [3, 4)
paragraph [4, 6)
  run [4, 6) "bT"
paragraph [6, 7)
)"},
    };
    for (const Case& c : cases) EXPECT_EQ(dump(c.spec, c.page), c.expected) << c.name;
}

TEST(Page, LinksFromIndex65536AreNotClickable) {
    PageDocSpec s;
    s.text = std::string(65540, 'x');
    for (std::uint32_t i = 0; i < 65538; ++i) s.links.push_back({i, 1, 0});
    auto doc = open_spec(s);
    ASSERT_TRUE(doc);
    auto page = decode_page(*doc, 0);
    ASSERT_TRUE(page);
    ASSERT_EQ(page->anomalies.size(), 1u);
    EXPECT_EQ(page->anomalies[0].message(),
              "damaged file: page links from index 65536 on: their text is not clickable");
    const auto& items = page->blocks.at(0).paragraph.items();
    ASSERT_EQ(items.size(), 65537u);  // one run per link below 65536, then one without a link
    EXPECT_EQ(items[65535].text_run().link, 65535);
    EXPECT_EQ(items[65536].text_run().link, std::nullopt);
    EXPECT_EQ(items[65536].text_run().start, 65536u);
}

TEST(Page, Utf16NewlinesAndHiddenUnits) {
    PageDocSpec s;
    s.charset_number = 1013;  // UTF-16BE
    s.text = std::string("\0a\0\n\0\n\0#\0b", 10);
    s.markers = {{6, 1}};
    EXPECT_EQ(dump(s), R"(page 0 [0, 10)
paragraph [0, 6)
  run [0, 2) "a"
  line break
  breaks [ ] [ ]
paragraph [6, 10)
  run [8, 10) "b"
)");
}

// Run texts come from the charset's decoder whatever their bytes: a NUL is
// kept in windows-1252 but is '?' in a single-byte code page (KOI8-R).
TEST(Page, RunTextsFollowTheCharset) {
    struct Case {
        std::uint16_t charset;
        std::string text;
        std::string run;
    };
    const Case cases[] = {
        {2252, std::string("a\0b", 3), R"("a\0b")"},
        {2084, std::string("a\0b", 3), R"("a?b")"},
        {2084, "ab\xC1", "\"ab\u0430\""},
    };
    for (const auto& c : cases) {
        PageDocSpec s;
        s.charset_number = c.charset;
        s.text = c.text;
        EXPECT_EQ(dump(s), "page 0 [0, 3)\nparagraph [0, 3)\n  run [0, 3) " + c.run + "\n") << c.charset;
    }
}

TEST(Page, PalmDocPageHasOneBlockPerLine) {
    testsupport::PalmDocFile f;
    f.text = std::string("ab\r\n\ncd");
    auto doc = open(f.database().build());
    ASSERT_TRUE(doc) << doc.error().message();
    auto page = decode_page(**doc, 0);
    ASSERT_TRUE(page);
    EXPECT_EQ(testsupport::dump_page(*page), R"(page 0 [0, 7)
paragraph [0, 4)
  run [0, 2) "ab"
paragraph [4, 5)
paragraph [5, 7)
  run [5, 7) "cd"
)");
}

TEST(Page, Utf8PalmDocPageCountsItsBytes) {
    testsupport::PalmDocFile f;
    f.text = "Cl\xC3\xA9\n\xE6\x97\xA5";  // "Clé", a line feed and U+65E5
    auto doc = open(f.database().build());
    ASSERT_TRUE(doc) << doc.error().message();
    auto page = decode_page(**doc, 0);
    ASSERT_TRUE(page);
    EXPECT_EQ(testsupport::dump_page(*page),
              "page 0 [0, 8)\nparagraph [0, 5)\n  run [0, 4) \"Cl\xC3\xA9\"\n"
              "paragraph [5, 8)\n  run [5, 8) \"\xE6\x97\xA5\"\n");
}

TEST(Page, SpecialLinkClasses) {
    using read::page::classify_special_link;
    using read::page::SpecialLink;
    EXPECT_EQ(classify_special_link(0x7FF01234), (SpecialLink{SpecialLink::Kind::Menu, 0x1234}));
    EXPECT_EQ(classify_special_link(0x7FF1ABCD), (SpecialLink{SpecialLink::Kind::ClickableImage, 0xABCD}));
    EXPECT_EQ(classify_special_link(0x70123456), (SpecialLink{SpecialLink::Kind::Object70, 0x123456}));
    EXPECT_EQ(classify_special_link(0x71ABCDEF), (SpecialLink{SpecialLink::Kind::Object71, 0xABCDEF}));
    EXPECT_EQ(classify_special_link(0x7FF20000), std::nullopt);
    EXPECT_EQ(classify_special_link(0x80000000), std::nullopt);
}

TEST(Page, PushAnomalyKeepsOneOfEach) {
    read::Anomalies a;
    read::push_anomaly(a, read::FormatError::damaged("a"));
    read::push_anomaly(a, read::FormatError::damaged("a"));
    read::push_anomaly(a, read::FormatError::truncated("a"));
    read::push_anomaly(a, read::FormatError::page_too_large(1, 2));
    read::push_anomaly(a, read::FormatError::page_too_large(1, 3));
    read::push_anomaly(a, read::FormatError::page_too_large(1, 2));
    EXPECT_EQ(a.size(), 4u);
}

// Inside a table a newline cuts the cell's text into blocks, unless a span
// reaching past it holds the text together; the blocks of the table's own
// hidden first and last units belong to the table.
TEST(Page, NewlinesCutBlocksInsideTables) {
    PageDocSpec s;
    s.text = "Ta\nb\nT";
    s.tables = {{.start = 0, .length = 6, .row_groups = {{.cells = {{.start = 1}}}}}};
    EXPECT_EQ(dump(s), R"(page 0 [0, 6)
table [0, 6) columns 1 rows 1 caption 0 width 2:0 rules 1 rule-width 1 spacing 2
  cell 0 [1, 5) row 0 column 0 span 1x1 width 2:0
    paragraph [1, 3)
      run [1, 2) "a"
      breaks [ ]
    paragraph [3, 5)
      run [3, 4) "b"
      breaks [ ]
)");
    s.groups = {{{1, 4, 1}}};
    EXPECT_EQ(dump(s), R"(page 0 [0, 6)
table [0, 6) columns 1 rows 1 caption 0 width 2:0 rules 1 rule-width 1 spacing 2
  cell 0 [1, 5) row 0 column 0 span 1x1 width 2:0
    paragraph [1, 5)
      span [1, 5) align=1
      run [1, 2) "a"
      line break
      run [3, 4) "b"
      breaks [ ] [ ]
)");
}

}  // namespace
}  // namespace folivex::readtest

namespace folivex::readtest {
namespace {

// The 4 KiB pages of [p, p + size) that are in memory.
std::size_t resident_pages(const std::uint8_t* p, std::size_t size) {
    std::vector<unsigned char> in(size / 4096);
    if (::mincore(const_cast<std::uint8_t*>(p), size, in.data()) != 0) return 0;
    return static_cast<std::size_t>(std::count_if(in.begin(), in.end(), [](unsigned char c) { return c & 1; }));
}

// A large page's item room is faulted in when it is reserved, on several
// threads, rather than one page fault at a time as the decoding writes each
// item: a first decoding of a 64 MiB text paid more for those faults than
// for its items. A small room is left to be faulted in as it is written.
TEST(Page, StoreFaultsInALargeItemRoomWhenReserved) {
    if (folivex::ADDRESS_SANITIZER) GTEST_SKIP() << "the sanitizer's allocator keeps its own heap";
    constexpr std::size_t MAPPING = std::size_t{96} << 20;
    struct Case {
        const char* name;
        std::size_t items;
        bool resident;  // whether the room's whole huge pages are in memory after the reserve
    };
    const Case cases[] = {
        {"room of 4 MiB", (std::size_t{4} << 20) / sizeof(read::page::PageItem), false},
        {"room of 48 MiB", (std::size_t{48} << 20) / sizeof(read::page::PageItem), true},
    };
    for (const Case& c : cases) {
        void* mapped = ::mmap(nullptr, MAPPING, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(mapped, MAP_FAILED) << c.name;
        auto* base = static_cast<std::uint8_t*>(mapped);
        ASSERT_EQ(resident_pages(base, MAPPING), 0u) << c.name;
        {
            auto arena = std::make_shared<std::pmr::monotonic_buffer_resource>(mapped, MAPPING,
                                                                               std::pmr::null_memory_resource());
            read::page::PageStore store(arena);
            store.reserve({.items = c.items});
            const std::size_t room = c.items * sizeof(read::page::PageItem);
            // The room's whole huge pages: all of it but at most a huge
            // page at each end.
            const std::size_t whole = (room - (std::size_t{4} << 20)) / 4096;
            const std::size_t resident = resident_pages(base, MAPPING);
            if (c.resident)
                EXPECT_GE(resident, whole) << c.name;
            else
                EXPECT_EQ(resident, 0u) << c.name;
        }
        ::munmap(mapped, MAPPING);
    }
}

}  // namespace
}  // namespace folivex::readtest
