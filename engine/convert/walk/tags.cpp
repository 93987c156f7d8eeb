// The element handlers other than the table ones.
//
// Attribute values that become names (anchor names, link and image
// addresses, map names) are taken up to 2048 bytes, the longest name the
// name table holds; a longer one, as written or once resolved and escaped,
// is left out of the document with a warning (a link's text stays, as plain
// text) and the rest of the page converted. What the format cannot show is
// left out the same way: form controls show the text a reader would see in them,
// a page background is dropped, the frames of a frameset become a line each
// linking to the frame's page, an image that cannot be had shows its alt
// text, as HTML says.
#include "engine/convert/walk/tags.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>

#include "engine/convert/converter.hpp"
#include "engine/convert/files.hpp"
#include "engine/convert/image_loading/image_loading.hpp"
#include "engine/convert/link/link.hpp"
#include "engine/convert/link/path_lookup.hpp"
#include "engine/convert/walk/table_tags.hpp"
#include "engine/convert/walk/walk.hpp"
#include "engine/doc/doc.hpp"
#include "engine/html/html.hpp"
#include "platform/base/ascii.hpp"
#include "platform/base/utf8.hpp"

namespace folivex::convert::walk {

namespace {

using engine::EngineError;
using engine::EngineResult;
using walk::builder_error;

constexpr std::size_t MAX_VALUE = 2048;
constexpr std::uint32_t MAX_NAME = 32000;
// Different images one conversion loads at most: each takes a record of
// the document, which holds 65,535, and the time to load them grows with
// their number.
constexpr std::size_t MAX_IMAGE_SOURCES = 16384;

namespace at {
constexpr html::AttrId ALT = 8, HEIGHT = 45, HREF = 46, NAME = 63, START = 104, SRC = 102, USEMAP = 112, VALUE = 114,
                       WIDTH = 120;
}

std::span<const std::uint8_t> value_of(const html::HtmlDocument& doc, const html::DomAttribute& a) {
    const std::string_view v = doc.bytes(a.value);
    return {reinterpret_cast<const std::uint8_t*>(v.data()), v.size()};
}
std::string_view text_of(const html::HtmlDocument& doc, const html::DomAttribute& a) { return doc.bytes(a.value); }

// A copy cleaned as an href; its length only shrinks.
doc::builder::Bytes cleaned(std::span<const std::uint8_t> v) {
    doc::builder::Bytes copy(v.begin(), v.end());
    copy.resize(std::min(copy.size(), link::clean_href(copy.data(), copy.size())));
    return copy;
}

std::span<const std::uint8_t> as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

using ascii::is_html_space;

// A link or image address the builder could not file: -1 comes of a link
// pattern of the caller's options that cannot be applied to it.
EngineError filing_error(doc::Status status) {
    if (status == doc::Status::FAIL)
        return EngineError::unsupported("convert/walk/tags: link",
                                        "a link pattern of the options that cannot be applied (a pattern must follow "
                                        "its WC: or RE: prefix)");
    return builder_error(status, "convert/walk/tags: link", "a link's target could not be entered in the name table");
}

EngineResult<void> add_anchor(Converter& cv, std::span<const std::uint8_t> v) {
    if (!v.empty() && v[0] == '#') v = v.subspan(1);
    if (v.empty()) return {};
    const doc::builder::Bytes name = cleaned(v);
    const auto r = doc::builder::add_id_anchor(cv.builder, name);
    if (!r)
        return std::unexpected(builder_error(r.error(), "convert/walk/tags: anchor", "an anchor could not be entered"));
    return {};
}

// ---------------------------------------------------------------- a

// A link the name table cannot hold is left out, its text kept as plain
// text: the table takes names under 2,048 bytes, and a longer one would stop
// the page queue.
constexpr std::string_view LONG_LINK = "a link whose address is 2,048 bytes or longer (its text is kept)";
// The same for the map an image names: the image stays, without its map.
constexpr std::string_view LONG_MAP_ADDRESS = "an image map address of 2,048 bytes or longer (the image is kept)";

// Opens a link to `href` (resolved against the page's base), closing one
// still open. An href is at most MAX_VALUE bytes here: rewriting refuses it
// only for an address that grows past 2,048 bytes once resolved, which is
// left out as a name the table cannot hold is.
EngineResult<void> open_link(Converter& cv, std::span<const std::uint8_t> href) {
    doc::builder::Builder& b = cv.builder;
    // The rewritten href is scratch: the name table copies what it keeps,
    // and every field is set anew at each link, so the text's room is all
    // that passes from one link to the next.
    thread_local link::RewrittenHref scratch;
    auto done =
        link::rewrite_href_into(href, doc::builder::ByteView(cv.page_url), std::nullopt, b.external_documents, scratch);
    if (!done && done.error().is_internal()) return std::unexpected(done.error());
    doc::builder::close_open_link(b);
    const link::RewrittenHref* const rewritten = done ? &scratch : nullptr;
    if (!rewritten ||
        !link::fits_name_table(b, doc::builder::ByteView(rewritten->text).first(rewritten->document_length))) {
        b.warnings.add(LONG_LINK);
        return {};
    }
    const doc::builder::ByteView text(rewritten->text);
    std::optional<doc::builder::ByteView> fragment;
    if (rewritten->kind == link::HREF_WITH_FRAGMENT)
        fragment = text.subspan(rewritten->fragment_start, rewritten->fragment_length);
    const std::uint32_t number =
        rewritten->external < 0 ? doc::builder::NONE : static_cast<std::uint32_t>(rewritten->external);
    const auto s = doc::builder::intern_name(b, text.first(rewritten->document_length), 1, fragment, number);
    if (!s) return std::unexpected(filing_error(s.error()));
    b.link_build.start = b.link_build.end = b.text_offset();
    return {};
}

EngineResult<void> name_anchor(Converter& cv, const html::HtmlDocument& doc, const html::DomAttribute& a) {
    const auto v = value_of(doc, a);
    if (v.size() > MAX_VALUE) {
        cv.builder.warnings.add("an anchor name longer than 2,048 bytes");
        return {};
    }
    return add_anchor(cv, v);
}

EngineResult<void> link_start(Converter& cv, const html::HtmlDocument& doc, std::uint32_t node) {
    bool opened = false;
    for (const html::DomAttribute& a : doc.attributes(node)) {
        if (a.id == at::NAME) {
            if (auto r = name_anchor(cv, doc, a); !r) return r;
        } else if (a.id == at::HREF && !opened) {
            const auto v = value_of(doc, a);
            opened = true;
            if (v.size() > MAX_VALUE) {
                cv.builder.warnings.add(LONG_LINK);
                continue;
            }
            if (auto r = open_link(cv, v); !r) return r;
        }
    }
    return {};
}

// ---------------------------------------------------------------- br, hr, body

EngineResult<void> line_feed(Converter& cv) {
    cv.walk.style.last_character = '\n';
    const std::uint8_t lf = '\n';
    if (auto s = doc::builder::encode_latin1_text_into(cv.builder.document_charset, doc::builder::ByteView(&lf, 1),
                                                       cv.builder.text);
        !s)
        return std::unexpected(
            builder_error(s.error(), "convert/walk/tags: line feed", "a line feed could not be recoded"));
    return {};
}

// The format keeps no page background: the colour (and an image) is left
// out, the page's text keeps its own colours. A white background is the
// page the reader shows anyway: nothing is lost, nothing is said.
EngineResult<void> body_start(Converter& cv, const html::HtmlDocument& doc, std::uint32_t node) {
    doc::builder::Builder& b = cv.builder;
    if (html::find_attribute(doc, node, "background")) b.warnings.add("a page background image");
    if (b.current_paragraph == doc::builder::NONE) return {};
    if (b.current_paragraph >= b.paragraph_styles.size())
        return std::unexpected(EngineError::internal("convert/walk/tags: body",
                                                     "the body's paragraph style is missing from the style table"));
    const doc::builder::ParagraphStyle& body = b.paragraph_styles[b.current_paragraph];
    constexpr doc::builder::Rgb WHITE{0xFF, 0xFF, 0xFF};
    if ((body.presence & doc::builder::presence::BACKGROUND) && body.background != WHITE)
        b.warnings.add("a page background");
    return {};
}

// One line per frame of a frameset, each a link to the frame's page named
// by the frame's name (or its address): the reader shows no frames, and the
// linked pages are converted as any linked page is.
EngineResult<void> frame_lines(Converter& cv, const html::HtmlDocument& doc) {
    const std::uint32_t root = doc.containers[html::FRAMESET];
    if (root >= doc.nodes.size() || doc.nodes[root].first_child() == html::NONE) return {};
    cv.builder.warnings.add("a frameset");
    std::uint32_t n = doc.nodes[root].first_child();
    while (n != html::NONE) {
        const html::DomNode& node = doc.nodes[n];
        if (node.kind == html::NodeKind::Element && node.tag == html::tag::FRAME) {
            const auto src = html::attribute_value(doc, n, "src");
            if (src && !src->empty() && src->size() <= MAX_VALUE) {
                if (cv.walk.style.last_character != '\n')
                    if (auto r = line_feed(cv); !r) return r;
                if (auto r = open_link(cv, as_bytes(*src)); !r) return r;
                std::string label = *src;
                for (const char* attribute : {"title", "name"})
                    if (auto v = html::attribute_value(doc, n, attribute); v && !v->empty()) label = std::move(*v);
                if (auto r = walk::write_utf8_text(cv, as_bytes(label)); !r) return r;
                doc::builder::close_open_link(cv.builder);
                if (auto r = line_feed(cv); !r) return r;
            }
        }
        // Depth first below the container (framesets nest).
        if (node.first_child() != html::NONE) {
            n = node.first_child();
            continue;
        }
        while (n != root && doc.nodes[n].next_sibling == html::NONE) n = doc.nodes[n].parent;
        n = n == root ? html::NONE : doc.nodes[n].next_sibling;
    }
    return {};
}

// The address a meta refresh leads to, read as HTML's declarative refresh
// reads its content: a delay, then ';' or ',', then "url=" (optional) and
// the address, quoted or running to the end. None for a refresh of the page
// itself (no address).
std::optional<std::string> refresh_target(std::string_view content) {
    const auto skip_space = [&] {
        while (!content.empty() && ascii::is_space(static_cast<std::uint8_t>(content.front())))
            content.remove_prefix(1);
    };
    skip_space();
    while (!content.empty() && ((content.front() >= '0' && content.front() <= '9') || content.front() == '.'))
        content.remove_prefix(1);
    skip_space();
    if (!content.empty() && (content.front() == ';' || content.front() == ',')) content.remove_prefix(1);
    skip_space();
    if (content.size() >= 3 && ascii::equal_folded(content.substr(0, 3), "url")) {
        std::string_view rest = content.substr(3);
        while (!rest.empty() && ascii::is_space(static_cast<std::uint8_t>(rest.front()))) rest.remove_prefix(1);
        if (!rest.empty() && rest.front() == '=') {
            content = rest.substr(1);
            skip_space();
        }
    }
    if (!content.empty() && (content.front() == '"' || content.front() == '\'')) {
        const char quote = content.front();
        content.remove_prefix(1);
        content = content.substr(0, content.find(quote));
    }
    while (!content.empty() && ascii::is_space(static_cast<std::uint8_t>(content.back()))) content.remove_suffix(1);
    if (content.empty()) return std::nullopt;
    return std::string(content);
}

// Whether the page has written nothing but blanks so far.
bool page_is_blank(const doc::builder::Builder& b) {
    for (std::size_t i = b.page_state.text_start; i < b.text.size(); ++i) {
        const std::uint8_t c = b.text[i];
        if (c != 0 && !ascii::is_space(c)) return false;
    }
    return true;
}

// A page that only moves the browser on (a meta refresh and no text) shows
// one line linking to where it leads, as the frames of a frameset do: the
// target is converted when the conversion follows links to it, like any
// linked page, and never fetched for the refresh alone.
EngineResult<void> redirect_line(Converter& cv, const html::HtmlDocument& doc) {
    if (!page_is_blank(cv.builder)) return {};
    const std::uint32_t root = doc.containers[html::META];
    for (std::uint32_t n = html::next_below(doc, root, root); n != html::NONE; n = html::next_below(doc, n, root)) {
        if (doc.nodes[n].kind != html::NodeKind::Element || doc.nodes[n].tag != html::tag::META) continue;
        const auto equiv = html::attribute_value(doc, n, "http-equiv");
        if (!equiv || !ascii::equal_folded(ascii::trim_space(*equiv), "refresh")) continue;
        const auto content = html::attribute_value(doc, n, "content");
        if (!content || content->size() > MAX_VALUE) continue;
        const auto target = refresh_target(*content);
        if (!target) continue;
        if (auto r = open_link(cv, as_bytes(*target)); !r) return r;
        if (auto r = walk::write_utf8_text(cv, as_bytes(*target)); !r) return r;
        doc::builder::close_open_link(cv.builder);
        return line_feed(cv);
    }
    return {};
}

EngineResult<void> body_end(Converter& cv, const html::HtmlDocument& doc) {
    if (auto r = frame_lines(cv, doc); !r) return r;
    return redirect_line(cv, doc);
}

// ---------------------------------------------------------------- img

// Whether the image at `url` cannot be had: a local file that does not
// exist (under any letter case) or is past the size of file the engine
// reads, or a page on the web, which the engine does not fetch. Other
// sources are left to the image loader.
enum class Unavailable { No, Web, MissingFile, NotAFile, TooLarge };

Unavailable image_unavailable(link::path_lookup::Lookups& lookups, std::span<const std::uint8_t> url) {
    const std::uint32_t scheme = doc::builder::url_scheme(url);
    if (scheme == doc::builder::scheme::HTTP || scheme == doc::builder::scheme::HTTPS) return Unavailable::Web;
    if (scheme != doc::builder::scheme::FILE) return Unavailable::No;
    const auto path = link::linked_file_path(url);
    if (!path) return Unavailable::NotAFile;
    const std::string p(path->begin(), path->end());
    files::Metadata m = lookups.fs().metadata(p);
    if (m.kind == files::EntryKind::Missing) {
        const auto found = link::path_lookup::resolve_missing_path(lookups, p);
        if (!found) return Unavailable::MissingFile;
        m = lookups.fs().metadata(*found);
    }
    if (m.kind != files::EntryKind::Regular) return Unavailable::NotAFile;
    return m.size > files::MAX_FILE_BYTES ? Unavailable::TooLarge : Unavailable::No;
}

// The image's file as the warnings name it: its path as the disk spells it
// when it names a local file, else its URL.
std::string image_file_name(Converter& cv, std::span<const std::uint8_t> url) {
    return link::file_name_on_disk(cv.lookups(), url);
}

// Whether the image at `url` decodes, asked where its alt text would stand
// in for it: the loader decodes images only once every page is written, too
// late for the text. Each file is decoded once here, under a pixel budget of
// its own; past that budget an image is taken as decoding and left to the
// loader. One that does not is named at each reference, as a missing file
// is. One that does is kept for its reference (image_start), made ready as
// the loader would make it, so that the loader does not decode it again.
bool image_decodes(Converter& cv, std::span<const std::uint8_t> url, std::uint32_t width, std::uint32_t height) {
    if (doc::builder::url_scheme(url) != doc::builder::scheme::FILE) return true;
    doc::builder::Builder& b = cv.builder;
    const std::string key(url.begin(), url.end());
    auto known = cv.image_verdicts.find(key);
    if (known == cv.image_verdicts.end()) {
        Converter::ImageVerdict verdict;
        // A file that cannot be read whole is named by the reading itself.
        const auto bytes = link::read_linked_file(cv.lookups(), url, b.warnings);
        if (bytes && !*bytes) verdict.decodes = false;
        if (bytes && *bytes) {
            const std::uint64_t refusals = cv.image_probe_budget.refusals();
            const std::uint64_t remaining = cv.image_probe_budget.remaining();
            // Decoded at the size this reference keeps, as the loader would
            // for an image with one reference.
            images::decoding::Reduction reduction;
            images::image_refs::ImageSlot slot;
            slot.width_attribute = width;
            slot.height_attribute = height;
            reduction.choose = [&b, &slot, &reduction](std::uint32_t w, std::uint32_t h) {
                return image_loading::slot_reduction(b, slot, w, h, reduction.widths);
            };
            auto decoded = images::decoding::decode_image(**bytes, cv.image_probe_budget, &reduction);
            if (!decoded && cv.image_probe_budget.refusals() == refusals) {
                verdict.decodes = false;
                verdict.warning = image_loading::undecoded_warning(decoded.error());
            }
            if (decoded)
                cv.image_just_decoded = Converter::DecodedImage{
                    key, std::move(*decoded), remaining - cv.image_probe_budget.remaining(), std::move(reduction)};
        }
        known = cv.image_verdicts.emplace(key, std::move(verdict)).first;
    }
    if (!known->second.warning.empty()) b.warnings.add_for(image_file_name(cv, url), known->second.warning);
    return known->second.decodes;
}

// An SVG image, which has no decoder here: told by its file's extension
// (its query left aside; the fragment is already cut), so that its
// alternative text can stand in its place while the page is written.
bool is_svg_url(std::span<const std::uint8_t> url) {
    std::string_view u(reinterpret_cast<const char*>(url.data()), url.size());
    u = u.substr(0, u.find('?'));
    const std::size_t slash = u.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? u : u.substr(slash + 1);
    const std::size_t dot = name.find_last_of('.');
    if (dot == std::string_view::npos) return false;
    const std::string_view ext = name.substr(dot + 1);
    return ascii::equal_folded(ext, "svg") || ascii::equal_folded(ext, "svgz");
}

struct ImageAttributes {
    std::uint32_t width = 0, height = 0;
    std::optional<doc::builder::Bytes> url;
    std::optional<doc::builder::Bytes> usemap;
    std::optional<std::span<const std::uint8_t>> alt;
    bool alt_written = false;
};

EngineResult<ImageAttributes> image_attributes(Converter& cv, const html::HtmlDocument& doc, std::uint32_t node) {
    doc::builder::Builder& b = cv.builder;
    ImageAttributes im;
    for (const html::DomAttribute& a : doc.attributes(node)) {
        switch (a.id) {
            case at::WIDTH:
            case at::HEIGHT: {
                // A value HTML's length rules do not read is ignored, as browsers do.
                const auto l = html::html_length(text_of(doc, a), false);
                if (!l || l->form == html::LengthForm::Percent) break;
                (a.id == at::WIDTH ? im.width : im.height) = l->magnitude;
                break;
            }
            case at::SRC: {
                if (cv.skip_image_sources) break;
                const auto v = value_of(doc, a);
                if (v.size() > MAX_VALUE) {
                    b.warnings.add("an image whose address is longer than 2,048 bytes");
                    im.url.reset();
                    break;
                }
                const doc::builder::Bytes src = cleaned(v);
                if (src.empty()) break;
                if (cv.page_url.empty())
                    return std::unexpected(EngineError::internal("convert/walk/tags: image",
                                                                 "an image was met before its page was opened"));
                auto resolved = link::resolve_url(cv.page_url, src);
                if (!resolved) {
                    b.warnings.add("an image whose address cannot be read");
                    im.url.reset();
                    break;
                }
                doc::builder::Bytes u = std::move(resolved->url);
                if (resolved->parts.has(link::FRAGMENT)) u.resize(resolved->parts.start[link::FRAGMENT] - 1u);
                im.url = std::move(u);
                break;
            }
            case at::ALT: {
                im.alt = value_of(doc, a);
                if (!cv.write_alt_texts) break;
                if (auto r = walk::write_utf8_text(cv, *im.alt); !r) return std::unexpected(r.error());
                im.alt_written = true;
                break;
            }
            case at::USEMAP: {
                const auto v = value_of(doc, a);
                if (v.size() > MAX_VALUE) {
                    b.warnings.add(LONG_MAP_ADDRESS);
                    break;
                }
                im.usemap = doc::builder::Bytes(v.begin(), v.end());
                break;
            }
            default:
                break;
        }
    }
    return im;
}

EngineResult<void> image_start(Converter& cv, const html::HtmlDocument& doc, std::uint32_t node) {
    doc::builder::Builder& b = cv.builder;
    auto attributes = image_attributes(cv, doc, node);
    if (!attributes) return std::unexpected(attributes.error());
    ImageAttributes& im = *attributes;

    auto known = b.image_sources.end();
    if (im.url)
        if (const auto i = b.image_source_index.find(*im.url); i != b.image_source_index.end())
            known = b.image_sources.begin() + i->second;
    if (im.url && known == b.image_sources.end()) {
        const Unavailable why = image_unavailable(cv.lookups(), *im.url);
        if (why == Unavailable::MissingFile)
            b.warnings.add_for(image_file_name(cv, *im.url), "an image whose file cannot be found");
        else if (why == Unavailable::TooLarge)
            b.warnings.add_for(image_file_name(cv, *im.url),
                               "an image whose file is over 64 MiB, the largest file the engine reads");
        else if (why == Unavailable::No && is_svg_url(*im.url))
            b.warnings.add_for(image_file_name(cv, *im.url), "an SVG image, which the engine does not draw");
        if (why != Unavailable::No || is_svg_url(*im.url)) im.url.reset();
    }
    if (im.url && known == b.image_sources.end() && b.image_sources.size() >= MAX_IMAGE_SOURCES) {
        b.warnings.add_for(image_file_name(cv, *im.url),
                           "an image past the 16,384 different images one conversion loads");
        im.url.reset();
    }
    // An image that will not decode shows its alternative text, as a
    // missing one does.
    cv.image_just_decoded.reset();
    if (im.url && im.alt && !im.alt->empty() && !im.alt_written && !image_decodes(cv, *im.url, im.width, im.height))
        im.url.reset();
    // The image decoded there is made ready below for this, its first
    // reference; a second one needs the loader's own decoding.
    std::optional<Converter::DecodedImage> decoded = std::move(cv.image_just_decoded);
    cv.image_just_decoded.reset();
    const bool first_reference = known == b.image_sources.end();
    if (im.url && !first_reference) cv.prepared_images.erase(std::string(im.url->begin(), im.url->end()));
    if (!im.url) {
        // No image: its alternative text stands in its place.
        if (im.alt && !im.alt_written) return walk::write_utf8_text(cv, *im.alt);
        return {};
    }
    const doc::builder::Bytes& url = *im.url;

    const images::image_refs::ImageHandle handle = b.image_refs.next_handle();
    const bool alt_stands_in = im.alt && !im.alt->empty() && !im.alt_written;
    if (alt_stands_in) cv.alt_references.push_back(handle);
    const bool past_budget =
        alt_stands_in && std::binary_search(cv.alt_past_budget.begin(), cv.alt_past_budget.end(), handle);
    images::image_refs::ImageSlot slot;
    slot.url = url;
    std::uint8_t source_flags = 0;
    if (known != b.image_sources.end()) {
        slot.next = known->first;
        known->first = handle;
        known->references += 1;
        known->pending += 1;
        source_flags = known->source_flags;
    } else {
        const auto f = doc::builder::filter_link(b, url);
        if (!f) return std::unexpected(filing_error(f.error()));
        if (url.size() > MAX_NAME) return std::unexpected(EngineError(doc::Status::NAME_TOO_LONG));
        doc::builder::append_name_record(b, url);
        images::image_refs::ImageSource src;
        src.url = url;
        src.first = handle;
        src.references = 1;
        src.page = b.page_state.name_entry;
        src.pending = 1;
        // An image the patterns exclude is never loaded.
        src.source_flags = *f == doc::builder::LinkFilter::EXCLUDE ? images::image_refs::NOT_LOADED : 0;
        source_flags = src.source_flags;
        b.image_source_index.emplace(url, static_cast<std::uint32_t>(b.image_sources.size()));
        b.image_sources.push_back(std::move(src));
        slot.next = images::image_refs::NONE;
    }
    const std::uint32_t position = b.text_offset();
    if (past_budget) {
        // The pixel budget leaves this reference out: its alt text takes
        // the image's place, as for a missing image.
        if (auto r = walk::write_utf8_text(cv, *im.alt); !r) return std::unexpected(r.error());
    } else if (const auto s = doc::builder::write_newline(b); !s) {
        return std::unexpected(
            builder_error(s.error(), "convert/walk/tags: image", "an image's place could not be written"));
    }
    const bool background = b.current_paragraph < b.paragraph_styles.size() &&
                            (b.paragraph_styles[b.current_paragraph].presence & doc::builder::presence::BACKGROUND);
    slot.flags = (background ? images::image_refs::slot_flag::BACKGROUND : 0u) |
                 (im.usemap ? 0u : images::image_refs::slot_flag::NO_MAP);
    slot.width_attribute = im.width;
    slot.height_attribute = im.height;
    slot.area_offset = -1;
    slot.text_position = position;
    slot.marks = static_cast<std::uint8_t>(source_flags << 2);
    if (background) slot.background = b.paragraph_styles[b.current_paragraph].background;
    if (decoded && source_flags == 0 && first_reference) {
        if (auto ready =
                image_loading::prepare_image(b, slot, std::move(decoded->image), decoded->charged, decoded->reduction))
            cv.prepared_images.insert_or_assign(std::move(decoded->url), std::move(*ready));
    }
    b.image_refs.add(std::move(slot));
    b.page_state.image_count += 1;
    if (past_budget) return {};
    cv.walk.style.last_character = 0;

    if (im.usemap) {
        auto href =
            link::rewrite_href(*im.usemap, doc::builder::ByteView(cv.page_url), std::nullopt, b.external_documents);
        if (!href && href.error().is_internal()) return std::unexpected(href.error());
        if (!href || !link::fits_name_table(b, doc::builder::ByteView(href->text).first(href->document_length))) {
            b.warnings.add(LONG_MAP_ADDRESS);
            return {};
        }
        if (href->kind == link::HREF_WITH_FRAGMENT && href->fragment_length >= 1 && href->external == -1) {
            const doc::builder::ByteView t(href->text);
            const auto r = doc::builder::add_fragment_link(b, t.first(href->document_length),
                                                           t.subspan(href->fragment_start, href->fragment_length));
            if (!r)
                return std::unexpected(
                    builder_error(r.error(), "convert/walk/tags: image", "an image's map link could not be entered"));
        }
    }
    return {};
}

// ---------------------------------------------------------------- form controls

// An `<input>` shows its value when it is a text field or a button, as a
// `<button>` shows its label; the control itself is left out. A submit or
// reset button without a value shows "Submit" or "Reset", the labels
// browsers give them in an English page.
EngineResult<void> input_start(Converter& cv, const html::HtmlDocument& doc, std::uint32_t node) {
    const auto type = html::attribute_value(doc, node, "type");
    if (type && ascii::equal_folded(*type, "hidden")) return {};
    cv.builder.warnings.add("an `<input>` form control");
    const bool reset = type && ascii::equal_folded(*type, "reset");
    const bool submit = type && ascii::equal_folded(*type, "submit");
    const bool shown = !type || type->empty() || ascii::equal_folded(*type, "text") || submit ||
                       ascii::equal_folded(*type, "button") || reset;
    if (!shown) return {};
    static constexpr std::uint8_t RESET[] = {'R', 'e', 's', 'e', 't'};
    static constexpr std::uint8_t SUBMIT[] = {'S', 'u', 'b', 'm', 'i', 't'};
    std::optional<std::span<const std::uint8_t>> label;
    if (reset) label = RESET;
    if (submit) label = SUBMIT;
    for (const html::DomAttribute& a : doc.attributes(node))
        if (a.id == at::VALUE) {
            label = value_of(doc, a);
            break;
        }
    if (!label) return {};
    // The control is a box of its own: its text stays apart from the words
    // around it.
    walk::note_box_edge(cv);
    if (auto r = walk::write_utf8_text(cv, *label); !r) return r;
    walk::note_box_edge(cv);
    return {};
}

// A `<select>` shows the text of its chosen option: the first one marked
// selected, else the first one. Its other options are passed over.
EngineResult<void> select_start(Converter& cv, const html::HtmlDocument& doc, std::uint32_t node) {
    cv.builder.warnings.add("a `<select>` form control");
    std::uint32_t chosen = html::NONE;
    for (std::uint32_t n = html::next_below(doc, node, node); n != html::NONE; n = html::next_below(doc, n, node)) {
        const html::DomNode& e = doc.nodes[n];
        if (e.kind != html::NodeKind::Element || e.tag != html::tag::OPTION) continue;
        if (chosen == html::NONE) chosen = n;
        if (html::find_attribute(doc, n, "selected")) {
            chosen = n;
            break;
        }
    }
    if (chosen == html::NONE) return {};
    for (std::uint32_t n = html::next_below(doc, chosen, chosen); n != html::NONE; n = html::next_below(doc, n, chosen))
        if (doc.nodes[n].kind != html::NodeKind::Element)
            if (auto r = walk::write_text_node(cv, doc, n); !r) return r;
    return {};
}

// ---------------------------------------------------------------- lists

EngineResult<void> list_start(Converter& cv, const html::HtmlDocument& doc, std::uint32_t node) {
    walk::WalkState& w = cv.walk;
    w.list_saves.emplace_back(w.style.list_flags, w.item_counter);
    w.style.list_depth += 1;
    w.style.list_flags = 0;
    w.item_counter = 0;
    for (const html::DomAttribute& a : doc.attributes(node)) {
        if (a.id != at::START) continue;
        if (const auto n = html_integer(text_of(doc, a))) w.item_counter = *n - 1;
    }
    return {};
}

EngineResult<void> list_end(Converter& cv) {
    walk::WalkState& w = cv.walk;
    if (w.style.list_depth == 0) return {};
    w.style.list_depth -= 1;
    if (w.list_saves.empty())
        return std::unexpected(EngineError::internal("convert/walk/tags: list", "a list ended that was never started"));
    std::tie(w.style.list_flags, w.item_counter) = w.list_saves.back();
    w.list_saves.pop_back();
    return {};
}

EngineResult<void> write_latin1(Converter& cv, std::string_view s) {
    if (auto r = doc::builder::encode_latin1_text_into(cv.builder.document_charset, as_bytes(s), cv.builder.text); !r)
        return std::unexpected(
            builder_error(r.error(), "convert/walk/tags: list item", "a list mark could not be recoded"));
    return {};
}

bool opens_block(html::TagId t) {
    using namespace html::tag;
    switch (t) {
        case ADDRESS:
        case BLOCKQUOTE:
        case CENTER:
        case DIV:
        case H1:
        case H2:
        case H3:
        case H4:
        case H5:
        case H6:
        case P:
        case PRE:
        case ARTICLE:
        case ASIDE:
        case DETAILS:
        case FIGURE:
        case FOOTER:
        case HEADER:
        case MAIN:
        case NAV:
        case SECTION:
            return true;
        default:
            return false;
    }
}

bool blank_text(const html::HtmlDocument& doc, std::uint32_t n) {
    if (doc.nodes[n].kind == html::NodeKind::Text8) {
        const auto t = doc.text8(n);
        return std::all_of(t.begin(), t.end(), [](std::uint8_t c) { return is_html_space(c); });
    }
    const auto t = doc.text32(n);
    return std::all_of(t.begin(), t.end(), [](std::uint32_t c) { return is_html_space(c); });
}

// The innermost block that begins a list item's content (`<li><p>`,
// `<li><div><p>`): the item's mark belongs on its first line. None when
// the content begins with text or an inline element.
std::uint32_t first_block_of(const Converter& cv, const css::cascade::NodeStyleTable& page, std::uint32_t item) {
    const html::HtmlDocument& doc = *page.document;
    // Blank text and elements that are not displayed come before the content.
    auto passed = [&](std::uint32_t c) {
        return doc.nodes[c].kind == html::NodeKind::Element ? !applied_style::displayed(cv.style_engine, page, c)
                                                            : blank_text(doc, c);
    };
    std::uint32_t found = html::NONE;
    std::uint32_t parent = item;
    for (;;) {
        std::uint32_t c = doc.nodes[parent].first_child();
        while (c != html::NONE && passed(c)) c = doc.nodes[c].next_sibling;
        if (c == html::NONE || doc.nodes[c].kind != html::NodeKind::Element || !opens_block(doc.nodes[c].tag))
            return found;
        found = parent = c;
    }
}

EngineResult<void> list_item_start(Converter& cv, const css::cascade::NodeStyleTable& page, std::uint32_t node) {
    namespace k = css::values::kind;
    const html::HtmlDocument& doc = *page.document;
    walk::WalkState& w = cv.walk;
    w.item_counter = std::min<std::int64_t>(w.item_counter + 1, std::numeric_limits<std::int32_t>::max());
    for (const html::DomAttribute& a : doc.attributes(node)) {
        if (a.id != at::VALUE) continue;
        if (const auto n = html_integer(text_of(doc, a))) w.item_counter = *n;
    }
    css::cascade::ListSlots slots;
    bool marked = true;
    css::cascade::StyleRoom room;
    if (node < page.entries.size() && page.entries[node].present())
        if (const auto* c = css::cascade::style_of(cv.style_engine, page.entries[node].handle(), room)) {
            slots = css::cascade::list_slots(*c);
            // Only a list-item box carries a mark: an item shown inline (a
            // navigation bar's) has none, as in a browser.
            marked = applied_style::shown_display(*c, html::tag::LI) != css::values::display::INLINE;
        }
    if (!marked) return {};
    // The image is left out; the list's own mark stands for it.
    if (slots.image_kind == k::URI) cv.builder.warnings.add("a list-style-image");
    namespace lt = css::values::list_type;
    if (slots.type_kind != k::LIST_TYPE || slots.type < lt::DISC || slots.type > lt::KATAKANA_IROHA) return {};
    const bool outside = slots.position_kind == k::POSITION_KEYWORD && slots.position == css::values::place::OUTSIDE;
    if (outside) {
        const std::uint32_t block = first_block_of(cv, page, node);
        if (block != html::NONE) {
            w.pending_mark = walk::WalkState::PendingMark{block, slots, w.item_counter};
            return {};
        }
    }
    return write_list_mark(cv, slots, w.item_counter);
}

}  // namespace

EngineResult<void> write_list_mark(Converter& cv, const css::cascade::ListSlots& slots, std::int64_t n) {
    namespace k = css::values::kind;
    walk::WalkState& w = cv.walk;
    doc::builder::Builder& b = cv.builder;
    auto mark_error = [](const doc::builder::Status_or<void>& s) {
        return std::unexpected(
            builder_error(s.error(), "convert/walk/tags: list item", "a list mark could not be written"));
    };
    namespace lt = css::values::list_type;
    const bool outside = slots.position_kind == k::POSITION_KEYWORD && slots.position == css::values::place::OUTSIDE;
    if (outside)
        if (const auto s = doc::builder::line_break(b, doc::builder::break_kind::BEFORE_OUTSIDE_MARK); !s)
            return mark_error(s);
    std::string number;
    std::optional<std::uint32_t> bullet;  // a break kind
    switch (slots.type) {
        case lt::CIRCLE:
        case lt::SQUARE:
            // The circle and square marks follow each other in both code sets.
            static_assert(doc::builder::break_kind::SQUARE - doc::builder::break_kind::CIRCLE ==
                          lt::SQUARE - lt::CIRCLE);
            bullet = doc::builder::break_kind::CIRCLE + (slots.type - lt::CIRCLE);
            break;
        case lt::DECIMAL:
        case lt::DECIMAL_LEADING_ZERO:
            number = decimal_digits(n);
            break;
        case lt::LOWER_ROMAN:
        case lt::UPPER_ROMAN:
            number = roman_numeral(n, slots.type == lt::UPPER_ROMAN);
            break;
        case lt::LOWER_ALPHA:
        case lt::UPPER_ALPHA:
            number = alpha_numeral(n, slots.type == lt::UPPER_ALPHA);
            break;
        default:
            // Styles the format has no numbering for (Greek, Hebrew,
            // Armenian, Georgian, CJK, kana) take the disc.
            bullet = doc::builder::break_kind::DISC;
            break;
    }
    if (w.invisible) {
        // An invisible item's mark keeps its room as blanks, as its text does.
        if (auto r = write_latin1(cv, std::string(bullet ? 1 : number.size() + 1, '\xA0')); !r) return r;
    } else if (bullet) {
        if (const auto s = doc::builder::line_break(b, *bullet); !s) return mark_error(s);
    } else if (!number.empty()) {
        number += '.';
        if (auto r = write_latin1(cv, number); !r) return r;
    }
    if (outside) {
        w.style.last_character = '\n';
        if (const auto s = doc::builder::paragraph_break(b, doc::builder::break_kind::AFTER_OUTSIDE_MARK); !s)
            return mark_error(s);
        return {};
    }
    w.style.last_character = 0;
    const std::uint8_t space = ' ';
    return walk::write_pre_text(cv, std::span(&space, 1));
}

bool content_replaced(html::TagId tag) { return tag == html::tag::SELECT; }

EngineResult<void> anchor_names(Converter& cv, const html::HtmlDocument& doc, std::uint32_t node) {
    if (doc.nodes[node].kind != html::NodeKind::Element || doc.nodes[node].tag != html::tag::A) return {};
    for (const html::DomAttribute& a : doc.attributes(node))
        if (a.id == at::NAME)
            if (auto r = name_anchor(cv, doc, a); !r) return r;
    return {};
}

std::optional<std::int64_t> html_integer(std::string_view v) {
    std::size_t i = 0;
    while (i < v.size() && is_html_space(static_cast<std::uint8_t>(v[i]))) ++i;
    bool negative = false;
    if (i < v.size() && (v[i] == '-' || v[i] == '+')) negative = v[i++] == '-';
    if (i == v.size() || v[i] < '0' || v[i] > '9') return std::nullopt;
    std::int64_t n = 0;
    constexpr std::int64_t CAP = std::int64_t{1} << 31;
    for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) n = std::min(CAP, n * 10 + (v[i] - '0'));
    if (negative) return -n;
    return std::min<std::int64_t>(n, CAP - 1);
}

