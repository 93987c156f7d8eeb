// The document text walk.
//
// Text is written in bounded pieces (512 bytes or 128 units in, buffers of
// 512 bytes or 256 units out), so no node needs a buffer of its size. In
// normal writing a run of white space becomes one space, and none right
// after a line start or another space; in preformatted writing the first
// line feed of a run is held back (`pending_line_feeds`) so the line-feed
// mode can turn a lone one into a space, and tabs become spaces up to the
// next multiple of the tab width. A tab wider than a whole buffer is written
// across buffers.
#include "engine/conv/walk.hpp"

#include <algorithm>
#include <array>

#include "engine/conv/converter.hpp"
#include "engine/conv/link.hpp"
#include "engine/conv/tags.hpp"
#include "engine/sdoc/builder/builder.hpp"

namespace folivex::conv::text {

namespace {

namespace sb = sdoc::builder;
using engine::EngineError;
using engine::EngineResult;

// The walk cuts its text to at most 512 bytes or 128 units, so in normal writing one piece fits
// one buffer. Raising a piece size above its buffer size would make the mid-piece hand-over in
// normal() an ordinary path.
constexpr std::size_t BYTE_BUFFER = 512;
constexpr std::size_t UNIT_BUFFER = 256;
constexpr std::size_t BYTE_PIECE = 512;
constexpr std::size_t UNIT_PIECE = 128;
constexpr std::size_t MAX_ID = 2048;

// Tab, line feed, form feed, carriage return and space. Vertical tab (11) and no-break space (160)
// are ordinary characters here, so they are not collapsed.
bool blank(std::uint32_t u) { return u == 9 || u == 10 || u == 12 || u == 13 || u == 32; }

// Changes ASCII letters only: mode 1 raises a letter that follows a blank, mode 2 raises and mode
// 3 lowers each letter. In mode 1 the first unit has no neighbour in the span, so `previous`
// (non-zero after white space) decides: "ab cd" gives "Ab Cd" with previous 32 and "ab Cd" with
// previous 0.
template <class Unit>
void transform(std::uint32_t mode, std::span<Unit> s, std::uint8_t previous) {
    if (mode == 0 || mode > 3) return;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const Unit u = s[i];
        if (mode == 2) {
            if (u >= 'a' && u <= 'z') s[i] = static_cast<Unit>(u - 32);
        } else if (mode == 3) {
            if (u >= 'A' && u <= 'Z') s[i] = static_cast<Unit>(u + 32);
        } else if (u >= 'a' && u <= 'z') {
            const bool after_blank = i == 0 ? previous != 0 : blank(s[i - 1]);
            if (after_blank) s[i] = static_cast<Unit>(u - 32);
        }
    }
}

// The writer of one piece: Unit is u8 or u16, with its buffer size and the
// fill at which preformatted writing hands a buffer over.
template <class Unit>
struct PieceWriter {
    Converter& cv;
    WalkState& w;
    static constexpr std::size_t CAPACITY = sizeof(Unit) == 1 ? BYTE_BUFFER : UNIT_BUFFER;
    std::array<Unit, CAPACITY> buffer{};
    std::size_t fill = 0;

    // Passes the buffer on and empties it. An empty buffer returns before the flags are touched,
    // so a piece that collapsed to nothing does not count as text written. `previous` must
    // describe the character before the buffer's first unit.
    std::uint32_t hand_over(std::uint8_t previous) {
        if (fill == 0) return 0;
        w.style.text_flags |= TEXT_WRITTEN;
        const std::span<Unit> s(buffer.data(), fill);
        fill = 0;
        if constexpr (sizeof(Unit) == 1)
            return write_run(cv, s, previous);
        else
            return recode_text(cv, s, previous);
    }

    // Collapses white space through `last_character`, which lives in the walk state, so a run
    // split over two pieces or two nodes still gives one space. After a letter, "a  b\n" is
    // written as "a b "; a following " c" then adds only "c". The piece must not be empty, because
    // back() is read at once.
    std::uint32_t normal(std::span<const Unit> piece) {
        w.style.last_unit = piece.back();
        // Taken before the loop, since `last_character` moves on with each unit buffered while the
        // transform needs the state from before the buffer.
        std::uint8_t previous = w.style.last_character;
        for (const Unit u : piece) {
            const bool white = blank(u);
            if (white && w.style.last_character != 0) continue;
            // Tested before storing, so the index stays inside the buffer. Once the buffer is
            // handed over, `last_character` describes its last unit, which is what the next buffer
            // follows.
            if (fill == CAPACITY) {
                if (const std::uint32_t s = hand_over(previous); sb::failed(s)) return s;
                previous = w.style.last_character;
            }
            buffer[fill++] = white ? Unit{' '} : u;
            w.style.last_character = white ? ' ' : 0;
        }
        return hand_over(previous);
    }

