// The HTML tokenizer.
//
// The input is read once, front to back. Going back only happens to the
// position right after a '<' or an '&' when a look-ahead fails, and every
// look-ahead is bounded or remembered, so a pass costs time linear in the
// input:
// - an unterminated comment falls back to its first '>'; the scan that
//   failed to find a terminator remembers where it started, so the next
//   unterminated comment does not scan the same bytes again;
// - a probe for an end tag in raw or title content stops after the name
//   when the name is not the element's, so an unclosed quote after a
//   foreign name never makes the probe read to the end of the input.
//
// Index of this file:
// [SECTION] Text flushing
// [SECTION] Text runs
// [SECTION] Comments and declarations
// [SECTION] Tags and attributes
// [SECTION] Raw and title content
// [SECTION] Main loop
#include "engine/html/tokenizer.hpp"

#include <algorithm>
#include <array>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/html/references.hpp"
#include "engine/html/tree.hpp"
#include "platform/base/ascii.hpp"
#include "platform/base/utf8.hpp"

namespace folivex::html {

using engine::EngineError;
using engine::EngineResult;

namespace {

constexpr bool is_space(std::int32_t c) { return c >= 0 && ascii::is_html_space(static_cast<std::uint32_t>(c)); }
constexpr bool is_ascii_letter(std::int32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Bytes of character data that stand for themselves stop at '<', '&', a
// carriage return (which next_unit folds), a NUL, and in UTF-8 at the first
// byte of a longer sequence. The scan answers the first such position in
// [p, end), sixteen bytes at a time: most of a page is plain text.
inline bool stops_text(std::uint8_t b, bool ascii_only) {
    return b == '<' || b == '&' || b == '\r' || b == 0 || (ascii_only && b >= 0x80);
}

std::uint64_t plain_text_end(const std::uint8_t* units, std::uint64_t p, std::uint64_t end, bool ascii_only) {
#if defined(__SSE2__)
    const __m128i lt = _mm_set1_epi8('<'), amp = _mm_set1_epi8('&'), cr = _mm_set1_epi8('\r'),
                  zero = _mm_setzero_si128();
    const int high = ascii_only ? 0xFFFF : 0;
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + p));
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, amp)),
                                         _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, zero)));
        const int mask = _mm_movemask_epi8(hit) | (_mm_movemask_epi8(v) & high);
        if (mask != 0) return p + static_cast<std::uint64_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        p += 16;
    }
#endif
    while (p < end && !stops_text(units[p], ascii_only)) ++p;
    return p;
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Text flushing
//-----------------------------------------------------------------------------

namespace {

std::uint32_t text_parent(const HtmlDocument& doc) {
    if (doc.special_active) return doc.special_target;
    return doc.foreign_hidden_from != NONE ? NONE : doc.insert_parent;
}

// flush_text8 in line, for the tokenizer's own runs of text: one a tag.
[[gnu::always_inline]] inline void add_text8(HtmlDocument& doc, std::span<const std::uint8_t> chars) {
    if (doc.text_node != NONE && doc.nodes[doc.text_node].kind == NodeKind::Text8) {
        append_text(doc, doc.text_node, chars);
        return;
    }
    doc.text_node = append_text8_node(doc, text_parent(doc), chars);
    doc.text_is_wide = 0;
}

}  // namespace

void flush_text8(HtmlDocument& doc, std::span<const std::uint8_t> chars) { add_text8(doc, chars); }

void flush_text32(HtmlDocument& doc, std::span<const std::uint32_t> chars) {
    if (doc.text_node != NONE && doc.nodes[doc.text_node].kind == NodeKind::Text32) {
        append_text(doc, doc.text_node, chars);
        return;
    }
    doc.text_node = append_text32_node(doc, text_parent(doc), chars);
    doc.text_is_wide = 1;
}

namespace {

// Collects characters of a text run or of raw content into the two buffers,
// switching between them as the characters cross 256.
struct TextCollector {
    HtmlTokenizer& t;
    HtmlDocument& doc;
    bool in_values = false;

