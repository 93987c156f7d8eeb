// The chunk search: one chunk of search units scanned for every occurrence of
// the encoded search text.
//
// Index
//   [SECTION] The chunk's buffer: appending text, boundaries
//   [SECTION] Lead-in: the bytes before the chunk
//   [SECTION] Testing a candidate: alignment, boundaries, whole words
//   [SECTION] The scans: folded (Horspool), raw (two probes), in place
//   [SECTION] The unit loop
//   [SECTION] Entry points
//
// What it does. The text is never converted: the search text is encoded
// into the document's own charset and a scan runs over the text's own bytes.
// A chunk's units (32 KiB each) are decoded one at a time into a sliding
// buffer that keeps a few bytes of the previous unit in front, so occurrences
// across unit and block borders are seen, and a look-ahead of m + 3 bytes
// after the chunk's end, so that an occurrence starting in the chunk is found
// by it and the character after it can be examined for the whole-word test.
// A candidate found by the scan is kept only when it starts on a code unit
// (UTF-16) or a character (multibyte code pages), holds none of the positions
// that page decoding does not show as text (markers and table-cell edges:
// "boundaries"), and passes the whole-word test when asked.
//
// Folding. When case is ignored both sides are lower-cased in the charset.
// Where lower-casing works byte by byte (single-byte charsets, and UTF-8
// with a search text of ASCII bytes alone, see RawMatcher), the text is left
// as it is and compared through a 256-byte table. UTF-8 with other
// characters in a well-formed search text is left as it is too: the probes
// hold the bytes of every character that folds to the pattern's, and a
// candidate's two-byte characters are folded as it is tested. Elsewhere
// (UTF-16, the multibyte code pages, a UTF-8 search text that is not
// well-formed) the text is folded once as it arrives and a Horspool scan runs
// over it. Case kept, nothing is folded and the raw scan serves every charset.
//
// Why it is fast. The raw scan tests two pattern positions whose bytes are
// rarest in prose, sixteen windows per SSE2 compare, and looks at a window
// in full only where both probes agree; so it reads each byte about twice in
// registers and writes nothing. Text a document holds in memory (a PalmDoc)
// is scanned where it lies: no copy, no fold, no buffer. A PalmDoc opened
// with its text deferred has a window of its own, never zeroed, into which
// its PalmDoc records are decoded straight, one at a time: the text is never
// held whole, and what is scanned is still in the cache from decoding. The workers run
// chunks of units independently, so the scan scales with threads.
//
// Invariants. Hits of a chunk come out in increasing order and each exactly
// once, whatever the chunking: a window is tested only when it starts in the
// part of the buffer being scanned, and the buffer keeps m + 3 bytes past it
// (and 4 before it, for the whole-word test's look back). The raw and folded
// scans give the same hits: a raw window matches exactly when its folded
// bytes equal the pattern, and the whole-word tests read raw text through
// the same fold (single-byte) or read characters whose word class the fold
// does not change (the two-byte UTF-8 characters).
//
// Multibyte code pages are not self-synchronising: a chunk starting in the
// middle of the text must know where characters start. Every trail byte of
// the supported code pages is at least 0x30, so a byte below 0x30 always is a
// character of its own; the lead-in walks back to the nearest such byte,
// decodes forward from there, and keeps the bytes from the start of the last
// character before the chunk (which may continue into it). Character starts
// of the chunk are then marked from that start, never from the chunk's first
// byte, which may be a trail byte that reads as a lead. The walk is bounded
// (MAX_LEAD_IN_WALK): without the bound a text free of such bytes would make
// every chunk decode all of the text before it, quadratic in the document's
// length. Real text has a space, a newline or a digit well within the bound,
// so the result is the same.
#include <algorithm>
#include <bit>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "format/read/inflate.hpp"
#include "format/read/open_document.hpp"
#include "format/read/palmdoc.hpp"
#include "format/read/search_detail.hpp"
#include "format/read/tables.hpp"
#include "format/read/text_search.hpp"
#include "format/read/text_walk.hpp"
#include "platform/base/fault.hpp"
#include "platform/base/large_memory.hpp"
#include "platform/base/numeric.hpp"
#include "platform/base/unicode.hpp"
#include "platform/base/utf8.hpp"

namespace folivex::read::search {

namespace {

using namespace detail;
using unicode::is_word_char;

constexpr std::uint64_t UNIT = inflate::RECORD_TEXT;
// Records of a PalmDoc decoded without a walk first (see plan_records):
// after this many in a row that are decoded on their own, one in
// UNWALKED_FIRST is walked, then one in twice as many, up to UNWALKED_MOST.
constexpr unsigned DECODED_IN_A_ROW = 16;
constexpr unsigned UNWALKED_FIRST = 8;
constexpr unsigned UNWALKED_MOST = 64;
constexpr std::uint32_t BLOCK = inflate::BLOCK_TEXT;
// The records a deferred PalmDoc's scan copies at a time (see
// DeferredWindow): a copy is a system call, yet the buffer lies on the
// search thread's stack, whose every fresh page costs a page fault, on some
// virtual machines as much as a few calls (64 KiB took two dozen faults
// more per search and saved no time).
constexpr std::size_t COPY_BUFFER = std::size_t{16} << 10;

std::uint64_t text_length(const Document& doc) {
    return doc.is_palmdoc() && !doc.palmdoc_records() ? std::min<std::uint64_t>(doc.palmdoc_text().size(), 0xFFFFFFFFu)
                                                      : doc.header().text_length;
}

// The state of one chunk: the sliding buffer of text, its character starts
// and boundaries, and the scan over it.
class SearchBuffer {
public:
    SearchBuffer(const Document& doc, const SearchPattern& pattern, const std::optional<RawMatcher>& raw,
                 SearchSink& sink)
        : doc_(doc),
          pat_(pattern),
          raw_(raw ? &*raw : nullptr),
          sink_(sink),
          m_(pattern.bytes.size()),
          width_(pattern.charset.kind == Kind::Utf16Be || pattern.charset.kind == Kind::Utf16Le ? 2 : 1),
          multibyte_(pattern.charset.kind == Kind::Multibyte),
          in_memory_(doc.is_palmdoc() && !doc.palmdoc_records()),
          deferred_(doc.palmdoc_records() != nullptr) {
        // Whole-word tests read the text as the scan sees it: folded, or raw
        // and then seen through the matcher's fold.
        for (unsigned b = 0; b < 256; ++b) word_bytes_[b] = pattern.word_table[raw_ ? raw_->fold[b] : b];
    }

