// Page starts and page decoding.
//
// What decoding does
// ------------------
// A page is the text range [start, end) between two section-1 page starts.
// Its raw bytes are read once (through the shared block cache) into one
// buffer, and the row lists that bear on the range are read once: section 2
// (block properties), section 3 (run properties), section 4 (markers), the
// block groups, section 5 (links), section 7 (preformatted blocks) and the
// table instances. From them decoding first gathers every offset where a
// block must start (the break list: group edges, block-break markers,
// section-2 rows after a newline, table cells, preformatted blocks, newlines
// inside tables) and every hidden position (markers and table structure,
// never shown as text). It then walks the blocks between consecutive breaks
// code unit by code unit, cutting text runs where the run properties or the
// link change and at hidden positions and newlines, and finally replaces the
// blocks that make up each table with one table block.
//
// Invariants
// ----------
// - Every row list is sorted by key and walked with a cursor that never moves
//   back, across blocks as well as inside them: the block builder's cursors
//   live as long as the page.
// - A run never holds a hidden position or a newline, and its text is the
//   decoding of exactly its bytes [start, end) with the document's charset.
// - Positions step by the charset's code unit (two bytes for UTF-16, else
//   one), from the block's start.
// - Nothing of the page refers back into the document: run texts and run
//   properties live in the page's store.
// - The store's items are in page order and each notes where the text buffer
//   ended when it was made, so a run's text ends where the next item's
//   starts: nothing but runs ever writes to the buffer.
//
// Why it is fast
// --------------
// A page costs time in proportion to its bytes plus its rows. Between two
// positions where something may change (the next hidden position, run row,
// link edge or newline) the walk jumps in one step, the newline found with
// memchr. A run's text is decoded straight into the store's one text buffer,
// and ASCII bytes of an ASCII-compatible charset are copied without decoding;
// each run-property and block-property entry the page uses is copied into the
// store once and named by its index, so a run is a 16-byte record and a block
// 40 bytes: a few index ranges, with the spans, list label and offset fixes
// of the blocks that have them in a record aside and a table named by a
// 4-byte handle. Links (32 bytes) and anchors (8) are packed the same way.
// The store's lists and the lists of blocks are sized from the row counts
// before the blocks are built and taken from the page's arena in one block.
//
// A first decoding in a fresh process pays for every page of memory it
// touches for the first time, far more than for the instructions, and a
// 4 KiB page far more for its size than a 2 MiB huge page. So every large
// block comes from the huge-page pool (platform/base/large_memory.hpp),
// which maps whole huge pages and hands what a block leaves of its last one
// to the next blocks. What the decoding needs only while it runs (the raw text; the
// block, run, marker and link rows as compact records; the break, hidden and
// block-start lists) goes to a scratch arena from the same pool, given back
// at the end, and the links are made in the page's arena once their rows
// have sized it; the document's block cache keeps its blocks in one huge
// page too. A dense page then touches four huge pages (the block cache, the
// scratch and two for the page) and a handful of small ones. The page's own
// memory is still what it holds, so every byte a block or an item keeps
// counts.
//
// Sections of this file
// ---------------------
//   [SECTION] Page starts and ranges
//   [SECTION] Page memory
//   [SECTION] Run texts and properties in the store
//   [SECTION] PalmDoc pages
//   [SECTION] List labels
//   [SECTION] The block builder
//   [SECTION] Steps of an iSilo page
//   [SECTION] Links
//   [SECTION] Table handles
//   [SECTION] Public entries
#include "format/read/page/page.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "format/read/image.hpp"
#include "format/read/inflate.hpp"
#include "format/read/name_pass.hpp"
#include "format/read/open_document.hpp"
#include "format/read/page_text.hpp"
#include "format/read/tables.hpp"
#include "platform/base/bytes.hpp"
#include "platform/base/fault.hpp"
#include "platform/base/large_memory.hpp"
#include "platform/base/thread.hpp"
#include "platform/base/unicode.hpp"
#include "platform/base/utf8.hpp"

namespace folivex::read::page {

static_assert(PageStore::IN_PLACE_BLOCK == inflate::BLOCK_TEXT);

namespace {

using tables::KeyValue;
using tables::Row;

constexpr std::uint32_t U32_MAX = std::numeric_limits<std::uint32_t>::max();

std::uint32_t sat_add(std::uint32_t a, std::uint64_t b) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{a} + b, U32_MAX));
}

// ---------------------------------------------------------------------------
// [SECTION] Page starts and ranges

Result<std::vector<std::uint32_t>> compute_page_starts(const Document& document) {
    auto rows = tables::section_rows(document, Section::PageStarts, 0, U32_MAX);
    if (!rows) return std::unexpected(rows.error());
    std::vector<std::uint32_t> starts;
    starts.reserve(rows->size());
    for (const Row& r : *rows) starts.push_back(r.key);
    if (starts.empty()) starts.push_back(0);
    for (std::size_t i = 1; i < starts.size(); ++i)
        if (starts[i] <= starts[i - 1])
            return std::unexpected(FormatError::damaged("section-1 page starts out of order or past the text"));
    if (starts.back() > document.header().text_length)
        return std::unexpected(FormatError::damaged("section-1 page starts out of order or past the text"));
    return starts;
}

// The page's range from sound page starts.
Result<std::pair<std::uint32_t, std::uint32_t>> range_of(const Document& document, std::uint32_t page) {
    const auto& starts = page_starts(document);
    if (!starts) return std::unexpected(starts.error());
    if (page >= starts->size()) return std::unexpected(FormatError::damaged("page number past the last page"));
    const std::uint32_t start = (*starts)[page];
    const std::uint32_t end = page + 1 < starts->size() ? (*starts)[page + 1] : document.header().text_length;
    return std::pair{start, end};
}

// ---------------------------------------------------------------------------
// [SECTION] Page memory

// Page arenas and a decoding's scratch take their large blocks from the
// huge-page pool (platform/base/large_memory.hpp), their small ones from
// the heap.
HugePagePool& arena_upstream() { return HugePagePool::shared(); }

// What a decoding needs only while it runs (the page's raw text, its rows):
// an arena over one block of the pool, given back, not held, once the page is
// made. The pool takes it from whole huge pages, which its first use faults
// in a few steps rather than one per 4 KiB.
class Scratch {
public:
    explicit Scratch(std::size_t bytes)
        : capacity_(std::max<std::size_t>(bytes, 1024)),
          data_(arena_upstream().allocate(capacity_, alignof(std::max_align_t))),
          arena_(data_, capacity_, &arena_upstream()) {}
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    ~Scratch() {
        arena_.release();
        arena_upstream().deallocate(data_, capacity_, alignof(std::max_align_t));
    }
    std::pmr::memory_resource* memory() { return &arena_; }
    std::span<std::uint8_t> bytes(std::size_t n) { return {static_cast<std::uint8_t*>(arena_.allocate(n, 16)), n}; }

private:
    std::size_t capacity_;
    void* data_;
    std::pmr::monotonic_buffer_resource arena_;
};

// ---------------------------------------------------------------------------
// [SECTION] Run texts and properties in the store

bool all_ascii(Bytes b) {
    // Eight bytes a step: runs are a few dozen bytes, so this is most of it.
    std::uint64_t any = 0;
    std::size_t i = 0;
    for (; i + 8 <= b.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, b.data() + i, 8);
        any |= w;
    }
    for (; i < b.size(); ++i) any |= b[i];
    return (any & 0x8080808080808080u) == 0;
}

bool has_nul(Bytes b) { return std::memchr(b.data(), 0, b.size()) != nullptr; }

// Which runs are their own UTF-8 text: ASCII bytes in windows-1252 and
// UTF-8; in the single-byte code pages ASCII without NUL (a NUL byte there
// decodes to '?'); never in UTF-16 or the multibyte code pages.
enum class AsciiRuns : std::uint8_t { None, Any, WithoutNul };

AsciiRuns ascii_runs(charset::Charset charset) {
    switch (charset.kind) {
        case charset::Charset::Kind::Latin1:
        case charset::Charset::Kind::Utf8:
            return AsciiRuns::Any;
        case charset::Charset::Kind::SingleByte:
            for (std::uint32_t b = 1; b < 0x80; ++b)
                if (charset::single_byte_char(charset.index, static_cast<std::uint8_t>(b)) != b) return AsciiRuns::None;
            return AsciiRuns::WithoutNul;
        default:
            return AsciiRuns::None;
    }
}

// Adds the page's runs to its store: texts decoded straight into the store's
// buffer (ASCII copied as it is), and one copy of each run-property entry in
// use, made the first time a run asks for it.
class RunStore {
public:
    RunStore(PageStore& store, const PropertyTables* props, charset::Charset charset)
        : store_(store),
          props_(props),
          charset_(charset),
          unit_(charset.offset_unit()),
          ascii_(ascii_runs(charset)),
          interned_(props ? props->run_properties.size() : 0, NOT_YET) {
        store_.set_offset_unit(unit_, charset.kind == charset::Charset::Kind::Multibyte ? charset.index : 0);
    }

