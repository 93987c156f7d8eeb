// The status bar in a window: what it shows stays inside the window however
// long the status text, and a conversion's warnings are counted in French.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <vector>

#include "reader/status.hpp"
#include "tests/reader/headless.hpp"

namespace {

using folivex::reader::warnings_status_text;

TEST(WarningsStatus, CountsWhatWasLeftOutAndTheOtherWarnings) {
    const std::string background = "warning: left out: a page background file\n  file: /usr/share/doc/x/manual.html";
    const std::string list_image = "warning: left out: a list-style-image file\n  times: 3";
    const std::string other = "warning: Unsupported content type: the source is not converted\n  url: file:///a.bin";
    struct Case {
        std::vector<std::string> warnings;
        const char* text;
    };
    const Case cases[] = {
        {{}, ""},
        {{background}, "1 \u00e9l\u00e9ment laiss\u00e9 de c\u00f4t\u00e9 (voir le journal)"},
        {{background, list_image}, "2 \u00e9l\u00e9ments laiss\u00e9s de c\u00f4t\u00e9 (voir le journal)"},
        {{other}, "1 avertissement de conversion (voir le journal)"},
        {{background, other, other},
         "1 \u00e9l\u00e9ment laiss\u00e9 de c\u00f4t\u00e9, 2 avertissements de conversion (voir le journal)"},
    };
    for (const Case& c : cases) EXPECT_EQ(warnings_status_text(c.warnings), c.text);
}

class StatusBar : public folivex::test::Headless {};

TEST_F(StatusBar, ALongStatusTextIsCutAtTheWindowsEdge) {
    auto app = make({});
    auto sender = app->status().sender();
    std::string text = "left out: a page background file: ";
    while (text.size() < 600) text += "/usr/share/doc/valgrind/html/manual-core.html ; ";
    sender.send(text);
    for (int i = 0; i < 3; ++i) frame(*app);
    const ImGuiWindow* bar = ImGui::FindWindowByName("##status-bar");
    ASSERT_NE(bar, nullptr);
    // What the row laid out ends inside the bar, renderer label included.
    EXPECT_LE(bar->DC.CursorMaxPos.x, bar->Pos.x + bar->Size.x);
    EXPECT_GT(bar->DC.CursorMaxPos.x, bar->Pos.x + bar->Size.x - 120) << "the renderer label stays at the right end";
}

}  // namespace
