// The bookmark record: the Builder's bookmarks, named text offsets, as the
// unframed record that takes the place of the document's last closing
// record; and the name text encoder the name-record writers use.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/doc/builder/builder.hpp"
#include "engine/error.hpp"

namespace folivex::doc {

// At most this many bookmarks are kept, each name cut to this many bytes.
inline constexpr std::size_t BOOKMARK_LIMIT = 1024;
inline constexpr std::size_t BOOKMARK_NAME_LIMIT = 31;

// The bookmark record; none without bookmarks. A name outside the bookmark
// name stream is engine::Status::OUT_OF_RANGE.
engine::EngineResult<std::optional<std::vector<std::uint8_t>>> write_bookmark_record(const builder::Builder& b);

// A name from UTF-8 into the document's name encoding (mode 0 Latin-1, 1
// windows-1252, else UTF-8 unchanged): the one name encoder of the writer.
std::vector<std::uint8_t> encode_name_text(std::uint8_t mode, std::span<const std::uint8_t> utf8);

}  // namespace folivex::doc