    // Hands over at one unit short of full, so on success there is room for at least two more
    // units and the next put needs no check of its own.
    std::uint32_t put(Unit u, std::uint8_t previous) {
        buffer[fill++] = u;
        if (fill >= CAPACITY - 1) return hand_over(previous);
        return 0;
    }

    // nullopt: a tab with a tab width of 0.
    std::optional<std::uint32_t> pre(std::span<const Unit> piece) {
        // Writes one preformatted piece. The held line feed and the column stay in the walk state,
        // so a line feed at the end of one piece is settled by the first unit of the next, and tab
        // stops carry on across pieces.
        w.style.last_unit = 0;
        const std::uint8_t previous = w.style.last_character;
        std::uint32_t& pending = w.style.pending_line_feeds;
        bool wrote = false;
        Unit last = 0;
        auto emit = [&](Unit u) -> std::uint32_t {
            wrote = true;
            return put(u, previous);
        };
        for (const Unit u : piece) {
            last = u;
            // One line feed is held and the unit after it is now known. Mode 1 keeps it only
            // before another line feed, mode 2 before a tab, line feed or space; other modes keep
            // it. In mode 1 "a\nb" becomes "a b", while "a\n\nb" keeps both line feeds.
            if (pending == 1) {
                bool line_feed = true;
                if (w.line_feed_mode == 1)
                    line_feed = u == 10;
                else if (w.line_feed_mode == 2)
                    line_feed = u == 9 || u == 10 || u == 32;
                if (const std::uint32_t s = emit(line_feed ? Unit{'\n'} : Unit{' '}); sb::failed(s)) return s;
            }
            if (u == 9) {
                // Must come before the remainder below, which would divide by zero. The callers
                // turn the empty answer into an unsupported error.
                if (w.tab_width == 0) return std::nullopt;
                // The distance to the next tab stop, from 1 to the tab width: with width 8, column
                // 5 gives 3 spaces and column 8 gives 8.
                std::uint64_t n = w.tab_width - (w.column % w.tab_width);
                w.column += static_cast<std::uint32_t>(n);
                pending = 0;
                if (fill + n > CAPACITY) {
                    if (const std::uint32_t s = hand_over(previous); sb::failed(s)) return s;
                }
                // Fills what room there is and hands over as it goes. A tab of 1000 from column 0
                // becomes 512 and 488 spaces in the byte buffer, or 256, 256, 256 and 232 in the
                // unit buffer. Emptying a nearly full buffer keeps k above 0, so the loop ends.
                while (n > 0) {
                    const std::size_t k = std::min<std::uint64_t>(n, CAPACITY - fill);
                    std::fill_n(buffer.begin() + static_cast<std::ptrdiff_t>(fill), k, Unit{' '});
                    fill += k;
                    n -= k;
                    wrote = true;
                    if (fill >= CAPACITY - 1)
                        if (const std::uint32_t s = hand_over(previous); sb::failed(s)) return s;
                }
            } else if (u == 10) {
                w.column = 0;
                // The first line feed of a run is only counted. A second one finds the count at 1,
                // so the held one is written above and this one just below; later ones are written
                // directly.
                pending += 1;
                if (pending > 1)
                    if (const std::uint32_t s = emit(Unit{'\n'}); sb::failed(s)) return s;
            } else {
                if (const std::uint32_t s = emit(u); sb::failed(s)) return s;
                w.column += 1;
                pending = 0;
            }
        }
        // Worked out before the hand-over resets `fill`. A piece holding just one held line feed
        // has written nothing and leaves `last_character` as it was. Otherwise a final line feed
        // makes following normal text drop its leading blanks, while a final space counts as 0 and
        // does not.
        const bool last_buffer = fill != 0 || wrote;
        if (const std::uint32_t s = hand_over(previous); sb::failed(s)) return s;
        if (last_buffer) w.style.last_character = last == 10 ? '\n' : 0;
        return 0;
    }
};

// Adds an anchor for an id, without one leading '#'; an empty name adds none. The length is
// checked before the '#' is dropped, so 2049 bytes are refused even if the first is '#'. The name
// is cleaned in a local copy because the document's bytes are read-only here.
EngineResult<void> register_id(Converter& cv, std::span<const std::uint8_t> value) {
    if (value.size() > MAX_ID)
        return std::unexpected(
            EngineError::unsupported("FUN_1000b3b0", "an id value longer than the 0x800 bytes read"));
    if (!value.empty() && value[0] == '#') value = value.subspan(1);
    if (value.empty()) return {};
    std::array<std::uint8_t, MAX_ID> copy;
    std::copy(value.begin(), value.end(), copy.begin());
    const std::size_t n = std::min(value.size(), link::clean_href(copy.data(), value.size()));
    const auto r = sb::add_id_anchor(cv.builder, sb::ByteView(copy.data(), n));
    if (!r) return std::unexpected(builder_error(r.error(), "FUN_10018e10"));
    return {};
}

// The elements that get a style call. Start and end both ask this function, so the two calls stay
// paired; other elements still reach handle_tag.
bool styled(dom::TagId t) {
    using namespace dom::tag;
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
            return true;
        default:
            return false;
    }
}

}  // namespace