    // Appends the run [start, end) of `raw`, decoded, with its offset map
    // (`fixes`: its offset fixes). A run copied as ASCII counts one unit a
    // byte: its map is empty. Such a run whose raw bytes the document holds
    // in one span (`in_place`) is viewed there instead of copied.
    void add_run(Bytes raw, std::uint32_t start, std::uint32_t end, std::optional<std::uint16_t> link,
                 std::uint32_t properties, std::span<const charset::OffsetFix> fixes = {}, bool in_place = false) {
        std::pmr::string& buffer = store_.text_buffer();
        const auto at = static_cast<std::uint32_t>(buffer.size());
        const bool ascii = ascii_ != AsciiRuns::None && all_ascii(raw) && (ascii_ == AsciiRuns::Any || !has_nul(raw));
        if (ascii && in_place) return store_.add_run_in_place(start, end, link, properties);
        if (ascii)
            buffer.append(reinterpret_cast<const char*>(raw.data()), raw.size());
        else
            buffer += charset::decode_text(charset_, raw);
        store_.add_run_at(at, start, end, link, properties);
        if (!ascii && (unit_ != charset::OffsetUnit::Bytes || !fixes.empty())) store_.map_last_run(fixes);
    }
    // A PalmDoc run: windows-1252, counted in characters, or UTF-8, counted
    // in its bytes.
    void add_palmdoc_run(Bytes raw, std::uint32_t start, std::uint32_t end, bool utf8) {
        std::pmr::string& buffer = store_.text_buffer();
        const auto at = static_cast<std::uint32_t>(buffer.size());
        const bool ascii = all_ascii(raw);
        if (ascii)
            buffer.append(reinterpret_cast<const char*>(raw.data()), raw.size());
        else if (utf8)
            buffer += charset::decode_text(charset::Charset{charset::Charset::Kind::Utf8}, raw);
        else
            buffer += charset::decode_windows_1252(raw);
        store_.add_run_at(at, start, end, std::nullopt, properties(0));
        // UTF-8 text counts the bytes it is stored in: its runs need no map.
        if (!ascii && !utf8) store_.map_last_run({});
    }

    // The store's copy of entry `index`; an unusable slot or an index past
    // the table gives no properties (one shared copy of them).
    std::uint32_t properties(std::uint32_t index) {
        if (index >= interned_.size() || !props_->run_properties[index].usable()) {
            if (none_ == NOT_YET) none_ = store_.add_run_properties(NO_RUN_PROPERTIES);
            return none_;
        }
        std::uint32_t& p = interned_[index];
        if (p == NOT_YET) p = store_.add_run_properties(props_->run_properties[index]);
        return p;
    }

private:
    static constexpr std::uint32_t NOT_YET = 0xFFFFFFFF;
    PageStore& store_;
    const PropertyTables* props_;
    charset::Charset charset_;
    charset::OffsetUnit unit_;
    AsciiRuns ascii_;
    std::vector<std::uint32_t> interned_;
    std::uint32_t none_ = NOT_YET;
};

// ---------------------------------------------------------------------------
// [SECTION] PalmDoc pages

Page decode_palmdoc_page(const Document& document, std::uint32_t index, std::uint32_t start, std::uint32_t end) {
    const Bytes text = document.palmdoc_text();
    const Bytes range = text.subspan(start, end - start);
    const auto lines = bytes::count_byte(range, 0x0A) + 1;
    Page page(make_page_arena(lines * (sizeof(PageBlock) + sizeof(PageItem)) + range.size() + 4096));
    auto store = std::make_shared<PageStore>(page.arena);
    PageStore::Room room;
    room.items = lines;
    room.text_bytes = range.size();
    store->reserve(room);
    const auto& h = document.header();
    const bool utf8 =
        charset::document_charset(h.encoding_flags, h.charset_number).kind == charset::Charset::Kind::Utf8;
    RunStore runs(*store, nullptr, utf8 ? charset::Charset{charset::Charset::Kind::Utf8} : charset::Charset{});
    page.index = index;
    page.start = start;
    page.end = end;
    page.blocks.reserve(lines);
    std::uint32_t p = start;
    while (p < end) {
        const auto* nl = static_cast<const std::uint8_t*>(std::memchr(text.data() + p, 0x0A, end - p));
        const std::uint32_t q = nl ? static_cast<std::uint32_t>(nl - text.data()) : end;
        const std::uint32_t line_end = q < end ? q + 1 : end;
        std::uint32_t text_end = q;
        if (text_end > p && text[text_end - 1] == 0x0D) --text_end;
        if (text_end > p) runs.add_palmdoc_run(text.subspan(p, text_end - p), p, text_end, utf8);
        PageBlock block;
        block.paragraph = store->make_paragraph(p, line_end, PageStore::NO_INDEX, PageStore::NO_INDEX);
        page.blocks.push_back(std::move(block));
        p = line_end;
    }
    page.store = std::move(store);
    return page;
}

// ---------------------------------------------------------------------------
// [SECTION] List labels

// A list label without Unicode White_Space, and NUL, at its ends.
std::string trim_label(const std::string& s) {
    return std::string(utf8::trim(s, [](char32_t c) { return c == 0 || unicode::is_white_space(c); }));
}

ListLabel text_label(std::string text) {
    ListLabel label;
    if (text.size() >= 2 && text.back() == '.') {
        std::uint64_t n = 0;
        bool digits = true;
        for (std::size_t i = 0; i + 1 < text.size() && digits; ++i) {
            const char c = text[i];
            if (c < '0' || c > '9')
                digits = false;
            else
                n = n * 10 + static_cast<unsigned>(c - '0');
            if (n > U32_MAX) digits = false;
        }
        if (digits) {
            label.kind = ListLabel::Kind::Number;
            label.number = static_cast<std::uint32_t>(n);
            return label;
        }
    }
    label.kind = ListLabel::Kind::Text;
    label.text = std::move(text);
    return label;
}

// ---------------------------------------------------------------------------
// [SECTION] The block builder

// A forward cursor over rows sorted by key: the value of the last row at or
// before a position that never decreases.
class RowCursor {
public:
    explicit RowCursor(std::span<const KeyValue> rows) : rows_(rows) {}
    const KeyValue* at(std::uint32_t p) {
        while (next_ < rows_.size() && rows_[next_].key <= p) ++next_;
        return next_ == 0 ? nullptr : &rows_[next_ - 1];
    }
    // The first row after the one in force at the last position asked.
    const KeyValue* next() const { return next_ < rows_.size() ? &rows_[next_] : nullptr; }

private:
    std::span<const KeyValue> rows_;
    std::size_t next_ = 0;
};

// The kinds of section-4 markers; every marker hides its code unit.
enum class Marker : std::uint32_t {
    BlockBreak = 1,        // starts a block; one at a block's start opens a list label
    LabelEnd = 2,          // ends the list label's text
    Bullet = 3,            // the label is a bullet
    FirstImage = 0x10000,  // 0x10000 + n: inline image n
    LastImage = 0x1FFFF,
};

bool is_marker(const KeyValue& row, Marker kind) { return row.value == static_cast<std::uint32_t>(kind); }
bool is_image_marker(const KeyValue& row) {
    return row.value >= static_cast<std::uint32_t>(Marker::FirstImage) &&
           row.value <= static_cast<std::uint32_t>(Marker::LastImage);
}

struct ImageMarker {
    std::uint32_t offset;
    std::uint16_t image;
};

// The page's raw text with its charset: code units, newlines and decoding.
// Its bytes are one buffer (coded records decoded into the decoding's
// scratch), or, when the records store them, the document's own bytes read
// in place: one span for each 4096-byte block of text, so that a page as long
// as a whole text file costs no copy of it. The blocks of a record lie end to
// end, so a range inside one record is one span; a range across records is
// gathered into a buffer of the text's own.
class PageText {
public:
    charset::Charset charset;
    std::uint32_t unit = 1;
    std::uint32_t start = 0;

    void set_whole(Bytes bytes) { whole_ = bytes; }
    void set_blocks(std::vector<Bytes> blocks) {
        blocks_ = std::move(blocks);
        in_blocks_ = true;
        // Where the stretch of blocks lying end to end from each block ends.
        stretch_end_.resize(blocks_.size());
        for (std::size_t k = blocks_.size(); k-- > 0;) {
            const bool joined =
                k + 1 < blocks_.size() && blocks_[k].data() + blocks_[k].size() == blocks_[k + 1].data();
            stretch_end_[k] =
                joined ? stretch_end_[k + 1] : block_start(k) + static_cast<std::uint32_t>(blocks_[k].size());
        }
    }
    bool in_blocks() const { return in_blocks_; }
    // Where each block starts in memory, for a store viewing runs in place.
    std::vector<const char*> block_starts() const {
        std::vector<const char*> out;
        out.reserve(blocks_.size());
        for (const Bytes b : blocks_) out.push_back(reinterpret_cast<const char*>(b.data()));
        return out;
    }
    // Whether [from, to) is the document's own bytes in one span, which a
    // run may view in place.
    bool in_place(std::uint32_t from, std::uint32_t to) const {
        return in_blocks_ && from < to && to <= contiguous_end(from);
    }
    // Where the document's bytes lying end to end from p end (stored text).
    std::uint32_t contiguous_end(std::uint32_t p) const { return stretch_end_[locate(p).first]; }

