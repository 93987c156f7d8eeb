// The side panel's part without a window: the recent files' probes answer on
// their threads and become the Récents rows in the frame after; an answer
// for a path taken off the list meanwhile is dropped; passes follow the
// tab being shown and the 5 s period, on a clock the test moves.
#include "reader/panel/side_panel.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using folivex::reader::panel::PanelInputs;
using folivex::reader::panel::ProbeAnswer;
using folivex::reader::panel::SidePanel;
using folivex::reader::settings::PanelTab;

class SidePanelProbes : public ::testing::Test {
protected:
    void SetUp() override {
        // The probe threads outlive a test that fails: they hold what they use.
        panel_.set_file_probe(
            [calls = calls_, released = released_, gone = gone_, slow = slow_](const fs::path& p) -> ProbeAnswer {
                if (p == slow) released.wait();
                std::lock_guard lock(calls->mutex);
                ++calls->by_path[p];
                return p == gone ? std::nullopt : ProbeAnswer(1234);
            });
    }
    // Frames at `now_` until every probe has answered.
    void settle(const std::vector<fs::path>& recent) {
        for (int i = 0; i < 5000 && panel_.probes_busy(); ++i) {
            std::this_thread::sleep_for(1ms);
            panel_.probe_recents(recent, true, now_);
        }
        ASSERT_FALSE(panel_.probes_busy());
        panel_.probe_recents(recent, true, now_);
    }
    int calls(const fs::path& p) {
        std::lock_guard lock(calls_->mutex);
        return calls_->by_path[p];
    }

    const fs::path book_ = "/livres/conte.pdb", gone_ = "/livres/parti.pdb", slow_ = "/reseau/lent.pdb";
    std::promise<void> release_;
    std::shared_future<void> released_ = release_.get_future().share();
    struct Calls {
        std::mutex mutex;
        std::map<fs::path, int> by_path;
    };
    std::shared_ptr<Calls> calls_ = std::make_shared<Calls>();
    std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::now();
    SidePanel panel_;
};

TEST_F(SidePanelProbes, AnswersBecomeTheRecentRows) {
    const std::vector<fs::path> recent{book_, gone_};
    // The tab hidden: no pass.
    EXPECT_EQ(panel_.probe_recents(recent, false, now_), std::nullopt);
    EXPECT_FALSE(panel_.probes_busy());

    EXPECT_EQ(panel_.probe_recents(recent, true, now_), 5.0);
    settle(recent);
    PanelInputs in;
    in.tab = PanelTab::Recents;
    in.recent = recent;
    in.probes = &panel_.probe_answers();
    const auto rows = folivex::reader::panel::panel_entries(in).entries;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].detail, "1,2 Ko \u00b7 /livres");
    EXPECT_TRUE(rows[0].enabled);
    EXPECT_EQ(rows[1].detail, "Introuvable");
    EXPECT_FALSE(rows[1].enabled);
}

TEST_F(SidePanelProbes, PassesFollowThePeriodTheTabAndTheList) {
    std::vector<fs::path> recent{book_, gone_};
    panel_.probe_recents(recent, true, now_);
    settle(recent);
    // Within 5 s, no pass: the window is asked to draw again when one is due.
    now_ += 3s;
    EXPECT_EQ(panel_.probe_recents(recent, true, now_), 2.0);
    settle(recent);
    EXPECT_EQ(calls(book_), 1);
    now_ += 2s;
    panel_.probe_recents(recent, true, now_);
    settle(recent);
    EXPECT_EQ(calls(book_), 2);
    // Shown again after another tab: at once.
    panel_.probe_recents(recent, false, now_);
    panel_.probe_recents(recent, true, now_);
    settle(recent);
    EXPECT_EQ(calls(book_), 3);

    // A path whose probe is still out when the list loses it: its late
    // answer is dropped, and so is the answer of the path removed.
    recent = {book_, slow_};
    panel_.probe_recents(recent, true, now_);
    recent = {book_};
    panel_.probe_recents(recent, true, now_);
    release_.set_value();
    settle(recent);
    EXPECT_EQ(panel_.probe_answers().count(slow_), 0u);
    EXPECT_EQ(panel_.probe_answers().count(gone_), 0u);
    EXPECT_EQ(panel_.probe_answers().at(book_), 1234u);
}

}  // namespace
