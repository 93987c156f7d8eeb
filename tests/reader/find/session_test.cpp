// The search part alone: a search and its steps over a small document, the
// wrap at either end, a step that finds nothing, and a stop that keeps the
// hits found.
#include "reader/find/session.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "format/read/open_document.hpp"
#include "tests/support/palmdb.hpp"

namespace folivex::reader::find {
namespace {

// "hay needle hay needle hay" as a PalmDoc: the hits start at 4 and 15.
std::shared_ptr<const read::Document> two_needles() {
    testsupport::PalmDocFile pd;
    pd.text = "hay needle hay needle hay";
    auto d = read::doc::open_document(pd.build());
    EXPECT_TRUE(d) << d.error().message();
    return d ? *d : nullptr;
}

// Polls until the pending step has an answer (the workers run on threads).
PollAnswer answer_of(SearchSession& session, PollAnswer first) {
    for (int i = 0; i < 2000 && first.end == StepEnd::None && session.step_pending(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        first = session.poll();
    }
    return first;
}

TEST(SearchSession, StepsGoFromHitToHitAndWrapAtEitherEnd) {
    const auto d = two_needles();
    ASSERT_TRUE(d);
    SearchSession s;
    const SearchOptions options{false, false};
    struct Step {
        std::uint8_t direction;
        std::uint32_t start;
        StepEnd end;
    };
    // From offset 0 forward, again twice (the second wraps), then back.
    const Step steps[] = {{0, 4, StepEnd::Found},
                          {0, 15, StepEnd::Found},
                          {0, 4, StepEnd::WrappedToStart},
                          {1, 15, StepEnd::WrappedToEnd}};
    const std::uint64_t generation = s.generation();
    for (const Step& step : steps) {
        const auto a = answer_of(s, s.start(d, 0, "needle", options, 0, step.direction, [] {}));
        ASSERT_TRUE(a.hit);
        EXPECT_EQ(a.hit->start, step.start);
        EXPECT_EQ(a.end, step.end);
        EXPECT_EQ(s.current_hit()->start, step.start);
    }
    // The same search all along: one generation for its highlights.
    EXPECT_EQ(s.generation(), generation + 1);
    EXPECT_EQ(s.rank_and_total(), (std::pair<std::uint64_t, std::uint64_t>{2, 2}));
}

TEST(SearchSession, NothingFoundStoppedAndReset) {
    const auto d = two_needles();
    ASSERT_TRUE(d);
    SearchSession s;
    const auto none = answer_of(s, s.start(d, 0, "pin", {false, false}, 0, 0, [] {}));
    EXPECT_EQ(none.end, StepEnd::NoHit);
    EXPECT_FALSE(none.hit);
    EXPECT_FALSE(s.current_hit());

    // Another text is a new search; a stop keeps what it found.
    const auto found = answer_of(s, s.start(d, 0, "needle", {false, false}, 0, 0, [] {}));
    ASSERT_TRUE(found.hit);
    s.stop();
    EXPECT_FALSE(s.step_pending());
    EXPECT_FALSE(s.running());
    ASSERT_TRUE(s.state());
    EXPECT_EQ(s.current_hit()->start, 4u);

    const std::uint64_t before = s.generation();
    s.reset();
    EXPECT_FALSE(s.state());
    EXPECT_FALSE(s.current_hit());
    EXPECT_EQ(s.generation(), before + 1);
}

}  // namespace
}  // namespace folivex::reader::find
