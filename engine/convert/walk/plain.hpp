// Plain-text pages: one page of the document whose text is the file's text,
// line ends normalised or kept, single line breaks optionally folded into
// spaces, tabs expanded, NUL characters dropped; one block, one style.
#pragma once

#include <cstdint>
#include <span>

#include "engine/convert/converter.hpp"
#include "engine/error.hpp"

namespace folivex::convert::walk::plain {

// Units staged before each encoding into the document charset.
inline constexpr std::size_t STAGING_UNITS = 511;

// Opens the page on the Builder, titles it from its file name (unless a
// charset was given) and writes its text. charset: 0 for none, or the
// page's MIBenum (106 UTF-8). A byte-order mark (UTF-8, UTF-16 LE or BE)
// decides the charset whatever was given, and is not kept as a character. A
// text of no charset is read in the charset `text::text_charset` finds (UTF-8,
// also with a few stray bytes, or the detector's guess), else as its bytes
// (windows-1252); a choice made on a guess or around stray bytes adds a
// report text of level "note" to the warnings, for the log.
engine::EngineResult<void> convert_plain_page(Converter& converter, std::span<const std::uint8_t> bytes,
                                              const QueuedPage& page, std::uint32_t charset);

// A page given no charset taken as text (a source of unknown kind): read
// as convert_plain_page reads it given UTF-8 when its bytes are UTF-8 that
// is not all ASCII, else given none; the bytes are looked at once for both.
engine::EngineResult<void> convert_undeclared_page(Converter& converter, std::span<const std::uint8_t> bytes,
                                                   const QueuedPage& page);

// Appends the text inside one block and one style: 8-bit text (bytes taken as
// Latin-1, or as they are for a windows-1252 document) or 16-bit units.
engine::EngineResult<void> convert_text(Converter& converter, std::span<const std::uint8_t> text);
engine::EngineResult<void> convert_text(Converter& converter, std::span<const std::uint16_t> text);

// The title a page gets from its URL: the file name, its extension cut when
// it is at most four bytes, at most 32 bytes; empty for none.
std::span<const std::uint8_t> title_from_url(std::span<const std::uint8_t> url);

}  // namespace folivex::convert::walk::plain
