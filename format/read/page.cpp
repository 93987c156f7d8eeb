// Page starts and page decoding. One page is read once into a byte buffer;
// every later step works on offsets into it, with cursors over the sorted row
// lists that only move forward, so a page costs time in proportion to its
// size plus its rows.
#include "format/read/page.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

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

Page decode_palmdoc_page(const Document& document, std::uint32_t index, std::uint32_t start, std::uint32_t end) {
    const Bytes text = document.palmdoc_text();
    const Bytes range = text.subspan(start, end - start);
    const auto lines = static_cast<std::size_t>(std::count(range.begin(), range.end(), std::uint8_t{0x0A})) + 1;
    Page page(make_page_arena(lines * (sizeof(PageBlock) + sizeof(BlockItem)) + range.size() * 3 / 2));
    std::pmr::memory_resource* const arena = page.arena.get();
    page.index = index;
    page.start = start;
    page.end = end;
    page.blocks.reserve(lines);
    std::uint32_t p = start;
    while (p < end) {
        std::uint32_t q = p;
        while (q < end && text[q] != 0x0A) ++q;
        const std::uint32_t line_end = q < end ? q + 1 : end;
        std::uint32_t text_end = q;
        if (text_end > p && text[text_end - 1] == 0x0D) --text_end;
        PageBlock block{PageBlock::Kind::Paragraph, Paragraph(arena), nullptr};
        block.paragraph.start = p;
        block.paragraph.end = line_end;
        if (text_end > p) {
            const std::string decoded = mbcs::decode_windows_1252(text.subspan(p, text_end - p));
            block.paragraph.items.emplace_back(TextRun{PageString(decoded, arena), p, text_end, std::nullopt, {}});
        }
        page.blocks.push_back(std::move(block));
        p = line_end;
    }
    return page;
}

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

struct ImageMarker {
    std::uint32_t offset;
    std::uint16_t image;
};

// Everything the block builder reads, gathered once per page.
struct PageContext {
    const Document& document;
    const PropertyTables& props;
    mbcs::Charset charset;
    std::uint32_t unit = 1;
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    const std::vector<std::uint8_t>& text;
    const std::vector<Row>& block_rows;
    const std::vector<Row>& run_rows;
    const std::vector<Row>& markers;  // keys in [start, end)
    const std::vector<GroupSpan>& spans;
    const std::vector<std::uint32_t>& hidden;
    const std::vector<ImageMarker>& images;
    const std::vector<PageLink>& links;
    const std::vector<PreformattedBlock>& preformatted;
    std::vector<FormatError>& warnings;

    bool newline_at(std::uint32_t p, std::uint32_t limit) const {
        if (p >= limit || limit - p < unit) return false;
        const std::size_t i = p - start;
        switch (charset.kind) {
            case mbcs::Charset::Kind::Utf16Be:
                return text[i] == 0 && text[i + 1] == 0x0A;
            case mbcs::Charset::Kind::Utf16Le:
                return text[i] == 0x0A && text[i + 1] == 0;
            default:
                return text[i] == 0x0A;
        }
    }
    std::string decode(std::uint32_t from, std::uint32_t to) const {
        return mbcs::decode_text(charset, Bytes(text).subspan(from - start, to - from));
    }
};

