// Tags and text runs of the shapes the tokenizer reads from a pointer, and
// shapes a little off them, must build the tree the general reading builds. A page of ASCII
// read as 16-bit units only ever takes the general reading, so its tree is
// the oracle for the same page read as bytes and as UTF-8.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/html/tokenizer.hpp"
#include "tests/engine/html/dump.hpp"

namespace folivex::html {
namespace {

using namespace std::string_literals;

struct Shapes {
    const char* what;
    std::vector<std::string> pages;
};

// Each page is also read cut short at every byte, so that each tag is met
// ending at the input's end at every point of its shape.
const Shapes SHAPES[] = {
    {"plain start and end tags",
     {"<p>a</p><span>b</span><div><em>c</em></div>", "<h1>t</h1><br><hr><img>", "<table><tr><td>x</td></tr></table>"}},
    {"quoted values, one or several, spaced or not",
     {R"(<span style="color:#123456">w</span>)", R"(<a href='x.html' title="t">l</a>)",
      R"(<p class="a"id="b"  title = "c">x</p>)", "<p\tclass=\"a\"\n\fid=\"b\">x</p>", R"(<img src="" alt="">)",
      R"(<p title="a>b" class='it"s'>x</p>)", R"(<span style="color:#123456" >w</span >)"}},
    {"self-closing tags",
     {R"(<br/>a<br />b<img src="x"/>c<p/>d<span/>e</span>)", R"(<script src="x"/>s</script>t)", R"(<p / >x<p /x>y)"}},
    {"values the general reading takes: references, breaks, NUL, past ASCII, unquoted",
     {R"(<a href="?a=1&amp;b=2">l</a>)", "<p title=\"a\nb\rc\r\nd\">x</p>", "<p title=\"a\x00z\">x</p>"s,
      "<p title=\"\xC3\xA9t\xC3\xA9\">x</p>", "<p title=a class=b>x</p>", "<p title>x</p><p title =>y</p>"}},
    {"names off the plain shape",
     {"<P>x</P><Span Style=\"color:red\">y</SPAN>", "<h1x>a</h1x><my-tag a=\"b\">c</my-tag>",
      "<p data-very-long-attribute-name-past-sixteen=\"v\" dAtA-X=\"w\">x</p>",
      "<abcdefghijklmnopq>x</abcdefghijklmnopq>", "<p " + std::string(100, 'n') + "=\"v\">x</p>",
      "</ p>x</p x>y</1>z</>",
      "<p a=\"1\" b=\"2\" c=\"3\" d=\"4\" e=\"5\" "
      "f=\"6\" g=\"7\" h=\"8\" i=\"9\">x</p>"}},
    {"duplicate attributes, ids and an id on a tag of no element",
     {R"(<p id="a" id="b" class="c" class="d">x</p>)", R"(<form id="f"><label id="l">x</label></form>)",
      R"(</p id="e">x)"}},
    {"line feeds after tags, in and out of preformatted text",
     {"<p>\nx</p>\ny<pre>\na<b>\nb</b>\n</pre>\n<p>\r\nz", "<pre>\n<pre>\nx</pre>\n</pre>\ny"}},
    {"raw and title content after a plain tag",
     {R"(<title lang="en">T &amp; t</title><style type="text/css">p{}</style><script>a<b</script>x)",
      R"(<textarea name="t">a <b>c</b></textarea><xmp>x<y></xmp>)"}},
    {"foreign content",
     {R"(<svg width="10"><title>t</title><g id="g"><rect x="1"/></g>text</svg>after)",
      R"(<math><mi>x</mi><p>out</p></math>)", R"(<svg><desc>d</desc><span style="c">s</span></svg>)"}},
    {"text runs that stop at a reference, a line break, a NUL or a byte past ASCII",
     {"a&amp;b\r\nc\rd\x00"
      "e\xE9"
      "f<p>x&y</p>tail&"s,
      "\xC3\xA9t\xC3\xA9 <b>\x00</b>\r"s, "plain to the end"s}},
    {"names met again in a page: other endings, names that start alike, names sharing a slot",
     {"<span>a</span><span title=\"t\">b</span ><span\ttitle=\"u\">c</span><spanx>d</spanx><spa>e</spa>"
      "<span/>f<sp>g</sp><span>h</span><header>i</header><head/>>j<small>k</small><smal/>>l",
      R"(<p title="a">x</p><p lang="1" title="2">y</p><p title="3" lang="4">z</p><p lang="5">w</p>)",
      R"(<a href="1">x</a><i>y</i><a href="2" hreflang="en">z</a><q>w</q><a>v</a><i class="c" href="3">u</i>)",
      R"(<p id="a">x</p><p idx="b">y</p><p id ="c">z</p><p id='d'>w</p><p ID="e">v</p><p id="f">u</p>)",
      "<b>1</b><B>2</B><b>3</b><address>a</address><address>b</address><article>c</article><abbr>d</abbr>"}},
    {"misnested and implied elements",
     {"<b>1<i>2</b>3</i>4", "<p>a<p>b<li>c<dt>d<dd>e", "<a href=\"1\">x<a href=\"2\">y</a>", "<td>x<tr>y<table>z"}},
    {"head elements and a meta charset",
     {R"(<meta name="a" content="b"><link rel="stylesheet" href="s.css"><base href="x/">)",
      R"(<meta charset="utf-8"><p>x</p>)", R"(<meta http-equiv="Content-Type" content="text/html; charset=utf-8">)"}},
};

std::vector<std::uint16_t> widen(const std::string& page) {
    std::vector<std::uint16_t> units;
    for (const char c : page) units.push_back(static_cast<std::uint8_t>(c));
    return units;
}

std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string tree(const HtmlDocument& doc) {
    std::string s;
    for (std::uint32_t c = 0; c < 8; ++c) s += test::dump(doc, c) + "\n";
    return s + "flags " + std::to_string(doc.flags);
}

TEST(TagShapes, ReadAsBytesGiveTheTreeOfTheGeneralReading) {
    for (const Shapes& shapes : SHAPES) {
        for (const std::string& whole : shapes.pages) {
            for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
                const std::string page = whole.substr(0, cut);
                const std::vector<std::uint16_t> units = widen(page);
                HtmlDocument general;
                const auto expected = parse_units(
                    {reinterpret_cast<const std::uint8_t*>(units.data()), units.size() * 2}, UnitForm::Utf16, general);
                // Read as UTF-8, a byte past ASCII is part of a character and a
                // NUL reads as '?': those pages are compared as bytes only.
                const bool ascii = std::all_of(page.begin(), page.end(), [](char c) { return c > 0; });
                for (const UnitForm form : {UnitForm::Bytes, UnitForm::Utf8}) {
                    if (form == UnitForm::Utf8 && !ascii) continue;
                    HtmlDocument doc;
                    const auto got = parse_units(bytes_of(page), form, doc);
                    ASSERT_EQ(got.has_value(), expected.has_value()) << shapes.what << ": " << page;
                    if (!got) continue;
                    EXPECT_EQ(tree(doc), tree(general)) << shapes.what << ": " << testing::PrintToString(page);
                }
            }
        }
    }
}

// Names that share their first bytes, or differ only in case, each find
// their own row whatever came before them.
TEST(TagShapes, NamesSharingTheirFirstBytesKeepTheirOwnRows) {
    const std::string page =
        R"(<s>1</s><sub>2</sub><span>3</span><samp>4</samp><strike>5</strike><strong>6</strong><small>7</small>)"
        R"(<b>8</b><big>9</big><B>a</B><p class="c" cl="d" classx="e" CLASS="f" href="g" hreflang="h">i</p>)";
    HtmlDocument doc;
    ASSERT_TRUE(parse_units(bytes_of(page), UnitForm::Bytes, doc));
    EXPECT_EQ(test::body(doc), R"(s("1") sub("2") span("3") samp("4") strike("5") strong("6") small("7") b("8") )"
                               R"(big("9") b("a") p[class=c cl=d classx=e class=f href=g hreflang=h]("i"))");
}

}  // namespace
}  // namespace folivex::html
