// Plain-text pages: line ends, paragraph mode, tabs, NUL characters, styles,
// titles, the 8-bit and UTF-8 paths, and the Builder's content after them.
#include "engine/convert/walk/plain.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>

namespace folivex::convert::walk::plain {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The copy goes by the view's length, so NUL bytes inside a test literal reach the converter
// instead of ending the input.
Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }
std::string text_of(const doc::builder::Builder& b) { return std::string(b.text.begin(), b.text.end()); }

// Runs one text through a fresh Converter, so neither a column nor a style can carry over from an
// earlier case. It calls convert_text directly, with no page and so no URL, title or charset
// choice.
std::string convert(std::string_view in, std::uint8_t flags, std::uint32_t tab_width = 8) {
    ConversionOptions o;
    set_plain_text_word(o, flags);
    o.tab_width = tab_width;
    Converter cv(o);
    const Bytes b = bytes(in);
    // EXPECT is used because ASSERT returns from a void function and cannot stand in one that
    // returns a string. After a failure the text written so far is still returned and compared.
    EXPECT_TRUE(convert_text(cv, std::span<const std::uint8_t>(b)).has_value());
    return text_of(cv.builder);
}

// The texts are string_views made from sv literals, so their length counts embedded NULs, which a
// plain C string would cut short.
struct Case {
    const char* what;
    std::uint8_t flags;
    std::uint32_t tab;
    std::string_view in;
    // A view with a null data pointer marks the row whose expected text is built in the loop.
    std::string_view out;
};

// Each row pins one rule of the 8-bit path. The rows show bit 16 turning line ends into LF and bit
// 32 folding a single break into a space; 24 and 48 each combine 16 with another bit.
TEST(PlainText, CharacterRules) {
    using namespace std::string_view_literals;
    // Tabs fill up to the next multiple of the width, counted from the start of the source line.
    // In "ab\ncd\tx" the fold writes a space but restarts the column, so the tab after "cd" stands
    // at column 2 and gives 6 spaces; counting on from "ab " it would stand at 5 and give 3. A NUL
    // is dropped, yet when normalising it still parts CR from LF, giving two breaks; without
    // normalising, the pair around it stays one.
    const Case cases[] = {
        {"defaults normalise line ends", 24, 8, "line1\nline2\n\nline3\r\nx\ry\tz\r"sv,
         "line1\nline2\n\nline3\nx\ny       z\n"sv},
        {"flags 0 keep every line end", 0, 8, "a\rb\nc\r\nd"sv, "a\rb\nc\r\nd"sv},
        {"flags 16 turn LF CR into two LF", 16, 8, "a\n\rb"sv, "a\n\nb"sv},
        {"CR NUL LF is two breaks when normalised", 16, 8, "a\r\0\nb"sv, "a\n\nb"sv},
        {"paragraph: single break folds", 48, 8, "a\nb"sv, "a b"sv},
        {"paragraph: blank line kept", 48, 8, "a\n\nb"sv, "a\n\nb"sv},
        {"paragraph: a line of blanks is not blank", 48, 8, "a\n \nb"sv, "a   b"sv},
        {"paragraph: trailing break dropped", 48, 8, "a\n"sv, "a"sv},
        {"paragraph: two trailing breaks kept", 48, 8, "a\n\n"sv, "a\n\n"sv},
        {"paragraph: leading break", 48, 8, "\na"sv, " a"sv},
        {"paragraph: break before a tab is written", 48, 8, "a\n\tb"sv, "a\n        b"sv},
        {"paragraph without normalising: CR LF", 32, 8, "a\r\nb"sv, "a b"sv},
        {"paragraph without normalising: LF CR", 32, 8, "a\n\rb"sv, "a b"sv},
        {"paragraph without normalising: CR CR", 32, 8, "a\r\rb"sv, "a\r\rb"sv},
        {"paragraph without normalising: LF CR LF", 32, 8, "a\n\r\nb"sv, "a\r\n\nb"sv},
        {"paragraph without normalising: NUL inside a pair", 32, 8, "a\r\0\nb"sv, "a b"sv},
        {"paragraph normalising: CR NUL LF", 48, 8, "a\r\0\nb"sv, "a\n\nb"sv},
        {"paragraph: column restarts after a folded break", 48, 8, "ab\ncd\tx"sv, "ab cd      x"sv},
        {"tabs end on multiples of the width", 24, 8, "a\tb\tc"sv, "a       b       c"sv},
        {"two tabs", 24, 8, "\t\tx"sv, "                x"sv},
        {"tab width 4", 24, 4, "a\tb"sv, "a   b"sv},
        {"tab width 0 drops tabs", 24, 0, "a\tb"sv, "ab"sv},
        {"tab width 0 in paragraph mode", 48, 0, "a\n\tb"sv, "a b"sv},
        {"tab width 0 does not split a pair", 32, 0, "a\r\t\nb"sv, "a b"sv},
        {"tab width 1", 24, 1, "a\tb"sv, "a b"sv},
        {"a tab width over 80 is kept as 80", 24, 200, "\tx"sv, std::string_view()},
        {"NUL disappears", 24, 8, "a\0b"sv, "ab"sv},
        {"form feed and controls copied", 24, 8, "a\fb\x01"sv, "a\fb\x01"sv},
        {"empty text", 24, 8, ""sv, ""sv},
    };
    for (const Case& c : cases) {
        // Only a default-constructed view has null data. An empty literal has a valid pointer and
        // length 0, so the empty-text row still takes the ordinary comparison below.
        if (c.out.data() == nullptr) {
            // The width of 200 is held to 80, so a tab at column 0 becomes 80 spaces before the x.
            EXPECT_EQ(convert(c.in, c.flags, c.tab), std::string(80, ' ') + "x") << c.what;
            continue;
        }
        EXPECT_EQ(convert(c.in, c.flags, c.tab), c.out) << c.what;
    }
}

