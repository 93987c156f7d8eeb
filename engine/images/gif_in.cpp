// The GIF reader.
//
// LZW codes are read least significant bit first across data sub-blocks; a
// zero-size sub-block, the end of the file, an end code or a code past the
// next free one stops the raster without error and what was drawn stays.
// Pixels are placed by linear position, so surplus pixels of a
// non-interlaced image fall past the buffer, and an interlaced image's fifth
// pass rewrites row 0. The raster stops once width * height + width pixels
// are out, so a small file cannot keep the decoder busy with endless codes.
#include "engine/images/gif_in.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "engine/images/pixel_budget.hpp"
#include "platform/base/bytes.hpp"

namespace folivex::images::gif_in {

using engine::EngineError;
using engine::EngineResult;

namespace {

EngineError bad() { return EngineError(decoding::BAD_IMAGE); }

std::uint8_t grey_of(Rgb c) { return static_cast<std::uint8_t>((77u * c.r + 150u * c.g + 28u * c.b) / 255u); }

// Bytes of the LZW data sub-blocks, one at a time.
class SubBlocks {
public:
    explicit SubBlocks(Cursor& c) : c_(c) {}
    // False at a zero-size sub-block or the end of the file.
    bool next(std::uint8_t& byte) {
        if (left_ == 0) {
            if (c_.at >= c_.bytes.size()) return false;
            left_ = c_.bytes[c_.at++];
            if (left_ == 0) return false;
        }
        if (c_.at >= c_.bytes.size()) return false;
        byte = c_.bytes[c_.at++];
        --left_;
        return true;
    }

private:
    Cursor& c_;
    std::uint32_t left_ = 0;
};

struct Placement {
    pixels::PixelBuffer& out;
    const GifState& state;
    bool interlaced;
    std::uint32_t x = 0, row = 0, pass = 0;
    bool failed = false;  // an interlaced row past the height in the last pass

    // Moves to the next row once the current one is full; false when the
    // interlaced placement fails.
    bool wrap() {
        static constexpr std::uint32_t STEP[5] = {8, 8, 4, 2, 0};
        static constexpr std::uint32_t START[4] = {4, 2, 1, 0};
        if (x < state.width) return true;
        x = 0;
        if (!interlaced) {
            ++row;
        } else {
            row += STEP[pass];
            if (row >= state.height) {
                if (pass == 4) {
                    failed = true;
                    return false;
                }
                row = START[pass];
                ++pass;
            }
        }
        return true;
    }

    void paint(std::uint64_t at, std::uint8_t v) {
        if (v >= state.colour_count || at >= out.samples) return;
        const Rgb c = state.palette[v];
        out.planes[0][at] = c.r;
        out.planes[1][at] = c.g;
        out.planes[2][at] = c.b;
    }

    // Whether a string of n pixels lies inside the current row (moving to
    // the next row first when the current one is full, as placing a pixel
    // would); start() is then its first sample.
    bool fits(std::uint32_t n) {
        if (n == 0 || x >= state.width) return false;
        return n <= state.width - x && start() + n <= out.samples;
    }
    std::uint64_t start() const { return std::uint64_t{row} * out.stride + x; }

