// HTML page conversion.
//
// The sheets reach the style engine in this order: the built-in sheet, the
// linked sheets in document order (each URL once), the page's inline sheet.
// The registry outlives the page, and its load cursor only moves forward, so
// a sheet shared by several pages is read and parsed once per conversion.
// A linked sheet that cannot be fetched as the engine reads files (over
// http, or unreadable) does not stop the page: the refusal is kept in the
// page slot and the driver ends the conversion with it after the page.
#include "engine/conv/html_page.hpp"

#include <algorithm>

#include "engine/conv/link.hpp"
#include "engine/conv/maps.hpp"
#include "engine/conv/walk.hpp"
#include "engine/dom/decode.hpp"
#include "engine/timing.hpp"

namespace folivex::conv {

namespace {

namespace sb = sdoc::builder;
using engine::EngineError;
using engine::EngineResult;

// Meta values and 8-bit title text are read in pieces of this many bytes; for an href it is a
// limit instead, and a longer one is refused.
constexpr std::size_t MAX_VALUE = 2048;
constexpr std::uint32_t SCHEME_FILE = 5, SCHEME_HTTP = 8, SCHEME_HTTPS = 9;

// A view without a copy: the text must outlive the span.
std::span<const std::uint8_t> as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The size test must come first: std::equal is given no end for b and would read past a shorter
// one.
bool equals_folded(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return dom::ascii_lower(static_cast<std::uint8_t>(x)) == dom::ascii_lower(static_cast<std::uint8_t>(y));
           });
}

bool blank(char c) { return (c >= 9 && c <= 13) || c == 32; }

// The next node of a depth-first walk below `root` (none past the last).
std::uint32_t next_node(const dom::HtmlDocument& doc, std::uint32_t node, std::uint32_t root) {
    if (doc.nodes[node].first_child != dom::NONE) return doc.nodes[node].first_child;
    // With no child to enter, climb until a node has a next sibling. Stopping at root keeps the
    // walk away from root's own siblings, and a root without children ends it at once.
    while (node != root) {
        if (doc.nodes[node].next_sibling != dom::NONE) return doc.nodes[node].next_sibling;
        node = doc.nodes[node].parent;
        if (node == dom::NONE) break;
    }
    return dom::NONE;
}

// Refuses a page whose meta container holds something the conversion does not handle; it changes
// nothing in the converter.
EngineResult<void> prescan_meta(const dom::HtmlDocument& doc) {
    const std::uint32_t root = doc.containers[dom::META];
    for (std::uint32_t n = next_node(doc, root, root); n != dom::NONE; n = next_node(doc, n, root)) {
        const dom::DomNode& node = doc.nodes[n];
        if (node.kind != dom::NodeKind::Element) continue;
        if (node.tag == dom::tag::SAVED_FROM_URL)
            return std::unexpected(EngineError::unsupported("FUN_100096f0", "a \"saved from url\" node (conv+0xb0)"));
        if (node.tag != dom::tag::META)
            return std::unexpected(
                EngineError::unsupported("FUN_10009eb0", "an element other than meta under the meta root"));
        for (const dom::DomAttribute& a : doc.attributes(n)) {
            if (a.id != dom::attr::HTTP_EQUIV) continue;
            const std::string_view v = doc.bytes(a.value);
            // Each piece is trimmed and compared on its own, so " Refresh " is caught, and so is
            // the word after 2048 blanks, since it then opens the second piece.
            for (std::size_t at = 0; at < v.size(); at += MAX_VALUE) {
                std::string_view piece = v.substr(at, MAX_VALUE);
                while (!piece.empty() && blank(piece.front())) piece.remove_prefix(1);
                while (!piece.empty() && blank(piece.back())) piece.remove_suffix(1);
                if (equals_folded(piece, "refresh"))
                    return std::unexpected(EngineError::unsupported(
                        "FUN_10009750", "a meta Refresh (its URL resolved by DAT_10132194 +0x10 into conv+0xa8)"));
            }
        }
    }
    return {};
}

