// Content kinds: extension -> MIME type -> kind. The tables are sorted for a
// binary search that compares bytes with A-Z folded to lower case, a shorter
// name before a longer one with the same start.
#include "engine/convert/kind.hpp"

#include <algorithm>
#include <array>

#include "engine/convert/link/link.hpp"
#include "engine/doc/doc.hpp"
#include "platform/base/ascii.hpp"

namespace folivex::convert::kind {

namespace {

using Tag = ContentKind::Tag;

// A row joins an extension, stored without its dot, to a full MIME type. The kind isn't stored
// here: kind_of_path hands `mime` to kind_of_mime, so a new row changes the outcome only if that
// function gives its type and subtype a kind.
struct Extension {
    std::string_view extension;
    std::string_view mime;
};

// Insert a new row at its sorted place and raise the count with it. Digits sort before letters, so
// "mp2v" and "mp3" come before "mpa". A count larger than the rows given would leave empty rows at
// the end, which break the order that find_extension relies on.
constexpr std::array<Extension, 43> EXTENSIONS = {{
    {"asf", "video/x-ms-asf"},
    {"avi", "video/avi"},
    {"bmp", "image/bmp"},
    {"css", "text/css"},
    {"doc", "application/msword"},
    {"dot", "application/msword"},
    {"epub", "application/epub+zip"},
    {"gif", "image/gif"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"ixl", "application/x-isilo-document-list"},
    {"jpe", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"mov", "video/quicktime"},
    {"mp2", "video/mpeg"},
    {"mp2v", "video/mpeg"},
    {"mp3", "audio/mpeg"},
    {"mpa", "video/mpeg"},
    {"mpe", "video/mpeg"},
    {"mpeg", "video/mpeg"},
    {"mpg", "video/mpeg"},
    {"mpv2", "video/mpeg"},
    {"pct", "image/pict"},
    {"pdb", "application/x-pdb"},
    {"pdf", "application/pdf"},
    {"pic", "image/pict"},
    {"pict", "image/pict"},
    {"png", "image/png"},
    {"prc", "application/x-prc"},
    {"rtf", "application/rtf"},
    {"shtm", "text/html"},
    {"shtml", "text/html"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"txt", "text/plain"},
    {"vcf", "text/x-vcard"},
    {"vcs", "text/x-vcal"},
    {"xhtm", "application/xhtml+xml"},
    {"xhtml", "application/xhtml+xml"},
    {"xml", "text/xml"},
    {"xsl", "text/xml"},
    {"zip", "application/zip"},
}};

// The values are the 1-based positions of the same names in MEDIA_TYPES, because kind_of_mime
// switches on what find_folded returns. APPLICATION is 1 and VIDEO is 8; a type added to one list
// must go to the same place in the other.
enum MediaType : std::uint8_t { APPLICATION = 1, AUDIO, IMAGE, MESSAGE, MODEL, MULTIPART, TEXT, VIDEO };
constexpr std::array<std::string_view, 8> MEDIA_TYPES = {"application", "audio",     "image", "message",
                                                         "model",       "multipart", "text",  "video"};

// One list serves all media types, so a subtype found here says nothing about its type: "xml" is
// reached from both "application" and "text". The '-' sorts before letters, which puts the "x-"
// names ahead of "xhtml+xml".
constexpr std::array<std::string_view, 49> SUBTYPES = {"avi",
                                                       "base64",
                                                       "basic",
                                                       "bmp",
                                                       "css",
                                                       "epub+zip",
                                                       "gif",
                                                       "html",
                                                       "java",
                                                       "jpeg",
                                                       "macbinhex40",
                                                       "mpeg",
                                                       "msword",
                                                       "octet-stream",
                                                       "pdf",
                                                       "pjpeg",
                                                       "plain",
                                                       "png",
                                                       "postscript",
                                                       "quicktime",
                                                       "rdf+xml",
                                                       "richtext",
                                                       "rss+xml",
                                                       "rtf",
                                                       "sgml",
                                                       "tiff",
                                                       "wav",
                                                       "x-aiff",
                                                       "x-compressed",
                                                       "x-dtbncx+xml",
                                                       "x-emf",
                                                       "x-gzip-compressed",
                                                       "x-isilo-document",
                                                       "x-isilo-document-list",
                                                       "x-jg",
                                                       "x-msdownload",
                                                       "x-pdb",
                                                       "x-png",
                                                       "x-prc",
                                                       "x-vcal",
                                                       "x-vcalendar",
                                                       "x-vcard",
                                                       "x-wmf",
                                                       "x-www-form-urlencoded",
                                                       "x-xbitmap",
                                                       "x-zip-compressed",
                                                       "xhtml+xml",
                                                       "xml",
                                                       "zip"};

// Negative, zero or positive, as the folded bytes compare.
int compare_folded(std::string_view a, std::span<const std::uint8_t> b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Both sides are compared as unsigned bytes, so a byte of 0x80 or more sorts after all
        // ASCII instead of turning negative.
        const std::uint8_t x = ascii::lower(static_cast<std::uint8_t>(a[i])), y = ascii::lower(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    // With equal starts the length decides: "htm" against "HTML" gives -1, which sends the search
    // on to the later rows.
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// 1-based position in a sorted list, 0 when absent.
template <std::size_t N>
std::size_t find_folded(const std::array<std::string_view, N>& list, std::span<const std::uint8_t> key) {
    // The key can only lie in [lo, hi). Each miss drops `mid` itself from the range, so the loop
    // ends even when one entry is left.
    std::size_t lo = 0, hi = N;
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        const int c = compare_folded(list[mid], key);
        // Counting from 1 keeps the first entry apart from the 0 that means absent; a caller takes
        // 1 off before indexing.
        if (c == 0) return mid + 1;
        if (c < 0) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return 0;
}

// The same search as find_folded, over rows instead of plain names. The answer points into the
// constant table, so it stays valid and nobody frees it; an extension without a row gives nullptr.
const Extension* find_extension(std::span<const std::uint8_t> ext) {
    std::size_t lo = 0, hi = EXTENSIONS.size();
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        const int c = compare_folded(EXTENSIONS[mid].extension, ext);
        if (c == 0) return &EXTENSIONS[mid];
        if (c < 0) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return nullptr;
}

// Borrows the characters without a copy, so the result must not outlive what `s` views.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Reads the type and the subtype by hand, looks each up without regard to case, then picks the
// kind from the pair. Whatever has no case below ends as unknown, including listed names such as
// "text/css" or "application/pdf".
ContentKind kind_of_mime(std::string_view mime) {
    std::size_t i = 0;
    while (i < mime.size() && ascii::is_html_space(mime[i])) ++i;
    const std::size_t type_start = i;
    while (i < mime.size() && !ascii::is_html_space(mime[i]) && mime[i] != '/') ++i;
    const std::string_view type = mime.substr(type_start, i - type_start);
    // The type is empty for an empty or blank string and for one that starts with '/'.
    if (type.empty()) return ContentKind::unknown();
    const std::size_t t = find_folded(MEDIA_TYPES, bytes_of(type));
    if (t == 0) return ContentKind::unknown();
    while (i < mime.size() && (ascii::is_html_space(mime[i]) || mime[i] == '/')) ++i;
    // Blanks and slashes were skipped in any mix, so "text / html" reads as "text/html" does.
    const std::size_t sub_start = i;
    while (i < mime.size() && !ascii::is_html_space(mime[i]) && mime[i] != ';') ++i;
    // The subtype stops at a blank or ';', which leaves parameters out: "text/html; charset=utf-8"
    // gives "html".
    const std::string_view sub_name = mime.substr(sub_start, i - sub_start);
    const std::size_t s = sub_name.empty() ? 0 : find_folded(SUBTYPES, bytes_of(sub_name));
    // `sub` is the table's own lower-case spelling, not the input's, so the exact comparisons
    // below hold for "HTML" too. An unlisted subtype leaves it empty, which equals none of the
    // names tested.
    const std::string_view sub = s == 0 ? std::string_view{} : SUBTYPES[s - 1];

    auto any = [&](std::initializer_list<std::string_view> names) {
        return std::find(names.begin(), names.end(), sub) != names.end();
    };
    switch (t) {
        case APPLICATION:
            if (sub == "xhtml+xml") return ContentKind::html();
            if (any({"rdf+xml", "rss+xml", "xml"})) return ContentKind::unsupported(XML_DOCUMENT);
            if (any({"x-pdb", "x-prc"})) return ContentKind::unsupported(PALM_DATABASE);
            break;
        case IMAGE:
            // TIFF and PICT files don't count as images here: "image/tiff" and "image/pict" fall
            // through to unknown.
            if (any({"bmp", "gif", "jpeg", "pjpeg", "png", "x-png"})) return ContentKind::unsupported(IMAGE_FILE);
            break;
        case TEXT:
            if (sub == "html") return ContentKind::html();
            if (sub == "plain") return ContentKind::plain_text();
            if (any({"rdf+xml", "rss+xml", "xml"})) return ContentKind::unsupported(XML_DOCUMENT);
            if (any({"x-vcal", "x-vcalendar", "x-vcard"})) return ContentKind::unsupported(VCARD);
            break;
        default:
            break;
    }
    return ContentKind::unknown();
}

}  // namespace

ContentKind kind_of_path(std::span<const std::uint8_t> path) {
    // `i` stays one past the byte being looked at, so when the loop stops at a '.', it is the
    // index where the extension starts. For "a/b.HTM" that is 4, and the bytes from there are
    // "HTM".
    std::size_t i = path.size();
    while (i > 0) {
        const std::uint8_t c = path[i - 1];
        // A separator met before any '.' ends the file name, so the dot in "dir.d/readme" belongs
        // to the folder and is not used.
        if (c == '/' || c == '\\' || c == ':') return ContentKind::unknown();
        if (c == '.') break;
        --i;
    }
    // The first test is a path with no dot, or an empty one; the second is a path that ends in its
    // dot, such as "page.". A name like ".htm" passes, with "htm" as its extension.
    if (i == 0 || i == path.size()) return ContentKind::unknown();
    const Extension* row = find_extension(path.subspan(i));
    if (row == nullptr) return ContentKind::unknown();
    return kind_of_mime(row->mime);
}

// The scheme is judged first, and only a file URL goes on to have its extension looked up through
// kind_of_path.
ContentKind content_kind(const link::Url& url) {
    const std::uint32_t scheme = doc::builder::url_scheme(url);
    namespace sc = doc::builder::scheme;
    if (scheme == sc::HTTP || scheme == sc::HTTPS) return ContentKind::unsupported(WEB_PAGE);
    if (scheme != sc::FILE) return ContentKind::unknown();
    // A URL that could not be split has blank parts, which would look like one without a query; it
    // stops here before they are read.
    if (!url.split()) return ContentKind::unknown();
    std::size_t end = url.size();
    if (url.parts().has(link::QUERY)) end = url.parts().start[link::QUERY] - 1u;
    const auto path = link::file_url_to_path(url.bytes().first(end));
    if (!path) return ContentKind::unknown();
    return kind_of_path(*path);
}

}  // namespace folivex::convert::kind
