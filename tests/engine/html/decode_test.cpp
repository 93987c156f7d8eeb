// Decoding into 16-bit units, byte-order marks, the charset a page is read
// in and its second pass.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/html/document.hpp"
#include "engine/html/tokenizer.hpp"
#include "engine/text/charset.hpp"
#include "tests/engine/html/dump.hpp"

namespace folivex::html {
namespace {

using namespace std::string_literals;

// Follows a page from its bytes to its tree: decoding by charset number into 16-bit units,
// choosing the charset from a byte-order mark, a meta element or the bytes themselves, and the
// body that results. The decoder and alias tests call those functions directly, while the parsing
// tests compare used_charset and a text dump of the body. In the numbers, 106 is UTF-8, 2252
// windows-1252, and 0 a page whose bytes were taken as they are. Inputs go through bytes_of, which
// copies nothing, so the string must outlive the call that reads it.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The input is a std::string and not a char pointer, so that rows can hold NUL bytes.
struct DecodeCase {
    std::string in;
    std::vector<std::uint16_t> out;
};

// A byte that belongs to no sequence becomes its own question mark, so 0xE2 0x82 before an A gives
// two of them and the A survives. NUL becomes a question mark too, while an encoded lone surrogate
// such as 0xDFFF passes through.
TEST(DecodeToUtf16, Utf8) {
    // Some literals are split because a hex escape swallows the hex digits after it: an A directly
    // behind 0x82 would become part of the escape.
    const DecodeCase cases[] = {
        {"F\x00o"s, {'F', '?', 'o'}},
        {"\xF0\x9F\x98\x80", {0xD83D, 0xDE00}},
        {"\xC0\x80", {'?'}},  // an overlong NUL is still a NUL
        {"\xE2\x82"
         "A",
         {'?', '?', 'A'}},
        {"x\xC3", {'x', '?'}},
        {"\x80\xBF\xFE\xFF", {'?', '?', '?', '?'}},
        {"\xC1\xBF", {0x7F}},                            // overlong forms are kept
        {"\xF8\x88\x80\x80\x80", {0xDFC0, 0xDC00}},      // five bytes, 0x200000
        {"\xFD\xBF\xBF\xBF\xBF\xBF", {0xD7BF, 0xDFFF}},  // six bytes, 0x7FFFFFFF
        // From Python: str.encode('utf-8', 'surrogatepass') and 'utf-16-le'.
        {"\xED\xBF\xBF\xDF\xBF\xEF\xBF\xBF\xE2\x82\xAC\x41\xC3\xA9", {0xDFFF, 0x07FF, 0xFFFF, 0x20AC, 0x0041, 0x00E9}},
        {"\xF0\x9F\x98\x80\xC3\xA9\xED\xBF\xBF\xF4\x8F\xBF\xBF\x41\xF0\x9F\x98\x80",
         {0xD83D, 0xDE00, 0x00E9, 0xDFFF, 0xDBFF, 0xDFFF, 0x0041, 0xD83D, 0xDE00}},
        {"\xE0\xA0\x80\x41\xC3\xA9\xEF\xBF\xBF\xEF\xBF\xBF\xC3\xA9", {0x0800, 0x0041, 0x00E9, 0xFFFF, 0xFFFF, 0x00E9}},
        {"abcdefgh\xC3\xA9"
         "ijklmnop\x00qrstuvwxyz"s,
         {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0xE9, 'i', 'j', 'k', 'l', 'm',
          'n', 'o', 'p', '?', 'q', 'r', 's', 't', 'u',  'v', 'w', 'x', 'y', 'z'}},
    };
    for (const auto& c : cases) {
        const auto r = text::decode_to_utf16(106, bytes_of(c.in));
        ASSERT_TRUE(r.has_value());
        // PrintToString escapes bytes that would not print, so a failing row can be recognised.
        EXPECT_EQ(*r, c.out) << testing::PrintToString(c.in);
    }
}

// Past U+10FFFF a page's units carry into the high unit, which can land on
// ASCII: 0xA1F000 gives '<'. A path keeps only a surrogate pair's bits, so
// an odd sequence never turns into a separator or markup.
TEST(DecodeUtf8, PathsKeepOnlyTheBitsOfASurrogatePair) {
    // The high unit is 0xD800 plus the code less 0x10000, shifted right by ten. For 0xA1F000 that
    // is 0xD800 + 0x283C = 0x1003C, cut to 0x003C by Carry. PairBits first keeps the low ten bits
    // of 0x283C, which gives 0xD83C. The last row ends at U+10FFFF, where both modes agree.
    const struct {
        std::string in;
        std::vector<std::uint16_t> carry, pair_bits;
    } cases[] = {
        {"\xF8\xA8\x9F\x80\x80", {'<', 0xDC00}, {0xD83C, 0xDC00}},
        {"\xF8\x88\x80\x80\x80", {0xDFC0, 0xDC00}, {0xDBC0, 0xDC00}},
        {"\xFD\xBF\xBF\xBF\xBF\xBF", {0xD7BF, 0xDFFF}, {0xDBBF, 0xDFFF}},
        {"\xF4\x8F\xBF\xBF\xC3\xA9", {0xDBFF, 0xDFFF, 0xE9}, {0xDBFF, 0xDFFF, 0xE9}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::decode_utf8(bytes_of(c.in), text::PastUnicode::Carry), c.carry) << testing::PrintToString(c.in);
        EXPECT_EQ(text::decode_utf8(bytes_of(c.in), text::PastUnicode::PairBits), c.pair_bits)
            << testing::PrintToString(c.in);
    }
}

TEST(DecodeToUtf16, SequenceAcrossThe1024ByteMarkIsWhole) {
    // The two bytes of one character are put on either side of offset 1024. They become one unit,
    // so 3000 bytes give 2999 units and the letter after them moves to index 1024.
    std::string page(3000, 'a');
    page[1023] = '\xC3';
    page[1024] = '\xA9';
    const auto r = text::decode_to_utf16(106, bytes_of(page));
    ASSERT_TRUE(r.has_value());
    // An ASSERT, because the lines below index into the result.
    ASSERT_EQ(r->size(), 2999u);
    EXPECT_EQ((*r)[1023], 0xE9);
    EXPECT_EQ((*r)[1024], 'a');
}

// Expected units from Python's codecs (str.encode, then the UTF-16 units of
// the string), except where a row says otherwise.
TEST(DecodeToUtf16, OtherCharsets) {
    // In the UTF-16 and Shift_JIS rows a cut-off character gives U+FFFD, unlike the question mark
    // of the UTF-8 decoder; NUL still becomes a question mark. Charsets 3 and 4 take 0x80 to 0x9F
    // from windows-1252, which is why 0x93 under charset 4 is a curly quote.
    struct {
        const char* what;
        text::CharsetId charset;
        std::string in;
        std::vector<std::uint16_t> out;
    } cases[] = {
        {"windows-1252, its unassigned 0x81 kept as U+0081, NUL as '?'",
         2252,
         "\x80\x81\x93\xE9\x00"s,
         {0x20AC, 0x0081, 0x201C, 0x00E9, '?'}},
        {"ISO-8859-1 read as windows-1252", 4, "\x93\xE9", {0x201C, 0x00E9}},
        {"US-ASCII read as windows-1252", 3, "a\xE9", {'a', 0x00E9}},
        {"UTF-16BE, a pair, an odd last byte", 1013, "\x00\x41\xD8\x3D\xDE\x00\x00"s, {0x41, 0xD83D, 0xDE00, 0xFFFD}},
        {"UTF-16LE, a NUL unit", 1014, "\x41\x00\x00\x00"s, {0x41, '?'}},
        {"UTF-16 without a mark is big-endian", 1015, "\x00\x41"s, {0x41}},
        {"Shift_JIS keeps ASCII's tilde and backslash",
         17,
         "\x93\xFA\x96\x7B\xB6\x7E\x5C",
         {0x65E5, 0x672C, 0xFF76, 0x007E, 0x005C}},
        {"Shift_JIS lead byte at the end", 17, "a\x82", {'a', 0xFFFD}},
        {"EUC-JP", 18, "\xC6\xFC\xCB\xDC\x8E\xB6", {0x65E5, 0x672C, 0xFF76}},
        {"KOI8-R", 2084, "\xF0\xD2\xC9\xD7\xC5\xD4", {0x041F, 0x0440, 0x0438, 0x0432, 0x0435, 0x0442}},
        {"GB18030, four bytes past the BMP",
         114,
         "\xD6\xD0\xCE\xC4\xA2\xE3\x94\x39\xFC\x36",
         {0x4E2D, 0x6587, 0x20AC, 0xD83D, 0xDE00}},
        {"Big5", 2026, "\xA4\xA4\xA4\xE5", {0x4E2D, 0x6587}},
        {"windows-1250", 2250, "\xA3\xF3\x64\x9F", {0x0141, 0x00F3, 0x0064, 0x017A}},
        {"ISO-8859-5", 8, "\xB6\xD6", {0x0416, 0x0436}},
        // The decoders browsers use, from Python's codecs (gbk, cp949,
        // big5hkscs, cp1254, cp874).
        {"GB2312 pages hold GBK characters", 2025, "\xD6\xEC\xE9\x46\xBB\xF9", {0x6731, 0x9555, 0x57FA}},
        {"so do GB_2312-80 ones", 57, "\xE9\x46", {0x9555}},
        {"EUC-KR pages hold CP949 syllables", 38, "\x8C\x63", {0xB620}},
        {"so do KS_C_5601-1987 ones", 36, "\x8C\x63", {0xB620}},
        {"Big5 pages hold HKSCS characters", 2026, "\x9E\x63", {0xD844, 0xDCC1}},
        {"ISO-8859-9 reads as windows-1254", 12, "\x80\xFD", {0x20AC, 0x0131}},
        {"TIS-620 reads as windows-874", 2259, "\x85\xA1", {0x2026, 0x0E01}},
        {"so does ISO-8859-11", 8000, "\x85\xA1", {0x2026, 0x0E01}},
    };
    for (const auto& c : cases) {
        const auto r = text::decode_to_utf16(c.charset, bytes_of(c.in));
        ASSERT_TRUE(r.has_value()) << c.what;
        EXPECT_EQ(*r, c.out) << c.what;
    }
    // No decoder has the number 999. That is an error as soon as there is a byte to decode, but
    // empty input gives an empty result.
    EXPECT_EQ(text::decode_to_utf16(999, bytes_of("a")).error(), engine::EngineError(text::CHARSET_UNKNOWN));
    EXPECT_EQ(text::decode_to_utf16(999, bytes_of("")).value(), std::vector<std::uint16_t>{});
    EXPECT_TRUE(text::can_decode(17));
    EXPECT_FALSE(text::can_decode(999));
}

TEST(DecodeToUtf16, StoredCharset) {
    // Each pair is the charset a page was read in and the one recorded for it. The plain bytes,
    // US-ASCII, ISO-8859-1, windows-1252 and UTF-8 stay as they are; the other four tried here
    // become UTF-8.
    const std::pair<text::CharsetId, text::CharsetId> cases[] = {
        {0, 0}, {3, 3}, {4, 4}, {2252, 2252}, {106, 106}, {17, 106}, {1014, 106}, {2250, 106}, {2084, 106}};
    for (const auto& [used, stored] : cases) EXPECT_EQ(text::stored_charset(used), stored) << used;
}

TEST(ParseDocument, ByteOrderMarks) {
    auto fe_ff = parse_document(bytes_of("\xFE\xFF"));
    ASSERT_TRUE(fe_ff.has_value());
    // A page of nothing but a mark still has eight nodes, so these do not depend on any content.
    EXPECT_EQ(fe_ff->nodes.size(), 8u);
    EXPECT_EQ(fe_ff->used_charset, 1013u);

    auto utf8 =
        parse_document(bytes_of("\xEF\xBB\xBF"
                                "A\xC3\xA9"));
    ASSERT_TRUE(utf8.has_value());
    EXPECT_EQ(test::body(*utf8), R"("A\xE9")");
    EXPECT_EQ(utf8->used_charset, 106u);
    // A UTF-8 mark counts as a declaration, as a meta element would.
    EXPECT_EQ(utf8->declared_set, 1u);

    auto wide = parse_document(bytes_of("\xEF\xBB\xBF\xE2\x82\xAC<b>x"));
    ASSERT_TRUE(wide.has_value());
    // The dump starts a text with a quoted part, empty if need be, and puts units above 0xFF in
    // braces. The euro sign therefore shows behind an empty string.
    EXPECT_EQ(test::body(*wide), R"("" {U+20AC} b("x"))");

    // One byte of a mark is not a mark: it stays in the text as 0xEF and the page is read as plain
    // bytes.
    auto one = parse_document(bytes_of("\xEF"));
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(test::body(*one), R"("\xEF")");
    EXPECT_EQ(one->used_charset, 0u);

    // Every second byte here is a NUL or half of a unit, so the s suffix is needed to keep the
    // literal from ending at the first one.
    auto be = parse_document(bytes_of("\xFE\xFF\x00<\x00p\x00>\x00\xE9\x65\xE5"s));
    ASSERT_TRUE(be.has_value());
    EXPECT_EQ(test::body(*be), R"(p("\xE9" {U+65E5}))");
    EXPECT_EQ(be->used_charset, 1013u);
    auto le = parse_document(bytes_of("\xFF\xFE<\x00p\x00>\x00\xE9\x00"s));
    ASSERT_TRUE(le.has_value());
    EXPECT_EQ(test::body(*le), R"(p("\xE9"))");
    EXPECT_EQ(le->used_charset, 1014u);
}

// The tests append a body tag or leave it out, because that changes how this form is treated when
// the rest of the page is ASCII.
const std::string META_UTF8 = "<meta http-equiv=content-type content=\"text/html; charset=UTF-8\">";

// The content value is quoted because it holds a blank, which would end an unquoted value.
std::string http_equiv(const char* charset) {
    return "<meta http-equiv=Content-Type content=\"text/html; charset="s + charset + "\">";
}
std::string meta_charset(const char* charset) { return "<meta charset=\""s + charset + "\">"; }

// Plain bytes and windows-1252 differ just in 0x80 to 0x9F. A page that declares windows-1252 and
// holds 0xE9 can thus stay at charset 0, while one with 0x93 must be read again as 2252. The
// http-equiv form followed by a body tag is stricter: it gives the declared charset even where the
// bytes would read the same, as with UTF-8 over a plain a.
TEST(ParseDocument, TheCharsetAPageIsReadIn) {
    // Under gb2312, 0xC3 0xA9 is a valid pair and stays U+8305 although it is also valid UTF-8. In
    // 0xE4 0xB8 0xAD before a tag, 0xAD would have to pair with the less-than sign, which cannot
    // be a second byte, so that page falls back to UTF-8. In the undeclared page that is UTF-8 but
    // for one byte, the stray 0xE9 is kept as U+00E9 and not replaced.
    struct {
        const char* what;
        std::string page;
        text::CharsetId used;
        std::string body;
    } cases[] = {
        {"http-equiv UTF-8", META_UTF8 + "<body><p>\xC3\xA9", 106, R"(p("\xE9"))"},
        {"http-equiv UTF-8 in an ASCII page still reads it as UTF-8", META_UTF8 + "<body>a", 106, R"("a")"},
        {"http-equiv UTF-8 without a body tag", META_UTF8 + "<p>\xC3\xA9", 106, R"(p("\xE9"))"},
        {"the same in an ASCII page keeps its bytes", META_UTF8 + "<p>a", 0, R"(p("a"))"},
        {"http-equiv windows-1252 without a body tag keeps its bytes", http_equiv("windows-1252") + "<p>\xE9", 0,
         R"(p("\xE9"))"},
        {"but reads its quotes in windows-1252", http_equiv("windows-1252") + "<p>\x93", 2252, R"(p("" {U+201C}))"},
        {"<meta charset> UTF-8", meta_charset("utf-8") + "<p>\xC3\xA9", 106, R"(p("\xE9"))"},
        {"<meta charset> UTF-8 in an ASCII page keeps its bytes", meta_charset("utf-8") + "<body>a", 0, R"("a")"},
        {"<meta charset> names trimmed", meta_charset(" UTF-8 ") + "<p>\xC3\xA9", 106, R"(p("\xE9"))"},
        {"undeclared valid UTF-8", "<p>Cl\xC3\xA9", 106, R"(p("Cl\xE9"))"},
        {"undeclared, not UTF-8: its bytes", "<p>Cl\xE9", 0, R"(p("Cl\xE9"))"},
        {"undeclared UTF-8 but for a Latin-1 byte: UTF-8", "<p>d\xC3\xA9j\xC3\xA0 \xE9t\xC3\xA9", 106,
         R"(p("d\xE9j\xE0 \xE9t\xE9"))"},
        {"undeclared, with windows-1252 quotes: windows-1252", "<p>\x93q\x94\xE9", 2252,
         R"(p("" {U+201C} "q" {U+201D} "\xE9"))"},
        {"undeclared ASCII: its bytes", "<p>a", 0, R"(p("a"))"},
        {"http-equiv ISO-8859-1 reads windows-1252", http_equiv("ISO-8859-1") + "<body>\x93\xE9", 4,
         R"("" {U+201C} "\xE9")"},
        {"http-equiv latin1 alias", http_equiv("l1") + "<body>\xE9", 4, R"("\xE9")"},
        {"<meta charset> windows-1252 over its bytes needs no second pass", meta_charset("windows-1252") + "<p>\xE9", 0,
         R"(p("\xE9"))"},
        {"but its bytes 0x80..0x9F do", meta_charset("windows-1252") + "<p>\x93", 2252, R"(p("" {U+201C}))"},
        {"<meta charset> windows-1252 over bytes that look like UTF-8", meta_charset("windows-1252") + "<p>\xC3\xA9",
         2252, R"(p("\xC3\xA9"))"},
        {"http-equiv Shift_JIS", http_equiv("Shift_JIS") + "<body>\x93\xFA\x96\x7B", 17, R"("" {U+65E5 U+672C})"},
        {"<meta charset> KOI8-R", meta_charset("koi8-r") + "<p>\xF0", 2084, R"(p("" {U+041F}))"},
        {"a UTF-16 name read byte by byte means UTF-8", meta_charset("utf-16") + "<p>\xC3\xA9", 106, R"(p("\xE9"))"},
        {"so does a UTF-32 name: an ASCII page keeps its bytes", meta_charset("utf-32") + "<p>abc", 0, R"(p("abc"))"},
        {"the http-equiv form reads it in UTF-8", http_equiv("UTF-32LE") + "<body>abc", 106, R"("abc")"},
        {"UCS-2 too", http_equiv("ISO-10646-UCS-2") + "<body>\xC3\xA9", 106, R"("\xE9")"},
        {"a name no decoder reads is passed over", meta_charset("nonesuch") + "<p>\xC3\xA9", 106, R"(p("\xE9"))"},
        {"a byte-order mark wins over the meta element", "\xEF\xBB\xBF" + http_equiv("koi8-r") + "<body>\xC3\xA9", 106,
         R"("\xE9")"},
        {"gb2312 reads GBK", http_equiv("gb2312") + "<body>\xD6\xEC\xE9\x46\xBB\xF9", 2025,
         R"("" {U+6731 U+9555 U+57FA})"},
        {"a UTF-8 page under a gb2312 declaration that does not decode it",
         http_equiv("gb2312") + "<body>\xE4\xB8\xAD<b>x", 106, R"("" {U+4E2D} b("x"))"},
        {"one gb2312 decodes is read in it", http_equiv("gb2312") + "<body>\xC3\xA9", 2025, R"("" {U+8305})"},
        {"a charset attribute with an unknown name makes the element no declaration",
         "<meta charset=nonesuch http-equiv=content-type content=\"text/html; charset=koi8-r\"><body>\xC3\xA9", 106,
         R"("\xE9")"},
    };
    // Both results are checked, since a page can have the right text under the wrong charset
    // number: an ASCII body reads the same in several of them.
    for (const auto& c : cases) {
        auto r = parse_document(bytes_of(c.page));
        ASSERT_TRUE(r.has_value()) << c.what;
        EXPECT_EQ(r->used_charset, c.used) << c.what;
        EXPECT_EQ(test::body(*r), c.body) << c.what;
    }
}

TEST(ParseDocument, AnUndeclaredPageInALegacyCharsetIsReadInTheOneDetected) {
    // "Это простой текст на русском языке. Он написан для того, чтобы
    // проверить, как программа определяет кодировку файла." in KOI8-R, from
    // Python's codecs.
    const std::string page =
        "<title>x</title><p>"
        "\xFC\xD4\xCF \xD0\xD2\xCF\xD3\xD4\xCF\xCA \xD4\xC5\xCB\xD3\xD4 \xCE\xC1 \xD2\xD5\xD3\xD3\xCB\xCF\xCD "
        "\xD1\xDA\xD9\xCB\xC5. \xEF\xCE \xCE\xC1\xD0\xC9\xD3\xC1\xCE \xC4\xCC\xD1 \xD4\xCF\xC7\xCF, "
        "\xDE\xD4\xCF\xC2\xD9 "
        "\xD0\xD2\xCF\xD7\xC5\xD2\xC9\xD4\xD8, \xCB\xC1\xCB \xD0\xD2\xCF\xC7\xD2\xC1\xCD\xCD\xC1 "
        "\xCF\xD0\xD2\xC5\xC4\xC5\xCC\xD1\xC5\xD4 \xCB\xCF\xC4\xC9\xD2\xCF\xD7\xCB\xD5 \xC6\xC1\xCA\xCC\xC1.";
    auto r = parse_document(bytes_of(page));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->used_charset, 2084u);
    // The comparison stops before the confidence figure, so the test does not depend on its value.
    EXPECT_TRUE(r->charset_choice.starts_with("charset detected: KOI8-R (confidence ")) << r->charset_choice;
    // The dump is checked up to the sixth letter, enough to show that the bytes became Cyrillic
    // and not accented Latin letters.
    EXPECT_TRUE(test::body(*r).starts_with(R"(p("" {U+042D U+0442 U+043E} " " {U+043F U+0440 U+043E)"))
        << test::body(*r);
    // A page in windows-1252 says nothing of its charset.
    auto latin =
        parse_document(bytes_of("<p>caf\xE9 cr\xE8me br\xFBl\xE9"
                                "e \x93"
                                "d\xE9j\xE0\x94 \xE0 No\xEBl"));
    ASSERT_TRUE(latin.has_value());
    EXPECT_EQ(latin->used_charset, 2252u);
    EXPECT_EQ(latin->charset_choice, "");
}

// Pages that declare no charset, in charsets the detector lacks and in the
// 7-bit ISO-2022 forms (the texts of tests/fixtures/charsets, from Python's
// codecs).
TEST(ParseDocument, UndeclaredPagesInCharsetsTheDetectorLacks) {
    // Some expected texts stop inside the braces because they are compared as prefixes and more
    // letters follow. The two ISO-2022 files consist of 7-bit bytes, so such a page must not be
    // taken for ASCII before its escape sequences are looked at.
    const struct {
        const char* file;
        text::CharsetId charset;
        const char* first_letters;
    } cases[] = {
        {"th.cp874.txt", 8000, R"(p("" {U+0E20 U+0E32 U+0E29 U+0E32)"},
        {"ru.cp866.txt", 2086, R"(p("" {U+041C U+043E U+0441 U+043A U+0432 U+0430} " - ")"},
        {"ru.mac_cyrillic.txt", 8001, R"(p("" {U+041C U+043E U+0441 U+043A U+0432 U+0430} " - ")"},
        {"fa.cp1256.txt", 2256, R"(p("" {U+0632 U+0628 U+0627 U+0646} " ")"},
        {"ja.iso2022_jp.txt", 39, R"(p("" {U+65E5 U+672C U+8A9E)"},
        {"ko.iso2022_kr.txt", 37, R"(p("" {U+D55C U+AD6D U+C5B4)"},
    };
    for (const auto& c : cases) {
        // Binary mode hands the bytes over unchanged. If a file cannot be opened, the page is left
        // with ASCII markup alone and the charset comparison fails.
        std::ifstream in(std::string(FOLIVEX_SOURCE_DIR) + "/tests/fixtures/charsets/" + c.file, std::ios::binary);
        const std::string page = "<title>x</title><p>" + std::string(std::istreambuf_iterator<char>(in), {});
        auto r = parse_document(bytes_of(page));
        ASSERT_TRUE(r.has_value()) << c.file;
        EXPECT_EQ(r->used_charset, c.charset) << c.file << ": " << r->charset_choice;
        EXPECT_TRUE(test::body(*r).starts_with(c.first_letters)) << c.file << ": " << test::body(*r).substr(0, 80);
    }
}

TEST(ParseDocument, MetaCharsetRunsASecondPass) {
    auto r = parse_document(bytes_of(META_UTF8 + "<body><p>a"));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->declared_charset, 106u);
    // The mask leaves other flags out. After the second pass the declaration is still recorded and
    // the request to switch charset is no longer set.
    EXPECT_EQ(r->flags & (CHARSET_DECLARED | CHARSET_SWITCH), CHARSET_DECLARED);
}

