// Line building, offset conversions and galley fix-ups.
//
// What it does
// ------------
// build_lines turns a slice of a paragraph (a stretch of its items) into the
// layout job the text layer breaks into rows: each text run piece, line
// break and inline image becomes one section of the job text with its own
// text format. Beside the job it keeps what the later steps need and the
// text layer does not know: the run table (job bytes to document offsets,
// with link flags), the vertical metrics of each piece (for superscripts,
// subscripts and line heights), the inline images with their boxes, and the
// offsets where the run style changes (for own line breaking). A second job,
// the overlay, carries the same text for runs that need synthetic bold.
// After the text layer has laid a job out, the fix-ups adjust the galley:
// a hanging first row of a justified paragraph, rows holding shifted runs,
// the block's line spacing and its alignment.
//
// Invariants
// ----------
// - The job text is the concatenation of the pieces in item order; a slice
//   that ends at byte 0 of an item after a line break does not end with
//   "\n".
// - The run table and the section metrics are in job order and do not
//   overlap; a run without offset fixes is one span, so lookups are binary
//   searches over few entries.
// - A document offset never exceeds its span's doc_end: offsets saturate
//   and the span's end caps them.
// - The fix-ups return the galley they were given when nothing changes, and
//   copy a galley only when a row changes.
//
// Why it is fast
// --------------
// A run's text is the view the page decoder made; it is appended to the job
// once and never decoded or copied again. Its document offsets come from the
// offset map the decoder made beside it (read::offset_map): a span keeps the
// part of the map its piece covers, so the offset of any byte is a binary
// search over a few points, or plain arithmetic for a run whose bytes are its
// units. Characters are counted only where no map counts in the run's unit
// (a page built in code, a style unit other than the document's); the common
// paragraph costs one pass over its items and one run span per run. The overlay job is built in the same pass and dropped when
// no run needs it, so an ordinary paragraph is laid out once.
//
// Sections of this file
// ---------------------
//   [SECTION] Offset units and document offsets
//   [SECTION] Line building
//   [SECTION] Fix-ups
#include "reader/layout/lines.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

#include "format/charset/mbcs.hpp"
#include "platform/base/numeric.hpp"
#include "platform/base/utf8.hpp"

namespace folivex::reader::layout {

using platform::text::Row;
using read::page::ImageItem;
using read::page::LineBreak;
using read::page::Paragraph;
using read::page::TextRun;
using read::props::Alignment;

// ---------------------------------------------------------------------------
// [SECTION] Offset units and document offsets

namespace {

constexpr std::uint32_t MAX_U32 = 0xFFFFFFFFu;

std::uint32_t sat_add(std::uint32_t a, std::uint64_t b) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{a} + b, MAX_U32));
}

std::uint64_t utf16_len(std::string_view s) {
    std::uint64_t n = 0;
    for (std::size_t i = 0; i < s.size();) n += next_char(s, i) > 0xFFFF ? 2 : 1;
    return n;
}

struct LineState {
    bool has_run = false;
    std::int64_t ascent = 0, raised = 0;  // physical pixels
    float below = 0;                      // points, without the line-height excess
};

}  // namespace

std::uint32_t text_offset_len(OffsetUnit kind, std::uint8_t width, std::string_view text) {
    return read::offset_map::text_units(kind, width, text);
}

std::uint32_t span_units(const RunSpan& span, std::string_view text, std::uint64_t p) {
    const std::uint64_t from = span.job_start;
    if (p < from) return 0;
    if (p > text.size() || !is_char_boundary(text, from) || !is_char_boundary(text, p))
        return static_cast<std::uint32_t>(std::min<std::uint64_t>(p - from, MAX_U32));
    if (span.mapped) return read::offset_map::units_at(span.offset_points(), p - from);
    return text_offset_len(span.unit_kind, span.unit_width, text.substr(from, p - from));
}

