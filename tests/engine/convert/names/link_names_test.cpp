// Link-name records: the flat lists of the external-document state, the chunk
// bytes, where leaf, document and record cuts fall, and the refusals.
#include "engine/convert/names/link_names.hpp"

#include <gtest/gtest.h>

#include <string>

#include "format/read/name_lookup.hpp"

using namespace folivex;
using convert::names::link_names::Bytes;
using doc::externals::ExternalDocuments;
using engine::EngineError;

namespace {

// Reads two bytes with the high byte first, the order used in headers and chunks. Nothing checks
// the range, so at + 1 must lie inside b.
std::uint32_t be16(const Bytes& b, std::size_t at) { return b[at] << 8 | b[at + 1]; }
// Joins two 16-bit halves, high half first: the bytes 0, 0, 0, 227 give 227.
std::uint32_t be32(const Bytes& b, std::size_t at) { return be16(b, at) << 16 | be16(b, at + 2); }

// Documents, each with pages, each with links: an anchor name, or "" for a
// link to the page itself.
struct State {
    ExternalDocuments s;
    // Entry, page table and summary are added together, so all three lists stay in step. The
    // table's index is read before emplace_back, when size() is still the index of the table about
    // to be added; the summary takes its entry's index after the push, hence the - 1.
    std::size_t document(std::string name, std::uint16_t lookup_mode = 0, bool keep_prefix = false) {
        s.entries.push_back({std::move(name), "http://x/", "", 0, static_cast<std::uint32_t>(s.page_tables.size()),
                             lookup_mode, keep_prefix});
        s.page_tables.emplace_back();
        s.summaries.push_back({static_cast<std::uint32_t>(s.entries.size() - 1), 0, 0});
        return s.entries.size() - 1;
    }
    // The page goes to the document added last, so document() has to run first. Links are appended
    // to one flat list in call order, and only the counts in the page group and the summary tell
    // whose they are; both counts must therefore match the items pushed here.
    void page(std::string key, const std::vector<std::string>& links) {
        auto& table = s.page_tables.back();
        auto& pg = table.pages.emplace_back();
        pg.name = std::move(key);
        pg.anchors.emplace();
        const std::uint64_t t = s.page_tables.size() - 1, p = table.pages.size() - 1;
        for (const auto& l : links) {
            if (l.empty()) {
                // Kind 0 is a link to the page itself, and its anchor index stays 0.
                s.items.push_back({0, t, p, 0});
            } else {
                pg.anchors->push_back({l});
                // The anchor is pushed first, so size() - 1 is its own index. Links "a", "b", ""
                // on the first page give {1, 0, 0, 0}, {1, 0, 0, 1} and {0, 0, 0, 0}.
                s.items.push_back({1, t, p, pg.anchors->size() - 1});
            }
        }
        s.page_groups.push_back({t, p, static_cast<std::uint32_t>(links.size())});
        ++s.summaries.back().page_groups;
        s.summaries.back().items += static_cast<std::uint32_t>(links.size());
    }
};

TEST(LinkNames, NoStateOrNoLinksNoRecords) {
    // No state at all is a success with no records, not an error.
    EXPECT_TRUE(convert::names::link_names::plan_link_names(nullptr)->empty());
    State st;
    st.document("Other");
    // A document without pages has no links and so makes no record either.
    EXPECT_TRUE(convert::names::link_names::plan_link_names(&st.s)->empty());
}

TEST(LinkNames, OneDocumentOnePageThreeLinks) {
    State st;
    st.document("Other");
    st.page("p.htm", {"a", "b", ""});
    const auto r = convert::names::link_names::plan_link_names(&st.s);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 1u);
    const auto& rec = (*r)[0];
    // Bytes 4 to 7 hold the first link's number and bytes 8 to 11 the last one's, inclusive: three
    // links are 0 to 2.
    EXPECT_EQ(rec.header, (Bytes{0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}));
    ASSERT_EQ(rec.lists.size(), 3u);
    // After the first two bytes come the entry count (1), the sum of the entries' values (3) and
    // two zero bytes. The entry is its value, here the 3 links under the document, then the name's
    // length, its bytes and a closing zero.
    EXPECT_EQ(rec.lists[0], (std::vector<Bytes>{{0x08, 0, 0, 1, 0, 3, 0, 0, 0, 3, 5, 'O', 't', 'h', 'e', 'r', 0}}));
    EXPECT_EQ(rec.lists[1], (std::vector<Bytes>{{0x08, 0, 0, 1, 0, 3, 0, 0, 0, 3, 5, 'p', '.', 'h', 't', 'm', 0}}));
    // Leaves carry no value and their chunk no sum: after the count of 3, each is a length, the
    // name and a zero. The link to the page itself is an empty name, so just 0, 0.
    EXPECT_EQ(rec.lists[2], (std::vector<Bytes>{{0x04, 0, 0, 3, 1, 'a', 0, 1, 'b', 0, 0, 0}}));
}