    void flush_bytes() {
        flush_text8(doc, std::span(t.bytes.data(), t.byte_count));
        t.byte_count = 0;
    }
    void flush_values() {
        flush_text32(doc, std::span(t.values.data(), t.value_count));
        t.value_count = 0;
    }
    void add(std::uint32_t c) {
        if (c < 256) {
            if (in_values) {
                flush_values();
                in_values = false;
            }
            t.bytes[t.byte_count++] = static_cast<std::uint8_t>(c);
            if (t.byte_count == t.bytes.size()) flush_bytes();
        } else {
            if (!in_values) {
                flush_bytes();
                in_values = true;
            }
            t.values[t.value_count++] = c;
            if (t.value_count == t.values.size()) flush_values();
        }
    }
    // Flushes the buffer in use (the bytes even when there are none).
    void flush() {
        if (in_values) {
            flush_values();
        } else {
            flush_bytes();
        }
    }
};

//-----------------------------------------------------------------------------
// [SECTION] Text runs
//-----------------------------------------------------------------------------

// The bytes below this stand for themselves in text: any byte, or in UTF-8
// an ASCII one (none in 16-bit units).
constexpr std::uint32_t plain_limit(UnitForm form) {
    return form == UnitForm::Bytes ? 0x100 : form == UnitForm::Utf8 ? 0x80 : 0;
}

// One run of text starting with `first`; `literal` takes a first '<' as text.
void char_data(HtmlTokenizer& t, HtmlDocument& doc, std::int32_t first, bool literal) {
    TextCollector col{t, doc};
    std::int32_t c = first;
    if (literal) {
        col.add(static_cast<std::uint32_t>(c));
        c = next_unit(t);
    }
    const std::uint32_t plain_below = plain_limit(t.form);
    for (;;) {
        // Plain bytes go straight into the buffer.
        if (static_cast<std::uint32_t>(c) < plain_below && !col.in_values && c > 0 && c != '<' && c != '&') {
            const std::uint64_t stop = plain_text_end(t.units, t.pos, t.end, plain_below == 0x80);
            if (t.byte_count == 0 && t.last_start + 1 == t.pos && t.units[t.last_start] == c) {
                // Nothing waits in the buffer and `c` is its own byte: the
                // run, `c` included, goes to the text node from the input.
                add_text8(doc, std::span(t.units + t.last_start, stop - t.last_start));
                t.pos = stop;
                c = next_unit(t);
                continue;
            }
            col.add(static_cast<std::uint32_t>(c));
            while (t.pos < stop) {
                const std::uint64_t n = std::min<std::uint64_t>(stop - t.pos, t.bytes.size() - t.byte_count);
                std::memcpy(t.bytes.data() + t.byte_count, t.units + t.pos, n);
                t.byte_count += static_cast<std::uint32_t>(n);
                t.pos += n;
                if (t.byte_count == t.bytes.size()) col.flush_bytes();
            }
            c = next_unit(t);
            continue;
        }
        if (c < 0) break;
        if (c == '<') {
            unread(t);
            break;
        }
        std::uint32_t v = static_cast<std::uint32_t>(c);
        if (c == '&') v = char_reference(t);
        if (v != 0) col.add(v);
        c = next_unit(t);
    }
    // A line feed right before an end tag stays text, as browsers read it:
    // a line break in preformatted text, white space elsewhere. A run that
    // went to its node from the input leaves nothing to flush.
    if (col.in_values || t.byte_count != 0 || doc.text_node == NONE) col.flush();
    doc.text_node = NONE;
}

//-----------------------------------------------------------------------------
// [SECTION] Comments and declarations
//-----------------------------------------------------------------------------

bool contains_saved_from_url(const std::uint8_t* p, std::uint64_t n) {
    static constexpr std::string_view needle = "saved from url=";
    if (n < needle.size()) return false;
    for (std::uint64_t i = 0; i + needle.size() <= n; ++i) {
        std::size_t k = 0;
        while (k < needle.size()) {
            std::uint8_t b = p[i + k];
            if (b >= 'A' && b <= 'Z') b += 32;
            if (b != static_cast<std::uint8_t>(needle[k])) break;
            ++k;
        }
        if (k == needle.size()) return true;
    }
    return false;
}

// The position of the first '>' at or after `from`, or t.end.
std::uint64_t find_gt(HtmlTokenizer& t, std::uint64_t from) {
    if (from >= t.no_gt_from) return t.end;
    std::uint64_t p = from;
    if (t.form != UnitForm::Utf16) {
        const void* hit = std::memchr(t.units + p, '>', t.end - p);
        p = hit ? static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(hit) - t.units) : t.end;
    } else {
        while (p < t.end && t.unit_at(p) != '>') p += 2;
    }
    if (p >= t.end) t.no_gt_from = std::min(t.no_gt_from, from);
    return p;
}

// Finds the comment's terminator: the first '>' after two or more '-'
// that lie inside the body. Answers the body end (the start of the dashes)
// and the position after the '>', or false; `first_gt` gets the first '>'
// passed over.
bool find_terminator(HtmlTokenizer& t, std::uint64_t body, std::uint64_t& body_end, std::uint64_t& after,
                     std::uint64_t& first_gt) {
    if (body >= t.no_terminator_from) return false;
    const std::uint32_t w = t.unit_size();
    std::uint64_t p = body;
    for (;;) {
        p = find_gt(t, p);
        if (p >= t.end) break;
        first_gt = std::min(first_gt, p);
        if (p >= body + 2 * w && t.unit_at(p - w) == '-' && t.unit_at(p - 2 * w) == '-') {
            std::uint64_t s = p - 2 * w;
            while (s >= body + w && t.unit_at(s - w) == '-') s -= w;
            body_end = s;
            after = p + w;
            return true;
        }
        p += w;
    }
    t.no_terminator_from = body;
    return false;
}