// expand(1) of the same text after line-end normalisation is the oracle.
std::string expand(const std::string& text, std::uint32_t width) {
    // mkstemp overwrites the six X characters with a unique suffix, so the path has to be a
    // writable array and not a pointer to a literal.
    char path[] = "/tmp/plain_expand_XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    // The file is closed before the command opens it by name. The text goes through a file because
    // popen in "r" mode only gives access to the command's output.
    close(fd);
    const std::string command = "expand -t " + std::to_string(width) + " " + path;
    FILE* f = popen(command.c_str(), "r");
    std::string out;
    char buf[4096];
    // fread returns 0 at the end of the output, which ends the loop. Appending exactly n bytes
    // keeps a short last block from bringing in old buffer contents.
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    pclose(f);
    // pclose waits for the command to end, so the file is removed only after expand has read it.
    unlink(path);
    return out;
}

TEST(PlainText, TabsAgreeWithExpand) {
    // The fixed seed lets a mismatch be reproduced by running again. The generator lives outside
    // the loop, so each width gets different text, and changing the list of widths changes the
    // input of those after it.
    std::mt19937 rng(7);
    for (std::uint32_t width : {1u, 2u, 3u, 8u, 13u, 80u}) {
        std::string in;
        // The literal holds ten characters, matching the modulus. Two of them are tabs, so about
        // one character in five is a tab, and CR and LF also meet by chance as pairs in both
        // orders.
        for (int i = 0; i < 3000; ++i) in += "ab \t\t\r\nxyz"[rng() % 10];
        // Then runs of ordinary bytes of every length up to 100, which the
        // text takes whole, each ended by a tab or a line end.
        for (int i = 0; i < 300; ++i) in += std::string(rng() % 101, 'r') + "\t\r\n"[rng() % 3];
        // Repeats by hand the line-end rule of flags 24, because expand starts a new column count
        // at LF and would not take a lone CR as a line end.
        std::string normalised;
        for (std::size_t i = 0; i < in.size(); ++i) {
            if (in[i] == '\r') {
                normalised += '\n';
                // The LF of a CR LF pair is skipped so that the pair gives one break: "\r\r\n"
                // becomes two LFs, one for the lone CR and one for the pair. The bounds test
                // covers a CR as the last character.
                if (i + 1 < in.size() && in[i + 1] == '\n') ++i;
            } else {
                normalised += in[i];
            }
        }
        EXPECT_EQ(convert(in, 24, width), expand(normalised, width)) << width;
    }
}

