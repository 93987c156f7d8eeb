// The reader's built-in vector icons: short path strings on a 24 × 24 grid
// (SVG path-data syntax, a subset), parsed on every draw and stroked with
// the GUI painter. No image files.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace folivex::reader::icons {

enum class Icon : std::uint8_t {
    Sprout = 0,
    Folder = 1,
    ArrowLeft = 2,
    ArrowRight = 3,
    Home = 4,
    ChevronLeft = 5,
    ChevronRight = 6,
    ChevronDown = 7,
    Search = 8,
    Moon = 9,
    Fullscreen = 10,
};
inline constexpr std::size_t ICON_COUNT = 11;

struct Point {
    float x = 0, y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Subpath {
    std::vector<Point> points;
    bool closed = false;
};

// The path strings of an icon, in drawing order (none for a number
// outside the table).
std::span<const std::string_view> icon_paths(Icon icon);

// Reads the next number of path data: separators skipped, an optional sign,
// digits with at most one decimal point, no exponent. The cursor moves past
// whatever was taken, even when nothing could be converted.
std::optional<float> scan_number(std::string_view& cursor);

// The finished subpaths of one path string, in grid units.
std::vector<Subpath> parse_path(std::string_view path);

// Draws the icon into the square whose top left is `min`; the scale is the
// width ÷ 24 (`max.y` is not used). Strokes 1.8 grid units wide.
void paint_icon(ImDrawList& painter, ImVec2 min, ImVec2 max, Icon icon, ImU32 colour);

}  // namespace folivex::reader::icons