    Result<void> run(ChunkRange chunk, std::uint32_t units, std::uint64_t text_len, const std::atomic<bool>& stop);
    // Hands the hits found since the last call to the sink.
    void flush_hits() {
        if (pending_count_ != 0) sink_.hits(std::span(pending_.data(), pending_count_));
        pending_count_ = 0;
    }

private:
    void found(std::size_t s) {
        pending_[pending_count_++] = {static_cast<std::uint32_t>(base_ + s), static_cast<std::uint32_t>(m_)};
        if (pending_count_ == pending_.size()) flush_hits();
    }
    void progress(std::uint32_t done, ChunkRange chunk) {
        flush_hits();
        sink_.event(ProgressEvent{done, chunk.end - chunk.first});
    }
    void run_in_place(ChunkRange chunk, std::uint64_t end_off, const std::atomic<bool>& stop);
    Result<void> run_deferred(ChunkRange chunk, std::uint32_t units, std::uint64_t text_len,
                              const std::atomic<bool>& stop);
    struct DeferredWindow;
    void have_records(DeferredWindow& w, std::uint64_t from, std::uint64_t to) const;
    void plan_records(DeferredWindow& w) const;
    void need_next_record(DeferredWindow& w, std::uint64_t record_end) const;
    void walk_plan(DeferredWindow& w, std::uint64_t upto) const;
    bool skippable(DeferredWindow& w, std::uint64_t from, std::uint64_t to) const;
    void skip_to(DeferredWindow& w, std::uint64_t to);
    Result<void> read_deferred(DeferredWindow& w, std::uint64_t from, std::uint64_t to);
    bool read_for_check(DeferredWindow& w, std::uint64_t from, std::uint64_t to) const;
    bool holds_required(std::span<const std::uint8_t> text) const;
    void scan_window(DeferredWindow& w, std::uint64_t search_end);
    std::uint64_t first_utf8_check(const DeferredWindow& w, std::uint64_t start) const;
    void check_utf8(const DeferredWindow& w, std::uint64_t search_end);
    Result<void> scan_deferred_unit(DeferredWindow& w, std::uint32_t u, ChunkRange chunk, std::uint32_t units);
    Result<void> append_text(std::span<const std::uint8_t> bytes, std::uint64_t at);
    // Folds, marks and finds the boundaries of the bytes from `old` to the
    // end of the buffer, which lie at text offset `at`.
    Result<void> appended(std::size_t old, std::uint64_t at);
    Result<void> lead_in(std::uint64_t start, std::uint32_t first_unit, std::uint64_t text_len);
    Result<void> multibyte_lead_in(std::uint64_t start, std::uint32_t first_unit);
    void scan(std::uint64_t from, std::uint64_t to);
    void scan_raw(std::size_t s, std::size_t end);
    [[gnu::noinline]] void candidate(std::size_t s);
    [[gnu::noinline]] void raw_candidate(std::size_t s);
    bool accept(std::uint64_t p) const;
    bool boundary_in(std::uint64_t lo, std::uint64_t hi) const;
    bool word_before(std::size_t i) const;
    bool word_at(std::size_t j) const;
    void trim(std::uint64_t search_pos);
    // Where the text kept for the next window starts: 4 bytes before the next
    // position to scan (the whole-word test reads the character before a
    // hit, at most 4 bytes), on an even offset for two-byte charsets.
    static std::uint64_t kept_from(std::uint64_t search_pos) {
        return search_pos >= 4 ? (search_pos - 4) & ~std::uint64_t{1} : 0;
    }

    const Document& doc_;
    const SearchPattern& pat_;
    const RawMatcher* raw_;  // none: the text is folded as it arrives
    SearchSink& sink_;
    std::size_t m_;
    std::uint32_t width_;
    bool multibyte_;
    bool in_memory_;
    bool deferred_;  // a PalmDoc whose text is decoded here, record by record
    // A deferred PalmDoc read as UTF-8 unchecked: the text offset of the next
    // character to check, while no flaw was met.
    bool check_utf8_ = false;
    std::uint64_t utf8_from_ = 0;
    std::vector<std::uint8_t> buf_;
    // The text the scan and the tests read: the buffer, or the whole text
    // of a document held in memory, which is then searched in place.
    std::span<const std::uint8_t> view_;
    std::array<bool, 256> word_bytes_{};  // single-byte charsets
    std::vector<std::uint8_t> flags_;     // character starts (multibyte)
    std::uint64_t base_ = 0;
    std::uint64_t decoded_ = 0;  // multibyte: text offset up to which characters are marked
    std::vector<std::uint32_t> bounds_;
    std::vector<std::uint32_t> new_bounds_;
    // Hits not yet handed to the sink: a call to it per hit cost more than
    // finding a short, common word.
    std::array<HitEvent, 256> pending_;
    std::size_t pending_count_ = 0;
};

// ---- [SECTION] The chunk's buffer: appending text, boundaries --------------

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
    } else if (!raw_) {
        fold_case(pat_, buf_, old);
    }
    view_ = buf_;
    // A PalmDoc has no markers or tables.
    if (count == 0 || in_memory_ || deferred_) return {};

