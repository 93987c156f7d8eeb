// Line building, offset conversions and galley fix-ups.
#include "reader/layout/lines.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "format/read/mbcs.hpp"
#include "platform/base/numeric.hpp"
#include "platform/base/utf8.hpp"

namespace folivex::reader::layout {

using platform::text::Row;
using read::page::ImageItem;
using read::page::LineBreak;
using read::page::TextRun;

namespace {

constexpr std::uint32_t MAX_U32 = 0xFFFFFFFFu;

std::uint32_t sat_add(std::uint32_t a, std::uint64_t b) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{a} + b, MAX_U32));
}

// Document units of one character in an offset unit.
std::uint32_t char_units(OffsetUnit kind, std::uint8_t width, char32_t c, std::size_t utf8_len) {
    switch (kind) {
        case OffsetUnit::Bytes:
            return static_cast<std::uint32_t>(utf8_len);
        case OffsetUnit::Chars:
            return 1;
        case OffsetUnit::Utf16:
            return c > 0xFFFF ? 4 : 2;
        case OffsetUnit::Multibyte: {
            // Only the five multibyte code pages exist; any other index counts 1.
            if (width > 4) return 1;
            const auto enc = read::mbcs::encode_multibyte_char(width, static_cast<std::uint32_t>(c));
            return enc && enc->length > 0 ? enc->length : 1;
        }
        case OffsetUnit::Fixed:
            return width;
        default:
            return static_cast<std::uint32_t>(utf8_len);
    }
}

std::uint64_t utf16_len(std::string_view s) {
    std::uint64_t n = 0;
    for (std::size_t i = 0; i < s.size();) n += next_char(s, i) > 0xFFFF ? 2 : 1;
    return n;
}

// Units of the stretch [from, to) of a galley text, falling back to the byte
// difference when the stretch is not on character boundaries.
std::uint32_t stretch_units(const RunSpan& span, std::string_view text, std::uint64_t from, std::uint64_t to) {
    if (to < from) return 0;
    if (to > text.size() || !is_char_boundary(text, from) || !is_char_boundary(text, to))
        return static_cast<std::uint32_t>(std::min<std::uint64_t>(to - from, MAX_U32));
    return text_offset_len(span.unit_kind, span.unit_width, text.substr(from, to - from));
}

struct LineState {
    bool has_run = false;
    std::int64_t ascent = 0, raised = 0;  // physical pixels
    float below = 0;                      // points, without the line-height excess
};

}  // namespace

std::uint32_t text_offset_len(OffsetUnit kind, std::uint8_t width, std::string_view text) {
    if (kind == OffsetUnit::Bytes) return static_cast<std::uint32_t>(std::min<std::uint64_t>(text.size(), MAX_U32));
    std::uint64_t n = 0;
    for (std::size_t i = 0; i < text.size() && n < MAX_U32;) {
        const std::size_t at = i;
        const char32_t c = next_char(text, i);
        n += char_units(kind, width, c, i - at);
    }
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(n, MAX_U32));
}

