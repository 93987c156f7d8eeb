// Choosing the charset of a text, or of a page that declares none.
//
// The detector (ICU's) is asked only about bytes that are neither ASCII nor
// UTF-8, and only about their words that hold a byte above 0x7F: its
// single-byte guesses score trigrams of the whole input, and the English
// words, commands and markup of a Russian or Czech text made it answer
// windows-1252. Its thresholds were set on texts of twenty languages in
// twenty-two charsets made from translated manuals (Python's codecs): with
// at least 16 bytes above 0x7F and a confidence of 25, no windows-1252 or
// ISO-8859-1 text of the set was taken for another charset, while lower
// confidences (20) let an Italian text pass for windows-1251.
#include "engine/text/detect.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/ucsdet.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/text/decode.hpp"
#include "platform/base/ascii.hpp"
#include "platform/base/thread.hpp"
#include "platform/base/utf8.hpp"

namespace folivex::text {

namespace {

constexpr std::size_t DETECTION_SAMPLE = 64 * 1024;

// How many bytes from the start of [p, p + n) are ASCII other than ESC
// (which may open an ISO-2022 designation): 64 bytes a step with SSE2.
std::size_t plain_ascii_run(const std::uint8_t* p, std::size_t n) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i esc = _mm_set1_epi8(0x1B);
    const auto stops = [&](std::size_t at) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
        return _mm_or_si128(v, _mm_cmpeq_epi8(v, esc));  // the high bit marks a stop
    };
    for (; i + 64 <= n; i += 64) {
        const __m128i any =
            _mm_or_si128(_mm_or_si128(stops(i), stops(i + 16)), _mm_or_si128(stops(i + 32), stops(i + 48)));
        if (_mm_movemask_epi8(any) != 0) break;
    }
    for (; i + 16 <= n; i += 16)
        if (const int m = _mm_movemask_epi8(stops(i)); m != 0)
            return i + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(m)));
#endif
    while (i < n && p[i] < 0x80 && p[i] != 0x1B) ++i;
    return i;
}

// A long text is scanned in stretches, one a thread, once its first
// SERIAL_SCAN bytes held no stop (most texts are ASCII to the end, and a
// text that is not shows it early): the answer is the first stop of the
// first stretch holding one.
constexpr std::size_t SERIAL_SCAN = std::size_t{1} << 20;
constexpr std::size_t SCAN_STRETCH = std::size_t{8} << 20;
constexpr std::size_t MAX_SCAN_THREADS = 8;
constexpr std::size_t SCAN_STACK = 64 << 10;

std::size_t plain_ascii_prefix(const std::uint8_t* p, std::size_t n) {
    const std::size_t head = plain_ascii_run(p, std::min(n, SERIAL_SCAN));
    if (head < SERIAL_SCAN || head == n) return head;
    const std::size_t rest = n - head;
    const std::size_t count =
        std::min({MAX_SCAN_THREADS, std::size_t{thread::available_parallelism()}, rest / SCAN_STRETCH});
    if (count < 2) return head + plain_ascii_run(p + head, rest);
    const std::size_t each = rest / count;
    std::array<std::size_t, MAX_SCAN_THREADS> from{}, size{}, run{};
    for (std::size_t k = 0; k < count; ++k) {
        from[k] = head + k * each;
        size[k] = k + 1 == count ? n - from[k] : each;
    }
    thread::run_parts(count, SCAN_STACK, "scan",
                      [&](std::size_t k) { run[k] = plain_ascii_run(p + from[k], size[k]); });
    for (std::size_t k = 0; k < count; ++k)
        if (run[k] < size[k]) return from[k] + run[k];
    return n;
}

// The length of the whole well-formed UTF-8 sequence at p (2 to 4), 0 for
// none; an invalid sequence is taken one byte at a time by the callers.
std::size_t sequence_length(const std::uint8_t* p, std::size_t n) {
    const utf8::Decoded d = utf8::decode(p, n);
    return d.valid ? d.length : 0;
}

std::uint16_t windows_1252_unit(std::uint8_t b) {
    if (b == 0) return '?';
    return b >= 0x80 && b <= 0x9F ? WINDOWS_1252_REMAP[b - 0x80] : b;
}

