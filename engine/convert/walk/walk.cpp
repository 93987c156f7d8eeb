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
#include "engine/convert/walk/walk.hpp"

#include <algorithm>
#include <array>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/convert/converter.hpp"
#include "engine/doc/doc.hpp"
#include "engine/text/text.hpp"
#include "platform/base/ascii.hpp"
#include "platform/base/utf8.hpp"

namespace folivex::convert::walk {

namespace {

using engine::EngineError;
using engine::EngineResult;

constexpr std::size_t BYTE_BUFFER = 512;
constexpr std::size_t UNIT_BUFFER = 256;
constexpr std::size_t BYTE_PIECE = 512;
constexpr std::size_t UNIT_PIECE = 128;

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

// HTML white space as 0 or 1, for loops that must not branch on it.
constexpr std::array<std::uint8_t, 256> WHITE_BYTES = [] {
    std::array<std::uint8_t, 256> t{};
    for (const std::uint8_t c : {9, 10, 12, 13, 32}) t[c] = 1;
    return t;
}();
inline unsigned is_white(std::uint8_t u) { return WHITE_BYTES[u]; }
inline unsigned is_white(std::uint16_t u) { return u < 256 ? WHITE_BYTES[u] : 0; }
// A byte written straight into a code page's text: 1 for white space, 2 for
// one that is not (a NUL or a byte past ASCII), 0 for one that stands for
// itself.
constexpr std::array<std::uint8_t, 256> DIRECT_BYTES = [] {
    std::array<std::uint8_t, 256> t{};
    for (std::size_t c = 0; c < t.size(); ++c) t[c] = c == 0 || c >= 0x80 ? 2 : WHITE_BYTES[c];
    return t;
}();

// Normal white-space collapsing of a piece into room enough for all of it,
// without a branch on the characters (prose mixes spaces and letters too
// irregularly for a branch to be guessed). A white space is written as a
// space and kept only after a character that is not one, so "after white"
// is simply whether the character before was white. `kind` gives a unit's
// class: bit 0 white space, any other bits gathered into `flags` for the
// caller.
struct Collapsed {
    std::size_t n;  // the fill after the piece
    unsigned after_white;
    bool any_other;  // a unit that is not white space
    unsigned flags;
};
template <class Unit, class Kind>
[[gnu::always_inline]] inline Collapsed collapse_fitting(std::span<const Unit> piece, Unit* out, std::size_t n,
                                                         unsigned after_white, Kind kind) {
    bool any_other = false;
    unsigned flags = 0;
    for (const Unit u : piece) {
        const unsigned k = kind(u);
        const unsigned white = k & 1;
        out[n] = white != 0 ? Unit{' '} : u;
        n += 1 - (white & after_white);
        any_other |= white == 0;
        after_white = white;
        flags |= k;
    }
    return {n, after_white, any_other, flags};
}
// collapse_fitting with DIRECT_BYTES as the kind, sixteen bytes a step: a
// block with no byte past ASCII or NUL, no white space other than the
// space, and no space right after white space is written as it is; any
// other block, and the tail, go byte by byte.
inline Collapsed collapse_direct(std::span<const std::uint8_t> piece, std::uint8_t* out, std::size_t n,
                                 unsigned after_white) {
    const auto direct = [](std::uint8_t u) { return unsigned{DIRECT_BYTES[u]}; };
    bool any_other = false;
    unsigned flags = 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(' '), tab = _mm_set1_epi8('\t'), lf = _mm_set1_epi8('\n'),
                  ff = _mm_set1_epi8('\f'), cr = _mm_set1_epi8('\r'), zero = _mm_setzero_si128();
    for (; piece.size() - i >= 16; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(piece.data() + i));
        const __m128i other = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(v, lf)),
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, ff), _mm_cmpeq_epi8(v, cr)), _mm_cmpeq_epi8(v, zero)));
        const unsigned white = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, space)));
        const unsigned doubled = white & ((white << 1) | after_white);
        if ((static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(other, v))) | doubled) != 0) {
            const Collapsed block = collapse_fitting(piece.subspan(i, 16), out, n, after_white, direct);
            n = block.n;
            after_white = block.after_white;
            any_other |= block.any_other;
            flags |= block.flags;
            continue;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n), v);
        n += 16;
        after_white = white >> 15;
        any_other |= white != 0xFFFF;
        flags |= white != 0 ? 1u : 0u;
    }
