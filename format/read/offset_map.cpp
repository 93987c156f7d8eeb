// Offset units of characters and the offset maps of runs.
#include "format/read/offset_map.hpp"

#include <algorithm>

#include "platform/base/utf8.hpp"

namespace folivex::read::offset_map {

namespace {

constexpr std::uint32_t MAX_U32 = 0xFFFFFFFFu;

std::uint32_t capped(std::uint64_t v) { return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, MAX_U32)); }

// The first text byte after the stretch: 3 characters of 2 bytes from byte 10 end at 16. This and
// end_units work in 64 bits because the product added to a large start can pass 32.
std::uint64_t end_byte(const OffsetPoint& p) { return std::uint64_t{p.byte} + std::uint64_t{p.chars} * p.char_bytes; }
std::uint64_t end_units(const OffsetPoint& p) { return std::uint64_t{p.units} + std::uint64_t{p.chars} * p.char_units; }

}  // namespace

std::uint32_t char_units(OffsetUnit unit, std::uint8_t width, char32_t c, std::size_t utf8_len) {
    switch (unit) {
        case OffsetUnit::Bytes:
            return static_cast<std::uint32_t>(utf8_len);
        case OffsetUnit::Chars:
            return 1;
        case OffsetUnit::Utf16:
            // Counted in bytes, not code units: a character above U+FFFF takes a surrogate pair,
            // so U+1F600 counts 4 and "A" counts 2.
            return c > 0xFFFF ? 4 : 2;
        case OffsetUnit::Multibyte: {
            // Only the five multibyte code pages exist; any other index counts 1.
            if (width > 4) return 1;
            const auto enc = charset::encode_multibyte_char(width, static_cast<std::uint32_t>(c));
            // A character the code page can't encode counts 1, so it still moves the offset on.
            return enc && enc->length > 0 ? enc->length : 1;
        }
        case OffsetUnit::Fixed:
            return width;
        default:
            return static_cast<std::uint32_t>(utf8_len);
    }
}

std::uint32_t text_units(OffsetUnit unit, std::uint8_t width, std::string_view text) {
    if (unit == OffsetUnit::Bytes) return capped(text.size());
    std::uint64_t n = 0;
    // Stops once the count reaches the cap, as further characters couldn't change the saturated
    // answer.
    for (std::size_t i = 0; i < text.size() && n < MAX_U32;) {
        const std::size_t at = i;
        const char32_t c = utf8::next_char(text, i);
        n += char_units(unit, width, c, i - at);
    }
    return capped(n);
}

std::size_t append_points(OffsetUnit unit, std::uint8_t width, std::string_view text, std::uint32_t start,
                          std::span<const OffsetFix> fixes, std::pmr::vector<OffsetPoint>& out) {
    if (unit == OffsetUnit::Bytes && fixes.empty()) return 0;
    // Kept as an index because push_back may move the points. It also bars merging with points of
    // an earlier run, whose bytes count from another start.
    const std::size_t first = out.size();
    std::uint64_t units = 0;  // from the run's start
    // Counts the character of `len` bytes at `at` as `u` units.
    const auto count = [&](std::size_t at, std::uint32_t len, std::uint32_t u) {
        // Characters that count one unit per byte get no point; they form the gaps that readers
        // fill in by plain arithmetic.
        if (u != len) {
            OffsetPoint* last = out.size() > first ? &out.back() : nullptr;
            // The last stretch grows only if this character has the same sizes and follows it
            // directly. Counting "aéé" in Chars, "a" gives no point, the first "é" opens one at
            // byte 1, unit 1, and the second raises its chars to 2. A full stretch of 0xFFFF
            // characters starts a new point.
            if (last && last->char_bytes == len && last->char_units == u && last->chars < 0xFFFF &&
                end_byte(*last) == at) {
                ++last->chars;
            } else {
                out.push_back({static_cast<std::uint32_t>(at), capped(units), 1, static_cast<std::uint8_t>(len),
                               static_cast<std::uint8_t>(std::min<std::uint32_t>(u, 0xFF))});
            }
        }
        units += u;
    };
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    if (unit == OffsetUnit::Chars && fixes.empty()) {
        // Single-byte charsets: ASCII stretches are one unit a byte, and
        // every other character is one unit.
        for (std::size_t i = 0; i < text.size();) {
            const std::size_t a = utf8::ascii_run(p + i, text.size() - i);
            i += a;
            units += a;
            if (i >= text.size()) break;
            const std::size_t at = i;
            utf8::next_char(text, i);
            count(at, static_cast<std::uint32_t>(i - at), 1);
        }
        return out.size() - first;
    }
    // The binary search and the walk below both need the fixes in offset order.
    auto fix = std::partition_point(fixes.begin(), fixes.end(), [&](const OffsetFix& f) { return f.offset < start; });
    std::uint32_t cur = start;
    for (std::size_t i = 0; i < text.size();) {
        while (fix != fixes.end() && fix->offset < cur) ++fix;
        // cur is a document offset while i is a text byte. A fix counts only where a character
        // starts: if the count goes from 10 to 12, a fix at 11 is passed over.
        const bool at_fix = fix != fixes.end() && fix->offset == cur;
        const std::size_t at = i;
        std::uint32_t u;
        // An ASCII byte is its own character, so it needs no decoding. At a fix the character is
        // decoded just to learn its length in bytes, as its units come from the fix.
        if (!at_fix && p[i] < 0x80) {
            u = char_units(unit, width, p[i], 1);
            ++i;
        } else {
            const char32_t c = utf8::next_char(text, i);
            u = at_fix ? fix->stored_length : char_units(unit, width, c, i - at);
        }
        count(at, static_cast<std::uint32_t>(i - at), u);
        cur = capped(std::uint64_t{cur} + u);
    }
    return out.size() - first;
}

