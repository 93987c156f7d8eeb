// Whole conversions through the file entry, read back by the reading side:
// the text, the document charset, the name and date of the database, and the
// reports of what fails inside the driver.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/convert/driver.hpp"
#include "engine/convert/entry.hpp"
#include "engine/convert/files.hpp"
#include "format/charset/mbcs.hpp"
#include "format/read/open_document.hpp"
#include "format/read/page/page.hpp"
#include "format/read/page_text.hpp"
#include "tests/support/converted_document.hpp"

namespace folivex::convert {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The text stays in the document's own charset, as stored; a test that wants characters decodes it
// with the numbers in the header.
struct Opened {
    std::shared_ptr<const read::Document> doc;
    Bytes text;
};

// Opens the converted bytes with the reading library and pulls the text from offset 0 up to the
// length the header states, so a wrong length in the header shows up as a wrong text. The result
// shares ownership of the document, which keeps it usable after this function returns.
Opened open(const ConvertedFile& file) {
    auto doc = read::doc::open_document(file.bytes);
    EXPECT_TRUE(doc);
    Opened o{*doc, {}};
    EXPECT_TRUE(read::page::page_text(*o.doc, 0, o.doc->header().text_length, o.text));
    return o;
}

// A plain literal passed here ends at its first NUL, since the view takes its length from the
// terminator. Expected texts with a NUL inside need a view built with an explicit length.
Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Notes.txt converted: windows-1252 bytes kept, the tab to column 16, CR LF as LF.
constexpr std::string_view NOTES_TEXT = "caf\xE9 \x80 \x93        x\nfin";

// A small in-memory folder, built anew for each test that declares one. The options are made from
// the file system while it is still empty, and files are added afterwards, here and in some tests;
// so the options have to refer to this very object, and fs must stay declared before them.
struct Tree {
    convert::files::MemoryFileSystem fs;
    convert::FileOptions options = testsupport::reading(fs);
    Tree() {
        // Eight characters stand before the tab, so it fills a whole stop, columns 8 to 15, with
        // eight blanks. Counted as UTF-8 the same characters would take 13 bytes and the tab would
        // give three blanks, which is how a wrong width would show.
        fs.add_file("/t/Notes.txt", std::string_view("caf\xE9 \x80 \x93\tx\r\nfin"));
        fs.add_file("/t/utf8.txt", std::string_view("\xEF\xBB\xBF\tb\xC3\xA9\n"));
        fs.add_file("/t/README", std::string_view("no extension\n"));
        fs.add_file("/t/iSilo.htm", std::string_view("<p>x"));
        fs.add_file("/t/page.htm", std::string_view("<p>x"));
    }
};

TEST(Conversion, EightBitTextKeepsItsWindows1252Bytes) {
    Tree t;
    const auto r = convert_file_with("/t/Notes.txt", t.options);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->warnings.empty());
    const Opened o = open(*r);
    // No page offered a charset: record 0 keeps 0, the text is windows-1252.
    EXPECT_EQ(o.doc->header().charset_number, 0);
    // With no name in the options, the database is named after the file, without its extension.
    EXPECT_EQ(o.doc->header().name, "Notes");
    EXPECT_EQ(o.text, bytes(NOTES_TEXT));
}

TEST(Conversion, Utf8TextAndItsByteOrderMark) {
    Tree t;
    const auto r = convert_file_with("/t/utf8.txt", t.options);
    ASSERT_TRUE(r) << r.error();
    const Opened o = open(*r);
    // The same number appears below for UTF-16 sources and for pages written in UTF-8: it tells
    // the charset of the stored text, not that of the source.
    EXPECT_EQ(o.doc->header().charset_number, 106);
    EXPECT_EQ(o.doc->header().encoding_flags, 8);
    // The mark is no character: the tab is a whole tab stop.
    EXPECT_EQ(o.text, bytes("        b\xC3\xA9\n"));
}

