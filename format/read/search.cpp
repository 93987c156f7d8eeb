// The chunk search and the search worker loop.
//
// How a chunk is searched. The text is never converted: the search text is
// encoded into the document's own charset, both sides are folded to lower
// case in that charset when case is ignored (once, as the text arrives), and
// a Horspool scan runs over the raw bytes. A chunk's units (32 KiB each) are
// decoded one at a time into a sliding buffer that keeps a few bytes of the
// previous unit in front, so occurrences across unit and block borders are
// seen, and a look-ahead of m + 3 bytes after the chunk's end, so that an
// occurrence starting in the chunk is found by it and the character after it
// can be examined for the whole-word test. A candidate found by the scan is
// kept only when it starts on a code unit (UTF-16) or a character
// (multibyte code pages), holds none of the positions that page decoding does
// not show as text (markers and table-cell edges: "boundaries"), and passes
// the whole-word test when asked.
//
// Multibyte code pages are not self-synchronising: a chunk starting in the
// middle of the text must know where characters start. Every trail byte of
// the supported code pages is at least 0x30, so a byte below 0x30 always is a
// character of its own; the lead-in walks back to the nearest such byte,
// decodes forward from there, and keeps the bytes from the start of the last
// character before the chunk (which may continue into it). Character starts
// of the chunk are then marked from that start, never from the chunk's first
// byte, which may be a trail byte that reads as a lead. The walk is bounded (MAX_LEAD_IN_WALK): without
// the bound a text free of such bytes would make every chunk decode all of
// the text before it, quadratic in the document's length. Real text has a
// space, a newline or a digit well within the bound, so the result is the same.
#include "format/read/search.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "format/read/doc.hpp"
#include "format/read/inflate.hpp"
#include "format/read/tables.hpp"
#include "platform/base/fault.hpp"

