// A decoded page cut into slices: what the page cache keeps of a page before
// any layout. The loading thread makes it for the start page and the page
// cache on a miss, with the same log line.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "format/read/format_error.hpp"
#include "format/read/page/page.hpp"
#include "reader/layout/style.hpp"

namespace folivex::read {
class Document;
}

namespace folivex::reader::layout {

struct SlicedPage {
    read::page::Page page;
    std::vector<PageSlice> slices;
};

using SlicedResult = std::expected<SlicedPage, read::FormatError>;

// Decodes page `index` (0-based) and slices it; logs "page {}: decoded in …"
// or "page {}: cannot be decoded: {}".
SlicedResult decode_and_slice(const read::Document& document, std::uint32_t index);

}  // namespace folivex::reader::layout
