// The document text walk.
//
// Text is written in bounded pieces (512 bytes or 128 units in, buffers of
// 512 bytes or 256 units out), so no node needs a buffer of its size. In
// normal writing a run of white space becomes one space, and none right
// after a line start or another space; in preformatted writing the first
// line feed of a run is held back (`pending_line_feeds`) so the line-feed
// mode can turn a lone one into a space, and tabs become spaces up to the
// next multiple of the tab width (a tab width of 0 drops tabs, as in plain
// text). A tab wider than a whole buffer is written across buffers.
//
// 32-bit text nodes hold code points: one past U+FFFF is written as its
// surrogate pair, never split between two buffers, and a lone surrogate
// (from a character reference) as U+FFFD.
#include "engine/convert/walk.hpp"

#include <algorithm>
#include <array>

#include "engine/convert/converter.hpp"
#include "engine/convert/link.hpp"
#include "engine/convert/tags.hpp"
#include "engine/doc/builder/builder.hpp"
#include "engine/text/text.hpp"
#include "platform/base/ascii.hpp"
#include "platform/base/utf8.hpp"

namespace folivex::convert::walk {

namespace {

namespace sb = doc::builder;
using engine::EngineError;
using engine::EngineResult;

constexpr std::size_t BYTE_BUFFER = 512;
constexpr std::size_t UNIT_BUFFER = 256;
constexpr std::size_t BYTE_PIECE = 512;
constexpr std::size_t UNIT_PIECE = 128;
constexpr std::size_t MAX_ID = 2048;


template <class Unit>
void transform(std::uint32_t mode, std::span<Unit> s, std::uint8_t previous) {
    namespace tt = css::values::text_transform;
    if (mode < tt::CAPITALIZE || mode > tt::LOWERCASE) return;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const Unit u = s[i];
        if (mode == tt::UPPERCASE) {
            if (u >= 'a' && u <= 'z') s[i] = static_cast<Unit>(u - 32);
        } else if (mode == tt::LOWERCASE) {
            if (u >= 'A' && u <= 'Z') s[i] = static_cast<Unit>(u + 32);
        } else if (u >= 'a' && u <= 'z') {
            const bool after_blank = i == 0 ? previous != 0 : ascii::is_html_space(s[i - 1]);
            if (after_blank) s[i] = static_cast<Unit>(u - 32);
        }
    }
}

// The writer of one piece: Unit is u8 or u16, with its buffer size and the
// fill at which preformatted writing hands a buffer over.
// HTML white space as 0 or 1, for loops that must not branch on it.
constexpr std::array<std::uint8_t, 256> WHITE_BYTES = [] {
    std::array<std::uint8_t, 256> t{};
    for (const std::uint8_t c : {9, 10, 12, 13, 32}) t[c] = 1;
    return t;
}();
inline unsigned is_white(std::uint8_t u) { return WHITE_BYTES[u]; }
inline unsigned is_white(std::uint16_t u) { return u < 256 ? WHITE_BYTES[u] : 0; }

// A unit of a word: an ASCII letter or digit, or any unit past ASCII.
template <class Unit>
bool word_unit(Unit u) {
    return u >= 0x80 || (u >= '0' && u <= '9') || ((u | 0x20) >= 'a' && (u | 0x20) <= 'z');
}

template <class Unit>
struct PieceWriter {
    // A constructor, so that the buffer is left as it is: only its first
    // `fill` units are ever read, and a page writes one piece a text node.
    PieceWriter(Converter& converter, WalkState& walk) : cv(converter), w(walk) {}

    Converter& cv;
    WalkState& w;
    static constexpr std::size_t CAPACITY = sizeof(Unit) == 1 ? BYTE_BUFFER : UNIT_BUFFER;
    std::array<Unit, CAPACITY> buffer;
    std::size_t fill = 0;

    std::uint32_t hand_over(std::uint8_t previous) {
        if (fill == 0) return 0;
        w.style.text_flags |= text_flag::TEXT_WRITTEN;
        const std::span<Unit> s(buffer.data(), fill);
        fill = 0;
        return write_run(cv, s, previous);
    }

