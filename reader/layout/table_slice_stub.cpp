// Stand-in for table slices until the table layout is built: an empty box.
// The table layout's own module replaces this file.
#include "reader/layout/engine.hpp"

namespace folivex::layout {

LayoutBox layout_table_slice(LayoutContext&, const read::page::PageBlock&, const LayoutStyle&, float, float,
                             std::uint32_t) {
    return {};
}

}  // namespace folivex::layout
