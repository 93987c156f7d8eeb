// The side panel in a window without a screen: a bookmark renamed through
// its row menu and field (confirmed, cancelled, blank, ended by a tab
// switch), a label of awkward characters written to the settings file and
// read back, and the panel's edge dragged, limited by a narrow window and
// saved.
#include <SDL_mouse.h>
#include <SDL_scancode.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "tests/reader/headless.hpp"
#include "tests/support/files.hpp"
#include "tests/support/palmdb.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using folivex::reader::panel::PanelAction;
using folivex::reader::settings::PanelTab;
using folivex::test::slurp;
using folivex::testsupport::pointer_button;
using folivex::testsupport::pointer_move;
using folivex::testsupport::typed_text;

class PanelWindow : public folivex::test::Headless {
protected:
    void SetUp() override {
        Headless::SetUp();
        book_ = home_ / "livre.pdb";
        settings_ = home_ / "s.txt";
        folivex::testsupport::PalmDocFile f;
        f.name = "Livre";
        for (int i = 0; i < 50; ++i) f.text += "Une ligne de texte.\n";
        folivex::testsupport::write_file(book_, f.build());
        struct stat st {};
        ASSERT_EQ(::stat(book_.c_str(), &st), 0);
        doc_line_ = fmt::format("doc \"{}\" {} {}\n", fs::canonical(book_).string(), st.st_size, st.st_mtim.tv_sec);
    }
    // Settings holding two bookmarks of the book, then `extra` lines.
    std::unique_ptr<folivex::reader::ReaderApp> open(const std::string& extra = "") {
        folivex::testsupport::write_file(settings_, "folivex-reader-settings 1\n" + extra + doc_line_ +
                                                        "mark 0 1709251200 \"Ancien\"\n"
                                                        "mark 40 1709337600 \"Second\"\n");
        auto app = make_on_clock({"--settings", settings_.string(), "--page", "0", book_.string()});
        frame(*app);
        frame(*app);
        return app;
    }
    // The list area of the side panel.
    static ImGuiWindow* list_window() {
        for (ImGuiWindow* w : GImGui->Windows)
            if (std::string_view(w->Name).starts_with("##side-panel/") && w->Active) return w;
        return nullptr;
    }
    // The middle of bookmark row `i` (rows of one label line are 48 high,
    // 2 apart, below 4 of space).
    static ImVec2 row_centre(int i) {
        const ImGuiWindow* list = list_window();
        EXPECT_NE(list, nullptr);
        return list ? ImVec2{list->Pos.x + 60, list->Pos.y + 4 + 50.0f * i + 24} : ImVec2{};
    }
    // Right-clicks row `i` and picks the first entry of its menu.
    void menu_first_entry(folivex::reader::ReaderApp& app, int i) {
        const ImVec2 at = row_centre(i);
        click(app, at.x, at.y, SDL_BUTTON_RIGHT);
        ASSERT_FALSE(GImGui->OpenPopupStack.empty());
        const ImGuiWindow* menu = GImGui->OpenPopupStack.back().Window;
        ASSERT_NE(menu, nullptr);
        click(app, menu->Pos.x + 20, menu->Pos.y + menu->WindowPadding.y + 6);
    }
    // Lets the rename field take its focus (two frames), empties it, types
    // `typed` and ends with the key `ending`.
    void retype(folivex::reader::ReaderApp& app, const std::string& typed, int ending) {
        frame(app);
        frame(app);
        for (int k = 0; k < 12; ++k) press(app, SDL_SCANCODE_BACKSPACE);
        if (!typed.empty()) frame(app, {typed_text(typed)});
        press(app, ending);
    }
    std::vector<std::string> labels(folivex::reader::ReaderApp& app) const {
        std::vector<std::string> out;
        for (const auto& m : app.places().current_bookmarks()) out.push_back(m.label);
        return out;
    }

    fs::path book_, settings_;
    std::string doc_line_;
};

TEST_F(PanelWindow, RenameThroughTheRowMenu) {
    auto app = open();
    ASSERT_EQ(labels(*app), (std::vector<std::string>{"Ancien", "Second"}));
    settle(*app, now_);
    ASSERT_FALSE(app->settings_keeper().save_pending());

    menu_first_entry(*app, 0);  // "Renommer"
    ASSERT_TRUE(app->side_panel().rename());
    EXPECT_EQ(app->side_panel().rename()->offset, 0u);
    EXPECT_EQ(app->side_panel().rename()->created, 1709251200u);
    retype(*app, "  Nouveau nom ", SDL_SCANCODE_RETURN);
    EXPECT_FALSE(app->side_panel().rename());
    EXPECT_EQ(labels(*app), (std::vector<std::string>{"Nouveau nom", "Second"}));
    ASSERT_EQ(app->settings_keeper().save_deadline(), now_ + 1500ms);
    now_ += 1500ms;
    frame(*app);
    EXPECT_NE(slurp(settings_).find("mark 0 1709251200 \"Nouveau nom\"\n"), std::string::npos) << slurp(settings_);
}

TEST_F(PanelWindow, EscapeABlankTextOrAnotherTabKeepTheLabel) {
    auto app = open();
    settle(*app, now_);

    menu_first_entry(*app, 1);
    retype(*app, "zzz", SDL_SCANCODE_ESCAPE);
    EXPECT_FALSE(app->side_panel().rename());

    menu_first_entry(*app, 1);
    retype(*app, "", SDL_SCANCODE_RETURN);
    EXPECT_FALSE(app->side_panel().rename());

    menu_first_entry(*app, 1);
    ASSERT_TRUE(app->side_panel().rename());
    app->apply_panel_action({PanelAction::SelectTab{PanelTab::Sommaire}});
    frame(*app);
    EXPECT_FALSE(app->side_panel().rename());

    EXPECT_EQ(labels(*app), (std::vector<std::string>{"Ancien", "Second"}));
    EXPECT_TRUE(app->settings_keeper().changed_documents().empty());
}