EngineResult<void> comment_or_declaration(HtmlTokenizer& t, HtmlDocument& doc) {
    const std::uint64_t start = t.pos;
    const std::int32_t a = next_unit(t);
    const std::int32_t b = a == '-' ? next_unit(t) : -1;
    doc.text_node = NONE;
    if (a != '-' || b != '-') {
        const std::uint64_t gt = find_gt(t, start);
        t.pos = gt < t.end ? gt + t.unit_size() : t.end;
        return {};
    }
    const std::uint64_t body = t.pos;
    std::uint64_t body_end = t.end, after = t.end, first_gt = UINT64_MAX;
    if (!find_terminator(t, body, body_end, after, first_gt)) {
        const std::uint64_t gt = first_gt != UINT64_MAX ? first_gt : find_gt(t, body);
        if (gt < t.end) {
            body_end = gt;
            after = gt + t.unit_size();
        }
    }
    // Only the first slice of 512 units is examined for the marker of a page
    // saved by a browser; a page read as 16-bit units, or as the UTF-8 that
    // stands for them, is not.
    doc.comment_scan = 1;
    const std::uint64_t slice = std::min<std::uint64_t>(body_end - body, 512ull * t.unit_size());
    const bool saved = !t.wide() && slice >= 15 && contains_saved_from_url(t.units + body, slice);
    doc.comment_scan = 0;
    if (saved) doc.saved_from_url = true;
    t.pos = after;
    return {};
}

//-----------------------------------------------------------------------------
// [SECTION] Tags and attributes
//-----------------------------------------------------------------------------

enum class Mode { Normal, Probe };

struct TagOutcome {
    bool end_tag = false;
    bool self_closing = false;
    bool closed_by_gt = false;
    bool foreign = false;        // taken as markup of foreign content
    std::int32_t name_end = -1;  // the character that ended the name
};

void skip_to_gt(HtmlTokenizer& t, TagOutcome& out) {
    const std::uint64_t gt = find_gt(t, t.pos);
    if (gt < t.end) {
        t.pos = gt + t.unit_size();
        out.closed_by_gt = true;
    } else {
        t.pos = t.end;
    }
}

// Appends a character to a name buffer of 128 bytes (16-bit units above
// 0x7F are kept as UTF-8).
void add_name_char(std::array<std::uint8_t, 128>& buf, std::uint32_t& len, std::uint32_t c, bool wide) {
    if (!wide || c < 0x80) {
        if (len < buf.size()) buf[len++] = static_cast<std::uint8_t>(c);
        return;
    }
    char tmp[4];
    const char* end = utf8::put(tmp, c);
    for (const char* k = tmp; k < end && len < buf.size(); ++k) buf[len++] = static_cast<std::uint8_t>(*k);
}

// Copies the ASCII bytes of a name that need no look at the characters
// themselves (no space or control, no '/', '=', '>', nothing past 0x7F)
// straight from the input; the caller's loop reads the rest one by one.
constexpr auto PLAIN_NAME_BYTES = [] {
    std::array<bool, 256> plain{};
    for (std::size_t b = 0; b < plain.size(); ++b) plain[b] = b > ' ' && b < 0x80 && b != '/' && b != '=' && b != '>';
    return plain;
}();

void copy_plain_name(HtmlTokenizer& t, std::array<std::uint8_t, 128>& buf, std::uint32_t& len) {
    if (t.form == UnitForm::Utf16) return;
    std::uint64_t p = t.pos;
    for (; p < t.end; ++p) {
        const std::uint8_t b = t.units[p];
        if (!PLAIN_NAME_BYTES[b]) break;
        if (len < buf.size()) buf[len++] = b;
    }
    t.pos = p;
}

// A name table's answer for a name at the start of a buffer of at least 16
// readable bytes, through the pass's memo.
template <std::uint32_t (*Lookup)(const std::uint8_t*, std::size_t)>
[[gnu::always_inline]] inline std::uint32_t remembered(NameMemo& memo, const std::uint8_t* name, std::uint32_t length) {
    if (length == 0 || length > 8) return Lookup(name, length);
    std::uint64_t word;
    std::memcpy(&word, name, 8);
    if (length < 8) word &= (std::uint64_t{1} << (8 * length)) - 1;
    NameMemo::Entry& e = memo.entries[(word * 0x9E3779B97F4A7C15ull) >> 61];
    if (e.length != length || e.word != word) e = {word, length, Lookup(name, length)};
    return e.id;
}

[[gnu::always_inline]] inline TagId tag_named(HtmlTokenizer& t) {
    return remembered<static_cast<TagId (*)(const std::uint8_t*, std::size_t)>(lookup_tag)>(
        t.tag_memo, t.tag_name.data(), t.tag_name_length);
}
[[gnu::always_inline]] inline AttrId attribute_named(HtmlTokenizer& t) {
    return remembered<static_cast<AttrId (*)(const std::uint8_t*, std::size_t)>(lookup_attr)>(
        t.attr_memo, t.attr_name.data(), t.attr_name_length);
}

std::string_view name_view(const std::array<std::uint8_t, 128>& buf, std::uint32_t len) {
    return {reinterpret_cast<const char*>(buf.data()), len};
}