// The line feed as last character makes the page's leading white space vanish, and -1 marks no
// table, row or cell block. Clearing the text flags also clears REGISTER_IDS, which walk_page sets
// again from its mode, so the reset belongs before the walk.
void WalkState::reset_for_page() {
    style.last_character = '\n';
    style.last_unit = 0;
    style.pre_depth = 0;
    style.text_transform = 0;
    style.text_flags = 0;
    style.list_depth = 0;
    item_counter = 0;
    list_saves.clear();
    table_saves.clear();
    style.table_depth = 0;
    style.current_table = -1;
    current_row = -1;
    column = 0;
    style.last_cell_block = -1;
    style.pending_bottom.handle = -1;
}

// RUN_PENDING is cleared only once the text has been encoded; on failure the flag stays and the
// status goes back to the caller.
std::uint32_t write_run(Converter& cv, std::span<std::uint8_t> bytes, std::uint8_t previous) {
    transform(cv.walk.style.text_transform, bytes, previous);
    const std::uint32_t s = sb::encode_latin1_text_into(cv.builder.document_charset, bytes, cv.builder.text);
    if (sb::failed(s)) return s;
    cv.walk.style.text_flags &= ~RUN_PENDING;
    return 0;
}

std::uint32_t recode_text(Converter& cv, std::span<std::uint16_t> units, std::uint8_t previous) {
    transform(cv.walk.style.text_transform, units, previous);
    const std::uint32_t s = sb::encode_utf16_text_into(cv.builder.document_charset, units, cv.builder.text);
    if (sb::failed(s)) return s;
    cv.walk.style.text_flags &= ~RUN_PENDING;
    return 0;
}

// Serves both kinds of writing and chooses by `pre_depth`. The early return for empty input is
// what lets normal() read the last unit. The writer and its buffer last for one call, and both
// paths hand over what remains before a successful return.
EngineResult<void> write_pre_text(Converter& cv, std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return {};
    PieceWriter<std::uint8_t> pw{cv, cv.walk};
    std::uint32_t s = 0;
    if (cv.walk.style.pre_depth == 0) {
        s = pw.normal(bytes);
    } else {
        const auto r = pw.pre(bytes);
        if (!r)
            return std::unexpected(
                EngineError::unsupported("FUN_1000ac50", "a tab in pre with conv+0x60 = 0 (1000ade2 DIV ECX by zero)"));
        s = *r;
    }
    if (sb::failed(s)) return std::unexpected(builder_error(s, "FUN_1000ab90"));
    return {};
}

EngineResult<void> write_wide_text(Converter& cv, std::span<const std::uint16_t> units) {
    if (units.empty()) return {};
    PieceWriter<std::uint16_t> pw{cv, cv.walk};
    std::uint32_t s = 0;
    if (cv.walk.style.pre_depth == 0) {
        s = pw.normal(units);
    } else {
        const auto r = pw.pre(units);
        if (!r)
            return std::unexpected(
                EngineError::unsupported("FUN_1000b030", "a tab in pre with conv+0x60 = 0 (1000b1ce DIV ECX by zero)"));
        s = *r;
    }
    // Tested ahead of the general failure so that this status gets a message about the recoder;
    // other failures pass on their code unchanged.
    if (s == 0xFFFFFFFF)
        return std::unexpected(EngineError::unsupported(
            "FUN_10016c60",
            "16-bit text in code page 0x3f5 (text stream slot +0x30), in a codec target other than 3, 4, 0x8cc, or "
            "ending in a high surrogate (10016ec0 loops)"));
    if (sb::failed(s)) return std::unexpected(EngineError::code(s));
    return {};
}

