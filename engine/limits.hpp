// The bounds on what one conversion reads, parses and decodes for a page,
// in one place. A page can name any number of style sheets and images and
// nest its tables without end; past each bound the engine leaves the rest out
// with a warning that says what, and the page converts with what it has.
// engine/README.md lists them beside the format's own limits.
#pragma once

#include <cstdint>

namespace folivex::engine {

struct Limits {
    // Style sheets one conversion reads (the built-in sheet aside): their
    // bytes, and the selectors recorded from them. Large manuals' sheets
    // come to a few hundred kilobytes and some thousands of selectors; a
    // page past either bound keeps the sheets and rules read so far.
    std::uint64_t sheet_bytes = std::uint64_t{8} << 20;
    std::uint32_t sheet_selectors = 100'000;

    // Pixels image decoding may allocate in one conversion, each charged
    // before its buffer is made (a pixel costs about three bytes: three
    // 8-bit planes, an alpha plane a third of them). This keeps a page's
    // images within a few hundred megabytes and about two seconds of
    // decoding, whatever their headers claim; an image past it is left out.
    std::uint64_t image_pixels = std::uint64_t{1} << 27;
};

// Tables nest at most this deep in a document (the table records' depth
// levels); a table deeper than that is laid out as its cells' content.
inline constexpr std::uint32_t MAX_TABLE_DEPTH = 256;

}  // namespace folivex::engine
