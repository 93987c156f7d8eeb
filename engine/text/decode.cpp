// Decoding into 16-bit units.
//
// The UTF-8 decoder reads eight bytes at a time while they are ASCII without
// NUL, and otherwise one sequence at a time. Sequences are judged against the
// whole input: a lead byte whose sequence would run past the end gives '?'.
// (Decoding in chunks of 1024 bytes, where a sequence cut by a chunk end is
// taken up whole by the next chunk, gives the same units.) Charsets without a
// decoder of ours go through an ICU converter opened for the call.
#include "engine/text/decode.hpp"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include "engine/text/charset.hpp"
#include "platform/base/bytes.hpp"
#include "platform/base/utf8.hpp"

namespace folivex::text {

using engine::EngineError;
using engine::EngineResult;

namespace {

constexpr std::uint16_t QUESTION = '?';
// Charsets a page may name that the format does not (IANA numbers).
constexpr CharsetId KS_C_5601 = 36, TIS_620 = 2259;

// A byte flag (its high bit) for each byte of `w` that is not ASCII or is
// NUL; the lowest flag is exact (higher ones may be false after a NUL).
static_assert(std::endian::native == std::endian::little, "the first byte in memory is the lowest");
std::uint64_t special_bytes(std::uint64_t w) {
    constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    return (w & highs) | ((w - ones) & ~w & highs);
}

std::vector<std::uint16_t> decode_utf16(std::span<const std::uint8_t> in, bool big_endian) {
    std::vector<std::uint16_t> out;
    out.reserve(in.size() / 2 + 1);
    for (std::size_t i = 0; i + 1 < in.size(); i += 2) {
        const std::uint16_t u = big_endian ? *bytes::be16_at(in, i) : *bytes::le16_at(in, i);
        out.push_back(u == 0 ? QUESTION : u);
    }
    if (in.size() % 2 != 0) out.push_back(0xFFFD);
    return out;
}

// An invalid or unassigned sequence becomes U+FFFD. ICU's own substitution
// gives U+001A for some single-byte tables, a control character that would
// vanish from the page without a trace.
void to_replacement_character(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                              UConverterCallbackReason reason, UErrorCode* err) {
    if (reason > UCNV_IRREGULAR) return;
    *err = U_ZERO_ERROR;
    static constexpr UChar REPLACEMENT = 0xFFFD;
    ucnv_cbToUWriteUChars(args, &REPLACEMENT, 1, 0, err);
}

struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// The converter a browser decodes a charset's pages with, where it is not
// the one the charset's own name opens: pages that name GB2312, EUC-KR or
// Big5 are written in the superset their platforms wrote (GBK, CP949,
// Big5-HKSCS), and a strict reading loses every character beyond the
// original set. GBK is read by the GB18030 decoder, which holds GBK whole;
// ISO-8859-9 and TIS-620 pages are read in their Windows code pages.
const char* web_decoder(CharsetId charset) {
    switch (charset) {
        case format::mib(format::Charset::Gb2312_80):
        case format::mib(format::Charset::Gbk):
        case format::mib(format::Charset::Gb2312):
            return "GB18030";
        case format::mib(format::Charset::EucKr):
        case KS_C_5601:
            return "windows-949";
        case format::mib(format::Charset::Big5):
            return "Big5-HKSCS";
        case format::mib(format::Charset::Iso8859_9):
            return "windows-1254";
        case format::mib(format::Charset::Windows874):
        case TIS_620:
            return "windows-874";
        default:
            return nullptr;
    }
}

// An ICU converter for the charset: the web's decoder for it, else the
// first of its names in the alias table that ICU knows; none when ICU knows
// none of them.
Converter open_converter(CharsetId charset) {
    if (const char* web = web_decoder(charset)) {
        UErrorCode err = U_ZERO_ERROR;
        Converter c(ucnv_open(web, &err));
        if (U_SUCCESS(err) && c) return c;
    }
    for (const charset::CharsetAlias& a : charset::CHARSET_ALIASES) {
        if (a.id != charset) continue;
        const std::string name(a.name);
        UErrorCode err = U_ZERO_ERROR;
        Converter c(ucnv_open(name.c_str(), &err));
        if (U_SUCCESS(err) && c) return c;
    }
    return nullptr;
}

std::optional<std::vector<std::uint16_t>> decode_with_icu(CharsetId charset, std::span<const std::uint8_t> in) {
    Converter c = open_converter(charset);
    if (!c) return std::nullopt;
    UErrorCode err = U_ZERO_ERROR;
    ucnv_setToUCallBack(c.get(), to_replacement_character, nullptr, nullptr, nullptr, &err);
    if (U_FAILURE(err)) return std::nullopt;
    // Most charsets give at most one unit a byte; the buffer grows for the
    // others.
    std::vector<std::uint16_t> out(in.size() + 16);
    const char* src = reinterpret_cast<const char*>(in.data());
    const char* const src_end = src + in.size();
    std::size_t used = 0;
    for (;;) {
        UChar* dst = reinterpret_cast<UChar*>(out.data()) + used;
        UChar* const dst_end = reinterpret_cast<UChar*>(out.data()) + out.size();
        err = U_ZERO_ERROR;
        ucnv_toUnicode(c.get(), &dst, dst_end, &src, src_end, nullptr, true, &err);
        used = static_cast<std::size_t>(dst - reinterpret_cast<UChar*>(out.data()));
        if (err == U_BUFFER_OVERFLOW_ERROR) {
            out.resize(out.size() * 2);
            continue;
        }
        if (U_FAILURE(err)) return std::nullopt;
        break;
    }
    out.resize(used);
    for (std::uint16_t& u : out)
        if (u == 0) u = QUESTION;
    return out;
}

// Copies the ASCII bytes other than NUL from p to o, eight at a time, up to
// the first other byte or to the last eight bytes of the input. The units
// never outrun the bytes, so o has room for eight whenever p has.
void copy_plain_ascii(const std::uint8_t*& p, const std::uint8_t* end, std::uint16_t*& o) {
    while (end - p >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        const std::uint64_t special = special_bytes(w);
        const int plain = special == 0 ? 8 : std::countr_zero(special) / 8;
        for (int k = 0; k < 8; ++k) o[k] = p[k];
        o += plain;
        p += plain;
        if (plain < 8) return;
    }
}

}  // namespace

std::vector<std::uint16_t> decode_utf8(std::span<const std::uint8_t> in, PastUnicode past) {
    std::vector<std::uint16_t> out(in.size());
    std::uint16_t* o = out.data();
    const std::uint8_t* p = in.data();
    const std::uint8_t* const end = p + in.size();
    while (p < end) {
        copy_plain_ascii(p, end, o);
        if (p >= end) break;
        const std::uint8_t b = *p;
        if (b < 0x80) {
            *o++ = b == 0 ? QUESTION : b;
            ++p;
            continue;
        }
        // The common two- and three-byte forms, whole and in the input.
        if ((b & 0xE0) == 0xC0 && end - p >= 2 && (p[1] & 0xC0) == 0x80) {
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
        if (k <= need) {
            *o++ = QUESTION;
            ++p;
            continue;
        }
        p += need + 1;
        if (value == 0) {
            *o++ = QUESTION;
        } else if (value < 0x10000) {
            *o++ = static_cast<std::uint16_t>(value);
        } else {
            const std::uint32_t high = (value - 0x10000) >> 10;
            *o++ = static_cast<std::uint16_t>(past == PastUnicode::Carry ? 0xD800 + high : 0xD800 | (high & 0x3FF));
            *o++ = static_cast<std::uint16_t>(0xDC00 + (value & 0x3FF));
        }
    }
    out.resize(static_cast<std::size_t>(o - out.data()));
    return out;
}

const std::array<std::uint16_t, 32> WINDOWS_1252_REMAP = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// windows-1252, which also reads US-ASCII and ISO-8859-1 pages as browsers
// do; the five bytes it leaves unassigned stay as their C1 controls.
bool has_windows_1252_high(std::span<const std::uint8_t> bytes) {
    return std::any_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b >= 0x80 && b <= 0x9F; });
}

