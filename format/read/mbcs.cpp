// Charset choice, decoding of document bytes to UTF-8 (windows-1252, UTF-8,
// UTF-16 in both byte orders, the single-byte tables and the multibyte code
// pages), and encoding of characters back into windows-1252 and the multibyte
// code pages.
#include "format/read/mbcs.hpp"

#include <array>

namespace folivex::read::mbcs {

namespace {

// Picks the charset of a document and turns its bytes into UTF-8, or UTF-8 back into windows-1252.
// document_charset reduces flags and a charset number to a kind and a table index, and decode_text
// sends the bytes to the decoder for that kind. append_utf8 writes single code points, while
// next_utf8 steps through UTF-8 input for both decode_utf8 and encode_windows_1252. The decoders
// report no errors: the Unicode ones put U+FFFD where input makes no sense. Nothing is kept
// between calls.
constexpr std::uint32_t REPLACEMENT = 0xFFFD;

// Writes one code point in the shortest UTF-8 form. Nothing is checked here, so callers must have
// replaced surrogates already and pass nothing above 0x10FFFF. Example: 0x20AC takes the
// three-byte branch and gives E2 82 AC.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool is_surrogate(std::uint32_t cp) { return cp >= 0xD800 && cp <= 0xDFFF; }

// windows-1252 places 27 characters in 0x80..0x9F; the five bytes it leaves
// unassigned there decode to the C1 control of the same value so that every
// byte survives a round trip.
constexpr std::array<std::uint16_t, 32> WINDOWS_1252_HIGH = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Next code point of UTF-8 text, with the length of the sequence it used.
// Each maximal invalid subpart gives one U+FFFD, as the Unicode standard
// recommends, so that lossy decoding and re-reading agree.
struct Utf8Step {
    std::uint32_t cp;  // U+FFFD when not valid
    // At least 1 even when the sequence is invalid, so a loop that advances by it always ends.
    std::size_t length;
    bool valid;
};

// The lead byte fixes how many bytes follow and how far the second may range; the loop then
// gathers six bits from each. Reads p[0] at once, so n must be at least 1.
Utf8Step next_utf8(const std::uint8_t* p, std::size_t n) {
    const std::uint8_t b0 = p[0];
    if (b0 < 0x80) return {b0, 1, true};
    std::size_t need;
    std::uint32_t cp;
    std::uint8_t lo = 0x80, hi = 0xBF;  // bounds of the second byte
    // C0 and C1 are left out because they could only spell values below 0x80 in two bytes. Like
    // stray continuation bytes and F5 and up, they end in the one-byte error below.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        // A smaller second byte after E0 would be an overlong form of a value below 0x800.
        if (b0 == 0xE0) lo = 0xA0;
        // ED followed by A0 or more would spell a surrogate, D800 to DFFF.
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        // The same two limits for four bytes: F0 must reach 0x10000, and F4 must stay within
        // 0x10FFFF.
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return {REPLACEMENT, 1, false};
    }
    std::size_t i = 1;
    for (; i <= need; ++i) {
        if (i >= n) return {REPLACEMENT, i, false};
        const std::uint8_t b = p[i];
        const std::uint8_t l = i == 1 ? lo : 0x80, h = i == 1 ? hi : 0xBF;
        // The byte that breaks the sequence is not counted, so the caller looks at it again as a
        // possible start. Example: E2 82 41 gives one U+FFFD of length 2, and then the letter A.
        if (b < l || b > h) return {REPLACEMENT, i, false};
        cp = (cp << 6) | (b & 0x3F);
    }
    return {cp, i, true};
}

std::string decode_utf8(Bytes bytes) {
    std::string out;
    out.reserve(bytes.size());
    const std::uint8_t* p = bytes.data();
    std::size_t n = bytes.size();
    while (n > 0) {
        // Shortcut for ASCII; next_utf8 would give the same result one call later.
        if (p[0] < 0x80) {
            out.push_back(static_cast<char>(p[0]));
            ++p;
            --n;
            continue;
        }
        const Utf8Step s = next_utf8(p, n);
        if (!s.valid) {
            append_utf8(out, REPLACEMENT);
        } else {
            // A valid sequence is copied as it stands, so well-formed input comes out byte for
            // byte the same.
            out.append(reinterpret_cast<const char*>(p), s.length);
        }
        p += s.length;
        n -= s.length;
    }
    return out;
}

// Big-endian UTF-16 pairs surrogates where it can and replaces every lone
// surrogate; the unit after an unpaired high surrogate starts afresh.
std::string decode_utf16_be(Bytes bytes) {
    std::string out;
    out.reserve(bytes.size());
    // An odd last byte belongs to no unit; it is answered with one U+FFFD after the loop.
    const std::size_t units = bytes.size() / 2;
    auto unit = [&](std::size_t i) -> std::uint32_t { return (std::uint32_t{bytes[2 * i]} << 8) | bytes[2 * i + 1]; };
    for (std::size_t i = 0; i < units;) {
        const std::uint32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            const std::uint32_t v = unit(i + 1);
            if (v >= 0xDC00 && v <= 0xDFFF) {
                // Each half carries ten bits. Example: D83D DE00 gives 0x10000 + (0x3D << 10) +
                // 0x200 = 0x1F600.
                append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
                i += 2;
                continue;
            }
        }
        // A high surrogate without its partner also lands here and uses up one unit only, so D800
        // D83D DE00 gives U+FFFD and then U+1F600.
        append_utf8(out, is_surrogate(u) ? REPLACEMENT : u);
        ++i;
    }
    if (bytes.size() % 2 != 0) append_utf8(out, REPLACEMENT);
    return out;
}