#endif
    const Collapsed rest = collapse_fitting(piece.subspan(i), out, n, after_white, direct);
    return {rest.n, rest.after_white, any_other || rest.any_other, flags | rest.flags};
}

// The last character after a collapsed piece: one white space dropped
// leaves it as it was (a line start stays one); one kept makes it a space.
inline std::uint8_t last_after(const Collapsed& c, std::uint8_t last) {
    if (!c.after_white) return 0;
    return c.any_other || last == 0 ? std::uint8_t{' '} : last;
}

// A unit of a word: an ASCII letter or digit, or any unit past ASCII.
template <class Unit>
bool word_unit(Unit u) {
    return u >= 0x80 || (u >= '0' && u <= '9') || ((u | 0x20) >= 'a' && (u | 0x20) <= 'z');
}

// Whether a run of ASCII bytes other than NUL reaches the document text
// unchanged: no letter case to change, no hiding, and a code page that
// keeps ASCII as it is.
bool bytes_as_they_are(const Converter& cv) {
    namespace tt = css::values::text_transform;
    const std::uint32_t mode = cv.walk.style.text_transform;
    return (mode < tt::CAPITALIZE || mode > tt::LOWERCASE) && !cv.walk.invisible &&
           doc::builder::is_code_page(cv.builder.document_charset);
}

// Takes the gap an inline box's edge left pending: a space goes before the
// text only when it starts a word and none is written already.
template <class Unit>
bool take_word_gap(applied_style::PageWalkState& w, Unit first) {
    const bool gap = w.text_flags & text_flag::GAP_PENDING;
    w.text_flags &= ~text_flag::GAP_PENDING;
    return gap && w.last_character == 0 && word_unit(first);
}

// Text appended to the document without a hand-over: it is written, and no
// run waits for it any more.
void note_direct_text(applied_style::PageWalkState& w) {
    w.text_flags = (w.text_flags | text_flag::TEXT_WRITTEN) & ~text_flag::RUN_PENDING;
}