    // The n values at top[-1], top[-2], ... (a string as the LZW stack holds
    // it, last value first) in order; the part that fits in the current row
    // goes in one pass.
    bool put_reversed(const std::uint8_t* top, std::size_t n) {
        std::uint8_t* red = out.planes[0].data();
        std::uint8_t* green = out.planes[1].data();
        std::uint8_t* blue = out.planes[2].data();
        while (n > 0) {
            if (!wrap()) return false;
            const std::uint32_t m = static_cast<std::uint32_t>(std::min<std::size_t>(n, state.width - x));
            const std::uint64_t at = std::uint64_t{row} * out.stride + x;
            if (at + m <= out.samples) {
                for (std::uint32_t i = 0; i < m; ++i) {
                    const std::uint8_t v = *--top;
                    if (v >= state.colour_count) continue;
                    const Rgb c = state.palette[v];
                    red[at + i] = c.r;
                    green[at + i] = c.g;
                    blue[at + i] = c.b;
                }
            } else {
                for (std::uint32_t i = 0; i < m; ++i) paint(at + i, *--top);
            }
            x += m;
            n -= m;
        }
        return true;
    }
};

// The LZW code table: each code's string as a chain, its last value in the
// low byte and the code of the rest above it (a root code is its own
// value), with the string's length; the stack holds a string unwound.
struct LzwCodes {
    explicit LzwCodes(std::uint32_t s)
        : chain(4096, 0), stack(4096, 0), length(4096, 1), root_bits(s), clear(1u << s), end(clear + 1) {
        for (std::uint32_t c = 0; c < clear; ++c) chain[c] = c;
        reset();
    }

    std::vector<std::uint32_t> chain;
    std::vector<std::uint8_t> stack;
    std::vector<std::uint16_t> length;
    const std::uint32_t root_bits, clear, end;
    std::uint32_t next = 0, width = 0, limit = 0;
    std::int64_t previous = -1;
    std::uint8_t first = 0xFF;  // the first value of the last string

    // The table as a clear code leaves it.
    [[gnu::always_inline]] void reset() {
        width = root_bits + 1;
        limit = 1u << (root_bits + 1);
        next = clear + 2;
        previous = -1;
        first = 0xFF;
    }

