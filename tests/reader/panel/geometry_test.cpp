// The side panel's width rules: the limits a window sets, folding away in a
// narrow window, the drag of the edge, the at-limit flag, and the width
// written to the settings.
#include "reader/panel/geometry.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using folivex::reader::panel::panel_folds;
using folivex::reader::panel::panel_max_width;
using folivex::reader::panel::PanelGeometry;

namespace {

// At 1280 the limit is 512 and at 700 it is 280, 40 % of each. 1300 is where 40 % reaches the
// fixed cap of 520, so 1920 gives no more. At 100 the floor of 200 still holds, although it is
// wider than the content itself.
TEST(PanelWidth, MaximumLeavesTheTextSixtyPercent) {
    const std::pair<float, float> cases[] = {{1920, 520}, {1300, 520}, {1280, 512}, {840, 336}, {700, 280},
                                             {640, 256},  {520, 200},  {500, 200},  {100, 200}};
    for (const auto& [content, most] : cases) EXPECT_FLOAT_EQ(panel_max_width(content), most) << content;
}

// The threshold follows from the floor: 200 is exactly 40 % of 500, so the panel still fits at 500
// and folds at 499, where it would take more than its share.
TEST(PanelWidth, FoldsAwayWhenEvenItsSmallestWidthTakesTooMuch) {
    const std::pair<float, bool> cases[] = {{1920, false}, {640, false}, {500, false}, {499, true}, {320, true}};
    for (const auto& [content, folds] : cases) EXPECT_EQ(panel_folds(content), folds) << content;
}

// One frame of a scenario: the window's content width, a drag of the edge
// before it (if any), and what the frame must show and store.
struct Step {
    float content;
    // The width the pointer asks for, before any limit, not a distance moved.
    std::optional<float> drag;
    float shown;
    // Empty means that the frame must hand back no width to save.
    std::optional<int> stored;
    // Set when the window's own limit holds the panel, not when the fixed 520 does: a drag to 700
    // in a 1920 window stops at 520 with the flag down, while 256 in a 640 window raises it.
    bool at_limit;
};

// The steps of one scenario run in order on a single PanelGeometry, so each frame starts from what
// the one before left behind.
struct Scenario {
    const char* name;
    int settings_width;
    std::vector<Step> steps;
};

// A width squeezed by the window must never replace the user's choice. At 839 the limit is 335.6:
// a drag to 300 is stored, but one to 600 stops at the limit and stores nothing.
TEST(PanelWidth, DragLimitsAndWriteBack) {
    const Scenario scenarios[] = {
        {"a wide window shows the stored width and stores nothing", 280, {{1280, {}, 280, {}, false}}},
        {"a drag is stored rounded, halves away from zero",
         280,
         {{1280, 350.4f, 350.4f, 350, false}, {1280, 300.5f, 300.5f, 301, false}, {1280, {}, 300.5f, {}, false}}},
        {"a drag past the limits stops at 200 and 520",
         280,
         {{1920, 150, 200, 200, false}, {1920, 700, 520, 520, false}}},
        {"a narrow window limits the panel without touching the stored width",
         400,
         {{700, {}, 280, {}, true}, {700, {}, 280, {}, true}}},
        {"a 640 px window keeps 60 % of text", 280, {{640, {}, 256, {}, true}}},
        {"never below 200 while the panel is shown", 280, {{500, {}, 200, {}, true}}},
        {"under a window-imposed maximum a width short of it is stored",
         280,
         {{839, 300, 300, 300, false}, {839, 600, 335.6f, {}, true}}},
        {"a window that widens in one step gives the stored width back",
         400,
         {{700, {}, 280, {}, true},
          // The limit lifts: the toolkit-like remembered width is still 280
          // in this frame and must not be written.
          {1920, {}, 280, {}, false},
          {1920, {}, 400, {}, false}}},
        {"a window that widens a little gives back as much as it allows, and the rest later",
         400,
         {{700, {}, 280, {}, true},
          {900, {}, 280, {}, false},
          {900, {}, 360, {}, true},
          {1920, {}, 360, {}, false},
          {1920, {}, 400, {}, false}}},
        {"dragged to the window's limit, then widened",
         280,
         {{700, 500, 280, {}, true}, {1920, {}, 280, {}, false}, {1920, {}, 280, {}, false}}},
    };
    for (const auto& s : scenarios) {
        SCOPED_TRACE(s.name);
        PanelGeometry g;
        auto settings = static_cast<std::uint16_t>(s.settings_width);
        for (std::size_t i = 0; i < s.steps.size(); ++i) {
            SCOPED_TRACE(i);
            const Step& step = s.steps[i];
            // The drag comes before begin(), so the same frame already shows the new width.
            if (step.drag) g.drag_to(*step.drag, step.content);
            const float shown = g.begin(step.content, settings);
            EXPECT_FLOAT_EQ(shown, step.shown);
            // The width begin() gave goes back in as the one the panel was drawn with; end()
            // decides from it and the settings whether there is something to save.
            const auto out = g.end(step.content, shown, settings);
            EXPECT_EQ(g.at_limit(), step.at_limit);
            if (step.stored) {
                ASSERT_TRUE(out.store);
                EXPECT_EQ(*out.store, *step.stored);
                // Carried to the next step as the application would do. After 300.5 is stored as
                // 301, the next frame still shows 300.5 and must not store again.
                settings = *out.store;
            } else {
                EXPECT_FALSE(out.store) << *out.store;
            }
        }
    }
}

// The result tells whether the width changed, not whether the pointer moved. At 1280 both 600 and
// 650 come to 512, so the second drag returns false; at 500 both 100 and 199 come to 200.
TEST(PanelWidth, AnEdgeHeldPastALimitStopsMoving) {
    PanelGeometry g;
    g.begin(1280, 280);
    EXPECT_TRUE(g.drag_to(600, 1280));
    EXPECT_FALSE(g.drag_to(650, 1280));
    EXPECT_TRUE(g.drag_to(100, 500));
    EXPECT_FALSE(g.drag_to(199, 500));
    EXPECT_EQ(g.remembered(), 200.0f);
}

TEST(PanelWidth, LeavingTheLimitAsksForARepaint) {
    PanelGeometry g;
    g.drag_to(400, 700);
    g.end(700, g.begin(700, 300), 300);
    ASSERT_TRUE(g.at_limit());
    // begin() still gives 280 here, and end() then puts the remembered width back to the stored
    // 300. That width shows only in the next frame, hence the repaint.
    const auto out = g.end(1280, g.begin(1280, 300), 300);
    EXPECT_TRUE(out.repaint);
    EXPECT_EQ(g.remembered(), 300.0f);
}

}  // namespace