// The writer of one piece: Unit is u8 or u16, with its buffer size and the
// fill at which preformatted writing hands a buffer over.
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

    doc::builder::Status_or<void> hand_over(std::uint8_t previous) {
        if (fill == 0) return {};
        w.style.text_flags |= text_flag::TEXT_WRITTEN;
        const std::span<Unit> s(buffer.data(), fill);
        fill = 0;
        return write_run(cv, s, previous);
    }

    // The state lives in locals through the loop (the compiler cannot keep
    // the walk's fields in registers across the buffer's stores).
    doc::builder::Status_or<void> normal(std::span<const Unit> piece) {
        const bool gap = take_word_gap(w.style, piece.front());
        w.style.last_unit = piece.back();
        std::uint8_t previous = w.style.last_character;
        std::uint8_t last = previous;
        std::size_t n = fill;
        Unit* const out = buffer.data();
        if constexpr (sizeof(Unit) == 1)
            if (n == 0 && piece.size() < CAPACITY && writes_bytes_as_they_are() && normal_direct(piece, gap)) return {};
        if (gap && n < CAPACITY) out[n++] = Unit{' '};
        if (piece.size() <= CAPACITY - n) {
            // The piece fits: no hand-over midway.
            const Collapsed c = collapse_fitting(piece, out, n, last != 0, [](Unit u) { return is_white(u); });
            fill = c.n;
            w.style.last_character = last_after(c, last);
            return hand_over(previous);
        }
        for (const Unit u : piece) {
            const bool white = ascii::is_html_space(u);
            if (white && last != 0) continue;
            if (n == CAPACITY) {
                fill = n;
                w.style.last_character = last;
                if (auto s = hand_over(previous); !s) return s;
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

    bool writes_bytes_as_they_are() const { return bytes_as_they_are(cv); }

    // Normal writing of a piece that fits the buffer, collapsed in the
    // buffer and appended to the document text as it is: most text nodes
    // are a few ASCII words, for which the recoding and the charset check
    // would each cost more than the collapsing itself. A byte that is not
    // ASCII, or a NUL, answers false, and the piece goes the usual way (the
    // buffer's fill is still 0).
    bool normal_direct(std::span<const std::uint8_t> piece, bool gap) {
        Unit* const out = buffer.data();
        std::size_t n = 0;
        if (gap) out[n++] = ' ';
        const std::uint8_t last = w.style.last_character;
        const Collapsed c = collapse_direct(piece, out, n, last != 0);
        if ((c.flags & 2) != 0) return false;
        n = c.n;
        cv.builder.text.insert(cv.builder.text.end(), out, out + n);
        w.style.last_character = last_after(c, last);
        if (n != 0) note_direct_text(w.style);
        return true;
    }

    doc::builder::Status_or<void> put(Unit u, std::uint8_t previous) {
        buffer[fill++] = u;
        // A high surrogate waits for its low half, for which there is room.
        if constexpr (sizeof(Unit) == 2)
            if ((u & 0xFC00) == 0xD800 && fill < CAPACITY) return {};
        if (fill >= CAPACITY - 1) return hand_over(previous);
        return {};
    }

    bool take_gap() {
        const bool gap = w.style.text_flags & text_flag::GAP_PENDING;
        w.style.text_flags &= ~text_flag::GAP_PENDING;
        return gap;
    }

    // Line feeds kept, other white space collapsed as in normal writing
    // (white-space: pre-line): a line feed ends the line as a br does, and
    // the spaces before and after it go.
    doc::builder::Status_or<void> pre_line(std::span<const Unit> piece) {
        std::size_t from = 0;
        for (std::size_t i = 0; i < piece.size(); ++i) {
            if (piece[i] != 10) continue;
            if (i > from)
                if (auto s = normal(piece.subspan(from, i - from)); !s) return s;
            from = i + 1;
            take_gap();
            if (w.style.last_character == ' ') doc::builder::trim_trailing_space(cv.builder);
            const std::uint8_t previous = w.style.last_character;
            buffer[fill++] = Unit{'\n'};
            if (auto s = hand_over(previous); !s) return s;
            w.style.last_character = '\n';
            w.style.last_unit = 10;
        }
        if (from < piece.size()) return normal(piece.subspan(from));
        return {};
    }

    doc::builder::Status_or<void> pre(std::span<const Unit> piece) {
        take_gap();
        w.style.last_unit = 0;
        const std::uint8_t previous = w.style.last_character;
        std::uint32_t& pending = w.style.pending_line_feeds;
        bool wrote = false;
        Unit last = 0;
        auto emit = [&](Unit u) -> doc::builder::Status_or<void> {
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
                if (auto s = emit(line_feed ? Unit{'\n'} : Unit{' '}); !s) return s;
            }
            if (u == 9) {
                pending = 0;
                if (w.tab_width == 0) continue;
                std::uint64_t n = w.tab_width - (w.column % w.tab_width);
                w.column += static_cast<std::uint32_t>(n);
                pending = 0;
                if (fill + n > CAPACITY) {
                    if (auto s = hand_over(previous); !s) return s;
                }
                while (n > 0) {
                    const std::size_t k = std::min<std::uint64_t>(n, CAPACITY - fill);
                    std::fill_n(buffer.begin() + static_cast<std::ptrdiff_t>(fill), k, Unit{' '});
                    fill += k;
                    n -= k;
                    wrote = true;
                    if (fill >= CAPACITY - 1)
                        if (auto s = hand_over(previous); !s) return s;
                }
            } else if (u == 10) {
                w.column = 0;
                pending += 1;
                if (pending > 1)
                    if (auto s = emit(Unit{'\n'}); !s) return s;
            } else {
                if (auto s = emit(u); !s) return s;
                w.column += 1;
                pending = 0;
            }
        }
        const bool last_buffer = fill != 0 || wrote;
        if (auto s = hand_over(previous); !s) return s;
        if (last_buffer) w.style.last_character = last == 10 ? '\n' : 0;
        return {};
    }
};

constexpr char RECODE[] = "text could not be recoded into the document's charset";

// A piece in the writing its block asks for.
template <class Unit>
doc::builder::Status_or<void> write_piece(PieceWriter<Unit>& pw, const applied_style::PageWalkState& w,
                                          std::span<const Unit> piece) {
    if (applied_style::keeps_spaces(w)) return pw.pre(piece);
    if (applied_style::keeps_line_feeds_only(w)) return pw.pre_line(piece);
    return pw.normal(piece);
}

}  // namespace

