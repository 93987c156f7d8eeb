// Hit tests: a point over the slices drawn in a frame turned into a document
// text offset, the first text offset of a slice or block, and the paragraph
// holding an offset.
#include <algorithm>
#include <limits>

#include "reader/layout/queries.hpp"
#include "reader/view/block_walk.hpp"
#include "reader/view/view.hpp"

namespace folivex::reader::view {

// Turns one point into a text offset by taking it relative to the slice's own corner, asking the
// layout for the galley and character there, then mapping that character through the runs. The
// index i must be inside placed, since it is not checked. Empty when the layout finds no galley
// under the point.
std::optional<std::uint32_t> hit_test_slice(std::span<const PlacedSlice> placed, std::size_t i, float x, float y) {
    const auto& p = placed[i];
    // Callers pass an infinite y to mean the very top or bottom of a slice; the clamp makes it
    // finite before p.top is subtracted.
    y = std::clamp(y, p.top - 1'000'000.0f, p.top + 1'000'000.0f);
    const auto hit = layout::galley_hit(*p.box, x - p.x, y - p.y);
    if (!hit || !hit->galley || !hit->galley->job) return std::nullopt;
    return layout::document_offset_at(hit->galley->job->text, hit->runs, hit->index);
}

// Expects the slices from top to bottom. The first one whose bottom lies below y is tried, or the
// last one when y is under them all. With bottoms at 100 and 250, y = 100 picks the second, as the
// test is strict.
std::optional<std::uint32_t> hit_test_slices(std::span<const PlacedSlice> placed, float x, float y) {
    if (placed.empty()) return std::nullopt;
    std::size_t c = placed.size() - 1;
    for (std::size_t k = 0; k < placed.size(); ++k)
        if (placed[k].bottom > y) {
            c = k;
            break;
        }
    if (auto o = hit_test_slice(placed, c, x, y)) return o;
    constexpr float INF = std::numeric_limits<float>::infinity();
    // A slice without text gives no offset, so the search goes on downwards, entering each slice
    // at its top, and then upwards from the nearest, entering at the bottom.
    for (std::size_t k = c + 1; k < placed.size(); ++k)
        if (auto o = hit_test_slice(placed, k, x, -INF)) return o;
    for (std::size_t k = c; k-- > 0;)
        if (auto o = hit_test_slice(placed, k, x, INF)) return o;
    return std::nullopt;
}

std::optional<std::uint32_t> first_text_offset(const read::page::PageBlock& block) {
    std::optional<std::uint32_t> found;
    walk_paragraphs(std::span(&block, 1), [&](const read::page::PageBlock& b) {
        found = b.paragraph.start;
        // Returning false ends the walk, so only the first paragraph counts.
        return false;
    });
    return found;
}

std::optional<std::uint32_t> slice_start_offset(const read::page::Page& page, const PageSlice& slice) {
    if (slice.block >= page.blocks.size()) return std::nullopt;
    const auto& block = page.blocks[slice.block];
    if (slice.kind == PageSlice::Kind::Table) return first_text_offset(block);
    // A slice that is not of the table kind but points at a table block has no paragraph to read.
    if (block.is_table()) return std::nullopt;
    if (slice.first) return block.paragraph.start;
    const auto& items = block.paragraph.items();
    for (std::size_t i = slice.start_item; i < items.size(); ++i)
        if (const auto run = items[i].run()) {
            // Added in 64 bits so that the sum cannot wrap before it is limited to the run's end.
            std::uint64_t o = run->start;
            if (i == slice.start_item) o += slice.start_byte;
            return static_cast<std::uint32_t>(std::min<std::uint64_t>(o, run->end));
        }
    return block.paragraph.start;
}

namespace {

// The line of a block between its line breaks that holds `offset`: from the
// first run after a break to the end of the last run before the next one.
std::pair<std::uint32_t, std::uint32_t> line_of(const read::page::Paragraph& p, std::uint32_t offset) {
    std::uint32_t line_start = p.start, line_end = p.start;
    bool after_break = false;
    for (const auto& item : p.items()) {
        if (item.is_break()) {
            // An offset equal to the end of the line belongs to that line, not the next. With runs
            // 10–20 and 21–30 around a break, 20 gives 10–20 and 25 gives 21–30.
            if (offset <= line_end) return {line_start, line_end};
            after_break = true;
        } else if (const auto run = item.run()) {
            if (after_break) line_start = run->start;
            after_break = false;
            line_end = run->end;
        }
    }
    return {line_start, p.end};
}

}  // namespace

std::optional<std::pair<std::uint32_t, std::uint32_t>> paragraph_range(std::span<const read::page::PageBlock> blocks,
                                                                       std::uint32_t offset) {
    const read::page::Paragraph* holding = nullptr;
    const read::page::Paragraph* ending = nullptr;
    walk_paragraphs(blocks, [&](const read::page::PageBlock& b) {
        const auto& p = b.paragraph;
        if (p.start <= offset && offset < p.end) {
            holding = &p;
            return false;
        }
        // Remembered only as a fallback: at a border shared by two paragraphs, the one that starts
        // at the offset wins over the one that ends there. Empty paragraphs are passed over.
        if (p.end == offset && p.start < p.end && !ending) ending = &p;
        return true;
    });
    if (!holding) holding = ending;
    if (!holding) return std::nullopt;
    return line_of(*holding, offset);
}

}  // namespace folivex::reader::view
