// Charset choice, the Unicode decoders, windows-1252 both ways, and the
// built-in code pages at the edges where they differ from naive tables.
#include "format/charset/mbcs.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

using namespace folivex::charset;
using K = Charset::Kind;

namespace {

// Takes ints so that callers can pass plain hex numbers or computed values without a narrowing
// error in the braces. Each one is cut to its low eight bits.
std::vector<std::uint8_t> bytes_of(std::initializer_list<int> v) {
    std::vector<std::uint8_t> out;
    for (int b : v) out.push_back(static_cast<std::uint8_t>(b));
    return out;
}

// A char8_t literal does not convert to std::string, so its bytes are copied one by one. The view
// made from a literal ends at its first NUL, which is why cases with a NUL build their string with
// an explicit length.
std::string u8(std::u8string_view s) { return std::string(s.begin(), s.end()); }

}  // namespace

TEST(Mbcs, DocumentCharsetChoice) {
    // The two inputs are the encoding flags and the charset number. The expected value holds the
    // kind and, for the table kinds, the index of the table.
    struct Case {
        const char* what;
        std::uint16_t flags, mib;
        Charset expected;
    };
    // The first two rows set flags against a number that says something else, and the flags win.
    // 0x0018 contains the 0x0008 bit as well, so UTF-16 has to be tested before UTF-8. A number no
    // table knows falls back to Latin1 instead of failing.
    const Case cases[] = {
        {"utf16 flag wins over utf8 flag", 0x0018, 17, {K::Utf16Be, 0}},
        {"utf8 flag wins over mib", 0x0008, 1014, {K::Utf8, 0}},
        {"iso-8859-2", 0, 5, {K::SingleByte, 0}},
        {"iso-8859-8", 0, 11, {K::SingleByte, 6}},
        {"iso-8859-9 read as windows-1254", 0, 12, {K::SingleByte, 7}},
        {"windows-1254", 0, 2254, {K::SingleByte, 7}},
        {"iso-8859-15", 0, 111, {K::SingleByte, 8}},
        {"koi8-u", 0, 2088, {K::SingleByte, 10}},
        {"windows-1250", 0, 2250, {K::SingleByte, 11}},
        {"windows-1258", 0, 2258, {K::SingleByte, 17}},
        {"windows-874", 0, 8000, {K::SingleByte, 18}},
        {"windows-1252", 0, 2252, {K::Latin1, 0}},
        {"iso-8859-1", 0, 4, {K::Latin1, 0}},
        {"unknown number", 0, 65535, {K::Latin1, 0}},
        {"shift_jis", 0, 17, {K::Multibyte, 0}},
        {"euc-jp", 0, 18, {K::Multibyte, 1}},
        {"euc-kr", 0, 38, {K::Multibyte, 2}},
        {"gbk", 0, 113, {K::Multibyte, 3}},
        {"gb2312", 0, 2025, {K::Multibyte, 3}},
        {"big5", 0, 2026, {K::Multibyte, 4}},
        {"utf-8 by number", 0, 106, {K::Utf8, 0}},
        {"utf-16be by number", 0, 1013, {K::Utf16Be, 0}},
        {"utf-16le by number", 0, 1015, {K::Utf16Le, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(document_charset(c.flags, c.mib), c.expected) << c.what;
    }
    // windows-1252 has no table index, since the Latin1 kind covers it. Looking it up must give an
    // empty result and not some index.
    EXPECT_FALSE(single_byte_table_index(2252));
    EXPECT_EQ(single_byte_table_index(2084), 9);
}

// The unit follows from the kind alone; the table indexes used here make no difference to it.
TEST(Mbcs, OffsetUnits) {
    // The extra parentheses are needed: the preprocessor would otherwise take the comma inside the
    // braces as the end of a macro argument.
    EXPECT_EQ((Charset{K::Utf8, 0}).offset_unit(), OffsetUnit::Bytes);
    EXPECT_EQ((Charset{K::Latin1, 0}).offset_unit(), OffsetUnit::Chars);
    EXPECT_EQ((Charset{K::SingleByte, 3}).offset_unit(), OffsetUnit::Chars);
    EXPECT_EQ((Charset{K::Utf16Be, 0}).offset_unit(), OffsetUnit::Utf16);
    EXPECT_EQ((Charset{K::Utf16Le, 0}).offset_unit(), OffsetUnit::Utf16);
    EXPECT_EQ((Charset{K::Multibyte, 2}).offset_unit(), OffsetUnit::Multibyte);
}

// The two UTF-16 byte orders are deliberately held to different results. Big-endian keeps NUL and
// marks a final high surrogate or an odd last byte with U+FFFD. Little-endian turns NUL into "?"
// and drops both of those leftovers. Sharing one decoder between them would break half of these
// rows.
TEST(Mbcs, UnicodeDecoding) {
    struct Case {
        const char* what;
        Charset charset;
        std::vector<std::uint8_t> in;
        std::string out;
    };
    const Charset be{K::Utf16Be, 0}, le{K::Utf16Le, 0}, utf8{K::Utf8, 0};
    // The surrogate pair D83D DE00 gives 0x10000 + 0x3D * 0x400 + 0x200 = U+1F600. For UTF-8 the
    // number of replacements matters: a sequence that began well and was cut, such as E2 82, gives
    // one U+FFFD, while C0 AF, ED A0 80 and F4 90 80 80 give one for each byte.
    const Case cases[] = {
        {"be keeps NUL", be, bytes_of({0x00, 0x00, 0x00, 0x41}), std::string("\0A", 2)},
        {"le shows NUL as ?", le, bytes_of({0x00, 0x00, 0x41, 0x00}), "?A"},
        {"be pair", be, bytes_of({0xD8, 0x3D, 0xDE, 0x00}), u8(u8"\U0001F600")},
        {"le pair", le, bytes_of({0x3D, 0xD8, 0x00, 0xDE}), u8(u8"\U0001F600")},
        {"be high then letter", be, bytes_of({0xD8, 0x00, 0x00, 0x41}), u8(u8"\uFFFDA")},
        {"le high then letter", le, bytes_of({0x00, 0xD8, 0x41, 0x00}), u8(u8"\uFFFDA")},
        // After an unpaired high surrogate, big-endian re-reads the next unit
        // as a possible pair start; little-endian takes it on its own.
        {"be high high low", be, bytes_of({0xD8, 0x00, 0xD8, 0x00, 0xDC, 0x00}), u8(u8"\uFFFD\U00010000")},
        {"le high high low", le, bytes_of({0x00, 0xD8, 0x00, 0xD8, 0x00, 0xDC}), u8(u8"\uFFFD\uFFFD\uFFFD")},
        {"le high then NUL", le, bytes_of({0x00, 0xD8, 0x00, 0x00}), u8(u8"\uFFFD?")},
        {"be lone low", be, bytes_of({0xDC, 0x00, 0x00, 0x42}), u8(u8"\uFFFDB")},
        {"le lone low", le, bytes_of({0x00, 0xDC, 0x42, 0x00}), u8(u8"\uFFFDB")},
        {"be final high", be, bytes_of({0x00, 0x41, 0xD8, 0x00}), u8(u8"A\uFFFD")},
        {"le final high dropped", le, bytes_of({0x41, 0x00, 0x00, 0xD8}), "A"},
        {"be odd byte", be, bytes_of({0x00, 0x41, 0x42}), u8(u8"A\uFFFD")},
        {"le odd byte ignored", le, bytes_of({0x41, 0x00, 0x42}), "A"},
        {"utf8 valid", utf8, bytes_of({0x61, 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80}),
         u8(u8"a\u00E9\u20AC\U0001F600")},
        {"utf8 keeps NUL", utf8, bytes_of({0x00}), std::string("\0", 1)},
        {"utf8 stray continuation", utf8, bytes_of({0x80, 0x41}), u8(u8"\uFFFDA")},
        {"utf8 truncated sequence is one replacement", utf8, bytes_of({0xE2, 0x82, 0x41}), u8(u8"\uFFFDA")},
        {"utf8 overlong", utf8, bytes_of({0xC0, 0xAF}), u8(u8"\uFFFD\uFFFD")},
        {"utf8 encoded surrogate", utf8, bytes_of({0xED, 0xA0, 0x80}), u8(u8"\uFFFD\uFFFD\uFFFD")},
        {"utf8 above U+10FFFF", utf8, bytes_of({0xF4, 0x90, 0x80, 0x80}), u8(u8"\uFFFD\uFFFD\uFFFD\uFFFD")},
        {"utf8 cut at end", utf8, bytes_of({0x41, 0xF0, 0x9F, 0x98}), u8(u8"A\uFFFD")},
        {"utf8 real U+FFFD kept", utf8, bytes_of({0xEF, 0xBF, 0xBD}), u8(u8"\uFFFD")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_text(c.charset, c.in), c.out) << c.what;
    }
}

TEST(Mbcs, Windows1252Decoding) {
    const auto all = [] {
        std::vector<std::uint8_t> v;
        // The counter is an int because a byte would wrap from 255 to 0 and the loop would not
        // end.
        for (int b = 0; b < 256; ++b) v.push_back(static_cast<std::uint8_t>(b));
        return v;
    }();
    const std::string text = decode_windows_1252(all);
    // The Latin1 kind must decode just like windows-1252, so 0x80 is the euro sign there too.
    EXPECT_EQ(decode_text(Charset{K::Latin1, 0}, all), text);
    // Every byte decodes to a character that encodes back to the same byte.
    EXPECT_EQ(encode_windows_1252(text), std::string(all.begin(), all.end()));
    // 0x81 and 0x9D have no assigned character and come out as the control characters of the same
    // number. Without that the encoding back to bytes above could not succeed.
    EXPECT_EQ(decode_windows_1252(bytes_of({0x00, 0x80, 0x81, 0x9D, 0x9F, 0xE9})),
              std::string(1, '\0') + u8(u8"\u20AC\u0081\u009D\u0178\u00E9"));
    // A byte outside ASCII at every place around runs of ASCII words.
    for (std::size_t lead = 0; lead < 20; ++lead) {
        // Eight letters stand between the two high bytes, one full word, and the growing prefix
        // shifts them through every alignment. The letters after each escape must not be hex
        // digits, or the compiler would read them as part of the escape.
        std::string in = std::string(lead, 'a') + "\x93xyzzyxwv\xE9q";
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(in.data());
        EXPECT_EQ(decode_windows_1252({bytes, in.size()}), std::string(lead, 'a') + u8(u8"\u201Cxyzzyxwv\u00E9q"))
            << lead;
        // Three UTF-8 bytes for the last byte: the output's longest end.
        const std::vector<std::uint8_t> high(lead, 0x80);
        // Each 0x80 becomes three bytes, so 19 of them need 57 in the output. With a count of 0
        // this also checks empty input.
        EXPECT_EQ(decode_windows_1252(high), [&] {
            std::string euros;
            for (std::size_t i = 0; i < lead; ++i) euros += u8(u8"\u20AC");
            return euros;
        }()) << lead;
    }
}

// Encoding may change the length in either direction. One character can become two ASCII
// characters, a zero-width one becomes nothing, and one that has no byte and no substitute becomes
// a single "?", however many UTF-8 bytes it had.
TEST(Mbcs, Windows1252Encoding) {
    struct Case {
        const char* what;
        std::string in, out;
    };
    // The invalid-byte case splits its literal because "b" is a hex digit and would otherwise be
    // swallowed by the escape before it.
    const Case cases[] = {
        {"arrow", u8(u8"a\u2192b"), "a->b"},
        {"euro", u8(u8"\u20AC"), "\x80"},
        {"zero-width characters vanish", u8(u8"x\u200B\u200C\u200D\uFEFFy"), "xy"},
        {"dashes and minus", u8(u8"\u2010\u2011\u2012\u2212"), "----"},
        {"primes", u8(u8"\u2032\u2033"), "'\""},
        {"relations", u8(u8"\u2190\u2260\u2264\u2265"), "<-!=<=>="},
        {"unencodable", u8(u8"\u4E00\U0001F600"), "??"},
        {"latin-1 letters", u8(u8"\u00E9\u00FF"), "\xE9\xFF"},
        {"invalid utf-8 byte",
         std::string("a\xFF"
                     "b"),
         "a?b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encode_windows_1252(c.in), c.out) << c.what;
    }
    // This lookup is exact and makes no substitutions. U+0178 sits at 0x9F, while U+0080 has no
    // byte since 0x80 is taken by the euro sign. U+008D keeps its own number because that byte is
    // unassigned.
    EXPECT_EQ(windows_1252_byte(0x0178), 0x9F);
    EXPECT_EQ(windows_1252_byte(0x008D), 0x8D);
    EXPECT_FALSE(windows_1252_byte(0x0080));
    EXPECT_FALSE(windows_1252_byte(0x0100));
    // Zero is a proper result here: an empty optional would not compare equal to 0.
    EXPECT_EQ(windows_1252_byte(0), 0);
}

TEST(Mbcs, SingleByteTables) {
    struct Case {
        const char* what;
        std::uint8_t table, byte;
        std::uint32_t cp;  // 0: unassigned, shown as "?"
    };
    // The ISO tables have no character in 0x80..0x9F, so 0x85 gives 0. The Windows tables pass an
    // unassigned byte of that range through, so 0x81 gives U+0081. Above 0x9F an unassigned byte
    // gives 0 in both families, as 0xD9 does in windows-1255.
    const Case cases[] = {
        {"NUL has no character", 9, 0x00, 0},
        {"ASCII is itself", 12, 0x41, 0x41},
        {"iso-8859-2 C1 range", 0, 0x80, 0},
        {"iso-8859-2 0x85", 0, 0x85, 0},
        {"iso-8859-2 0x9F", 0, 0x9F, 0},
        {"iso-8859-2 A-ogonek", 0, 0xA1, 0x0104},
        {"iso-8859-3 unassigned", 1, 0xA5, 0},
        {"iso-8859-7 1987 quote", 5, 0xA1, 0x02BD},
        {"iso-8859-7 1987 apostrophe", 5, 0xA2, 0x02BC},
        {"iso-8859-7 no euro", 5, 0xA4, 0},
        {"iso-8859-7 no drachma", 5, 0xA5, 0},
        {"iso-8859-7 no ypogegrammeni", 5, 0xAA, 0},
        {"iso-8859-8 overline", 6, 0xAF, 0x203E},
        {"iso-8859-8 no LRM", 6, 0xFD, 0},
        {"iso-8859-8 no RLM", 6, 0xFE, 0},
        {"iso-8859-15 euro", 8, 0xA4, 0x20AC},
        {"windows-1254 euro", 7, 0x80, 0x20AC},
        {"windows-1254 G-breve", 7, 0xD0, 0x011E},
        {"koi8-r", 9, 0xC1, 0x0430},
        {"koi8-u ghe with upturn", 10, 0xAD, 0x0491},
        {"windows-1250 unassigned C1 passes", 11, 0x81, 0x0081},
        {"windows-1251", 12, 0xC0, 0x0410},
        {"windows-1253 unassigned", 13, 0xAA, 0},
        {"windows-1255 holam haser", 14, 0xCA, 0x05BA},
        {"windows-1255 unassigned above C1", 14, 0xD9, 0},
        {"windows-1256", 15, 0xC7, 0x0627},
        {"windows-1257", 16, 0xC0, 0x0104},
        {"windows-1258", 17, 0xCC, 0x0300},
        {"windows-874 unassigned C1 passes", 18, 0x81, 0x0081},
        {"windows-874 thai", 18, 0xA1, 0x0E01},
        {"windows-874 unassigned", 18, 0xFC, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(single_byte_char(c.table, c.byte), c.cp) << c.what;
    }
    // Both NUL and the unassigned 0x80 have code point 0 and turn into one "?" each, so the text
    // keeps one character per stored byte.
    EXPECT_EQ(decode_single_byte(0, bytes_of({0x00, 0x41, 0x80, 0xA1})), u8(u8"?A?\u0104"));
    // A NUL among ASCII, at each place of an eight-byte word and after it.
    for (std::size_t at = 0; at < 17; ++at) {
        // Seventeen bytes are two full words and one byte left over, so the NUL visits every place
        // in both and in the tail. The parentheses matter: with braces this would be a vector of
        // just two elements.
        std::vector<std::uint8_t> in(17, 'x');
        in[at] = 0;
        std::string out(17, 'x');
        out[at] = '?';
        EXPECT_EQ(decode_single_byte(12, in), out) << at;
    }
    EXPECT_EQ(decode_text(Charset{K::SingleByte, 12}, bytes_of({0xCF, 0xF0, 0xE8})), u8(u8"\u041F\u0440\u0438"));
}

// A result is a code point and the number of bytes used. Code point 0 has three meanings, told
// apart by the length: the full length means a well-formed sequence without a character, 1 means a
// bad byte to step over, and 0 means the input ended before the sequence was complete.
TEST(Mbcs, MultibyteCharDecoding) {
    struct Case {
        const char* what;
        std::uint8_t index;
        std::vector<std::uint8_t> in;
        MultibyteChar out;
    };
    // EUC-JP A1 C1 lands in the same cell as Shift_JIS 81 60, so both give U+FF5E. In the
    // four-byte GB18030 form the last digit counts by ones: 84 31 A4 39 is still a valid sequence,
    // but the next one, 84 31 A5 30, lies past the plane and is refused with length 1. The same
    // holds for E3 32 9A 36, one step after U+10FFFF.
    const Case cases[] = {
        {"sjis NUL", 0, bytes_of({0x00}), {0, 1}},
        {"sjis 0x80 is itself", 0, bytes_of({0x80}), {0x80, 1}},
        {"sjis half-width katakana", 0, bytes_of({0xB1}), {0xFF71, 1}},
        {"sjis hiragana", 0, bytes_of({0x82, 0xA0}), {0x3042, 2}},
        {"sjis wave dash as code page 932", 0, bytes_of({0x81, 0x60}), {0xFF5E, 2}},
        {"sjis NEC row", 0, bytes_of({0x87, 0x40}), {0x2460, 2}},
        {"sjis NEC-selected IBM row", 0, bytes_of({0xED, 0x40}), {0x7E8A, 2}},
        {"sjis empty cell", 0, bytes_of({0x85, 0x40}), {0, 2}},
        {"sjis lone lead at end", 0, bytes_of({0x82}), {0, 0}},
        {"sjis bad trail", 0, bytes_of({0x82, 0x20}), {0, 1}},
        {"sjis 0xA0 invalid", 0, bytes_of({0xA0}), {0, 1}},
        {"sjis IBM lead 0xFA invalid", 0, bytes_of({0xFA, 0x40}), {0, 1}},
        {"eucjp kana", 1, bytes_of({0x8E, 0xB1}), {0xFF71, 2}},
        {"eucjp kana bad trail", 1, bytes_of({0x8E, 0xE0}), {0, 1}},
        {"eucjp 0208 as code page 932", 1, bytes_of({0xA1, 0xC1}), {0xFF5E, 2}},
        {"eucjp 0208 kanji", 1, bytes_of({0xB0, 0xA1}), {0x4E9C, 2}},
        {"eucjp 0208 last row", 1, bytes_of({0xFE, 0xFE}), {0, 2}},
        {"eucjp 0212 tilde", 1, bytes_of({0x8F, 0xA2, 0xB7}), {0xFF5E, 3}},
        {"eucjp 0212 kanji", 1, bytes_of({0x8F, 0xB0, 0xA1}), {0x4E02, 3}},
        {"eucjp 0212 cut", 1, bytes_of({0x8F, 0xA2}), {0, 0}},
        {"eucjp 0212 bad third", 1, bytes_of({0x8F, 0xA2, 0x41}), {0, 1}},
        {"eucjp 0x8D is itself", 1, bytes_of({0x8D}), {0x8D, 1}},
        {"eucjp 0x90 invalid", 1, bytes_of({0x90, 0xA1}), {0, 1}},
        {"euckr hangul", 2, bytes_of({0xB0, 0xA1}), {0xAC00, 2}},
        {"euckr ampersand", 2, bytes_of({0xA1, 0xA9}), {0x0026, 2}},
        {"euckr first user row", 2, bytes_of({0xC9, 0xA1}), {0xE000, 2}},
        {"euckr second user row", 2, bytes_of({0xFE, 0xFE}), {0xE0BB, 2}},
        {"euckr C1 control", 2, bytes_of({0x81, 0x41}), {0x81, 1}},
        {"euckr 0x8E invalid", 2, bytes_of({0x8E, 0xA1}), {0, 1}},
        {"gb euro byte", 3, bytes_of({0x80}), {0x20AC, 1}},
        {"gb 0xFF invalid", 3, bytes_of({0xFF}), {0, 1}},
        {"gb two-byte", 3, bytes_of({0xB0, 0xA1}), {0x554A, 2}},
        {"gb four-byte first", 3, bytes_of({0x81, 0x30, 0x81, 0x30}), {0x0080, 4}},
        {"gb four-byte U+FFFF is no character", 3, bytes_of({0x84, 0x31, 0xA4, 0x39}), {0, 4}},
        {"gb four-byte past the plane", 3, bytes_of({0x84, 0x31, 0xA5, 0x30}), {0, 1}},
        {"gb supplementary first", 3, bytes_of({0x90, 0x30, 0x81, 0x30}), {0x10000, 4}},
        {"gb supplementary last", 3, bytes_of({0xE3, 0x32, 0x9A, 0x35}), {0x10FFFF, 4}},
        {"gb beyond U+10FFFF", 3, bytes_of({0xE3, 0x32, 0x9A, 0x36}), {0, 1}},
        {"gb four-byte cut", 3, bytes_of({0x81, 0x30, 0x81}), {0, 0}},
        {"gb four-byte bad third", 3, bytes_of({0x81, 0x30, 0x30, 0x30}), {0, 1}},
        {"big5 euro byte", 4, bytes_of({0x80}), {0x20AC, 1}},
        {"big5 hanzi", 4, bytes_of({0xA4, 0x40}), {0x4E00, 2}},
        {"big5 euro pair", 4, bytes_of({0xA3, 0xE1}), {0x20AC, 2}},
        {"big5 user area start", 4, bytes_of({0xFA, 0x40}), {0xE000, 2}},
        {"big5 user area in 0x8E", 4, bytes_of({0x8E, 0x40}), {0xE311, 2}},
        {"big5 user area in 0x81", 4, bytes_of({0x81, 0x40}), {0xEEB8, 2}},
        {"big5 user area after hanzi", 4, bytes_of({0xC6, 0xA1}), {0xF6B1, 2}},
        {"big5 user area end", 4, bytes_of({0xC8, 0xFE}), {0xF848, 2}},
        {"big5 last hanzi before user area", 4, bytes_of({0xC6, 0x7E}), {0x7C72, 2}},
        {"big5 bad trail", 4, bytes_of({0xA4, 0x80}), {0, 1}},
        {"empty input", 2, {}, {0, 0}},
    };
    for (const auto& c : cases) {
        const MultibyteChar got = decode_multibyte_char(c.index, c.in);
        // Both halves are checked, since a wrong length with the right code point would shift
        // every later character in a text.
        EXPECT_EQ(got.code_point, c.out.code_point) << c.what;
        EXPECT_EQ(got.length, c.out.length) << c.what;
    }
}

// Shows what the text decoder makes of each kind of result. A sequence cut by the end adds
// nothing, while a bad byte or an empty cell adds one "?".
TEST(Mbcs, MultibyteTextDecoding) {
    EXPECT_EQ(decode_multibyte(0, bytes_of({0x41, 0x82})), "A");
    // Only the lead byte is used up. The 0x20 after it is read again on its own and survives as a
    // space.
    EXPECT_EQ(decode_multibyte(0, bytes_of({0x82, 0x20})), "? ");
    // NUL gives the first "?". The empty cell 85 40 gives the second as a whole pair, so its trail
    // byte does not appear as "@".
    EXPECT_EQ(decode_multibyte(0, bytes_of({0x00, 0x85, 0x40, 0x82, 0xA0})), u8(u8"??\u3042"));
    // After the complete four-byte character, 81 30 begins another one that the input cuts off,
    // and it is dropped.
    EXPECT_EQ(decode_text(Charset{K::Multibyte, 3}, bytes_of({0x90, 0x30, 0x81, 0x30, 0x81, 0x30})),
              u8(u8"\U00010000"));
    EXPECT_EQ(decode_text(Charset{K::Multibyte, 4}, bytes_of({0xA4, 0x40, 0xFF, 0x61})), u8(u8"\u4E00?a"));
}

TEST(Mbcs, MultibyteEncoding) {
    struct Case {
        const char* what;
        std::uint8_t index;
        std::uint32_t cp;
        std::vector<std::uint8_t> out;  // empty: cannot be encoded
    };
    // Where a character has several codes, one is fixed: the euro sign takes the single byte 0x80
    // in GB18030 and Big5, and "&" stays ASCII in EUC-KR although a pair also decodes to it. NUL,
    // surrogates, U+FFFF and values above U+10FFFF have no encoding in GB18030 or at all.
    const Case cases[] = {
        {"ascii", 0, 'A', bytes_of({0x41})},
        {"NUL cannot be encoded", 0, 0, {}},
        {"sjis kana", 0, 0xFF71, bytes_of({0xB1})},
        {"sjis first of duplicate NEC and IBM forms", 0, 0x2252, bytes_of({0x81, 0xE0})},
        {"sjis outside the table", 0, 0x00E9, {}},
        {"eucjp full-width tilde takes its pair", 1, 0xFF5E, bytes_of({0xA1, 0xC1})},
        {"eucjp 0212 only", 1, 0x4E02, bytes_of({0x8F, 0xB0, 0xA1})},
        {"eucjp C1 control", 1, 0x8D, bytes_of({0x8D})},
        {"euckr ampersand stays one byte", 2, 0x26, bytes_of({0x26})},
        {"euckr private use", 2, 0xE05E, bytes_of({0xFE, 0xA1})},
        {"gb euro is the single byte", 3, 0x20AC, bytes_of({0x80})},
        {"gb four-byte BMP", 3, 0x0080, bytes_of({0x81, 0x30, 0x81, 0x30})},
        {"gb U+FFFF cannot be encoded", 3, 0xFFFF, {}},
        {"gb supplementary", 3, 0x10000, bytes_of({0x90, 0x30, 0x81, 0x30})},
        {"gb last code point", 3, 0x10FFFF, bytes_of({0xE3, 0x32, 0x9A, 0x35})},
        {"gb beyond unicode", 3, 0x110000, {}},
        {"gb surrogate", 3, 0xD800, {}},
        {"big5 euro is the single byte", 4, 0x20AC, bytes_of({0x80})},
        {"big5 private use", 4, 0xF848, bytes_of({0xC8, 0xFE})},
        {"big5 supplementary", 4, 0x20000, {}},
    };
    for (const auto& c : cases) {
        const auto got = encode_multibyte_char(c.index, c.cp);
        if (c.out.empty()) {
            EXPECT_FALSE(got) << c.what;
            // Leaves before the assertion below, which demands a result and would end the whole
            // test.
            continue;
        }
        ASSERT_TRUE(got) << c.what;
        // Only the first length entries of bytes belong to the result, so the comparison stops
        // there.
        EXPECT_EQ(std::vector<std::uint8_t>(got->bytes, got->bytes + got->length), c.out) << c.what;
    }
}

// Every character a charset decodes from a sequence it also encodes, into a
// sequence that decodes back to the same character.
TEST(Mbcs, MultibyteRoundTrip) {
    for (std::uint8_t index = 0; index < 5; ++index) {
        for (unsigned lead = 0x80; lead <= 0xFF; ++lead) {
            // Input is two bytes long, so three-byte and four-byte forms come back as cut and are
            // skipped by the zero check. A lead that is a character by itself is simply tried
            // again with each trail.
            for (unsigned trail = 0; trail <= 0xFF; ++trail) {
                const auto seq = bytes_of({static_cast<int>(lead), static_cast<int>(trail)});
                const MultibyteChar c = decode_multibyte_char(index, seq);
                if (c.code_point == 0) continue;
                const auto e = encode_multibyte_char(index, c.code_point);
                // The index is cast because an eight-bit integer would be printed as a character.
                ASSERT_TRUE(e) << int(index) << " " << lead << " " << trail;
                const MultibyteChar back = decode_multibyte_char(index, Bytes(e->bytes, e->length));
                // The bytes themselves are not compared, because the encoded form may be another
                // one. GB18030 A2 E3 decodes to the euro sign, which encodes as 0x80 and decodes
                // back with length 1.
                ASSERT_EQ(back.code_point, c.code_point);
                ASSERT_EQ(back.length, e->length);
            }
        }
    }
}

// A fix names the offset of a sequence whose encoded form has another length, together with the
// length it was stored in. In the first case 0x41 is at 100 and the empty cell at 101, hence {101,
// 2}. The lone lead at the end produces no text and gets no fix.
TEST(Mbcs, OffsetFixes) {
    // Shift_JIS: an empty cell is stored in two bytes but re-encodes as "?";
    // a bad trail is one byte of "?" and needs no fix.
    EXPECT_EQ(multibyte_offset_fixes(0, bytes_of({0x41, 0x85, 0x40, 0x82, 0x20, 0x82, 0xA0, 0x82}), 100),
              (std::vector<OffsetFix>{{101, 2}}));
    // EUC-JP: the 0212 tilde re-encodes as the two-byte 0208 form.
    EXPECT_EQ(multibyte_offset_fixes(1, bytes_of({0x8F, 0xA2, 0xB7, 0xA1, 0xC1}), 0), (std::vector<OffsetFix>{{0, 3}}));
    // Big5 and GB18030: the euro pair re-encodes as the single byte 0x80;
    // offsets saturate.
    EXPECT_EQ(multibyte_offset_fixes(4, bytes_of({0xA3, 0xE1}), 0xFFFFFFFF), (std::vector<OffsetFix>{{0xFFFFFFFF, 2}}));
    // Offsets count stored bytes and are not moved by earlier fixes: the euro pair is at 10 + 1 =
    // 11 and the four-byte sequence at 11 + 2 = 13. The latter has no character and shrinks to one
    // "?".
    EXPECT_EQ(multibyte_offset_fixes(3, bytes_of({0x41, 0xA2, 0xE3, 0x84, 0x31, 0xA4, 0x39}), 10),
              (std::vector<OffsetFix>{{11, 2}, {13, 4}}));
    // Both characters encode to as many bytes as they were stored in, so nothing is listed.
    EXPECT_TRUE(multibyte_offset_fixes(2, bytes_of({0xB0, 0xA1, 0x41}), 0).empty());
}

TEST(Mbcs, LineFeedUnitFollowsTheCharsetsUnitAndByteOrder) {
    struct Case {
        const char* what;
        K kind;
        std::vector<std::uint8_t> unit;
        bool line_feed;
    };
    // In UTF-16 both bytes have to match. U+010A shares the low byte of a line feed and U+0A0A has
    // 0x0A in both places, and neither may count as one. For the other kinds the first byte
    // decides.
    const Case cases[] = {
        {"single byte", K::Latin1, {0x0A, 0x00}, true},
        {"utf-8", K::Utf8, {0x0A, 0x41}, true},
        {"multibyte trail byte is not looked at", K::Multibyte, {0x0A, 0x0A}, true},
        {"carriage return", K::Latin1, {0x0D, 0x0A}, false},
        {"utf-16be", K::Utf16Be, {0x00, 0x0A}, true},
        {"utf-16be little-endian order", K::Utf16Be, {0x0A, 0x00}, false},
        {"utf-16be U+010A", K::Utf16Be, {0x01, 0x0A}, false},
        {"utf-16le", K::Utf16Le, {0x0A, 0x00}, true},
        {"utf-16le big-endian order", K::Utf16Le, {0x00, 0x0A}, false},
        {"utf-16le U+0A0A", K::Utf16Le, {0x0A, 0x0A}, false},
    };
    // Only a pointer is passed, without a length, so each row supplies two bytes even where one is
    // enough.
    for (const auto& c : cases) EXPECT_EQ(is_line_feed(c.kind, c.unit.data()), c.line_feed) << c.what;
}
