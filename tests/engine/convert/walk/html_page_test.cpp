// HTML page conversion through the page entry the driver calls: the text the
// walk writes, the element and table handlers' records, the style sheets,
// the refusals, and the image maps of a page.
#include "engine/convert/walk/html_page.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/convert/files.hpp"
#include "engine/convert/walk/map_tags.hpp"
#include "engine/convert/walk/tags.hpp"
#include "engine/convert/walk/walk.hpp"

namespace folivex::convert::walk {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The page entry and the text writers take bytes, while the tests write literals. The copy follows
// the view's length, so a NUL inside a std::string goes through like any other byte.
Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

constexpr std::string_view PAGE_URL = "file:////doc/page.html";

// Converts one page while it is being constructed and keeps the converter, so a test can look at
// the text, the records and the warnings afterwards. A refusal is kept in result and not raised,
// and tests check ok() before they rely on the rest.
struct Page {
    Converter cv;
    PageSlot slot;
    engine::EngineResult<void> result;

    // The options have to be complete before this call, because cv is built from them in the
    // initialiser list and the conversion runs at once in the body.
    explicit Page(std::string_view html, const ConversionOptions& o = {}, std::string_view url = PAGE_URL) : cv(o) {
        convert(html, url);
    }
    // The page read with the files of `fs`.
    Page(files::FileSystem& fs, std::string_view html, ConversionOptions o = {}, std::string_view url = PAGE_URL)
        : cv(reading(fs, std::move(o))) {
        convert(html, url);
    }
    // Puts the file system into the options before cv is built from them, which is why this is a
    // static helper used in the initialiser list. Only a pointer is stored, so the file system has
    // to outlive the Page.
    static ConversionOptions reading(files::FileSystem& fs, ConversionOptions o) {
        o.file_system = &fs;
        return o;
    }
    // Does for one page what the tests need of the driver: set the charset flag, register the URL,
    // make the slot, then queue and convert. The order matters, since the queued page carries the
    // index that registration hands out.
    void convert(std::string_view html, std::string_view url) {
        cv.builder.builder_flags |= 8;  // the document charset follows the page, as in the driver
        const Bytes u = bytes(url);
        // Registration gives the page its index in the builder. Links to a page are checked in the
        // tests through the same kind of index, found by URL.
        const auto reg = Converter::register_page(cv.builder, u);
        slot = PageSlot{std::nullopt, u};
        const QueuedPage page{u, reg.value().index, 0, doc::builder::NONE};
        const Bytes in = bytes(html);
        result = convert_html_page(cv, in, slot, page);
    }
    // All the bytes written so far. Anchors, links, blocks and style runs hold offsets into this
    // same text, so a position from find() can be compared with a record's offset directly.
    std::string text() const { return std::string(cv.builder.text.begin(), cv.builder.text.end()); }
    // Two things have to hold: no error came back, and the slot was not marked as deferred.
    // Looking at result alone would let a deferred page pass as a converted one.
    bool ok() const { return result.has_value() && !slot.deferred; }
    // Counts how often a warning was given, looked up by its wording. The strings in the tests
    // therefore have to follow the converter's messages to the letter, numbers included.
    std::size_t warned(std::string_view what) const { return cv.builder.warnings.count(what); }
    std::string_view origin() const { return result ? std::string_view{} : result.error().origin(); }

