// The side panel's row heights: a label on one or two lines, cut with "…"
// when more follows, whatever characters it holds.
#include <gtest/gtest.h>
#include <imgui.h>

#include "reader/panel/panel.hpp"
#include "tests/support/gui_context.hpp"

using namespace folivex::reader::panel;

namespace {

// Opens an ImGui frame round each test body, since layout_rows runs between SetUp and TearDown.
// gui_ is a member, so it is built before NewFrame and destroyed after EndFrame.
class PanelRows : public ::testing::Test {
protected:
    void SetUp() override { ImGui::NewFrame(); }
    void TearDown() override { ImGui::EndFrame(); }
    folivex::testsupport::GuiContext gui_;
};

TEST_F(PanelRows, LabelsOfAnyCharactersKeepToTwoLines) {
    struct Case {
        const char* name;
        std::string label, shown;
        bool cut;
        // One label line gives 10 + 14 + 2 + 12 + 10 = 48, and two give 62. A third line that is
        // cut adds nothing.
        float height;  // 10 + label lines × 14 + 2 + 12 + 10
    };
    // The NUL case passes its length because a plain literal would end at the NUL: 5 + 1 + 3 + 2
    // (è in UTF-8) + 1 = 12 bytes.
    const Case cases[] = {
        {"one line", "Chapitre premier", "Chapitre premier", false, 48},
        {"line feeds end lines; a third line is cut", "Ligne un\nLigne deux\nLigne trois", "Ligne un\nLigne deux\u2026",
         true, 62},
        {"two lines by a line feed", "Ligne un\nLigne deux", "Ligne un\nLigne deux", false, 62},
        {"a final line feed adds no line", "Ligne un\n", "Ligne un", false, 48},
        {"a NUL is drawn, not an end", std::string("Avant\0apr\u00e8s", 12), "Avant\uFFFDapr\u00e8s", false, 48},
    };
    std::vector<PanelEntry> entries;
    // Entries go in by case order, so index i below names the same row in labels, cut and heights.
    for (const auto& c : cases) entries.push_back({std::nullopt, c.label, "Page 1", "", true, false});
    RowCache cache;
    layout_rows(cache, entries, 400);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(cache.labels[i], cases[i].shown);
        EXPECT_EQ(cache.cut[i], cases[i].cut);
        EXPECT_EQ(cache.heights[i], cases[i].height);
    }
}

}  // namespace