// The words (runs between spaces and line ends) that hold a byte above
// 0x7F, each followed by one space, up to DETECTION_SAMPLE bytes; and how
// many bytes above 0x7F the whole text holds.
struct Sample {
    std::string bytes;
    std::size_t high = 0;
};
Sample detection_sample(std::span<const std::uint8_t> in) {
    Sample s;
    const std::size_t n = in.size();
    std::size_t i = 0;
    while (i < n) {
        const std::size_t ascii = utf8::ascii_run(in.data() + i, n - i);
        i += ascii;
        if (i >= n) break;
        // The word around the byte above 0x7F at i.
        std::size_t start = i, end = i;
        while (start > 0 && !ascii::is_space(in[start - 1])) --start;
        while (end < n && !ascii::is_space(in[end])) {
            s.high += in[end] >= 0x80;
            ++end;
        }
        // A word longer than the room left (a text without spaces) gives
        // what fits.
        const std::size_t room = DETECTION_SAMPLE - std::min(DETECTION_SAMPLE, s.bytes.size());
        if (room > 1) {
            s.bytes.append(reinterpret_cast<const char*>(in.data()) + start, std::min(end - start, room - 1));
            s.bytes.push_back(' ');
        }
        i = end;
    }
    return s;
}

struct DetectorCloser {
    void operator()(UCharsetDetector* d) const { ucsdet_close(d); }
};

// Our charset for the detector's name: one the engine decodes, of 8-bit
// units with ASCII as its lower half. The detector also names UTF-16 and
// UTF-32, the 7-bit ISO-2022 forms and EBCDIC (IBM420, IBM424), none of
// which a text of ASCII words and no NUL can be written in.
CharsetId our_charset(std::string_view name) {
    if (name.starts_with("UTF-") || name.starts_with("ISO-2022") || name.starts_with("IBM")) return 0;
    const std::optional<CharsetId> id = charset::lookup(name);
    if (!id || !can_decode(*id)) return 0;
    return *id;
}

// The detector knows KOI8-R only. KOI8-U puts Ukrainian letters where
// KOI8-R has box-drawing pieces, which prose does not hold: a text with
// such bytes is KOI8-U.
constexpr CharsetId KOI8_R = 2084, KOI8_U = 2088;
CharsetId koi8_variant(std::span<const std::uint8_t> bytes) {
    const bool ukrainian = std::any_of(bytes.begin(), bytes.end(), [](std::uint8_t b) {
        return b == 0xA4 || b == 0xA6 || b == 0xA7 || b == 0xAD || b == 0xB4 || b == 0xB6 || b == 0xB7 || b == 0xBD;
    });
    return ukrainian && can_decode(KOI8_U) ? KOI8_U : KOI8_R;
}

bool latin1_family(CharsetId id) {
    return id == charset_id::WINDOWS_1252 || id == charset_id::ISO_8859_1 || id == charset_id::US_ASCII;
}

// ---------------------------------------------------------------- 7-bit texts