    const std::uint64_t lo = at, hi = at + count;
    const auto low32 = sat_narrow<std::uint32_t>(lo), high32 = sat_narrow<std::uint32_t>(hi);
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
                const std::uint64_t last = std::uint64_t{sat_add(std::uint32_t{row.key}, row.value)} - width_;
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

// ---- [SECTION] Lead-in: the bytes before the chunk -------------------------

Result<void> SearchBuffer::lead_in(std::uint64_t start, std::uint32_t first_unit, std::uint64_t text_len) {
    if (first_unit == 0 || start >= text_len) return {};
    if (multibyte_) return multibyte_lead_in(start, first_unit);
    base_ = start - 4;
    if (deferred_) {
        std::vector<std::uint8_t> before;
        if (auto r = doc::read_deferred_text(doc_, base_, start, before); !r) return r;
        return append_text(before, base_);
    }
    std::vector<std::uint8_t> block;
    if (auto r = text_records::read_text_record(doc_, first_unit - 1, inflate::MAX_BLOCKS - 1, block); !r)
        return std::unexpected(r.error());
    if (block.size() != BLOCK) return std::unexpected(FormatError::truncated("text record before the search range"));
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
            auto h = text_records::record_header(doc_, u);
            if (!h) return std::unexpected(h.error());
            header = *h;
        }
        for (std::uint32_t b = inflate::MAX_BLOCKS; b-- > 0;) {
            std::vector<std::uint8_t> block;
            if (in_memory_) {
                if (auto r = text_records::read_text_record(doc_, u, b, block); !r) return std::unexpected(r.error());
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
        const auto c = charset::decode_multibyte_char(pat_.charset.index, std::span(text).subspan(pos));
        last = pos;
        if (c.length == 0) break;
        pos += c.length;
    }
    const auto tail = std::span(text).subspan(last);
    base_ = start - tail.size();
    decoded_ = base_;
    return append_text(tail, base_);
}

// ---- [SECTION] Testing a candidate: alignment, boundaries, whole words -----

bool SearchBuffer::boundary_in(std::uint64_t lo, std::uint64_t hi) const {
    const auto it = std::lower_bound(bounds_.begin(), bounds_.end(), lo);
    return it != bounds_.end() && *it < hi;
}

// Whether the character ending at buffer position i is a word character.
bool SearchBuffer::word_before(std::size_t i) const {
    const std::uint8_t* b = view_.data();
    switch (pat_.charset.kind) {
        case Kind::Latin1:
        case Kind::SingleByte:
            return i > 0 && word_bytes_[b[i - 1]];
        case Kind::Utf8: {
            for (std::size_t k = 1; k <= 4 && k <= i; ++k) {
                if (b[i - k] >= 0x80 && b[i - k] <= 0xBF) continue;
                const utf8::Decoded c = utf8::decode(b + i - k, k);
                return c.valid && c.length == k && is_word_char(c.cp);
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
                const auto c = charset::decode_multibyte_char(pat_.charset.index, view_.subspan(i - k, k));
                return c.length == k && c.code_point != 0 && is_scalar(c.code_point) && is_word_char(c.code_point);
            }
            return false;
        }
    }
    return false;
}

// Whether the character starting at buffer position j is a word character.
bool SearchBuffer::word_at(std::size_t j) const {
    if (j >= view_.size()) return false;
    const std::size_t avail = std::min<std::size_t>(4, view_.size() - j);
    const std::uint8_t* b = view_.data() + j;
    switch (pat_.charset.kind) {
        case Kind::Latin1:
        case Kind::SingleByte:
            return word_bytes_[b[0]];
        case Kind::Utf8: {
            const utf8::Decoded c = utf8::decode(b, avail);
            return c.valid && is_word_char(c.cp);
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
            const auto c = charset::decode_multibyte_char(pat_.charset.index, view_.subspan(j, avail));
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

// ---- [SECTION] The scans: folded (Horspool), raw (two probes), in place ----

void SearchBuffer::scan(std::uint64_t from, std::uint64_t to) {
    if (to <= from || view_.size() < m_) return;
    if (raw_) {
        scan_raw(static_cast<std::size_t>(from - base_),
                 static_cast<std::size_t>(std::min<std::uint64_t>(to - base_, view_.size() - m_ + 1)));
        return;
    }
    // Locals, so the loop keeps them in registers across the rare candidate.
    const std::size_t m = m_;
    const std::uint8_t* const last_of_window = view_.data() + (m - 1);
    const std::uint8_t* const pat = pat_.bytes.data();
    const std::uint64_t* const shift = pat_.shift.data();
    const std::uint8_t last = pat[m - 1], first = pat[0];
    const std::uint8_t* const window = view_.data();
    std::size_t s = static_cast<std::size_t>(from - base_);
    const std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(to - base_, view_.size() - m + 1));
    while (s < end) {
        const std::uint8_t x = last_of_window[s];
        // The last byte, then the first, before the rest.
        if (x == last && window[s] == first) [[unlikely]]
            candidate(s);
        s += shift[x];
    }
}

// Text held in memory has nothing to decode, fold or trim, and no
// boundaries: the scan runs over it where it lies, unit by unit for the stop
// flag and progress. A window that starts in the chunk may end past it, as
// the look-ahead of the buffered scan allows, and the word tests read the
// text around a hit as the buffer would have held it.
void SearchBuffer::run_in_place(ChunkRange chunk, std::uint64_t end_off, const std::atomic<bool>& stop) {
    view_ = doc_.palmdoc_text().first(static_cast<std::size_t>(text_length(doc_)));
    base_ = 0;
    for (std::uint32_t u = chunk.first; u < chunk.end; ++u) {
        if (stop.load(std::memory_order_relaxed)) return;
        scan(u * UNIT, std::min<std::uint64_t>((u + 1) * UNIT, end_off));
        progress(u - chunk.first + 1, chunk);
    }
}

// A PalmDoc whose text stays in its records: each record of a unit is
// decoded into one window, behind the few bytes kept from the text before,
// and scanned at once, so the scan reads it from the first-level cache; the
// chunk's look-ahead follows its last record, exactly as the buffered scan
// reads them (so the same records are decoded and the same errors
// reported). Decoding writes every byte the scan reads, so the window is
// never zeroed, and it is never grown: at most m + 8 bytes are kept from a
// record to the next (the m + 3 of the look-ahead and the 4 before the next
// window, see trim), so a record, the look-ahead and the record that
// decoding may write past the text fit behind them. For records of the
// usual size the window lies on the stack: no allocation, and the same
// pages from one chunk to the next.
//
// The records are copied a few at a time into a buffer that stays in the
// cache, when the file's source copies faster than it is read in place;
// otherwise the source is told at once of the chunk's records, from the one
// before it to the one after it (record r holds the text from
// (r - 1) * record).
struct SearchBuffer::DeferredWindow {
    std::span<std::uint8_t> window;
    std::size_t len = 0;   // the bytes of the window that hold text, from base_
    std::uint64_t record;  // the text a record holds
    std::uint64_t start;
    std::uint64_t end_off;
    std::uint64_t text_len;
    std::uint64_t search_pos;
    std::span<std::uint8_t> copy_buffer;
    RecordWindow copied;
    bool copying = true;
    // The plan (see plan_records), empty when every record is decoded: from
    // plan_first on, whether each record is decoded, and whether it is
    // decoded on its own account and may hold a required byte near its
    // start. Records are walked as the scan comes to them, up to plan_hi,
    // plan_next being the next to walk; a record's decode flag is settled
    // once the record after it is walked.
    std::uint64_t plan_first = 0;
    std::uint64_t plan_hi = 0;
    std::uint64_t plan_next = 0;
    std::vector<std::uint8_t> decode;
    std::vector<std::uint8_t> wanted, near_start;
    // Read as UTF-8 unchecked: whether the walk of a record stopped at its
    // first byte beyond ASCII, and where decoding may resume before it (see
    // read_for_check); whether the record before asked for it.
    std::vector<std::uint8_t> stopped, asked;
    std::vector<std::uint32_t> resume_in, resume_out;
    unsigned in_a_row = 0;  // records walked that are decoded on their own, one after another
    unsigned interval = 0;  // while records go unwalked: one in this many is walked
    unsigned unwalked = 0;  // and how many went since the last one walked

    std::uint32_t record_of(std::uint64_t offset) const {
        return static_cast<std::uint32_t>(std::min<std::uint64_t>(offset / record + 1, UINT32_MAX));
    }
};

// Makes the records holding the text [from, to) ready: copied when copying
// pays, else the whole chunk's records announced once.
void SearchBuffer::have_records(DeferredWindow& w, std::uint64_t from, std::uint64_t to) const {
    const std::uint32_t first = w.record_of(from), last = w.record_of(to - 1);
    if (!w.copying || (first >= w.copied.first && last < w.copied.end)) return;
    w.copied = doc_.copy_records(first, w.copy_buffer);
    if (!w.copied.bytes.empty()) return;
    w.copying = false;
    const std::uint64_t last_read = std::min<std::uint64_t>(w.text_len, w.end_off + m_ + 3);
    doc_.will_read_records(w.record_of(w.start >= 4 ? w.start - 4 : 0), w.record_of(last_read + w.record - 1));
}

// Which records of the chunk are decoded, when every match holds one of a
// few bytes beyond ASCII (RawMatcher::required): those bytes come only from
// a record's raw bytes, which a walk over its tokens finds far faster than
// decoding it. A record holding a required byte is decoded, and a record
// next to it only where a match through that byte, or the 4 bytes its
// whole-word test reads on either side, may reach it (a record holds more
// than twice the pattern, so no farther):
// - the record before, when the first required byte lies within m + 8 bytes
//   of the record's start. The walk sees where that byte is: the first
//   occurrence of a byte beyond ASCII is one of the raw bytes, a
//   back-reference copying only what came before it.
// - the record after, when the last m + 8 bytes of the record hold one. Where
//   the last lies the walk cannot tell (back-references copy them), so this
//   is decided as the record is decoded (see need_next_record), before the
//   next one is read or passed over.
// Any other record can hold no part of a match nor of the text around one.
// A record the walk finds damaged, or of another length than the layout
// gives it, counts as holding one at its start, so that decoding it reports
// what it reports today. Read as UTF-8 unchecked, a record with any byte
// beyond ASCII is decoded too, for the check; one without is well-formed on
// its own. The walk of such a record stops at its first byte beyond ASCII:
// no required byte lies before it, and decoding the record finds the rest.
//
// In a text where nearly every record is decoded on its own (most of a
// language beyond ASCII), walking them first only adds its cost to the
// decoding: after a few such records in a row the next ones are decoded
// without a walk, as if each held a required byte at its start, and one now
// and then, at growing intervals, is walked to see whether the text has
// changed; the first found that needs no decoding of its own ends that.
// Decoding a record that could have been passed over finds nothing more and
// reports nothing else (a damaged record is decoded either way).
void SearchBuffer::plan_records(DeferredWindow& w) const {
    const PalmDocRecords& records = *doc_.palmdoc_records();
    if (!raw_ || !raw_->has_required || !records.compressed || w.record < 2 * (m_ + 8)) return;
    const std::uint64_t last_text = (w.text_len + w.record - 1) / w.record;
    const std::uint64_t from = w.start >= 4 ? w.start - 4 : 0;
    const std::uint64_t to = std::min(w.text_len, w.end_off + m_ + 3);
    if (from >= to || last_text > records.text_records) return;
    const std::uint64_t first = w.record_of(from), last = w.record_of(to - 1);
    w.plan_first = w.plan_next = first;
    w.plan_hi = std::min(last + 1, last_text);
    w.decode.assign(last - first + 1, 0);
    w.wanted.assign(w.plan_hi - first + 1, 0);
    w.near_start.assign(w.plan_hi - first + 1, 0);
    if (records.utf8_unchecked) {
        w.stopped.assign(w.plan_hi - first + 1, 0);
        w.asked.assign(w.plan_hi - first + 1, 0);
        w.resume_in.assign(w.plan_hi - first + 1, 0);
        w.resume_out.assign(w.plan_hi - first + 1, 0);
    }
}

// Walks the records of the plan up to the one after `upto`, so that the
// decode flags up to `upto` are settled. The records are walked just ahead
// of the scan, which then finds a record it decodes still among those
// copied for the walk: the copy starts at the record before the one walked
// when that one is to be decoded.
void SearchBuffer::walk_plan(DeferredWindow& w, std::uint64_t upto) const {
    if (w.decode.empty()) return;
    const PalmDocRecords& records = *doc_.palmdoc_records();
    const std::uint64_t last_text = (w.text_len + w.record - 1) / w.record;
    const bool unchecked = records.utf8_unchecked;
    const std::size_t edge = m_ + 8;
    const std::uint64_t first = w.plan_first;
    for (; w.plan_next <= std::min(upto + 1, w.plan_hi); ++w.plan_next) {
        const std::uint64_t r = w.plan_next;
        const auto i = static_cast<std::uint32_t>(r);
        const std::uint64_t start = (r - 1) * w.record;
        const std::size_t k = static_cast<std::size_t>(r - first);
        w.wanted[k] = w.near_start[k] = 1;
        const auto settle = [&] {
            if (k > 0 && k - 1 < w.decode.size()) w.decode[k - 1] |= w.wanted[k - 1] | w.near_start[k];
            if (r == w.plan_hi && k < w.decode.size()) w.decode[k] |= w.wanted[k];
        };
        if ((w.interval != 0 && ++w.unwalked < w.interval) || !doc_.has_record(i)) {
            settle();
            continue;
        }
        w.unwalked = 0;
        const bool keep_before = k > 0 && (w.wanted[k - 1] || (k - 1 < w.decode.size() && w.decode[k - 1]));
        have_records(w, keep_before ? start - w.record : start, std::min(start + w.record, w.text_len));
        const auto found = doc::scan_palmdoc_record(doc_.record(i, w.copied), w.record, raw_->required, unchecked);
        bool decoded = true;
        if (found && found->stopped) {
            w.near_start[k] = found->first_high < edge;
            // Its first raw bytes beyond ASCII holding a required one, the
            // record is decoded whole at once.
            w.stopped[k] = !found->wanted;
            w.resume_in[k] = static_cast<std::uint32_t>(found->resume_in);
            w.resume_out[k] = static_cast<std::uint32_t>(found->resume_out);
        } else if (found) {
            const std::uint64_t want = r < last_text ? w.record : w.text_len - start;
            const bool sound = r < last_text ? found->length == want : found->length >= want;
            w.wanted[k] = !sound || found->wanted;
            w.near_start[k] = !sound || (found->wanted && found->first_wanted < edge);
            decoded = w.wanted[k] || (unchecked && found->high);
        }
        if (!decoded)
            w.in_a_row = w.interval = 0;
        else if (w.interval != 0)
            w.interval = std::min(2 * w.interval, UNWALKED_MOST);
        else if (++w.in_a_row == DECODED_IN_A_ROW)
            w.interval = UNWALKED_FIRST;
        // A record read as UTF-8 unchecked that holds a byte beyond ASCII.
        if (found && unchecked && found->high) w.wanted[k] = 1;
        settle();
    }
}

// Called as the text up to `record_end`, the end of a record, has been read
// into the window: the record after it is decoded too when the last m + 8
// bytes read hold a required byte (see plan_records).
void SearchBuffer::need_next_record(DeferredWindow& w, std::uint64_t record_end) const {
    if (w.decode.empty() || record_end % w.record != 0) return;
    const std::uint64_t next = w.record_of(record_end);
    if (next < w.plan_first || next - w.plan_first >= w.decode.size() || w.decode[next - w.plan_first]) return;
    const std::size_t k = std::min(w.len, m_ + 8);
    const std::uint8_t* const tail = w.window.data() + (w.len - k);
    for (std::size_t i = 0; i < k; ++i)
        if (raw_->required[tail[i]]) {
            w.decode[next - w.plan_first] = 1;
            if (!w.asked.empty()) w.asked[next - w.plan_first] = 1;
            return;
        }
}

// Whether the records holding the text [from, to) are all left undecoded.
bool SearchBuffer::skippable(DeferredWindow& w, std::uint64_t from, std::uint64_t to) const {
    if (w.decode.empty() || from >= to) return false;
    walk_plan(w, w.record_of(to - 1));
    for (std::uint64_t r = w.record_of(from); r <= w.record_of(to - 1); ++r)
        if (r < w.plan_first || r - w.plan_first >= w.decode.size() || w.decode[r - w.plan_first]) return false;
    return true;
}

// Passes over the text up to `to`, which no match touches: the window starts
// again there, empty. The text it held is checked to its end (the text
// passed over starts with an ASCII byte, so a character cut there is a flaw).
void SearchBuffer::skip_to(DeferredWindow& w, std::uint64_t to) {
    if (check_utf8_ && utf8_from_ < base_ + w.len) {
        const auto* from = reinterpret_cast<const char*>(w.window.data() + (utf8_from_ - base_));
        if (!utf8::is_valid(std::string_view(from, static_cast<std::size_t>(base_ + w.len - utf8_from_)))) {
            doc_.caches().text_not_utf8.store(true, std::memory_order_relaxed);
            check_utf8_ = false;
        }
    }
    utf8_from_ = std::max(utf8_from_, to);
    w.len = 0;
    base_ = to;
    w.search_pos = std::max(w.search_pos, to);
}

// Whether `text` holds a required byte: they are all beyond ASCII, which
// text read for the UTF-8 check holds few of.
bool SearchBuffer::holds_required(std::span<const std::uint8_t> text) const {
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= text.size(); i += 16) {
        auto high = static_cast<std::uint32_t>(
            _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i))));
        for (; high != 0; high &= high - 1)
            if (raw_->required[text[i + static_cast<std::size_t>(std::countr_zero(high))]]) return true;
    }
