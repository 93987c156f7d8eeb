// The walk of an HTML page's body, in document order from the body element:
// an element's start (its id as an anchor, its style, its tag handler, a
// list mark held back for it), its content unless its handler writes it,
// and its end; a text node is written as it comes.
#include "engine/convert/walk/page_walk.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string_view>

#include "engine/convert/converter.hpp"
#include "engine/convert/link/link.hpp"
#include "engine/convert/walk/tags.hpp"
#include "engine/convert/walk/walk.hpp"
#include "engine/doc/doc.hpp"
#include "engine/html/html.hpp"
#include "platform/base/ascii.hpp"

namespace folivex::convert::walk {

namespace {

using engine::EngineResult;

constexpr std::size_t MAX_ID = 2048;

EngineResult<void> register_id(Converter& cv, std::span<const std::uint8_t> value) {
    // The name table holds names up to this length.
    if (value.size() > MAX_ID) {
        cv.builder.warnings.add("an element id longer than 2,048 bytes");
        return {};
    }
    if (!value.empty() && value[0] == '#') value = value.subspan(1);
    if (value.empty()) return {};
    std::array<std::uint8_t, MAX_ID> copy;
    std::copy(value.begin(), value.end(), copy.begin());
    const std::size_t n = std::min(value.size(), link::clean_href(copy.data(), value.size()));
    const auto r = doc::builder::add_id_anchor(cv.builder, doc::builder::ByteView(copy.data(), n));
    if (!r)
        return std::unexpected(
            builder_error(r.error(), "convert/walk/page_walk: element id", "an anchor could not be entered"));
    return {};
}

constexpr bool styled_tag(html::TagId t) {
    using namespace html::tag;
    switch (t) {
        case A:
        case ABBR:
        case ACRONYM:
        case ADDRESS:
        case B:
        case BASEFONT:
        case BIG:
        case BLOCKQUOTE:
        case BODY:
        case BR:
        case CAPTION:
        case CENTER:
        case CITE:
        case CODE:
        case COL:
        case COLGROUP:
        case DD:
        case DEL:
        case DFN:
        case DIR:
        case DIV:
        case DL:
        case DT:
        case EM:
        case FONT:
        case H1:
        case H2:
        case H3:
        case H4:
        case H5:
        case H6:
        case HR:
        case I:
        case IMAGE:
        case IMG:
        case INS:
        case KBD:
        case LI:
        case MENU:
        case OL:
        case P:
        case PRE:
        case Q:
        case S:
        case SAMP:
        case SELECT:
        case SMALL:
        case SPAN:
        case STRIKE:
        case STRONG:
        case SUB:
        case SUP:
        case TABLE:
        case TBODY:
        case TD:
        case TFOOT:
        case TH:
        case THEAD:
        case TR:
        case TT:
        case U:
        case UL:
        case VAR:
        case ARTICLE:
        case ASIDE:
        case DETAILS:
        case DIALOG:
        case FIGCAPTION:
        case FIGURE:
        case FOOTER:
        case HEADER:
        case HGROUP:
        case MAIN:
        case NAV:
        case SEARCH:
        case SECTION:
        case SUMMARY:
        case TEMPLATE:
            return true;
        default:
            return false;
    }
}

// Asked at every element's start and end.
constexpr std::array<bool, html::tag::COUNT> STYLED = [] {
    std::array<bool, html::tag::COUNT> t{};
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = styled_tag(static_cast<html::TagId>(i));
    return t;
}();
bool styled(html::TagId t) { return t < STYLED.size() && STYLED[t]; }

// The format has no place for an inline box's horizontal margin or
// padding (a navigation list's `li { display: inline; padding-right: 1em }`),
// yet a browser shows it as a gap: the words on either side of such a box's
// edge stay apart by a space, written before the next word if one follows
// on the same line. Both edges are read at the element's start, its end
// taking its bit back from the open elements.
namespace gap_edge {
inline constexpr std::uint8_t LEFT = 0x01, RIGHT = 0x02;
}

std::uint8_t inline_gaps(const css::values::StyleBlock& st, html::TagId tag) {
    namespace v = css::values;
    if (applied_style::shown_display(st, tag) != v::display::INLINE) return 0;
    auto gap = [&](std::uint32_t side) {
        for (const std::uint32_t slot : {v::slot::MARGIN + side, v::slot::PADDING + side}) {
            if (st.kinds[slot] != v::kind::NUMBER) continue;
            const v::CssNumber n = st.number(slot);
            if (!n.negative && (n.integer != 0 || n.fraction != 0)) return true;
        }
        return false;
    };
    return (gap(3) ? gap_edge::LEFT : 0) | (gap(1) ? gap_edge::RIGHT : 0);
}

// The element's computed style, written out in the walk's room (where the
// element's start and end find it again), or null when it has none: the walk
// reads several of its fields for every element.
const css::values::StyleBlock* own_style(Converter& cv, const css::cascade::NodeStyleTable& page, std::uint32_t node) {
    if (node >= page.entries.size() || !page.entries[node].present()) return nullptr;
    return css::cascade::style_of(cv.style_engine, page.entries[node].handle(), cv.walk.style.room);
}

// The element's id as an anchor, when the page's ids are registered.
EngineResult<void> element_id(Converter& cv, const html::HtmlDocument& doc, std::uint32_t node) {
    if (!(cv.walk.style.text_flags & text_flag::REGISTER_IDS)) return {};
    for (const html::DomAttribute& a : doc.attributes(node)) {
        if (a.id != html::attr::ID) continue;
        const std::string_view v = doc.bytes(a.value);
        return register_id(cv, std::span(reinterpret_cast<const std::uint8_t*>(v.data()), v.size()));
    }
    return {};
}

// An element that is not displayed goes with its content, as in a browser:
// no text, no image loaded, no link followed, no table part. Its anchors
// (ids, `a` names) stay, at the place where it would have stood, so that a
// link to one lands there.
EngineResult<void> pass_over(Converter& cv, const html::HtmlDocument& doc, std::uint32_t root) {
    for (std::uint32_t n = root; n != html::NONE; n = html::next_below(doc, n, root)) {
        if (doc.nodes[n].kind != html::NodeKind::Element) continue;
        if (auto r = element_id(cv, doc, n); !r) return r;
        if (auto r = anchor_names(cv, doc, n); !r) return r;
    }
    return {};
}

bool shown(Converter& cv, const css::cascade::NodeStyleTable& page, std::uint32_t node,
           const css::values::StyleBlock* st) {
    return st ? applied_style::displayed(*st) : applied_style::displayed(cv.style_engine, page, node);
}

// `st` is the element's computed style as own_style wrote it out, read
// once for the whole start.
EngineResult<void> element_start(Converter& cv, const css::cascade::NodeStyleTable& page, std::uint32_t node,
                                 const css::values::StyleBlock* st) {
    const html::HtmlDocument& doc = *page.document;
    const html::TagId tag = doc.nodes[node].tag;
    // An element of no name only marks the place of an id.
    const std::uint8_t gaps = tag != 0 && st ? inline_gaps(*st, tag) : 0;
    if (gaps & gap_edge::LEFT) note_box_edge(cv);
    if (auto r = element_id(cv, doc, node); !r) return r;
    cv.walk.invisible = st ? !applied_style::visible(*st) : !applied_style::visible(cv.style_engine, page, node);
    cv.walk.open_elements.push_back({node, cv.walk.invisible, (gaps & gap_edge::RIGHT) != 0});
    if (styled(tag))
        if (auto r = applied_style::apply_style(cv.walk.style, cv.builder, cv.style_engine, page, node, tag, false, st);
            !r)
            return r;
    if (auto r = handle_tag(cv, page, node, tag, false); !r) return r;
    // The list item's mark, held back for the block that begins its content.
    if (cv.walk.pending_mark && cv.walk.pending_mark->node == node) {
        const WalkState::PendingMark mark = *cv.walk.pending_mark;
        cv.walk.pending_mark.reset();
        return write_list_mark(cv, mark.slots, mark.number);
    }
    return {};
}

EngineResult<void> element_end(Converter& cv, const css::cascade::NodeStyleTable& page, std::uint32_t node) {
    const html::TagId tag = page.document->nodes[node].tag;
    if (auto r = handle_tag(cv, page, node, tag, true); !r) return r;
    if (styled(tag))
        if (auto r = applied_style::apply_style(cv.walk.style, cv.builder, cv.style_engine, page, node, tag, true); !r)
            return r;
    std::vector<WalkState::OpenElement>& open = cv.walk.open_elements;
    const bool own = !open.empty() && open.back().node == node;
    if (own ? open.back().gap_after : tag != 0 && [&] {
            const css::values::StyleBlock* st = own_style(cv, page, node);
            return st && (inline_gaps(*st, tag) & gap_edge::RIGHT);
        }())
        note_box_edge(cv);
    // Visibility is inherited: what follows the element is the parent's.
    if (own) open.pop_back();
    const std::uint32_t parent = page.document->nodes[node].parent;
    cv.walk.invisible = !open.empty() && open.back().node == parent
                            ? open.back().invisible
                            : !applied_style::visible(cv.style_engine, page, parent);
    return {};
}

// A details element without `open` shows its first summary only: the rest
// of its content is folded away, as a browser shows it. What a details
// element shows is found once, when the walk first meets one of its
// children, not again for every child.
class DetailsFold {
public:
    bool folded(const html::HtmlDocument& doc, std::uint32_t node) {
        const std::uint32_t parent = doc.nodes[node].parent;
        if (parent == html::NONE || doc.nodes[parent].kind != html::NodeKind::Element ||
            doc.nodes[parent].tag != html::tag::DETAILS)
            return false;
        if (parent != details_) {
            details_ = parent;
            shown_ = shown_child(doc, parent);
        }
        return shown_ && node != *shown_;
    }

private:
    // None when the element is open (all is shown), else its first summary
    // (html::NONE when it has none).
    static std::optional<std::uint32_t> shown_child(const html::HtmlDocument& doc, std::uint32_t details) {
        for (const html::DomAttribute& a : doc.attributes(details))
            if (a.id == 0 && ascii::equal_folded(doc.bytes(a.name), "open")) return std::nullopt;
        for (std::uint32_t c = doc.nodes[details].first_child(); c != html::NONE; c = doc.nodes[c].next_sibling)
            if (doc.nodes[c].kind == html::NodeKind::Element && doc.nodes[c].tag == html::tag::SUMMARY) return c;
        return html::NONE;
    }