TEST(Conversion, Utf16TextsBehindTheirMark) {
    // "Clé日\tx\r\n" from Python's str.encode("utf-16-le") and ("utf-16-be").
    convert::files::MemoryFileSystem fs;
    // The explicit length of 18 is needed because the text is full of NUL bytes: two for the mark
    // and two for each of eight characters. The literal is split after the mark because C is a
    // hexadecimal digit, and \xFEC would be read as one escape.
    fs.add_file("/t/le.txt", std::string_view("\xFF\xFE"
                                              "C\0l\0\xE9\0\xE5\x65\t\0x\0\r\0\n\0",
                                              18));
    fs.add_file("/t/be.txt", std::string_view("\xFE\xFF\0C\0l\0\xE9\x65\xE5\0\t\0x\0\r\0\n", 18));
    const convert::FileOptions in_tree = testsupport::reading(fs);
    for (const char* path : {"/t/le.txt", "/t/be.txt"}) {
        const auto r = convert_file_with(path, in_tree);
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(r->warnings.empty()) << path;
        const Opened o = open(*r);
        EXPECT_EQ(o.doc->header().charset_number, 106) << path;
        // Four characters precede the tab, so four blanks bring it to column 8. A count of UTF-8
        // bytes would reach 7 and leave one blank, so this also checks that columns are counted
        // after decoding, one for each character.
        EXPECT_EQ(o.text, bytes("Cl\xC3\xA9\xE6\x97\xA5    x\n")) << path;
    }
}

// Covers a file without an extension, which is read as plain text, a path in other letter case,
// and the database name in three situations: taken from the file, taken from a file found under
// another spelling, and given as empty.
TEST(Conversion, UnknownKindsLetterCaseAndNames) {
    Tree t;
    const auto readme = convert_file_with("/t/README", t.options);
    ASSERT_TRUE(readme) << readme.error();
    EXPECT_EQ(open(*readme).text, bytes("no extension\n"));
    EXPECT_EQ(open(*readme).doc->header().name, "README");

    const auto lookup = convert_file_with("/T/NOTES.TXT", t.options);
    ASSERT_TRUE(lookup) << lookup.error();
    // The name follows the spelling the file system holds, not the one in the request, which would
    // have given NOTES.
    EXPECT_EQ(open(*lookup).doc->header().name, "Notes");

    FileOptions unnamed = t.options;
    // An empty name is not the same as leaving the option alone: the untouched option yields the
    // file's name, the empty one the fallback title.
    unnamed.name = "";
    const auto untitled = convert_file_with("/t/Notes.txt", unnamed);
    ASSERT_TRUE(untitled);
    EXPECT_EQ(open(*untitled).doc->header().name, "Untitled");
}

// The entry reads the file it was given once and converts those bytes: a
// second file whose name differs only in letter case is not read instead.
TEST(Conversion, TheFileNamedIsConvertedBesideOneDifferingInCase) {
    convert::files::MemoryFileSystem fs;
    fs.add_file("/c/A.txt", std::string_view("upper"));
    fs.add_file("/c/a.txt", std::string_view("lower"));
    const convert::FileOptions in_tree = testsupport::reading(fs);
    // Both paths are tried because a lookup blind to letter case that settled on one of the two
    // files would still pass for that one.
    for (const auto& [path, text] : {std::pair{"/c/A.txt", "upper"}, std::pair{"/c/a.txt", "lower"}}) {
        const auto r = convert_file_with(path, in_tree);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(open(*r).text, bytes(text)) << path;
    }
}