// Appends a character value to an attribute value as UTF-8; values up to
// 0x1FFFFF take at most four bytes.
void append_utf8(std::vector<std::uint8_t>& out, std::uint32_t c) {
    char tmp[4];
    const char* end = utf8::put(tmp, c);
    out.insert(out.end(), static_cast<const char*>(tmp), end);
}

// The bytes that end a run of a value's plain bytes: NUL, non-ASCII, '&',
// line breaks, and the value's own end (its quote; white space or '>' when
// unquoted). One row per kind of value, so the run is one lookup a byte.
constexpr std::size_t DOUBLE_QUOTED = 0, SINGLE_QUOTED = 1, UNQUOTED = 2;
constexpr auto VALUE_RUN_STOPS = [] {
    std::array<std::array<bool, 256>, 3> stops{};
    for (std::size_t kind = 0; kind < 3; ++kind)
        for (std::int32_t b = 0; b < 256; ++b)
            stops[kind][static_cast<std::size_t>(b)] = b == 0 || b >= 0x80 || b == '&' || b == '\r' || b == '\n' ||
                                                       (kind == DOUBLE_QUOTED   ? b == '"'
                                                        : kind == SINGLE_QUOTED ? b == '\''
                                                                                : is_space(b) || b == '>');
    return stops;
}();

// Passes over a quoted value's plain bytes 16 at a step (a link's address,
// mostly) up to its first stop ('&', NUL, a line break, a byte past ASCII or
// the quote); in the last 15 bytes of the input it stops short, and the
// caller's table finds the stop from there.
std::uint64_t quoted_run_stop(const std::uint8_t* units, std::uint64_t p, std::uint64_t end, std::uint8_t quote) {
#if defined(__SSE2__)
    const __m128i q = _mm_set1_epi8(static_cast<char>(quote)), amp = _mm_set1_epi8('&'), cr = _mm_set1_epi8('\r'),
                  lf = _mm_set1_epi8('\n'), zero = _mm_setzero_si128();
    for (; p + 16 <= end; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + p));
        const __m128i hit = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(v, q), _mm_cmpeq_epi8(v, amp)),
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)), _mm_cmpeq_epi8(v, zero)));
        // The sign bit of each byte: a stop, or a non-ASCII byte (a stop
        // too); the first is where the run ends.
        const int mask = _mm_movemask_epi8(_mm_or_si128(hit, v));
        if (mask != 0) return p + static_cast<std::uint64_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
#else
    (void)units;
    (void)end;
    (void)quote;
#endif
    return p;
}

// Reads an attribute value after '=' and its white space; `c` is its first
// character. Stores it when `store`. Answers the character that ended an
// unquoted value ('>' or -1 to be examined), or 0 after a quoted value.
EngineResult<std::int32_t> read_value(HtmlTokenizer& t, HtmlDocument& doc, std::int32_t c, bool store,
                                      std::vector<std::uint8_t>& scratch) {
    const bool quoted = c == '"' || c == '\'';
    const std::int32_t quote = quoted ? c : -2;
    scratch.clear();
    std::int32_t ended = 0;
    if (quoted) c = next_unit(t);
    // ASCII bytes other than the value's end, '&', NUL and line breaks are
    // stored as they are: they are copied in runs.
    const bool bytewise = t.form != UnitForm::Utf16;
    for (;; c = next_unit(t)) {
        if (bytewise && c > 0 && c < 0x80 && c != '&' && c != quote && c != 10 &&
            (quoted || (!is_space(c) && c != '>'))) {
            const auto& stops = VALUE_RUN_STOPS[quote == '"' ? DOUBLE_QUOTED : quoted ? SINGLE_QUOTED : UNQUOTED];
            std::uint64_t p = t.pos;
            if (quoted) p = quoted_run_stop(t.units, p, t.end, static_cast<std::uint8_t>(quote));
            while (p < t.end && !stops[t.units[p]]) ++p;
            if (store && scratch.empty() && t.last_start + 1 == t.pos &&
                t.units[t.last_start] == static_cast<std::uint8_t>(c)) {
                // Everything before the run is in the pool already: the run,
                // `c` included when it is its own byte (not a NUL read as
                // '?'), goes there from the input without a stop in the
                // scratch buffer.
                append_attribute_value(doc, doc.last_element, doc.attr_index,
                                       std::span(t.units + t.pos - 1, p - t.pos + 1));
            } else if (store) {
                scratch.push_back(static_cast<std::uint8_t>(c));
                scratch.insert(scratch.end(), t.units + t.pos, t.units + p);
            }
            t.pos = p;
            if (store && scratch.size() >= 4096) {
                append_attribute_value(doc, doc.last_element, doc.attr_index, scratch);
                scratch.clear();
            }
            continue;
        }
        if (c < 0) {
            ended = -1;
            break;
        }
        if (quoted ? c == quote : (is_space(c) || c == '>')) {
            if (!quoted) ended = is_space(c) ? ' ' : '>';
            break;
        }
        std::uint32_t v = static_cast<std::uint32_t>(c);
        if (c == '&') v = char_reference(t);
        if (!store || v == 0 || v == 10 || v == 13) continue;
        // No character lies past U+10FFFF; a stored value keeps to four
        // UTF-8 bytes, so a reference past what they can hold is replaced.
        if (v > 0x1FFFFF) v = 0xFFFD;
        append_utf8(scratch, v);
        if (scratch.size() >= 4096) {
            append_attribute_value(doc, doc.last_element, doc.attr_index, scratch);
            scratch.clear();
        }
    }
    if (store && !scratch.empty()) append_attribute_value(doc, doc.last_element, doc.attr_index, scratch);
    return ended;
}