std::optional<std::uint32_t> document_offset_at(std::string_view text, std::span<const RunSpan> runs,
                                                std::size_t char_index) {
    if (runs.empty()) return std::nullopt;
    std::size_t b = 0;
    for (std::size_t c = 0; c < char_index && b < text.size(); ++c) next_char(text, b);
    auto it = std::partition_point(runs.begin(), runs.end(), [&](const RunSpan& r) { return r.job_end <= b; });
    if (it != runs.end() && it->job_start <= b)
        return std::min(it->doc_end, sat_add(it->doc_start, span_units(*it, text, b)));
    if (it != runs.end()) return it->doc_start;
    const RunSpan& last = runs.back();
    return std::min(last.doc_end, sat_add(last.doc_start, span_units(last, text, last.job_end)));
}

std::vector<std::vector<GlyphByte>> glyph_byte_offsets(const Galley& galley) {
    // The text layer records each glyph's byte offset, so every glyph inside
    // the job text is matched exactly.
    const std::uint64_t size = galley.job ? galley.job->text.size() : 0;
    std::vector<std::vector<GlyphByte>> out;
    out.reserve(galley.rows.size());
    for (const Row& row : galley.rows) {
        auto& r = out.emplace_back();
        r.reserve(row.glyphs.size());
        for (const auto& g : row.glyphs) r.push_back({g.byte_offset < size, std::min(g.byte_offset, size)});
    }
    return out;
}

// ---------------------------------------------------------------------------
// [SECTION] Line building

TextFormat run_text_format(const RunProperties* run, const TextFormat& default_format, std::uint32_t text_format_word,
                           std::uint32_t background_word, const LayoutStyle& style, float ppp) {
    if (!run) return default_format;
    return text_format(*run, text_format_word, background_word, 0, style, ppp).format;
}

namespace {

// Builds the jobs of one slice piece by piece. Every piece goes to both jobs
// as one section; the overlay only draws the runs that need synthetic bold.
class LineBuilder {
public:
    LineBuilder(const BlockContext& block, const LayoutStyle& style, float ppp, LineJob& out)
        : block_(block),
          para_(*block.paragraph),
          props_(para_.properties()),
          style_(style),
          scale_(style.scale_word()),
          ppp_(ppp),
          out_(out) {}

    // Step 1: wrap settings, alignment and justification of both jobs.
    void set_up_jobs(std::uint8_t unwrapped, float width) {
        LayoutJob& job = out_.main;
        job.wrap_width = unwrapped ? 32000.0f : width;
        column_ = unwrapped ? 0.0f : width;
        job.first_row_min_height = 0;
        job.break_on_newline = true;
        job.halign = platform::text::Align::Min;
        job.justify = props_.alignment == Alignment::Justify;
        job.round_to_pixels = true;
        out_.alignment = props_.alignment == Alignment::Justify ? Alignment::Left : props_.alignment;
        overlay_ = job;
    }

    // Steps 2 to 4: the first-line indent, the background under the text and
    // the default format.
    void set_up_formats(std::uint8_t first_slice) {
        if (first_slice && props_.first_line_indent != 0) {
            const std::int32_t i = props_.first_line_indent;
            const float v = size_step_px(static_cast<std::uint32_t>(i < 0 ? -i : i), scale_);
            leading_ = i < 0 ? -v : v;
        }
        if (word_has_colour(props_.background) && colour_of_word(props_.background) != style_.page_fill) {
            bg_word_ = props_.background;
        } else {
            for (auto it = block_.spans.rbegin(); it != block_.spans.rend(); ++it) {
                const std::uint32_t w = it->properties.background;
                if (word_has_colour(w) && colour_of_word(w) != style_.page_fill) {
                    bg_word_ = w;
                    break;
                }
            }
        }
        const RunProperties zero{};
        default_format_ = text_format(zero, props_.text_format, bg_word_, 0, style_, ppp_).format;
    }

