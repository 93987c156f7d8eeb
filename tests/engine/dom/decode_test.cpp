// UTF-8 decoding, byte-order marks, the declared charset and its second pass.
#include "engine/dom/decode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/dom/charset.hpp"
#include "tests/engine/dom/dump.hpp"

namespace folivex::dom {
namespace {

using namespace std::string_literals;

// The span does not own its bytes. Where a test passes a joined string, that temporary lasts to
// the end of the full expression, so the parse has to be done with it by then.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The input is a std::string so that it can hold a NUL; such cases use the s suffix, because a
// plain literal would be cut at its first zero byte.
struct DecodeCase {
    std::string in;
    std::vector<std::uint16_t> out;
};

TEST(DecodeToUtf16, Utf8) {
    // Each byte of a broken sequence gives its own '?', and the character after it is kept. Values
    // past U+10FFFF still go through the surrogate sum, cut to 16 bits: 0x200000 - 0x10000 =
    // 0x1F0000, whose upper part 0x7C0 + 0xD800 gives 0xDFC0. For 0x7FFFFFFF the sum is 0x20D7BF,
    // which leaves 0xD7BF.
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
        const auto r = decode_to_utf16(106, bytes_of(c.in));
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(*r, c.out) << testing::PrintToString(c.in);
    }
}

TEST(DecodeToUtf16, SequenceAcrossThe1024ByteMarkIsWhole) {
    std::string page(3000, 'a');
    // The two bytes of one character lie on either side of offset 1024. Decoding in separate
    // blocks of 1024 would give two '?' here; read whole, 3000 bytes become 2999 units, with 0xE9
    // at 1023.
    page[1023] = '\xC3';
    page[1024] = '\xA9';
    const auto r = decode_to_utf16(106, bytes_of(page));
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->size(), 2999u);
    EXPECT_EQ((*r)[1023], 0xE9);
    EXPECT_EQ((*r)[1024], 'a');
}

TEST(DecodeToUtf16, OtherCharsets) {
    EXPECT_EQ(decode_to_utf16(1014, bytes_of("a")).error(), engine::EngineError(UTF16_REFUSED));
    EXPECT_EQ(decode_to_utf16(1015, bytes_of("a")).error(), engine::EngineError(UTF16_REFUSED));
    EXPECT_EQ(decode_to_utf16(2252, bytes_of("a")).error(), engine::EngineError(CHARSET_REFUSED));
    // Empty input under charset 4 gives an empty result, not a refusal.
    EXPECT_EQ(decode_to_utf16(4, bytes_of("")).value(), std::vector<std::uint16_t>{});
}

TEST(ParseDocument, ByteOrderMarks) {
    // A mark with nothing after it still builds a document, with its eight basic nodes, and sets
    // the charset to 1013.
    auto fe_ff = parse_document(bytes_of("\xFE\xFF"));
    ASSERT_TRUE(fe_ff.has_value());
    EXPECT_EQ(fe_ff->nodes.size(), 8u);
    EXPECT_EQ(fe_ff->used_charset, 1013u);

    // The literal is split before the A because A is a hex digit and would otherwise be read as
    // part of the escape. The mark itself does not reach the text.
    auto utf8 =
        parse_document(bytes_of("\xEF\xBB\xBF"
                                "A\xC3\xA9"));
    ASSERT_TRUE(utf8.has_value());
    EXPECT_EQ(test::body(*utf8), R"("A\xE9")");
    EXPECT_EQ(utf8->used_charset, 106u);
    EXPECT_EQ(utf8->declared_set, 1u);

    auto wide = parse_document(bytes_of("\xEF\xBB\xBF\xE2\x82\xAC<b>x"));
    ASSERT_TRUE(wide.has_value());
    // The character past one byte stands apart from the text nodes, here after an empty one.
    EXPECT_EQ(test::body(*wide), R"("" {U+20AC} b("x"))");

    // One byte of a mark is no mark: it stays in the text, and no charset is set.
    auto one = parse_document(bytes_of("\xEF"));
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(test::body(*one), R"("\xEF")");
    EXPECT_EQ(one->used_charset, 0u);
}

// Tests append the markup that follows. Whether a body tag is in it decides if the declared
// charset takes effect.
const std::string META_UTF8 = "<meta http-equiv=content-type content=\"text/html; charset=UTF-8\">";

TEST(ParseDocument, MetaCharsetRunsASecondPass) {
    auto r = parse_document(bytes_of(META_UTF8 + "<body><p>\xC3\xA9"));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->used_charset, 106u);
    EXPECT_EQ(r->declared_charset, 106u);
    // After the second pass the switch flag must be clear again while the declared flag stays.
    // Masking both and comparing with one checks the two together.
    EXPECT_EQ(r->flags & (CHARSET_DECLARED | CHARSET_SWITCH), CHARSET_DECLARED);
    EXPECT_EQ(test::body(*r), R"(p("\xE9"))");
}

TEST(ParseDocument, MetaCharsetWithoutBodyTagKeepsOnePass) {
    auto r = parse_document(bytes_of(META_UTF8 + "<p>\xC3\xA9"));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->used_charset, 0u);
    EXPECT_EQ(r->declared_set, 1u);
    EXPECT_EQ(r->declared_charset, 106u);
    // The declaration is recorded but not applied, so the two UTF-8 bytes stay two characters.
    EXPECT_EQ(test::body(*r), R"(p("\xC3\xA9"))");
}

