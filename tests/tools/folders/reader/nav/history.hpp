// Navigation includes the reading area, above it, and names a module of
// another folder.
#include "reader/view/view.hpp"

namespace folivex::reader::nav::view {
}
