// Code-page encoding through one flat table of 65 536 bytes: one load per
// unit, surrogates handled on a side path.
#include "engine/text/codec.hpp"

#include "engine/text/codec_data.hpp"
#include "engine/text/decode.hpp"

namespace folivex::text::codec {

namespace {
// Turns UTF-16 units into single bytes by table lookup, and tests whether text would survive that
// unchanged. The encoder appends to the caller's vector and reports how many units it used, so
// text can be fed in slices. The exactness tests check bytes 0x80 to 0x9F against the decoder's
// remap table, so both directions must agree.
constexpr std::uint8_t QUESTION = 0x3F;
}

std::uint8_t map_char(std::uint32_t code_point) { return code_point > 0xFFFE ? 0 : TABLE[code_point]; }

std::size_t encode_into(std::span<const std::uint16_t> units, bool more_follows, std::vector<std::uint8_t>& out) {
    const std::size_t n = units.size();
    const std::size_t base = out.size();
    // Each step writes one byte for one or two units, so n bytes are enough; the surplus is
    // trimmed at the end.
    out.resize(base + n);
    std::uint8_t* dst = out.data() + base;
    std::size_t w = 0;
    std::size_t i = 0;
    while (i < n) {
        const std::uint16_t u = units[i];
        if ((u & 0xF800) != 0xD800) {
            const std::uint8_t b = TABLE[u];
            dst[w++] = b != 0 ? b : QUESTION;
            ++i;
            continue;
        }
        if (u <= 0xDBFF) {
            if (i + 1 == n) {
                if (more_follows) break;  // the caller passes it again with the next slice
                dst[w++] = QUESTION;
                ++i;
                continue;
            }
            if (units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
                dst[w++] = QUESTION;  // a code point past U+FFFF has no byte
                i += 2;
                continue;
            }
        }
        // An unpaired surrogate uses up one unit only, so the unit after it is still encoded on
        // its own.
        dst[w++] = QUESTION;
        ++i;
    }
    out.resize(base + w);
    return i;
}

bool holds_exactly(std::span<const std::uint16_t> units) {
    for (const std::uint16_t u : units) {
        if (u < 0x80) continue;
        const std::uint8_t b = TABLE[u];
        // A byte below 0x80 for a non-ASCII unit is a best fit or no mapping at all.
        if (b >= 0xA0 ? b != u : b < 0x80 || text::WINDOWS_1252_REMAP[b - 0x80] != u) return false;
    }
    return true;
}

bool holds_exactly(std::span<const std::uint8_t> latin1) {
    for (const std::uint8_t b : latin1) {
        // 0x81 passes because it maps to itself; 0x80 fails because it reads as U+20AC.
        if (b >= 0x80 && b < 0xA0 && text::WINDOWS_1252_REMAP[b - 0x80] != b) return false;
    }
    return true;
}

Encoded encode(std::span<const std::uint16_t> units, bool more_follows) {
    Encoded e;
    e.consumed = encode_into(units, more_follows, e.bytes);
    return e;
}

}  // namespace folivex::text::codec
