// Box queries: rows with offsets, hit tests with a correction for rows of
// right-to-left text, offsets at a height, row tops of offsets and the
// rectangles of text ranges.
#include "reader/layout/queries.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/base/utf8.hpp"

namespace folivex::reader::layout {

namespace {

constexpr std::uint32_t MAX_U32 = 0xFFFFFFFFu;

std::uint32_t sat_add(std::uint32_t a, std::uint64_t b) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{a} + b, MAX_U32));
}

std::string_view job_text(const Galley& g) { return g.job ? std::string_view(g.job->text) : std::string_view{}; }

// The document offset of job byte p through the run table, if p lies in a span.
std::optional<std::uint32_t> offset_of_byte(std::string_view text, std::span<const RunSpan> runs, std::uint64_t p) {
    auto it = std::partition_point(runs.begin(), runs.end(), [&](const RunSpan& r) { return r.job_end <= p; });
    if (it == runs.end() || it->job_start > p) return std::nullopt;
    return std::min(it->doc_end, sat_add(it->doc_start, span_units(*it, text, p)));
}

bool is_rtl_char(char32_t c) {
    return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFC);
}

// Letters and digits read left to right inside a right-to-left row.
bool is_letter_or_digit(char32_t c) {
    if ((c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z')) return true;
    if (c >= 0xB2 && u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE) return true;
    return c >= 0xAA && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

std::size_t row_of_cursor(const Galley& g, const platform::text::Cursor& cur, std::size_t& row_start) {
    std::size_t s = 0;
    for (std::size_t ri = 0; ri < g.rows.size(); ++ri) {
        const auto& r = g.rows[ri];
        const std::size_t count = r.char_count_excluding_newline();
        const bool at_end_moves_on =
            cur.prefer_next_row && cur.index == s + count && !r.ends_with_newline && ri + 1 < g.rows.size();
        if (s <= cur.index && cur.index <= s + count && !at_end_moves_on) {
            row_start = s;
            return ri;
        }
        s += r.char_count_including_newline();
    }
    // The last row.
    row_start = s - (g.rows.empty() ? 0 : g.rows.back().char_count_including_newline());
    return g.rows.empty() ? 0 : g.rows.size() - 1;
}

}  // namespace

std::vector<LineRecord> box_lines(const LayoutBox& box) {
    std::vector<LineRecord> out;
    if (!box.galley) return out;
    const Galley& g = *box.galley;
    const auto bytes = glyph_byte_offsets(g);
    const std::string_view text = job_text(g);
    const std::size_t n = std::min(g.rows.size(), bytes.size());
    out.reserve(n);
    for (std::size_t ri = 0; ri < n; ++ri) {
        const auto& row = g.rows[ri];
        LineRecord rec{row.pos.y + box.galley_pos.y, row.pos.y + row.size.y + box.galley_pos.y, std::nullopt};
        for (const auto& gb : bytes[ri]) {
            if (!gb.matched) continue;
            if (auto o = offset_of_byte(text, box.runs, gb.offset)) {
                rec.offset = o;
                break;
            }
        }
        out.push_back(rec);
    }
    return out;
}

namespace {

// The cell whose outer rectangle lies nearest the point (inside is nearest);
// the first of equals, cells without boxes never.
const CellLayout* nearest_cell(const TableLayout& t, float x, float y) {
    const CellLayout* best = nullptr;
    float best_d = std::numeric_limits<float>::infinity();
    for (const auto& cell : t.cells) {
        if (cell.boxes.empty()) continue;
        const Rect& r = cell.outer;
        float d = std::numeric_limits<float>::infinity();
        if (!r.is_empty()) {
            const float dx = x < r.min.x ? r.min.x - x : x > r.max.x ? x - r.max.x : 0.0f;
            const float dy = y < r.min.y ? r.min.y - y : y > r.max.y ? y - r.max.y : 0.0f;
            d = dx * dx + dy * dy;
        }
        if (!best || d < best_d) best = &cell, best_d = d;
    }
    return best;
}

// The box of a table the point falls to: a caption's box it lies in, else
// the box at its height in the nearest cell; x and y become that box's
// coordinates. Null when no box takes it.
const LayoutBox* table_child(const TableLayout& t, float& x, float& y) {
    for (const auto& c : t.caption)
        if (c.box && y >= c.y && y < c.y + c.box->height) {
            y -= c.y;
            return c.box.get();
        }
    const CellLayout* best = nearest_cell(t, x, y);
    if (!best) return nullptr;
    x -= best->content.min.x;
    y -= best->content.min.y;
    const PlacedBox* pb = &best->boxes.front();
    for (const auto& c : best->boxes)
        if (c.y <= y) pb = &c;
    if (!pb->box) return nullptr;
    y -= pb->y;
    return pb->box.get();
}

// Whether the glyph reads right to left: by its own direction, else (a
// space, a mark) by the order its neighbours are placed in.
bool glyph_rtl(const std::vector<platform::text::Glyph>& gl, std::size_t hit) {
    const char32_t c = gl[hit].chr;
    if (is_rtl_char(c)) return true;
    if (is_letter_or_digit(c)) return false;
    return (hit + 1 < gl.size() && gl[hit + 1].pos.x < gl[hit].pos.x) || (hit > 0 && gl[hit - 1].pos.x > gl[hit].pos.x);
}

// The cursor index at x in a row of mixed direction (glyphs not placed left
// to right), starting at index s: the glyph under x, else the nearest, and
// the side of it x lies on in its reading order.
std::size_t mixed_row_index(const platform::text::Row& row, std::size_t s, float x) {
    const auto& gl = row.glyphs;
    const float px = x - row.pos.x;
    std::size_t hit = gl.size();
    for (std::size_t i = 0; i < gl.size(); ++i)
        if (gl[i].pos.x <= px && px <= gl[i].max_x()) {
            hit = i;
            break;
        }
    if (hit == gl.size()) {
        float best = std::numeric_limits<float>::infinity();
        for (std::size_t i = 0; i < gl.size(); ++i) {
            const float d = std::abs(gl[i].pos.x + gl[i].advance / 2 - px);
            if (d < best) best = d, hit = i;
        }
    }
    const bool rtl = glyph_rtl(gl, hit);
    const bool right_half = px >= gl[hit].pos.x + gl[hit].advance / 2;
    return s + hit + (right_half != rtl ? 1 : 0);
}

// The cursor index at (x, y) in a galley: the galley's own answer, unless
// the point lies on a row of mixed direction.
std::size_t galley_index(const Galley& g, float x, float y) {
    const auto cur = g.cursor_from_pos({x, y});
    if (g.rows.empty()) return cur.index;
    std::size_t s = 0;
    const std::size_t ri = row_of_cursor(g, cur, s);
    const auto& row = g.rows[ri];
    const auto& gl = row.glyphs;
    bool ordered = true;
    for (std::size_t i = 0; i + 1 < gl.size(); ++i)
        if (gl[i].pos.x > gl[i + 1].pos.x) ordered = false;
    if (row.pos.y <= y && y <= row.pos.y + row.size.y && !ordered) return mixed_row_index(row, s, x);
    return cur.index;
}

}  // namespace

std::optional<GalleyHit> galley_hit(const LayoutBox& root, float x, float y) {
    const LayoutBox* b = &root;
    while (true) {
        x -= b->galley_pos.x;
        y -= b->galley_pos.y;
        if (!b->table) break;
        b = table_child(*b->table, x, y);
        if (!b) return std::nullopt;
    }
    if (!b->galley) return std::nullopt;
    return GalleyHit{b->galley, b->runs, galley_index(*b->galley, x, y)};
}

std::optional<std::uint32_t> position_at_y(const LayoutBox& box, float y) {
    if (box.table) {
        const TableLayout& t = *box.table;
        for (const auto& c : t.caption)
            if (c.box && y >= c.y && y < c.y + c.box->height) return position_at_y(*c.box, y - c.y);
        for (const auto& cell : t.cells) {
            if (cell.boxes.empty() || !(cell.outer.max.y > y + 0.5f)) continue;
            const float cy = y - cell.content.min.y;
            for (const auto& pb : cell.boxes)
                if (pb.box && pb.y + pb.box->height > cy + 0.5f) return position_at_y(*pb.box, cy - pb.y);
            const auto& last = cell.boxes.back();
            return last.box ? position_at_y(*last.box, cy - last.y) : std::nullopt;
        }
        return std::nullopt;
    }
    std::optional<std::uint32_t> candidate;
    for (const auto& rec : box_lines(box)) {
        if (!rec.offset) continue;
        candidate = rec.offset;
        if (rec.bottom > y + 0.5f) return candidate;
    }
    return candidate;
}

std::optional<float> line_top_at_position(const LayoutBox& box, std::uint32_t offset) {
    if (box.table) {
        const TableLayout& t = *box.table;
        for (const auto& c : t.caption)
            if (c.box)
                if (auto top = line_top_at_position(*c.box, offset)) return *top + c.y;
        for (const auto& cell : t.cells)
            for (const auto& pb : cell.boxes)
                if (pb.box)
                    if (auto top = line_top_at_position(*pb.box, offset)) return *top + cell.content.min.y + pb.y;
        return std::nullopt;
    }
    std::optional<float> candidate;
    for (const auto& rec : box_lines(box)) {
        if (!rec.offset) continue;
        if (*rec.offset <= offset)
            candidate = rec.top;
        else
            return candidate;
    }
    std::uint32_t max_end = 0;
    for (const auto& r : box.runs) max_end = std::max(max_end, r.doc_end);
    if (box.runs.empty() || offset >= max_end) return std::nullopt;
    return candidate;
}

std::vector<RangeRect> range_rects(const Galley& galley, std::span<const RunSpan> runs,
                                   std::span<const std::pair<std::uint32_t, std::uint32_t>> ranges) {
    std::vector<RangeRect> out;
    if (runs.empty()) return out;
    auto first = std::partition_point(ranges.begin(), ranges.end(),
                                      [&](const auto& r) { return r.second <= runs.front().doc_start; });
    if (first == ranges.end() || first->first >= runs.back().doc_end) return out;
    const std::string_view text = job_text(galley);
    const auto bytes = glyph_byte_offsets(galley);
    std::size_t si = 0;
    std::uint64_t cpos = runs[0].job_start;
    std::uint32_t coff = runs[0].doc_start;
    read::offset_map::Reader map(runs[0].offset_points());
    for (std::size_t ri = 0; ri < galley.rows.size() && ri < bytes.size(); ++ri) {
        const auto& row = galley.rows[ri];
        std::optional<RangeRect> open;
        for (std::size_t gi = 0; gi < row.glyphs.size() && gi < bytes[ri].size(); ++gi) {
            const auto& gb = bytes[ri][gi];
            if (!gb.matched) continue;
            const std::uint64_t p = gb.offset;
            while (si < runs.size() && runs[si].job_end <= p) {
                ++si;
                if (si < runs.size())
                    cpos = runs[si].job_start, coff = runs[si].doc_start,
                    map = read::offset_map::Reader(runs[si].offset_points());
            }
            if (si >= runs.size() || runs[si].job_start > p) continue;
            const RunSpan& span = runs[si];
            if (p < cpos) cpos = span.job_start, coff = span.doc_start;
            if (p > text.size() || !is_char_boundary(text, cpos) || !is_char_boundary(text, p)) continue;
            // A mapped span reads the offsets off its map, the glyph's own
            // units too when the text holds its character there; otherwise
            // the characters since the cursor are counted.
            const auto& g = row.glyphs[gi];
            std::uint32_t units;
            if (span.mapped) {
                coff = sat_add(span.doc_start, map.units_at(p - span.job_start));
                std::size_t next = p;
                if (p < text.size() && next_char(text, next) == g.chr && next <= span.job_end) {
                    units = map.char_units(static_cast<std::uint32_t>(next - p));
                } else {
                    std::string one;
                    utf8::append(one, g.chr);
                    units = text_offset_len(span.unit_kind, span.unit_width, one);
                }
            } else {
                coff = sat_add(coff, text_offset_len(span.unit_kind, span.unit_width, text.substr(cpos, p - cpos)));
                std::string one;
                utf8::append(one, g.chr);
                units = text_offset_len(span.unit_kind, span.unit_width, one);
            }
            cpos = p;
            const std::uint32_t start = std::min(span.doc_end, coff);
            const std::uint32_t end = std::min(span.doc_end, sat_add(coff, units));
            auto r =
                std::partition_point(ranges.begin(), ranges.end(), [&](const auto& x) { return x.second <= start; });
            if (r == ranges.end() || !(r->first < std::max(sat_add(start, 1), end))) continue;
            const auto idx = static_cast<std::uint64_t>(r - ranges.begin());
            const Rect rect{{row.pos.x + g.pos.x, row.pos.y}, {row.pos.x + g.max_x(), row.pos.y + row.size.y}};
            if (open && open->range == idx) {
                open->rect = open->rect.united(rect);
                continue;
            }
            if (open) out.push_back(*open);
            open = RangeRect{rect, idx};
        }
        if (open) out.push_back(*open);
    }
    return out;
}

}  // namespace folivex::reader::layout
