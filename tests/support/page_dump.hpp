// Dumps of decoded pages, shared by fxdump and the golden tests: a readable
// indented text and one JSON object per page.
#pragma once

#include <string>

#include "format/read/page/page.hpp"

namespace folivex::testsupport {

// Blocks with their spans, labels, items (runs with the run properties that
// are set, images with their colour and borders, line breaks), break
// properties and offset fixes; links, special links, anchors, tables with
// their cells, and anomalies; one thing per line.
std::string dump_page(const read::page::Page& page);

// The same as one JSON object (see fxdump's usage text for its keys).
std::string page_json(const read::page::Page& page);

}  // namespace folivex::testsupport