namespace folivex::read::search {

namespace {

using Kind = mbcs::Charset::Kind;

constexpr std::uint64_t UNIT = inflate::RECORD_TEXT;
constexpr std::uint32_t BLOCK = inflate::BLOCK_TEXT;
constexpr std::uint32_t NO_LOWER = 0xFFFFFFFF;

bool is_scalar(std::uint32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

std::uint32_t icu_single_lower(std::uint32_t c) {
    UChar src[2];
    std::int32_t n = 0;
    U16_APPEND_UNSAFE(src, n, static_cast<UChar32>(c));
    UChar dst[8];
    UErrorCode err = U_ZERO_ERROR;
    // The root locale: no language-specific mappings.
    const std::int32_t len = u_strToLower(dst, 8, src, n, "", &err);
    if (U_FAILURE(err) || len <= 0) return NO_LOWER;
    std::int32_t i = 0;
    UChar32 out;
    U16_NEXT(dst, i, len, out);
    return i == len ? static_cast<std::uint32_t>(out) : NO_LOWER;
}

// The lower case of every BMP character, NO_LOWER where it is not one character.
const std::vector<std::uint32_t>& bmp_lower() {
    static const std::vector<std::uint32_t> table = [] {
        std::vector<std::uint32_t> t(0x10000, NO_LOWER);
        for (std::uint32_t c = 0; c < 0x10000; ++c)
            if (is_scalar(c)) t[c] = icu_single_lower(c);
        return t;
    }();
    return table;
}

struct Utf8Char {
    std::uint32_t cp = 0;
    std::uint32_t length = 0;  // 0: not a valid character
};

// One strictly valid UTF-8 character at the start of [p, p + n).
Utf8Char decode_utf8(const std::uint8_t* p, std::size_t n) {
    if (n == 0) return {};
    const std::uint8_t b = p[0];
    if (b < 0x80) return {b, 1};
    std::uint32_t len, cp, lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2, cp = b & 0x1Fu;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3, cp = b & 0x0Fu;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4, cp = b & 0x07u;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        return {};
    }
    if (n < len) return {};
    for (std::uint32_t i = 1; i < len; ++i) {
        const std::uint8_t c = p[i];
        if (c < (i == 1 ? lo : 0x80) || c > (i == 1 ? hi : 0xBF)) return {};
        cp = (cp << 6) | (c & 0x3Fu);
    }
    return {cp, len};
}

// The code points of a UTF-8 text; invalid bytes read as U+FFFD.
std::vector<std::uint32_t> code_points(std::string_view text) {
    std::vector<std::uint32_t> out;
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    std::size_t i = 0;
    while (i < text.size()) {
        const Utf8Char c = decode_utf8(p + i, text.size() - i);
        if (c.length == 0) {
            out.push_back(0xFFFD);
            ++i;
        } else {
            out.push_back(c.cp);
            i += c.length;
        }
    }
    return out;
}

// The character of a byte of a single-byte charset; 0 when it has none.
std::uint32_t byte_char(mbcs::Charset cs, std::uint8_t b) {
    if (cs.kind == Kind::SingleByte) return mbcs::single_byte_char(cs.index, b);
    const std::uint8_t one[1] = {b};
    const std::string s = mbcs::decode_windows_1252(one);
    const Utf8Char c = decode_utf8(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    return c.length ? c.cp : 0;
}

// The first byte of a code page that gives `c` (a 0 result never matches).
std::optional<std::uint8_t> code_page_byte(std::uint8_t table, std::uint32_t c) {
    if (c == 0) return std::nullopt;
    for (unsigned b = 0; b < 256; ++b)
        if (mbcs::single_byte_char(table, static_cast<std::uint8_t>(b)) == c) return static_cast<std::uint8_t>(b);
    return std::nullopt;
}

std::uint16_t unit16(const std::uint8_t* p, bool big_endian) {
    return big_endian ? static_cast<std::uint16_t>(p[0] << 8 | p[1]) : static_cast<std::uint16_t>(p[1] << 8 | p[0]);
}

bool is_high(std::uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(std::uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

std::uint32_t sat_u32(std::uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(v); }

std::uint64_t text_length(const Document& doc) {
    return doc.is_palmdoc() ? std::min<std::uint64_t>(doc.palmdoc_text().size(), 0xFFFFFFFFu)
                            : doc.header().text_length;
}

// The state of one chunk: the sliding buffer of text, its character starts
// and boundaries, and the scan over it.
class SearchBuffer {
public:
    SearchBuffer(const Document& doc, SearchPattern& pattern, SearchSink& sink)
        : doc_(doc),
          pat_(pattern),
          sink_(sink),
          m_(pattern.bytes.size()),
          width_(pattern.charset.kind == Kind::Utf16Be || pattern.charset.kind == Kind::Utf16Le ? 2 : 1),
          multibyte_(pattern.charset.kind == Kind::Multibyte),
          in_memory_(doc.is_palmdoc()) {
        buf_.reserve(UNIT + 8 + 2 * m_);
        if (multibyte_) flags_.reserve(buf_.capacity());
    }

    Result<void> run(ChunkRange chunk, std::uint32_t units, std::uint64_t text_len, const std::atomic<bool>& stop);

private:
    Result<void> append_text(std::span<const std::uint8_t> bytes, std::uint64_t at);
    // Folds, marks and finds the boundaries of the bytes from `old` to the
    // end of the buffer, which lie at text offset `at`.
    Result<void> appended(std::size_t old, std::uint64_t at);
    Result<void> lead_in(std::uint64_t start, std::uint32_t first_unit, std::uint64_t text_len);
    Result<void> multibyte_lead_in(std::uint64_t start, std::uint32_t first_unit);
    void scan(std::uint64_t from, std::uint64_t to);
    [[gnu::noinline]] void candidate(std::size_t s);
    bool accept(std::uint64_t p) const;
    bool boundary_in(std::uint64_t lo, std::uint64_t hi) const;
    bool word_before(std::size_t i) const;
    bool word_at(std::size_t j) const;
    void trim(std::uint64_t search_pos);

    const Document& doc_;
    SearchPattern& pat_;
    SearchSink& sink_;
    std::size_t m_;
    std::uint32_t width_;
    bool multibyte_;
    bool in_memory_;
    std::vector<std::uint8_t> buf_;
    std::vector<std::uint8_t> flags_;  // character starts (multibyte)
    std::uint64_t base_ = 0;
    std::uint64_t decoded_ = 0;  // multibyte: text offset up to which characters are marked
    std::vector<std::uint32_t> bounds_;
    std::vector<std::uint32_t> new_bounds_;
};

Result<void> SearchBuffer::append_text(std::span<const std::uint8_t> bytes, std::uint64_t at) {
    const std::size_t old = buf_.size();
    buf_.insert(buf_.end(), bytes.begin(), bytes.end());
    return appended(old, at);
}

Result<void> SearchBuffer::appended(std::size_t old, std::uint64_t at) {
    const std::size_t count = buf_.size() - old;
    if (multibyte_) {
        flags_.resize(buf_.size(), 0);
        const std::size_t stop =
            mark_multibyte_chars(pat_.fold, pat_.charset.index, buf_, buf_.size(), decoded_ - base_, flags_);
        decoded_ = base_ + stop;
    } else {
        fold_case(pat_, buf_, old);
    }
    if (count == 0 || in_memory_) return {};

    const std::uint64_t lo = at, hi = at + count;
    const auto low32 = sat_u32(lo), high32 = sat_u32(hi);
    new_bounds_.clear();
    auto markers = tables::section_rows(doc_, Section::Markers, low32, high32);
    if (!markers) return std::unexpected(markers.error());
    for (const auto& row : *markers)
        if (row.key >= lo && row.key < hi) new_bounds_.push_back(row.key);
    // Table instances: the first and last code unit of each cell's text.
    const auto& cells = tables::cached_section_tables(doc_).groups[1];
    if (cells && *cells) {
        for (std::size_t g = 0; g < (*cells)->runs.size(); ++g) {
            auto rows = tables::group(doc_, 1, g, low32, high32);
            if (!rows) continue;
            if (!std::all_of(rows->begin(), rows->end(), [](const auto& r) { return r.second.has_value(); })) continue;
            for (const auto& row : *rows) {
                if (row.value < 2 * width_) continue;
                const std::uint64_t last = std::uint64_t{sat_u32(std::uint64_t{row.key} + row.value)} - width_;
                if (row.key >= lo && row.key < hi) new_bounds_.push_back(row.key);
                if (last >= lo && last < hi) new_bounds_.push_back(static_cast<std::uint32_t>(last));
            }
        }
    }
    std::sort(new_bounds_.begin(), new_bounds_.end());
    new_bounds_.erase(std::unique(new_bounds_.begin(), new_bounds_.end()), new_bounds_.end());
    bounds_.insert(bounds_.end(), new_bounds_.begin(), new_bounds_.end());
    return {};
}

Result<void> SearchBuffer::lead_in(std::uint64_t start, std::uint32_t first_unit, std::uint64_t text_len) {
    if (first_unit == 0 || start >= text_len) return {};
    if (multibyte_) return multibyte_lead_in(start, first_unit);
    std::vector<std::uint8_t> block;
    if (auto r = inflate::read_text_record(doc_, first_unit - 1, inflate::MAX_BLOCKS - 1, block); !r)
        return std::unexpected(r.error());
    if (block.size() != BLOCK) return std::unexpected(FormatError::truncated("text record before the search range"));
    base_ = start - 4;
    return append_text(std::span(block).last(4), base_);
}

Result<void> SearchBuffer::multibyte_lead_in(std::uint64_t start, std::uint32_t first_unit) {
    // Blocks walked, nearest first.
    std::vector<std::vector<std::uint8_t>> blocks;
    std::size_t keep_from = 0;  // in the last block walked
    bool found = false;
    for (std::uint32_t u = first_unit; u-- > 0 && !found;) {
        std::optional<inflate::TextRecordHeader> header;
        std::optional<inflate::TextModel> model;
        if (!in_memory_) {
            const std::uint64_t number = std::uint64_t{doc_.header().section(Section::Text).first_record} + u;
            if (number >= doc_.record_count() || !doc_.has_record(static_cast<std::uint32_t>(number)))
                return std::unexpected(FormatError::damaged("text record past the last record"));
            auto h = inflate::parse_text_record_header(doc_.record(static_cast<std::uint32_t>(number)));
            if (!h) return std::unexpected(h.error());
            header = *h;
        }
        for (std::uint32_t b = inflate::MAX_BLOCKS; b-- > 0;) {
            std::vector<std::uint8_t> block;
            if (in_memory_) {
                if (auto r = inflate::read_text_record(doc_, u, b, block); !r) return std::unexpected(r.error());
            } else if (b < header->block_count && header->offsets[b] != header->offsets[b + 1]) {
                if (!model) {
                    auto md = inflate::read_model(header->model);
                    if (!md) return std::unexpected(md.error());
                    model = std::move(*md);
                }
                if (auto r = inflate::decode_block(*model, *header, b, block); !r) return std::unexpected(r.error());
            }
            if (block.size() != BLOCK)
                return std::unexpected(FormatError::truncated("text record before the search range"));
            const auto low = std::find_if(block.rbegin(), block.rend(), [](std::uint8_t x) { return x < 0x30; });
            blocks.push_back(std::move(block));
            if (low != blocks.back().rend()) {
                keep_from = static_cast<std::size_t>(blocks.back().rend() - low) - 1;
                found = true;
                break;
            }
            if (blocks.size() * BLOCK >= MAX_LEAD_IN_WALK) {
                found = true;  // start at the first byte walked
                break;
            }
        }
    }
    std::vector<std::uint8_t> text;
    for (std::size_t i = blocks.size(); i-- > 0;) {
        const auto& blk = blocks[i];
        text.insert(text.end(), blk.begin() + static_cast<std::ptrdiff_t>(i + 1 == blocks.size() ? keep_from : 0),
                    blk.end());
    }
    std::size_t pos = 0, last = 0;
    while (pos < text.size()) {
        const auto c = mbcs::decode_multibyte_char(pat_.charset.index, std::span(text).subspan(pos));
        last = pos;
        if (c.length == 0) break;
        pos += c.length;
    }
    const auto tail = std::span(text).subspan(last);
    base_ = start - tail.size();
    decoded_ = base_;
    return append_text(tail, base_);
}

bool SearchBuffer::boundary_in(std::uint64_t lo, std::uint64_t hi) const {
    const auto it = std::lower_bound(bounds_.begin(), bounds_.end(), lo);
    return it != bounds_.end() && *it < hi;
}

// Whether the character ending at buffer position i is a word character.
bool SearchBuffer::word_before(std::size_t i) const {
    const std::uint8_t* b = buf_.data();
    switch (pat_.charset.kind) {
        case Kind::Latin1:
        case Kind::SingleByte:
            return i > 0 && pat_.word_table[b[i - 1]];
        case Kind::Utf8: {
            for (std::size_t k = 1; k <= 4 && k <= i; ++k) {
                if (b[i - k] >= 0x80 && b[i - k] <= 0xBF) continue;
                const Utf8Char c = decode_utf8(b + i - k, k);
                return c.length == k && is_word_char(c.cp);
            }
            return false;
        }
        case Kind::Utf16Be:
        case Kind::Utf16Le: {
            const bool be = pat_.charset.kind == Kind::Utf16Be;
            if (i < 2) return false;
            const std::uint32_t u = unit16(b + i - 2, be);
            if (is_low(u)) {
                if (i < 4) return false;
                const std::uint32_t h = unit16(b + i - 4, be);
                if (!is_high(h)) return false;
                return is_word_char(0x10000 + ((h - 0xD800) << 10) + (u - 0xDC00));
            }
            return !is_high(u) && is_word_char(u);
        }
        case Kind::Multibyte: {
            for (std::size_t k = 1; k <= 4 && k <= i; ++k) {
                if (!flags_[i - k]) continue;
                const auto c = mbcs::decode_multibyte_char(pat_.charset.index, std::span(buf_).subspan(i - k, k));
                return c.length == k && c.code_point != 0 && is_scalar(c.code_point) && is_word_char(c.code_point);
            }
            return false;
        }
    }
    return false;
}

// Whether the character starting at buffer position j is a word character.
bool SearchBuffer::word_at(std::size_t j) const {
    if (j >= buf_.size()) return false;
    const std::size_t avail = std::min<std::size_t>(4, buf_.size() - j);
    const std::uint8_t* b = buf_.data() + j;
    switch (pat_.charset.kind) {
        case Kind::Latin1:
        case Kind::SingleByte:
            return pat_.word_table[b[0]];
        case Kind::Utf8: {
            const Utf8Char c = decode_utf8(b, avail);
            return c.length && is_word_char(c.cp);
        }
        case Kind::Utf16Be:
        case Kind::Utf16Le: {
            const bool be = pat_.charset.kind == Kind::Utf16Be;
            if (avail < 2) return false;
            const std::uint32_t u = unit16(b, be);
            if (is_high(u)) {
                if (avail < 4) return false;
                const std::uint32_t l = unit16(b + 2, be);
                return is_low(l) && is_word_char(0x10000 + ((u - 0xD800) << 10) + (l - 0xDC00));
            }
            return !is_low(u) && is_word_char(u);
        }
        case Kind::Multibyte: {
            const auto c = mbcs::decode_multibyte_char(pat_.charset.index, std::span(buf_).subspan(j, avail));
            return c.length && c.code_point != 0 && is_scalar(c.code_point) && is_word_char(c.code_point);
        }
    }
    return false;
}

bool SearchBuffer::accept(std::uint64_t p) const {
    if (p % width_ != 0) return false;
    const std::uint64_t e = p + m_;
    if (boundary_in(p, e)) return false;
    const std::size_t i = static_cast<std::size_t>(p - base_);
    if (multibyte_ && !flags_[i]) return false;
    if (pat_.whole_word) {
        if (p >= width_ && !boundary_in(p - width_, p) && word_before(i)) return false;
        if (!std::binary_search(bounds_.begin(), bounds_.end(), e) && e <= 0xFFFFFFFFu && word_at(i + m_)) return false;
    }
    return true;
}

void SearchBuffer::scan(std::uint64_t from, std::uint64_t to) {
    if (to <= from || buf_.size() < m_) return;
    // Locals, so the loop keeps them in registers across the rare candidate.
    const std::size_t m = m_;
    const std::uint8_t* const last_of_window = buf_.data() + (m - 1);
    const std::uint8_t* const pat = pat_.bytes.data();
    const std::uint64_t* const shift = pat_.shift.data();
    const std::uint8_t last = pat[m - 1], first = pat[0];
    const std::uint8_t* const window = buf_.data();
    std::size_t s = static_cast<std::size_t>(from - base_);
    const std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(to - base_, buf_.size() - m + 1));
    while (s < end) {
        const std::uint8_t x = last_of_window[s];
        // The last byte, then the first, before the rest.
        if (x == last && window[s] == first) [[unlikely]]
            candidate(s);
        s += shift[x];
    }
}

void SearchBuffer::candidate(std::size_t s) {
    if (std::memcmp(buf_.data() + s, pat_.bytes.data(), m_ - 1) == 0 && accept(base_ + s))
        sink_.event(HitEvent{static_cast<std::uint32_t>(base_ + s), static_cast<std::uint32_t>(m_)});
}

void SearchBuffer::trim(std::uint64_t search_pos) {
    std::uint64_t nb = search_pos >= 4 ? (search_pos - 4) & ~std::uint64_t{1} : 0;
    if (multibyte_ && decoded_ + 4 < search_pos) nb = decoded_ & ~std::uint64_t{1};
    nb = std::max(nb, base_);
    const auto drop = static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(nb - base_, buf_.size()));
    buf_.erase(buf_.begin(), buf_.begin() + drop);
    if (multibyte_) flags_.erase(flags_.begin(), flags_.begin() + drop);
    base_ += static_cast<std::uint64_t>(drop);
    bounds_.erase(bounds_.begin(), std::lower_bound(bounds_.begin(), bounds_.end(), base_));
}

Result<void> SearchBuffer::run(ChunkRange chunk, std::uint32_t units, std::uint64_t text_len,
                               const std::atomic<bool>& stop) {
    const std::uint64_t start = chunk.first * UNIT;
    const std::uint64_t end_off = std::min<std::uint64_t>(chunk.end * UNIT, text_len);
    base_ = decoded_ = start;
    std::uint64_t search_pos = start;
    if (auto r = lead_in(start, chunk.first, text_len); !r) return r;

    std::vector<std::uint8_t> unit;
    unit.reserve(BLOCK);
    for (std::uint32_t u = chunk.first; u < chunk.end; ++u) {
        if (stop.load(std::memory_order_relaxed)) return {};
        const std::uint64_t at = u * UNIT;
        if (at < text_len) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(UNIT, text_len - at));
            if (in_memory_) {
                if (auto r = append_text(doc_.palmdoc_text().subspan(static_cast<std::size_t>(at), n), at); !r)
                    return r;
            } else {
                const std::uint64_t number = std::uint64_t{doc_.header().section(Section::Text).first_record} + u;
                if (number >= doc_.record_count() || !doc_.has_record(static_cast<std::uint32_t>(number)))
                    return std::unexpected(FormatError::damaged("text record past the last record"));
                auto header = inflate::parse_text_record_header(doc_.record(static_cast<std::uint32_t>(number)));
                if (!header) return std::unexpected(header.error());
                // Decoded straight into the search buffer, behind the bytes kept.
                const std::size_t old = buf_.size();
                if (auto r = inflate::decode_record(*header, buf_); !r) return r;
                if (buf_.size() - old < n) return std::unexpected(FormatError::truncated("text record"));
                buf_.resize(old + n);
                if (auto r = appended(old, at); !r) return r;
            }
        }
        std::uint64_t search_end;
        if (u + 1 < chunk.end) {
            const std::uint64_t buf_end = base_ + buf_.size();
            search_end = std::min(end_off, buf_end >= m_ + 3 ? buf_end - (m_ + 3) : 0);
        } else {
            if (chunk.end < units && end_off < text_len) {
                const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(text_len - end_off, m_ + 3));
                unit.clear();
                if (auto r = inflate::read_text_record(doc_, chunk.end, 0, unit); !r) return r;
                if (unit.size() < k)
                    return std::unexpected(FormatError::truncated("text record after the search range"));
                if (auto r = append_text(std::span(unit).first(k), end_off); !r) return r;
            }
            search_end = end_off;
        }
        scan(search_pos, search_end);
        search_pos = std::max(search_pos, search_end);
        trim(search_pos);
        sink_.event(ProgressEvent{u - chunk.first + 1, chunk.end - chunk.first});
    }
    return {};
}

