// File URLs back to paths, and the reading of linked files: the path limits,
// the cleaning of the path as UTF-8 text, the opening from the root, the
// letter-case retry, and the files that are missing or refused.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "engine/convert/files.hpp"
#include "engine/convert/link/link.hpp"
#include "engine/convert/link/path_lookup.hpp"
#include "tests/support/files.hpp"

using namespace folivex::convert;
using folivex::engine::EngineError;
namespace fs = std::filesystem;

namespace {

folivex::convert::link::ByteView v(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
std::string str(folivex::convert::link::ByteView b) { return {b.begin(), b.end()}; }

TEST(FileUrlToPath, WindowsPathsOfFileUrls) {
    struct Case {
        std::string url, want;
    } cases[] = {
        {"file:///C:/dir/x.htm", "C:\\dir\\x.htm"},
        {"FILE:///home/u/a%20b.htm", "home\\u\\a b.htm"},
        {"file://server/share/x", "\\\\server\\share\\x"},
        {"file://", ""},
        {"file:///", ""},
        {"File://%2Fa%2fb%zz%4", "\\\\/a/b%zz%4"},
        {"file:///a%41%4a%4G", "aAJ%4G"},
        {"file:////tmp/a.htm", "\\tmp\\a.htm"},
        {"file:///a?b#c", "a?b#c"},
    };
    for (const auto& c : cases) {
        const auto p = folivex::convert::link::file_url_to_path(v(c.url));
        ASSERT_TRUE(p) << c.url;
        EXPECT_EQ(str(*p), c.want) << c.url;
    }
    for (const char* url : {"file:/x", "http://x", "file:/", "fil://x"})
        EXPECT_EQ(folivex::convert::link::file_url_to_path(v(url)).error(),
                  EngineError(folivex::convert::Status::NOT_A_FILE_URL))
            << url;
}

TEST(FileUrlToPath, AtMost259Characters) {
    const EngineError too_long = EngineError(folivex::convert::Status::URL_TOO_LONG);
    EXPECT_TRUE(folivex::convert::link::file_url_to_path(v("file:///" + std::string(259, 'a'))));
    EXPECT_EQ(folivex::convert::link::file_url_to_path(v("file:///" + std::string(260, 'a'))).error(), too_long);
    std::string escapes;
    for (int i = 0; i < 259; ++i) escapes += "%41";
    EXPECT_EQ(folivex::convert::link::file_url_to_path(v("file:///" + escapes))->size(), 259u);
    EXPECT_EQ(folivex::convert::link::file_url_to_path(v("file:///" + escapes + "%41")).error(), too_long);
    EXPECT_TRUE(folivex::convert::link::file_url_to_path(v("file://" + std::string(257, 'a'))));
    EXPECT_EQ(folivex::convert::link::file_url_to_path(v("file://" + std::string(258, 'a'))).error(), too_long);
}

TEST(LinkedFilePath, CleanedAsTextAndOpenedFromTheRoot) {
    struct Case {
        std::string url, want;
    } cases[] = {
        {"file:////tmp/d/b.htm", "/tmp/d/b.htm"},
        {"file:////tmp/a%20b.htm", "/tmp/a b.htm"},
        {"file:///home/u/a.txt?x=1#f", "/home/u/a.txt"},
        {"file:///home/u/a.txt#f", "/home/u/a.txt#f"},
        {"file:///x.css", "/x.css"},
        {"file:///../../etc/x", "/../../etc/x"},
        {"file://server/share/x", "//server/share/x"},
        {"file:///a%FFb%00c", "/a?b?c"},
        {"file:///a%C3", "/a?"},
        {"file:///%F0%9F%98%80", "/\xF0\x9F\x98\x80"},
        {"file:///%ED%A0%80", "/\xEF\xBF\xBD"},
        {"file:///%C1%81", "/A"},  // an overlong form keeps its value
        {"file:///%C0%80", "/?"},
        {"file:///%C3x", "/?x"},
        {"file://", "/"},
        {"file:///", "/"},
        {"FILE:///A", "/A"},
        {"file:///a\\b", "/a/b"},
        {"file:///\\x", "/x"},
        {"file://\\x", "///x"},
        {"file://h\\s", "//h/s"},
        {"file:///" + std::string(259, 'a'), "/" + std::string(259, 'a')},
        {"file://" + std::string(257, 'a'), "//" + std::string(257, 'a')},
    };
    for (const auto& c : cases) {
        const auto p = folivex::convert::link::linked_file_path(v(c.url));
        ASSERT_TRUE(p) << c.url;
        EXPECT_EQ(str(*p), c.want) << c.url;
    }
    EXPECT_FALSE(folivex::convert::link::linked_file_path(v("http://x/a")));
    EXPECT_FALSE(folivex::convert::link::linked_file_path(v("file:///" + std::string(260, 'a'))));
    EXPECT_FALSE(folivex::convert::link::linked_file_path(v("file://" + std::string(258, 'a'))));
    EXPECT_FALSE(folivex::convert::link::linked_file_path(v(std::string(65536, 'a'))));
}

struct LinkedFiles : ::testing::Test {
    folivex::convert::files::MemoryFileSystem m;
    folivex::convert::link::path_lookup::Lookups lookups{m};
    LinkedFiles() {
        m.add_file("/tmp/d/b.htm", std::string_view("page b"));
        m.add_file("/tmp/Site/Index.HTM", std::string_view("index"));
        m.add_file("/x.css", std::string_view("sheet"));
        m.add_directory("/tmp/pics");
        m.add_special("/tmp/pipe");
        m.set_current_directory("/tmp/d");
    }
    // The file's bytes, "none", or "none, " and the warning given.
    std::string read(std::string_view url) { return read_from(lookups, url); }
    static std::string read_from(folivex::convert::link::path_lookup::Lookups& from, std::string_view url) {
        folivex::engine::Warnings w;
        const auto r = folivex::convert::link::read_linked_file(from, v(url), w);
        if (!r) return "error " + r.error().message();
        if (!*r) {
            std::string out = "none";
            for (const std::string& t : w.report_texts()) out += ", " + t;
            return out;
        }
        return str(**r);
    }
};

TEST_F(LinkedFiles, ReadsWhatTheUrlNames) {
    m.add_file("/tmp/Big", folivex::convert::files::Bytes((64u << 20) + 1));
    struct Case {
        const char *url, *want;
    } cases[] = {
        {"file:////tmp/d/b.htm", "page b"},
        {"file:////tmp/site/index.htm", "index"},  // through the letter-case retry
        {"file:////TMP/SITE/INDEX.HTM?q=1", "index"},
        {"file:///x.css", "sheet"},  // from the root, not from /tmp/d
        {"file:///b.htm", "none"},
        {"file:///../../../x.css", "sheet"},
        {"file:////tmp/d/b.htm#f", "none"},
        {"file:////tmp/pics", "none"},
        {"file:////tmp/pipe", "none"},
        {"file:////tmp/none/b.htm", "none"},
        {"http://x/a", "none"},
        // Left out, not refused, and named as the disk spells it.
        {"file:////tmp/big",
         "none, warning: left out: a linked file over 64 MiB, the largest file the engine reads\n"
         "  file: /tmp/Big"},
    };
    for (const auto& c : cases) EXPECT_EQ(read(c.url), c.want) << c.url;
}

// Links into a folder that matches nothing are answered from their first
// bytes once one was found missing; a link that only begins like them (a
// climb out of the folder, a name in a folder that exists) is still read.
TEST_F(LinkedFiles, LinksIntoAMissingFolderAnsweredWithoutTheirPaths) {
    struct Case {
        const char *url, *want;
        bool missing_as_written;
    } cases[] = {
        // The first link finds the folder missing; the next are answered
        // from the lookups.
        {"file:////tmp/none/a.htm", "none", false},
        {"file:////tmp/none/b.htm", "none", true},
        {"file:////tmp/none/../d/b.htm", "page b", false},
        {"file:////tmp/none/..", "none", false},
        {"file:////tmp/none/sub/c.htm", "none", false},
        {"file:////tmp/none/c.htm", "none", true},
        {"file:///tmp/none/d.htm", "none", true},
        {"file:////tmp/d/gone1.htm", "none", false},
        {"file:////tmp/d/gone2.htm", "none", true},
        {"file:////tmp/d/B.HTM", "page b", false},
        {"file:////tmp/none/e.htm", "none", true},
        {"file:////tmp/none/../d/b.htm", "page b", false},
        {"file:////tmp/none/%2E%2E/d/b.htm", "page b", false},
    };
    for (const auto& c : cases) {
        folivex::engine::Warnings w;
        bool as_written = false;
        const auto r = folivex::convert::link::read_linked_file(lookups, v(c.url), w, &as_written);
        ASSERT_TRUE(r) << c.url;
        EXPECT_EQ(*r ? str(**r) : "none", c.want) << c.url;
        EXPECT_EQ(as_written, c.missing_as_written) << c.url;
    }
}

// The tree, but for one file whose read stops short, as on a disk error.
struct ReadErrorAt final : folivex::convert::files::FileSystem {
    folivex::convert::files::FileSystem& tree;
    std::string failing;
    ReadErrorAt(folivex::convert::files::FileSystem& t, std::string f) : tree(t), failing(std::move(f)) {}
    folivex::convert::files::Metadata metadata(std::string_view p) override { return tree.metadata(p); }
    folivex::convert::files::ReadResult read_file(std::string_view p) override {
        if (p != failing) return tree.read_file(p);
        return {folivex::convert::files::ReadStatus::ReadFailed, EIO, {}};
    }
    std::optional<std::vector<std::string>> list_directory(std::string_view p) override {
        return tree.list_directory(p);
    }
    std::optional<std::string> current_directory() override { return tree.current_directory(); }
    std::optional<std::string> canonical_path(std::string_view p) override { return tree.canonical_path(p); }
};

TEST_F(LinkedFiles, AReadErrorLeavesTheFileOutWithAWarning) {
    m.add_file("/tmp/d/Cut.htm", std::string_view("never read whole"));
    ReadErrorAt failing(m, "/tmp/d/Cut.htm");
    folivex::convert::link::path_lookup::Lookups on_failing(failing);
    EXPECT_EQ(read_from(on_failing, "file:////tmp/d/cut.htm"),
              "none, warning: left out: a linked file that cannot be read to its end\n  file: /tmp/d/Cut.htm");
    EXPECT_EQ(read_from(on_failing, "file:////tmp/d/b.htm"), "page b");
}

TEST_F(LinkedFiles, WrittenUrlsKeepTheCaseOnDiskInTheStandardForm) {
    m.add_file("/tmp/a b/Ünï.htm", std::string_view("x"));
    struct Case {
        const char *url, *want;
    } cases[] = {
        {"file:////tmp/d/b.htm", "file:///tmp/d/b.htm"},
        {"file:////tmp/site/index.htm", "file:///tmp/Site/Index.HTM"},  // the case on disk
        {"file:////TMP/SITE/INDEX.HTM?q=A", "file:///tmp/Site/Index.HTM?q=A"},
        {"file:////tmp/Gone/Missing.HTML", "file:///tmp/Gone/Missing.HTML"},  // no file: as given
        {"file:////tmp/a%20b/%C3%9Cn%C3%AF.htm", "file:///tmp/a%20b/%C3%9Cn%C3%AF.htm"},
        {"http://x/A.htm", "http://x/A.htm"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(str(folivex::convert::link::written_file_url(lookups, v(c.url))), c.want) << c.url;
}

TEST_F(LinkedFiles, ANonFileUrlNeverTouchesTheFileSystem) {
    EXPECT_EQ(read("http://x/a"), "none");
    EXPECT_EQ(read("file:////tmp/nothing/here"), "none");
    const auto before = m.listings();
    EXPECT_EQ(read("https://tmp/site/index.htm"), "none");
    EXPECT_EQ(m.listings(), before);
}

// Links as the page of unresolved links writes them, asked once while each
// folder is unknown and again once the folders are listed (after a few
// dozen names of each were asked about): the answers are the same, and the
// listed folders' plain entries are no longer asked about one by one.
struct TrickyLinks {
    const char *url, *want;
};
constexpr TrickyLinks TRICKY_LINKS[] = {
    {"file:////site/Docs/Index.HTM", "file:///site/Docs/Index.HTM"},
    {"file:////site/docs/index.htm", "file:///site/Docs/Index.HTM"},
    {"file:////site/Docs/./sub/../Index.HTM", "file:///site/Docs/./sub/../Index.HTM"},
    {"file:////site/Docs/a%20b.htm", "file:///site/Docs/a%20b.htm"},
    {"file:////site/Docs/A%20B.HTM", "file:///site/Docs/a%20b.htm"},
    {"file:////site/Link/Index.HTM", "file:///site/Link/Index.HTM"},  // a folder's symbolic link
    {"file:////site/link/index.htm", "file:///site/Link/Index.HTM"},
    {"file:////site/Docs/alias.htm", "file:///site/Docs/alias.htm"},  // a file's symbolic link
    // A link that leads nowhere names no file: its name in another case does.
    {"file:////site/Docs/dangling.htm", "file:///site/Docs/Dangling.htm"},
    {"file:////site/Docs/Missing.htm", "file:///site/Docs/Missing.htm"},
    {"file:////site/Docs/sub", "file:///site/Docs/sub"},
    {"file:////site/DOCS/SUB/P.HTM", "file:///site/Docs/sub/p.htm"},
    {"file:////site/Gone/x.htm", "file:///site/Gone/x.htm"},
    // Missing files of folders the lookups know, linked in the two forms a
    // URL of a path takes, and through a folder spelled in another case.
    {"file:///site/Gone/y.htm", "file:///site/Gone/y.htm"},
    {"file:////site/Gone/z.htm", "file:///site/Gone/z.htm"},
    {"file:////site/docs/Missing.htm", "file:///site/docs/Missing.htm"},
    {"file:////site/docs/sub/P.HTM", "file:///site/Docs/sub/p.htm"},
};

TEST_F(LinkedFiles, TrickyLinksWrittenTheSameBeforeAndAfterTheirFoldersAreListed) {
    for (const char* f :
         {"/site/Docs/Index.HTM", "/site/Docs/a b.htm", "/site/Docs/sub/p.htm", "/site/Docs/Dangling.htm"})
        m.add_file(f, std::string_view("x"));
    m.add_link("/site/Link", "Docs");
    m.add_link("/site/Docs/alias.htm", "Index.HTM");
    m.add_link("/site/Docs/dangling.htm", "/nowhere.htm");
    for (int i = 0; i < 40; ++i) m.add_file("/site/Docs/f" + std::to_string(i) + ".htm", std::string_view("x"));
    const auto written = [this](std::string_view url) {
        return str(folivex::convert::link::written_file_url(lookups, v(url)));
    };
    for (const auto& c : TRICKY_LINKS) EXPECT_EQ(written(c.url), c.want) << c.url;
    // An index page's links into the two folders.
    for (int i = 0; i < 40; ++i) {
        const std::string name = "f" + std::to_string(i) + ".htm";
        EXPECT_EQ(written("file:////site/Docs/" + name), "file:///site/Docs/" + name);
        EXPECT_EQ(written("file:////site/Link/" + name), "file:///site/Link/" + name);
    }
    for (const auto& c : TRICKY_LINKS) EXPECT_EQ(written(c.url), c.want) << c.url << " (listed)";
    const auto asked = m.metadata_asked();
    for (int i = 0; i < 40; ++i) {
        const std::string name = "F" + std::to_string(i) + ".htm";
        EXPECT_EQ(written("file:////site/Docs/" + name), "file:///site/Docs/f" + std::to_string(i) + ".htm");
        EXPECT_EQ(written("file:////site/Docs/f" + std::to_string(i) + ".htm?q"),
                  "file:///site/Docs/f" + std::to_string(i) + ".htm?q");
    }
    EXPECT_EQ(m.metadata_asked(), asked);
    // A link found missing as written is written from its own bytes, as
    // the lookups would write it.
    int missing = 0;
    for (const auto& c : TRICKY_LINKS) {
        bool as_written = false;
        folivex::engine::Warnings w;
        const auto r =
            folivex::convert::link::read_linked_file(lookups, folivex::convert::link::Url(v(c.url)), w, &as_written);
        if (!as_written) continue;
        missing += 1;
        folivex::convert::link::Bytes shown;
        folivex::convert::link::written_missing_file_url_into(lookups, v(c.url), shown);
        EXPECT_EQ(str(shown), c.want) << c.url;
    }
    EXPECT_EQ(missing, 5);
    // A file made after its folder was listed is written as linked, as it
    // was before the listing.
    m.add_file("/site/Docs/Late.htm", std::string_view("x"));
    EXPECT_EQ(written("file:////site/Docs/Late.htm"), "file:///site/Docs/Late.htm");
}

TEST(LinkedFilesOnDisk, FifoAndFolderAnswerNoneAtOnce) {
    std::string tmpl = (fs::temp_directory_path() / "fxlinked-XXXXXX").string();
    const fs::path root = ::mkdtemp(tmpl.data());
    ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
    fs::create_directory(root / "pics");
    folivex::testsupport::write_file(root / "Page.HTM", std::string_view("on disk"));
    folivex::convert::link::path_lookup::Lookups lookups(folivex::convert::files::disk());
    folivex::engine::Warnings w;
    const auto read = [&](const std::string& url) {
        return folivex::convert::link::read_linked_file(lookups, v(url), w);
    };
    EXPECT_EQ(*read("file:///" + (root / "pipe").string()), std::nullopt);
    EXPECT_EQ(*read("file:///" + (root / "pics").string()), std::nullopt);
    const auto page = read("file:///" + (root / "page.htm").string());
    ASSERT_TRUE(page && *page);
    EXPECT_EQ(str(**page), "on disk");
    fs::remove_all(root);
}

}  // namespace
