// Character-by-character decoding shared by the text layer and the page
// layout: both must consume malformed bytes the same way, one at a time.
#include "platform/base/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<char32_t> decode_all(std::string_view s) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < s.size();) out.push_back(folivex::utf8::next_char(s, i));
    return out;
}

TEST(Utf8, NextCharReadsMalformedBytesOneAtATime) {
    const struct {
        const char* name;
        std::string bytes;
        std::vector<char32_t> chars;
    } cases[] = {
        {"ascii and accents", "a\xC3\xA9z", {U'a', U'é', U'z'}},
        {"four bytes", "\xF0\x9F\x98\x80", {0x1F600}},
        {"lead above F4 is no three-byte lead", "\xF5\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD}},
        {"overlong", "\xC0\xAF", {0xFFFD, 0xFFFD}},
        {"surrogate", "\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}},
        {"cut at the end", "a\xE2\x82", {U'a', 0xFFFD, 0xFFFD}},
        {"bad continuation", "\xE2" "A", {0xFFFD, U'A'}},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_all(c.bytes), c.chars) << c.name;
}

}  // namespace