TEST(ParseDocument, MetaNeedsAContentTypeHttpEquiv) {
    // A content value that names a charset is no declaration by itself, and http-equiv=refresh
    // rules it out whether it stands before or after the content attribute.
    const char* pages[] = {
        "<meta content=\"text/html; charset=utf-8\"><body>",
        "<meta http-equiv=refresh content=\"text/html; charset=utf-8\"><body>",
        "<meta content=\"text/html; charset=utf-8\" http-equiv=refresh><body>",
    };
    for (const char* p : pages) {
        auto r = parse_document(bytes_of(p));
        ASSERT_TRUE(r.has_value()) << p;
        EXPECT_EQ(r->declared_set, 0u) << p;
        EXPECT_EQ(r->used_charset, 0u) << p;
    }
    // An empty http-equiv behind the content attribute does not rule the declaration out, unlike
    // refresh in the same place.
    auto after = parse_document(bytes_of("<meta content=\"text/html; charset=utf-8\" http-equiv=\"\"><body>"));
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->used_charset, 106u);
}

// The same mark and meta element would make parse_document read the page as UTF-8. Here neither
// has an effect: the charset stays 0 and the three bytes of the mark show up as text.
TEST(ParseBookmarkFile, NoMarkNoMeta) {
    auto r = parse_bookmark_file(bytes_of("\xEF\xBB\xBF" + META_UTF8 + "<body>x"));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->used_charset, 0u);
    EXPECT_EQ(r->declared_set, 0u);
    EXPECT_EQ(test::body(*r), R"("\xEF\xBB\xBF" "x")");
}