#endif
    for (; i < text.size(); ++i)
        if (raw_->required[text[i]]) return true;
    return false;
}

// A record decoded for the UTF-8 check alone: read as UTF-8 unchecked, its
// walk stopped at its first byte beyond ASCII, and no match may reach into
// it from a record beside it (neither asked for by the record before, nor
// holding text of a match whose required byte lies near the next record's
// start). Its text before the point the walk stopped at is ASCII, which is
// all the check needs to know of it: decoding resumes there, zeros in
// place of that text. Should the rest of it hold a required byte, or
// anything else come out otherwise than a whole record (then decoding it
// whole tells the same or reports the flaw), it is decoded whole after all.
// True when the record was read so.
bool SearchBuffer::read_for_check(DeferredWindow& w, std::uint64_t from, std::uint64_t to) const {
    if (w.stopped.empty() || from % w.record != 0 || to - from != w.record) return false;
    const std::uint64_t r = w.record_of(from);
    if (r < w.plan_first || r - w.plan_first + 1 >= w.stopped.size()) return false;
    const auto k = static_cast<std::size_t>(r - w.plan_first);
    if (!w.stopped[k] || w.asked[k] || w.near_start[k + 1]) return false;
    have_records(w, from, to);
    std::uint8_t* const out = w.window.data() + w.len;
    const std::size_t record = static_cast<std::size_t>(w.record);
    const std::size_t at = w.resume_out[k];
    if (at > record) return false;
    std::memset(out, 0, at);
    const auto n = doc::decode_palmdoc_record_from(doc_.record(static_cast<std::uint32_t>(r), w.copied), w.resume_in[k],
                                                   at, std::span(out, record));
    if (!n || *n != record || holds_required(std::span(out + at, record - at))) return false;
    w.len += record;
    return true;
}

