// Text export of page blocks.
//
// Three walks share one shape: a stack of frames, each either a list of
// blocks being gone through or a table whose caption and cells are being
// gone through, and a stack of cell buffers (a cell's text is gathered apart
// and then put on one line). Nothing recurses, so a page whose tables nest
// tens of thousands deep costs memory in proportion and no call stack.
//
// The ranges of tables are needed again at every level of a partial export;
// they are computed once per table (post-order, also without recursion) and
// kept in a memo keyed by the block, which makes a selection over deeply
// nested tables linear in the page's size.
#include "reader/export.hpp"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "platform/base/unicode.hpp"
#include "platform/base/utf8.hpp"
#include "reader/words.hpp"

namespace folivex::reader::export_ {

using read::page::BlockItem;
using read::page::ImageItem;
using read::page::LineBreak;
using read::page::ListLabel;
using read::page::PageTable;
using read::page::TextRun;

std::string_view kind_word(ExportKind kind) {
    switch (kind) {
        case ExportKind::Selection:
            return words::OF_SELECTION;
        case ExportKind::Screen:
            return words::OF_SCREEN;
        case ExportKind::Page:
            return words::OF_PAGE;
    }
    return {};
}

void push_newline(std::string& out) { out += '\n'; }

namespace {

constexpr std::string_view BULLET = "\u2022 ";
constexpr std::string_view IMAGE = words::IMAGE_PLACEHOLDER;

std::optional<Range> fold(std::optional<Range> a, std::optional<Range> b) {
    if (!a) return b;
    if (!b) return a;
    return Range{std::min(a->first, b->first), std::max(a->second, b->second)};
}

std::size_t cell_count(const PageTable& t) { return std::min(t.table.cells.size(), t.cell_blocks.size()); }

std::span<const PageBlock> cell_list(const PageTable& t, std::size_t i) { return t.cell_blocks[i]; }

// Appends a run's characters but the dropped control characters: below
// U+0020 except tab, and U+007F to U+009F.
void append_run_text(std::string& out, std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t kept = 0;  // start of the stretch not yet copied
    for (std::size_t i = 0; i < n;) {
        const unsigned char b = p[i];
        std::size_t drop = 0;
        if ((b < 0x20 && b != '\t') || b == 0x7F) {
            drop = 1;
        } else if (b == 0xC2 && i + 1 < n && p[i + 1] >= 0x80 && p[i + 1] <= 0x9F) {
            drop = 2;
        }
        if (drop == 0) {
            ++i;
            continue;
        }
        out.append(s.data() + kept, i - kept);
        i += drop;
        kept = i;
    }
    out.append(s.data() + kept, n - kept);
}

void append_char(std::string& out, char32_t c) {
    if ((c < 0x20 && c != U'\t') || (c >= 0x7F && c <= 0x9F)) return;
    utf8::append(out, c);
}

void append_paragraph_text(std::string& out, const PageBlock& block) {
    const auto& p = block.paragraph;
    if (p.label().kind == ListLabel::Kind::Bullet) out += BULLET;
    for (const auto item : p.items()) {
        if (const auto run = item.run()) {
            append_run_text(out, run->text);
        } else if (item.is_image()) {
            out += IMAGE;
        } else {
            out += '\n';
        }
    }
    out += '\n';
}

Range paragraph_range(const PageBlock& block) {
    const auto& p = block.paragraph;
    std::optional<std::uint32_t> end;
    for (const auto item : p.items())
        if (const auto run = item.run()) end = std::max(end.value_or(0), run->end);
    return {p.start, end.value_or(p.start)};
}

// Table ranges, each computed once.
class RangeMemo {
public:
    std::optional<Range> of(const PageBlock& block) {
        if (!block.is_table()) return paragraph_range(block);
        if (!block.table) return std::nullopt;
        if (const auto it = tables_.find(&block); it != tables_.end()) return it->second;
        compute(block);
        return tables_[&block];
    }