TEST(Charset, ContentTypeScan) {
    // Parameters must follow a semicolon, so the comma row finds nothing. An empty quoted charset
    // is passed over and the next one counts, giving 4 for latin1. A quoted value without its
    // closing quote runs to the end of the text.
    struct {
        const char* value;
        std::optional<text::CharsetId> id;
    } cases[] = {
        {"text/html; charset=utf-8", 106},
        {"text/html, charset=utf-8", std::nullopt},
        {"text/html; foo=1; CHARSET = \"utf-8\"", 106},
        {"text/html; charset=", std::nullopt},
        {"text/html; charset=\"\"; charset=latin1", 4},
        {"text/html; charset=\"utf-8", 106},
        {"text/html; charset=nonesuch", std::nullopt},
        {"text/html", std::nullopt},
        {"text/html; charset=GBK", 113},
    };
    for (const auto& c : cases) EXPECT_EQ(text::charset::content_type_charset(c.value), c.id) << c.value;
}

TEST(Charset, AliasesIgnoreCase) {
    // Names with the same meaning may have different numbers: Latin1 is 4 but iso8859-1 is 2252,
    // and GBK is 113 while gb2312 pages above use 2025. A change to one number therefore must not
    // be carried over to its neighbours.
    struct {
        const char* name;
        text::CharsetId id;
    } cases[] = {{"GBK", 113},
                 {"gb_1988-80", 56},
                 {"KS_C_5601-1987", 36},
                 {"ks_c_5601-1989", 36},
                 {"ms_kanji", 17},
                 {"UTF-8", 106},
                 {"Latin1", 4},
                 {"WINDOWS-874", 8000},
                 {"ascii", 3},
                 {"shift-jis", 17},
                 {"koi8-ru", 2088},
                 {"437", 2011},
                 // Labels browsers accept beyond the registry's names.
                 {"x-sjis", 17},
                 {"x-gbk", 113},
                 {"windows-949", 38},
                 {"iso8859-1", 2252},
                 {"cp1251", 2251},
                 {"dos-874", 8000},
                 {"iso-8859-11", 8000},
                 {"x-mac-cyrillic", 8001},
                 {"utf8", 106},
                 {"x-euc-jp", 18},
                 {"ksc5601", 38},
                 {"x-x-big5", 2026}};
    for (const auto& c : cases) EXPECT_EQ(text::charset::lookup(c.name), c.id) << c.name;
    // A name missing from the table gives no value, even one that resembles a listed name, and so
    // does an empty name.
    EXPECT_EQ(text::charset::lookup("csUTF8"), std::nullopt);
    EXPECT_EQ(text::charset::lookup(""), std::nullopt);
}

