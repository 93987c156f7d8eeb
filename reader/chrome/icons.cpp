// Icon path parsing (M, L, H, V, C, A, Z and their relative forms) and
// stroking. Curves become 12 segments and arcs 15° pieces.
#include "reader/chrome/icons.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <numbers>
#include <string>

#include "platform/base/ascii.hpp"

namespace folivex::reader::chrome {

namespace {

// Draws line icons from path strings laid out in a box 24 units wide. paint_icon gets an icon's
// strings from icon_paths, has parse_path flatten each into subpaths of straight segments, then
// scales and strokes the points. parse_path goes through a string once, reading numbers with
// scan_number and passing the geometry to a Parser that holds the pen position and the subpaths.
// The strings are parsed again at each paint, as no result is kept.
constexpr std::array<std::string_view, 22> PATHS = {
    // Sprout
    "M12 21c0-5 0-8 0-11",
    "M12 10c-3.5 0-6-2.2-6-6 3.6 0 6 2.4 6 6Z",
    "M12 10c3.5 0 6-2.2 6-6-3.6 0-6 2.4-6 6Z",
    "M12 15c-2.6 0-4.5-1.6-4.5-4.2 2.6 0 4.5 1.6 4.5 4.2Z",
    // Folder
    "M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2Z",
    // ArrowLeft, ArrowRight
    "M19 12H5",
    "m12 19-7-7 7-7",
    "M5 12h14",
    "m12 5 7 7-7 7",
    // Home
    "M3 10.5 12 3l9 7.5",
    "M5 9.5V20h14V9.5",
    "M10 20v-6h4v6",
    // ChevronLeft, ChevronRight, ChevronDown
    "m15 18-6-6 6-6",
    "m9 18 6-6-6-6",
    "m6 9 6 6 6-6",
    // Search
    "M4 11a7 7 0 1 0 14 0a7 7 0 1 0-14 0Z",
    "m20 20-3.5-3.5",
    // Moon
    "M21 12.8A9 9 0 1 1 11.2 3a7 7 0 0 0 9.8 9.8Z",
    // Fullscreen
    "M4 9V4h5",
    "M20 9V4h-5",
    "M4 15v5h5",
    "M20 15v5h-5",
};
// Start and length of each icon's strings in PATHS.
constexpr std::array<std::pair<std::uint8_t, std::uint8_t>, ICON_COUNT> RANGES = {{
    {0, 4},
    {4, 1},
    {5, 2},
    {7, 2},
    {9, 3},
    {12, 1},
    {13, 1},
    {14, 1},
    {15, 2},
    {17, 1},
    {18, 4},
}};
// Checks only that the last range ends at the last string. A string inserted in the middle also
// shifts the start of every later range by one, and those must be corrected by hand.
static_assert(RANGES.back().first + RANGES.back().second == 22);

bool is_separator(char c) { return ascii::is_html_space(c) || c == ','; }
using ascii::is_digit;

void skip_separators(std::string_view& s) {
    while (!s.empty() && is_separator(s.front())) s.remove_prefix(1);
}

// Collects the subpaths of one string. cur is the pen position that relative commands start from,
// start the point Z returns to, sub the outline being built, done the finished ones. cubic and arc
// append only the points after the pen position, so sub must already hold that position.
struct Parser {
    Point cur, start;
    Subpath sub;
    std::vector<Subpath> done;

