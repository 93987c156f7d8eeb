// Pages through the whole driver: links to files that are not converted are
// listed as the files are named on disk, and a page that only redirects
// shows where it leads.
#include <gtest/gtest.h>

#include "engine/convert/driver.hpp"
#include "engine/convert/files.hpp"
#include "format/read/doc.hpp"
#include "format/read/page_text.hpp"

namespace folivex::convert {
namespace {

struct Outcome {
    std::string text;
    std::vector<std::string> warnings;
};

// Converts /t/a.htm (and what it leads to) from the in-memory files.
Outcome convert(convert::files::MemoryFileSystem& fs, std::uint32_t link_depth = 0) {
    convert::files::UseFileSystem use(fs);
    DocumentSpec spec;
    spec.max_link_depth = link_depth;
    spec.sources = {"/t/a.htm"};
    spec.name = "a";
    bool plain = false;
    std::optional<std::string> failing;
    auto result = convert_document(spec, plain, failing);
    EXPECT_TRUE(result) << (result ? "" : result.error().message());
    if (!result) return {};
    auto doc = read::doc::open_document(result->database);
    EXPECT_TRUE(doc);
    if (!doc) return {};
    std::vector<std::uint8_t> text;
    EXPECT_TRUE(read::page::page_text(**doc, 0, (*doc)->header().text_length, text));
    return {std::string(text.begin(), text.end()), result->warnings};
}

TEST(DriverPages, UnresolvedLinksNameTheFilesAsOnDisk) {
    convert::files::MemoryFileSystem fs;
    fs.add_file("/t/a.htm", std::string_view("<p><a href=\"Other.HTML\">o</a> <a href=\"sub/API.html#Top\">p</a> "
                                             "<a href=\"other.html\">q</a> <a href=\"Gone.htm\">r</a></p>"));
    fs.add_file("/t/Other.HTML", std::string_view("<p>other"));
    fs.add_file("/t/sub/API.html", std::string_view("<p>api"));
    const Outcome run = convert(fs);
    EXPECT_EQ(run.text,
              "o p q r\nUnresolved links:\nfile:///t/Other.HTML\nfile:///t/sub/API.html#Top\nfile:///t/Other.HTML\n"
              "file:///t/Gone.htm\n");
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

}  // namespace
}  // namespace folivex::convert