    // Step 5: the items of the range, in order.
    void walk(SliceRange range) {
        const auto& items = para_.items();
        const auto count = static_cast<std::uint32_t>(items.size());
        for (std::uint32_t i = 0; i < std::min(range.start_item, count); ++i) breaks_ += items[i].is_break();
        const std::uint32_t last_item = count == 0 ? 0 : std::min(range.end_item, count - 1);
        for (std::uint32_t i = range.start_item; i < count && i <= last_item; ++i) {
            const bool inside = i < range.end_item;
            const auto& item = items[i];
            if (item.is_break()) {
                const bool dropped = range.end_byte == 0 && i + 1 == range.end_item && range.end_item < count;
                if (inside && !dropped) append("\n", break_format(breaks_), false);
                ++breaks_;
                line_ = LineState{};
            } else if (const auto image = item.image()) {
                if (inside) image_piece(*image, i);
            } else {
                const auto run = item.text_run();
                const std::string_view text = run.text;
                const std::uint64_t from =
                    i == range.start_item ? std::min<std::uint64_t>(range.start_byte, text.size()) : 0;
                std::uint64_t to =
                    i == range.end_item ? std::min<std::uint64_t>(range.end_byte, text.size()) : text.size();
                if (i == range.end_item && range.end_byte == 0) to = 0;
                if (to > from) text_piece(run, item.offsets(), from, to);
            }
        }
    }

    // Steps 9 and 10: a lone space for a first slice without text, and what
    // images and synthetic bold change.
    void finish(std::uint8_t first_slice) {
        LayoutJob& job = out_.main;
        if (first_slice && job.text.empty() && para_.start < para_.end) {
            const TextFormat f =
                para_.break_properties().empty() ? default_format_ : break_format(para_.break_properties().size() - 1);
            job.append(" ", 0, f);
        }
        if (!out_.images.empty()) {
            job.justify = false;
            overlay_.justify = false;
        }
        out_.line_spacing = size_step_px(props_.line_spacing, scale_);
        if (needs_overlay_) out_.overlay = std::move(overlay_);
        if (!points_.empty()) {
            const auto all = std::make_shared<const std::vector<OffsetPoint>>(std::move(points_));
            for (const auto& [span, first] : shared_points_)
                out_.runs[span].points = std::shared_ptr<const OffsetPoint>(all, all->data() + first);
        }
    }

private:
    // Step 6: one piece to both jobs with the pending leading space.
    void append(std::string_view text, const TextFormat& format, bool bold_overlay) {
        out_.main.append(text, leading_, format);
        TextFormat o = format;
        if (!bold_overlay) o.color = Color32::transparent();
        o.background = Color32::transparent();
        o.underline = {};
        o.strikethrough = {};
        overlay_.append(text, leading_, std::move(o));
        leading_ = 0;
    }

    TextFormat break_format(std::size_t n) const {
        return run_text_format(n < para_.break_properties().size() ? para_.break_properties()[n] : nullptr,
                               default_format_, props_.text_format, bg_word_, style_, ppp_);
    }

    // Step 7: a text run's piece [from, to) of its text.
    void text_piece(const TextRun& run, const std::optional<read::page::RunOffsets>& map, std::uint64_t from,
                    std::uint64_t to) {
        const RunProperties& r = *run.properties;
        if (!first_run_ && previous_props_ && !(r == *previous_props_))
            out_.style_changes.push_back(out_.main.text.size());
        first_run_ = false;
        previous_props_ = &r;
        const std::uint16_t link_flag = run.link ? 1 : 0;
        add_run_spans(run, map, from, to, link_flag);

        RunFormat rf = text_format(r, props_.text_format, bg_word_, link_flag, style_, ppp_);
        TextFormat& format = rf.format;
        if (word_has_colour(r.background_colour) && word_has_colour(props_.background) &&
            (r.background_colour & 0xFFFFFF01u) == (props_.background & 0xFFFFFF01u))
            format.background = Color32::transparent();
        const std::uint64_t at = out_.main.text.size();
        out_.sections.push_back(run_metrics(r, rf, at, at + (to - from)));
        const std::uint8_t slot = family_slot(r.family);
        const bool italic = (r.italic & 1) != 0 || (r.second_italic & 1) != 0;
        const bool synthetic = r.bold != 0 && !style_.fonts.found[face_slot(slot, true, italic)];
        needs_overlay_ = needs_overlay_ || synthetic;
        append(run.text.substr(from, to - from), format, synthetic);
    }

