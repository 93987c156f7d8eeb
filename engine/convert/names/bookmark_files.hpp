// Bookmarks from a bookmark file: an HTML page whose links are the
// bookmarks, each a element with an href giving one bookmark named by the
// link's text and aimed at the resolved href. Each bookmark's name goes,
// recoded to the document charset, into the Builder's bookmark text, and its
// target becomes a link record of the bookmark kind.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/convert/converter.hpp"
#include "engine/doc/doc.hpp"
#include "engine/error.hpp"

namespace folivex::convert::names::bookmark_files {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline constexpr std::size_t MAX_NAME = 256;  // characters of a bookmark's name
inline constexpr std::uint32_t BOOKMARK_LINK =
    doc::builder::BOOKMARK_LINK_END;  // the end field of a bookmark's link record

// The bookmark being collected during the walk.
struct PendingBookmark {
    bool has_fragment = false;
    std::uint64_t fragment_start = 0;
    std::uint64_t fragment_length = 0;
    std::array<std::uint8_t, MAX_NAME> text8{};
    std::array<std::uint16_t, MAX_NAME> text16{};  // a name once its first unit is not 0
    Bytes url;
    std::uint64_t text8_high = 0;  // the most characters text8 ever held in this file
    std::uint64_t text_length = 0;
    std::uint64_t url_length = 0;  // the target without its fragment; 0 = no target
};

// Records one bookmark (nothing for one without a name or a target).
engine::EngineResult<void> add_bookmark(const PendingBookmark& bookmark, doc::builder::Builder& builder);

// The bookmarks of a bookmark file's bytes, read from `url` (its file URL,
// which relative hrefs resolve against). charset 0 parses the bytes as
// 8-bit units without a charset switch; any other value parses them as a page.
engine::EngineResult<void> add_bookmarks(doc::builder::Builder& builder, ByteView url, ByteView bytes,
                                         std::uint32_t charset);

// The bookmark file at `path` (ConversionOptions::bookmark_file) read whole
// through the page fetch and its bookmarks added to the converter's Builder;
// a missing file adds nothing and is no error. `charset` is the document
// charset the driver passes.
engine::EngineResult<void> read_bookmark_file(Converter& converter, std::string_view path, std::uint32_t charset);

}  // namespace folivex::convert::names::bookmark_files
