// The name table of an exported document: one key per converted page (its
// path relative to the first source page) with the page's anchors and their
// text offsets, ordered for lookup by name hash. Built from the Builder after
// the assembly; the exported-name records are written from it.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/doc/doc.hpp"
#include "engine/error.hpp"

namespace folivex::convert::names {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t MAX_KEY = 1024;  // a longer key leaves its page out

struct ExportedPage {
    Bytes key;  // in the letter case of the page's URL
    std::uint32_t first_anchor = 0;
    std::uint32_t anchor_count = 0;
    std::uint16_t hash = 0;  // of the key with A-Z folded to a-z
};

struct ExportedAnchor {
    Bytes name;  // empty for the page start
    std::uint32_t text_offset = 0;
    std::uint16_t hash = 0;  // of the name exactly as stored
};

struct ExportTable {
    std::vector<ExportedPage> pages;      // by hash, then folded key
    std::vector<ExportedAnchor> anchors;  // each page's range sorted by hash, then name
};

// The key of a page: its path relative to the base URL when both have the
// same scheme and host (query kept, fragment dropped), else the whole URL.
engine::EngineResult<Bytes> page_key(std::span<const std::uint8_t> base_url, std::span<const std::uint8_t> page_url);

// Reads the Builder; changes nothing in it.
engine::EngineResult<ExportTable> write_name_table(const doc::builder::Builder& builder);

}  // namespace folivex::convert::names
