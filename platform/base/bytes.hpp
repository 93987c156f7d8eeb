// Bounds-checked reading of outside bytes, and the writers of the same
// fields. Every multi-byte field of the document format is big-endian; the
// image formats and some working tables are little-endian. A read past the
// end yields nullopt (or the given fallback), never undefined behaviour; a
// write past the room its caller made is a fault of ours.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/base/fault.hpp"

namespace folivex::bytes {

using Bytes = std::span<const std::uint8_t>;

// True when [offset, offset + length) lies inside a buffer of `size` bytes,
// computed without overflow.
constexpr bool in_bounds(std::uint64_t size, std::uint64_t offset, std::uint64_t length) {
    return offset <= size && length <= size - offset;
}

constexpr std::optional<std::uint8_t> u8_at(Bytes b, std::uint64_t off) {
    if (!in_bounds(b.size(), off, 1)) return std::nullopt;
    return b[off];
}

constexpr std::optional<std::uint16_t> be16_at(Bytes b, std::uint64_t off) {
    if (!in_bounds(b.size(), off, 2)) return std::nullopt;
    return static_cast<std::uint16_t>((b[off] << 8) | b[off + 1]);
}

constexpr std::optional<std::uint32_t> be32_at(Bytes b, std::uint64_t off) {
    if (!in_bounds(b.size(), off, 4)) return std::nullopt;
    return (std::uint32_t{b[off]} << 24) | (std::uint32_t{b[off + 1]} << 16) |
           (std::uint32_t{b[off + 2]} << 8) | std::uint32_t{b[off + 3]};
}

constexpr std::optional<std::uint16_t> le16_at(Bytes b, std::uint64_t off) {
    if (!in_bounds(b.size(), off, 2)) return std::nullopt;
    return static_cast<std::uint16_t>(b[off] | (b[off + 1] << 8));
}

constexpr std::optional<std::uint32_t> le32_at(Bytes b, std::uint64_t off) {
    if (!in_bounds(b.size(), off, 4)) return std::nullopt;
    return std::uint32_t{b[off]} | (std::uint32_t{b[off + 1]} << 8) | (std::uint32_t{b[off + 2]} << 16) |
           (std::uint32_t{b[off + 3]} << 24);
}

// Writers. put16/put32 write big-endian (the document format's order),
// put16_le/put32_le little-endian; each writes the low 16 or 32 bits of `v`.
// The two-argument forms append to a byte vector; the three-argument forms
// store at `at` inside room the caller has already made.
inline void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}
inline void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put16(out, v >> 16);
    put16(out, v);
}
inline void put16_le(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void put32_le(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put16_le(out, v);
    put16_le(out, v >> 16);
}

namespace detail {
inline std::uint8_t* room(std::span<std::uint8_t> b, std::size_t at, std::size_t width) {
    if (!in_bounds(b.size(), at, width)) fault("a field written past the room made for it");
    return b.data() + at;
}
}  // namespace detail

inline void put16(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
    std::uint8_t* p = detail::room(b, at, 2);
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}
inline void put32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
    std::uint8_t* p = detail::room(b, at, 4);
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}
inline void put16_le(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
    std::uint8_t* p = detail::room(b, at, 2);
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void put32_le(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
    std::uint8_t* p = detail::room(b, at, 4);
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

// How many bytes of `b` equal `value`. Counted in byte-wide lanes that the
// compiler turns into vector compares, 255 steps at most before the lanes
// are summed, since std::count widens every step and runs ten times slower
// (it counted the lines of a page as long as a text file).
inline std::size_t count_byte(Bytes b, std::uint8_t value) {
    constexpr std::size_t LANES = 32, ROUND = 255 * LANES;
    std::size_t total = 0, i = 0;
    while (b.size() - i >= LANES) {
        const std::size_t round = std::min(b.size() - i, ROUND) / LANES * LANES;
        std::uint8_t lanes[LANES] = {};
        for (std::size_t j = 0; j < round; j += LANES)
            for (std::size_t k = 0; k < LANES; ++k) lanes[k] += b[i + j + k] == value;
        for (const std::uint8_t n : lanes) total += n;
        i += round;
    }
    for (; i < b.size(); ++i) total += b[i] == value;
    return total;
}

// The sub-span [offset, offset + length), or nullopt when it does not fit.
constexpr std::optional<Bytes> slice(Bytes b, std::uint64_t off, std::uint64_t length) {
    if (!in_bounds(b.size(), off, length)) return std::nullopt;
    return b.subspan(static_cast<std::size_t>(off), static_cast<std::size_t>(length));
}

// A forward cursor over a byte slice. Reads past the end set `failed()` and
// return zero, so a parser can read a whole structure and test once.
class Reader {
public:
    constexpr explicit Reader(Bytes data, std::uint64_t pos = 0) : data_(data), pos_(pos) {}

    constexpr std::uint8_t u8() { return take<std::uint8_t>(be_u8()); }
    constexpr std::uint16_t be16() { return take<std::uint16_t>(be16_at(data_, pos_), 2); }
    constexpr std::uint32_t be32() { return take<std::uint32_t>(be32_at(data_, pos_), 4); }
    constexpr Bytes take_bytes(std::uint64_t n) {
        auto s = slice(data_, pos_, n);
        if (!s) { failed_ = true; pos_ = data_.size(); return {}; }
        pos_ += n;
        return *s;
    }
    constexpr bool skip(std::uint64_t n) {
        take_bytes(n);
        return !failed_;
    }

    constexpr std::uint64_t pos() const { return pos_; }
    constexpr std::uint64_t remaining() const { return pos_ <= data_.size() ? data_.size() - pos_ : 0; }
    constexpr bool failed() const { return failed_; }
    constexpr Bytes data() const { return data_; }

private:
    constexpr std::optional<std::uint8_t> be_u8() const { return u8_at(data_, pos_); }
    template <class T, class O>
    constexpr T take(O v, std::uint64_t width = 1) {
        if (!v) { failed_ = true; pos_ = data_.size(); return T{0}; }
        pos_ += width;
        return *v;
    }

    Bytes data_;
    std::uint64_t pos_;
    bool failed_ = false;
};

}  // namespace folivex::bytes
