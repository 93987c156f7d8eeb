// The CSS parser's events for sheets and style attributes.
#include "engine/css/lex/parser.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/system_sample.hpp"

namespace folivex::css::lex {
namespace {

// Gives a view of the caller's characters, not a copy, so the text must outlive the parser that
// reads it. The length comes from the string_view, so zero bytes inside the text count as input;
// SixteenBitSheet and NoHandlerAndAnyBytes depend on that.
std::span<const std::uint8_t> bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The names the recorder writes for the parse errors.
constexpr std::pair<ParseError, std::string_view> ERROR_NAMES[] = {
    {ParseError::UNEXPECTED_TOKEN, "UNEXPECTED_TOKEN"},
    {ParseError::CHARSET_RULE_DROPPED, "CHARSET_RULE_DROPPED"},
    {ParseError::IMPORT_RULE_DROPPED, "IMPORT_RULE_DROPPED"},
    {ParseError::MEDIA_RULE_DROPPED, "MEDIA_RULE_DROPPED"},
    {ParseError::FONT_FACE_RULE_DROPPED, "FONT_FACE_RULE_DROPPED"},
    {ParseError::PAGE_RULE_DROPPED, "PAGE_RULE_DROPPED"},
    {ParseError::RULESET_DROPPED, "RULESET_DROPPED"},
    {ParseError::IMPORT_WITHOUT_ADDRESS, "IMPORT_WITHOUT_ADDRESS"},
    {ParseError::MEDIA_QUERY_NOT_READ, "MEDIA_QUERY_NOT_READ"},
    {ParseError::PAGE_PSEUDO_NOT_NAME, "PAGE_PSEUDO_NOT_NAME"},
    {ParseError::PAGE_BLOCK_MISSING, "PAGE_BLOCK_MISSING"},
    {ParseError::UNEXPECTED_IN_MEDIA_BLOCK, "UNEXPECTED_IN_MEDIA_BLOCK"},
    {ParseError::FONT_FACE_BLOCK_MISSING, "FONT_FACE_BLOCK_MISSING"},
    {ParseError::DECLARATION_WITHOUT_COLON, "DECLARATION_WITHOUT_COLON"},
    {ParseError::TERM_NOT_READ, "TERM_NOT_READ"},
    {ParseError::OPERATOR_NOT_READ, "OPERATOR_NOT_READ"},
    {ParseError::DECLARATION_NOT_ENDED, "DECLARATION_NOT_ENDED"},
    {ParseError::EXPRESSION_TOO_DEEP, "EXPRESSION_TOO_DEEP"},
    {ParseError::FUNCTION_NOT_CLOSED, "FUNCTION_NOT_CLOSED"},
    {ParseError::FUNCTION_ARGUMENTS_FAILED, "FUNCTION_ARGUMENTS_FAILED"},
    {ParseError::VALUE_NOT_READ, "VALUE_NOT_READ"},
    {ParseError::RGB_NOT_READ, "RGB_NOT_READ"},
    {ParseError::DECLARATION_WITHOUT_NAME, "DECLARATION_WITHOUT_NAME"},
    {ParseError::COMPOUND_NOT_STARTED, "COMPOUND_NOT_STARTED"},
    {ParseError::CONDITION_NOT_READ, "CONDITION_NOT_READ"},
    {ParseError::NAME_EXPECTED, "NAME_EXPECTED"},
    {ParseError::PSEUDO_ARGUMENT_NOT_READ, "PSEUDO_ARGUMENT_NOT_READ"},
    {ParseError::ATTRIBUTE_CONDITION_NOT_READ, "ATTRIBUTE_CONDITION_NOT_READ"},
    {ParseError::AT_RULE_NOT_ENDED, "AT_RULE_NOT_ENDED"},
    {ParseError::CHARSET_NOT_STRING, "CHARSET_NOT_STRING"},
    {ParseError::CHARSET_NOT_ENDED, "CHARSET_NOT_ENDED"},
};

// Looks the error up by a linear search of ERROR_NAMES. A value with no entry comes out as
// "unnamed" and its number, so a new error without a name shows up as a readable mismatch in the
// expected strings.
std::string error_name(ParseError e) {
    for (const auto& [error, name] : ERROR_NAMES)
        if (error == e) return std::string(name);
    return "unnamed " + std::to_string(static_cast<std::uint32_t>(e));
}

// Writes every event as a short word (errors by name); starts and ends as "<k" and ">k".
struct Recorder : CssHandler {
    // One entry for each event, in the order the parser reports them. RefusingRecorder takes the
    // index of the newest entry as the number of the event, so a handler must add exactly one
    // entry per call.
    std::vector<std::string> out;
    // Returns 0, the answer that lets the parse go on, so that a handler can record its event and
    // answer in one expression. RefusingRecorder answers -1 where it wants to refuse.
    std::int32_t add(std::string s) {
        out.push_back(std::move(s));
        return 0;
    }
    static std::string n(std::uint32_t v) { return std::to_string(v); }
    // Leaves out the line and column, so the expected strings depend only on the kind of error.
    // RefusingRecorder writes the position as well.
    std::int32_t error(ParseError e, std::uint32_t, std::uint32_t) override { return add(error_name(e)); }
    // Kinds are written as numbers. In the expected strings 1 is an @import, 2 an @media and 3 its
    // block, 4 an @page, 5 a @font-face, 6 a ruleset, 7 its selector list, 9 one selector, 10 one
    // compound, 8 a declaration block and 11 one declaration.
    std::int32_t start(ConstructKind k) override { return add("<" + n(static_cast<std::uint32_t>(k))); }
    // The closing word is what tells a finished construct from a failed one. A function opens with
    // its "fn" word instead of "<12", but closes with ">12".
    std::int32_t end(ConstructKind k) override { return add(">" + n(static_cast<std::uint32_t>(k))); }
    std::int32_t charset(std::string_view t) override { return add("charset " + std::string(t)); }
    std::int32_t import_url(std::string_view t) override { return add("import " + std::string(t)); }
    // A query the screen applies ends in '+', another in '-'.
    std::int32_t import_medium(std::uint32_t c, std::string_view t, bool applies) override {
        // The text is kept as the sheet spells it, while the code does not depend on letter case:
        // "PRINT" gives "imedium 6 PRINT -". A medium the parser does not know, such as "foo",
        // gets code 0.
        return add("imedium " + n(c) + " " + std::string(t) + (applies ? " +" : " -"));
    }
    std::int32_t media_medium(std::uint32_t c, std::string_view t, bool applies) override {
        // A query that names no medium arrives with code 1, the same as "ALL", and an empty text.
        // That leaves two spaces in a row, as in "medium 1  +".
        return add("medium " + n(c) + " " + std::string(t) + (applies ? " +" : " -"));
    }
    std::int32_t page_selector(std::string_view a, std::string_view b) override {
        // The name before the colon may be empty: "@page :first" gives "page :first". A plain
        // "@page { }" reports no selector at all.
        return add("page " + std::string(a) + ":" + std::string(b));
    }
    // A compound that starts with '*' or directly with a condition still reports an element, with
    // empty text. The expected strings then hold "el " followed by the comma.
    std::int32_t element(std::string_view t) override { return add("el " + std::string(t)); }
    // In the expected strings m is 1 for a bare [title], 2 for '=', 3 for a class and 4 for '|='.
    // A class is thus reported as a condition on the attribute "class". The quoted value "x y"
    // comes with f as 1, the unquoted en with 0.
    std::int32_t attribute_condition(std::string_view a, std::uint32_t m, std::uint32_t f,
                                     std::string_view v) override {
        return add("attr " + std::string(a) + " " + n(m) + " " + n(f) + " " + std::string(v));
    }
    std::int32_t id_condition(std::string_view t) override { return add("id " + std::string(t)); }
    // The second text is the argument, as in "pseudo 7 lang fr". Without an argument it is empty,
    // and the word ends in a space that the expected strings must keep: "pseudo 2 link ".
    std::int32_t pseudo_condition(std::uint32_t c, std::string_view a, std::string_view b) override {
        return add("pseudo " + n(c) + " " + std::string(a) + " " + std::string(b));
    }
    // Written for '>' (11) and '+' (12). A descendant selector such as "div p" has no word here;
    // it shows as two compounds directly after each other.
    std::int32_t combinator(std::uint32_t c) override { return add("comb " + n(c)); }
    std::int32_t property(std::string_view t) override { return add("prop " + std::string(t)); }
    // s is 1 for a number without a sign, 22 after '+' and 23 after '-'; the digits themselves
    // carry no sign. For example "+1.5%" gives "num 22 3 2 1 5 1", with integer part 1 and
    // fraction 5, and "-1em" gives "num 23 4 3 1 0 0".
    std::int32_t number(std::uint32_t s, NumberKind k, std::uint32_t u, std::uint32_t i, std::uint32_t f,
                        std::uint32_t d) override {
        return add("num " + n(s) + " " + n(static_cast<std::uint32_t>(k)) + " " + n(u) + " " + n(i) + " " + n(f) + " " +
                   n(d));
    }
    // The value is written in decimal with red in the lowest byte, so "#f00" is 255 and "#0000ff"
    // is 255 * 65536 = 16711680.
    std::int32_t colour(std::uint32_t rgb) override { return add("colour " + n(rgb)); }
    std::int32_t string(std::string_view t) override { return add("str " + std::string(t)); }
    std::int32_t identifier(std::string_view t) override { return add("ident " + std::string(t)); }
    std::int32_t uri(std::string_view t) override { return add("uri " + std::string(t)); }
    // Both ends are written in decimal although the sheet gives them in hexadecimal: "u+0-7f"
    // becomes "range 0 127".
    std::int32_t unicode_range(std::uint32_t a, std::uint32_t b) override { return add("range " + n(a) + " " + n(b)); }
    // d is the nesting depth and starts at 0: "f(g(1))" writes "fn 0 1 f" and then "fn 1 1 g".
    std::int32_t function(std::uint32_t d, std::uint32_t s, std::string_view t) override {
        return add("fn " + n(d) + " " + n(s) + " " + std::string(t));
    }
    // Code 31 stands for '/' and 32 for ','. Values separated only by white space have no operator
    // word between them.
    std::int32_t operator_(std::uint32_t c) override { return add("op " + n(c)); }
    std::int32_t important() override { return add("important"); }
};

// Parses a whole sheet and joins the recorded words with ", ". The recorder is declared before the
// parser because the parser holds a pointer to it. A sheet that reports nothing gives an empty
// string, which the @supports and @namespace cases expect.
std::string events(std::string_view sheet) {
    Recorder r;
    CssParser p(bytes(sheet));
    p.handler = &r;
    parse_events(p);
    std::string all;
    for (const auto& e : r.out) all += (all.empty() ? "" : ", ") + e;
    return all;
}

// Does the same as events(), but enters the parser at declaration_block, so the text is read as
// the inside of a rule without braces and the words begin with "<8" instead of "<6".
std::string attribute_events(std::string_view style) {
    Recorder r;
    CssParser p(bytes(style));
    p.handler = &r;
    declaration_block(p);
    std::string all;
    for (const auto& e : r.out) all += (all.empty() ? "" : ", ") + e;
    return all;
}

TEST(CssParser, Sheets) {
    // A construct that fails has no closing word: for "p!x { }" the words end in RULESET_DROPPED
    // and no ">6" follows. In "p { x: f(1, 2 } q { }" the unclosed function takes the rest of the
    // sheet with it, so q has no events.
    struct {
        const char* sheet;
        const char* want;
    } cases[] = {
        {"p { color: red }", "<6, <7, <9, <10, el p, >10, >9, >7, <8, <11, prop color, ident red, >11, >8, >6"},
        {"a:link, a:visited { }",
         "<6, <7, <9, <10, el a, pseudo 2 link , >10, >9, <9, <10, el a, pseudo 3 visited , >10, >9, >7, <8, >8, >6"},
        {"div > p + em{}",
         "<6, <7, <9, <10, el div, >10, comb 11, <10, el p, >10, comb 12, <10, el em, >10, >9, >7, <8, >8, >6"},
        {"div p{}", "<6, <7, <9, <10, el div, >10, <10, el p, >10, >9, >7, <8, >8, >6"},
        {"[lang|=en]{}", "<6, <7, <9, <10, el , attr lang 4 0 en, >10, >9, >7, <8, >8, >6"},
        {"[title]{}", "<6, <7, <9, <10, el , attr title 1 0 , >10, >9, >7, <8, >8, >6"},
        {"*[title = \"x y\" ]{}", "<6, <7, <9, <10, el , attr title 2 1 x y, >10, >9, >7, <8, >8, >6"},
        {"*[ title]{}", "<6, <7, <9, <10, el , NAME_EXPECTED, RULESET_DROPPED"},
        {"p.a#b:lang(fr) {}",
         "<6, <7, <9, <10, el p, attr class 3 0 a, id b, pseudo 7 lang fr, >10, >9, >7, <8, >8, >6"},
        {"p.5 {}", "<6, <7, <9, <10, el p, attr class 3 0 5, >10, >9, >7, <8, >8, >6"},
        {"@media screen, print { }", "<2, medium 8 screen +, medium 6 print -, <3, >3, >2"},
        {"@import url(a.css) screen;", "<1, import a.css, imedium 8 screen +, >1"},
        {"@import 'b.css' foo, PRINT;", "<1, import b.css, imedium 0 foo -, imedium 6 PRINT -, >1"},
        {"@foo bar { x { } } p { }", "<6, <7, <9, <10, el p, >10, >9, >7, <8, >8, >6"},
        {"@page :first { margin: 1in }", "<4, page :first, <8, <11, prop margin, num 1 6 8 1 0 0, >11, >8, >4"},
        {"@page { }", "<4, <8, >8, >4"},
        {"@font-face { src: url(f.ttf) }", "<5, <8, <11, prop src, uri f.ttf, >11, >8, >5"},
        {"@charset \"latin1\";", "charset latin1"},
        {"@charset latin1;", "CHARSET_NOT_STRING, CHARSET_RULE_DROPPED"},
        {"p!x { }", "<6, <7, <9, <10, el p, CONDITION_NOT_READ, RULESET_DROPPED"},
        {"} p{}", "UNEXPECTED_TOKEN, <6, <7, <9, <10, el p, >10, >9, >7, <8, >8, >6"},
        {"<style> p { } </style>", "<6, <7, <9, <10, el p, >10, >9, >7, <8, >8, >6"},
        {"<!-- p{} -->", "<6, <7, <9, <10, el p, >10, >9, >7, <8, >8, >6"},
        {"p { x: f(1, 2 } q { }",
         "<6, <7, <9, <10, el p, >10, >9, >7, <8, <11, prop x, fn 0 1 f, num 1 1 0 1 0 0, op 32, num 1 1 0 2 0 0, "
         "FUNCTION_NOT_CLOSED, VALUE_NOT_READ, >8, >6"},
        {"@media print { @import 'x'; p{} }",
         "<2, medium 6 print -, <3, UNEXPECTED_IN_MEDIA_BLOCK, UNEXPECTED_IN_MEDIA_BLOCK, UNEXPECTED_IN_MEDIA_BLOCK, "
         "<6, "
         "<7, <9, <10, el p, >10, >9, >7, <8, >8, >6, >3, >2"},
        {"@media print { p { x: y } ",
         "<2, medium 6 print -, <3, <6, <7, <9, <10, el p, >10, >9, >7, <8, <11, prop x, "
         "ident y, >11, >8, >6, MEDIA_RULE_DROPPED"},
        {"@unknown { ", "AT_RULE_NOT_ENDED"},
        {"12", "UNEXPECTED_TOKEN"},
    };
    for (const auto& c : cases) EXPECT_EQ(events(c.sheet), c.want) << c.sheet;
}

// A rule whose selector or header the parser cannot read is dropped up to
// the end of its block (or an at-rule's ';'), and the rules after it are
// read as before; the events of the dropped rule stop where it failed.
TEST(CssParser, DropsOnlyTheRuleItCannotRead) {
    // The events of "q { x: y }", the rule that ends each sheet in the table. Finding them
    // complete after the failed rule proves that the parser resumed at the right place.
    constexpr std::string_view Q = "<6, <7, <9, <10, el q, >10, >9, >7, <8, <11, prop x, ident y, >11, >8, >6";
    struct {
        const char* sheet;
        // Words from constructs that opened before the failure stay in this string. An unknown
        // pseudo-element such as ::selection is no failure: it is reported with code 0 and its
        // rule is kept whole. "a ~ b }" inside @media stops at the brace, so the media block still
        // closes with ">3, >2".
        const char* dropped;  // the events before q's
    } cases[] = {
        {"a ~ b { x: y } q { x: y }", "<6, <7, <9, <10, el a, >10, COMPOUND_NOT_STARTED, RULESET_DROPPED"},
        {"a[href^=\"http\"] { x: y } q { x: y }",
         "<6, <7, <9, <10, el a, ATTRIBUTE_CONDITION_NOT_READ, RULESET_DROPPED"},
        {"li:not(:first-child) { x: { y } z } q { x: y }",
         "<6, <7, <9, <10, el li, PSEUDO_ARGUMENT_NOT_READ, RULESET_DROPPED"},
        {"p, a::selection, b { x: y } q { x: y }",
         "<6, <7, <9, <10, el p, >10, >9, <9, <10, el a, pseudo 0 selection , >10, >9, <9, <10, el b, >10, >9, >7, "
         "<8, <11, prop x, ident y, >11, >8, >6"},
        {"p:{ x: y } q { x: y }", "<6, <7, <9, <10, el p, NAME_EXPECTED, RULESET_DROPPED"},
        {"@media screen; q { x: y }", "<2, medium 8 screen +, MEDIA_QUERY_NOT_READ, MEDIA_RULE_DROPPED, >2"},
        {"@media screen { a ~ b { x: y } p { } } q { x: y }",
         "<2, medium 8 screen +, <3, <6, <7, <9, <10, el a, >10, COMPOUND_NOT_STARTED, RULESET_DROPPED, <6, <7, <9, "
         "<10, "
         "el p, >10, >9, >7, <8, "
         ">8, >6, >3, >2"},
        {"@media screen { a ~ b } q { x: y }",
         "<2, medium 8 screen +, <3, <6, <7, <9, <10, el a, >10, COMPOUND_NOT_STARTED, RULESET_DROPPED, >3, >2"},
        {"@import 'a.css' screen { } q { x: y }",
         "<1, import a.css, imedium 8 screen +, MEDIA_QUERY_NOT_READ, IMPORT_RULE_DROPPED"},
        {"@page :1 { x: y } q { x: y }", "<4, PAGE_PSEUDO_NOT_NAME, PAGE_RULE_DROPPED"},
        {"@charset latin1; q { x: y }", "CHARSET_NOT_STRING, CHARSET_RULE_DROPPED"},
        {"@font-face x { y: z } q { x: y }", "<5, FONT_FACE_BLOCK_MISSING, FONT_FACE_RULE_DROPPED"},
        {"@supports (display: grid) { p { x: y } } q { x: y }", ""},
        {"@namespace svg url(http://www.w3.org/2000/svg); q { x: y }", ""},
    };
    for (const auto& c : cases) {
        // The separator is added only when something was reported before q; a rule skipped without
        // any event has an empty string here.
        const std::string want = std::string(c.dropped) + (*c.dropped ? ", " : "") + std::string(Q);
        EXPECT_EQ(events(c.sheet), want) << c.sheet;
    }
    // Pseudo-elements in either notation.
    EXPECT_EQ(events("div::after, p:before { }"),
              "<6, <7, <9, <10, el div, pseudo 104 after , >10, >9, <9, <10, el p, pseudo 103 before , >10, >9, >7, "
              "<8, >8, >6");
    // An unnamed element comes first here too, as with "[title]": the compound opens with "el "
    // before its pseudo-class.
    EXPECT_EQ(events(":root { }"), "<6, <7, <9, <10, el , pseudo 8 root , >10, >9, >7, <8, >8, >6");
}

// The rules in a media block are reported between "<3" and ">3" even when the query does not
// apply: the print block here ends in '-' and its ruleset still arrives in full. Acting on the
// flag is left to the handler.
TEST(CssParser, MediaBlockHoldsRulesets) {
    EXPECT_EQ(events("p { color: red; } @media print { p { x: y } } q { }"),
              "<6, <7, <9, <10, el p, >10, >9, >7, <8, <11, prop color, ident red, >11, >8, >6, "
              "<2, medium 6 print -, <3, <6, <7, <9, <10, el p, >10, >9, >7, <8, <11, prop x, ident y, >11, >8, >6, "
              ">3, >2, <6, <7, <9, <10, el q, >10, >9, >7, <8, >8, >6");
}

// Each query of a media list is decided as a desktop browser decides it
// for a 1280-pixel-wide window (what Chromium applies there); a query it
// cannot decide is not applied, and the list goes on.
TEST(CssParser, MediaQueriesAreDecidedForADesktopScreen) {
    // The em and rem rows work out at 16 pixels each: 50em is 800 and 100em is 1600, so 1280 lies
    // between them and the query applies, while 60rem is 960 and the window is too wide. The
    // limits are inclusive: max-width 1280px applies and min-width 1281px does not.
    struct {
        const char* list;
        const char* queries;
    } cases[] = {
        {"screen", "medium 8 screen +"},
        {"ALL", "medium 1 ALL +"},
        {"print, handheld, speech", "medium 6 print -, medium 5 handheld -, medium 0 speech -"},
        {"only screen", "medium 8 screen +"},
        {"not print", "medium 6 print +"},
        {"not screen", "medium 8 screen -"},
        {"screen and (min-width: 800px)", "medium 8 screen +"},
        {"screen and (max-width: 700px)", "medium 8 screen -"},
        {"(max-width: 1280px)", "medium 1  +"},
        {"(min-width:1281px)", "medium 1  -"},
        {"(min-width: 50em) and (max-width: 100em)", "medium 1  +"},
        {"(max-width: 60rem)", "medium 1  -"},
        {"(min-width: 0)", "medium 1  +"},
        {"only screen and (min-device-pixel-ratio: 2)", "medium 8 screen -"},
        {"not screen and (orientation: portrait)", "medium 8 screen -"},
        {"(prefers-color-scheme: dark), print", "medium 1  -, medium 6 print -"},
        {"screen and(min-width: 100px)", "medium 8 screen +"},
        {"(width >= 600px), screen", "medium 1  -, medium 8 screen +"},
        {"screen print", "medium 8 screen -"},
        {"", "medium 1  +"},
    };
    for (const auto& c : cases) {
        const std::string sheet = std::string("@media ") + c.list + " { }";
        // Each query gives one medium word, also the empty list, which counts as one query that
        // applies. The block's "<3, >3" follows whatever the answers were.
        EXPECT_EQ(events(sheet), std::string("<2, ") + c.queries + ", <3, >3, >2") << sheet;
    }
    // An @import's list is read alike.
    EXPECT_EQ(events("@import 'a.css' screen and (max-width: 600px), print and (color);"),
              "<1, import a.css, imedium 8 screen -, imedium 6 print -, >1");
}

TEST(CssParser, Values) {
    // Short hash colours double each digit: "#abc" is aa, bb, cc, or 170 + 187 * 256 + 204 * 65536
    // = 13417386. In rgb(), 300 is cut to 255 and 50% becomes 128, so "rgb(100%, 0, 50%)" is 255 +
    // 128 * 65536 = 8388863. A declaration that fails lacks its ">11", sometimes with no error
    // word, as in "color red;", and reading goes on after the ';'.
    struct {
        const char* style;
        const char* want;
    } cases[] = {
        {"color: #f00;", "<8, <11, prop color, colour 255, >11, >8"},
        // The last declaration of an attribute meets the end of the input inside its value.
        {"color: #f00", "<8, <11, prop color, colour 255, VALUE_NOT_READ, >8"},
        {"color: #0000ff !important;", "<8, <11, prop color, colour 16711680, important, >11, >8"},
        {"color: #abc}", "<8, <11, prop color, colour 13417386, >11, >8"},
        {"color: #abcd; x: y;", "<8, <11, prop color, TERM_NOT_READ, <11, prop x, ident y, >11, >8"},
        {"color: rgb(100%, 0, 50%);", "<8, <11, prop color, colour 8388863, >11, >8"},
        {"color: rgb(300,0,0);", "<8, <11, prop color, colour 255, >11, >8"},
        {"color: rgb(10px,0,0)", "<8, <11, prop color, RGB_NOT_READ, VALUE_NOT_READ, >8"},
        {"margin: -1em;", "<8, <11, prop margin, num 23 4 3 1 0 0, >11, >8"},
        {"margin: +1.5% 2;", "<8, <11, prop margin, num 22 3 2 1 5 1, num 1 1 0 2 0 0, >11, >8"},
        {"font: 12px/1.5 'a b', serif;",
         "<8, <11, prop font, num 1 6 5 12 0 0, op 31, num 1 1 0 1 5 1, str a b, op 32, ident serif, >11, >8"},
        {"color red; font-size: 12pt;", "<8, <11, prop color, <11, prop font-size, num 1 6 9 12 0 0, >11, >8"},
        {"x: a = b; y: c;", "<8, <11, prop x, ident a, OPERATOR_NOT_READ, <11, prop y, ident c, >11, >8"},
        {"x: f(g(1)) y;", "<8, <11, prop x, fn 0 1 f, fn 1 1 g, num 1 1 0 1 0 0, >12, >12, ident y, >11, >8"},
        {"x: u+0-7f;", "<8, <11, prop x, range 0 127, >11, >8"},
        {"x: a !important b; y: c;", "<8, <11, prop x, ident a, <11, prop y, ident c, >11, >8"},
        {"1: a; y: c;", "<8, <11, prop y, ident c, >11, >8"},
        {"x", "<8, <11, prop x, DECLARATION_WITHOUT_COLON, >8"},
        {"x: a b", "<8, <11, prop x, ident a, ident b, VALUE_NOT_READ, >8"},
    };
    for (const auto& c : cases) EXPECT_EQ(attribute_events(c.style), c.want) << c.style;
}

// A recorder that also writes where errors are and refuses its n-th event.
struct RefusingRecorder : Recorder {
    // Counted from 0. With -1 nothing is refused, because answer() runs after an entry was added
    // and the newest index is then at least 0.
    int refuse_at = -1;
    // Must be called after the event was recorded: it compares the index of the newest entry with
    // refuse_at. With refuse_at 0 the first event leaves one entry, 1 - 1 equals 0, and the answer
    // is -1. The refused event itself therefore stays in the list.
    std::int32_t answer() { return static_cast<int>(out.size()) - 1 == refuse_at ? -1 : 0; }
    // Adds its own word instead of calling Recorder::error, since the position has to be part of
    // the one entry. Two parsers that report the same error at different places then differ.
    std::int32_t error(ParseError e, std::uint32_t line, std::uint32_t column) override {
        add(error_name(e) + "@" + n(line) + ":" + n(column));
        return answer();
    }
    // The comma operator fixes the order: the base class records first and its 0 is thrown away,
    // then answer() gives the result. The overrides below work the same way.
    std::int32_t start(ConstructKind k) override { return Recorder::start(k), answer(); }
    std::int32_t end(ConstructKind k) override { return Recorder::end(k), answer(); }
    std::int32_t property(std::string_view t) override { return Recorder::property(t), answer(); }
    std::int32_t number(std::uint32_t s, NumberKind k, std::uint32_t u, std::uint32_t i, std::uint32_t f,
                        std::uint32_t d) override {
        return Recorder::number(s, k, u, i, f, d), answer();
    }
    std::int32_t colour(std::uint32_t rgb) override { return Recorder::colour(rgb), answer(); }
    std::int32_t string(std::string_view t) override { return Recorder::string(t), answer(); }
    std::int32_t identifier(std::string_view t) override { return Recorder::identifier(t), answer(); }
    std::int32_t operator_(std::uint32_t c) override { return Recorder::operator_(c), answer(); }
    std::int32_t important() override { return Recorder::important(), answer(); }
};

// Style attributes in the forms the direct path reads, and texts near them
// that it leaves to the general parser from some declaration on.
constexpr const char* ODD_STYLES[] = {
    // one hash colour, the form most repeated
    "color:#abcdef",
    "color:#ABC;",
    "background-color:#00ff7f",
    "border-top-color:#123;",
    "x:#fff",
    "color:#abcd",
    "color:#abcde;",
    "color:#ggg",
    "color:#abc;;",
    "color: #abc",
    "color:#",
    "color:#abc}",
    "color:# abc",
    "color:#abc#def",
    "color:#ab\\63",
    "color:#abc\xc3\xa9",
    // names: letter case, escapes, bytes past ASCII, odd starts
    "Color:#abc",
    "COLOR:RED",
    "col\\6fr:red",
    "colo\xc3\xa9:red",
    "-x:#abc",
    "-moz-border:1px",
    "_x:1",
    "1: a; y: c;",
    ":#abc",
    "url:#abc",
    "u:#abc;",
    "u+0-7f:1",
    "color red; font-size: 12pt;",
    "x",
    "x;y:1",
    "color :red",
    "color\t:\nred",
    "f(x):1;y:2",
    // numbers: missing units, signs, fractions, exponents, long digit runs
    "margin:5",
    "margin:0",
    "margin:-5px",
    "margin:- 5px",
    "margin:-.5em",
    "margin:+3%",
    "margin:+x",
    "margin:-rgb(1,2,3)",
    "width:1.5",
    "width:.5",
    "width:5.",
    "width:.",
    "width:5.px",
    "font-size:1e3px",
    "width:1.5e2",
    "width:1E3",
    "width:123456789px",
    "width:1234567890px",
    "width:12345678901px",
    "width:0.123456789",
    "width:0.1234567890",
    "width:5PX",
    "width:5Px;height:2Em",
    "width:5xyz",
    "width:5px2",
    "width:5p\\78",
    "width:5\xc3\xa9",
    "width:5px-2px",
    "width:1-2",
    "width:1.2.3",
    "width:5%x",
    "width:5_",
    "margin:1px 2px 3px 4px",
    "margin:1 2 3 4 5 6 7 8",
    "margin:1 2 3 4 5 6 7 8 9",
    "z-index:-1",
    "line-height:1.5;font-size:.8em",
    "width:50%;height:12pt;margin:1in 2cm 3mm 4pc",
    "x:10deg 1rad 5grad 3ms 2s 4hz 5khz 2rem 3ex",
    // keywords, strings, operators
    "display:none",
    "display:NONE;float:Left",
    "font-family:'Times New Roman', serif",
    "font-family:\"a\\\"b\"",
    "font-family:'abc",
    "font-family:\"a;b\";color:red",
    "font-family:'caf\xc3\xa9'",
    "font:12px/1.5 'a b', serif;",
    "font:bold 12px/1.5 Arial,Helvetica",
    "x:a,;y:b",
    "x:/*c*/red",
    "x:red/*c*/",
    "/*c*/color:red",
    "color:red;/*c*/",
    "x:a/b",
    "x:a = b; y: c;",
    "x:a)b",
    "x:(a)",
    "background:url(x.png) #fff",
    "list-style:url('a') inside",
    "x:u+0-7f",
    "x:u",
    "x:f(g(1)) y;",
    "x:attr(title)",
    // rgb()
    "color:rgb(1,2,3)",
    "color:RGB( 10% , 50% ,100% )",
    "color:rgb(300,0,0)",
    "color:rgb(1.5,2.7,3)",
    "color:rgb(10px,0,0)",
    "color:rgb(1,2)",
    "color:rgb(1,2,3",
    "color:rgb(1 2 3)",
    "color:rgb(-1,2,3)",
    "color:rgb(1,2,3)x",
    "color:rgb(1,/**/2,3)",
    "color:rgb(50.5%,1,2)",
    "color:rgb(1,2,3) !important",
    // !important
    "color:red!important",
    "color:red ! important;",
    "color:red !IMPORTANT",
    "color:red !important;",
    "color:red !importantx;",
    "color:red !imp;",
    "color:red !important x;y:z",
    "color:red !important}",
    "color:#abc!important",
    "color:red !",
    "color:!important;x:1",
    "margin:1px 2px!important;padding:3px",
    // bad values after good ones, blocks and ends
    "color:#abcd;margin:1px",
    "margin:1px;color:#ggg;padding:2px",
    "width:5px;height:auto;x:f(1);y:2",
    "color:red}margin:1px",
    "color:red;}",
    "}",
    "",
    " ",
    ";",
    ";;color:red;;",
    "  color : red  ",
    "color:",
    "color: ;x:1",
    "color:red\n",
    "color:red;\nmargin:1px\n ",
    "color:red;\r\nmargin:\r\n1px 2px  ",
    "<!--color:red-->",
    "color:red;<!--x:1",
    "a:1;b:2;c:3;d:4;e:5;f:6;g:7;h:8",
    "padding-left:3px;border-left:3px solid #005ccd;font-size:13px;background:#04cb4b",
    "margin-left:12px;color:#a0b1c2",
    "font-size:8.00px;color:#000000;font-weight:100",
};

// Every text of ODD_STYLES gives the same events through style_attribute_block
// as through declaration_block, with any one of its events refused.
TEST(CssParser, StyleAttributeGivesTheEventsOfTheGeneralParser) {
    for (const char* style : ODD_STYLES) {
        // The first pass, with -1, compares the undisturbed events. The later passes move the
        // refusal forward by one event each, up to index 47, to compare how both parsers behave
        // after a handler says no.
        for (int refuse = -1; refuse < 48; ++refuse) {
            std::vector<std::string> got[2];
            // Pass 0 takes the general parser as the reference and pass 1 the direct path. Both
            // get a fresh recorder and a fresh parser, so no reading position or event count
            // carries over.
            for (int fast = 0; fast < 2; ++fast) {
                RefusingRecorder r;
                r.refuse_at = refuse;
                CssParser p(bytes(style));
                p.handler = &r;
                // The conditional only chooses which function runs, and its result is not used.
                // The comparison rests on the recorded words, which include the error positions.
                fast ? style_attribute_block(p) : declaration_block(p);
                got[fast] = r.out;
            }
            EXPECT_EQ(got[1], got[0]) << style << " refused at " << refuse;
            // Once the list is no longer than the index, no event had that number and higher
            // indexes would only repeat the undisturbed run. With five events the loop stops after
            // refuse = 5. The cast to int matters: compared as unsigned, -1 would become the
            // largest value and end the loop on its first pass.
            if (static_cast<int>(got[0].size()) <= refuse) break;
        }
    }
}

TEST(CssParser, FunctionsNestSixteenDeep) {
    std::string deep = "x: ";
    // Twenty calls are opened and none is closed, which is more than the sixteen levels the parser
    // accepts.
    for (int i = 0; i < 20; ++i) deep += "f(";
    const std::string got = attribute_events(deep);
    // Depth counts from 0, so the sixteenth function is "fn 15". The error has to follow it
    // directly, and the next check makes sure that no seventeenth function was reported.
    EXPECT_NE(got.find("fn 15 1 f, EXPRESSION_TOO_DEEP"), std::string::npos) << got;
    EXPECT_EQ(got.find("fn 16"), std::string::npos) << got;
}

TEST(CssParser, SixteenBitSheet) {
    const std::string text = "p{}";
    // The bytes FF FE are the byte order mark of little-endian UTF-16.
    std::string wide = "\xFF\xFE";
    // Each ASCII character becomes its own byte followed by a zero byte. The zero is appended as a
    // char, because a string literal "\0" would append nothing. The events must equal those of the
    // plain "p{}".
    for (char c : text) wide += c, wide += '\0';
    EXPECT_EQ(events(wide), "<6, <7, <9, <10, el p, >10, >9, >7, <8, >8, >6");
}

// The handler of this parser is left unset on purpose: the parse has to run to its end without
// one. The second parse reads the same bytes with a recorder attached.
TEST(CssParser, NoHandlerAndAnyBytes) {
    std::string src;
    // Puts every byte value once before a piece that opens a rule, a function and a media block
    // and closes none of them. That makes 256 * 14 = 3584 bytes, starting with a zero byte.
    for (int i = 0; i < 256; ++i) src += static_cast<char>(i), src += "p{x:f(@media{";
    CssParser p(bytes(src));
    parse_events(p);
    EXPECT_FALSE(events(src).empty());
}

}  // namespace
}  // namespace folivex::css::lex

