// The HTML parse as a whole: tokenizer, tree builder and references, each
// case a page and the body tree it gives.
#include <gtest/gtest.h>

#include <string>

#include "engine/html/document.hpp"
#include "engine/html/tokenizer.hpp"
#include "tests/engine/html/dump.hpp"

namespace folivex::html {
namespace {

using test::body;
using test::dump;

std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

HtmlDocument parse(std::string_view page) {
    auto r = parse_document(bytes_of(page));
    if (!r) ADD_FAILURE() << "parse failed: " << r.error().message();
    return r ? std::move(*r) : HtmlDocument();
}

struct Case {
    const char* name;
    std::string page;
    std::string body;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class BodyTree : public testing::TestWithParam<Case> {};

TEST_P(BodyTree, Gives) {
    const HtmlDocument doc = parse(GetParam().page);
    EXPECT_EQ(body(doc), GetParam().body) << GetParam().page;
}

INSTANTIATE_TEST_SUITE_P(
    Tokenizer, BodyTree,
    testing::Values(
        Case{"tag_after_text", "a<b", R"("a" b())"}, Case{"lt_and_space_is_text", "a < b", R"("a " "< b")"},
        Case{"lt_at_end", "x<", R"("x" "<")"}, Case{"doctype_makes_nothing", "<!DOCTYPE html>text", R"("text")"},
        Case{"comment_ends_at_dashes_and_gt", "<!-- a -- b -->c", R"("c")"},
        Case{"comment_many_dashes", "<!-- a ---->c", R"("c")"},
        Case{"opener_dashes_do_not_end", "<!-->x-->y", R"("y")"},
        Case{"unterminated_comment_ends_at_first_gt", "<!-- a > b", R"(" b")"},
        Case{"unterminated_comment_without_gt", "<!-- a b", ""},
        Case{"crlf_after_start_tag_skipped", "<p>\r\nline", R"(p("line"))"},
        Case{"lf_kept_inside_pre", "<pre>\na\n<b>c</b></pre>", R"(pre("a\x0A" b("c")))"},
        Case{"lf_after_start_tag_in_pre", "<pre><b>\nc", R"(pre(b("\x0Ac")))"},
        Case{"lf_before_end_tag_kept", "<p>x\n</p>", R"(p("x\x0A"))"},
        Case{"lf_before_end_tag_in_pre_kept", "<pre>$ <b>ls\n</b>a.txt</pre>", R"(pre("$ " b("ls\x0A") "a.txt"))"},
        Case{"lf_before_start_tag_kept", "<p>x\n<b>y", R"(p("x\x0A" b("y")))"},
        Case{"cr_alone_is_lf", "<p>x\r</p>y\rz", R"(p("x\x0A") "y\x0Az")"},
        Case{"nul_dropped", std::string("a\0b", 3), R"("ab")"},
        Case{"script_text_detached", "<script>if (a<b) x();</script>y", R"("y")"},
        Case{"self_closed_script_runs_to_its_end_tag", "<script src=a.js />x<p>y</script>z", R"("z")"},
        Case{"self_closed_title_runs_to_its_end_tag", "<title/>t<b>u</title>z", R"("z")"},
        Case{"four_byte_utf8_is_one_character", "<p>a\xF0\x9F\x98\x80", R"(p("a" {U+1F600}))"},
        Case{"surrogate_pair_of_a_utf16_page", std::string("\xFF\xFEx\0\x3D\xD8\x00\xDE", 8), R"("x" {U+1F600})"},
        Case{"lone_surrogates_stay_as_they_are", std::string("\xFF\xFE\x3D\xD8x\0\x00\xDE", 8),
             R"("" {U+D83D} "x" {U+DE00})"},
        Case{"textarea_reads_references", "<textarea>&lt;b&gt;</textarea>", R"("<b>")"},
        Case{"xmp_keeps_references", "<xmp>&amp;</xmp>", R"(xmp("&amp;"))"},
        Case{"raw_foreign_end_tag_is_text", "<xmp>a</b c=\"d</xmp>e", R"(xmp("a</b c=\x22d") "e")"},
        Case{"unquoted_value_with_slash", "<a href=x/y>", R"(a[href=x/y]())"},
        Case{"quoted_value_loses_lf", "<a title=\"a\nb\r\nc\">", R"(a[title=abc]())"},
        Case{"single_quotes", "<a title='x\"y'>", R"(a[title=x"y]())"},
        Case{"slash_drops_attribute", "<img / src=a>x", R"(img() "x")"},
        Case{"value_at_end_of_input", "<a href=xyz", R"(a[href=xyz]())"}, Case{"tag_without_gt", "<b", R"(b())"},
        Case{"unknown_attribute_keeps_name", "<b X-Foo=1 x-foo>", R"(b[X-Foo=1 x-foo=]())"},
        Case{"attribute_without_value_then_gt", "<b nowrap>", R"(b[nowrap=]())"},
        Case{"empty_value_at_gt", "<b title=>", R"(b[title=]())"},
        Case{"end_tag_attributes_dropped", "<b>x</b title=y>z", R"(b("x") "z")"},
        Case{"latin1_value_as_utf8", "<b title=\xE9>", "b[title=\xC3\xA9]()"},
        Case{"question_mark_tag", "<?xml version=1?>x", R"("x")"}));

INSTANTIATE_TEST_SUITE_P(
    Tree, BodyTree,
    testing::Values(
        Case{"paragraphs_are_siblings", "<p>a<p>b", R"(p("a") p("b"))"},
        Case{"inline_reopened_around_next_paragraph", "<p><b>a<p>b", R"(p(b("a")) b(p("b")))"},
        Case{"list_item_closes_list_item", "<li>a<li>b", R"(li("a") li("b"))"},
        Case{"nested_list_item_stays", "<li>a<ul><li>b", R"(li("a" ul(li("b"))))"},
        Case{"div_inside_heading", "<h1><div>x</div></h1>", R"(h1(div("x")))"},
        Case{"heading_closes_heading", "<h1>a<h2>b", R"(h1("a") h2("b"))"},
        Case{"hr_has_no_children", "<hr>x", R"(hr() "x")"}, Case{"self_closing_p", "<p/>x", R"(p() "x")"},
        Case{"self_closing_b", "<b/>x", R"(b() "x")"},
        Case{"implied_tbody", "<table><tr><td>a", R"(table(tbody(tr(td("a")))))"},
        Case{"implied_tr", "<table><td>a", R"(table(tbody(tr(td("a")))))"},
        Case{"td_closes_td", "<table><tr><td>a<td>b", R"(table(tbody(tr(td("a") td("b")))))"},
        Case{"text_before_first_cell_beside_table", "<table>x<tr><td>a", R"(table(tbody(tr(td("a")))) "x")"},
        Case{"nested_table", "<table><tr><td><table><tr><td>i</table>o</td></tr><tr><td>z</table>",
             R"(table(tbody(tr(td(table(tbody(tr(td("i")))) "o")) tr(td("z")))))"},
        Case{"table_in_table_gives_up_first", "<table><tr><td>a</td></tr><table><tr><td>b",
             R"(table(tbody(tr(td("a")))) table(tbody(tr(td("b")))))"},
        Case{"thead_then_rows", "<table><thead><tr><th>h</thead><tr><td>d",
             R"(table(thead(tr(th("h"))) tbody(tr(td("d")))))"},
        Case{"caption", "<table><caption>c</caption><tr><td>d", R"(table(caption("c") tbody(tr(td("d")))))"},
        Case{"colgroup_and_cols", "<table><colgroup><col><col></colgroup><col>",
             R"(table(colgroup(col() col()) col()))"},
        Case{"table_parts_outside_table_dropped", "<td>a<tr>b<caption>c", R"("a" "b" "c")"},
        Case{"noframes_text_detached", "<noframes><p>x</noframes>", R"(p())"},
        Case{"comment_element_text_detached", "<comment>x</comment>y", R"("y")"},
        Case{"misnested_inline", "<b>1<i>2</b>3</i>", R"(b("1") i(b("2") "3"))"},
        Case{"end_tag_outside_cell_ignored", "<b><table><tr><td>x</b>y", R"(b(table(tbody(tr(td("x" "y"))))))"},
        Case{"second_a_closes_first", "<a href=1>x<a href=2>y", R"(a[href=1]("x") a[href=2]("y"))"},
        Case{"option_closes_option", "<select><option>a<option>b</select>c", R"(select(option("a") option("b")) "c")"},
        Case{"p_end_tag_reopens_inline", "<p><b>a</p>b", R"(p(b("a")) b("b"))"},
        Case{"br_and_img_are_leaves", "<br>a<img src=x>b", R"(br() "a" img[src=x]() "b")"},
        Case{"address_closed_by_li", "<li><address>a<li>b", R"(li(address("a")) li("b"))"}));

// A block that closes the one the insertion point is in, and the closing of
// the element the insertion point is, skip the walk up the chain when the
// block's parent settles it. Each row is a place where that parent, or
// something open inside the block, changes the answer: the paragraph's
// parent is closed as well (an item, a definition), is not a block (an
// inline element, a select, an option), or the block holds an open inline element.
INSTANTIATE_TEST_SUITE_P(
    ClosingTheCurrentBlock, BodyTree,
    testing::Values(
        Case{"items_of_nested_lists", "<ul><li>a<ul><li>b<li>c</ul><li>d",
             R"(ul(li("a" ul(li("b") li("c"))) li("d")))"},
        Case{"paragraphs_in_a_division", "<div><p>a<p>b</div>c", R"(div(p("a") p("b")) "c")"},
        Case{"paragraphs_in_a_cell", "<table><tr><td><p>a<p>b<td>c", R"(table(tbody(tr(td(p("a") p("b")) td("c")))))"},
        Case{"paragraphs_in_a_caption", "<table><caption><p>a<p>b</caption><tr><td>c",
             R"(table(caption(p("a") p("b")) tbody(tr(td("c")))))"},
        Case{"paragraphs_in_a_template", "<template><p>a<p>b</template>c", R"(template(p("a") p("b")) "c")"},
        Case{"paragraph_after_a_term", "<dl><dt>a<p>b<p>c", R"(dl(dt("a") p("b") p("c")))"},
        Case{"term_closes_a_paragraph_and_its_definition", "<dl><dd><p>a<dt>b", R"(dl(dd(p("a")) dt("b")))"},
        Case{"item_closes_a_paragraph_and_its_item", "<ul><li><p>a<li>b", R"(ul(li(p("a")) li("b")))"},
        Case{"heading_in_a_division", "<div><h1>a<h2>b", R"(div(h1("a") h2("b")))"},
        Case{"paragraphs_in_an_inline_element", "<b><p>a<p>b", R"(b(p("a") p("b")))"},
        Case{"paragraphs_in_an_option", "<select><option><p>a<p>b</select>c",
             R"(select(option(p("a"))) p(select(option("b")) "c"))"},
        Case{"item_closes_a_paragraph_in_a_select_and_its_item", "<ul><li><select><p>a<li>b",
             R"(ul(li(select(p("a"))) li("b")))"},
        Case{"heading_after_a_rule_in_an_inline_element_of_a_heading", "<h1><b><hr>a<h2>c",
             R"(h1(b(hr() "a")) b(h2("c")))"},
        Case{"paragraphs_in_a_select", "<select><p>a<p>b</select>c", R"(select(p("a")) p(select("b") "c"))"},
        Case{"paragraph_with_an_open_inline_element", "<p>a<i>b<p>c", R"(p("a" i("b")) i(p("c")))"},
        Case{"item_with_an_open_link", "<ul><li><a href=x>a<li>b", R"(ul(li(a[href=x]("a")) a[href=x](li("b"))))"},
        Case{"rule_in_a_paragraph", "<p>a<hr>b", R"(p("a") hr() "b")"},
        Case{"rule_in_an_inline_element", "<b><hr>a</b>c", R"(b(hr() "a") "c")"},
        Case{"rule_in_a_cell", "<table><tr><td>a<hr>b<td>c", R"(table(tbody(tr(td("a" hr() "b") td("c")))))"},
        Case{"division_closed_in_an_inline_element", "<b><div>a</div>c</b>d", R"(b(div("a") "c") "d")"},
        Case{"division_closed_in_a_division", "<div><div>a</div>b</div>c", R"(div(div("a") "b") "c")"},
        Case{"division_closed_in_a_select", "<select><div>a</div>b</select>c", R"(select(div("a") "b") "c")"}));

// Later HTML's sections and groupings are blocks as div is, with their
// attributes; an id on a tag that makes no element keeps its place in an
// element of no name ("?").
INSTANTIATE_TEST_SUITE_P(
    Sections, BodyTree,
    testing::Values(
        Case{"section_closes_open_p", "<p>a<section>b</section>c", R"(p("a") section("b") "c")"},
        Case{"every_later_block_closes_p",
             "<p>1<article>2<p>3<aside>4<p>5<details>6<p>7<dialog>8<p>9<figcaption>a<p>b<figure>c<p>d<footer>e"
             "<p>f<header>g<p>h<hgroup>i<p>j<main>k<p>l<nav>m<p>n<search>o<p>p<summary>q",
             R"(p("1") article("2" p("3") aside("4" p("5") details("6" p("7") dialog("8" p("9") figcaption("a" )"
             R"(p("b") figure("c" p("d") footer("e" p("f") header("g" p("h") hgroup("i" p("j") main("k" p("l") )"
             R"(nav("m" p("n") search("o" p("p") summary("q"))))))))))))))"},
        Case{"blocks_nest_and_close", "<header><nav>x</nav></header><main><article><h1>t</h1><p>p</article></main>z",
             R"(header(nav("x")) main(article(h1("t") p("p"))) "z")"},
        Case{"end_tag_closes_open_p_inside", "<section><p>a</section>b", R"(section(p("a")) "b")"},
        Case{"attributes_are_kept", "<section id=s class=c style='color:red'>x",
             R"(section[id=s class=c style=color:red]("x"))"},
        Case{"id_of_a_tag_making_no_element", "<form id=f name=n>x</form>", R"(?[id=f]() "x")"},
        Case{"no_id_no_element", "<form name=n>x</form>", R"("x")"},
        Case{"id_of_script_makes_none", "<script id=s>x</script>y", R"("y")"}));

// Inline svg and math: "/>" closes any element there, their elements make
// no nodes, and the text of a title, description, style, script or
// annotation is not page text. The content ends at the root's end tag or
// where HTML markup shows it went on.
INSTANTIATE_TEST_SUITE_P(
    Foreign, BodyTree,
    testing::Values(Case{"self_closed_title_and_path", "a<svg><title/><path/></svg>b", R"("a" svg() "b")"},
                    Case{"root_attributes_kept", "<svg class=icon viewBox='0 0 8 8'><path d='M0'/></svg>",
                         R"(svg[class=icon viewBox=0 0 8 8]())"},
                    Case{"hidden_texts",
                         "<svg><title>T<tspan/>U</title><desc>D</desc><style>.a{}</style><script>s<x>y</x></script>"
                         "<text>label</text></svg>z",
                         R"(svg("label") "z")"},
                    Case{"nested_svg_closes_inner_first", "<svg><svg><title>t</svg>x</svg>y", R"(svg("x") "y")"},
                    Case{"self_closed_root", "<svg/>x", R"(svg() "x")"},
                    Case{"raw_text_names_are_markup_inside", "<svg><xmp>a<g/>c</xmp></svg>d", R"(svg("a" "c") "d")"},
                    Case{"math_keeps_its_text_but_annotations",
                         "<math><mi>x</mi><mo>=</mo><mn>2</mn><annotation>x=2</annotation></math>!",
                         R"(math("x" "=" "2") "!")"},
                    Case{"html_start_tag_breaks_out", "<svg><g>x<p>y", R"(svg("x") p("y"))"},
                    Case{"html_end_tag_breaks_out", "<div><svg><g></div>x", R"(div(svg()) "x")"},
                    Case{"stray_end_tag_inside_is_passed_over", "<svg><g></h>x</g></svg>y", R"(svg("x") "y")"},
                    Case{"stray_svg_end_tag", "</svg>x", R"("x")"}));

// A run's first collected characters are bytes: a run that starts with a
// character of 256 or above flushes its (empty) bytes first.
INSTANTIATE_TEST_SUITE_P(
    References, BodyTree,
    testing::Values(
        Case{"amp", "&amp;", R"("&")"}, Case{"amp_without_semicolon", "&amp x", R"("& x")"},
        Case{"amp_at_end", "&amp", R"("&")"}, Case{"longest_name_then_digit", "&times2", R"("\xD72")"},
        Case{"notin", "&notin;", R"("" {U+2209})"}, Case{"not_then_it", "&notit;", R"("\xACit;")"},
        Case{"capital_amp_no_reference", "&AMP;&Amp;", R"("&AMP;&Amp;")"}, Case{"decimal", "&#65;", R"("A")"},
        Case{"hex", "&#x41;", R"("A")"}, Case{"hex_capital_x_at_end", "&#X41", R"("A")"},
        Case{"leading_zeros", "&#0065;&#x00041", R"("AA")"},
        Case{"zero_is_none", "&#0;&#x0;&#;&#x;&#xG;", R"("&#0;&#x0;&#;&#x;&#xG;")"},
        Case{"windows_1252", "&#128;", R"("" {U+20AC})"}, Case{"unassigned_1252_stays", "&#x81;", R"("\x81")"},
        Case{"euro_by_number", "&#8364;", R"("" {U+20AC})"}, Case{"surrogate_kept", "&#xD800;", R"("" {U+D800})"},
        Case{"largest_decimal", "&#4294967295;", R"("" {U+FFFFFFFF})"},
        Case{"decimal_overflow", "&#4294967296;", R"("&#4294967296;")"},
        Case{"eleven_digits", "&#12345678901;", R"("&#12345678901;")"},
        Case{"nine_hex_digits", "&#x123456789;", R"("&#x123456789;")"},
        Case{"lt_reference_is_text", "&#60;b>", R"("<b>")"}, Case{"amp_at_end_of_input", "a&", R"("a&")"},
        Case{"amp_then_space", "& b", R"("& b")"},
        Case{"known_attribute_needs_semicolon", "<a title=\"&amp;|&amp|&notit;\">", R"(a[title=&|&amp|&notit;]())"},
        Case{"unknown_attribute_text_rules", "<a data-x=\"&amp|&notit;\">", "a[data-x=&|\xC2\xACit;]()"},
        Case{"wide_reference_in_value_utf8", "<a title=\"&euro;\">", "a[title=\xE2\x82\xAC]()"},
        Case{"text8_and_text32_alternate", "a&euro;b", R"("a" {U+20AC} "b")"}));

// Text and attribute values are copied in runs of plain bytes, text sixteen
// bytes at a time: each byte that needs a look (a reference, '<', CR, NUL,
// a UTF-8 sequence, a value's quote) is placed at every position around
// those blocks, after "<p>" or `title="` and k letters (at least one: a line
// feed right after a start tag is dropped by another rule).
TEST(Parse, BytesThatStopARunAtEveryPosition) {
    struct Stop {
        const char* what;
        std::string in;
        std::string text;   // the paragraph's children between the a's and the b's
        std::string value;  // the title value between the a's and the b's
    };
    const Stop stops[] = {
        {"a reference", "&amp;", "&", "&"},
        {"a lone ampersand", "&;", "&;", "&;"},
        {"a lt and space", "< ", "\" \"< ", "< "},
        {"a carriage return", "\r", "\\x0A", ""},
        {"a CR LF pair", "\r\n", "\\x0A", ""},
        {"a line feed", "\n", "\\x0A", ""},
        {"a NUL", std::string(1, '\0'), "", ""},
        {"a byte past ASCII", "\xE9", "\\xE9", "\xC3\xA9"},
        {"a tab", "\t", "\\x09", "\t"},
        {"a single quote", "'", "'", "'"},
    };
    for (const Stop& stop : stops) {
        for (std::size_t k = 1; k <= 34; ++k) {
            const std::string a(k, 'a'), b(5, 'b');
            const HtmlDocument text = parse("<p>" + a + stop.in + b + "</p>");
            EXPECT_EQ(body(text), "p(\"" + a + stop.text + b + "\")") << stop.what << " after " << k;
            const HtmlDocument value = parse("<p title=\"" + a + stop.in + b + "\">x</p>");
            EXPECT_EQ(body(value), "p[title=" + a + stop.value + b + "](\"x\")") << stop.what << " after " << k;
        }
    }
}

// The same in a page read as UTF-8, where a run also stops at a byte past
// ASCII and a NUL reads as '?'.
TEST(Parse, BytesThatStopARunInUtf8) {
    struct Stop {
        const char* what;
        std::string in;
        std::string text;
        std::string value;
    };
    const Stop stops[] = {
        {"a two-byte sequence", "\xC3\xA9", "\\xE9", "\xC3\xA9"},
        {"a NUL", std::string(1, '\0'), "?", "?"},
        {"a reference", "&eacute;", "\\xE9", "\xC3\xA9"},
        {"a carriage return", "\r", "\\x0A", ""},
    };
    // A page of ASCII alone is read as its bytes: the i with a diaeresis
    // makes this one UTF-8.
    const std::string head = "<meta charset=\"utf-8\">\xC3\xAF";
    for (const Stop& stop : stops) {
        for (std::size_t k = 1; k <= 34; ++k) {
            const std::string a(k, 'a'), b(5, 'b');
            EXPECT_EQ(body(parse(head + "<p>" + a + stop.in + b + "</p>")),
                      "\"\\xEF\" p(\"" + a + stop.text + b + "\")")
                << stop.what << " after " << k;
            EXPECT_EQ(body(parse(head + "<p title=\"" + a + stop.in + b + "\">x</p>")),
                      "\"\\xEF\" p[title=" + a + stop.value + b + "](\"x\")")
                << stop.what << " after " << k;
        }
    }
}

// A run of text longer than the tokenizer's buffer, on either side of a
// character it reads one by one, is still one text node.
TEST(Parse, LongRunsAroundAReferenceAreOneTextNode) {
    for (const std::size_t n : {1u, 2047u, 2048u, 2049u, 5000u}) {
        const std::string a(n, 'a'), b(n + 1, 'b');
        for (const std::string& page : {"<p>" + a + "&amp;" + b + "</p>" + a, "<p>&amp;" + a + "&amp;</p>" + b}) {
            const HtmlDocument doc = parse(page);
            const std::uint32_t p = doc.nodes[BODY].first_child();
            ASSERT_NE(p, NONE) << n;
            EXPECT_EQ(child_count(doc, p), 1u) << n;
            std::string text;
            for (std::uint32_t k = p; k != NONE; k = doc.nodes[k].next_sibling)
                for (std::uint32_t c = k; c != NONE; c = next_below(doc, c, k))
                    if (const auto t = doc.text8(c); !t.empty())
                        text.append(reinterpret_cast<const char*>(t.data()), t.size());
            std::string want = page;
            for (const std::string_view tag : {"<p>", "</p>", "&amp;"})
                for (std::size_t at; (at = want.find(tag)) != std::string::npos;)
                    want.replace(at, tag.size(), tag == "&amp;" ? "&" : "");
            EXPECT_EQ(text, want) << n;
        }
    }
}

// Values are stored in slices of 4 KiB and names kept to 128 bytes.
TEST(Parse, AttributesAtTheirSizeLimits) {
    for (const std::size_t n : {4094u, 4095u, 4096u, 4097u, 8193u}) {
        const std::string v(n, 'v');
        EXPECT_EQ(body(parse("<p title=\"" + v + "&amp;x\" id=" + v + ">y</p>")),
                  "p[title=" + v + "&x id=" + v + "](\"y\")")
            << n;
    }
    for (const std::size_t n : {127u, 128u, 129u}) {
        const std::string name(n, 'q');
        EXPECT_EQ(body(parse("<p " + name + "=1>y</p>")),
                  "p[" + std::string(std::min<std::size_t>(n, 128), 'q') + "=1](\"y\")")
            << n;
    }
}

// Names are read in blocks: a name of any length ends at its own end, and a
// short known name read after a long one is still known.
TEST(Parse, NamesOfEveryLengthAfterLongerOnes) {
    for (std::size_t k = 1; k <= 40; ++k) {
        const std::string name(k, 'q');
        EXPECT_EQ(body(parse("<p " + name + "=1 TiTlE='t'" + name + "z id=i>y</p>")),
                  "p[" + name + "=1 title=t " + name + "z= id=i](\"y\")")
            << k;
        EXPECT_EQ(body(parse("<" + name + "x><sPaN>y</SPAN>")), "span(\"y\")") << k;
        // The input ends inside the name.
        EXPECT_EQ(body(parse("<p>y<p " + name)), "p(\"y\") p[" + name + "=]()") << k;
    }
}

TEST(Parse, NewDocumentHasEightContainers) {
    const HtmlDocument doc = parse("");
    ASSERT_EQ(doc.nodes.size(), 8u);
    const TagId tags[] = {105, 67, 8, 62, 95, 64, 38, 15};
    for (std::uint32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(doc.nodes[i].tag, tags[i]);
        EXPECT_EQ(child_count(doc, i), 0u);
        EXPECT_EQ(doc.nodes[i].parent, NONE);
    }
    EXPECT_EQ(doc.used_charset, 0u);
    EXPECT_EQ(parse("x").nodes.size(), 9u);
}

TEST(Parse, HeadElementsGoUnderTheirContainers) {
    const HtmlDocument doc = parse(
        "<p><title>T</title>x<meta name=a><link rel=s><base href=h><style>s{}</style><map name=m>"
        "<area href=1></map><frameset><frame src=f></frameset><body bgcolor=red>");
    EXPECT_EQ(dump(doc, TITLE), R"(title(title("T")))");
    EXPECT_EQ(dump(doc, META), R"(meta(meta[name=a]()))");
    EXPECT_EQ(dump(doc, LINK), R"(link(link[rel=s]()))");
    EXPECT_EQ(dump(doc, BASE), R"(base(base[href=h]()))");
    EXPECT_EQ(dump(doc, STYLE), R"(style(style("s{}")))");
    EXPECT_EQ(dump(doc, MAP), R"(map(map[name=m](area[href=1]())))");
    EXPECT_EQ(dump(doc, FRAMESET), R"(frameset(frameset(frame[src=f]())))");
    EXPECT_EQ(dump(doc, BODY), R"(body[bgcolor=red](p("x")))");
    EXPECT_EQ(doc.container_counts[TITLE], 1u);
    EXPECT_EQ(doc.container_counts[MAP], 1u);
    EXPECT_EQ(doc.container_counts[BODY], 1u);
}

TEST(Parse, TitleOfAnInlineSvgIsNotThePages) {
    const HtmlDocument doc = parse("<title>T</title><svg><title>Icon</title></svg><svg><title/></svg>x");
    EXPECT_EQ(dump(doc, TITLE), R"(title(title("T")))");
    EXPECT_EQ(dump(doc, BODY), R"(body(svg() svg() "x"))");
}

TEST(Parse, LaterNamesAreFoundAndTheMarkerRowIsNot) {
    const struct {
        std::string_view name;
        TagId id;
    } cases[] = {{"a", tag::A},
                 {"XMP", tag::XMP},
                 {"_saved_from_url", 0},
                 {"article", tag::ARTICLE},
                 {"Section", tag::SECTION},
                 {"svg", tag::SVG},
                 {"figcaption", tag::FIGCAPTION},
                 {"sectio", 0},
                 {"zzz", 0}};
    for (const auto& c : cases) EXPECT_EQ(lookup_tag(c.name), c.id) << c.name;
}

TEST(Parse, ScriptTextIsInTheArenaButDetached) {
    const HtmlDocument doc = parse("<script><!--if (a<b) x();</script>");
    ASSERT_EQ(doc.nodes.size(), 9u);
    EXPECT_EQ(doc.nodes[8].parent, NONE);
    const auto t = doc.text8(8);
    EXPECT_EQ(std::string(t.begin(), t.end()), "if (a<b) x();");
}

TEST(Parse, IdAttributeSetsFlag) {
    EXPECT_EQ(parse("<p ID=a id=b>").flags & HAS_ID, HAS_ID);
    EXPECT_EQ(parse("<p name=a>").flags & HAS_ID, 0u);
}

// Inputs that end a page's parse early in other converters parse whole here:
// the page is converted and what cannot be carried is dropped.
TEST(Parse, OddEndingsAndMarkersParse) {
    struct {
        const char* what;
        std::string page;
        std::uint32_t container;
        std::string tree;
        bool saved_from_url;
    } cases[] = {
        {"a saved page's marker is an ordinary comment", "<!-- Saved From URL=(0022)http://x/ -->a", BODY,
         R"(body("a"))", true},
        {"an unterminated marker comment", "<!-- saved from url=(0022)", BODY, "body()", true},
        {"the marker past the first 512 units is not looked for", "<!--" + std::string(512, ' ') + "saved from url=-->",
         BODY, "body()", false},
        {"the marker in text is text", "saved from url=", BODY, R"(body("saved from url="))", false},
        {"a '<' ending the input in a title is its last character", "<title>x<", TITLE, R"(title(title("x<")))", false},
        {"the same in a textarea", "<textarea><", BODY, R"(body("<"))", false},
        {"a value past four UTF-8 bytes becomes U+FFFD", "<a title=\"&#x200000;x\">", BODY,
         "body(a[title=\xEF\xBF\xBDx]())", false},
        {"a value that is not stored is dropped", "<blink title=\"&#x200000;\">&#x200000;", BODY,
         R"(body("" {U+200000}))", false},
    };
    for (const auto& c : cases) {
        const auto r = parse_document(bytes_of(c.page));
        ASSERT_TRUE(r.has_value()) << c.what;
        EXPECT_EQ(dump(*r, c.container), c.tree) << c.what;
        EXPECT_EQ(r->saved_from_url, c.saved_from_url) << c.what;
    }
    EXPECT_TRUE(parse_document(bytes_of("<script>x<")).has_value());
}

// Hostile nesting stays bounded: at most 64 inline elements stand open.
TEST(Parse, OpenInlineElementsAreBounded) {
    std::string page;
    for (int i = 0; i < 100; ++i) page += "<b>";
    page += "x";
    const HtmlDocument doc = parse(page);
    std::uint32_t n = BODY, depth = 0;
    while (doc.nodes[n].first_child() != NONE && doc.nodes[doc.nodes[n].first_child()].kind == NodeKind::Element) {
        n = doc.nodes[n].first_child();
        ++depth;
    }
    // 64 open b elements, then the 36 further ones as leaves inside the
    // 64th, followed by the text.
    EXPECT_EQ(depth, 65u);
    EXPECT_EQ(child_count(doc, doc.nodes[n].parent), 37u);
}

// A select or an option counts toward the bound as an inline element does:
// standing open as the 64th, it holds the next inline element as a leaf.
TEST(Parse, SelectAndOptionCountTowardTheInlineBound) {
    for (const std::string_view last : {"<select>", "<option>"}) {
        std::string page;
        for (int i = 0; i < 63; ++i) page += "<b>";
        page += last;
        page += "<i>x";
        const HtmlDocument doc = parse(page);
        std::uint32_t n = BODY;
        for (int i = 0; i < 64; ++i) n = doc.nodes[n].first_child();
        ASSERT_EQ(doc.nodes[n].tag, lookup_tag(std::string_view(last).substr(1, last.size() - 2))) << last;
        EXPECT_EQ(dump(doc, n), std::string(std::string_view(last).substr(1, last.size() - 2)) + R"((i() "x"))")
            << last;
    }
}

// A probe for a foreign end tag inside raw content shows nothing but, for
// pre, counts as a pre end tag (unless its name ended at '/'): the line feed
// after a later start tag then stays.
TEST(Parse, PreProbeInRawContentCountsAsPreEndTag) {
    EXPECT_EQ(body(parse("<script></pre a=\"</script><p>\nx")), R"(p("\x0Ax"))");
    EXPECT_EQ(body(parse("<script></pre/></script><p>\nx")), R"(p("x"))");
    EXPECT_EQ(body(parse("<script></b a=\"</script><p>\nx")), R"(p("x"))");
}

// An end tag looks at 256 ancestors for its element, then gives up.
TEST(Parse, EndTagSearchIsBounded) {
    const auto depth_of_text = [](std::string_view page) {
        const HtmlDocument doc = parse(page);
        std::uint32_t n = doc.nodes.size() - 1, depth = 0;
        while (doc.nodes[n].parent != NONE) n = doc.nodes[n].parent, ++depth;
        return depth;
    };
    std::string near = "<ul>", far = "<ul>";
    for (int i = 0; i < 254; ++i) near += "<div>";
    for (int i = 0; i < 256; ++i) far += "<div>";
    EXPECT_EQ(depth_of_text(near + "</ul>x"), 1u);
    EXPECT_EQ(depth_of_text(far + "</ul>x"), 258u);
}

}  // namespace
}  // namespace folivex::html