TEST(ParseDocument, OtherDeclaredCharsetsAreRefused) {
    // The lookup knows names such as latin1 (4), so the refusal is about the charset itself and
    // not about an unknown name.
    for (const char* cs : {"ISO-8859-1", "windows-1252", "latin1", "l1", "CP819", "utf-16"}) {
        const std::string page = "<meta http-equiv=Content-Type content=\"text/html; charset="s + cs + "\"><body>";
        auto r = parse_document(bytes_of(page));
        ASSERT_FALSE(r.has_value()) << cs;
        EXPECT_EQ(r.error(), engine::EngineError(CHARSET_REFUSED)) << cs;
    }
}

TEST(ParseDocument, MarkedUtf8PageDeclaringUtf8IsOnePass) {
    auto r = parse_document(bytes_of("\xEF\xBB\xBF" + META_UTF8 + "<body>x"));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->used_charset, 106u);
    // The mark has already settled on 106, and a declaration that names another charset is
    // refused, not ignored.
    auto other = parse_document(
        bytes_of("\xEF\xBB\xBF<meta http-equiv=content-type content=\"text/html; charset=koi8-r\"><body>x"));
    ASSERT_FALSE(other.has_value());
    EXPECT_EQ(other.error(), engine::EngineError(CHARSET_REFUSED));
}

TEST(ParseDocument, MetaNeedsAContentTypeHttpEquiv) {
    // The order of attributes must not matter: refresh rules the declaration out before content as
    // well as after it, and so does a missing http-equiv.
    const char* pages[] = {
        "<meta content=\"text/html; charset=utf-8\"><body>",
        "<meta http-equiv=refresh content=\"text/html; charset=utf-8\"><body>",
        "<meta content=\"text/html; charset=utf-8\" http-equiv=refresh><body>",
    };
    for (const char* p : pages) {
        auto r = parse_document(bytes_of(p));
        ASSERT_TRUE(r.has_value()) << p;
        EXPECT_EQ(r->declared_set, 0u) << p;
    }
    // An http-equiv that is present but empty does count, here even after content.
    auto after = parse_document(bytes_of("<meta content=\"text/html; charset=utf-8\" http-equiv=\"\"><body>"));
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->used_charset, 106u);
}

TEST(ParseBookmarkFile, NoMarkNoMeta) {
    auto r = parse_bookmark_file(bytes_of("\xEF\xBB\xBF" + META_UTF8 + "<body>x"));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->used_charset, 0u);
    EXPECT_EQ(r->declared_set, 0u);
    // The mark's three bytes become text, one character each, and the meta element changes
    // nothing.
    EXPECT_EQ(test::body(*r), R"("\xEF\xBB\xBF" "x")");
}

TEST(Charset, ContentTypeScan) {
    struct {
        const char* value;
        std::optional<CharsetId> id;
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
    for (const auto& c : cases) EXPECT_EQ(charset::content_type_charset(c.value), c.id) << c.value;
}

TEST(Charset, AliasesIgnoreCase) {
    struct {
        const char* name;
        CharsetId id;
    } cases[] = {{"GBK", 113},     {"gb_1988-80", 56}, {"KS_C_5601-1987", 36}, {"ks_c_5601-1989", 36},
                 {"ms_kanji", 17}, {"UTF-8", 106},     {"Latin1", 4},          {"WINDOWS-874", 8000},
                 {"ascii", 3},     {"shift-jis", 17},  {"koi8-ru", 2088},      {"437", 2011}};
    for (const auto& c : cases) EXPECT_EQ(charset::lookup(c.name), c.id) << c.name;
    EXPECT_EQ(charset::lookup("csUTF8"), std::nullopt);
    EXPECT_EQ(charset::lookup(""), std::nullopt);
}

TEST(Charset, TableOrder) {
    // Ordered by bytes with a-z taken as A-Z; the binary search needs it.
    for (std::size_t i = 1; i < charset::CHARSET_ALIASES.size(); ++i) {
        // Works on copies, so the table keeps its spelling. Folding to upper case matters: '_'
        // (0x5F) sorts after 'Z' but before 'a', so folding to lower case would call for a
        // different order.
        std::string a(charset::CHARSET_ALIASES[i - 1].name), b(charset::CHARSET_ALIASES[i].name);
        for (auto* s : {&a, &b}) {
            // The cast is needed because toupper is undefined for negative values, which a plain
            // char may hold.
            for (char& ch : *s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        }
        // Strictly less, so two aliases that differ only in case are an error too.
        EXPECT_LT(a, b);
    }
    EXPECT_EQ(charset::CHARSET_ALIASES.front().name, "437");
    EXPECT_EQ(charset::CHARSET_ALIASES.back().name, "yu");
}

TEST(Charset, Tokens) {
    EXPECT_TRUE(charset::is_token_char('~'));
    EXPECT_TRUE(charset::is_token_char('\''));
    EXPECT_FALSE(charset::is_token_char('"'));
    EXPECT_FALSE(charset::is_token_char('='));
    EXPECT_FALSE(charset::is_token_char(' '));
    const auto q = charset::quoted_string(R"(x"a\"b"c)", 1);
    EXPECT_EQ(q.begin, 1u);
    // The range includes both quotes: it starts at the one at 1, passes the escaped one at 4 and
    // ends just after the one at 6. Without a closing quote it runs to the end of the text.
    EXPECT_EQ(q.end, 7u);
    EXPECT_EQ(charset::quoted_string(R"("ab)", 0).end, 3u);
    EXPECT_EQ(charset::next_token("ab c", 0).end, 2u);
}

}  // namespace
}  // namespace folivex::dom