    // The offset unit of a run: the style's, or decided by the run's span.
    OffsetUnit unit_kind(const TextRun& run) const {
        OffsetUnit kind = style_.offset_unit;
        if (kind == OffsetUnit::PerRun) {
            const std::uint64_t span = run.end > run.start ? run.end - run.start : 0;
            kind = span == run.text.size()           ? OffsetUnit::Bytes
                   : span == 2 * utf16_len(run.text) ? OffsetUnit::Utf16
                                                     : OffsetUnit::Chars;
        } else if (kind > OffsetUnit::Multibyte) {
            kind = OffsetUnit::Bytes;
        }
        return kind;
    }

    // The run table of a piece: one span without offset fixes inside the
    // run; with fixes, a span of its own for each fixed character. The
    // run's offset map gives the offsets when it counts in the run's unit (a
    // run counted in bytes needs none); otherwise characters are counted.
    void add_run_spans(const TextRun& run, const std::optional<read::page::RunOffsets>& map, std::uint64_t from,
                       std::uint64_t to, std::uint16_t link_flag) {
        const OffsetUnit kind = unit_kind(run);
        const std::uint8_t unit_width = kind == OffsetUnit::Multibyte ? style_.multibyte : 0;
        const std::uint16_t link_index = run.link.value_or(0);
        const std::string_view text = run.text;
        const std::uint32_t W = run.start, E = run.end;
        const std::uint64_t job_base = out_.main.text.size();
        const auto& fixes = para_.offset_fixes();
        auto fix_begin =
            std::partition_point(fixes.begin(), fixes.end(), [&](const charset::OffsetFix& f) { return f.offset < W; });
        const auto fix_end =
            std::partition_point(fix_begin, fixes.end(), [&](const charset::OffsetFix& f) { return f.offset < E; });
        const bool counted_by_map =
            map && map->unit == kind && (kind != OffsetUnit::Multibyte || map->width == unit_width);
        if ((counted_by_map || (kind == OffsetUnit::Bytes && fix_begin == fix_end)) && is_char_boundary(text, from) &&
            is_char_boundary(text, to)) {
            mapped_spans(run, counted_by_map ? map->points : std::span<const OffsetPoint>{}, {fix_begin, fix_end}, from,
                         to, kind, unit_width, link_flag);
            return;
        }
        if (fix_begin == fix_end) {
            std::uint32_t start = W;
            if (is_char_boundary(text, from))
                start = sat_add(W, text_offset_len(kind, unit_width, text.substr(0, from)));
            out_.runs.push_back(
                {job_base, job_base + (to - from), std::min(E, start), E, kind, unit_width, link_flag, link_index});
            return;
        }
        std::uint32_t cur = W;
        bool prev_fix = true;
        const std::size_t first_span = out_.runs.size();
        for (std::size_t b = 0; b < to;) {
            const std::size_t at = b;
            const char32_t c = next_char(text, b);
            auto f = std::lower_bound(fix_begin, fixes.end(), cur,
                                      [](const charset::OffsetFix& x, std::uint32_t v) { return x.offset < v; });
            const bool is_fix = f != fixes.end() && f->offset == cur && cur < E;
            const std::uint32_t units =
                is_fix ? f->stored_length : read::offset_map::char_units(kind, unit_width, c, b - at);
            if (at >= from) {
                const std::uint64_t jo = job_base + (at - from);
                const std::uint64_t je = job_base + (std::min<std::uint64_t>(b, to) - from);
                if (!prev_fix && !is_fix && out_.runs.size() > first_span) {
                    out_.runs.back().job_end = je;
                } else {
                    if (out_.runs.size() > first_span) out_.runs.back().doc_end = std::min(cur, E);
                    out_.runs.push_back({jo, je, std::min(E, cur), E, is_fix ? OffsetUnit::Fixed : kind,
                                         is_fix ? f->stored_length : unit_width, link_flag, link_index});
                }
                prev_fix = is_fix;
            }
            cur = sat_add(cur, units);
        }
    }

