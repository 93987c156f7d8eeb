// Box queries (in progress).
#include "reader/layout/queries.hpp"

namespace folivex::layout {}  // namespace folivex::layout