// Builds the blocks of a page in order; its cursors carry from block to block.
class BlockBuilder {
public:
    BlockBuilder(PageContext& c, std::pmr::memory_resource* arena)
        : c_(c), arena_(arena), block_rows_(c.block_rows), run_rows_(c.run_rows), break_runs_(c.run_rows) {}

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
        const std::size_t from = stack_.size() > MAX_BLOCK_SPANS ? stack_.size() - MAX_BLOCK_SPANS : 0;
        for (std::size_t i = from; i < stack_.size(); ++i) para.spans.push_back(spans[stack_[i]]);
        if (!stack_.empty()) para.innermost_span = spans[stack_.back()];
    }

    void build_label(Paragraph& para, std::uint32_t bs, std::uint32_t be) {
        const auto& m = c_.markers;
        while (marker_ < m.size() && m[marker_].key < bs) ++marker_;
        if (marker_ >= m.size() || m[marker_].key != bs || m[marker_].value != 1) return;
        ListLabel label;
        std::optional<std::uint32_t> label_end;
        for (std::size_t i = marker_ + 1; i < m.size() && m[i].key < be; ++i) {
            const std::uint32_t kind = m[i].value;
            if (kind == 1) break;
            if (kind == 3) {
                if (label.kind == ListLabel::Kind::None) label.kind = ListLabel::Kind::Bullet;
            } else if (kind == 2) {
                const std::uint32_t at = m[i].key;
                if (label.kind == ListLabel::Kind::None) {
                    const std::uint32_t from = std::min(at, sat_add(bs, c_.unit));
                    label = text_label(trim_label(c_.decode(from, at)));
                }
                label_end = at;
                break;
            }
        }
        if (label.kind == ListLabel::Kind::None) return;
        para.label = std::move(label);
        para.label_end = label_end;
    }

    const RunProperties& run_props_at(RowCursor& cursor, std::uint32_t p, std::uint32_t& index) {
        const Row* r = cursor.at(p);
        index = r ? r->value : 0;
        scratch_ = run_properties(c_.props, index);
        return scratch_;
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

    void build_items(Paragraph& para, std::uint32_t bs, std::uint32_t be) {
        struct Pending {
            std::uint32_t start;
            std::uint32_t run_index;
            std::optional<std::uint16_t> link;
        };
        std::optional<Pending> pending;
        auto end_run = [&](std::uint32_t x) {
            if (!pending) return;
            TextRun run{PageString(c_.decode(pending->start, x), arena_), pending->start, x, pending->link,
                        run_properties(c_.props, pending->run_index)};
            if (c_.charset.kind == mbcs::Charset::Kind::Multibyte) {
                auto fixes = mbcs::multibyte_offset_fixes(
                    c_.charset.index, Bytes(c_.text).subspan(run.start - c_.start, x - run.start), run.start);
                para.offset_fixes.insert(para.offset_fixes.end(), fixes.begin(), fixes.end());
            }
            items_.emplace_back(std::move(run));
            pending.reset();
        };
        const auto& hidden = c_.hidden;
        for (std::uint64_t p64 = bs; p64 < be; p64 += c_.unit) {
            const auto p = static_cast<std::uint32_t>(p64);
            while (hidden_ < hidden.size() && hidden[hidden_] < p) ++hidden_;
            if (hidden_ < hidden.size() && hidden[hidden_] == p) {
                end_run(p);
                while (image_ < c_.images.size() && c_.images[image_].offset < p) ++image_;
                for (; image_ < c_.images.size() && c_.images[image_].offset == p; ++image_) {
                    std::uint32_t index = 0;
                    const RunProperties& rp = run_props_at(run_rows_, p, index);
                    ImageItem item;
                    item.borders = rp.borders;
                    item.colour = rp.text_colour;
                    item.image = c_.images[image_].image;
                    if (auto e = image::image_entry(c_.document, item.image)) {
                        item.width = e->width;
                        item.height = e->height;
                    } else {
                        push_warning(c_.warnings, e.error());
                    }
                    items_.emplace_back(item);
                }
                continue;
            }
            if (c_.newline_at(p, be)) {
                end_run(p);
                if (p64 + c_.unit < be) items_.emplace_back(LineBreak{});
                std::uint32_t index = 0;
                breaks_.push_back(run_props_at(break_runs_, p, index));
                continue;
            }
            const Row* r = run_rows_.at(p);
            const std::uint32_t run_index = r ? r->value : 0;
            const auto link = link_at(p);
            if (pending && (pending->run_index != run_index || pending->link != link)) end_run(p);
            if (!pending) pending = Pending{p, run_index, link};
            // Nothing changes before the next hidden position, run row, link
            // edge or newline: jump to the last unit before it.
            const std::uint64_t next = quiet_until(p, be);
            if (next > p64 + c_.unit) p64 += (next - p64 - 1) / c_.unit * c_.unit;
        }
        end_run(be);
        // Built in reused buffers, then copied out at their exact size: one
        // allocation per list and block rather than one per doubling.
        para.items.assign(std::make_move_iterator(items_.begin()), std::make_move_iterator(items_.end()));
        para.break_properties.assign(breaks_.begin(), breaks_.end());
        items_.clear();
        breaks_.clear();
    }

    // The first position after p (at most be) where a hidden unit, a run row,
    // a link edge or a newline may change what p's unit started.
    std::uint64_t quiet_until(std::uint32_t p, std::uint32_t be) {
        std::uint64_t q = be;
        if (hidden_ < c_.hidden.size()) q = std::min<std::uint64_t>(q, c_.hidden[hidden_]);
        if (const Row* next = run_rows_.next()) q = std::min<std::uint64_t>(q, next->key);
        if (link_ < c_.links.size()) {
            const PageLink& l = c_.links[link_];
            q = std::min<std::uint64_t>(q, l.start > p ? l.start : l.end);
        }
        if (q <= std::uint64_t{p} + c_.unit) return q;
        const std::size_t from = p - c_.start, to = static_cast<std::size_t>(q - c_.start);
        if (c_.unit == 1) {
            const void* nl = std::memchr(c_.text.data() + from, 0x0A, to - from);
            if (nl) q = c_.start + static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(nl) - c_.text.data());
        } else {
            for (std::uint64_t x = p; x < q; x += c_.unit)
                if (c_.newline_at(static_cast<std::uint32_t>(x), be)) {
                    q = x;
                    break;
                }
        }
        return q;
    }

    PageContext& c_;
    std::pmr::memory_resource* arena_;
    RowCursor block_rows_;
    RowCursor run_rows_;
    RowCursor break_runs_;
    RunProperties scratch_;
    std::vector<BlockItem> items_;
    std::vector<RunProperties> breaks_;
    std::vector<std::size_t> stack_;
    std::size_t span_next_ = 0;
    std::size_t marker_ = 0;
    std::size_t hidden_ = 0;
    std::size_t image_ = 0;
    std::size_t link_ = 0;
    std::size_t pre_ = 0;
};