    // The run table of a piece [from, to) (character boundaries) through the
    // run's offset map `points`, with the run's offset fixes `fixes`: the
    // characters they sit on are found by their offsets, and the stretches
    // between them are one span each.
    void mapped_spans(const TextRun& run, std::span<const OffsetPoint> points,
                      std::span<const charset::OffsetFix> fixes, std::uint64_t from, std::uint64_t to, OffsetUnit kind,
                      std::uint8_t unit_width, std::uint16_t link_flag) {
        const std::string_view text = run.text;
        const std::uint32_t W = run.start, E = run.end;
        const std::uint64_t job_base = out_.main.text.size();
        const std::size_t first_span = out_.runs.size();
        auto push = [&](std::uint64_t a, std::uint64_t b, const charset::OffsetFix* fix) {
            const std::uint32_t doc = std::min(E, sat_add(W, read::offset_map::units_at(points, a)));
            if (out_.runs.size() > first_span) out_.runs.back().doc_end = doc;
            RunSpan span{job_base + (a - from),
                         job_base + (b - from),
                         doc,
                         E,
                         fix ? OffsetUnit::Fixed : kind,
                         fix ? fix->stored_length : unit_width,
                         link_flag,
                         run.link.value_or(0)};
            if (!fix) {
                span.mapped = 1;
                const std::size_t first = points_.size();
                read::offset_map::append_points_from(points, a, b, points_);
                if (points_.size() > first) {
                    span.point_count = static_cast<std::uint32_t>(points_.size() - first);
                    shared_points_.emplace_back(out_.runs.size(), first);
                }
            }
            out_.runs.push_back(std::move(span));
        };
        std::uint64_t pos = from;
        for (const auto& f : fixes) {
            const auto b = read::offset_map::byte_at(points, f.offset - W, text.size());
            if (!b || *b < from || !is_char_boundary(text, *b)) continue;
            if (*b >= to) break;
            std::size_t e = *b;
            next_char(text, e);
            if (*b > pos) push(pos, *b, nullptr);
            push(*b, std::min<std::uint64_t>(e, to), &f);
            pos = std::min<std::uint64_t>(e, to);
        }
        if (pos < to) push(pos, to, nullptr);
    }

