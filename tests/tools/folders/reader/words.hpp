// The words include a part above them (the settings).
#include "reader/settings/config.hpp"

namespace folivex::reader::words {
}