TEST_F(PanelWindow, AnyLabelIsWrittenEscapedAndReadBack) {
    auto app = open();
    const auto& id = *app->opening().document().open()->identity;
    const std::string label = "q\"b\\s\tt\nn\u0085x\u007f \U0001F4D6";
    app->apply_panel_action({PanelAction::Rename{id, label, 1709337600, 40}});
    // A bookmark that vanished meanwhile: nothing happens.
    app->apply_panel_action({PanelAction::Rename{id, "perdu", 1709337601, 40}});
    ASSERT_EQ(app->settings_keeper().changed_documents().size(), 1u);
    app->on_exit();

    EXPECT_NE(slurp(settings_).find("mark 40 1709337600 \"q\\\"b\\\\s\\tt\\nn\\u{85}x\\u{7f} \U0001F4D6\"\n"),
              std::string::npos)
        << slurp(settings_);
    const auto read = folivex::reader::settings::read_settings(settings_);
    ASSERT_TRUE(read && *read);
    ASSERT_EQ((*read)->documents.size(), 1u);
    ASSERT_EQ((*read)->documents[0].marks.size(), 2u);
    EXPECT_EQ((*read)->documents[0].marks[0].label, "Ancien");
    EXPECT_EQ((*read)->documents[0].marks[1].label, label);
}

TEST_F(PanelWindow, TheEdgeDragsTheWidthANarrowWindowLimitsItAndItIsSaved) {
    auto app = open("panel-width 300\n");
    settle(*app, now_);
    ASSERT_EQ(app->side_panel().geometry().remembered(), 300.0f);

    // Grab the edge and pull it 60 to the right.
    frame(*app, {pointer_move(299, 400)});
    frame(*app, {pointer_button(SDL_BUTTON_LEFT, true, 299, 400)});
    frame(*app, {pointer_move(330, 400)});
    frame(*app, {pointer_move(359, 400)});
    frame(*app, {pointer_button(SDL_BUTTON_LEFT, false, 359, 400)});
    frame(*app);
    EXPECT_EQ(app->settings_keeper().values().panel_width, 360);
    ASSERT_TRUE(app->settings_keeper().save_deadline());
    now_ += 1500ms;
    frame(*app);
    EXPECT_NE(slurp(settings_).find("panel-width 360\n"), std::string::npos);

    // A window of 600 leaves the panel 240, 60 % of it to the text, and the
    // stored width alone; back at 1280 the panel has its 360 again.
    ImGui::GetIO().DisplaySize = {600, 800};
    frame(*app);
    frame(*app);
    EXPECT_EQ(app->side_panel().geometry().remembered(), 240.0f);
    EXPECT_TRUE(app->side_panel().geometry().at_limit());
    EXPECT_EQ(app->settings_keeper().values().panel_width, 360);
    ImGui::GetIO().DisplaySize = {1280, 800};
    frame(*app);
    frame(*app);
    EXPECT_EQ(app->side_panel().geometry().remembered(), 360.0f);
    EXPECT_EQ(app->settings_keeper().values().panel_width, 360);
}

TEST_F(PanelWindow, RecentFilesAreProbedEveryFiveSecondsWhileTheirTabIsShown) {
    const fs::path gone = home_ / "parti.pdb";
    folivex::testsupport::write_file(
        settings_, fmt::format("folivex-reader-settings 1\ntab recents\nrecent \"{}\"\n", gone.string()));
    auto app = make_on_clock({"--settings", settings_.string(), "--page", "0", book_.string()});
    std::mutex mutex;
    std::map<fs::path, int> calls;
    app->side_panel().set_file_probe([&](const fs::path& p) -> std::optional<std::uint64_t> {
        std::lock_guard lock(mutex);
        ++calls[p];
        return p == gone ? std::nullopt : std::optional<std::uint64_t>(1234);
    });
    // Frames until every probe has answered; then how often each path was probed.
    const auto probed = [&] {
        for (int i = 0; i < 1000; ++i) {
            frame(*app);
            if (!app->side_panel().probes_busy()) break;
            std::this_thread::sleep_for(1ms);
        }
        std::lock_guard lock(mutex);
        return std::pair{calls[book_], calls[gone]};
    };
    const auto twice = [](int n) { return std::pair{n, n}; };

    ASSERT_EQ(app->settings_keeper().values().recent, (std::vector<fs::path>{book_, gone}));
    EXPECT_EQ(probed(), twice(1));
    EXPECT_EQ(app->side_panel().probe_answers().at(gone), std::nullopt);
    EXPECT_EQ(app->side_panel().probe_answers().at(book_), 1234u);

    // Within 5 s no new pass, and the window asks to be drawn again when the
    // next one is due.
    now_ += 3s;
    frame(*app);
    EXPECT_NE(std::find(frame_.repaints.begin(), frame_.repaints.end(), 2.0), frame_.repaints.end());
    EXPECT_EQ(probed(), twice(1));
    now_ += 2s;
    EXPECT_EQ(probed(), twice(2));

    // Another tab and back: probed at once. A path taken off the list loses
    // its answer at the next pass.
    app->apply_panel_action({PanelAction::SelectTab{PanelTab::Signets}});
    frame(*app);
    app->apply_panel_action({PanelAction::SelectTab{PanelTab::Recents}});
    EXPECT_EQ(probed(), twice(3));
    app->apply_panel_action({PanelAction::Remove{1}});
    EXPECT_EQ(probed(), std::pair(4, 3));
    EXPECT_EQ(app->side_panel().probe_answers().count(gone), 0u);
}

}  // namespace