constexpr std::uint64_t ONES = 0x0101010101010101u, HIGH = 0x8080808080808080u;

// Eight bytes at once: the ASCII bytes among them in A-Z get bit 0x20. The
// additions work on the low seven bits, so no byte carries into the next.
std::uint64_t lower_ascii8(std::uint64_t w) {
    const std::uint64_t low7 = w & ~HIGH;
    const std::uint64_t ge_a = low7 + (0x80 - 'A') * ONES;
    const std::uint64_t gt_z = low7 + (0x7F - 'Z') * ONES;
    return w | ((ge_a & ~gt_z & ~w & HIGH) >> 2);
}

bool utf8_lead2(std::uint8_t x) { return x >= 0xC2 && x <= 0xDF; }
bool utf8_cont(std::uint8_t x) { return (x & 0xC0) == 0x80; }

// Folds the two-byte character at p when p[0] is a lead byte of one.
void fold_two_bytes(std::uint8_t* p, const std::uint8_t* end, const std::array<std::uint16_t, 2048>& table) {
    if (!utf8_lead2(p[0]) || p + 1 >= end || !utf8_cont(p[1])) return;
    const std::uint32_t c = (p[0] & 0x1Fu) << 6 | (p[1] & 0x3Fu);
    if (const std::uint16_t l = table[c]) {
        p[0] = static_cast<std::uint8_t>(0xC0 | (l >> 6));
        p[1] = static_cast<std::uint8_t>(0x80 | (l & 0x3F));
    }
}