// A page converted and read back by the library gives its characters, each
// one as the page holds it. The document stays in the charset its first page
// gives while every character fits (its bytes as they were), and is written
// in UTF-8 when one does not. Expected characters from Python:
// '\u03c0\u0416\u65e5\u25e6\u25ba\u25bc\U0001f600'.encode('utf-8').
TEST(Conversion, EveryCharacterOfAPageSurvives) {
    // The expected text is kept in UTF-8 whatever charset the document ends up in, and without the
    // line feed that closes the page's text; the comparison below adds it.
    struct Case {
        const char* what;
        std::string page;
        std::uint16_t charset_number;
        std::string text;  // as UTF-8
    };
    const std::string pi = "\xCF\x80", zhe = "\xD0\x96", sun = "\xE6\x97\xA5", bullet = "\xE2\x97\xA6",
                      triangles = "\xE2\x96\xBA\xE2\x96\xBC", emoji = "\xF0\x9F\x98\x80";
    // Number 106 is expected where a character does not fit the page's charset or the page is
    // itself Unicode, 2252 where windows-1252 is declared, and 0 where nothing is declared and all
    // characters fit. The emoji page declares nothing, so its bytes alone must reveal UTF-8. The
    // page claiming UTF-32 holds single-byte ASCII and must be read as such. In the last rows, a
    // line feed survives inside pre but becomes one blank outside it, and the slash in the script
    // tag does not close the element, so its code stays out of the text.
    const Case cases[] = {
        {"an ASCII page whose references windows-1252 cannot hold",
         "<p>&#960; &#1046; &#26085; &#9702; &#x25BA;&#x25BC;", 106,
         pi + " " + zhe + " " + sun + " " + bullet + " " + triangles},
        {"the same declared UTF-8", "<meta charset=utf-8><p>&#960;", 106, pi},
        {"a page declared ISO-8859-1 with such a reference", "<meta charset=iso-8859-1><p>caf\xE9 &#960;", 106,
         "caf\xC3\xA9 " + pi},
        {"a page declaring windows-1252 in <meta charset>: its quotes", "<meta charset=windows-1252><p>\x93q\x94", 2252,
         "\xE2\x80\x9Cq\xE2\x80\x9D"},
        {"a page whose characters all fit keeps its charset", "<p>caf&eacute; &euro; &#8220;q&#8221;", 0,
         "caf\xC3\xA9 \xE2\x82\xAC \xE2\x80\x9Cq\xE2\x80\x9D"},
        {"a character past U+FFFF in a UTF-8 page", "<p>a " + emoji + " b", 106, "a " + emoji + " b"},
        {"and in an alt text", "<meta charset=utf-8><p><img alt=\"" + emoji + "\" src=none.png>.", 106, emoji + "."},
        {"an ASCII page declaring UTF-32",
         "<meta http-equiv=Content-Type content=\"text/html; charset=utf-32\">"
         "<body><p>abc",
         106, "abc"},
        {"a line feed before an end tag in pre", "<pre>$ <b>ls\n</b>a.txt</pre>", 0, "$ ls\na.txt"},
        {"and outside pre", "<p><b>bold\n</b>next", 0, "bold next"},
        {"a self-closed script", "<script src=a.js />var x = 1;</script><p>t", 0, "t"},
    };
    for (const Case& c : cases) {
        convert::files::MemoryFileSystem fs;
        fs.add_file("/p/page.htm", c.page);
        const convert::FileOptions in_tree = testsupport::reading(fs);
        const auto r = convert_file_with("/p/page.htm", in_tree);
        ASSERT_TRUE(r) << c.what << ": " << r.error();
        const Opened o = open(*r);
        const auto& h = o.doc->header();
        EXPECT_EQ(h.charset_number, c.charset_number) << c.what;
        // Decodes with the charset the header itself announces, so correct bytes under a wrong
        // number fail here as well. This also lets one UTF-8 expectation serve documents stored in
        // different charsets.
        const std::string text =
            charset::decode_text(charset::document_charset(h.encoding_flags, h.charset_number), o.text);
        EXPECT_EQ(text, c.text + "\n") << c.what;
    }
}

