// Image maps of a page. Names and addresses are taken up to 2048 bytes, the
// longest name the name table holds: a map with a longer name, an area with
// a longer coordinate list or an address of 2,048 bytes or longer (as
// written or once resolved), is left out with a warning.
#include "engine/convert/walk/map_tags.hpp"

#include "engine/convert/link/link.hpp"
#include "engine/convert/walk/walk.hpp"
#include "engine/html/html.hpp"
#include "platform/base/ascii.hpp"

namespace folivex::convert::walk::map_tags {

namespace {

namespace kw = html::keyword;
using engine::EngineError;
using engine::EngineResult;

// The limit itself is accepted for names and coordinate lists: only a value of more than this many
// bytes is left out.
constexpr std::size_t MAX_VALUE = 2048;
constexpr std::string_view LONG_AREA = "an image map area whose address is 2,048 bytes or longer";

namespace at {
constexpr html::AttrId COORDS = 32, HREF = 46, NAME = 63, NOHREF = 64, SHAPE = 99;
}

// Views the attribute's bytes inside the document without copying them, so the span must not
// outlive the document.
std::span<const std::uint8_t> value_of(const html::HtmlDocument& doc, const html::DomAttribute& a) {
    const std::string_view v = doc.bytes(a.value);
    return {reinterpret_cast<const std::uint8_t*>(v.data()), v.size()};
}

// Called both before a map is begun and after its last area, so that no map is still pending when
// the next one takes its place or when the conversion returns.
EngineResult<void> finish(doc::builder::Builder& b) {
    if (auto s = doc::builder::finish_image_map(b); !s)
        return std::unexpected(walk::builder_error(s.error(), "convert/map_tags", "an image map could not be closed"));
    return {};
}

// Gathers an area's attributes, which may come in any order, because the Builder takes shape,
// target and coordinates in one call. Whether an href was seen is kept apart from its text, since
// an address may have an empty document part.
struct Area {
    std::optional<std::span<const std::uint8_t>> coords;
    bool has_href = false, no_href = false;
    link::RewrittenHref href;
    std::uint16_t shape = doc::builder::map_shape::RECT;
};

EngineResult<void> convert_area(doc::builder::Builder& b, const html::HtmlDocument& doc, std::uint32_t node,
                                std::span<const std::uint8_t> base) {
    Area area;
    // When an attribute is repeated, the first href counts, but the last coords and the last
    // recognised shape.
    for (const html::DomAttribute& a : doc.attributes(node)) {
        switch (a.id) {
            case at::COORDS:
                area.coords = value_of(doc, a);
                break;
            case at::HREF: {
                if (area.has_href) break;
                const auto v = value_of(doc, a);
                if (v.size() > MAX_VALUE) {
                    b.warnings.add(LONG_AREA);
                    return {};
                }
                // Rewriting refuses an href of MAX_VALUE bytes at most only
                // for an address that grows past 2,048 bytes once resolved.
                auto r = link::rewrite_href(v, base, std::nullopt, b.external_documents);
                // An internal error ends the conversion, while any other refusal costs only this
                // area and a warning.
                if (!r && r.error().is_internal()) return std::unexpected(r.error());
                // Only the document part is measured here; the fragment is not counted.
                if (!r || !link::fits_name_table(b, doc::builder::ByteView(r->text).first(r->document_length))) {
                    b.warnings.add(LONG_AREA);
                    return {};
                }
                area.href = std::move(*r);
                area.has_href = true;
                break;
            }
            case at::NOHREF:
                area.no_href = true;
                break;
            case at::SHAPE: {
                const auto k = html::attribute_keyword(doc.bytes(a.value));
                // An unknown keyword leaves the shape as it was, a rectangle unless an earlier
                // shape set another.
                if (!k.found) break;
                if (k.code == kw::CIRCLE)
                    area.shape = doc::builder::map_shape::CIRCLE;
                else if (k.code == kw::DEFAULT)
                    area.shape = doc::builder::map_shape::DEFAULT;
                else if (k.code == kw::POLY)
                    area.shape = doc::builder::map_shape::POLY;
                else if (k.code == kw::RECT)
                    area.shape = doc::builder::map_shape::RECT;
                break;
            }
            default:
                break;
        }
    }
    // An area with no coordinates is dropped without a warning.
    if (!area.coords || area.coords->empty()) return {};
    if (area.coords->size() > MAX_VALUE) {
        b.warnings.add("an image map area with more than 2,048 bytes of coordinates");
        return {};
    }
    const auto values = parse_coordinates(*area.coords);
    if (!values) {
        b.warnings.add("an image map area whose coordinates cannot be read");
        return {};
    }
    // An empty list means the very first value was broken, which drops the area silently, unlike
    // the warning above for a later one.
    if (values->empty()) return {};
    doc::builder::Status_or<void> s;
    // A nohref beats an href wherever it stands in the tag: the area is still entered, but with no
    // target.
    if (!area.has_href || area.no_href) {
        s = doc::builder::add_map_area(b, area.shape, std::nullopt, std::nullopt, *values);
    } else {
        const doc::builder::ByteView t(area.href.text);
        doc::builder::ByteView target = t.first(area.href.document_length);
        // An address without a document part points into the page itself, so the page's own
        // address becomes the target.
        if (target.empty()) target = base;
        std::optional<doc::builder::ByteView> fragment;
        if (area.href.kind == link::HREF_WITH_FRAGMENT)
            fragment = t.subspan(area.href.fragment_start, area.href.fragment_length);
        s = doc::builder::add_map_area(b, area.shape, target, fragment, *values);
    }
    if (!s)
        return std::unexpected(
            walk::builder_error(s.error(), "convert/walk/map_tags: area", "an image map area could not be entered"));
    return {};
}

}  // namespace

// Each pass reads one value: spaces, digits, spaces, an optional percent sign, then a comma or the
// end. Digits may be missing, which gives 0: "5,,7" yields 5, 0, 7.
std::optional<std::vector<std::uint32_t>> parse_coordinates(std::span<const std::uint8_t> v) {
    std::vector<std::uint32_t> out;
    const std::size_t n = v.size();
    std::size_t p = 0;
    while (p < n) {
        const std::size_t s = p;
        while (p < n && ascii::is_space(v[p])) ++p;
        // Spaces with nothing after them count as a 0, so "1,2, " yields 1, 2, 0, whereas "1,2,"
        // ends the loop at once and yields 1, 2.
        if (p == n) {
            out.push_back(0);
            break;
        }
        std::uint32_t number = 0;
        while (p < n && v[p] >= '0' && v[p] <= '9') number = number * 10u + (v[p++] - '0');
        while (p < n && ascii::is_space(v[p])) ++p;
        if (p < n && v[p] == '%') {
            number |= doc::builder::COORDINATE_PERCENT;
            ++p;
            while (p < n && ascii::is_space(v[p])) ++p;
        }
        if (p == n) {
            out.push_back(number);
            break;
        }
        if (v[p] == ',') {
            out.push_back(number);
            ++p;
            continue;
        }
        // Where the broken value began decides the answer. "10 20,30" fails in the value starting
        // at 0 and returns an empty list; "10,20 30" fails in the one starting at 3 and returns
        // nullopt.
        if (s == 0) break;
        return std::nullopt;
    }
    return out;
}

EngineResult<void> convert_img_map_area(doc::builder::Builder& b, const html::HtmlDocument& doc,
                                        std::uint32_t container, std::span<const std::uint8_t> link_base) {
    if (container >= doc.nodes.size()) return {};
    for (std::uint32_t map = doc.nodes[container].first_child(); map != html::NONE; map = doc.nodes[map].next_sibling) {
        const html::DomNode& m = doc.nodes[map];
        if (m.kind != html::NodeKind::Element || m.tag != html::tag::MAP) continue;
        std::optional<std::span<const std::uint8_t>> name;
        for (const html::DomAttribute& a : doc.attributes(map))
            if (a.id == at::NAME) {
                name = value_of(doc, a);
                break;
            }
        if (!name) continue;
        if (name->size() > MAX_VALUE) {
            b.warnings.add("an image map whose name is longer than 2,048 bytes");
            continue;
        }
        // Takes off one leading '#', so that "#nav" and "nav" are the same map name.
        if (!name->empty() && (*name)[0] == '#') name = name->subspan(1);
        if (name->empty()) continue;
        if (auto r = finish(b); !r) return r;

        // The table number is one-based, with 0 for a page that has no table yet, so a page
        // without usable maps gets none. The two vectors grow together because one index serves
        // both.
        if (b.page_state.map_table == 0) {
            if (b.open_page == doc::builder::NONE) return std::unexpected(EngineError(doc::Status::NO_PAGE_OPEN));
            b.anchor_tables.emplace_back();
            b.anchor_maps.emplace_back();
            b.page_state.map_table = static_cast<std::uint32_t>(b.anchor_tables.size());
            b.page_state.map_count = 0;
        }
        const std::size_t t = b.page_state.map_table - 1;
        const std::uint32_t record = doc::builder::append_name_record(b, *name);
        doc::builder::Bytes key(name->begin(), name->end());
        auto& table = b.anchor_tables[t];
        // The stored number is the row the name is about to take, so this must come before the
        // push_back below.
        const auto [it, inserted] = b.anchor_maps[t].try_emplace(key, static_cast<std::uint32_t>(table.size()));
        // The first map of a name wins. The name record was already appended, so the stream is cut
        // back to where that record began, and the later map's areas are not read.
        if (!inserted) {
            b.name_stream.resize(record);
            continue;
        }
        table.push_back({std::move(key), doc::builder::NONE});
        b.page_state.map_count += 1;
        b.pending_map = doc::builder::PendingMap{{}, 1, it->second};

        for (std::uint32_t c = m.first_child(); c != html::NONE; c = doc.nodes[c].next_sibling) {
            const html::DomNode& child = doc.nodes[c];
            if (child.kind != html::NodeKind::Element || (child.tag != html::tag::AREA && child.tag != html::tag::A))
                continue;
            // Without attributes there are no coordinates, so the element could add no area.
            if (doc.attributes(c).empty()) continue;
            if (auto r = convert_area(b, doc, c, link_base); !r) return r;
        }
        if (auto r = finish(b); !r) return r;
    }
    return {};
}

}  // namespace folivex::convert::walk::map_tags
