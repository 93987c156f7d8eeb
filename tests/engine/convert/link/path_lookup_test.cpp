// Case-insensitive path lookup: on an in-memory tree (which also counts the
// listings the cache asks for) and on a temporary folder of the disk. The
// lookup keys are checked against Python's str.lower of the same bytes
// decoded with errors="replace".
#include "engine/convert/link/path_lookup.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>

#include "engine/convert/files.hpp"
#include "tests/support/files.hpp"

using namespace folivex;
namespace fs = std::filesystem;

namespace {

TEST(CrawlKeys, FullLowerCasingOfDecodedNames) {
    struct Case {
        const char *name, *want;
    } cases[] = {
        {"ReadMe.TXT", "readme.txt"},
        // A capital sigma ends a word in its final form, elsewhere not.
        {"\xce\x9f\xce\x94\xce\x9f\xce\xa3 \xce\xa3\xce\x91", "\xce\xbf\xce\xb4\xce\xbf\xcf\x82 \xcf\x83\xce\xb1"},
        {"\xc4\xb0x", "i\xcc\x87x"},  // capital I with a dot: two characters
        {"a\xff"
         "b",
         "a\xef\xbf\xbd"
         "b"},
        {"\xc3", "\xef\xbf\xbd"},
        {"\xc7\x85", "\xc7\x86"},
        {"\xe1\xba\x9e", "\xc3\x9f"},
    };
    for (const auto& c : cases) EXPECT_EQ(convert::link::path_lookup::lookup_key(c.name), c.want) << c.name;
}

struct CrawlTree : ::testing::Test {
    convert::files::MemoryFileSystem m;
    // One conversion's lookups; the tests make new ones to stand for the next conversion.
    std::optional<convert::link::path_lookup::Lookups> lookups{std::in_place, m};
    void next_conversion() {
        lookups.reset();
        lookups.emplace(m);
    }
    CrawlTree() {
        m.add_file("/tmp/Dir/Index.HTM", std::string_view("x"));
        m.add_file("/tmp/Dir/README.TXT", std::string_view("1"));
        m.add_file("/tmp/Dir/Readme.txt", std::string_view("2"));
        m.add_file("/tmp/Dir/readme.txt", std::string_view("3"));
        m.add_file("/tmp/Dir/plain", std::string_view("4"));
        m.add_file("/tmp/Dir/\xce\x9f\xce\x94\xce\x9f\xcf\x82", std::string_view("5"));
        m.add_file("/tmp/Dir/i\xcc\x87", std::string_view("6"));
        m.add_file("/tmp/Odd/a\xfe", std::string_view("7"));
        m.add_file("/tmp/Odd/a\xff", std::string_view("8"));
        m.add_file("/work/b", std::string_view("9"));
        m.set_current_directory("/work");
    }
};

TEST_F(CrawlTree, FindsNamesInAnyLetterCase) {
    struct Case {
        const char *path, *want;  // want nullptr: none
    } cases[] = {
        {"/tmp/dir/index.htm", "/tmp/Dir/Index.HTM"},
        {"/TMP/DIR/INDEX.HTM", "/tmp/Dir/Index.HTM"},
        {"/tmp/Dir/Index.HTM", "/tmp/Dir/Index.HTM"},
        {"/tmp/dir/ReadMe.txt", "/tmp/Dir/README.TXT"},  // capitals first in byte order
        {"/tmp/dir/readme.txt", "/tmp/Dir/readme.txt"},  // only "dir" is looked up
        {"/tmp/Dir/readme.txt", "/tmp/Dir/readme.txt"},  // exists exactly
        {"/tmp/Dir/\xce\x9f\xce\x94\xce\x9f\xce\xa3", "/tmp/Dir/\xce\x9f\xce\x94\xce\x9f\xcf\x82"},
        {"/tmp/Dir/\xc4\xb0", "/tmp/Dir/i\xcc\x87"},
        {"/tmp/Dir/I", nullptr},
        {"/tmp/odd/A\xfd", "/tmp/Odd/a\xfe"},  // invalid bytes compare as U+FFFD
        {"B", "/work/b"},
        {"x/../B", "/work/b"},
        {"./B", "/work/b"},
        {"/tmp/none/index.htm", nullptr},
        {"/tmp/dir/plain/x", nullptr},
        {"//tmp//dir//index.htm", "/tmp/Dir/Index.HTM"},
    };
    for (const auto& c : cases) {
        const auto got = convert::link::path_lookup::resolve_path(*lookups, c.path);
        if (c.want == nullptr)
            EXPECT_FALSE(got) << c.path;
        else
            EXPECT_EQ(got.value_or("(none)"), c.want) << c.path;
    }
}

TEST_F(CrawlTree, ListsAFolderOnceAndOnlyWhenANameIsMissing) {
    EXPECT_EQ(convert::link::path_lookup::resolve_path(*lookups, "/tmp/Dir/Index.HTM"), "/tmp/Dir/Index.HTM");
    EXPECT_EQ(m.listings(), 0u);
    EXPECT_TRUE(convert::link::path_lookup::resolve_path(*lookups, "/tmp/Dir/index.htm"));
    EXPECT_TRUE(convert::link::path_lookup::resolve_path(*lookups, "/tmp/Dir/INDEX.htm"));
    EXPECT_EQ(m.listings(), 1u);
    // A file added after the listing stays unseen by lookups that need it.
    m.add_file("/tmp/Dir/Late.txt", std::string_view("x"));
    EXPECT_FALSE(convert::link::path_lookup::resolve_path(*lookups, "/tmp/Dir/late.txt"));
    EXPECT_EQ(convert::link::path_lookup::resolve_path(*lookups, "/tmp/Dir/Late.txt"), "/tmp/Dir/Late.txt");
    next_conversion();
    EXPECT_EQ(convert::link::path_lookup::resolve_path(*lookups, "/tmp/Dir/late.txt"), "/tmp/Dir/Late.txt");
}

TEST_F(CrawlTree, AsksAboutEachPathOnceAcrossLookups) {
    // An index page's links to missing files of one folder.
    for (const char* name : {"a.html", "b.html", "c.html", "a.html"})
        EXPECT_FALSE(convert::link::path_lookup::resolve_path(*lookups, std::string("/tmp/Dir/") + name));
    EXPECT_EQ(m.metadata_asked(), 5u);  // /tmp, /tmp/Dir and the three names
    // /tmp/dir; in the folder found for it, index.htm is looked for in the
    // listing the misses above made.
    EXPECT_EQ(convert::link::path_lookup::resolve_path(*lookups, "/tmp/dir/index.htm"), "/tmp/Dir/Index.HTM");
    EXPECT_EQ(m.metadata_asked(), 6u);
    next_conversion();
    EXPECT_FALSE(convert::link::path_lookup::resolve_path(*lookups, "/tmp/Dir/a.html"));
    EXPECT_EQ(m.metadata_asked(), 9u);
}

TEST_F(CrawlTree, AMissingPathTheCallerAskedAboutIsNotAskedAgain) {
    EXPECT_FALSE(convert::link::path_lookup::resolve_missing_path(*lookups, "/tmp/Dir/a.html"));
    EXPECT_EQ(m.metadata_asked(), 2u);  // /tmp and /tmp/Dir only
    EXPECT_EQ(convert::link::path_lookup::resolve_missing_path(*lookups, "/tmp/Dir/index.htm"), "/tmp/Dir/Index.HTM");
    EXPECT_EQ(m.metadata_asked(), 2u);
    // A path that normalises to another is walked as resolve_path walks it.
    EXPECT_EQ(convert::link::path_lookup::resolve_missing_path(*lookups, "/tmp/x/../Dir/INDEX.HTM"), "/tmp/Dir/Index.HTM");
    EXPECT_EQ(m.metadata_asked(), 3u);  // /tmp/Dir/INDEX.HTM
    EXPECT_EQ(convert::link::path_lookup::resolve_missing_path(*lookups, "B"), "/work/b");
}

TEST_F(CrawlTree, AbsolutePaths) {
    EXPECT_EQ(convert::link::path_lookup::absolute_path(m, "a/./b/../c"), "/work/a/c");
    EXPECT_EQ(convert::link::path_lookup::absolute_path(m, "/x//y/"), "/x/y");
    EXPECT_EQ(convert::link::path_lookup::absolute_path(m, "../../.."), "/");
    m.set_current_directory(std::nullopt);
    EXPECT_EQ(convert::link::path_lookup::absolute_path(m, "a/../b"), "b");
}

TEST(CrawlConversions, EachConversionAndEachFileSystemStartsAfresh) {
    // Trees made one after another may share an address: no answer of the
    // first may reach the second.
    std::optional<convert::files::MemoryFileSystem> tree;
    for (const char* name : {"/t/A.htm", "/t/B.htm"}) {
        tree.emplace();
        tree->add_file(name, std::string_view("x"));
        convert::link::path_lookup::Lookups lookups(*tree);
        EXPECT_EQ(convert::link::path_lookup::resolve_path(lookups, "/T/a.htm").has_value(),
                  std::string_view(name) == "/t/A.htm")
            << name;
        EXPECT_EQ(convert::link::path_lookup::resolve_path(lookups, "/T/b.htm").has_value(),
                  std::string_view(name) == "/t/B.htm")
            << name;
        EXPECT_EQ(tree->listings(), 2u) << name;  // "/" and "/t", once each
    }
    // Lookups of their own keep nothing for the next ones.
    EXPECT_TRUE(
        convert::link::path_lookup::resolve_path(*std::make_unique<convert::link::path_lookup::Lookups>(*tree), "/T/b.htm"));
    EXPECT_TRUE(
        convert::link::path_lookup::resolve_path(*std::make_unique<convert::link::path_lookup::Lookups>(*tree), "/T/b.htm"));
    EXPECT_EQ(tree->listings(), 6u);
}

TEST(CrawlDisk, ExistsAsWrittenAsTheFileSystemSaysBeforeAndAfterTheListing) {
    std::string tmpl = (fs::temp_directory_path() / "fxexists-XXXXXX").string();
    const fs::path root = ::mkdtemp(tmpl.data());
    fs::create_directory(root / "sub");
    testsupport::write_file(root / "Page.htm", std::string_view("x"));
    fs::create_symlink("Page.htm", root / "to-page");
    fs::create_symlink("nowhere", root / "dangling");
    fs::create_symlink("loop", root / "loop");
    fs::create_directory_symlink("sub", root / "to-sub");
    ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
    for (int i = 0; i < 40; ++i) testsupport::write_file(root / ("f" + std::to_string(i)), std::string_view("x"));
    struct Case {
        const char* name;
        bool exists;
    } cases[] = {
        {"Page.htm", true},  {"page.htm", false}, {"sub", true},     {"to-page", true},
        {"dangling", false}, {"loop", false},     {"to-sub", true},  {"pipe", true},
        {"none", false},     {"sub/x", false},    {"to-sub/", true},
    };
    convert::link::path_lookup::Lookups lookups(convert::files::disk());
    const auto exists = [&](const std::string& name) {
        return convert::link::path_lookup::exists_as_written(lookups, (root / name).string());
    };
    for (const auto& c : cases) EXPECT_EQ(exists(c.name), c.exists) << c.name;
    for (int i = 0; i < 40; ++i) EXPECT_TRUE(exists("f" + std::to_string(i)));
    for (const auto& c : cases) EXPECT_EQ(exists(c.name), c.exists) << c.name << " (listed)";
    fs::remove_all(root);
}

TEST(CrawlDisk, FindsAFileOnDisk) {
    std::string tmpl = (fs::temp_directory_path() / "fxcrawl-XXXXXX").string();
    const fs::path root = ::mkdtemp(tmpl.data());
    fs::create_directory(root / "Sub");
    testsupport::write_file(root / "Sub" / "Page.HTM", std::string_view("x"));
    convert::link::path_lookup::Lookups lookups(convert::files::disk());
    EXPECT_EQ(convert::link::path_lookup::resolve_path(lookups, (root / "sub" / "page.htm").string()),
              (root / "Sub" / "Page.HTM").string());
    EXPECT_FALSE(convert::link::path_lookup::resolve_path(lookups, (root / "sub" / "other.htm").string()));
    fs::remove_all(root);
}

}  // namespace