    std::uint8_t byte(std::uint32_t p) const {
        if (!in_blocks_) return whole_[p - start];
        const auto [k, i] = locate(p);
        return blocks_[k][i];
    }
    // Whether the code unit at p (wholly before `limit`) is a newline.
    bool newline_at(std::uint32_t p, std::uint32_t limit) const {
        if (p >= limit || limit - p < unit) return false;
        switch (charset.kind) {
            case charset::Charset::Kind::Utf16Be:
                return byte(p) == 0 && byte(p + 1) == 0x0A;
            case charset::Charset::Kind::Utf16Le:
                return byte(p) == 0x0A && byte(p + 1) == 0;
            default:
                return byte(p) == 0x0A;
        }
    }
    // The bytes [from, to), valid until the next call.
    Bytes range(std::uint32_t from, std::uint32_t to) const {
        if (!in_blocks_) return whole_.subspan(from - start, to - from);
        if (from == to) return {};
        const auto [k, i] = locate(from);
        if (to <= stretch_end_[k]) return {blocks_[k].data() + i, to - from};
        gathered_.clear();
        for_each_piece(from, to, [&](Bytes piece) {
            gathered_.insert(gathered_.end(), piece.begin(), piece.end());
            return true;
        });
        return gathered_;
    }
    std::string decode(std::uint32_t from, std::uint32_t to) const {
        return charset::decode_text(charset, range(from, to));
    }
    // Calls fn(bytes) for the pieces of [from, to) in order, until it says
    // false.
    template <class Fn>
    void for_each_piece(std::uint32_t from, std::uint32_t to, Fn&& fn) const {
        if (from >= to) return;
        if (!in_blocks_) {
            fn(whole_.subspan(from - start, to - from));
            return;
        }
        auto [k, i] = locate(from);
        for (std::uint32_t p = from; p < to; ++k, i = 0) {
            const Bytes piece = blocks_[k].subspan(i, std::min<std::size_t>(blocks_[k].size() - i, to - p));
            if (!fn(piece)) return;
            p += static_cast<std::uint32_t>(piece.size());
        }
    }
    // The first byte `value` in [from, to); `to` when there is none.
    std::uint32_t find_byte(std::uint32_t from, std::uint32_t to, std::uint8_t value) const {
        std::uint32_t p = from, found = to;
        for_each_piece(from, to, [&](Bytes piece) {
            if (const void* at = std::memchr(piece.data(), value, piece.size())) {
                found = p + static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(at) - piece.data());
                return false;
            }
            p += static_cast<std::uint32_t>(piece.size());
            return true;
        });
        return found;
    }

private:
    // Block k of the spans holds p at index i: the first block starts at
    // `start`, every other one at a multiple of the block size.
    std::pair<std::size_t, std::size_t> locate(std::uint32_t p) const {
        const std::size_t k = p / inflate::BLOCK_TEXT - start / inflate::BLOCK_TEXT;
        return {k, k == 0 ? p - start : p % inflate::BLOCK_TEXT};
    }

    std::uint32_t block_start(std::size_t k) const {
        return k == 0 ? start : static_cast<std::uint32_t>((start / inflate::BLOCK_TEXT + k) * inflate::BLOCK_TEXT);
    }

    Bytes whole_;
    std::vector<Bytes> blocks_;
    std::vector<std::uint32_t> stretch_end_;
    bool in_blocks_ = false;
    mutable std::vector<std::uint8_t> gathered_;
};

// What the block builder reads, gathered once per page.
struct PageContext {
    const Document& document;
    const PropertyTables& props;
    const PageText& text;
    std::span<const KeyValue> block_rows;
    std::span<const KeyValue> run_rows;
    std::span<const KeyValue> markers;  // keys in [start, end)
    std::span<const GroupSpan> spans;
    std::span<const std::uint32_t> hidden;
    std::span<const ImageMarker> images;
    std::span<const PageLink> links;
    const std::vector<PreformattedBlock>& preformatted;
    Anomalies& anomalies;
    // Every code unit of the page is one byte and ASCII, each run its own
    // UTF-8 text.
    bool ascii_text = false;
};

// From this many bytes a block of plain lines is built on several threads.
constexpr std::uint32_t LONG_LINES_FROM = 4 << 20;
// The least text a thread takes, and the most threads.
constexpr std::uint32_t LONG_LINES_STRETCH = 1 << 20;
constexpr std::size_t LONG_LINES_THREADS = 8;

// Calls fn on each part, the first on the calling thread; the others on
// threads of their own while they can be started, the rest after them.
template <class Part, class Fn>
void on_threads(std::span<Part> parts, const char* name, Fn fn) {
    thread::run_parts(parts.size(), 256 << 10, name, [&fn, parts](std::size_t k) { fn(parts[k]); });
}

// How many stretches of at least LONG_LINES_STRETCH bytes a text of `size`
// bytes is cut into, one a thread.
std::size_t stretch_count(std::uint32_t size) {
    const std::size_t wanted = std::clamp<std::size_t>(size / LONG_LINES_STRETCH, 1, LONG_LINES_THREADS);
    return std::min<std::size_t>(wanted, thread::available_parallelism());
}

#if defined(__SSE2__)
// Counts kept in byte lanes grow by at most two a 32-byte step, so they are
// added up every LANE_STEPS steps, before a lane could wrap.
constexpr std::size_t LANE_STEPS = 96;
// The sum of the sixteen byte lanes.
std::size_t lane_sum(__m128i lanes) {
    const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
    return static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
           static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
}
#endif

// Adds to `newlines` the newlines of b and to `text_ends` those that end a
// line with text (the byte before them, `after_newline` for the first, is no
// newline); `after_newline` then tells whether b ends with one. A long text
// is counted this way before its items are written, 32 bytes a step: each
// byte's newline test and the one before it (the 32-byte step shifted by a
// byte) are summed in byte lanes, added up every LANE_STEPS steps, before a lane
// could wrap at two a step.
void count_lines(Bytes b, std::size_t& newlines, std::size_t& text_ends, bool& after_newline) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i nl = _mm_set1_epi8(0x0A);
    while (i + 32 <= b.size()) {
        __m128i lines = _mm_setzero_si128(), ends = _mm_setzero_si128();
        __m128i before = _mm_cvtsi32_si128(after_newline ? 0xFF : 0);  // byte 0: the byte before the step
        const std::size_t round_end = i + std::min((b.size() - i) / 32, LANE_STEPS) * 32;
        for (; i < round_end; i += 32) {
            const __m128i lo = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b.data() + i)), nl);
            const __m128i hi = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b.data() + i + 16)), nl);
            const __m128i lo_before = _mm_or_si128(_mm_slli_si128(lo, 1), before);
            const __m128i hi_before = _mm_or_si128(_mm_slli_si128(hi, 1), _mm_srli_si128(lo, 15));
            before = _mm_srli_si128(hi, 15);
            lines = _mm_sub_epi8(_mm_sub_epi8(lines, lo), hi);
            ends = _mm_sub_epi8(_mm_sub_epi8(ends, _mm_andnot_si128(lo_before, lo)), _mm_andnot_si128(hi_before, hi));
        }
        after_newline = (_mm_cvtsi128_si32(before) & 0xFF) != 0;
        newlines += lane_sum(lines);
        text_ends += lane_sum(ends);
    }
#endif
    for (; i < b.size(); ++i) {
        const bool newline = b[i] == 0x0A;
        newlines += newline;
        text_ends += newline && !after_newline;
        after_newline = newline;
    }
}

// The items of a block of ASCII lines [bs, be), made stretch by stretch.
// Each stretch starts after a newline, so no run crosses from one to the
// next: a first pass counts each stretch's items, breaks and copied bytes
// (a run is copied when its bytes are not in one span of the document), a
// second writes them where the counts before it put them.
class LongLines {
public:
    LongLines(const PageText& text, std::uint32_t bs, std::uint32_t be) : text_(text), bs_(bs), be_(be) {}

    void build(PageStore& store, std::uint32_t properties) {
        std::vector<Stretch> stretches(stretch_count(be_ - bs_));
        std::uint32_t from = bs_;
        for (std::size_t k = 0; k < stretches.size(); ++k) {
            std::uint32_t to = be_;
            if (k + 1 < stretches.size()) {
                const std::uint32_t aim =
                    bs_ + static_cast<std::uint32_t>((std::uint64_t{be_ - bs_} * (k + 1)) / stretches.size());
                to = std::max(from, aim);
                to = to < be_ ? std::min(be_, text_.find_byte(to, be_, 0x0A) + 1) : be_;
            }
            stretches[k].from = from;
            stretches[k].to = to;
            from = to;
        }
        on_threads(std::span(stretches), "page", [this](Stretch& s) { count(s); });
        Stretch total;
        for (Stretch& s : stretches) {
            s.item_at = total.items;
            s.text_at = total.copied;
            total.items += s.items;
            total.copied += s.copied;
            total.newlines += s.newlines;
        }
        const PageStore::Appended room = store.append_room(total.items, total.copied, total.newlines, properties);
        on_threads(std::span(stretches), "page",
                   [&](Stretch& s) { write(s, room, static_cast<std::uint16_t>(properties)); });
    }

private:
    struct Stretch {
        std::uint32_t from = 0, to = 0;
        std::size_t items = 0, copied = 0, newlines = 0;
        std::size_t item_at = 0, text_at = 0;  // where the stretch's items and copied bytes go
    };

