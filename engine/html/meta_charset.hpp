// The check a meta element gets while a first parse pass may still switch
// charsets.
#pragma once

#include <cstdint>

#include "engine/html/model.hpp"
#include "engine/text/text.hpp"

namespace folivex::html {

// True when the pass under way already gives the characters that decoding
// the page in `id` would: a pass over UTF-8 units for UTF-8; a pass over the
// page's bytes for windows-1252 and its subsets when no byte is one of
// 0x80..0x9F, and for UTF-8 when every byte is ASCII.
bool reads_alike(const HtmlDocument& doc, text::CharsetId id);

// Examines the meta element's attributes and records a declared charset
// (the switch) when they ask for one.
void meta_charset_check(HtmlDocument& doc, std::uint32_t element);

}  // namespace folivex::html