    // After the string of code k: the previous string and this one's first
    // value become the next code, and the code width grows with the table.
    [[gnu::always_inline]] void add_after(std::uint32_t k) {
        if (next < 4096 && previous >= 0) {
            chain[next] = static_cast<std::uint32_t>(previous) << 8 | first;
            length[next] = static_cast<std::uint16_t>(length[static_cast<std::size_t>(previous)] + 1);
            ++next;
            if (width < 12 && next >= limit) {
                limit <<= 1;
                ++width;
            }
        }
        previous = k;
    }
};

// Each value's colour packed in one word; values past the colour table
// paint nothing.
constexpr std::uint32_t SKIP = 1u << 31;

std::array<std::uint32_t, 256> packed_colours(const GifState& state) {
    std::array<std::uint32_t, 256> colour;
    for (std::uint32_t v = 0; v < 256; ++v) {
        const Rgb c = state.palette[v];
        colour[v] = v < state.colour_count ? c.r | c.g << 8 | c.b << 16 : SKIP;
    }
    return colour;
}

// The common case: the string of code k, `n` values long, lies inside the
// current row, so it is painted from its last pixel back, straight off the
// chain. Pixels are painted through plain pointers passed by value: stores
// of bytes may alias anything, so values read through the buffer's vectors
// would be fetched again after every store.
[[gnu::always_inline]] inline void paint_in_row(LzwCodes& codes, std::uint32_t k, std::uint32_t n, std::uint8_t* r,
                                                std::uint8_t* g, std::uint8_t* b,
                                                const std::array<std::uint32_t, 256>& colour) {
    const auto paint = [&](std::uint32_t i, std::uint32_t v) {
        const std::uint32_t c = colour[v];
        if ((c & SKIP) != 0) return;
        r[i] = static_cast<std::uint8_t>(c);
        g[i] = static_cast<std::uint8_t>(c >> 8);
        b[i] = static_cast<std::uint8_t>(c >> 16);
    };
    std::uint32_t i = n;
    std::uint32_t code = k;
    if (k >= codes.next) {
        paint(--i, codes.first);
        code = static_cast<std::uint32_t>(codes.previous);
    }
    const std::uint32_t* const chain = codes.chain.data();
    std::uint32_t link;
    do {
        link = chain[code];
        paint(--i, link & 0xFF);
        code = link >> 8;
    } while (i != 0);
    codes.first = static_cast<std::uint8_t>(link);
}

// The string of code k unwound onto the stack, last value first; answers
// its length.
[[gnu::always_inline]] inline std::size_t unwind(LzwCodes& codes, std::uint32_t k) {
    std::size_t top = 0;
    std::uint32_t code = k;
    if (k >= codes.next) {
        codes.stack[top++] = codes.first;
        code = static_cast<std::uint32_t>(codes.previous);
    }
    while (code >= codes.clear) {
        codes.stack[top++] = static_cast<std::uint8_t>(codes.chain[code]);
        code = codes.chain[code] >> 8;
    }
    codes.stack[top++] = static_cast<std::uint8_t>(code);
    codes.first = static_cast<std::uint8_t>(code);
    return top;
}

// False when the interlaced placement failed.
bool decode_raster(Cursor& cursor, std::uint32_t s, Placement& place) {
    LzwCodes codes(s);
    const std::uint64_t budget = std::uint64_t{place.state.width} * place.state.height + place.state.width;
    std::uint64_t written = 0;
    std::uint8_t* const red = place.out.planes[0].data();
    std::uint8_t* const green = place.out.planes[1].data();
    std::uint8_t* const blue = place.out.planes[2].data();
    const std::array<std::uint32_t, 256> colour = packed_colours(place.state);

    SubBlocks blocks(cursor);
    std::uint32_t bits = 0, nbits = 0;
    for (;;) {
        while (nbits < codes.width) {
            std::uint8_t byte;
            if (!blocks.next(byte)) return true;
            bits |= std::uint32_t{byte} << nbits;
            nbits += 8;
        }
        const std::uint32_t k = bits & ((1u << codes.width) - 1);
        bits >>= codes.width;
        nbits -= codes.width;

        if (k == codes.clear) {
            codes.reset();
            continue;
        }
        if (k == codes.end) return true;
        std::uint32_t string_length = k < codes.next ? codes.length[k] : 0;
        if (k >= codes.next) {
            if (codes.previous < 0 || k != codes.next) return true;
            string_length = codes.length[static_cast<std::size_t>(codes.previous)] + 1u;
        }
        if (place.fits(string_length) && budget - written >= string_length) {
            const std::uint64_t at = place.start();
            paint_in_row(codes, k, string_length, red + at, green + at, blue + at, colour);
            place.x += string_length;
            written += string_length;
        } else {
            const std::size_t top = unwind(codes, k);
            // Pixels stop once width x height + width are out.
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(top, budget - written));
            if (!place.put_reversed(codes.stack.data() + top, n)) return false;
            written += n;
            if (n < top) return true;
        }
        codes.add_after(k);
    }
}

// Graphic control and other extensions, up to their zero-size sub-block.
bool skip_extension(Cursor& c, GifState& state) {
    if (c.bytes.size() - c.at < 3) return false;
    const std::uint8_t label = c.bytes[c.at + 1];
    c.at += 2;
    for (;;) {
        if (c.at >= c.bytes.size()) return false;
        const std::uint8_t size = c.bytes[c.at++];
        if (size == 0) return true;
        if (c.bytes.size() - c.at < size) return false;
        if (label == 0xF9 && size == 4 && (c.bytes[c.at] & 1) != 0) state.transparent = c.bytes[c.at + 3];
        c.at += size;
    }
}

}  // namespace

bool read_colour_table(Cursor& cursor, GifState& state) {
    const std::size_t want = std::size_t{state.colour_count} * 3;
    const std::size_t have = std::min(want, cursor.bytes.size() - std::min(cursor.at, cursor.bytes.size()));
    const std::size_t start = cursor.at;
    cursor.at += have;
    if (have < want) return false;
    for (std::uint32_t i = 0; i < state.colour_count; ++i) {
        const auto* e = &cursor.bytes[start + 3 * std::size_t{i}];
        state.palette[i] = {e[0], e[1], e[2]};
        state.grey[i] = grey_of(state.palette[i]);
    }
    state.table_read = true;
    return true;
}