    // The vertical metrics of a run piece, raising superscripts and lowering
    // subscripts against the previous run on the line.
    SectionMetrics run_metrics(const RunProperties& r, RunFormat& rf, std::uint64_t job_start, std::uint64_t job_end) {
        TextFormat& format = rf.format;
        const bool italic = (r.italic & 1) != 0 || (r.second_italic & 1) != 0;
        const LineMetrics m = device_metrics(family_slot(r.family), r.bold != 0, italic, format.size, ppp_);
        const std::int64_t H = m.height, A = m.ascent, G = m.gap;
        const std::int64_t D = H - A, half = G / 2, upper = (G + 1) / 2, N = H + 2 * G;
        const std::int64_t L = std::llround(rf.line_height * ppp_);
        SectionMetrics sm{job_start, job_end, 0, 0, 0, 0};
        std::int64_t above = 0, below = 0, shift = 0;
        const std::int64_t below_plain = D + G + upper;
        if (r.superscript != 0 || r.subscript != 0) {
            const std::int64_t base = line_.has_run && line_.raised != 0 ? line_.raised : 6 * A / 5;
            const std::int64_t s = line_.has_run && line_.ascent != 0 ? line_.ascent : 6 * A / 5;
            if (r.superscript != 0) {
                const std::int64_t raise = base / 2;
                format.line_height = static_cast<float>(N + raise) / ppp_;
                above = A + half + raise;
                below = below_plain;
                shift = -(s / 2);
                line_.raised = A + raise;
            } else {
                const std::int64_t extra = base / 3;
                format.line_height = static_cast<float>(N + extra) / ppp_;
                above = A + half;
                below = below_plain + extra;
                shift = s / 3;
                line_.raised = A;
            }
            sm.shifted = 1;
        } else {
            above = A + half;
            below = below_plain + std::max<std::int64_t>(0, L - N);
            line_.raised = A;
        }
        sm.above = static_cast<float>(above) / ppp_;
        sm.below = static_cast<float>(below) / ppp_;
        sm.shift = static_cast<float>(shift) / ppp_;
        line_.has_run = true;
        line_.ascent = A;
        line_.below = static_cast<float>(below_plain) / ppp_;
        return sm;
    }

    // Step 8: an inline image as a carrier character sized to its box.
    void image_piece(const ImageItem& image, std::uint32_t index) {
        InlineImage im;
        std::array<float, 4> e{};
        for (std::size_t k = 0; k < 4; ++k) {
            const auto& edge = image.borders()[k];
            e[k] = edge.width != 0 && edge.style != 0 ? size_step_px(edge.width, scale_) : 0.0f;
            im.borders[k] = edge.width != 0 && edge.style != 0x90 ? size_step_px(edge.width, scale_) : 0.0f;
            Color32 c = style_.text;
            if (!style_.dark) {
                if ((edge.colour & 1) != 0)
                    c = colour_of_word(edge.colour);
                else if (word_has_colour(image.colour()))
                    c = colour_of_word(image.colour());
            }
            im.border_colours[k] = c;
        }
        const bool sized = image.width != 0 && image.height != 0;
        std::tie(im.image_width, im.image_height) =
            fitted_image_size(sized ? image.width : 16.0f, sized ? image.height : 16.0f, e[1] + e[3], column_);
        im.box_width = im.image_width + e[1] + e[3];
        im.box_height = im.image_height + e[0] + e[2];
        im.below = line_.has_run ? line_.below : below_of_next_run(index);
        im.image = image.image;
        const std::string_view carrier = style_.image_carrier == U' ' ? " " : "\u2003";
        TextFormat f;
        f.family = std::string(FACE_FAMILY_NAMES[face_slot(2, false, false)]);
        f.size = std::max(1.0f, im.box_width / std::max(style_.carrier_ratio, 0.05f));
        if (!std::isfinite(f.size)) f.size = 1.0f;
        f.line_height = im.box_height + im.below;
        f.color = Color32::transparent();
        f.background = Color32::transparent();
        f.valign = platform::text::Align::Max;
        const std::uint64_t at = out_.main.text.size();
        im.carrier_offset = at;
        out_.sections.push_back({at, at + carrier.size(), im.box_height, im.below, 0, 0});
        out_.images.push_back(im);
        append(carrier, f, false);
    }

    // The room below the baseline of the next text run on the line after an
    // image that starts it; 0 without one.
    float below_of_next_run(std::uint32_t index) const {
        const auto& items = para_.items();
        for (std::size_t j = index + 1; j < items.size(); ++j) {
            if (items[j].is_break()) break;
            if (const auto next = items[j].run()) {
                const auto& r = *next->properties;
                const auto m = device_metrics(family_slot(r.family), r.bold != 0,
                                              (r.italic & 1) != 0 || (r.second_italic & 1) != 0,
                                              text_size_px(r.size, scale_), ppp_);
                const std::int64_t g = m.gap;
                return static_cast<float>(m.height - m.ascent + g + (g + 1) / 2) / ppp_;
            }
        }
        return 0;
    }