// Decodes the text [from, to) behind what the window holds, folded unless
// the scan folds as it reads.
Result<void> SearchBuffer::read_deferred(DeferredWindow& w, std::uint64_t from, std::uint64_t to) {
    if (from < to) have_records(w, from, to);
    if (auto r = doc::read_deferred_text(doc_, from, to, w.window.subspan(w.len), w.copied); !r) return r;
    const std::size_t old = w.len;
    w.len += static_cast<std::size_t>(to - from);
    if (!raw_) fold_case(pat_, w.window.first(w.len), old);
    return {};
}

// Scans what the window holds up to `search_end`, then keeps from 4 bytes
// before the next window to scan, as trim keeps.
void SearchBuffer::scan_window(DeferredWindow& w, std::uint64_t search_end) {
    view_ = w.window.first(w.len);
    if (check_utf8_) check_utf8(w, search_end);
    scan(w.search_pos, search_end);
    w.search_pos = std::max(w.search_pos, search_end);
    const auto drop =
        static_cast<std::size_t>(std::min<std::uint64_t>(std::max(kept_from(w.search_pos), base_) - base_, w.len));
    std::memmove(w.window.data(), w.window.data() + drop, w.len - drop);
    w.len -= drop;
    base_ += drop;
}

// Whether the text is well-formed UTF-8 is checked a chunk at a time, each
// chunk the characters that start in it, the last read on into the
// look-ahead: a character cut by the chunk's start is the chunk before's.
// Its lead byte lies in the 4 bytes kept before the start (a character has
// at most 4): the check starts after its continuation bytes, so one more of
// them is a flaw found here.
std::uint64_t SearchBuffer::first_utf8_check(const DeferredWindow& w, std::uint64_t start) const {
    for (std::uint64_t d = 1; d <= 3 && d <= start - base_; ++d) {
        const std::uint8_t b = w.window[static_cast<std::size_t>(start - d - base_)];
        if ((b & 0xC0) == 0x80) continue;
        const std::uint64_t length = b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        return std::max(start, start - d + length);
    }
    return start;
}

