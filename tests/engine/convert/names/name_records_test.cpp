// The name table: relative page keys, which pages and anchors are kept, the
// order by name hash, and the refusals. Hashes are the low 16 bits of the
// CRC register, from Python: (~zlib.crc32(key)) & 0xFFFF.
#include "engine/convert/names/name_records.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace folivex;
using convert::names::ExportTable;
using doc::builder::AnchorEntry;
using doc::builder::Builder;
using doc::builder::NONE;
using doc::builder::PageRecord;
using engine::EngineError;

namespace {

// The span points into the caller's characters and copies nothing, so the text must outlive it.
std::span<const std::uint8_t> v(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
std::string str(const convert::names::Bytes& b) { return {b.begin(), b.end()}; }
convert::names::Bytes bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(NameTableKeys, PathsRelativeToTheFirstPage) {
    const std::string base = "file:///d/a/b/c.htm";
    // The wanted key is relative to the folder of the first page. For /d/y/d.htm against /d/a/b/
    // only d is shared, so the key climbs twice, out of b and a, and then enters y. A file URL
    // loses its fragment but keeps its query; another host or scheme keeps the whole URL, fragment
    // included.
    struct Case {
        std::string page, want;
    } cases[] = {
        {"file:///d/a/b/c.htm", "c.htm"},
        {"file:///d/a/b/d.htm", "d.htm"},
        {"FILE:///d/a/b/d.htm?x=1#f", "d.htm?x=1"},
        {"file:///d/a/x/d.htm", "../x/d.htm"},
        {"file:///d/a/d.htm", "../d.htm"},
        {"file:///d/y/d.htm", "../../y/d.htm"},
        {"file:///d/a/b/", ""},
        {"file:///D/A/b/e.htm", "e.htm"},  // segments compare without ASCII case
        {"file://other/d/a/d.htm", "file://other/d/a/d.htm"},
        {"http://h/d/a/b/c.htm#f", "http://h/d/a/b/c.htm#f"},
        {"file:rel.htm", "../../../../rel.htm"},  // a path without '/' climbs the whole base directory
    };
    for (const auto& c : cases) EXPECT_EQ(str(*convert::names::page_key(v(base), v(c.page))), c.want) << c.page;
    // This base has no folder to be relative to, so the page's whole path becomes the key.
    EXPECT_EQ(str(*convert::names::page_key(v("file:c.htm"), v("file:/x/d.htm"))), "/x/d.htm");
}

// Builds the input of the name table: names first, in the constructor, then page records that
// refer to them by index. Name 0 is the first source, whose folder the keys are relative to.
struct Pages {
    Builder b;
    explicit Pages(std::initializer_list<std::string_view> urls) {
        for (const auto url : urls) {
            b.name_list.push_back(bytes(url));
            b.name_entries.push_back(doc::builder::NameEntry{});
        }
        // The count is kept apart from the list, which lets a test make the two disagree.
        b.name_count = static_cast<std::uint32_t>(b.name_list.size());
    }
    // The reference points into b.pages, and a later push_back may move the records, so finish
    // with one page before adding the next.
    PageRecord& page(std::uint32_t name, std::uint32_t text_start = 0) {
        PageRecord r;
        r.name_entry = name;
        r.text_start = text_start;
        b.pages.push_back(r);
        return b.pages.back();
    }
    void anchors(PageRecord& r, std::vector<AnchorEntry> table) {
        b.anchor_tables.push_back(std::move(table));
        // Read after the push, so table numbers start at 1 and the first table is 1, not 0.
        r.id_table = static_cast<std::uint32_t>(b.anchor_tables.size());
        r.id_count = static_cast<std::uint32_t>(b.anchor_tables.back().size());
    }
};

// "key[hash]: anchor@offset[hash] ..." per page, in table order.
std::string dump(const ExportTable& t) {
    std::string out;
    char buf[32];
    for (const auto& p : t.pages) {
        std::snprintf(buf, sizeof buf, "[%04x]:", p.hash);
        out += str(p.key) + buf;
        for (std::uint32_t i = 0; i < p.anchor_count; ++i) {
            const auto& a = t.anchors[p.first_anchor + i];
            std::snprintf(buf, sizeof buf, "@%u[%04x]", a.text_offset, a.hash);
            out += " " + str(a.name) + buf;
        }
        out += "\n";
    }
    return out;
}

TEST(NameTable, PagesAndAnchorsInHashOrder) {
    Pages p{"file:///d/a/b/c.htm", "file:///d/a/b/d.htm", "file:///d/a/b/X.htm", "file:///d/a/b/D.HTM"};
    auto& c = p.page(0, 0);
    // Of the six, three stay. The empty name and the one without an offset are dropped, and of the
    // two "top" the first, at 7, wins. Case matters for anchors, so "b" and "B" are both kept.
    p.anchors(c, {{bytes("top"), 7},
                  {bytes("b"), 9},
                  {bytes("B"), 11},
                  {bytes(""), 13},
                  {bytes("gone"), NONE},
                  {bytes("top"), 15}});
    p.page(1, NONE);  // no start, no anchors: an entry with no anchor
    p.page(2, 20);
    auto& dup = p.page(3, 30);  // d.htm again in other letters: left out, anchors unread
    // No such table exists; reading it would make the call fail, so success shows that the
    // duplicate is dropped before its anchors are looked at.
    dup.id_table = 99;
    dup.id_count = 5;
    const auto t = convert::names::write_name_table(p.b);
    ASSERT_TRUE(t) << t.error().message();
    // A page with a start gets one more anchor with an empty name at that start. The hash of empty
    // text is ffff, which puts it last among its page's anchors here.
    EXPECT_EQ(dump(*t),
              "d.htm[3aed]:\n"
              "X.htm[406e]: @20[ffff]\n"
              "c.htm[e6fd]: b@9[1006] B@11[30ce] top@7[e035] @0[ffff]\n");
    // Anchor ranges follow the page records, not the sorted pages.
    EXPECT_EQ(t->pages[2].first_anchor, 0u);
    // c.htm comes first in the records and takes anchors 0 to 3, so X.htm starts at 4; d.htm has
    // none and takes no room.
    EXPECT_EQ(t->pages[1].first_anchor, 4u);
}

TEST(NameTable, LongKeysAreLeftOutSilently) {
    const std::string dir = "file:///d/";
    // The folder is not part of the key, so the keys are exactly 1025 and 1024 bytes, one on each
    // side of the limit.
    Pages p{dir + "c.htm", dir + std::string(1025, 'k'), dir + std::string(1024, 'k')};
    p.page(0);
    auto& long_page = p.page(1);
    long_page.id_table = 7;  // not checked: the page is left out first
    long_page.id_count = 3;
    p.page(2);
    const auto t = convert::names::write_name_table(p.b);
    ASSERT_TRUE(t);
    ASSERT_EQ(t->pages.size(), 2u);
    // One anchor for the start of each page that was kept.
    EXPECT_EQ(t->anchors.size(), 2u);
    // The place of the long key depends on its hash, so either position will do.
    EXPECT_TRUE(t->pages[0].key.size() == 1024 || t->pages[1].key.size() == 1024);
}

TEST(NameTable, Refusals) {
    const EngineError internal_check = EngineError(engine::Status::INTERNAL_CHECK);
    {
        Pages p{"file:///a.htm"};
        // The name is still in the list, but the count says there is none.
        p.b.name_count = 0;
        p.page(0);
        EXPECT_TRUE(convert::names::write_name_table(p.b).error().is_internal());
    }
    const EngineError entry0 = EngineError::internal("convert/names/name_records: export names",
                                                     "a first source missing or whose URL is longer than 2048 bytes");
    {
        Pages p{"file:///a.htm"};
        // No page is added here or in the next case: the first source is checked even when there
        // is nothing to export.
        p.b.name_entries.clear();
        EXPECT_EQ(convert::names::write_name_table(p.b).error(), entry0);
    }
    {
        // 8 + 2041 = 2049 bytes, one over the limit.
        Pages p{"file:///" + std::string(2041, 'a')};
        EXPECT_EQ(convert::names::write_name_table(p.b).error(), entry0);
    }
    {
        Pages p{"file:///a.htm"};
        auto& r = p.page(0);
        p.anchors(r, {{bytes("x"), 1}});
        r.id_count = 2;  // past the table's one entry
        EXPECT_EQ(convert::names::write_name_table(p.b).error(), internal_check);
    }
    {
        Pages p{"file:///a.htm"};
        // There is one name, so index 1 is just past the end.
        p.page(1);  // no such name
        EXPECT_EQ(convert::names::write_name_table(p.b).error(), internal_check);
    }
    {
        Pages p{"file:///a.htm"};
        p.page(0).id_count = 1;  // without a table
        EXPECT_EQ(convert::names::write_name_table(p.b).error(), internal_check);
    }
    {
        Pages p{"file:///a.htm"};
        auto& r = p.page(0);
        // The table and its count agree here; the name's length of 2049 bytes is what is refused.
        p.anchors(r, {{bytes(std::string(2049, 'n')), 1}});
        EXPECT_EQ(convert::names::write_name_table(p.b).error(), internal_check);
    }
    {
        Pages p{"file:///a.htm", std::string(65536, 'u')};
        // The long URL is swapped for one of 2048 bytes before the call. The check is only that
        // nothing is refused, not that the page is kept.
        p.b.name_list.replace(1, bytes(std::string(2048, 'u')));
        p.page(1);
        EXPECT_TRUE(convert::names::write_name_table(p.b));
    }
    {
        // With no names there is no first source to take a folder from.
        Pages p{};
        EXPECT_TRUE(convert::names::write_name_table(p.b).error().is_internal());
    }
}

}  // namespace
