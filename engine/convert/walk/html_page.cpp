// HTML page conversion.
//
// The sheets reach the style engine in this order: the built-in sheet, the
// linked sheets in document order (each URL once), the page's inline sheet,
// each followed by the sheets it imports (resolved against its own URL).
// The registry outlives the page, and its load cursor only moves forward, so
// a sheet shared by several pages is read and parsed once per conversion
// (read once even when the conversion starts again in UTF-8).
// A sheet the engine does not fetch (over http, or of another scheme) or
// cannot read is left out with a warning, like a missing file; the page
// converts with the sheets it has.
#include "engine/convert/walk/html_page.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "engine/convert/files.hpp"
#include "engine/convert/link/link.hpp"
#include "engine/convert/link/path_lookup.hpp"
#include "engine/convert/walk/map_tags.hpp"
#include "engine/convert/walk/page_walk.hpp"
#include "engine/convert/walk/walk.hpp"
#include "engine/html/html.hpp"
#include "engine/timing.hpp"
#include "platform/base/ascii.hpp"
#include "platform/base/utf8.hpp"

namespace folivex::convert::walk {

namespace {

using engine::EngineError;
using engine::EngineResult;

constexpr std::size_t MAX_VALUE = 2048;

std::span<const std::uint8_t> as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A meta refresh (a timed move to another page) has no place in a document
// read offline: it is left out with a warning. The parser reports a "saved
// from url" note (the comment a browser leaves on a page it saved) itself.
void prescan_meta(Converter& cv, const html::HtmlDocument& doc) {
    const std::uint32_t root = doc.containers[html::META];
    for (std::uint32_t n = html::next_below(doc, root, root); n != html::NONE; n = html::next_below(doc, n, root)) {
        const html::DomNode& node = doc.nodes[n];
        if (node.kind != html::NodeKind::Element || node.tag != html::tag::META) continue;
        for (const html::DomAttribute& a : doc.attributes(n)) {
            if (a.id != html::attr::HTTP_EQUIV) continue;
            const std::string_view v = doc.bytes(a.value);
            for (std::size_t at = 0; at < v.size(); at += MAX_VALUE) {
                const std::string_view piece = ascii::trim_space(v.substr(at, MAX_VALUE));
                if (ascii::equal_folded(piece, "refresh")) cv.builder.warnings.add("a meta refresh");
            }
        }
    }
}

// The page's base URL: the href of its first `<base>` that has one,
// resolved against the page's own URL (HTML's document base URL); the page
// URL when there is none or it does not resolve.
std::vector<std::uint8_t> base_url(const html::HtmlDocument& doc, std::span<const std::uint8_t> page_url) {
    const std::uint32_t root = doc.containers[html::BASE];
    for (std::uint32_t n = doc.nodes[root].first_child(); n != html::NONE; n = doc.nodes[n].next_sibling) {
        if (doc.nodes[n].kind != html::NodeKind::Element || doc.nodes[n].tag != html::tag::BASE) continue;
        const auto href = html::attribute_value(doc, n, "href");
        if (!href) continue;
        if (href->size() > MAX_VALUE) break;
        auto url = link::resolve_url(page_url, as_bytes(*href));
        if (!url) break;
        // The base names a folder or a file; its fragment means nothing.
        if (url->parts.has(link::FRAGMENT)) url->url.resize(url->parts.start[link::FRAGMENT] - 1u);
        return std::move(url->url);
    }
    return {page_url.begin(), page_url.end()};
}

void collect_title(Converter& cv, const html::HtmlDocument& doc) {
    cv.title_count = 0;
    const std::uint32_t root = doc.containers[html::TITLE];
    const std::uint32_t room = static_cast<std::uint32_t>(cv.title.size());
    for (std::uint32_t n = html::next_below(doc, root, root); n != html::NONE; n = html::next_below(doc, n, root)) {
        const html::DomNode& node = doc.nodes[n];
        if (node.kind == html::NodeKind::Text8) {
            const auto text = doc.text8(n);
            for (std::size_t at = 0; at < text.size(); at += MAX_VALUE) {
                const std::size_t piece = std::min(MAX_VALUE, text.size() - at);
                const std::size_t k = std::min<std::size_t>(piece, room - cv.title_count);
                for (std::size_t i = 0; i < k; ++i) cv.title[cv.title_count++] = text[at + i];
                cv.title_high = std::max<std::uint64_t>(cv.title_high, cv.title_count);
            }
        } else if (node.kind == html::NodeKind::Text32) {
            const auto text = doc.text32(n);
            for (std::size_t at = 0; at < text.size(); at += 512) {
                const std::size_t piece = std::min<std::size_t>(512, text.size() - at);
                // A character past U+FFFF takes its surrogate pair, and is
                // left out whole where the pair has no room.
                for (std::size_t i = 0; i < piece && cv.title_count < room; ++i) {
                    const std::uint32_t c = text[at + i];
                    if (c < 0x10000) {
                        cv.title[cv.title_count++] = static_cast<std::uint16_t>(c);
                    } else if (c <= 0x10FFFF && room - cv.title_count >= 2) {
                        cv.title[cv.title_count++] = static_cast<std::uint16_t>(0xD800 + ((c - 0x10000) >> 10));
                        cv.title[cv.title_count++] = static_cast<std::uint16_t>(0xDC00 + (c & 0x3FF));
                    }
                }
                cv.title_high = std::max<std::uint64_t>(cv.title_high, cv.title_count);
            }
        }
    }
}

// type and media of a link or style element: a type, when given, of
// text/css, and a media list a desktop browser's screen applies (an empty
// one does).
bool kept_for_css(const html::HtmlDocument& doc, std::uint32_t element) {
    if (const auto type = html::attribute_value(doc, element, "type"); type && !ascii::equal_folded(*type, "text/css"))
        return false;
    if (const auto media = html::attribute_value(doc, element, "media"))
        return css::lex::media_attribute_applies(*media);
    return true;
}

// Whether a link element brings a sheet a browser applies when the page
// opens: its rel, a list of words in any letter case, names stylesheet and
// not alternate (an alternative sheet a reader of the page may pick
// instead), and it is not disabled.
bool applied_sheet_link(const html::HtmlDocument& doc, std::uint32_t element) {
    const auto rel = html::attribute_value(doc, element, "rel");
    if (!rel || html::attribute_value(doc, element, "disabled")) return false;
    bool sheet = false, alternate = false;
    const std::string_view words = *rel;
    for (std::size_t at = 0; at < words.size();) {
        while (at < words.size() && ascii::is_html_space(static_cast<std::uint8_t>(words[at]))) ++at;
        std::size_t end = at;
        while (end < words.size() && !ascii::is_html_space(static_cast<std::uint8_t>(words[end]))) ++end;
        const std::string_view word = words.substr(at, end - at);
        sheet = sheet || ascii::equal_folded(word, "stylesheet");
        alternate = alternate || ascii::equal_folded(word, "alternate");
        at = end;
    }
    return sheet && !alternate && kept_for_css(doc, element);
}

// What a page's sheets leave out, for the conversion's warnings.
constexpr std::string_view SHEET_ON_THE_WEB = "a style sheet on the web (not fetched)";
constexpr std::string_view SHEET_NOT_LOCAL = "a style sheet that is not a local file (not fetched)";
constexpr std::string_view SHEET_UNREADABLE = "a style sheet that cannot be read to its end";
constexpr std::string_view SHEET_NOT_PARSED = "a style sheet that cannot be analysed";
constexpr std::string_view SHEET_ADDRESS = "a style sheet whose address cannot be resolved";
constexpr std::string_view SHEET_IMPORTS = "an @import past 4,096 imported style sheets";

// Imported sheets one conversion loads at most: imports of imports can
// name ever new addresses (a directory that links to itself), so their
// number is bounded like any other input.
constexpr std::size_t MAX_IMPORTED_SHEETS = 4096;

// 100000 as "100,000".
std::string grouped(std::uint64_t n) {
    std::string digits = std::to_string(n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i != 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
        out.push_back(digits[i]);
    }
    return out;
}

std::string amount_of_bytes(std::uint64_t n) {
    if (n >= (1u << 20) && n % (1u << 20) == 0) return fmt::format("{} MiB", n >> 20);
    return fmt::format("{} bytes", n);
}

// The registry name of the sheet a resolved URL names, and the file it is
// read from. A local file is named by its resolved path (realpath, after
// the letter-case lookup when the path names nothing as written), so that
// one file is read and parsed once whatever query or spelling names it; a
// file that does not exist, by its path; any other address, as written.
struct SheetName {
    std::string name;
    std::optional<std::string> path;
};

SheetName sheet_name(link::path_lookup::Lookups& lookups, std::span<const std::uint8_t> url) {
    const std::string as_written(url.begin(), url.end());
    if (doc::builder::url_scheme(url) != doc::builder::scheme::FILE) return {as_written, std::nullopt};
    const auto linked = link::linked_file_path(url);
    if (!linked) return {as_written, std::nullopt};
    files::FileSystem& fs = lookups.fs();
    std::string path(linked->begin(), linked->end());
    if (fs.metadata(path).kind == files::EntryKind::Missing) {
        if (auto found = link::path_lookup::resolve_missing_path(lookups, path)) path = std::move(*found);
    }
    if (auto resolved = fs.canonical_path(path)) path = std::move(*resolved);
    return {"file://" + path, path};
}

// Registers the sheet a resolved URL names, linked into the page or
// imported by sheet `importer`, and remembers where it is read from.
void register_named_sheet(Converter& cv, std::span<const std::uint8_t> url, std::optional<std::uint32_t> importer) {
    css::cascade::StyleEngine& e = cv.style_engine;
    SheetName n = sheet_name(cv.lookups(), url);
    const auto name = as_bytes(n.name);
    if (importer && !e.sheet_index.contains(n.name) && e.imported_sheets >= MAX_IMPORTED_SHEETS) {
        cv.builder.warnings.add(SHEET_IMPORTS);
        return;
    }
    const std::uint32_t i =
        importer ? css::cascade::add_import(e, *importer, name) : css::cascade::register_sheet(e, name, false);
    if (i >= cv.sheet_sources.size()) cv.sheet_sources.resize(std::size_t{i} + 1);
    Converter::SheetSource& source = cv.sheet_sources[i];
    if (source.url.empty()) source = {{url.begin(), url.end()}, std::move(n.path)};
}

void register_linked_sheets(Converter& cv, const html::HtmlDocument& doc, const PageSlot& slot) {
    const std::uint32_t root = doc.containers[html::LINK];
    for (std::uint32_t n = doc.nodes[root].first_child(); n != html::NONE; n = doc.nodes[n].next_sibling) {
        if (doc.nodes[n].kind != html::NodeKind::Element) continue;
        if (!applied_sheet_link(doc, n)) continue;
        const auto href = html::attribute_value(doc, n, "href");
        if (!href) continue;
        auto url = link::resolve_url(slot.url, as_bytes(*href));
        if (!url) {
            cv.builder.warnings.add(SHEET_ADDRESS);
            continue;
        }
        register_named_sheet(cv, url->url, std::nullopt);
    }
}

// Whether `bytes` more of sheet text fit the conversion's budget; past it,
// the sheet is left out with a warning.
bool sheet_fits(Converter& cv, std::uint64_t bytes) {
    const std::uint64_t limit = cv.limits.sheet_bytes;
    if (bytes > limit - std::min(limit, cv.sheet_bytes)) {
        cv.builder.warnings.add(
            fmt::format("a style sheet past the {} of style sheets that one conversion reads", amount_of_bytes(limit)));
        return false;
    }
    cv.sheet_bytes += bytes;
    return true;
}

// The text of a sheet: a local file is read (unless it would pass the
// conversion's budget); any other address, and a file that is missing, give
// no text, as the missing file of a link does in a browser.
std::optional<std::vector<std::uint8_t>> fetch_sheet(Converter& cv, const Converter::SheetSource& source) {
    switch (doc::builder::url_scheme(source.url)) {
        case doc::builder::scheme::FILE: {
            if (!source.path) return std::nullopt;
            if (const auto kept = cv.kept_sheets.find(*source.path); kept != cv.kept_sheets.end()) {
                std::vector<std::uint8_t> bytes = std::move(kept->second);
                cv.kept_sheets.erase(kept);
                if (!sheet_fits(cv, bytes.size())) return std::nullopt;
                return bytes;
            }
            files::FileSystem& fs = cv.lookups().fs();
            const files::Metadata m = fs.metadata(*source.path);
            if (m.kind != files::EntryKind::Regular) return std::nullopt;
            if (!sheet_fits(cv, m.size)) return std::nullopt;
            files::ReadResult r = fs.read_file(*source.path);
            if (r.status == files::ReadStatus::Missing || r.status == files::ReadStatus::NotRegular)
                return std::nullopt;
            if (r.status != files::ReadStatus::Ok) {
                cv.builder.warnings.add(SHEET_UNREADABLE);
                return std::nullopt;
            }
            // A file that grew since its size was asked pays for the rest.
            if (r.bytes.size() > m.size && !sheet_fits(cv, r.bytes.size() - m.size)) return std::nullopt;
            if (cv.keep_sheets) cv.kept_sheets.emplace(*source.path, r.bytes);
            return std::move(r.bytes);
        }
        case doc::builder::scheme::HTTP:
        case doc::builder::scheme::HTTPS:
            cv.builder.warnings.add(SHEET_ON_THE_WEB);
            return std::nullopt;
        default:
            cv.builder.warnings.add(SHEET_NOT_LOCAL);
            return std::nullopt;
    }
}

// Resolves the @import URLs that the parse of sheet `sheet` met against
// `base`, that sheet's own URL, and records the sheets they name.
void resolve_imports(Converter& cv, std::uint32_t sheet, std::span<const std::uint8_t> base) {
    css::cascade::StyleEngine& e = cv.style_engine;
    std::vector<css::cascade::StyleEngine::PendingImport> pending;
    pending.swap(e.pending_imports);
    for (const auto& p : pending) {
        if (p.sheet != sheet) continue;
        auto url = link::resolve_url(base, as_bytes(p.url));
        if (!url) {
            cv.builder.warnings.add(SHEET_ADDRESS);
            continue;
        }
        register_named_sheet(cv, url->url, sheet);
    }
}

// Reads and parses every registered sheet not loaded yet, the sheets that
// they import included: an import adds its sheet to the registry, which this
// loop then reaches. The registry outlives the page, so each sheet is read
// once per conversion.
void load_sheets(Converter& cv) {
    css::cascade::StyleEngine& e = cv.style_engine;
    while (e.load_position < e.sheets.size()) {
        const std::uint32_t i = e.load_position++;
        if (e.sheets[i].flags & css::cascade::SHEET_INLINE) continue;
        if (e.sheet_names[i] == "html40.css") {
            css::cascade::parse_sheet(e, i, as_bytes(css::values::HTML40_CSS));
            e.builtin_first = e.sheets[i].first_selector;
            e.builtin_end = e.sheets[i].first_selector + e.sheets[i].selector_count;
            // The built-in sheet's selectors do not count against the pages'.
            const std::uint64_t limit = std::uint64_t{e.selectors.size()} + cv.limits.sheet_selectors;
            e.selector_limit = static_cast<std::uint32_t>(std::min<std::uint64_t>(limit, css::cascade::NONE));
            continue;
        }
        if (i >= cv.sheet_sources.size()) continue;
        const Converter::SheetSource source = cv.sheet_sources[i];
        const auto bytes = fetch_sheet(cv, source);
        if (!bytes) continue;
        if (!css::cascade::parse_sheet(e, i, std::span<const std::uint8_t>(*bytes))) {
            cv.builder.warnings.add(SHEET_NOT_PARSED);
            continue;
        }
        resolve_imports(cv, i, source.url);
    }
}

// The text of a style element, its text nodes joined: 8-bit text as it is,
// and, when any part is wide, the whole as UTF-16 with its byte-order mark,
// which the sheet parser reads unit by unit.
std::vector<std::uint8_t> style_text(const html::HtmlDocument& doc, std::uint32_t element) {
    bool wide = false;
    for (std::uint32_t c = doc.nodes[element].first_child(); c != html::NONE; c = doc.nodes[c].next_sibling)
        wide = wide || doc.nodes[c].kind == html::NodeKind::Text32;
    std::vector<std::uint8_t> out;
    auto unit = [&](std::uint32_t u) {
        out.push_back(static_cast<std::uint8_t>(u));
        out.push_back(static_cast<std::uint8_t>(u >> 8));
    };
    if (wide) unit(0xFEFF);
    for (std::uint32_t c = doc.nodes[element].first_child(); c != html::NONE; c = doc.nodes[c].next_sibling) {
        if (doc.nodes[c].kind == html::NodeKind::Text8) {
            const auto text = doc.text8(c);
            if (!wide) {
                out.insert(out.end(), text.begin(), text.end());
                continue;
            }
            for (const std::uint8_t b : text) unit(b);
        } else if (doc.nodes[c].kind == html::NodeKind::Text32) {
            for (std::uint32_t cp : doc.text32(c)) {
                std::uint16_t units[2];
                const std::uint16_t* end = utf8::put_utf16(units, cp > 0x10FFFF ? utf8::REPLACEMENT : cp);
                for (const std::uint16_t* u = units; u != end; ++u) unit(*u);
            }
        }
    }
    return out;
}

// The style elements of the page make one inline sheet, parsed in order;
// its imports are resolved against the page's URL.
void parse_inline_sheets(Converter& cv, const html::HtmlDocument& doc, const PageSlot& slot) {
    css::cascade::StyleEngine& e = cv.style_engine;
    const std::uint32_t root = doc.containers[html::STYLE];
    std::optional<std::uint32_t> sheet;
    for (std::uint32_t n = doc.nodes[root].first_child(); n != html::NONE; n = doc.nodes[n].next_sibling) {
        const html::DomNode& node = doc.nodes[n];
        if (node.first_child() == html::NONE) continue;
        if (!kept_for_css(doc, n)) continue;
        const std::vector<std::uint8_t> text = style_text(doc, n);
        if (!sheet_fits(cv, text.size())) continue;
        if (!sheet) sheet = css::cascade::register_sheet(e, text, true);
        css::cascade::parse_sheet(e, *sheet, std::span<const std::uint8_t>(text));
        resolve_imports(cv, *sheet, slot.url);
    }
}

// Steps up to the parsed page: parse, meta pre-scan, title. A frameset is
// written by the body's handler at the body's end.
EngineResult<html::HtmlDocument> parse_page(Converter& cv, std::span<const std::uint8_t> bytes) {
    const auto guard = engine::timing_start(engine::TimingCategory::HtmlParse);
    auto doc = html::parse_document(bytes);
    if (!doc) return std::unexpected(doc.error());
    cv.page_charset = text::stored_charset(doc->used_charset);
    cv.builder.warnings.add_note(doc->charset_choice);
    if (doc->saved_from_url) cv.builder.warnings.add("a \"saved from url\" comment");
    prescan_meta(cv, *doc);
    collect_title(cv, *doc);
    return doc;
}

// The sheets in their order (the built-in sheet, the linked ones, the page's
// own style text, each followed by what it imports), then the styles.
EngineResult<void> style_page(Converter& cv, const html::HtmlDocument& doc, css::cascade::NodeStyleTable& table,
                              PageSlot& slot) {
    const auto guard = engine::timing_start(engine::TimingCategory::Styles);
    css::cascade::StyleEngine& e = cv.style_engine;
    css::cascade::reset_page(e);
    css::cascade::register_sheet(e, as_bytes("html40.css"), false);
    register_linked_sheets(cv, doc, slot);
    load_sheets(cv);
    parse_inline_sheets(cv, doc, slot);
    load_sheets(cv);
    css::cascade::link_imports(e);
    auto r = css::cascade::compute_styles(e, table, doc);
    for (const std::string_view what : e.left_out) cv.builder.warnings.add(what);
    e.left_out.clear();
    if (e.selectors_dropped && !cv.selectors_reported) {
        cv.selectors_reported = true;
        cv.builder.warnings.add(fmt::format("the style rules past the {} selectors that one conversion reads",
                                            grouped(cv.limits.sheet_selectors)));
    }
    return r;
}

}  // namespace

EngineResult<void> set_page_title(Converter& cv) {
    const std::size_t high = std::min<std::uint64_t>(cv.title_high, cv.title.size());
    const auto s = doc::builder::set_title(cv.builder, std::span(cv.title.data(), high), cv.title_count);
    if (!s && s.error() == doc::Status::FAIL && cv.title_count > 0)
        return std::unexpected(EngineError::internal("convert/walk/html_page: title",
                                                     "the page title is longer than the title buffer holds"));
    return {};
}

EngineResult<void> convert_html_page(Converter& cv, std::span<const std::uint8_t> bytes, PageSlot& slot,
                                     const QueuedPage& page) {
    if (doc::builder::url_scheme(page.url) != doc::builder::scheme::FILE)
        return std::unexpected(EngineError::unsupported("convert/html_page", "a page that is not a local file"));
    cv.page_index = page.index;
    cv.page_url_mark = ~std::uint64_t{0};

    auto doc = parse_page(cv, bytes);
    if (!doc) return std::unexpected(doc.error());
    // Links, images, maps and linked sheets resolve against the page's base.
    cv.page_url = base_url(*doc, page.url);
    slot.url = cv.page_url;
    css::cascade::NodeStyleTable table = css::cascade::NodeStyleTable::for_document(*doc);
    if (auto r = style_page(cv, *doc, table, slot); !r) return std::unexpected(r.error());

    doc::builder::Builder& b = cv.builder;
    const auto begun = doc::builder::begin_page(b, page.url, page.url, cv.page_charset);
    if (!begun)
        return std::unexpected(
            walk::builder_error(begun.error(), "convert/html_page", "the page could not be opened in the name table"));
    if (*begun == doc::builder::PageBegun::ALIAS_CONVERTED) return {};

    if (auto r = set_page_title(cv); !r) return std::unexpected(r.error());
    if (auto r = map_tags::convert_img_map_area(b, *doc, doc->containers[html::MAP], cv.page_url); !r)
        return std::unexpected(r.error());
    cv.walk.reset_for_page();
    // A page's text seldom outgrows what its text nodes hold (a byte of the
    // 8-bit pool, at most four for a character of the 32-bit one): room for
    // that much up front spares the copies of growing into it, without
    // taking room for the markup of a page that is mostly tags, which the
    // room's huge pages would hold from the start.
    const std::size_t text_bytes = doc->text8_pool.size() + 4 * doc->text32_pool.size();
    doc::builder::reserve_more(b.text, std::min(bytes.size(), text_bytes));
    const std::uint32_t mode = (doc->flags & html::HAS_ID) ? walk::walk_mode::REGISTER_IDS : walk::walk_mode::NO_IDS;
    const auto guard = engine::timing_start(engine::TimingCategory::Walk);
    if (auto r = walk::walk_page(cv, table, mode); !r) return std::unexpected(r.error());
    return {};
}

}  // namespace folivex::convert::walk
