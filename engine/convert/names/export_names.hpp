// The exported-name records (kind 0x0F of section 16): the pages of the name
// table with how many of their anchors each record holds, and the anchors
// with their text offsets, cut into name chunks of at most 4096 bytes and at
// most eight chunks per record. A reader finds a page by the name hash of its
// key: every record and chunk carries the hash bounds of what it holds.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/convert/names/name_records.hpp"
#include "engine/error.hpp"

namespace folivex::convert::names::export_names {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t MAX_CHUNK = 4096;
inline constexpr std::size_t MAX_CHUNKS_PER_RECORD = 8;

// One name record before compression: its header and its chunk lists (page
// chunks, then anchor chunks).
struct NameRecordChunks {
    Bytes header;
    std::vector<std::vector<Bytes>> lists;
};

// The records' chunks in record order, or a refusal (a page without anchor,
// an anchor range past the anchors, a chunk over 4096 bytes).
engine::EngineResult<std::vector<NameRecordChunks>> plan_export_names(const names::ExportTable& table);

// The framed 0x0F records; a record over 65534 bytes is refused.
engine::EngineResult<std::vector<Bytes>> write_export_names(const names::ExportTable& table);

}  // namespace folivex::convert::names::export_names