// A-Z to a-z, and two-byte characters (a lead 0xC2..0xDF and a continuation)
// through the fold table; longer characters stay as they are. Eight bytes are
// lowered at once and only the bytes of 0xC0 and above are looked at one by
// one. A lead byte is never a continuation byte, so folding pairs from their
// lead gives what folding each continuation with the byte before it gives.
void fold_utf8(std::uint8_t* b, std::size_t n, std::size_t i) {
    const auto& table = fold_table();
    const std::uint8_t* end = b + n;
    // A character cut by the previous append.
    if (i > 0 && i < n && utf8_cont(b[i])) fold_two_bytes(b + i - 1, end, table);
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, b + i, 8);
        w = lower_ascii8(w);
        std::memcpy(b + i, &w, 8);
        // Bytes with both top bits set: the leads of multi-byte characters.
        for (std::uint64_t leads = w & (w << 1) & HIGH; leads != 0; leads &= leads - 1)
            fold_two_bytes(b + i + static_cast<std::size_t>(std::countr_zero(leads) / 8), end, table);
    }
    for (; i < n; ++i) {
        if (static_cast<unsigned>(b[i] - 'A') < 26u) b[i] = static_cast<std::uint8_t>(b[i] | 0x20);
        fold_two_bytes(b + i, end, table);
    }
}

}  // namespace

