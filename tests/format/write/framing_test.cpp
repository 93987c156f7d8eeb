// Record framing and its check word, against zlib's CRC-32.
#include "format/write/framing.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <vector>

namespace folivex::write::framing {
namespace {

using ByteVec = std::vector<std::uint8_t>;

TEST(Framing, FramesOfTheFormat) {
    const ByteVec abc{'a', 'b', 'c'};
    EXPECT_EQ(frame_record(RecordKind::Text, abc), (ByteVec{0x04, 0x00, 0xBE, 0x3D, 'a', 'b', 'c'}));
    EXPECT_EQ(frame_record(0x11, abc), (ByteVec{0x04, 0x11, 0xBE, 0x3D, 'a', 'b', 'c'}));  // kind not covered
    EXPECT_EQ(frame_record(RecordKind::CellLayout, {}), (ByteVec{0x04, 0x09, 0xFF, 0xFF}));
}

// The check word is the low half of the uninverted register: zlib's CRC-32
// inverted. Lengths around the 8-byte steps and odd alignments.
TEST(Framing, CheckWordIsTheInvertedCrc32) {
    ByteVec data(1300);
    std::uint32_t x = 7;
    for (auto& b : data) b = static_cast<std::uint8_t>((x = x * 1664525 + 1013904223) >> 24);
    for (std::size_t from : {0u, 1u, 3u})
        for (std::size_t n :
             {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 63u, 64u, 65u, 79u, 80u, 127u, 128u, 129u, 255u, 999u, 1296u}) {
            const std::span<const std::uint8_t> s(data.data() + from, n);
            const auto crc = static_cast<std::uint32_t>(crc32(0, s.data(), static_cast<uInt>(s.size())));
            EXPECT_EQ(crc_register(s), crc ^ 0xFFFFFFFFu) << from << "+" << n;
            EXPECT_EQ(check_word(s), (crc ^ 0xFFFFFFFFu) & 0xFFFF) << from << "+" << n;
        }
}

// A register carried from one piece to the next, as records are checked
// page by page: the same as one pass, and as zlib's CRC-32 seeded with the
// first piece's.
TEST(Framing, RegisterCarriesAcrossPieces) {
    ByteVec data(4099);
    std::uint32_t x = 11;
    for (auto& b : data) b = static_cast<std::uint8_t>((x = x * 1664525 + 1013904223) >> 24);
    for (std::size_t cut : {0u, 5u, 64u, 100u, 4096u, 4099u}) {
        const std::span<const std::uint8_t> all(data), a = all.first(cut), b = all.subspan(cut);
        const auto first = static_cast<std::uint32_t>(crc32(0, a.data(), static_cast<uInt>(a.size())));
        const auto both = static_cast<std::uint32_t>(crc32(first, b.data(), static_cast<uInt>(b.size())));
        EXPECT_EQ(crc_register(b, crc_register(a)), both ^ 0xFFFFFFFFu) << cut;
        EXPECT_EQ(crc_register(b, crc_register(a)), crc_register(all)) << cut;
    }
}

}  // namespace
}  // namespace folivex::write::framing