TEST(Conversion, DriverFailuresNameThePage) {
    Tree t;
    // A file named after the format is a document name like any other.
    const auto named = convert_file_with("/t/iSilo.htm", t.options);
    ASSERT_TRUE(named) << named.error();
    EXPECT_EQ(open(*named).doc->header().name, "iSilo");
    // Works on a copy, so that just the charset differs from the options that converted the page
    // above.
    FileOptions unknown = t.options;
    unknown.conversion.charset = 999;
    const auto r = convert_file_with("/t/Notes.txt", unknown);
    ASSERT_FALSE(r);
    // The whole message is compared: what failed, then the file, then the driver's reason, with no
    // line feed at the end.
    EXPECT_EQ(r.error(),
              "error: the file cannot be converted\n  file: /t/Notes.txt\n  reason: a character set the converter "
              "cannot decode");
}

// A link, image map area or map address the name table cannot hold (2,048
// bytes or longer as written, once resolved, or once its blanks are
// escaped) is left out with a warning naming it; the page converts and the
// link's text stays, as plain text.
TEST(Conversion, AddressesTooLongForTheNameTableLeaveOutTheirLinkOnly) {
    // The blanks make an address that fits as written, 1,009 bytes with page.htm? in front, but
    // outgrows the limit when each blank becomes the three bytes %20.
    const std::string blanks(1000, ' ');
    const std::string file = "\n  file: /t/long.htm";
    const std::string link =
        "warning: left out: a link whose address is 2,048 bytes or longer (its text is kept)" + file;
    const std::string area = "warning: left out: an image map area whose address is 2,048 bytes or longer" + file;
    const std::string map =
        "warning: left out: an image map address of 2,048 bytes or longer (the image is kept)" + file;
    // The image file holds plain words, so the cases with an image bring this second warning along
    // with the one under test.
    const std::string undecoded =
        "warning: left out: an image that cannot be decoded (a damaged or unrecognised "
        "image file)\n  file: /t/i.png";
    struct Case {
        const char* what;
        std::string body;
        std::vector<std::string> warnings;
        std::string text;
        std::size_t links;  // the image's link to its map stays
    };
    const Case cases[] = {
        {"blanks escaped past 2,048 bytes", "<a href=\"page.htm?" + blanks + "\">b</a>", {link}, "a b c\n", 0},
        {"2,048 bytes as written", "<a href=\"http://h/" + std::string(2039, 'x') + "\">b</a>", {link}, "a b c\n", 0},
        {"past 2,048 bytes once resolved", "<a href=\"" + std::string(2040, 'r') + "\">b</a>", {link}, "a b c\n", 0},
        {"an area's address",
         "b<img src=i.png usemap=#m><map name=m><area coords=0,0,1,1 href=\"page.htm?" + blanks + "\"></map>",
         {area, undecoded},
         "a b\n c\nUnresolved links:\nfile:///t/long.htm#m\n",
         1},
        {"an image's map address",
         "b<img src=i.png usemap=\"page.htm?" + blanks + "#m\">",
         {map, undecoded},
         "a b\n c\n",
         0},
    };
    for (const Case& c : cases) {
        Tree t;
        t.fs.add_file("/t/i.png", std::string_view("not an image"));
        t.fs.add_file("/t/long.htm", "<p>a " + c.body + " c");
        FileOptions options = t.options;
        // Links are followed here, yet the expected texts hold nothing of page.htm, which exists
        // in the tree: an address that is left out brings in no page.
        options.max_link_depth = 2;
        const auto r = convert_file_with("/t/long.htm", options);
        ASSERT_TRUE(r) << c.what << ": " << r.error();
        // The comparison covers order and number too, so an additional warning fails the case.
        EXPECT_EQ(r->warnings, c.warnings) << c.what;
        const Opened o = open(*r);
        EXPECT_EQ(std::string(o.text.begin(), o.text.end()), c.text) << c.what;
        // The text reads the same whether b is a link or not, so the page is decoded to count the
        // links that were really stored.
        const auto page = read::page::decode_page(*o.doc, 0);
        ASSERT_TRUE(page) << c.what;
        EXPECT_EQ(page->links.size(), c.links) << c.what;
    }
}