    const BlockContext& block_;
    const Paragraph& para_;
    const read::props::PropertySet& props_;
    const LayoutStyle& style_;
    const std::uint32_t scale_;
    const float ppp_;
    LineJob& out_;
    LayoutJob overlay_;
    bool needs_overlay_ = false;
    std::vector<OffsetPoint> points_;                                 // of the mapped spans, end to end
    std::vector<std::pair<std::size_t, std::size_t>> shared_points_;  // (span, first point)
    float leading_ = 0;
    float column_ = 0;  // the wrap width images must fit, 0 when the lines are not wrapped
    std::uint32_t bg_word_ = 0;
    TextFormat default_format_;
    std::size_t breaks_ = 0;  // line breaks before the current item
    LineState line_;
    bool first_run_ = true;
    const RunProperties* previous_props_ = nullptr;
};

}  // namespace

std::pair<float, float> fitted_image_size(float w, float h, float side_borders, float available) {
    const float room = available - side_borders;
    if (!std::isfinite(room) || room < 1.0f || w <= room) return {w, h};
    return {room, std::max(1.0f, h * room / w)};
}

LineJob build_lines(const BlockContext& block, SliceRange range, std::uint8_t first_slice, std::uint8_t unwrapped,
                    const LayoutStyle& style, float width, float ppp) {
    LineJob out;
    if (!block.paragraph) return out;
    if (!(ppp > 0) || !std::isfinite(ppp)) ppp = 1.0f;
    LineBuilder builder(block, style, ppp, out);
    builder.set_up_jobs(unwrapped, width);
    builder.set_up_formats(first_slice);
    builder.walk(range);
    builder.finish(first_slice);
    return out;
}

// ---------------------------------------------------------------------------
// [SECTION] Fix-ups

GalleyPtr refit_galley(platform::text::TextMeasurer& measurer, GalleyPtr galley) {
    if (!galley || !galley->job) return galley;
    const LayoutJob& job = *galley->job;
    if (job.sections.empty() || !(job.sections.front().leading_space < 0) || !std::isfinite(job.wrap_width) ||
        !(job.wrap_width < 32000) || !job.justify || galley->rows.size() < 2 || galley->rows.front().ends_with_newline)
        return galley;
    const float lead = job.sections.front().leading_space;
    LayoutJob wider = job;
    wider.sections.front().leading_space = 0;
    wider.wrap_width = job.wrap_width - lead;
    const GalleyPtr again = platform::text::layout(measurer, std::move(wider));
    if (again->rows.empty() || again->rows.front().glyphs.size() != galley->rows.front().glyphs.size()) return galley;
    auto out = std::make_shared<Galley>(*galley);
    Row row = again->rows.front();
    row.pos.x = lead;
    out->rows.front() = std::move(row);
    out->recompute_bounds();
    return out;
}