    // The state lives in locals through the loop (the compiler cannot keep
    // the walk's fields in registers across the buffer's stores).
    std::uint32_t normal(std::span<const Unit> piece) {
        const bool gap = take_gap() && w.style.last_character == 0 && word_unit(piece.front());
        w.style.last_unit = piece.back();
        std::uint8_t previous = w.style.last_character;
        std::uint8_t last = previous;
        std::size_t n = fill;
        Unit* const out = buffer.data();
        if (gap && n < CAPACITY) out[n++] = Unit{' '};
        if (piece.size() <= CAPACITY - n) {
            // The piece fits: no hand-over midway, so the loop runs without
            // a branch on the characters (prose mixes spaces and letters too
            // irregularly for a branch to be guessed). A white space is
            // written as a space and kept only after a character that is not
            // one, so "after white" is simply whether the character before
            // was white. One dropped leaves the last character as it was (a
            // line start stays one); one kept makes it a space.
            unsigned after_white = last != 0;
            bool any_other = false;
            for (const Unit u : piece) {
                const unsigned white = is_white(u);
                out[n] = static_cast<Unit>(u ^ ((u ^ Unit{' '}) & (0u - white)));
                n += 1 - (white & after_white);
                any_other |= white == 0;
                after_white = white;
            }
            fill = n;
            if (!after_white)
                last = 0;
            else if (any_other || last == 0)
                last = ' ';
            w.style.last_character = last;
            return hand_over(previous);
        }
        for (const Unit u : piece) {
            const bool white = ascii::is_html_space(u);
            if (white && last != 0) continue;
            if (n == CAPACITY) {
                fill = n;
                w.style.last_character = last;
                if (const std::uint32_t s = hand_over(previous); sb::failed(s)) return s;
                previous = last = w.style.last_character;
                n = fill;
            }
            out[n++] = white ? Unit{' '} : u;
            last = white ? ' ' : 0;
        }
        fill = n;
        w.style.last_character = last;
        return hand_over(previous);
    }

    std::uint32_t put(Unit u, std::uint8_t previous) {
        buffer[fill++] = u;
        // A high surrogate waits for its low half, for which there is room.
        if constexpr (sizeof(Unit) == 2)
            if ((u & 0xFC00) == 0xD800 && fill < CAPACITY) return 0;
        if (fill >= CAPACITY - 1) return hand_over(previous);
        return 0;
    }

    bool take_gap() {
        const bool gap = w.style.text_flags & text_flag::GAP_PENDING;
        w.style.text_flags &= ~text_flag::GAP_PENDING;
        return gap;
    }

    std::uint32_t pre(std::span<const Unit> piece) {
        take_gap();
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
            if (pending == 1) {
                bool line_feed = true;
                if (w.line_feed_mode == line_feed_mode::BEFORE_LINE_FEED)
                    line_feed = u == 10;
                else if (w.line_feed_mode == line_feed_mode::BEFORE_BLANK)
                    line_feed = u == 9 || u == 10 || u == 32;
                if (const std::uint32_t s = emit(line_feed ? Unit{'\n'} : Unit{' '}); sb::failed(s)) return s;
            }
            if (u == 9) {
                pending = 0;
                if (w.tab_width == 0) continue;
                std::uint64_t n = w.tab_width - (w.column % w.tab_width);
                w.column += static_cast<std::uint32_t>(n);
                pending = 0;
                if (fill + n > CAPACITY) {
                    if (const std::uint32_t s = hand_over(previous); sb::failed(s)) return s;
                }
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
                pending += 1;
                if (pending > 1)
                    if (const std::uint32_t s = emit(Unit{'\n'}); sb::failed(s)) return s;
            } else {
                if (const std::uint32_t s = emit(u); sb::failed(s)) return s;
                w.column += 1;
                pending = 0;
            }
        }
        const bool last_buffer = fill != 0 || wrote;
        if (const std::uint32_t s = hand_over(previous); sb::failed(s)) return s;
        if (last_buffer) w.style.last_character = last == 10 ? '\n' : 0;
        return 0;
    }
};

constexpr char RECODE[] = "text could not be recoded into the document's charset";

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
        return std::unexpected(builder_error(r.error(), "convert/walk: element id", "an anchor could not be entered"));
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
            return true;
        default:
            return false;
    }
}

}  // namespace

void WalkState::reset_for_page() {
    style.last_character = '\n';
    style.last_unit = 0;
    style.pre_depth = 0;
    style.text_transform = 0;
    style.text_flags = 0;
    style.list_depth = 0;
    item_counter = 0;
    pending_mark.reset();
    list_saves.clear();
    table_saves.clear();
    flattened_tables = 0;
    style.table_depth = 0;
    style.current_table = -1;
    current_row = -1;
    column = 0;
    style.last_cell_block = -1;
    style.pending_bottom.handle = -1;
}