// The blanks around the number are part of the test: they must not stop it from being read.
TEST(Conversion, SourceDateEpochFixesTheDate) {
    Tree t;
    ::setenv("SOURCE_DATE_EPOCH", " 951782400 ", 1);
    const auto r = convert_file_with("/t/Notes.txt", t.options);
    ::unsetenv("SOURCE_DATE_EPOCH");
    // The variable belongs to the whole process, so it is already unset by now: a failing
    // assertion returns at once and would otherwise leave it to later tests.
    ASSERT_TRUE(r);
    // 951,782,400 seconds are 11,016 days after the start of 1970, which is midnight UTC on a leap
    // day.
    EXPECT_EQ(open(*r).doc->header().date, (read::CalendarDate{2000, 2, 29, 0, 0, 0}));
}

// Calls the driver below the file entry, so the test itself supplies the file system and the name.
TEST(Conversion, TheSameSourceTwiceIsConvertedOnce) {
    Tree t;
    DocumentSpec spec;
    spec.options.file_system = &t.fs;
    spec.sources = {"/t/Notes.txt", "/t/Notes.txt"};
    spec.name = "twice";
    // Starts as false so that the true seen afterwards can only come from the call.
    bool plain = false;
    std::optional<std::string> failing;
    const auto r = convert::convert_document(spec, plain, failing);
    ASSERT_TRUE(r);
    EXPECT_TRUE(plain);
    EXPECT_FALSE(failing);
    // The driver returns a bare database; it is wrapped with an empty warning list because the
    // helper takes the file entry's result.
    const Opened o = open(ConvertedFile{r->database, {}});
    // A second conversion of the same path would show here as the text appearing twice.
    EXPECT_EQ(o.text, bytes(NOTES_TEXT));
}

TEST(Conversion, AnUnknownBinarySourceIsWarnedAboutAndLeftOut) {
    Tree t;
    // The length of 3 keeps the NUL in the file; without it the content would be two plain
    // letters.
    t.fs.add_file("/t/data.bin", std::string("ab\0", 3));
    DocumentSpec spec;
    spec.options.file_system = &t.fs;
    spec.sources = {"/t/data.bin", "/t/Notes.txt"};
    spec.name = "mixed";
    bool plain = false;
    std::optional<std::string> failing;
    const auto r = convert::convert_document(spec, plain, failing);
    ASSERT_TRUE(r) << r.error().message();
    // Must stop the test on a mismatch, because the next check indexes the first warning.
    ASSERT_EQ(r->warnings.size(), 1u);
    EXPECT_EQ(r->warnings[0],
              "warning: Unsupported content type: the source is not converted\n  url: file:////t/data.bin");
    // The refused source comes first in the list, so this shows that the ones after it are still
    // converted, and that it leaves no trace in the text.
    EXPECT_EQ(open(ConvertedFile{r->database, {}}).text, bytes(NOTES_TEXT));
}

