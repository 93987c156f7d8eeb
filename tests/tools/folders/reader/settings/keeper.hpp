// The folder's namespace, and an include down to the words.
#include "reader/settings/config.hpp"
#include "reader/words.hpp"

namespace folivex::reader::settings {
}
