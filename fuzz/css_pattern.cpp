// Link patterns and subjects (each at most 4 KiB): the matcher answers or
// refuses, never hangs; where it answers, std::regex (ECMAScript, on ASCII
// subjects without CR, at most 64 bytes, two repeats) gives the same
// answer.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>

#include "engine/convert/link/link_patterns.hpp"

using namespace folivex::convert::link::link_patterns;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint32_t mode = data[0] & MODE_CASE_SENSITIVE;
    std::string pattern, subject;
    std::size_t i = 1;
    for (; i < size && (data[i] & 0x7F) != 0 && pattern.size() < 4096; ++i) pattern += static_cast<char>(data[i]);
    for (++i; i < size && subject.size() < 4096; ++i) {
        const char c = static_cast<char>(data[i] & 0x7F);
        subject += c == '\r' ? '\n' : c;
    }
    PatternCache cache;
    const auto got = match_pattern(cache, pattern, mode, subject);
    if (!got || *got == COMPILE_FAILED) return 0;
    if (*got != MATCH && *got != NO_MATCH) std::abort();
    // The oracle backtracks without bound, and its case-blind search looks
    // up the locale for every byte it compares: two repeats over 256 bytes
    // took it half a minute. Ask it only about short subjects and few
    // repeats.
    if (subject.size() > 64 ||
        std::count_if(pattern.begin(), pattern.end(), [](char c) { return c == '*' || c == '?'; }) > 2)
        return 0;
    std::string ecma;
    for (char c : pattern) {
        if (c == '.' || c == '*' || c == '?') {
            ecma += c;
        } else {
            static const char hex[] = "0123456789abcdef";
            ecma += "\\x";
            ecma += hex[(c >> 4) & 15];
            ecma += hex[c & 15];
        }
    }
    auto flags = std::regex::ECMAScript;
    if (!(mode & MODE_CASE_SENSITIVE)) flags |= std::regex::icase;
    const bool want = std::regex_search(subject, std::regex(ecma, flags));
    if (want != (*got == MATCH)) std::abort();
    return 0;
}
