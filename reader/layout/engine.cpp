// The layout engine: dispatch of a slice, the paragraph slice with its
// margins, insets, span decorations and background, and the work on the
// text galley (own line breaking, rows holding only images, image
// placements, underlines, link areas).
//
// Sections of this file
// ---------------------
//   [SECTION] Work on the text galley
//   [SECTION] List marks
//   [SECTION] Horizontal rules
//   [SECTION] Span decorations
//   [SECTION] Paragraph slices and dispatch
#include "reader/layout/engine.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "platform/base/numeric.hpp"

namespace folivex::reader::layout {

namespace text = platform::text;
using read::page::ImageItem;
using read::page::LineBreak;
using read::page::PageBlock;
using read::page::Paragraph;
using read::page::TextRun;

namespace {

using ExtraWidths = std::vector<std::pair<std::uint64_t, float>>;

std::uint32_t positive(std::uint8_t byte) {
    const auto v = static_cast<std::int8_t>(byte);
    return v > 0 ? static_cast<std::uint32_t>(v) : 0;
}

// ---------------------------------------------------------------------------
// [SECTION] Work on the text galley

// Own line breaking: a space or tab that is the first character to cross
// the wrap width becomes a newline rather than start a row. The text layer
// applies the rule (space breaks) on the paragraph it has measured anyway;
// it is left out where the text layer alone wraps: with inline images or
// justification.
void ask_space_breaks(LineJob& lj) {
    if (!lj.images.empty()) return;
    // The overlay, when there is one, gets the same settings as the main job, so that both break
    // their rows at the same characters. The null entry stands for no overlay.
    for (LayoutJob* j : {&lj.main, lj.overlay ? &*lj.overlay : nullptr}) {
        if (!j) continue;
        j->space_breaks = true;
        j->style_changes = lj.style_changes;
    }
}

// Rows that hold only images lose the descent room under them; true when
// the jobs changed and must be laid out again.
bool correct_image_rows(const Galley& galley, LineJob& lj) {
    // Without an image that has room below it there is nothing to take away, so the glyph offsets
    // are not computed.
    if (std::none_of(lj.images.begin(), lj.images.end(), [](const InlineImage& i) { return i.below > 0; }))
        return false;
    const auto bytes = glyph_byte_offsets(galley);
    const std::string_view txt = galley.job->text;
    bool changed = false;
    for (std::size_t ri = 0; ri < galley.rows.size(); ++ri) {
        std::vector<std::size_t> on_row;
        bool has_text = false;
        const auto& row = galley.rows[ri];
        for (std::size_t gi = 0; gi < row.glyphs.size(); ++gi) {
            const auto& gb = bytes[ri][gi];
            // An image is carried by one character of the text, at carrier_offset; this search
            // needs the images sorted by it. A glyph found there is an image; another glyph makes
            // this a text row unless it is white space.
            auto it = std::lower_bound(lj.images.begin(), lj.images.end(), gb.offset,
                                       [](const InlineImage& i, std::uint64_t v) { return i.carrier_offset < v; });
            if (gb.matched && it != lj.images.end() && it->carrier_offset == gb.offset)
                on_row.push_back(static_cast<std::size_t>(it - lj.images.begin()));
            else if (!is_white_space(row.glyphs[gi].chr))
                has_text = true;
        }
        (void)txt;
        // One visible character is enough to keep the room below all images of its row, since the
        // text beside them needs its descent.
        if (has_text) continue;
        for (const std::size_t k : on_row) {
            InlineImage& im = lj.images[k];
            // An image already at 0 does not count as a change, so a row that needs no correction
            // does not cause a second layout.
            if (!(im.below > 0)) continue;
            im.below = 0;
            changed = true;
            for (LayoutJob* j : {&lj.main, lj.overlay ? &*lj.overlay : nullptr}) {
                if (!j) continue;
                // The section that begins at the carrier is the image's own; its line height falls
                // to the bare box height. The overlay's section changes too, or its rows would be
                // taller than the main text's.
                for (auto& s : j->sections)
                    if (s.byte_begin == im.carrier_offset) s.format.line_height = im.box_height;
            }
        }
    }
    return changed;
}

// Reads the rows' final positions and each image's `below`, so it must run after
// correct_image_rows and fix_up. The placements are in the galley's own coordinates;
// box.galley_pos says where the galley lies.
void place_images(const Galley& galley, const std::vector<InlineImage>& images, LayoutBox& box) {
    if (images.empty()) return;
    const auto bytes = glyph_byte_offsets(galley);
    for (std::size_t ri = 0; ri < galley.rows.size(); ++ri) {
        const auto& row = galley.rows[ri];
        for (std::size_t gi = 0; gi < row.glyphs.size(); ++gi) {
            const auto& gb = bytes[ri][gi];
            if (!gb.matched) continue;
            auto it = std::lower_bound(images.begin(), images.end(), gb.offset,
                                       [](const InlineImage& i, std::uint64_t v) { return i.carrier_offset < v; });
            if (it == images.end() || it->carrier_offset != gb.offset) continue;
            const float x = row.pos.x + row.glyphs[gi].pos.x;
            // Boxes hang from the bottom of the row: for a row at y 100 with height 50, a box 40
            // high with 4 below it spans 106 to 146.
            const float yb = row.pos.y + row.size.y;
            ImagePlacement p;
            p.borders = it->borders;
            p.border_colours = it->border_colours;
            p.box = {{x, yb - it->box_height - it->below}, {x + it->box_width, yb - it->below}};
            p.width = it->image_width;
            p.height = it->image_height;
            p.image = it->image;
            box.images.push_back(p);
        }
    }
}

// The underline's width tells what to do: negative asks for a dotted line, zero with a colour for
// a solid one, and a glyph with a positive width, or with no underline colour, is passed over.
// Neighbouring glyphs with the same line are joined into one mark.
void underline_marks(const Galley& galley, const LayoutStyle& style, float ppp, LayoutBox& box) {
    const auto& job = *galley.job;
    for (const auto& row : galley.rows) {
        std::optional<LineMark> open;
        // Spaces at the end of a row get no line, so an underline stops at the last visible glyph.
        const std::size_t stroked = row.glyphs_before_trailing_spaces();
        for (std::size_t gi = 0; gi < stroked; ++gi) {
            const auto& g = row.glyphs[gi];
            const auto* f = g.section < job.sections.size() ? &job.sections[g.section].format : nullptr;
            if (f == nullptr || f->underline.width > 0 || f->underline.color.packed() == 0) {
                // A glyph this engine does not underline ends the open mark, so that
                // plain text between two links on a row stays plain.
                if (open) box.line_marks.push_back(*open), open.reset();
                continue;
            }
            const float yb = row.pos.y + g.pos.y;
            LineMark m;
            if (f->underline.width < 0) {
                m.kind = LineMark::Kind::Dotted;
                m.colour = f->color.value_or(style.text);
                m.second_colour = f->underline.color;
                m.width = 1.0f / ppp;
                // The dotted line is placed in whole device pixels, at most 3 - 1 = 2 below the
                // rounded baseline. With ppp 2, a baseline at 20.2 and 5 points under it, this
                // gives round(40.4) = 40, min(10, 3) = 3 and y = (40 + 3 - 1) / 2 = 21.
                const float descent = std::min(std::round((row.size.y - g.pos.y) * ppp), 3.0f);
                const float y = (std::round(yb * ppp) + descent - 1) / ppp;
                m.start = {row.pos.x + g.pos.x, y};
                m.end = {row.pos.x + g.max_x(), y};
            } else {
                m.kind = LineMark::Kind::Solid;
                m.colour = f->underline.color;
                // The thickness follows the font size but does not fall under 1: size 36 gives 2,
                // size 12 gives 1.
                m.width = std::max(f->size / 18.0f, 1.0f);
                const float y = yb + 0.14f * f->size;
                m.start = {row.pos.x + g.pos.x, y};
                m.end = {row.pos.x + g.max_x(), y};
            }
            // Glyphs join while kind, width and colour agree and their heights differ by less than
            // half a point; the joined mark keeps the height of its first glyph.
            if (open && open->kind == m.kind && open->width == m.width && open->colour == m.colour &&
                std::abs(open->start.y - m.start.y) < 0.5f) {
                open->start.x = std::min(open->start.x, m.start.x);
                open->end.x = std::max(open->end.x, m.end.x);
                continue;
            }
            if (open) box.line_marks.push_back(*open);
            open = m;
        }
        // The open mark is closed with its row, so a link that wraps gets one line per row.
        if (open) box.line_marks.push_back(*open);
    }
}

// Each row starts without an open area, so a link that wraps over two rows gives two rectangles
// with the same index. Reads box.runs, which must be filled before the call.
void link_areas(const Galley& galley, LayoutBox& box) {
    const auto bytes = glyph_byte_offsets(galley);
    const auto& runs = box.runs;
    for (std::size_t ri = 0; ri < galley.rows.size(); ++ri) {
        const auto& row = galley.rows[ri];
        std::optional<LinkArea> open;
        for (std::size_t gi = 0; gi < row.glyphs.size(); ++gi) {
            const auto& gb = bytes[ri][gi];
            std::optional<std::uint16_t> link;
            if (gb.matched) {
                // Finds the first run that ends after the glyph's byte, which needs the runs in
                // text order. The start is then checked, because text may lie between runs: with
                // runs 0 to 5 and 8 to 12, byte 6 finds the second run but does not belong to it.
                auto it = std::partition_point(runs.begin(), runs.end(),
                                               [&](const RunSpan& r) { return r.job_end <= gb.offset; });
                if (it != runs.end() && it->job_start <= gb.offset && it->link_flag != 0) link = it->link_index;
            }
            if (!link) {
                if (open) box.links.push_back(*open), open.reset();
                continue;
            }
            const auto& g = row.glyphs[gi];
            // The area takes the full height of the row, not just the glyph's, so the whole line
            // can be clicked.
            const Rect r{{row.pos.x + g.pos.x, row.pos.y}, {row.pos.x + g.max_x(), row.pos.y + row.size.y}};
            if (open && open->link == *link) {
                open->rect = open->rect.united(r);
                continue;
            }
            if (open) box.links.push_back(*open);
            open = LinkArea{r, *link};
        }
        if (open) box.links.push_back(*open);
    }
}

// The main galley and the overlay both pass through these steps with the same spacing, alignment
// and extra widths, so their rows stay in step. A step added for one must go here to reach both.
// Alignment runs last, on rows the other steps have already adjusted.
GalleyPtr fix_up(LayoutContext& ctx, GalleyPtr g, const LineJob& lj, const ExtraWidths& extra, float w) {
    g = refit_galley(ctx.measurer, std::move(g));
    g = rebaseline_shifted_rows(std::move(g), lj.sections);
    g = apply_line_height(std::move(g), lj.line_spacing);
    return align_rows(std::move(g), lj.alignment, extra, w);
}

// ---------------------------------------------------------------------------
// [SECTION] List marks

struct MarkPlan {
    // Bullet is a drawn disc, Text is `label` laid out by itself, and Items means the paragraph's
    // first items are the label and are laid out as the mark. None can come with a filled `label`,
    // so test the kind, not the text.
    enum class Kind : std::uint8_t { None, Bullet, Text, Items } kind = Kind::None;
    std::string label;
    // Set for Items only: the number of leading items that text_mark draws and text_range leaves
    // out of the text.
    std::size_t label_items = 0;
};

// Returns a view into `s`, so the caller's text must outlive it. Whole UTF-8 characters are
// tested, not bytes.
std::string_view trim_white(std::string_view s) {
    std::size_t b = 0;
    while (b < s.size()) {
        std::size_t i = b;
        if (!is_white_space(next_char(s, i))) break;
        b = i;
    }
    std::size_t e = s.size();
    // A text of white space alone leaves `b` at its end after the first loop, so this loop does
    // not run and the result is empty.
    while (e > b) {
        // Steps back from the last byte to the start of its character, so a space made of several
        // bytes is recognised and removed whole.
        std::size_t k = e - 1;
        while (k > b && !is_char_boundary(s, k)) --k;
        std::size_t i = k;
        if (!is_white_space(next_char(s, i))) break;
        e = k;
    }
    return s.substr(b, e - b);
}

// Decides between a disc, the label's own items, and a label text made for the mark. It is asked
// only for the slice that starts a paragraph, so continued slices show no second mark.
MarkPlan decide_mark(const Paragraph& para) {
    using K = read::page::ListLabel::Kind;
    MarkPlan plan;
    switch (para.label().kind) {
        case K::None:
            return plan;
        case K::Bullet:
            plan.kind = MarkPlan::Kind::Bullet;
            return plan;
        case K::Number:
            plan.label = std::to_string(para.label().number) + ".";
            break;
        case K::Text:
            plan.label = std::string(trim_white(para.label().text));
            break;
    }
    // A label end means the label is already part of the paragraph's text, so it is moved out as
    // items rather than written a second time.
    if (para.label_end()) {
        std::size_t k = 0;
        for (const auto& item : para.items()) {
            const auto run = item.run();
            // Only leading text items that end at or before the label's end count; the first
            // image, break or longer run stops the count. When none fits, the kind stays None and
            // the text is laid out as it is.
            if (!run || run->end > *para.label_end()) break;
            ++k;
        }
        if (k > 0) {
            plan.kind = MarkPlan::Kind::Items;
            plan.label_items = k;
        }
        return plan;
    }
    if (plan.label.empty()) return plan;
    // Final dots are dropped for the comparison, so the label "3." is recognised in a paragraph
    // that begins "3) Apples", and no second 3 is put before it.
    std::string_view key = plan.label;
    while (!key.empty() && key.back() == '.') key.remove_suffix(1);
    std::string collected;
    for (const auto& item : para.items()) {
        const auto run = item.run();
        // A little more than the label's length is enough to compare, with some bytes to spare for
        // leading white space: for "12." the gathering stops once more than 11 bytes are in hand.
        // An item without text ends it as well.
        if (!run || collected.size() > plan.label.size() + 8) break;
        collected += run->text;
    }
    std::string_view rest = collected;
    while (!rest.empty()) {
        std::size_t i = 0;
        if (!is_white_space(next_char(rest, i))) break;
        rest.remove_prefix(i);
    }
    // The paragraph already shows its label, so the plan goes back with kind None.
    if (rest.size() >= key.size() && rest.substr(0, key.size()) == key) return plan;
    plan.kind = MarkPlan::Kind::Text;
    return plan;
}

// Takes the run's properties by value, so the paragraph keeps its underline while the mark is
// drawn without one.
RunProperties plain_mark_run(RunProperties r) {
    r.underline = 0;
    return r;
}

// The first text baseline of a laid-out galley placed at y_t, snapped to
// device pixels; nothing when its first row has no glyph.
std::optional<float> first_baseline(const GalleyPtr& g, float y_t, float ppp) {
    // A null galley is expected here: a slice without text never gets one.
    if (!g || g->rows.empty() || g->rows.front().glyphs.empty()) return std::nullopt;
    const auto& r0 = g->rows.front();
    return snapped(r0.pos.y + r0.glyphs.front().pos.y + y_t, ppp);
}

// A bullet: a disc sized from the font of the paragraph's first run, ending
// at x_r, on the text's first baseline or where that font's first line
// would put it.
void bullet_mark(const Paragraph& para, const BlockContext& bc, const LayoutStyle& style, float ppp, float x_r,
                 float y_t, std::optional<float> text_baseline, LayoutBox& box) {
    // The paragraph's size factor, needed to turn the run's size into pixels.
    const std::uint32_t scale = style.scale_word();
    std::optional<TextRun> first;
    for (const auto& it : para.items())
        if ((first = it.run())) break;
    // These values hold when the paragraph has no text run at all, for example with images only.
    std::uint8_t slot = 2;
    bool bold = false, italic = false;
    std::uint8_t size = 0;
    if (first) {
        const auto& r = *first->properties;
        slot = family_slot(r.family), bold = r.bold != 0;
        italic = (r.italic & 1) != 0 || (r.second_italic & 1) != 0, size = r.size;
    }
    const LineMetrics lm = device_metrics(slot, bold, italic, text_size_px(size, scale), ppp);
    // device_metrics works in device pixels, so its results are divided by ppp to get points.
    const float A = static_cast<float>(lm.ascent) / ppp;
    // Without text to align with, the baseline is where a first line of this font would have it:
    // the ascent plus half the gap under the top of the text.
    const float baseline = text_baseline.value_or(snapped(A + static_cast<float>(lm.gap / 2) / ppp + y_t, ppp));
    // Diameter and height above the baseline are cut to whole device pixels before the division.
    // For an ascent of 16 the disc is 6 pixels across and its top 9 above the baseline, so its
    // bottom is 3 above it.
    const float d = static_cast<float>(3 * std::int64_t{lm.ascent} / 8) / ppp;
    const float o = static_cast<float>(9 * std::int64_t{lm.ascent} / 16) / ppp;
    box.bullet.rect = {{x_r - d, baseline - o}, {x_r, baseline - o + d}};
    box.bullet.colour = block_text_format(bc, style, ppp).color.value_or(style.text);
    box.bullet.shape = MarkShape::Shape::Disc;
}

// A text mark (a label, or the paragraph's label items in their own
// styles) laid out as its own galley ending at x_r, its baseline on the
// text's first baseline.
void text_mark(LayoutContext& ctx, const Paragraph& para, const BlockContext& bc, const MarkPlan& plan,
               const LayoutStyle& style, float ppp, float x_r, float y_t, std::optional<float> text_baseline,
               LayoutBox& box) {
    LayoutJob mj;
    if (plan.kind == MarkPlan::Kind::Text) {
        mj.append(plan.label, 0, block_text_format(bc, style, ppp));
    } else {
        for (std::size_t k = 0; k < plan.label_items; ++k) {
            // Calls text_run without a test, which relies on decide_mark having counted only items
            // that hold a run.
            const auto& run = para.items()[k].text_run();
            mj.append(
                run.text, 0,
                text_format(plain_mark_run(*run.properties), para.properties().text_format, 0, 0, style, ppp).format);
        }
    }
    GalleyPtr mg = text::layout(ctx.measurer, std::move(mj));
    // A mark wider than the room left of the text (a list item without a left margin)
    // would start left of the slice and be cut off by the reading area's edge; it starts
    // at the slice's left edge instead, so the whole label stays readable.
    const float x = std::max(snapped(x_r - mg->rect.width(), ppp), 0.0f);
    // Without a baseline on either side the mark starts at the top of the text. Otherwise it is
    // shifted until both baselines meet: with the text's at 30 and the mark's own at 12, y is 18.
    float y = y_t;
    if (text_baseline && !mg->rows.empty() && !mg->rows.front().glyphs.empty()) {
        const auto& r0 = mg->rows.front();
        y = snapped(*text_baseline - (r0.pos.y + r0.glyphs.front().pos.y), ppp);
    }
    box.mark_galley = std::move(mg);
    box.mark_pos = {x, y};
}

// The list mark of a slice whose text starts at (x_t, y_t), ending 6
// points left of the text.
void list_mark(LayoutContext& ctx, const Paragraph& para, const BlockContext& bc, const MarkPlan& plan,
               const LayoutStyle& style, float ppp, float x_t, float y_t, LayoutBox& box) {
    // layout_paragraph indents listed text by 12 of these units, so a mark that ends 6 before the
    // text has the other 6 within the indent and reaches into the left margin when it is wider.
    const float x_r = x_t - size_step_px(6, style.scale_word());
    // Reads box.galley, so text_galley must have run first.
    const std::optional<float> text_baseline = first_baseline(box.galley, y_t, ppp);
    if (plan.kind == MarkPlan::Kind::Bullet)
        bullet_mark(para, bc, style, ppp, x_r, y_t, text_baseline, box);
    else
        text_mark(ctx, para, bc, plan, style, ppp, x_r, y_t, text_baseline, box);
}

// ---------------------------------------------------------------------------
// [SECTION] Horizontal rules

LayoutBox rule_box(const Paragraph& para, const LayoutStyle& style, const BlockEdges& e, float x_t, float y_t, float W,
                   float width) {
    const auto& p = para.properties();
    // A rule paragraph reuses two fields: first_line_indent holds the rule's thickness and
    // line_spacing its length.
    const auto thickness_field = static_cast<std::uint16_t>(p.first_line_indent);
    const std::uint16_t rule_width = p.line_spacing;
    // Thickness 0 means 2, and larger values stop at 15.
    const float k = thickness_field == 0 ? 2.0f : static_cast<float>(std::min<std::uint16_t>(thickness_field, 15));
    // Length 0 means the full width. Otherwise the flag tells percent from points, and neither can
    // exceed the room: 50 percent of 301 gives 150, and 400 points in 301 gives 301.
    const bool percent = rule_width == 0 || (p.flags & RULE_PERCENT) != 0;
    const std::int32_t spec = rule_width == 0 ? 100 : std::min<std::int32_t>(rule_width, 32767);
    std::int32_t avail = sat_cast<std::int32_t>(std::floor(W));
    if (avail < 1) avail = 0;
    const std::int32_t len =
        percent ? static_cast<std::int32_t>(std::int64_t{avail} * std::min(spec, 100) / 100) : std::min(avail, spec);
    using read::props::Alignment;
    // With 300 of room and a length of 100, right alignment shifts by 200 and centring by 100.
    const std::int32_t offset = p.alignment == Alignment::Right    ? avail - len
                                : p.alignment == Alignment::Centre ? (avail - len) / 2
                                                                   : 0;
    const float x0 = x_t + 1 + static_cast<float>(offset);
    // The start is moved right by 1, so a rule of full length could pass the slice's edge without
    // this limit.
    const float x1 = std::min(x0 + static_cast<float>(len), width);
    // Keeps at least 2 above the rule, counting what margin, border and padding already give: with
    // 1.5 there, 0.5 is added. The space below follows the same rule.
    const float top = y_t + std::max(2 - (e.top_inner + e.top_margin), 0.0f);
    const float bottom = top + k;
    const float content_bottom = bottom + std::max(2 - (e.bottom_inner + e.bottom_margin), 0.0f);
    LayoutBox box;
    if (x0 < x1) {
        if (!style.dark) {
            box.fills.push_back({{{x0, top}, {x1, bottom}}, Color32::rgb(0, 0, 0)});
        } else {
            // In the dark theme the rule is a hollow frame in the text colour. A thickness of 1
            // draws just the top line, because the other sides would fall on the same pixels.
            box.fills.push_back({{{x0, top}, {x1, top + 1}}, style.text});
            if (k >= 2) {
                box.fills.push_back({{{x0, bottom - 1}, {x1, bottom}}, style.text});
                box.fills.push_back({{{x0, top}, {x0 + 1, bottom}}, style.text});
                box.fills.push_back({{{x1 - 1, top}, {x1, bottom}}, style.text});
            }
        }
    }
    box.rect = {{x_t, y_t}, {width - e.right, content_bottom}};
    // The height is counted from the top of the slice, so it includes y_t and the edges below the
    // rule.
    box.height = content_bottom + e.bottom_inner + e.bottom_margin;
    return box;
}

// ---------------------------------------------------------------------------
// [SECTION] Span decorations

void span_fills(const BlockContext& ctx, const PageSlice& slice, const LayoutStyle& style, float width, float top_y,
                float bottom_y, LayoutBox& box) {
    // Goes from the outermost span in, moving top_y and bottom_y towards the text by each span's
    // margin, border and padding, so each box lies within the one before. The steps repeat the
    // sums of block_edges; a change in one without the other would shift the boxes against the
    // text.
    const auto& para = *ctx.paragraph;
    const std::uint32_t scale = style.scale_word();
    // The largest margin already taken on each side since the last border or padding. Nested
    // margins of 10 and 14 move the edge by 10, then by 4.
    float consumed_top = 0, consumed_bottom = 0;
    for (const auto& span : ctx.spans) {
        const auto& p = span.properties;
        // A slice that continues its paragraph has no top edge and one that is continued has no
        // bottom edge, while the side borders are drawn in all slices and so run on from one to
        // the next.
        const bool starts = slice.first != 0 && span.start == para.start;
        const bool ends = slice.last != 0 && span.end == para.end;
        const float lx = size_step_px(positive(p.margins[3]), scale);
        // Margins wider than the slice give a box of width 0 rather than one turned inside out.
        const float rx = std::max(width - size_step_px(positive(p.margins[1]), scale), lx);
        if (starts && positive(p.margins[0]) >= 1) {
            const float m = size_step_px(positive(p.margins[0]), scale);
            if (m > consumed_top) top_y += m - consumed_top, consumed_top = m;
        }
        if (ends && positive(p.margins[2]) >= 1) {
            const float m = size_step_px(positive(p.margins[2]), scale);
            if (m > consumed_bottom) bottom_y -= m - consumed_bottom, consumed_bottom = m;
        }
        // Every stored background is painted, a white one too: it lies over
        // the enclosing spans' fills (outermost first), as a browser paints
        // nested boxes; a white box inside a dark one is no page colour.
        if (word_has_colour(p.background) && !style.dark)
            box.fills.push_back({{{lx, top_y}, {rx, bottom_y}}, colour_of_word(p.background)});
        // In order: the theme's text colour when dark, the edge's own colour when bit 0 is set,
        // the span's text colour, and last the theme's.
        auto colour = [&](const read::props::BorderEdge& e) {
            if (style.dark) return style.text;
            if ((e.colour & 1) != 0) return colour_of_word(e.colour);
            if (word_has_colour(p.text_format)) return colour_of_word(p.text_format);
            return style.text;
        };
        // Style 0x90 is not drawn, yet it takes room below just as in block_edges, which tests
        // only for a non-zero style.
        auto drawn = [](const read::props::BorderEdge& e) { return e.width != 0 && e.style != 0 && e.style != 0x90; };
        const auto& b = p.borders;
        if (starts && drawn(b[0]))
            box.fills.push_back({{{lx, top_y}, {rx, top_y + size_step_px(b[0].width, scale)}}, colour(b[0])});
        // The side borders lie outside lx and rx, while the top and bottom ones lie inside top_y
        // and bottom_y.
        if (drawn(b[1]))
            box.fills.push_back({{{rx, top_y}, {rx + size_step_px(b[1].width, scale), bottom_y}}, colour(b[1])});
        if (ends && drawn(b[2]))
            box.fills.push_back({{{lx, bottom_y - size_step_px(b[2].width, scale)}, {rx, bottom_y}}, colour(b[2])});
        if (drawn(b[3]))
            box.fills.push_back({{{lx - size_step_px(b[3].width, scale), top_y}, {lx, bottom_y}}, colour(b[3])});
        const bool padded = p.paddings != read::props::Paddings{};
        if (starts) {
            // Passing a border or padding resets the margin already taken, so the next inner
            // margin counts in full.
            if (b[0].width != 0 && b[0].style != 0) top_y += size_step_px(b[0].width, scale), consumed_top = 0;
            if (padded) top_y += size_step_px_min1(p.paddings[0], scale), consumed_top = 0;
        }
        if (ends) {
            if (b[2].width != 0 && b[2].style != 0) bottom_y -= size_step_px(b[2].width, scale), consumed_bottom = 0;
            if (padded) bottom_y -= size_step_px_min1(p.paddings[2], scale), consumed_bottom = 0;
        }
    }
}

// ---------------------------------------------------------------------------
// [SECTION] Paragraph slices and dispatch

bool before(std::uint32_t item_a, std::uint32_t byte_a, std::uint32_t item_b, std::uint32_t byte_b) {
    return item_a < item_b || (item_a == item_b && byte_a < byte_b);
}

// The margin above a slice that starts its paragraph: the paragraph's top
// margin, less the bottom margin of a paragraph just before it (margins
// collapse; a table before it keeps the whole margin).
float slice_top_margin(std::span<const PageBlock> blocks, const PageSlice& slice, const BlockEdges& e,
                       std::uint32_t depth, std::uint32_t scale) {
    // A slice that continues its paragraph starts flush at the top.
    if (slice.first == 0) return 0;
    if (slice.block > 0 && blocks[slice.block - 1].kind != PageBlock::Kind::Table) {
        // The flags 0 and 1 ask for the bottom edges of the block before. It has already left its
        // own margin, so only the excess is added: 12 after 8 adds 4, and the gap is the larger of
        // the two.
        const BlockEdges prev = block_edges(block_context(blocks[slice.block - 1].paragraph, depth), 0, 1, scale);
        return std::max(e.top_margin - prev.bottom_margin, 0.0f);
    }
    return e.top_margin;
}

// The items the slice lays out as text: a label drawn as the list mark is
// left out, and an end before the start becomes an empty range.
SliceRange text_range(const PageSlice& slice, const MarkPlan& plan) {
    SliceRange range{slice.start_item, slice.start_byte, slice.end_item, slice.end_byte};
    if (plan.kind == MarkPlan::Kind::Items && range.start_item < plan.label_items)
        range.start_item = static_cast<std::uint32_t>(plan.label_items), range.start_byte = 0;
    // Skipping the label can carry the start past the end when the slice stops within the label:
    // an end at item 0, byte 3 with a start moved to item 1, byte 0 becomes an empty range at item
    // 1.
    if (before(range.end_item, range.end_byte, range.start_item, range.start_byte))
        range.end_item = range.start_item, range.end_byte = range.start_byte;
    return range;
}

// The slice's text galley at (x_t, y_t), with its runs, images, underlines
// and link areas in the box; returns the galley's height (0 without text).
float text_galley(LayoutContext& ctx, const BlockContext& bc, const SliceRange& range, const PageSlice& slice,
                  PageBlock::Kind kind, const LayoutStyle& style, float W, float ppp, Vec2 at, float width,
                  LayoutBox& box) {
    LineJob lj = build_lines(bc, range, slice.first, kind == PageBlock::Kind::Preformatted ? 1 : 0, style, W, ppp);
    // The box keeps a null galley in this case, which first_baseline accepts.
    if (lj.main.text.empty()) return 0;
    ask_space_breaks(lj);
    // The job is passed as a copy because correct_image_rows may change it and have it laid out
    // again. Once is enough: the corrected images have nothing left below them.
    GalleyPtr g = text::layout(ctx.measurer, lj.main);
    if (correct_image_rows(*g, lj)) g = text::layout(ctx.measurer, lj.main);
    // Taken before `g` is moved into fix_up. The overlay is aligned with these widths from the
    // main galley, not with its own.
    const ExtraWidths extra = g->replaced_breaks;
    g = fix_up(ctx, std::move(g), lj, extra, W);
    if (lj.overlay) box.overlay_galley = fix_up(ctx, text::layout(ctx.measurer, *lj.overlay), lj, extra, W);
    const float h_t = g->rect.height();
    // Preformatted lines may run past the slice; the right end is recorded when it does so by more
    // than half a point, which leaves rounding out.
    if (kind == PageBlock::Kind::Preformatted) {
        const float end = at.x + g->rect.max.x;
        if (end > width + 0.5f) box.overflow = end;
    }
    // Must come before link_areas, which looks up the links in box.runs.
    box.runs = std::move(lj.runs);
    // These three read the rows after fix_up has moved them, and need `g` before it goes into the
    // box.
    place_images(*g, lj.images, box);
    underline_marks(*g, style, ppp, box);
    link_areas(*g, box);
    box.galley = std::move(g);
    box.galley_pos = at;
    return h_t;
}

LayoutBox layout_paragraph(LayoutContext& ctx, std::span<const PageBlock> blocks, const PageSlice& slice,
                           const LayoutStyle& style, float width, std::uint32_t depth) {
    const PageBlock& block = blocks[slice.block];
    const Paragraph& para = block.paragraph;
    // A pixel ratio that is zero or negative is replaced by 1, since the steps below divide by it.
    const float ppp = ctx.ppp() > 0 ? ctx.ppp() : 1.0f;
    const std::uint32_t scale = style.scale_word();
    const BlockContext bc = block_context(para, depth);
    const BlockEdges e = block_edges(bc, slice.first, slice.last, scale);

    const float m = slice_top_margin(blocks, slice, e, depth, scale);
    const MarkPlan plan = slice.first != 0 ? decide_mark(para) : MarkPlan{};
    // Depends on the label, not on the plan, so continued slices and paragraphs whose mark was
    // dropped keep the same indent.
    const bool listed = para.label().kind != read::page::ListLabel::Kind::None;
    const float x_t = e.left + (listed ? size_step_px(12, scale) : 0.0f);
    float W = width - x_t - e.right;
    // Margins wider than the slice still leave a wrap width of 1; written this way round, the test
    // also catches a NaN.
    if (!(W > 1)) W = 1;
    const float y_t = m + e.top_inner;

    // all_of is true for an empty list, so a flagged paragraph without items is a rule as well;
    // one with text or an image is laid out normally.
    const bool rule =
        (para.properties().flags & RULE_FLAG) != 0 &&
        std::all_of(para.items().begin(), para.items().end(), [](const auto& it) { return it.is_break(); });
    if (rule) return rule_box(para, style, e, x_t, y_t, W, width);

    LayoutBox box;
    const float h_t =
        text_galley(ctx, bc, text_range(slice, plan), slice, block.kind, style, W, ppp, {x_t, y_t}, width, box);
    if (plan.kind != MarkPlan::Kind::None) list_mark(ctx, para, bc, plan, style, ppp, x_t, y_t, box);

    // span_fills adds the margins itself, so it starts above the slice by what has collapsed: with
    // a top margin of 12 of which 4 is left, it starts at 4 - 12 = -8 and the first box lands at
    // 4. At the bottom the full margin is included for the same reason.
    span_fills(bc, slice, style, width, m - e.top_margin, y_t + h_t + e.bottom_inner + e.bottom_margin, box);
    const auto& props = para.properties();
    if (word_has_colour(props.background) && !style.dark) box.background = colour_of_word(props.background);
    box.rect = {{x_t, y_t}, {width - e.right, y_t + h_t}};
    box.height = y_t + h_t + e.bottom_inner + e.bottom_margin;
    return box;
}

}  // namespace

// The style for a mark or a block as a whole: that of the first text run, without its underline. A
// paragraph without text, or a context without a paragraph, gets the default run properties.
TextFormat block_text_format(const BlockContext& block, const LayoutStyle& style, float ppp) {
    RunProperties r{};
    if (block.paragraph) {
        for (const auto& it : block.paragraph->items())
            if (const auto run = it.run()) {
                r = plain_mark_run(*run->properties);
                break;
            }
    }
    const std::uint32_t word = block.paragraph ? block.paragraph->properties().text_format : 0;
    return text_format(r, word, 0, 0, style, ppp).format;
}

LayoutBox layout_slice(LayoutContext& context, std::span<const PageBlock> blocks, const PageSlice& slice,
                       const LayoutStyle& style, float width, float outer_width, std::uint32_t depth) {
    // An index past the end gives an empty box, as does a slice whose kind does not fit its block,
    // such as a text slice on a table; the caller gets height 0 rather than an error.
    if (slice.block >= blocks.size()) return {};
    const auto& block = blocks[slice.block];
    if (slice.kind == PageSlice::Kind::Table)
        return block.kind == PageBlock::Kind::Table
                   ? layout_table_slice(context, block, style, width, outer_width, depth)
                   : LayoutBox{};
    if (slice.kind != PageSlice::Kind::Text || block.kind == PageBlock::Kind::Table) return {};
    return layout_paragraph(context, blocks, slice, style, width, depth);
}

}  // namespace folivex::reader::layout
