// The lexical layer against Python's html.parser: tag names and attribute
// pairs of start tags (names compared without case), on pages without '&',
// line breaks in values, comments or raw content. The cases and expected
// values were produced by html.parser (Python 3.11) from random tag soup.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "engine/html/document.hpp"

namespace folivex::html {
namespace {

// One page paired with the text that tags_of must give for it: each start tag as name[attr=value
// ...], one space between tags and between pairs. Nothing in that text is quoted or escaped, so it
// is compared as a whole string and never split back into pairs; a value may itself hold spaces,
// '=' or '>'.
struct LexCase {
    // Taken as a NUL-terminated string, so a page with a NUL inside would be cut short there.
    const char* page;
    // Tag and attribute names are in lower case, values keep their case, and an attribute without
    // a value reads the same as one with an empty value: both give "alt=".
    const char* tags;
};

// The pages hold only inline and leaf elements and no end tags. A block such as p would reopen the
// inline elements around it as further element nodes, and tags_of would list those again:
// "<p><b>a<p>b" has two b elements in its tree. Repeated attributes stay, in source order: "<input
// Src Src=09>" gives "input[src= src=09]". A slash that touches an unquoted value belongs to it,
// so "ALT=:0a/>" gives "alt=:0a/".
const LexCase CASES[] = {
    {"<img Src=\"1.a>-_\" x-data=XaYY_0 data-y=.Ya-X.><em width><b ALT=\"9>c=,\" Src=Y.aYb>text ",
     "img[src=1.a>-_ x-data=XaYY_0 data-y=.Ya-X.] em[width=] b[alt=9>c=, src=Y.aYb]"},
    {"<em ALT=\"/..c\" ALT='' Src=''><b width Src ALT=:0a/>", "em[alt=/..c alt= src=] b[width= src= alt=:0a/]"},
    {"<Font class ALT=\"_\" title><input data-y width data-y><span ALT=aX/X: title>text ",
     "font[class= alt=_ title=] input[data-y= width= data-y=] span[alt=aX/X: title=]"},
    {"<Font title='\"..9bba' data-y=#Y:/ Src><span data-y x-data Src='<1'><img Src=c0#9 width=X#1_ title='# Xc'><span "
     "class='#.:'>",
     "font[title=\"..9bba data-y=#Y:/ src=] span[data-y= x-data= src=<1] img[src=c0#9 width=X#1_ title=# Xc] "
     "span[class=#.:]"},
    {"<BR>", "br[]"},
    {"<em><em class=% x-data='<c10'><b><input Src=Y data-y>", "em[] em[class=% x-data=<c10] b[] input[src=Y data-y=]"},
    {"<BR ALT=\"a%%:0,#,\"><b data-y=X title x-data=\"Y\">", "br[alt=a%%:0,#,] b[data-y=X title= x-data=Y]"},
    {"<em x-data=1bc:b>", "em[x-data=1bc:b]"},
    {"<BR ALT=1a>", "br[alt=1a]"},
    {"<BR x-data class='=\".' x-data=''><Font><input width class=-%#/ x-data>text <span>",
     "br[x-data= class==\". x-data=] font[] input[width= class=-%#/ x-data=] span[]"},
    {"<input ALT='' Src><span>", "input[alt= src=] span[]"},
    {"<span data-y=\"abX:;a\">text <img>", "span[data-y=abX:;a] img[]"},
    {"<I x-data='c_Y%b 9 ' data-y='c*9< ' width=''><input Src=\" 09a,_a\" data-y=->",
     "i[x-data=c_Y%b 9  data-y=c*9<  width=] input[src= 09a,_a data-y=-]"},
    {"<BR Src data-y=\"\"><I Src=\"0Z*0'\" class>text ", "br[src= data-y=] i[src=0Z*0' class=]"},
    {"<I>text ", "i[]"},
    {"<I><Font x-data title data-y=\"X/>%,<\">", "i[] font[x-data= title= data-y=X/>%,<]"},
    {"<BR ALT=1%><input title=:-><b width=\"/_/<0/\" ALT=''>text ", "br[alt=1%] input[title=:-] b[width=/_/<0/ alt=]"},
    {"<span class='>#c:Y_1;' ALT ALT>text ", "span[class=>#c:Y_1; alt= alt=]"},
    {"<input Src Src=09>text <span ALT=\"*a>a0*\" data-y='a0'>", "input[src= src=09] span[alt=*a>a0* data-y=a0]"},
    {"<BR class=Ya9a>text ", "br[class=Ya9a]"},
    {"<I width=a/ x-data=Y0_0bX><img><BR Src=Y/a_01 title=b#0>text ",
     "i[width=a/ x-data=Y0_0bX] img[] br[src=Y/a_01 title=b#0]"},
    {"<span ALT ALT><Font data-y=.c><Font ALT=.Yab>text <b ALT class>",
     "span[alt= alt=] font[data-y=.c] font[alt=.Yab] b[alt= class=]"},
    {"<input ALT>", "input[alt=]"},
    {"<span ALT=0% x-data=';1; >_'>text <input><input x-data=X1:. width='0>' class>",
     "span[alt=0% x-data=;1; >_] input[] input[x-data=X1:. width=0> class=]"},
    {"<Font>", "font[]"},
    {"<BR width='%' width=bb.>text <BR class width=bY1X><BR Src=0_Y0/ x-data='c1/\"a1c%' data-y=':=Z-'>",
     "br[width=% width=bb.] br[class= width=bY1X] br[src=0_Y0/ x-data=c1/\"a1c% data-y=:=Z-]"},
    {"<img data-y='Y-' title=\"< %0b/ #\"><img class=\"*Y>>\" Src>text <em data-y=', ;//' width=\"\"><input "
     "class=\"0ac/,a\" x-data data-y='*=<1# *'>text ",
     "img[data-y=Y- title=< %0b/ #] img[class=*Y>> src=] em[data-y=, ;// width=] input[class=0ac/,a x-data= "
     "data-y=*=<1# *]"},
    {"<b data-y=\"0c0=\" x-data=/><Font data-y='=00>_' ALT='_c ,'><img><Font title='' class class=\"0\">",
     "b[data-y=0c0= x-data=/] font[data-y==00>_ alt=_c ,] img[] font[title= class= class=0]"},
    {"<I title='a' width x-data=\"'X,9\"><span ALT=aaY% width ALT><span Src='=X'><I>",
     "i[title=a width= x-data='X,9] span[alt=aaY% width= alt=] span[src==X] i[]"},
    {"<em>", "em[]"},
    {"<input x-data Src=b class=.>text ", "input[x-data= src=b class=.]"},
    {"<img class>text ", "img[class=]"},
    {"<Font title width>", "font[title= width=]"},
    {"<img Src=':-.<'><img class ALT=_09#Y>", "img[src=:-.<] img[class= alt=_09#Y]"},
    {"<I><em data-y='=:' ALT='c9' data-y=\"',\"><Font class=\",=\" Src=''><em x-data=\",-X\" width=\"\">text ",
     "i[] em[data-y==: alt=c9 data-y=',] font[class=,= src=] em[x-data=,-X width=]"},
    {"<em width=/ class=:><span x-data>", "em[width=/ class=:] span[x-data=]"},
    {"<em>text <BR><input ALT=0b0:Xa data-y=Xa#./>text ", "em[] br[] input[alt=0b0:Xa data-y=Xa#./]"},
    {"<em class=.0-><BR Src=cY:_-->", "em[class=.0-] br[src=cY:_--]"},
    {"<input>text <img width=\"#=>=**/%\" width=b_:9 Src>", "input[] img[width=#=>=**/% width=b_:9 src=]"},
    {"<img><em>", "img[] em[]"},
};

// Used for attribute names only. The cast to unsigned char is needed because std::tolower is
// undefined for negative values, which a plain char past ASCII can have.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The start tags in the order their elements were made.
std::string tags_of(const HtmlDocument& doc) {
    std::string out;
    // Nodes 0 to 7 are the containers every document starts with, so the page's own nodes begin at
    // 8. Walking the arena by index instead of the tree makes nesting irrelevant.
    for (std::uint32_t i = 8; i < doc.nodes.size(); ++i) {
        if (doc.nodes[i].kind != NodeKind::Element) continue;
        // An empty result can only mean the first element, since each one adds at least its
        // brackets.
        if (!out.empty()) out += ' ';
        out += std::string(TAG_NAMES[doc.nodes[i].tag]) + '[';
        bool first = true;
        for (const DomAttribute& a : doc.attributes(i)) {
            if (!first) out += ' ';
            first = false;
            // A known attribute has a nonzero id and an empty stored name, so its lower-case
            // spelling comes from the table. An unknown one has id 0 and keeps the page's
            // spelling, which is folded here to match html.parser.
            out += (a.id ? std::string(ATTR_NAMES[a.id]) : lower(doc.bytes(a.name))) + '=' +
                   std::string(doc.bytes(a.value));
        }
        // Closed even without attributes, so "<BR>" gives "br[]", whereas dump leaves empty
        // brackets out.
        out += ']';
    }
    return out;
}

TEST(LexicalLayer, AgreesWithHtmlParser) {
    for (const LexCase& c : CASES) {
        const std::string_view page(c.page);
        auto doc = parse_document(std::span(reinterpret_cast<const std::uint8_t*>(page.data()), page.size()));
        // A failed parse ends the whole test here, before the dereference below; a mismatch in the
        // tags is only recorded, and the remaining cases still run.
        ASSERT_TRUE(doc.has_value()) << c.page;
        EXPECT_EQ(tags_of(*doc), c.tags) << c.page;
    }
}

}  // namespace
}  // namespace folivex::html
