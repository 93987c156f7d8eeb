// Charset choice, the Unicode decoders, windows-1252 both ways, and the
// built-in code pages at the edges where they differ from naive tables.
#include "format/read/mbcs.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

using namespace folivex::read::mbcs;
using K = Charset::Kind;

namespace {

// Takes ints so that rows can list plain hex literals; each value is cut to its low eight bits.
std::vector<std::uint8_t> bytes_of(std::initializer_list<int> v) {
    std::vector<std::uint8_t> out;
    for (int b : v) out.push_back(static_cast<std::uint8_t>(b));
    return out;
}

// A u8 literal holds char8_t in C++20, which std::string cannot be built from directly, so the
// bytes are copied across. A literal converted to a string_view ends at its first NUL, so rows
// that expect a NUL use std::string with an explicit length instead.
std::string u8(std::u8string_view s) { return std::string(s.begin(), s.end()); }

}  // namespace

TEST(Mbcs, DocumentCharsetChoice) {
    struct Case {
        const char* what;
        std::uint16_t flags, mib;
        Charset expected;
    };
    // Flags are tested before the number. The first row sets both 0x10 and 0x08 along with mib 17,
    // which by itself selects Multibyte 0, and still expects Utf16Be. The second member of Charset
    // tells tables apart within SingleByte and Multibyte and stays 0 for the other kinds. Several
    // numbers may share a table: 113 and 2025 both lead to Multibyte 3, and 12 and 2254 to
    // SingleByte 7.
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
    // 2252 has no single-byte table because document_charset handles it as the Latin1 kind, so the
    // lookup must come back empty rather than with index 0, which belongs to iso-8859-2.
    EXPECT_FALSE(single_byte_table_index(2252));
    EXPECT_EQ(single_byte_table_index(2084), 9);
}

TEST(Mbcs, OffsetUnits) {
    // The unit is a code for the charset family, not a byte width: UTF-8 has 0 and every multibyte
    // set tried here has 3. The non-zero indexes 3 and 2 show that the table index does not leak
    // into the result.
    EXPECT_EQ((Charset{K::Utf8, 0}).offset_unit(), 0);
    EXPECT_EQ((Charset{K::Latin1, 0}).offset_unit(), 1);
    EXPECT_EQ((Charset{K::SingleByte, 3}).offset_unit(), 1);
    EXPECT_EQ((Charset{K::Utf16Be, 0}).offset_unit(), 2);
    EXPECT_EQ((Charset{K::Utf16Le, 0}).offset_unit(), 2);
    EXPECT_EQ((Charset{K::Multibyte, 2}).offset_unit(), 3);
}

TEST(Mbcs, UnicodeDecoding) {
    struct Case {
        const char* what;
        Charset charset;
        std::vector<std::uint8_t> in;
        std::string out;
    };
    const Charset be{K::Utf16Be, 0}, le{K::Utf16Le, 0}, utf8{K::Utf8, 0};
    // The pair rows combine D83D and DE00 as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The two
    // byte orders are deliberately not symmetrical: NUL, a trailing high surrogate and an odd last
    // byte have different results in each, so sharing one decoder would break rows. In UTF-8, E2
    // 82 is a valid beginning and collapses into one U+FFFD, while A0 can never follow ED, so ED
    // A0 80 yields one U+FFFD per byte.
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
        for (int b = 0; b < 256; ++b) v.push_back(static_cast<std::uint8_t>(b));
        return v;
    }();
    const std::string text = decode_windows_1252(all);
    // The Latin1 kind decodes as windows-1252, so bytes 0x80 to 0x9F must agree with the dedicated
    // decoder too.
    EXPECT_EQ(decode_text(Charset{K::Latin1, 0}, all), text);
    // Every byte decodes to a character that encodes back to the same byte.
    EXPECT_EQ(encode_windows_1252(text), std::string(all.begin(), all.end()));
    // 0x81 and 0x9D have no windows-1252 character and pass through as the control code of the
    // same value; without that the round trip above would lose them.
    EXPECT_EQ(decode_windows_1252(bytes_of({0x00, 0x80, 0x81, 0x9D, 0x9F, 0xE9})),
              std::string(1, '\0') + u8(u8"\u20AC\u0081\u009D\u0178\u00E9"));
}

TEST(Mbcs, Windows1252Encoding) {
    struct Case {
        const char* what;
        std::string in, out;
    };
    // Characters outside the code page are spelled out where a lookalike exists, dropped if
    // zero-width, and otherwise replaced by one question mark per character, not per UTF-8 byte:
    // the seven bytes of the unencodable row become two marks. The invalid byte row splits its
    // literal because a b right after \xFF would be read as another hex digit.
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
    EXPECT_EQ(windows_1252_byte(0x0178), 0x9F);
    EXPECT_EQ(windows_1252_byte(0x008D), 0x8D);
    // Byte 0x80 stands for the euro sign, so code point U+0080 has no byte of its own, unlike
    // U+008D, whose slot is unassigned and maps to itself.
    EXPECT_FALSE(windows_1252_byte(0x0080));
    EXPECT_FALSE(windows_1252_byte(0x0100));
    // Zero is a real result here and must be told apart from the empty optional; an empty one
    // would not compare equal to 0.
    EXPECT_EQ(windows_1252_byte(0), 0);
}