// Little-endian UTF-16 as older documents store it: NUL shows as "?", and
// the unit after an unpaired high surrogate is taken on its own (it never
// starts a new pair); a high surrogate in the last unit is dropped.
std::string decode_utf16_le(Bytes bytes) {
    std::string out;
    out.reserve(bytes.size());
    // Here an odd last byte is ignored, where the big-endian decoder writes U+FFFD for it.
    const std::size_t units = bytes.size() / 2;
    auto unit = [&](std::size_t i) -> std::uint32_t { return (std::uint32_t{bytes[2 * i + 1]} << 8) | bytes[2 * i]; };
    auto single = [&](std::uint32_t u) {
        if (u == 0) {
            out.push_back('?');
        } else {
            append_utf8(out, is_surrogate(u) ? REPLACEMENT : u);
        }
    };
    for (std::size_t i = 0; i < units;) {
        const std::uint32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 >= units) break;
            const std::uint32_t v = unit(i + 1);
            if (v >= 0xDC00 && v <= 0xDFFF) {
                append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
            } else {
                append_utf8(out, REPLACEMENT);
                // Both units are used up even though they form no pair. D800 D83D DE00 therefore
                // gives three U+FFFD: two here, and one for DE00, which has lost its partner.
                single(v);
            }
            i += 2;
            continue;
        }
        single(u);
        ++i;
    }
    return out;
}

}  // namespace

std::uint8_t Charset::offset_unit() const {
    switch (kind) {
        case Kind::Utf8:
            return 0;
        case Kind::Latin1:
        case Kind::SingleByte:
            return 1;
        case Kind::Utf16Be:
        case Kind::Utf16Le:
            return 2;
        case Kind::Multibyte:
            return 3;
    }
    // Reached only by a kind value that no case names; it counts as a single-byte charset.
    return 1;
}

// Turns a charset number into the table index that a SingleByte charset carries. The first seven
// numbers map by subtraction, 5 to 0 up to 11 to 6; the others are listed one by one. nullopt
// tells document_charset to go on to its other charsets.
std::optional<std::uint8_t> single_byte_table_index(std::uint16_t mib_enum) {
    switch (mib_enum) {
        case 5:
        case 6:
        case 7:
        case 8:
        case 9:
        case 10:
        case 11:
            return static_cast<std::uint8_t>(mib_enum - 5);  // ISO-8859-2 .. ISO-8859-8
        case 12:                                             // ISO-8859-9 is read as its superset windows-1254
        case 2254:
            return 7;
        case 111:
            return 8;
        case 2084:
            return 9;
        case 2088:
            return 10;
        case 2250:
            return 11;
        case 2251:
            return 12;
        case 2253:
            return 13;
        case 2255:
            return 14;
        case 2256:
            return 15;
        case 2257:
            return 16;
        case 2258:
            return 17;
        case 8000:
            return 18;
        default:
            return std::nullopt;
    }
}

// The flags outrank the charset number, and 0x0010 is tested first, so with both flags set the
// text is read as big-endian UTF-16. The second member is a table or code page index and stays 0
// for kinds that use none.
Charset document_charset(std::uint16_t encoding_flags, std::uint16_t mib_enum) {
    using K = Charset::Kind;
    if (encoding_flags & 0x0010) return {K::Utf16Be, 0};
    if (encoding_flags & 0x0008) return {K::Utf8, 0};
    if (auto table = single_byte_table_index(mib_enum)) return {K::SingleByte, *table};
    switch (mib_enum) {
        case 17:
            return {K::Multibyte, 0};
        case 18:
            return {K::Multibyte, 1};
        case 38:
            return {K::Multibyte, 2};
        case 57:
        case 113:
        case 114:
        case 2025:
            return {K::Multibyte, 3};
        case 2026:
        case 2101:
            return {K::Multibyte, 4};
        case 106:
            return {K::Utf8, 0};
        case 1013:
            return {K::Utf16Be, 0};
        case 1014:
        case 1015:
            return {K::Utf16Le, 0};
        default:
            return {K::Latin1, 0};  // 0, 3, 4, 2252 and every unknown number
    }
}

