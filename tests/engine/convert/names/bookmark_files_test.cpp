// Bookmark files: names gathered from the links' text, targets resolved
// against the file's URL, what the Builder receives (names, link records of
// the bookmark kind, entries), and the refusals.
#include "engine/convert/names/bookmark_files.hpp"

#include <gtest/gtest.h>

#include <string>

#include "engine/convert/files.hpp"
#include "engine/convert/link/path_lookup.hpp"

using namespace folivex;
using convert::names::bookmark_files::add_bookmarks;
using doc::builder::Builder;
using doc::builder::NONE;
using engine::EngineError;

namespace {

// Nothing is copied: the span points into the caller's characters, so they have to outlive the
// call that receives it.
std::span<const std::uint8_t> v(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
std::string str(std::span<const std::uint8_t> b) { return {b.begin(), b.end()}; }

constexpr std::string_view FILE_URL = "file:////tmp/bm.htm";

struct Marks {
    Builder b;
    engine::EngineResult<void> read(std::string_view html, std::uint32_t charset = 0) {
        // Names are recoded to the document charset, so it has to be set before add_bookmarks
        // runs. With 106 the names come out as the UTF-8 bytes the tests compare, such as ce b1
        // for &#945;.
        b.document_charset = 106;
        return add_bookmarks(b, v(FILE_URL), v(html), charset);
    }
    // All names share one buffer, bookmark_text. The first field of an entry is the name's offset
    // there and the second its length, so names that follow each other have no separator between
    // them.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : b.bookmarks)
            out.push_back(str(std::span(b.bookmark_text).subspan(e.fields[0], e.fields[1])));
        return out;
    }
    // The target URL of bookmark i, with "#fragment" when it has one.
    std::string target(std::size_t i) const {
        // A bookmark without a link record gives a text that matches no expected URL, so a test
        // fails on the comparison instead of reading past the end.
        if (i >= b.link_records.size()) return "(no link)";
        const auto& link = b.link_records[i];
        std::string t = str(b.name_list.at(link.target));
        // Only the presence of a fragment is shown. Its text is not compared, so #x and #top look
        // the same here.
        if (link.fragment != NONE) t += "#(fragment)";
        return t;
    }
};

TEST(Bookmarks, TwoLinksGiveTwoBookmarks) {
    Marks m;
    ASSERT_TRUE(m.read("<html><body><a href=\"a.htm\">First</a><p><a href=\"b.htm#x\">Second  one</a>"));
    EXPECT_EQ(m.names(), (std::vector<std::string>{"First", "Second  one"}));
    ASSERT_EQ(m.b.link_records.size(), 2u);
    EXPECT_EQ(m.target(0), "file:////tmp/a.htm");
    EXPECT_EQ(m.target(1), "file:////tmp/b.htm#(fragment)");
    for (std::uint32_t i = 0; i < 2; ++i) {
        const auto& l = m.b.link_records[i];
        EXPECT_EQ(l.source_page, NONE);
        // Start grows by 16 for each bookmark while the link's place in the stream grows by 28.
        // The second bookmark therefore has start 16 and link place 28, and two links leave the
        // stream at 56 bytes.
        EXPECT_EQ(l.start, 16 * i);
        EXPECT_EQ(l.end, 0x10000u);
        EXPECT_EQ(l.reserved, NONE);
        EXPECT_EQ(m.b.bookmarks[i].fields[2], 28 * i);  // the link's place in the link stream
        EXPECT_EQ(m.b.bookmarks[i].fields[3], NONE);
    }
    EXPECT_EQ(m.b.link_stream_size, 56u);
    EXPECT_EQ(m.b.open_link, NONE);  // the Builder's own open link is untouched
}

// The wide cases in numbers: &#945; is U+03B1, whose UTF-8 form is ce b1, and the plain "ab"
// before it must survive the widening. &#128512; is U+1F600; its low 16 bits are F600, which is ef
// 98 80 in UTF-8.
TEST(Bookmarks, NamesAsTheTextGives) {
    struct Case {
        const char* name;
        std::string html;
        std::vector<std::string> want;
    } cases[] = {
        {"parts of several elements, in order", "<a href=x>A <b>bold</b> and <i>it</i></a> after", {"A bold and it"}},
        {"tabs and line breaks become spaces, nothing trimmed",
         "<a href=x>  Lead\n\tand\ttrail  </a>",
         {"  Lead  and trail  "}},
        {"no href, an empty href or no text add nothing",
         "<a>no href</a><a href=\"\">empty</a><a href=y></a><a href=z>kept</a>",
         {"kept"}},
        {"an unclosed a ends at the next", "<a href=x>one<a href=y>two", {"one", "two"}},
        {"at most 256 characters", "<a href=x>" + std::string(300, 'n') + "</a>", {std::string(256, 'n')}},
        {"a wide character widens the whole name", "<a href=x><b>ab</b>&#945;</a>", {"ab\xce\xb1"}},
        {"past U+FFFF only the low 16 bits", "<a href=x>&#128512;</a>", {"\xef\x98\x80"}},
    };
    for (const auto& c : cases) {
        // Each case reads into its own Builder, since bookmarks add up across reads and names()
        // returns all that the Builder holds.
        Marks m;
        const auto r = m.read(c.html);
        ASSERT_TRUE(r) << c.name << ": " << r.error().message();
        EXPECT_EQ(m.names(), c.want) << c.name;
    }
}

TEST(Bookmarks, Targets) {
    Marks m;
    ASSERT_TRUE(m.read("<a href=\"#top\">Top</a><a href=\"http://h/x.htm\">Out</a><a href=\"../up.htm\">Up</a>"));
    EXPECT_EQ(m.target(0), "file:////tmp/bm.htm#(fragment)");
    EXPECT_EQ(m.target(1), "http://h/x.htm");
    EXPECT_EQ(m.target(2), "file:////up.htm");
    // The same file parsed as a page.
    Marks page;
    ASSERT_TRUE(page.read("<a href=\"a.htm\">A</a>", 106));
    EXPECT_EQ(page.target(0), "file:////tmp/a.htm");
}

TEST(Bookmarks, Refusals) {
    {
        Marks m;
        EXPECT_EQ(m.read("<a href=x>A</a><base href=\"http://h/\">").error().message(),
                  "a <base> element in the bookmark file, which the engine does not support");
        // The link stands before the <base> element, yet no bookmark was added: this refusal takes
        // back or forestalls the whole file, unlike the long href below, which keeps the earlier
        // ones.
        EXPECT_TRUE(m.b.bookmarks.empty());
    }
    {
        Marks m;
        // 2049 bytes is one past the limit on the href as written, so the refusal comes from the
        // raw length, before resolving matters.
        EXPECT_EQ(m.read("<a href=x>A</a><a href=\"" + std::string(2049, 'h') + "\">B</a>").error().message(),
                  "a bookmark whose href is longer than 2048 bytes");
        EXPECT_EQ(m.names(), (std::vector<std::string>{"A"}));  // those before stay
    }
    {
        Marks m;
        EXPECT_EQ(m.read("<a href=\"" + std::string(2048, 'h') + "\">B</a>").error().message(),
                  "a bookmark whose href cannot be resolved (longer than 2048 bytes once resolved)");
    }
    {
        // A name whose first character is U+10000 has a first unit of 0: it
        // reads as an 8-bit name longer than any this file held.
        Marks m;
        EXPECT_TRUE(m.read("<a href=x>&#65536;&#945;</a>").error().is_internal());
    }
}

TEST(Bookmarks, ReadFromAPathThroughTheFilesSeam) {
    convert::files::MemoryFileSystem tree;
    tree.add_file("/tmp/Marks.HTM", std::string_view("<a href=\"a.htm\">A</a>"));
    convert::ConversionOptions options;
    options.file_system = &tree;
    convert::Converter cv{options};
    // A missing bookmark file counts as success and adds nothing, so the same converter can go on
    // to read another.
    ASSERT_TRUE(convert::names::bookmark_files::read_bookmark_file(cv, "/tmp/missing.htm", 0));
    EXPECT_TRUE(cv.builder.bookmarks.empty());
    // The tree holds Marks.HTM, so the file is found only by ignoring letter case. The link then
    // resolves within the same folder, /tmp.
    ASSERT_TRUE(convert::names::bookmark_files::read_bookmark_file(cv, "/tmp/marks.htm", 0));
    ASSERT_EQ(cv.builder.bookmarks.size(), 1u);
    ASSERT_FALSE(cv.builder.link_records.empty());
    EXPECT_EQ(str(cv.builder.name_list.at(cv.builder.link_records[0].target)), "file:////tmp/a.htm");
}

TEST(Bookmarks, AddBookmarkSkipsWhatItCannotRecode) {
    Builder b;
    b.document_charset = 4242;  // no recoder writes it
    convert::names::bookmark_files::PendingBookmark p;
    p.url = {'u'};
    p.url_length = 1;
    p.text8[0] = 'x';
    p.text_length = p.text8_high = 1;
    EXPECT_TRUE(convert::names::bookmark_files::add_bookmark(p, b).error().is_internal());
    // The length now counts one byte more than was put into url. The charset goes back to 106 at
    // the same time, so the second error cannot come from the charset that caused the first.
    p.url_length = 2;
    b.document_charset = 106;
    EXPECT_TRUE(convert::names::bookmark_files::add_bookmark(p, b).error().is_internal());
}

}  // namespace
