// The page queue, admission and fetching.
#include "engine/convert/queue.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/convert/files.hpp"
#include "engine/convert/link/path_lookup.hpp"
#include "engine/text/text.hpp"
#include "format/vocabulary.hpp"
#include "platform/base/ascii.hpp"
#include "platform/base/utf8.hpp"

namespace folivex::convert {

namespace {

using engine::EngineError;
using engine::EngineResult;

constexpr std::string_view DATA_SOURCE = "source://DS";
constexpr std::size_t MAX_NAME = 2048;
constexpr std::size_t TEXT_SNIFF = 8192;
// The control bytes texts hold: tab, line ends, vertical tab, form feed, the
// shifts and escape of the ISO-2022 charsets, and the end-of-file mark of
// old DOS texts.
constexpr auto TEXT_CONTROLS = [] {
    std::array<bool, 0x20> t{};
    for (const int c : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x1A, 0x1B}) t[c] = true;
    return t;
}();
constexpr std::size_t PALM_HEADER = 78;
constexpr std::uint32_t MAX_ROOT_STEPS = 65536;

bool escaped(std::uint8_t c) {
    return c <= 0x20 || (c >= 0x22 && c <= 0x26) || c == 0x2B || c == 0x2C || (c >= 0x3A && c <= 0x40) || c == 0x5B ||
           c == 0x5D || c == 0x5E || c == 0x60 || (c >= 0x7B && c <= 0x7D) || c >= 0x7F;
}

bool equal_folded(ByteView a, ByteView b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](std::uint8_t x, std::uint8_t y) {
               return ascii::lower(x) == ascii::lower(y);
           });
}

bool equal_bytes(ByteView a, ByteView b) { return std::ranges::equal(a, b); }

bool starts_with_data_source(ByteView url, std::size_t longer_than) {
    return url.size() > longer_than && std::memcmp(url.data(), DATA_SOURCE.data(), DATA_SOURCE.size()) == 0;
}

// An entry index the Builder's lists all hold.
bool in_table(const doc::builder::Builder& b, std::uint32_t i) {
    return i < b.name_count && i < b.name_list.size() && i < b.name_entries.size();
}

struct Components {
    bool absolute = false;
    std::vector<std::string_view> parts;
};

Components components(std::string_view path) {
    Components c;
    c.absolute = !path.empty() && path.front() == '/';
    std::size_t i = 0;
    while (i <= path.size()) {
        const std::size_t j = std::min(path.find('/', i), path.size());
        const std::string_view part = path.substr(i, j - i);
        // "." counts only where it leads a relative path.
        if (!part.empty() && (part != "." || (c.parts.empty() && !c.absolute && i == 0))) c.parts.push_back(part);
        i = j + 1;
    }
    return c;
}

}  // namespace

// ---------------------------------------------------------------- source URLs

EngineResult<std::string> path_to_file_url(std::string_view path) {
    if (!utf8::is_valid(path)) return std::unexpected(EngineError(PATH_NOT_UTF8));
    std::string_view rest = path;
    std::string_view head = "file:///";
    if (path.size() >= 3 && path[0] == '\\' && path[1] == '\\') {
        rest = path.substr(2);
        head = "file://";
    }
    std::size_t length = head.size();
    for (char ch : rest) length += escaped(static_cast<std::uint8_t>(ch)) && ch != '\\' && ch != '/' ? 3 : 1;
    if (length > MAX_FILE_URL) return std::unexpected(EngineError(FILE_URL_TOO_LONG));

    std::string url;
    url.reserve(length);
    url += head;
    for (char ch : rest) {
        const auto c = static_cast<std::uint8_t>(ch);
        if (c == '\\' || c == '/') {
            url += '/';
        } else if (escaped(c)) {
            const auto e = ascii::percent_escape(c, ascii::HexCase::Upper);
            url.append(e.begin(), e.end());
        } else {
            url += ch;
        }
    }
    return url;
}