template <class Unit>
std::uint32_t write_run(Converter& cv, std::span<Unit> units, std::uint8_t previous) {
    transform(cv.walk.style.text_transform, units, previous);
    // A character the code page does not hold asks the driver for a
    // document in UTF-8.
    const std::uint32_t charset = cv.builder.document_charset;
    if (!cv.builder.text_unfit && sb::is_code_page(charset) &&
        !text::codec::holds_exactly(std::span<const Unit>(units.data(), units.size())))
        cv.builder.text_unfit = true;
    std::uint32_t s;
    if constexpr (sizeof(Unit) == 1)
        s = sb::encode_latin1_text_into(cv.builder.document_charset, units, cv.builder.text);
    else
        s = sb::encode_utf16_text_into(cv.builder.document_charset, units, cv.builder.text);
    if (sb::failed(s)) return s;
    cv.walk.style.text_flags &= ~text_flag::RUN_PENDING;
    return 0;
}
template std::uint32_t write_run(Converter&, std::span<std::uint8_t>, std::uint8_t);
template std::uint32_t write_run(Converter&, std::span<std::uint16_t>, std::uint8_t);

EngineResult<void> write_pre_text(Converter& cv, std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return {};
    PieceWriter<std::uint8_t> pw{cv, cv.walk};
    const std::uint32_t s = cv.walk.style.pre_depth == 0 ? pw.normal(bytes) : pw.pre(bytes);
    if (sb::failed(s)) return std::unexpected(builder_error(s, "convert/walk: text", RECODE));
    return {};
}

EngineResult<void> write_wide_text(Converter& cv, std::span<const std::uint16_t> units) {
    if (units.empty()) return {};
    PieceWriter<std::uint16_t> pw{cv, cv.walk};
    const std::uint32_t s = cv.walk.style.pre_depth == 0 ? pw.normal(units) : pw.pre(units);
    if (sb::failed(s)) return std::unexpected(builder_error(s, "convert/walk: text", RECODE));
    return {};
}

namespace {

// Code points as 16-bit pieces of at most UNIT_PIECE units, a surrogate pair
// never split between two pieces.
template <class Next>
EngineResult<void> write_code_points(Converter& cv, std::size_t count, Next next) {
    std::array<std::uint16_t, UNIT_PIECE> piece;
    std::size_t k = 0;
    for (std::size_t i = 0; i < count; ++i) {
        char32_t c = next();
        if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = utf8::REPLACEMENT;
        const std::size_t need = c > 0xFFFF ? 2 : 1;
        if (k + need > piece.size()) {
            if (auto r = write_wide_text(cv, std::span<const std::uint16_t>(piece.data(), k)); !r) return r;
            k = 0;
        }
        k = static_cast<std::size_t>(utf8::put_utf16(piece.data() + k, c) - piece.data());
    }
    return write_wide_text(cv, std::span<const std::uint16_t>(piece.data(), k));
}

}  // namespace

EngineResult<void> write_text_node(Converter& cv, const html::HtmlDocument& doc, std::uint32_t node) {
    const html::DomNode& n = doc.nodes[node];
    if (n.kind == html::NodeKind::Text8) {
        auto text = doc.text8(node);
        for (std::size_t at = 0; at < text.size(); at += BYTE_PIECE)
            if (auto r = write_pre_text(cv, text.subspan(at, std::min(BYTE_PIECE, text.size() - at))); !r) return r;
        return {};
    }
    const auto text = doc.text32(node);
    std::size_t i = 0;
    return write_code_points(cv, text.size(), [&] { return static_cast<char32_t>(text[i++]); });
}

EngineResult<void> write_utf8_text(Converter& cv, std::span<const std::uint8_t> bytes) {
    const std::string_view s(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (utf8::ascii_run(s) == s.size()) {
        for (std::size_t at = 0; at < bytes.size(); at += BYTE_PIECE)
            if (auto r = write_pre_text(cv, bytes.subspan(at, std::min(BYTE_PIECE, bytes.size() - at))); !r) return r;
        return {};
    }
    std::size_t count = 0;
    for (std::size_t i = 0; i < s.size(); ++count) utf8::next_char(s, i);
    std::size_t i = 0;
    return write_code_points(cv, count, [&] { return utf8::next_char(s, i); });
}

void note_box_edge(Converter& cv) {
    applied_style::PageWalkState& w = cv.walk.style;
    if (w.last_character == 0 && word_unit(w.last_unit) && w.pre_depth == 0) w.text_flags |= text_flag::GAP_PENDING;
}

namespace {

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
    note_inline_gap(cv, page, node, true);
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
    note_inline_gap(cv, page, node, false);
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