TEST(PlainText, LongTextsCrossTheStagingBuffer) {
    // 511 units, then a tab at column 511 and more text: the expansion of
    // every line keeps its columns across encodings.
    std::string in(511, 'a');
    in += "\tb\n";
    in += std::string(1000, 'c');
    std::string expected(511, 'a');
    // Column 511 is 63 * 8 + 7, so the tab is worth a single space, up to 512. A column count lost
    // or restarted when the buffer is emptied would give a different number of spaces.
    expected += " b\n" + std::string(1000, 'c');
    EXPECT_EQ(convert(in, 24), expected);
}

// Bit 0x40 pushes a paragraph style and bit 0x80 a character style. With neither, only the
// defaults remain in the lists.
TEST(PlainText, StylesFollowTheFlags) {
    struct Row {
        std::uint8_t flags;
        std::uint32_t value;
        std::uint32_t paragraph_flags;
        std::uint32_t character_flags;
        std::uint8_t size;
    };
    // The value matters only with 0x80: the first two rows pass 12 and still get size 10, the
    // third gets 12, and 1000 comes out as 255.
    const Row rows[] = {
        {24, 12, 0, 0, 10},
        {24 | 0x40, 12, 8, 0, 10},
        {24 | 0x80, 12, 0, 0x1000, 12},
        {24 | 0x80, 1000, 0, 0x1000, 255},
    };
    for (const Row& r : rows) {
        ConversionOptions o;
        set_plain_text_word(o, r.flags);
        o.plain_text_value = r.value;
        Converter cv(o);
        const Bytes in = bytes("x");
        ASSERT_TRUE(convert_text(cv, std::span<const std::uint8_t>(in)));
        const doc::builder::Builder& b = cv.builder;
        // The default styles come first; the pushed ones follow them.
        ASSERT_EQ(b.paragraph_styles.size(), r.paragraph_flags != 0 ? 2u : 1u);
        // The bool counts as 1 when the row expects the default character style, giving 2 - 1 = 1
        // entry. Otherwise a second style was pushed and the list holds 2.
        ASSERT_EQ(b.character_styles.size(), 2u - (r.character_flags == 0 && r.size == 10));
        // back() is the pushed style if there is one and the default otherwise, so the same check
        // serves every row.
        EXPECT_EQ(b.paragraph_styles.back().flags, r.paragraph_flags);
        EXPECT_EQ(b.character_styles.back().flags, r.character_flags);
        EXPECT_EQ(b.character_styles.back().size, r.size);
        // Block opened and closed around the text, style popped.
        ASSERT_EQ(b.blocks.size(), 1u);
        EXPECT_EQ(b.blocks[0].start, 0u);
        EXPECT_EQ(b.blocks[0].end, 1u);
        EXPECT_EQ(b.block_depth, 0u);
        EXPECT_TRUE(b.style_stack.empty());
    }
}

// The title is what follows the last slash or backslash, with a final ".txt" removed. Other
// extensions stay, percent escapes are not decoded, and the result is cut to 32 characters, as the
// 40-digit name shows.
TEST(PlainText, TitlesFromTheUrl) {
    const std::pair<std::string_view, std::string_view> rows[] = {
        {"file:////tmp/notes.txt", "notes"},
        {"file:////tmp/page.xhtml", "page.xhtml"},
        {"file:////tmp/a.b.txt", "a.b"},
        {"file:////tmp/.txt", ""},
        {"file:////tmp/a%20b.txt", "a%20b"},
        {"file:////tmp/dir.d\\readme", "readme"},
        {"file:////tmp/0123456789012345678901234567890123456789.txt", "01234567890123456789012345678901"},
    };
    for (const auto& [url, title] : rows) {
        const Bytes u = bytes(url);
        const auto t = title_from_url(u);
        EXPECT_EQ(std::string(t.begin(), t.end()), title) << url;
    }
}

