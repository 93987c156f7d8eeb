// The opening part without a window: an opening on the thread "load" ends
// in a later poll with what it was for, a synchronous one at once; a
// replaced or dropped opening is cancelled and never answers; the document
// slot sends the window title once per change.
#include "reader/opening/opening.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "tests/reader/binary.hpp"
#include "tests/support/palmdb.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using folivex::reader::opening::DocumentState;
using folivex::reader::opening::Finished;
using folivex::reader::opening::Opening;
using folivex::reader::opening::PendingNavigation;

class OpeningPart : public folivex::test::TempHome {
protected:
    void SetUp() override {
        TempHome::SetUp();
        folivex::testsupport::PalmDocFile f;
        f.name = "Conte";
        f.text = "Il etait une fois.\n";
        for (const auto& p : {book(), other()}) folivex::testsupport::write_file(p, f.build());
    }
    fs::path book() const { return home_ / "conte.pdb"; }
    fs::path other() const { return home_ / "autre.pdb"; }
    static PendingNavigation jump(std::uint32_t offset) {
        return PendingNavigation{
            PendingNavigation::Jump{folivex::reader::nav::Move{std::nullopt, true, std::nullopt}, offset}};
    }
    static PendingNavigation plain() { return PendingNavigation{PendingNavigation::Plain{}}; }
    // Polls until the opening in flight ends.
    static std::optional<Finished> wait(Opening& o) {
        for (int i = 0; i < 5000 && o.job(); ++i) {
            if (auto f = o.poll()) return f;
            std::this_thread::sleep_for(1ms);
        }
        return std::nullopt;
    }
};

TEST_F(OpeningPart, AnOpeningEndsInAPollOrAtOnceWhenSynchronous) {
    Opening o(0, nullptr, false);
    EXPECT_EQ(o.start(book(), 0, jump(7)), std::nullopt);
    ASSERT_TRUE(o.job());
    // Back and Forward count the move in flight as landed.
    ASSERT_NE(o.move_in_flight(), nullptr);
    EXPECT_TRUE(o.move_in_flight()->record);
    const auto f = wait(o);
    ASSERT_TRUE(f);
    EXPECT_FALSE(o.job());
    EXPECT_EQ(o.move_in_flight(), nullptr);
    EXPECT_EQ(f->path, book());
    ASSERT_TRUE(f->result) << f->result.error().message();
    EXPECT_EQ(f->result->title, "Conte");
    const auto* j = std::get_if<PendingNavigation::Jump>(&f->pending.kind);
    ASSERT_NE(j, nullptr);
    EXPECT_EQ(j->offset, 7u);

    o.set_synchronous(true);
    const auto missing = o.start(home_ / "absent.pdb", 0, plain());
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->result);
    EXPECT_FALSE(o.job());
}

TEST_F(OpeningPart, AReplacedOrDroppedOpeningIsCancelled) {
    Opening o(0, nullptr, false);
    o.start(book(), 0, jump(1));
    const auto first = o.job()->progress;
    o.start(other(), 0, jump(2));
    EXPECT_TRUE(first->cancel.load());
    const auto f = wait(o);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->path, other());

    o.start(book(), 0, plain());
    const auto second = o.job()->progress;
    o.drop_job();
    EXPECT_TRUE(second->cancel.load());
    EXPECT_EQ(o.poll(), std::nullopt);
}

TEST_F(OpeningPart, TheSlotSendsTheTitleOncePerChange) {
    Opening o(0, nullptr, true);
    auto f = o.start(book(), 0, plain());
    ASSERT_TRUE(f && f->result);
    EXPECT_EQ(o.take_title(), std::nullopt);
    o.install(std::make_unique<folivex::reader::opening::OpenDocument>(std::move(*f->result)));
    ASSERT_NE(o.document().open(), nullptr);
    // The view's cache took the pages the loader decoded.
    EXPECT_TRUE(o.document().open()->prepared.empty());
    EXPECT_EQ(o.take_title(), "Conte \u2014 Folivex Reader 0.1.18");
    EXPECT_EQ(o.take_title(), std::nullopt);

    o.fail(other(), "Permission denied");
    ASSERT_NE(o.document().failed(), nullptr);
    EXPECT_EQ(o.document().failed()->message, "Permission denied");
    EXPECT_EQ(o.take_title(), "Folivex Reader 0.1.18");
    o.close();
    EXPECT_TRUE(std::holds_alternative<DocumentState::None>(o.document().value));
    EXPECT_EQ(o.take_title(), "Folivex Reader 0.1.18");
}

}  // namespace