std::optional<std::uint32_t> single_lower(std::uint32_t c) {
    if (c < 0x10000) {
        const std::uint32_t l = bmp_lower()[c];
        return l == NO_LOWER ? std::nullopt : std::optional(l);
    }
    if (!is_scalar(c)) return std::nullopt;
    const std::uint32_t l = icu_single_lower(c);
    return l == NO_LOWER ? std::nullopt : std::optional(l);
}

bool is_word_char(std::uint32_t c) {
    if (c == '_') return true;
    if (!is_scalar(c)) return false;
    if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
    const auto type = u_charType(static_cast<UChar32>(c));
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

const std::array<std::uint16_t, 2048>& fold_table() {
    static const std::array<std::uint16_t, 2048> table = [] {
        std::array<std::uint16_t, 2048> t{};
        for (std::uint32_t c = 0x81; c < 0x800; ++c) {
            const auto l = single_lower(c);
            if (l && *l >= 0x80 && *l < 0x800 && *l != c) t[c] = static_cast<std::uint16_t>(*l);
        }
        return t;
    }();
    return table;
}

std::optional<std::vector<std::uint8_t>> encode_pattern(std::string_view text, mbcs::Charset charset) {
    std::vector<std::uint8_t> out;
    if (charset.kind == Kind::Utf8) return std::vector<std::uint8_t>(text.begin(), text.end());
    for (const std::uint32_t c : code_points(text)) {
        switch (charset.kind) {
            case Kind::Latin1: {
                const auto b = mbcs::windows_1252_byte(c);
                if (!b) return std::nullopt;
                out.push_back(*b);
                break;
            }
            case Kind::SingleByte: {
                const auto b = code_page_byte(charset.index, c);
                if (!b) return std::nullopt;
                out.push_back(*b);
                break;
            }
            case Kind::Utf16Be:
            case Kind::Utf16Le: {
                std::uint16_t units[2];
                int n = 1;
                if (c >= 0x10000) {
                    units[0] = static_cast<std::uint16_t>(0xD800 + ((c - 0x10000) >> 10));
                    units[1] = static_cast<std::uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
                    n = 2;
                } else {
                    units[0] = static_cast<std::uint16_t>(c);
                }
                for (int i = 0; i < n; ++i) {
                    const auto hi = static_cast<std::uint8_t>(units[i] >> 8), lo = static_cast<std::uint8_t>(units[i]);
                    if (charset.kind == Kind::Utf16Be) {
                        out.push_back(hi), out.push_back(lo);
                    } else {
                        out.push_back(lo), out.push_back(hi);
                    }
                }
                break;
            }
            case Kind::Multibyte: {
                const auto e = mbcs::encode_multibyte_char(charset.index, c);
                if (!e || e->length == 0) return std::nullopt;
                out.insert(out.end(), e->bytes, e->bytes + e->length);
                break;
            }
            case Kind::Utf8:
                break;
        }
    }
    return out;
}

SearchPattern make_pattern_context(mbcs::Charset charset, bool fold, bool whole_word) {
    SearchPattern p;
    p.charset = charset;
    p.fold = fold;
    p.whole_word = whole_word;
    for (unsigned b = 0; b < 256; ++b) p.fold_table[b] = static_cast<std::uint8_t>(b);
    if (charset.kind != Kind::Latin1 && charset.kind != Kind::SingleByte) return p;
    for (unsigned b = 0; b < 256; ++b) {
        const std::uint32_t c = byte_char(charset, static_cast<std::uint8_t>(b));
        if (c == 0 && !(charset.kind == Kind::Latin1 && b == 0)) continue;
        p.word_table[b] = is_word_char(c);
        const auto lower = single_lower(c);
        if (!lower) continue;
        const auto byte =
            charset.kind == Kind::Latin1 ? mbcs::windows_1252_byte(*lower) : code_page_byte(charset.index, *lower);
        if (byte) p.fold_table[b] = *byte;
    }
    return p;
}

void fold_case(const SearchPattern& pattern, std::span<std::uint8_t> buffer, std::size_t start) {
    if (!pattern.fold || start >= buffer.size()) return;
    std::uint8_t* b = buffer.data();
    const std::size_t n = buffer.size();
    switch (pattern.charset.kind) {
        case Kind::Latin1:
        case Kind::SingleByte:
            for (std::size_t i = start; i < n; ++i) b[i] = pattern.fold_table[b[i]];
            return;
        case Kind::Utf8:
            fold_utf8(b, n, start);
            return;
        case Kind::Utf16Be:
        case Kind::Utf16Le: {
            const bool be = pattern.charset.kind == Kind::Utf16Be;
            const auto& lower = bmp_lower();
            for (std::size_t i = start & ~std::size_t{1}; i + 1 < n; i += 2) {
                const std::uint32_t u = unit16(b + i, be);
                std::uint32_t l = u;
                if (u < 0x80) {
                    if (u - 'A' < 26u) l = u + 32;
                } else if (u < 0xD800 || u > 0xDFFF) {
                    if (lower[u] != NO_LOWER && lower[u] <= 0xFFFF) l = lower[u];
                }
                if (l == u) continue;
                if (be) {
                    b[i] = static_cast<std::uint8_t>(l >> 8), b[i + 1] = static_cast<std::uint8_t>(l);
                } else {
                    b[i] = static_cast<std::uint8_t>(l), b[i + 1] = static_cast<std::uint8_t>(l >> 8);
                }
            }
            return;
        }
        case Kind::Multibyte:
            mark_multibyte_chars(true, pattern.charset.index, buffer, n, start, {});
            return;
    }
}

std::size_t mark_multibyte_chars(bool fold, std::uint8_t code_page, std::span<std::uint8_t> buffer, std::size_t end,
                                 std::size_t start, std::span<std::uint8_t> flags) {
    end = std::min(end, buffer.size());
    std::size_t pos = start;
    while (pos < end) {
        const auto c = mbcs::decode_multibyte_char(code_page, buffer.subspan(pos, end - pos));
        if (c.length == 0) return pos;
        const std::size_t len = std::min<std::size_t>(c.length, end - pos);
        if (pos < flags.size()) flags[pos] = 1;
        if (fold && c.code_point != 0) {
            const auto l = single_lower(c.code_point);
            if (l && *l != c.code_point) {
                const auto e = mbcs::encode_multibyte_char(code_page, *l);
                if (e && e->length == len) std::memcpy(buffer.data() + pos, e->bytes, len);
            }
        }
        pos += len;
    }
    return pos;
}

std::uint32_t unit_count(const Document& document) {
    if (document.is_palmdoc()) return static_cast<std::uint32_t>((text_length(document) + UNIT - 1) / UNIT);
    return document.header().section(Section::Text).record_count;
}

Result<void> search_records(const Document& document, std::string_view text, SearchOptions options, ChunkRange chunk,
                            const std::atomic<bool>& stop, SearchSink& sink) {
    const std::uint32_t units = unit_count(document);
    if (chunk.end < chunk.first || chunk.end > units)
        return std::unexpected(FormatError::damaged("search range past the text records"));
    const auto& h = document.header();
    const mbcs::Charset charset = mbcs::document_charset(h.encoding_flags, h.charset_number);
    if (text.size() > MAX_QUERY_UTF8)
        return std::unexpected(FormatError::unsupported("search text longer than 1024 bytes"));
    SearchPattern pattern = make_pattern_context(charset, !options.match_case, options.whole_word);
    auto encoded = encode_pattern(text, charset);
    if (!encoded || encoded->empty()) {
        // Nothing can match: the chunk is done at once.
        sink.event(ProgressEvent{chunk.end - chunk.first, chunk.end - chunk.first});
        return {};
    }
    if (encoded->size() > MAX_PATTERN)
        return std::unexpected(FormatError::unsupported("search text longer than 1024 bytes"));
    pattern.bytes = std::move(*encoded);
    fold_case(pattern, pattern.bytes, 0);
    const std::size_t m = pattern.bytes.size();
    pattern.shift.fill(m);
    for (std::size_t i = 0; i + 1 < m; ++i) pattern.shift[pattern.bytes[i]] = m - 1 - i;

    SearchBuffer buffer(document, pattern, sink);
    return buffer.run(chunk, units, text_length(document), stop);
}

std::vector<ChunkRange> make_chunks(std::uint32_t units, std::uint32_t workers) {
    const std::uint64_t count = std::min<std::uint64_t>(std::uint64_t{workers} * 4, units);
    std::vector<ChunkRange> chunks;
    if (count == 0) return chunks;
    const std::uint64_t size = units / count, extra = units % count;
    std::uint64_t at = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t n = size + (i < extra ? 1 : 0);
        chunks.push_back({static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(at + n)});
        at += n;
    }
    return chunks;
}

