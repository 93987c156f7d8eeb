// The link-name records (kind 0x10 of section 16): for every link into a
// document named by the ExternalDocuments option, which document, which of
// its pages (by exported key) and which anchor it means. A link is stored in
// the text as 0x40000000 + n; n is its leaf's index in these records.
#pragma once

#include <vector>

#include "engine/convert/names/export_names.hpp"
#include "engine/doc/doc.hpp"
#include "engine/error.hpp"

namespace folivex::convert::names::link_names {

using export_names::Bytes;
using export_names::NameRecordChunks;

inline constexpr auto BAD_SPECIFICATION = doc::Status::BAD_EXTERNAL_DOCUMENT;
inline constexpr auto BAD_COUNTS = doc::Status::BAD_EXTERNAL_COUNTS;
inline constexpr std::size_t MAX_NAME = 4096;

// The records' chunks (documents, pages, leaves) in record order; none
// without a state or without links.
engine::EngineResult<std::vector<NameRecordChunks>> plan_link_names(const doc::externals::ExternalDocuments* state);

// The framed 0x10 records; a record of 65535 bytes or more is refused.
engine::EngineResult<std::vector<Bytes>> write_link_names(const doc::externals::ExternalDocuments* state);

}  // namespace folivex::convert::names::link_names
