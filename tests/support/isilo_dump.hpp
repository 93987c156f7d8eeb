// Text dumps of what the reading library finds in an iSilo document, shared
// by fxdump and golden tests.
#pragma once

#include <string>

#include "format/read/format_error.hpp"
#include "format/read/open_document.hpp"

namespace folivex::testsupport {

// One line per exported page and per named anchor, in record order: the page
// name, a tab, the anchor name (empty for the page itself), a tab and the
// text offset; names decoded from the document's charset to UTF-8. `error`
// receives the first error of a record that could not be read (the other
// records are still listed).
std::string dump_names(const read::Document& document, std::optional<read::FormatError>& error);

}  // namespace folivex::testsupport
