// The code-page encoder against the Part's rows and Python's cp1252 codec.
#include "engine/text/codec.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace folivex::text::codec {
namespace {

using Units = std::vector<std::uint16_t>;
using ByteVec = std::vector<std::uint8_t>;

// A slice is encoded on its own, so the count of units taken matters as much as the bytes. A
// surrogate pair takes two units but gives one '?': the fullwidth row turns 4 units into 3 bytes.
// A trailing high surrogate is left untaken while more_follows is true (consumed 1 of 2) and
// becomes '?' when nothing follows (consumed 2).
TEST(Codec, Encodings) {
    struct Case {
        const char* name;
        Units units;
        bool more_follows;
        ByteVec bytes;
        std::size_t consumed;
    };
    const Case cases[] = {
        {"windows-1252 letters",
         {'G', 'r', 0xFC, 0xDF, 'e', 'a', ' ', 0x20AC},
         false,
         {0x47, 0x72, 0xFC, 0xDF, 0x65, 0x61, 0x20, 0x80},
         8},
        {"best-fit Polish", {0x0141, 0x00F3, 0x0064, 0x017A}, false, {0x4C, 0xF3, 0x64, 0x7A}, 4},
        {"fullwidth A, CJK, an emoji", {0xFF21, 0x4E00, 0xD83D, 0xDE00}, false, {'A', '?', '?'}, 4},
        {"high surrogate left for the next slice", {'a', 0xD83D}, true, {'a'}, 1},
        {"high surrogate at the very end", {'a', 0xD83D}, false, {'a', '?'}, 2},
        {"high surrogate before another unit", {0xD83D, 'b'}, true, {'?', 'b'}, 2},
        {"lone low surrogate", {0xDE00, 'c'}, false, {'?', 'c'}, 2},
        {"U+0000, U+0081, U+0080", {0x0000, 0x0081, 0x0080}, false, {'?', 0x81, '?'}, 3},
        {"nothing", {}, true, {}, 0},
    };
    for (const Case& c : cases) {
        const Encoded e = encode(c.units, c.more_follows);
        EXPECT_EQ(e.bytes, c.bytes) << c.name;
        EXPECT_EQ(e.consumed, c.consumed) << c.name;
    }
}

// A result of 0 means that the character has no byte, which is why U+0000 looks the same as U+FFFF
// here; encode() writes '?' for U+0000.
TEST(Codec, MapChar) {
    const std::pair<std::uint32_t, std::uint8_t> rows[] = {
        {0x0000, 0},   {0x003F, '?'},  {0x0110, 0xD0}, {0x0191, 0x83}, {0x0301, 0xB4}, {0x03B2, 0xDF},
        {0x2006, ' '}, {0x2078, '8'},  {0x2089, '9'},  {0x2213, 0xB1}, {0x2551, 0xA6}, {0x30FB, 0xB7},
        {0xFF1F, 0},   {0xFF5E, 0x7E}, {0xFF5F, 0},    {0xFFFE, 0},    {0xFFFF, 0},    {0x1F600, 0},
    };
    for (const auto& [cp, b] : rows) EXPECT_EQ(map_char(cp), b) << std::hex << cp;
}

// Every character that Python's cp1252 codec encodes gets that byte.
TEST(Codec, AgreesWithPythonCp1252) {
    // The range starts at 1 because map_char gives 0 for U+0000. Lone surrogates make encode()
    // raise in Python and are skipped. The deleter closes the pipe on an early return as well.
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen("python3 -c \"import sys\n"
                                                  "for c in range(1, 0x10000):\n"
                                                  "    try: b = chr(c).encode('cp1252')\n"
                                                  "    except Exception: continue\n"
                                                  "    print(c, b[0])\"",
                                                  "r"),
                                            pclose);
    ASSERT_TRUE(p);
    unsigned cp = 0, byte = 0, rows = 0;
    // If python3 cannot be run, popen still succeeds and this loop reads no rows, so the count
    // below is what fails the test.
    while (std::fscanf(p.get(), "%u %u", &cp, &byte) == 2) {
        EXPECT_EQ(map_char(cp), byte) << std::hex << cp;
        ++rows;
    }
    EXPECT_EQ(rows, 250u);  // 251 bytes less U+0000
}

}  // namespace
}  // namespace folivex::text::codec