namespace {

// Cuts a text node into pieces: 1300 bytes go out as 512, 512 and 276, and 300 wide characters as
// 128, 128 and 44. The cuts do not affect collapsing, because that state is kept in the walk and
// not in the writer.
EngineResult<void> write_text_node(Converter& cv, const dom::HtmlDocument& doc, std::uint32_t node) {
    const dom::DomNode& n = doc.nodes[node];
    if (n.kind == dom::NodeKind::Text8) {
        auto text = doc.text8(node);
        for (std::size_t at = 0; at < text.size(); at += BYTE_PIECE)
            if (auto r = write_pre_text(cv, text.subspan(at, std::min(BYTE_PIECE, text.size() - at))); !r) return r;
    } else {
        auto text = doc.text32(node);
        std::array<std::uint16_t, UNIT_PIECE> piece;
        for (std::size_t at = 0; at < text.size(); at += UNIT_PIECE) {
            const std::size_t k = std::min(UNIT_PIECE, text.size() - at);
            for (std::size_t i = 0; i < k; ++i) piece[i] = static_cast<std::uint16_t>(text[at + i]);
            if (auto r = write_wide_text(cv, std::span<const std::uint16_t>(piece.data(), k)); !r) return r;
        }
    }
    return {};
}

// The order matters: the id anchor is added before the style and the handler can act on the
// builder, and the style is applied before the handler runs.
EngineResult<void> element_start(Converter& cv, const css::engine::NodeStyleTable& page, std::uint32_t node) {
    const dom::HtmlDocument& doc = *page.document;
    const dom::TagId tag = doc.nodes[node].tag;
    if (cv.walk.style.text_flags & REGISTER_IDS) {
        for (const dom::DomAttribute& a : doc.attributes(node)) {
            if (a.id != dom::attr::ID) continue;
            const std::string_view v = doc.bytes(a.value);
            if (auto r = register_id(cv, std::span(reinterpret_cast<const std::uint8_t*>(v.data()), v.size())); !r)
                return r;
            // Only the first id attribute of an element is registered.
            break;
        }
    }
    if (styled(tag))
        if (auto r = css::streams::apply_style(cv.walk.style, cv.builder, cv.style_engine, page, node, tag, false); !r)
            return r;
    return handle_tag(cv, page, node, tag, false);
}

// Mirrors the start: the handler closes the element while its style still applies, then the
// style's end is run.
EngineResult<void> element_end(Converter& cv, const css::engine::NodeStyleTable& page, std::uint32_t node) {
    const dom::TagId tag = page.document->nodes[node].tag;
    if (auto r = handle_tag(cv, page, node, tag, true); !r) return r;
    if (styled(tag))
        return css::streams::apply_style(cv.walk.style, cv.builder, cv.style_engine, page, node, tag, true);
    return {};
}

}  // namespace

// Visits the body's subtree in document order. The REGISTER_IDS bit is set or cleared first, so a
// mode from an earlier page does not linger even when there is nothing to walk.
EngineResult<void> walk_page(Converter& cv, const css::engine::NodeStyleTable& page, std::uint32_t mode) {
    if (mode == 6)
        cv.walk.style.text_flags |= REGISTER_IDS;
    else
        cv.walk.style.text_flags &= ~REGISTER_IDS;
    if (page.document == nullptr) return {};
    const dom::HtmlDocument& doc = *page.document;
    const std::uint32_t body = page.containers[dom::BODY];
    // Also covers a page without a body, provided its container index lies outside the node list;
    // the walk then succeeds with nothing written.
    if (body >= doc.nodes.size()) return {};

    auto visit = [&](std::uint32_t node) -> EngineResult<void> {
        if (doc.nodes[node].kind == dom::NodeKind::Element) return element_start(cv, page, node);
        return write_text_node(cv, doc, node);
    };
    auto leave = [&](std::uint32_t node) -> EngineResult<void> {
        if (doc.nodes[node].kind == dom::NodeKind::Element) return element_end(cv, page, node);
        return {};
    };

    // Follows the child, sibling and parent links in a loop instead of recursing, so deep nesting
    // uses no call stack. For a body holding a p with text "x", then text "y", the order is: body
    // start, p start, "x", p end, "y", body end.
    std::uint32_t node = body;
    for (;;) {
        // The first error ends the walk at once, and the elements still open get no end call.
        if (auto r = visit(node); !r) return r;
        const std::uint32_t child = doc.nodes[node].first_child;
        if (child != dom::NONE) {
            node = child;
            continue;
        }
        if (auto r = leave(node); !r) return r;
        for (;;) {
            // Checked before the sibling link, so nodes after the body are not visited. By this
            // point the body's own end has been handled.
            if (node == body) return {};
            const std::uint32_t next = doc.nodes[node].next_sibling;
            if (next != dom::NONE) {
                node = next;
                break;
            }
            node = doc.nodes[node].parent;
            if (node == dom::NONE) return {};
            // The last child is done, so its parent ends here, before the loop looks for the
            // parent's next sibling.
            if (auto r = leave(node); !r) return r;
        }
    }
}

}  // namespace folivex::conv::text
