// File URLs back to local paths, and the reading of the file a URL names.
//
// The path of a file URL is first written the Windows way (backslashes, at
// most 259 characters), the form the name keys of documents were made in;
// the reader then cleans it as UTF-8 text, turns the backslashes back into
// slashes and opens it from the root. Every file is read through the
// conversion's file system (convert::files), whole and under the 64 MiB cap; a
// missing name is looked for again without regard to letter case (crawl). A
// file past the cap, or that a read error cuts short, is left out with a
// warning naming it, as the disk spells it.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "engine/convert/files.hpp"
#include "engine/convert/link/link.hpp"
#include "engine/convert/link/path_lookup.hpp"
#include "engine/text/text.hpp"
#include "platform/base/ascii.hpp"
#include "platform/base/utf8.hpp"

namespace folivex::convert::link {

using engine::EngineError;
using engine::EngineResult;

namespace {

using ascii::hex_value;

bool escape_at(ByteView r, std::size_t i) {
    return r[i] == '%' && i + 2 < r.size() && hex_value(r[i + 1]) >= 0 && hex_value(r[i + 2]) >= 0;
}

// The path's bytes decoded as UTF-8 into 16-bit units: what does not decode
// becomes '?'. Lead bytes F8 to FD begin five- and six-byte sequences and
// overlong forms keep their value, so that a path names the same file
// whatever bytes it was written with.
std::vector<std::uint16_t> path_units(ByteView in) { return text::decode_utf8(in, text::PastUnicode::PairBits); }

void put_utf8(Bytes& out, char32_t c) {
    char bytes[4];
    const char* const end = utf8::put(bytes, c);
    out.insert(out.end(), reinterpret_cast<const std::uint8_t*>(bytes), reinterpret_cast<const std::uint8_t*>(end));
}

// The path's bytes decoded as UTF-8 (path_units) and encoded again: a lone
// surrogate becomes U+FFFD.
Bytes clean_path_text(ByteView in) {
    // ASCII without NUL (which decodes as '?') comes back as it is.
    if (utf8::ascii_run(in.data(), in.size()) == in.size() && std::memchr(in.data(), 0, in.size()) == nullptr)
        return Bytes(in.begin(), in.end());
    const std::vector<std::uint16_t> units = path_units(in);
    Bytes out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const std::uint16_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            put_utf8(out, 0x10000 + ((static_cast<std::uint32_t>(u - 0xD800) << 10) | (units[i + 1] - 0xDC00u)));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            put_utf8(out, 0xFFFD);
        } else {
            put_utf8(out, u);
        }
    }
    return out;
}

}  // namespace

namespace {

constexpr std::string_view FILE_PREFIX = "file://";

bool is_file_url(ByteView u) {
    bool is_file = u.size() > 6;
    for (std::size_t i = 0; is_file && i < FILE_PREFIX.size(); ++i)
        is_file = (u[i] >= 'A' && u[i] <= 'Z' ? u[i] + 32 : u[i]) == FILE_PREFIX[i];
    return is_file;
}

}  // namespace

EngineResult<Bytes> file_url_to_path(ByteView u) {
    if (!is_file_url(u)) return std::unexpected(EngineError(NOT_A_FILE_URL));
    const ByteView r = u.subspan(FILE_PREFIX.size());
    if (r.empty()) return Bytes{};
    const bool host_form = r[0] != '/';
    const std::size_t from = host_form ? 0 : 1;

    // Most paths hold no escape: each byte is one character.
    const bool plain = std::memchr(r.data(), '%', r.size()) == nullptr;
    std::size_t chars = host_form ? 2 : 0;
    if (plain)
        chars += r.size() - from;
    else
        for (std::size_t i = from; i < r.size(); ++chars) i += escape_at(r, i) ? 3 : 1;
    if (chars > MAX_PATH_CHARS) return std::unexpected(EngineError(RESULT_TOO_LONG));

    Bytes path;
    path.reserve(chars);
    if (host_form) path.insert(path.end(), 2, '\\');
    for (std::size_t i = from; i < r.size();) {
        if (escape_at(r, i)) {
            path.push_back(static_cast<std::uint8_t>(hex_value(r[i + 1]) << 4 | hex_value(r[i + 2])));
            i += 3;
            continue;
        }
        path.push_back(r[i] == '/' ? '\\' : r[i]);
        ++i;
    }
    return path;
}

