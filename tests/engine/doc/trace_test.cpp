// Store trace commits and the engine's stage timings.
#include "engine/doc/trace.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "engine/timing.hpp"
#include "format/write/text_records.hpp"
#include "platform/base/fault.hpp"

namespace folivex::doc::trace {
namespace {

using write::store::RecordPiece;
using write::store::Store;
using ByteVec = std::vector<std::uint8_t>;

// The four zero bytes that callers put in front are room for the record header: the framed form of
// the same record begins 04 02 BE 3D instead. The length given to Seal includes them.
std::vector<RecordPiece> record_of(ByteVec bytes) {
    return {RecordPiece::CreateOpen{0, 0}, RecordPiece::Write{bytes, 0, 0},
            RecordPiece::Seal{static_cast<std::uint32_t>(bytes.size()), 0, 0x02}, RecordPiece::Close{0}};
}

TEST(CommitTrace, RecordsUnderTheirNumbersAndBytes) {
    const auto refusal = engine::EngineError::internal("doc/writer: record 0", TRACE_MISMATCH);
    const ByteVec framed{0x04, 0x02, 0xBE, 0x3D, 'a', 'b', 'c'};
    struct Case {
        const char* name;
        std::vector<RecordPiece> pieces;
        std::uint16_t first;
        std::vector<ByteVec> records;
        std::optional<engine::EngineError> error;
    };
    auto two = record_of({0, 0, 0, 0, 'a', 'b', 'c'});
    // Appends a second complete record, so the trace makes two where one was emitted; a commit
    // must match the number of records as well as their bytes.
    for (auto& p : record_of({0, 0, 0, 0})) two.push_back(p);
    const std::vector<Case> cases = {
        {"one record", record_of({0, 0, 0, 0, 'a', 'b', 'c'}), 1, {framed}, std::nullopt},
        {"other bytes", record_of({0, 0, 0, 0, 'a', 'b', 'd'}), 1, {framed}, refusal},
        {"another first number", record_of({0, 0, 0, 0, 'a', 'b', 'c'}), 2, {framed}, refusal},
        {"one record more than emitted", two, 1, {framed}, refusal},
        {"a store failure is its code",
         {RecordPiece::Close{0}},
         1,
         {},
         engine::EngineError(engine::Status::PAST_LIMIT)},
    };
    for (const Case& c : cases) {
        Store s;
        // This takes number 0, so the first record of a trace gets number 1, and the case that
        // expects 2 must be refused.
        ASSERT_EQ(s.create_record(212), 0);
        auto r = commit_trace(s, c.pieces, c.first, c.records, "doc/writer: record 0");
        // A mismatch is an internal error that carries the origin passed in. A failing store call,
        // here a close with no record open, comes back as a plain status code instead.
        if (c.error)
            EXPECT_EQ(r.error(), *c.error) << c.name;
        else
            EXPECT_TRUE(r) << c.name;
    }
}

TEST(CommitTrace, CommittedRecordsAreForgotten) {
    Store s;
    ASSERT_EQ(s.create_record(212), 0);
    write::text_records::TextRecordWriter writer;
    const ByteVec text(20000, 'e');
    const auto record = writer.record(text, true);
    const std::vector<ByteVec> emitted{record.bytes};
    ASSERT_TRUE(
        commit_trace(s, write::text_records::text_record_trace(record), 1, emitted, "doc/writer: text records"));
    // The commit drops the bytes of the records it has compared, so reading one throws; later code
    // has to use the emitted list. Numbering goes on regardless, which is why the same trace can
    // be committed again below as record 2.
    EXPECT_THROW(s.record_bytes(1), InternalFault);
    EXPECT_EQ(s.record_bytes(0), ByteVec(212, 0));  // record 0 stays
    // The next record gets the next number.
    ASSERT_TRUE(
        commit_trace(s, write::text_records::text_record_trace(record), 2, emitted, "doc/writer: text records"));
}

// The switch is read once per process, so these run in a child process
// started after the variable is set.
TEST(TimingDeathTest, GuardsCountTheirOwnTime) {
    // The threadsafe style runs the test program anew for the child, so no earlier timing call in
    // this process can have fixed the switch already.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The totals are in nanoseconds. The inner 200 ms must count for Compression alone: if Driver
    // included them it would reach 220 ms and break its bound of 150 ms. The Database guard must
    // still count after the variable changes to 0. The exit code carries the verdict.
    EXPECT_EXIT(
        {
            setenv("FOLIVEX_TIMINGS", "1", 1);
            using engine::TimingCategory;
            {
                auto outer = engine::timing_start(TimingCategory::Driver);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                {
                    auto inner = engine::timing_start(TimingCategory::Compression);
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                }
            }
            setenv("FOLIVEX_TIMINGS", "0", 1);  // never read again
            { auto again = engine::timing_start(TimingCategory::Database); }
            const auto driver = engine::timing_total(TimingCategory::Driver);
            const auto compression = engine::timing_total(TimingCategory::Compression);
            const bool ok = engine::timings_enabled() && compression >= 200'000'000 && driver >= 20'000'000 &&
                            driver < 150'000'000 && engine::timing_total(TimingCategory::Database) > 0;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(TimingDeathTest, SwitchOffLeavesCountersAtZero) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Nothing but the exact text "1" turns timing on. "01" and "1 " are here because reading the
    // value as a number would accept them.
    for (const char* value : {"", "0", "01", "true", "1 "}) {
        // One child for each value, since a process keeps the first value it reads.
        EXPECT_EXIT(
            {
                setenv("FOLIVEX_TIMINGS", value, 1);
                { auto g = engine::timing_start(engine::TimingCategory::Fetch); }
                std::exit(!engine::timings_enabled() && engine::timing_total(engine::TimingCategory::Fetch) == 0 ? 0
                                                                                                                 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << "'" << value << "'";
    }
    EXPECT_TRUE(engine::timing_switch_value("1"));
    // Null is what getenv gives for a variable that is not set.
    EXPECT_FALSE(engine::timing_switch_value(nullptr));
}

}  // namespace
}  // namespace folivex::doc::trace
