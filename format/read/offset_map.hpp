// How a run's decoded UTF-8 text maps back to document text offsets: the
// units one character counts in an offset unit, and the compact offset map
// that page decoding makes for each run so that layout reads offsets off it
// instead of counting characters.
//
// A run's map is a list of points, one per stretch of characters that do
// not count one unit per byte of their text: from text byte `byte` on,
// `chars` characters of `char_bytes` bytes each count `char_units` units
// each; between stretches every byte counts one unit. A run of ASCII in a
// single-byte charset, or any run counted in bytes, has no point at all and
// its offsets are plain arithmetic. The map counts exactly as the character
// walk does (text_units, with offset fixes counting their stored length).
#pragma once

#include <cstdint>
#include <memory_resource>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "format/charset/mbcs.hpp"

namespace folivex::read::offset_map {

using charset::OffsetFix;
using charset::OffsetUnit;

// Units of one character `c` of `utf8_len` bytes; `width` is the multibyte
// code page (Multibyte) or the byte count (Fixed).
std::uint32_t char_units(OffsetUnit unit, std::uint8_t width, char32_t c, std::size_t utf8_len);
// Units of UTF-8 text, counted character by character, saturated at 0xFFFFFFFF.
std::uint32_t text_units(OffsetUnit unit, std::uint8_t width, std::string_view text);

struct OffsetPoint {
    std::uint32_t byte = 0;   // text byte where the stretch starts
    std::uint32_t units = 0;  // units of the text before it
    std::uint16_t chars = 0;  // characters in the stretch
    std::uint8_t char_bytes = 1;
    std::uint8_t char_units = 1;
    friend bool operator==(const OffsetPoint&, const OffsetPoint&) = default;
};
static_assert(sizeof(OffsetPoint) == 12);

// Appends the points of a run's text counted in `unit` (from document
// offset `start`); a character where one of `fixes` sits (by the offset the
// count has reached) counts the fix's stored length instead. Returns the
// number of points appended (after those `out` already holds, which are
// never merged with them). `out` may lie in a page's arena.
std::size_t append_points(OffsetUnit unit, std::uint8_t width, std::string_view text, std::uint32_t start,
                          std::span<const OffsetFix> fixes, std::pmr::vector<OffsetPoint>& out);

// Units of the text before `byte` (a character boundary), saturated.
std::uint32_t units_at(std::span<const OffsetPoint> points, std::uint64_t byte);

// The byte where a character starts after exactly `units` units; none when
// the count steps over `units` inside a character or `units` lies past
// `text_size` bytes of text. In a stretch of one unit per byte the answer may
// fall inside a character: the caller checks it against the text.
std::optional<std::uint64_t> byte_at(std::span<const OffsetPoint> points, std::uint64_t units, std::uint64_t text_size);

// Reads a map at bytes asked in rising order (mostly) in constant time
// each: it keeps its place between calls and searches only when a byte lies
// behind it.
class Reader {
public:
    explicit Reader(std::span<const OffsetPoint> points) : points_(points) {}
    // Units of the text before `byte` (a character boundary), saturated.
    std::uint32_t units_at(std::uint64_t byte);
    // Units of the character of `char_bytes` bytes starting at the byte
    // last asked.
    std::uint32_t char_units(std::uint32_t char_bytes) const;

private:
    std::span<const OffsetPoint> points_;
    std::size_t next_ = 0;  // the first point past the byte last asked
    bool in_stretch_ = false;
};

// The points of the stretch [from, ...) of a run, as seen from `from` (a
// character boundary): bytes and units counted from there.
void append_points_from(std::span<const OffsetPoint> points, std::uint64_t from, std::uint64_t to,
                        std::vector<OffsetPoint>& out);

}  // namespace folivex::read::offset_map
