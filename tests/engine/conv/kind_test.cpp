// Content kinds of URLs and paths.
#include "engine/conv/kind.hpp"

#include <gtest/gtest.h>

#include <string>

namespace folivex::conv::kind {
namespace {

// The span only points into the characters of the view, so these must outlive it; the tests pass
// string literals, which do.
std::span<const std::uint8_t> bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(ContentKinds, ByExtension) {
    const ContentKind html = ContentKind::html(), text = ContentKind::plain_text(), unknown = ContentKind::unknown();
    const std::pair<std::string_view, ContentKind> rows[] = {
        {"/t/A.HTM", html},
        {"/t/a.Html", html},
        {"/t/a.hTmL", html},
        {"/t/a.shtml", html},
        {"/t/a.xhtml", html},
        {"/t/a.xhtm", html},
        {"/t/a.htm.txt", text},
        {"/t/a.tar.gz", unknown},
        {"/t/notes", unknown},
        {"/t/name.", unknown},
        {"/t/dir.d/readme", unknown},
        {"\\t\\dir.d\\readme", unknown},
        {"c:readme", unknown},
        {"/t/a.css", unknown},
        {"/t/a.pdf", unknown},
        {"/t/a.tif", unknown},
        {"/t/a.epub", unknown},
        {"/t/a.mp3", unknown},
        {"/t/x.png", ContentKind::unsupported("FUN_10009500")},
        {"/t/x.JPG", ContentKind::unsupported("FUN_10009500")},
        {"/t/x.jpe", ContentKind::unsupported("FUN_10009500")},
        {"/t/x.bmp", ContentKind::unsupported("FUN_10009500")},
        {"/t/x.gif", ContentKind::unsupported("FUN_10009500")},
        {"/t/x.pdb", ContentKind::unsupported("FUN_100082e0")},
        {"/t/x.prc", ContentKind::unsupported("FUN_100082e0")},
        {"/t/x.xml", ContentKind::unsupported("FUN_10007ce0")},
        {"/t/x.xsl", ContentKind::unsupported("FUN_10007ce0")},
        {"/t/x.vcf", ContentKind::unsupported("FUN_10008010")},
        {"/t/x.vcs", ContentKind::unsupported("FUN_10008010")},
        {"/t/x.ht", unknown},
        {"/t/x.htmlx", unknown},
    };
    for (const auto& [path, kind] : rows) EXPECT_EQ(kind_of_path(bytes(path)), kind) << path;
}

// The scheme is looked at first, in any letter case. Only a file URL goes on to the extension,
// with the query cut off, so a.htm?x=1 is still HTML. For http and https the answer is unsupported
// even when the name ends in .htm. A bare a.htm has no scheme and is unknown here, though
// kind_of_path goes by the extension alone.
TEST(ContentKinds, ByUrl) {
    const std::pair<std::string_view, ContentKind> rows[] = {
        {"file:////tmp/a.htm", ContentKind::html()},
        {"FILE:////tmp/a.txt", ContentKind::plain_text()},
        {"file:////tmp/a.htm?x=1", ContentKind::html()},
        {"http://host/a.htm", ContentKind::unsupported("FUN_100102b0")},
        {"HTTPS://host/a.htm", ContentKind::unsupported("FUN_100102b0")},
        {"ftp://host/a.htm", ContentKind::unknown()},
        {"a.htm", ContentKind::unknown()},
    };
    for (const auto& [url, kind] : rows) EXPECT_EQ(content_kind(bytes(url)), kind) << url;
}

}  // namespace
}  // namespace folivex::conv::kind