// Checks the characters from utf8_from_ that start before `search_end`: the
// window holds the look-ahead past it, or the text ends there, and a
// character that is cut short then is a flaw.
void SearchBuffer::check_utf8(const DeferredWindow& w, std::uint64_t search_end) {
    if (utf8_from_ >= search_end) return;
    const std::uint64_t window_end = base_ + w.len;
    std::uint64_t to = search_end;
    for (int k = 0; k < 3 && to < window_end && (view_[static_cast<std::size_t>(to - base_)] & 0xC0) == 0x80; ++k) ++to;
    const auto* from = reinterpret_cast<const char*>(view_.data() + (utf8_from_ - base_));
    if (!utf8::is_valid(std::string_view(from, static_cast<std::size_t>(to - utf8_from_)))) {
        doc_.caches().text_not_utf8.store(true, std::memory_order_relaxed);
        check_utf8_ = false;
    }
    utf8_from_ = to;
}

// Unit `u`'s text a record at a time, each piece ending where its record
// ends, scanned short of the look-ahead; the last piece of the chunk is
// scanned after the look-ahead.
Result<void> SearchBuffer::scan_deferred_unit(DeferredWindow& w, std::uint32_t u, ChunkRange chunk,
                                              std::uint32_t units) {
    const auto short_of_look_ahead = [&] {
        const std::uint64_t window_end = base_ + w.len;
        return std::min(w.end_off, window_end >= m_ + 3 ? window_end - (m_ + 3) : 0);
    };
    const std::uint64_t at = u * UNIT;
    const std::uint64_t unit_end = std::min<std::uint64_t>(at + UNIT, w.text_len);
    const bool last_unit = u + 1 == chunk.end;
    for (std::uint64_t from = at; from < unit_end;) {
        const std::uint64_t to = std::min(unit_end, (from / w.record + 1) * w.record);
        if (skippable(w, from, to)) {
            skip_to(w, to);
            from = to;
            continue;
        }
        if (!read_for_check(w, from, to))
            if (auto r = read_deferred(w, from, to); !r) return r;
        need_next_record(w, to);
        from = to;
        if (!last_unit || from < unit_end) scan_window(w, short_of_look_ahead());
    }
    if (last_unit) {
        const std::uint64_t end_off = w.end_off;
        const std::uint64_t look_ahead = end_off + std::min<std::uint64_t>(w.text_len - end_off, m_ + 3);
        // Skipped, the look-ahead holds no part of a match, and ASCII alone.
        if (chunk.end < units && end_off < w.text_len && !skippable(w, end_off, look_ahead))
            if (auto r = read_deferred(w, end_off, look_ahead); !r) return r;
        scan_window(w, end_off);
    }
    return {};
}