    std::uint32_t details_ = html::NONE;
    std::optional<std::uint32_t> shown_;
};

// Whether nothing of the page is shown: its body, or its root element (of
// which the parse keeps no node: the page's rules for it tell), is not
// displayed.
bool page_hidden(Converter& cv, const css::cascade::NodeStyleTable& page, std::uint32_t body) {
    return !applied_style::displayed(cv.style_engine, page, body) || !css::cascade::root_displayed(cv.style_engine);
}

}  // namespace

EngineResult<void> walk_page(Converter& cv, const css::cascade::NodeStyleTable& page, std::uint32_t mode) {
    if (mode == walk_mode::REGISTER_IDS)
        cv.walk.style.text_flags |= text_flag::REGISTER_IDS;
    else
        cv.walk.style.text_flags &= ~text_flag::REGISTER_IDS;
    cv.walk.open_elements.clear();
    // The computed styles its memos are keyed by are this page's.
    cv.walk.style.characters.clear(&cv.style_engine, &cv.builder);
    cv.walk.style.blocks.clear(&cv.style_engine, &cv.builder);
    if (page.document == nullptr) return {};
    const html::HtmlDocument& doc = *page.document;
    const std::uint32_t body = page.containers[html::BODY];
    if (body >= doc.nodes.size()) return {};

    if (page_hidden(cv, page, body)) {
        if (auto r = pass_over(cv, doc, body); !r) return r;
        // The page stays in the document, blank: links to it land there.
        const std::uint8_t lf = '\n';
        if (auto s = doc::builder::encode_latin1_text_into(cv.builder.document_charset, doc::builder::ByteView(&lf, 1),
                                                           cv.builder.text);
            !s)
            return std::unexpected(
                builder_error(s.error(), "convert/walk/page_walk: hidden page", "a line feed could not be recoded"));
        return {};
    }

    auto leave = [&](std::uint32_t node) -> EngineResult<void> {
        if (doc.nodes[node].kind == html::NodeKind::Element) return element_end(cv, page, node);
        return {};
    };

    DetailsFold fold;
    std::uint32_t node = body;
    for (;;) {
        const html::DomNode& n = doc.nodes[node];
        const bool folded = fold.folded(doc, node);
        // Read once here for the element's display and its whole start.
        const css::values::StyleBlock* st =
            n.kind == html::NodeKind::Element && !folded ? own_style(cv, page, node) : nullptr;
        if (folded && n.kind != html::NodeKind::Element) {
            // Folded text writes nothing.
        } else if (n.kind == html::NodeKind::Element && (folded || !shown(cv, page, node, st))) {
            if (auto r = pass_over(cv, doc, node); !r) return r;
        } else {
            if (auto r = n.kind == html::NodeKind::Element ? element_start(cv, page, node, st)
                                                           : write_text_node(cv, doc, node);
                !r)
                return r;
            const std::uint32_t child =
                n.kind == html::NodeKind::Element && content_replaced(n.tag) ? html::NONE : n.first_child();
            if (child != html::NONE) {
                node = child;
                continue;
            }
            if (auto r = leave(node); !r) return r;
        }
        for (;;) {
            if (node == body) return {};
            const std::uint32_t next = doc.nodes[node].next_sibling;
            if (next != html::NONE) {
                node = next;
                break;
            }
            node = doc.nodes[node].parent;
            if (node == html::NONE) return {};
            if (auto r = leave(node); !r) return r;
        }
    }
}

}  // namespace folivex::convert::walk