    // A lone point has nothing to stroke and is dropped. sub is reset in either case, which also
    // clears its closed flag.
    void finish() {
        if (sub.points.size() >= 2) done.push_back(std::move(sub));
        sub = {};
    }
    void add(Point p) {
        sub.points.push_back(p);
        cur = p;
    }
    // Evaluates the Bernstein form at t = 1/12 to 12/12. At t = 1 the other weights are 0, so the
    // last point is p3 itself and a curve can end exactly on the subpath's start.
    void cubic(Point p1, Point p2, Point p3) {
        const Point p0 = cur;
        for (int i = 1; i <= 12; ++i) {
            const float t = static_cast<float>(i) / 12.0f, u = 1 - t;
            const float a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
            sub.points.push_back(
                {a * p0.x + b * p1.x + c * p2.x + d * p3.x, a * p0.y + b * p1.y + c * p2.y + d * p3.y});
        }
        cur = p3;
    }
    // Endpoint parameterisation to centre parameterisation, then 15° pieces.
    void arc(double rx, double ry, double rotation, bool large, bool sweep, Point end) {
        // An arc without a radius or without length has no centre to compute and would divide by
        // zero below, so it becomes a plain step to the end point.
        if (rx == 0 || ry == 0 || end == cur) {
            add(end);
            return;
        }
        rx = std::abs(rx), ry = std::abs(ry);
        const double phi = rotation * std::numbers::pi / 180.0;
        const double cs = std::cos(phi), sn = std::sin(phi);
        const double x1 = cur.x, y1 = cur.y, x2 = end.x, y2 = end.y;
        const double dx = (x1 - x2) / 2, dy = (y1 - y2) / 2;
        const double xp = cs * dx + sn * dy, yp = -sn * dx + cs * dy;
        const double lambda = xp * xp / (rx * rx) + yp * yp / (ry * ry);
        // Radii too small to span the two points are enlarged until they just do. With radius 1
        // and points 4 apart, lambda is 4 and both radii become 2.
        if (lambda > 1) rx *= std::sqrt(lambda), ry *= std::sqrt(lambda);
        const double num = rx * rx * ry * ry - rx * rx * yp * yp - ry * ry * xp * xp;
        const double den = rx * rx * yp * yp + ry * ry * xp * xp;
        // Rounding can push the quotient slightly below 0 for a half circle; the clamp keeps the
        // square root from giving NaN.
        double coef = den > 0 ? std::sqrt(std::max(0.0, num / den)) : 0.0;
        // Two centres fit the same end points and radii; the sign picks the one that agrees with
        // both flags.
        if (large == sweep) coef = -coef;
        const double cxp = coef * rx * yp / ry, cyp = -coef * ry * xp / rx;
        const double cx = cs * cxp - sn * cyp + (x1 + x2) / 2, cy = sn * cxp + cs * cyp + (y1 + y2) / 2;
        auto angle = [](double ux, double uy, double vx, double vy) {
            return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
        };
        const double ux = (xp - cxp) / rx, uy = (yp - cyp) / ry, vx = (-xp - cxp) / rx, vy = (-yp - cyp) / ry;
        const double theta1 = angle(1, 0, ux, uy);
        double delta = angle(ux, uy, vx, vy);
        // atan2 gives the turn between -180° and 180°. A full turn is added or removed when its
        // sign disagrees with the sweep flag, so 90° without sweep becomes -270°.
        if (!sweep && delta > 0) delta -= 2 * std::numbers::pi;
        if (sweep && delta < 0) delta += 2 * std::numbers::pi;
        // A hair of tolerance so that a half circle is exactly 12 pieces.
        const double pieces = std::ceil(std::abs(delta) * 180.0 / std::numbers::pi / 15.0 - 1e-9);
        // A quarter turn gives 6 pieces: 5 computed points and the end. The minimum of 2 keeps at
        // least one point off the chord in a very short arc.
        const int n = std::max(static_cast<int>(pieces), 2);
        for (int i = 1; i < n; ++i) {
            const double t = theta1 + delta * i / n;
            sub.points.push_back({static_cast<float>(cs * rx * std::cos(t) - sn * ry * std::sin(t) + cx),
                                  static_cast<float>(sn * rx * std::cos(t) + cs * ry * std::sin(t) + cy)});
        }
        // The end point is added as given, not computed, so rounding does not carry into later
        // relative commands or the comparison with the start in Z.
        add(end);
    }
};

}  // namespace

// A value outside the enumeration gives an empty span, and paint_icon then draws nothing.
std::span<const std::string_view> icon_paths(Icon icon) {
    const auto i = static_cast<std::size_t>(icon);
    if (i >= ICON_COUNT) return {};
    return std::span(PATHS).subspan(RANGES[i].first, RANGES[i].second);
}

// Takes the longest run of one sign, digits and one point, so tightly packed numbers split by
// themselves: "6-2.2-6" reads as 6, -2.2, -6. Exponents are not recognised. The characters are
// consumed even on failure.
std::optional<float> scan_number(std::string_view& s) {
    skip_separators(s);
    std::size_t n = 0;
    if (n < s.size() && (s[n] == '+' || s[n] == '-')) ++n;
    bool point = false;
    while (n < s.size() && (is_digit(s[n]) || (s[n] == '.' && !point))) {
        point |= s[n] == '.';
        ++n;
    }
    std::string text(s.substr(0, n));
    s.remove_prefix(n);
    // std::from_chars does not accept a leading plus, so it is removed first.
    if (!text.empty() && text.front() == '+') text.erase(0, 1);
    if (text.empty() || text.front() == '+') return std::nullopt;
    float v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return v;
}

// Stops at the first thing it cannot read and returns what was complete up to there. A number in
// place of a letter repeats the last command.
std::vector<Subpath> parse_path(std::string_view s) {
    Parser p;
    char last = 0;
    for (;;) {
        skip_separators(s);
        if (s.empty()) break;
        char cmd;
        const char c = s.front();
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
            cmd = c;
            s.remove_prefix(1);
        } else if ((is_digit(c) || c == '+' || c == '-' || c == '.') && last != 0) {
            cmd = last;
        } else {
            break;
        }
        const bool rel = cmd >= 'a';
        // Fixed before the numbers are read, so all three points of a relative C are measured from
        // where the curve begins.
        const Point base = rel ? p.cur : Point{};
        // Reads n numbers; false stops the whole string.
        float v[7];
        // Arc flags are read as ordinary numbers too, so path strings must separate them from each
        // other and from the coordinates.
        auto read = [&](int n) {
            for (int i = 0; i < n; ++i) {
                auto x = scan_number(s);
                if (!x) return false;
                v[i] = *x;
            }
            return true;
        };
        bool ok = true;
        switch (cmd & ~0x20) {
            case 'M':
                if (!(ok = read(2))) break;
                p.finish();
                p.add({v[0] + base.x, v[1] + base.y});
                p.start = p.cur;
                // Further pairs after a move are lines: "m12 19-7-7 7-7" gives (12,19), (5,12),
                // (12,5). continue skips the assignment of last at the end of the loop, which
                // would undo this.
                last = rel ? 'l' : 'L';
                continue;
            case 'L':
                if (!(ok = read(2))) break;
                p.add({v[0] + base.x, v[1] + base.y});
                break;
            case 'H':
                if (!(ok = read(1))) break;
                p.add({v[0] + base.x, p.cur.y});
                break;
            case 'V':
                if (!(ok = read(1))) break;
                p.add({p.cur.x, v[0] + base.y});
                break;
            case 'C':
                if (!(ok = read(6))) break;
                p.cubic({v[0] + base.x, v[1] + base.y}, {v[2] + base.x, v[3] + base.y}, {v[4] + base.x, v[5] + base.y});
                break;
            case 'A':
                if (!(ok = read(7))) break;
                p.arc(v[0], v[1], v[2], v[3] != 0, v[4] != 0, {v[5] + base.x, v[6] + base.y});
                break;
            case 'Z':
                // The closing stroke joins last and first point itself, so a repeated start is
                // removed: the two 12-point half circles of the Search ring leave 24 points, not
                // 25.
                if (!p.sub.points.empty() && p.sub.points.back() == p.start) p.sub.points.pop_back();
                p.sub.closed = true;
                p.finish();
                p.cur = p.start;
                // Seeds the next subpath, so drawing may go on from the start without a new M. If
                // an M or the end of the string follows, finish drops this single point.
                p.sub.points.push_back(p.start);
                // With last at 0, a number directly after Z ends the parsing, since Z has no
                // coordinates to repeat.
                last = 0;
                continue;
            default:
                ok = false;
        }
        if (!ok) break;
        last = cmd;
    }
    // Keeps an open subpath, which no Z has finished, including one cut short by an error.
    p.finish();
    return p.done;
}

