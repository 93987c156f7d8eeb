// libFuzzer target: a document as outside bytes, every page of it decoded
// (at most 64), with the page's structure checked: blocks inside the page and
// in order, runs inside their blocks, link indices inside the link list,
// table cells inside their tables.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "format/read/open_document.hpp"
#include "format/read/page/page.hpp"

using namespace folivex::read;

namespace {

// Calls itself for each table cell with the cell's own range as lo and hi, so nested tables are
// held to ever narrower limits. Paragraphs are held to the order and to the page's range. Traps on
// the first broken rule.
void check_blocks(std::span<const page::PageBlock> blocks, const page::Page& p, std::uint32_t lo, std::uint32_t hi) {
    std::uint32_t last = lo;
    for (const page::PageBlock& b : blocks) {
        if (b.kind == page::PageBlock::Kind::Table) {
            if (!b.table) __builtin_trap();
            const auto& t = *b.table;
            if (t.table.start < lo || t.table.end > hi || t.table.start < last) __builtin_trap();
            // The two lists run in parallel, and the loop below uses one index for both, so their
            // sizes are compared first.
            if (t.cell_blocks.size() != t.table.cells.size()) __builtin_trap();
            for (std::size_t i = 0; i < t.cell_blocks.size(); ++i) {
                const auto& c = t.table.cells[i];
                if (c.start > c.end || c.start < t.table.start || c.end > t.table.end) __builtin_trap();
                check_blocks(t.cell_blocks[i], p, c.start, c.end);
            }
            // Order goes by start offsets: the next block may begin at this table's start or
            // later, and need not wait for its end.
            last = t.table.start;
            continue;
        }
        const page::Paragraph& para = b.paragraph;
        // Two blocks may share a start, but an empty paragraph (start equal to end) traps.
        if (para.start < last || para.start >= para.end || para.start < p.start || para.end > p.end) __builtin_trap();
        last = para.start;
        for (const auto item : para.items())
            if (const auto r = item.run()) {
                if (r->start < para.start || r->end > para.end || r->start >= r->end) __builtin_trap();
                // A run without a link passes; with 3 links, the indices 0 to 2 are accepted and 3
                // traps.
                if (r->link && *r->link >= p.links.size()) __builtin_trap();
            }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto opened = doc::open_document(std::vector<std::uint8_t>(data, data + size));
    if (!opened) return 0;
    const Document& d = **opened;
    const auto& starts = page::page_starts(d);
    // Without a list of page starts the count is 1, so page 0 is still tried.
    const std::uint32_t pages = starts ? static_cast<std::uint32_t>(starts->size()) : 1;
    for (std::uint32_t i = 0; i < pages && i < 64; ++i) {
        auto p = page::decode_page(d, i);
        // Failing to decode is an accepted answer for damaged input, and the pages after it are
        // still tried.
        if (!p) continue;
        if (p->start > p->end || p->index != i) __builtin_trap();
        // Anchors must be sorted by offset; equal offsets pass. Starting at 1 makes lists of no or
        // one anchor pass without a comparison.
        for (std::size_t a = 1; a < p->anchors.size(); ++a)
            if (p->anchors[a].offset < p->anchors[a - 1].offset) __builtin_trap();
        for (const auto& [link, special] : p->special_links)
            if (link >= p->links.size()) __builtin_trap();
        check_blocks(p->blocks, *p, p->start, p->end);
    }
    (void)page::page_of_offset(d, static_cast<std::uint32_t>(size));
    return 0;
}