// A Converter whose name table holds the page, as the driver leaves it.
struct Page {
    Converter cv{ConversionOptions{}};
    QueuedPage page;
    // Registers the URL in the builder's name table and keeps the index it gets. page.url has to
    // be filled first because it is the name being added, and without a registered index the page
    // is refused, as the Refusals test shows.
    explicit Page(std::string_view url, std::uint32_t document_charset_flag = 8) {
        cv.builder.builder_flags |= document_charset_flag;
        page.url = bytes(url);
        page.index = doc::builder::add_name(cv.builder, page.url, doc::builder::NameEntry{}).value().index;
    }
};

TEST(PlainText, EightBitPageGetsItsTitleAndWindows1252Text) {
    Page p("file:////tmp/notes.txt");
    const Bytes in{'a', 0x80, 0x92, 0xE9, '\r', '\n'};
    // Charset 0 means that none was given. These bytes are not valid UTF-8, since 0x80 cannot
    // follow 'a', so the text is kept as windows-1252.
    ASSERT_TRUE(convert_plain_page(p.cv, in, p.page, 0));
    const doc::builder::Builder& b = p.cv.builder;
    EXPECT_EQ(b.document_charset, 2252u);
    // The euro sign, the right quote and e-acute keep their windows-1252 bytes.
    EXPECT_EQ(b.text, (Bytes{'a', 0x80, 0x92, 0xE9, '\n'}));
    // The document's charset is set to 2252 while the page's stays 0; on the UTF-8 path both
    // become 106.
    EXPECT_EQ(p.cv.page_charset, 0u);
    // Title: u16 count 5, then the units of "notes".
    ASSERT_EQ(b.title_stream.size(), 12u);
    EXPECT_EQ(b.title_stream[0], 5);
    // Index 2 is just past the two bytes of the count, and the low byte of a unit comes first. The
    // whole is 2 + 5 * 2 = 12 bytes.
    EXPECT_EQ(b.title_stream[2], 'n');
    EXPECT_EQ(b.referrer, p.page.index);
}

TEST(PlainText, Utf8PageDropsItsMarkAndHasNoTitle) {
    Page p("file:////tmp/u.txt");
    // BOM, a tab after it (a whole tab stop: the mark takes no column),
    // e-acute, NUL, U+1F600.
    const Bytes in{0xEF, 0xBB, 0xBF, '\t', 'x', 0xC3, 0xA9, 0x00, 0xF0, 0x9F, 0x98, 0x80};
    // The charset is given here, and that is what leaves the page untitled: UTF-8 text passed with
    // charset 0 does get a title.
    ASSERT_TRUE(convert_plain_page(p.cv, in, p.page, 106));
    const doc::builder::Builder& b = p.cv.builder;
    EXPECT_EQ(b.document_charset, 106u);
    EXPECT_EQ(p.cv.page_charset, 106u);
    // The NUL comes out as '?' on this path, whereas the 8-bit path drops it.
    const Bytes expected{' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', 'x', 0xC3, 0xA9, '?', 0xF0, 0x9F, 0x98, 0x80};
    EXPECT_EQ(b.text, expected);
    EXPECT_TRUE(b.title_stream.empty());
}