Result<void> SearchBuffer::run_deferred(ChunkRange chunk, std::uint32_t units, std::uint64_t text_len,
                                        const std::atomic<bool>& stop) {
    const std::uint64_t start = chunk.first * UNIT;
    const std::uint64_t record = doc_.palmdoc_records()->record_text;
    const auto window_size = static_cast<std::size_t>((m_ + 8) + record + (m_ + 3) + record);
    constexpr std::size_t STACK_WINDOW = std::size_t{16} << 10;
    std::array<std::uint8_t, STACK_WINDOW> on_stack;
    ByteBuffer on_heap;
    if (window_size > STACK_WINDOW) on_heap = ByteBuffer(window_size);
    std::array<std::uint8_t, COPY_BUFFER> copy_buffer;
    DeferredWindow w{
        .window = window_size > STACK_WINDOW ? std::span(on_heap.data(), window_size) : std::span(on_stack),
        .record = record,
        .start = start,
        .end_off = std::min<std::uint64_t>(chunk.end * UNIT, text_len),
        .text_len = text_len,
        .search_pos = start,
        .copy_buffer = copy_buffer,
        .copied = {},
        .decode = {},
        .wanted = {},
        .near_start = {},
        .stopped = {},
        .asked = {},
        .resume_in = {},
        .resume_out = {},
    };

    plan_records(w);
    base_ = start;
    if (chunk.first > 0 && start < text_len && !skippable(w, start - 4, start)) {
        base_ = start - 4;
        if (auto r = read_deferred(w, base_, start); !r) return r;
    }
    check_utf8_ = doc_.palmdoc_records()->utf8_unchecked;
    if (check_utf8_) utf8_from_ = first_utf8_check(w, start);
    const bool unchecked = doc_.palmdoc_records()->utf8_unchecked;
    for (std::uint32_t u = chunk.first; u < chunk.end; ++u) {
        if (stop.load(std::memory_order_relaxed)) return {};
        // Text found not to be UTF-8 anywhere: the search is to be made again.
        if (unchecked && doc_.caches().text_not_utf8.load(std::memory_order_relaxed)) return {};
        if (auto r = scan_deferred_unit(w, u, chunk, units); !r) return r;
        progress(u - chunk.first + 1, chunk);
    }
    return {};
}

// Windows [s, end) of the raw text: those whose bytes at both probes are
// among the probes' bytes are checked in full. With SSE2, sixteen windows at
// a time, two blocks of them per round; in prose the rarer probe byte turns
// up every few dozen bytes and both together far less, so most rounds end
// in one test. Every load reads 16 bytes from s + probe: a window that
// starts before `end` lies inside the text, so s + 16 <= end keeps the load
// inside it too.
void SearchBuffer::scan_raw(std::size_t s, std::size_t end) {
    const RawMatcher& r = *raw_;
    if (r.impossible || s >= end) return;
    const std::uint8_t* const p0 = view_.data() + r.probe[0];
    const std::uint8_t* const p1 = view_.data() + r.probe[1];
#if defined(__SSE2__)
    const auto load = [](const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    const auto splat = [](std::uint8_t x) { return _mm_set1_epi8(static_cast<char>(x)); };
    if (r.or_form) {
        const __m128i m0 = splat(r.or_mask[0]), v0 = splat(r.or_value[0]);
        const __m128i m1 = splat(r.or_mask[1]), v1 = splat(r.or_value[1]);
        const auto pair16 = [&](std::size_t at) {
            const __m128i x = _mm_cmpeq_epi8(_mm_or_si128(load(p0 + at), m0), v0);
            const __m128i y = _mm_cmpeq_epi8(_mm_or_si128(load(p1 + at), m1), v1);
            return _mm_and_si128(x, y);
        };
        const auto run = [&](auto hits16) {
            for (; s + 32 <= end; s += 32) {
                std::uint32_t mask = hits16(s) | hits16(s + 16) << 16;
                for (; mask != 0; mask &= mask - 1) raw_candidate(s + static_cast<std::size_t>(std::countr_zero(mask)));
            }
            for (; s + 16 <= end; s += 16)
                for (std::uint32_t mask = hits16(s); mask != 0; mask &= mask - 1)
                    raw_candidate(s + static_cast<std::size_t>(std::countr_zero(mask)));
        };
        if (r.third) {
            const std::uint8_t* const p2 = view_.data() + r.third_probe;
            const __m128i m2 = splat(r.third_mask), v2 = splat(r.third_value);
            run([&](std::size_t at) {
                const __m128i z = _mm_cmpeq_epi8(_mm_or_si128(load(p2 + at), m2), v2);
                return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_and_si128(pair16(at), z)));
            });
        } else {
            run([&](std::size_t at) { return static_cast<std::uint32_t>(_mm_movemask_epi8(pair16(at))); });
        }
    } else {
        const auto among = [&](__m128i x, const std::array<std::uint8_t, 3>& v) {
            return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, splat(v[0])), _mm_cmpeq_epi8(x, splat(v[1]))),
                                _mm_cmpeq_epi8(x, splat(v[2])));
        };
        for (; s + 16 <= end; s += 16) {
            const __m128i both = _mm_and_si128(among(load(p0 + s), r.values[0]), among(load(p1 + s), r.values[1]));
            for (auto mask = static_cast<std::uint32_t>(_mm_movemask_epi8(both)); mask != 0; mask &= mask - 1)
                raw_candidate(s + static_cast<std::size_t>(std::countr_zero(mask)));
        }
    }
#endif
    const auto among = [](const std::array<std::uint8_t, 3>& v, std::uint8_t x) {
        return x == v[0] || x == v[1] || x == v[2];
    };
    for (; s < end; ++s)
        if (among(r.values[0], p0[s]) && among(r.values[1], p1[s])) raw_candidate(s);
}

void SearchBuffer::raw_candidate(std::size_t s) {
    const std::uint8_t* const w = view_.data() + s;
    const RawMatcher& r = *raw_;
    if (!r.or_masks.empty()) {
        const std::uint8_t* const mask = r.or_masks.data();
        const std::uint8_t* const value = r.or_values.data();
        std::size_t i = 0;
        for (; i + 8 <= m_; i += 8) {
            std::uint64_t x, mk, v;
            std::memcpy(&x, w + i, 8), std::memcpy(&mk, mask + i, 8), std::memcpy(&v, value + i, 8);
            if ((x | mk) != v) return;
        }
        for (; i < m_; ++i)
            if ((w[i] | mask[i]) != value[i]) return;
    } else {
        // Byte by byte through the fold, but for the two-byte characters.
        std::size_t i = 0;
        for (const std::uint32_t pair : r.pairs) {
            for (; i < pair; ++i)
                if (r.fold[w[i]] != pat_.bytes[i]) return;
            i += 2;
        }
        for (; i < m_; ++i)
            if (r.fold[w[i]] != pat_.bytes[i]) return;
    }
    if (!r.pairs.empty() && !r.or_masks_decide_pairs && !pairs_fold_to(r, w, fold_table())) return;
    if (accept(base_ + s)) found(s);
}