// What a page links to or carries that the engine cannot convert is left
// out: the document is still written, with at most a warning.
TEST(Conversion, WhatCannotBeCarriedIsLeftOut) {
    struct Case {
        const char* what;
        std::string_view page;
        std::uint32_t link_depth, offsite_depth;
        std::vector<std::string> warnings;
        std::string_view text;
    };
    // Web addresses and the missing gone.htm are dropped silently, while files that are found but
    // are of a kind that cannot be carried get one warning each, in the order of their links. The
    // link texts remain in all cases.
    const Case cases[] = {
        {"a page background",
         "<body bgcolor=yellow><p>Clean",
         0,
         1,
         {"warning: left out: a page background\n  file: /t/Site/Home.htm"},
         "Clean"},
        {"web links followed at depth 1",
         "<p><a href=\"http://e.org/x.htm\">Web</a> <a href=\"https://e.org/\">S</a>",
         1,
         1,
         {},
         "Web S"},
        {"web links without off-site pages", "<p><a href=\"http://e.org/x.htm\">Web</a>", 1, 0, {}, "Web"},
        {"a linked XML document and a PalmDoc",
         "<p><a href=\"Feed.xml\">Feed</a> <a href=\"book.pdb\">Book</a> <a href=\"gone.htm\">Gone</a>",
         1,
         1,
         {"warning: left out: an XML document\n  file: /t/Site/Feed.xml",
          "warning: left out: a PalmDoc document\n  file: /t/Site/book.pdb"},
         "Feed Book Gone"},
    };
    for (const Case& c : cases) {
        Tree t;
        t.fs.add_file("/t/Site/Home.htm", c.page);
        t.fs.add_file("/t/Site/Feed.xml", std::string_view("<rss/>"));
        // A Palm database header takes 78 bytes, with the type and creator at offset 60. Eight
        // bytes replace eight, so the size holds, and the remaining zeros mean an empty name and
        // no records.
        std::string pdb(78, '\0');
        pdb.replace(60, 8, "TEXtREAd");
        t.fs.add_file("/t/Site/book.pdb", std::string_view(pdb));
        FileOptions o = t.options;
        o.max_link_depth = c.link_depth;
        o.conversion.max_offsite_depth = c.offsite_depth;
        o.conversion.crawl.unresolved_links_page = false;  // so the text is the page's alone
        const auto r = convert_file_with("/t/Site/Home.htm", o);
        ASSERT_TRUE(r) << c.what << ": " << r.error();
        EXPECT_EQ(r->warnings, c.warnings) << c.what;
        const Opened opened = open(*r);
        // Compares just the beginning, so what follows the expected words, such as the closing
        // line feed, is not checked.
        EXPECT_EQ(std::string(opened.text.begin(), opened.text.end()).substr(0, c.text.size()), c.text) << c.what;
    }
}

}  // namespace
}  // namespace folivex::convert

namespace folivex::convert {
namespace {

// txt2pdbdoc makes a PalmDoc of the same ASCII text (no tabs, LF line ends):
// the reading library must find the same text in both documents.
TEST(Conversion, SameTextAsTxt2pdbdoc) {
    if (std::system("command -v txt2pdbdoc >/dev/null 2>&1") != 0) GTEST_SKIP() << "txt2pdbdoc is not installed";
    // Has to be a writable array: mkdtemp replaces the six X's in place, and the paths below are
    // built from the result.
    char dir[] = "/tmp/fxconvert-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string src = std::string(dir) + "/story.txt", doc = std::string(dir) + "/story.pdb";
    std::string text;
    // Gives about 100 KB, far more than one 4,096-byte PalmDoc text record, so the comparison
    // crosses many record borders. The numbers jump about (0, 919, 838, ...) and repeat after
    // 1,000 lines, as 7,919 shares no factor with 1,000.
    for (int i = 0; i < 3000; ++i) text += "Line " + std::to_string(i * 7919 % 1000) + " of a story that repeats.\n";
    {
        // Closed before the tool starts, as buffered text might otherwise not have reached the
        // disk.
        FILE* f = std::fopen(src.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    ASSERT_EQ(std::system(("txt2pdbdoc story '" + src + "' '" + doc + "' >/dev/null 2>&1").c_str()), 0);
    FILE* f = std::fopen(doc.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    Bytes palmdoc;
    // The variable is an int so that the byte 0xFF stays distinct from EOF.
    for (int c; (c = std::fgetc(f)) != EOF;) palmdoc.push_back(static_cast<std::uint8_t>(c));
    std::fclose(f);
    const auto theirs = read::doc::open_document(palmdoc);
    ASSERT_TRUE(theirs);
    const auto their_text = (*theirs)->palmdoc_text();

    // Reads from the real disk, where the external tool found the same file, unlike the in-memory
    // conversions above.
    const auto ours = convert_file(src);
    ASSERT_TRUE(ours) << ours.error();
    const Opened o = open(*ours);
    EXPECT_EQ(std::string(o.text.begin(), o.text.end()), std::string(their_text.begin(), their_text.end()));
    // Ties the result to the source as well: two documents that lost the same piece would agree
    // with each other. The source already ends in a line feed, and no second one may be added.
    EXPECT_EQ(o.text.size(), text.size());
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace folivex::convert