// Starts the count anew but leaves the old units and title_high, which set_page_title uses. Text
// that does not fit in cv.title is dropped.
void collect_title(Converter& cv, const dom::HtmlDocument& doc) {
    cv.title_count = 0;
    const std::uint32_t root = doc.containers[dom::TITLE];
    const std::uint32_t room = static_cast<std::uint32_t>(cv.title.size());
    for (std::uint32_t n = next_node(doc, root, root); n != dom::NONE; n = next_node(doc, n, root)) {
        const dom::DomNode& node = doc.nodes[n];
        if (node.kind == dom::NodeKind::Text8) {
            const auto text = doc.text8(n);
            for (std::size_t at = 0; at < text.size(); at += MAX_VALUE) {
                const std::size_t piece = std::min(MAX_VALUE, text.size() - at);
                const std::size_t k = std::min<std::size_t>(piece, room - cv.title_count);
                for (std::size_t i = 0; i < k; ++i) cv.title[cv.title_count++] = text[at + i];
                // The high mark does not fall: titles of 12 and then 5 units leave title_count at
                // 5 and title_high at 12.
                cv.title_high = std::max<std::uint64_t>(cv.title_high, cv.title_count);
            }
        } else if (node.kind == dom::NodeKind::Text32) {
            const auto text = doc.text32(n);
            for (std::size_t at = 0; at < text.size(); at += 512) {
                const std::size_t piece = std::min<std::size_t>(512, text.size() - at);
                const std::size_t k = std::min<std::size_t>(piece, room - cv.title_count);
                // A code point of 0x10000 or more is left out rather than split into a surrogate
                // pair, yet it uses up one of the k turns.
                for (std::size_t i = 0; i < k; ++i)
                    if (text[at + i] < 0x10000) cv.title[cv.title_count++] = static_cast<std::uint16_t>(text[at + i]);
                cv.title_high = std::max<std::uint64_t>(cv.title_high, cv.title_count);
            }
        }
    }
}

// type and media of a link or style element: absent, or text/css and one of
// all, handheld, screen.
bool kept_for_css(const dom::HtmlDocument& doc, std::uint32_t element) {
    // The whole value must match: "text/css; charset=utf-8" or a media list such as "screen,
    // print" leaves the element out.
    if (const auto type = dom::attribute_value(doc, element, "type"); type && !equals_folded(*type, "text/css"))
        return false;
    if (const auto media = dom::attribute_value(doc, element, "media")) {
        if (!equals_folded(*media, "all") && !equals_folded(*media, "handheld") && !equals_folded(*media, "screen"))
            return false;
    }
    return true;
}

EngineResult<void> register_linked_sheets(Converter& cv, const dom::HtmlDocument& doc, const PageSlot& slot) {
    const std::uint32_t root = doc.containers[dom::LINK];
    // Takes the direct children of the link container in order; the order of registration is the
    // one in which load_sheets reads new sheets.
    for (std::uint32_t n = doc.nodes[root].first_child; n != dom::NONE; n = doc.nodes[n].next_sibling) {
        if (doc.nodes[n].kind != dom::NodeKind::Element) continue;
        const auto rel = dom::attribute_value(doc, n, "rel");
        if (!rel || !equals_folded(*rel, "stylesheet")) continue;
        if (!kept_for_css(doc, n)) continue;
        const auto href = dom::attribute_value(doc, n, "href");
        if (!href) continue;
        if (href->size() > MAX_VALUE)
            return std::unexpected(EngineError::unsupported(
                "FUN_10069de0", "an href over 0x800 bytes, read by tree slot +0x64 into 0x800"));
        auto url = link::resolve_url(slot.url, as_bytes(*href));
        if (!url) {
            // An unsupported URL refuses the page. On another error the loop stops: the sheets
            // registered so far stay, the later links are ignored and the page goes on.
            if (url.error().is_unsupported()) return std::unexpected(url.error());
            break;
        }
        css::engine::register_sheet(cv.style_engine, url->url, false);
    }
    return {};
}