    std::optional<Range> of_list(std::span<const PageBlock> blocks) {
        std::optional<Range> acc;
        for (const auto& b : blocks) acc = fold(acc, of(b));
        return acc;
    }

private:
    // Post-order over the table's subtree: a table's range is stored once
    // its caption and every cell have been folded.
    void compute(const PageBlock& root) {
        struct Frame {
            const PageBlock* block;
            std::size_t list = 0;  // 0 the caption, then 1 + cell index
            std::size_t next = 0;
            std::optional<Range> acc;
        };
        std::vector<Frame> stack{{&root, 0, 0, std::nullopt}};
        while (!stack.empty()) {
            Frame& f = stack.back();
            const PageTable& t = *f.block->table;
            if (f.list > cell_count(t)) {
                const std::optional<Range> r = f.acc;
                tables_[f.block] = r;
                stack.pop_back();
                if (!stack.empty()) stack.back().acc = fold(stack.back().acc, r);
                continue;
            }
            const std::span<const PageBlock> list =
                f.list == 0 ? std::span<const PageBlock>(t.caption_blocks) : cell_list(t, f.list - 1);
            if (f.next >= list.size()) {
                ++f.list;
                f.next = 0;
                continue;
            }
            const PageBlock& child = list[f.next++];
            if (!child.is_table()) {
                f.acc = fold(f.acc, paragraph_range(child));
            } else if (child.table) {
                if (const auto it = tables_.find(&child); it != tables_.end())
                    f.acc = fold(f.acc, it->second);
                else
                    stack.push_back({&child, 0, 0, std::nullopt});
            }
        }
    }

    std::unordered_map<const PageBlock*, std::optional<Range>> tables_;
};

// The frames of the walks: a list of blocks, or a table.
struct Frame {
    std::span<const PageBlock> blocks;  // a list frame
    std::size_t next = 0;
    bool cell = false;                 // the list is a cell's: its buffer closes with it
    const PageTable* table = nullptr;  // a table frame
    bool caption_done = false;
    std::size_t cell_first = 0, cell_index = 0, cell_end = 0;  // the cells to write
};

Frame list_frame(std::span<const PageBlock> blocks, bool cell = false) {
    Frame f;
    f.blocks = blocks;
    f.cell = cell;
    return f;
}

Frame table_frame(const PageTable& table, std::size_t first, std::size_t end) {
    Frame f;
    f.table = &table;
    f.cell_first = f.cell_index = first;
    f.cell_end = end;
    return f;
}

// The buffer the walk writes into: the innermost open cell's, else the output.
struct Buffers {
    std::string& out;
    std::vector<std::string> cells;
    std::string& top() { return cells.empty() ? out : cells.back(); }
    void close_cell() {
        std::string text = std::move(cells.back());
        cells.pop_back();
        append_cell_text(top(), text);
    }
};

// One step of a table frame: the caption, then each of the cells
// [cell_index, cell_end) with its separator, then the closing line feed.
// Returns the list frame to push, or nothing when the table is done.
std::optional<Frame> table_step(Frame& f, Buffers& buffers) {
    const PageTable& t = *f.table;
    if (!f.caption_done) {
        f.caption_done = true;
        return list_frame(t.caption_blocks);
    }
    if (f.cell_index >= f.cell_end) {
        if (f.cell_end != 0) push_newline(buffers.top());
        return std::nullopt;
    }
    const std::size_t i = f.cell_index++;
    if (i != f.cell_first) buffers.top() += t.table.cells[i].row == t.table.cells[i - 1].row ? '\t' : '\n';
    buffers.cells.emplace_back();
    return list_frame(cell_list(t, i), true);
}

}  // namespace

void append_block_text(std::string& out, const PageBlock& block) {
    Buffers buffers{out, {}};
    std::vector<Frame> stack{list_frame(std::span<const PageBlock>(&block, 1))};
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.table == nullptr) {
            if (f.next == f.blocks.size()) {
                const bool cell = f.cell;
                stack.pop_back();
                if (cell) buffers.close_cell();
                continue;
            }
            const PageBlock& b = f.blocks[f.next++];
            if (!b.is_table()) {
                append_paragraph_text(buffers.top(), b);
            } else if (b.table) {
                stack.push_back(table_frame(*b.table, 0, cell_count(*b.table)));
            }
            continue;
        }
        if (auto next = table_step(f, buffers)) {
            stack.push_back(*next);
        } else {
            stack.pop_back();
        }
    }
}

