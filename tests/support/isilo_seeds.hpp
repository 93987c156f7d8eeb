// Seed inputs for the fuzz targets of text records, section tables and name
// records: small sound documents and records built by tests/support.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/support/palmdb.hpp"

namespace folivex::testsupport {

using NamedSeeds = std::vector<std::pair<std::string, ByteVec>>;

NamedSeeds text_record_seeds();    // single 04 00 records
NamedSeeds section_table_seeds();  // documents with tables and groups
NamedSeeds name_record_seeds();    // documents with 04 0f / 04 10 records and links

}  // namespace folivex::testsupport