namespace {

// linked_file_path for a URL already split.
// The path of a file URL whose path is ASCII without NUL or escape, as
// file_url_to_path and the cleaning give it, in one pass: each '\\' (as
// each '/') is a separator. None when the URL is not such a file URL; an
// empty path (never a local path, which begins with '/') when
// file_url_to_path would refuse it as too long.
std::optional<std::string> plain_local_path(ByteView u) {
    if (!is_file_url(u)) return std::nullopt;
    const ByteView r = u.subspan(FILE_PREFIX.size());
    if (std::memchr(r.data(), '%', r.size()) != nullptr || std::memchr(r.data(), 0, r.size()) != nullptr ||
        utf8::ascii_run(r.data(), r.size()) != r.size())
        return std::nullopt;
    const bool host_form = !r.empty() && r[0] != '/';
    const std::size_t from = r.empty() || host_form ? 0 : 1;
    const std::size_t n = r.size() - from;
    if ((host_form ? 2 : 0) + n > MAX_PATH_CHARS) return std::string();
    std::string out(host_form ? 2 : 1, '/');
    const std::size_t at = out.size();
    out.resize(at + n);
    if (n != 0) std::memcpy(out.data() + at, r.data() + from, n);
    for (std::size_t i = out.find('\\', at); i != std::string::npos; i = out.find('\\', i + 1)) out[i] = '/';
    // A local path is opened from the root: "/" leads it unless it already
    // begins with a separator.
    if (!host_form && n > 0 && out[1] == '/') out.erase(0, 1);
    return out;
}

// RFC 8089's form of a file URL: "file://", an empty host, the absolute
// path with the bytes that a path segment may not hold escaped; these are
// the bytes it keeps as they are.
constexpr auto KEPT = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 256; ++c) t[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    for (const char c : std::string_view("/-._~!$&'()*+,;=:@")) t[static_cast<std::uint8_t>(c)] = true;
    return t;
}();

// The local path of a file URL made of "file://" and bytes of KEPT only
// (no escape, no '\\', no query or fragment), short enough a path: the
// bytes after "file://", less one '/' of the two a URL made from a path
// begins them with (file:////tmp/a.htm). local_path gives such a URL this
// path, and written_file_url writes it as "file://" and the path. None for
// any other URL, or a path that would begin with "//".
std::optional<std::string_view> path_as_written(ByteView u) {
    constexpr std::string_view HEAD = "file:///";
    if (u.size() <= HEAD.size() + 1 || u.size() - HEAD.size() > MAX_PATH_CHARS ||
        std::memcmp(u.data(), HEAD.data(), HEAD.size()) != 0)
        return std::nullopt;
    const std::size_t from = u[HEAD.size()] == '/' ? HEAD.size() : HEAD.size() - 1;
    if (u[from + 1] == '/') return std::nullopt;
    if (!all_marked_url<KEPT>(u.subspan(from))) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(u.data()) + from, u.size() - from);
}

// Whether `url` is a path as written (as path_as_written takes it) of a
// file right in the folder the lookups last found matching nothing: its
// first bytes are that folder's, and its last component is a plain name
// (no '/', not "." or "..", no escape). Such a path is normal whenever its
// folder is, and missing.
bool in_missing_folder(path_lookup::Lookups& lookups, ByteView url) {
    const std::string& head = lookups.missing_folder_url();
    if (head.empty() || url.size() <= head.size() || url.size() - 8 > MAX_PATH_CHARS ||
        std::memcmp(url.data(), head.data(), head.size()) != 0)
        return false;
    const ByteView name = url.subspan(head.size());
    if (name[0] == '.' && (name.size() == 1 || (name.size() == 2 && name[1] == '.'))) return false;
    return std::memchr(name.data(), '/', name.size()) == nullptr && all_marked_url<KEPT>(name);
}

// After `url`, whose path as written is `path`, was found missing: when
// its folder matches nothing, the URL's bytes to the folder's last '/'.
void remember_missing_folder(path_lookup::Lookups& lookups, ByteView url, std::string_view path) {
    const std::size_t slash = path.rfind('/');
    if (slash == 0 || slash == std::string_view::npos) return;
    if (!path_lookup::folder_matches_nothing(lookups, path.substr(0, slash))) return;
    const std::size_t to = url.size() - path.size() + slash + 1;
    lookups.missing_folder_url().assign(reinterpret_cast<const char*>(url.data()), to);
}