std::optional<std::uint32_t> document_offset_at(std::string_view text, std::span<const RunSpan> runs,
                                                std::size_t char_index) {
    if (runs.empty()) return std::nullopt;
    std::size_t b = 0;
    for (std::size_t c = 0; c < char_index && b < text.size(); ++c) next_char(text, b);
    auto it = std::partition_point(runs.begin(), runs.end(), [&](const RunSpan& r) { return r.job_end <= b; });
    if (it != runs.end() && it->job_start <= b)
        return std::min(it->doc_end, sat_add(it->doc_start, stretch_units(*it, text, it->job_start, b)));
    if (it != runs.end()) return it->doc_start;
    const RunSpan& last = runs.back();
    return std::min(last.doc_end, sat_add(last.doc_start, stretch_units(last, text, last.job_start, last.job_end)));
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

TextFormat run_text_format(const RunProperties* run, const TextFormat& default_format, std::uint32_t text_format_word,
                           std::uint32_t background_word, const LayoutStyle& style, float ppp) {
    if (!run) return default_format;
    return text_format(*run, text_format_word, background_word, 0, style, ppp).format;
}

LineJob build_lines(const BlockContext& block, SliceRange range, std::uint8_t first_slice, std::uint8_t unwrapped,
                    const LayoutStyle& style, float width, float ppp) {
    LineJob out;
    if (!block.paragraph) return out;
    const auto& para = *block.paragraph;
    const auto& props = para.properties;
    const auto& items = para.items;
    const std::uint32_t scale = style.scale_word();
    if (!(ppp > 0) || !std::isfinite(ppp)) ppp = 1.0f;

    LayoutJob& job = out.main;
    job.wrap_width = unwrapped ? 32000.0f : width;
    job.first_row_min_height = 0;
    job.break_on_newline = true;
    job.halign = platform::text::Align::Min;
    job.justify = props.alignment == 3;
    job.round_to_pixels = true;
    out.alignment = props.alignment <= 2 ? props.alignment : 0;
    LayoutJob overlay = job;
    bool needs_overlay = false;

    float leading = 0;
    if (first_slice && props.first_line_indent != 0) {
        const std::int32_t i = props.first_line_indent;
        const float v = size_step_px(static_cast<std::uint32_t>(i < 0 ? -i : i), scale);
        leading = i < 0 ? -v : v;
    }

    std::uint32_t bg_word = 0;
    if (word_has_colour(props.background) && colour_of_word(props.background) != style.page_fill) {
        bg_word = props.background;
    } else {
        for (auto it = block.spans.rbegin(); it != block.spans.rend(); ++it) {
            const std::uint32_t w = it->properties.background;
            if (word_has_colour(w) && colour_of_word(w) != style.page_fill) {
                bg_word = w;
                break;
            }
        }
    }
    const RunProperties zero{};
    const TextFormat default_format = text_format(zero, props.text_format, bg_word, 0, style, ppp).format;
    auto break_format = [&](std::size_t n) {
        return run_text_format(n < para.break_properties.size() ? &para.break_properties[n] : nullptr, default_format,
                               props.text_format, bg_word, style, ppp);
    };

    auto append = [&](std::string_view text, const TextFormat& format, bool bold_overlay) {
        job.append(text, leading, format);
        TextFormat o = format;
        if (!bold_overlay) o.color = Color32::transparent();
        o.background = Color32::transparent();
        o.underline = {};
        o.strikethrough = {};
        overlay.append(text, leading, std::move(o));
        leading = 0;
    };

    const auto count = static_cast<std::uint32_t>(items.size());
    std::size_t n = 0;
    for (std::uint32_t i = 0; i < std::min(range.start_item, count); ++i)
        n += std::holds_alternative<LineBreak>(items[i]);

    LineState line;
    bool first_run = true;
    const RunProperties* previous_props = nullptr;
    const std::uint32_t last_item = count == 0 ? 0 : std::min(range.end_item, count - 1);
    for (std::uint32_t i = range.start_item; i < count && i <= last_item; ++i) {
        const bool inside = i < range.end_item;
        const auto& item = items[i];
        if (std::holds_alternative<LineBreak>(item)) {
            const bool dropped = range.end_byte == 0 && i + 1 == range.end_item && range.end_item < count;
            if (inside && !dropped) append("\n", break_format(n), false);
            ++n;
            line = LineState{};
            continue;
        }
        if (const auto* image = std::get_if<ImageItem>(&item)) {
            if (!inside) continue;
            InlineImage im;
            std::array<float, 4> e{};
            for (std::size_t k = 0; k < 4; ++k) {
                const auto& edge = image->borders[k];
                e[k] = edge.width != 0 && edge.style != 0 ? size_step_px(edge.width, scale) : 0.0f;
                im.borders[k] = edge.width != 0 && edge.style != 0x90 ? size_step_px(edge.width, scale) : 0.0f;
                Color32 c = style.text;
                if (!style.dark) {
                    if ((edge.colour & 1) != 0)
                        c = colour_of_word(edge.colour);
                    else if (word_has_colour(image->colour))
                        c = colour_of_word(image->colour);
                }
                im.border_colours[k] = c;
            }
            const bool sized = image->width != 0 && image->height != 0;
            im.image_width = sized ? image->width : 16.0f;
            im.image_height = sized ? image->height : 16.0f;
            im.box_width = im.image_width + e[1] + e[3];
            im.box_height = im.image_height + e[0] + e[2];
            if (line.has_run) {
                im.below = line.below;
            } else {
                for (std::uint32_t j = i + 1; j < count; ++j) {
                    if (std::holds_alternative<LineBreak>(items[j])) break;
                    if (const auto* next = std::get_if<TextRun>(&items[j])) {
                        const auto& r = next->properties;
                        const auto m = device_metrics(family_slot(r.family), r.bold != 0,
                                                      (r.italic & 1) != 0 || (r.second_italic & 1) != 0,
                                                      text_size_px(r.size, scale), ppp);
                        const std::int64_t g = m.gap;
                        im.below = static_cast<float>(m.height - m.ascent + g + (g + 1) / 2) / ppp;
                        break;
                    }
                }
            }
            im.image = image->image;
            const std::string_view carrier = style.image_carrier == U' ' ? " " : "\u2003";
            TextFormat f;
            f.family = std::string(FACE_FAMILY_NAMES[face_slot(2, false, false)]);
            f.size = std::max(1.0f, im.box_width / std::max(style.carrier_ratio, 0.05f));
            if (!std::isfinite(f.size)) f.size = 1.0f;
            f.line_height = im.box_height + im.below;
            f.color = Color32::transparent();
            f.background = Color32::transparent();
            f.valign = platform::text::Align::Max;
            im.carrier_offset = job.text.size();
            out.sections.push_back({job.text.size(), job.text.size() + carrier.size(), im.box_height, im.below, 0, 0});
            out.images.push_back(im);
            append(carrier, f, false);
            continue;
        }
        const auto& run = std::get<TextRun>(item);
        const std::string_view text = run.text;
        std::uint64_t from = i == range.start_item ? std::min<std::uint64_t>(range.start_byte, text.size()) : 0;
        std::uint64_t to = i == range.end_item ? std::min<std::uint64_t>(range.end_byte, text.size()) : text.size();
        if (i == range.end_item && range.end_byte == 0) to = 0;
        if (to <= from) continue;
        const std::string_view piece = text.substr(from, to - from);
        const auto& r = run.properties;

        OffsetUnit kind = style.offset_unit;
        std::uint8_t unit_width = kind == OffsetUnit::Multibyte ? style.multibyte : 0;
        if (kind == OffsetUnit::PerRun) {
            const std::uint64_t span = run.end > run.start ? run.end - run.start : 0;
            kind = span == text.size()           ? OffsetUnit::Bytes
                   : span == 2 * utf16_len(text) ? OffsetUnit::Utf16
                                                 : OffsetUnit::Chars;
        } else if (kind > OffsetUnit::Multibyte) {
            kind = OffsetUnit::Bytes;
        }
        if (!first_run && previous_props && !(r == *previous_props)) out.style_changes.push_back(job.text.size());
        first_run = false;
        previous_props = &r;

        // Run table.
        const std::uint16_t link_flag = run.link ? 1 : 0;
        const std::uint16_t link_index = run.link.value_or(0);
        const std::uint32_t W = run.start, E = run.end;
        const std::uint64_t job_base = job.text.size();
        const auto& fixes = para.offset_fixes;
        auto fix_begin = std::partition_point(fixes.begin(), fixes.end(),
                                              [&](const read::mbcs::OffsetFix& f) { return f.offset < W; });
        const bool has_fixes = fix_begin != fixes.end() && fix_begin->offset < E;
        if (!has_fixes) {
            std::uint32_t start = W;
            if (is_char_boundary(text, from))
                start = sat_add(W, text_offset_len(kind, unit_width, text.substr(0, from)));
            out.runs.push_back(
                {job_base, job_base + piece.size(), std::min(E, start), E, kind, unit_width, link_flag, link_index});
        } else {
            std::uint32_t cur = W;
            bool prev_fix = true;
            const std::size_t first_span = out.runs.size();
            for (std::size_t b = 0; b < to;) {
                const std::size_t at = b;
                const char32_t c = next_char(text, b);
                auto f = std::lower_bound(fix_begin, fixes.end(), cur,
                                          [](const read::mbcs::OffsetFix& x, std::uint32_t v) { return x.offset < v; });
                const bool is_fix = f != fixes.end() && f->offset == cur && cur < E;
                const std::uint32_t units = is_fix ? f->stored_length : char_units(kind, unit_width, c, b - at);
                if (at >= from) {
                    const std::uint64_t jo = job_base + (at - from);
                    const std::uint64_t je = job_base + (std::min<std::uint64_t>(b, to) - from);
                    if (!prev_fix && !is_fix && out.runs.size() > first_span) {
                        out.runs.back().job_end = je;
                    } else {
                        if (out.runs.size() > first_span) out.runs.back().doc_end = std::min(cur, E);
                        out.runs.push_back({jo, je, std::min(E, cur), E, is_fix ? OffsetUnit::Fixed : kind,
                                            is_fix ? f->stored_length : unit_width, link_flag, link_index});
                    }
                    prev_fix = is_fix;
                }
                cur = sat_add(cur, units);
            }
        }

        RunFormat rf = text_format(r, props.text_format, bg_word, link_flag, style, ppp);
        TextFormat& format = rf.format;
        if (word_has_colour(r.background_colour) && word_has_colour(props.background) &&
            (r.background_colour & 0xFFFFFF01u) == (props.background & 0xFFFFFF01u))
            format.background = Color32::transparent();

        const std::uint8_t slot = family_slot(r.family);
        const bool bold = r.bold != 0;
        const bool italic = (r.italic & 1) != 0 || (r.second_italic & 1) != 0;
        const LineMetrics m = device_metrics(slot, bold, italic, format.size, ppp);
        const std::int64_t H = m.height, A = m.ascent, G = m.gap;
        const std::int64_t D = H - A, half = G / 2, upper = (G + 1) / 2, N = H + 2 * G;
        const std::int64_t L = std::llround(rf.line_height * ppp);
        SectionMetrics sm{job.text.size(), job.text.size() + piece.size(), 0, 0, 0, 0};
        std::int64_t above = 0, below = 0, shift = 0;
        const std::int64_t below_plain = D + G + upper;
        if (r.superscript != 0 || r.subscript != 0) {
            const std::int64_t base = line.has_run && line.raised != 0 ? line.raised : 6 * A / 5;
            const std::int64_t s = line.has_run && line.ascent != 0 ? line.ascent : 6 * A / 5;
            if (r.superscript != 0) {
                const std::int64_t raise = base / 2;
                format.line_height = static_cast<float>(N + raise) / ppp;
                above = A + half + raise;
                below = below_plain;
                shift = -(s / 2);
                line.raised = A + raise;
            } else {
                const std::int64_t extra = base / 3;
                format.line_height = static_cast<float>(N + extra) / ppp;
                above = A + half;
                below = below_plain + extra;
                shift = s / 3;
                line.raised = A;
            }
            sm.shifted = 1;
        } else {
            above = A + half;
            below = below_plain + std::max<std::int64_t>(0, L - N);
            line.raised = A;
        }
        sm.above = static_cast<float>(above) / ppp;
        sm.below = static_cast<float>(below) / ppp;
        sm.shift = static_cast<float>(shift) / ppp;
        line.has_run = true;
        line.ascent = A;
        line.below = static_cast<float>(below_plain) / ppp;
        out.sections.push_back(sm);

        const bool synthetic = bold && !style.fonts.found[face_slot(slot, true, italic)];
        needs_overlay = needs_overlay || synthetic;
        append(piece, format, synthetic);
    }

    if (first_slice && job.text.empty() && para.start < para.end) {
        const TextFormat f =
            para.break_properties.empty() ? default_format : break_format(para.break_properties.size() - 1);
        job.append(" ", 0, f);
    }
    if (!out.images.empty()) {
        job.justify = false;
        overlay.justify = false;
    }
    out.line_spacing = size_step_px(props.line_spacing, scale);
    if (needs_overlay) out.overlay = std::move(overlay);
    return out;
}

// ---------------------------------------------------------------------------
// Fix-ups.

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

GalleyPtr align_rows(GalleyPtr galley, std::uint8_t alignment, std::span<const std::pair<std::uint64_t, float>> extra,
                     float width) {
    if (!galley || !std::isfinite(width) || alignment == 0) return galley;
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
            const float v = alignment == 1 ? (width - t) / 2 : width - t;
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
