// The final flush: link resolution against pages and anchors, and the page
// that lists the links still unresolved.
#include "engine/doc/flush.hpp"

#include <gtest/gtest.h>

#include <string>

namespace folivex::doc {
namespace {

using namespace builder;

// Builds small documents in a Builder, runs finish over them and checks where the link records
// point afterwards. The helpers of Doc append at the current end of the text, so the order of
// page, link, text and anchor calls fixes the offsets that the tests expect. finish stores the
// offset of a link's destination in the record's reserved field. Given a heading, it also adds a
// page that lists the links it could not resolve; without one, their field stays NONE.
ByteView bv(std::string_view s) { return ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); }
std::string text_of(const Builder& b) { return std::string(b.text.begin(), b.text.end()); }

struct Doc {
    Builder b;
    Doc() { b.document_charset = 106; }
    // The ASSERT macros return from the enclosing function without a value, so the helpers that
    // use them must return void; link() answers an index and uses EXPECT instead.
    void page(std::string_view name) {
        add_name(b, bv(name), NameEntry{});
        ASSERT_EQ(begin_page(b, bv(name), bv(name), 106), PageBegun::OPENED);
    }
    void text(std::string_view s) { b.text.insert(b.text.end(), s.begin(), s.end()); }
    // A link over `s` to `target` (with `fragment` when not empty); answers its index.
    std::size_t link(std::string_view target, std::string_view fragment, std::string_view s) {
        // The start has to be taken before the text is appended, or the link would not cover it.
        b.link_build.start = b.text_offset();
        std::optional<ByteView> f;
        if (!fragment.empty()) f = bv(fragment);
        EXPECT_TRUE(intern_name(b, bv(target), 1, f, NONE));
        text(s);
        close_open_link(b);
        return b.link_records.size() - 1;
    }
    void anchor(std::string_view id) { ASSERT_TRUE(add_id_anchor(b, bv(id))); }
};

TEST(Flush, ResolvesToPagesAndExactAnchors) {
    Doc d;
    d.page("a.htm");
    // The target page is not open yet, so the links wait for finish to be resolved.
    const auto to_b = d.link("b.htm", "", "one ");
    const auto to_top = d.link("b.htm", "Top", "two ");
    const auto to_x = d.link("b.htm", "x", "three\n");
    // "one " and "two " take 4 bytes each and "three\n" takes 6, which gives 14.
    d.page("b.htm");  // starts at 14
    d.text("intro ");
    d.anchor("top");
    d.text("here ");
    // 14, plus 6 for "intro " and 5 for "here ".
    d.anchor("x");  // at 25
    d.text("end\n");
    ASSERT_TRUE(finish(d.b, std::string(UNRESOLVED_HEADING)));
    EXPECT_EQ(d.b.link_records[to_b].reserved, 14u);
    EXPECT_EQ(d.b.link_records[to_top].reserved, 14u) << "'Top' does not find 'top': the page start";
    EXPECT_EQ(d.b.link_records[to_x].reserved, 25u);
    EXPECT_EQ(d.b.pages.size(), 2u) << "every link resolved: no page of unresolved links";
    EXPECT_EQ(text_of(d.b), "one two three\nintro here end\n");
    EXPECT_TRUE(find_name(d.b, bv("Unresolved Links")).value().has_value()) << "the name stays";
}

TEST(Flush, ListsEachUnresolvedLinkOnItsOwnLine) {
    Doc d;
    d.page("a.htm");
    const auto first = d.link("file:///d/b.htm", "sec", "see ");
    const auto second = d.link("file:///d/b.htm", "sec", "again");
    d.text("\n");
    ASSERT_TRUE(finish(d.b, std::string(UNRESOLVED_HEADING)));
    // The heading line starts at 10 and takes 18 bytes, so the two lines of 20 bytes start at 28
    // and 48 and the page ends at 68. The second link points at its own line, the first at 10 and
    // not at 28. Equal links are not merged.
    EXPECT_EQ(text_of(d.b), "see again\nUnresolved links:\nfile:///d/b.htm#sec\nfile:///d/b.htm#sec\n");
    EXPECT_EQ(d.b.link_records[first].reserved, 10u) << "the first points at the heading";
    EXPECT_EQ(d.b.link_records[second].reserved, 48u);
    ASSERT_EQ(d.b.pages.size(), 2u);
    const PageRecord& p = d.b.pages[1];
    EXPECT_EQ(p.text_start, 10u);
    EXPECT_EQ(p.text_end, 68u);
    const ByteView name = d.b.name_list[p.name_entry];
    EXPECT_EQ(Bytes(name.begin(), name.end()), Bytes(UNRESOLVED_PAGE.begin(), UNRESOLVED_PAGE.end()));
    EXPECT_EQ(d.b.open_page, NONE);
    // The heading style: black on white, pushed at the heading and popped at the end.
    ASSERT_FALSE(d.b.paragraph_runs.empty());
    EXPECT_EQ(d.b.paragraph_runs.back().start, 10u);
    const ParagraphStyle& ps = d.b.paragraph_styles[d.b.paragraph_runs.back().style];
    EXPECT_EQ(ps.presence, 0x03u);
    EXPECT_EQ(ps.background, (Rgb{0xFF, 0xFF, 0xFF}));
}

TEST(Flush, LinesWithAndWithoutFragmentsInTheDocumentCharset) {
    // Lines that end with the line feed alone, between and after lines with
    // a fragment, in charsets that write it in one byte and in two.
    const std::string listing =
        "Unresolved links:\nfile:///d/b.htm\nfile:///d/c.htm#s\nfile:///d/c.htm\nfile:///d/b.htm\nfile:///d/"
        "b.htm#t\nfile:///d/e.htm\n";
    for (const std::uint32_t charset : {106u, 2252u, 1013u}) {
        Doc d;
        d.page("a.htm");
        // Changed after the page is opened, whose name was given in charset 106.
        d.b.document_charset = charset;
        for (const auto& [target, fragment] : {std::pair{"file:///d/b.htm", ""},
                                               {"file:///d/c.htm", "s"},
                                               {"file:///d/c.htm", ""},
                                               {"file:///d/b.htm", ""},
                                               {"file:///d/b.htm", "t"},
                                               {"file:///d/e.htm", ""}})
            d.link(target, fragment, "x");
        ASSERT_TRUE(finish(d.b, std::string(UNRESOLVED_HEADING)));
        std::string want = "xxxxxx";
        for (const char c : listing) {
            // Charset 1013 puts the high byte first, which is zero for these characters. The six
            // "x" stay single bytes because Doc::text copies its bytes as they are; the listing is
            // what finish converts.
            if (charset == 1013u) want.push_back('\0');
            want.push_back(c);
        }
        EXPECT_EQ(text_of(d.b), want) << charset;
    }
}

TEST(Flush, WithoutHeadingLinksStayUnresolved) {
    Doc d;
    d.page("a.htm");
    const auto l = d.link("b.htm", "", "x\n");
    ASSERT_TRUE(finish(d.b, std::nullopt));
    EXPECT_EQ(d.b.link_records[l].reserved, NONE);
    EXPECT_EQ(d.b.pages.size(), 1u);
    // The name exists only when a heading is given; with one, it is added even if no page is
    // needed, as the first test shows.
    EXPECT_FALSE(find_name(d.b, bv("Unresolved Links")).value().has_value());
}

TEST(Flush, RefusesAnAliasCycleAndASecondUnresolvedPage) {
    {
        Doc d;
        d.page("a.htm");
        const auto l = d.link("b.htm", "", "x");
        const std::uint32_t t = d.b.link_records[l].target;
        d.b.name_entries[t].flags = NAME_ALIASED;
        // An entry that is an alias of itself is the shortest cycle: following it from t leads
        // back to t, so finish has to stop with an error.
        d.b.name_entries[t].target = t;
        const auto r = finish(d.b, std::nullopt);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().is_unsupported());
    }
    {
        Doc d;
        // This page takes the very name that the page of unresolved links would need.
        d.page("Unresolved Links");
        d.link("b.htm", "", "x");
        const auto r = finish(d.b, std::string(UNRESOLVED_HEADING));
        ASSERT_FALSE(r) << "the name exists already";
        EXPECT_TRUE(r.error().is_unsupported());
    }
}

TEST(Flush, NumberedNamesNeedTheirTables) {
    Doc d;
    d.page("a.htm");
    d.b.link_build.start = 0;
    // Opened by hand because link() passes NONE as the last argument, while this name has to carry
    // document number 0.
    ASSERT_TRUE(intern_name(d.b, bv("c.htm#s"), 1, std::nullopt, 0));
    d.text("x");
    close_open_link(d.b);
    // With no tables passed, a numbered name is unsupported; with tables that lack its document,
    // the error is a status about the document instead.
    const auto r = finish(d.b, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is_unsupported());
    doc::externals::ExternalDocuments none;
    Builder copy = d.b;
    const auto r2 = finish(copy, std::nullopt, &none);
    ASSERT_FALSE(r2);
    EXPECT_EQ(r2.error(), doc::Status::BAD_EXTERNAL_DOCUMENT) << "document 0 is past an empty list";
}

}  // namespace
}  // namespace folivex::doc
