// The navigation part alone: moves change the history only when they land,
// once, whatever becomes of the moves that never land.
#include "reader/nav/navigator.hpp"

#include <gtest/gtest.h>

namespace folivex::reader::nav {
namespace {

std::vector<std::uint32_t> offsets(const std::vector<NavEntry>& list) {
    std::vector<std::uint32_t> out;
    for (const auto& e : list) out.push_back(e.position);
    return out;
}

// A history of a.pdb at 10 then b.pdb at 20 (reached from a), shown at b.pdb 30.
Navigator two_jumps() {
    Navigator n;
    n.landed(Move{Position{"/d/a.pdb", 10}, true, std::nullopt}, "/d/b.pdb");
    n.landed(Move{Position{"/d/b.pdb", 20}, true, std::nullopt}, "/d/b.pdb");
    return n;
}

TEST(Navigator, JumpsLandingRecordThePlaceLeftAndWhetherTheyCrossedDocuments) {
    const Navigator n = two_jumps();
    ASSERT_EQ(offsets(n.history().back), (std::vector<std::uint32_t>{10, 20}));
    EXPECT_TRUE(n.history().back[0].cross_document);
    EXPECT_FALSE(n.history().back[1].cross_document);
    EXPECT_TRUE(n.history().forward.empty());
}

TEST(Navigator, AStepChangesNothingUntilItLandsThenMovesItsEntryOnce) {
    Navigator n = two_jumps();
    const Position here{"/d/b.pdb", 30};
    const auto step = n.plan_step(NavKind::Back, here);
    ASSERT_TRUE(step);
    EXPECT_EQ(step->target, (Position{"/d/b.pdb", 20}));
    // Planned, and planned again after its opening was dropped: the same.
    EXPECT_EQ(offsets(n.history().back), (std::vector<std::uint32_t>{10, 20}));
    EXPECT_EQ(n.plan_step(NavKind::Back, here)->target, step->target);

    n.landed(step->move, "/d/b.pdb");
    EXPECT_EQ(offsets(n.history().back), std::vector<std::uint32_t>{10});
    EXPECT_EQ(offsets(n.history().forward), std::vector<std::uint32_t>{30});

    // Back into the other document, then Forward again: the cross flag
    // travels with the entry's place.
    const auto back = n.plan_step(NavKind::Back, {"/d/b.pdb", 20});
    ASSERT_TRUE(back);
    n.landed(back->move, "/d/a.pdb");
    EXPECT_TRUE(n.history().back.empty());
    ASSERT_EQ(offsets(n.history().forward), (std::vector<std::uint32_t>{30, 20}));
    EXPECT_TRUE(n.history().forward.back().cross_document);
    const auto forward = n.plan_step(NavKind::Forward, {"/d/a.pdb", 10});
    ASSERT_TRUE(forward);
    EXPECT_EQ(forward->target, (Position{"/d/b.pdb", 20}));
    EXPECT_FALSE(n.plan_step(NavKind::Back, {"/d/a.pdb", 10}));
    EXPECT_FALSE(n.plan_step(NavKind::Home, {"/d/a.pdb", 10}));
}

TEST(Navigator, StepsInFlightCountForTheCommandsAvailability) {
    Navigator n;
    n.landed(Move{Position{"/d/a.pdb", 10}, true, std::nullopt}, "/d/b.pdb");
    EXPECT_TRUE(n.can_step(NavKind::Back, nullptr));
    EXPECT_FALSE(n.can_step(NavKind::Forward, nullptr));
    const auto step = n.plan_step(NavKind::Back, {"/d/b.pdb", 5});
    ASSERT_TRUE(step);
    // While the opening of a.pdb runs, Back has nothing left and Forward has
    // the place the step left.
    EXPECT_FALSE(n.can_step(NavKind::Back, &step->move));
    EXPECT_TRUE(n.can_step(NavKind::Forward, &step->move));
    const Move jump{Position{"/d/b.pdb", 5}, true, std::nullopt};
    EXPECT_TRUE(n.can_step(NavKind::Back, &jump));
}

TEST(Navigator, AStepLandingAfterAJumpRewroteItsListTakesNoOtherEntry) {
    Navigator n = two_jumps();
    const auto step = n.plan_step(NavKind::Back, {"/d/b.pdb", 30});
    ASSERT_TRUE(step);
    // A jump inside the page shown lands while the step's opening runs.
    n.record({"/d/b.pdb", 40});
    n.landed(step->move, "/d/b.pdb");
    EXPECT_EQ(offsets(n.history().back), (std::vector<std::uint32_t>{10, 20, 40}));
    EXPECT_EQ(offsets(n.history().forward), std::vector<std::uint32_t>{30});
}

}  // namespace
}  // namespace folivex::reader::nav
