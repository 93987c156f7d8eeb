// What the document slot shows: the current page's laid-out entry when it is
// in the page cache, the reading position of a laid-out page or of the
// document, and whether the page shown is still settling. Nothing here
// decodes a page.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>

#include "reader/opening/opening.hpp"

namespace folivex::reader::opening {

// The current page's cache entry when it is there and decodable.
view::LaidOutPage* cached_current_page(const DocumentState& slot);

// The reading position a laid-out page shows: where a pending jump or a
// scroll to its top is heading, else the first text in view.
std::uint32_t position_in(const view::LaidOutPage& page);

// The reading position: (the document's path, the text offset at the top of
// the view); none without pages.
std::optional<std::pair<std::filesystem::path, std::uint32_t>> current_position(const DocumentState& slot);

// Whether the page shown has yet to be drawn, is heading somewhere, or has
// heights still estimated.
bool page_unsettled(const DocumentState& slot);

}  // namespace folivex::reader::opening