// What the text's own bytes say of its charset, when none was given; the
// expected texts are UTF-8 from Python's str.encode.
TEST(PlainText, TextsOfNoCharsetAreReadInTheCharsetTheirBytesShow) {
    using namespace std::string_view_literals;
    // The inputs are string_views because the UTF-16 rows hold a NUL in nearly every character. In
    // those rows the unit 0x65E5 is stored as the UTF-8 bytes E6 97 A5. In the stray-byte row, E9
    // before 't' starts no valid sequence, so it alone is read as windows-1252 and becomes C3 A9.
    const struct {
        const char* what;
        std::string_view in;
        std::uint32_t stored;
        std::string_view text;
        // The first warning expected from the conversion; empty where there should be none.
        std::string_view note;
    } cases[] = {
        // "Clé日\r\n" in UTF-16, each behind its mark (Notepad's "Unicode").
        {"UTF-16LE behind its mark",
         "\xFF\xFE"
         "C\0l\0\xE9\0\xE5\x65\r\0\n\0"sv,
         106, "Cl\xC3\xA9\xE6\x97\xA5\n", ""},
        {"UTF-16BE behind its mark", "\xFE\xFF\0C\0l\0\xE9\x65\xE5\0\r\0\n"sv, 106, "Cl\xC3\xA9\xE6\x97\xA5\n", ""},
        {"UTF-8 behind its mark, ASCII", "\xEF\xBB\xBFnotes"sv, 106, "notes", ""},
        {"UTF-8 but for one Latin-1 byte", "d\xC3\xA9j\xC3\xA0 \xE9t\xC3\xA9"sv, 106,
         "d\xC3\xA9j\xC3\xA0 \xC3\xA9t\xC3\xA9", "note: read as UTF-8 but for 1 stray byte read as windows-1252"},
        // The expected text in KOI8-R, from Python's codecs.
        {"KOI8-R",
         "\xFC\xD4\xCF \xD0\xD2\xCF\xD3\xD4\xCF\xCA \xD4\xC5\xCB\xD3\xD4 \xCE\xC1 \xD2\xD5\xD3\xD3\xCB\xCF\xCD "
         "\xD1\xDA\xD9\xCB\xC5. \xEF\xCE \xCE\xC1\xD0\xC9\xD3\xC1\xCE \xC4\xCC\xD1 \xD4\xCF\xC7\xCF, "
         "\xDE\xD4\xCF\xC2\xD9 "
         "\xD0\xD2\xCF\xD7\xC5\xD2\xC9\xD4\xD8, \xCB\xC1\xCB \xD0\xD2\xCF\xC7\xD2\xC1\xCD\xCD\xC1 "
         "\xCF\xD0\xD2\xC5\xC4\xC5\xCC\xD1\xC5\xD4 \xCB\xCF\xC4\xC9\xD2\xCF\xD7\xCB\xD5 \xC6\xC1\xCA\xCC\xC1."sv,
         106,
         "Это простой текст на русском языке. Он написан для того, чтобы проверить, как программа определяет "
         "кодировку файла.",
         "note: charset detected: KOI8-R (confidence 66 of 100)"},
        // Too short to ask the detector: "Привет" in windows-1251 keeps its bytes.
        {"a short text stays windows-1252", "\xCF\xF0\xE8\xE2\xE5\xF2"sv, 2252, "\xCF\xF0\xE8\xE2\xE5\xF2", ""},
    };
    for (const auto& c : cases) {
        Page p("file:////tmp/notes.txt");
        ASSERT_TRUE(convert_plain_page(p.cv, bytes(c.in), p.page, 0)) << c.what;
        const doc::builder::Builder& b = p.cv.builder;
        EXPECT_EQ(b.document_charset, c.stored) << c.what;
        EXPECT_EQ(text_of(b), c.text) << c.what;
        // Titled from the file name, as any text of no charset.
        ASSERT_EQ(b.title_stream.size(), 12u) << c.what;
        const auto notes = b.warnings.report_texts();
        EXPECT_EQ(notes.empty() ? std::string() : notes[0], c.note) << c.what;
    }
}