// Reads the sheets that the cursor has not reached yet. A returned error ends the page at once,
// while one kept in slot.deferred lets the page finish.
EngineResult<void> load_sheets(Converter& cv, PageSlot& slot) {
    css::engine::StyleEngine& e = cv.style_engine;
    // Taken before the loop, since parsing a sheet can add others. With 3 sheets at the start, an
    // imported fourth gets index 3 and is refused below.
    const std::uint32_t count = static_cast<std::uint32_t>(e.sheets.size());
    while (e.load_position < e.sheets.size()) {
        // The cursor moves before the sheet is examined, so a sheet that fails is not tried again.
        const std::uint32_t i = e.load_position++;
        // Inline sheets are registered after this loop and parsed by parse_inline_sheets, so the
        // cursor must pass over one that it meets.
        if (e.sheets[i].flags & css::engine::SHEET_INLINE) continue;
        if (i >= count)
            return std::unexpected(EngineError::unsupported(
                "FUN_10078dd0",
                "an @import in a linked sheet: its url is resolved against a base resolve_url (rules.rs) does not "
                "port"));
        const std::string& name = e.sheet_names[i];
        // This name, registered by style_page, stands for text built into the program, so no file
        // is read. The test precedes the one on slot.deferred, so an earlier refusal does not hold
        // the built-in sheet back.
        if (name == "html40.css") {
            css::lex::parse_sheet(e, i, as_bytes(css::values::HTML40_CSS));
            continue;
        }
        // After a first refusal the remaining linked sheets are passed over, which also keeps that
        // refusal from being overwritten.
        if (slot.deferred) continue;
        const auto url = as_bytes(name);
        switch (sb::url_scheme(url)) {
            case SCHEME_HTTP:
            case SCHEME_HTTPS:
                slot.deferred = EngineError::unsupported(
                    "FUN_100102b0",
                    "a linked sheet over http: the fetch of the session (and session +0x24) is not ported");
                break;
            case SCHEME_FILE: {
                auto bytes = link::read_linked_file(url);
                if (!bytes) {
                    slot.deferred = bytes.error();
                    break;
                }
                // A read without error can still give no bytes; the sheet then adds no rules and
                // the page goes on.
                if (!*bytes) break;
                // Unlike a failed read, a failed parse ends the page here.
                if (css::lex::parse_sheet(e, i, std::span<const std::uint8_t>(**bytes)) != 0)
                    return std::unexpected(EngineError::unsupported(
                        "FUN_1000a7b0",
                        "a linked sheet whose analysis fails: the answer of the outside converter program to "
                        "0x5120007 is not established"));
                break;
            }
            default:
                slot.deferred = EngineError::unsupported(
                    "FUN_100105f0",
                    "a linked sheet url of a kind other than file or http (source://DS: FUN_1000fe10 not ported)");
                break;
        }
    }
    return {};
}

// The kept style elements of a page share one sheet, registered with the text of the first; a page
// without such an element registers none.
void parse_inline_sheets(Converter& cv, const dom::HtmlDocument& doc) {
    css::engine::StyleEngine& e = cv.style_engine;
    const std::uint32_t root = doc.containers[dom::STYLE];
    std::optional<std::uint32_t> sheet;
    for (std::uint32_t n = doc.nodes[root].first_child; n != dom::NONE; n = doc.nodes[n].next_sibling) {
        const dom::DomNode& node = doc.nodes[n];
        if (node.kind != dom::NodeKind::Element || node.first_child == dom::NONE) continue;
        if (!kept_for_css(doc, n)) continue;
        // Reading the first child as 8-bit text relies on parse_page, which has refused a style
        // element with several children or with wide text.
        const auto text = doc.text8(node.first_child);
        if (!sheet) sheet = css::engine::register_sheet(e, text, true);
        css::lex::parse_sheet(e, *sheet, text);
    }
}

// Steps up to the parsed page: scheme, parse, pre-scan, title, containers.
EngineResult<dom::HtmlDocument> parse_page(Converter& cv, std::span<const std::uint8_t> bytes) {
    const auto guard = engine::timing_start(engine::TimingCategory::HtmlParse);
    auto doc = dom::parse_document(bytes);
    if (!doc) return std::unexpected(doc.error());
    cv.page_charset = dom::stored_charset(doc->used_charset);
    // In a comment this is a mere warning; as a node under the meta container it makes
    // prescan_meta refuse the page.
    if (doc->saved_from_url) cv.builder.warnings.add("a \"saved from url\" comment");
    if (auto r = prescan_meta(*doc); !r) return std::unexpected(r.error());
    collect_title(cv, *doc);
    if (doc->nodes[doc->containers[dom::BASE]].first_child != dom::NONE ||
        doc->nodes[doc->containers[dom::FRAMESET]].first_child != dom::NONE)
        return std::unexpected(EngineError::unsupported(
            "FUN_10009eb0", "the base or frameset walk of the pre-scan (handler vtable 0x1011f000)"));
    const std::uint32_t styles = doc->containers[dom::STYLE];
    for (std::uint32_t n = doc->nodes[styles].first_child; n != dom::NONE; n = doc->nodes[n].next_sibling) {
        const dom::DomNode& node = doc->nodes[n];
        if (node.first_child == dom::NONE) continue;
        // An empty style element passes. The check ignores type and media, so even an element that
        // kept_for_css would drop can refuse the page.
        if (node.child_count != 1 || doc->nodes[node.first_child].kind != dom::NodeKind::Text8)
            return std::unexpected(
                EngineError::unsupported("FUN_10074790", "a <style> whose text is wide or spread over several nodes"));
    }
    return doc;
}

