// The Converter built from the options, and its link-pattern lists.
#include "engine/convert/converter.hpp"

#include <gtest/gtest.h>

namespace folivex::convert {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Converter, PlainTextSettingsAreCutNeverWrapped) {
    const struct {
        std::uint32_t tab, value;
        std::uint8_t tab_kept, value_kept;
    } rows[] = {{8, 10, 8, 10},
                {80, 255, 80, 255},
                {81, 256, 80, 255},
                {200, 1000, 80, 255},
                {0xFFFFFFFF, 0xFFFFFFFF, 80, 255}};
    for (const auto& r : rows) {
        ConversionOptions o;
        o.tab_width = r.tab;
        o.plain_text_value = r.value;
        o.plain_text_flags = 0x99;
        Converter cv(o);
        EXPECT_EQ(cv.tab_width, r.tab_kept) << r.tab;
        EXPECT_EQ(cv.plain_text_value, r.value_kept) << r.value;
        EXPECT_EQ(cv.plain_text_flags, 0x99);
        EXPECT_EQ(cv.plain_head[1], 10);
        EXPECT_EQ(cv.page_charset, 0u);
    }
}

TEST(Converter, LinkPatternLists) {
    doc::builder::Builder b;
    const Bytes a{'a'}, c{'c'};
    EXPECT_EQ(Converter::set_link_pattern_list(b, SLOT_ADD_EXCLUDE, a), 0);
    EXPECT_EQ(Converter::set_link_pattern_list(b, SLOT_ADD_KEEP, a), 0);
    for (std::uint32_t other : {0u, 0x502002Eu, 0x5020031u, 0x5020039u, 0x502003Cu}) {
        EXPECT_EQ(Converter::set_link_pattern_list(b, other, c), -1);
    }
    EXPECT_EQ(b.exclude_patterns, std::vector<Bytes>{a});
    EXPECT_EQ(b.keep_patterns, std::vector<Bytes>{a});
    // Clearing ignores its pattern; adding after it keeps only the new one.
    EXPECT_EQ(Converter::set_link_pattern_list(b, SLOT_CLEAR_EXCLUDE, c), 0);
    EXPECT_EQ(Converter::set_link_pattern_list(b, SLOT_ADD_EXCLUDE, c), 0);
    EXPECT_EQ(b.exclude_patterns, std::vector<Bytes>{c});
    EXPECT_EQ(Converter::set_link_pattern_list(b, SLOT_CLEAR_KEEP, c), 0);
    EXPECT_TRUE(b.keep_patterns.empty());
}

TEST(Converter, RegexLinkPatternsGoThroughTheMatcher) {
    Converter cv{ConversionOptions{}};
    const std::string pattern = "RE::a.*z";
    cv.builder.exclude_patterns.emplace_back(pattern.begin(), pattern.end());
    const std::string hit = "file:////tmp/abz.htm", miss = "file:////tmp/q.htm";
    EXPECT_EQ(doc::builder::filter_link(cv.builder, Bytes(hit.begin(), hit.end())), 0x100u);
    EXPECT_EQ(doc::builder::filter_link(cv.builder, Bytes(miss.begin(), miss.end())), 0u);
}

}  // namespace
}  // namespace folivex::convert
