// The page cache: decoding on a miss, the three-page window, slice height
// estimates, the staleness rules of cached layouts, and slice measuring.
#include "reader/view/cache.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/base/numeric.hpp"
#include "reader/layout/edges.hpp"
#include "reader/layout/fonts.hpp"
#include "reader/layout/lines.hpp"
#include "reader/layout/table.hpp"
#include "reader/layout/table_grid.hpp"

namespace folivex::reader::view {

namespace {

using read::page::PageBlock;

std::uint32_t round_u32(float v) {
    // Written as a negation so that NaN gives 0 as well, along with zero and negative values.
    if (!(v > 0)) return 0;
    const double r = std::round(static_cast<double>(v));
    // Converting a double beyond the 32-bit range is undefined behaviour, so large values and
    // infinity are capped before the cast.
    return r >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(r);
}

// An "unset" image carrier, so that the first comparison of layout keys fails.
LayoutKey initial_layout_key() {
    LayoutKey key;
    key.style.image_carrier = static_cast<char32_t>(0xFFFFFFFFu);
    return key;
}

// Signed lengths: nothing when negative.
float signed_px(std::int32_t v, std::uint32_t scale) {
    return v <= 0 ? 0.0f : layout::size_step_px(static_cast<std::uint32_t>(v), scale);
}

// Estimates the height from the byte count instead of laying the text out: the lines it would
// fill, the forced line breaks, what tall images add, and the block's edges for the first and last
// slices.
float paragraph_estimate(std::span<const PageBlock> blocks, const PageSlice& slice, std::uint32_t scale,
                         std::uint32_t depth, float text_px, float width, std::int32_t pitch) {
    const auto& block = blocks[slice.block];
    const auto& p = block.paragraph;
    const auto context = layout::block_context(p, depth);
    const auto edges = layout::block_edges(context, slice.first, slice.last, scale);
    float top = 0;
    if (slice.first) {
        top = edges.top_margin;
        if (slice.block > 0 && !blocks[slice.block - 1].is_table()) {
            const auto& prev = blocks[slice.block - 1].paragraph;
            // The previous block's height already holds its bottom margin, so only the excess of
            // this top margin is added: 12 after 8 adds 4, and 5 after 8 adds nothing. The gap is
            // thus the larger of the two. A table before the paragraph takes no part in this.
            top -= layout::block_edges(layout::block_context(prev, depth), 0, 1, scale).bottom_margin;
        }
        top = std::max(top, 0.0f);
    }
    // A character is taken to be half the text size wide, and a byte stands for a character. At 16
    // px in 600 px of free width, a line holds 75, so 300 bytes make 4 lines. The lower bounds
    // keep a very narrow width from dividing by zero or less.
    const float per_char = text_px * 0.5f;
    const float chars = std::max(1.0f, std::max(1.0f, width - edges.left - edges.right) / per_char);
    const float lines = std::max(1.0f, std::ceil(static_cast<float>(slice.bytes) / chars));
    float excess = 0;
    // A nonzero end_byte means the slice stops inside end_item, so that item is included too. A
    // text-only slice gets an empty range and skips the image scan.
    const std::size_t end =
        slice.text_only ? slice.start_item
                        : std::min<std::size_t>(slice.end_item + (slice.end_byte != 0 ? 1 : 0), p.items().size());
    for (std::size_t i = slice.start_item; i < end; ++i) {
        const auto image = p.items()[i].image();
        if (!image) continue;
        const bool sized = image->width != 0 && image->height != 0;
        const auto borders = layout::table::border_widths_px(image->borders(), scale);
        const float ih = layout::fitted_image_size(sized ? image->width : 16.0f, sized ? image->height : 16.0f,
                                                   borders[1] + borders[3], width - edges.left - edges.right)
                             .second;
        // The image stands on a line that is already counted, so only what rises above one pitch
        // is added: 100 px with a pitch of 20 adds 80. An image lacking either dimension is taken
        // as 16 by 16.
        excess += std::max(0.0f, ih + borders[0] + borders[2] - static_cast<float>(pitch));
    }
    const float line_pitch =
        std::max(static_cast<float>(pitch), layout::size_step_px(p.properties().line_spacing, scale));
    return excess + (lines + static_cast<float>(slice.line_breaks)) * line_pitch + top + edges.top_inner +
           edges.bottom_inner + edges.bottom_margin;
}

// Places the cells on the grid, estimates each one's content at its own width through
// estimate_slice_height, then turns the row heights into positions. The two functions call each
// other for nested tables, with depth growing by one at each level.
float table_estimate(const read::page::PageTable& table, std::uint32_t scale, std::uint32_t depth, float text_px,
                     float width, std::int32_t pitch) {
    const auto& t = table.table;
    const float left_margin = signed_px(static_cast<std::int8_t>(table.properties.margins[3]), scale);
    const float right_margin = signed_px(static_cast<std::int8_t>(table.properties.margins[1]), scale);
    // Ends the recursion for deeply nested tables with a rough fixed height, so the document
    // cannot decide how deep the call stack goes.
    if (depth > 8) return text_px * 1.2f + 2.0f * static_cast<float>(pitch);
    const auto grid = layout::table::cell_places(t.cells, t.columns);
    const auto edges = layout::table::cell_edges_px(t.format.borders, scale);
    const auto rules = layout::table::rule_widths(t.rules, t.rule_width, scale);
    const float spacing = t.cell_spacing;
    // With spacing, each neighbouring cell has its own rule on its side of the gap; without it,
    // they share one. A rule of 1 and a spacing of 2 make a gap of 4.
    const float column_gap = spacing > 0 ? 2.0f * rules.column + spacing : rules.column;
    const float row_gap = spacing > 0 ? 2.0f * rules.row + spacing : rules.row;
    float w = std::max(width - left_margin - right_margin, 1.0f);
    const float side = edges[1] + edges[3];
    // A width value of 0 keeps the available width whatever its kind. A percentage applies to the
    // part inside the side borders, which are added back: 50 % of 600 with borders totalling 4 is
    // 298 + 4 = 302.
    if (t.width_kind == read::cells::WidthKind::Absolute && t.width_value != 0)
        w = layout::size_step_px(t.width_value, scale);
    else if (t.width_kind != read::cells::WidthKind::Automatic && t.width_value != 0)
        w = std::floor(std::max(std::floor(w) - side, 0.0f) * t.width_value / 100.0f) + side;
    const float columns = static_cast<float>(grid.columns);
    // Columns are assumed equally wide. With no columns, the gap count would be -1 and would widen
    // the result, and the division would be by zero, hence the two guards.
    const float cw =
        std::max(0.0f, w - side - (grid.columns == 0 ? 0.0f : columns - 1) * column_gap) / std::max(columns, 1.0f);
    std::vector<layout::table::RowSpanHeight> cells;
    for (std::size_t c = 0; c < grid.places.size(); ++c) {
        const auto& place = grid.places[c];
        const auto& cell = t.cells[c];
        const auto b = layout::table::cell_edges_px(cell.format.borders, scale);
        const auto pad = layout::table::edge_widths_px(cell.format.paddings, scale);
        const float vertical = b[0] + b[2] + pad[0] + pad[2];
        const float horizontal = b[1] + b[3] + pad[1] + pad[3];
        const float span = static_cast<float>(place.column_span);
        // A spanning cell also covers the gaps between its columns: two columns of 96 with a gap
        // of 4 give 196 before borders and padding are taken off.
        const float cell_width = std::max(1.0f, span * cw + (span - 1) * column_gap - horizontal);
        float h = vertical;
        // A cell without an entry in cell_blocks still counts, with the height of its borders and
        // padding alone.
        if (c < table.cell_blocks.size()) {
            const auto& blocks = table.cell_blocks[c];
            for (const auto& s : layout::split_into_slices(blocks))
                h += estimate_slice_height(blocks, s, layout::TextScale::unpack(scale), depth + 1, text_px, cell_width);
        }
        cells.push_back({place.row, place.row_span, h});
    }
    const auto heights = layout::table::row_heights(grid.rows, cells, row_gap);
    const auto positions = layout::table::column_positions(heights, edges[0], spacing, rules.row);
    float caption = 0;
    for (const auto& s : layout::split_into_slices(table.caption_blocks))
        caption +=
            estimate_slice_height(table.caption_blocks, s, layout::TextScale::unpack(scale), depth + 1, text_px, w);
    // NaN marks a table without positions, whose body height is then 0. Otherwise the body ends
    // one row rule before the last position, but not above the first.
    const float first = positions.empty() ? std::numeric_limits<float>::quiet_NaN() : positions.front();
    const float last = positions.empty() ? 0.0f : positions.back();
    const float body = std::isnan(first) ? last : std::max(last - rules.row, first);
    return body + edges[2] + caption;
}

}  // namespace

// Rounding lets nearly equal configurations share one set of heights: text of 16.1 px gives 64
// quarters, the same as 16 px.
GeometryKey geometry_key(float width, float text_px, layout::TextScale scale) {
    return {round_u32(width), round_u32(std::max(text_px, 0.0f) * 4.0f), static_cast<std::uint8_t>(scale.absolute),
            scale.step, scale.magnification};
}

// Works for whole pages and for the contents of table cells. A slice index past the end, or a
// slice whose kind does not match its block, counts as height 0.
float estimate_slice_height(std::span<const PageBlock> blocks, const PageSlice& slice, layout::TextScale scale,
                            std::uint32_t depth, float text_px, float width) {
    if (slice.block >= blocks.size()) return 0;
    const auto& block = blocks[slice.block];
    const std::uint32_t word = scale.packed();
    static constexpr std::array<std::uint32_t, 8> ABSOLUTE_PT = {18, 14, 12, 10, 8, 7, 6, 5};
    static constexpr std::array<std::uint32_t, 8> RELATIVE_PT = {17, 15, 12, 10, 8, 6, 5, 4};
    const std::uint32_t step = layout::TextScale::step_of(word);
    // Both tables hold eight entries, so the step must be between 0 and 7.
    const std::uint32_t pt = layout::TextScale::absolute_of(word) ? ABSOLUTE_PT[step] : RELATIVE_PT[step];
    const std::uint32_t mag = layout::TextScale::magnification_of(word);
    // Converts points to pixels at 96 per inch. The product leaves a remainder of 0, 24 or 48 by
    // 72, so adding 32 rounds to the nearest pixel: 10 pt gives 13 and 8 pt gives 11.
    const std::uint32_t px = std::max<std::uint32_t>(1, (pt * mag * 96 + 32) / 72);
    const auto m = layout::face_metrics(0, false, false, px);
    // The two halves add up to one more gap even when it is odd: a height of 15 and a gap of 3
    // make 15 + 3 + 1 + 2 = 21.
    const std::int32_t pitch = m.height + m.gap + m.gap / 2 + (m.gap + 1) / 2;
    if (slice.kind == PageSlice::Kind::Table) {
        if (!block.is_table() || !block.table) return 0;
        return table_estimate(*block.table, word, depth, text_px, width, pitch);
    }
    if (block.is_table()) return 0;
    return paragraph_estimate(blocks, slice, word, depth, text_px, width, pitch);
}

// Members are initialised in their declaration order, so page is filled before its blocks are
// split. Moving slices ahead of page in the struct would split an empty page.
LaidOutPage::LaidOutPage(read::page::Page decoded)
    : page(std::move(decoded)), slices(layout::split_into_slices(page.blocks)), layout_key(initial_layout_key()) {}

LaidOutPage::LaidOutPage(layout::SlicedPage sliced)
    : page(std::move(sliced.page)), slices(std::move(sliced.slices)), layout_key(initial_layout_key()) {}

// Must run before slice_layout uses the maps, which are keyed by slice index alone and cannot tell
// what inputs a layout was made with. Passes must be the same or consecutive for the layouts to
// stay. The geometries are left in place, as they carry their own key.
void LaidOutPage::check_layout_key(const LayoutStyle& style, float width, float ppp, float atlas_fill,
                                   std::uint64_t pass) {
    const bool pass_ok = !last_pass || *last_pass == pass || *last_pass + 1 == pass;
    const bool keep = style == layout_key.style && width == layout_key.width && ppp == layout_key.ppp &&
                      !(atlas_fill < layout_key.atlas_fill) && pass_ok;
    if (!keep) {
        table_layouts.clear();
        text_layouts.clear();
        layout_key.style = style;
        layout_key.width = width;
        layout_key.ppp = ppp;
    }
    // Stored even when the layouts are kept, so the next call compares with the latest fill: going
    // 0.2, 0.3, 0.25 empties the maps, which a comparison with 0.2 would miss.
    layout_key.atlas_fill = atlas_fill;
    last_pass = pass;
}

// Starts a new configuration with estimates for every slice, none marked as measured. When four
// are held, a fifth empties the map first, so references returned earlier must not be kept across
// calls.
SliceGeometry& LaidOutPage::geometry_for(const GeometryKey& key, const LayoutStyle& style, float width) {
    if (const auto it = geometries.find(key); it != geometries.end()) return it->second;
    if (geometries.size() >= 4) geometries.clear();
    SliceGeometry g;
    g.heights.reserve(slices.size());
    for (const auto& s : slices)
        g.heights.push_back(estimate_slice_height(page.blocks, s, style.text_scale, 0, style.text_px, width));
    g.measured.assign(slices.size(), 0);
    g.unmeasured = static_cast<std::uint32_t>(std::min<std::size_t>(slices.size(), UINT32_MAX));
    g.offsets_stale = true;
    slice_offsets(g);
    return geometries.emplace(key, std::move(g)).first->second;
}

bool PageCache::holds(std::uint32_t page) const {
    return std::any_of(entries_.begin(), entries_.end(), [&](const auto& e) { return e.first == page; });
}

// The entries sit behind unique_ptr, so a page's address stays the same while the vector grows or
// drops other pages, and even this const method can hand out a page to modify.
CachedPage* PageCache::find(std::uint32_t page) const {
    for (const auto& e : entries_)
        if (e.first == page) return e.second.get();
    return nullptr;
}

// A page that failed to decode is cached as its error, so asking again while it is near does not
// decode it again. After a miss, adopt has just appended the entry, which is why back() is the
// right one.
CachedPage& PageCache::get(const read::Document& document, std::uint32_t page) {
    keep_near(page);
    for (auto& e : entries_)
        if (e.first == page) return *e.second;
    adopt(page, layout::decode_and_slice(document, page));
    return *entries_.back().second;
}

void PageCache::keep_near(std::uint32_t page) {
    // Subtracting the smaller number from the larger avoids unsigned wraparound near page 0.
    // Around page 5, pages 4, 5 and 6 stay.
    std::erase_if(entries_, [&](const auto& e) { return (e.first > page ? e.first - page : page - e.first) >= 2; });
}

void PageCache::adopt(std::uint32_t page, layout::SlicedResult sliced) {
    keep_near(page);
    // An existing entry for the page is replaced whole, with its layouts, heights and view state.
    // This also keeps page numbers unique, which the lookups rely on.
    std::erase_if(entries_, [&](const auto& e) { return e.first == page; });
    std::unique_ptr<CachedPage> entry;
    if (!sliced)
        entry = std::make_unique<CachedPage>(std::in_place_type<read::FormatError>, sliced.error());
    else
        entry = std::make_unique<CachedPage>(std::in_place_type<LaidOutPage>, std::move(*sliced));
    entries_.emplace_back(page, std::move(entry));
}

// The index must be below the slice count. The counters rise only on a miss, and the deadline is
// left to the caller. The result shares ownership, so a box in use outlives the clearing of the
// maps.
BoxPtr slice_layout(MeasureContext& context, std::uint32_t i) {
    const auto& slice = context.slices[i];
    const bool table = slice.kind == PageSlice::Kind::Table;
    auto& map = table ? context.table_layouts : context.text_layouts;
    if (const auto it = map.find(i); it != map.end()) return it->second;
    ++(table ? context.table_count : context.text_count);
    auto box = std::make_shared<const LayoutBox>(layout::layout_slice(context.layout, context.page.blocks, slice,
                                                                      context.style, context.width, context.width, 0));
    map.emplace(i, box);
    return box;
}

// Whoever changes a height must set offsets_stale, since only a change in the number of slices is
// noticed otherwise. Heights 10, 20, 5 give offsets 0, 10, 30, 35; a page without slices gives a
// single 0.
void slice_offsets(SliceGeometry& geometry) {
    if (!geometry.offsets_stale && geometry.offsets.size() == geometry.heights.size() + 1) return;
    geometry.offsets.resize(geometry.heights.size() + 1);
    float sum = 0;
    geometry.offsets[0] = 0;
    for (std::size_t i = 0; i < geometry.heights.size(); ++i) {
        sum += geometry.heights[i];
        geometry.offsets[i + 1] = sum;
    }
    geometry.offsets_stale = false;
}

}  // namespace folivex::reader::view
