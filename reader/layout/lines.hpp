// Line building: the text of one slice of a paragraph becomes a layout job
// for the text layer, with the side tables every later step needs (run table
// to document offsets, vertical metrics per piece, inline images). Also the
// conversions between galley positions and document offsets, and the fix-ups
// applied to a laid-out galley (first-row refit, shifted rows, line spacing,
// row alignment).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "format/read/offset_map.hpp"
#include "platform/text/galley_layout.hpp"
#include "reader/layout/edges.hpp"
#include "reader/layout/style.hpp"
#include "reader/layout/text_format.hpp"

namespace folivex::reader::layout {

using platform::text::Galley;
using platform::text::LayoutJob;
using GalleyPtr = std::shared_ptr<const Galley>;

using read::offset_map::OffsetPoint;

// One piece of galley text tied to document offsets.
struct RunSpan {
    std::uint64_t job_start = 0, job_end = 0;
    std::uint32_t doc_start = 0;
    std::uint32_t doc_end = 0;  // a cap on the offsets the piece maps to
    OffsetUnit unit_kind = OffsetUnit::Bytes;
    std::uint8_t unit_width = 0;  // fixed width (Fixed) or multibyte code page (Multibyte)
    std::uint16_t link_flag = 0;
    std::uint16_t link_index = 0;
    // With `mapped` set, the units of the piece's text come from its offset
    // map (bytes and units counted from job_start and doc_start; no points:
    // one unit a byte), which counts as unit_kind does; otherwise they are
    // counted character by character. The points of one job share one array.
    std::uint8_t mapped = 0;
    std::uint32_t point_count = 0;
    std::shared_ptr<const OffsetPoint> points = nullptr;

    std::span<const OffsetPoint> offset_points() const { return {points.get(), point_count}; }
    // Equal when they tie the same text to the same offsets: the map is how
    // the offsets are found, not what they are.
    friend bool operator==(const RunSpan& a, const RunSpan& b) {
        return a.job_start == b.job_start && a.job_end == b.job_end && a.doc_start == b.doc_start &&
               a.doc_end == b.doc_end && a.unit_kind == b.unit_kind && a.unit_width == b.unit_width &&
               a.link_flag == b.link_flag && a.link_index == b.link_index;
    }
};

struct SectionMetrics {
    std::uint64_t job_start = 0, job_end = 0;
    float above = 0, below = 0;  // extents around the baseline, points
    float shift = 0;             // glyph displacement, negative upwards
    std::uint8_t shifted = 0;    // a superscript or subscript run
};

struct InlineImage {
    std::array<float, 4> borders{};  // drawn widths, top, right, bottom, left
    std::array<Color32, 4> border_colours{};
    std::uint64_t carrier_offset = 0;  // job byte offset of the carrier character
    float box_width = 0, box_height = 0;
    float image_width = 0, image_height = 0;
    float below = 0;  // room kept under the image below the baseline
    std::uint16_t image = 0;
};

struct LineJob {
    LayoutJob main;
    std::optional<LayoutJob> overlay;  // synthetic bold, only when a run needs it
    std::vector<InlineImage> images;
    std::vector<RunSpan> runs;
    std::vector<std::uint64_t> style_changes;
    std::vector<SectionMetrics> sections;
    float line_spacing = 0;
    read::props::Alignment alignment = read::props::Alignment::Left;  // of the rows: left, centre or right
};

// A stretch of a block's items: from (start_item, start_byte) to (end_item,
// end_byte) exclusive; end_byte 0 stops before end_item.
struct SliceRange {
    std::uint32_t start_item = 0, start_byte = 0;
    std::uint32_t end_item = 0, end_byte = 0;
};

// The size an inline image of w x h is drawn at in a column `available`
// wide: its own, or, when wider (with its side borders), scaled down to fit
// with its proportions kept. A column of no width, or none to fit, leaves
// the size as it is.
std::pair<float, float> fitted_image_size(float w, float h, float side_borders, float available);

LineJob build_lines(const BlockContext& block, SliceRange range, std::uint8_t first_slice, std::uint8_t unwrapped,
                    const LayoutStyle& style, float width, float ppp);

// The format of a run (link word 0), or a copy of the default format without one.
TextFormat run_text_format(const RunProperties* run, const TextFormat& default_format, std::uint32_t text_format_word,
                           std::uint32_t background_word, const LayoutStyle& style, float ppp);

// Units of UTF-8 text in an offset unit, saturated at 0xFFFFFFFF.
std::uint32_t text_offset_len(OffsetUnit kind, std::uint8_t width, std::string_view text);

// Units of the stretch [span.job_start, p) of the galley text `text`, through
// the span's offset map or by counting characters; the byte difference
// (capped) when an end is off a character boundary or p lies past the text.
std::uint32_t span_units(const RunSpan& span, std::string_view text, std::uint64_t p);

// The document offset of character `char_index` of the galley text.
std::optional<std::uint32_t> document_offset_at(std::string_view text, std::span<const RunSpan> runs,
                                                std::size_t char_index);

struct GlyphByte {
    bool matched = false;
    std::uint64_t offset = 0;
    friend bool operator==(const GlyphByte&, const GlyphByte&) = default;
};
// Per row, the job byte offset of each glyph.
std::vector<std::vector<GlyphByte>> glyph_byte_offsets(const Galley& galley);

// Fix-ups, in the order the engine applies them; each returns the galley it
// was given when nothing changes.
GalleyPtr refit_galley(platform::text::TextMeasurer& measurer, GalleyPtr galley);
GalleyPtr rebaseline_shifted_rows(GalleyPtr galley, std::span<const SectionMetrics> sections);
GalleyPtr apply_line_height(GalleyPtr galley, float line_spacing);
// `extra`: (job offset of a newline, width) sorted by offset.
GalleyPtr align_rows(GalleyPtr galley, read::props::Alignment alignment,
                     std::span<const std::pair<std::uint64_t, float>> extra, float width);

}  // namespace folivex::reader::layout