std::optional<std::string> local_path(ByteView url, const UrlParts& parts) {
    // A query is cut; a fragment without one stays and names part of the file.
    const ByteView cut = parts.start[QUERY] != 0 ? url.first(parts.start[QUERY] - 1u) : url;
    if (auto plain = plain_local_path(cut)) {
        if (plain->empty()) return std::nullopt;
        return plain;
    }
    const auto path = file_url_to_path(cut);
    if (!path) return std::nullopt;
    const bool plain = utf8::ascii_run(path->data(), path->size()) == path->size() &&
                       std::memchr(path->data(), 0, path->size()) == nullptr;
    const Bytes cleaned = plain ? Bytes{} : clean_path_text(*path);
    const Bytes& text = plain ? *path : cleaned;
    std::string out;
    out.reserve(text.size() + 1);
    // A local-form path is opened from the root, never from the current
    // directory: file:///x.css is /x.css, and ".." cannot climb past "/".
    if (text.empty() || (text[0] != '/' && text[0] != '\\')) out.push_back('/');
    for (const std::uint8_t b : text) out.push_back(b == '\\' ? '/' : static_cast<char>(b));
    return out;
}

std::optional<std::string> local_path(ByteView url) {
    const auto parts = split_url(url);
    if (!parts) return std::nullopt;
    return local_path(url, *parts);
}

}  // namespace

std::optional<Bytes> linked_file_path(ByteView url) {
    auto path = local_path(url);
    if (!path) return std::nullopt;
    return Bytes(path->begin(), path->end());
}

namespace {

Bytes file_url_of(std::string_view path) {
    Bytes out(7 + path.size());
    std::memcpy(out.data(), "file://", 7);
    std::memcpy(out.data() + 7, path.data(), path.size());
    return out;
}

}  // namespace

Bytes written_file_url(path_lookup::Lookups& lookups, ByteView url) {
    // A link to a missing file of a folder the lookups know (the links of
    // an index page to pages never found) is written as it was given, when
    // that is already the written form of its path.
    const auto as_written = path_as_written(url);
    auto known = as_written ? path_lookup::resolve_known_missing(lookups, *as_written) : std::nullopt;
    if (known && !*known) return file_url_of(*as_written);
    // A path as written is the URL's local path, and the URL has no query.
    const auto parts = as_written ? EngineResult<UrlParts>(UrlParts{}) : split_url(url);
    auto path = as_written ? std::optional<std::string>(*as_written) : parts ? local_path(url, *parts) : std::nullopt;
    if (!parts || !path) return Bytes(url.begin(), url.end());
    std::string p = std::move(*path);
    // The conversion's lookups usually know whether the path exists (its
    // folder's listing); the disk is asked only when they cannot tell. (A
    // path as written was asked about above: it is `p`.)
    if (!as_written) known = path_lookup::resolve_known_missing(lookups, p);
    if (known) {
        if (*known) p = std::move(**known);
    } else if (!path_lookup::exists_as_written(lookups, p)) {
        if (auto found = path_lookup::resolve_missing_path(lookups, p)) p = std::move(*found);
    }
    // Each byte writes at most three: room for all (and the query) is made
    // at once, and the URL is cut to what was written. Most paths escape
    // nothing: the bytes are copied a run at a time.
    const ByteView rest = parts->start[QUERY] != 0 ? url.subspan(parts->start[QUERY] - 1u) : ByteView{};
    Bytes out(7 + 3 * p.size() + rest.size());
    std::memcpy(out.data(), "file://", 7);
    std::uint8_t* w = out.data() + 7;
    const auto* const in = reinterpret_cast<const std::uint8_t*>(p.data());
    for (std::size_t i = 0; i < p.size();) {
        std::size_t j = i;
        while (j < p.size() && KEPT[in[j]]) ++j;
        if (j != i) std::memcpy(w, in + i, j - i);
        w += j - i;
        if (j == p.size()) break;
        const auto e = ascii::percent_escape(in[j], ascii::HexCase::Upper);
        w = std::copy(e.begin(), e.end(), w);
        i = j + 1;
    }
    if (!rest.empty()) {
        std::memcpy(w, rest.data(), rest.size());
        w += rest.size();
    }
    out.resize(static_cast<std::size_t>(w - out.data()));
    return out;
}

void written_missing_file_url_into(path_lookup::Lookups& lookups, ByteView url, Bytes& out) {
    // read_linked_file took the URL's bytes as a path as written: only the
    // head that path begins after is read again. The written form is the
    // URL less the second '/' of "file:////".
    constexpr std::string_view HEAD = "file:///";
    if (url.size() > HEAD.size() + 1 && std::memcmp(url.data(), HEAD.data(), HEAD.size()) == 0) {
        const std::size_t from = url[HEAD.size()] == '/' ? HEAD.size() : HEAD.size() - 1;
        const ByteView path = url.subspan(from);
        out.resize(7 + path.size());
        std::memcpy(out.data(), "file://", 7);
        std::memcpy(out.data() + 7, path.data(), path.size());
        return;
    }
    out = written_file_url(lookups, url);
}

