// Plain-text pages.
//
// The text is walked once. Output characters are staged in a buffer of 511
// units and the buffer is encoded into the document charset whenever the next
// group would not fit, so a tab's spaces, a written line break with the
// character after it, and a surrogate pair are never split between two
// encodings. The column counts output units since the last line break; tabs
// end on a multiple of the tab width.
//
// Paragraph mode holds one line break pending: an ordinary character turns it
// into a space, a tab or a second break writes it out (a blank line then
// copies every further break up to the next other character), and the end of
// the text drops it. Without line-end normalisation CR LF and LF CR are one
// break, NUL characters between them ignored.
#include "engine/convert/walk/plain.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>
#include <string>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/convert/queue.hpp"
#include "engine/html/html.hpp"
#include "engine/text/text.hpp"
#include "platform/base/large_memory.hpp"

namespace folivex::convert::walk::plain {

namespace {

using engine::EngineError;
using engine::EngineResult;

constexpr std::uint32_t WINDOWS_1252 = format::mib(format::Charset::Windows1252);
constexpr std::uint32_t UTF_8 = format::mib(format::Charset::Utf8);
constexpr auto BLOCK_DEPTH_ZERO = doc::Status::BLOCK_DEPTH_ZERO;
constexpr std::size_t TITLE_BYTES = 32;

constexpr EngineError::Unsupported NOT_A_FILE_URL{"convert/walk/plain: page",
                                                  "a text page whose address is not a file"};
constexpr EngineError NULL_ALIAS =
    EngineError::internal("convert/walk/plain: page start", "the page was opened under an alias other than its name");
constexpr EngineError TITLE_NOT_STORED =
    EngineError::internal("convert/walk/plain: title", "the title taken from the file name could not be stored");
constexpr EngineError UTF16_NOT_ENCODED =
    EngineError::internal("convert/walk/plain: text", "the text could not be encoded in the document's character set");
constexpr EngineError LATIN1_NOT_ENCODED = EngineError::internal(
    "convert/walk/plain: text", "8-bit text could not be encoded in the document's character set");
constexpr EngineError BLOCK_NOT_OPEN =
    EngineError::internal("convert/walk/plain: block", "the page's block was closed without being open");

constexpr std::uint32_t TAB = 9, LF = 10, CR = 13, SPACE = 32;

EngineResult<void> encoder_status(doc::Status status, const EngineError& failed) {
    if (status == doc::Status::FAIL) return std::unexpected(failed);
    if (status == doc::Status::PATTERN_OUTSIDE_SUBSET) return std::unexpected(EngineError(LINK_PATTERN_REFUSED));
    return std::unexpected(EngineError(status));
}

// A page already converted under its alias is no failure: the text is
// written all the same.
EngineResult<void> begin_page_status(const doc::builder::Status_or<doc::builder::PageBegun>& begun) {
    if (begun) return {};
    return encoder_status(begun.error(), NULL_ALIAS);
}

// The block-closing rule, then the style pop; a refusal leaves the style.
EngineResult<void> close_block(doc::builder::Builder& b) {
    if (b.block_depth > 256) {
        b.block_depth -= 1;
    } else {
        if (b.block_depth == 0) return std::unexpected(EngineError(BLOCK_DEPTH_ZERO));
        b.block_depth -= 1;
        const std::int32_t h = b.block_slots[b.block_depth];
        if (h < 0 || h % 20 != 0 || static_cast<std::size_t>(h) / 20 >= b.blocks.size()) {
            return std::unexpected(BLOCK_NOT_OPEN);
        }
        b.blocks[static_cast<std::size_t>(h) / 20].end = b.text_offset();
    }
    doc::builder::pop_style(b);
    return {};
}

template <class Unit>
class Stage {
public:
    explicit Stage(doc::builder::Builder& b) : b_(b) {}

    // Makes room for a group of n units; false once an encoding failed.
    bool reserve(std::size_t n) {
        if (used_ + n <= STAGING_UNITS) return true;
        return flush();
    }
    void put(std::uint32_t u) { buf_[used_++] = static_cast<Unit>(u); }

