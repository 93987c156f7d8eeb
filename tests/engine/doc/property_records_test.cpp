// Property records and the property directory: layouts, offsets, padding,
// the entry order, and the trace that rebuilds a property record.
#include "engine/doc/property_records.hpp"

#include <gtest/gtest.h>

namespace folivex::doc {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes payload(const Bytes& r) { return Bytes(r.begin() + 4, r.end()); }

TEST(PropertyRecords, Layouts) {
    EncodedKind pairs;
    pairs.kind = 2;
    pairs.main = {{0x10, 1}, {0x30, 2}, {0x00, 3}};
    pairs.sub[0] = {{0, 5}, {0, 6}};
    pairs.sub[1] = {{1}};
    EXPECT_EQ(payload(property_record(pairs)),
              (Bytes{0x06, 2, 0,    0, 0,    2, 0, 6, 0, 10,           // header, offsets 6 and 6 + 4
                     0x10, 1, 0x30, 2, 0x00, 3, 0, 5, 0, 6,  1, 0}));  // main, area 1, area 2 padded
    EncodedKind font;
    font.kind = 0;
    font.main = {{0x12, 10}};
    font.sub[0] = {{9}};  // kinds 0 and 1 write no sub-arrays
    EXPECT_EQ(payload(property_record(font)), (Bytes{0x06, 0, 0, 0, 0, 0, 0x12, 10}));
    EncodedKind odd;
    odd.kind = 6;
    odd.main = {{1, 0, 0, 0}};
    odd.sub[2] = {{0, 50, 0, 0}};
    EXPECT_EQ(payload(property_record(odd)), (Bytes{0x06, 6, 0, 0, 0, 0, 0, 4, 0, 4, 0, 4, 1, 0, 0, 0, 0, 50, 0, 0}));
}

TEST(PropertyRecords, TraceRebuildsTheRecord) {
    EncodedKind k;
    k.kind = 5;
    k.main = {{0x30, 1, 2, 0x70}, {0, 0, 1, 0x70}};
    k.sub[0] = {{0, 0, 1, 1, 1, 0x70, 0x70, 0x70}};
    k.sub[1] = {{0, 2, 0, 3, 0, 4}};
    write::store::Store store;
    store.add_chunk();
    const auto n = store.apply(property_record_trace(k));
    ASSERT_TRUE(n);
    ASSERT_EQ(n->size(), 1u);
    EXPECT_EQ(store.record_bytes((*n)[0]), property_record(k));
}

TEST(PropertyDirectory, EntriesInKindOrder) {
    EXPECT_EQ(payload(property_directory_record({})), (Bytes{0x04, 0x00, 0x00, 0x08}));
    const std::vector<DirectoryEntry> entries{{20, 10, 2}, {19, 9, 1}, {3, 0, 1}, {4, 6, 1}};
    EXPECT_EQ(payload(property_directory_record(entries)),
              (Bytes{0x04, 0x00, 4,    0x08, 0, 0,  0x08, 0x00, 0, 3, 0, 1, 2, 0,  // F = 0: 10 bytes
                     6,    3,    0x04, 0x00, 0, 4,  0,    1,    4, 4, 4, 4,        // F = 3: 12 bytes
                     9,    2,    0x02, 0x00, 0, 19, 0,    1,    8, 4, 4, 0,        // F = 2: 12 bytes
                     10,   1,    0x04, 0x00, 0, 20, 0,    2,    4, 2}));           // F = 1: 10 bytes
}

}  // namespace
}  // namespace folivex::doc