    // Calls line(start, end, newline) for each line of the stretch: its text
    // [start, end) and whether a newline ends it. Lines of a text file are a
    // few dozen bytes, so the newlines are found 32 bytes a step, as a mask
    // whose set bits are taken one by one, rather than by a search a line.
    template <class Fn>
    void each_line(const Stretch& s, Fn&& line) const {
        std::uint32_t start = s.from, at = s.from;
        const auto newline = [&](std::uint32_t p) __attribute__((always_inline)) {
            line(start, p, true);
            start = p + 1;
        };
        text_.for_each_piece(s.from, s.to, [&](Bytes piece) {
            const std::uint8_t* d = piece.data();
            const std::size_t n = piece.size();
            std::size_t i = 0;
#if defined(__SSE2__)
            const __m128i nl = _mm_set1_epi8(0x0A);
            const auto mask = [&](std::size_t k) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + k));
                return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, nl)));
            };
            for (; i + 32 <= n; i += 32)
                for (std::uint32_t m = mask(i) | mask(i + 16) << 16; m != 0; m &= m - 1)
                    newline(at + static_cast<std::uint32_t>(i) + static_cast<std::uint32_t>(std::countr_zero(m)));
#endif
            for (; i < n; ++i)
                if (d[i] == 0x0A) newline(at + static_cast<std::uint32_t>(i));
            at += static_cast<std::uint32_t>(n);
            return true;
        });
        if (start < s.to) line(start, s.to, false);
    }

    // The counts of the items write() makes: a run for each line with text,
    // a break for each newline but one ending the block, and the bytes of
    // the runs that are copied, found without walking the lines one by one.
    void count(Stretch& s) const {
        std::size_t text_ends = 0;
        bool after_newline = true;  // a stretch starts a line
        text_.for_each_piece(s.from, s.to, [&](Bytes piece) {
            count_lines(piece, s.newlines, text_ends, after_newline);
            return true;
        });
        s.items = s.newlines + text_ends;
        if (s.to > s.from && !after_newline) ++s.items;                // a last line with text and no newline
        if (s.to > s.from && after_newline && s.to == be_) --s.items;  // the newline ending the block
        if (!text_.in_blocks()) {
            // Every run is copied: every byte but the newlines.
            s.copied = s.to - s.from - s.newlines;
            return;
        }
        // Only a line holding both bytes around an edge of the document's
        // contiguous bytes is copied; the edges lie a record apart. A line
        // across several edges counts once.
        std::uint32_t counted_to = s.from;
        for (std::uint32_t e = text_.contiguous_end(s.from); e < s.to; e = text_.contiguous_end(e)) {
            if (e < counted_to || text_.byte(e) == 0x0A || text_.byte(e - 1) == 0x0A) continue;
            std::uint32_t start = e - 1;
            while (start > counted_to && text_.byte(start - 1) != 0x0A) --start;
            const std::uint32_t end = text_.find_byte(e, s.to, 0x0A);
            s.copied += end - start;
            counted_to = end;
        }
    }

    // A line's items, made in the line's callback, which is inlined in each
    // place the newline search calls it: a long text has a million lines.
    // Whether a run lies in one span of the document's bytes is told by the
    // edge of the span its line starts in, looked up only past that edge.
    void write(const Stretch& s, const PageStore::Appended& room, std::uint16_t properties) const {
        PageItem* item = room.items + s.item_at;
        std::size_t text_at = s.text_at;
        const auto text_word = [&](PageItem::Kind kind) {
            return static_cast<std::uint32_t>(room.text_start + text_at) | static_cast<std::uint32_t>(kind)
                                                                               << PageItem::KIND_SHIFT;
        };
        const bool in_blocks = text_.in_blocks();
        std::uint32_t edge = in_blocks ? text_.contiguous_end(s.from) : 0;
        each_line(
            s, [&](std::uint32_t start, std::uint32_t end, bool newline) __attribute__((always_inline)) {
                if (end > start) {
                    PageItem run{};
                    run.start = start;
                    run.end = end;
                    run.properties = properties;
                    if (in_blocks && start >= edge) edge = text_.contiguous_end(start);
                    if (in_blocks && end <= edge) {
                        run.text = text_word(PageItem::Kind::Run) | PageItem::IN_PLACE << PageItem::KIND_SHIFT;
                    } else {
                        run.text = text_word(PageItem::Kind::Run);
                        text_.for_each_piece(start, end, [&](Bytes piece) {
                            std::memcpy(room.text + text_at, piece.data(), piece.size());
                            text_at += piece.size();
                            return true;
                        });
                    }
                    *item++ = run;
                }
                if (newline && end + 1 < be_) {
                    PageItem brk{};
                    brk.text = text_word(PageItem::Kind::LineBreak);
                    *item++ = brk;
                }
            });
    }

    const PageText& text_;
    std::uint32_t bs_, be_;
};

// Builds the blocks of a page in order; its cursors carry from block to block.
class BlockBuilder {
public:
    BlockBuilder(PageContext& c, PageStore& store)
        : c_(c),
          page_store_(store),
          store_(store, &c.props, c.text.charset),
          block_rows_(c.block_rows),
          run_rows_(c.run_rows),
          break_runs_(c.run_rows),
          block_interned_(c.props.block_properties.size(), PageStore::NO_INDEX) {}

    PageBlock build(std::uint32_t bs, std::uint32_t be) {
        PageBlock block;
        std::uint32_t properties = PageStore::NO_INDEX;
        if (const KeyValue* r = block_rows_.at(bs)) properties = block_properties_index(r->value);
        build_spans(bs);
        const std::uint32_t label = build_label(bs, be);
        build_items(bs, be);
        block.paragraph = page_store_.make_paragraph(bs, be, label, properties);
        while (pre_ < c_.preformatted.size() && c_.preformatted[pre_].end <= bs) ++pre_;
        if (pre_ < c_.preformatted.size() && c_.preformatted[pre_].start <= bs && c_.preformatted[pre_].end >= be)
            block.kind = PageBlock::Kind::Preformatted;
        return block;
    }

private:
    // The store's copy of block-property entry `index`; none for an unusable
    // slot or an index past the table.
    std::uint32_t block_properties_index(std::uint32_t index) {
        if (index >= block_interned_.size() || !c_.props.block_properties[index].usable()) return PageStore::NO_INDEX;
        std::uint32_t& p = block_interned_[index];
        if (p == PageStore::NO_INDEX) p = page_store_.add_block_properties(c_.props.block_properties[index]);
        return p;
    }

    void build_spans(std::uint32_t bs) {
        const auto& spans = c_.spans;
        while (span_next_ < spans.size() && spans[span_next_].start <= bs) {
            const std::uint32_t s = spans[span_next_].start;
            while (!stack_.empty() && spans[stack_.back()].end <= s) stack_.pop_back();
            stack_.push_back(span_next_++);
        }
        while (!stack_.empty() && spans[stack_.back()].end <= bs) stack_.pop_back();
        chain_.clear();
        const std::size_t from = stack_.size() > MAX_BLOCK_SPANS ? stack_.size() - MAX_BLOCK_SPANS : 0;
        for (std::size_t i = from; i < stack_.size(); ++i) chain_.push_back(spans[stack_[i]]);
        page_store_.set_spans(chain_);
    }

    // The block's list label, as an index into the store's labels.
    std::uint32_t build_label(std::uint32_t bs, std::uint32_t be) {
        const auto& m = c_.markers;
        while (marker_ < m.size() && m[marker_].key < bs) ++marker_;
        if (marker_ >= m.size() || m[marker_].key != bs || !is_marker(m[marker_], Marker::BlockBreak))
            return PageStore::NO_INDEX;
        ListLabel label;
        std::optional<std::uint32_t> label_end;
        for (std::size_t i = marker_ + 1; i < m.size() && m[i].key < be; ++i) {
            if (is_marker(m[i], Marker::BlockBreak)) break;
            if (is_marker(m[i], Marker::Bullet)) {
                if (label.kind == ListLabel::Kind::None) label.kind = ListLabel::Kind::Bullet;
            } else if (is_marker(m[i], Marker::LabelEnd)) {
                const std::uint32_t at = m[i].key;
                if (label.kind == ListLabel::Kind::None) {
                    const std::uint32_t from = std::min(at, sat_add(bs, c_.text.unit));
                    label = text_label(trim_label(c_.text.decode(from, at)));
                }
                label_end = at;
                break;
            }
        }
        if (label.kind == ListLabel::Kind::None) return PageStore::NO_INDEX;
        return page_store_.add_label(std::move(label), label_end);
    }

    std::uint32_t run_props_at(RowCursor& cursor, std::uint32_t p) {
        const KeyValue* r = cursor.at(p);
        return store_.properties(r ? r->value : 0);
    }

    std::optional<std::uint16_t> link_at(std::uint32_t p) {
        const auto& links = c_.links;
        while (link_ < links.size() && links[link_].end <= p) ++link_;
        if (link_ >= links.size() || links[link_].start > p) return std::nullopt;
        if (link_ >= MAX_RUN_LINKS) {
            push_anomaly(c_.anomalies,
                         FormatError::damaged("page links from index 65536 on: their text is not clickable"));
            return std::nullopt;
        }
        return static_cast<std::uint16_t>(link_);
    }

    // The run being gathered. Plain words rather than an optional of a
    // struct: it changes at every run, and the compiler keeps those in
    // registers.
    struct Pending {
        static constexpr std::uint32_t NO_LINK = 0xFFFFFFFF;
        std::uint32_t start = 0;
        std::uint32_t run_index = 0;
        std::uint32_t link = NO_LINK;
        bool active = false;
    };

