// The CSS tokenizer: token codes, numeric parts, texts and units.
#include "engine/css/lex/css_tokenizer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace folivex::css::lex {
namespace {

using T = CssToken;

// Runs the tokenizer over short sources and compares what it reports for each token. For the big
// table describe() turns a token into one line of text and tokens() gathers these lines until
// next_token() returns false. The other tests read the parser directly: a call leaves the token's
// code, text and offsets in its fields, and line and column are worked out from an offset on
// request. The last tests compare one-byte with sixteen-bit text and feed in all byte values to
// show that reading ends.
std::span<const std::uint8_t> bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A readable form of one token: code, then text or delimiter or numbers.
std::string describe(const CssParser& p) {
    // The line begins with the numeric value of the token code, so renumbering CssToken means
    // changing the expected strings in this file.
    std::string out = std::to_string(static_cast<int>(p.token));
    switch (p.token) {
        case T::S:
        case T::DELIM:
            // Blank and delimiter tokens are shown by their one character in quotes, which keeps
            // them apart from names.
            out += " '" + std::string(1, static_cast<char>(p.delimiter)) + "'";
            break;
        case T::EMS:
        case T::EXS:
        case T::LENGTH:
        case T::ANGLE:
        case T::TIME:
        case T::FREQ:
        case T::DIMENSION:
        case T::PERCENTAGE:
        case T::NUMBER:
            // The fraction is a whole number that has lost its leading zeros, so its digit count
            // is shown with it: '.05' reads as 0.5/2 and '.5' as 0.5/1. The unit code follows the
            // u; a plain number has 0.
            out += " " + std::to_string(p.integer) + "." + std::to_string(p.fraction) + "/" +
                   std::to_string(p.fraction_digits) + " u" + std::to_string(p.unit);
            break;
        case T::UNICODE_RANGE:
            out += " " + std::to_string(p.range_low) + "-" + std::to_string(p.range_high);
            break;
        default:
            // A token without text still gets the blank, which is why expected strings such as '3
            // ' and '16 ' end in one.
            out += " " + p.text;
    }
    return out;
}

std::vector<std::string> tokens(std::string_view src) {
    CssParser p(bytes(src));
    std::vector<std::string> out;
    while (next_token(p)) out.push_back(describe(p));
    return out;
}

using V = std::vector<std::string>;

TEST(CssTokenizer, Tokens) {
    // Numbers too large are capped: anything above 4294967295 becomes that value, and a fraction
    // of ten or more digits becomes nine nines. A hex escape takes up to six digits and one blank
    // after them, so '\41 b' is Ab, while in '\0000410' the six digits 000041 make an A and the
    // last 0 stays text. Where a longer token does not work out, what was read ahead is given
    // back: '! imp;' yields the bang, the blank and the name one by one.
    struct {
        const char* name;
        // A std::string and not a pointer, because one source holds a NUL byte. That row gives its
        // length, 5, as the text would otherwise end at the NUL.
        std::string src;
        V want;
    } cases[] = {
        {"comment then blank and name", "/* a */ b", {"2 ' '", "8 b"}},
        {"unclosed comment", "/* open", {}},
        {"comment star run", "/* **/x", {"8 x"}},
        {"length", "12px", {"19 12.0/0 u5"}},
        {"unit in capitals", "12PX", {"19 12.0/0 u5"}},
        {"ems with fraction", "1.5em", {"17 1.5/1 u3"}},
        {"percentage", "50%", {"24 50.0/0 u2"}},
        {"unknown unit", "3foo", {"23 3.0/0 u1"}},
        {"plain number", "7", {"25 7.0/0 u0"}},
        {"leading dot", ".5", {"25 0.5/1 u0"}},
        {"leading zeros count", ".05", {"25 0.5/2 u0"}},
        {"dot before letter", ".a", {"29 '.'", "8 a"}},
        {"eleven digits", "12345678901", {"25 4294967295.0/0 u0"}},
        {"largest integer", "4294967295", {"25 4294967295.0/0 u0"}},
        {"integer overflow", "4294967296", {"25 4294967295.0/0 u0"}},
        {"eleven fraction digits", "1.12345678901", {"25 1.999999999/9 u0"}},
        {"ten fraction digits overflow", "1.9999999999", {"25 1.999999999/9 u0"}},
        {"length, slash, number", "12px/1.5", {"19 12.0/0 u5", "29 '/'", "25 1.5/1 u0"}},
        {"every unit",
         "1cm 1deg 1ex 1grad 1hz 1in 1khz 1mm 1ms 1pc 1pt 1rad 1s",
         {"19 1.0/0 u6", "2 ' '",        "20 1.0/0 u11", "2 ' '",       "18 1.0/0 u4",  "2 ' '",        "20 1.0/0 u13",
          "2 ' '",       "22 1.0/0 u16", "2 ' '",        "19 1.0/0 u8", "2 ' '",        "22 1.0/0 u17", "2 ' '",
          "19 1.0/0 u7", "2 ' '",        "21 1.0/0 u14", "2 ' '",       "19 1.0/0 u10", "2 ' '",        "19 1.0/0 u9",
          "2 ' '",       "20 1.0/0 u12", "2 ' '",        "21 1.0/0 u15"}},
        {"important with blanks", "!  IMPORTANT", {"16 "}},
        {"bang then name", "!foo", {"29 '!'", "8 foo"}},
        {"bang, blanks, partial word", "! imp;", {"29 '!'", "2 ' '", "8 imp", "29 ';'"}},
        {"media in capitals", "@MEDIA", {"12 MEDIA"}},
        {"every at-rule", "@charset@font-face@import@page", {"14 charset", "13 font-face", "10 import", "11 page"}},
        {"unknown at-keyword", "@foo", {"15 foo"}},
        {"lone at", "@ ", {"29 '@'", "2 ' '"}},
        {"quoted url with blanks", "url( 'a b' )", {"26 a b"}},
        {"bare url", "url(a)", {"26 a"}},
        {"url in capitals", "URL(x)", {"26 x"}},
        {"bare url ended by blank", "url(a b)", {"26 a", "8 b", "29 ')'"}},
        {"url cut by the end", "url(  ", {"26 "}},
        {"name then url-like", "urlx", {"8 urlx"}},
        {"function", "foo(", {"27 foo"}},
        {"u plus non-hex", "u+x", {"8 u", "29 '+'", "8 x"}},
        {"wild range", "U+4??", {"28 1024-1279"}},
        {"range with dash", "u+0-7f", {"28 0-127"}},
        {"single code point", "U+20AC", {"28 8364-8364"}},
        {"hex after wild is not part", "u+1?2", {"28 16-31", "25 2.0/0 u0"}},
        {"range, dash, non-hex", "u+1-x", {"28 1-1", "29 '-'", "8 x"}},
        {"escape eats one blank", "\\41 b", {"8 Ab"}},
        {"escape of a non-hex", "\\(a", {"8 (a"}},
        {"six-digit escape", "\\0000410", {"8 A0"}},
        {"backslash ends the source", "a\\", {"8 a"}},
        {"hash", "#ff0", {"9 ff0"}},
        {"hash with blanks", "# ff0", {"9 ff0"}},
        {"lone hash", "#;", {"29 '#'", "29 ';'"}},
        {"cdo and cdc", "<!-- -->", {"3 ", "2 ' '", "4 "}},
        {"lt not cdo", "<!-x", {"29 '<'", "29 '!'", "29 '-'", "8 x"}},
        {"dash not cdc", "--x", {"29 '-'", "29 '-'", "8 x"}},
        {"includes, dashmatch", "~=|=~|", {"5 ", "6 ", "29 '~'", "29 '|'"}},
        {"string escapes and continuation", "\"a\\\nb\\\r\nc\\22\"", {"7 abc\""}},
        {"unclosed string", "'ab", {"7 ab"}},
        {"string keeps raw line break", "'a\nb'", {"7 a\nb"}},
        {"nul in a string", std::string("'a\0b'", 5), {std::string("7 a\0b", 5)}},
        {"high unit starts a name", "\xE9t\xE9", {"8 \xE9t\xE9"}},
    };
    for (const auto& c : cases) EXPECT_EQ(tokens(c.src), c.want) << c.name;
}

TEST(CssTokenizer, SixteenBitSource) {
    // FF FE at the start marks sixteen-bit units with the low byte first, so 'a' is followed by a
    // zero byte and the length has to be given. The literals are split because an 'a' or 'b' right
    // after a hex escape would be taken as one more of its digits.
    EXPECT_EQ(tokens(std::string("\xFF\xFE"
                                 "a\0",
                                 4)),
              V{"8 a"});
    // A code point above 255 keeps its low byte.
    EXPECT_EQ(tokens(std::string("\xFF\xFE"
                                 "\x41\x01"
                                 "b\0",
                                 6)),
              V{std::string("8 \x41"
                            "b")});
    // An odd last byte is ignored.
    EXPECT_EQ(tokens(std::string("\xFF\xFE"
                                 "a\0b",
                                 5)),
              V{"8 a"});
    // FE FF is not a mark: 8-bit units.
    EXPECT_EQ(tokens("\xFE\xFF"
                     "a"),
              V{"8 \xFE\xFF"
                "a"});
}

TEST(CssTokenizer, LongTextKeepsTrueLength) {
    const std::string name(5000, 'x');
    CssParser p(bytes(name));
    ASSERT_TRUE(next_token(p));
    EXPECT_EQ(p.token, T::IDENT);
    // The stored text stops at TOKEN_TEXT_MAX while text_length goes on counting to 5000, so a
    // caller can tell that a name was cut.
    EXPECT_EQ(p.text.size(), TOKEN_TEXT_MAX);
    EXPECT_EQ(p.text_length, 5000u);
    // The cut part was read as well: the rest of the name must not come back as a second token.
    EXPECT_FALSE(next_token(p));
}

TEST(CssTokenizer, LinesAndOffsets) {
    const std::string src = "a\r\n\r\nb\rc";
    CssParser p(bytes(src));
    std::vector<std::uint32_t> lines;
    while (next_token(p))
        if (p.token == T::IDENT) lines.push_back(token_line_and_column(p).line);
    EXPECT_EQ(lines, (std::vector<std::uint32_t>{1, 3, 4}));

    // The two blanks are passed over, so the token starts at offset 2; end is the offset just past
    // it, 2 + 4 = 6.
    CssParser q(bytes("  12px"));
    ASSERT_TRUE(next_significant_token(q));
    EXPECT_EQ(q.start, 2u);
    EXPECT_EQ(q.end, 6u);
}

// Names of every length read in one run, re-read after a push-back, cut by
// escapes, other bytes and line breaks of every kind: each token starts on
// the line and column its offset gives.
TEST(CssTokenizer, NamesKeepLinesAndColumns) {
    std::string src;
    const char* between[] = {" ", "\n", "\r\n", "\r", "/*a\nb*/", "#", "\n#\n", ":", "(", "\\41 x", "\xC3\xA9"};
    // Names of 1 to 6 equal characters alternate with 11 separators. As 6 and 11 have no common
    // factor, the pairing repeats only after 66 rounds, so the 40 here are all different.
    for (std::size_t n = 0; n < 40; ++n) src += std::string(1 + n % 6, "ab-_9X"[n % 6]) + between[n % 11];
    CssParser p(bytes(src));
    std::size_t tokens = 0;
    while (next_token(p)) {
        std::uint32_t line = 1, column = 1;
        // The expected place is counted afresh from the start of the source for each token, so it
        // owes nothing to how the tokenizer keeps its lines.
        for (std::size_t i = 0; i < p.start; ++i) {
            // In a CR LF pair only the LF counts as the break. A CR counts alone if no LF follows,
            // and the test for the end of the source comes first so that src[i + 1] is not read
            // past it.
            const bool breaks = src[i] == '\n' || (src[i] == '\r' && (i + 1 == src.size() || src[i + 1] != '\n'));
            line += breaks ? 1 : 0;
            column = breaks ? 1 : column + 1;
        }
        const auto at = token_line_and_column(p);
        EXPECT_EQ(at.line, line) << p.start;
        EXPECT_EQ(at.column, column) << p.start;
        ++tokens;
    }
    // Guards against a loop that ends early and would then have checked next to nothing.
    EXPECT_GT(tokens, 60u);
}

// One-byte text is read a run of bytes at a time, sixteen-bit text a unit at
// a time: the same declarations in both give the same tokens, the same
// places and the same lines and columns, asked in any order.
TEST(CssTokenizer, ByteRunsReadAsUnitsDo) {
    const char* cases[] = {
        "color:rgb(12,345,6789)",
        "font-size:10.00px;margin-left:-3.5EM",
        "x:12345678901px 4294967295 4294967296 9999999999 .0000000001 1.12345678901",
        "x:1.;y:.5;z:..5;w:1.2.3",
        "x:5pX 5Khz 5grad 5rem 5remx 5\\70x 5p\\78 5% 5e3 5-x 5_",
        "x:#abc #ABCDEF # abc #\\41 #-_9 #",
        "c\\6f lor:red/*a\nb*/;/* open",
        "x:'a\\\nb' \"unclosed",
        "x:a !important; y: b ! IMPORTANT; z: c !imp",
        "x:u+0-7f U+4?? url( a.png ) url(\"b\") ur l(",
        "\xC3\xA9t\xC3\xA9:caf\xC3\xA9;\r\nx:1\r\r\n\ny:2\f3",
        "x:a\\",
        "x:1\\",
        "<!-- x:1 --> ~= |= -->",
        "x:007.0700 0 00000000000000000001",
    };
    const auto widened = [](std::string_view s) {
        std::string w = "\xFF\xFE";
        // Each byte becomes the low half of a unit with a zero high half. Bytes above 127 keep
        // their value that way, so both forms hold the same characters.
        for (char c : s) w += c, w += '\0';
        return w;
    };
    // Offsets are kept in characters, not bytes, so that the two forms can be compared; the
    // defaulted comparison covers all five fields.
    struct Seen {
        std::string token;
        std::size_t start, end;
        std::uint32_t line, column;
        bool operator==(const Seen&) const = default;
    };
    const auto read = [&](std::string_view src, bool wide) {
        const std::string text = wide ? widened(src) : std::string(src);
        CssParser p(bytes(text));
        std::vector<Seen> seen;
        // The wide form has two bytes of mark in front and two bytes per character. In 'x:1' the
        // colon lies at byte 1 of the narrow text and at byte 4 of the wide one, and (4 - 2) / 2
        // is 1 again.
        const std::size_t base = wide ? 2 : 0, w = wide ? 2 : 1;
        while (next_token(p)) {
            const auto at = token_line_and_column(p);
            seen.push_back({describe(p), (p.start - base) / w, (p.end - base) / w, at.line, at.column});
        }
        // Asked again backwards, the places are the same.
        for (auto it = seen.rbegin(); it != seen.rend(); ++it) {
            // Turns the character offset back into a byte offset. Asking from the last token to
            // the first makes sure that an answer does not rely on the offsets growing from one
            // question to the next.
            const auto at = line_and_column(p, base + it->start * w);
            EXPECT_EQ(at.line, it->line) << src;
            EXPECT_EQ(at.column, it->column) << src;
        }
        return seen;
    };
    for (const char* src : cases) {
        const auto narrow = read(src, false), wide = read(src, true);
        // The loop below indexes both lists by the length of the narrow one, so a difference has
        // to stop the test here.
        ASSERT_EQ(narrow.size(), wide.size()) << src;
        for (std::size_t i = 0; i < narrow.size(); ++i) {
            // Compared on its own first, as two strings show in a failure what differs; the whole
            // record below adds the places.
            EXPECT_EQ(narrow[i].token, wide[i].token) << src << " token " << i;
            EXPECT_TRUE(narrow[i] == wide[i]) << src << " token " << i << " at " << narrow[i].start;
        }
    }
}

TEST(CssTokenizer, TablesAreSortedFolded) {
    // The strict comparison also rules out a name listed twice.
    for (std::size_t i = 1; i < UNIT_NAMES.size(); ++i) EXPECT_LT(UNIT_NAMES[i - 1].name, UNIT_NAMES[i].name);
    for (std::size_t i = 1; i < AT_RULE_NAMES.size(); ++i) EXPECT_LT(AT_RULE_NAMES[i - 1].name, AT_RULE_NAMES[i].name);
}

TEST(CssTokenizer, AnyBytesEnd) {
    // Every byte value in every position: the tokenizer ends and each token
    // consumes at least one unit.
    std::string src;
    // Each byte value is followed by ten characters that can open an escape, a range, a comment
    // mark or a number, so it meets both the end of one such run and the start of the next. That
    // makes 256 * 11 = 2816 bytes.
    for (int i = 0; i < 256; ++i) src += static_cast<char>(i), src += "\\u+?-<!.1e";
    CssParser p(bytes(src));
    std::size_t count = 0, last = 0;
    while (next_token(p)) {
        // An assertion, because a token that consumed nothing could keep this loop going for good;
        // it stops the test at the first one.
        ASSERT_GT(p.end, last);
        last = p.end;
        ++count;
    }
    // Since each token takes at least one byte, there cannot be more tokens than bytes.
    EXPECT_LE(count, src.size());
}

}  // namespace
}  // namespace folivex::css::lex