void sort_unique(std::vector<std::uint32_t>& v) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
}

Result<Page> decode_isilo_page(const Document& document, std::uint32_t index, std::uint32_t start, std::uint32_t end) {
    const std::uint32_t size = end > start ? end - start : 0;
    if (size > MAX_PAGE_BYTES) return std::unexpected(FormatError::page_too_large(size, MAX_PAGE_BYTES));

    const auto& h = document.header();
    const mbcs::Charset charset = mbcs::document_charset(h.encoding_flags, h.charset_number);
    const std::uint32_t unit =
        charset.kind == mbcs::Charset::Kind::Utf16Be || charset.kind == mbcs::Charset::Kind::Utf16Le ? 2 : 1;

    std::vector<std::uint8_t> text;
    text.reserve(size);
    if (auto r = page_text(document, start, end, text); !r) return std::unexpected(r.error());
    if (text.size() != size) return std::unexpected(FormatError::truncated("page text"));

    auto props_result = props::property_tables(document);
    if (!props_result) return std::unexpected(props_result.error());
    const PropertyTables& props = **props_result;

    auto block_rows = tables::section_rows(document, Section::BlockProperties, start, end);
    if (!block_rows) return std::unexpected(block_rows.error());
    auto run_rows = tables::section_rows(document, Section::RunProperties, start, end);
    if (!run_rows) return std::unexpected(run_rows.error());
    auto marker_rows = tables::section_rows(document, Section::Markers, start, end);
    if (!marker_rows) return std::unexpected(marker_rows.error());
    std::vector<Row> markers;
    for (const Row& r : *marker_rows)
        if (r.key >= start && r.key < end) markers.push_back(r);

    // Roughly what the blocks, their items and texts take, so that most pages
    // fit the arena's first block.
    const std::size_t blocks_guess = block_rows->size() + markers.size() + 1;
    Page page(make_page_arena(blocks_guess * (sizeof(PageBlock) + sizeof(RunProperties) + sizeof(BlockItem)) +
                              run_rows->size() * sizeof(BlockItem) + std::size_t{size} * 3 / 2));
    page.index = index;
    page.start = start;
    page.end = end;
    auto in_page = [&](std::uint32_t x) { return x >= start && x < end; };

    // Block groups: break offsets, the page's own properties and the spans.
    std::vector<std::uint32_t> breaks{start};
    std::vector<GroupSpan> spans;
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
                if (in_page(s)) breaks.push_back(s);
                if (in_page(e)) breaks.push_back(e);
                const PropertySet set = block_properties(props, r.second.value_or(0));
                if (s == start && e == end && g == 0 && count >= 2)
                    page.properties = set;
                else if (s < end && e > start)
                    spans.push_back({s, e, set});
            }
        }
    }
    std::stable_sort(spans.begin(), spans.end(), [](const GroupSpan& a, const GroupSpan& b) {
        return a.start != b.start ? a.start < b.start : a.end > b.end;
    });
    std::vector<std::uint32_t> span_max(spans.size());
    for (std::size_t i = 0; i < spans.size(); ++i) span_max[i] = std::max(spans[i].end, i ? span_max[i - 1] : 0u);

    std::vector<std::uint32_t> hidden;
    for (const Row& m : markers) {
        if (m.value == 1) breaks.push_back(m.key);
        hidden.push_back(m.key);
    }
    auto newline_before = [&](std::uint32_t k) {
        const std::size_t i = k - start - unit;
        if (unit == 1) return text[i] == 0x0A;
        return charset.kind == mbcs::Charset::Kind::Utf16Be ? text[i] == 0 && text[i + 1] == 0x0A
                                                            : text[i] == 0x0A && text[i + 1] == 0;
    };
    for (const Row& r : *block_rows)
        if (in_page(r.key) && r.key - start >= unit && newline_before(r.key)) breaks.push_back(r.key);

    std::vector<InnerRange> inner;
    auto table_groups =
        collect_tables(document, start, end, unit, *block_rows, props, breaks, hidden, inner, page.warnings);

    std::vector<PreformattedBlock> preformatted;
    if (auto pre = section7_blocks(document, start, end))
        preformatted = std::move(*pre);
    else
        push_warning(page.warnings, pre.error());
    for (const PreformattedBlock& b : preformatted) {
        if (in_page(b.start)) breaks.push_back(b.start);
        if (in_page(b.end)) breaks.push_back(b.end);
    }

    std::vector<ImageMarker> images;
    for (const Row& m : markers)
        if (m.value >= 0x10000 && m.value <= 0x1FFFF) images.push_back({m.key, static_cast<std::uint16_t>(m.value)});

    if (auto rows = tables::section_rows(document, Section::Links, start, end)) {
        for (const Row& r : *rows) {
            const std::uint32_t s = r.key;
            const std::uint32_t e = sat_add(s, r.value);
            if (r.value == 0 || s >= end || e <= start) continue;
            if (!r.second) {
                push_warning(page.warnings, FormatError::damaged("section-5 link without its target column"));
                continue;
            }
            page.links.push_back({resolve_link_value(document, *r.second), s, e});
        }
    } else {
        push_warning(page.warnings, rows.error());
    }

    // Anchors: named ones of the pass, then link targets that no named anchor
    // of the page sits on exactly.
    const NamePass& pass = names::name_pass(document);
    if (pass.error) push_warning(page.warnings, *pass.error);
    const auto named = pass.anchors_in(start, end);
    for (const names::PassAnchor& a : named) {
        const std::string_view n = pass.name(a);
        page.anchors.push_back({names::ByteString(n.begin(), n.end()), a.offset});
    }
    {
        std::size_t k = 0;
        for (std::uint32_t t : pass.targets_in(start, end)) {
            while (k < named.size() && named[k].offset < t) ++k;
            if (k < named.size() && named[k].offset == t) continue;
            page.anchors.push_back({std::nullopt, t});
        }
    }
    std::stable_sort(page.anchors.begin(), page.anchors.end(),
                     [](const PageAnchor& a, const PageAnchor& b) { return a.offset < b.offset; });

    // Newlines inside tables cut blocks unless a span or a preformatted block
    // reaching past them holds the text together.
    std::stable_sort(inner.begin(), inner.end(),
                     [](const InnerRange& a, const InnerRange& b) { return a.start < b.start; });
    {
        std::uint64_t p = start;
        std::size_t span_i = 0, pre_i = 0;
        for (const InnerRange& range : inner) {
            if (p < range.start) p = range.start;
            for (; p < range.end; p += unit) {
                const auto pos = static_cast<std::uint32_t>(p);
                if (pos >= end || end - pos < unit) break;
                const std::size_t i = pos - start;
                const bool nl = unit == 1                                      ? text[i] == 0x0A
                                : charset.kind == mbcs::Charset::Kind::Utf16Be ? text[i] == 0 && text[i + 1] == 0x0A
                                                                               : text[i] == 0x0A && text[i + 1] == 0;
                if (!nl) continue;
                while (span_i < spans.size() && spans[span_i].start <= pos) ++span_i;
                while (pre_i < preformatted.size() && preformatted[pre_i].start <= pos) ++pre_i;
                const std::uint32_t m =
                    std::max(span_i ? span_max[span_i - 1] : 0u, pre_i ? preformatted[pre_i - 1].end : 0u);
                if (m <= p + unit) breaks.push_back(sat_add(pos, unit));
            }
        }
    }

    std::erase_if(breaks, [&](std::uint32_t b) { return !in_page(b); });
    sort_unique(breaks);
    breaks.push_back(end);
    sort_unique(hidden);

    PageContext context{document,  props,   charset, unit,   start,  end,        text,         *block_rows,
                        *run_rows, markers, spans,   hidden, images, page.links, preformatted, page.warnings};
    BlockBuilder builder(context, page.arena.get());
    PageList<PageBlock> blocks(page.arena.get());
    std::vector<std::uint32_t> block_starts;
    blocks.reserve(breaks.size());
    block_starts.reserve(breaks.size());
    for (std::size_t i = 0; i + 1 < breaks.size(); ++i) {
        if (breaks[i] >= breaks[i + 1]) continue;
        blocks.push_back(builder.build(breaks[i], breaks[i + 1]));
        block_starts.push_back(breaks[i]);
    }
    const bool any_table =
        std::any_of(table_groups.begin(), table_groups.end(), [](const auto& g) { return !g.empty(); });
    page.blocks = any_table ? place_tables(blocks, block_starts, table_groups, start, end, page.arena, page.warnings)
                            : std::move(blocks);

    for (std::size_t i = 0; i < page.links.size(); ++i)
        if (const auto* special = std::get_if<SpecialTarget>(&page.links[i].target))
            if (auto c = classify_special_link(special->value)) page.special_links.emplace_back(i, *c);
    page.background = page.properties.background;
    return page;
}

}  // namespace

PageArena make_page_arena(std::size_t bytes) {
    // The first block is only a guess: a larger one is not worth reserving.
    constexpr std::size_t MAX_FIRST_BLOCK = 64 << 20;
    return std::make_shared<std::pmr::monotonic_buffer_resource>(std::clamp<std::size_t>(bytes, 1024, MAX_FIRST_BLOCK));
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
