// Line building, offset conversions and galley fix-ups (in progress).
#include "reader/layout/lines.hpp"

namespace folivex::layout {

LineJob build_lines(const BlockContext&, SliceRange, std::uint8_t, std::uint8_t, const LayoutStyle&, float, float) {
    return {};
}

}  // namespace folivex::layout