    bool flush() {
        if (used_ == 0) return !error_;
        doc::builder::Status_or<void> status;
        if constexpr (sizeof(Unit) == 1) {
            // A windows-1252 document takes 8-bit text as it is: widened as
            // Latin-1, the bytes 0x80 to 0x9F (the euro sign, curly quotes,
            // dashes) would have no windows-1252 byte and become '?'.
            if (b_.document_charset == WINDOWS_1252) {
                b_.text.insert(b_.text.end(), buf_.begin(), buf_.begin() + used_);
            } else {
                status = doc::builder::encode_latin1_text_into(b_.document_charset, {buf_.data(), used_}, b_.text);
            }
        } else {
            status = doc::builder::encode_utf16_text_into(b_.document_charset, {buf_.data(), used_}, b_.text);
        }
        used_ = 0;
        if (!status) {
            error_ = encoder_status(status.error(), sizeof(Unit) == 1 ? LATIN1_NOT_ENCODED : UTF16_NOT_ENCODED).error();
            return false;
        }
        return true;
    }

    const std::optional<EngineError>& error() const { return error_; }

private:
    doc::builder::Builder& b_;
    std::array<Unit, STAGING_UNITS> buf_{};
    std::size_t used_ = 0;
    std::optional<EngineError> error_;
};

enum class Pending : std::uint8_t { None, Cr, Lf, Pair };

// The length of the run at p of bytes other than the four `stops`, which
// may repeat. A run of prose lasts to the next tab, often many kilobytes,
// and the whole text is scanned on one thread before its records can be
// compressed: 32 bytes a step with SSE2, then eight bytes a step, each
// compared with the four at once (a zero byte of x ^ c marks a byte equal
// to c; the lowest marked byte is exact).
std::size_t run_before(const std::uint8_t* p, std::size_t n, const std::array<std::uint8_t, 4>& stops) {
    constexpr std::uint64_t ONES = 0x0101010101010101, HIGHS = 0x8080808080808080;
    auto zero_bytes = [](std::uint64_t x) { return (x - ONES) & ~x & HIGHS; };
    std::size_t k = 0;
#if defined(__SSE2__)
    const __m128i s0 = _mm_set1_epi8(static_cast<char>(stops[0])), s1 = _mm_set1_epi8(static_cast<char>(stops[1])),
                  s2 = _mm_set1_epi8(static_cast<char>(stops[2])), s3 = _mm_set1_epi8(static_cast<char>(stops[3]));
    const auto hits = [&](std::size_t at) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, s0), _mm_cmpeq_epi8(v, s1)),
                                         _mm_or_si128(_mm_cmpeq_epi8(v, s2), _mm_cmpeq_epi8(v, s3)));
        return static_cast<std::uint32_t>(_mm_movemask_epi8(hit));
    };
    for (; k + 32 <= n; k += 32)
        if (const std::uint32_t m = hits(k) | hits(k + 16) << 16; m != 0)
            return k + static_cast<std::size_t>(std::countr_zero(m));
#endif
    for (; k + 8 <= n; k += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + k, 8);
        w = std::endian::native == std::endian::little ? w : std::byteswap(w);
        const std::uint64_t hit = zero_bytes(w ^ stops[0] * ONES) | zero_bytes(w ^ stops[1] * ONES) |
                                  zero_bytes(w ^ stops[2] * ONES) | zero_bytes(w ^ stops[3] * ONES);
        if (hit != 0) return k + static_cast<std::size_t>(std::countr_zero(hit)) / 8;
    }
    while (k < n && p[k] != stops[0] && p[k] != stops[1] && p[k] != stops[2] && p[k] != stops[3]) ++k;
    return k;
}

// The block and the paragraph and character styles the whole text is written in.
void open_text_style(Converter& cv) {
    doc::builder::Builder& b = cv.builder;
    const PlainTextOptions& options = cv.plain_text;
    doc::builder::push_block(b, 0);
    doc::builder::ParagraphStyle paragraph{};
    doc::builder::CharacterStyle character{};
    if (options.preformatted) paragraph.flags = doc::builder::paragraph_flag::PRE;
    if (options.sized_characters) {
        character.flags = doc::builder::character_flag::MONOSPACE;  // byte 1 = 0x10
        character.size = cv.plain_text_value;
    }
    namespace ff = doc::builder::frame_flag;
    doc::builder::push_style(b, options.preformatted ? ff::BLOCK | ff::PRE : ff::BLOCK, &paragraph, &character);
}