// A page of unknown kind taken as text, its charset not given: read as if
// given UTF-8 (so not titled) exactly when its bytes are UTF-8 that is not
// all ASCII, else as a text of no charset. The expected texts are UTF-8
// from Python's codecs.
TEST(PlainText, UndeclaredPagesAreReadGivenUtf8OnlyWhenTheirBytesAreUtf8) {
    using namespace std::string_view_literals;
    // Some literals are split after the byte order mark because a hex escape takes in every hex
    // digit that follows: "\xFEC" would be read as one escape. The ISO-2022-JP row is pure ASCII
    // by its bytes, so it goes the way of no charset, where its escapes are decoded. The long
    // ASCII row has its first other byte after 37 characters, so looking at a short start would
    // not be enough.
    const struct {
        const char* what;
        std::string_view in;
        std::uint32_t stored;
        std::string_view text;
        bool titled;
    } cases[] = {
        {"ASCII", "plain\tnotes\n"sv, 2252, "plain   notes\n", true},
        {"ASCII with ISO-2022-JP escapes", "\x1B$B$3$s$K$A$O\x1B(B"sv, 106,
         "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF", true},
        {"UTF-8", "Cl\xC3\xA9 \xE6\x97\xA5"sv, 106, "Cl\xC3\xA9 \xE6\x97\xA5", false},
        {"UTF-8 after a long ASCII start", "abcdefghijklmnopqrstuvwxyz0123456789 \xC3\xA9"sv, 106,
         "abcdefghijklmnopqrstuvwxyz0123456789 \xC3\xA9", false},
        {"windows-1252", "caf\xE9 cr\xE8me"sv, 2252, "caf\xE9 cr\xE8me", true},
        {"UTF-8 behind its mark",
         "\xEF\xBB\xBF"
         "Cl\xC3\xA9"sv,
         106, "Cl\xC3\xA9", false},
        {"UTF-8 behind its mark with a stray byte",
         "\xEF\xBB\xBF"
         "caf\xE9"sv,
         106, "caf\xC3\xA9", true},
        {"UTF-16LE behind its mark",
         "\xFF\xFE"
         "C\0l\0\xE9\0"sv,
         106, "Cl\xC3\xA9", true},
    };
    for (const auto& c : cases) {
        Page p("file:////tmp/notes.txt");
        ASSERT_TRUE(convert_undeclared_page(p.cv, bytes(c.in), p.page)) << c.what;
        const doc::builder::Builder& b = p.cv.builder;
        EXPECT_EQ(b.document_charset, c.stored) << c.what;
        EXPECT_EQ(text_of(b), c.text) << c.what;
        // The title shows which way the page went, which the stored charset alone cannot: a stray
        // byte behind a UTF-8 mark also ends as 106, but by the way of no charset, and so with a
        // title.
        EXPECT_EQ(!b.title_stream.empty(), c.titled) << c.what;
    }
}

TEST(PlainText, SurrogatePairAcrossTheStagingBoundary) {
    Page p("file:////tmp/u.txt");
    // After 510 units of 'a' the emoji's two UTF-16 surrogates are units 510 and 511, counted from
    // 0. They must be encoded together, since the four-byte UTF-8 form needs both halves.
    Bytes in(510, 'a');
    for (std::uint8_t c : {0xF0, 0x9F, 0x98, 0x80}) in.push_back(c);
    ASSERT_TRUE(convert_plain_page(p.cv, in, p.page, 106));
    const Bytes& t = p.cv.builder.text;
    // 510 single bytes and one four-byte sequence make 514.
    ASSERT_EQ(t.size(), 514u);
    EXPECT_EQ(Bytes(t.end() - 4, t.end()), (Bytes{0xF0, 0x9F, 0x98, 0x80}));
}

TEST(PlainText, EmptyPageOnTheEightBitPathEvenForUtf8) {
    Page p("file:////tmp/e.txt");
    // UTF-8 is given, yet with no bytes to read the page goes the 8-bit way, which the charset of
    // 0 and the title below show. A block is still recorded for it.
    ASSERT_TRUE(convert_plain_page(p.cv, {}, p.page, 106));
    const doc::builder::Builder& b = p.cv.builder;
    EXPECT_TRUE(b.text.empty());
    EXPECT_EQ(b.blocks.size(), 1u);
    EXPECT_EQ(p.cv.page_charset, 0u);
    EXPECT_FALSE(b.title_stream.empty());
}

TEST(PlainText, Utf8TextOfNoCharsetIsReadAsUtf8AndKeepsItsTitle) {
    Page p("file:////tmp/notes.txt");
    const Bytes in{'C', 'l', 0xC3, 0xA9, 0xE6, 0x97, 0xA5};  // "Clé日", from Python's str.encode
    // The same call with 106 in place of 0 would leave the page untitled; here UTF-8 is found from
    // the bytes and the title stays.
    ASSERT_TRUE(convert_plain_page(p.cv, in, p.page, 0));
    const doc::builder::Builder& b = p.cv.builder;
    EXPECT_EQ(b.document_charset, 106u);
    EXPECT_EQ(p.cv.page_charset, 106u);
    EXPECT_EQ(b.text, in);
    ASSERT_EQ(b.title_stream.size(), 12u);
    EXPECT_EQ(b.title_stream[2], 'n');
}

