// The command line includes navigation, beside it on its floor.
#include "reader/nav/history.hpp"

namespace folivex::reader::launch {
}
