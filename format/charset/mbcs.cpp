// Charset choice, decoding of document bytes to UTF-8 (windows-1252, UTF-8,
// UTF-16 in both byte orders, the single-byte tables and the multibyte code
// pages), and encoding of characters back into windows-1252 and the multibyte
// code pages.
//
// Index of this file:
// [SECTION] Output buffers and UTF-16 in both byte orders
// [SECTION] Charset choice and decoding by charset
// [SECTION] windows-1252 both ways
// [SECTION] The built-in code pages: single-byte tables built once
// [SECTION] Multibyte decoders: Shift_JIS, EUC-JP, EUC-KR, GB18030, Big5
// [SECTION] Reverse maps for encoding into the multibyte code pages
// [SECTION] Decoding and encoding through the built-in code pages
#include "format/charset/mbcs.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <initializer_list>
#include <mutex>

#include "format/charset/codepages_data.hpp"
#include "platform/base/fault.hpp"
#include "platform/base/utf8.hpp"

namespace folivex::charset {

//-----------------------------------------------------------------------------
// [SECTION] Output buffers and UTF-16 in both byte orders
//-----------------------------------------------------------------------------

namespace {

using utf8::REPLACEMENT;

// A string of at most `max` bytes written by `fill`, which gets the start of
// the buffer and returns the end of what it wrote; no byte is written twice.
template <class Fill>
std::string write_string(std::size_t max, Fill fill) {
    std::string out;
    out.resize_and_overwrite(max, [&](char* p, std::size_t) { return static_cast<std::size_t>(fill(p) - p); });
    return out;
}

bool is_surrogate(std::uint32_t cp) { return cp >= 0xD800 && cp <= 0xDFFF; }

// A single-byte table expanded to the UTF-8 form of each byte, so that
// decoding is one lookup and one short copy per byte.
struct Utf8Char {
    char bytes[3];
    std::uint8_t length;
};
using ExpandedTable = std::array<Utf8Char, 256>;
static_assert(sizeof(Utf8Char) == 4);

// The table of the characters `char_of` gives the 256 bytes, none beyond the
// BMP (three UTF-8 bytes at most).
template <class CharOf>
constexpr ExpandedTable expand_table(CharOf char_of) {
    ExpandedTable t{};
    for (unsigned b = 0; b < 256; ++b) {
        char utf8[4]{};
        const auto length = static_cast<std::uint8_t>(utf8::put(utf8, char_of(static_cast<std::uint8_t>(b))) - utf8);
        for (std::uint8_t i = 0; i < length; ++i) t[b].bytes[i] = utf8[i];
        t[b].length = length;
    }
    return t;
}

// windows-1252 places 27 characters in 0x80..0x9F; the five bytes it leaves
// unassigned there decode to the C1 control of the same value so that every
// byte survives a round trip.
constexpr std::array<std::uint16_t, 32> WINDOWS_1252_HIGH = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Every windows-1252 byte as UTF-8.
constexpr ExpandedTable WINDOWS_1252_UTF8 = expand_table([](std::uint8_t b) -> char32_t {
    return b >= 0x80 && b < 0xA0 ? WINDOWS_1252_HIGH[b - 0x80] : b;
});

// `bytes` through a table of each byte's UTF-8 form. Each entry is copied as
// one 4-byte word (its length byte lands past the character and is
// overwritten by the next one): one byte of room past three per byte.
std::string expand_bytes(const ExpandedTable& table, Bytes bytes) {
    return write_string(bytes.size() * 3 + 1, [&](char* d) {
        const std::uint8_t* p = bytes.data();
        const std::uint8_t* const end = p + bytes.size();
        const auto put = [&d, &table](std::uint8_t b) {
            const Utf8Char& e = table[b];
            std::memcpy(d, &e, 4);
            d += e.length;
        };
        // Eight bytes at a time: runs of ASCII, most of a Western text, are
        // their own UTF-8 in every table (NUL aside, which the test sends to
        // the table); a word holding anything else goes through the table
        // byte by byte, without a branch per byte.
        for (; end - p >= 8; p += 8) {
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            if (((w | (w - 0x0101010101010101u)) & 0x8080808080808080u) == 0) {
                std::memcpy(d, &w, 8);
                d += 8;
                continue;
            }
            for (int i = 0; i < 8; ++i) put(p[i]);
        }
        for (; p != end; ++p) put(*p);
        return d;
    });
}

// Big-endian UTF-16 pairs surrogates where it can and replaces every lone
// surrogate; the unit after an unpaired high surrogate starts afresh.
std::string decode_utf16_be(Bytes bytes) {
    std::string out;
    out.reserve(bytes.size());
    const std::size_t units = bytes.size() / 2;
    auto unit = [&](std::size_t i) -> std::uint32_t { return (std::uint32_t{bytes[2 * i]} << 8) | bytes[2 * i + 1]; };
    for (std::size_t i = 0; i < units;) {
        const std::uint32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            const std::uint32_t v = unit(i + 1);
            if (v >= 0xDC00 && v <= 0xDFFF) {
                utf8::append(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
                i += 2;
                continue;
            }
        }
        utf8::append(out, is_surrogate(u) ? REPLACEMENT : u);
        ++i;
    }
    if (bytes.size() % 2 != 0) utf8::append(out, REPLACEMENT);
    return out;
}

// Little-endian UTF-16 as older documents store it: NUL shows as "?", and
// the unit after an unpaired high surrogate is taken on its own (it never
// starts a new pair); a high surrogate in the last unit is dropped.
std::string decode_utf16_le(Bytes bytes) {
    std::string out;
    out.reserve(bytes.size());
    const std::size_t units = bytes.size() / 2;
    auto unit = [&](std::size_t i) -> std::uint32_t { return (std::uint32_t{bytes[2 * i + 1]} << 8) | bytes[2 * i]; };
    auto single = [&](std::uint32_t u) {
        if (u == 0) {
            out.push_back('?');
        } else {
            utf8::append(out, is_surrogate(u) ? REPLACEMENT : u);
        }
    };
    for (std::size_t i = 0; i < units;) {
        const std::uint32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 >= units) break;
            const std::uint32_t v = unit(i + 1);
            if (v >= 0xDC00 && v <= 0xDFFF) {
                utf8::append(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
            } else {
                utf8::append(out, REPLACEMENT);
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

//-----------------------------------------------------------------------------
// [SECTION] Charset choice and decoding by charset
//-----------------------------------------------------------------------------

OffsetUnit Charset::offset_unit() const {
    switch (kind) {
        case Kind::Utf8:
            return OffsetUnit::Bytes;
        case Kind::Latin1:
        case Kind::SingleByte:
            return OffsetUnit::Chars;
        case Kind::Utf16Be:
        case Kind::Utf16Le:
            return OffsetUnit::Utf16;
        case Kind::Multibyte:
            return OffsetUnit::Multibyte;
    }
    return OffsetUnit::Chars;
}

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
            return utf8::lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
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

//-----------------------------------------------------------------------------
// [SECTION] windows-1252 both ways
//-----------------------------------------------------------------------------

std::string decode_windows_1252(Bytes bytes) { return expand_bytes(WINDOWS_1252_UTF8, bytes); }

std::optional<std::uint8_t> windows_1252_byte(std::uint32_t code_point) {
    if (code_point < 0x80 || (code_point >= 0xA0 && code_point <= 0xFF)) return static_cast<std::uint8_t>(code_point);
    for (std::size_t i = 0; i < WINDOWS_1252_HIGH.size(); ++i) {
        if (WINDOWS_1252_HIGH[i] == code_point) return static_cast<std::uint8_t>(0x80 + i);
    }
    return std::nullopt;
}

std::string encode_windows_1252(std::string_view utf8_text) {
    std::string out;
    out.reserve(utf8_text.size());
    for (std::size_t i = 0; i < utf8_text.size();) {
        // Each maximal invalid subpart reads as one U+FFFD, which becomes "?".
        const utf8::Decoded s = utf8::decode(utf8_text, i);
        i += s.length;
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
                out.push_back('?');
                break;
        }
    }
    return out;
}

//-----------------------------------------------------------------------------
// [SECTION] The built-in code pages: single-byte tables built once
//-----------------------------------------------------------------------------

namespace {

constexpr std::uint8_t MULTIBYTE_CHARSETS = 5;
enum : std::uint8_t { SHIFT_JIS = 0, EUC_JP = 1, EUC_KR = 2, GB18030 = 3, BIG5 = 4 };

void check_single_byte_table(std::uint8_t table) {
    if (table >= data::SINGLE_BYTE_TABLES) fault("single-byte table index out of range");
}

void check_multibyte_index(std::uint8_t index) {
    if (index >= MULTIBYTE_CHARSETS) fault("multibyte charset index out of range");
}

std::uint32_t single_byte_lookup(std::uint8_t table, std::uint8_t byte) {
    if (byte < 0x80) return byte;  // 0 stays 0: no character
    return data::SINGLE_BYTE_HIGH[table][byte - 0x80];
}

// A one-time cell per entry: the first caller builds the value, concurrent
// callers wait for it, and later callers pay one atomic load. The values live
// on the heap and are never freed: worker threads may still use them while
// static destructors run at exit.
template <class T, std::size_t N>
struct OnceCells {
    std::atomic<const T*> values[N] = {};
    std::once_flag once[N];

    template <class Build>
    const T& get(std::size_t i, Build build) {
        if (const T* v = values[i].load(std::memory_order_acquire)) return *v;
        std::call_once(once[i], [&] { values[i].store(new T(build()), std::memory_order_release); });
        return *values[i].load(std::memory_order_acquire);
    }
};

const ExpandedTable& expanded_table(std::uint8_t table) {
    static OnceCells<ExpandedTable, data::SINGLE_BYTE_TABLES> cells;
    return cells.get(table, [table] {
        return expand_table([table](std::uint8_t b) -> char32_t {
            const std::uint32_t cp = single_byte_lookup(table, b);
            return cp == 0 ? U'?' : is_surrogate(cp) ? REPLACEMENT : cp;
        });
    });
}

//-----------------------------------------------------------------------------
// [SECTION] Multibyte decoders: Shift_JIS, EUC-JP, EUC-KR, GB18030, Big5
//-----------------------------------------------------------------------------

bool in(std::uint8_t b, std::uint8_t lo, std::uint8_t hi) { return b >= lo && b <= hi; }

constexpr MultibyteChar INVALID{0, 1};
constexpr MultibyteChar CUT{0, 0};

std::uint32_t cp932_at(std::uint8_t lead, std::uint8_t trail) {
    const std::size_t row = lead <= 0x9F ? lead - 0x81u : lead - 0xE0u + 31u;
    return data::CP932[row * data::CP932_TRAILS + (trail - 0x40u)];
}

MultibyteChar decode_shift_jis(const std::uint8_t* p, std::size_t n) {
    const std::uint8_t b = p[0];
    if (b <= 0x80) return {b, 1};
    if (in(b, 0xA1, 0xDF)) return {0xFF61u + (b - 0xA1u), 1};
    if (!in(b, 0x81, 0x9F) && !in(b, 0xE0, 0xEF)) return INVALID;
    if (n < 2) return CUT;
    const std::uint8_t t = p[1];
    if (!in(t, 0x40, 0x7E) && !in(t, 0x80, 0xFC)) return INVALID;
    return {cp932_at(b, t), 2};
}

// JIS X 0208 row and cell (1..94) through the Shift_JIS form of code page 932.
std::uint32_t jis0208_at(unsigned row, unsigned cell) {
    const unsigned j1 = row + 0x20, j2 = cell + 0x20;
    const unsigned lead = ((j1 + 1) >> 1) + (j1 <= 0x5E ? 0x70 : 0xB0);
    unsigned trail;
    if (j1 & 1) {
        trail = j2 + (j2 <= 0x5F ? 0x1F : 0x20);
    } else {
        trail = j2 + 0x7E;
    }
    return cp932_at(static_cast<std::uint8_t>(lead), static_cast<std::uint8_t>(trail));
}

MultibyteChar decode_euc_jp(const std::uint8_t* p, std::size_t n) {
    const std::uint8_t b = p[0];
    if (b <= 0x8D) return {b, 1};
    if (b == 0x8E) {
        if (n < 2) return CUT;
        if (!in(p[1], 0xA1, 0xDF)) return INVALID;
        return {0xFF61u + (p[1] - 0xA1u), 2};
    }
    if (b == 0x8F) {
        if (n < 2) return CUT;
        if (!in(p[1], 0xA1, 0xFE)) return INVALID;
        if (n < 3) return CUT;
        if (!in(p[2], 0xA1, 0xFE)) return INVALID;
        return {data::JIS0212[(p[1] - 0xA1u) * 94 + (p[2] - 0xA1u)], 3};
    }
    if (!in(b, 0xA1, 0xFE)) return INVALID;
    if (n < 2) return CUT;
    if (!in(p[1], 0xA1, 0xFE)) return INVALID;
    return {jis0208_at(b - 0xA0u, p[1] - 0xA0u), 2};
}

MultibyteChar decode_euc_kr(const std::uint8_t* p, std::size_t n) {
    const std::uint8_t b = p[0];
    if (b <= 0x8D) return {b, 1};
    if (!in(b, 0xA1, 0xFE)) return INVALID;
    if (n < 2) return CUT;
    if (!in(p[1], 0xA1, 0xFE)) return INVALID;
    return {data::KSX1001[(b - 0xA1u) * 94 + (p[1] - 0xA1u)], 2};
}

constexpr std::uint32_t GB_BMP_FORMS = 39420;
constexpr std::uint32_t GB_SUPPLEMENTARY_BASE = 189000;

std::uint32_t gb_four_byte_bmp(std::uint32_t index) {
    const data::GbRun* first = data::GB_FOUR_BYTE_BMP;
    const data::GbRun* last = first + data::GB_FOUR_BYTE_BMP_RUNS;
    const data::GbRun* run =
        std::upper_bound(first, last, index, [](std::uint32_t i, const data::GbRun& r) { return i < r.first; }) - 1;
    return run->code_point == 0 ? 0 : run->code_point + (index - run->first);
}

MultibyteChar decode_gb18030(const std::uint8_t* p, std::size_t n) {
    const std::uint8_t b = p[0];
    if (b < 0x80) return {b, 1};
    if (b == 0x80) return {0x20AC, 1};
    if (b == 0xFF) return INVALID;
    if (n < 2) return CUT;
    const std::uint8_t b1 = p[1];
    if (in(b1, 0x40, 0x7E) || in(b1, 0x80, 0xFE)) return {data::GB_TWO_BYTE[(b - 0x81u) * 191 + (b1 - 0x40u)], 2};
    if (!in(b1, 0x30, 0x39)) return INVALID;
    if (n < 3) return CUT;
    if (!in(p[2], 0x81, 0xFE)) return INVALID;
    if (n < 4) return CUT;
    if (!in(p[3], 0x30, 0x39)) return INVALID;
    const std::uint32_t i = ((b - 0x81u) * 10 + (b1 - 0x30u)) * 1260 + (p[2] - 0x81u) * 10 + (p[3] - 0x30u);
    if (i < GB_BMP_FORMS) return {gb_four_byte_bmp(i), 4};
    if (i >= GB_SUPPLEMENTARY_BASE && i - GB_SUPPLEMENTARY_BASE < 0x100000) {
        return {0x10000 + (i - GB_SUPPLEMENTARY_BASE), 4};
    }
    return INVALID;
}

MultibyteChar decode_big5(const std::uint8_t* p, std::size_t n) {
    const std::uint8_t b = p[0];
    if (b < 0x80) return {b, 1};
    if (b == 0x80) return {0x20AC, 1};
    if (b == 0xFF) return INVALID;
    if (n < 2) return CUT;
    const std::uint8_t t = p[1];
    if (!in(t, 0x40, 0x7E) && !in(t, 0xA1, 0xFE)) return INVALID;
    return {data::BIG5[(b - 0x81u) * 191 + (t - 0x40u)], 2};
}

MultibyteChar decode_multibyte_at(std::uint8_t index, const std::uint8_t* p, std::size_t n) {
    switch (index) {
        case SHIFT_JIS:
            return decode_shift_jis(p, n);
        case EUC_JP:
            return decode_euc_jp(p, n);
        case EUC_KR:
            return decode_euc_kr(p, n);
        case GB18030:
            return decode_gb18030(p, n);
        default:
            return decode_big5(p, n);
    }
}

//-----------------------------------------------------------------------------
// [SECTION] Reverse maps for encoding into the multibyte code pages
//-----------------------------------------------------------------------------

// Reverse map of a multibyte charset: for each code point of the Basic
// Multilingual Plane its first sequence in enumeration order, packed
// big-endian into a u32 (0 when absent). No table holds a character beyond
// that plane; GB18030 reaches them by arithmetic. A lead byte is never 0, so
// the packed value's magnitude gives the length.
using ReverseMap = std::vector<std::uint32_t>;

ReverseMap build_reverse_map(std::uint8_t index) {
    ReverseMap map(0x10000, 0);
    auto add = [&](std::initializer_list<std::uint8_t> seq) {
        const MultibyteChar c = decode_multibyte_at(index, seq.begin(), seq.size());
        if (c.length != seq.size() || c.code_point == 0 || c.code_point >= 0x10000 || is_surrogate(c.code_point)) {
            return;
        }
        std::uint32_t& slot = map[c.code_point];
        if (slot != 0) return;  // the first sequence wins
        std::uint32_t packed = 0;
        for (const std::uint8_t b : seq) packed = (packed << 8) | b;
        slot = packed;
    };
    for (unsigned b = 0x01; b <= 0xFF; ++b) add({static_cast<std::uint8_t>(b)});
    for (unsigned lead = 0x80; lead <= 0xFF; ++lead) {
        for (unsigned trail = 0x00; trail <= 0xFF; ++trail) {
            add({static_cast<std::uint8_t>(lead), static_cast<std::uint8_t>(trail)});
        }
    }
    if (index == EUC_JP) {
        for (unsigned row = 0xA1; row <= 0xFE; ++row) {
            for (unsigned cell = 0xA1; cell <= 0xFE; ++cell) {
                add({0x8F, static_cast<std::uint8_t>(row), static_cast<std::uint8_t>(cell)});
            }
        }
    }
    if (index == GB18030) {
        for (std::uint32_t i = 0; i < GB_BMP_FORMS; ++i) {
            add({static_cast<std::uint8_t>(0x81 + i / 12600), static_cast<std::uint8_t>(0x30 + (i / 1260) % 10),
                 static_cast<std::uint8_t>(0x81 + (i / 10) % 126), static_cast<std::uint8_t>(0x30 + i % 10)});
        }
    }
    return map;
}

const ReverseMap& reverse_map(std::uint8_t index) {
    static OnceCells<ReverseMap, MULTIBYTE_CHARSETS> cells;
    return cells.get(index, [index] { return build_reverse_map(index); });
}

EncodedChar unpack(std::uint32_t packed) {
    EncodedChar e{{0, 0, 0, 0}, 0};
    const std::uint8_t length = packed > 0xFFFFFF ? 4 : packed > 0xFFFF ? 3 : packed > 0xFF ? 2 : 1;
    for (std::uint8_t i = 0; i < length; ++i) {
        e.bytes[i] = static_cast<std::uint8_t>(packed >> (8 * (length - 1 - i)));
    }
    e.length = length;
    return e;
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Decoding and encoding through the built-in code pages
//-----------------------------------------------------------------------------

std::uint32_t single_byte_char(std::uint8_t table, std::uint8_t byte) {
    check_single_byte_table(table);
    return single_byte_lookup(table, byte);
}

std::string decode_single_byte(std::uint8_t table, Bytes bytes) {
    check_single_byte_table(table);
    return expand_bytes(expanded_table(table), bytes);
}

MultibyteChar decode_multibyte_char(std::uint8_t index, Bytes bytes) {
    check_multibyte_index(index);
    if (bytes.empty()) return CUT;
    return decode_multibyte_at(index, bytes.data(), bytes.size());
}

std::string decode_multibyte(std::uint8_t index, Bytes bytes) {
    check_multibyte_index(index);
    // No sequence yields more than three UTF-8 bytes per byte it uses.
    return write_string(bytes.size() * 3, [&](char* d) {
        const std::uint8_t* p = bytes.data();
        std::size_t n = bytes.size();
        while (n > 0) {
            if (p[0] != 0 && p[0] < 0x80) {  // ASCII is itself in every multibyte charset
                *d++ = static_cast<char>(*p++);
                --n;
                continue;
            }
            const MultibyteChar c = decode_multibyte_at(index, p, n);
            if (c.length == 0) break;  // a sequence cut by the end of the input
            d = c.code_point == 0 ? utf8::put(d, '?') : utf8::put(d, c.code_point);
            p += c.length;
            n -= c.length;
        }
        return d;
    });
}

std::optional<EncodedChar> encode_multibyte_char(std::uint8_t index, std::uint32_t code_point) {
    check_multibyte_index(index);
    if (code_point >= 0x10000) {
        if (index != GB18030 || code_point > 0x10FFFF) return std::nullopt;
        const std::uint32_t i = code_point - 0x10000 + GB_SUPPLEMENTARY_BASE;
        return EncodedChar{
            {static_cast<std::uint8_t>(0x81 + i / 12600), static_cast<std::uint8_t>(0x30 + (i / 1260) % 10),
             static_cast<std::uint8_t>(0x81 + (i / 10) % 126), static_cast<std::uint8_t>(0x30 + i % 10)},
            4};
    }
    const std::uint32_t packed = reverse_map(index)[code_point];
    if (packed == 0) return std::nullopt;
    return unpack(packed);
}

std::vector<OffsetFix> multibyte_offset_fixes(std::uint8_t index, Bytes bytes, std::uint32_t base_offset) {
    check_multibyte_index(index);
    std::vector<OffsetFix> fixes;
    const std::uint8_t* p = bytes.data();
    const std::size_t n = bytes.size();
    for (std::size_t pos = 0; pos < n;) {
        if (p[pos] != 0 && p[pos] < 0x80) {  // ASCII re-encodes to its own single byte
            ++pos;
            continue;
        }
        const MultibyteChar c = decode_multibyte_at(index, p + pos, n - pos);
        if (c.length == 0) break;
        std::uint32_t cp = c.code_point == 0 ? '?' : c.code_point;
        if (is_surrogate(cp)) cp = REPLACEMENT;
        const auto encoded = encode_multibyte_char(index, cp);
        const std::uint32_t length = encoded ? encoded->length : 1;
        if (length != c.length) {
            const std::uint64_t offset = std::uint64_t{base_offset} + pos;
            fixes.push_back({static_cast<std::uint32_t>(std::min<std::uint64_t>(offset, 0xFFFFFFFF)),
                             static_cast<std::uint8_t>(c.length)});
        }
        pos += c.length;
    }
    return fixes;
}

}  // namespace folivex::charset
