// What a browser does not show, converted and read back: elements that are
// not displayed go with their content, text with visibility hidden keeps
// its room as blanks, and the words around either stay apart.
#include <gtest/gtest.h>

#include <string>

#include "engine/convert/entry.hpp"
#include "engine/convert/files.hpp"
#include "format/charset/mbcs.hpp"
#include "format/read/open_document.hpp"
#include "format/read/page/page.hpp"
#include "format/read/page_text.hpp"
#include "tests/support/converted_document.hpp"

namespace folivex::convert {
namespace {

// The page's text as the reading side reads it, in UTF-8.
std::string converted_text(const std::string& page) {
    // The page is the tree's one file, so anything it refers to, such as none.png below, is
    // missing.
    convert::files::MemoryFileSystem fs;
    fs.add_file("/p/page.htm", page);
    const auto r = convert_file_with("/p/page.htm", testsupport::reading(fs));
    // EXPECT and not ASSERT, because gtest's ASSERT macros need a function that returns void. The
    // early return gives an empty string, which matches no expected text in this file, as each of
    // those ends in a newline.
    EXPECT_TRUE(r) << (r ? "" : r.error());
    if (!r) return {};
    auto doc = read::doc::open_document(r->bytes);
    EXPECT_TRUE(doc);
    if (!doc) return {};
    std::vector<std::uint8_t> text;
    // Asks for the whole text, from 0 to the length the header records, so text left over anywhere
    // in the document would show up in the comparison.
    EXPECT_TRUE(read::page::page_text(**doc, 0, (*doc)->header().text_length, text));
    // The document's text is in a charset of its own, which the header's flags and number select.
    // Decoding it to UTF-8 lets the expected texts be plain literals.
    const auto& h = (*doc)->header();
    return charset::decode_text(charset::document_charset(h.encoding_flags, h.charset_number), text);
}

// The expected texts are compared whole, so a case fails on leftover hidden words, on words run
// together and on stray line breaks alike.
TEST(Hidden, WhatIsNotDisplayedGoesWithItsContent) {
    struct Case {
        const char* what;
        std::string page;
        std::string text;
    };
    // A hidden element leaves no trace of its own. "one ", a hidden span and " two" give a single
    // space, while "a" and "b" with a hidden span between them join as "ab". A shown table stands
    // between blank lines, and a hidden one loses those too. The hidden attribute gives way to a
    // display set by the page but not to a rule about something else, such as colour.
    const Case cases[] = {
        {"a collapsed table of contents hidden by the page's sheet",
         "<style>.toc { display: none }</style><p>Before<div class=toc><ul><li>One<li>Two</ul></div><p>After",
         "Before\nAfter\n"},
        {"by a style attribute, inside a line", "<p>one <span style=\"display:none\">secret</span> two", "one two\n"},
        {"line numbers glued to code", "<pre><span style=\"display: none\">1890</span>GLFWAPI int x;</pre>",
         "GLFWAPI int x;\n"},
        {"the hidden attribute", "<p>one<div hidden>secret</div><p>two", "one\ntwo\n"},
        {"the hidden attribute on an inline element", "<p>a<span hidden>secret</span>b", "ab\n"},
        {"a display the page gives wins over the hidden attribute",
         "<style>div { display: block }</style><p>one<div hidden>shown</div>", "one\nshown\n"},
        {"a page rule that gives no display leaves the element hidden",
         "<style>div { color: red }</style><p>one<div hidden>secret</div>", "one\n"},
        {"a hidden table row",
         "<table><tr><td>r1</td></tr><tr style=\"display:none\"><td>secret</td></tr>"
         "<tr><td>r3</td></tr></table>",
         "\nr1\nr3\n\n"},
        {"a hidden cell", "<table><tr><td>a</td><td hidden>secret</td><td>c</td></tr></table>", "\na\nc\n\n"},
        {"a whole hidden table", "<p>x<table hidden><tr><td>secret</td></tr></table><p>y", "x\ny\n"},
        {"a missing image's alt text", "<p>x<span hidden><img src=none.png alt=ALT></span>y", "xy\n"},
        {"scripts never run: noscript stays", "<noscript>Turn scripts on</noscript><p>x", "Turn scripts on\nx\n"},
        {"a template's content", "<p>x<template><p>secret</p></template><p>y", "x\ny\n"},
        {"a dialog that is not open", "<p>x<dialog><p>secret</p></dialog><p>y", "x\ny\n"},
        {"an open dialog", "<p>x<dialog open><p>shown</p></dialog>", "x\nshown\n"},
        {"a closed details shows its summary only", "<details><summary>Sum</summary>secret<p>secret</p></details><p>y",
         "Sum\ny\n"},
        {"an open details shows all", "<details open><summary>Sum</summary><p>body</p></details>", "Sum\nbody\n"},
        {"a rule through a child combinator",
         "<style>details.t[open] > summary.h > span { display: none }</style>"
         "<details class=t open><summary class=h><span>secret</span></summary><p>body</p></details>",
         "body\n"},
    };
    // The description is printed with a failure, since the pages themselves are hard to tell
    // apart.
    for (const Case& c : cases) EXPECT_EQ(converted_text(c.page), c.text) << c.what;
}

// A page whose body or root is not displayed shows nothing, yet converts.
TEST(Hidden, AHiddenPageIsBlankNotRefused) {
    struct Case {
        const char* what;
        std::string page;
    };
    // The same result is reached through the body, the html element and the :root selector, so
    // hiding must also work when it starts at the very top of the tree.
    const Case cases[] = {
        {"the body", "<style>body { display: none }</style><p id=a>secret"},
        {"the root", "<style>html { display: none }</style><p>secret"},
        {"the root, as :root", "<style>:root { display:none }</style><p>secret"},
    };
    // A single line break is the document's entire text. A source with no text at all is refused
    // as empty, so a page hidden as a whole has to keep at least this much.
    for (const Case& c : cases) EXPECT_EQ(converted_text(c.page), "\n") << c.what;
}

// Unlike display none, visibility hidden keeps the layout: the number of characters and the places
// where a line may break stay the same, and only the glyphs go.
TEST(Hidden, InvisibleTextKeepsItsRoomAsBlanks) {
    // U+00A0, the no-break space, in UTF-8.
    const std::string nb = "\xC2\xA0";
    struct Case {
        const char* what;
        std::string page;
        std::string text;
    };
    // "bc de" becomes two blanks, an ordinary space and two blanks. In the nested case "xy" and
    // "w" are blanked and the "z" between them, visible again, is kept. A list item "a" gives two
    // blanks for its number and full stop, a space, then one for the letter. The last character
    // takes four bytes in UTF-8 and two units in UTF-16, but counts once.
    const Case cases[] = {
        {"each character a no-break space, the spaces kept", "<p>a <span style=\"visibility:hidden\">bc de</span> f",
         "a " + nb + nb + " " + nb + nb + " f\n"},
        {"collapse in a line is hidden too", "<p>a<span style=\"visibility:collapse\">b</span>", "a" + nb + "\n"},
        {"inherited, and shown again by visible",
         "<div style=\"visibility:hidden\"><p>xy<b style=\"visibility:visible\">z</b>w</div>",
         nb + nb + "z" + nb + "\n"},
        {"a list's numbers", "<ol style=\"visibility:hidden; list-style-position:inside\"><li>a<li>b</ol>",
         nb + nb + " " + nb + "\n" + nb + nb + " " + nb + "\n"},
        {"a character past U+FFFF is one blank", "<meta charset=utf-8><p style=\"visibility:hidden\">\xF0\x9F\x98\x80",
         nb + "\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(converted_text(c.page), c.text) << c.what;
}

}  // namespace
}  // namespace folivex::convert