TEST(LinkNames, ChunkCuts) {
    // Leaf chunk: entries + size + entry size must stay within 4094. One
    // leaf named by 4076 bytes (1 + 4 + 4083) and a link to the page (6)
    // come to 4094.
    for (const std::size_t name : {4076u, 4077u}) {
        State st;
        st.document("D");
        st.page("p", {std::string(name, 'n'), ""});
        const auto r = convert::names::link_names::plan_link_names(&st.s);
        ASSERT_TRUE(r);
        // With 4077 bytes the sum is 4095, one over the limit, and the link to the page moves to a
        // second chunk.
        EXPECT_EQ((*r)[0].lists[2].size(), name == 4076 ? 1u : 2u) << name;
    }
    // Document chunk: 8 + (1 + 4) + (4077 + 5) = 4095 stays in one chunk.
    for (const std::size_t name : {4077u, 4078u}) {
        State st;
        st.document("A");
        st.page("p", {""});
        st.document(std::string(name, 'd'));
        st.page("q", {""});
        const auto r = convert::names::link_names::plan_link_names(&st.s);
        ASSERT_TRUE(r);
        const auto& docs = (*r)[0].lists[0];
        // A name of 4078 bytes would bring the chunk to 4096, so the second document opens a new
        // one.
        ASSERT_EQ(docs.size(), name == 4077 ? 1u : 2u) << name;
        if (name == 4077) {
            EXPECT_EQ(docs[0].size(), 4095u);
        }
    }
}

TEST(LinkNames, ARecordClosesInTheMiddleOfAPage) {
    // Anchors of 100 bytes: 38 leaves per chunk; six leaf chunks with the
    // document and page chunks fill a record.
    State st;
    st.document("D");
    // All the anchors share one name, yet each link still gets its own leaf; equal names are not
    // merged.
    std::vector<std::string> links(300, std::string(100, 'a'));
    st.page("p.htm", links);
    const auto r = convert::names::link_names::plan_link_names(&st.s);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 2u);
    const auto& first = (*r)[0];
    const auto& second = (*r)[1];
    EXPECT_EQ(first.lists[2].size(), 6u);
    EXPECT_EQ(be32(first.header, 4), 0u);
    // Six chunks of 38 leaves make 228 links, numbered 0 to 227, and the next record goes on at
    // 228 without a gap.
    EXPECT_EQ(be32(first.header, 8), 227u);
    EXPECT_EQ(be32(second.header, 4), 228u);
    EXPECT_EQ(be32(second.header, 8), 299u);
    // The document and the page again, their values adding up to 300.
    EXPECT_EQ(be16(first.lists[0][0], 8), 228u);
    // The value counts only the links inside this record: 300 - 228 = 72.
    EXPECT_EQ(be16(second.lists[0][0], 8), 72u);
    EXPECT_EQ(be16(first.lists[1][0], 8), 228u);
    EXPECT_EQ(be16(second.lists[1][0], 8), 72u);
    EXPECT_EQ(be16(first.lists[1][0], 4), 228u);  // the chunk's sum
    // The 72 links left need 38 + 34, so two leaf chunks.
    EXPECT_EQ(second.lists[2].size(), 2u);
}

