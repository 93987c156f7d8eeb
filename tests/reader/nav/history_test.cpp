// The navigation history's limits and the alike rule.
#include "reader/nav/history.hpp"

#include <gtest/gtest.h>

namespace folivex::reader::nav {
namespace {

// Checks which entries record_position removes from the back list once a limit is reached, and
// that recording empties the forward list. The positions double as serial numbers of the recording
// order, so one comparison of the numbers left shows both what was dropped and that the order
// held. An empty path selects the whole list, otherwise the path must match exactly as stored.
std::vector<std::uint32_t> positions(const std::vector<NavEntry>& list, std::string_view path = {}) {
    std::vector<std::uint32_t> out;
    for (const auto& e : list)
        if (path.empty() || e.path == path) out.push_back(e.position);
    return out;
}

TEST(NavHistory, SeventeenthPlainEntryOfADocumentDropsItsOldestOnly) {
    NavHistory h;
    record_position(h, {"/d/other.pdb", 900}, false);
    // Seventeen entries, 0 to 16, against sixteen kept: only 0 may go.
    for (std::uint32_t i = 0; i < 17; ++i) record_position(h, {"/d/a.pdb", i}, false);
    auto a = positions(h.back, "/d/a.pdb");
    ASSERT_EQ(a.size(), 16u);
    EXPECT_EQ(a.front(), 1u);
    EXPECT_EQ(a.back(), 16u);
    EXPECT_EQ(positions(h.back, "/d/other.pdb"), std::vector<std::uint32_t>{900});
    EXPECT_EQ(h.back.front().path, "/d/other.pdb");  // order kept
}

TEST(NavHistory, NinthCrossDocumentEntryDropsTheOldestWhateverItsDocument) {
    NavHistory h;
    // Neither document reaches more than five entries here, so the loss of 0 shows one shared
    // limit of eight.
    for (std::uint32_t i = 0; i < 9; ++i) record_position(h, {i % 2 ? "/d/a.pdb" : "/d/b.pdb", i}, true);
    EXPECT_EQ(positions(h.back), (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    // Plain entries of the same document are not alike to cross-document ones.
    record_position(h, {"/d/a.pdb", 50}, false);
    EXPECT_EQ(h.back.size(), 9u);
}

TEST(NavHistory, SamePathSpelledDifferentlyIsAlike) {
    NavHistory h;
    // With room for one, both entries would stay if the spellings counted as different documents.
    h.per_document_limit = 1;
    record_position(h, {"/d/./a.pdb", 1}, false);
    record_position(h, {"/d//a.pdb", 2}, false);
    EXPECT_EQ(positions(h.back), std::vector<std::uint32_t>{2});
}

TEST(NavHistory, ZeroLimitStillAppends) {
    std::vector<NavEntry> list;
    NavHistory::push(list, make_entry({"/x.pdb", 3}, false), 0, 0);
    EXPECT_EQ(positions(list), std::vector<std::uint32_t>{3});
}

TEST(NavHistory, RecordingEmptiesForward) {
    NavHistory h;
    h.forward.push_back(make_entry({"/x.pdb", 3}, false));
    record_position(h, {"/x.pdb", 4}, false);
    EXPECT_TRUE(h.forward.empty());
    ASSERT_EQ(h.back.size(), 1u);
    EXPECT_FALSE(h.back[0].cross_document);
}

}  // namespace
}  // namespace folivex::reader::nav
