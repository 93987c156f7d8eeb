// Links and exported page names. Every function here takes bytes from a
// document as they come: nothing is trusted to be UTF-8, to be a sane file
// name or to be short, and nothing here fails.
#include "reader/nav/links.hpp"

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <system_error>

#include "format/read/name_lookup.hpp"
#include "platform/base/ascii.hpp"
#include "platform/base/utf8.hpp"
#include "reader/status.hpp"
#include "reader/words.hpp"

namespace folivex::reader::nav {

namespace fs = std::filesystem;

namespace {

std::string_view chars(Bytes b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }
std::string_view chars(const read::names::SharedBytes& b) {
    // A null pointer reads as empty text. The view borrows the bytes, so they must outlive it.
    return b ? std::string_view(reinterpret_cast<const char*>(b->data()), b->size()) : std::string_view{};
}

bool starts_with_ascii_ci(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    // Only the text is lowered, so the prefix must be passed in lower case; the same holds for the
    // second argument of equals_ascii_ci.
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (ascii::lower(s[i]) != prefix[i]) return false;
    return true;
}

bool equals_ascii_ci(std::string_view a, std::string_view b) {
    return a.size() == b.size() && starts_with_ascii_ci(a, b);
}

// Bytes copied unchanged in a normalised page name (after the exempt prefix).
bool page_name_keeps(std::uint8_t b) {
    // The percent sign is among the kept bytes, so an escape already present in a name is not
    // escaped a second time.
    return b == 0x2F || b == 0x25 || b == 0x21 || (b >= 0x27 && b <= 0x2A) || b == 0x2D || b == 0x2E ||
           (b >= 0x30 && b <= 0x39) || (b >= 0x61 && b <= 0x7A) || b == 0x5F || b == 0x7E;
}

// Bytes escaped in an address taken from a link.
bool address_escapes(std::uint8_t b) {
    // The percent sign is absent here, so existing escapes survive. Every byte from 0x7F up is
    // escaped, which leaves the address in printable ASCII.
    return b <= 0x20 || b == 0x22 || b == 0x3C || b == 0x3E || b == 0x5C || b == 0x5E || b == 0x60 ||
           (b >= 0x7B && b <= 0x7D) || b >= 0x7F;
}

bool is_address(std::string_view name) {
    // The separator may stand anywhere in the name, so schemes that address_kind does not know
    // still count as addresses.
    return name.find("://") != std::string_view::npos || starts_with_ascii_ci(name, "mailto:") ||
           starts_with_ascii_ci(name, "tel:");
}

std::optional<std::uint16_t> home_field(const read::Document& document) {
    if (document.is_palmdoc() || document.record_count() == 0 || !document.has_record(0)) return std::nullopt;
    const auto r = document.record(0);
    // The field is the big-endian pair at bytes 56 and 57, so a shorter record cannot hold it.
    // Bytes 1 and 2 read as 258.
    if (r.size() < 58) return std::nullopt;
    return static_cast<std::uint16_t>((r[56] << 8) | r[57]);
}

// `lowered` is already lower case; `name` is ASCII.
bool equals_lowered_ascii(std::string_view name, std::string_view lowered) {
    if (name.size() != lowered.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (ascii::lower(name[i]) != lowered[i]) return false;
    return true;
}

std::string full_lower(std::string_view utf8_text) {
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(utf8_text.data(), static_cast<std::int32_t>(utf8_text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

}  // namespace

SpecialLinkInfo special_info(const read::page::SpecialLink& link) {
    using K = read::page::SpecialLink::Kind;
    // Only the fields belonging to the link's kind are filled in; the others keep their defaults,
    // so readers must look at the kind first.
    SpecialLinkInfo info;
    switch (link.kind) {
        case K::Menu:
            info.kind = 0;
            info.number = static_cast<std::uint16_t>(link.value);
            break;
        case K::ClickableImage:
            info.kind = 1;
            info.number = static_cast<std::uint16_t>(link.value);
            break;
        case K::Object70:
        case K::Object71:
            // The two object classes are the two zones; the 24 bits carried
            // are the byte within it.
            info.kind = 2;
            info.zone = link.kind == K::Object70 ? 0 : 1;
            info.byte = link.value & 0xFFFFFF;
            break;
    }
    return info;
}

std::optional<read::page::SpecialLink> special_link_of(const read::page::Page& page, std::size_t n) {
    // The index is the link's position in the page's link list. If it occurs twice, the first
    // entry wins.
    for (const auto& [index, special] : page.special_links)
        if (index == n) return special;
    return std::nullopt;
}

std::string normalise_page_name(Bytes name) {
    std::size_t scan = 0;
    auto scheme_char = [](std::uint8_t b) {
        return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == 0x2B || b == 0x2D ||
               b == 0x2E;
    };
    while (scan < name.size() && scheme_char(name[scan])) ++scan;
    // A leading run of scheme characters followed by a colon exempts the first seven output bytes
    // from escaping, so the colon itself can survive. Lowering and the backslash rule still apply
    // to them.
    const std::size_t exempt = scan > 0 && scan < name.size() && name[scan] == ':' ? 7 : 0;

    std::string out;
    out.reserve(name.size());
    // Letters are lowered and backslashes turned before the escape test, so neither is ever
    // escaped. "My Page.htm" becomes "my%20page.htm", the form in which resolve_name looks names
    // up.
    for (const std::uint8_t b : name) {
        if (b >= 'A' && b <= 'Z') {
            out += static_cast<char>(b - 'A' + 'a');
        } else if (b == 0x5C) {
            out += '/';
        } else if (out.size() < exempt || page_name_keeps(b)) {
            out += static_cast<char>(b);
        } else {
            out += fmt::format("%{:02x}", b);
        }
    }
    return out;
}

std::uint32_t home_offset(const read::Document& document) {
    std::uint32_t home = 0;
    const auto& starts = read::page::page_starts(document);
    // The stored number counts from 1 and 0 means none. A number past the last page is ignored,
    // which leaves the first page as home.
    if (const auto field = home_field(document); field && *field != 0 && starts && *field - 1u < starts->size())
        home = *field - 1u;
    if (!starts || starts->empty()) return 0;
    return (*starts)[home];
}

std::uint32_t page_number_of(const read::Document& document, std::uint32_t offset) {
    const auto& starts = read::page::page_starts(document);
    if (!starts) return 1;
    // This counts the page starts at or before the offset, so the starts must be ascending. With
    // starts 0, 500 and 900, offset 500 is on page 2 and offset 499 on page 1.
    return static_cast<std::uint32_t>(std::upper_bound(starts->begin(), starts->end(), offset) - starts->begin());
}

ResolvedName resolve_name(const read::Document& document, Bytes page_name, Bytes anchor_name) {
    const std::string key = normalise_page_name(page_name);
    const Bytes k(reinterpret_cast<const std::uint8_t*>(key.data()), key.size());
    // The lookup runs from exact to vague: page with anchor, then the page alone, then the home
    // page. Only an exact hit comes back without any message when a page was named.
    if (auto found = read::names::find_name(document, k, anchor_name); found && *found) return {**found, std::nullopt};
    // The page exists but its anchor does not: the reader still gets to the page, with a message
    // naming what was missing.
    if (!anchor_name.empty())
        if (auto page = read::names::find_name(document, k, {}); page && *page)
            return {**page,
                    words::fill(words::ANCHOR_MISSING, utf8::lossy(chars(anchor_name)), utf8::lossy(chars(page_name)))};
    ResolvedName home{home_offset(document), std::nullopt};
    // An empty page name that finds nothing leads home without a message. Names pass through a
    // lossy conversion because their bytes may not be UTF-8.
    if (!page_name.empty()) home.message = words::fill(words::PAGE_NAME_MISSING_HOME, utf8::lossy(chars(page_name)));
    return home;
}

LinkTarget resolve_link(const read::page::PageLink& link, const std::optional<read::page::SpecialLink>& special) {
    using namespace read::page;
    // Special links have no place in the text to go to; describe_link words them before it gets
    // here.
    if (special) return {LinkTarget::Unresolved{}};
    const LinkValueTarget link_target = link.target();
    if (const auto* o = std::get_if<OffsetTarget>(&link_target)) {
        // An offset with all bits set is treated as no destination rather than as a position.
        if (o->offset == 0xFFFFFFFF) return {LinkTarget::Unresolved{}};
        return {LinkTarget::Internal{o->offset}};
    }
    const auto* e = std::get_if<ExternalTarget>(&link_target);
    if (e == nullptr) return {LinkTarget::Unresolved{}};
    const std::string_view document = chars(e->document);
    if (document.empty()) return {LinkTarget::Unresolved{}};
    const std::string_view page = chars(e->page), anchor = chars(e->anchor);
    if (is_address(document)) {
        // The parts are joined before escaping, so page and anchor are covered as well: "x y" ends
        // up as "x%20y".
        std::string raw = std::string(document) + std::string(page);
        if (!anchor.empty()) raw += "#" + std::string(anchor);
        std::string text;
        text.reserve(raw.size());
        for (const char c : raw) {
            const auto b = static_cast<std::uint8_t>(c);
            if (address_escapes(b))
                text += fmt::format("%{:02X}", b);
            else
                text += c;
        }
        return {LinkTarget::Address{std::move(text)}};
    }
    // Page and anchor stay raw bytes, because resolve_name matches bytes and a lossy conversion
    // could alter them. Whoever displays them must convert them first, as describe_link does.
    return {LinkTarget::OtherDocument{utf8::lossy(document), std::string(page), std::string(anchor)}};
}

std::string describe_link(const read::Document& document, const read::page::PageLink& link,
                          const std::optional<read::page::SpecialLink>& special) {
    if (special) {
        const SpecialLinkInfo s = special_info(*special);
        if (s.kind == 0) return words::fill(words::MENU_LINK, s.number);
        if (s.kind == 1) return words::fill(words::IMAGE_MAP_LINK, s.number);
        return words::fill(words::EMBEDDED_OBJECT_LINK, s.zone, s.byte);
    }
    const LinkTarget target = resolve_link(link, special);
    // Internal targets are shown by page number, not by offset, and the number is worked out from
    // the document's page starts.
    if (const auto* i = std::get_if<LinkTarget::Internal>(&target.value))
        return words::fill(words::PAGE_NUMBER, group_digits(page_number_of(document, i->offset)));
    if (const auto* o = std::get_if<LinkTarget::OtherDocument>(&target.value)) {
        std::string text = fmt::format("{} \u25b8 {}", o->document, utf8::lossy(o->page_name));
        if (!o->anchor_name.empty()) text += "#" + utf8::lossy(o->anchor_name);
        return text;
    }
    if (const auto* a = std::get_if<LinkTarget::Address>(&target.value)) return a->text;
    // A link that leads nowhere still shows its stored value if it has one, and the general
    // wording otherwise.
    if (const auto s = link.special_value()) return words::fill(words::UNRESOLVED_LINK_VALUE, *s);
    return std::string(words::UNRESOLVED_LINK);
}

std::string describe_link_number(const read::Document& document, const read::page::Page& page, std::uint64_t n) {
    // A number past the page's links gets the general wording instead of reading outside the list.
    if (n >= page.links.size()) return std::string(words::UNRESOLVED_LINK);
    return describe_link(document, page.links[n], special_link_of(page, n));
}

std::optional<fs::path> find_linked_document(const fs::path& folder, std::string_view name) {
    // The name must be a single path component, so a link cannot lead out of the folder. The
    // length of 4 is explicit because the set contains a NUL, at which a plain literal would be
    // cut short.
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of(std::string_view("/:\\\0", 4)) != std::string_view::npos)
        return std::nullopt;
    const std::string file_name = fmt::format("{}.pdb", name);
    std::error_code ec;
    fs::path direct = folder / file_name;
    // The exact name is tried first, which spares a folder scan. Unlike the scan below, this test
    // follows symbolic links.
    if (fs::is_regular_file(direct, ec)) return direct;

    fs::directory_iterator it(folder, ec);
    // A folder that cannot be read counts as holding no match; the error code overloads keep these
    // calls from throwing.
    if (ec) return std::nullopt;
    const std::string wanted = full_lower(utf8::lossy(file_name));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::nullopt;
        const std::string entry_name = it->path().filename().native();
        // ASCII names fold byte by byte; only others need the full rules.
        const bool ascii = utf8::ascii_run(entry_name) == entry_name.size();
        // Both sides are compared in lower case. If several entries differ only in case, the first
        // one the folder yields wins, and that order is unspecified.
        if (ascii ? !equals_lowered_ascii(entry_name, wanted) : full_lower(utf8::lossy(entry_name)) != wanted) continue;
        std::error_code kind_error;
        // The entry itself, not what a symbolic link points at.
        if (it->symlink_status(kind_error).type() == fs::file_type::regular) return folder / entry_name;
    }
    return std::nullopt;
}

fs::path folder_of(const fs::path& path) {
    const fs::path parent = path.parent_path();
    // A bare file name has no parent, and an empty path could not be listed as a folder, so the
    // current folder stands in.
    return parent.empty() ? fs::path(".") : parent;
}

std::optional<LinkKind> address_kind(std::string_view address) {
    const auto colon = address.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view scheme = address.substr(0, colon);
    // The whole text before the first colon must match, so "httpx" is no web scheme. Schemes other
    // than these four give no kind.
    if (equals_ascii_ci(scheme, "http") || equals_ascii_ci(scheme, "https")) return LinkKind::Web;
    if (equals_ascii_ci(scheme, "mailto")) return LinkKind::Mail;
    if (equals_ascii_ci(scheme, "tel")) return LinkKind::Telephone;
    return std::nullopt;
}

std::string log_safe(std::string_view text) {
    // Invalid bytes are replaced first, so the loop can step through whole characters.
    const std::string valid = utf8::lossy(text);
    std::string out;
    out.reserve(valid.size());
    for (std::size_t i = 0; i < valid.size();) {
        const auto d = utf8::decode(valid, i);
        const char32_t c = d.cp;
        // Control characters, including DEL and the range 0x80 to 0x9F, become replacement
        // characters. A line break in a document's name thus cannot begin a log line of its own.
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
            utf8::append(out, U'\uFFFD');
        else
            out.append(valid, i, d.length);
        i += d.length;
    }
    return out;
}

}  // namespace folivex::reader::nav