// A text of ASCII bytes may still be Japanese or Korean: the ISO-2022 forms
// switch to their double-byte sets by escape sequences. A designation of
// JIS X 0208 (ESC $ @, ESC $ B) or of the JIS X 0201 sets (ESC ( J,
// ESC ( I) makes ISO-2022-JP; one of KS C 5601 (ESC $ ) C) ISO-2022-KR.
constexpr CharsetId ISO_2022_KR = 37, ISO_2022_JP = 39;
std::optional<Detection> iso_2022(std::span<const std::uint8_t> bytes) {
    const std::string_view s(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    for (std::size_t esc = s.find('\x1B'); esc != std::string_view::npos; esc = s.find('\x1B', esc + 1)) {
        const std::string_view seq = s.substr(esc + 1, 3);
        if (seq.starts_with("$)C") && can_decode(ISO_2022_KR)) return Detection{"ISO-2022-KR", 100, ISO_2022_KR};
        if ((seq.starts_with("$@") || seq.starts_with("$B") || seq.starts_with("(J") || seq.starts_with("(I")) &&
            can_decode(ISO_2022_JP)) {
            return Detection{"ISO-2022-JP", 100, ISO_2022_JP};
        }
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- letters

// The detector knows no Thai, no DOS or Mac Cyrillic, and reads Persian
// poorly (its Arabic statistics miss the Persian letters). These charsets
// are told apart by how their letters fall in the words that hold the
// bytes above 0x7F: read in the right charset, such a byte is a letter (or a
// mark on one) of the text's script, a letter of another script does not
// touch it, and a capital does not follow a small letter. Read in a wrong
// one, bytes become signs between letters, controls or unassigned,
// Cyrillic letters stand inside Latin words, or capitals fall within words. A charset is chosen
// over the detector's answer (or over windows-1252, when the detector has
// none it trusts) when it reads at most a quarter as many of these bytes
// amiss, and at least four fewer.
struct Candidate {
    CharsetId id;
    std::string_view name;
};
constexpr std::array<Candidate, 4> LETTER_CANDIDATES = {{
    {8000, "windows-874"},
    {2086, "IBM866"},
    {8001, "x-mac-cyrillic"},
    {2256, "windows-1256"},
}};

// Signs that texts of every script use between their letters, counted
// neither way: spaces, dashes, quotes, the ellipsis, guillemets, the degree
// and section signs, the numero sign, the euro sign.
bool neutral_sign(std::uint16_t u) {
    return (u >= 0x2010 && u <= 0x2027) || u == 0xA0 || u == 0xAB || u == 0xBB || u == 0xB0 || u == 0xA7 ||
           u == 0x2116 || u == 0x20AC || u == 0x200C || u == 0x200D;
}

enum class Kind : std::uint8_t { Other, Mark, Latin, Foreign };
Kind kind_of(std::uint16_t u) {
    const std::int32_t type_mask = U_GET_GC_MASK(u);
    if ((type_mask & U_GC_M_MASK) != 0) return Kind::Mark;
    if ((type_mask & U_GC_L_MASK) == 0) return Kind::Other;
    UErrorCode err = U_ZERO_ERROR;
    return uscript_getScript(u, &err) == USCRIPT_LATIN ? Kind::Latin : Kind::Foreign;
}

bool letter(Kind k) { return k == Kind::Latin || k == Kind::Foreign; }

// A sign (©, ®, ™, ±, ½...) or digit, which may stand before or after a
// word but not between two letters, where a misread letter lands.
bool sign_beside_words(std::uint16_t u) { return (U_GET_GC_MASK(u) & (U_GC_S_MASK | U_GC_P_MASK | U_GC_N_MASK)) != 0; }

// About how many bytes above 0x7F of the sample `charset` reads amiss.
// A character of a multibyte charset counts as its two bytes, and there a
// replacement character, a private-use character or a CJK compatibility
// ideograph (which no prose holds) is amiss too. None when the engine does
// not decode the charset.
std::optional<std::size_t> misread_bytes(CharsetId charset, std::string_view sample) {
    const std::span<const std::uint8_t> in(reinterpret_cast<const std::uint8_t*>(sample.data()), sample.size());
    const auto units = decode_to_utf16(charset, in);
    if (!units) return std::nullopt;
    const std::vector<std::uint16_t>& u = *units;
    const std::size_t weight = u.size() < in.size() ? 2 : 1;
    std::size_t amiss = 0;
    for (std::size_t i = 0; i < u.size(); ++i) {
        if (u[i] < 0x80 || neutral_sign(u[i])) continue;
        const Kind k = (u[i] >= 0xF900 && u[i] <= 0xFAFF) ? Kind::Other : kind_of(u[i]);
        const Kind before = i > 0 ? kind_of(u[i - 1]) : Kind::Other;
        const Kind after = i + 1 < u.size() ? kind_of(u[i + 1]) : Kind::Other;
        bool wrong = false;
        switch (k) {
            case Kind::Other:
                wrong = !sign_beside_words(u[i]) || (letter(before) && letter(after));
                break;
            case Kind::Mark:
                wrong = before == Kind::Other;
                break;
            case Kind::Latin:
                wrong = before == Kind::Foreign || after == Kind::Foreign;
                break;
            case Kind::Foreign:
                wrong = before == Kind::Latin || after == Kind::Latin;
                break;
        }
        if (!wrong && i > 0 && u_isupper(u[i]) && u_islower(u[i - 1])) wrong = true;
        amiss += wrong ? weight : 0;
    }
    return amiss;
}

// A charset of LETTER_CANDIDATES that reads the sample clearly better than
// `baseline`; none when none does.
std::optional<Detection> by_letters(CharsetId baseline, std::string_view sample) {
    const std::optional<std::size_t> base = misread_bytes(baseline, sample);
    if (!base) return std::nullopt;
    std::optional<Detection> best;
    std::size_t best_amiss = *base;
    std::size_t high = 0;
    for (const char c : sample) high += static_cast<std::uint8_t>(c) >= 0x80;
    for (const Candidate& c : LETTER_CANDIDATES) {
        if (c.id == baseline || !can_decode(c.id)) continue;
        const std::optional<std::size_t> amiss = misread_bytes(c.id, sample);
        if (!amiss || *amiss >= best_amiss) continue;
        best_amiss = *amiss;
        const int confidence = high == 0 ? 0 : static_cast<int>(100 - 100 * *amiss / high);
        best = Detection{std::string(c.name), confidence, c.id};
    }
    if (!best || best_amiss * 4 > *base || *base - best_amiss < 4) return std::nullopt;
    return best;
}

}  // namespace

std::optional<ByteOrderMark> byte_order_mark(std::span<const std::uint8_t> b) {
    if (b.size() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) return ByteOrderMark{charset_id::UTF_8, 3};
    if (b.size() >= 2 && b[0] == 0xFE && b[1] == 0xFF) return ByteOrderMark{charset_id::UTF_16BE, 2};
    if (b.size() >= 2 && b[0] == 0xFF && b[1] == 0xFE) return ByteOrderMark{charset_id::UTF_16LE, 2};
    return std::nullopt;
}

Utf8Census utf8_census(std::span<const std::uint8_t> in) {
    Utf8Census c;
    const std::size_t n = in.size();
    std::size_t i = 0;
    while (i < n) {
        i += utf8::ascii_run(in.data() + i, n - i);
        if (i >= n) break;
        const std::size_t len = sequence_length(in.data() + i, n - i);
        if (len == 0) {
            ++c.invalid_bytes;
            ++i;
        } else {
            ++c.sequences;
            i += len;
        }
    }
    return c;
}

bool mostly_utf8(const Utf8Census& census) {
    return census.invalid_bytes > 0 && census.sequences >= 2 * census.invalid_bytes;
}

std::vector<std::uint16_t> decode_mostly_utf8(std::span<const std::uint8_t> in) {
    // Never more units than bytes: a four-byte sequence gives two.
    std::vector<std::uint16_t> out(in.size());
    std::uint16_t* o = out.data();
    const std::size_t n = in.size();
    std::size_t i = 0;
    while (i < n) {
        const std::size_t ascii = utf8::ascii_run(in.data() + i, n - i);
        for (std::size_t k = 0; k < ascii; ++k) o[k] = in[i + k] == 0 ? '?' : in[i + k];
        o += ascii;
        i += ascii;
        if (i >= n) break;
        const std::uint8_t* p = in.data() + i;
        const utf8::Decoded d = utf8::decode(p, n - i);
        if (d.valid) {
            o = utf8::put_utf16(o, d.cp);
            i += d.length;
        } else {
            *o++ = windows_1252_unit(p[0]);
            i += 1;
        }
    }
    out.resize(static_cast<std::size_t>(o - out.data()));
    return out;
}

namespace {

std::optional<Detection> ask_detector(const Sample& sample, std::span<const std::uint8_t> bytes) {
    if (sample.high < DETECTION_MIN_BYTES) return std::nullopt;
    UErrorCode err = U_ZERO_ERROR;
    std::unique_ptr<UCharsetDetector, DetectorCloser> detector(ucsdet_open(&err));
    if (U_FAILURE(err)) return std::nullopt;
    ucsdet_setText(detector.get(), sample.bytes.data(), static_cast<std::int32_t>(sample.bytes.size()), &err);
    const UCharsetMatch* match = ucsdet_detect(detector.get(), &err);
    if (U_FAILURE(err) || match == nullptr) return std::nullopt;
    const char* name = ucsdet_getName(match, &err);
    const std::int32_t confidence = ucsdet_getConfidence(match, &err);
    if (U_FAILURE(err) || name == nullptr) return std::nullopt;
    Detection d;
    d.name = name;
    d.confidence = confidence;
    d.charset = our_charset(d.name);
    if (d.charset == KOI8_R) {
        d.charset = koi8_variant(bytes);
        if (d.charset == KOI8_U) d.name = "KOI8-U";
    }
    return d;
}

bool trusted(const std::optional<Detection>& g) {
    return g && g->charset != 0 && !latin1_family(g->charset) && g->confidence >= DETECTION_MIN_CONFIDENCE;
}

}  // namespace

std::optional<Detection> detect_charset(std::span<const std::uint8_t> bytes) {
    const Sample sample = detection_sample(bytes);
    std::optional<Detection> d = ask_detector(sample, bytes);
    if (sample.high < DETECTION_MIN_BYTES) return d;
    // The charsets the detector lacks, against its answer or against
    // windows-1252.
    if (auto letters = by_letters(trusted(d) ? d->charset : charset_id::WINDOWS_1252, sample.bytes)) return letters;
    return d;
}

TextCharset undeclared_charset(std::span<const std::uint8_t> bytes) {
    TextCharset t;
    const Utf8Census census = utf8_census(bytes);
    if (mostly_utf8(census)) {
        t.how = CharsetChoice::MostlyUtf8;
        t.charset = charset_id::UTF_8;
        t.invalid_bytes = census.invalid_bytes;
        return t;
    }
    t.how = CharsetChoice::Fallback;
    t.guess = detect_charset(bytes);
    if (trusted(t.guess)) {
        t.how = CharsetChoice::Detected;
        t.charset = t.guess->charset;
    }
    return t;
}

TextCharset seven_bit_charset(std::span<const std::uint8_t> bytes) {
    TextCharset t;
    if (bytes.empty() || std::memchr(bytes.data(), 0x1B, bytes.size()) == nullptr) return t;
    t.guess = iso_2022(bytes);
    if (t.guess) {
        t.how = CharsetChoice::Detected;
        t.charset = t.guess->charset;
    }
    return t;
}

TextCharset text_charset(std::span<const std::uint8_t> bytes) {
    if (const auto mark = byte_order_mark(bytes)) {
        TextCharset t;
        t.how = CharsetChoice::Mark;
        t.charset = mark->charset;
        t.mark_length = mark->length;
        return t;
    }
    // One pass settles the common case, ASCII with no escape, which would
    // otherwise take two over a text that may be tens of megabytes; from an
    // escape on, the bytes are looked at as before.
    const std::size_t plain = plain_ascii_prefix(bytes.data(), bytes.size());
    if (plain == bytes.size()) return {};
    const std::size_t ascii =
        bytes[plain] < 0x80 ? plain + utf8::ascii_run(bytes.data() + plain, bytes.size() - plain) : plain;
    if (ascii == bytes.size()) return seven_bit_charset(bytes);
    if (utf8::is_valid(std::string_view(reinterpret_cast<const char*>(bytes.data()) + ascii, bytes.size() - ascii))) {
        TextCharset t;
        t.how = CharsetChoice::Utf8;
        t.charset = charset_id::UTF_8;
        return t;
    }
    return undeclared_charset(bytes);
}

engine::EngineResult<std::vector<std::uint16_t>> decode_text(const TextCharset& chosen,
                                                             std::span<const std::uint8_t> bytes) {
    const auto rest = bytes.subspan(std::min(chosen.mark_length, bytes.size()));
    // UTF-8 behind a mark may hold stray bytes too; well-formed, both
    // decoders give the same units.
    if (chosen.charset == charset_id::UTF_8) return decode_mostly_utf8(rest);
    return decode_to_utf16(chosen.charset, rest);
}

std::string describe_choice(const TextCharset& chosen) {
    const std::optional<Detection>& g = chosen.guess;
    switch (chosen.how) {
        case CharsetChoice::MostlyUtf8:
            return fmt::format("read as UTF-8 but for {} stray byte{} read as windows-1252", chosen.invalid_bytes,
                               chosen.invalid_bytes == 1 ? "" : "s");
        case CharsetChoice::Detected:
            return fmt::format("charset detected: {} (confidence {} of 100)", g->name, g->confidence);
        case CharsetChoice::Fallback:
            if (!g) return {};
            if (g->charset == 0)
                return fmt::format(
                    "charset detected: {} (confidence {} of 100), which the converter does not "
                    "decode; read as windows-1252",
                    g->name, g->confidence);
            if (latin1_family(g->charset)) return {};  // read as it always was
            return fmt::format("charset not trusted: {} (confidence {} of 100, below {}); read as windows-1252",
                               g->name, g->confidence, DETECTION_MIN_CONFIDENCE);
        default:
            return {};
    }
}

}  // namespace folivex::text
