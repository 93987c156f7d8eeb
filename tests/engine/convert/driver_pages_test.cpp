// Pages through the whole driver: links to files that are not converted are
// listed as the files are named on disk, a linked file too large to read is
// left out without the page that links it, a page that only redirects shows
// where it leads, and a conversion that starts again in UTF-8 does not read
// its sheets a second time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <utility>
#include <vector>

#include "engine/convert/driver.hpp"
#include "engine/convert/files.hpp"
#include "format/read/page_text.hpp"
#include "tests/support/converted_document.hpp"
#include "tests/support/files.hpp"

namespace folivex::convert {
namespace {

struct Outcome {
    std::string text;
    std::vector<std::string> warnings;
};

// Converts /t/a.htm (and what it leads to) from the in-memory files.
Outcome convert(convert::files::FileSystem& fs, std::uint32_t link_depth = 0) {
    DocumentSpec spec;
    spec.options.file_system = &fs;
    spec.max_link_depth = link_depth;
    spec.sources = {"/t/a.htm"};
    spec.name = "a";
    const testsupport::ConvertedDocument run = testsupport::convert_and_open(std::move(spec));
    if (!run.doc) return {};
    std::vector<std::uint8_t> text;
    EXPECT_TRUE(read::page::page_text(*run.doc, 0, run.doc->header().text_length, text));
    return {std::string(text.begin(), text.end()), run.result.warnings};
}

// The unresolved-links page of a conversion, against what each row's files
// and link depth should give.
TEST(DriverPages, UnresolvedLinksPage) {
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, const char*>> files;  // path, content; the first is converted
        std::uint32_t link_depth;
        const char* text;
    };
    const Case cases[] = {
        {"files are named as the disk spells them",
         {{"/t/a.htm",
           "<p><a href=\"Other.HTML\">o</a> <a href=\"sub/API.html#Top\">p</a> "
           "<a href=\"other.html\">q</a> <a href=\"Gone.htm\">r</a></p>"},
          {"/t/Other.HTML", "<p>other"},
          {"/t/sub/API.html", "<p>api"}},
         0,
         "o p q r\nUnresolved links:\nfile:///t/Other.HTML\nfile:///t/sub/API.html#Top\nfile:///t/Other.HTML\n"
         "file:///t/Gone.htm\n"},
        // A followed link found missing is listed as written without the
        // lookups being asked again; that answer belongs to its own name
        // only: a link past the depth, to a file the disk spells in other
        // letters, still shows the disk's spelling.
        {"a link found missing keeps its own answer",
         {{"/t/a.htm",
           "<p><a href=\"gone/one.htm\">1</a> <a href=\"gone/two.htm\">2</a> "
           "<a href=\"b.htm\">b</a> <a href=\"gone/three.htm\">3</a></p>"},
          {"/t/b.htm", "<p><a href=\"deep.html\">d</a>"},
          {"/t/Deep.html", "<p>deep"}},
         1,
         "1 2 b 3\nd\nUnresolved links:\nfile:///t/gone/one.htm\nfile:///t/gone/two.htm\n"
         "file:///t/gone/three.htm\nfile:///t/Deep.html\n"},
    };
    for (const Case& c : cases) {
        convert::files::MemoryFileSystem fs;
        for (const auto& [path, content] : c.files) fs.add_file(path, std::string_view(content));
        EXPECT_EQ(convert(fs, c.link_depth).text, c.text) << c.what;
    }
}

// Files one byte past the 64 MiB the engine reads, on disk and sparse: the
// image shows its alt text, the followed page stays unconverted and listed,
// each is named as the disk spells it, and the page that links them keeps
// its text.
TEST(DriverPages, LinkedFilesPastTheSizeCapAreLeftOutNotThePage) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "fxbig-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    const std::filesystem::path root = tmpl;
    const std::string dir = (root / "Site").string();
    std::filesystem::create_directory(dir);
    testsupport::write_file(
        dir + "/a.htm", std::string_view("<p>A<img src=\"big.png\" alt=\"[big]\">B <a href=\"huge.htm\">huge</a></p>"));
    for (const char* name : {"/Big.PNG", "/Huge.htm"}) {
        testsupport::write_file(dir + name, std::string_view(""));
        ASSERT_EQ(::truncate((dir + name).c_str(), (off_t{64} << 20) + 1), 0);
    }
    DocumentSpec spec;
    spec.max_link_depth = 1;
    spec.sources = {root.string() + "/site/A.HTM"};
    spec.name = "a";
    const testsupport::ConvertedDocument run = testsupport::convert_and_open(std::move(spec));
    std::filesystem::remove_all(root);
    ASSERT_TRUE(run.doc);
    std::vector<std::uint8_t> text;
    ASSERT_TRUE(read::page::page_text(*run.doc, 0, run.doc->header().text_length, text));
    EXPECT_EQ(std::string(text.begin(), text.end()), "A[big]B huge\nUnresolved links:\nfile://" + dir + "/Huge.htm\n");
    EXPECT_EQ(run.result.warnings,
              (std::vector<std::string>{
                  "warning: left out: an image whose file is over 64 MiB, the largest file the engine reads\n  file: " +
                      dir + "/Big.PNG",
                  "warning: left out: a linked file over 64 MiB, the largest file the engine reads\n  file: " + dir +
                      "/Huge.htm"}));
}

