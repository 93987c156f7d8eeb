// The walk of an HTML page's body, in document order from the body element:
// an element's start (its id as an anchor, its style, its tag handler, a
// list mark held back for it), its content unless its handler writes it,
// and its end; a text node is written as it comes.
#include "engine/convert/page_walk.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

#include "engine/convert/converter.hpp"
#include "engine/convert/link.hpp"
#include "engine/convert/tags.hpp"
#include "engine/convert/walk.hpp"
#include "engine/doc/doc.hpp"
#include "engine/html/html.hpp"

namespace folivex::convert::walk {

namespace {

namespace sb = doc::builder;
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
    const auto r = sb::add_id_anchor(cv.builder, sb::ByteView(copy.data(), n));
    if (!r)
        return std::unexpected(
            builder_error(r.error(), "convert/page_walk: element id", "an anchor could not be entered"));
    return {};
}

bool styled(html::TagId t) {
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
            return true;
        default:
            return false;
    }
}

// The format has no place for an inline box's horizontal margin or
// padding (a navigation list's `li { display: inline; padding-right: 1em }`),
// yet a browser shows it as a gap: the words on either side of such a box's
// edge stay apart by a space, written before the next word if one follows
// on the same line.
void note_inline_gap(Converter& cv, const css::cascade::NodeStyleTable& page, std::uint32_t node, bool left) {
    if (node >= page.entries.size() || !page.entries[node].present()) return;
    const css::cascade::ComputedStyle* c = css::cascade::style_of(cv.style_engine, page.entries[node].handle());
    if (!c) return;
    namespace v = css::values;
    const v::StyleBlock& st = c->block;
    if (applied_style::shown_display(st, page.document->nodes[node].tag) != v::display::INLINE) return;
    const std::uint32_t side = left ? 3 : 1;
    for (const std::uint32_t slot : {v::slot::MARGIN + side, v::slot::PADDING + side}) {
        if (st.kinds[slot] != v::kind::NUMBER) continue;
        const v::CssNumber n = st.number(slot);
        if (!n.negative && (n.integer != 0 || n.fraction != 0)) {
            note_box_edge(cv);
            return;
        }
    }
}

EngineResult<void> element_start(Converter& cv, const css::cascade::NodeStyleTable& page, std::uint32_t node) {
    const html::HtmlDocument& doc = *page.document;
    const html::TagId tag = doc.nodes[node].tag;
    // An element of no name only marks the place of an id.
    if (tag != 0) note_inline_gap(cv, page, node, true);
    if (cv.walk.style.text_flags & text_flag::REGISTER_IDS) {
        for (const html::DomAttribute& a : doc.attributes(node)) {
            if (a.id != html::attr::ID) continue;
            const std::string_view v = doc.bytes(a.value);
            if (auto r = register_id(cv, std::span(reinterpret_cast<const std::uint8_t*>(v.data()), v.size())); !r)
                return r;
            break;
        }
    }
    if (styled(tag))
        if (auto r = applied_style::apply_style(cv.walk.style, cv.builder, cv.style_engine, page, node, tag, false); !r)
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
    if (tag != 0) note_inline_gap(cv, page, node, false);
    return {};
}

}  // namespace

EngineResult<void> walk_page(Converter& cv, const css::cascade::NodeStyleTable& page, std::uint32_t mode) {
    if (mode == walk_mode::REGISTER_IDS)
        cv.walk.style.text_flags |= text_flag::REGISTER_IDS;
    else
        cv.walk.style.text_flags &= ~text_flag::REGISTER_IDS;
    if (page.document == nullptr) return {};
    const html::HtmlDocument& doc = *page.document;
    const std::uint32_t body = page.containers[html::BODY];
    if (body >= doc.nodes.size()) return {};

    auto visit = [&](std::uint32_t node) -> EngineResult<void> {
        if (doc.nodes[node].kind == html::NodeKind::Element) return element_start(cv, page, node);
        return write_text_node(cv, doc, node);
    };
    auto leave = [&](std::uint32_t node) -> EngineResult<void> {
        if (doc.nodes[node].kind == html::NodeKind::Element) return element_end(cv, page, node);
        return {};
    };

    std::uint32_t node = body;
    for (;;) {
        if (auto r = visit(node); !r) return r;
        const html::DomNode& n = doc.nodes[node];
        const std::uint32_t child =
            n.kind == html::NodeKind::Element && content_replaced(n.tag) ? html::NONE : n.first_child;
        if (child != html::NONE) {
            node = child;
            continue;
        }
        if (auto r = leave(node); !r) return r;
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