void append_cell_text(std::string& out, std::string_view text) {
    bool first = true;
    std::size_t i = 0;
    while (i <= text.size()) {
        std::size_t cut = text.find_first_of("\t\n", i);
        if (cut == std::string_view::npos) cut = text.size();
        std::string_view piece = text.substr(i, cut - i);
        piece = utf8::trim(piece, unicode::is_white_space);
        if (!piece.empty()) {
            if (!first) out += ' ';
            out.append(piece);
            first = false;
        }
        i = cut + 1;
    }
}

namespace {

// The advance of one character under a unit.
std::uint32_t advance(char32_t c, OffsetUnit unit, std::uint8_t code_page) {
    switch (unit) {
        case OffsetUnit::Bytes:
            return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        case OffsetUnit::Utf16:
            return c < 0x10000 ? 2 : 4;
        case OffsetUnit::Multibyte:
            if (const auto e = charset::encode_multibyte_char(code_page, c)) return e->length;
            return 1;
        default:
            return 1;
    }
}

std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) { return a > 0xFFFFFFFFu - b ? 0xFFFFFFFFu : a + b; }

// With the charset unknown, a run's own span says which unit it was stored in.
OffsetUnit run_unit(const TextRun& run) {
    const std::uint64_t span = run.end >= run.start ? run.end - run.start : 0;
    if (span == run.text.size()) return OffsetUnit::Bytes;
    std::uint64_t units = 0;
    for (std::size_t i = 0; i < run.text.size();) units += utf8::next_char(run.text, i) < 0x10000 ? 1 : 2;
    if (span == 2 * units) return OffsetUnit::Utf16;
    return OffsetUnit::Chars;
}

// The part of a text block in [s, e); its range is [lo, hi].
void append_partial_paragraph(std::string& out, const PageBlock& block, std::uint32_t hi, std::uint32_t s,
                              std::uint32_t e, OffsetUnit unit, std::uint8_t code_page) {
    const auto& p = block.paragraph;
    if (p.label().kind == ListLabel::Kind::Bullet && p.start >= s) out += BULLET;
    std::uint32_t pos = p.start;
    const auto inside = [&](std::uint32_t q) { return s <= q && q < e; };
    for (const auto item : p.items()) {
        if (const auto run = item.run()) {
            const OffsetUnit u = unit == OffsetUnit::PerRun ? run_unit(*run) : unit;
            std::uint32_t q = run->start;
            for (std::size_t i = 0; i < run->text.size();) {
                const char32_t c = utf8::next_char(run->text, i);
                if (inside(q)) append_char(out, c);
                q = saturating_add(q, advance(c, u, code_page));
            }
            pos = run->end;
        } else if (item.is_image()) {
            if (inside(pos)) out += IMAGE;
        } else if (inside(pos)) {
            out += '\n';
        }
    }
    if (hi < e) out += '\n';
}

// The part of `block` in [s, e), with the memo of table ranges.
class RangeExport {
public:
    RangeExport(std::string& out, std::uint32_t s, std::uint32_t e, OffsetUnit unit, std::uint8_t code_page,
                RangeMemo& memo)
        : buffers_{out, {}}, s_(s), e_(e), unit_(unit), code_page_(code_page), memo_(memo) {}