    // Ends the pending run, if any, at x.
    void end_run(Pending& pending, std::uint32_t x) {
        if (!pending.active) return;
        const Bytes raw = c_.text.range(pending.start, x);
        const auto link =
            pending.link == Pending::NO_LINK ? std::nullopt : std::optional(static_cast<std::uint16_t>(pending.link));
        std::vector<charset::OffsetFix> fixes;
        if (c_.text.charset.kind == charset::Charset::Kind::Multibyte)
            fixes = charset::multibyte_offset_fixes(c_.text.charset.index, raw, pending.start);
        store_.add_run(raw, pending.start, x, link, store_.properties(pending.run_index), fixes,
                       c_.text.in_place(pending.start, x));
        page_store_.add_offset_fixes(fixes);
        pending.active = false;
    }

    // The images whose markers sit at the hidden position p.
    void add_images(std::uint32_t p) {
        const auto& images = c_.images;
        while (image_ < images.size() && images[image_].offset < p) ++image_;
        for (; image_ < images.size() && images[image_].offset == p; ++image_) {
            const std::uint32_t properties = run_props_at(run_rows_, p);
            const std::uint16_t number = images[image_].image;
            std::uint16_t width = 0, height = 0;
            if (auto e = image::image_entry(c_.document, number)) {
                width = e->width;
                height = e->height;
            } else {
                push_anomaly(c_.anomalies, e.error());
            }
            page_store_.add_image(properties, number, width, height);
        }
    }

    // A long block of ASCII lines and nothing else (no hidden position, run
    // row, link or other byte inside), such as a whole text file: its items
    // are a run for each line that has text and a break at each newline but
    // one ending the block, each newline with the same break properties.
    // Cut at newlines into stretches, it is counted then written on several
    // threads, each stretch straight into its place; the items are those the
    // walk below makes.
    bool build_long_lines(std::uint32_t bs, std::uint32_t be) {
        if (be - bs < LONG_LINES_FROM || !c_.ascii_text || !c_.links.empty()) return false;
        const auto& hidden = c_.hidden;
        while (hidden_ < hidden.size() && hidden[hidden_] < bs) ++hidden_;
        if (hidden_ < hidden.size() && hidden[hidden_] < be) return false;
        const KeyValue* row = run_rows_.at(bs);
        if (const KeyValue* next = run_rows_.next(); next && next->key < be) return false;
        break_runs_.at(bs);
        const std::uint32_t properties = store_.properties(row ? row->value : 0);
        if (properties >= PageItem::WIDE_PROPERTIES) return false;
        LongLines lines{c_.text, bs, be};
        lines.build(page_store_, properties);
        return true;
    }

    void build_items(std::uint32_t bs, std::uint32_t be) {
        if (build_long_lines(bs, be)) return;
        const std::uint32_t unit = c_.text.unit;
        Pending pending;
        const auto& hidden = c_.hidden;
        for (std::uint64_t p64 = bs; p64 < be; p64 += unit) {
            const auto p = static_cast<std::uint32_t>(p64);
            while (hidden_ < hidden.size() && hidden[hidden_] < p) ++hidden_;
            if (hidden_ < hidden.size() && hidden[hidden_] == p) {
                end_run(pending, p);
                add_images(p);
                continue;
            }
            if (c_.text.newline_at(p, be)) {
                end_run(pending, p);
                if (p64 + unit < be) page_store_.add_line_break();
                page_store_.add_break_properties(run_props_at(break_runs_, p));
                continue;
            }
            const KeyValue* r = run_rows_.at(p);
            const std::uint32_t run_index = r ? r->value : 0;
            const auto at = link_at(p);
            const std::uint32_t link = at ? *at : Pending::NO_LINK;
            if (pending.active && (pending.run_index != run_index || pending.link != link)) end_run(pending, p);
            if (!pending.active) {
                pending.start = p;
                pending.run_index = run_index;
                pending.link = link;
                pending.active = true;
            }
            // Nothing changes before the next hidden position, run row, link
            // edge or newline: jump to the last unit before it.
            const std::uint64_t next = quiet_until(p, be);
            // The unit is 1 or 2: a mask, not a division, rounds down to it.
            if (next > p64 + unit) p64 += (next - p64 - 1) & ~std::uint64_t{unit - 1};
        }
        end_run(pending, be);
    }

    // The first position after p (at most be) where a hidden unit, a run row,
    // a link edge or a newline may change what p's unit started.
    std::uint64_t quiet_until(std::uint32_t p, std::uint32_t be) {
        const PageText& t = c_.text;
        std::uint64_t q = be;
        if (hidden_ < c_.hidden.size()) q = std::min<std::uint64_t>(q, c_.hidden[hidden_]);
        if (const KeyValue* next = run_rows_.next()) q = std::min<std::uint64_t>(q, next->key);
        if (link_ < c_.links.size()) {
            const PageLink& l = c_.links[link_];
            q = std::min<std::uint64_t>(q, l.start > p ? l.start : l.end);
        }
        if (q <= std::uint64_t{p} + t.unit) return q;
        if (t.unit == 1) {
            q = t.find_byte(p, static_cast<std::uint32_t>(q), 0x0A);
        } else {
            for (std::uint64_t x = p; x < q; x += t.unit)
                if (t.newline_at(static_cast<std::uint32_t>(x), be)) {
                    q = x;
                    break;
                }
        }
        return q;
    }

    PageContext& c_;
    PageStore& page_store_;
    RunStore store_;
    RowCursor block_rows_;
    RowCursor run_rows_;
    RowCursor break_runs_;
    std::vector<std::uint32_t> block_interned_;
    std::vector<std::size_t> stack_;
    std::vector<GroupSpan> chain_;
    std::size_t span_next_ = 0;
    std::size_t marker_ = 0;
    std::size_t hidden_ = 0;
    std::size_t image_ = 0;
    std::size_t link_ = 0;
    std::size_t pre_ = 0;
};

// ---------------------------------------------------------------------------
// [SECTION] Steps of an iSilo page

void sort_unique(std::pmr::vector<std::uint32_t>& v) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
}

// The rows of sections 2, 3 and 4 for the page; any error fails the page.
struct PageRows {
    std::pmr::vector<KeyValue> blocks;   // section 2
    std::pmr::vector<KeyValue> runs;     // section 3
    std::pmr::vector<KeyValue> markers;  // section 4, keys inside the page
};

Result<PageRows> read_page_rows(const Document& document, std::uint32_t start, std::uint32_t end,
                                std::pmr::memory_resource* memory) {
    auto block_rows = tables::section_pairs(document, Section::BlockProperties, start, end, memory);
    if (!block_rows) return std::unexpected(block_rows.error());
    auto run_rows = tables::section_pairs(document, Section::RunProperties, start, end, memory);
    if (!run_rows) return std::unexpected(run_rows.error());
    auto marker_rows = tables::section_pairs(document, Section::Markers, start, end, memory);
    if (!marker_rows) return std::unexpected(marker_rows.error());
    // Moved whole, so that the lists keep their memory.
    PageRows rows{std::move(*block_rows), std::move(*run_rows), std::move(*marker_rows)};
    std::erase_if(rows.markers, [&](const KeyValue& r) { return r.key < start || r.key >= end; });
    return rows;
}

// Where blocks start and which positions are hidden, with the spans and the
// preformatted blocks that decide both. The lists as long as the page's
// blocks live in the decoding's scratch.
struct BlockPlan {
    explicit BlockPlan(std::pmr::memory_resource* memory)
        : breaks(memory), hidden(memory), spans(memory), span_max(memory), inner(memory) {}
    std::pmr::vector<std::uint32_t> breaks;
    std::pmr::vector<std::uint32_t> hidden;
    std::pmr::vector<GroupSpan> spans;         // outer before inner
    std::pmr::vector<std::uint32_t> span_max;  // running maximum of the span ends
    std::pmr::vector<InnerRange> inner;        // table ranges where newlines cut blocks
    std::vector<PreformattedBlock> preformatted;
    std::vector<std::vector<PageTableEntry>> tables;
};

// Block groups: break offsets, the page's own properties and the spans.
Result<void> plan_group_spans(const Document& document, const PropertyTables& props, Page& page, BlockPlan& plan) {
    const std::uint32_t start = page.start, end = page.end;
    auto in_page = [&](std::uint32_t x) { return x >= start && x < end; };
    auto groups = tables::groups(document);
    if (!groups) return std::unexpected(groups.error());
    if (*groups) {
        const std::size_t count = (*groups)->runs.size();
        for (std::size_t g = 0; g < count; ++g) {
            auto rows = tables::group(document, 0, g, start, end);
            if (!rows) return std::unexpected(rows.error());
            for (const Row& r : *rows) {
                const std::uint32_t s = r.key;
                const std::uint32_t e = sat_add(s, r.value);
                if (in_page(s)) plan.breaks.push_back(s);
                if (in_page(e)) plan.breaks.push_back(e);
                const PropertySet set = block_properties(props, r.second.value_or(0));
                if (s == start && e == end && g == 0 && count >= 2)
                    page.properties = set;
                else if (s < end && e > start)
                    plan.spans.push_back({s, e, set});
            }
        }
    }
    std::stable_sort(plan.spans.begin(), plan.spans.end(), [](const GroupSpan& a, const GroupSpan& b) {
        return a.start != b.start ? a.start < b.start : a.end > b.end;
    });
    plan.span_max.resize(plan.spans.size());
    for (std::size_t i = 0; i < plan.spans.size(); ++i)
        plan.span_max[i] = std::max(plan.spans[i].end, i ? plan.span_max[i - 1] : 0u);
    return {};
}

