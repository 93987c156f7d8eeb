// The reading area includes navigation, below it.
#include "reader/nav/history.hpp"

namespace folivex::reader::view {
}
