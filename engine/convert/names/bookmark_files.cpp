// Reading a bookmark file: a depth-first walk of the body that opens a
// pending bookmark at each a element, gathers the text below it as the name
// (tabs and line breaks as spaces, at most 256 characters), and records it
// when the walk leaves the element or meets the next a element.
//
// A name stays 8-bit while every text node met holds only characters below
// 256; the first node with a wider character widens what was gathered into
// 16-bit units. A 16-bit name is told from an 8-bit one by its first unit
// being non-zero, so a name that starts with U+10000 (whose low 16 bits are
// 0) reads back as 8-bit and is refused when it is longer than any 8-bit
// name this file ever held.
#include "engine/convert/names/bookmark_files.hpp"

#include <algorithm>

#include "engine/convert/link/link.hpp"
#include "engine/convert/queue.hpp"
#include "engine/html/html.hpp"

namespace folivex::convert::names::bookmark_files {

using engine::EngineError;
using engine::EngineResult;

namespace {

const EngineError TEXT_PAST_WRITTEN = EngineError::internal("convert/names/bookmark_files: bookmark",
                                                            "a bookmark text longer than the bytes written for it");
const EngineError INTERNAL_CHECK =
    EngineError::internal("convert/names/bookmark_files: bookmark",
                          "a bookmark text the document charset cannot hold, or a target the name table cannot take");

// A failed answer of the encoders or the name registration.
EngineResult<void> failure_of(doc::Status status) {
    if (status == doc::Status::FAIL) return std::unexpected(INTERNAL_CHECK);
    return std::unexpected(EngineError(status));
}

// Appends a text node's characters to the pending name.
template <class Char>
EngineResult<void> gather(PendingBookmark& p, std::span<const Char> chars) {
    const bool narrow = std::all_of(chars.begin(), chars.end(), [](Char c) { return c < 256; });
    const auto blank = [](std::uint32_t c) { return c == '\t' || c == '\n' || c == '\r' ? std::uint32_t{' '} : c; };
    if (p.text16[0] == 0 && narrow) {
        for (const Char c : chars) {
            if (p.text_length >= MAX_NAME) break;
            p.text8[p.text_length++] = static_cast<std::uint8_t>(blank(c));
        }
        p.text8_high = std::max(p.text8_high, p.text_length);
        return {};
    }
    if (p.text16[0] == 0) {
        if (p.text_length > p.text8_high) return std::unexpected(TEXT_PAST_WRITTEN);
        for (std::uint64_t i = 0; i < p.text_length; ++i) p.text16[i] = p.text8[i];
    }
    for (const Char c : chars) {
        if (p.text_length >= MAX_NAME) break;
        p.text16[p.text_length++] = static_cast<std::uint16_t>(blank(static_cast<std::uint32_t>(c)) & 0xFFFF);
    }
    return {};
}

EngineResult<void> start_bookmark(PendingBookmark& p, const html::HtmlDocument& doc, std::uint32_t a, ByteView url) {
    p.has_fragment = false;
    p.fragment_start = p.fragment_length = 0;
    p.text_length = 0;
    p.url_length = 0;
    p.text16[0] = 0;
    p.url.clear();
    const auto k = html::find_attribute(doc, a, "href");
    if (!k) return {};
    const std::string_view value = doc.bytes(doc.attributes(a)[*k].value);
    if (value.size() > link::MAX_URL)
        return std::unexpected(EngineError::unsupported("convert/names/bookmark_files: href",
                                                        "a bookmark whose href is longer than 2048 bytes"));
    if (value.empty()) return {};
    auto r = link::resolve_url(url, ByteView(reinterpret_cast<const std::uint8_t*>(value.data()), value.size()));
    if (!r)
        return std::unexpected(EngineError::unsupported(
            "convert/names/bookmark_files: href",
            "a bookmark whose href cannot be resolved (longer than 2048 bytes once resolved)"));
    p.url = std::move(r->url);
    p.url_length = p.url.size();
    if (r->parts.has(link::FRAGMENT)) {
        p.has_fragment = true;
        p.fragment_start = r->parts.start[link::FRAGMENT];
        p.fragment_length = r->parts.length[link::FRAGMENT];
        p.url_length = p.fragment_start - 1;
    }
    return {};
}

}  // namespace

EngineResult<void> add_bookmark(const PendingBookmark& p, doc::builder::Builder& b) {
    if (p.text_length == 0 || p.url_length == 0) return {};
    const bool wide = p.text16[0] != 0;
    if (!wide && p.text_length > p.text8_high) return std::unexpected(TEXT_PAST_WRITTEN);
    if (p.url_length > p.url.size())
        return std::unexpected(
            EngineError::internal("convert/names/bookmark_files: bookmark", "a bookmark url length past its bytes"));
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(p.text_length, MAX_NAME));
    const auto name = wide ? doc::builder::encode_utf16_text(b.document_charset, std::span(p.text16.data(), n))
                           : doc::builder::encode_latin1_text(b.document_charset, ByteView(p.text8.data(), n));
    if (!name) return failure_of(name.error());
    const auto text_start = static_cast<std::uint32_t>(b.bookmark_text.size());
    b.bookmark_text.insert(b.bookmark_text.end(), name->begin(), name->end());

