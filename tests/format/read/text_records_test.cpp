// The walk over text records: offsets to positions, record counts of both
// document kinds, and records in order.
#include "format/read/text_walk.hpp"

#include <gtest/gtest.h>

#include "format/read/open_document.hpp"
#include "tests/support/isilo_doc.hpp"

using namespace folivex;
using namespace folivex::read;
using testsupport::ByteVec;

// Builds small documents in memory, opens them through the reader and checks that offsets, counts
// and decoded bytes agree. Offsets need no document, as the sizes are fixed at 32768 bytes to a
// record and 4096 to a block. The walk takes a half-open range of record numbers and hands each
// parsed header to a callback, whose result can carry an error.
TEST(TextRecords, PositionOfAnOffset) {
    struct Case {
        const char* name;
        std::uint64_t offset;
        text_records::TextPosition want;
    };
    // 70000 leaves 4464 after two records, and 4464 leaves 368 after one block, hence {2, 1, 368}.
    const Case cases[] = {
        {"start", 0, {0, 0, 0}},
        {"last byte of the first block", 4095, {0, 0, 4095}},
        {"second block", 4096, {0, 1, 0}},
        {"last byte of the first record", 32767, {0, 7, 4095}},
        {"second record", 32768, {1, 0, 0}},
        {"inside the third record", 70000, {2, 1, 368}},
        {"past 32 bits", 0x1'0000'0005, {131072, 0, 5}},
    };
    for (const auto& c : cases) EXPECT_EQ(text_records::position_of(c.offset), c.want) << c.name;
}

TEST(TextRecords, CountsAndWalk) {
    ByteVec text(2 * 32768 + 10);
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<std::uint8_t>('a' + i % 23);
    testsupport::ISiloBuilder b;
    b.text(text);
    auto d = doc::open_document(b.build());
    ASSERT_TRUE(d) << d.error().message();
    EXPECT_EQ(text_records::record_count(**d), 3u);

    // Records come in order, each with its own header.
    std::vector<std::uint64_t> seen;
    // decode_record must append, since one buffer gathers all three records.
    ByteVec all;
    auto walked = text_records::for_each_record(**d, 0, 3, [&](std::uint64_t r, const inflate::TextRecordHeader& h) {
        seen.push_back(r);
        return inflate::decode_record(h, all);
    });
    ASSERT_TRUE(walked) << walked.error().message();
    EXPECT_EQ(seen, (std::vector<std::uint64_t>{0, 1, 2}));
    EXPECT_EQ(all, text);

    // A walk past the database stops with its error before calling fn.
    seen.clear();
    // Text records are numbered from the section's first record, so this difference is the first
    // number past the database.
    const std::uint64_t past = (*d)->record_count() - b.record0.sections[0].first;
    walked = text_records::for_each_record(**d, past, past + 2, [&](std::uint64_t r, const auto&) {
        seen.push_back(r);
        return Result<void>{};
    });
    EXPECT_EQ(walked.error(), FormatError::damaged("text record past the last record"));
    EXPECT_TRUE(seen.empty());

    testsupport::PalmDocFile p;
    // One byte over 32768 gives two records, so this kind is counted in the same units.
    p.text = std::string(32769, 'x');
    auto palm = doc::open_document(p.build());
    ASSERT_TRUE(palm) << palm.error().message();
    EXPECT_EQ(text_records::record_count(**palm), 2u);
}