// The walk over the text's units: what is staged, the column and the line
// break held back in paragraph mode. Each step answers false once an
// encoding failed, which ends the walk. The per-unit steps are forced inline
// so the walk's state stays in registers across the loop.
template <class Unit>
struct TextWalk {
    TextWalk(doc::builder::Builder& builder, const PlainTextOptions& options, std::uint32_t tab_width)
        : b(builder),
          stage(builder),
          w(tab_width),
          normalise(options.normalise_line_ends),
          paragraphs(options.paragraphs),
          // The bytes a verbatim run stops at: NUL and TAB always; outside
          // paragraph mode a line end is put as it is (but a CR that
          // normalising turns into LF) and only sets the column back to 0.
          stops(paragraphs  ? std::array<std::uint8_t, 4>{0, TAB, LF, CR}
                : normalise ? std::array<std::uint8_t, 4>{0, TAB, CR, CR}
                            : std::array<std::uint8_t, 4>{0, TAB, TAB, TAB}) {}

    doc::builder::Builder& b;
    Stage<Unit> stage;
    const std::uint32_t w;
    const bool normalise, paragraphs;
    const std::array<std::uint8_t, 4> stops;
    std::uint32_t column = 0;
    Pending pending = Pending::None;
    bool blank_run = false;

    // The pending break as written: a lone CR or LF as itself, a pair as CR LF.
    std::uint32_t pending_size() const { return pending == Pending::Pair ? 2u : 1u; }
    void put_pending() {
        if (pending == Pending::Pair) {
            stage.put(CR);
            stage.put(LF);
        } else {
            stage.put(pending == Pending::Cr ? CR : LF);
        }
        pending = Pending::None;
    }
    bool breaks_line(std::uint8_t c) const { return c == LF || (c == CR && !normalise); }

    // A run of bytes none of which is a stop, with no break waiting: each is
    // put as it is and counts one column, or is a line end put as it is that
    // starts the count again. Straight to the text, past the staging buffer.
    bool copy_run(const Unit* from, std::size_t run) {
        if (!stage.flush()) return false;
        b.text.insert(b.text.end(), from, from + run);
        // The column counts the bytes after the last line end; k: the bytes
        // up to it, 0 for none.
        std::size_t k = paragraphs ? 0 : run;
        while (k > 0 && !breaks_line(from[k - 1])) --k;
        column = k == 0 ? column + static_cast<std::uint32_t>(run) : static_cast<std::uint32_t>(run - k);
        blank_run = false;
        return true;
    }

    // A line end (LF once normalised). Outside paragraph mode, and within a
    // blank line, it is put as it is; otherwise it waits, pairs with the
    // other kind, or, a second break, makes a blank line.
    [[gnu::always_inline]] bool line_break(std::uint32_t ch) {
        if (!paragraphs || blank_run) {
            if (!stage.reserve(1)) return false;
            stage.put(ch);
            column = 0;
            return true;
        }
        if (pending == Pending::None) {
            pending = ch == CR ? Pending::Cr : Pending::Lf;
            return true;
        }
        if (!normalise && ((pending == Pending::Cr && ch == LF) || (pending == Pending::Lf && ch == CR))) {
            pending = Pending::Pair;
            return true;
        }
        // A blank line: the pending break, then the breaks as they come.
        if (!stage.reserve(pending_size() + 1)) return false;
        put_pending();
        stage.put(ch);
        column = 0;
        blank_run = true;
        return true;
    }

    // A tab: the pending break written out first, then spaces up to the next
    // tab stop.
    [[gnu::always_inline]] bool tab() {
        const std::size_t spaces = pending != Pending::None ? w : w - column % w;
        if (!stage.reserve((pending != Pending::None ? pending_size() : 0) + spaces)) return false;
        if (pending != Pending::None) {
            put_pending();
            column = 0;
        }
        const std::uint32_t s = w - column % w;
        for (std::uint32_t k = 0; k < s; ++k) stage.put(SPACE);
        column += s;
        return true;
    }