// The order of the steps matters: load_sheets reads what has been registered before it, and the
// styles are computed once the inline sheet is parsed. A refusal kept in slot.deferred does not
// prevent the computation.
EngineResult<void> style_page(Converter& cv, const dom::HtmlDocument& doc, css::engine::NodeStyleTable& table,
                              PageSlot& slot) {
    const auto guard = engine::timing_start(engine::TimingCategory::Styles);
    css::engine::reset_page(cv.style_engine);
    css::engine::register_sheet(cv.style_engine, as_bytes("html40.css"), false);
    if (auto r = register_linked_sheets(cv, doc, slot); !r) return r;
    if (auto r = load_sheets(cv, slot); !r) return r;
    parse_inline_sheets(cv, doc);
    return css::engine::compute_styles(cv.style_engine, table, doc);
}

}  // namespace

EngineResult<void> set_page_title(Converter& cv) {
    const std::size_t high = std::min<std::uint64_t>(cv.title_high, cv.title.size());
    // The span reaches to the high mark, not to the end of this title: after titles of 12 and 5
    // units it holds 12, with a count of 5.
    const std::uint32_t s = sb::set_title(cv.builder, std::span(cv.title.data(), high), cv.title_count);
    // A failure for an empty title is let through.
    if (s == sb::FAIL && cv.title_count > 0)
        return std::unexpected(
            EngineError::unsupported("FUN_1001d840", "a title longer than the units of conv+0xb8 ever written"));
    return {};
}

EngineResult<std::uint32_t> convert_html_page(Converter& cv, std::span<const std::uint8_t> bytes, PageSlot& slot,
                                              const QueuedPage& page) {
    if (sb::url_scheme(page.url) != SCHEME_FILE)
        return std::unexpected(EngineError::unsupported("FUN_100105f0", "a page name other than a file URL"));
    cv.page_index = page.index;
    cv.page_url = page.url;
    cv.page_url_mark = ~std::uint64_t{0};

    auto doc = parse_page(cv, bytes);
    if (!doc) return std::unexpected(doc.error());
    // Made for this document, filled by style_page and read by walk_page.
    css::engine::NodeStyleTable table = css::engine::NodeStyleTable::for_document(*doc);
    if (auto r = style_page(cv, *doc, table, slot); !r) return std::unexpected(r.error());

    sb::Builder& b = cv.builder;
    const std::uint32_t s = sb::begin_page(b, page.url, page.url, cv.page_charset);
    // The two exact codes are tested before sb::failed so that each gets its own error.
    if (s == 0xFFFFFFFF)
        return std::unexpected(EngineError::unsupported("FUN_10018b70", "a NULL alias different from the name"));
    if (s == 0xFFFFFFFE) return std::unexpected(EngineError(css::streams::LINK_PATTERN));
    if (sb::failed(s)) return std::unexpected(EngineError::code(s));
    // Returns before the title, the maps and the walk reach the builder, though the title and the
    // styles have been worked out by then.
    if (s == sb::ALIAS_CONVERTED) return sb::ALIAS_CONVERTED;

    if (auto r = set_page_title(cv); !r) return std::unexpected(r.error());
    if (auto r = image::convert_img_map_area(b, *doc, doc->containers[dom::MAP], cv.page_url); !r)
        return std::unexpected(r.error());
    // The walk state lives in the converter, which serves several pages, so it is reset before
    // walk_page.
    cv.walk.reset_for_page();
    const std::uint32_t mode = (doc->flags & dom::HAS_ID) ? 6 : 7;
    if (auto r = text::walk_page(cv, table, mode); !r) return std::unexpected(r.error());
    return 0;
}

}  // namespace folivex::conv