TEST(DriverPages, APageThatOnlyRedirectsLinksToItsTarget) {
    struct Case {
        const char* shows;
        const char* head;
        std::uint32_t link_depth;
        const char* text;
    };
    const Case cases[] = {
        {"a local target, not followed", "<meta http-equiv=\"refresh\" content=\"0;url=b.htm\">", 0,
         "b.htm\nUnresolved links:\nfile:///t/b.htm\n"},
        {"a local target followed as its link is", "<meta http-equiv=\"Refresh\" content=\"0; URL='b.htm'\">", 1,
         "b.htm\npage b\n"},
        {"a target on the web is a link, never fetched",
         "<meta http-equiv=refresh content=\"5, http://example.org/x\">", 1,
         "http://example.org/x\nUnresolved links:\nhttp://example.org/x\n"},
    };
    for (const Case& c : cases) {
        convert::files::MemoryFileSystem fs;
        fs.add_file("/t/a.htm", "<html><head>" + std::string(c.head) + "</head></html>");
        fs.add_file("/t/b.htm", std::string_view("<p>page b"));
        const Outcome run = convert(fs, c.link_depth);
        EXPECT_EQ(run.text, c.text) << c.shows;
        ASSERT_EQ(run.warnings.size(), 1u) << c.shows;
        EXPECT_EQ(run.warnings[0], "warning: left out: a meta refresh\n  file: /t/a.htm") << c.shows;
    }
    // A page with text of its own shows its text, as before.
    convert::files::MemoryFileSystem fs;
    fs.add_file("/t/a.htm", std::string_view("<meta http-equiv=\"refresh\" content=\"0;url=b.htm\"><p>Moved."));
    EXPECT_EQ(convert(fs).text, "Moved.\n");
}

// The in-memory files, counting the reads of each path.
class CountingFiles final : public files::FileSystem {
public:
    explicit CountingFiles(files::MemoryFileSystem& tree) : tree_(tree) {}
    files::Metadata metadata(std::string_view path) override { return tree_.metadata(path); }
    files::ReadResult read_file(std::string_view path) override {
        reads[std::string(path)] += 1;
        return tree_.read_file(path);
    }
    std::optional<std::vector<std::string>> list_directory(std::string_view path) override {
        return tree_.list_directory(path);
    }
    std::optional<std::string> current_directory() override { return tree_.current_directory(); }
    std::optional<std::string> canonical_path(std::string_view path) override { return tree_.canonical_path(path); }

    std::map<std::string, int> reads;

private:
    files::MemoryFileSystem& tree_;
};

// A page in windows-1252 whose text holds a character that charset lacks
// sends the conversion back to start in UTF-8; its sheets, the one it links
// and the one that imports, are not read again, and still apply.
TEST(DriverPages, AConversionStartedAgainInUtf8ReadsItsSheetsOnce) {
    files::MemoryFileSystem tree;
    tree.add_file("/t/a.htm", std::string_view("<html><head><meta charset=windows-1252>"
                                               "<link rel=stylesheet href=s.css></head>"
                                               "<body><p class=x>loud</p><p>caf\xE9 &#1046;</p></body></html>"));
    tree.add_file("/t/s.css", std::string_view("@import url(t.css);"));
    tree.add_file("/t/t.css", std::string_view(".x { text-transform: uppercase }"));
    CountingFiles counting(tree);
    EXPECT_EQ(convert(counting).text, "LOUD\ncaf\u00E9 \u0416\n") << "the imported sheet's rule applies";
    EXPECT_EQ(counting.reads["/t/s.css"], 1);
    EXPECT_EQ(counting.reads["/t/t.css"], 1);
}

}  // namespace
}  // namespace folivex::convert