    // Any other unit (with the low half of a surrogate pair, i moves past it).
    [[gnu::always_inline]] bool character(std::span<const Unit> in, std::size_t& i, std::uint32_t ch) {
        if (pending != Pending::None) {
            // The break folds into a space that does not count as a column.
            if (!stage.reserve(1)) return false;
            stage.put(SPACE);
            pending = Pending::None;
            column = 0;
        }
        if constexpr (sizeof(Unit) == 2) {
            if ((ch & 0xFC00) == 0xD800 && i + 1 < in.size() && (in[i + 1] & 0xFC00) == 0xDC00) {
                if (!stage.reserve(2)) return false;
                stage.put(ch);
                stage.put(in[++i]);
                column += 2;
                return true;
            }
        }
        if (!stage.reserve(1)) return false;
        stage.put(ch);
        column += 1;
        return true;
    }

    // `verbatim`: 8-bit text the document charset takes byte for byte.
    void walk(std::span<const Unit> in, bool verbatim) {
        const std::size_t n = in.size();
        for (std::size_t i = 0; i < n; ++i) {
            if constexpr (sizeof(Unit) == 1) {
                if (verbatim && pending == Pending::None) {
                    const std::size_t run = run_before(in.data() + i, n - i, stops);
                    if (run != 0) {
                        if (!copy_run(in.data() + i, run)) break;
                        i += run;
                        if (i == n) break;
                    }
                }
            }
            std::uint32_t ch = in[i];
            if (ch == 0 || (ch == TAB && w == 0)) continue;
            if (ch == CR || ch == LF) {
                if (normalise) {
                    if (ch == CR && i + 1 < n && in[i + 1] == LF) ++i;
                    ch = LF;
                }
                if (!line_break(ch)) break;
                continue;
            }
            blank_run = false;
            if (!(ch == TAB ? tab() : character(in, i, ch))) break;
        }
    }
};

template <class Unit>
EngineResult<void> write_text(Converter& cv, std::span<const Unit> in, std::size_t expected_bytes) {
    doc::builder::Builder& b = cv.builder;
    reserve_huge(b.text, b.text.size() + expected_bytes);
    // 8-bit text that the document charset takes byte for byte: runs of
    // ordinary bytes go to the text at once, past the staging buffer.
    const bool verbatim = sizeof(Unit) == 1 && (b.document_charset == 0 || b.document_charset == WINDOWS_1252);
    open_text_style(cv);
    TextWalk<Unit> text(b, cv.plain_text, std::min<std::uint32_t>(cv.tab_width, MAX_TAB_WIDTH));
    text.walk(in, verbatim);
    if (!text.stage.error()) text.stage.flush();
    if (text.stage.error()) return std::unexpected(*text.stage.error());
    return close_block(b);
}

}  // namespace

std::span<const std::uint8_t> title_from_url(std::span<const std::uint8_t> url) {
    const std::size_t n = url.size();
    std::size_t start = 0;
    std::optional<std::size_t> dot;
    for (std::size_t i = n; i-- > 1;) {
        const std::uint8_t c = url[i];
        if (c == '.' && !dot) dot = i;
        if (c == '/' || c == '\\') {
            start = i + 1;
            break;
        }
    }
    std::size_t end = n;
    if (dot && n - *dot < 6) end = *dot;
    const std::size_t len = std::min(end - std::min(start, end), TITLE_BYTES);
    return url.subspan(start, len);
}

EngineResult<void> convert_text(Converter& converter, std::span<const std::uint8_t> text) {
    return write_text<std::uint8_t>(converter, text, text.size() + text.size() / 16);
}

EngineResult<void> convert_text(Converter& converter, std::span<const std::uint16_t> text) {
    return write_text<std::uint16_t>(converter, text, text.size() + text.size() / 16);
}

namespace {

// Titles the page from its file name, unless it already has a title.
EngineResult<void> title_from_file_name(doc::builder::Builder& b, doc::builder::ByteView url) {
    if (b.page_state.title != doc::builder::NONE) return {};
    const auto name = title_from_url(url);
    if (name.empty()) return {};
    std::array<std::uint16_t, TITLE_BYTES> units{};
    std::copy(name.begin(), name.end(), units.begin());
    const std::uint32_t count = static_cast<std::uint32_t>(name.size());
    if (!doc::builder::set_title(b, std::span(units.data(), name.size()), count))
        return std::unexpected(TITLE_NOT_STORED);
    return {};
}

}  // namespace