std::uint32_t units_at(std::span<const OffsetPoint> points, std::uint64_t byte) {
    auto it = std::partition_point(points.begin(), points.end(), [&](const OffsetPoint& p) { return p.byte <= byte; });
    if (it == points.begin()) return capped(byte);
    // The last point starting at or before byte decides. With a stretch of 2 characters of 2 bytes
    // and 1 unit from byte 1, unit 1, byte 3 gives 1 + 2 / 2 * 1 = 2. Byte 7 lies past its end at
    // byte 5, unit 3, and gives 3 + 2 = 5.
    const OffsetPoint& p = *(it - 1);
    const std::uint64_t e = end_byte(p);
    if (byte < e) return capped(p.units + (byte - p.byte) / p.char_bytes * p.char_units);
    return capped(end_units(p) + (byte - e));
}

std::optional<std::uint64_t> byte_at(std::span<const OffsetPoint> points, std::uint64_t units,
                                     std::uint64_t text_size) {
    auto it = std::partition_point(points.begin(), points.end(), [&](const OffsetPoint& p) { return p.units < units; });
    if (it != points.end() && it->units == units) return it->byte;
    // A gap can't reach beyond the next stretch, or beyond the text after the last one.
    const std::uint64_t limit = it != points.end() ? it->byte : text_size;
    std::uint64_t b;
    if (it == points.begin()) {
        b = units;
    } else {
        const OffsetPoint& p = *(it - 1);
        if (units < end_units(p)) {
            const std::uint64_t d = units - p.units;
            // The zero test comes first so that the remainder is never taken by 0. With characters
            // of 1 byte and 2 units from the start, unit 3 falls inside the second character and
            // gives none, while unit 4 gives byte 2.
            if (p.char_units == 0 || d % p.char_units != 0) return std::nullopt;
            return p.byte + d / p.char_units * p.char_bytes;
        }
        b = end_byte(p) + (units - end_units(p));
    }
    // A count equal to that of the whole text also gives none, since no character starts at its
    // end.
    if (b >= limit) return std::nullopt;
    return b;
}

std::uint32_t Reader::units_at(std::uint64_t byte) {
    const auto past = [&](const OffsetPoint& p) { return p.byte <= byte; };
    // Going back past the current point's start needs a search; going forward, the loop below
    // moves on from where the last call stopped.
    if (next_ > 0 && points_[next_ - 1].byte > byte)
        next_ = static_cast<std::size_t>(std::partition_point(points_.begin(), points_.end(), past) - points_.begin());
    while (next_ < points_.size() && points_[next_].byte <= byte) ++next_;
    in_stretch_ = false;
    if (next_ == 0) return capped(byte);
    const OffsetPoint& p = points_[next_ - 1];
    const std::uint64_t e = end_byte(p);
    if (byte < e) {
        in_stretch_ = true;
        return capped(p.units + (byte - p.byte) / p.char_bytes * p.char_units);
    }
    return capped(end_units(p) + (byte - e));
}

std::uint32_t Reader::char_units(std::uint32_t char_bytes) const {
    // Relies on the state left by the last units_at call. Outside a stretch each byte counts one
    // unit, so a character counts its own length.
    return in_stretch_ ? points_[next_ - 1].char_units : char_bytes;
}

void append_points_from(std::span<const OffsetPoint> points, std::uint64_t from, std::uint64_t to,
                        std::vector<OffsetPoint>& out) {
    const std::uint64_t base = units_at(points, from);
    auto it = std::partition_point(points.begin(), points.end(), [&](const OffsetPoint& p) { return p.byte <= from; });
    if (it != points.begin()) {
        const OffsetPoint& p = *(it - 1);
        // A cut inside a stretch leaves its remaining characters as a new point at 0. Cutting 5
        // characters of 2 bytes that start at byte 10 at byte 14 skips 2 and keeps 3.
        if (from < end_byte(p)) {
            const auto done = static_cast<std::uint16_t>((from - p.byte) / p.char_bytes);
            out.push_back({0, 0, static_cast<std::uint16_t>(p.chars - done), p.char_bytes, p.char_units});
        }
    }
    // it already lies past the stretch handled above, so nothing is added twice. Points starting
    // at to or later are left out, but a stretch that starts before to keeps its full length even
    // if it runs beyond it.
    for (; it != points.end() && it->byte < to; ++it)
        out.push_back({static_cast<std::uint32_t>(it->byte - from), static_cast<std::uint32_t>(it->units - base),
                       it->chars, it->char_bytes, it->char_units});
}

}  // namespace folivex::read::offset_map
