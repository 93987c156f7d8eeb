// Content kinds of URLs and paths.
#include "engine/convert/kind.hpp"

#include <gtest/gtest.h>

#include <string>

namespace folivex::convert::kind {
namespace {

// Views the characters as bytes without copying them, so the text must outlive the span. The
// string literals in the tables below do.
std::span<const std::uint8_t> bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(ContentKinds, ByExtension) {
    const ContentKind html = ContentKind::html(), text = ContentKind::plain_text(), unknown = ContentKind::unknown();
    // The rows fix the matching rules: letter case is ignored, only the last extension counts
    // (a.htm.txt is text), and it must match whole, so .ht and .htmlx are unknown. A dot in a
    // folder name doesn't count, whether the separator is a slash or a backslash, as in
    // dir.d/readme.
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
        {"/t/x.png", ContentKind::unsupported(IMAGE_FILE)},
        {"/t/x.JPG", ContentKind::unsupported(IMAGE_FILE)},
        {"/t/x.jpe", ContentKind::unsupported(IMAGE_FILE)},
        {"/t/x.bmp", ContentKind::unsupported(IMAGE_FILE)},
        {"/t/x.gif", ContentKind::unsupported(IMAGE_FILE)},
        {"/t/x.pdb", ContentKind::unsupported(PALM_DATABASE)},
        {"/t/x.prc", ContentKind::unsupported(PALM_DATABASE)},
        {"/t/x.xml", ContentKind::unsupported(XML_DOCUMENT)},
        {"/t/x.xsl", ContentKind::unsupported(XML_DOCUMENT)},
        {"/t/x.vcf", ContentKind::unsupported(VCARD)},
        {"/t/x.vcs", ContentKind::unsupported(VCARD)},
        {"/t/x.ht", unknown},
        {"/t/x.htmlx", unknown},
    };
    // A mismatch doesn't end the loop, so one run reports each wrong row with its path.
    for (const auto& [path, kind] : rows) EXPECT_EQ(kind_of_path(bytes(path)), kind) << path;
}

TEST(ContentKinds, ByUrl) {
    // The scheme decides first, in any letter case. Only file URLs go on to the extension, with
    // the query cut off, so a.htm?x=1 is HTML. Web addresses are unsupported even when they end in
    // .htm, while ftp and a bare name are unknown.
    const std::pair<std::string_view, ContentKind> rows[] = {
        {"file:////tmp/a.htm", ContentKind::html()},
        {"FILE:////tmp/a.txt", ContentKind::plain_text()},
        {"file:////tmp/a.htm?x=1", ContentKind::html()},
        {"http://host/a.htm", ContentKind::unsupported(WEB_PAGE)},
        {"HTTPS://host/a.htm", ContentKind::unsupported(WEB_PAGE)},
        {"ftp://host/a.htm", ContentKind::unknown()},
        {"a.htm", ContentKind::unknown()},
    };
    for (const auto& [url, kind] : rows) EXPECT_EQ(content_kind(bytes(url)), kind) << url;
}

}  // namespace
}  // namespace folivex::convert::kind
