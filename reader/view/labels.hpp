// Bookmark labels: the text that follows a position on a page, gathered from
// its blocks (tables included) and cleaned into one short line.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "format/read/page/page.hpp"

namespace folivex::reader::view {

// Appends the text of `blocks` from `position` on (each block followed by a
// space, line breaks as spaces); stops once `text` holds more than 384 bytes.
void gather_text(std::span<const read::page::PageBlock> blocks, std::uint32_t position, std::string& text);

// Words joined by single spaces, at most 48 characters, ended with "…" when
// words were left out.
std::string clean_label(std::string_view text);

// gather_text then clean_label; empty when nothing follows the position.
std::string bookmark_label(std::span<const read::page::PageBlock> blocks, std::uint32_t position);

}  // namespace folivex::reader::view