const InlinePage* find_page_override(std::span<const InlinePage> pages, std::string_view path) {
    const Components want = components(path);
    for (const InlinePage& p : pages) {
        const Components have = components(p.path);
        if (have.absolute == want.absolute && have.parts == want.parts) return &p;
    }
    return nullptr;
}

// ---------------------------------------------------------------- the queue

std::optional<Bytes> page_url_to_path(ByteView url) {
    const auto parts = link::split_url(url);
    if (!parts) return std::nullopt;
    std::size_t end = url.size();
    if (parts->has(link::QUERY)) end = parts->start[link::QUERY] - 1u;
    auto path = link::file_url_to_path(url.first(end));
    if (!path) return std::nullopt;
    return std::move(*path);
}

// ---------------------------------------------------------------- admission

bool url_parts_equal(ByteView a, const link::UrlParts& pa, ByteView b, const link::UrlParts& pb) {
    return equal_bytes(link::part(pa, link::SCHEME, a), link::part(pb, link::SCHEME, b)) &&
           equal_bytes(link::part(pa, link::HOST, a), link::part(pb, link::HOST, b));
}

EngineResult<bool> url_matches_slot(const doc::builder::Builder& builder, std::uint32_t index, const link::Url& url) {
    if (index == doc::builder::NONE) return false;
    if (!in_table(builder, index)) return true;
    const ByteView name = builder.name_list[index];
    if (name.size() >= MAX_NAME) return std::unexpected(EngineError(NAME_TOO_LONG));
    const auto pa = link::split_url(name);
    if (!pa || !url.split()) return true;
    const bool same = equal_bytes(link::part(*pa, link::SCHEME, name), url.component(link::SCHEME)) &&
                      equal_folded(link::part(*pa, link::HOST, name), url.component(link::HOST));
    return !same;
}

namespace {

// The off-site depth rule: how many host changes separate the page from the
// root of its chain of referrers.
EngineResult<Admission> offsite_rule(const doc::builder::Builder& b, const LoopParameters& lp, const QueuedPage& page) {
    const std::uint32_t r = page.referrer;
    if (r == doc::builder::NONE) return Admission::Admit;
    std::uint32_t root = r;
    for (std::uint32_t steps = 0;; ++steps) {
        if (steps >= MAX_ROOT_STEPS || !in_table(b, root)) return Admission::Admit;
        const std::uint32_t up = b.name_entries[root].referrer;
        if (up == doc::builder::NONE || up == r) break;
        root = up;
    }
    const ByteView root_name = b.name_list[root];
    if (root_name.size() >= MAX_NAME) return std::unexpected(EngineError(NAME_TOO_LONG));
    const auto root_parts = link::split_url(root_name);
    if (!root_parts || !page.url.split()) return Admission::Skip;
    if (url_parts_equal(root_name, *root_parts, page.url, page.url.parts())) return Admission::Admit;

    std::uint32_t count = 1;
    if (r != root) {
        std::uint32_t at = r;
        for (std::uint32_t steps = 0; steps < MAX_ROOT_STEPS; ++steps) {
            if (!in_table(b, at)) return Admission::Admit;
            const ByteView name = b.name_list[at];
            if (name.size() >= MAX_NAME) return std::unexpected(EngineError(NAME_TOO_LONG));
            const auto parts = link::split_url(name);
            if (!parts) return Admission::Skip;
            if (url_parts_equal(root_name, *root_parts, name, *parts)) break;
            count += 1;
            at = b.name_entries[at].referrer;
            if (at == root) break;
        }
    }
    return count > lp.max_offsite_depth ? Admission::Skip : Admission::Admit;
}

}  // namespace

// The file a local page URL names as the page loop reads it (after the
// letter-case lookup), with its links resolved; none when it names nothing.
std::optional<std::string> resolved_page_path(link::path_lookup::Lookups& lookups, ByteView url) {
    const auto path = link::linked_file_path(url);
    if (!path) return std::nullopt;
    files::FileSystem& fs = lookups.fs();
    std::string p(path->begin(), path->end());
    if (fs.metadata(p).kind == files::EntryKind::Missing) {
        auto found = link::path_lookup::resolve_missing_path(lookups, p);
        if (!found) return std::nullopt;
        p = std::move(*found);
    }
    return fs.canonical_path(p);
}