// The tag's name after '<' (its first character `first`, none for an end
// tag); answers the character after the name.
std::int32_t read_tag_name(HtmlTokenizer& t, std::int32_t first, bool end_tag) {
    t.tag_name_length = 0;
    if (!end_tag) add_name_char(t.tag_name, t.tag_name_length, static_cast<std::uint32_t>(first), t.wide());
    std::int32_t c;
    for (;;) {
        copy_plain_name(t, t.tag_name, t.tag_name_length);
        c = next_unit(t);
        if (c < 0 || is_space(c) || c == '/' || c == '>') break;
        add_name_char(t.tag_name, t.tag_name_length, static_cast<std::uint32_t>(c), t.wide());
    }
    return c;
}

// An attribute's name from its first character `c`; answers the character after it.
std::int32_t read_attribute_name(HtmlTokenizer& t, std::int32_t c) {
    t.attr_name_length = 0;
    add_name_char(t.attr_name, t.attr_name_length, static_cast<std::uint32_t>(c), t.wide());
    for (;;) {
        copy_plain_name(t, t.attr_name, t.attr_name_length);
        c = next_unit(t);
        if (c < 0 || is_space(c) || c == '/' || c == '>' || c == '=') break;
        add_name_char(t.attr_name, t.attr_name_length, static_cast<std::uint32_t>(c), t.wide());
    }
    return c;
}

// A start tag's attribute goes to the element it opened, with `value` when
// the value is known whole; answers whether its value is to be stored.
[[gnu::always_inline]] inline bool add_tag_attribute(HtmlTokenizer& t, HtmlDocument& doc, std::string_view attr_name,
                                                     bool end_tag, bool foreign,
                                                     std::span<const std::uint8_t> value = {}) {
    if (t.attr_id == attr::ID) doc.flags |= HAS_ID;
    if (end_tag) return false;
    if (doc.last_tag == 0) {
        // A tag that makes no element (a form, a label, a name of no
        // vocabulary we know) still marks a place a link may lead to: its
        // first id goes to an element of no name made in its place, which
        // holds nothing and shows nothing. Not for what is never page
        // content: script-like text and the inside of foreign content.
        if (t.attr_id != attr::ID || doc.last_element != NONE || foreign || doc.special_active ||
            doc.insert_parent == NONE)
            return false;
        doc.last_element = append_element(doc, doc.insert_parent, 0);
        ++doc.container_counts[BODY];
    } else if (doc.last_element == NONE) {
        return false;
    }
    doc.attr_id = t.attr_id;
    doc.attr_index =
        add_attribute(doc, doc.last_element, t.attr_id, t.attr_id == 0 ? attr_name : std::string_view{}, value);
    return doc.attr_index != NONE;
}

// After the tag: a line feed right after a start tag is dropped outside
// preformatted text, and in normal mode the element is ended or its start finished.
[[gnu::always_inline]] inline void finish_tag(HtmlTokenizer& t, HtmlDocument& doc, bool normal, const TagOutcome& out) {
    if (out.closed_by_gt && !out.end_tag && t.pre_depth == 0) {
        const std::uint64_t save = t.pos;
        if (next_unit(t) != 10) t.pos = save;
    }
    if (t.tag_id == tag::PRE && !out.self_closing) t.pre_depth += out.end_tag ? -1 : 1;
    if (!normal) return;
    if (out.end_tag) {
        // Outside foreign content, which most pages never enter, the end tag
        // goes straight to the tree.
        if (doc.foreign_root == NONE || !foreign_end_tag(doc, t.tag_id, name_view(t.tag_name, t.tag_name_length)))
            end_tag(doc, t.tag_id);
        t.tag_id = 0;
        return;
    }
    if (out.foreign) {
        // In foreign content "/>" closes any element, and none holds raw text.
        if (out.self_closing) foreign_self_closed(doc);
        doc.last_tag = 0;
        doc.last_element = NONE;
        t.tag_id = 0;
        return;
    }
    finish_start_tag(doc);
    doc.last_element = NONE;
    // HTML lets no element whose content is not markup close itself: after
    // <script src="x"/> the content still runs to </script>.
    if (out.self_closing && !is_raw_content_tag(t.tag_id) && !is_title_content_tag(t.tag_id)) {
        end_tag(doc, t.tag_id);
        t.tag_id = 0;
    }
}

// A start tag's element is opened: in foreign content by its handler,
// elsewhere by the tree; the tag's attributes go to it after.
[[gnu::always_inline]] inline EngineResult<void> open_start_tag(HtmlTokenizer& t, HtmlDocument& doc, TagOutcome& out) {
    doc.last_tag = 0;
    doc.last_element = NONE;
    out.foreign =
        doc.foreign_root != NONE && foreign_start_tag(doc, t.tag_id, name_view(t.tag_name, t.tag_name_length));
    if (out.foreign) return {};
    return start_tag_action(doc, t.tag_id);
}

