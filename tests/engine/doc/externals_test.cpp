// The external document tables.
#include "engine/doc/externals.hpp"

#include <gtest/gtest.h>

#include <string>

namespace folivex::doc::externals {
namespace {

// Exercises the tables of external documents in three steps: matching a URL against an entry's
// prefix, adding page and anchor names under a document index, and numbering those names so that
// they resolve to values. The tests start from one() and change its tables through the calls under
// test, so order matters: number_anchors must run after the names are added, and a name added
// later does not resolve.
ExternalDocuments one(std::string prefix, bool keep_prefix = false, bool whole_url = false) {
    ExternalDocuments d;
    d.entries.push_back(
        ExternalDocumentEntry{"Other", std::move(prefix), "", 0, 0xFFFFFFFF, 0, keep_prefix, whole_url});
    return d;
}

// An empty answer means that the prefix matched with nothing after it, while "(none)" means no
// match.
std::string page_name(ExternalDocuments& d, std::string_view url) {
    const PrefixMatch m = match_prefix(d.entries, url);
    return m.found ? std::string(url.substr(m.position)) : "(none)";
}

TEST(MatchPrefix, Cases) {
    auto d = one("docs/");
    EXPECT_EQ(page_name(d, "./docs/a.htm"), "a.htm");
    EXPECT_EQ(d.entries[0].state & STATE_MATCHED, STATE_MATCHED);
    // A prefix with no page after it is refused here; the entry with whole_url set accepts the
    // same URL.
    EXPECT_EQ(page_name(d, "docs/"), "(none)");
    EXPECT_EQ(page_name(d, "DOCS/A.htm"), "A.htm");
    EXPECT_EQ(page_name(d, "./"), "(none)");
    auto keep = one("docs/", true);
    // The position is 2, past "./" alone, instead of 7, past "docs/" as well.
    EXPECT_EQ(page_name(keep, "./docs/a.htm"), "docs/a.htm");
    auto whole = one("docs/", false, true);
    EXPECT_EQ(page_name(whole, "docs/"), "");
    auto bare = one("docs");
    // The slash after a prefix written without one is skipped too.
    EXPECT_EQ(page_name(bare, "docs/a.htm"), "a.htm");
    auto unnamed = one("docs/");
    unnamed.entries[0].document_name.clear();
    EXPECT_EQ(page_name(unnamed, "docs/a.htm"), "(none)");
}

TEST(Anchors, PagesFoldAnchorsDoNot) {
    auto d = one("x/");
    EXPECT_EQ(find_or_add_anchor(d, 0, "A.HTM", "x"), 0u);
    // The page is found despite its case, but "X" becomes a second anchor on it.
    EXPECT_EQ(find_or_add_anchor(d, 0, "a.htm", "X"), 0u);
    ASSERT_EQ(d.page_tables.size(), 1u);
    ASSERT_EQ(d.page_tables[0].pages.size(), 1u);
    EXPECT_EQ(d.page_tables[0].pages[0].name, "A.HTM");
    EXPECT_EQ(d.page_tables[0].pages[0].anchors->size(), 2u);
    EXPECT_EQ(find_or_add_anchor(d, 1, "p", ""), 1u);
    EXPECT_EQ(find_or_add_anchor(d, 0, std::string(513, 'p'), ""), 1u);
    EXPECT_EQ(find_or_add_anchor(d, 0, std::string(512, 'p'), ""), 0u);
}

TEST(Numbering, LastPageFirst) {
    auto d = one("x/");
    find_or_add_anchor(d, 0, "p", "");
    find_or_add_anchor(d, 0, "q", "r");
    find_or_add_anchor(d, 0, "q", "");
    EXPECT_EQ(number_anchors(d, 0), 0u);
    // Values count from 0, one less than the item number. The page added last comes first, and its
    // empty anchor precedes "r" although "r" was added earlier.
    EXPECT_EQ(resolve_target(d, 0, "q", "").value, 0u);   // item 1
    EXPECT_EQ(resolve_target(d, 0, "q", "r").value, 1u);  // item 2
    EXPECT_EQ(resolve_target(d, 0, "P", "").value, 2u);   // item 3
    ASSERT_EQ(d.summaries.size(), 1u);
    EXPECT_EQ(d.summaries[0].page_groups, 2u);
    EXPECT_EQ(d.summaries[0].items, 3u);
    EXPECT_EQ(d.page_groups[0].items, 2u);
    EXPECT_EQ(d.items[1].kind, 1u);
    // Numbering twice changes nothing; later names stay unnumbered.
    find_or_add_anchor(d, 0, "s", "");
    EXPECT_EQ(number_anchors(d, 0), 0u);
    EXPECT_EQ(d.items.size(), 3u);
    EXPECT_EQ(resolve_target(d, 0, "s", "").status, 0u);
    EXPECT_EQ(number_anchors(d, 5), 1u);
}

TEST(Resolve, AnchorOnlyTarget) {
    auto d = one("x/");
    find_or_add_anchor(d, 0, "p", "a");
    number_anchors(d, 0);
    EXPECT_EQ(resolve_target(d, 0, "p", "a").status, 1u);
    // The page was added with anchor "a" alone, so the page itself has no value.
    EXPECT_EQ(resolve_target(d, 0, "p", "").status, 0u);
    EXPECT_EQ(resolve_target(d, 0, "p", "b").status, 0u);
    EXPECT_EQ(resolve_target(d, 0, "z", "").status, 0u);
    // Status 2 marks an unusable argument, an index past the entries or a name over 512 bytes; 0
    // means not found.
    EXPECT_EQ(resolve_target(d, 3, "p", "").status, 2u);
    EXPECT_EQ(resolve_target(d, 0, std::string(513, 'p'), "").status, 2u);
    auto empty = one("x/");
    EXPECT_EQ(resolve_target(empty, 0, "p", "").status, 0u);
    EXPECT_EQ(number_anchors(empty, 0), 0u);
    EXPECT_EQ(empty.entries[0].state & STATE_NUMBERED, 0u);
}

}  // namespace
}  // namespace folivex::doc::externals
