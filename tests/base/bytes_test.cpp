// The bounds-checked reader never reads past its buffer, whatever the offset.
#include "platform/base/bytes.hpp"
#include "platform/base/numeric.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

using namespace folivex;

// A read needs offset plus width to stay within the five bytes: four bytes from offset 1 end
// exactly at the last one, while from offset 2 they would need a sixth, so the result is empty.
TEST(Bytes, BigEndianFieldsAndBounds) {
    const std::array<std::uint8_t, 5> raw{0x12, 0x34, 0x56, 0x78, 0x9a};
    bytes::Bytes b(raw);
    EXPECT_EQ(bytes::be16_at(b, 0), 0x1234);
    EXPECT_EQ(bytes::be32_at(b, 1), 0x3456789au);
    EXPECT_FALSE(bytes::be32_at(b, 2));
    // Offset plus width would wrap here: the 64-bit maximum plus 2 is 1, which looks in range. The
    // slice below does the same with its length, where 1 plus the maximum is 0.
    EXPECT_FALSE(bytes::be16_at(b, std::numeric_limits<std::uint64_t>::max()));
    EXPECT_FALSE(bytes::slice(b, 1, std::numeric_limits<std::uint64_t>::max()));

    bytes::Reader r(b);
    EXPECT_EQ(r.be16(), 0x1234);
    EXPECT_EQ(r.u8(), 0x56);
    EXPECT_FALSE(r.failed());
    // Three bytes are consumed and two remain. A short read returns 0, which could also be real
    // data, so only failed() tells the two apart.
    EXPECT_EQ(r.be32(), 0u);
    EXPECT_TRUE(r.failed());
}

TEST(Bytes, WritersAndReadersAgreeInBothByteOrders) {
    std::vector<std::uint8_t> out;
    bytes::put16(out, 0xABCD1234);  // only the low bits are written
    bytes::put32(out, 0x89ABCDEF);
    bytes::put16_le(out, 0x1234);
    bytes::put32_le(out, 0x89ABCDEF);
    // Offsets 0 and 2 hold the big-endian fields, 6 and 8 the little-endian ones. The last field
    // ends at byte 11, so a four-byte read at 9 fails.
    EXPECT_EQ(out, (std::vector<std::uint8_t>{0x12, 0x34, 0x89, 0xAB, 0xCD, 0xEF, 0x34, 0x12, 0xEF, 0xCD, 0xAB, 0x89}));
    EXPECT_EQ(bytes::be16_at(out, 0), 0x1234);
    EXPECT_EQ(bytes::be32_at(out, 2), 0x89ABCDEFu);
    EXPECT_EQ(bytes::le16_at(out, 6), 0x1234);
    EXPECT_EQ(bytes::le32_at(out, 8), 0x89ABCDEFu);
    EXPECT_FALSE(bytes::le32_at(out, 9));

    std::vector<std::uint8_t> room(6, 0);
    bytes::put32(room, 2, 0x01020304);
    bytes::put16_le(room, 0, 0x0506);
    EXPECT_EQ(room, (std::vector<std::uint8_t>{0x06, 0x05, 0x01, 0x02, 0x03, 0x04}));
    // Writing at a position never grows the buffer: 3 + 4 is past its six bytes. Unlike the
    // readers, which return an empty result, these writers throw.
    EXPECT_THROW(bytes::put32(room, 3, 0), InternalFault);
    EXPECT_THROW(bytes::put16_le(room, std::numeric_limits<std::size_t>::max(), 0), InternalFault);
}

TEST(Numeric, SaturatingCasts) {
    EXPECT_EQ(sat_cast<std::int32_t>(1e20), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(sat_cast<std::int32_t>(-1e20), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(sat_cast<std::uint32_t>(-3.5f), 0u);
    // NaN has no nearest bound and becomes 0. Values in range drop their fraction towards zero, so
    // -2.7 gives -2, not -3.
    EXPECT_EQ(sat_cast<std::int32_t>(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(sat_cast<std::int32_t>(-2.7), -2);
    // A plain conversion would keep 70000 - 65536 = 4464.
    EXPECT_EQ(sat_narrow<std::uint16_t>(70000), 65535);
}

TEST(Numeric, SaturatingAddHoldsAtTheFirstOperandsMaximum) {
    const struct {
        std::uint32_t a;
        std::uint64_t b;
        std::uint32_t sum;
    } cases[] = {
        {0, 0, 0},
        {1000, 24, 1024},
        {0xFFFFFFF0u, 15, 0xFFFFFFFFu},
        {0xFFFFFFF0u, 16, 0xFFFFFFFFu},
        {0xFFFFFFF0u, 0x100000000u, 0xFFFFFFFFu},  // would wrap to 0xFFFFFFF0 when truncated first
        {0, 0xFFFFFFFFFFFFFFFFu, 0xFFFFFFFFu},
    };
    for (const auto& c : cases) EXPECT_EQ(sat_add(c.a, c.b), c.sum) << c.a << " + " << c.b;
    // 200 + 55 reaches 255 exactly, 56 would wrap to 0, and 54 shows that the clamp does not start
    // early.
    EXPECT_EQ(sat_add(std::uint8_t{200}, 55u), 255);
    EXPECT_EQ(sat_add(std::uint8_t{200}, 56u), 255);
    EXPECT_EQ(sat_add(std::uint8_t{200}, 54u), 254);
}

// Counting a byte value: lengths around the lanes and rounds, a buffer made
// only of the value (each lane counts 255 before it is summed), and one
// without it; std::count is the reference.
TEST(Bytes, CountByteMatchesACountOneByOne) {
    // 8160 is 32 * 255, the most that 32 byte-wide counters hold, so 8161 needs one step beyond a
    // full round.
    for (const std::size_t size : {0u, 1u, 31u, 32u, 33u, 8159u, 8160u, 8161u, 70001u}) {
        for (const int every : {1, 7, 0}) {
            std::vector<std::uint8_t> b(size, 'x');
            // A step of 0 leaves the buffer without the value; the test on it also keeps the loop
            // from running forever.
            for (std::size_t i = 0; every != 0 && i < size; i += static_cast<std::size_t>(every)) b[i] = '\n';
            EXPECT_EQ(bytes::count_byte(b, '\n'), static_cast<std::size_t>(std::count(b.begin(), b.end(), '\n')))
                << size << " every " << every;
        }
    }
}