TEST(Charset, TableOrder) {
    // Ordered by bytes with a-z taken as A-Z; the binary search needs it.
    for (std::size_t i = 1; i < text::charset::CHARSET_ALIASES.size(); ++i) {
        std::string a(text::charset::CHARSET_ALIASES[i - 1].name), b(text::charset::CHARSET_ALIASES[i].name);
        // The direction of the folding matters because the underscore lies between the upper and
        // lower case letters. As KSC5601 and KS_C_5601 the C sorts before the underscore; in lower
        // case it would sort after it, and a table sorted that way would break the search.
        for (auto* s : {&a, &b}) {
            // toupper is undefined for negative values, which a plain char may hold, hence the
            // cast to unsigned char.
            for (char& ch : *s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        }
        EXPECT_LT(a, b);
    }
    // The two ends are pinned by name. Digits sort before letters, so 437 comes first.
    EXPECT_EQ(text::charset::CHARSET_ALIASES.front().name, "437");
    EXPECT_EQ(text::charset::CHARSET_ALIASES.back().name, "yu");
}

TEST(Charset, Tokens) {
    EXPECT_TRUE(text::charset::is_token_char('~'));
    EXPECT_TRUE(text::charset::is_token_char('\''));
    EXPECT_FALSE(text::charset::is_token_char('"'));
    EXPECT_FALSE(text::charset::is_token_char('='));
    EXPECT_FALSE(text::charset::is_token_char(' '));
    // The scan starts at the opening quote, index 1. The quote at index 4 follows a backslash and
    // does not close the string; the one at index 6 does, and end is one past it, 7.
    const auto q = text::charset::quoted_string(R"(x"a\"b"c)", 1);
    EXPECT_EQ(q.begin, 1u);
    EXPECT_EQ(q.end, 7u);
    // Without a closing quote the string runs to the end of the text, here 3.
    EXPECT_EQ(text::charset::quoted_string(R"("ab)", 0).end, 3u);
    // The end is the index of the blank that stops the token.
    EXPECT_EQ(text::charset::next_token("ab c", 0).end, 2u);
}

// Well-formed UTF-8 is read in place; the tree must be the one its decoded
// 16-bit units give, wherever a character of two, three or four bytes, a
// NUL or a carriage return falls: in text, names, values, references,
// comments and raw content, and right after a '<' or a reference, where the
// tokenizer reads a character and steps back over it.
TEST(ParseUnits, Utf8InPlaceGivesTheTreeOfItsUnits) {
    // A character of four bytes is two 16-bit units but one step in UTF-8, so stepping back over
    // it is where the two readings could part. The rows put such characters behind names,
    // references, comment dashes and raw content. The last row adds a run of 3000 letters between
    // two groups of them.
    const std::string cases[] = {
        "<p>A\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 z</p>",
        "<p title='\xF0\x9F\x98\x80\xC3\xA9' data-\xC3\xA9=x\xF0\x9F\x98\x80y class=\xE2\x82\xAC>t</p>",
        "<b\xF0\x9F\x98\x80>x</b\xF0\x9F\x98\x80><\xC3\xA9>",
        "a <\xF0\x9F\x98\x80 b < \xC3\xA9 </\xF0\x9F\x98\x80> <!\xF0\x9F\x98\x80> c",
        "&amp\xC3\xA9 &amp\xF0\x9F\x98\x80 &#x1F600;\xF0\x9F\x98\x80 &eacute&\xF0\x9F\x98\x80 &#65\xF0\x9F\x98\x80",
        "<a href='?a=1&amp\xF0\x9F\x98\x80&b'>l</a>",
        "x\x00y\x00\xF0\x9F\x98\x80<p a='\x00\xC3\xA9'>\x00</p>"s,
        "l1\r\nl2\rl3\r\xF0\x9F\x98\x80<pre>\r\n\xF0\x9F\x98\x80\n</pre>\n</p>",
        "<!-- \xF0\x9F\x98\x80 -- > --\xF0\x9F\x98\x80--> after <!-- open \xC3\xA9 > tail",
        "<title>T &amp; \xF0\x9F\x98\x80</title><style>p{x:'\xF0\x9F\x98\x80'}</st\xC3\xA9></style>"
        "<script><!--\xF0\x9F\x98\x80</script>s",
        "<table><tr><td>\xF0\x9F\x98\x80<td>\xC3\xA9</table>\xF4\x8F\xBF\xBF\xEF\xBF\xBF",
        "\xF0\x9F\x98\x80",
        "<p>\xC3\xA9\xC3\xA9\xC3\xA9" + std::string(3000, 'a') + "\xF0\x9F\x98\x80</p>",
    };
    for (const std::string& page : cases) {
        // The decoded units serve as the reference: this page goes through the decoder first,
        // while the second parse reads its bytes directly.
        const auto units = text::decode_to_utf16(text::charset_id::UTF_8, bytes_of(page));
        ASSERT_TRUE(units.has_value());
        HtmlDocument decoded, in_place;
        // parse_units takes bytes, so the count of units is doubled. The units are passed in the
        // byte order of the machine, as they lie in memory.
        ASSERT_TRUE(parse_units({reinterpret_cast<const std::uint8_t*>(units->data()), units->size() * 2},
                                UnitForm::Utf16, decoded));
        ASSERT_TRUE(parse_units(bytes_of(page), UnitForm::Utf8, in_place));
        // Eight dumps are compared for each page, matching the eight nodes that even an empty page
        // has.
        for (std::uint32_t c = 0; c < 8; ++c)
            EXPECT_EQ(test::dump(in_place, c), test::dump(decoded, c)) << testing::PrintToString(page);
        // The flags are compared apart from the dumps, so both readings must also agree on what
        // they recorded about the page.
        EXPECT_EQ(in_place.flags, decoded.flags) << testing::PrintToString(page);
    }
}

}  // namespace
}  // namespace folivex::html