    // The registration works on the link under construction; a link open on
    // the current page must come out of it untouched.
    const doc::builder::LinkRecord saved_build = b.link_build;
    const std::uint32_t saved_open = b.open_link;
    b.link_build = doc::builder::LinkRecord{
        doc::builder::NONE, doc::builder::NONE, doc::builder::NONE, doc::builder::NONE, 0, 0, doc::builder::NONE};
    std::optional<ByteView> fragment;
    if (p.has_fragment && p.fragment_start <= p.url.size() && p.fragment_length <= p.url.size() - p.fragment_start)
        fragment = ByteView(p.url).subspan(p.fragment_start, p.fragment_length);
    const auto interned =
        doc::builder::intern_name(b, ByteView(p.url).first(p.url_length), 0, fragment, doc::builder::NONE);
    const doc::builder::LinkRecord made = b.link_build;
    const std::uint32_t link = b.open_link;
    b.link_build = saved_build;
    b.open_link = saved_open;
    if (!interned) return failure_of(interned.error());

    const auto index = static_cast<std::uint32_t>(b.bookmarks.size());
    b.link_records.push_back(doc::builder::LinkRecord{made.target, made.fragment, made.previous, doc::builder::NONE,
                                                      16 * index, BOOKMARK_LINK, doc::builder::NONE});
    b.link_stream_size += sizeof(doc::builder::LinkRecord);
    b.bookmarks.push_back(
        doc::builder::BookmarkEntry{{text_start, static_cast<std::uint32_t>(name->size()), link, doc::builder::NONE}});
    return {};
}

EngineResult<void> add_bookmarks(doc::builder::Builder& b, ByteView url, ByteView bytes, std::uint32_t charset) {
    if (url.size() > link::MAX_URL)
        return std::unexpected(EngineError::unsupported("convert/names/bookmark_files: bookmark file",
                                                        "a bookmark file whose URL is longer than 2048 bytes"));
    auto parsed = charset != 0 ? html::parse_document(bytes) : html::parse_bookmark_file(bytes);
    if (!parsed) return std::unexpected(parsed.error());
    const html::HtmlDocument& doc = *parsed;
    if (doc.nodes[html::BASE].first_child() != html::NONE)
        return std::unexpected(
            EngineError::unsupported("convert/names/bookmark_files: bookmark file",
                                     "a <base> element in the bookmark file, which the engine does not support"));

    PendingBookmark p;
    bool pending = false;
    const auto finish = [&]() -> EngineResult<void> {
        if (!pending) return {};
        pending = false;
        return add_bookmark(p, b);
    };
    // Depth first without recursion: down to the first child, else on to the
    // next sibling, else back up, finishing each a element left behind.
    std::uint32_t node = doc.nodes[html::BODY].first_child();
    while (node != html::NONE) {
        const html::DomNode& n = doc.nodes[node];
        if (n.kind == html::NodeKind::Element && n.tag == html::tag::A) {
            if (auto r = finish(); !r) return r;
            if (auto r = start_bookmark(p, doc, node, url); !r) return r;
            pending = true;
        } else if (pending && n.kind == html::NodeKind::Text8) {
            if (auto r = gather(p, doc.text8(node)); !r) return r;
        } else if (pending && n.kind == html::NodeKind::Text32) {
            if (auto r = gather(p, doc.text32(node)); !r) return r;
        }
        if (n.first_child() != html::NONE) {
            node = n.first_child();
            continue;
        }
        // Leaving this node and every ancestor whose children are done.
        std::uint32_t at = node;
        for (;;) {
            const html::DomNode& m = doc.nodes[at];
            if (m.kind == html::NodeKind::Element && m.tag == html::tag::A)
                if (auto r = finish(); !r) return r;
            if (m.next_sibling != html::NONE) {
                node = m.next_sibling;
                break;
            }
            at = m.parent;
            if (at == html::BODY || at == html::NONE) {
                node = html::NONE;
                break;
            }
        }
    }
    return {};
}

EngineResult<void> read_bookmark_file(Converter& converter, std::string_view path, std::uint32_t charset) {
    const auto url = convert::path_to_file_url(path);
    if (!url) return std::unexpected(url.error());
    const ByteView u(reinterpret_cast<const std::uint8_t*>(url->data()), url->size());
    const auto bytes = convert::fetch_page(converter.lookups(), u, converter.builder.warnings);
    if (!bytes) return std::unexpected(bytes.error());
    if (!*bytes) return {};
    return add_bookmarks(converter.builder, u, **bytes, charset);
}

}  // namespace folivex::convert::names::bookmark_files
