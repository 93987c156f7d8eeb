// A module whose stem is a keyword: its namespace ends in an underscore.
#include "reader/words.hpp"

namespace folivex::reader::export_ {
}
