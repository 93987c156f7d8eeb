// Name records of section 16 as written: the name text encoder, counted names
// and name chunks, 0x0F and 0x10 records with their chunk lists compressed
// like text blocks, the name index of links into other documents, and the
// writer's own exported-name chunks.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace folivex::write::names {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Text charset codes of a document's names.
inline constexpr std::uint8_t NAMES_LATIN1 = 0;
inline constexpr std::uint8_t NAMES_WINDOWS_1252 = 1;
inline constexpr std::uint8_t NAMES_UTF8 = 2;

// A name from UTF-8 into the names' charset: code 0 one byte per character
// below U+0100, code 1 the windows-1252 byte; '?' for a character without
// one and for each maximal invalid UTF-8 subpart. Other codes copy the bytes.
Bytes encode_name(std::uint8_t code, ByteView utf8);

}  // namespace folivex::write::names
