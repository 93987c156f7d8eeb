// UTF-8 checks and the lossy conversion of outside bytes (arguments, paths,
// file contents) to text: each invalid sequence becomes one U+FFFD, taking
// the longest prefix of a valid sequence, as the Unicode standard recommends.
#pragma once

#include <string>
#include <string_view>

namespace folivex::utf8 {

bool is_valid(std::string_view bytes);

// The bytes as UTF-8 text, each maximal invalid subpart replaced by U+FFFD.
std::string lossy(std::string_view bytes);

// Appends the UTF-8 encoding of a Unicode scalar value.
void append(std::string& out, char32_t c);

}  // namespace folivex::utf8