// Reads a tag after '<' whose first character is `first` ('/' for an end
// tag). In probe mode, `probe_tag` is the element whose end tag is looked
// for: a probe whose name is another stops right after that name.
EngineResult<TagOutcome> read_tag(HtmlTokenizer& t, HtmlDocument& doc, Mode mode, std::int32_t first,
                                  TagId probe_tag = 0) {
    TagOutcome out;
    out.end_tag = first == '/';
    std::int32_t c = read_tag_name(t, first, out.end_tag);
    out.name_end = c;
    t.tag_id = tag_named(t);
    const bool normal = mode == Mode::Normal;
    if (!normal && t.tag_id != probe_tag) return out;
    if (normal && !out.end_tag) {
        if (auto r = open_start_tag(t, doc, out); !r) return std::unexpected(r.error());
    }

    std::vector<std::uint8_t>& scratch = t.value_bytes;
    // Attributes: `c` is the character to examine.
    for (;;) {
        while (is_space(c)) c = next_unit(t);
        if (c < 0) break;
        if (c == '>') {
            out.closed_by_gt = true;
            break;
        }
        if (c == '/') {
            out.self_closing = true;
            skip_to_gt(t, out);
            break;
        }
        c = read_attribute_name(t, c);
        const std::string_view attr_name = name_view(t.attr_name, t.attr_name_length);
        t.attr_id = attribute_named(t);
        const bool store = normal && add_tag_attribute(t, doc, attr_name, out.end_tag, out.foreign);
        while (is_space(c)) c = next_unit(t);
        if (c == '=') {
            c = next_unit(t);
            while (is_space(c)) c = next_unit(t);
            if (c >= 0 && c != '>') {
                auto ended = read_value(t, doc, c, store, scratch);
                if (!ended) return std::unexpected(ended.error());
                c = *ended == 0 ? next_unit(t) : *ended;
            }
        }
        t.attr_id = 0;
        doc.attr_id = 0;
        doc.attr_index = NONE;
    }

    finish_tag(t, doc, normal, out);
    return out;
}

// The commonest tags, read from a pointer with the tag's position kept in a
// local: a start tag whose name is lower-case letters and digits, whose
// attributes are names with values in quotes that hold no reference, line
// break, NUL or byte past ASCII, closed by '>' or "/>"; and an end tag of
// such a name closed at once. The whole tag is checked before anything of
// it is acted on; a tag of any other shape, or one the input ends inside,
// is left to read_tag with nothing read. For the shapes taken, the actions
// are read_tag's own in its order, so the tree is the same by construction.
constexpr auto PLAIN_TAG_BYTES = [] {
    std::array<bool, 256> plain{};
    for (std::size_t b = 'a'; b <= 'z'; ++b) plain[b] = true;
    for (std::size_t b = '0'; b <= '9'; ++b) plain[b] = true;
    return plain;
}();
constexpr auto PLAIN_ATTRIBUTE_BYTES = [] {
    std::array<bool, 256> plain{};
    for (std::size_t b = 0; b < plain.size(); ++b)
        plain[b] = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' || b == '_' ||
                   b == ':' || b == '.';
    return plain;
}();
constexpr bool is_tag_space(std::uint8_t b) { return b == ' ' || b == '\n' || b == '\t' || b == '\f'; }

// Names past these lengths are left to read_tag (a tag name the table
// cannot hold is no known tag; an attribute name fills the name buffer).
// The name table reads 16 bytes, a name's and any after it.
constexpr std::size_t MAX_PLAIN_TAG_NAME = 16, MAX_PLAIN_ATTRIBUTE_NAME = 64, MAX_PLAIN_ATTRIBUTES = 8;

// Left uninitialised: a tag writes only the entries it fills.
struct PlainAttribute {
    std::uint64_t name, value;
    std::uint32_t name_length, value_length;
    // Its number when the written names knew it (an entry may be replaced
    // before the attribute is acted on, so the number is kept, not the entry).
    std::uint32_t known_id;
    bool known;
};

