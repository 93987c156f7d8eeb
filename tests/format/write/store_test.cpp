// The record store: creation, growth, sealing, closing and piece lists, with
// the edges of its limits and its faults.
#include "format/write/store.hpp"

#include <gtest/gtest.h>

#include "format/write/text_records.hpp"
#include "platform/base/fault.hpp"

namespace folivex::write::store {
namespace {

using ByteVec = std::vector<std::uint8_t>;
using P = RecordPiece;

// Record numbers count up from 0 in order of creation, and a new record reads back as zeros for
// its whole size. A refused creation uses up no number, so the count is still 2 at the end.
TEST(Store, CreateRecords) {
    Store s;
    EXPECT_EQ(s.create_record(0), 0);
    EXPECT_EQ(s.record_bytes(0), ByteVec{});
    EXPECT_EQ(s.create_record(5000), 1);
    EXPECT_EQ(s.record_bytes(1), ByteVec(5000, 0));
    EXPECT_EQ(s.record_count(), 2u);
    EXPECT_EQ(s.create_record(0x80000000u).error(), REFUSED);  // its pages would pass 2^31
    EXPECT_EQ(s.record_count(), 2u);
}

// record_equals answers as comparing record_bytes would: a difference on
// either side of a page boundary, or in the length, is seen.
TEST(Store, RecordEqualsComparesAcrossPages) {
    Store s;
    auto h = *s.open_record(*s.create_record(2 * PAGE_SIZE + 10));
    // Bytes 1 and 2 end the first page, 3 and 4 begin the second. In a record of nothing but
    // zeros, pages compared in the wrong order would still look equal.
    ASSERT_TRUE(s.write(h, PAGE_SIZE - 2, ByteVec{1, 2, 3, 4}));
    s.close_record(std::move(h));
    const ByteVec held = s.record_bytes(0);
    ASSERT_EQ(held.size(), 2 * PAGE_SIZE + 10);
    EXPECT_TRUE(s.record_equals(0, held));
    struct Case {
        std::size_t at;
        const char* what;
    };
    for (const Case c : {Case{0, "first byte"}, Case{PAGE_SIZE - 1, "end of a page"}, Case{PAGE_SIZE, "next page"},
                         Case{held.size() - 1, "last byte"}}) {
        ByteVec other = held;
        // XOR with a nonzero value changes the byte whatever it held, so each copy differs from
        // the record in exactly one place.
        other[c.at] ^= 0x5A;
        EXPECT_FALSE(s.record_equals(0, other)) << c.what;
    }
    EXPECT_FALSE(s.record_equals(0, std::span(held).first(held.size() - 1)));
    // The extra byte is zero on purpose: the record ends 10 bytes into its third page, and a
    // comparison running on into a zeroed rest of that page would find a match. Only the length
    // tells the two apart.
    ByteVec longer = held;
    longer.push_back(0);
    EXPECT_FALSE(s.record_equals(0, longer));
    EXPECT_TRUE(s.record_equals(*s.create_record(0), ByteVec{}));
}

TEST(Store, SealAndCloseKeepTheirPages) {
    Store s;
    auto h = *s.open_record(*s.create_record(3 * PAGE_SIZE));
    ASSERT_TRUE(s.write(h, 100, ByteVec(50, 0xAB)));
    ASSERT_TRUE(s.seal_record(h, 0x09, 200));
    s.close_record(std::move(h));
    ByteVec expected(200, 0);
    std::fill(expected.begin() + 100, expected.begin() + 150, 0xAB);
    // The check covers what follows the four header bytes, here 196 of the 200, so it can be
    // computed before the header is filled in.
    ByteVec payload(expected.begin() + 4, expected.end());
    // CRC-32 bit by bit, starting from all ones but without the usual final inversion, and cut to
    // its low 16 bits. A library's finished CRC-32 would have to be inverted back before its low
    // half matched.
    const auto crc_check = [](const ByteVec& p) {
        std::uint32_t r = 0xFFFFFFFF;
        for (auto b : p) {
            r ^= b;
            for (int k = 0; k < 8; ++k) r = (r & 1) ? 0xEDB88320u ^ (r >> 1) : r >> 1;
        }
        return static_cast<std::uint16_t>(r);
    };
    const std::uint16_t check = crc_check(payload);
    expected[0] = 0x04;
    expected[1] = 0x09;
    // The check is held high byte first.
    expected[2] = static_cast<std::uint8_t>(check >> 8);
    expected[3] = static_cast<std::uint8_t>(check);
    EXPECT_EQ(s.record_bytes(0), expected);

    // The two pages given back are taken again by the next record, their old
    // bytes overwritten by its zero fill.
    EXPECT_EQ(s.create_record(2 * PAGE_SIZE), 1);
    EXPECT_EQ(s.record_bytes(1), ByteVec(2 * PAGE_SIZE, 0));

    // A short seal: four bytes 04 kind FF FF.
    auto t = *s.open_record(*s.create_record(0));
    // A seal at 3 still yields the four header bytes. FF FF is the check of an empty payload: no
    // byte is folded in, so the starting value's low half is left as it was.
    ASSERT_TRUE(s.seal_record(t, 0x02, 3));
    s.close_record(std::move(t));
    EXPECT_EQ(s.record_bytes(2), (ByteVec{0x04, 0x02, 0xFF, 0xFF}));
}

TEST(Store, UntouchedHandleLeavesTheRecord) {
    Store s;
    s.create_record(10);
    auto h = *s.open_record(0);
    h.size = 3;  // not modified: closing drops the handle
    EXPECT_EQ(s.close_record(std::move(h)), 0);
    EXPECT_EQ(s.record_bytes(0).size(), 10u);
}

TEST(Store, WriteLimits) {
    Store s;
    auto h = *s.open_record(*s.create_record(0));
    // A direct write may start far past the end of an empty record, where a piece list refuses any
    // gap. The end is what counts: 0x7FFFEFFF plus one byte just reaches the limit.
    EXPECT_TRUE(s.write(h, 0x7FFFF000 - 1, ByteVec{1}));  // the last byte below the limit
    EXPECT_EQ(s.write(h, 0x7FFFF000, ByteVec{1}).error(), REFUSED);
    // The end, 0xFFFFFFFF + 2, wraps to 1 in 32 bits, so a limit check done in that width would
    // let this through.
    EXPECT_EQ(s.write(h, 0xFFFFFFFF, ByteVec{1, 2}).error(), REFUSED);
    EXPECT_EQ(s.grow_record(h, 0x80000000).error(), REFUSED);
    EXPECT_TRUE(s.write(h, 0xFFFFFFFF, ByteVec{}));  // no bytes: nothing happens
}

// A list's answer is the numbers of the records it created, in order, or the first error met. Each
// case gets a fresh store already holding record 0, so created numbers start at 1.
TEST(StoreApply, PieceLists) {
    struct Case {
        const char* name;
        std::vector<RecordPiece> pieces;
        StoreResult<std::vector<std::uint16_t>> answer;
    };
    auto w = [](std::uint32_t at, ByteVec b, std::uint8_t slot = 0) { return P::Write{std::move(b), at, slot}; };
    std::vector<Case> cases;
    cases.push_back({"empty list", {}, std::vector<std::uint16_t>{}});
    cases.push_back({"create twice", {P::Create{4}, P::Create{0}}, std::vector<std::uint16_t>{1, 2}});
    cases.push_back(
        {"write at size appends", {P::CreateOpen{2, 0}, w(2, {7}), P::Close{0}}, std::vector<std::uint16_t>{1}});
    // Size 2 allows a write at 2 but not at 3, which would leave byte 2 unwritten. The slot is
    // also left open here, yet the write's own error is the one reported.
    cases.push_back({"write past size", {P::CreateOpen{2, 0}, w(3, {7})}, std::unexpected(OUT_OF_RANGE)});
    cases.push_back({"fill past size", {P::CreateOpen{2, 0}, P::Fill{3, 1, 0}}, std::unexpected(OUT_OF_RANGE)});
    // A list must close every slot it opens, otherwise the whole list is refused.
    cases.push_back({"slot left open", {P::CreateOpen{2, 0}}, std::unexpected(REFUSED)});
    cases.push_back({"slot opened twice", {P::CreateOpen{2, 4}, P::CreateOpen{2, 4}}, std::unexpected(REFUSED)});
    cases.push_back({"write on a closed slot", {w(0, {1}, 9)}, std::unexpected(REFUSED)});
    cases.push_back({"seal on a closed slot", {P::Seal{4, 1, 0}}, std::unexpected(REFUSED)});
    cases.push_back({"close on a closed slot", {P::Close{0}}, std::unexpected(REFUSED)});
    // The answer is empty because a reopened record is not a created one.
    cases.push_back({"reopen record 0", {P::Reopen{0, 3}, w(0, {1}, 3), P::Close{3}}, std::vector<std::uint16_t>{}});
    cases.push_back({"reopen past the count", {P::Reopen{1, 0}}, std::unexpected(NO_SUCH_RECORD)});
    cases.push_back(
        {"seal at 2^31", {P::CreateOpen{0, 0}, P::Seal{0x80000000, 0, 0}, P::Close{0}}, std::unexpected(REFUSED)});
    for (Case& c : cases) {
        Store s;
        ASSERT_EQ(s.create_record(212), 0);
        EXPECT_EQ(s.apply(c.pieces), c.answer) << c.name;
    }
}

TEST(StoreApply, RecordLimit) {
    Store s;
    // The last number given is 65534, so each fits the 16 bits in which lists report them.
    for (std::uint32_t i = 0; i < MAX_RECORDS; ++i) ASSERT_TRUE(s.create_record(0)) << i;
    EXPECT_EQ(s.record_count(), 65535u);
    EXPECT_EQ(s.create_record(0).error(), FULL);
    EXPECT_EQ(s.apply(std::vector<RecordPiece>{P::Create{0}}).error(), FULL);
}

TEST(StoreApply, ForgottenRecordsAndPagesAreFaults) {
    Store s;
    s.create_record(10);
    auto created = s.apply(std::vector<RecordPiece>{P::CreateOpen{100, 0}, P::Seal{100, 0, 1}, P::Close{0}});
    ASSERT_TRUE(created);
    s.forget(*created);
    // Record 1 still has its number but not its contents, so reopening it throws instead of
    // answering NO_SUCH_RECORD. Reading a number never given out, 7 below, throws the same fault.
    EXPECT_THROW(s.apply(std::vector<RecordPiece>{P::Reopen{1, 0}}), InternalFault);
    EXPECT_THROW(s.record_bytes(1), InternalFault);
    EXPECT_THROW(s.record_bytes(7), InternalFault);
    // Forgotten pages never return to the free list: new records still work.
    EXPECT_EQ(s.create_record(3 * PAGE_SIZE), 2);
}

// A text record's trace leaves the same bytes in the Store, also past its
// initial 16 384 bytes.
TEST(StoreApply, TextRecordTraceBuildsTheRecord) {
    ByteVec text(32768);
    std::uint32_t x = 1;
    // The product wraps modulo 2^32, so the text is the same on every run. The byte comes from
    // bits 16 to 23, since the low bits of such a generator repeat after short periods.
    for (auto& b : text) b = static_cast<std::uint8_t>((x = x * 1103515245 + 12345) >> 16);  // mostly stored
    // The phrase has 13 characters, so the index never reaches the literal's closing null.
    for (std::size_t i = 0; i < 8192; ++i) text[i] = static_cast<std::uint8_t>("to be or not "[i % 13]);
    text_records::TextRecordWriter writer;
    // The first three lengths stay within the repeated phrase. The last adds 24 576 noise bytes,
    // which carry the record past 16 384.
    for (std::size_t len : {1u, 3u, 5000u, 32768u}) {
        const auto record = writer.record(std::span(text).first(len), true);
        Store s;
        // This takes number 0, so the trace's record must come out as 1.
        ASSERT_EQ(s.create_record(212), 0);
        auto numbers = s.apply(text_records::text_record_trace(record));
        ASSERT_TRUE(numbers) << len;
        ASSERT_EQ(*numbers, std::vector<std::uint16_t>{1}) << len;
        EXPECT_EQ(s.record_bytes(1), record.bytes) << len;
    }
}

}  // namespace
}  // namespace folivex::write::store
