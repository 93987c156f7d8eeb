// Measuring one slice of the page shown: its height in a geometry, laid out
// through the page cache when it is still an estimate.
#pragma once

#include <cstdint>

namespace folivex::reader::view {

struct MeasureContext;
struct SliceGeometry;

struct SliceHeight {
    float height = 0;
    float change = 0;  // the measured height minus the estimate it replaced
};

// The height of slice i, measuring it when it is still an estimate.
SliceHeight slice_height(MeasureContext& context, SliceGeometry& geometry, std::uint32_t i);

}  // namespace folivex::reader::view
