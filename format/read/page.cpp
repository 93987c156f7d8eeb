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
//   properties live in the page's arena.
//
// Why it is fast
// --------------
// A page costs time in proportion to its bytes plus its rows. Between two
// positions where something may change (the next hidden position, run row,
// link edge or newline) the walk jumps in one step, the newline found with
// memchr. A run's text is decoded straight into the page's arena, and ASCII
// bytes of an ASCII-compatible charset are copied without decoding; each
// run-property entry the page uses is copied into the arena once and shared
// by its runs and line breaks, so a run is a few words and no allocation of
// its own. The arena is sized from the row counts before the blocks are
// built, so a page takes its memory in a handful of large allocations, and a
// large one is mapped on its own in huge pages: a first decoding in a fresh
// process pays few page faults. What it still pays is the clearing of the
// memory it touches, so every byte a block or an item keeps counts.
//
// Sections of this file
// ---------------------
//   [SECTION] Page starts and ranges
//   [SECTION] Run texts and properties in the arena
//   [SECTION] PalmDoc pages
//   [SECTION] List labels
//   [SECTION] The block builder
//   [SECTION] Steps of an iSilo page
//   [SECTION] Public entries
#include "format/read/page.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>

#include "format/read/doc.hpp"
#include "format/read/image.hpp"
#include "format/read/name_pass.hpp"
#include "format/read/page_text.hpp"
#include "format/read/tables.hpp"

namespace folivex::read::page {

namespace {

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
// [SECTION] Run texts and properties in the arena

// Copies text into the arena; the view stays valid as long as the arena.
std::string_view arena_text(std::pmr::memory_resource* arena, std::string_view text) {
    if (text.empty()) return {};
    auto* d = static_cast<char*>(arena->allocate(text.size(), 1));
    std::memcpy(d, text.data(), text.size());
    return {d, text.size()};
}

bool all_ascii(Bytes b) {
    std::uint8_t any = 0;
    for (const std::uint8_t c : b) any |= c;
    return any < 0x80;
}

bool has_nul(Bytes b) { return std::memchr(b.data(), 0, b.size()) != nullptr; }

// Which runs are their own UTF-8 text: ASCII bytes in windows-1252 and
// UTF-8; in the single-byte code pages ASCII without NUL (a NUL byte there
// decodes to '?'); never in UTF-16 or the multibyte code pages.
enum class AsciiRuns : std::uint8_t { None, Any, WithoutNul };

AsciiRuns ascii_runs(mbcs::Charset charset) {
    switch (charset.kind) {
        case mbcs::Charset::Kind::Latin1:
        case mbcs::Charset::Kind::Utf8:
            return AsciiRuns::Any;
        case mbcs::Charset::Kind::SingleByte:
            for (std::uint32_t b = 1; b < 0x80; ++b)
                if (mbcs::single_byte_char(charset.index, static_cast<std::uint8_t>(b)) != b) return AsciiRuns::None;
            return AsciiRuns::WithoutNul;
        default:
            return AsciiRuns::None;
    }
}

// The page's run texts and run properties, kept in its arena: texts end to
// end as the runs are made, and one copy of each run-property entry in use.
class RunStore {
public:
    RunStore(std::pmr::memory_resource* arena, const PropertyTables* props, mbcs::Charset charset)
        : arena_(arena),
          props_(props),
          charset_(charset),
          ascii_(ascii_runs(charset)),
          interned_(props ? props->run_properties.size() : 0, nullptr) {}

    std::string_view text(Bytes raw) {
        if (ascii_ != AsciiRuns::None && all_ascii(raw) && (ascii_ == AsciiRuns::Any || !has_nul(raw)))
            return arena_text(arena_, {reinterpret_cast<const char*>(raw.data()), raw.size()});
        return arena_text(arena_, mbcs::decode_text(charset_, raw));
    }
    std::string_view windows_1252_text(Bytes raw) {
        if (all_ascii(raw)) return arena_text(arena_, {reinterpret_cast<const char*>(raw.data()), raw.size()});
        return arena_text(arena_, mbcs::decode_windows_1252(raw));
    }