void paint_icon(ImDrawList& painter, ImVec2 min, ImVec2 max, Icon icon, ImU32 colour) {
    // Only the width sets the scale, so the icon is not stretched in a box that is not square. A
    // box 48 wide gives scale 2 and a stroke of 3.6.
    const float scale = (max.x - min.x) / 24.0f;
    const float stroke = 1.8f * scale;
    // Written as a negated comparison so that NaN is turned away along with zero and negative
    // widths.
    if (!(stroke > 0) || (colour & IM_COL32_A_MASK) == 0) return;
    std::vector<ImVec2> pts;
    for (std::string_view path : icon_paths(icon)) {
        for (const Subpath& sub : parse_path(path)) {
            pts.clear();
            for (const Point& q : sub.points) pts.push_back({min.x + q.x * scale, min.y + q.y * scale});
            if (sub.closed) {
                painter.AddPolyline(pts.data(), static_cast<int>(pts.size()), colour, ImDrawFlags_Closed, stroke);
            } else {
                // Discs round the joins and ends of open strokes.
                for (const ImVec2& q : pts) painter.AddCircleFilled(q, stroke / 2, colour);
                painter.AddPolyline(pts.data(), static_cast<int>(pts.size()), colour, ImDrawFlags_None, stroke);
            }
        }
    }
}

}  // namespace folivex::reader::chrome