namespace {

// The 16-bit path: the page opened in the charset the document stores the
// text in (UTF-8 for one it cannot store), titled when asked, and the units
// written. `source_bytes`: about what the text takes in the document.
EngineResult<void> write_units(Converter& cv, const std::vector<std::uint16_t>& units, doc::builder::ByteView url,
                               text::CharsetId read_in, bool titled, std::size_t source_bytes) {
    doc::builder::Builder& b = cv.builder;
    const std::uint32_t stored = text::stored_charset(read_in);
    if (auto s = begin_page_status(doc::builder::begin_page(b, url, url, stored)); !s) return s;
    if (titled)
        if (auto s = title_from_file_name(b, url); !s) return s;
    auto s = write_text<std::uint16_t>(cv, std::span<const std::uint16_t>(units), source_bytes + source_bytes / 16);
    if (!s) return s;
    cv.page_charset = stored;
    return {};
}

}  // namespace

namespace {

// convert_plain_page, with the charset the bytes show when it is already
// known (`shown`: what text::text_charset answers for them).
EngineResult<void> plain_page_in(Converter& converter, std::span<const std::uint8_t> bytes, const QueuedPage& page,
                                 std::uint32_t charset, const text::TextCharset* shown) {
    doc::builder::Builder& b = converter.builder;
    const doc::builder::ByteView url(page.url);
    if (doc::builder::url_scheme(url) != doc::builder::scheme::FILE)
        return std::unexpected(EngineError(NOT_A_FILE_URL));
    b.referrer = page.index;
    converter.page_charset = 0;

    // A byte-order mark decides the charset, over one given. A text of no
    // charset is read in the one its bytes show, and keeps its title, as an
    // 8-bit text does; in a charset given it is not titled.
    std::optional<EngineResult<std::vector<std::uint16_t>>> units;
    text::CharsetId read_in = charset;
    std::size_t mark_length = 0;
    if (const auto mark = text::byte_order_mark(bytes)) {
        mark_length = mark->length;
        text::TextCharset chosen;
        chosen.how = text::CharsetChoice::Mark;
        chosen.charset = read_in = mark->charset;
        chosen.mark_length = mark->length;
        units = text::decode_text(chosen, bytes);
    } else if (charset != 0) {
        if (!bytes.empty()) units = text::decode_to_utf16(charset, bytes);
    } else {
        const text::TextCharset chosen = shown ? *shown : text::text_charset(bytes);
        b.warnings.add_note(text::describe_choice(chosen));
        if (chosen.how != text::CharsetChoice::Ascii && chosen.how != text::CharsetChoice::Fallback) {
            read_in = chosen.charset;
            units = text::decode_text(chosen, bytes);
        }
    }
    if (units) {
        if (!*units) return std::unexpected(units->error());
        if (!(*units)->empty()) return write_units(converter, **units, url, read_in, charset == 0, bytes.size());
    }

    if (auto s = begin_page_status(doc::builder::begin_page(b, url, url, 0)); !s) return s;
    if (auto s = title_from_file_name(b, url); !s) return s;
    return convert_text(converter, bytes.subspan(mark_length));
}

}  // namespace

EngineResult<void> convert_plain_page(Converter& converter, std::span<const std::uint8_t> bytes, const QueuedPage& page,
                                      std::uint32_t charset) {
    return plain_page_in(converter, bytes, page, charset, nullptr);
}

EngineResult<void> convert_undeclared_page(Converter& converter, std::span<const std::uint8_t> bytes,
                                           const QueuedPage& page) {
    // Behind a byte-order mark the mark decides; only the title depends
    // on whether the bytes are UTF-8.
    if (text::byte_order_mark(bytes))
        return plain_page_in(converter, bytes, page, is_utf8_not_ascii(bytes) ? UTF_8 : 0, nullptr);
    // Without one, the charset the bytes show says it too: UTF-8 exactly
    // when they are UTF-8 that is not all ASCII. A text of tens of
    // megabytes is then looked at once rather than twice.
    const text::TextCharset shown = text::text_charset(bytes);
    if (shown.how == text::CharsetChoice::Utf8) return plain_page_in(converter, bytes, page, UTF_8, nullptr);
    return plain_page_in(converter, bytes, page, 0, &shown);
}

}  // namespace folivex::convert::walk::plain
