// Text layout: sections → paragraphs of positioned glyphs → rows broken at
// the wrap width → vertical placement, justification, alignment → the mesh
// of every row.
//
// Sections of this file
// ---------------------
//   [SECTION] Break rules
//   [SECTION] Paragraphs of glyphs and space breaks
//   [SECTION] Justification and meshes
//   [SECTION] Geometry of rows and galleys
//   [SECTION] Laying a job out
#include "platform/text/galley_layout.hpp"

#include <algorithm>

#include "platform/base/utf8.hpp"

namespace folivex::platform::text {

namespace {

using utf8::next_char;

bool is_ascii_punct(char32_t c) {
    return (c >= U'!' && c <= U'/') || (c >= U':' && c <= U'@') || (c >= U'[' && c <= U'`') || (c >= U'{' && c <= U'~');
}
bool is_justify_space(char32_t c) { return c == U' ' || c == 0xA0; }
bool is_trim_space(char32_t c) { return c == U' ' || c == U'\t' || c == 0xA0; }

struct SectionFont {
    FontId font = 0;
    FontMetrics metrics;
    float line_height = 0;
    float pixel_size = 0;
};

// One hard line of the text: its glyphs with their pen x from the line's start.
struct Paragraph {
    std::vector<Glyph> glyphs;
    std::vector<GlyphInfo> infos;
    float empty_height = 0;
    float empty_x = 0;
    bool ends_with_newline = false;
};

struct Cut {
    std::size_t begin, end;
    float start_x;
    bool indent_only;  // the empty first row that gives up a first-line indent
};

// ---------------------------------------------------------------------------
// [SECTION] Break rules
//
// Break rules. For one paragraph (a hard line)
// with glyphs g0…gn−1, left x l(i) = pen x, right x r(i) = pen x + advance,
// and the effective width Wm = round(wrap width) + 0.5 with rounding to the
// GUI grid (the galley's size is reported in whole points, so a width taken
// from a previous galley must not wrap it again), else the wrap width:
//   - a row starts at glyph a (first row: a = 0) with start x s (first row:
//     s = 0, so a first-line indent counts against the width);
//   - find the first glyph o ≥ a with r(o) − s > Wm; without one the rest of
//     the paragraph is the last row;
//   - when a space (U+0020) or tab lies among a…o−1, the row ends at the
//     last such glyph (the space stays at the end of the row); o itself is
//     not looked at, so an overflowing space or tab starts the next row
//     (unless the job asks for space breaks, below);
//   - otherwise, on the paragraph's first row with an indent l(0) > 0 (once
//     only), an empty row of height 0 is emitted and the row is measured
//     again from s = l(0): the long word loses the indent rather than
//     overflow the width;
//   - otherwise, when o > a, the row ends at the last '-' among a…o−1, else
//     at the last ASCII punctuation character (! to /, : to @, [ to `, { to
//     ~) among them, else just before o;
//   - otherwise (the first glyph of the row overflows alone) the row is that
//     glyph;
//   - the next row starts after the row's end, with s = l(its first glyph).
// A row's glyphs are placed at x − s. No other character is a break
// opportunity; no-break spaces do not break.
//
// Space breaks. A page should not start a row with the space or tab that
// crossed the width. With `space_breaks`, the rules above are run once on
// the unwrapped hard lines at their pen positions (a light pass that makes
// no glyph records) to find exactly those characters, which then
// become newlines before the real wrapping (which breaks everywhere else at
// the same places). When a replaced character sits where the run style
// changes, the newline stays with the text before it and the character's
// width moves to the start of the next row; when it is the row's first
// glyph it is dropped. The replaced characters and their widths go with the
// galley, so that a centred or right-aligned row is aligned as if the space
// were still there.
// ---------------------------------------------------------------------------
std::vector<Cut> break_paragraph(const Paragraph& p, float wm) {
    std::vector<Cut> cuts;
    const auto& g = p.glyphs;
    const std::size_t n = g.size();
    std::size_t a = 0;
    float s = 0;
    bool indent_done = false;
    while (a < n) {
        std::size_t o = a;
        while (o < n && g[o].max_x() - s <= wm) ++o;
        if (o == n) {
            cuts.push_back({a, n, s, false});
            break;
        }
        std::size_t end = n;
        for (std::size_t k = o; k > a; --k) {
            if (is_break_space(g[k - 1].chr)) {
                end = k - 1;
                break;
            }
        }
        if (end == n && a == 0 && !indent_done && g[0].pos.x > 0) {
            indent_done = true;
            cuts.push_back({0, 0, s, true});
            s = g[0].pos.x;
            continue;
        }
        if (end == n && o > a) {
            for (std::size_t k = o; k > a && end == n; --k)
                if (g[k - 1].chr == U'-') end = k - 1;
            for (std::size_t k = o; k > a && end == n; --k)
                if (is_ascii_punct(g[k - 1].chr)) end = k - 1;
            if (end == n) end = o - 1;
        }
        if (end == n) end = o;
        cuts.push_back({a, end + 1, s, false});
        a = end + 1;
        if (a < n) s = g[a].pos.x;
    }
    return cuts;
}

// The sections as they stand once a newline replaces the character at `off`:
// the newline stays with the section before it, an emptied section gives its
// leading space to the next, and the section after the newline starts with
// the replaced character's width.
void mend_sections(LayoutJob& job, std::uint64_t off, float advance) {
    auto& secs = job.sections;
    for (std::size_t i = 0; i < secs.size(); ++i) {
        auto& s = secs[i];
        if (s.byte_begin == off && i > 0) {
            s.byte_begin = off + 1;
            secs[i - 1].byte_end = off + 1;
        } else if (s.byte_begin < off + 1 && off < s.byte_end && off + 1 < s.byte_end) {
            LayoutSection tail = s;
            tail.byte_begin = off + 1;
            tail.leading_space = 0;
            s.byte_end = off + 1;
            secs.insert(secs.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(tail));
        } else {
            continue;
        }
        break;
    }
    for (std::size_t i = 0; i < secs.size();) {
        if (secs[i].byte_begin >= secs[i].byte_end && secs.size() > 1) {
            if (i + 1 < secs.size()) secs[i + 1].leading_space += secs[i].leading_space;
            secs.erase(secs.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
    for (auto& s : secs)
        if (s.byte_begin == off + 1) {
            s.leading_space += advance;
            break;
        }
}

// ---------------------------------------------------------------------------
// [SECTION] Paragraphs of glyphs and space breaks

// Lays the sections out into paragraphs of glyphs at pen positions.
std::vector<Paragraph> build_paragraphs(TextMeasurer& m, const LayoutJob& job, std::vector<SectionFont>& fonts) {
    std::vector<Paragraph> paragraphs(1);
    const std::string_view text = job.text;
    fonts.resize(job.sections.size());
    float cursor_x = 0;
    for (std::size_t si = 0; si < job.sections.size(); ++si) {
        const auto& sec = job.sections[si];
        auto& sf = fonts[si];
        sf.font = m.font(sec.format.family, sec.format.size);
        sf.metrics = m.metrics(sf.font);
        sf.pixel_size = m.pixel_size(sf.font);
        sf.line_height = sec.format.line_height.value_or(sf.metrics.row_height);
        if (!std::isfinite(sf.line_height) || sf.line_height < 0) sf.line_height = sf.metrics.row_height;
        auto* para = &paragraphs.back();
        if (para->glyphs.empty()) para->empty_height = sf.line_height;
        cursor_x += sec.leading_space;
        std::size_t i = std::min<std::uint64_t>(sec.byte_begin, text.size());
        const std::size_t end = std::min<std::uint64_t>(std::max(sec.byte_begin, sec.byte_end), text.size());
        const GlyphInfo* prev = nullptr;
        GlyphInfo prev_info;
        while (i < end) {
            const std::size_t at = i;
            char32_t c = next_char(text.substr(0, end), i);
            if (c == U'\n' && job.break_on_newline) {
                para->ends_with_newline = true;
                para->empty_x = para->glyphs.empty() ? cursor_x : 0;
                paragraphs.emplace_back();
                para = &paragraphs.back();
                para->empty_height = sf.line_height;
                cursor_x = 0;
                prev = nullptr;
                continue;
            }
            GlyphInfo info = m.glyph(sf.font, c);
            if (prev) cursor_x += m.kerning(sf.font, *prev, info);
            Glyph glyph;
            glyph.chr = c;
            glyph.byte_offset = at;
            glyph.pos = {cursor_x, 0};
            glyph.advance = info.advance;
            glyph.line_height = sf.line_height;
            glyph.font_ascent = sf.metrics.ascent;
            glyph.font_height = sf.metrics.row_height;
            glyph.size = sec.format.size;
            glyph.section = static_cast<std::uint32_t>(si);
            para->glyphs.push_back(glyph);
            para->infos.push_back(info);
            cursor_x += info.advance + sec.format.extra_letter_spacing;
            prev_info = info;
            prev = &prev_info;
        }
    }
    paragraphs.back().empty_x = paragraphs.back().glyphs.empty() ? cursor_x : 0;
    return paragraphs;
}

struct SpaceBreak {
    std::uint64_t offset;
    float advance;
    bool style_change;
};

// A character of a hard line at its pen position, as build_paragraphs
// places it; only what the break rules read.
struct PenGlyph {
    char32_t chr;
    std::uint64_t byte_offset;
    float x, advance;
    float max_x() const { return x + advance; }
};

// The hard lines of a job at pen positions: the same walk as
// build_paragraphs without the glyph records, so that finding space breaks
// costs a fraction of a layout.
std::vector<std::vector<PenGlyph>> pen_lines(TextMeasurer& m, const LayoutJob& job) {
    std::vector<std::vector<PenGlyph>> lines(1);
    const std::string_view t = job.text;
    float x = 0;
    for (const auto& sec : job.sections) {
        const auto font = m.font(sec.format.family, sec.format.size);
        x += sec.leading_space;
        std::size_t i = std::min<std::uint64_t>(sec.byte_begin, t.size());
        const std::size_t end = std::min<std::uint64_t>(std::max(sec.byte_begin, sec.byte_end), t.size());
        const std::string_view part = t.substr(0, end);
        std::optional<GlyphInfo> prev;
        while (i < end) {
            const std::size_t at = i;
            const char32_t c = next_char(part, i);
            if (c == U'\n' && job.break_on_newline) {
                lines.emplace_back();
                x = 0;
                prev.reset();
                continue;
            }
            const auto info = m.glyph(font, c);
            if (prev) x += m.kerning(font, *prev, info);
            lines.back().push_back({c, at, x, info.advance});
            x += info.advance + sec.format.extra_letter_spacing;
            prev = info;
        }
    }
    return lines;
}

// The spaces and tabs that the break rules would put first on a row (see
// Space breaks above), found on the unwrapped hard lines.
std::vector<SpaceBreak> find_space_breaks(TextMeasurer& m, const LayoutJob& job) {
    std::vector<SpaceBreak> found;
    const float wm = std::round(job.wrap_width) + 0.5f;
    const auto lines = pen_lines(m, job);
    float min_x = 0, max_x = 0;
    for (const auto& l : lines)
        if (!l.empty()) min_x = std::min(min_x, l.front().x), max_x = std::max(max_x, l.back().max_x());
    if (wm >= std::round(max_x) - std::round(min_x)) return found;
    const auto& changes = job.style_changes;
    for (const auto& gl : lines) {
        const std::size_t n = gl.size();
        auto at_change = [&](std::size_t i) {
            return std::binary_search(changes.begin(), changes.end(), gl[i].byte_offset);
        };
        std::size_t a = 0;
        float s = 0;
        bool indent_done = false;
        const float indent = n > 0 ? gl[0].x : 0.0f;
        while (a < n) {
            std::size_t o = a;
            while (o < n && !(gl[o].max_x() - s > wm)) ++o;
            if (o == n) break;
            if (is_break_space(gl[o].chr)) {
                found.push_back({gl[o].byte_offset, gl[o].advance, at_change(o)});
                if (o != a && at_change(o) && gl[o].max_x() - gl[o].x <= wm)
                    a = o;
                else
                    a = o + 1;
            } else {
                std::size_t k = o;
                while (k > a && !is_break_space(gl[k - 1].chr)) --k;
                if (k > a) {
                    a = k;
                } else if (a == 0 && indent > 0 && !indent_done) {
                    indent_done = true;
                    s = indent;
                    continue;
                } else if (o > a) {
                    std::size_t end = o;
                    for (std::size_t j = o; j > a && end == o; --j)
                        if (gl[j - 1].chr == U'-') end = j - 1;
                    for (std::size_t j = o; j > a && end == o; --j)
                        if (is_ascii_punct(gl[j - 1].chr)) end = j - 1;
                    a = end == o ? o : end + 1;
                } else {
                    a = o + 1;
                }
            }
            if (a < n) s = gl[a].x;
        }
    }
    std::sort(found.begin(), found.end(), [](const SpaceBreak& x, const SpaceBreak& y) { return x.offset < y.offset; });
    return found;
}

// Turns the found characters into newlines; returns (offset, advance) of
// those replaced.
std::vector<std::pair<std::uint64_t, float>> apply_space_breaks(LayoutJob& job, const std::vector<SpaceBreak>& found) {
    std::vector<std::pair<std::uint64_t, float>> replaced;
    for (const auto& b : found) {
        if (b.offset >= job.text.size() || !is_break_space(static_cast<unsigned char>(job.text[b.offset]))) continue;
        job.text[b.offset] = '\n';
        if (b.style_change) mend_sections(job, b.offset, b.advance);
        replaced.emplace_back(b.offset, b.advance);
    }
    return replaced;
}

// ---------------------------------------------------------------------------
// [SECTION] Justification and meshes

// Stretches a row to `target` by widening its inner spaces; leading and
// trailing white space stays as it is. A row without inner spaces is left.
void justify_row(Row& row, float target) {
    auto& g = row.glyphs;
    std::size_t first = 0, last = g.size();
    while (first < last && is_trim_space(g[first].chr)) ++first;
    while (last > first && is_trim_space(g[last - 1].chr)) --last;
    if (last - first < 2) return;
    std::size_t spaces = 0;
    for (std::size_t i = first; i < last; ++i) spaces += is_justify_space(g[i].chr);
    const float width = g[last - 1].max_x();
    const float extra = target - width;
    if (spaces == 0 || !(extra > 0)) return;
    const float per_space = extra / static_cast<float>(spaces);
    float shift = 0;
    for (std::size_t i = first; i < g.size(); ++i) {
        g[i].pos.x += shift;
        if (i < last && is_justify_space(g[i].chr)) shift += per_space;
    }
}

void build_mesh(Row& row, const std::vector<GlyphInfo>& infos, const LayoutJob& job,
                const std::vector<SectionFont>& fonts, float ppp) {
    row.mesh.clear();
    // Spaces left at the end of a row are where the line broke: they carry
    // no underline or strike-out, so a stroke never runs past the last word.
    const std::size_t stroked_end = row.glyphs_before_trailing_spaces();
    for (std::size_t gi = 0; gi < row.glyphs.size(); ++gi) {
        auto& g = row.glyphs[gi];
        const auto& info = infos[gi];
        const auto& fmt = job.sections[g.section].format;
        g.mesh_begin = static_cast<std::uint32_t>(row.mesh.size());
        const float top = g.pos.y - g.font_ascent;
        if (fmt.background.a != 0) {
            Quad q;
            const float e = fmt.expand_bg;
            q.rect = {{g.pos.x - e, top - e}, {g.max_x() + e, top + g.font_height + e}};
            q.color = fmt.background;
            q.kind = QuadKind::Background;
            row.mesh.push_back(q);
        }
        if (info.face != NO_FACE && info.ink_width > 0 && info.ink_height > 0) {
            Quad q;
            q.origin = {round_to_pixel(g.pos.x, ppp), round_to_pixel(g.pos.y, ppp)};
            q.rect.min = {q.origin.x + static_cast<float>(info.ink_left) / ppp,
                          q.origin.y - static_cast<float>(info.ink_top) / ppp};
            q.rect.max = {q.rect.min.x + static_cast<float>(info.ink_width) / ppp,
                          q.rect.min.y + static_cast<float>(info.ink_height) / ppp};
            q.color = fmt.color.value_or(Color32{});
            q.fallback_color = !fmt.color.has_value();
            q.face = info.face;
            q.glyph = info.glyph;
            q.pixel_size = fonts[g.section].pixel_size;
            q.slant = fmt.italics ? 0.2f : 0.0f;
            q.kind = QuadKind::Glyph;
            row.mesh.push_back(q);
        }
        auto line = [&](const Stroke& st, float y) {
            if (!(st.width > 0) || st.color.a == 0 || gi >= stroked_end) return;
            Quad q;
            q.rect = {{g.pos.x, y}, {g.max_x(), y + st.width}};
            q.color = st.color;
            q.kind = QuadKind::Line;
            row.mesh.push_back(q);
        };
        line(fmt.strikethrough, g.pos.y - 0.3f * g.size - fmt.strikethrough.width / 2);
        line(fmt.underline, g.pos.y + 0.14f * g.size);
        g.mesh_end = static_cast<std::uint32_t>(row.mesh.size());
    }
    row.recompute_mesh_bounds();
}

}  // namespace

// ---------------------------------------------------------------------------
// [SECTION] Geometry of rows and galleys

Rect Rect::united(const Rect& o) const {
    if (o.is_empty()) return *this;
    if (is_empty()) return o;
    return {{std::min(min.x, o.min.x), std::min(min.y, o.min.y)}, {std::max(max.x, o.max.x), std::max(max.y, o.max.y)}};
}

void LayoutJob::append(std::string_view s, float leading_space, TextFormat format) {
    const auto begin = static_cast<std::uint64_t>(text.size());
    text.append(s);
    sections.push_back({leading_space, begin, static_cast<std::uint64_t>(text.size()), std::move(format)});
}

std::size_t Row::char_at(float x) const {
    for (std::size_t i = 0; i < glyphs.size(); ++i)
        if (x < glyphs[i].pos.x + glyphs[i].advance / 2) return i;
    return glyphs.size();
}

void Row::recompute_mesh_bounds() {
    Rect b = Rect::nothing();
    for (const auto& q : mesh) {
        Rect r = q.rect;
        if (q.slant != 0) {
            // The slanted top leans right, the part below the baseline left.
            r.max.x += std::max(0.0f, q.slant * (q.origin.y - q.rect.min.y));
            r.min.x -= std::max(0.0f, q.slant * (q.rect.max.y - q.origin.y));
        }
        b = b.united(r);
    }
    mesh_bounds = b;
}

void Row::translate_glyph(std::size_t index, Vec2 d) {
    auto& g = glyphs.at(index);
    g.pos.x += d.x;
    g.pos.y += d.y;
    for (std::uint32_t i = g.mesh_begin; i < g.mesh_end && i < mesh.size(); ++i) {
        auto& q = mesh[i];
        q.rect.min.x += d.x, q.rect.max.x += d.x, q.origin.x += d.x;
        q.rect.min.y += d.y, q.rect.max.y += d.y, q.origin.y += d.y;
    }
}

Cursor Galley::cursor_from_pos(Vec2 p) const {
    if (rows.empty()) return {};
    if (p.y < rows.front().pos.y) return {0, false, 0, 0};
    std::size_t total = 0;
    for (const auto& r : rows) total += r.char_count_including_newline();
    if (p.y > rows.back().pos.y + rows.back().size.y)
        return {total, false, rows.size() - 1, rows.back().char_count_excluding_newline()};
    Cursor best;
    float best_dist = std::numeric_limits<float>::infinity();
    std::size_t index = 0;
    for (std::size_t ri = 0; ri < rows.size(); ++ri) {
        const auto& r = rows[ri];
        const float top = r.pos.y, bottom = r.pos.y + r.size.y;
        const bool inside = top <= p.y && p.y <= bottom;
        const float dist = std::min(std::abs(top - p.y), std::abs(bottom - p.y));
        if (inside || dist < best_dist) {
            best_dist = dist;
            const std::size_t col = r.char_at(p.x - r.pos.x);
            best = {index + col, col < r.char_count_excluding_newline(), ri, col};
            if (inside) return best;
        }
        index += r.char_count_including_newline();
    }
    return best;
}

void Galley::recompute_bounds() {
    float min_x = 0, max_x = 0, max_y = 0;
    Rect mb = Rect::nothing();
    for (const auto& r : rows) {
        float first = r.glyphs.empty() ? 0.0f : std::min(0.0f, r.glyphs.front().pos.x);
        min_x = std::min(min_x, r.pos.x + first);
        max_x = std::max(max_x, r.pos.x + r.size.x);
        max_y = std::max(max_y, r.pos.y + r.size.y);
        if (!r.mesh_bounds.is_empty())
            mb = mb.united({{r.mesh_bounds.min.x + r.pos.x, r.mesh_bounds.min.y + r.pos.y},
                            {r.mesh_bounds.max.x + r.pos.x, r.mesh_bounds.max.y + r.pos.y}});
    }
    rect = {{min_x, 0}, {max_x, max_y}};
    if (job && job->round_to_pixels) rect = {{std::round(min_x), 0}, {std::round(max_x), std::round(max_y)}};
    mesh_bounds = mb;
}

// ---------------------------------------------------------------------------
// [SECTION] Laying a job out

std::shared_ptr<const Galley> layout(TextMeasurer& m, LayoutJob job) {
    return layout(m, std::make_shared<const LayoutJob>(std::move(job)));
}

std::shared_ptr<const Galley> layout(TextMeasurer& m, std::shared_ptr<const LayoutJob> job_ptr) {
    auto galley = std::make_shared<Galley>();
    galley->job = job_ptr;
    const float ppp = m.pixels_per_point();
    galley->pixels_per_point = ppp;
    if (job_ptr->space_breaks && std::isfinite(job_ptr->wrap_width) && !job_ptr->justify) {
        const auto found = find_space_breaks(m, *job_ptr);
        if (!found.empty()) {
            auto rewritten = std::make_shared<LayoutJob>(*job_ptr);
            galley->replaced_breaks = apply_space_breaks(*rewritten, found);
            if (!galley->replaced_breaks.empty()) {
                job_ptr = std::move(rewritten);
                galley->job = job_ptr;
            }
        }
    }
    const LayoutJob& job = *job_ptr;
    std::vector<SectionFont> fonts;
    auto paragraphs = build_paragraphs(m, job, fonts);

    const bool wraps = std::isfinite(job.wrap_width);
    const float wm = job.round_to_pixels ? std::round(job.wrap_width) + 0.5f : job.wrap_width;
    std::vector<std::vector<GlyphInfo>> infos;
    std::vector<bool> zero_height;
    auto& rows = galley->rows;
    for (auto& p : paragraphs) {
        std::vector<Cut> cuts;
        if (p.glyphs.empty() || !wraps)
            cuts.push_back({0, p.glyphs.size(), 0, false});
        else
            cuts = break_paragraph(p, wm);
        for (std::size_t ci = 0; ci < cuts.size(); ++ci) {
            const Cut& c = cuts[ci];
            Row row;
            row.glyphs.assign(p.glyphs.begin() + static_cast<std::ptrdiff_t>(c.begin),
                              p.glyphs.begin() + static_cast<std::ptrdiff_t>(c.end));
            for (auto& g : row.glyphs) g.pos.x -= c.start_x;
            row.ends_with_newline = ci + 1 == cuts.size() && p.ends_with_newline;
            if (row.glyphs.empty()) {
                row.size = {c.indent_only ? 0.0f : p.empty_x, c.indent_only ? 0.0f : p.empty_height};
            } else {
                row.size.x = row.glyphs.back().max_x();
            }
            infos.emplace_back(p.infos.begin() + static_cast<std::ptrdiff_t>(c.begin),
                               p.infos.begin() + static_cast<std::ptrdiff_t>(c.end));
            rows.push_back(std::move(row));
        }
    }

    // Vertical placement: a row is as high as its tallest line box; each
    // glyph's line box sits in the row by its section's alignment, with the
    // font's ascent above the baseline.
    float cursor_y = 0;
    float first_min = job.first_row_min_height;
    for (auto& row : rows) {
        float h = std::max(first_min, row.size.y);
        first_min = 0;
        for (const auto& g : row.glyphs) h = std::max(h, g.line_height);
        if (job.round_to_pixels) h = round_to_pixel(h, ppp);
        for (auto& g : row.glyphs) {
            const Align va = job.sections[g.section].format.valign;
            const float factor = va == Align::Min ? 0.0f : va == Align::Center ? 0.5f : 1.0f;
            g.pos.y = g.font_ascent + factor * (h - g.line_height);
            if (job.round_to_pixels) g.pos.y = round_to_pixel(g.pos.y, ppp);
        }
        row.pos.y = cursor_y;
        row.size.y = h;
        cursor_y += h;
        if (job.round_to_pixels) cursor_y = round_to_pixel(cursor_y, ppp);
    }

    if (wraps && (job.justify || job.halign != Align::Min)) {
        for (std::size_t ri = 0; ri < rows.size(); ++ri) {
            auto& row = rows[ri];
            if (row.glyphs.empty()) continue;
            if (job.justify && !row.ends_with_newline && ri + 1 < rows.size()) {
                justify_row(row, job.wrap_width);
                row.size.x = row.glyphs.back().max_x();
            }
            if (job.halign != Align::Min) {
                std::size_t last = row.glyphs.size();
                while (last > 0 && is_trim_space(row.glyphs[last - 1].chr)) --last;
                const float visible = last > 0 ? row.glyphs[last - 1].max_x() : 0.0f;
                float room = job.wrap_width - visible;
                if (job.halign == Align::Center) room /= 2;
                if (room > 0) row.pos.x = std::floor(room * ppp) / ppp;
            }
        }
    }
    for (std::size_t ri = 0; ri < rows.size(); ++ri) build_mesh(rows[ri], infos[ri], job, fonts, ppp);
    galley->recompute_bounds();
    return galley;
}

float char_advance(TextMeasurer& m, std::string_view family, float size, char32_t c) {
    return m.glyph(m.font(family, size), c).advance;
}

}  // namespace folivex::platform::text