// Block-break markers and section-2 rows right after a newline start blocks;
// every marker hides its code unit.
void plan_marker_and_row_breaks(const PageText& text, const PageRows& rows, std::uint32_t end, BlockPlan& plan) {
    for (const KeyValue& m : rows.markers) {
        if (is_marker(m, Marker::BlockBreak)) plan.breaks.push_back(m.key);
        plan.hidden.push_back(m.key);
    }
    const std::uint32_t start = text.start, unit = text.unit;
    for (const KeyValue& r : rows.blocks)
        if (r.key >= start && r.key < end && r.key - start >= unit && text.newline_at(r.key - unit, r.key))
            plan.breaks.push_back(r.key);
}

void plan_preformatted(const Document& document, Page& page, BlockPlan& plan) {
    if (auto pre = preformatted_blocks(document, page.start, page.end))
        plan.preformatted = std::move(*pre);
    else
        push_anomaly(page.anomalies, pre.error());
    for (const PreformattedBlock& b : plan.preformatted) {
        if (b.start >= page.start && b.start < page.end) plan.breaks.push_back(b.start);
        if (b.end >= page.start && b.end < page.end) plan.breaks.push_back(b.end);
    }
}

// The section-5 rows of the links overlapping the page, taken from
// `memory`; their errors are anomalies of the page. The links themselves are
// made in the page's arena (make_links) once the rows have sized it.
std::pmr::vector<tables::KeyValueSecond> read_link_rows(const Document& document, Page& page,
                                                        std::pmr::memory_resource* memory) {
    auto rows = tables::section_triples(document, Section::Links, page.start, page.end, memory);
    if (!rows) {
        push_anomaly(page.anomalies, rows.error());
        return std::pmr::vector<tables::KeyValueSecond>(memory);
    }
    std::erase_if(*rows, [&](const tables::KeyValueSecond& r) {
        const std::uint32_t s = r.key;
        const std::uint32_t e = sat_add(s, r.value);
        if (r.value == 0 || s >= page.end || e <= page.start) return true;
        if (!r.second) {
            push_anomaly(page.anomalies, FormatError::damaged("section-5 link without its target column"));
            return true;
        }
        return false;
    });
    return std::move(*rows);
}

void make_links(const Document& document, std::span<const tables::KeyValueSecond> rows, Page& page) {
    page.links.reserve(rows.size());
    for (const tables::KeyValueSecond& r : rows)
        page.links.push_back({resolve_link_value(document, *r.second), r.key, sat_add(r.key, r.value)});
}

// Anchors: named ones of the name pass, then link targets that no named
// anchor of the page sits on exactly, all by offset.
void collect_anchors(const Document& document, Page& page) {
    const NamePass& pass = names::name_pass(document);
    if (pass.error) push_anomaly(page.anomalies, *pass.error);
    const auto named = pass.anchors_in(page.start, page.end);
    const auto targets = pass.targets_in(page.start, page.end);
    page.anchors.reserve(named.size() + targets.size());
    page.anchor_names.reserve(named.size());
    for (const names::PassAnchor& a : named) {
        const std::string_view n = pass.name(a);
        page.anchors.push_back({a.offset, static_cast<std::uint32_t>(page.anchor_names.size())});
        page.anchor_names.emplace_back(n.begin(), n.end());
    }
    std::size_t k = 0;
    for (std::uint32_t t : targets) {
        while (k < named.size() && named[k].offset < t) ++k;
        if (k < named.size() && named[k].offset == t) continue;
        page.anchors.push_back({t, PageAnchor::NO_NAME});
    }
    std::stable_sort(page.anchors.begin(), page.anchors.end(),
                     [](const PageAnchor& a, const PageAnchor& b) { return a.offset < b.offset; });
}

// Newlines inside tables cut blocks unless a span or a preformatted block
// reaching past them holds the text together.
void plan_table_newlines(const PageText& text, std::uint32_t end, BlockPlan& plan) {
    std::stable_sort(plan.inner.begin(), plan.inner.end(),
                     [](const InnerRange& a, const InnerRange& b) { return a.start < b.start; });
    const std::uint32_t unit = text.unit;
    std::uint64_t p = text.start;
    std::size_t span_i = 0, pre_i = 0;
    for (const InnerRange& range : plan.inner) {
        if (p < range.start) p = range.start;
        for (; p < range.end; p += unit) {
            const auto pos = static_cast<std::uint32_t>(p);
            if (pos >= end || end - pos < unit) break;
            if (!text.newline_at(pos, end)) continue;
            while (span_i < plan.spans.size() && plan.spans[span_i].start <= pos) ++span_i;
            while (pre_i < plan.preformatted.size() && plan.preformatted[pre_i].start <= pos) ++pre_i;
            const std::uint32_t m =
                std::max(span_i ? plan.span_max[span_i - 1] : 0u, pre_i ? plan.preformatted[pre_i - 1].end : 0u);
            if (m <= p + unit) plan.breaks.push_back(sat_add(pos, unit));
        }
    }
}

// Arena bytes for the lists of blocks: the page's, and as much again for the
// lists of its tables when it has any, and its links; the store's lists come
// on top.
std::size_t arena_guess(const BlockPlan& plan, std::size_t links) {
    const bool any_table =
        std::any_of(plan.tables.begin(), plan.tables.end(), [](const auto& g) { return !g.empty(); });
    return plan.breaks.size() * sizeof(PageBlock) * (any_table ? 2 : 1) + links * sizeof(PageLink) + 4096;
}

// What the raw text tells of the page's store before decoding: code units
// outside ASCII (each becomes at most three UTF-8 bytes, where an ASCII one
// becomes one), the steps from ASCII to the rest, and the newlines.
struct TextCensus {
    std::size_t outside = 0;
    std::size_t into_outside = 0;
    std::size_t out_of_outside = 0;
    std::size_t newlines = 0;

    TextCensus& operator+=(const TextCensus& o) {
        outside += o.outside;
        into_outside += o.into_outside;
        out_of_outside += o.out_of_outside;
        newlines += o.newlines;
        return *this;
    }
};

// The items a page will likely hold: a run from each block start and run row
// inside a block, two more around each link, a run and an image after each
// hidden position, and a run and a line break after each newline. A newline
// that ends a block adds neither, so a page of paragraphs is guessed high;
// what the guess leaves unused is never touched. A page of preformatted text
// (a plain text file is one block) has a newline for every few dozen bytes,
// and a guess without them made its lists grow by copies through the arena,
// which keeps every outgrown copy.
std::size_t item_guess(const BlockPlan& plan, const PageRows& rows, const Page& page, std::size_t links,
                       const TextCensus& census) {
    std::size_t rows_inside = 0, b = 0;
    for (const KeyValue& r : rows.runs) {
        if (r.key <= page.start || r.key >= page.end) continue;
        while (b < plan.breaks.size() && plan.breaks[b] < r.key) ++b;
        if (b == plan.breaks.size() || plan.breaks[b] != r.key) ++rows_inside;
    }
    return plan.breaks.size() + rows_inside + 2 * links + 2 * plan.hidden.size() + 2 * census.newlines;
}

#if defined(__SSE2__)
// The census of the whole 32-byte steps of b, from the front; the bytes
// counted. The whole text is counted before its page is laid out, in this
// one read of it: the newlines are summed in byte lanes (each takes at most
// two a step, so they are added up every LANE_STEPS steps, before one could wrap),
// and the bytes outside ASCII come as a bit mask a step, which ASCII text
// leaves zero. Where it is not, a byte steps into or out of the outside bytes
// where its bit differs from the bit before it (the bit of the byte before
// the step being `before`).
std::size_t census_steps(Bytes b, TextCensus& c, bool& before) {
    const __m128i nl = _mm_set1_epi8(0x0A);
    std::size_t i = 0;
    while (i + 32 <= b.size()) {
        __m128i lanes = _mm_setzero_si128();
        const std::size_t round_end = i + std::min((b.size() - i) / 32, LANE_STEPS) * 32;
        for (; i < round_end; i += 32) {
            const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.data() + i));
            const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.data() + i + 16));
            lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(lo, nl));
            lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(hi, nl));
            const auto outside = static_cast<std::uint32_t>(_mm_movemask_epi8(lo)) |
                                 static_cast<std::uint32_t>(_mm_movemask_epi8(hi)) << 16;
            if (outside == 0 && !before) continue;
            const std::uint32_t previous = outside << 1 | static_cast<std::uint32_t>(before);
            c.outside += static_cast<std::size_t>(std::popcount(outside));
            c.into_outside += static_cast<std::size_t>(std::popcount(outside & ~previous));
            c.out_of_outside += static_cast<std::size_t>(std::popcount(~outside & previous));
            before = (outside >> 31) != 0;
        }
        c.newlines += lane_sum(lanes);
    }
    return i;
}
#endif