// Reads a tag whose '<' and first character (`first`, the unit before
// t.pos) are read; answers false, having read nothing more, when the tag is
// not of a plain shape. Bytes and UTF-8 only.
EngineResult<bool> read_plain_tag(HtmlTokenizer& t, HtmlDocument& doc, std::int32_t first, TagOutcome& out) {
    const std::uint8_t* const u = t.units;
    const std::uint64_t end = t.end;
    std::uint64_t p = t.pos;
    const bool is_end = first == '/';
    const std::uint64_t name = is_end ? p : p - 1;
    if (is_end && (p == end || u[p] < 'a' || u[p] > 'z')) return false;
    WrittenNames& written = is_end ? t.end_names : t.start_names;
    const WrittenNames::Entry* known = name + 8 <= end ? written.find(u + name) : nullptr;
    if (known) {
        p = name + known->length;
    } else {
        while (p < end && PLAIN_TAG_BYTES[u[p]]) ++p;
    }
    const std::uint64_t name_length = p - name;
    if (p == end || name_length > MAX_PLAIN_TAG_NAME) return false;
    const std::uint8_t name_end = u[p];

    PlainAttribute attributes[MAX_PLAIN_ATTRIBUTES];
    std::size_t count = 0;
    if (is_end) {
        if (name_end != '>') return false;
        ++p;
    } else {
        if (!is_tag_space(name_end) && name_end != '>' && name_end != '/') return false;
        for (;;) {
            while (p < end && is_tag_space(u[p])) ++p;
            if (p == end) return false;
            if (u[p] == '>') {
                ++p;
                break;
            }
            if (u[p] == '/') {
                if (p + 1 == end || u[p + 1] != '>') return false;
                out.self_closing = true;
                p += 2;
                break;
            }
            if (count == MAX_PLAIN_ATTRIBUTES) return false;
            PlainAttribute& a = attributes[count++];
            a.name = p;
            const WrittenNames::Entry* const written_name = p + 8 <= end ? t.attribute_names.find(u + p) : nullptr;
            a.known = written_name != nullptr;
            if (a.known) {
                a.known_id = written_name->id;
                p += written_name->length;
            } else {
                while (p < end && PLAIN_ATTRIBUTE_BYTES[u[p]]) ++p;
            }
            a.name_length = static_cast<std::uint32_t>(p - a.name);
            if (a.name_length == 0 || a.name_length > MAX_PLAIN_ATTRIBUTE_NAME || p + 1 >= end || u[p] != '=' ||
                (u[p + 1] != '"' && u[p + 1] != '\''))
                return false;
            const std::uint8_t quote = u[p + 1];
            p += 2;
            a.value = p;
            p = quoted_run_stop(u, p, end, quote);
            const auto& stops = VALUE_RUN_STOPS[quote == '"' ? DOUBLE_QUOTED : SINGLE_QUOTED];
            while (p < end && !stops[u[p]]) ++p;
            if (p == end || u[p] != quote) return false;
            a.value_length = static_cast<std::uint32_t>(p - a.value);
            ++p;
        }
    }

    t.pos = p;
    t.tag_name_length = static_cast<std::uint32_t>(name_length);
    if (name + MAX_PLAIN_TAG_NAME <= end) {
        std::memcpy(t.tag_name.data(), u + name, MAX_PLAIN_TAG_NAME);
    } else {
        std::memcpy(t.tag_name.data(), u + name, name_length);
    }
    if (known) {
        t.tag_id = known->id;
    } else {
        t.tag_id = tag_named(t);
        if (name + 8 <= end) written.keep(u + name, t.tag_name_length, t.tag_id);
    }
    out.end_tag = is_end;
    out.closed_by_gt = true;
    out.name_end = name_end;
    if (!is_end) {
        if (auto r = open_start_tag(t, doc, out); !r) return std::unexpected(r.error());
        for (std::size_t k = 0; k < count; ++k) {
            const PlainAttribute& a = attributes[k];
            t.attr_name_length = a.name_length;
            if (a.name_length <= MAX_PLAIN_TAG_NAME && a.name + MAX_PLAIN_TAG_NAME <= end) {
                std::memcpy(t.attr_name.data(), u + a.name, MAX_PLAIN_TAG_NAME);
            } else {
                std::memcpy(t.attr_name.data(), u + a.name, a.name_length);
            }
            if (a.known) {
                t.attr_id = a.known_id;
            } else {
                t.attr_id = attribute_named(t);
                if (a.name + 8 <= end) t.attribute_names.keep(u + a.name, a.name_length, t.attr_id);
            }
            add_tag_attribute(t, doc, name_view(t.attr_name, t.attr_name_length), false, out.foreign,
                              std::span(u + a.value, a.value_length));
            t.attr_id = 0;
            doc.attr_id = 0;
            doc.attr_index = NONE;
        }
    }
    finish_tag(t, doc, true, out);
    return true;
}

//-----------------------------------------------------------------------------
// [SECTION] Raw and title content
//-----------------------------------------------------------------------------