namespace {

std::string file_name_on_disk(path_lookup::Lookups& lookups, ByteView url, std::optional<std::string> path) {
    if (!path) return utf8::lossy(std::string_view(reinterpret_cast<const char*>(url.data()), url.size()));
    std::string p = std::move(*path);
    files::FileSystem& fs = lookups.fs();
    if (path_lookup::known_missing(lookups, p) || fs.metadata(p).kind == files::EntryKind::Missing) {
        if (auto found = path_lookup::resolve_missing_path(lookups, p)) return utf8::lossy(*found);
        // No such file in any letter case: its folder as the disk spells it.
        const std::size_t slash = p.rfind('/');
        if (slash != std::string::npos && slash > 0) {
            const std::string folder = p.substr(0, slash);
            if (path_lookup::known_missing(lookups, folder) || fs.metadata(folder).kind == files::EntryKind::Missing)
                if (auto found = path_lookup::resolve_missing_path(lookups, folder)) p = *found + p.substr(slash);
        }
    }
    return utf8::lossy(p);
}

}  // namespace

std::string file_name_on_disk(path_lookup::Lookups& lookups, const Url& url) {
    return file_name_on_disk(lookups, url, url.split() ? local_path(url, url.parts()) : std::nullopt);
}

namespace {

// `known`: what resolve_known_missing answered for the path, when it was
// already asked.
EngineResult<std::optional<Bytes>> read_local_file(path_lookup::Lookups& lookups, std::optional<std::string> path,
                                                   engine::Warnings& warnings,
                                                   std::optional<std::optional<std::string>> known = std::nullopt,
                                                   bool asked = false) {
    if (!path) return std::optional<Bytes>{};
    files::FileSystem& fs = lookups.fs();
    // A page's links to missing files of one folder are answered from the
    // folder's listing once it is known, without asking the disk each time.
    std::string opened = std::move(*path);
    files::ReadResult r;
    if (!asked) known = path_lookup::resolve_known_missing(lookups, opened);
    if (known) {
        if (!*known) return std::optional<Bytes>{};
        opened = std::move(**known);
        r = fs.read_file(opened);
    } else {
        r = fs.read_file(opened);
        if (r.status == files::ReadStatus::Missing) {
            auto found = path_lookup::resolve_missing_path(lookups, opened);
            if (!found) return std::optional<Bytes>{};
            opened = std::move(*found);
            r = fs.read_file(opened);
        }
    }
    // A file that cannot be read whole loses that file, not the document:
    // the page that links it converts, as it would without the file.
    switch (r.status) {
        case files::ReadStatus::Ok:
            return std::optional<Bytes>(std::move(r.bytes));
        case files::ReadStatus::TooLarge:
            warnings.add_for(utf8::lossy(opened), FILE_OVER_CAP);
            return std::optional<Bytes>{};
        case files::ReadStatus::ReadFailed:
            warnings.add_for(utf8::lossy(opened), FILE_NOT_READ);
            return std::optional<Bytes>{};
        default:
            return std::optional<Bytes>{};
    }
}

}  // namespace

EngineResult<std::optional<Bytes>> read_linked_file(path_lookup::Lookups& lookups, const Url& url,
                                                    engine::Warnings& warnings, bool* missing_as_written) {
    // A link to a missing file of a folder the lookups know is answered
    // from its bytes, without making its path.
    if (in_missing_folder(lookups, url)) {
        if (missing_as_written != nullptr) *missing_as_written = true;
        return std::optional<Bytes>{};
    }
    const auto as_written = path_as_written(url);
    auto known = as_written ? path_lookup::resolve_known_missing(lookups, *as_written) : std::nullopt;
    if (known && !*known) {
        if (missing_as_written != nullptr) *missing_as_written = true;
        remember_missing_folder(lookups, url, *as_written);
        return std::optional<Bytes>{};
    }
    if (as_written) return read_local_file(lookups, std::string(*as_written), warnings, std::move(known), true);
    return read_local_file(lookups, url.split() ? local_path(url, url.parts()) : std::nullopt, warnings);
}

}  // namespace folivex::convert::link
