// UTF-8 checks and the lossy conversion of outside bytes (arguments, paths,
// file contents) to text: each invalid sequence becomes one U+FFFD, taking
// the longest prefix of a valid sequence, as the Unicode standard recommends.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace folivex::utf8 {

bool is_valid(std::string_view bytes);

// The bytes as UTF-8 text, each maximal invalid subpart replaced by U+FFFD.
std::string lossy(std::string_view bytes);

// Decodes one character at `i` (which must be below s.size()) and advances
// past it; a malformed byte reads as U+FFFD and is consumed alone. The text
// layer and the page layout both count characters this way, so their byte
// offsets agree.
char32_t next_char(std::string_view s, std::size_t& i);

// Appends the UTF-8 encoding of a Unicode scalar value.
void append(std::string& out, char32_t c);

}  // namespace folivex::utf8
