// The element handlers other than the table ones. Attribute values read
// whole are limited to 2048 bytes; a longer one is refused with the
// handler's origin.
#include "engine/conv/tags.hpp"

#include <algorithm>
#include <array>

#include "engine/conv/converter.hpp"
#include "engine/conv/link.hpp"
#include "engine/conv/walk.hpp"
#include "engine/css/engine/html_length.hpp"
#include "engine/css/lex/words.hpp"
#include "engine/sdoc/builder/builder.hpp"

namespace folivex::conv {

namespace {

namespace sb = sdoc::builder;
using engine::EngineError;
using engine::EngineResult;
using text::builder_error;

constexpr std::size_t MAX_VALUE = 2048;
// Longest image URL, in bytes, that may become a name record; image_start gives NAME_TOO_LONG
// beyond it.
constexpr std::uint32_t MAX_NAME = 32000;

namespace at {
// These are compared with DomAttribute::id, so they must stay equal to the numbers the DOM gives
// the attributes.
constexpr dom::AttrId ALT = 8, HEIGHT = 45, HREF = 46, NAME = 63, START = 104, SRC = 102, USEMAP = 112, VALUE = 114,
                      WIDTH = 120;
}

// The bytes are viewed, not copied, so the span must not outlive the storage behind doc.bytes.
std::span<const std::uint8_t> value_of(const dom::HtmlDocument& doc, const dom::DomAttribute& a) {
    const std::string_view v = doc.bytes(a.value);
    return {reinterpret_cast<const std::uint8_t*>(v.data()), v.size()};
}
std::string_view text_of(const dom::HtmlDocument& doc, const dom::DomAttribute& a) { return doc.bytes(a.value); }

// A copy cleaned as an href; its length only shrinks.
sb::Bytes cleaned(std::span<const std::uint8_t> v) {
    sb::Bytes copy(v.begin(), v.end());
    // clean_href works on the copy in place and returns the length that remains; the minimum keeps
    // resize from ever appending bytes.
    copy.resize(std::min(copy.size(), link::clean_href(copy.data(), copy.size())));
    return copy;
}

std::span<const std::uint8_t> as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// One leading '#' is dropped, so "#top" and "top" name the same anchor. An empty value or a lone
// '#' adds nothing and still succeeds.
EngineResult<void> add_anchor(Converter& cv, std::span<const std::uint8_t> v) {
    if (!v.empty() && v[0] == '#') v = v.subspan(1);
    if (v.empty()) return {};
    const sb::Bytes name = cleaned(v);
    const auto r = sb::add_id_anchor(cv.builder, name);
    if (!r) return std::unexpected(builder_error(r.error(), "FUN_10018e10"));
    return {};
}

// ---------------------------------------------------------------- a

EngineResult<void> link_start(Converter& cv, const dom::HtmlDocument& doc, std::uint32_t node) {
    sb::Builder& b = cv.builder;
    // Only the first href that gets through opens a link, while each name attribute adds its
    // anchor. Attributes are taken in document order, so a name after the href is handled with the
    // link already open.
    bool opened = false;
    for (const dom::DomAttribute& a : doc.attributes(node)) {
        if (a.id == at::NAME) {
            const auto v = value_of(doc, a);
            if (v.size() > MAX_VALUE)
                return std::unexpected(
                    EngineError::unsupported("FUN_1001ede0", "a name value longer than the 0x800 bytes read"));
            if (auto r = add_anchor(cv, v); !r) return r;
        } else if (a.id == at::HREF && !opened) {
            const auto v = value_of(doc, a);
            if (v.size() > MAX_VALUE)
                return std::unexpected(
                    EngineError::unsupported("FUN_1001ebe0", "an href value longer than the 0x800 bytes read"));
            auto href = link::rewrite_href(v, sb::ByteView(cv.page_url), std::nullopt, b.external_documents);
            if (!href) return std::unexpected(href.error());
            // Links do not nest: the earlier one is closed before link_build is overwritten below.
            // This waits until the href has been rewritten, so a refused href leaves the earlier
            // link as it was.
            sb::close_open_link(b);
            const sb::ByteView text(href->text);
            std::optional<sb::ByteView> fragment;
            // The rewritten text holds the document part in its first document_length bytes and
            // the fragment at its own offset. Only kind 1 passes a fragment on; for the others it
            // stays absent, which is not the same as an empty one.
            if (href->kind == 1) fragment = text.subspan(href->fragment_start, href->fragment_length);
            const std::uint32_t number = href->external < 0 ? sb::NONE : static_cast<std::uint32_t>(href->external);
            const std::uint32_t s = sb::intern_name(b, text.first(href->document_length), 1, fragment, number);
            // This value has a meaning of its own and is tested ahead of the general failure
            // check, so that it gets its own message rather than a builder error.
            if (s == 0xFFFFFFFF)
                return std::unexpected(EngineError::unsupported(
                    "FUN_10015440",
                    "a link to the current page with no page open, or a link pattern FUN_100307e0 cannot take (only "
                    "WC or RE, no ':')"));
            if (sb::failed(s)) return std::unexpected(builder_error(s, "FUN_10015440"));
            // The link begins as an empty range at the current text offset, so text written before
            // the tag stays outside it.
            b.link_build.start = b.link_build.end = b.text_offset();
            opened = true;
        }
    }
    return {};
}

// ---------------------------------------------------------------- br, hr, body

EngineResult<void> line_feed(Converter& cv) {
    // The line feed goes straight into the builder's text below, so the walk's record of the last
    // character has to be set by hand.
    cv.walk.style.last_character = '\n';
    const std::uint8_t lf = '\n';
    const std::uint32_t s =
        sb::encode_latin1_text_into(cv.builder.document_charset, sb::ByteView(&lf, 1), cv.builder.text);
    if (sb::failed(s)) return std::unexpected(builder_error(s, "FUN_10016940"));
    return {};
}

EngineResult<void> body_start(Converter& cv) {
    sb::Builder& b = cv.builder;
    // Having no current paragraph is normal and leaves the page as it is; an index past the styles
    // is refused.
    if (b.current_paragraph == sb::NONE) return {};
    if (b.current_paragraph >= b.paragraph_styles.size())
        return std::unexpected(EngineError::unsupported(
            "FUN_10019c20", "a builder slot met a case whose code is not established (css/builder.rs)"));
    const sb::ParagraphStyle& p = b.paragraph_styles[b.current_paragraph];
    // Bit 0x02 of presence says that the style carries a background. The page takes the colour
    // over and page flag 1 marks it as set.
    if (p.presence & 0x02) {
        b.page_state.page_flags |= 1;
        b.page_state.background = p.background;
    }
    return {};
}

// ---------------------------------------------------------------- img

EngineResult<void> image_start(Converter& cv, const dom::HtmlDocument& doc, std::uint32_t node) {
    // Attributes may come in any order, so they are gathered first and the image is recorded after
    // the loop. Alternative text is the exception: it is written as soon as it is met, and stays
    // written even if no usable src follows.
    sb::Builder& b = cv.builder;
    std::uint32_t width = 0, height = 0;
    std::optional<sb::Bytes> url;
    std::optional<sb::Bytes> usemap;
    for (const dom::DomAttribute& a : doc.attributes(node)) {
        switch (a.id) {
            case at::WIDTH:
            case at::HEIGHT: {
                const auto l = css::engine::html_length(text_of(doc, a), false);
                if (!l) return std::unexpected(l.error());
                // A percentage is passed over, leaving the size at 0 or at what an earlier
                // attribute set.
                if (l->form == css::engine::LengthForm::Percent) break;
                (a.id == at::WIDTH ? width : height) = l->magnitude;
                break;
            }
            case at::SRC: {
                // With option bit 1 set, url stays empty and the function ends after the loop
                // without recording an image.
                if (b.option_word & 1) break;
                const auto v = value_of(doc, a);
                if (v.size() > MAX_VALUE)
                    return std::unexpected(
                        EngineError::unsupported("FUN_1001f1e0", "a src value longer than the 0x800 bytes read"));
                const sb::Bytes src = cleaned(v);
                if (src.empty()) break;
                if (cv.page_url.empty())
                    return std::unexpected(EngineError::unsupported(
                        "FUN_1001f1e0", "an img src without the page start of FUN_1000bd60 (conv+0xcc0 not written)"));
                auto resolved = link::resolve_url(cv.page_url, src);
                if (!resolved)
                    return std::unexpected(EngineError::unsupported(
                        "FUN_10036b00",
                        "a failed URL resolution of an img src: the length reported is the capacity word"));
                sb::Bytes u = std::move(resolved->url);
                // The fragment goes together with its '#': in "a.png#x" it starts at 6, so 5 bytes
                // remain. As sources are matched by URL, images that differ only in the fragment
                // share one source.
                if (resolved->parts.has(link::FRAGMENT)) u.resize(resolved->parts.start[link::FRAGMENT] - 1u);
                url = std::move(u);
                break;
            }
            case at::ALT: {
                // Written only with option bit 0x10 set, whether or not images are turned off by
                // bit 1.
                if ((b.option_word & 0x10) == 0) break;
                const auto v = value_of(doc, a);
                // Alternative text has no length limit; it is passed on in pieces. A value of 5000
                // bytes goes out as 2048, 2048 and 904, and an empty one writes nothing.
                for (std::size_t i = 0; i < v.size(); i += MAX_VALUE)
                    if (auto r = text::write_pre_text(cv, v.subspan(i, std::min(MAX_VALUE, v.size() - i))); !r)
                        return r;
                break;
            }
            case at::USEMAP: {
                const auto v = value_of(doc, a);
                if (v.size() > MAX_VALUE)
                    return std::unexpected(
                        EngineError::unsupported("FUN_1001ebe0", "a usemap value longer than the 0x800 bytes read"));
                // Kept for later: the map is linked only once the image itself has been recorded.
                usemap = sb::Bytes(v.begin(), v.end());
                break;
            }
            default:
                break;
        }
    }
    if (!url) return {};

    // The handle is stored in the source's chain before the slot exists. It must be the one that
    // image_refs.add gives the slot further down, so nothing in between may add another slot.
    const imgdict::ImageHandle handle = b.image_refs.next_handle();
    imgdict::ImageSlot slot;
    slot.url = *url;
    // One source stands for all images with the same URL, compared byte for byte; its slots form a
    // chain through next.
    auto known = std::find_if(b.image_sources.begin(), b.image_sources.end(),
                              [&](const imgdict::ImageSource& s) { return s.url == *url; });
    std::uint8_t source_flags = 0;
    if (known != b.image_sources.end()) {
        // The new slot goes to the head of the chain, so the old head must be read before it is
        // replaced. If handle 4 was first and 9 is new, the chain becomes 9, 4 and so on.
        slot.next = known->first;
        known->first = handle;
        known->references += 1;
        known->pending += 1;
        source_flags = known->source_flags;
    } else {
        // The result is packed: bit 0 means refused, with the status in the upper 32 bits;
        // otherwise bits 8 to 15 are the source flags, so 0x0300 gives flags 3. A known URL is not
        // filtered again but reuses the flags stored with its source.
        const std::uint64_t f = sb::filter_link(b, *url);
        if (f & 1) return std::unexpected(builder_error(static_cast<std::uint32_t>(f >> 32), "FUN_10016940"));
        if (url->size() > MAX_NAME) return std::unexpected(EngineError::code(sb::NAME_TOO_LONG));
        sb::append_name_record(b, *url);
        imgdict::ImageSource src;
        src.url = *url;
        src.first = handle;
        src.references = 1;
        src.page = b.page_state.name_entry;
        src.pending = 1;
        src.source_flags = static_cast<std::uint8_t>(f >> 8);
        source_flags = src.source_flags;
        b.image_sources.push_back(std::move(src));
        // The first slot of a source ends the chain.
        slot.next = imgdict::NONE;
    }
    // Taken before the newline is written, so the slot points at the newline that holds the
    // image's place in the text.
    const std::uint32_t position = b.text_offset();
    if (const std::uint32_t s = sb::write_newline(b); sb::failed(s))
        return std::unexpected(builder_error(s, "FUN_10016940"));
    const bool background =
        b.current_paragraph < b.paragraph_styles.size() && (b.paragraph_styles[b.current_paragraph].presence & 0x02);
    // Bit 0 says that the slot carries a background, bit 1 that the image has no usemap attribute.
    // The second depends only on the attribute being there, not on whether a link comes of it
    // below.
    slot.flags = (background ? 1u : 0u) | (usemap ? 0u : 2u);
    slot.width_attribute = width;
    slot.height_attribute = height;
    slot.area_offset = -1;
    slot.text_position = position;
    // The source flags move up two places and leave the low two bits clear: flags 3 become 12.
    slot.marks = static_cast<std::uint8_t>(source_flags << 2);
    if (background) slot.background = b.paragraph_styles[b.current_paragraph].background;
    b.image_refs.add(std::move(slot));
    b.page_state.image_count += 1;
    // Set to 0 rather than to '\n', although a newline was just written: unlike line_feed, an
    // image does not count as a line feed for the walk.
    cv.walk.style.last_character = 0;

    if (usemap) {
        auto href = link::rewrite_href(*usemap, sb::ByteView(cv.page_url), std::nullopt, b.external_documents);
        if (!href) return std::unexpected(href.error());
        // Only a map named by a non-empty fragment, with no external document number, is linked.
        // Any other form is ignored without an error, and the image stays recorded.
        if (href->kind == 1 && href->fragment_length >= 1 && href->external == -1) {
            const sb::ByteView t(href->text);
            const auto r = sb::add_fragment_link(b, t.first(href->document_length),
                                                 t.subspan(href->fragment_start, href->fragment_length));
            if (!r) return std::unexpected(builder_error(r.error(), "FUN_1001e710"));
        }
    }
    return {};
}

// ---------------------------------------------------------------- lists

EngineResult<void> list_start(Converter& cv, const dom::HtmlDocument& doc, std::uint32_t node) {
    text::WalkState& w = cv.walk;
    // The outer list's flags and counter are put aside for list_end to restore, so a nested list
    // numbers from its own start and the outer one then carries on where it was.
    w.list_saves.emplace_back(w.style.list_flags, w.item_counter);
    w.style.list_depth += 1;
    w.style.list_flags = 0;
    w.item_counter = 0;
    for (const dom::DomAttribute& a : doc.attributes(node)) {
        if (a.id != at::START) continue;
        const auto n = css::lex::first_word_number(text_of(doc, a));
        // The counter holds the number before the next item, because list_item_start adds one
        // first: a start of 5 is stored as 4 and the first item shows 5. A start of 0 stays 0,
        // which avoids wrapping the unsigned value, and the first item shows 1.
        if (n.found) w.item_counter = n.n == 0 ? 0 : n.n - 1;
    }
    return {};
}

EngineResult<void> list_end(Converter& cv) {
    text::WalkState& w = cv.walk;
    // An end tag with no list open is ignored. Otherwise list_start has raised the depth and
    // pushed one save together, so the two must be kept in step.
    if (w.style.list_depth == 0) return {};
    w.style.list_depth -= 1;
    if (w.list_saves.empty())
        return std::unexpected(
            EngineError::unsupported("FUN_1001ff50", "a list closing with no saved state at conv+0x50"));
    std::tie(w.style.list_flags, w.item_counter) = w.list_saves.back();
    w.list_saves.pop_back();
    return {};
}

// Used for list markers, which are made only of ASCII digits, letters and a full stop.
EngineResult<void> write_latin1(Converter& cv, std::string_view s) {
    const std::uint32_t status = sb::encode_latin1_text_into(cv.builder.document_charset, as_bytes(s), cv.builder.text);
    if (sb::failed(status)) return std::unexpected(builder_error(status, "FUN_1001fa70"));
    return {};
}

EngineResult<void> list_item_start(Converter& cv, const css::engine::NodeStyleTable& page, std::uint32_t node) {
    namespace k = css::values::kind;
    const dom::HtmlDocument& doc = *page.document;
    text::WalkState& w = cv.walk;
    sb::Builder& b = cv.builder;
    // Counting comes before the style is looked at, so an item that shows no marker still takes a
    // number.
    w.item_counter += 1;
    for (const dom::DomAttribute& a : doc.attributes(node)) {
        if (a.id != at::VALUE) continue;
        const auto n = css::lex::first_word_number(text_of(doc, a));
        // A value replaces the item's own number, so unlike a list start it is not lowered by one:
        // 7 shows 7 and the next item shows 8. A value of 0 becomes 1.
        if (n.found) w.item_counter = n.n == 0 ? 1 : n.n;
    }
    // The slots keep their defaults when the node has no entry in the style table or its handle
    // leads to no style.
    css::engine::ListSlots slots;
    if (node < page.entries.size() && page.entries[node].present)
        if (const auto* c = css::engine::style_of(cv.style_engine, page.entries[node].handle))
            slots = css::engine::list_slots(c->block);
    if (slots.image_kind == k::URI)
        return std::unexpected(EngineError::unsupported(
            "FUN_1001fa70", "list-style-image: the image branch (conv+0x58, builder slot +0x3c), B16"));
    // With no list type, or one outside 1 to 20, the item gets neither a marker nor a break.
    if (slots.type_kind != k::LIST_TYPE || slots.type < 1 || slots.type > 20) return {};
    // An outside marker is set between a line break before it and a paragraph break after it;
    // otherwise the marker stays in the line and is followed by a space.
    const bool outside = slots.position_kind == k::POSITION_KEYWORD && slots.position == 6;
    if (outside)
        if (const std::uint32_t s = sb::line_break(b, 1); sb::failed(s))
            return std::unexpected(builder_error(s, "FUN_1001fa70"));
    const std::uint32_t n = w.item_counter;
    std::string number;
    // Types 4 and 5 give decimal numbers, 6 and 7 roman, 9 and 11 letters, with 7 and 11 in
    // capitals. The rest leave number empty and are drawn by the code given to line_break: 4 for
    // type 2, 5 for type 3 and 3 for all others, type 1 among them.
    switch (slots.type) {
        case 2:
        case 3:
            if (const std::uint32_t s = sb::line_break(b, slots.type + 2); sb::failed(s))
                return std::unexpected(builder_error(s, "FUN_1001fa70"));
            break;
        case 4:
        case 5:
            number = decimal_digits(n);
            break;
        case 6:
        case 7:
            number = roman_numeral(n, slots.type == 7);
            break;
        case 9:
        case 11:
            number = alpha_numeral(n, slots.type == 11);
            break;
        default:
            if (const std::uint32_t s = sb::line_break(b, 3); sb::failed(s))
                return std::unexpected(builder_error(s, "FUN_1001fa70"));
            break;
    }
    // Empty for the types drawn through line_break, which therefore get no full stop; item 4 in
    // roman becomes "iv.".
    if (!number.empty()) {
        number += '.';
        if (auto r = write_latin1(cv, number); !r) return r;
    }
    if (outside) {
        w.style.last_character = '\n';
        if (const std::uint32_t s = sb::paragraph_break(b, 2); sb::failed(s))
            return std::unexpected(builder_error(s, "FUN_1001fa70"));
        return {};
    }
    // Reached by drawn and numbered markers alike, so both are parted from the item's text by a
    // space.
    w.style.last_character = 0;
    const std::uint8_t space = ' ';
    return text::write_pre_text(cv, std::span(&space, 1));
}

}  // namespace

std::string decimal_digits(std::uint32_t n) { return std::to_string(n); }

// Letters cover 1 to 3999. Zero is shown as the digit 0, and any larger number as four thousands,
// which also bounds the length of the result.
std::string roman_numeral(std::uint32_t n, bool upper) {
    if (n == 0) return "0";
    if (n > 3999) return upper ? "MMMM" : "mmmm";
    // Values must fall from step to step, with the subtractive pairs in their places, because the
    // loop takes the largest that fits each time. 1994 becomes m, cm, xc, iv; without the 900 step
    // it would run to dcccc.
    static constexpr std::array<std::pair<std::uint32_t, const char*>, 13> STEPS{{{1000, "m"},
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
    // The steps are lower-case ASCII letters, and their capitals lie 32 below.
    if (upper)
        for (char& c : out) c = static_cast<char>(c - 32);
    return out;
}

// Counts a to z, then aa, ab and so on, with no digit for zero. A number of 0 gives the same
// letter as 1.
std::string alpha_numeral(std::uint32_t n, bool upper) {
    const char base = upper ? 'A' : 'a';
    if (n == 0) return std::string(1, base);
    std::string out;
    std::uint64_t v = n;
    while (v > 0) {
        // Taking one off first makes each digit run from 1 to 26 instead of 0 to 25. For 28, 27
        // leaves remainder 1, so b, and quotient 1; that becomes 0, so a is put in front: "ab".
        // Without it, 26 would give "ba" instead of "z".
        v -= 1;
        out.insert(out.begin(), static_cast<char>(base + v % 26));
        v /= 26;
    }
    return out;
}

// Called for both ends of an element, with at_end telling them apart. Links, lists and table
// elements act at both; the other handlers act only at the start. A tag with no case here succeeds
// without doing anything.
EngineResult<void> handle_tag(Converter& cv, const css::engine::NodeStyleTable& page, std::uint32_t node,
                              dom::TagId tag, bool at_end) {
    using namespace dom::tag;
    const dom::HtmlDocument& doc = *page.document;
    switch (tag) {
        case A:
            if (at_end) {
                // Runs at the end of any A element, including one that had only a name and opened
                // no link itself.
                sb::close_open_link(cv.builder);
                return {};
            }
            return link_start(cv, doc, node);
        case BODY:
            return at_end ? EngineResult<void>{} : body_start(cv);
        case BR:
        case HR:
            return at_end ? EngineResult<void>{} : line_feed(cv);
        case IMAGE:
        case IMG:
            return at_end ? EngineResult<void>{} : image_start(cv, doc, node);
        case INPUT:
            // Only the start of a form control is refused; its end passes quietly, as do those of
            // the two below.
            if (at_end) return {};
            return std::unexpected(EngineError::unsupported("FUN_1001f5f0", "tag handler of tag 0x35: not ported"));
        case OPTION:
            if (at_end) return {};
            return std::unexpected(EngineError::unsupported("FUN_10020080", "tag handler of tag 0x4d: not ported"));
        case SELECT:
            if (at_end) return {};
            return std::unexpected(EngineError::unsupported("FUN_10020210", "tag handler of tag 0x58: not ported"));
        case LI:
            return at_end ? EngineResult<void>{} : list_item_start(cv, page, node);
        // All four list elements share the same saved state and counter. What marker an item shows
        // comes from its style, not from which of these tags encloses it.
        case DIR:
        case MENU:
        case OL:
        case UL:
            return at_end ? list_end(cv) : list_start(cv, doc, node);
        // Table elements have their own handler, which is given at_end and sorts out the two ends
        // itself.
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
            return handle_table_tag(cv, doc, node, tag, at_end);
        default:
            return {};
    }
}

}  // namespace folivex::conv
