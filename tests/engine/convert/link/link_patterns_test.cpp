// The link-pattern matcher: answers, unsupported constructs, compile
// failures and the search limits.
#include "engine/convert/link/link_patterns.hpp"

#include <gtest/gtest.h>

#include <string>

namespace folivex::convert::link::link_patterns {
namespace {

// Checks link patterns from three sides: the answer for a pattern, mode and subject, the bytecode
// a pattern compiles to, and the ways a pattern is turned down. match_pattern keeps its compile
// results in the PatternCache it is given, and std::get_if tells a CompiledPattern in it from a
// CompileFailure. Unsupported constructs and exceeded search limits come back as errors, while a
// pattern that does not compile gives the ordinary value COMPILE_FAILED. Tests that look inside a
// cache read its first entry, so they use one pattern per cache.
constexpr std::uint32_t CASE = MODE_CASE_SENSITIVE, SLASH = MODE_SLASHES;

TEST(Pcre, Answers) {
    // Expected answers agree with Python's re.search on bytes (ASCII,
    // IGNORECASE without the case-sensitive bit, DOTALL for 's').
    struct {
        std::string pattern;
        std::uint32_t mode;
        std::string subject;
        PatternMatch want;
    } cases[] = {
        {"abc", 0, "xxABCxx", MATCH},
        {"abc", CASE, "xxABCxx", NO_MATCH},
        {"a.c", 0, "abc", MATCH},
        {"a.c", 0, "a\nc", NO_MATCH},
        {"/a.c/s", SLASH, "abc", MATCH},
        {"/a.c/s", SLASH, "a\nc", MATCH},
        {"ab*c", 0, "ac", MATCH},
        {"ab*c", 0, "abbbc", MATCH},
        {"ab*c", 0, "xxabbbbcx", MATCH},
        {"ab?c", 0, "ac", MATCH},
        {"ab?c", 0, "abc", MATCH},
        {"ab?c", 0, "abbc", NO_MATCH},
        {"", 0, "", MATCH},
        {"", 0, "anything", MATCH},
        {"/abc/", SLASH, "abc", MATCH},
        {"/abc/", 0, "abc", NO_MATCH},
        {"/abc/", 0, "x/abc/y", MATCH},
        {"/abc/A", SLASH, "abcd", MATCH},
        {"/abc/A", SLASH, "xabc", NO_MATCH},
        {"a.*b.c", 0, "a\nb bxc", NO_MATCH},
        {"/a.*b.c/s", SLASH, "a\nb b c", MATCH},
        {"x?y?z", 0, "zz", MATCH},
        {"a?a?a?aaa", CASE, "aa", NO_MATCH},
        {"a?a?a?aaa", CASE, "aaa", MATCH},
        {".*.*=.*", CASE, "a=b", MATCH},
        {"A.C", 0, "xaXc", MATCH},
        {"A.C", CASE, "xaXc", NO_MATCH},
        {".*b", 0, "a\nb", MATCH},
        {"/x/N", SLASH, "x", MATCH},
        {"/a*/N", SLASH, "bbb", NO_MATCH},
        {"/a*/N", SLASH, "bba", MATCH},
        {std::string("ab\0zz", 5), CASE, "ab", MATCH},
    };
    for (const auto& c : cases) {
        PatternCache cache;
        const auto got = match_pattern(cache, c.pattern, c.mode, c.subject);
        ASSERT_TRUE(got.has_value()) << c.pattern;
        EXPECT_EQ(*got, c.want) << c.pattern << " on " << c.subject;
    }
}

TEST(Pcre, LongLiteralRunsSplit) {
    // A run keeps its length in one byte, so 300 letters become runs of 255 and 45. The subject
    // with 299 letters must fail, which shows that the second run is matched to its end.
    const std::string lit(300, 'q');
    PatternCache cache;
    EXPECT_EQ(match_pattern(cache, lit + "r*", CASE, "x" + lit + "y"), MATCH);
    EXPECT_EQ(match_pattern(cache, lit + "r*", CASE, "x" + lit.substr(1) + "y"), NO_MATCH);
    // Both calls above use the same pattern and mode, so the first entry belongs to this pattern.
    const auto* compiled = std::get_if<CompiledPattern>(&cache.entries.begin()->second);
    ASSERT_NE(compiled, nullptr);
    // BRA, CHARS 255, CHARS 45, STAR r, KET, END.
    ASSERT_EQ(compiled->code.size(), 3u + 257 + 47 + 2 + 4);
    // BRA and its two length bytes fill 0 to 2. The first run has its opcode at 3, its length at 4
    // and its letters at 5 to 259, which puts the second opcode at 260.
    EXPECT_EQ(compiled->code[3], OP_CHARS);
    EXPECT_EQ(compiled->code[4], 255);
    EXPECT_EQ(compiled->code[260], OP_CHARS);
    EXPECT_EQ(compiled->code[261], 45);
}

TEST(Pcre, CompiledCode) {
    // The star binds to 'b' alone, so 'a' gets a run of its own. BRA stands at offset 0 and KET at
    // 13, hence the 13 stored with both, high byte first.
    const auto entry = compile("ab*.?c", 0);
    const auto* p = std::get_if<CompiledPattern>(&entry);
    ASSERT_NE(p, nullptr);
    // The bracket lengths count from BRA to KET.
    EXPECT_EQ(p->code, (std::vector<std::uint8_t>{OP_BRA, 0, 13, OP_CHARS, 1, 'a', OP_STAR, 'b', OP_TYPEQUERY, OP_ANY,
                                                  OP_CHARS, 1, 'c', OP_KET, 0, 13, OP_END}));
    // 'b*' and '.?' can both match nothing, so 'a' must open a match and 'c' is the literal that
    // must still occur in it.
    EXPECT_TRUE(p->first_known);
    EXPECT_EQ(p->first_char, 'a');
    EXPECT_TRUE(p->required_known);
    EXPECT_EQ(p->required_char, 'c');
}

TEST(Pcre, Unsupported) {
    struct Case {
        const char* pattern;
        std::string_view reason;
    };
    const Case cases[] = {
        {".*\\.html", "a link pattern (RE:) with a backslash escape"},
        {"a|b", "a link pattern (RE:) with alternatives ('|')"},
        {"(a)", "a link pattern (RE:) with a group in brackets"},
        {"a+", "a link pattern (RE:) with an anchor ('^' or '$') or a '+' repeat"},
        {"a*?", "a link pattern (RE:) with a lazy repeat ('*?' or '?\?')"},
        {"a??", "a link pattern (RE:) with a lazy repeat ('*?' or '?\?')"},
        {"^a", "a link pattern (RE:) with an anchor ('^' or '$') or a '+' repeat"},
        {"a$", "a link pattern (RE:) with an anchor ('^' or '$') or a '+' repeat"},
        {"[ab]", "a link pattern (RE:) with a character class ('[...]')"},
        {"a{2}", "a link pattern (RE:) with a counted repeat ('{...}')"},
        {"/a/x", "a link pattern (RE:) with the extended option 'x'"},
        {"/a/U", "a link pattern (RE:) with the ungreedy option 'U'"},
    };
    for (const Case& c : cases) {
        PatternCache cache;
        const auto got = match_pattern(cache, c.pattern, SLASH, "a");
        ASSERT_FALSE(got.has_value()) << c.pattern;
        EXPECT_TRUE(got.error().is_unsupported()) << c.pattern;
        EXPECT_EQ(got.error().reason(), c.reason) << c.pattern;
        // Cached: the same case again.
        EXPECT_EQ(match_pattern(cache, c.pattern, SLASH, "a").error(), got.error()) << c.pattern;
    }
}

TEST(Pcre, CompileFailuresAreCached) {
    struct {
        std::string pattern;
        const char* message;
    } cases[] = {
        {"*a", "nothing to repeat"},
        {"a**", "nothing to repeat"},
        {"?", "nothing to repeat"},
        {"/a/8", "this version of PCRE is not compiled with PCRE_UTF8 support"},
        {std::string(65533, 'a'), "regular expression too large"},
    };
    for (const auto& c : cases) {
        PatternCache cache;
        EXPECT_EQ(match_pattern(cache, c.pattern, SLASH, "a"), COMPILE_FAILED) << c.message;
        // The second call must land on the stored failure: one entry after two calls shows that
        // both used the same key.
        EXPECT_EQ(match_pattern(cache, c.pattern, SLASH, "a"), COMPILE_FAILED) << c.message;
        ASSERT_EQ(cache.entries.size(), 1u);
        const auto* failure = std::get_if<CompileFailure>(&cache.entries.begin()->second);
        ASSERT_NE(failure, nullptr) << c.message;
        EXPECT_EQ(failure->message, c.message);
    }
    // 65533 literals in 257 runs need 7 + 514 + 65533 = 66054 > 65539 bytes; 65000 in 255 runs need 65517.
    PatternCache cache;
    // The 7 fixed bytes are three each for BRA and KET and one for END; a run adds two bytes to
    // its letters. NO_MATCH instead of COMPILE_FAILED shows that this pattern did compile.
    EXPECT_EQ(match_pattern(cache, std::string(65000, 'a'), 0, "a"), NO_MATCH);
}

TEST(Pcre, SearchLimits) {
    // Repeats nested past 200 levels.
    std::string deep;
    // An "a?" that takes its 'a' leaves the rest of the pattern to a deeper level, so 250 of them
    // pass the limit on a subject that would otherwise match.
    for (int i = 0; i < 250; ++i) deep += "a?";
    PatternCache cache;
    const auto d = match_pattern(cache, deep + "b", CASE, std::string(250, 'a') + "b");
    ASSERT_FALSE(d.has_value());
    EXPECT_EQ(d.error().reason(), "a link pattern (RE:) whose search nests deeper than 200 levels");
    // Exponential backtracking stops at the attempt limit.
    const auto e = match_pattern(cache, ".*.*.*.*.*.*.*.*x", CASE, "x" + std::string(200, 'a'));
    // The subject does match at its leading 'x', but with all eight repeats empty, the last
    // combination greedy repeats come to. The limit is reached long before that and is reported as
    // an error, not as NO_MATCH.
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error().reason(), "a link pattern (RE:) whose search takes more than 10,000,000 attempts on one link");
}

}  // namespace
}  // namespace folivex::convert::link::link_patterns