namespace folivex::css::lex {
namespace {

// Sheets shipped by Debian packages: the CSS 2 ones parse whole; in the
// others each ruleset with a selector the parser cannot read fails alone
// (RULESET_DROPPED) and the parse goes on to the sheet's end.
TEST(CssParser, DebianSheets) {
    struct {
        const char* path;
        // True when no ruleset of the sheet is dropped. It is checked in both directions: a sheet
        // marked false must have at least one dropped ruleset.
        bool whole;
    } sheets[] = {
        {"/usr/share/doc/python3/_static/basic.css", false},   {"/usr/share/doc/python3/_static/nature.css", true},
        {"/usr/share/doc/python3/_static/pygments.css", true}, {"/usr/share/doc/nodejs/api/assets/style.css", false},
        {"/usr/share/gitweb/static/gitweb.css", true},
    };
    for (const auto& sheet : sheets) {
        std::ifstream f(sheet.path, std::ios::binary);
        if (!f) {
            // A sheet that is not installed counts as a failure, not as a skipped case, and the
            // message names the package to install. The other sheets are still checked.
            ADD_FAILURE() << sheet.path << " is missing: install the package " << testsupport::package_of(sheet.path);
            continue;
        }
        // The empty braces make the end-of-stream iterator, and the braces around both arguments
        // keep the line from being read as a function declaration.
        const std::string text{std::istreambuf_iterator<char>(f), {}};
        const std::string got = events(text);
        std::size_t starts = 0, ends = 0;
        // The comma belongs to the search text because more words always follow an opened ruleset.
        // The closing ">6" is searched without one, since it may be the last word of the sheet.
        for (std::size_t at = 0; (at = got.find("<6,", at)) != std::string::npos; ++at) ++starts;
        for (std::size_t at = 0; (at = got.find(">6", at)) != std::string::npos; ++at) ++ends;
        std::size_t failed = 0;
        for (std::size_t at = 0; (at = got.find("RULESET_DROPPED", at)) != std::string::npos; ++at) ++failed;
        EXPECT_GT(ends, 0u) << sheet.path;
        // Every ruleset that was opened must either close or be reported as dropped. A difference
        // means that one vanished without a word or that an error came without its ruleset.
        EXPECT_EQ(starts, ends + failed) << sheet.path;
        EXPECT_EQ(failed == 0, sheet.whole) << sheet.path;
        EXPECT_TRUE(got.ends_with(">6") || got.ends_with(">2")) << sheet.path;  // the last rule is read
    }
}

}  // namespace
}  // namespace folivex::css::lex