std::vector<std::string> source_folders(link::path_lookup::Lookups& lookups, const doc::builder::Builder& b,
                                        std::uint32_t sources) {
    std::vector<std::string> folders;
    for (std::uint32_t s = 0; s < sources; ++s) {
        if (!in_table(b, s) || doc::builder::url_scheme(b.name_list[s]) != doc::builder::scheme::FILE) continue;
        const auto path = link::linked_file_path(b.name_list[s]);
        if (!path) continue;
        const std::string p(path->begin(), path->end());
        const std::size_t slash = p.rfind('/');
        const auto folder = lookups.fs().canonical_path(slash == 0 ? "/" : p.substr(0, slash));
        if (folder) folders.push_back(*folder == "/" ? std::string() : *folder);
    }
    return folders;
}

namespace {

// Whether the file a linked page names lies, links resolved, under one of
// the sources' resolved folders. A page that names no file is left to the
// fetch, which finds nothing.
bool resolves_under_source_folder(link::path_lookup::Lookups& lookups, const doc::builder::Builder& b,
                                  const LoopParameters& lp, ByteView url, const std::vector<std::string>* given) {
    if (doc::builder::url_scheme(url) != doc::builder::scheme::FILE) return true;
    const auto page = resolved_page_path(lookups, url);
    if (!page) return true;
    const std::vector<std::string> found = given ? std::vector<std::string>{} : source_folders(lookups, b, lp.sources);
    const std::vector<std::string>& folders = given ? *given : found;
    return std::ranges::any_of(folders, [&](const std::string& f) {
        return page->size() > f.size() + 1 && page->starts_with(f) && (*page)[f.size()] == '/';
    });
}

}  // namespace

EngineResult<Admission> admit_page(link::path_lookup::Lookups& lookups, const doc::builder::Builder& b,
                                   const LoopParameters& lp, const QueuedPage& page,
                                   const std::vector<std::string>* folders) {
    if (page.depth > lp.max_link_depth) return Admission::Skip;

    if (lp.stay_under_source_folders) {
        bool under = false;
        for (std::uint32_t s = 0; s < lp.sources && !under; ++s) {
            if (!in_table(b, s)) continue;
            const ByteView name = b.name_list[s];
            if (name.size() >= MAX_NAME) return std::unexpected(EngineError(NAME_TOO_LONG));
            const auto slash = std::find(name.rbegin(), name.rend(), '/');
            const std::size_t prefix = slash == name.rend() ? 0 : static_cast<std::size_t>(name.rend() - slash);
            under = page.url.size() >= prefix &&
                    equal_folded(ByteView(page.url).first(prefix), ByteView(name).first(prefix));
        }
        if (!under) return Admission::Skip;
        if (page.depth > 0 && !resolves_under_source_folder(lookups, b, lp, page.url, folders)) return Admission::Skip;
    }

    const bool may_leave_host = lp.follow_other_hosts && lp.max_offsite_depth != 0;
    if (!may_leave_host && !(page.url.size() >= 12 && starts_with_data_source(page.url, 11))) {
        const auto differs = url_matches_slot(b, page.referrer, page.url);
        if (!differs) return std::unexpected(differs.error());
        if (*differs) return Admission::Skip;
    }

    if (lp.max_offsite_depth >= lp.max_link_depth) return Admission::Admit;
    return offsite_rule(b, lp, page);
}

// ---------------------------------------------------------------- fetching and sniffing