BatchingSink::BatchingSink(SearchJob& job, SendMessage send, WakeGui wake, Clock::time_point last_wake)
    : job_(job), send_(std::move(send)), wake_(std::move(wake)), last_wake_(last_wake) {}

void BatchingSink::begin_chunk(std::uint64_t chunk) {
    chunk_ = chunk;
    batch_.clear();
}

void BatchingSink::flush() {
    if (batch_.empty()) return;
    send_(HitsMessage{chunk_, std::exchange(batch_, {})});
}

void BatchingSink::event(const SearchEvent& e) {
    if (const auto* hit = std::get_if<HitEvent>(&e)) {
        if (job_.stop.load(std::memory_order_relaxed)) return;
        if (job_.hit_count.fetch_add(1, std::memory_order_relaxed) >= HIT_CAP) {
            job_.capped.store(true);
            job_.stop.store(true);
            return;
        }
        batch_.push_back({hit->start, sat_u32(std::uint64_t{hit->start} + hit->length)});
        if (batch_.size() >= BATCH_HITS) flush();
        return;
    }
    const auto& progress = std::get<ProgressEvent>(e);
    const bool sent = !batch_.empty();
    flush();
    send_(ProgressMessage{chunk_, progress.done});
    const auto now = Clock::now();
    if (sent || (now >= last_wake_ && now - last_wake_ >= WAKE_INTERVAL)) {
        wake_();
        last_wake_ = now;
    }
}

void run_search_worker(SearchJob& job, const SendMessage& send, const WakeGui& wake) {
    // The find command counts its live workers by this message, so it goes out
    // however the loop is left, an internal fault included.
    struct Finished {
        const SendMessage& send;
        const WakeGui& wake;
        ~Finished() {
            try {
                send(ThreadFinishedMessage{});
                wake();
            } catch (...) {
            }
        }
    } finished{send, wake};

    BatchingSink sink(job, send, wake);
    while (!job.stop.load()) {
        const std::uint64_t index = job.next_chunk.fetch_add(1);
        if (index >= job.chunks.size()) break;
        sink.begin_chunk(index);
        const auto result = search_records(*job.document, job.text, job.options, job.chunks[index], job.stop, sink);
        sink.flush();
        send(ChunkDoneMessage{index, result ? std::nullopt : std::optional(result.error().message())});
        wake();
    }
}

}  // namespace folivex::read::search