// The census of the bytes [from, to) of a text of one-byte units, `before`
// telling whether the byte before `from` lies outside ASCII.
TextCensus byte_census(const PageText& text, std::uint32_t from, std::uint32_t to, bool before) {
    TextCensus c;
    text.for_each_piece(from, to, [&](Bytes b) {
#if defined(__SSE2__)
        b = b.subspan(census_steps(b, c, before));
#endif
        c.newlines += bytes::count_byte(b, 0x0A);
        // A run of ASCII after ASCII changes nothing: skipped a word at a time.
        for (std::size_t i = 0; i < b.size();) {
            if (!before) {
                i += utf8::ascii_run(b.data() + i, b.size() - i);
                if (i == b.size()) break;
            }
            const bool outside = b[i++] >= 0x80;
            c.outside += outside;
            c.into_outside += outside && !before;
            c.out_of_outside += before && !outside;
            before = outside;
        }
        return true;
    });
    return c;
}

TextCensus text_census(const PageText& text, std::uint32_t end) {
    if (text.unit == 2) {
        TextCensus c;
        bool before = false;
        const bool big_endian = text.charset.kind == charset::Charset::Kind::Utf16Be;
        for (std::uint64_t p = text.start; p + 1 < end; p += 2) {
            const unsigned hi = text.byte(static_cast<std::uint32_t>(p)),
                           lo = text.byte(static_cast<std::uint32_t>(p + 1));
            const unsigned u = big_endian ? (hi << 8 | lo) : (lo << 8 | hi);
            const bool outside = u > 0x7F;
            c.newlines += u == 0x0A;
            c.outside += outside;
            c.into_outside += outside && !before;
            c.out_of_outside += before && !outside;
            before = outside;
        }
        return c;
    }
    // A long text is counted in stretches on several threads: each needs only
    // whether the byte before it lies outside ASCII, and the counts add up to
    // those of one pass.
    const std::uint32_t size = end > text.start ? end - text.start : 0;
    std::vector<TextCensus> stretches(size < LONG_LINES_FROM ? 1 : stretch_count(size));
    const auto n = static_cast<std::uint64_t>(stretches.size());
    on_threads(std::span(stretches), "census", [&](TextCensus& s) {
        const auto k = static_cast<std::uint64_t>(&s - stretches.data());
        const auto from = static_cast<std::uint32_t>(text.start + size * k / n);
        const auto to = static_cast<std::uint32_t>(text.start + size * (k + 1) / n);
        s = byte_census(text, from, to, from > text.start && text.byte(from - 1) >= 0x80);
    });
    TextCensus c;
    for (const TextCensus& s : stretches) c += s;
    return c;
}

// The offset-map points a page will likely hold: one where each stretch of
// characters that count otherwise than a unit a byte starts. In a byte
// charset such a stretch starts at a character outside ASCII after one
// inside. In UTF-16 ASCII counts two units a byte too: a stretch starts at
// each step between ASCII and the rest, and at most runs' starts (`runs`).
// A document counted in bytes keeps no points.
std::size_t point_guess(const PageText& text, const TextCensus& census, std::size_t runs) {
    if (text.charset.offset_unit() == charset::OffsetUnit::Bytes &&
        text.charset.kind != charset::Charset::Kind::Multibyte)
        return 0;
    if (text.unit == 2) return census.into_outside + census.out_of_outside + runs;
    return census.into_outside;
}

// The blocks likely to keep a record aside in the store: those inside a group
// span, those a block-break marker may give a list label, and with a
// multibyte charset any block (its offset fixes).
std::size_t extra_guess(const BlockPlan& plan, const PageRows& rows, const PageText& text) {
    const std::size_t blocks = plan.breaks.size() - 1;
    if (text.charset.kind == charset::Charset::Kind::Multibyte) return blocks;
    std::size_t spanned = 0, s = 0;
    for (std::size_t i = 0; i < blocks; ++i) {
        const std::uint32_t b = plan.breaks[i];
        while (s < plan.spans.size() && plan.spans[s].start <= b) ++s;
        if (s > 0 && plan.span_max[s - 1] > b) ++spanned;
    }
    const auto labels = static_cast<std::size_t>(std::count_if(
        rows.markers.begin(), rows.markers.end(), [](const KeyValue& m) { return is_marker(m, Marker::BlockBreak); }));
    return std::min(blocks, spanned + labels);
}

// The blocks between consecutive breaks, then the tables in place of theirs.
PageList<PageBlock> build_blocks(PageContext& context, BlockPlan& plan, Page& page, PageStore& store,
                                 std::pmr::memory_resource* scratch) {
    BlockBuilder builder(context, store);
    PageList<PageBlock> blocks(page.arena.get());
    std::pmr::vector<std::uint32_t> block_starts(scratch);
    blocks.reserve(plan.breaks.size());
    block_starts.reserve(plan.breaks.size());
    for (std::size_t i = 0; i + 1 < plan.breaks.size(); ++i) {
        if (plan.breaks[i] >= plan.breaks[i + 1]) continue;
        blocks.push_back(builder.build(plan.breaks[i], plan.breaks[i + 1]));
        block_starts.push_back(plan.breaks[i]);
    }
    const bool any_table =
        std::any_of(plan.tables.begin(), plan.tables.end(), [](const auto& g) { return !g.empty(); });
    if (!any_table) return blocks;
    return place_tables(blocks, block_starts, plan.tables, page.start, page.end, page.arena, page.store,
                        page.anomalies);
}

// The text's charset and the bytes of its code unit.
void set_charset(const Document& document, PageText& text) {
    const auto& h = document.header();
    text.charset = charset::document_charset(h.encoding_flags, h.charset_number);
    text.unit =
        text.charset.kind == charset::Charset::Kind::Utf16Be || text.charset.kind == charset::Charset::Kind::Utf16Le
            ? 2
            : 1;
}

// The breaks the group spans, markers, rows, tables and preformatted blocks
// make, noting in the page's head its own properties and anomalies.
Result<void> plan_breaks(const Document& document, const PropertyTables& props, const PageText& text,
                         const PageRows& rows, Page& head, BlockPlan& plan) {
    const std::uint32_t start = head.start, end = head.end;
    // Most breaks are markers and block rows; the other kinds are few.
    plan.breaks.reserve(2 + rows.blocks.size() + rows.markers.size());
    plan.breaks.push_back(start);
    if (auto r = plan_group_spans(document, props, head, plan); !r) return std::unexpected(r.error());
    plan_marker_and_row_breaks(text, rows, end, plan);
    plan.tables = collect_tables(document, start, end, text.unit, rows.blocks, props, plan.breaks, plan.hidden,
                                 plan.inner, head.anomalies);
    plan_preformatted(document, head, plan);
    return {};
}

// The breaks inside the page, in order and each once, ending at its end;
// the hidden positions likewise.
void close_breaks(const PageText& text, std::uint32_t start, std::uint32_t end, BlockPlan& plan) {
    plan_table_newlines(text, end, plan);
    std::erase_if(plan.breaks, [&](std::uint32_t b) { return b < start || b >= end; });
    sort_unique(plan.breaks);
    plan.breaks.push_back(end);
    sort_unique(plan.hidden);
}

// The room the page's store reserves, from what the plan, rows and text say.
PageStore::Room page_room(const BlockPlan& plan, const PageRows& rows, const Page& head, std::size_t links,
                          const PageText& text, const TextCensus& census, std::uint32_t size) {
    PageStore::Room room;
    room.items = item_guess(plan, rows, head, links, census);
    // Stored ASCII text is viewed in place: only the runs that cross from one
    // record into the next (about a line at each 32 KiB) are copied.
    const bool all_in_place = text.in_blocks() && census.outside == 0 && ascii_runs(text.charset) != AsciiRuns::None;
    room.text_bytes = all_in_place ? std::min<std::size_t>(size, (size / inflate::RECORD_TEXT + 1) * 1024)
                                   : size / text.unit + 2 * census.outside;
    // Break properties: one at each newline, and one ending each block.
    room.breaks = plan.breaks.size() + census.newlines;
    room.extras = extra_guess(plan, rows, text);
    // A block's chain of spans is stored again where it changes: about two
    // entries a span for the usual nesting.
    room.spans = 2 * plan.spans.size();
    room.points = point_guess(text, census, room.items);
    room.mapped_runs = std::min(room.items, room.points);
    return room;
}

// The page's head (own properties, anchors, anomalies) moved into the page,
// and its links made.
void take_head(const Document& document, Page& head, std::span<const tables::KeyValueSecond> links, Page& out) {
    out.properties = head.properties;
    out.background = head.properties.background;
    out.anchors = std::move(head.anchors);
    out.anchor_names = std::move(head.anchor_names);
    make_links(document, links, out);
    out.anomalies = std::move(head.anomalies);
}

void classify_special_links(Page& out) {
    for (std::size_t i = 0; i < out.links.size(); ++i)
        if (const auto special = out.links[i].special_value())
            if (auto c = classify_special_link(*special)) out.special_links.emplace_back(i, *c);
}

