// The document's own bookmark record: a name block and a position per name,
// read once into the document's bookmark cache.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "format/read/open_document.hpp"

namespace folivex::read {

struct RawBookmark {
    Bytes name;  // in the document's charset
    std::uint32_t position;
};

// Reads and decodes the record `bookmark_record` names; the initialiser of
// the bookmark cache (use `Document::bookmarks`, which keeps the result).
Result<std::vector<Bookmark>> read_bookmark_record(const Document& document);

// Decodes the names in the charset the header names; the first name that
// cannot be decoded makes the whole result its error.
Result<std::vector<Bookmark>> decode_bookmark_names(const DocumentHeader& header, std::span<const RawBookmark> raw);

}  // namespace folivex::read