    void run(const PageBlock& block) {
        stack_.push_back(list_frame(std::span<const PageBlock>(&block, 1)));
        while (!stack_.empty()) {
            Frame& f = stack_.back();
            if (f.table == nullptr) {
                if (f.next == f.blocks.size()) {
                    const bool cell = f.cell;
                    stack_.pop_back();
                    if (cell) buffers_.close_cell();
                    continue;
                }
                const PageBlock& b = f.blocks[f.next++];
                visit(b);
                continue;
            }
            if (auto next = table_step(f, buffers_)) {
                stack_.push_back(*next);
            } else {
                stack_.pop_back();
            }
        }
    }

private:
    // One block: nothing, whole, a partial paragraph, or a table frame.
    void visit(const PageBlock& b) {
        const std::optional<Range> r = memo_.of(b);
        if (!r) return;
        const auto [lo, hi] = *r;
        if (lo >= e_) return;
        if (s_ >= std::max(hi, lo + 1)) return;
        if (lo >= s_ && hi <= e_) {
            append_block_text(buffers_.top(), b);
            return;
        }
        if (!b.is_table()) {
            append_partial_paragraph(buffers_.top(), b, hi, s_, e_, unit_, code_page_);
            return;
        }
        // The cells written run from the first to the last selected one.
        const PageTable& t = *b.table;
        std::optional<std::size_t> first, last;
        for (std::size_t i = 0; i < cell_count(t); ++i) {
            const auto cr = memo_.of_list(cell_list(t, i));
            if (cr && cr->first < e_ && s_ < std::max(cr->second, cr->first + 1)) {
                if (!first) first = i;
                last = i;
            }
        }
        stack_.push_back(first ? table_frame(t, *first, *last + 1) : table_frame(t, 0, 0));
    }

    Buffers buffers_;
    std::vector<Frame> stack_;
    std::uint32_t s_, e_;
    OffsetUnit unit_;
    std::uint8_t code_page_;
    RangeMemo& memo_;
};

}  // namespace

std::optional<Range> block_range(const PageBlock& block) {
    RangeMemo memo;
    return memo.of(block);
}

std::optional<Range> covered_range(std::optional<Range> acc, const PageBlock& block) {
    return fold(acc, block_range(block));
}

std::optional<Range> fold_ranges(std::optional<Range> acc, std::span<const PageBlock> leading) {
    RangeMemo memo;
    return fold(acc, memo.of_list(leading));
}

std::optional<Range> blocks_range(std::span<const PageBlock> cell) {
    RangeMemo memo;
    return memo.of_list(cell);
}

std::optional<Range> cells_range(const PageTable& table) {
    RangeMemo memo;
    std::optional<Range> acc;
    for (std::size_t i = 0; i < cell_count(table); ++i) acc = fold(acc, memo.of_list(cell_list(table, i)));
    return acc;
}

void append_range_text(std::string& out, const PageBlock& block, std::uint32_t start, std::uint32_t end,
                       OffsetUnit unit, std::uint8_t code_page) {
    RangeMemo memo;
    RangeExport(out, start, end, unit, code_page, memo).run(block);
}

std::string range_text(std::span<const PageBlock> blocks, std::uint32_t s, std::uint32_t e, OffsetUnit unit,
                       std::uint8_t code_page) {
    RangeMemo memo;
    std::vector<std::optional<Range>> ranges;
    ranges.reserve(blocks.size());
    for (const auto& b : blocks) ranges.push_back(memo.of(b));
    // The nearest block with a range before and after each block.
    std::vector<std::optional<Range>> previous(blocks.size()), following(blocks.size());
    for (std::size_t i = 1; i < blocks.size(); ++i) previous[i] = ranges[i - 1] ? ranges[i - 1] : previous[i - 1];
    for (std::size_t i = blocks.size(); i-- > 1;) following[i - 1] = ranges[i] ? ranges[i] : following[i];
    const auto in = [&](std::uint32_t x) { return s <= x && x <= e; };
    std::string out;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (ranges[i]) {
            RangeExport(out, s, e, unit, code_page, memo).run(blocks[i]);
            continue;
        }
        // A block without text (a table of images) goes with its
        // neighbours: whole when the nearest ranged blocks around it lie in
        // the selection.
        const std::optional<Range> before = previous[i], after = following[i];
        const bool whole = after ? in(after->first) && (!before || in(before->second)) : before && in(before->second);
        if (whole) append_block_text(out, blocks[i]);
    }
    return out;
}

}  // namespace folivex::reader::export_