    // The entry `index`; an unusable slot or an index past the table gives
    // no properties.
    const RunProperties* properties(std::uint32_t index) {
        if (index >= interned_.size() || !props_->run_properties[index].usable()) return &NO_RUN_PROPERTIES;
        const RunProperties*& p = interned_[index];
        if (!p) {
            void* at = arena_->allocate(sizeof(RunProperties), alignof(RunProperties));
            p = ::new (at) RunProperties(props_->run_properties[index]);
        }
        return p;
    }

private:
    std::pmr::memory_resource* arena_;
    const PropertyTables* props_;
    mbcs::Charset charset_;
    AsciiRuns ascii_;
    std::vector<const RunProperties*> interned_;
};

// ---------------------------------------------------------------------------
// [SECTION] PalmDoc pages

Page decode_palmdoc_page(const Document& document, std::uint32_t index, std::uint32_t start, std::uint32_t end) {
    const Bytes text = document.palmdoc_text();
    const Bytes range = text.subspan(start, end - start);
    const auto lines = static_cast<std::size_t>(std::count(range.begin(), range.end(), std::uint8_t{0x0A})) + 1;
    Page page(make_page_arena(lines * (sizeof(PageBlock) + sizeof(BlockItem)) + range.size() + 64));
    std::pmr::memory_resource* const arena = page.arena.get();
    RunStore store(arena, nullptr, mbcs::Charset{});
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
        PageBlock block{PageBlock::Kind::Paragraph, Paragraph(arena), nullptr};
        block.paragraph.start = p;
        block.paragraph.end = line_end;
        if (text_end > p) {
            block.paragraph.items.reserve(1);
            block.paragraph.items.emplace_back(
                TextRun{store.windows_1252_text(text.subspan(p, text_end - p)), p, text_end, std::nullopt});
        }
        page.blocks.push_back(std::move(block));
        p = line_end;
    }
    return page;
}

// ---------------------------------------------------------------------------
// [SECTION] List labels

// Unicode White_Space, and NUL, trimmed around a list label.
bool trimmed_char(char32_t c) {
    return c == 0 || (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point of the UTF-8 sequence starting at i (the decoders give valid UTF-8).
char32_t utf8_at(const std::string& s, std::size_t i, std::size_t& len) {
    const auto b = static_cast<unsigned char>(s[i]);
    len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    len = std::min(len, s.size() - i);
    char32_t c = len == 1 ? b : b & (0x3F >> (len - 1));
    for (std::size_t k = 1; k < len; ++k) c = c << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return c;
}

std::string trim_label(const std::string& s) {
    std::size_t lo = 0, hi = s.size();
    while (lo < hi) {
        std::size_t len = 0;
        if (!trimmed_char(utf8_at(s, lo, len))) break;
        lo += len;
    }
    while (hi > lo) {
        std::size_t k = hi - 1;
        while (k > lo && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
        std::size_t len = 0;
        if (!trimmed_char(utf8_at(s, k, len))) break;
        hi = k;
    }
    return s.substr(lo, hi - lo);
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
    explicit RowCursor(const std::vector<Row>& rows) : rows_(rows) {}
    const Row* at(std::uint32_t p) {
        while (next_ < rows_.size() && rows_[next_].key <= p) ++next_;
        return next_ == 0 ? nullptr : &rows_[next_ - 1];
    }
    // The first row after the one in force at the last position asked.
    const Row* next() const { return next_ < rows_.size() ? &rows_[next_] : nullptr; }

private:
    const std::vector<Row>& rows_;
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

bool is_marker(const Row& row, Marker kind) { return row.value == static_cast<std::uint32_t>(kind); }
bool is_image_marker(const Row& row) {
    return row.value >= static_cast<std::uint32_t>(Marker::FirstImage) &&
           row.value <= static_cast<std::uint32_t>(Marker::LastImage);
}

struct ImageMarker {
    std::uint32_t offset;
    std::uint16_t image;
};

// The page's text with its charset: code units, newlines and decoding.
struct PageText {
    mbcs::Charset charset;
    std::uint32_t unit = 1;
    std::uint32_t start = 0;
    std::vector<std::uint8_t> bytes;

    // Whether the code unit at p (wholly before `limit`) is a newline.
    bool newline_at(std::uint32_t p, std::uint32_t limit) const {
        if (p >= limit || limit - p < unit) return false;
        const std::size_t i = p - start;
        switch (charset.kind) {
            case mbcs::Charset::Kind::Utf16Be:
                return bytes[i] == 0 && bytes[i + 1] == 0x0A;
            case mbcs::Charset::Kind::Utf16Le:
                return bytes[i] == 0x0A && bytes[i + 1] == 0;
            default:
                return bytes[i] == 0x0A;
        }
    }
    Bytes range(std::uint32_t from, std::uint32_t to) const { return Bytes(bytes).subspan(from - start, to - from); }
    std::string decode(std::uint32_t from, std::uint32_t to) const {
        return mbcs::decode_text(charset, range(from, to));
    }
};

// What the block builder reads, gathered once per page.
struct PageContext {
    const Document& document;
    const PropertyTables& props;
    const PageText& text;
    const std::vector<Row>& block_rows;
    const std::vector<Row>& run_rows;
    const std::vector<Row>& markers;  // keys in [start, end)
    const std::vector<GroupSpan>& spans;
    const std::vector<std::uint32_t>& hidden;
    const std::vector<ImageMarker>& images;
    const std::vector<PageLink>& links;
    const std::vector<PreformattedBlock>& preformatted;
    std::vector<FormatError>& warnings;
};

// Builds the blocks of a page in order; its cursors carry from block to block.
class BlockBuilder {
public:
    BlockBuilder(PageContext& c, std::pmr::memory_resource* arena)
        : c_(c),
          arena_(arena),
          store_(arena, &c.props, c.text.charset),
          block_rows_(c.block_rows),
          run_rows_(c.run_rows),
          break_runs_(c.run_rows) {}

    PageBlock build(std::uint32_t bs, std::uint32_t be) {
        PageBlock block{PageBlock::Kind::Paragraph, Paragraph(arena_), nullptr};
        Paragraph& para = block.paragraph;
        para.start = bs;
        para.end = be;
        if (const Row* r = block_rows_.at(bs)) para.properties = block_properties(c_.props, r->value);
        build_spans(para, bs);
        build_label(para, bs, be);
        build_items(para, bs, be);
        while (pre_ < c_.preformatted.size() && c_.preformatted[pre_].end <= bs) ++pre_;
        if (pre_ < c_.preformatted.size() && c_.preformatted[pre_].start <= bs && c_.preformatted[pre_].end >= be)
            block.kind = PageBlock::Kind::Preformatted;
        return block;
    }

private:
    void build_spans(Paragraph& para, std::uint32_t bs) {
        const auto& spans = c_.spans;
        while (span_next_ < spans.size() && spans[span_next_].start <= bs) {
            const std::uint32_t s = spans[span_next_].start;
            while (!stack_.empty() && spans[stack_.back()].end <= s) stack_.pop_back();
            stack_.push_back(span_next_++);
        }
        while (!stack_.empty() && spans[stack_.back()].end <= bs) stack_.pop_back();
        if (stack_.empty()) return;
        const std::size_t from = stack_.size() > MAX_BLOCK_SPANS ? stack_.size() - MAX_BLOCK_SPANS : 0;
        para.spans.reserve(stack_.size() - from);
        for (std::size_t i = from; i < stack_.size(); ++i) para.spans.push_back(spans[stack_[i]]);
    }

    void build_label(Paragraph& para, std::uint32_t bs, std::uint32_t be) {
        const auto& m = c_.markers;
        while (marker_ < m.size() && m[marker_].key < bs) ++marker_;
        if (marker_ >= m.size() || m[marker_].key != bs || !is_marker(m[marker_], Marker::BlockBreak)) return;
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
        if (label.kind == ListLabel::Kind::None) return;
        para.label = std::move(label);
        para.label_end = label_end;
    }

    const RunProperties* run_props_at(RowCursor& cursor, std::uint32_t p) {
        const Row* r = cursor.at(p);
        return store_.properties(r ? r->value : 0);
    }

    std::optional<std::uint16_t> link_at(std::uint32_t p) {
        const auto& links = c_.links;
        while (link_ < links.size() && links[link_].end <= p) ++link_;
        if (link_ >= links.size() || links[link_].start > p) return std::nullopt;
        if (link_ >= MAX_RUN_LINKS) {
            push_warning(c_.warnings,
                         FormatError::damaged("page links from index 65536 on: their text is not clickable"));
            return std::nullopt;
        }
        return static_cast<std::uint16_t>(link_);
    }

    struct Pending {
        std::uint32_t start;
        std::uint32_t run_index;
        std::optional<std::uint16_t> link;
    };

    // Ends the pending run, if any, at x.
    void end_run(Paragraph& para, std::optional<Pending>& pending, std::uint32_t x) {
        if (!pending) return;
        const Bytes raw = c_.text.range(pending->start, x);
        items_.emplace_back(
            TextRun{store_.text(raw), pending->start, x, pending->link, store_.properties(pending->run_index)});
        if (c_.text.charset.kind == mbcs::Charset::Kind::Multibyte) {
            auto fixes = mbcs::multibyte_offset_fixes(c_.text.charset.index, raw, pending->start);
            para.offset_fixes.insert(para.offset_fixes.end(), fixes.begin(), fixes.end());
        }
        pending.reset();
    }

    // The images whose markers sit at the hidden position p.
    void add_images(std::uint32_t p) {
        const auto& images = c_.images;
        while (image_ < images.size() && images[image_].offset < p) ++image_;
        for (; image_ < images.size() && images[image_].offset == p; ++image_) {
            ImageItem item;
            item.properties = run_props_at(run_rows_, p);
            item.image = images[image_].image;
            if (auto e = image::image_entry(c_.document, item.image)) {
                item.width = e->width;
                item.height = e->height;
            } else {
                push_warning(c_.warnings, e.error());
            }
            items_.emplace_back(item);
        }
    }

    void build_items(Paragraph& para, std::uint32_t bs, std::uint32_t be) {
        const std::uint32_t unit = c_.text.unit;
        std::optional<Pending> pending;
        const auto& hidden = c_.hidden;
        for (std::uint64_t p64 = bs; p64 < be; p64 += unit) {
            const auto p = static_cast<std::uint32_t>(p64);
            while (hidden_ < hidden.size() && hidden[hidden_] < p) ++hidden_;
            if (hidden_ < hidden.size() && hidden[hidden_] == p) {
                end_run(para, pending, p);
                add_images(p);
                continue;
            }
            if (c_.text.newline_at(p, be)) {
                end_run(para, pending, p);
                if (p64 + unit < be) items_.emplace_back(LineBreak{});
                breaks_.push_back(run_props_at(break_runs_, p));
                continue;
            }
            const Row* r = run_rows_.at(p);
            const std::uint32_t run_index = r ? r->value : 0;
            const auto link = link_at(p);
            if (pending && (pending->run_index != run_index || pending->link != link)) end_run(para, pending, p);
            if (!pending) pending = Pending{p, run_index, link};
            // Nothing changes before the next hidden position, run row, link
            // edge or newline: jump to the last unit before it.
            const std::uint64_t next = quiet_until(p, be);
            if (next > p64 + unit) p64 += (next - p64 - 1) / unit * unit;
        }
        end_run(para, pending, be);
        // Built in reused buffers, then copied out at their exact size: one
        // allocation per list and block rather than one per doubling.
        para.items.assign(items_.begin(), items_.end());
        para.break_properties.assign(breaks_.begin(), breaks_.end());
        items_.clear();
        breaks_.clear();
    }

    // The first position after p (at most be) where a hidden unit, a run row,
    // a link edge or a newline may change what p's unit started.
    std::uint64_t quiet_until(std::uint32_t p, std::uint32_t be) {
        const PageText& t = c_.text;
        std::uint64_t q = be;
        if (hidden_ < c_.hidden.size()) q = std::min<std::uint64_t>(q, c_.hidden[hidden_]);
        if (const Row* next = run_rows_.next()) q = std::min<std::uint64_t>(q, next->key);
        if (link_ < c_.links.size()) {
            const PageLink& l = c_.links[link_];
            q = std::min<std::uint64_t>(q, l.start > p ? l.start : l.end);
        }
        if (q <= std::uint64_t{p} + t.unit) return q;
        const std::size_t from = p - t.start, to = static_cast<std::size_t>(q - t.start);
        if (t.unit == 1) {
            const void* nl = std::memchr(t.bytes.data() + from, 0x0A, to - from);
            if (nl) q = t.start + static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(nl) - t.bytes.data());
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
    std::pmr::memory_resource* arena_;
    RunStore store_;
    RowCursor block_rows_;
    RowCursor run_rows_;
    RowCursor break_runs_;
    std::vector<BlockItem> items_;
    std::vector<const RunProperties*> breaks_;
    std::vector<std::size_t> stack_;
    std::size_t span_next_ = 0;
    std::size_t marker_ = 0;
    std::size_t hidden_ = 0;
    std::size_t image_ = 0;
    std::size_t link_ = 0;
    std::size_t pre_ = 0;
};

// ---------------------------------------------------------------------------
// [SECTION] Steps of an iSilo page

void sort_unique(std::vector<std::uint32_t>& v) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
}

// The rows of sections 2, 3 and 4 for the page; any error fails the page.
struct PageRows {
    std::vector<Row> blocks;   // section 2
    std::vector<Row> runs;     // section 3
    std::vector<Row> markers;  // section 4, keys inside the page
};

Result<PageRows> read_page_rows(const Document& document, std::uint32_t start, std::uint32_t end) {
    PageRows rows;
    auto block_rows = tables::section_rows(document, Section::BlockProperties, start, end);
    if (!block_rows) return std::unexpected(block_rows.error());
    auto run_rows = tables::section_rows(document, Section::RunProperties, start, end);
    if (!run_rows) return std::unexpected(run_rows.error());
    auto marker_rows = tables::section_rows(document, Section::Markers, start, end);
    if (!marker_rows) return std::unexpected(marker_rows.error());
    rows.blocks = std::move(*block_rows);
    rows.runs = std::move(*run_rows);
    for (const Row& r : *marker_rows)
        if (r.key >= start && r.key < end) rows.markers.push_back(r);
    return rows;
}

// Where blocks start and which positions are hidden, with the spans and the
// preformatted blocks that decide both.
struct BlockPlan {
    std::vector<std::uint32_t> breaks;
    std::vector<std::uint32_t> hidden;
    std::vector<GroupSpan> spans;         // outer before inner
    std::vector<std::uint32_t> span_max;  // running maximum of the span ends
    std::vector<InnerRange> inner;        // table ranges where newlines cut blocks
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
    for (const Row& m : rows.markers) {
        if (is_marker(m, Marker::BlockBreak)) plan.breaks.push_back(m.key);
        plan.hidden.push_back(m.key);
    }
    const std::uint32_t start = text.start, unit = text.unit;
    for (const Row& r : rows.blocks)
        if (r.key >= start && r.key < end && r.key - start >= unit && text.newline_at(r.key - unit, r.key))
            plan.breaks.push_back(r.key);
}

void plan_preformatted(const Document& document, Page& page, BlockPlan& plan) {
    if (auto pre = section7_blocks(document, page.start, page.end))
        plan.preformatted = std::move(*pre);
    else
        push_warning(page.warnings, pre.error());
    for (const PreformattedBlock& b : plan.preformatted) {
        if (b.start >= page.start && b.start < page.end) plan.breaks.push_back(b.start);
        if (b.end >= page.start && b.end < page.end) plan.breaks.push_back(b.end);
    }
}

// Section-5 links overlapping the page; their errors are warnings.
void read_links(const Document& document, Page& page) {
    auto rows = tables::section_rows(document, Section::Links, page.start, page.end);
    if (!rows) {
        push_warning(page.warnings, rows.error());
        return;
    }
    for (const Row& r : *rows) {
        const std::uint32_t s = r.key;
        const std::uint32_t e = sat_add(s, r.value);
        if (r.value == 0 || s >= page.end || e <= page.start) continue;
        if (!r.second) {
            push_warning(page.warnings, FormatError::damaged("section-5 link without its target column"));
            continue;
        }
        page.links.push_back({resolve_link_value(document, *r.second), s, e});
    }
}

// Anchors: named ones of the name pass, then link targets that no named
// anchor of the page sits on exactly, all by offset.
void collect_anchors(const Document& document, Page& page) {
    const NamePass& pass = names::name_pass(document);
    if (pass.error) push_warning(page.warnings, *pass.error);
    const auto named = pass.anchors_in(page.start, page.end);
    for (const names::PassAnchor& a : named) {
        const std::string_view n = pass.name(a);
        page.anchors.push_back({names::ByteString(n.begin(), n.end()), a.offset});
    }
    std::size_t k = 0;
    for (std::uint32_t t : pass.targets_in(page.start, page.end)) {
        while (k < named.size() && named[k].offset < t) ++k;
        if (k < named.size() && named[k].offset == t) continue;
        page.anchors.push_back({std::nullopt, t});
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

// Arena bytes for the blocks: the lists of each block, one item per run row,
// link edge and image, one break entry per block, and the text itself.
std::size_t arena_guess(const BlockPlan& plan, const PageRows& rows, const Page& page, std::uint32_t size) {
    const std::size_t blocks = plan.breaks.size();
    const std::size_t items = rows.runs.size() + 2 * page.links.size() + rows.markers.size() + blocks;
    return blocks * (sizeof(PageBlock) + sizeof(const RunProperties*)) + items * sizeof(BlockItem) + size + 4096;
}

// The blocks between consecutive breaks, then the tables in place of theirs.
PageList<PageBlock> build_blocks(PageContext& context, BlockPlan& plan, Page& page) {
    BlockBuilder builder(context, page.arena.get());
    PageList<PageBlock> blocks(page.arena.get());
    std::vector<std::uint32_t> block_starts;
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
    return place_tables(blocks, block_starts, plan.tables, page.start, page.end, page.arena, page.warnings);
}

Result<Page> decode_isilo_page(const Document& document, std::uint32_t index, std::uint32_t start, std::uint32_t end) {
    const std::uint32_t size = end > start ? end - start : 0;
    if (size > MAX_PAGE_BYTES) return std::unexpected(FormatError::page_too_large(size, MAX_PAGE_BYTES));

    PageText text;
    const auto& h = document.header();
    text.charset = mbcs::document_charset(h.encoding_flags, h.charset_number);
    text.unit =
        text.charset.kind == mbcs::Charset::Kind::Utf16Be || text.charset.kind == mbcs::Charset::Kind::Utf16Le ? 2 : 1;
    text.start = start;
    text.bytes.reserve(size);
    if (auto r = page_text(document, start, end, text.bytes); !r) return std::unexpected(r.error());
    if (text.bytes.size() != size) return std::unexpected(FormatError::truncated("page text"));

    auto props_result = props::property_tables(document);
    if (!props_result) return std::unexpected(props_result.error());
    const PropertyTables& props = **props_result;
    auto rows = read_page_rows(document, start, end);
    if (!rows) return std::unexpected(rows.error());

    // The page's head (own properties, links, anchors, warnings) is gathered
    // first; the page itself is made once the breaks, links and rows size
    // its arena.
    Page head;
    head.start = start;
    head.end = end;
    BlockPlan plan;
    plan.breaks.push_back(start);
    if (auto r = plan_group_spans(document, props, head, plan); !r) return std::unexpected(r.error());
    plan_marker_and_row_breaks(text, *rows, end, plan);
    plan.tables = collect_tables(document, start, end, text.unit, rows->blocks, props, plan.breaks, plan.hidden,
                                 plan.inner, head.warnings);
    plan_preformatted(document, head, plan);
    std::vector<ImageMarker> images;
    for (const Row& m : rows->markers)
        if (is_image_marker(m)) images.push_back({m.key, static_cast<std::uint16_t>(m.value)});
    read_links(document, head);
    collect_anchors(document, head);
    plan_table_newlines(text, end, plan);
    std::erase_if(plan.breaks, [&](std::uint32_t b) { return b < start || b >= end; });
    sort_unique(plan.breaks);
    plan.breaks.push_back(end);
    sort_unique(plan.hidden);

    Page out(make_page_arena(arena_guess(plan, *rows, head, size)));
    out.index = index;
    out.start = start;
    out.end = end;
    out.properties = head.properties;
    out.background = head.properties.background;
    out.anchors = std::move(head.anchors);
    out.links = std::move(head.links);
    out.warnings = std::move(head.warnings);
    PageContext context{document,   props,       text,   rows->blocks, rows->runs,        rows->markers,
                        plan.spans, plan.hidden, images, out.links,    plan.preformatted, out.warnings};
    out.blocks = build_blocks(context, plan, out);

    for (std::size_t i = 0; i < out.links.size(); ++i)
        if (const auto* special = std::get_if<SpecialTarget>(&out.links[i].target))
            if (auto c = classify_special_link(special->value)) out.special_links.emplace_back(i, *c);
    return out;
}

// Where a page arena takes its blocks. A large block is mapped on its own,
// aligned to huge pages and asked for them: a first decoding in a fresh
// process would otherwise fault its blocks in one 4 KiB page at a time,
// which costs more than the decoding itself. The last large block given back
// is kept for the next one of its size, so decoding pages one after another
// reuses memory already cleared, as the heap would. Small blocks come from
// the heap.
class ArenaUpstream final : public std::pmr::memory_resource {
public:
    std::size_t mapped() const { return mapped_.load(std::memory_order_relaxed); }

private:
    static constexpr std::size_t MAPPED_FROM = 1 << 20;
    static constexpr std::size_t PAGE = 4096;
    static constexpr std::size_t HUGE_PAGE = 2 << 20;

    static std::size_t mapped_size(std::size_t bytes) { return (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE; }
    static bool on_heap(std::size_t bytes, std::size_t alignment) { return bytes < MAPPED_FROM || alignment > PAGE; }

    static void* map(std::size_t size) {
        void* p = mmap(nullptr, size + HUGE_PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        // Keep the huge-page aligned part of the mapping.
        const auto at = reinterpret_cast<std::uintptr_t>(p);
        const std::uintptr_t aligned = (at + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
        if (aligned > at) munmap(p, aligned - at);
        if (const std::size_t tail = at + HUGE_PAGE - aligned) munmap(reinterpret_cast<void*>(aligned + size), tail);
        (void)madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);  // a hint only
        return reinterpret_cast<void*>(aligned);
    }

    void* do_allocate(std::size_t bytes, std::size_t alignment) override {
        if (on_heap(bytes, alignment)) return std::pmr::new_delete_resource()->allocate(bytes, alignment);
        const std::size_t size = mapped_size(bytes);
        void* p = nullptr;
        {
            const std::lock_guard lock(mutex_);
            if (spare_ && spare_size_ == size) p = std::exchange(spare_, nullptr);
        }
        if (!p) p = map(size);
        mapped_.fetch_add(size, std::memory_order_relaxed);
        return p;
    }
    void do_deallocate(void* p, std::size_t bytes, std::size_t alignment) override {
        if (on_heap(bytes, alignment)) return std::pmr::new_delete_resource()->deallocate(p, bytes, alignment);
        std::size_t size = mapped_size(bytes);
        mapped_.fetch_sub(size, std::memory_order_relaxed);
        {
            const std::lock_guard lock(mutex_);
            std::swap(p, spare_);
            std::swap(size, spare_size_);
        }
        if (p) munmap(p, size);
    }
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

    std::atomic<std::size_t> mapped_{0};
    std::mutex mutex_;
    void* spare_ = nullptr;
    std::size_t spare_size_ = 0;
};

// Never destroyed: a page may outlive the static objects at exit.
ArenaUpstream& arena_upstream() {
    static ArenaUpstream* const upstream = new ArenaUpstream;
    return *upstream;
}

}  // namespace

// ---------------------------------------------------------------------------
// [SECTION] Public entries

std::size_t mapped_arena_bytes() { return arena_upstream().mapped(); }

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

void push_warning(std::vector<FormatError>& warnings, const FormatError& warning) {
    if (std::find(warnings.begin(), warnings.end(), warning) == warnings.end()) warnings.push_back(warning);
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

PropertySet properties_at(const std::vector<tables::Row>& rows, const PropertyTables& tables, std::uint32_t offset) {
    auto after = std::upper_bound(rows.begin(), rows.end(), offset,
                                  [](std::uint32_t o, const tables::Row& r) { return o < r.key; });
    if (after == rows.begin()) return {};
    return block_properties(tables, std::prev(after)->value);
}

}  // namespace folivex::read::page
