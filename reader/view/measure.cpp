// The height of a slice: the stored value once measured, else the height of
// its layout, which replaces the estimate and marks the offsets stale.
#include "reader/view/measure.hpp"

#include "reader/view/cache.hpp"

namespace folivex::reader::view {

SliceHeight slice_height(MeasureContext& context, SliceGeometry& geometry, std::uint32_t i) {
    if (i < geometry.measured.size() && geometry.measured[i])
        return {i < geometry.heights.size() ? geometry.heights[i] : 0.0f, 0.0f};
    const float h = slice_layout(context, i)->height;
    float change = 0;
    if (i < geometry.heights.size()) {
        const float old = geometry.heights[i];
        if (h != old) {
            change = h - old;
            geometry.heights[i] = h;
            geometry.offsets_stale = true;
        }
    }
    if (i < geometry.measured.size()) {
        geometry.measured[i] = 1;
        if (geometry.unmeasured > 0) --geometry.unmeasured;
    }
    return {h, change};
}

}  // namespace folivex::reader::view