void SearchBuffer::candidate(std::size_t s) {
    if (std::memcmp(view_.data() + s, pat_.bytes.data(), m_ - 1) == 0 && accept(base_ + s)) found(s);
}

// ---- [SECTION] The unit loop -----------------------------------------------

void SearchBuffer::trim(std::uint64_t search_pos) {
    std::uint64_t nb = kept_from(search_pos);
    if (multibyte_ && decoded_ + 4 < search_pos) nb = decoded_ & ~std::uint64_t{1};
    nb = std::max(nb, base_);
    const auto drop = static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(nb - base_, buf_.size()));
    buf_.erase(buf_.begin(), buf_.begin() + drop);
    view_ = buf_;
    if (multibyte_) flags_.erase(flags_.begin(), flags_.begin() + drop);
    base_ += static_cast<std::uint64_t>(drop);
    bounds_.erase(bounds_.begin(), std::lower_bound(bounds_.begin(), bounds_.end(), base_));
}

Result<void> SearchBuffer::run(ChunkRange chunk, std::uint32_t units, std::uint64_t text_len,
                               const std::atomic<bool>& stop) {
    const std::uint64_t start = chunk.first * UNIT;
    const std::uint64_t end_off = std::min<std::uint64_t>(chunk.end * UNIT, text_len);
    if (in_memory_ && raw_ && !multibyte_) {
        run_in_place(chunk, end_off, stop);
        return {};
    }
    if (deferred_ && !multibyte_) return run_deferred(chunk, units, text_len, stop);
    // At most the bytes kept from the unit before (m + 7), a unit, and the
    // look-ahead after the chunk (m + 3): the buffer never grows.
    buf_.reserve(UNIT + 2 * (m_ + 8));
    if (multibyte_) flags_.reserve(buf_.capacity());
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
            } else if (deferred_) {
                // Decoded straight into the search buffer, behind the bytes kept.
                const std::size_t old = buf_.size();
                if (auto r = doc::read_deferred_text(doc_, at, at + n, buf_); !r) return r;
                if (auto r = appended(old, at); !r) return r;
            } else {
                auto header = text_records::record_header(doc_, u);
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
                if (deferred_) {
                    if (auto r = doc::read_deferred_text(doc_, end_off, end_off + k, unit); !r) return r;
                } else if (auto r = text_records::read_text_record(doc_, chunk.end, 0, unit); !r) {
                    return r;
                }
                if (unit.size() < k)
                    return std::unexpected(FormatError::truncated("text record after the search range"));
                if (auto r = append_text(std::span(unit).first(k), end_off); !r) return r;
            }
            search_end = end_off;
        }
        scan(search_pos, search_end);
        search_pos = std::max(search_pos, search_end);
        trim(search_pos);
        progress(u - chunk.first + 1, chunk);
    }
    return {};
}

}  // namespace

// ---- [SECTION] Entry points ------------------------------------------------

std::uint32_t unit_count(const Document& document) {
    if (document.palmdoc_records())
        return static_cast<std::uint32_t>((std::uint64_t{document.header().text_length} + UNIT - 1) / UNIT);
    return text_records::record_count(document);
}

PreparedSearch prepare_search(const Document& document, std::string_view text, SearchOptions options) {
    auto prepared = std::make_shared<PreparedPattern>();
    const auto& h = document.header();
    const charset::Charset charset = charset::document_charset(h.encoding_flags, h.charset_number);
    if (text.size() > MAX_QUERY_UTF8) {
        prepared->error = FormatError::unsupported("search text longer than 1024 bytes");
        return PreparedSearch(std::move(prepared));
    }
    SearchPattern& pattern = prepared->pattern;
    pattern = make_pattern_context(charset, !options.match_case, options.whole_word);
    auto encoded = encode_pattern(text, charset);
    if (!encoded || encoded->empty()) {
        prepared->matches_nothing = true;
        return PreparedSearch(std::move(prepared));
    }
    if (encoded->size() > MAX_PATTERN) {
        prepared->error = FormatError::unsupported("search text longer than 1024 bytes");
        return PreparedSearch(std::move(prepared));
    }
    pattern.bytes = std::move(*encoded);
    fold_case(pattern, pattern.bytes, 0);
    const std::size_t m = pattern.bytes.size();
    pattern.shift.fill(m);
    for (std::size_t i = 0; i + 1 < m; ++i) pattern.shift[pattern.bytes[i]] = m - 1 - i;
    prepared->raw = make_raw_matcher(pattern);
    return PreparedSearch(std::move(prepared));
}

Result<void> search_records(const Document& document, const PreparedSearch& search, ChunkRange chunk,
                            const std::atomic<bool>& stop, SearchSink& sink) {
    const std::uint32_t units = unit_count(document);
    if (chunk.end < chunk.first || chunk.end > units)
        return std::unexpected(FormatError::damaged("search range past the text records"));
    const PreparedPattern* prepared = search.get();
    if (!prepared) fault("search of a chunk without a prepared search text");
    if (prepared->error) return std::unexpected(*prepared->error);
    if (prepared->matches_nothing) {
        // Nothing can match: the chunk is done at once.
        sink.event(ProgressEvent{chunk.end - chunk.first, chunk.end - chunk.first});
        return {};
    }
    SearchBuffer buffer(document, prepared->pattern, prepared->raw, sink);
    auto result = buffer.run(chunk, units, text_length(document), stop);
    buffer.flush_hits();
    return result;
}

Result<void> search_records(const Document& document, std::string_view text, SearchOptions options, ChunkRange chunk,
                            const std::atomic<bool>& stop, SearchSink& sink) {
    return search_records(document, prepare_search(document, text, options), chunk, stop, sink);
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

}  // namespace folivex::read::search
