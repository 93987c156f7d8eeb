// URL cleaning, splitting, resolution, href rewriting and normalisation, as
// tables of the cases where this grammar parts from RFC 3986 or hits a limit.
#include "engine/convert/link/link.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

using namespace folivex::convert::link;
using folivex::engine::EngineError;

namespace {

// Takes hrefs through the steps from written link to address: clean_href tidies the bytes,
// split_url cuts them into components, resolve_url merges a reference with a base, rewrite_href
// cleans and resolves a page's link or shortens one into an external document, and normalise_url
// builds a lower-case, escaped form. Most tests are tables of input and wanted text, with inputs
// of exact length around the limits. Inputs are passed as views onto a string's bytes without a
// copy, so that string must outlive the view; results are copied back into strings to be compared.
ByteView v(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }
std::string str(ByteView b) { return {b.begin(), b.end()}; }

// clean_href shortens the bytes in place and returns the new length. What lies beyond that length
// is left over, so the result is cut there.
std::string cleaned(std::string s) {
    Bytes b(s.begin(), s.end());
    return std::string(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(clean_href(b.data(), b.size())));
}

// Backslashes become slashes up to the first '?', except for one that is the first byte of its
// line. In "a\r\n\\b\\c?d\\e" the line break goes, the first backslash opens a line and stays, the
// second becomes '/', and the third stays because it follows the '?'.
TEST(CleanHref, DropsLineBreaksAndTheBlanksAroundThem) {
    struct Case {
        const char* name;
        std::string in, want;
    } cases[] = {
        {"blanks at the very end remain", "  a\\b.htm?x\\y#z  ", "a/b.htm?x\\y#z  "},
        {"a line break joins the lines", "abc  \n  def", "abcdef"},
        {"a final line break keeps the blank before it", "abc \n", "abc "},
        {"blanks after a final line break drop it", "abc \n ", "abc"},
        {"first byte of a line is not converted", "\\a\\b", "\\a/b"},
        {"a '?' first on its line starts no query", "?a\\b", "?a/b"},
        {"tabs are dropped", "a\tb c", "ab c"},
        {"blanks only", " \t\r\n ", ""},
        {"CR LF inside", "a\r\n\\b\\c?d\\e", "a\\b/c?d\\e"},
        // Long hrefs are screened eight bytes at a time.
        {"a backslash past the first eight bytes", "abcdefghij\\k", "abcdefghij/k"},
        {"a tab as the last byte of a long href", "abcdefghijklmnop\t", "abcdefghijklmnop"},
        {"a line break as the eighth byte", "abcdefg\nh", "abcdefgh"},
        {"a backslash as the sixteenth byte", "abcdefghijklmno\\q", "abcdefghijklmno/q"},
        {"a carriage return in the second block of sixteen", "abcdefghijklmnopqrstuvwxyz01234\r5",
         "abcdefghijklmnopqrstuvwxyz012345"},
        {"a tab just past the first block of sixteen", "abcdefghijklmnop\tq", "abcdefghijklmnopq"},
        {"a line break in the first block of a long href", "ab\ncdefghijklmnopqrstuvwxyz",
         "abcdefghijklmnopqrstuvwxyz"},
        {"a long href with nothing to change", "dir/sub/page-name.html#anchor:with:colons",
         "dir/sub/page-name.html#anchor:with:colons"},
    };
    for (const auto& c : cases) EXPECT_EQ(cleaned(c.in), c.want) << c.name;
}

// A row of the split table. The wanted texts stand in the order of the Component values, because
// the test casts its loop index to that type. "-" means absent, while "" means present but empty,
// like the query of "x?".
struct Split {
    const char* url;
    // scheme, user, password, host, port, path, query, fragment; "-" absent
    const char* want[8];
};

std::string component(const UrlParts& p, Component c, std::string_view url) {
    // Start 0 with length 0 marks an absent component. The scheme is judged by its length alone,
    // since it begins at 0 when present, and the path counts as present even when it is empty.
    if (p.start[c] == 0 && p.length[c] == 0 && c != SCHEME && c != PATH) return "-";
    if (c == SCHEME && p.length[c] == 0) return "-";
    return str(part(p, c, v(url)));
}

TEST(SplitUrl, ComponentsAsThisGrammarCutsThem) {
    const Split cases[] = {
        {"http://us:pw@hst:80/path/a.htm?q=1#frag", {"http", "us", "pw", "hst", "80", "/path/a.htm", "q=1", "frag"}},
        {"http://host?x", {"http", "-", "-", "host?x", "-", "", "-", "-"}},
        {"http://", {"http", "-", "-", "-", "-", "//", "-", "-"}},
        {"///", {"-", "-", "-", "", "-", "/", "-", "-"}},
        {"C:\\dir\\x.htm", {"C", "-", "-", "-", "-", "\\dir\\x.htm", "-", "-"}},
        {"1abc:foo", {"1abc", "-", "-", "-", "-", "foo", "-", "-"}},
        {"a_b:c", {"-", "-", "-", "-", "-", "a_b:c", "-", "-"}},
        {"a#b#c", {"-", "-", "-", "-", "-", "a#b", "-", "c"}},
        {"http://us:pw@h:1:2", {"http", "us", "pw", "h:1", "2", "", "-", "-"}},
        {"http://h:1:2/", {"http", "-", "-", "h", "1:2", "/", "-", "-"}},
        {"http://a@b@c/d", {"http", "a@b", "-", "c", "-", "/d", "-", "-"}},
        {"x?", {"-", "-", "-", "-", "-", "x", "", "-"}},
        {"#only", {"-", "-", "-", "-", "-", "", "-", "only"}},
        {":x", {"-", "-", "-", "-", "-", ":x", "-", "-"}},
        {"http://u@:/p", {"http", "u", "-", "", "", "/p", "-", "-"}},
        // Local file URLs, with and without a query or fragment.
        {"file:///a/b.htm", {"file", "-", "-", "", "-", "/a/b.htm", "-", "-"}},
        {"file:///", {"file", "-", "-", "", "-", "/", "-", "-"}},
        {"file:////srv/x:1@y", {"file", "-", "-", "", "-", "//srv/x:1@y", "-", "-"}},
        {"file:///a/b.htm?q#f", {"file", "-", "-", "", "-", "/a/b.htm", "q", "f"}},
        {"file:///a#f/b", {"file", "-", "-", "", "-", "/a", "-", "f/b"}},
        {"file://h/a", {"file", "-", "-", "h", "-", "/a", "-", "-"}},
        {"FILE:///a", {"FILE", "-", "-", "", "-", "/a", "-", "-"}},
    };
    for (const auto& c : cases) {
        const auto p = split_url(v(c.url));
        // The parts are read through *p below, so a failed split has to end the test here.
        ASSERT_TRUE(p) << c.url;
        for (int k = 0; k < 8; ++k) {
            std::string got = component(*p, static_cast<Component>(k), c.url);
            // A present path at 0 with length 0 reads as "" (always present).
            if (k == PATH && got == "-") got = "";
            EXPECT_EQ(got, c.want[k]) << c.url << " component " << k;
        }
    }
    // The query of "x?" is empty and starts one past the last byte. That start, not being 0, is
    // what sets it apart from an absent query.
    EXPECT_EQ(split_url(v("x?"))->start[QUERY], 2);
    // 65535 bytes is the longest URL that can be split. One more byte gives an error, not a
    // shortened result.
    EXPECT_TRUE(split_url(v(std::string(65535, 'a'))));
    EXPECT_EQ(split_url(v(std::string(65536, 'a'))).error(),
              EngineError(folivex::convert::Status::URL_TOO_LONG_TO_SPLIT));
    // An empty URL is no error: it splits into parts that are all empty.
    EXPECT_TRUE(split_url(v(""))->all_empty());
}

// Gives the resolved URL as text, or the error message in its place, so that a row that fails
// shows the reason in the comparison.
std::string resolved(std::string_view base, std::string_view ref) {
    const auto r = resolve_url(v(base), v(ref));
    if (!r) return "error " + r.error().message();
    EXPECT_EQ(r->parts, *split_url(r->url));
    return str(r->url);
}

TEST(Url, TakenApartOnceItsCopiesReadTheirOwnBytes) {
    // The components are places in the URL's own bytes: a copy (or a URL
    // moved into a new place) reads them from its own copy once the bytes
    // it was made from are gone.
    std::string source = "file:///dir/a.htm?q=1#frag";
    std::optional<Url> kept;
    {
        const Url u(v(source));
        // The size stays the same, so the old bytes are overwritten where they lie. A component
        // that still pointed into `source` would now read as x's.
        source.assign(source.size(), 'x');
        // `u` ends with this block, so afterwards `kept` can rely neither on the source string nor
        // on the object it was copied from.
        kept = u;
    }
    ASSERT_TRUE(kept->split());
    EXPECT_EQ(str(kept->component(SCHEME)), "file");
    EXPECT_EQ(str(kept->component(PATH)), "/dir/a.htm");
    EXPECT_EQ(str(kept->component(QUERY)), "q=1");
    EXPECT_EQ(str(kept->component(FRAGMENT)), "frag");
    EXPECT_EQ(kept->parts(), *split_url(v("file:///dir/a.htm?q=1#frag")));

    // A URL too long to split keeps its bytes and no components.
    const std::string long_url = "file:///" + std::string(MAX_SPLIT, 'a');
    // The URL is eight bytes over MAX_SPLIT. Building the object still works; the caller learns of
    // the failure from split().
    const Url over(v(long_url));
    EXPECT_FALSE(over.split());
    EXPECT_EQ(over.size(), long_url.size());
    EXPECT_TRUE(over.parts().all_empty());
}

TEST(ResolveUrl, AgainstAFileBaseAndAnHttpBase) {
    struct Case {
        const char *base, *ref, *want;
    } cases[] = {
        {"file:///home/u/doc/index.htm", "a.htm", "file:///home/u/doc/a.htm"},
        {"file:///home/u/doc/index.htm", "../x/b.htm", "file:///home/u/x/b.htm"},
        {"file:///home/u/doc/index.htm", "/abs.htm", "file:///abs.htm"},
        {"file:///home/u/doc/index.htm", "#frag", "file:///home/u/doc/index.htm#frag"},
        {"file:///home/u/doc/index.htm", "http://h/x", "http://h/x"},
        {"http://h/a/b/c", "../../../../x", "http://h/../../x"},
        {"http://h/a/b/c", "d/./e/../f", "http://h/a/b/d/f"},
        {"http://h/a/b/c", "", "http://h/a/b/c"},
        {"http://h/a/b/c", "http:c", "http:c"},
        {"http://h/a/b/c", ":x", "http://h/a/b/:x"},
        {"http://h/a/b", "..", "http://h/"},
        {"http://h/a/b", "../..", "http://h/../"},
        {"http://h/a/b", ".", "http://h/a/"},
        {"http://h/a/b", "./", "http://h/a/"},
        {"http://h/a/b", "c/..", "http://h/a/"},
        {"http://h/a/b", "c/...", "http://h/a/c/..."},
        {"http://h/a/b", "c//d", "http://h/a/c//d"},
        {"http://h", "./x/../y", "http://h/./x/../y"},
        {"http://u@h/a", "b", "http://u:@h/b"},
        {"dir/x.htm", "y.htm", "//dir/y.htm"},
        {"mailto:a@b", "c", "mailto://c"},
        {"http://h/a?q#f", "?z#w", "http://h/a?z#w"},
        {"http://h/a?q#f", "#w", "http://h/a?q#w"},
        {"http://h/a?q#f", "?", "http://h/a?q"},
        {"http://h/a?q#f", "", "http://h/a?q"},
        {"http://h/a#f", "#", "http://h/a"},
        {"http://h/a/b", "//o/p?q", "http://o/p?q"},
        {"", "a/../b", "a/../b"},
        // Written URLs whose '#' or '?' land elsewhere once split again.
        {"http://h#x/a#f", "c", "http://h#x/c"},
        {"http://h/d/p", "a#b#", "http://h/d/a#b"},
        {"http://h/d/p", "a#b#c", "http://h/d/a#b#c"},
        {"http://h/d/p", "x?q#r#", "http://h/d/x?q#r"},
        {"http://u@h/a", "b?c?d#e#f", "http://u:@h/b?c?d#e#f"},
        {"http://h?x", "y", "http://h?x/y"},
        {"http://h", "#f", "http://h#f"},
        {"file:x/y.htm", "z.htm", "file://x/z.htm"},
        {"file:///a/b", "?q", "file:///a/b?q"},
        {"http://u:p@h:8/a/b", "c?x#y", "http://u:p@h:8/a/c?x#y"},
        // A plain reference against a folder with dot segments, and dot
        // segments at the end of a reference against a plain folder.
        {"http://h/a/./b/c", "d", "http://h/a/b/d"},
        {"file:///a/../b/c", "d.htm#f", "file:///b/d.htm#f"},
        {"http://h/a/b/c", "d/.", "http://h/a/b/d/"},
        {"http://h/a/b/c", "d/..", "http://h/a/b/"},
        {"http://h/a/b/c", "..", "http://h/a/"},
        {"http://h/x.y/c", "d.e/f", "http://h/x.y/d.e/f"},
        {"http://h/a/b/c", "e.", "http://h/a/b/e."},
    };
    for (const auto& c : cases) EXPECT_EQ(resolved(c.base, c.ref), c.want) << c.base << " + " << c.ref;
}

TEST(ResolveUrl, ABaseAnswersTheSameWhateverCameBefore) {
    // Pages of a crawl resolve against their own URL or a <base href>, and
    // the same base comes back between others (and after one that fails).
    const char* bases[] = {"file:///d/a/p.htm", "http://h/x/y?q", "file:///d/a/p.htm", "",
                           "file:///d/b/",      "http://h/x/y?q", "file:///d/a/p.htm"};
    // The references differ in what they take from the base: its folder, its whole path, its
    // query, or just its scheme for "//o/p".
    const char* refs[] = {"q.htm", "../r.htm#f", "?z", "#g", "", "//o/p", "s/./t/../u"};
    std::vector<std::string> first;
    // The first pass records an answer for each pair of base and reference, in loop order. The
    // bases repeat, so an answer may come from a base seen before.
    for (const char* b : bases)
        for (const char* r : refs) first.push_back(resolved(b, r));
    EXPECT_EQ(resolve_url(v(std::string(65536, 'a')), v("b")).error(),
              EngineError(folivex::convert::Status::BASE_NOT_SPLIT));
    // Both loops run backwards, so counting the index down from the end pairs each answer with the
    // base and reference that gave it.
    std::size_t i = first.size();
    for (auto b = std::rbegin(bases); b != std::rend(bases); ++b)
        for (auto r = std::rbegin(refs); r != std::rend(refs); ++r)
            EXPECT_EQ(resolved(*b, *r), first[--i]) << *b << " + " << *r;
}

TEST(ResolveUrl, LengthLimits) {
    // "x:" and 2046 letters make 2048 bytes, the longest result allowed. The limit holds even
    // though a reference with a scheme is not merged with the base.
    const std::string scheme_ref = "x:" + std::string(2046, 'a');
    EXPECT_EQ(resolved("http://h/", scheme_ref), scheme_ref);
    EXPECT_EQ(resolve_url(v("http://h/"), v(scheme_ref + "a")).error(),
              EngineError(folivex::convert::Status::URL_TOO_LONG));
    // "http://h/" is 9 bytes: a merged result of exactly 2048 bytes passes.
    EXPECT_EQ(resolved("http://h/a", std::string(2039, 'b')).size(), 2048u);
    // 9 bytes of base and 2040 of reference make 2049, one too many.
    EXPECT_EQ(resolve_url(v("http://h/a"), v(std::string(2040, 'b'))).error(),
              EngineError(folivex::convert::Status::URL_TOO_LONG));
    // Beyond the split limit the status tells which of the two inputs was too long, the base or
    // the reference.
    EXPECT_EQ(resolve_url(v(std::string(65536, 'a')), v("b")).error(),
              EngineError(folivex::convert::Status::BASE_NOT_SPLIT));
    EXPECT_EQ(resolve_url(v("http://h/"), v(std::string(65536, 'a'))).error(),
              EngineError(folivex::convert::Status::REFERENCE_NOT_SPLIT));
    // A reference of 2049 bytes can be split, and with an empty base it would come back unchanged,
    // but the limit on the result still applies.
    EXPECT_EQ(resolve_url(v(""), v(std::string(2049, 'a'))).error(),
              EngineError(folivex::convert::Status::URL_TOO_LONG));
}

// The second argument is the base to resolve against and the third is the page's own URL, which
// decides whether a link points back into the page. Here both are the same.
TEST(RewriteHref, LinksOfAPage) {
    const auto page = v("file:///d/page.htm");
    const auto r = rewrite_href(v("a.htm#x"), page, page, {});
    ASSERT_TRUE(r);
    // Kind 1 goes with a link that has a fragment, kind 0 with one that has none.
    EXPECT_EQ(r->kind, 1);
    EXPECT_EQ(str(r->text), "file:///d/a.htm#x");
    EXPECT_EQ(r->fragment_start, 16u);
    EXPECT_EQ(r->document_length, 15u);
    EXPECT_EQ(r->fragment_length, 1u);
    // No external document took the link. Otherwise this would be the index of its entry.
    EXPECT_EQ(r->external, -1);

    const auto same = rewrite_href(v("page.htm"), page, page, {});
    EXPECT_EQ(same->kind, 0);
    // A document length of 0 means that the link leads to the page itself, although the href names
    // the file.
    EXPECT_EQ(same->document_length, 0u);
    const auto same_frag = rewrite_href(v("page.htm#x"), page, page, {});
    EXPECT_EQ(same_frag->kind, 1);
    EXPECT_EQ(same_frag->document_length, 0u);
    const auto top = rewrite_href(v("#top"), page, page, {});
    EXPECT_EQ(top->kind, 1);
    // A fragment alone is not resolved: the text stays "#top", with the fragment right after the
    // '#'.
    EXPECT_EQ(str(top->text), "#top");
    EXPECT_EQ(top->fragment_start, 1u);
    EXPECT_EQ(top->fragment_length, 3u);
    const auto empty = rewrite_href(v(""), page, page, {});
    EXPECT_EQ(empty->kind, 0);
    EXPECT_TRUE(empty->text.empty());
    // Without a page URL nothing is taken for the page itself.
    EXPECT_EQ(rewrite_href(v("page.htm"), page, std::nullopt, {})->document_length, 18u);

    // An href that needs cleaning is resolved cleaned; the one after it, as given.
    for (const auto& [href, want] :
         {std::pair{" sub\\b.htm\n#y", "file:///d/sub/b.htm#y"}, std::pair{"sub/c.htm", "file:///d/sub/c.htm"},
          std::pair{"\tx\\\ny.htm", "file:///d/x/y.htm"}, std::pair{"e.htm", "file:///d/e.htm"}})
        EXPECT_EQ(str(rewrite_href(v(href), page, page, {})->text), want) << href;

    // Without a base, even an empty href or a bare fragment is an internal error, although neither
    // has a path to resolve.
    for (const char* href : {"", "a.htm", "#top"})
        EXPECT_TRUE(rewrite_href(v(href), std::nullopt, std::nullopt, {}).error().is_internal()) << href;
    // 2100 bytes can be split, so it is the 2048-byte limit on the resolved address that stops
    // this link.
    EXPECT_EQ(rewrite_href(v(std::string(2100, 'a')), page, page, {}).error().message(),
              "a link whose address cannot be resolved (longer than 2048 bytes once resolved)");
}

TEST(RewriteHref, LinksIntoExternalDocuments) {
    using folivex::doc::externals::ExternalDocumentEntry;
    // Rewrites against a single external document, with neither base nor page. The links below
    // still succeed because they begin with the prefix of that entry.
    const auto rewrite = [](std::string href, const char* prefix, bool keep_prefix = false) {
        std::vector<ExternalDocumentEntry> e{{"Other", prefix, "", 0, 0xFFFFFFFF, 0, keep_prefix}};
        return rewrite_href(v(href), std::nullopt, std::nullopt, e);
    };
    auto r = rewrite("http://e/docs/Page.HTM", "http://e/docs/");
    ASSERT_TRUE(r);
    // The prefix is cut off, the path is put in lower case, and a '#' is added although the link
    // has no fragment. The document length of 9 counts that '#', while the kind stays 0.
    EXPECT_EQ(str(r->text), "page.htm#");
    EXPECT_EQ(r->external, 0);
    EXPECT_EQ(r->kind, 0);
    EXPECT_EQ(r->document_length, 9u);
    // The prefix has no final slash here, and the slash left after cutting it goes as well. Lower
    // case stops at the query: "Q=1" and "Frag" keep their capitals.
    EXPECT_EQ(str(rewrite("http://e/docs/Sub/Page.HTM?Q=1#Frag", "http://e/docs")->text), "sub/page.htm?Q=1#Frag");
    // The prefix is compared after cleaning, so blanks in front of the href do not hide it.
    EXPECT_EQ(str(rewrite("   http://e/docs/Page.HTM", "http://e/docs/")->text), "page.htm#");
    EXPECT_EQ(str(rewrite("http://e/docs/Page.HTM\n", "http://e/docs/")->text), "page.htm#");

    // "docs/" and 2042 letters are 2047 bytes, and the added '#' fills the limit of 2048. With
    // keep_prefix set, "docs/" stays in the text and counts towards it.
    const std::string letters = "docs/" + std::string(2042, 'A');
    const auto fits = rewrite(letters, "docs", true);
    ASSERT_TRUE(fits) << fits.error().message();
    EXPECT_EQ(str(fits->text), "docs/" + std::string(2042, 'a') + "#");
    // One more letter makes 2048 bytes before the '#', so the address with it is too long.
    EXPECT_EQ(rewrite(letters + "A", "docs", true).error().message(),
              "a link into another document whose address is longer than 2048 bytes");
}

// One result reused from link to link answers as a fresh one each time,
// whatever the link before it left in it.
TEST(RewriteHref, AReusedResultKeepsNothingOfTheLinkBefore) {
    const auto page = v("file:///d/page.htm");
    std::vector<folivex::doc::externals::ExternalDocumentEntry> none;
    // One object goes through the whole list, where links with a fragment, links without one,
    // links to the page itself and an empty href follow each other. A field that one of them
    // failed to reset would differ from the fresh result.
    RewrittenHref reused;
    for (const char* href :
         {"a.htm#x", "page.htm", "#top", "sub/b.htm", "", "page.htm#y", "http://h/q?a#f", "c.htm", " x\\y.htm\n"}) {
        ASSERT_TRUE(rewrite_href_into(v(href), page, page, none, reused)) << href;
        const auto fresh = rewrite_href(v(href), page, page, {});
        ASSERT_TRUE(fresh) << href;
        EXPECT_EQ(reused.kind, fresh->kind) << href;
        EXPECT_EQ(reused.fragment_start, fresh->fragment_start) << href;
        EXPECT_EQ(str(reused.text), str(fresh->text)) << href;
        EXPECT_EQ(reused.document_length, fresh->document_length) << href;
        EXPECT_EQ(reused.fragment_length, fresh->fragment_length) << href;
        EXPECT_EQ(reused.external, fresh->external) << href;
    }
}

// Most hrefs are plain relative paths, appended to the page's folder at
// once; a byte that makes one something else is caught at every place of
// hrefs of one to two screening steps and a tail, and the href then takes
// the general steps.
TEST(RewriteHref, APlainPathIsToldFromOneThatNeedsMoreAtAnyPlace) {
    const auto page = v("file:///d/page.htm");
    struct Case {
        // The marker decides what the href turns into: ":" makes the lead a scheme, so nothing of
        // the base is used, "/../" removes the lead, and "/." before 'q' is just the start of the
        // name ".q".
        const char* marker;  // follows j bytes of 'p', followed by 'q'
        std::string (*want)(const std::string& lead);
    } cases[] = {
        {"", [](const std::string& l) { return "file:///d/" + l + "q"; }},
        {"/./", [](const std::string& l) { return "file:///d/" + l + "/q"; }},
        {"/../", [](const std::string&) { return std::string("file:///d/q"); }},
        {"#f", [](const std::string& l) { return "file:///d/" + l + "#fq"; }},
        {"?a", [](const std::string& l) { return "file:///d/" + l + "?aq"; }},
        {":", [](const std::string& l) { return l + ":q"; }},
        {"\\", [](const std::string& l) { return "file:///d/" + l + "/q"; }},
        {"\t", [](const std::string& l) { return "file:///d/" + l + "q"; }},
        {"\n", [](const std::string& l) { return "file:///d/" + l + "q"; }},
        {"/.", [](const std::string& l) { return "file:///d/" + l + "/.q"; }},
    };
    RewrittenHref r;
    for (const Case& c : cases) {
        // The lead has at least one byte because the wanted texts depend on it: with none, a
        // backslash would be the first byte of its line and stay, and ":q" would have no scheme.
        for (std::size_t j = 1; j <= 40; ++j) {
            const std::string lead(j, 'p'), href = lead + c.marker + "q";
            ASSERT_TRUE(rewrite_href_into(v(href), page, page, {}, r)) << href;
            EXPECT_EQ(str(r.text), c.want(lead)) << href;
            // Of these markers only "#f" brings a fragment. The empty marker can be tested too, as
            // its first character is the terminating NUL.
            EXPECT_EQ(r.kind, c.marker[0] == '#' ? 1 : 0) << href;
        }
    }
    // And as the last bytes: a final "/." or "/.." names a folder.
    for (const std::size_t j : {1, 15, 16, 17, 31}) {
        // Leads of 15, 16 and 17 bytes put the final dots before, at and after the edge of a
        // sixteen-byte step.
        const std::string lead(j, 'p');
        for (const auto& [end, want] :
             {std::pair{"/.", "file:///d/" + lead + "/"}, std::pair{"/..", std::string("file:///d/")}}) {
            ASSERT_TRUE(rewrite_href_into(v(lead + end), page, page, {}, r)) << lead + end;
            EXPECT_EQ(str(r.text), want) << lead + end;
        }
    }
}

// Built at compile time because all_marked_url takes the table as a template argument. The tilde
// is added on top of the bytes common_url_byte accepts.
constexpr std::array<bool, 256> COMMON_AND_TILDE = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 256; ++c) t[c] = common_url_byte(static_cast<std::uint8_t>(c)) || c == '~';
    return t;
}();

