// Charset names: the table of charset names a page may declare, and the
// scan of a MIME Content-Type value for its charset parameter.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "format/vocabulary.hpp"

namespace folivex::text {

// A charset by its IANA MIBenum (0 for none).
using CharsetId = std::uint32_t;

// The charsets the engine compares against, by the format's names.
namespace charset_id {
inline constexpr CharsetId NONE = format::mib(format::Charset::None);
inline constexpr CharsetId US_ASCII = format::mib(format::Charset::UsAscii);
inline constexpr CharsetId ISO_8859_1 = format::mib(format::Charset::Iso8859_1);
inline constexpr CharsetId UTF_8 = format::mib(format::Charset::Utf8);
inline constexpr CharsetId UTF_16BE = format::mib(format::Charset::Utf16Be);
inline constexpr CharsetId UTF_16LE = format::mib(format::Charset::Utf16Le);
inline constexpr CharsetId UTF_16 = format::mib(format::Charset::Utf16);
inline constexpr CharsetId WINDOWS_1252 = format::mib(format::Charset::Windows1252);
// The 16- and 32-bit forms a page may name but never be read in byte by
// byte (IANA numbers; no document is written in them).
inline constexpr CharsetId UCS_2 = 1000;
inline constexpr CharsetId UCS_4 = 1001;
inline constexpr CharsetId UTF_32 = 1017;
inline constexpr CharsetId UTF_32BE = 1018;
inline constexpr CharsetId UTF_32LE = 1019;
}  // namespace charset_id

namespace charset {

struct CharsetAlias {
    std::string_view name;
    CharsetId id;
};

// Ordered by bytes with a-z taken as A-Z.
extern const std::array<CharsetAlias, 710> CHARSET_ALIASES;

// The charset of a name, ASCII letter case ignored.
std::optional<CharsetId> lookup(std::string_view name);

// A token character of HTTP (RFC 7230 tchar).
bool is_token_char(std::uint8_t b);

// A span of the text: [begin, end).
struct Span {
    std::size_t begin = 0;
    std::size_t end = 0;
};

// The quoted string that starts with the double quote at `pos`: up to and
// including the next double quote not escaped by a backslash, or to the end.
Span quoted_string(std::string_view text, std::size_t pos);
// The run of token characters starting at `pos` (empty when there is none).
Span next_token(std::string_view text, std::size_t pos);

// The charset named by the charset parameter of a Content-Type value.
std::optional<CharsetId> content_type_charset(std::string_view value);

}  // namespace charset
}  // namespace folivex::text