TEST(LinkNames, RecordsTheReaderReadsBack) {
    State st;
    st.document("Guide");
    st.page("intro.htm", {"top", ""});
    st.page("end.htm", {"last"});
    st.document("Atlas");
    st.page("map.htm", {"", "north"});
    const auto records = convert::names::link_names::write_link_names(&st.s);
    ASSERT_TRUE(records);
    ASSERT_EQ(records->size(), 1u);
    // The writer's bytes go through the reader, so the two must agree on the layout; the other
    // tests look at the plan before it is written out.
    const auto r = folivex::read::names::parse_link_name_record((*records)[0]);
    ASSERT_TRUE(r);
    const auto s = [](const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); };
    EXPECT_EQ(r->first_link, 0u);
    ASSERT_EQ(r->links.size(), 5u);
    std::vector<std::string> got;
    for (const auto& l : r->links)
        got.push_back(s(r->documents.at(l.document)) + "/" + s(r->pages.at(l.page)) + "#" + s(l.anchor));
    // Links come back in the order they were added, with Guide before Atlas: names are not sorted,
    // since a link is known by its position.
    EXPECT_EQ(got, (std::vector<std::string>{"Guide/intro.htm#top", "Guide/intro.htm#", "Guide/end.htm#last",
                                             "Atlas/map.htm#", "Atlas/map.htm#north"}));
}

TEST(LinkNames, Refusals) {
    {
        State st;
        st.document("D");
        st.page("p", {""});
        // Only entry 0 exists, so the summary points past the entries.
        st.s.summaries[0].document = 3;
        EXPECT_EQ(convert::names::link_names::plan_link_names(&st.s).error(),
                  EngineError(doc::Status::BAD_EXTERNAL_DOCUMENT));
    }
    {
        State st;
        st.document("D", 1, true);  // Lookup 1, whatever the other fields
        st.page("p", {""});
        EXPECT_EQ(convert::names::link_names::plan_link_names(&st.s).error(),
                  EngineError::unsupported("convert/names/link_names: external documents",
                                           "an ExternalDocuments entry whose Lookup is not ByName, which the engine "
                                           "does not support"));
    }
    {
        State st;
        st.document("D");
        st.page("p", {"", ""});
        // The summary claims 3 links while its only page group holds 2.
        st.s.summaries[0].items = 3;  // the page's links do not add up
        EXPECT_EQ(convert::names::link_names::plan_link_names(&st.s).error(),
                  EngineError(doc::Status::BAD_EXTERNAL_COUNTS));
        // The summary is put right again, so the next refusal can come only from the missing item.
        st.s.summaries[0].items = 2;
        st.s.items.pop_back();  // leaves run out
        EXPECT_EQ(convert::names::link_names::plan_link_names(&st.s).error(),
                  EngineError(doc::Status::BAD_EXTERNAL_COUNTS));
    }
    {
        State st;
        st.document("D");
        // One byte over the name limit gives the message about the page name, not the one about
        // chunk size.
        st.page(std::string(4097, 'k'), {""});
        EXPECT_EQ(convert::names::link_names::plan_link_names(&st.s).error().message(),
                  "a link into another document whose page name is longer than 4096 bytes");
    }
    {
        State st;
        st.document("D");
        st.page("p", {std::string(4097, 'a')});
        EXPECT_EQ(convert::names::link_names::plan_link_names(&st.s).error().message(),
                  "a link into another document whose anchor name is longer than 4096 bytes");
    }
    {
        State st;
        // The name itself is within 4096 bytes; it is the chunk around it that grows too large.
        st.document(std::string(4084, 'd'));  // 8 + 2 + 3 + 4084 + 1 = 4098
        st.page("p", {""});
        EXPECT_EQ(convert::names::link_names::plan_link_names(&st.s).error().message(),
                  "an external document, page or anchor name too long for the format's name records (a chunk over "
                  "4096 bytes)");
    }
}

}  // namespace