std::string decimal_digits(std::int64_t n) { return std::to_string(n); }

std::string roman_numeral(std::int64_t n, bool upper) {
    if (n < 1 || n > 3999) return decimal_digits(n);
    static constexpr std::array<std::pair<std::int64_t, const char*>, 13> STEPS{{{1000, "m"},
                                                                                 {900, "cm"},
                                                                                 {500, "d"},
                                                                                 {400, "cd"},
                                                                                 {100, "c"},
                                                                                 {90, "xc"},
                                                                                 {50, "l"},
                                                                                 {40, "xl"},
                                                                                 {10, "x"},
                                                                                 {9, "ix"},
                                                                                 {5, "v"},
                                                                                 {4, "iv"},
                                                                                 {1, "i"}}};
    std::string out;
    for (const auto& [value, letters] : STEPS)
        while (n >= value) {
            out += letters;
            n -= value;
        }
    if (upper)
        for (char& c : out) c = static_cast<char>(c - 32);
    return out;
}

std::string alpha_numeral(std::int64_t n, bool upper) {
    if (n < 1) return decimal_digits(n);
    const char base = upper ? 'A' : 'a';
    std::string out;
    std::uint64_t v = static_cast<std::uint64_t>(n);
    while (v > 0) {
        v -= 1;
        out.insert(out.begin(), static_cast<char>(base + v % 26));
        v /= 26;
    }
    return out;
}