namespace {

// Text of an element with visibility hidden keeps its room and shows
// nothing: each character becomes a no-break space (a character past U+FFFF
// one, not two), so a word stays one unbreakable blank about as wide as
// it; the spaces and line feeds between words stay as they are, and so do
// the lines. A no-break space is in every charset the document is written
// in, the same on any background, and found by no search.
template <class Unit>
std::span<Unit> blanked(std::span<Unit> units) {
    std::size_t n = 0;
    for (const Unit u : units) {
        if constexpr (sizeof(Unit) == 2)
            if ((u & 0xFC00) == 0xDC00) continue;
        units[n++] = u == ' ' || u == '\n' ? u : Unit{0xA0};
    }
    return units.first(n);
}

}  // namespace

template <class Unit>
doc::builder::Status_or<void> write_run(Converter& cv, std::span<Unit> units, std::uint8_t previous) {
    transform(cv.walk.style.text_transform, units, previous);
    if (cv.walk.invisible) units = blanked(units);
    // A character the code page does not hold asks the driver for a
    // document in UTF-8.
    const std::uint32_t charset = cv.builder.document_charset;
    if (!cv.builder.text_unfit && doc::builder::is_code_page(charset) &&
        !text::codec::holds_exactly(std::span<const Unit>(units.data(), units.size())))
        cv.builder.text_unfit = true;
    doc::builder::Status_or<void> s;
    if constexpr (sizeof(Unit) == 1)
        s = doc::builder::encode_latin1_text_into(cv.builder.document_charset, units, cv.builder.text);
    else
        s = doc::builder::encode_utf16_text_into(cv.builder.document_charset, units, cv.builder.text);
    if (!s) return s;
    cv.walk.style.text_flags &= ~text_flag::RUN_PENDING;
    return {};
}
template doc::builder::Status_or<void> write_run(Converter&, std::span<std::uint8_t>, std::uint8_t);
template doc::builder::Status_or<void> write_run(Converter&, std::span<std::uint16_t>, std::uint8_t);

EngineResult<void> write_pre_text(Converter& cv, std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return {};
    PieceWriter<std::uint8_t> pw{cv, cv.walk};
    const auto s = write_piece(pw, cv.walk.style, bytes);
    if (!s) return std::unexpected(builder_error(s.error(), "convert/walk: text", RECODE));
    return {};
}

EngineResult<void> write_wide_text(Converter& cv, std::span<const std::uint16_t> units) {
    if (units.empty()) return {};
    PieceWriter<std::uint16_t> pw{cv, cv.walk};
    const auto s = write_piece(pw, cv.walk.style, units);
    if (!s) return std::unexpected(builder_error(s.error(), "convert/walk: text", RECODE));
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

namespace {

// A short text node of one word (no white space, no NUL, no byte past
// ASCII) in normal writing, whose bytes reach the text as they are, is
// appended as it is, after the space an inline box's edge leaves before
// it: what normal writing makes of it, without its buffer. Pages that give
// each word an element of its own are mostly such nodes. False, with
// nothing written, for any other node.
bool write_plain_word(Converter& cv, std::span<const std::uint8_t> text) {
    constexpr std::size_t SHORT = 64;
    if (text.empty() || text.size() > SHORT) return false;
    applied_style::PageWalkState& w = cv.walk.style;
    if (w.pre_depth != 0) return false;
    // Text between elements is often white space alone, prose words
    // and spaces: both are told at their first white byte.
    for (const std::uint8_t u : text)
        if (DIRECT_BYTES[u] != 0) return false;
    if (!bytes_as_they_are(cv)) return false;
    const bool gap = take_word_gap(w, text.front());
    w.last_unit = text.back();
    if (gap) cv.builder.text.push_back(' ');
    cv.builder.text.insert(cv.builder.text.end(), text.data(), text.data() + text.size());
    w.last_character = 0;
    note_direct_text(w);
    return true;
}

}  // namespace

EngineResult<void> write_text_node(Converter& cv, const html::HtmlDocument& doc, std::uint32_t node) {
    const html::DomNode& n = doc.nodes[node];
    if (n.kind == html::NodeKind::Text8) {
        auto text = doc.text8(node);
        if (write_plain_word(cv, text)) return {};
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
    if (w.last_character == 0 && word_unit(w.last_unit) && !applied_style::keeps_spaces(w))
        w.text_flags |= text_flag::GAP_PENDING;
}

}  // namespace folivex::convert::walk