// The content of a raw or title element, up to its end tag. Title content
// reads references; script, server and style content drop one leading
// comment opener.
EngineResult<void> element_content(HtmlTokenizer& t, HtmlDocument& doc, TagId element, bool title) {
    TextCollector col{t, doc};
    bool opener_allowed = !title && (element == tag::SCRIPT || element == tag::SERVER || element == tag::STYLE);
    for (;;) {
        const std::int32_t c = next_unit(t);
        if (c < 0) break;
        if (c == '<') {
            col.flush();
            const std::uint64_t after_lt = t.pos;
            const std::int32_t c2 = next_unit(t);
            if (c2 < 0) {
                // The input ends at the '<': it is the content's last character.
                col.add('<');
                break;
            }
            if (c2 == '!' && opener_allowed) {
                const std::int32_t d1 = next_unit(t);
                const std::int32_t d2 = d1 == '-' ? next_unit(t) : -1;
                if (d1 == '-' && d2 == '-') {
                    opener_allowed = false;
                    continue;
                }
                t.pos = after_lt;
            } else if (c2 == '/') {
                t.probe = true;
                auto probe = read_tag(t, doc, Mode::Probe, '/', element);
                t.probe = false;
                if (!probe) return std::unexpected(probe.error());
                if (t.tag_id == element) {
                    doc.text_node = NONE;
                    end_tag(doc, element);
                    t.tag_id = 0;
                    return {};
                }
                // A foreign end tag inside the content: only a pre probe
                // leaves a trace, as an end tag of pre.
                if (t.tag_id == tag::PRE && probe->name_end != '/') --t.pre_depth;
                t.pos = after_lt;
            } else {
                t.pos = after_lt;
            }
            opener_allowed = false;
            col.add('<');
            continue;
        }
        std::uint32_t v = static_cast<std::uint32_t>(c);
        if (title && c == '&') v = char_reference(t);
        if (v != 0) col.add(v);
    }
    col.flush();
    doc.text_node = NONE;
    return {};
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Main loop
//-----------------------------------------------------------------------------

namespace {

// The 16-bit units well-formed UTF-8 decodes to: one a sequence, two for
// one of four bytes.
std::uint64_t utf16_length(std::span<const std::uint8_t> utf8) {
    std::uint64_t n = 0;
    for (const std::uint8_t b : utf8) n += (b & 0xC0) != 0x80 ? (b >= 0xF0 ? 2 : 1) : 0;
    return n;
}

}  // namespace

EngineResult<void> parse_units(std::span<const std::uint8_t> units, UnitForm form, HtmlDocument& doc) {
    HtmlTokenizer t;
    t.units = units.data();
    t.form = form;
    t.end = form == UnitForm::Utf16 ? units.size() & ~std::uint64_t{1} : units.size();
    std::uint64_t count = t.end / t.unit_size();
    if (form == UnitForm::Utf8 && count > MAX_UNITS) count = utf16_length(units);
    if (count > MAX_UNITS) return std::unexpected(EngineError(engine::Status::PAST_LIMIT));
    // Text never holds more characters than the input has units; reserving
    // that much (untouched until written) spares the copies of growing. The
    // wide pool is not: most pages hold few characters past 255, and its
    // first write would touch a whole huge page; it grows by moving pages.
    doc.text8_pool.reserve(doc.text8_pool.size() + count);
    const std::uint32_t plain_below = plain_limit(form);
    for (;;) {
        std::int32_t c = next_unit(t);
        if (c < 0) break;
        if (c != '<') {
            // A run of bytes that stand for themselves, most of a page's
            // text, goes to its node from the input as char_data would send
            // it, without char_data's set-up; char_data reads on from its stop
            // unless that is the end or a '<'.
            if (static_cast<std::uint32_t>(c) < plain_below && c > 0 && c != '&' && t.byte_count == 0 &&
                t.last_start + 1 == t.pos && t.units[t.last_start] == c) {
                // A run of one byte (a word between two tags) needs no scan.
                const std::uint64_t stop = t.pos == t.end || stops_text(t.units[t.pos], plain_below == 0x80)
                                               ? t.pos
                                               : plain_text_end(t.units, t.pos, t.end, plain_below == 0x80);
                add_text8(doc, std::span(t.units + t.last_start, stop - t.last_start));
                t.pos = stop;
                if (stop == t.end || t.units[stop] == '<') {
                    doc.text_node = NONE;
                    continue;
                }
                c = next_unit(t);
            }
            char_data(t, doc, c, false);
            continue;
        }
        const std::int32_t c2 = next_unit(t);
        if (c2 < 0) {
            char_data(t, doc, '<', true);
            continue;
        }
        if (c2 == '!') {
            if (auto r = comment_or_declaration(t, doc); !r) return r;
            continue;
        }
        if (!(is_ascii_letter(c2) || c2 == '/' || c2 == '?')) {
            unread(t);
            char_data(t, doc, '<', true);
            continue;
        }
        doc.text_node = NONE;
        TagOutcome tag_read;
        bool plain = false;
        if (t.form != UnitForm::Utf16 && ((c2 >= 'a' && c2 <= 'z') || c2 == '/')) {
            auto r = read_plain_tag(t, doc, c2, tag_read);
            if (!r) return std::unexpected(r.error());
            plain = *r;
        }
        if (!plain) {
            auto r = read_tag(t, doc, Mode::Normal, c2);
            if (!r) return std::unexpected(r.error());
            tag_read = *r;
        }
        if (t.tag_id != 0 && !tag_read.end_tag) {
            const TagId element = t.tag_id;
            if (is_raw_or_title_content_tag(element)) {
                if (auto r = element_content(t, doc, element, is_title_content_tag(element)); !r) return r;
            }
        }
        t.tag_id = 0;
    }
    doc.text_node = NONE;
    if (doc.byte_pool_full) return std::unexpected(EngineError(engine::Status::PAST_LIMIT));
    return {};
}

}  // namespace folivex::html
