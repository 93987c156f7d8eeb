// UTF-8 decoding and the parse passes.
//
// The decoder reads eight bytes at a time while they are ASCII without NUL,
// and otherwise one sequence at a time. Sequences are judged against the
// whole input: a lead byte whose sequence would run past the end gives '?'.
// (Decoding in chunks of 1024 bytes, where a sequence cut by a chunk end is
// taken up whole by the next chunk, gives the same units.)
#include "engine/dom/decode.hpp"

#include <bit>
#include <cstring>

#include "engine/dom/tokenizer.hpp"
#include "engine/dom/tree.hpp"

namespace folivex::dom {

using engine::EngineError;
using engine::EngineResult;

namespace {

// Picks the charset of a page, turns its bytes into 16-bit units and parses them in one or two
// passes. With a byte-order mark the first pass of parse_document reads decoded units, without one
// the raw bytes. If it stops with CHARSET_SWITCH_STATUS, the original bytes are decoded in the
// charset left in the document for a second and last pass. decode_to_utf16 converts UTF-8 and
// returns an error for other charsets unless the input is empty. as_bytes only lends a view, so
// the unit vector must outlive the pass that reads it.
constexpr std::uint16_t QUESTION = '?';

// A byte flag (its high bit) for each byte of `w` that is not ASCII or is
// NUL; the lowest flag is exact (higher ones may be false after a NUL).
static_assert(std::endian::native == std::endian::little, "the first byte in memory is the lowest");
std::uint64_t special_bytes(std::uint64_t w) {
    constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    return (w & highs) | ((w - ones) & ~w & highs);
}

// No sequence gives more units than it has bytes (four bytes give at most two), so in.size() units
// are enough and o never gets ahead of p. This also leaves room for the eight writes of the fast
// loop, whose surplus units are overwritten later or cut by the final resize.
std::vector<std::uint16_t> decode_utf8(std::span<const std::uint8_t> in) {
    std::vector<std::uint16_t> out(in.size());
    std::uint16_t* o = out.data();
    const std::uint8_t* p = in.data();
    const std::uint8_t* const end = p + in.size();
    while (p < end) {
        while (end - p >= 8) {
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            const std::uint64_t special = special_bytes(w);
            // A flag is the top bit of its byte: a NUL as the third byte sets bit 23, and 23 / 8
            // gives the 2 plain bytes before it.
            const int plain = special == 0 ? 8 : std::countr_zero(special) / 8;
            for (int k = 0; k < 8; ++k) o[k] = p[k];
            o += plain;
            p += plain;
            if (plain < 8) break;
        }
        // Input that ends with a full plain block leaves p at end, where *p must not be read.
        if (p >= end) break;
        const std::uint8_t b = *p;
        if (b < 0x80) {
            *o++ = b == 0 ? QUESTION : b;
            ++p;
            continue;
        }
        // The common two- and three-byte forms, whole and in the input.
        if ((b & 0xE0) == 0xC0 && end - p >= 2 && (p[1] & 0xC0) == 0x80) {
            // C3 A9 gives 3 << 6 | 0x29 = 0xE9. Overlong forms pass, so C0 80 comes out as 0 and
            // becomes '?'.
            const std::uint16_t v = static_cast<std::uint16_t>((b & 0x1F) << 6 | (p[1] & 0x3F));
            *o++ = v == 0 ? QUESTION : v;
            p += 2;
            continue;
        }
        if ((b & 0xF0) == 0xE0 && end - p >= 3 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80) {
            const std::uint16_t v = static_cast<std::uint16_t>((b & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F));
            *o++ = v == 0 ? QUESTION : v;
            p += 3;
            continue;
        }
        // Longer forms come here, and so do two- and three-byte ones that are cut short or broken,
        // which the checks below turn into '?'.
        std::uint32_t need, value;
        if ((b & 0xE0) == 0xC0) {
            need = 1, value = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            need = 2, value = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            need = 3, value = b & 0x07;
        } else if ((b & 0xFC) == 0xF8) {
            need = 4, value = b & 0x03;
        } else if ((b & 0xFE) == 0xFC) {
            need = 5, value = b & 0x01;
        } else {
            *o++ = QUESTION;
            ++p;
            continue;
        }
        // A sequence has need + 1 bytes. F0 9F 98 at the end of the input has 3 left with need 3,
        // so F0 gives '?', and the two stray bytes then give one each.
        if (static_cast<std::uint64_t>(end - p) <= need) {
            *o++ = QUESTION;
            ++p;
            continue;
        }
        std::uint32_t k = 1;
        for (; k <= need; ++k) {
            if ((p[k] & 0xC0) != 0x80) break;
            value = value << 6 | (p[k] & 0x3F);
        }
        // Only the lead byte is used up, so that E2 41 42 gives '?' and then keeps 'A' and 'B'.
        if (k <= need) {
            *o++ = QUESTION;
            ++p;
            continue;
        }
        p += need + 1;
        // F0 9F 98 80 gives 0x1F600, stored as the pair D83D DE00. The low half needs no
        // subtraction, since the low ten bits of 0x10000 are zero.
        if (value == 0) {
            *o++ = QUESTION;
        } else if (value < 0x10000) {
            *o++ = static_cast<std::uint16_t>(value);
        } else {
            *o++ = static_cast<std::uint16_t>(0xD800 + ((value - 0x10000) >> 10));
            *o++ = static_cast<std::uint16_t>(0xDC00 + (value & 0x3FF));
        }
    }
    out.resize(static_cast<std::size_t>(o - out.data()));
    return out;
}

std::span<const std::uint8_t> as_bytes(const std::vector<std::uint16_t>& units) {
    return {reinterpret_cast<const std::uint8_t*>(units.data()), units.size() * 2};
}

bool starts_with(std::span<const std::uint8_t> b, std::initializer_list<std::uint8_t> prefix) {
    if (b.size() < prefix.size()) return false;
    std::size_t i = 0;
    for (std::uint8_t x : prefix) {
        if (b[i++] != x) return false;
    }
    return true;
}

}  // namespace

EngineResult<std::vector<std::uint16_t>> decode_to_utf16(CharsetId charset, std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return std::vector<std::uint16_t>{};
    if (charset == charset_id::UTF_8) return decode_utf8(bytes);
    if (charset >= charset_id::UTF_16BE && charset <= charset_id::UTF_16) {
        return std::unexpected(EngineError(UTF16_REFUSED));
    }
    return std::unexpected(EngineError(CHARSET_REFUSED));
}

EngineResult<HtmlDocument> parse_document(std::span<const std::uint8_t> bytes) {
    CharsetId mark = 0;
    std::size_t mark_length = 0;
    if (starts_with(bytes, {0xFE, 0xFF})) {
        mark = charset_id::UTF_16BE, mark_length = 2;
    } else if (starts_with(bytes, {0xFF, 0xFE})) {
        mark = charset_id::UTF_16LE, mark_length = 2;
    } else if (starts_with(bytes, {0xEF, 0xBB, 0xBF})) {
        mark = charset_id::UTF_8, mark_length = 3;
    }

    std::vector<std::uint16_t> units;
    if (mark != 0) {
        auto decoded = decode_to_utf16(mark, bytes.subspan(mark_length));
        if (!decoded) return std::unexpected(decoded.error());
        units = std::move(*decoded);
    }

    HtmlDocument first;
    // A mark counts as a declaration already made, so a meta element naming the same charset
    // causes no switch.
    first.declared_set = mark != 0 ? 1 : 0;
    first.declared_charset = mark;
    first.flags = CHARSET_SWITCH;
    auto pass = mark != 0 ? parse_units(as_bytes(units), true, first) : parse_units(bytes, false, first);
    if (pass) {
        first.used_charset = mark;
        return first;
    }
    if (pass.error() != EngineError::code(CHARSET_SWITCH_STATUS)) return std::unexpected(pass.error());

    // Second pass, in the declared charset.
    CharsetId declared = first.declared_set == 1 ? first.declared_charset : 0;
    CharsetId decode_with = declared;
    if (declared == charset_id::UTF_16) {
        decode_with = starts_with(bytes, {0xFE, 0xFF})   ? charset_id::UTF_16BE
                      : starts_with(bytes, {0xFF, 0xFE}) ? charset_id::UTF_16LE
                                                         : charset_id::WINDOWS_1252;
        declared = decode_with;
    } else if (declared == charset_id::ISO_8859_1) {
        // Only decode_with changes. declared keeps the id the page named, so that
        // meta_charset_check, given the same element again, finds it equal and asks for no switch.
        decode_with = charset_id::WINDOWS_1252;
    }
    // Decoding starts over from the page's own bytes, so a mark has to be stepped over here too;
    // EF BB BF would otherwise become the unit U+FEFF.
    std::size_t skip = 0;
    if (decode_with == charset_id::UTF_8 && starts_with(bytes, {0xEF, 0xBB, 0xBF})) {
        skip = 3;
    } else if (decode_with >= charset_id::UTF_16BE && decode_with <= charset_id::UTF_16 &&
               (starts_with(bytes, {0xFE, 0xFF}) || starts_with(bytes, {0xFF, 0xFE}))) {
        skip = 2;
    }
    auto decoded = decode_to_utf16(decode_with, bytes.subspan(skip));
    if (!decoded) return std::unexpected(decoded.error());
    units = std::move(*decoded);

    // Must be read before first is reset below.
    const std::uint32_t flags = first.flags & ~(CHARSET_SWITCH | HAS_ID | 0x1u);
    first = HtmlDocument();  // nothing of the first pass is kept

    HtmlDocument second;
    second.declared_set = 1;
    second.declared_charset = declared;
    second.flags = flags;
    auto again = parse_units(as_bytes(units), true, second);
    // No third pass follows: an error here goes to the caller whatever its status.
    if (!again) return std::unexpected(again.error());
    second.used_charset = mark != 0 ? mark : declared;
    return second;
}

// There is no retry: doc is not given the CHARSET_SWITCH flag that parse_document sets for its
// first pass, and any error is handed on as it is.
EngineResult<HtmlDocument> parse_bookmark_file(std::span<const std::uint8_t> bytes) {
    HtmlDocument doc;
    auto pass = parse_units(bytes, false, doc);
    if (!pass) return std::unexpected(pass.error());
    return doc;
}

}  // namespace folivex::dom