void transparent_colour(GifState& state) {
    const std::int32_t t = state.transparent;
    if (t < 0 || static_cast<std::uint32_t>(t) >= state.colour_count) return;
    bool shared = false;
    for (std::uint32_t i = 0; i < state.colour_count; ++i) {
        if (i != static_cast<std::uint32_t>(t) && state.palette[i] == state.palette[t]) shared = true;
    }
    if (!shared) return;
    static constexpr std::uint8_t LEVELS[] = {248, 232, 216, 200, 184, 168, 152, 136, 112, 96, 80, 64, 48, 32, 16, 0};
    for (const std::uint8_t c : LEVELS) {
        bool taken = false;
        for (std::uint32_t i = 0; i < state.colour_count; ++i) {
            if (i != static_cast<std::uint32_t>(t) && state.grey[i] >= c && state.grey[i] <= c + 7) taken = true;
        }
        if (!taken) {
            state.palette[t] = {c, c, c};
            state.grey[t] = c;
            return;
        }
    }
}

EngineResult<pixels::PixelBuffer> decode(std::span<const std::uint8_t> bytes, decoding::PixelBudget& budget) {
    if (bytes.size() < 13 || bytes[0] != 'G' || bytes[1] != 'I' || bytes[2] != 'F') return std::unexpected(bad());
    GifState state;
    Cursor cursor{bytes, 13};
    const std::uint8_t screen = bytes[10];
    state.colour_count = 1u << ((screen & 7) + 1);
    if ((screen & 0x80) != 0 && !read_colour_table(cursor, state)) return std::unexpected(bad());

    for (;;) {
        if (cursor.at >= bytes.size()) return std::unexpected(bad());
        const std::uint8_t kind = bytes[cursor.at];
        if (kind == 0x21) {
            if (!skip_extension(cursor, state)) return std::unexpected(bad());
            continue;
        }
        if (kind != 0x2C) return std::unexpected(bad());
        ++cursor.at;
        break;
    }
    if (bytes.size() - cursor.at < 9) {
        return std::unexpected(
            EngineError::unsupported("images/gif_in: image descriptor", "a GIF whose image descriptor is cut short"));
    }
    const auto* d = &bytes[cursor.at];
    state.width = *bytes::le16_at(bytes, cursor.at + 4);
    state.height = *bytes::le16_at(bytes, cursor.at + 6);
    state.descriptor_flags = d[8];
    cursor.at += 9;
    if ((state.descriptor_flags & 0x80) != 0) {
        state.colour_count = 1u << ((state.descriptor_flags & 7) + 1);
        if (!read_colour_table(cursor, state)) {
            return std::unexpected(
                EngineError::unsupported("images/gif_in: colour table", "a GIF whose local colour table is cut short"));
        }
    }
    transparent_colour(state);
    if (!state.table_read) {
        return std::unexpected(EngineError::unsupported("images/gif_in: colour table",
                                                        "a GIF with neither a global nor a local colour table"));
    }
    auto made = decoding::make_buffer(budget, state.width, state.height, pixels::FLAG_RGB);
    if (!made) return std::unexpected(made.error());
    pixels::PixelBuffer out = std::move(*made);
    if (state.transparent >= 0 && static_cast<std::uint32_t>(state.transparent) < state.colour_count) {
        out.image_flags |= pixels::IMAGE_TRANSPARENT;
        const Rgb c = state.palette[static_cast<std::size_t>(state.transparent)];
        out.transparent_r = c.r;
        out.transparent_g = c.g;
        out.transparent_b = c.b;
    }
    if (cursor.at >= bytes.size()) return std::unexpected(EngineError(engine::Status::PAST_LIMIT));
    const std::uint32_t s = bytes[cursor.at++];
    if (s < 1 || s > 8) return std::unexpected(EngineError(engine::Status::PAST_LIMIT));
    Placement place{out, state, (state.descriptor_flags & 0x40) != 0};
    if (!decode_raster(cursor, s, place)) return std::unexpected(EngineError(engine::Status::PAST_LIMIT));
    return out;
}

}  // namespace folivex::images::gif_in
