// Scrolling and measuring: scroll requests turned into a target y, and the
// slices measured in the background with the scroll anchor kept in place.
#include <algorithm>
#include <cmath>

#include "reader/view/measure.hpp"
#include "reader/layout/queries.hpp"
#include "reader/view/frame.hpp"
#include "reader/view/view.hpp"

namespace folivex::reader::view {

namespace {

// Measures slices from `from` downward until `need` pixels are covered.
void measure_down(MeasureContext& m, SliceGeometry& g, std::size_t from, float need, bool deadline) {
    float sum = 0;
    for (std::size_t i = from; i < g.heights.size() && sum < need; ++i) {
        if (deadline && !g.measured[i] && Clock::now() >= m.deadline) break;
        sum += slice_height(m, g, static_cast<std::uint32_t>(i)).height;
    }
}

}  // namespace

std::size_t slice_at(const SliceGeometry& g, float y) {
    if (g.heights.empty()) return 0;
    const auto it = std::upper_bound(g.offsets.begin(), g.offsets.end() - 1, std::max(y, 0.0f));
    const std::size_t i = it == g.offsets.begin() ? 0 : static_cast<std::size_t>(it - g.offsets.begin() - 1);
    return std::min(i, g.heights.size() - 1);
}

namespace {

// A y target: the slices above it and one viewport below are measured
// within the deadline; a cut short measure asks again next frame (up to
// three times) and keeps no saved position.
float y_target(const ScrollRequest& request, float y, MeasureContext& m, LaidOutPage& page, SliceGeometry& g,
               float viewport, bool& keep) {
    float sum = 0;
    bool cut = false;
    for (std::size_t i = 0; i < page.slices.size() && sum < y + viewport; ++i) {
        if (!g.measured[i] && Clock::now() >= m.deadline) {
            cut = true;
            break;
        }
        sum += slice_height(m, g, static_cast<std::uint32_t>(i)).height;
    }
    if (cut) {
        slice_offsets(g);
        measure_down(m, g, slice_at(g, y), viewport, false);
        slice_offsets(g);
        if (page.view.request_repeats < 3) {
            ++page.view.request_repeats;
            page.view.scroll_request = request;
            keep = false;
        }
    }
    return y;
}

// The top of the line above the one at line_y in a slice's box, or one
// line's height up when that line is the slice's first.
float line_above(const LayoutBox& box, float line_y) {
    float above = -1;
    float height = 0;
    for (const auto& line : layout::box_lines(box)) {
        if (line.top >= line_y - 0.5f) {
            if (height == 0) height = line.bottom - line.top;
            break;
        }
        above = line.top;
    }
    return above >= 0 ? above : line_y - height;
}

// A text offset's target: the top of its line (or of the line above, for
// context), with a viewport's worth measured below it and the slices above
// measured until the page can scroll that far.
float offset_target(std::uint32_t o, bool context, MeasureContext& m, LaidOutPage& page, SliceGeometry& g,
                    float viewport) {
    const auto& slices = page.slices;
    if (o <= page.page.start || slices.empty()) return 0;
    std::size_t target = 0;
    for (std::size_t i = 0; i < slices.size(); ++i)
        if (const auto s = slice_start_offset(page.page, slices[i]); s && *s <= o) target = i;
    const auto box = slice_layout(m, static_cast<std::uint32_t>(target));
    slice_height(m, g, static_cast<std::uint32_t>(target));
    float line_y = 0;
    if (const auto top = layout::line_top_at_position(*box, o)) {
        line_y = *top;
    } else {
        for (const auto& line : layout::box_lines(*box))
            if (line.offset && *line.offset <= o) line_y = line.top;
    }
    const float first_line = slices[target].kind == PageSlice::Kind::Table ? 0.5f : box->galley_pos.y + 0.5f;
    if (target == 0 && line_y <= first_line) return 0;
    if (context) line_y = line_above(*box, line_y);
    measure_down(m, g, target, viewport + line_y, false);
    slice_offsets(g);
    const float covered = g.offsets.back() - g.offsets[target];
    float shortfall = viewport + line_y - covered;
    for (std::size_t i = target; i-- > 0 && shortfall > 0;)
        shortfall -= slice_height(m, g, static_cast<std::uint32_t>(i)).height;
    slice_offsets(g);
    return std::max(g.offsets[target] + line_y, 0.0f);
}

// A fraction's target: the end measures the last viewport; a fraction of a
// page measured whole is exact, else it goes to the text offset at that
// fraction of the page's text.
float fraction_target(float f, MeasureContext& m, LaidOutPage& page, SliceGeometry& g, float viewport) {
    if (f >= 1) {
        float sum = 0;
        for (std::size_t i = page.slices.size(); i-- > 0 && sum < viewport;)
            sum += slice_height(m, g, static_cast<std::uint32_t>(i)).height;
        slice_offsets(g);
        return std::max(0.0f, g.offsets.back() - viewport);
    }
    if (g.unmeasured == 0) return f * std::max(0.0f, g.offsets.back() - viewport);
    const double span = static_cast<double>(page.page.end) - page.page.start;
    const double o =
        std::min<double>(page.page.start + std::max(0.0, std::floor(std::max(0.0f, f) * span)), page.page.end);
    return offset_target(static_cast<std::uint32_t>(o), false, m, page, g, viewport);
}

}  // namespace

float apply_request(const ScrollRequest& request, MeasureContext& m, LaidOutPage& page, SliceGeometry& g,
                    float viewport, bool& keep) {
    keep = true;
    if (const auto* to_y = std::get_if<ScrollRequest::ToY>(&request.value))
        return y_target(request, to_y->y, m, page, g, viewport, keep);
    if (const auto* to = std::get_if<ScrollRequest::ToOffset>(&request.value))
        return offset_target(to->offset, to->context, m, page, g, viewport);
    return fraction_target(std::get<ScrollRequest::ToFraction>(request.value).f, m, page, g, viewport);
}

void background_measure(MeasureContext& m, LaidOutPage& page, SliceGeometry& g) {
    const float anchor_y = page.view.scroll_offset + page.view.scroll_adjust;
    const std::size_t anchor = slice_at(g, anchor_y);
    float sum = 0;
    bool first = true;
    for (std::size_t i = 0; i < g.heights.size(); ++i) {
        if (g.measured[i]) continue;
        if (!first && Clock::now() >= m.deadline) break;
        first = false;
        const auto r = slice_height(m, g, static_cast<std::uint32_t>(i));
        if (i < anchor || (i == anchor && anchor_y > g.offsets[i])) sum += r.change;
    }
    slice_offsets(g);
    page.view.scroll_adjust += sum;
}

}  // namespace folivex::reader::view