std::string decode_text(Charset charset, Bytes bytes) {
    switch (charset.kind) {
        case Charset::Kind::Latin1:
            return decode_windows_1252(bytes);
        case Charset::Kind::Utf8:
            return decode_utf8(bytes);
        case Charset::Kind::Utf16Be:
            return decode_utf16_be(bytes);
        case Charset::Kind::Utf16Le:
            return decode_utf16_le(bytes);
        case Charset::Kind::SingleByte:
            return decode_single_byte(charset.index, bytes);
        case Charset::Kind::Multibyte:
            return decode_multibyte(charset.index, bytes);
    }
    return decode_windows_1252(bytes);
}

std::string decode_windows_1252(Bytes bytes) {
    std::string out;
    // A quarter more than the input, since bytes from 0x80 up grow to two or three bytes; the
    // string still grows if that falls short.
    out.reserve(bytes.size() + bytes.size() / 4);
    for (const std::uint8_t b : bytes) {
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
        } else if (b < 0xA0) {
            append_utf8(out, WINDOWS_1252_HIGH[b - 0x80]);
        } else {
            // From 0xA0 up the byte equals its code point, so the two UTF-8 bytes can be built
            // directly. Example: E9 gives C3 A9.
            out.push_back(static_cast<char>(0xC0 | (b >> 6)));
            out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
    return out;
}

// The reverse of decode_windows_1252 for one character. Of the code points 0x80 to 0x9F only the
// five that stand for themselves in the table are found; 0x80 itself gives nullopt, because that
// byte means U+20AC.
std::optional<std::uint8_t> windows_1252_byte(std::uint32_t code_point) {
    if (code_point < 0x80 || (code_point >= 0xA0 && code_point <= 0xFF)) return static_cast<std::uint8_t>(code_point);
    for (std::size_t i = 0; i < WINDOWS_1252_HIGH.size(); ++i) {
        if (WINDOWS_1252_HIGH[i] == code_point) return static_cast<std::uint8_t>(0x80 + i);
    }
    return std::nullopt;
}

std::string encode_windows_1252(std::string_view utf8_text) {
    std::string out;
    // Enough for the whole result: no sequence is replaced by more bytes than it had, as even the
    // two-character spellings stand for three-byte characters.
    out.reserve(utf8_text.size());
    const auto* p = reinterpret_cast<const std::uint8_t*>(utf8_text.data());
    std::size_t n = utf8_text.size();
    while (n > 0) {
        const Utf8Step s = next_utf8(p, n);
        // Advancing before the lookup lets the branches below continue or break without stalling
        // the loop.
        p += s.length;
        n -= s.length;
        if (auto b = windows_1252_byte(s.cp)) {
            out.push_back(static_cast<char>(*b));
            continue;
        }
        // Characters outside windows-1252 fall back to the nearest ASCII
        // spelling a reader would recognise; invisible ones vanish.
        switch (s.cp) {
            case 0x200B:
            case 0x200C:
            case 0x200D:
            case 0xFEFF:
                break;
            case 0x2010:
            case 0x2011:
            case 0x2012:
            case 0x2212:
                out.push_back('-');
                break;
            case 0x2032:
                out.push_back('\'');
                break;
            case 0x2033:
                out.push_back('"');
                break;
            case 0x2190:
                out.append("<-");
                break;
            case 0x2192:
                out.append("->");
                break;
            case 0x2260:
                out.append("!=");
                break;
            case 0x2264:
                out.append("<=");
                break;
            case 0x2265:
                out.append(">=");
                break;
            default:
                // Invalid input arrives as U+FFFD and ends here too, one question mark for each
                // invalid subpart.
                out.push_back('?');
                break;
        }
    }
    return out;
}

// Placeholders until the code page tables land: read as windows-1252.
std::string decode_single_byte(std::uint8_t, Bytes bytes) { return decode_windows_1252(bytes); }
std::uint32_t single_byte_char(std::uint8_t, std::uint8_t byte) { return byte; }
MultibyteChar decode_multibyte_char(std::uint8_t, Bytes bytes) {
    if (bytes.empty()) return {0, 0};
    return {bytes[0], 1};
}
std::string decode_multibyte(std::uint8_t, Bytes bytes) { return decode_windows_1252(bytes); }
std::optional<EncodedChar> encode_multibyte_char(std::uint8_t, std::uint32_t code_point) {
    if (code_point >= 0x80 || code_point == 0) return std::nullopt;
    return EncodedChar{{static_cast<std::uint8_t>(code_point), 0, 0, 0}, 1};
}
std::vector<OffsetFix> multibyte_offset_fixes(std::uint8_t, Bytes, std::uint32_t) { return {}; }

}  // namespace folivex::read::mbcs