namespace {

// What an element's start and end do besides its style, by tag. Most
// elements of a page (span, p, div, b) do nothing here, so the walk learns
// that from a table before it calls the handlers.
enum class Handler : std::uint8_t { NONE, LINK, BODY, LINE_FEED, IMAGE, INPUT, SELECT, LIST_ITEM, LIST, TABLE_PART };

constexpr Handler handler_of(html::TagId tag) {
    using namespace html::tag;
    switch (tag) {
        case A:
            return Handler::LINK;
        case BODY:
            return Handler::BODY;
        case BR:
        case HR:
            return Handler::LINE_FEED;
        case IMAGE:
        case IMG:
            return Handler::IMAGE;
        case INPUT:
            return Handler::INPUT;
        case SELECT:
            return Handler::SELECT;
        case LI:
            return Handler::LIST_ITEM;
        case DIR:
        case MENU:
        case OL:
        case UL:
            return Handler::LIST;
        case CAPTION:
        case TABLE:
        case COL:
        case COLGROUP:
        case TBODY:
        case TFOOT:
        case THEAD:
        case TR:
        case TD:
        case TH:
            return Handler::TABLE_PART;
        default:
            return Handler::NONE;
    }
}

constexpr std::array<Handler, html::tag::COUNT> HANDLERS = [] {
    std::array<Handler, html::tag::COUNT> t{};
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = handler_of(static_cast<html::TagId>(i));
    return t;
}();

[[gnu::noinline]] EngineResult<void> run_handler(Handler h, Converter& cv, const css::cascade::NodeStyleTable& page,
                                                 std::uint32_t node, html::TagId tag, bool at_end) {
    const html::HtmlDocument& doc = *page.document;
    switch (h) {
        case Handler::LINK:
            if (at_end) {
                doc::builder::close_open_link(cv.builder);
                return {};
            }
            return link_start(cv, doc, node);
        case Handler::BODY:
            return at_end ? body_end(cv, doc) : body_start(cv, doc, node);
        case Handler::LINE_FEED:
            return at_end ? EngineResult<void>{} : line_feed(cv);
        case Handler::IMAGE:
            // An invisible image is not loaded: the format has no blank box
            // of an image's size to keep its room with.
            return at_end || cv.walk.invisible ? EngineResult<void>{} : image_start(cv, doc, node);
        case Handler::INPUT:
            return at_end ? EngineResult<void>{} : input_start(cv, doc, node);
        case Handler::SELECT:
            return at_end ? EngineResult<void>{} : select_start(cv, doc, node);
        case Handler::LIST_ITEM:
            return at_end ? EngineResult<void>{} : list_item_start(cv, page, node);
        case Handler::LIST:
            return at_end ? list_end(cv) : list_start(cv, doc, node);
        case Handler::TABLE_PART:
            return handle_table_tag(cv, doc, node, tag, at_end);
        case Handler::NONE:
            break;
    }
    return {};
}

}  // namespace

EngineResult<void> handle_tag(Converter& cv, const css::cascade::NodeStyleTable& page, std::uint32_t node,
                              html::TagId tag, bool at_end) {
    const Handler h = tag < HANDLERS.size() ? HANDLERS[tag] : Handler::NONE;
    if (h == Handler::NONE) return {};
    return run_handler(h, cv, page, node, tag, at_end);
}

}  // namespace folivex::convert::walk