// The sixteen-byte screen passes only what the table marks: every byte
// value, at every place of URLs of one step, a step and a tail, and more.
TEST(AllMarkedUrl, AnswersAsTheTableDoes) {
    for (const std::size_t n : {1, 15, 16, 17, 31, 32, 40})
        for (int b = 0; b < 256; ++b)
            for (std::size_t at = 0; at < n; ++at) {
                // The other bytes are 'a', which the table has to mark. The single byte put in
                // then decides the answer for the whole URL.
                std::string s(n, 'a');
                s[at] = static_cast<char>(b);
                ASSERT_EQ(all_marked_url<COMMON_AND_TILDE>(v(s)), COMMON_AND_TILDE[b])
                    << "byte " << b << " at " << at << " of " << n;
            }
}

TEST(NormaliseUrl, LowerCasesAndEscapes) {
    struct Case {
        std::string in, want;
    } cases[] = {
        {"FILE:///C:/My Dir/A#b", "file:///c%3a/my%20dir/a%23b"},
        {"file:///a+b=c&d", "file:///a%2bb%3dc%26d"},
        {"file:///x%2Fy", "file:///x%2fy"},
        {"file:///\xE9", "file:///%e9"},
        {"file:\\\\\\a\\b", "file:///a/b"},
        {"ab:c \xE9", "ab:c \xE9"},  // nothing is escaped in the first seven bytes
        {"file:///!'()*-._~", "file:///!'()*-._~"},
        {"FILE:///A\\B.HTM", "file:///a/b.htm"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(str(*normalise_url(v(c.in))), c.want) << c.in;

    EXPECT_TRUE(normalise_url(v(std::string(2048, 'a'))));
    EXPECT_EQ(normalise_url(v(std::string(2049, 'a'))).error(),
              EngineError(folivex::convert::Status::ADDRESS_TOO_LONG));
    // The limit applies to the escaped length: 2045 letters and a blank that grows to three bytes
    // make exactly 2048, and one more letter makes 2049.
    EXPECT_EQ(normalise_url(v(std::string(2045, 'a') + " "))->size(), 2048u);
    EXPECT_EQ(normalise_url(v(std::string(2046, 'a') + " ")).error(),
              EngineError(folivex::convert::Status::ADDRESS_TOO_LONG));
    // Escapes only: the key grows three bytes for one up to its limit.
    const std::string blanks = "file://" + std::string(680, ' ');
    EXPECT_EQ(
        str(*normalise_url(v(blanks))), "file://" + [] {
            std::string e;
            for (int i = 0; i < 680; ++i) e += "%20";
            return e;
        }());
    // 7 bytes and 680 escapes of three make 2047. Another blank would need 2050 and fails, while a
    // plain letter brings it to exactly 2048.
    EXPECT_EQ(normalise_url(v(blanks + " ")).error(), EngineError(folivex::convert::Status::ADDRESS_TOO_LONG));
    EXPECT_EQ(normalise_url(v(blanks + "a"))->size(), 2048u);
}

}  // namespace