std::vector<std::uint16_t> decode_windows_1252(std::span<const std::uint8_t> in) {
    std::vector<std::uint16_t> out(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        const std::uint8_t b = in[i];
        out[i] = b == 0 ? QUESTION : (b >= 0x80 && b <= 0x9F) ? WINDOWS_1252_REMAP[b - 0x80] : b;
    }
    return out;
}

bool all_ascii(std::span<const std::uint8_t> bytes) {
    return utf8::ascii_run(bytes.data(), bytes.size()) == bytes.size();
}

bool well_formed_utf8(std::span<const std::uint8_t> bytes) {
    return utf8::is_valid(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool can_decode(CharsetId charset) {
    switch (charset) {
        case charset_id::US_ASCII:
        case charset_id::ISO_8859_1:
        case charset_id::UTF_8:
        case charset_id::UTF_16BE:
        case charset_id::UTF_16LE:
        case charset_id::UTF_16:
        case charset_id::WINDOWS_1252:
            return true;
        default:
            return open_converter(charset) != nullptr;
    }
}

EngineResult<std::vector<std::uint16_t>> decode_to_utf16(CharsetId charset, std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return std::vector<std::uint16_t>{};
    switch (charset) {
        case charset_id::UTF_8:
            return decode_utf8(bytes);
        case charset_id::US_ASCII:
        case charset_id::ISO_8859_1:
        case charset_id::WINDOWS_1252:
            return decode_windows_1252(bytes);
        case charset_id::UTF_16BE:
        case charset_id::UTF_16:
            return decode_utf16(bytes, true);
        case charset_id::UTF_16LE:
            return decode_utf16(bytes, false);
        default:
            break;
    }
    auto decoded = decode_with_icu(charset, bytes);
    if (!decoded) return std::unexpected(EngineError(CHARSET_UNKNOWN));
    return std::move(*decoded);
}

CharsetId stored_charset(CharsetId used) {
    switch (used) {
        case 0:
        case charset_id::US_ASCII:
        case charset_id::ISO_8859_1:
        case charset_id::WINDOWS_1252:
        case charset_id::UTF_8:
            return used;
        default:
            return charset_id::UTF_8;
    }
}

bool looks_like_utf8(std::span<const std::uint8_t> bytes) { return !all_ascii(bytes) && well_formed_utf8(bytes); }

}  // namespace folivex::text