    // Reads a table, row, span or row group record out of the table stream. The offset counts
    // bytes from the start of the stream, and records refer to one another by such offsets, so a
    // test can walk from table to row to span.
    template <class R>
    R record(std::int32_t offset) const {
        R r;
        // The stream is a plain run of bytes, so a record in it need not be aligned for R. Copying
        // avoids reading through a cast pointer; the offset must leave sizeof r bytes before the
        // stream's end.
        std::memcpy(&r, cv.builder.table_stream.data() + offset, sizeof r);
        return r;
    }
    // The first table of a page has its record at offset 0. With nested tables that is the outer
    // one, because its record is begun first.
    doc::builder::TableRecord table(std::int32_t offset = 0) const { return record<doc::builder::TableRecord>(offset); }
    // at() throws on an id that is out of range, so a wrong id in a span or table record fails the
    // test instead of reading some other memory.
    doc::builder::CellStyle cell_style(std::uint32_t id) const { return cv.builder.cell_styles.at(id); }
};

// An empty part is found in every string, at position 0. The loops that check for absent text
// therefore skip a case whose absent text is empty, as the check would fail there.
bool contains(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

// ---------------------------------------------------------------- text walk

TEST(HtmlWalk, TextIsWrittenAsTheWhiteSpaceRulesSay) {
    struct Case {
        const char* what;
        // 24 is 11000 in binary: mode 0 in the low three bits, with bits 8 and 16 set. 25 and 26
        // keep those two bits and select modes 1 and 2.
        std::uint8_t flags;  // the low three bits are the line-feed mode
        std::string_view html;
        std::string_view expected;
    };
    // Tab stops lie 8 columns apart here. In x, tab, y the tab starts at column 1 and writes 7
    // spaces; after abcdefgh it starts at column 8, already a stop, and writes 8 to reach column
    // 16. The end of a paragraph is a single line feed, which also counts as a line start, so the
    // space in front of x goes.
    const Case cases[] = {
        {"runs of white space collapse", 24, "<p>a  b\n c</p>", "a b c"},
        {"no space right after a paragraph start", 24, "<p>a</p><p> x</p>", "a\nx"},
        {"a tab in pre runs to the next stop", 24, "<pre>x\ty</pre>", "x       y"},
        {"a second tab at column 8 writes eight", 24, "<pre>abcdefgh\tz</pre>", "abcdefgh        z"},
        {"mode 0 keeps a lone line feed", 24, "<pre>a\nb</pre>", "a\nb"},
        {"mode 0 keeps both of two", 24, "<pre>a\n\nb</pre>", "a\n\nb"},
        {"mode 1 turns a lone one into a space", 25, "<pre>a\nb</pre>", "a b"},
        {"mode 1 keeps two", 25, "<pre>a\n\nb</pre>", "a\n\nb"},
        {"mode 2 keeps one before a space", 26, "<pre>a\n b</pre>", "a\n b"},
        {"mode 2 turns one before a letter into a space", 26, "<pre>a\nb</pre>", "a b"},
        {"capitalize", 24, "<p style=\"text-transform: capitalize\">hello world</p>", "Hello World"},
        {"uppercase", 24, "<p style=\"text-transform: uppercase\">mixed Case</p>", "MIXED CASE"},
        {"a tab outside pre collapses", 24, "<p>a\t\tb</p>", "a b"},
    };
    for (const Case& c : cases) {
        ConversionOptions o;
        // The flags go into the options before the Page is built, because the conversion has
        // already run when the constructor returns.
        set_plain_text_word(o, c.flags);
        Page p(c.html, o);
        // A page that fails to convert ends the whole test here, since its text would mean
        // nothing. A wrong text below is reported and the loop goes on to the next case.
        ASSERT_TRUE(p.ok()) << c.what;
        // The expected string is looked for inside the text and not compared with all of it, so
        // line feeds written at the end of a block need not be spelled out in each case.
        EXPECT_TRUE(contains(p.text(), c.expected)) << c.what << ": " << p.text();
    }
}

// white-space as CSS 2.1 has it: pre-wrap keeps spaces and line feeds as
// pre does and still wraps (its paragraph is not a preformatted one, which
// would not); pre-line keeps line feeds and collapses the rest, the blanks
// around a line feed included.
TEST(HtmlWalk, PreWrapAndPreLineKeepWhatTheySay) {
    struct Case {
        const char* what;
        std::string_view html;
        std::string_view expected;
        bool preformatted;  // the paragraph holding the text
    };
    // In the tab case the line feed puts the column back to 0, so the tab writes 8 spaces before
    // b. Under pre-line the blanks on both sides of the line feed go and the tab before d becomes
    // one space: "a b", line feed, "c d". PRE-WRAP in capitals shows that the value is matched in
    // any letter case.
    const Case cases[] = {
        {"a source line under pre-wrap keeps its indent",
         "<div class=line style=\"white-space: pre-wrap\"><span>   12</span>    <b>int</b>  x;</div>",
         "   12    int  x;", false},
        {"pre-wrap keeps line feeds and tabs", "<div style=\"white-space: PRE-WRAP\">a\n\tb</div>", "a\n        b",
         false},
        {"pre-wrap inherited by inner blocks", "<div style=\"white-space: pre-wrap\"><p>  x  y</p></div>", "  x  y",
         false},
        {"pre-line keeps line feeds alone", "<div style=\"white-space: pre-line\">a  b \n   c\td</div>", "a b\nc d",
         false},
        {"pre stays preformatted", "<div style=\"white-space: pre\">  x</div>", "  x", true},
        {"normal collapses", "<div style=\"white-space: normal\">a  \n b</div>", "a b", false},
    };
    for (const Case& c : cases) {
        Page p(c.html);
        ASSERT_TRUE(p.ok()) << c.what;
        // The offset is kept, not just the fact that the text was found, because the block that
        // holds the text is looked up by it below.
        const std::size_t at = p.text().find(c.expected);
        ASSERT_NE(at, std::string::npos) << c.what << ": " << p.text();
        // The innermost block holding the text.
        const doc::builder::BlockRecord* holder = nullptr;
        // Of the blocks that enclose the whole expected text, the one that starts last wins. On
        // equal starts the later record wins, which relies on an inner block being stored after
        // the outer one it begins with.
        for (const doc::builder::BlockRecord& r : p.cv.builder.blocks)
            if (r.start <= at && r.end >= at + c.expected.size() && (!holder || r.start >= holder->start)) holder = &r;
        ASSERT_NE(holder, nullptr) << c.what;
        // The block's style is an index into the paragraph styles. It is checked first because the
        // line after it uses operator[], which does no range check.
        ASSERT_LT(holder->style, p.cv.builder.paragraph_styles.size()) << c.what;
        const std::uint32_t flags = p.cv.builder.paragraph_styles[holder->style].flags;
        // The comparison goes both ways: pre has to carry the flag, and pre-wrap and pre-line must
        // not, even though they keep line feeds too.
        EXPECT_EQ((flags & doc::builder::paragraph_flag::PRE) != 0, c.preformatted) << c.what;
    }
}

TEST(HtmlWalk, PreTabWidths) {
    // A tab width of 0 drops tabs, as plain text does.
    ConversionOptions zero;
    // With a width of 0 there is no stop to run to, so a and b end up next to each other.
    zero.tab_width = 0;
    Page dropped("<pre>a\tb</pre>", zero);
    ASSERT_TRUE(dropped.ok());
    EXPECT_TRUE(contains(dropped.text(), "ab")) << dropped.text();

    // Wider than a whole 512-byte buffer: written across buffers.
    ConversionOptions wide;
    // The tab starts at column 1 and runs to column 600, so it writes 599 spaces. That is more
    // than one buffer of 512 holds, and none may be lost or doubled at the seam.
    wide.tab_width = 600;
    Page p("<pre>a\tb</pre>", wide);
    ASSERT_TRUE(p.ok());
    EXPECT_TRUE(contains(p.text(), "a" + std::string(599, ' ') + "b"));
}

TEST(HtmlWalk, ElementIdsBecomeAnchors) {
    Page p("<p id=\"#top\">x</p><p id=\"\">y</p>");
    ASSERT_TRUE(p.ok());
    // The number of the page's id table is read from the stored page record if there is one, else
    // from the builder's current page state.
    const std::uint32_t t =
        p.cv.builder.pages.empty() ? p.cv.builder.page_state.id_table : p.cv.builder.pages[0].id_table;
    // Table numbers count from 1, so number 1 stands for anchor_tables[0].
    ASSERT_EQ(t, 1u);
    // Two elements have an id, but the empty one makes no anchor.
    ASSERT_EQ(p.cv.builder.anchor_tables[0].size(), 1u);
    // The leading # of the id is dropped, so a link to #top and this id meet under the same name.
    EXPECT_EQ(p.cv.builder.anchor_tables[0][0].name, bytes("top"));

    // Longer than a name can be: left out, the page converted.
    Page long_id("<p id=\"" + std::string(2049, 'a') + "\">x</p>");
    ASSERT_TRUE(long_id.ok());
    // The id of 2,049 bytes is one past the limit. As it was the page's only id, no anchor table
    // is made at all, and the warning comes once.
    EXPECT_TRUE(long_id.cv.builder.anchor_tables.empty());
    EXPECT_EQ(long_id.warned("an element id longer than 2,048 bytes"), 1u);
}

// Later HTML's sections, figures and details are blocks: their contents
// do not run on, their attributes are read as any element's.
TEST(HtmlWalk, LaterBlocksBreakTheirLines) {
    struct Case {
        const char* what;
        std::string_view html;
        std::string_view expected;
    };
    // A block edge ends the line, but edges that meet do not pile up: between B and C both aside
    // and main close and footer opens, and still there is one line feed. The section case leaves
    // its p open, so the section has to close it, and c after the section starts a line of its
    // own.
    const Case cases[] = {
        {"header and nav", "<header>Head</header><nav>Nav</nav>", "Head\nNav\n"},
        {"a section closes a paragraph", "<p>a<section>b</section>c", "a\nb\nc"},
        {"main, article, aside, footer", "<main><article>A</article><aside>B</aside></main><footer>C</footer>",
         "A\nB\nC\n"},
        {"figure and its caption", "<figure>F<figcaption>C</figcaption></figure>x", "F\nC\nx"},
        {"details and summary", "<details open><summary>S</summary>D</details>x", "S\nD\nx"},
        {"hgroup and search", "<hgroup>H</hgroup><search>S</search>x", "H\nS\nx"},
        {"an open dialog", "x<dialog open>D</dialog>y", "x\nD\ny"},
        {"a style attribute applies", "<section style=\"text-transform: uppercase\">loud</section>", "LOUD"},
        {"a selector matches", "<style>aside.n { text-transform: uppercase }</style><aside class=n>side</aside>",
         "SIDE"},
    };
    for (const Case& c : cases) {
        Page p(c.html);
        ASSERT_TRUE(p.ok()) << c.what;
        EXPECT_TRUE(contains(p.text(), c.expected)) << c.what << ": " << p.text();
    }
}

// A link to an element's id lands at that element, whatever the element:
// a section (a generated manual's contents link to them), or a tag that
// makes no element of its own.
TEST(HtmlWalk, AnIdOfAnyElementIsAnAnchorAtIt) {
    // Three kinds of element: a section, whose heading holds the text; a form; and a tag that HTML
    // does not define. The link text before them moves the target away from offset 0, so an anchor
    // left at the start of the text would be noticed.
    const char* pages[] = {
        "<p><a href=\"#t\">go</a></p><section id=\"t\"><h2>Target</h2></section>",
        "<p><a href=\"#t\">go</a></p><form id=\"t\"><p>Target</p></form>",
        "<p><a href=\"#t\">go</a></p><my-part id=\"t\">Target</my-part>",
    };
    for (const char* html : pages) {
        Page p(html);
        ASSERT_TRUE(p.ok()) << html;
        const auto& tables = p.cv.builder.anchor_tables;
        ASSERT_EQ(tables.size(), 1u) << html;
        // One entry only: the link to #t uses the name but does not add an anchor for it.
        ASSERT_EQ(tables[0].size(), 1u) << html;
        EXPECT_EQ(tables[0][0].name, bytes("t")) << html;
        // The anchor has to sit at the first byte of the target's text, after the line feed that
        // ends the link's paragraph, and not at the end of the line before.
        EXPECT_EQ(tables[0][0].value, p.text().find("Target")) << html << ": " << p.text();
    }
}

// An inline svg: one self-closed title in it does not swallow the page, and
// its title, description, style and script are not page text.
TEST(HtmlWalk, InlineSvgKeepsThePageAfterIt) {
    struct Case {
        const char* what;
        std::string_view html;
        std::string_view expected;
        std::string_view absent;
    };
    // In the first case there is a space on both sides of the svg. As the svg writes nothing, the
    // two collapse into one, just as if they stood side by side. The unclosed paragraphs at the
    // end show that the parser is back in ordinary page content.
    const Case cases[] = {
        {"self-closed title and path", "<p>before <svg><title/><path/></svg> after</p><p>next", "before after\nnext",
         ""},
        {"its texts that are not shown",
         "<p>a<svg><title>Icon</title><desc>Drawn</desc><style>.c{}</style><script>f()</script></svg>b", "ab", "Icon"},
        {"a self-closed style or script", "<p>a<svg><style/><script/></svg>b</p><p>c", "ab\nc", ""},
        {"math keeps its formula", "<p>so <math><mi>x</mi><mo>=</mo><mn>2</mn></math> here", "so x=2 here", ""},
    };
    for (const Case& c : cases) {
        Page p(c.html);
        ASSERT_TRUE(p.ok()) << c.what;
        EXPECT_TRUE(contains(p.text(), c.expected)) << c.what << ": " << p.text();
        // An empty string here means that the case has no text to look for; the check would fail
        // on it, because an empty part is found anywhere.
        if (!c.absent.empty()) {
            EXPECT_FALSE(contains(p.text(), c.absent)) << c.what << ": " << p.text();
        }
    }
}

TEST(HtmlWalk, CodePointsPastTheBasicPlane) {
    // Expected bytes from Python: '\U0001F600'.encode('utf-8').
    const std::string emoji = "\xF0\x9F\x98\x80";
    struct Case {
        const char* what;
        // 0 collapses white space, so two spaces after a become one. Anything above 0 keeps it as
        // inside pre, which the tab case needs.
        std::uint32_t pre_depth;
        std::string in;
        std::string expected;
    };
    // With tab stops 64 columns apart, the three tabs write 3 * 64 = 192 spaces; the 62 letters
    // bring that to 254. The pair then takes the last two units of the buffer, and z is the first
    // one of the next.
    const Case cases[] = {
        {"collapsed text", 0, "a  " + emoji + "b", "a " + emoji + "b"},
        // Three tabs and 62 letters fill 254 units of a 256-unit buffer.
        {"a pair at a buffer's end", 1, "\t\t\t" + std::string(62, 'x') + emoji + "z",
         std::string(192, ' ') + std::string(62, 'x') + emoji + "z"},
    };
    for (const Case& c : cases) {
        ConversionOptions o;
        o.tab_width = 64;
        // The text writer is called directly, without a page around it, so the lines below set up
        // the document charset and the walk state that it reads.
        Converter cv(o);
        // 106 is the registered number of UTF-8, so the text is stored in the same encoding as the
        // expected strings.
        cv.builder.document_charset = 106;
        cv.walk.tab_width = 64;
        // The state of a fresh line. The first tab then counts from column 0 and writes its full
        // 64 spaces.
        cv.walk.style.last_character = '\n';
        cv.walk.style.pre_depth = c.pre_depth;
        const auto r = convert::walk::write_utf8_text(cv, bytes(c.in));
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(std::string(cv.builder.text.begin(), cv.builder.text.end()), c.expected) << c.what;
    }
}

// Normal writing collapses white space: a run becomes one space, none after
// a line start or a space; what follows a dropped space still knows the line
// start. A piece longer than a buffer (600 bytes) takes the hand-over path.
TEST(HtmlWalk, WhiteSpaceCollapse) {
    // A case gives the state before the piece, the piece, and both the text and the state after
    // it. last_after is 0 when the piece ends in a letter, a space when it ends in white space,
    // and the old value when nothing was written.
    struct Case {
        const char* what;
        std::uint8_t last_before;
        std::string in;
        std::string expected;
        std::uint8_t last_after;
    };
    // 100 times the six bytes of "ab", space, tab, line feed, space: 600 bytes with a run of white
    // space after each word.
    const std::string long_words = [] {
        std::string s;
        for (int i = 0; i < 100; ++i) s += "ab \t\n ";
        return s;
    }();
    // The same words after collapsing. A run of four becomes one space, so 600 bytes shrink to
    // 300.
    const std::string long_collapsed = [] {
        std::string s;
        for (int i = 0; i < 100; ++i) s += "ab ";
        return s;
    }();
    // In the third case the line start swallows the space, carriage return and form feed before x,
    // while the space after x is written and becomes the state for the next piece. The two cases
    // that begin at a line start differ in that: where no word follows, the line start itself is
    // what is carried on.
    const Case cases[] = {
        {"a run inside a line", 0, "a \t\n b", "a b", 0},
        {"spaces at a line start are dropped, the line start kept", '\n', "  \t", "", '\n'},
        {"then a word", '\n', " \r\fx ", "x ", ' '},
        {"after a space", ' ', "\n\ny", "y", 0},
        {"a form feed and carriage return are white space", 0, "p\f\rq", "p q", 0},
        {"long: 600 bytes", 0, long_words, long_collapsed, ' '},
        {"long, at a line start", '\n', " " + long_words, long_collapsed, ' '},
        {"long, handed over at 512 bytes", 0,
         [] {
             // 150 times four bytes makes 600 with nothing to collapse, so the output as well as
             // the input goes past 512 bytes.
             std::string s;
             for (int i = 0; i < 150; ++i) s += "x y ";
             return s;
         }(),
         [] {
             // The expected text equals the input, since a single space between words is already
             // in its collapsed form. A byte lost or doubled where the buffer is handed over would
             // show here.
             std::string s;
             for (int i = 0; i < 150; ++i) s += "x y ";
             return s;
         }(),
         ' '},
    };
    for (const Case& c : cases) {
        ConversionOptions o;
        Converter cv(o);
        cv.builder.document_charset = 106;
        cv.walk.style.last_character = c.last_before;
        // In spite of the function's name, white space is collapsed here: pre_depth is left as the
        // converter sets it up, and keeping white space depends on that value.
        const auto r = convert::walk::write_pre_text(cv, bytes(c.in));
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(std::string(cv.builder.text.begin(), cv.builder.text.end()), c.expected) << c.what;
        // The next piece of text decides from this value whether its leading space is dropped, so
        // a wrong one would show up only at the next inline element.
        EXPECT_EQ(cv.walk.style.last_character, c.last_after) << c.what;
    }
}

// A code page document takes ASCII text without recoding it: the same
// collapsing, the same flags, and anything the shortcut cannot carry (a
// byte past ASCII, a NUL, letter case, hidden text) written as before.
TEST(HtmlWalk, CodePageTextCollapsesLikeAnyOther) {
    namespace tf = applied_style::text_flag;
    // Besides the text, a case lists the walk state left by whatever came before the piece and the
    // state expected after it. The shortcut and the ordinary path have to agree on both.
    struct Case {
        const char* what;
        std::uint8_t last_before;
        std::uint32_t flags_before;
        std::uint32_t transform;
        // Hidden text still takes up room: every letter becomes a no-break space, the byte A0, and
        // white space collapses as usual.
        bool invisible;
        std::string in;
        std::string expected;
        std::uint8_t last_after;
        // Whether the piece put any text into the document. A piece made of white space that is
        // all dropped does not count as written.
        bool written;
        // Set when a character has no place in the document's code page and a question mark was
        // stored for it. The NUL case also gives a question mark but does not raise this.
        bool unfit;
    };
    // The block cases put the double space at chosen places. Fifteen letters and a space fill the
    // first 16 bytes, so the second space begins the next block and is dropped only if the end of
    // the first is remembered. After nineteen letters both spaces, bytes 20 and 21, lie inside the
    // second block. The case that starts after a space has to lose its first byte although it is
    // long enough for the block path.
    const Case cases[] = {
        {"a run inside a line", 0, tf::RUN_PENDING, 0, false, "a \t\n b", "a b", 0, true, false},
        {"ending in white space", 0, 0, 0, false, "a \r\f", "a ", ' ', true, false},
        {"spaces at a line start write nothing", '\n', tf::RUN_PENDING, 0, false, " \t ", "", '\n', false, false},
        {"white space after a space writes nothing", ' ', 0, 0, false, "\n\n", "", ' ', false, false},
        {"an inline box's edge before a word", 0, tf::GAP_PENDING, 0, false, "ab  c", " ab c", 0, true, false},
        {"an edge before white space", 0, tf::GAP_PENDING, 0, false, " ab", " ab", 0, true, false},
        {"a Latin-1 letter", 0, 0, 0, false, "caf\xe9  au lait", "caf\xe9 au lait", 0, true, false},
        {"a C1 control the code page lacks", 0, 0, 0, false, "a\x80  b", "a? b", 0, true, true},
        {"a NUL", 0, 0, 0, false, std::string("x\0 y", 4), "x? y", 0, true, false},
        {"upper case", 0, 0, css::values::text_transform::UPPERCASE, false, "ab  c", "AB C", 0, true, false},
        {"hidden text", 0, 0, 0, true, "ab  c", "\xa0\xa0 \xa0", 0, true, false},
        // Sixteen bytes and more: whole blocks of single spaces are passed as
        // they are; a block with anything else goes byte by byte.
        {"a long line of single spaces", 0, 0, 0, false, "the quick brown fox jumps over the lazy dog",
         "the quick brown fox jumps over the lazy dog", 0, true, false},
        {"two spaces in the second block", 0, 0, 0, false, "abcdefghijklmnopqrs  tuvwxyz",
         "abcdefghijklmnopqrs tuvwxyz", 0, true, false},
        {"a space ending a block and one starting the next", 0, 0, 0, false, "abcdefghijklmno  xyz0123456789abcdef",
         "abcdefghijklmno xyz0123456789abcdef", 0, true, false},
        {"a long piece's first space after a space", ' ', 0, 0, false, " abcdefghijklmnopq", "abcdefghijklmnopq", 0,
         true, false},
        {"a line feed in the second block", 0, 0, 0, false, "abcdefghijklmnopqrstu\nvwxyz",
         "abcdefghijklmnopqrstu vwxyz", 0, true, false},
        {"a Latin-1 letter in the second block", 0, 0, 0, false, "abcdefghijklmnopqr\xe9s  tuvwxyz",
         "abcdefghijklmnopqr\xe9s tuvwxyz", 0, true, false},
        {"a block ending in a space", 0, 0, 0, false, "abcdefghijklmno ", "abcdefghijklmno ", ' ', true, false},
        {"a long run of spaces", 0, 0, 0, false, std::string(40, ' '), " ", ' ', true, false},
    };
    for (const Case& c : cases) {
        ConversionOptions o;
        Converter cv(o);
        // A single-byte document charset is what makes the ASCII shortcut possible; in a UTF-8
        // document these cases would not reach it.
        cv.builder.document_charset = format::mib(format::Charset::Windows1252);
        // These four values stand for what an earlier piece of text and the enclosing elements
        // would have left behind.
        cv.walk.style.last_character = c.last_before;
        cv.walk.style.text_flags = c.flags_before;
        cv.walk.style.text_transform = c.transform;
        cv.walk.invisible = c.invisible;
        ASSERT_TRUE(convert::walk::write_pre_text(cv, bytes(c.in))) << c.what;
        EXPECT_EQ(std::string(cv.builder.text.begin(), cv.builder.text.end()), c.expected) << c.what;
        EXPECT_EQ(cv.walk.style.last_character, c.last_after) << c.what;
        EXPECT_EQ((cv.walk.style.text_flags & tf::TEXT_WRITTEN) != 0, c.written) << c.what;
        // A pending run has to survive a piece that wrote nothing, because the run still waits for
        // its first text. As soon as something is written the flag goes.
        EXPECT_EQ((cv.walk.style.text_flags & tf::RUN_PENDING) != 0, !c.written && (c.flags_before & tf::RUN_PENDING))
            << c.what;
        // Both cases with a pending edge write text, and that uses the edge up: it becomes one
        // space before ab, or it merges with the space already there in " ab", so there are never
        // two.
        EXPECT_EQ((cv.walk.style.text_flags & tf::GAP_PENDING) != 0, false) << c.what;
        EXPECT_EQ(cv.builder.text_unfit, c.unfit) << c.what;
    }
}

// ---------------------------------------------------------------- element handlers

TEST(HtmlHandlers, ListNumbers) {
    // One number is written in both styles, so each row also shows where one style falls back and
    // the other does not: 4000 is decimal in Roman but EWV in letters.
    struct Case {
        std::int64_t n;
        const char* lower_roman;
        const char* upper_alpha;
    };
    // Outside the ranges of the Roman (1 to 3999) and alphabetic (from 1)
    // styles, the decimal number, as CSS counter styles fall back.
    const Case cases[] = {{-3, "-3", "-3"},
                          {0, "0", "0"},
                          {1, "i", "A"},
                          {4, "iv", "D"},
                          {9, "ix", "I"},
                          {14, "xiv", "N"},
                          {26, "xxvi", "Z"},
                          {27, "xxvii", "AA"},
                          {52, "lii", "AZ"},
                          {53, "liii", "BA"},
                          {702, "dccii", "ZZ"},
                          {703, "dcciii", "AAA"},
                          {3999, "mmmcmxcix", "EWU"},
                          {4000, "4000", "EWV"}};
    // The second argument selects capitals. Letters count without a zero digit: 26 is Z, 27 is AA,
    // 52 is 1 * 26 + 26 and gives AZ, 53 is 2 * 26 + 1 and gives BA, and 702 is the last number
    // with two letters.
    for (const Case& c : cases) {
        EXPECT_EQ(roman_numeral(c.n, false), c.lower_roman) << c.n;
        EXPECT_EQ(alpha_numeral(c.n, true), c.upper_alpha) << c.n;
    }
    // The table uses small Roman numerals and capital letters; these two lines cover the opposite
    // choice for each function.
    EXPECT_EQ(roman_numeral(1994, true), "MCMXCIV");
    EXPECT_EQ(alpha_numeral(28, false), "ab");
    EXPECT_EQ(decimal_digits(0), "0");
    // The largest unsigned 32-bit value. Handled as a signed number it would come out negative.
    EXPECT_EQ(decimal_digits(4294967295u), "4294967295");

    // HTML's rules for parsing integers.
    const std::pair<std::string_view, std::optional<std::int64_t>> integers[] = {
        {"5", 5},
        {" \t-2", -2},
        {"+3", 3},
        {"7th", 7},
        {"0", 0},
        {"", {}},
        {"x1", {}},
        {"- 1", {}},
        {"99999999999", 2147483647},
        {"-99999999999", -2147483648},
    };
    // White space and one sign may come first, and reading stops at the first byte that is no
    // digit, so 7th is 7. In "- 1" no digit follows the sign, which gives no value. Numbers out of
    // the 32-bit signed range stop at its ends and do not wrap.
    for (const auto& [in, out] : integers) EXPECT_EQ(html_integer(in), out) << in;
}

TEST(HtmlHandlers, ListMarks) {
    struct Case {
        const char* what;
        std::string_view html;
        std::string_view expected;
    };
    // A mark outside the item has a line of its own, so the text shows the number, a line feed and
    // then the item; a mark inside shares the item's line after one space. Items are parted by an
    // empty line. In the nested case the inner list counts from 1 for itself, and the outer one
    // goes on with 2.
    const Case cases[] = {
        {"start 5 numbers from 5", "<ol start=5><li>a<li>b</ol>", "5.\na\n"},
        {"then 6", "<ol start=5><li>a<li>b</ol>", "6.\nb"},
        {"start 0 numbers from 0", "<ol start=0><li>a<li>b</ol>", "0.\na\n\n1.\nb"},
        {"a negative start", "<ol start=\"-2\"><li>a<li>b</ol>", "-2.\na\n\n-1.\nb"},
        {"a start that is not a number is ignored", "<ol start=x><li>a</ol>", "1.\na"},
        {"value 0 is 0", "<ol><li value=0>a</ol>", "0.\na"},
        {"the items after a value count on from it", "<ol><li value=10>a<li>b</ol>", "11.\nb"},
        {"inside: the mark and one space", "<ol style=\"list-style-position: inside\" start=7><li>x</ol>", "7. x"},
        {"lower-roman", "<ol style=\"list-style-type: lower-roman\" start=4><li>a</ol>", "iv.\na"},
        {"upper-alpha", "<ol style=\"list-style-type: upper-alpha\" start=27><li>a</ol>", "AA.\na"},
        {"a nested list restores the counter", "<ol><li>a<ol><li>b</ol><li>c</ol>", "2.\nc"},
    };
    for (const Case& c : cases) {
        Page p(c.html);
        ASSERT_TRUE(p.ok()) << c.what;
        EXPECT_TRUE(contains(p.text(), c.expected)) << c.what << ": " << p.text();
    }
    // none: no mark, no space; the counter still advances.
    Page none("<ol style=\"list-style-type: none\"><li>a<li style=\"list-style-type: decimal\">b</ol>");
    ASSERT_TRUE(none.ok());
    // If the first item took a mark in spite of its style, its number would be 1 and appear here.
    EXPECT_FALSE(contains(none.text(), "1."));
    EXPECT_TRUE(contains(none.text(), "2."));
}

// An inline box's horizontal margin or padding, which the format cannot
// carry, still keeps the words on either side apart, as a browser's gap
// does; an item shown inline has no mark.
TEST(HtmlHandlers, InlineBoxesKeepWordsApart) {
    struct Case {
        const char* what;
        std::string_view html;
        std::string_view expected;
    };
    // The gap is remembered at the edge of the box and written as one space when the next text
    // comes. That is why "a" and " b" get a single space, and why the bracket and the full stop
    // around x get none. In the case with b and i, just the outer span has padding, so a and b
    // stay together and the space falls before c.
    const Case cases[] = {
        {"a navigation list",
         "<style>ul.nav li { display: inline; padding-right: 1em }</style>"
         "<ul class=nav><li>Overview</li><li>Module</li><li>Package</li></ul>",
         "Overview Module Package"},
        {"a margin on the left",
         "<style>li { display: inline; margin-left: 4px; list-style: none }</style>"
         "<ul><li>Debian</li><li>Risali</li></ul>",
         "Debian Risali"},
        {"floated items without marks stand side by side",
         "<style>ul.nav-list li { list-style: none; float: left; padding: 5px 6px }</style>"
         "<ul class=nav-list><li>Overview</li><li>Module</li></ul><p>Next",
         "Overview Module\nNext"},
        {"items shown inline have no mark", "<style>li { display: inline }</style><ol><li>a</li> <li>b</li></ol>",
         "a b"},
        {"no space where the text has one", "<style>span { padding: 0 1em }</style><p><span>a</span> b", "a b"},
        {"nor before punctuation", "<style>code { padding: 0 2px }</style><p>(<code>x</code>).", "(x)."},
        {"nor without a margin or padding", "<p><span>a</span><span>b</span>", "ab"},
        {"a block box is not inline", "<style>p { margin-right: 1em }</style><p>a</p>b", "a\nb"},
        {"the right edge of a box holding elements",
         "<style>span { padding-right: 1em }</style><p><span><b>a</b><i>b</i></span>c", "ab c"},
        {"a left edge leaves the right one closed", "<style>span { margin-left: 4px }</style><p>x<span>a</span>b",
         "x ab"},
    };
    for (const Case& c : cases) {
        Page p(c.html);
        ASSERT_TRUE(p.ok()) << c.what;
        EXPECT_TRUE(contains(p.text(), c.expected)) << c.what << ": " << p.text();
    }
}

// A first-line indent holds until the first element inside its block
// ends, whether the text before that element is a lone word or words.
TEST(HtmlWalk, AFirstLineIndentEndsAfterTheFirstElement) {
    // The two pages differ in whether the text in front of the b element is one word or two; both
    // have to end the indent at the same place.
    for (const std::string_view html : {"<p style=\"text-indent: 2em\">first<b>x</b>y</p>",
                                        "<p style=\"text-indent: 2em\">first words<b>x</b>y</p>"}) {
        Page p(html);
        ASSERT_TRUE(p.ok()) << html;
        const doc::builder::Builder& b = p.cv.builder;
        // Finds the paragraph style in force at an offset. It takes the last run that starts at or
        // before it, which relies on the runs being stored in order of their start; with no such
        // run it falls back to style 0.
        const auto paragraph_at = [&](std::size_t offset) {
            std::uint32_t style = 0;
            for (const doc::builder::StyleRun& r : b.paragraph_runs)
                if (r.start <= offset) style = r.style;
            return b.paragraph_styles[style];
        };
        // The letter y occurs in neither "first" nor "first words", so this finds the text that
        // follows the b element.
        const std::size_t y = p.text().find('y');
        ASSERT_NE(y, std::string::npos) << html;
        // Offset 0 lies in the text before the element, where the indent is still in force.
        // Together with the check after it this shows that the indent was set and then taken away,
        // and was not absent all along.
        EXPECT_NE(paragraph_at(0).indent_points, 0) << html;
        EXPECT_EQ(paragraph_at(y).indent_points, 0) << html;
    }
}

// Pre-formatted text takes the monospace face only when the walk option
// asks for it (the reader's own conversion does); code outside pre always.
TEST(HtmlWalk, MonospaceInsidePreFollowsTheWalkOption) {
    // Counts the character styles that carry the monospace flag, not the places where they are
    // used. A count of 0 means that no text of the page can have that face through a character
    // style.
    auto monospace_styles = [](const Page& p) {
        return std::count_if(p.cv.builder.character_styles.begin(), p.cv.builder.character_styles.end(),
                             [](const doc::builder::CharacterStyle& c) {
                                 return (c.flags & doc::builder::character_flag::MONOSPACE) != 0;
                             });
    };
    ConversionOptions reader;
    // The single difference between the two pages converted in the loop, so a difference in their
    // styles comes from this option.
    reader.walk_options = convert::walk::applied_style::walk_option::MONOSPACE_IN_PRE;
    for (std::string_view html : {"<pre>int  x;</pre>", "<pre><code>int  x;</code></pre>"}) {
        Page plain(html);
        Page mono(html, reader);
        ASSERT_TRUE(plain.ok() && mono.ok()) << html;
        // This holds for code inside pre too: without the option, the element's own monospace face
        // is held back there.
        EXPECT_EQ(monospace_styles(plain), 0) << html;
        EXPECT_GT(monospace_styles(mono), 0) << html;
    }
    // Text that wraps keeps its face: no preformatted paragraph sets it.
    for (std::string_view html : {"<p><code>x</code>", "<p><tt>x</tt>", "<p><kbd>x</kbd>", "<p><samp>x</samp>",
                                  "<div style=\"white-space: pre-wrap\"><code>int  x;</code></div>"}) {
        Page plain(html);
        ASSERT_TRUE(plain.ok()) << html;
        EXPECT_GT(monospace_styles(plain), 0) << html;
    }
}

// A list item whose content begins with a block: the item's mark opens that
// block, so it sits on the block's first line (as browsers show it) rather
// than alone on a line above it.
TEST(HtmlHandlers, ListMarkOnTheFirstLineOfABlockItem) {
    // In the second page there is white space between the li and its div. It must not count as the
    // item's first content, or the mark would be placed on a line before the block. The last page
    // has no inner block and serves as the plain case.
    const std::string_view pages[] = {
        "<ul><li><p>text</p></ul>",
        "<ul><li>\n  <div>text</div>\n</ul>",
        "<ol><li><div><p>text</p></div></ol>",
        "<ul><li>text</ul>",
    };
    for (const std::string_view html : pages) {
        Page p(html);
        ASSERT_TRUE(p.ok()) << html;
        const doc::builder::Builder& b = p.cv.builder;
        const std::uint32_t at = static_cast<std::uint32_t>(p.text().find("text"));
        // The innermost block holding the text.
        const doc::builder::BlockRecord* inner = nullptr;
        // The same search for the innermost block as in the white space test, here for one offset:
        // the end of a block is not part of it, and on equal starts the later record wins.
        for (const doc::builder::BlockRecord& r : b.blocks)
            if (r.start <= at && at < r.end && (!inner || r.start >= inner->start)) inner = &r;
        ASSERT_NE(inner, nullptr) << html;
        // The mark is recorded as a break in the builder's list, not as text, and the first one of
        // kind 1 is taken. Each page has a single item, so there is one mark to find.
        const auto mark = std::find_if(b.breaks.begin(), b.breaks.end(), [](const auto& r) { return r.kind == 1; });
        ASSERT_NE(mark, b.breaks.end()) << html;
        // Equal offsets mean that the mark opens the very block that holds the text. A smaller
        // offset would leave the mark on a line of its own above it.
        EXPECT_EQ(mark->offset, inner->start) << html;
    }
    // An inside mark stays where it is, before the block.
    Page inside("<ol style=\"list-style-position: inside\"><li><p>text</p></ol>");
    ASSERT_TRUE(inside.ok());
    // An inside mark is ordinary text, so it comes before the block, and the block's start then
    // puts a line feed after it.
    EXPECT_TRUE(contains(inside.text(), "1.\ntext")) << inside.text();
}

TEST(HtmlHandlers, ListStyleImageKeepsTheListsMark) {
    Page p("<ul style=\"list-style-image: url(dot.png)\"><li>a<li>b</ul>");
    ASSERT_TRUE(p.ok());
    // The style is set on the list once but is inherited by its items, and the warning comes for
    // each of the two.
    EXPECT_EQ(p.warned("a list-style-image"), 2u);
    // One break per item shows that the items still get a mark although the picture is not used.
    EXPECT_EQ(std::count_if(p.cv.builder.breaks.begin(), p.cv.builder.breaks.end(),
                            [](const auto& r) { return r.kind == 3; }),
              2);
}

TEST(HtmlHandlers, LinksAndNamedAnchors) {
    // One element is both a target and a link, so it has to give an anchor and a link record. The
    // # in its name is dropped, as it is for ids.
    Page p("<p>x <a name=\"#n\" href=\"y.htm\">in</a> z</p>");
    ASSERT_TRUE(p.ok());
    const doc::builder::Builder& b = p.cv.builder;
    ASSERT_EQ(b.link_records.size(), 1u);
    const doc::builder::LinkRecord& l = b.link_records[0];
    const std::string t = p.text();
    // The link covers the bytes from start up to, but not including, end. The spaces around the
    // element stay outside.
    EXPECT_EQ(t.substr(l.start, l.end - l.start), "in");
    ASSERT_EQ(b.anchor_tables.size(), 1u);
    EXPECT_EQ(b.anchor_tables[0][0].name, bytes("n"));
    // The target is the resolved URL, waiting in the name table.
    const auto found = doc::builder::find_name(b, bytes("file:////doc/y.htm"));
    ASSERT_TRUE(found && *found);
    EXPECT_EQ(l.target, (*found)->index);

    Page two("<a href=\"a.htm\">one<a href=\"b.htm\">two</a></a>");
    ASSERT_TRUE(two.ok());
    // HTML does not allow one link inside another. The second a still gets a record of its own,
    // and the first one is not lost.
    EXPECT_EQ(two.cv.builder.link_records.size(), 2u);

    // Longer than a name can be: the link is left out, its text kept.
    Page long_href("<p><a href=\"" + std::string(2049, 'a') + "\">kept</a>");
    ASSERT_TRUE(long_href.ok());
    // The address is one byte past 2,048 before it is even joined to the page's folder.
    EXPECT_TRUE(long_href.cv.builder.link_records.empty());
    EXPECT_TRUE(contains(long_href.text(), "kept"));
    EXPECT_EQ(long_href.warned("a link whose address is 2,048 bytes or longer (its text is kept)"), 1u);
}

// An element that is not displayed keeps only its anchors, where it would
// have stood: no link, no image loaded, and the list mark waits for the
// item's first block that is shown.
TEST(HtmlHandlers, WhatIsNotDisplayedKeepsOnlyItsAnchors) {
    convert::files::MemoryFileSystem fs;
    // The file is there, so if no image is recorded below, the reason is that the element is
    // hidden and not that nothing could be found.
    fs.add_file("/doc/i.png", "not decoded here");
    Page p(fs,
           "<p>x</p><div hidden><p id=in>secret</p><a name=nm href=s.htm>more</a><img src=i.png></div>"
           "<p id=after>y</p>");
    ASSERT_TRUE(p.ok());
    const doc::builder::Builder& b = p.cv.builder;
    ASSERT_EQ(b.anchor_tables.size(), 1u);
    const auto& anchors = b.anchor_tables[0];
    // Anchors keep the order of the page: the id of the hidden paragraph, the name of the hidden
    // link, then the paragraph that is shown.
    ASSERT_EQ(anchors.size(), 3u);
    EXPECT_EQ(anchors[0].name, bytes("in"));
    EXPECT_EQ(anchors[1].name, bytes("nm"));
    EXPECT_EQ(anchors[2].name, bytes("after"));
    // The hidden elements write no text, so all three anchors fall on the start of the paragraph
    // after them. A link to a hidden place then leads to what stands next to it.
    EXPECT_EQ(anchors[0].value, anchors[2].value);
    EXPECT_EQ(anchors[1].value, anchors[2].value);
    EXPECT_TRUE(b.link_records.empty());
    EXPECT_TRUE(b.image_sources.empty());

    // The item converts as if the hidden block were not there.
    Page item(fs, "<ul><li><p hidden>secret</p><p>text</p></ul>");
    // The same list without the hidden paragraph, as the measure for text and marks.
    Page plain(fs, "<ul><li><p>text</p></ul>");
    ASSERT_TRUE(item.ok() && plain.ok());
    EXPECT_EQ(item.text(), plain.text());
    // Takes kind and offset of every break, so the comparison would notice a mark that was moved
    // as well as one that was added or dropped.
    auto marks = [](const Page& q) {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
        for (const auto& r : q.cv.builder.breaks) out.emplace_back(r.kind, r.offset);
        return out;
    };
    EXPECT_EQ(marks(item), marks(plain));
    // Without this, two pages that both lost their mark would compare as equal.
    EXPECT_FALSE(marks(item).empty());
}

TEST(HtmlHandlers, ImageReferences) {
    convert::files::MemoryFileSystem fs;
    // The bytes are no image, and neither img has alt text. The test is about how references are
    // recorded, not about decoding.
    fs.add_file("/doc/i.png", "not decoded here");
    Page p(fs, "<p><img src=\"i.png#f\" width=\"50%\" height=20><img src=\"i.png\"></p>");
    ASSERT_TRUE(p.ok());
    const doc::builder::Builder& b = p.cv.builder;
    // The fragment #f is not part of the file's address, so both elements share one source.
    ASSERT_EQ(b.image_sources.size(), 1u);
    EXPECT_EQ(b.image_sources[0].url, bytes("file:////doc/i.png"));
    // Two references share the source and are chained from the newest back: the second slot's next
    // is 0, which leads to the first slot, and the first slot's NONE ends the chain.
    EXPECT_EQ(b.image_sources[0].references, 2u);
    EXPECT_EQ(b.image_sources[0].first, 36u);
    const auto& slots = b.image_refs.slots();
    ASSERT_EQ(slots.size(), 2u);
    // The percentage is not kept as a width, so the slot holds 0 for it, while the plain height of
    // 20 is stored as it is.
    EXPECT_EQ(slots[0].width_attribute, 0u);
    EXPECT_EQ(slots[0].height_attribute, 20u);
    EXPECT_EQ(slots[0].next, images::image_refs::NONE);
    EXPECT_EQ(slots[1].next, 0u);
    EXPECT_EQ(slots[0].flags, 2u);  // no usemap
    // An image stands in the text as one line feed, and the slot remembers where. The two slots
    // have a line feed each.
    EXPECT_EQ(b.text.at(slots[0].text_position), '\n');
    EXPECT_EQ(b.text.at(slots[1].text_position), '\n');
}

// An image that cannot be had shows its alt text in its place, as HTML says;
// one that can keeps its place and shows no alt text.
TEST(HtmlHandlers, AltTextStandsForAnImageThatCannotBeHad) {
    convert::files::MemoryFileSystem fs;
    // A white pixel, as ImageMagick writes it (convert -size 1x1 xc:white gif:-).
    static constexpr std::uint8_t WHITE_GIF[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0xf0,
                                                 0x00, 0x00, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x21, 0xf9, 0x04,
                                                 0x00, 0x00, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00, 0x00, 0x00, 0x01,
                                                 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3b};
    // The name says PNG but the bytes are a GIF. The image is accepted all the same, so the kind
    // of a picture is taken from its contents.
    fs.add_file("/doc/here.png", convert::files::Bytes(std::begin(WHITE_GIF), std::end(WHITE_GIF)));
    fs.add_file("/doc/words.png", std::string_view("words, not an image"));
    struct Case {
        const char* what;
        std::string_view html;
        std::string_view expected;
        std::size_t images;
    };
    // Where the picture is used, the text has its line feed between the two spaces; where it is
    // not, the alt text takes exactly that place. HERE.png finds here.png, so file names are
    // matched without regard to letter case. An address on the web counts as one that cannot be
    // had.
    const Case cases[] = {
        {"a file that does not decode", "<p>a <img src=words.png alt=\"Words\"> b", "a Words b", 0},
        {"a missing file", "<p>a <img src=gone.png alt=\"Gone\"> b", "a Gone b", 0},
        {"a file under another letter case", "<p>a <img src=HERE.png alt=\"Here\"> b", "a \n b", 1},
        {"an image on the web", "<p>a <img src=\"http://h/i.png\" alt=\"Web\"> b", "a Web b", 0},
        {"no src", "<p>a <img alt=\"None\"> b", "a None b", 0},
        {"an image that is there", "<p>a <img src=here.png alt=\"Here\"> b", "a \n b", 1},
        {"UTF-8 alt text",
         "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"><p><img src=gone.png "
         "alt=\"Cl\xC3\xA9s\">",
         "Cl\xC3\xA9s", 0},
    };
    for (const Case& c : cases) {
        Page p(fs, c.html);
        ASSERT_TRUE(p.ok()) << c.what;
        EXPECT_TRUE(contains(p.text(), c.expected)) << c.what << ": " << p.text();
        // Alt text and a recorded source exclude each other: an image that was replaced by its
        // words must leave no source behind.
        EXPECT_EQ(p.cv.builder.image_sources.size(), c.images) << c.what;
    }
}

TEST(HtmlHandlers, FormControlsShowTheirText) {
    struct Case {
        const char* what;
        std::string_view html;
        std::string_view expected;
        std::string_view absent;
    };
    // The brackets show that a control adds nothing of its own around its text when punctuation
    // stands next to it. Between words it does: the last case gets a space at each edge of the two
    // controls, though the page has none there.
    const Case cases[] = {
        {"a select shows its selected option", "<p>[<select><option>one<option selected>two</select>]", "[two]", "one"},
        {"else its first option", "<p>[<select><option>one<option>two</select>]", "[one]", "two"},
        {"a text input shows its value", "<p>[<input value=\"typed\">]", "[typed]", ""},
        {"a submit button its label", "<p>[<input type=SUBMIT value=\"Go\">]", "[Go]", ""},
        {"a submit button without one says Submit", "<p>[<input type=submit>]", "[Submit]", ""},
        {"a checkbox nothing", "<p>[<input type=checkbox value=\"v\">]", "[]", "v"},
        {"a button its content", "<p>[<button>Press</button>]", "[Press]", ""},
        {"a reset button its label", "<p>[<input type=reset value=\"Clear\">]", "[Clear]", ""},
        {"a reset button without one says Reset", "<p>[<input type=reset>]", "[Reset]", ""},
        {"a push button its label", "<p>[<input type=button value=\"Run\">]", "[Run]", ""},
        {"controls side by side stay apart", "<p>Find<input value=\"search\"><input type=reset>now",
         "Find search Reset now", ""},
    };
    for (const Case& c : cases) {
        Page p(c.html);
        ASSERT_TRUE(p.ok()) << c.what;
        EXPECT_TRUE(contains(p.text(), c.expected)) << c.what << ": " << p.text();
        if (!c.absent.empty()) {
            EXPECT_FALSE(contains(p.text(), c.absent)) << c.what << ": " << p.text();
        }
    }
    Page p("<form><select><option>a</select><input><input><input type=hidden value=h></form>");
    ASSERT_TRUE(p.ok());
    // A control is warned about by kind. Two of the three inputs count; the hidden one shows
    // nothing in a browser either, so it neither warns nor writes its value.
    EXPECT_EQ(p.warned("a `<select>` form control"), 1u);
    EXPECT_EQ(p.warned("an `<input>` form control"), 2u);
}

// ---------------------------------------------------------------- tables

TEST(HtmlTables, BorderFrameAndRules) {
    struct Case {
        const char* what;
        std::string_view html;
        std::uint8_t width;  // the table record's border width
        std::uint8_t rules;
        std::array<std::uint8_t, 4> sides;  // border widths top, right, bottom, left
    };
    // A border without a value is 1, and 4 is held down to 3, in the table record and on the sides
    // alike. hsides keeps top and bottom, entries 0 and 2, and lhs keeps the left side, entry 3. A
    // border of 0 switches off the rules as well, and naming a frame does not bring the sides
    // back.
    const Case cases[] = {
        {"border without a value", "<table border><tr><td>a</table>", 1, 1, {1, 1, 1, 1}},
        {"border 4", "<table border=4><tr><td>a</table>", 3, 1, {3, 3, 3, 3}},
        {"border 0 whatever the frame", "<table border=0 frame=box><tr><td>a</table>", 0, 0, {0, 0, 0, 0}},
        {"hsides", "<table border=2 frame=hsides><tr><td>a</table>", 2, 1, {2, 0, 2, 0}},
        {"lhs", "<table border=2 frame=lhs rules=rows><tr><td>a</table>", 2, 3, {0, 0, 0, 2}},
    };
    for (const Case& c : cases) {
        Page p(c.html);
        ASSERT_TRUE(p.ok()) << c.what;
        const doc::builder::TableRecord t = p.table();
        EXPECT_EQ(t.border, c.width) << c.what;
        EXPECT_EQ(t.rules, c.rules) << c.what;
        const doc::builder::CellStyle s = p.cell_style(t.cell_style);
        // The presence bits of a side are found by shifting: for the left side, number 3, they are
        // 0x800 for the width and 0x80000 for the style.
        for (std::uint32_t side = 0; side < 4; ++side) {
            // A frame side carries both its width and its style flag, so it is drawn.
            const std::uint32_t both = (0x100u << side) | (0x10000u << side);
            // For a side outside the frame the missing style flag is what counts, since a side
            // needs it to be drawn. The loop goes on to the next side, as the width and style
            // entries hold nothing to compare.
            if (c.sides[side] == 0) {
                EXPECT_EQ(s.presence & (0x10000u << side), 0u) << c.what << " side " << side;
                continue;
            }
            EXPECT_EQ(s.presence & both, both) << c.what << " side " << side;
            EXPECT_EQ(s.border_widths[side], c.sides[side]) << c.what << " side " << side;
            EXPECT_EQ(s.border_styles[side], 4) << c.what << " side " << side;
        }
    }
}

TEST(HtmlTables, CellPaddingAndSpans) {
    struct Case {
        const char* what;
        std::string_view html;
        // The points are held in a signed byte, so 127 is the most a padding can be. An attribute
        // of 300 has to stop there and must not wrap to some other value.
        std::int8_t padding;
    };
    // The percentage falls back to 1, which is what a cell gets when the table names no usable
    // padding.
    const Case cases[] = {{"cellpadding 300 is 127", "<table cellpadding=300><tr><td>a</table>", 127},
                          {"a percentage is ignored", "<table cellpadding=\"10%\"><tr><td>a</table>", 1}};
    for (const Case& c : cases) {
        Page p(c.html);
        ASSERT_TRUE(p.ok()) << c.what;
        // The way to a cell's style goes through offsets in the table stream: the table names its
        // first row, the row its first span, and the span the id of its cell style.
        const doc::builder::RowRecord row = p.record<doc::builder::RowRecord>(p.table().first_row);
        const doc::builder::SpanRecord span = p.record<doc::builder::SpanRecord>(row.first_span);
        EXPECT_EQ(p.cell_style(span.cell_style).padding[0].points, c.padding) << c.what;
    }

    // colspan 0 spans one column; rowspan 60 one row.
    Page one("<table><tr><td colspan=0 rowspan=60>a<td>b</table>");
    ASSERT_TRUE(one.ok());
    const doc::builder::RowRecord row = one.record<doc::builder::RowRecord>(one.table().first_row);
    const doc::builder::SpanRecord a = one.record<doc::builder::SpanRecord>(row.first_span);
    EXPECT_EQ(a.columns, 1);
    // Nothing follows the one row, and the span of 60 neither stays in the record nor adds rows to
    // the table.
    EXPECT_EQ(a.row_span, 1);
    EXPECT_EQ(one.table().rows, 1u);
    // The second cell begins at column 1, which confirms that colspan 0 took up one column, not
    // none.
    EXPECT_EQ(one.record<doc::builder::SpanRecord>(a.next).column, 1);
}

TEST(HtmlTables, RowSpansMakeRowsInAdvance) {
    // Three rows in all: the rowspan makes two, and the next two tr take them.
    Page p("<table><tr><td rowspan=3>a<td>b<tr><td>c<tr><td>d</table>");
    ASSERT_TRUE(p.ok());
    const doc::builder::TableRecord t = p.table();
    EXPECT_EQ(t.rows, 3u);
    // The rows made in advance are counted down as tr elements take them. A value above 0 would
    // mean that rows were left over.
    EXPECT_EQ(t.rows_ahead, 0u);
    // The second row: the carried span at column 0, then c at column 1.
    const doc::builder::RowRecord first = p.record<doc::builder::RowRecord>(t.first_row);
    const doc::builder::RowRecord second = p.record<doc::builder::RowRecord>(first.next);
    const doc::builder::SpanRecord carried = p.record<doc::builder::SpanRecord>(second.first_span);
    // The cell a reaches down into this row, so the row holds a span of its own that is marked as
    // covered. It keeps column 0 occupied and pushes c to column 1.
    EXPECT_EQ(carried.covered, 1);
    EXPECT_EQ(carried.column, 0);
    EXPECT_EQ(p.record<doc::builder::SpanRecord>(carried.next).column, 1);
    EXPECT_EQ(p.record<doc::builder::SpanRecord>(carried.next).covered, 0);
    // first.next is the offset of the second row, so the third row begins 44 bytes after it. The
    // rowspan made both at once, before the cells c and d were read.
    EXPECT_EQ(second.next, static_cast<std::int32_t>(first.next + 44));
}

TEST(HtmlTables, ColumnsAndGroups) {
    Page grouped("<table><colgroup span=3><col span=5></colgroup><tr><td>a</table>");
    ASSERT_TRUE(grouped.ok());
    // A group that holds col elements takes its columns from them and its own span is not added: 5
    // columns, not 3 + 5.
    EXPECT_EQ(grouped.table().declared_columns, 5);
    Page plain("<table><col span=2><tr><td>a</table>");
    ASSERT_TRUE(plain.ok());
    // Without a group around it, a col declares its columns directly, two of them here.
    EXPECT_EQ(plain.table().declared_columns, 2);

    Page bodies("<table><tbody><tr><td>a</tbody><tbody><tr><td>b<tr><td>c</tbody></table>");
    ASSERT_TRUE(bodies.ok());
    const doc::builder::TableRecord t = bodies.table();
    const auto first = bodies.record<doc::builder::RowGroupRecord>(t.first_group);
    // The groups form a chain. If the first leads straight to the last there are exactly two, one
    // for each tbody.
    ASSERT_EQ(first.next, t.last_group);
    EXPECT_EQ(first.rows, 1);
    // The rows are counted per group: b and c belong to the second tbody and must not be added to
    // the first.
    EXPECT_EQ(bodies.record<doc::builder::RowGroupRecord>(t.last_group).rows, 2);
}

TEST(HtmlTables, TextOfCellsAndRows) {
    // The cell's trailing space goes; an empty row still writes a line feed.
    Page p("<table><tr><td>a </td><td>b</td></tr><tr></tr></table>");
    ASSERT_TRUE(p.ok());
    EXPECT_TRUE(contains(p.text(), "a\nb")) << p.text();
    // The space is taken away when the cell ends, so the line feed of the cell follows the letter
    // directly.
    EXPECT_FALSE(contains(p.text(), "a ")) << p.text();

    // A nested table gives back the outer table's row at its end.
    Page nested("<table><tr><td><table><tr><td>in</table></td><td>out</table>");
    ASSERT_TRUE(nested.ok());
    const doc::builder::TableRecord outer = nested.table();
    const doc::builder::RowRecord row = nested.record<doc::builder::RowRecord>(outer.first_row);
    // The cell with "out" is read after the inner table has ended. That it counts as the outer
    // row's second column shows that the outer row is current again.
    EXPECT_EQ(row.columns_used, 2);
    EXPECT_EQ(nested.cv.builder.table_total, 2u);
}

// ---------------------------------------------------------------- the page

TEST(HtmlPage, WhatIsLeftOut) {
    Page not_file("<p>x", {}, "http://h/p.html");
    // This is the one refusal in the test: the page as a whole gives an error. The cases below all
    // convert, and what could not be carried over is named in a warning.
    ASSERT_FALSE(not_file.result);
    EXPECT_EQ(not_file.result.error().reason(), "a page that is not a local file");

    struct Case {
        const char* what;
        // An owned string, since one of the pages is put together at run time from 2,049 letters.
        std::string html;
        std::string_view warning;  // "" for none
        std::string_view text;
    };
    // The value of http-equiv is trimmed and compared in any letter case, but as a whole:
    // refresh-x is something else. In the last case the image is dropped for its long address and
    // its alt text y follows x.
    const Case cases[] = {
        {"a meta refresh with blanks", "<meta http-equiv=\" Refresh \" content=1><p>x", "a meta refresh", "x"},
        {"not a refresh", "<meta http-equiv=\"refresh-x\" content=1><p>x", "", "x"},
        {"a page background", "<body bgcolor=\"#ffeecc\"><p>x", "a page background", "x"},
        {"a styled page background", "<style>body { background: #222 }</style><p>x", "a page background", "x"},
        {"a page background image", "<body background=\"bg.png\"><p>x", "a page background image", "x"},
        {"an image address too long", "<p>x<img src=\"" + std::string(2049, 'a') + "\" alt=y>",
         "an image whose address is longer than 2,048 bytes", "xy"},
    };
    for (const Case& c : cases) {
        Page p(c.html);
        ASSERT_TRUE(p.ok()) << c.what;
        EXPECT_TRUE(contains(p.text(), c.text)) << c.what << ": " << p.text();
        if (!c.warning.empty()) {
            EXPECT_EQ(p.warned(c.warning), 1u) << c.what;
        }
        const doc::builder::Builder& b = p.cv.builder;
        // The format keeps no page background.
        const std::uint8_t flags = b.pages.empty() ? b.page_state.page_flags : b.pages[0].page_flags;
        // The lowest flag stays clear for the colours as well as for the image, so the background
        // is lost in each case and the warning is the only trace of it.
        EXPECT_EQ(flags & 1, 0) << c.what;
    }
}

// A white page background is the reader's own: nothing is lost, so
// nothing is said.
TEST(HtmlPage, AWhiteBackgroundIsNotWarnedAbout) {
    // Three ways to write the same colour: six hex digits in capitals, a colour name, and three
    // hex digits in a style sheet. The test for white has to look at the resulting colour, not at
    // its spelling.
    for (std::string_view html : {"<body bgcolor=\"#FFFFFF\"><p>x", "<body bgcolor=white><p>x",
                                  "<style>body { background-color: #fff }</style><p>x"}) {
        Page p(html);
        ASSERT_TRUE(p.ok()) << html;
        EXPECT_EQ(p.warned("a page background"), 0u) << html;
    }
}

TEST(HtmlPage, BaseHrefIsTheBaseOfThePagesUrls) {
    convert::files::MemoryFileSystem fs;
    fs.add_file("/lib/i.png", "x");
    // The base folder is /lib/sub/, so ../x.htm is /lib/x.htm and ../i.png is /lib/i.png. Resolved
    // against the page, both would have landed outside /lib.
    Page p(fs, "<base href=\"file:////lib/sub/\"><p><a href=\"../x.htm#f\">x</a><img src=\"../i.png\">");
    ASSERT_TRUE(p.ok());
    const doc::builder::Builder& b = p.cv.builder;
    ASSERT_EQ(b.link_records.size(), 1u);
    // The name is looked up without #f: the name table holds pages, and the fragment is no part of
    // a page's address.
    const auto found = doc::builder::find_name(b, bytes("file:////lib/x.htm"));
    ASSERT_TRUE(found && *found);
    EXPECT_EQ(b.link_records[0].target, (*found)->index);
    ASSERT_EQ(b.image_sources.size(), 1u);
    EXPECT_EQ(b.image_sources[0].url, bytes("file:////lib/i.png"));

    // A base without href, or a relative one, resolved against the page.
    Page relative(fs, "<base target=x><base href=\"sub/\"><p><a href=\"y.htm\">y</a>");
    ASSERT_TRUE(relative.ok());
    // The first base has no href and does not count, so the second is used. Its sub/ is joined to
    // the page's folder /doc/, and y.htm to that.
    const auto y = doc::builder::find_name(relative.cv.builder, bytes("file:////doc/sub/y.htm"));
    EXPECT_TRUE(y && *y);
}

TEST(HtmlPage, FramesBecomeLinesLinkingToTheirPages) {
    Page p(
        "<title>F</title><frameset cols=\"20%,80%\"><frame src=\"toc.html\" name=\"Contents\">"
        "<frameset rows=\"50%,50%\"><frame src=\"a.html\"><frame src=\"b.html\" title=\"B page\"></frameset>"
        "</frameset>");
    ASSERT_TRUE(p.ok());
    // A frame is shown by its name or title where it has one and by its address where it has
    // neither, as a.html is. The frames of the inner frameset follow in page order, as if the two
    // sets were one.
    EXPECT_TRUE(contains(p.text(), "Contents\na.html\nB page\n")) << p.text();
    const doc::builder::Builder& b = p.cv.builder;
    ASSERT_EQ(b.link_records.size(), 3u);
    const auto toc = doc::builder::find_name(b, bytes("file:////doc/toc.html"));
    ASSERT_TRUE(toc && *toc);
    EXPECT_EQ(b.link_records[0].target, (*toc)->index);
    // The inner frameset does not warn again.
    EXPECT_EQ(p.warned("a frameset"), 1u);
}

TEST(HtmlPage, TitleKeepsItsFirst512Units) {
    Page p("<title>" + std::string(600, 't') + "</title><p>x");
    ASSERT_TRUE(p.ok());
    // The title has 600 letters of one unit each, so the last 88 are cut off. The page itself
    // converts as usual.
    EXPECT_EQ(p.cv.title_count, 512u);
    EXPECT_EQ(p.cv.title_high, 512u);
    Page none("<p>x");
    EXPECT_TRUE(none.ok());
    EXPECT_EQ(none.cv.title_count, 0u);
}

// The colour of the first paragraph style that has one.
doc::builder::Rgb first_colour(const Converter& cv) {
    // The lowest presence bit says that the style sets a colour. Without it the colour field means
    // nothing and the style is passed over.
    for (const doc::builder::ParagraphStyle& s : cv.builder.paragraph_styles)
        if (s.presence & 1) return s.colour;
    // A default colour stands for "none was set". The sheets in these tests use other colours, so
    // that a rule that applied can be told from one that did not.
    return doc::builder::Rgb{};
}

TEST(HtmlPage, StyleSheets) {
    convert::files::MemoryFileSystem fs;
    fs.add_file("/doc/s.css", "p { color: #00ff00 }");
    fs.add_file("/doc/print.css", "p { color: #0000ff }");

    // A linked sheet; one for print and a missing one are passed over; the
    // same sheet twice loads once.
    Page linked(fs,
                "<link rel=stylesheet href=s.css><link rel=stylesheet href=\"./s.css\">"
                "<link rel=stylesheet media=\"print\" href=print.css><link rel=stylesheet href=gone.css><p>x");
    ASSERT_TRUE(linked.ok());
    // The sheet for print is linked after s.css, so if it were applied its blue would win over the
    // green.
    EXPECT_EQ(first_colour(linked.cv), (doc::builder::Rgb{0, 0xFF, 0}));
    // Sheets that are passed over for their medium, linked twice or not found are no loss worth a
    // message.
    EXPECT_TRUE(linked.cv.builder.warnings.empty());

    // Two style elements, in order, into one inline sheet.
    Page inline_sheets(fs, "<style>p { color: #ff0000 }</style><style>p { color: #0000ff }</style><p>x");
    ASSERT_TRUE(inline_sheets.ok());
    // Both rules have the same weight, so the later one wins. Blue shows that the second style
    // element was added after the first and did not come before it.
    EXPECT_EQ(first_colour(inline_sheets.cv), (doc::builder::Rgb{0, 0, 0xFF}));
}

// The sheets a desktop browser applies when the page opens, and those
// alone: rel is a list of words in any case, an alternative sheet waits to
// be chosen, a disabled one is off, and a media list applies when one of
// its queries fits a 1280-pixel-wide screen (as Chromium decides).
TEST(HtmlPage, SheetsABrowserAppliesToTheScreen) {
    convert::files::MemoryFileSystem fs;
    fs.add_file("/doc/light.css", "p { color: #00ff00 }");
    fs.add_file("/doc/dark.css", "p { color: #ff0000 }");
    fs.add_file("/doc/ayu.css", "p { color: #ff8000 }");
    // Green is the sheet that should apply, red and orange those that should not, so a failing
    // case also tells which sheet got in.
    constexpr doc::builder::Rgb LIGHT{0, 0xFF, 0}, NONE{};
    struct Case {
        const char* what;
        std::string_view head;
        doc::builder::Rgb colour;
    };
    // On a screen 1280 pixels wide a min-width of 800px is met and a max-width of 700px is not. In
    // a list one fitting entry is enough, so "screen,print" applies, and an empty list applies
    // like no list at all. The same decision is checked for link, style, @import and @media.
    const Case cases[] = {
        {"rel in capitals", "<link rel=StyleSheet href=light.css>", LIGHT},
        {"rel among other words", "<link rel=\" preload\tstylesheet \" href=light.css>", LIGHT},
        {"an alternative sheet", "<link rel=\"alternate stylesheet\" title=Dark href=dark.css>", NONE},
        {"an alternative sheet, words in another order", "<link rel=\"stylesheet ALTERNATE\" href=dark.css>", NONE},
        {"a disabled sheet", "<link rel=stylesheet disabled href=dark.css>", NONE},
        {"themes beside the light sheet",
         "<link rel=stylesheet href=light.css><link rel=\"alternate stylesheet\" href=dark.css>"
         "<link rel=stylesheet disabled href=ayu.css>",
         LIGHT},
        {"screen among other media", "<link rel=stylesheet media=\"screen,print\" href=light.css>", LIGHT},
        {"all among other media", "<link rel=stylesheet media=\"print, ALL\" href=light.css>", LIGHT},
        {"an empty media list", "<link rel=stylesheet media=\"\" href=light.css>", LIGHT},
        {"print alone", "<link rel=stylesheet media=print href=dark.css>", NONE},
        {"handheld", "<link rel=stylesheet media=handheld href=dark.css>", NONE},
        {"a query a desktop window meets",
         "<link rel=stylesheet media=\"screen and (min-width: 800px)\" href=light.css>", LIGHT},
        {"a query for small screens", "<link rel=stylesheet media=\"(max-width: 700px)\" href=dark.css>", NONE},
        {"a style element for screen and print", "<style media=\"screen, print\">p { color: #00ff00 }</style>", LIGHT},
        {"a style element for print", "<style media=print>p { color: #ff0000 }</style>", NONE},
        {"@import for screen and print", "<style>@import url(light.css) screen, print;</style>", LIGHT},
        {"@media for screen and print", "<style>@media screen, print { p { color: #00ff00 } }</style>", LIGHT},
        {"@media for small screens", "<style>@media screen and (max-width: 700px) { p { color: #ff0000 } }</style>",
         NONE},
    };
    for (const Case& c : cases) {
        // The joined string is a temporary that lives until the end of this statement. That is
        // long enough, because the constructor converts the page before it returns.
        Page p(fs, std::string(c.head) + "<p>x");
        ASSERT_TRUE(p.ok()) << c.what;
        EXPECT_EQ(first_colour(p.cv), c.colour) << c.what;
    }
}

TEST(HtmlPage, SheetsTheEngineDoesNotFetchAreLeftOut) {
    convert::files::MemoryFileSystem fs;
    fs.add_file("/doc/s.css", "@import 'https://h/t.css'; @import 'ftp://h/u.css'; p { color: #00ff00 }");
    Page p(fs,
           "<link rel=stylesheet href=\"http://h/s.css\"><link rel=stylesheet href=\"https://h/s.css\">"
           "<link rel=stylesheet href=s.css><p>body text");
    ASSERT_TRUE(p.ok());
    EXPECT_TRUE(contains(p.text(), "body text"));
    EXPECT_EQ(first_colour(p.cv), (doc::builder::Rgb{0, 0xFF, 0}));
    // Two of the three are the links and the third is the https import inside s.css. The ftp
    // import is counted under the other message, as it is neither local nor on the web.
    EXPECT_EQ(p.cv.builder.warnings.count("a style sheet on the web (not fetched)"), 3u);
    EXPECT_EQ(p.cv.builder.warnings.count("a style sheet that is not a local file (not fetched)"), 1u);
}

TEST(HtmlPage, ImportedSheets) {
    // Each sheet has a colour that names it: red is the outcome of a wrong path or a wrong order,
    // green and blue are the expected ones.
    convert::files::MemoryFileSystem fs;
    // css/t.css is what "t.css" names from css/; doc/t.css would be the
    // wrong resolution, against the page.
    fs.add_file("/doc/t.css", "p { color: #ff0000 }");
    fs.add_file("/doc/css/t.css", "p { color: #00ff00 }");
    fs.add_file("/doc/css/import.css", "@import 't.css';");
    fs.add_file("/doc/css/own.css", "@import url(t.css); p { color: #0000ff }");
    fs.add_file("/doc/css/later.css", "@import 't.css'; @import 'blue.css';");
    fs.add_file("/doc/css/blue.css", "p { color: #0000ff }");
    fs.add_file("/doc/css/nested.css", "@import 'deeper/n.css';");
    fs.add_file("/doc/css/deeper/n.css", "@import '../t.css';");
    // a.css imports b.css, which imports a.css again. The second visit to a.css is cut, the red
    // rule of b.css comes in as an import, and the green rule of a.css itself comes after it and
    // wins.
    fs.add_file("/doc/css/a.css", "@import 'b.css'; p { color: #00ff00 }");
    fs.add_file("/doc/css/b.css", "@import 'a.css'; p { color: #ff0000 }");
    // The blue import is for print and is skipped, the other is for the screen. If both applied,
    // the order would still give green, so this case shows mainly that a medium after the name is
    // read without harm to the next import.
    fs.add_file("/doc/css/print.css", "@import 'blue.css' print; @import 't.css' screen;");
    struct Case {
        const char* what;
        std::string_view html;
        doc::builder::Rgb colour;
    };
    const Case cases[] = {
        {"an import is read against its sheet's URL", "<link rel=stylesheet href=css/import.css><p>x", {0, 0xFF, 0}},
        {"a sheet's own rules beat its imports", "<link rel=stylesheet href=css/own.css><p>x", {0, 0, 0xFF}},
        {"a later import beats an earlier one", "<link rel=stylesheet href=css/later.css><p>x", {0, 0, 0xFF}},
        {"imports of imports", "<link rel=stylesheet href=css/nested.css><p>x", {0, 0xFF, 0}},
        {"a cycle of imports is cut", "<link rel=stylesheet href=css/a.css><p>x", {0, 0xFF, 0}},
        {"an import for print is passed over", "<link rel=stylesheet href=css/print.css><p>x", {0, 0xFF, 0}},
        {"an inline import is read against the page", "<style>@import 'css/t.css';</style><p>x", {0, 0xFF, 0}},
        {"a missing import is no error", "<style>@import 'gone.css'; p { color: #0000ff }</style><p>x", {0, 0, 0xFF}},
    };
    for (const Case& c : cases) {
        Page p(fs, c.html);
        ASSERT_TRUE(p.ok()) << c.what;
        EXPECT_EQ(first_colour(p.cv), c.colour) << c.what;
        EXPECT_TRUE(p.cv.builder.warnings.empty()) << c.what;
    }

    // A second page of the same conversion links the sheet parsed for the
    // first: its import, read once, applies again.
    Page first(fs, "<link rel=stylesheet href=css/import.css><p>x");
    // The same steps as in Page::convert, but on the converter that has already done a page, so
    // that the sheets read for the first page are still held.
    const Bytes url = bytes("file:////doc/second.html");
    const auto reg = Converter::register_page(first.cv.builder, url);
    PageSlot slot{std::nullopt, url};
    const Bytes html = bytes("<link rel=stylesheet href=css/import.css><p>y");
    ASSERT_TRUE(convert_html_page(first.cv, html, slot, QueuedPage{url, reg.value().index, 0, doc::builder::NONE}));
    const doc::builder::Builder& b = first.cv.builder;
    ASSERT_FALSE(b.paragraph_styles.empty());
    // The list covers the styles of both pages. Any colour other than green would mean that the
    // second page got the sheet without its import or with the wrong file.
    for (const doc::builder::ParagraphStyle& s : b.paragraph_styles) {
        if (s.presence & 1) {
            EXPECT_EQ(s.colour, (doc::builder::Rgb{0, 0xFF, 0}));
        }
    }
}

TEST(HtmlPage, OneFileIsReadAsOneSheetWhateverNamesIt) {
    convert::files::MemoryFileSystem fs;
    fs.add_file("/doc/s.css", "p { color: #00ff00 }");
    // All three imports end at /doc/s.css: by going up a folder with a query added, through the
    // link up, and by an absolute path with a step back and capital letters.
    fs.add_file("/doc/sub/i.css", "@import '../s.css?3'; @import 'up/s.css'; @import '/doc/sub/../S.CSS';");
    // The folder contains itself under the name loop, so loop/loop/s.css is again /doc/s.css and
    // such paths can be made as long as one likes.
    fs.add_link("/doc/loop", ".");
    fs.add_link("/doc/sub/up", "..");
    fs.add_link("/doc/alias.css", "s.css");
    // The sheet imports itself twice under other paths. Compared by address alone each would look
    // new, and the imports would never end.
    fs.add_file("/doc/self.css", "@import 'loop/self.css'; @import 'loop/loop/self.css?again'; em { color: #0000ff }");
    const Page plain(fs, "<p>x");
    // A page without sheets shows how many selectors the engine holds by itself, so the count
    // below does not depend on that number.
    const std::size_t builtin = plain.cv.style_engine.selectors.size();
    // Queries, "./", a folder linked into itself, a link to the file, another
    // letter case and imports of all these: one sheet, read and parsed once.
    Page p(fs,
           "<link rel=stylesheet href=s.css?1><link rel=stylesheet href=\"s.css?2\">"
           "<link rel=stylesheet href=./loop/loop/s.css><link rel=stylesheet href=alias.css>"
           "<link rel=stylesheet href=S.css><link rel=stylesheet href=sub/i.css>"
           "<link rel=stylesheet href=self.css><p>x");
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(first_colour(p.cv), (doc::builder::Rgb{0, 0xFF, 0}));
    EXPECT_EQ(p.cv.style_engine.selectors.size(), builtin + 2) << "the rule of s.css and that of self.css, once each";
    EXPECT_TRUE(p.cv.builder.warnings.empty());
}

TEST(HtmlPage, SheetsPastTheConversionsBudgetAreLeftOut) {
    convert::files::MemoryFileSystem fs;
    fs.add_file("/doc/a.css", "p { color: #00ff00 }");  // 20 bytes
    fs.add_file("/doc/b.css", "p { color: #0000ff }");
    fs.add_file("/doc/rules.css", "p { color: #00ff00 } em { color: #00ff00 } p { color: #0000ff }");

    ConversionOptions bytes_budget;
    // a.css takes 20 of the 30 bytes. Neither b.css nor the style element, 20 bytes each, fits
    // into the remaining 10, so both are left out whole and two warnings are given.
    bytes_budget.limits.sheet_bytes = 30;
    Page p(fs,
           "<link rel=stylesheet href=a.css><link rel=stylesheet href=b.css>"
           "<style>p { color: #ff0000 }</style><p>the page's text",
           bytes_budget);
    ASSERT_TRUE(p.ok());
    EXPECT_TRUE(contains(p.text(), "the page's text"));
    // Green comes from a.css. Both sheets that were left out come later and would have won if even
    // one of them had been read.
    EXPECT_EQ(first_colour(p.cv), (doc::builder::Rgb{0, 0xFF, 0}));
    EXPECT_EQ(p.warned("a style sheet past the 30 bytes of style sheets that one conversion reads"), 2u);

    ConversionOptions selector_budget;
    // Here the limit falls inside a sheet: the first two rules are kept and the third, which would
    // turn p blue, is dropped.
    selector_budget.limits.sheet_selectors = 2;
    Page q(fs, "<link rel=stylesheet href=rules.css><p>the page's text", selector_budget);
    ASSERT_TRUE(q.ok());
    EXPECT_TRUE(contains(q.text(), "the page's text"));
    EXPECT_EQ(first_colour(q.cv), (doc::builder::Rgb{0, 0xFF, 0})) << "the third rule is left out";
    // One warning covers the whole rest of the sheet, and its text names the limit that was set.
    EXPECT_EQ(q.warned("the style rules past the 2 selectors that one conversion reads"), 1u);
}

// ---------------------------------------------------------------- image maps

TEST(HtmlMaps, Coordinates) {
    using V = std::vector<std::uint32_t>;
    struct Case {
        std::string_view in;
        // No value means that the list cannot be read, and the area is then left out. An empty
        // list is a different result: the text was accepted but gave no numbers.
        std::optional<V> out;
    };
    // A place with nothing in it counts as 0, at the start as in ",5" or at the end as in "1, ". A
    // percentage is stored with the top bit set, so 10% is 0x8000000A. 4294967296 is 2 to the
    // power of 32, one more than 32 bits hold, and gives 0. Numbers parted by spaces alone give an
    // empty list, but after a comma they make the whole list unreadable.
    const Case cases[] = {
        {"1,2,3", V{1, 2, 3}}, {" 1 , 2 ,3 ", V{1, 2, 3}},   {"1 2 3", V{}},  {"1,2 3", std::nullopt},
        {"1, ", V{1, 0}},      {"10%,5", V{0x8000000Au, 5}}, {",5", V{0, 5}}, {"4294967296", V{0}},
    };
    for (const Case& c : cases) EXPECT_EQ(convert::walk::map_tags::parse_coordinates(bytes(c.in)), c.out) << c.in;
}

TEST(HtmlMaps, MapsOfAPage) {
    Page p(
        "<map name=\"m\"><area shape=circle coords=\"1,2,3\" href=\"t.htm#f\">"
        "<area coords=\"0,0,5,5\" href=\"page.html\"><area coords=\"1,1,2,2\" nohref></map>"
        "<map name=\"#m\"><area coords=\"9,9,9,9\" href=\"u.htm\"></map><map name=\"#\"></map><p>x");
    ASSERT_TRUE(p.ok());
    const doc::builder::Builder& b = p.cv.builder;
    // Three map elements leave one map. The second has a name already taken, and the name of the
    // third is empty once its # is gone.
    ASSERT_EQ(b.image_maps.size(), 1u);
    const auto& areas = b.image_maps[0].areas;
    // The area with nohref is kept as well, because it still covers a part of the image; it just
    // has no address.
    ASSERT_EQ(areas.size(), 3u);
    EXPECT_EQ(areas[0].shape, 2u);
    EXPECT_EQ(areas[0].coordinates, (std::vector<std::uint32_t>{1, 2, 3}));
    // The address is resolved against the page and split at the #, so page and fragment are stored
    // apart.
    EXPECT_EQ(areas[0].href, bytes("file:////doc/t.htm"));
    EXPECT_EQ(areas[0].fragment, bytes("f"));
    EXPECT_EQ(areas[1].href, bytes(PAGE_URL));
    EXPECT_TRUE(areas[2].href.empty());
    // One map-name entry: the second map's name equals the first's once its '#' goes.
    const std::uint32_t t = b.pages.empty() ? b.page_state.map_table : b.pages[0].map_table;
    // The table number counts from 1, and 0 would mean that the page has no map names, hence t - 1
    // in the lines below.
    ASSERT_NE(t, 0u);
    ASSERT_EQ(b.anchor_tables[t - 1].size(), 1u);
    // For a map name the value is the offset of the map it stands for, not a place in the text as
    // it is for ids.
    EXPECT_EQ(b.anchor_tables[t - 1][0].value, b.image_maps[0].offset);

    // Coordinates that cannot be read leave the area out.
    Page broken("<map name=m><area coords=\"1,2 3\" href=a.htm><area coords=\"1,1,2,2\"></map><p>x");
    ASSERT_TRUE(broken.ok());
    ASSERT_EQ(broken.cv.builder.image_maps.size(), 1u);
    // The area that remains has no href at all, which is no reason to drop it. Only the one with
    // unreadable coordinates goes, and the map itself stays.
    EXPECT_EQ(broken.cv.builder.image_maps[0].areas.size(), 1u);
    EXPECT_EQ(broken.warned("an image map area whose coordinates cannot be read"), 1u);
}

// ---------------------------------------------------------------- charsets

// A page declared GB2312 holds GBK characters: they are decoded and stored
// (in UTF-8, which holds every character) rather than lost. "朱镕基" in GBK
// and UTF-8 from Python's codecs.
TEST(HtmlCharset, Gb2312PagesKeepTheirGbkCharacters) {
    // The second character is the pair E9 46. Its second byte lies below A1, where GB2312 has no
    // characters, so a strict GB2312 decoder could not read it, while GBK can.
    const Page p("<meta http-equiv=Content-Type content=\"text/html; charset=gb2312\"><body>\xD6\xEC\xE9\x46\xBB\xF9");
    ASSERT_TRUE(p.ok());
    // The page is stored as UTF-8, number 106, and not under the charset it declares.
    EXPECT_EQ(p.cv.page_charset, 106u);
    // The whole text is compared, so this also shows that three characters of two bytes each
    // become three of three bytes and that nothing is added around them.
    EXPECT_EQ(p.text(), "\xE6\x9C\xB1\xE9\x95\x95\xE5\x9F\xBA");
}

}  // namespace
}  // namespace folivex::convert::walk