GalleyPtr rebaseline_shifted_rows(GalleyPtr galley, std::span<const SectionMetrics> sections) {
    if (!galley) return galley;
    if (std::none_of(sections.begin(), sections.end(), [](const SectionMetrics& s) { return s.shifted != 0; }))
        return galley;
    const float ppp = galley->pixels_per_point > 0 ? galley->pixels_per_point : 1.0f;
    const auto bytes = glyph_byte_offsets(*galley);
    auto out = std::make_shared<Galley>(*galley);
    auto section_of = [&](const GlyphByte& gb) -> const SectionMetrics* {
        if (!gb.matched) return nullptr;
        auto it = std::partition_point(sections.begin(), sections.end(),
                                       [&](const SectionMetrics& s) { return s.job_end <= gb.offset; });
        return it != sections.end() && it->job_start <= gb.offset ? &*it : nullptr;
    };
    float gained = 0;
    for (std::size_t ri = 0; ri < out->rows.size(); ++ri) {
        Row& row = out->rows[ri];
        row.pos.y += gained;
        if (ri >= bytes.size()) continue;
        bool shifted = false;
        float above = -std::numeric_limits<float>::max(), below = -std::numeric_limits<float>::max();
        for (std::size_t gi = 0; gi < row.glyphs.size() && gi < bytes[ri].size(); ++gi) {
            if (const auto* s = section_of(bytes[ri][gi])) {
                shifted = shifted || s->shifted != 0;
                above = std::max(above, s->above);
                below = std::max(below, s->below);
            }
        }
        if (!shifted) continue;
        const float h = std::round((above + below) * ppp) / ppp;
        if (h != row.size.y) {
            gained += h - row.size.y;
            row.size.y = h;
        }
        for (std::size_t gi = 0; gi < row.glyphs.size() && gi < bytes[ri].size(); ++gi) {
            if (const auto* s = section_of(bytes[ri][gi])) {
                const float d = std::round((s->shift + above - row.glyphs[gi].pos.y) * ppp) / ppp;
                if (d != 0) row.translate_glyph(gi, {0, d});
            }
        }
        row.recompute_mesh_bounds();
    }
    out->recompute_bounds();
    return out;
}

GalleyPtr apply_line_height(GalleyPtr galley, float line_spacing) {
    if (!galley || !(line_spacing > 0)) return galley;
    const float ppp = galley->pixels_per_point > 0 ? galley->pixels_per_point : 1.0f;
    const float L = std::round(line_spacing * ppp) / ppp;
    std::shared_ptr<Galley> out;
    float growth = 0;
    for (std::size_t ri = 0; ri < galley->rows.size(); ++ri) {
        const Row& old = galley->rows[ri];
        if (growth == 0 && !(old.size.y < L)) continue;
        if (!out) out = std::make_shared<Galley>(*galley);
        Row& row = out->rows[ri];
        row.pos.y += growth;
        if (row.size.y < L) {
            const float d = L - row.size.y;
            row.size.y = L;
            for (std::size_t gi = 0; gi < row.glyphs.size(); ++gi) row.translate_glyph(gi, {0, d});
            row.recompute_mesh_bounds();
            growth += d;
        }
    }
    if (!out) return galley;
    out->recompute_bounds();
    return out;
}

GalleyPtr align_rows(GalleyPtr galley, Alignment alignment, std::span<const std::pair<std::uint64_t, float>> extra,
                     float width) {
    if (!galley || !std::isfinite(width) || alignment == Alignment::Left) return galley;
    const float ppp = galley->pixels_per_point > 0 ? galley->pixels_per_point : 1.0f;
    const std::string_view text = galley->job ? std::string_view(galley->job->text) : std::string_view{};
    std::shared_ptr<Galley> out;
    std::size_t p = 0;
    for (std::size_t ri = 0; ri < galley->rows.size(); ++ri) {
        const Row& row = galley->rows[ri];
        for (std::size_t c = 0; c < row.glyphs.size() && p < text.size(); ++c) next_char(text, p);
        float t = 0;
        for (const auto& g : row.glyphs) t = std::max(t, g.max_x());
        if (row.ends_with_newline) {
            auto it = std::lower_bound(extra.begin(), extra.end(), std::uint64_t{p},
                                       [](const auto& e, std::uint64_t v) { return e.first < v; });
            if (it != extra.end() && it->first == p) t += it->second;
            if (p < text.size()) next_char(text, p);
        }
        if (t > 0 && width - t > 0) {
            const float v = alignment == Alignment::Centre ? (width - t) / 2 : width - t;
            const float dx = std::floor(v * ppp) / ppp;
            if (dx != 0) {
                if (!out) out = std::make_shared<Galley>(*galley);
                out->rows[ri].pos.x += dx;
            }
        }
    }
    if (!out) return galley;
    out->recompute_bounds();
    return out;
}

}  // namespace folivex::reader::layout