// The charsets are IANA MIBenum numbers. A windows-1252 text keeps its bytes, and so does
// ISO-8859-1's E9, which is the same character there; the others are decoded and stored as UTF-8.
TEST(PlainText, CharsetsTheDocumentCannotStoreAreStoredAsUtf8) {
    struct {
        const char* what;
        std::uint32_t charset;
        // In the GB2312 row the middle pair is E9 46. Its second byte lies below A1, where
        // GB2312's second bytes begin, so only reading it as GBK yields the character.
        Bytes in;
        std::uint32_t stored;
        Bytes text;
    } cases[] = {
        // Shift_JIS 93 FA is U+65E5, stored as E6 97 A5 (Python's codecs).
        {"Shift_JIS", 17, {0x93, 0xFA}, 106, {0xE6, 0x97, 0xA5}},
        {"windows-1252", 2252, {0x93, 'a'}, 2252, {0x93, 'a'}},
        {"ISO-8859-1 kept in windows-1252", 4, {0xE9}, 2252, {0xE9}},
        // "朱镕基" in GBK, as GB2312 texts are written; its middle character
        // is not GB2312's, and is kept (Python's codecs).
        {"GB2312 read as GBK",
         2025,
         {0xD6, 0xEC, 0xE9, 0x46, 0xBB, 0xF9},
         106,
         {0xE6, 0x9C, 0xB1, 0xE9, 0x95, 0x95, 0xE5, 0x9F, 0xBA}},
    };
    for (const auto& c : cases) {
        Page p("file:////tmp/a.txt");
        ASSERT_TRUE(convert_plain_page(p.cv, c.in, p.page, c.charset)) << c.what;
        EXPECT_EQ(p.cv.builder.document_charset, c.stored) << c.what;
        EXPECT_EQ(p.cv.builder.text, c.text) << c.what;
    }
}

// Each block builds its own Converter, so state left by one refusal cannot affect the next.
// ASSERT_FALSE comes before each look at error(), which has a meaning only on a failed result.
TEST(PlainText, Refusals) {
    {
        Page p("http://x/a.txt");
        const auto r = convert_plain_page(p.cv, bytes("a"), p.page, 0);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "a text page whose address is not a file");
    }
    {
        // Not registered: begin_page answers that the name is unknown.
        Converter cv{ConversionOptions{}};
        QueuedPage page{bytes("file:////tmp/a.txt"), 0, 0, doc::builder::NONE};
        const auto r = convert_plain_page(cv, bytes("a"), page, 0);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), engine::EngineError(doc::Status::NAME_UNKNOWN));
    }
    {
        // A title set before the page keeps its place.
        Page p("file:////tmp/a.txt");
        // This page converts normally; only the title from the file name is held back.
        p.cv.builder.pending_title = 0;
        ASSERT_TRUE(convert_plain_page(p.cv, bytes("a"), p.page, 0));
        EXPECT_TRUE(p.cv.builder.title_stream.empty());
    }
    {
        // A charset the decoder does not read.
        Page p("file:////tmp/a.txt");
        const auto r = convert_plain_page(p.cv, bytes("a"), p.page, 999);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "a character set the converter cannot decode");
    }
    {
        // A document charset the 8-bit encoder does not write.
        Converter cv{ConversionOptions{}};
        // Calling convert_text directly leaves this value in place, as no page step runs to choose
        // the document's charset. The failure therefore comes from the encoder and is reported as
        // an internal one.
        cv.builder.document_charset = 2026;
        // The span views a temporary vector that lives until the end of this statement, long
        // enough for the call.
        const auto r = convert_text(cv, std::span<const std::uint8_t>(bytes("a")));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(),
                  "an internal check of the converter failed (8-bit text could not be encoded in the document's "
                  "character set); please report this file");
        // The error returns after the block was opened and before it is closed, so the depth stays
        // at 1, where a successful run ends at 0.
        EXPECT_EQ(cv.builder.block_depth, 1u);
    }
    {
        Converter cv{ConversionOptions{}};
        cv.builder.document_charset = 2026;
        const std::uint16_t u[] = {'a'};
        // The span's element type selects the overload for 16-bit units, which has to refuse the
        // same document charset as the 8-bit one.
        const auto r = convert_text(cv, std::span<const std::uint16_t>(u));
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().is_internal());
    }
}

}  // namespace
}  // namespace folivex::convert::walk::plain