Result<Page> decode_isilo_page(const Document& document, std::uint32_t index, std::uint32_t start, std::uint32_t end) {
    const std::uint32_t size = end > start ? end - start : 0;
    if (size > MAX_PAGE_BYTES) return std::unexpected(FormatError::page_too_large(size, MAX_PAGE_BYTES));

    PageText text;
    set_charset(document, text);
    text.start = start;
    // Stored text is read where the records hold it; coded text is decoded
    // into the scratch.
    auto stored = stored_text(document, start, start + size);
    if (!stored) return std::unexpected(stored.error());
    // The raw text when it is decoded and, as much again, the rows: a dense
    // page has a run row for every few bytes of text.
    Scratch scratch((*stored ? 1 : 2) * std::size_t{size} + 65536);
    if (*stored) {
        text.set_blocks(std::move(**stored));
    } else {
        const std::span<std::uint8_t> raw = scratch.bytes(size);
        if (auto r = page_text(document, start, start + size, raw); !r) return std::unexpected(r.error());
        text.set_whole(raw);
    }

    auto props_result = props::property_tables(document);
    if (!props_result) return std::unexpected(props_result.error());
    const PropertyTables& props = **props_result;
    auto rows = read_page_rows(document, start, end, scratch.memory());
    if (!rows) return std::unexpected(rows.error());

    // The page's head (own properties, links, anchors, anomalies) is gathered
    // first; the page itself is made once the breaks, links and rows size
    // its arena.
    Page head;
    head.start = start;
    head.end = end;
    BlockPlan plan(scratch.memory());
    if (auto r = plan_breaks(document, props, text, *rows, head, plan); !r) return std::unexpected(r.error());
    std::pmr::vector<ImageMarker> images(scratch.memory());
    for (const KeyValue& m : rows->markers)
        if (is_image_marker(m)) images.push_back({m.key, static_cast<std::uint16_t>(m.value)});
    const auto links = read_link_rows(document, head, scratch.memory());
    collect_anchors(document, head);
    close_breaks(text, start, end, plan);

    const TextCensus census = text_census(text, end);
    const PageStore::Room room = page_room(plan, *rows, head, links.size(), text, census, size);
    Page out(make_page_arena(arena_guess(plan, links.size()) + PageStore::bytes_of(room)));
    auto store = std::make_shared<PageStore>(out.arena);
    store->reserve(room);
    out.index = index;
    out.start = start;
    out.end = end;
    take_head(document, head, links, out);
    PageContext context{document,
                        props,
                        text,
                        rows->blocks,
                        rows->runs,
                        rows->markers,
                        plan.spans,
                        plan.hidden,
                        images,
                        out.links,
                        plan.preformatted,
                        out.anomalies,
                        census.outside == 0 && text.unit == 1 && ascii_runs(text.charset) == AsciiRuns::Any};
    if (text.in_blocks()) store->set_text_in_place(start, text.block_starts(), document.bytes_owner());
    out.store = store;
    out.blocks = build_blocks(context, plan, out, *store, scratch.memory());
    classify_special_links(out);
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// [SECTION] Links

PageLink::PageLink(const LinkValueTarget& target, std::uint32_t start, std::uint32_t end) : start(start), end(end) {
    if (const auto* o = std::get_if<OffsetTarget>(&target)) {
        value_ = o->offset;
    } else if (const auto* s = std::get_if<SpecialTarget>(&target)) {
        kind_ = Kind::Special;
        value_ = s->value;
    } else {
        kind_ = Kind::External;
        external_ = std::make_shared<const ExternalTarget>(std::get<ExternalTarget>(target));
    }
}

LinkValueTarget PageLink::target() const {
    switch (kind_) {
        case Kind::Offset:
            return OffsetTarget{value_};
        case Kind::Special:
            return SpecialTarget{value_};
        case Kind::External:
            break;
    }
    return *external_;
}

// ---------------------------------------------------------------------------
// [SECTION] Table handles

namespace {

// The tables that table blocks hold, by handle. Nodes are never moved or
// freed: a handle reads its node without a lock, and a released node goes to
// a free list for the next table. Handle 0 is none.
class TableRegistry {
public:
    std::uint32_t add(std::shared_ptr<const PageTable> table) {
        const std::lock_guard lock(mutex_);
        std::uint32_t id = free_;
        if (id != 0) {
            free_ = node(id).next_free;
        } else {
            id = next_++;
            if (id / CHUNK >= CHUNKS) fault("more than 2^26 page tables alive");
            if (!chunks_[id / CHUNK].load(std::memory_order_relaxed))
                chunks_[id / CHUNK].store(new Node[CHUNK], std::memory_order_release);
        }
        Node& n = node(id);
        n.table = std::move(table);
        n.holders.store(1, std::memory_order_relaxed);
        return id;
    }
    void hold(std::uint32_t id) { node(id).holders.fetch_add(1, std::memory_order_relaxed); }
    void release(std::uint32_t id) {
        Node& n = node(id);
        if (n.holders.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
        std::shared_ptr<const PageTable> last;
        const std::lock_guard lock(mutex_);
        last = std::move(n.table);
        n.next_free = free_;
        free_ = id;
    }
    const std::shared_ptr<const PageTable>& table(std::uint32_t id) { return node(id).table; }

private:
    static constexpr std::uint32_t CHUNK = 1024;
    static constexpr std::uint32_t CHUNKS = 65536;
    struct Node {
        std::shared_ptr<const PageTable> table;
        std::atomic<std::uint32_t> holders{0};
        std::uint32_t next_free = 0;
    };
    Node& node(std::uint32_t id) { return chunks_[id / CHUNK].load(std::memory_order_acquire)[id % CHUNK]; }

    std::mutex mutex_;
    std::uint32_t free_ = 0;
    std::uint32_t next_ = 1;
    std::array<std::atomic<Node*>, CHUNKS> chunks_;
};

// One registry for the process, on purpose: a block holds its table as a
// 32-bit handle, not a pointer, so pages of every open document (decoded on
// any thread, dropped on another) share one handle space. Constant-initialised
// and never destroyed (a page may outlive the static objects at exit); its
// chunk list is untouched memory until used.
static_assert(std::is_trivially_destructible_v<TableRegistry>);
constinit TableRegistry registry;

TableRegistry& table_registry() { return registry; }

}  // namespace

TableRef::TableRef(std::shared_ptr<const PageTable> table, int) {
    if (table) id_ = table_registry().add(std::move(table));
}

TableRef::TableRef(const TableRef& other) : id_(other.id_) {
    if (id_) table_registry().hold(id_);
}

void TableRef::release() { table_registry().release(std::exchange(id_, 0)); }

const PageTable* TableRef::get() const { return id_ ? table_registry().table(id_).get() : nullptr; }

TableRef::operator std::shared_ptr<const PageTable>() const {
    return id_ ? table_registry().table(id_) : std::shared_ptr<const PageTable>();
}

// ---------------------------------------------------------------------------
// [SECTION] Public entries

std::size_t mapped_arena_bytes() { return arena_upstream().in_use(); }

PageArena make_page_arena(std::size_t bytes) {
    // The first block is only a guess: a larger one is not worth reserving.
    constexpr std::size_t MAX_FIRST_BLOCK = 64 << 20;
    return std::make_shared<std::pmr::monotonic_buffer_resource>(std::clamp<std::size_t>(bytes, 1024, MAX_FIRST_BLOCK),
                                                                 &arena_upstream());
}

const Result<std::vector<std::uint32_t>>& page_starts(const Document& document) {
    return document.caches().page_starts.get_or_init([&] { return compute_page_starts(document); });
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> page_range(const Document& document, std::uint32_t page) {
    auto r = range_of(document, page);
    if (!r) return std::nullopt;
    return *r;
}

std::uint32_t page_of_offset(const Document& document, std::uint32_t offset) {
    const auto& starts = page_starts(document);
    if (!starts || starts->empty()) return 0;
    const auto after = std::upper_bound(starts->begin(), starts->end(), offset);
    return after == starts->begin() ? 0 : static_cast<std::uint32_t>(after - starts->begin() - 1);
}

Result<Page> decode_page(const Document& document, std::uint32_t index) {
    auto range = range_of(document, index);
    if (!range) return std::unexpected(range.error());
    const auto [start, end] = *range;
    if (document.is_palmdoc()) return decode_palmdoc_page(document, index, start, std::max(start, end));
    return decode_isilo_page(document, index, start, end);
}

std::optional<SpecialLink> classify_special_link(std::uint32_t value) {
    switch (value >> 16) {
        case 0x7FF0:
            return SpecialLink{SpecialLink::Kind::Menu, value & 0xFFFF};
        case 0x7FF1:
            return SpecialLink{SpecialLink::Kind::ClickableImage, value & 0xFFFF};
        default:
            break;
    }
    switch (value >> 24) {
        case 0x70:
            return SpecialLink{SpecialLink::Kind::Object70, value & 0xFFFFFF};
        case 0x71:
            return SpecialLink{SpecialLink::Kind::Object71, value & 0xFFFFFF};
        default:
            return std::nullopt;
    }
}

PropertySet block_properties(const PropertyTables& tables, std::uint32_t index) {
    if (index >= tables.block_properties.size() || !tables.block_properties[index].usable()) return {};
    return tables.block_properties[index];
}

RunProperties run_properties(const PropertyTables& tables, std::uint32_t index) {
    if (index >= tables.run_properties.size() || !tables.run_properties[index].usable()) return {};
    return tables.run_properties[index];
}

PropertySet properties_at(std::span<const KeyValue> rows, const PropertyTables& tables, std::uint32_t offset) {
    auto after = std::upper_bound(rows.begin(), rows.end(), offset,
                                  [](std::uint32_t o, const KeyValue& r) { return o < r.key; });
    if (after == rows.begin()) return {};
    return block_properties(tables, std::prev(after)->value);
}

}  // namespace folivex::read::page