EngineResult<std::optional<Bytes>> fetch_page(link::path_lookup::Lookups& lookups, const link::Url& url,
                                              engine::Warnings& warnings, bool* missing_as_written) {
    // Only local files are read: a page or image over http, https or any
    // other scheme is taken as a missing file, which is no error.
    if (doc::builder::url_scheme(url) == doc::builder::scheme::FILE)
        return link::read_linked_file(lookups, url, warnings, missing_as_written);
    return std::optional<Bytes>{};
}

ContentKind page_content_kind(const link::Url& url, ByteView bytes, std::uint32_t page_index) {
    const ContentKind kind = kind::content_kind(url);
    if (kind != ContentKind::unsupported(PALM_DATABASE)) return kind;
    if (bytes.size() < PALM_HEADER) return kind;
    const std::string_view type(reinterpret_cast<const char*>(bytes.data()) + 60, 4);
    const std::string_view creator(reinterpret_cast<const char*>(bytes.data()) + 64, 4);
    if (type == "TEXt") return ContentKind::unsupported(PALMDOC);
    if (page_index == 0 && ((type == "SDoc" && creator == "SilX") || (type == "ToGo" && creator == "ToGo"))) {
        return ContentKind::unsupported(ISILO_DOCUMENT);
    }
    return ContentKind::unknown();
}

bool looks_like_text(ByteView bytes) {
    // UTF-16 text behind its mark: its NULs are the high or low halves of
    // ASCII characters.
    if (bytes.size() >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF))) {
        return true;
    }
    const ByteView head = bytes.first(std::min(bytes.size(), TEXT_SNIFF));
    if (head.empty()) return true;
    if (std::memchr(head.data(), 0, head.size()) == nullptr) return true;
    // A NUL alone does not make a file binary: a page may hold a stray one
    // (one documenting the NUL character, say), which its readers take as a
    // parse error. Binary content shows NULs and other control bytes in
    // numbers: executables, images and compressed data hold about one in
    // ten, UTF-16 and UTF-32 text without a mark one in two or more, text
    // hardly any. More than one in 64 of the sniffed bytes is binary, so a
    // text shorter than 64 bytes with a NUL is too.
    std::size_t suspicious = 0;
    for (const std::uint8_t b : head) suspicious += b < 0x20 && !TEXT_CONTROLS[b];
    return suspicious * 64 <= head.size();
}

bool is_utf8_not_ascii(ByteView bytes) {
    // The ASCII part is valid UTF-8 and ends on a character boundary.
    const std::size_t ascii = utf8::ascii_run(bytes.data(), bytes.size());
    return ascii != bytes.size() &&
           utf8::is_valid(std::string_view(reinterpret_cast<const char*>(bytes.data()) + ascii, bytes.size() - ascii));
}

std::optional<std::uint32_t> filter_document_charset(std::uint32_t document, std::uint32_t page) {
    if (document != 0 || page == 0) return std::nullopt;
    return format::is_document_charset(page) ? page : text::charset_id::WINDOWS_1252;
}

}  // namespace folivex::convert

namespace folivex::convert {

doc::builder::Status_or<doc::builder::AddedName> Converter::register_page(doc::builder::Builder& builder,
                                                                          convert::ByteView url) {
    doc::builder::NameEntry entry;
    entry.depth = 0;
    entry.referrer = builder.referrer;
    entry.target = doc::builder::NONE;
    return doc::builder::add_name(builder, url, entry);
}

Converter::Next Converter::next_page_into(const doc::builder::Builder& builder, std::uint32_t start, QueuedPage& page) {
    for (std::uint32_t i = start; convert::in_table(builder, i); ++i) {
        const doc::builder::NameEntry& e = builder.name_entries[i];
        if (e.target != doc::builder::NONE || (e.flags & doc::builder::NAME_EXCLUDED) != 0) continue;
        const ByteView name = builder.name_list[i];
        if (name.size() >= convert::MAX_NAME) return Next::NameTooLong;
        page.url.assign(name);
        page.index = i;
        page.depth = e.depth;
        page.referrer = e.referrer;
        return Next::Found;
    }
    return Next::None;
}

}  // namespace folivex::convert
