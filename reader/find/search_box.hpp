// The search box's fields, kept by the application and drawn by the tool
// bar: the text typed, the counter the search writes, the two options, and
// the flags by which the box and the commands talk to the frame update.
#pragma once

#include <string>

#include "format/read/text_search.hpp"

namespace folivex::reader::find {

struct SearchBox {
    std::string text;
    std::string counter;
    read::search::SearchOptions options;
    bool focus_request = false;    // "Rechercher…" asks for the keyboard focus
    bool stop_request = false;     // Escape in the field: stop the running search
    bool options_changed = false;  // an option changed in the box's menu
};

}  // namespace folivex::reader::find
