// Settings that cannot be written: the window says so as soon as it starts,
// makes no copy of a folder, keeps the bookmarks it could not write beside
// the log when it closes, and offers them back at the next start.
#include <SDL_keycode.h>
#include <SDL_scancode.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <sys/stat.h>

#include "reader/settings/merge.hpp"
#include "reader/settings/recovery.hpp"
#include "tests/reader/headless.hpp"
#include "tests/support/files.hpp"
#include "tests/support/palmdb.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using folivex::reader::settings::Settings;
using folivex::test::slurp;
namespace settings = folivex::reader::settings;

constexpr const char* PROMPT = "R\u00e9glages non enregistr\u00e9s";

class UnsavedSettings : public folivex::test::Headless {
protected:
    void SetUp() override {
        Headless::SetUp();
        settings_ = home_ / "s.txt";
        book_ = home_ / "conte.pdb";
        folivex::testsupport::PalmDocFile f;
        f.name = "Conte";
        f.text = "Il etait une fois un signet.\n";
        folivex::testsupport::write_file(book_, f.build());
    }
    void TearDown() override {
        ::chmod(settings_.c_str(), 0644);
        Headless::TearDown();
    }
    std::unique_ptr<folivex::reader::ReaderApp> open() {
        return make_on_clock({"--settings", settings_.string(), "--page", "0", book_.string()});
    }
    fs::path kept() const { return home_ / "state" / "folivex-reader" / settings::UNSAVED_NAME; }
    // One frame; the prompt's window as it stood, or null when not drawn.
    const ImGuiWindow* prompt_frame(folivex::reader::ReaderApp& app,
                                    std::vector<folivex::platform::InputEvent> in = {}) {
        const ImGuiWindow* shown = nullptr;
        folivex::testsupport::run_frame(
            app, frame_, std::move(in), [] {},
            [&] {
                const ImGuiWindow* w = ImGui::FindWindowByName(PROMPT);
                shown = w != nullptr && w->Active ? w : nullptr;
            });
        return shown;
    }

    fs::path settings_, book_;
};

TEST_F(UnsavedSettings, AReadOnlyFileIsToldAtOnceAndItsMarksAreKeptAtExit) {
    ASSERT_TRUE(folivex::reader::settings::write_settings(settings_, Settings{}));
    const std::string before = slurp(settings_);
    ASSERT_EQ(::chmod(settings_.c_str(), 0444), 0);
    auto app = open();
    ASSERT_NE(app->opening().document().open(), nullptr);
    // Before any frame, before any save.
    ASSERT_TRUE(app->status().text());
    EXPECT_EQ(*app->status().text(), "r\u00e9glages non enregistr\u00e9s : acc\u00e8s refus\u00e9");

    // It stands while no other status text does.
    EXPECT_EQ(app->settings_keeper().warning(), app->status().text());
    press(*app, SDL_SCANCODE_D, folivex::platform::MOD_CTRL, SDLK_d);
    ASSERT_EQ(app->places().current_bookmarks().size(), 1u);
    now_ += 2s;
    frame(*app);
    EXPECT_TRUE(
        app->status().text()->starts_with("r\u00e9glages non enregistr\u00e9s : acc\u00e8s refus\u00e9 (nouvel essai"))
        << *app->status().text();
    app->on_exit();
    EXPECT_EQ(slurp(settings_), before);
    const auto read = folivex::reader::settings::read_settings(kept());
    ASSERT_TRUE(read && *read);
    ASSERT_EQ((*read)->documents.size(), 1u);
    ASSERT_EQ((*read)->documents[0].marks.size(), 1u);
    EXPECT_EQ((*read)->documents[0].marks[0].label, "Il etait une fois un signet.");
}

// Another window filled the book's record while this one added a mark: the
// save keeps the 1,000 made last and says how many it could not keep.
TEST_F(UnsavedSettings, MarksMergedPastTheLimitAreToldInTheStatus) {
    ASSERT_TRUE(folivex::reader::settings::write_settings(settings_, Settings{}));
    auto app = open();
    const auto* d = app->opening().document().open();
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(d->identity);
    Settings other;
    auto& marks = other.document_record(*d->identity).marks;
    for (std::uint32_t i = 0; i < 1000; ++i) marks.push_back({"autre", i + 1, 0});
    ASSERT_TRUE(folivex::reader::settings::write_settings(settings_, other));
    press(*app, SDL_SCANCODE_D, folivex::platform::MOD_CTRL, SDLK_d);
    now_ += 2s;
    frame(*app);
    ASSERT_TRUE(app->status().text());
    EXPECT_EQ(*app->status().text(),
              "1 signet non gard\u00e9 : 1000 signets au plus par document (liste dans le journal)");
    EXPECT_EQ(app->places().current_bookmarks().size(), 1000u);
}

TEST_F(UnsavedSettings, AFolderInTheFilesPlaceIsToldAtOnceAndNeverCopied) {
    settings_ = home_ / "dossier";
    fs::create_directories(settings_);
    auto app = open();
    ASSERT_TRUE(app->status().text());
    EXPECT_EQ(*app->status().text(), "r\u00e9glages non enregistr\u00e9s : un dossier porte ce nom");
    press(*app, SDL_SCANCODE_D, folivex::platform::MOD_CTRL, SDLK_d);
    now_ += 2s;
    frame(*app);
    app->on_exit();
    EXPECT_FALSE(fs::exists(home_ / "dossier.bak"));
    EXPECT_TRUE(fs::exists(kept()));
}

TEST_F(UnsavedSettings, TheKeptMarksAreOfferedAtTheNextStart) {
    ASSERT_TRUE(folivex::reader::settings::write_settings(settings_, Settings{}));
    ASSERT_EQ(::chmod(settings_.c_str(), 0444), 0);
    std::string label;
    {
        auto app = open();
        press(*app, SDL_SCANCODE_D, folivex::platform::MOD_CTRL, SDLK_d);
        label = app->places().current_bookmarks().at(0).label;
        app->on_exit();
    }
    ASSERT_TRUE(fs::exists(kept()));
    ASSERT_EQ(::chmod(settings_.c_str(), 0644), 0);
    {
        // Escape leaves it for later: nothing taken, the file stays.
        auto app = open();
        ASSERT_TRUE(app->settings_keeper().unsaved_offer());
        ASSERT_NE(prompt_frame(*app), nullptr);
        prompt_frame(*app, {folivex::testsupport::key(SDL_SCANCODE_ESCAPE, 0)});
        prompt_frame(*app, {folivex::testsupport::key(SDL_SCANCODE_ESCAPE, 0, 0, false)});
        EXPECT_FALSE(app->settings_keeper().unsaved_offer());
        EXPECT_TRUE(app->places().current_bookmarks().empty());
        EXPECT_TRUE(fs::exists(kept()));
    }
    auto app = open();
    ASSERT_TRUE(app->settings_keeper().unsaved_offer());
    const ImGuiWindow* w = prompt_frame(*app);
    ASSERT_NE(w, nullptr);
    // "Reprendre", the first button of the last row.
    const ImVec2 at{w->Pos.x + w->WindowPadding.x + 12,
                    w->Pos.y + w->Size.y - w->WindowPadding.y - ImGui::GetFrameHeight() / 2};
    click(*app, at.x, at.y);
    EXPECT_FALSE(app->settings_keeper().unsaved_offer());
    ASSERT_EQ(app->places().current_bookmarks().size(), 1u);
    EXPECT_EQ(app->places().current_bookmarks()[0].label, label);
    EXPECT_EQ(*app->status().text(), "1 signet repris de la derni\u00e8re fermeture");
    // Written at the deadline; the kept file goes once it is.
    settle(*app, now_);
    EXPECT_NE(slurp(settings_).find(label), std::string::npos);
    EXPECT_FALSE(fs::exists(kept()));
}

TEST(UnsavedRecovery, KeptMarksJoinTheWindowsOnce) {
    using folivex::reader::settings::DocRecord;
    Settings window, kept;
    window.documents.push_back(DocRecord{"/a.pdb", 1, 2, 40, {{"x", 5, 10}}});
    kept.documents.push_back(DocRecord{"/a.pdb", 1, 2, 90, {{"x", 5, 10}, {"y", 5, 10}, {"z", 6, 30}}});
    kept.documents.push_back(DocRecord{"/b.pdb", 1, 2, 7, {}});
    Settings older = window;
    // The same mark is not added twice; another mark at its place and
    // time comes a second later; a kept position is taken only when newer.
    auto r = settings::recover(older, kept, false);
    EXPECT_EQ(r.marks, 2u);
    ASSERT_EQ(r.documents.size(), 2u);
    const auto* a = settings::find_record(older, {"/a.pdb", 1, 2});
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->last, 40u);
    ASSERT_EQ(a->marks.size(), 3u);
    EXPECT_EQ(a->marks[1].label, "y");
    EXPECT_EQ(a->marks[1].created, 6u);
    EXPECT_EQ(settings::find_record(older, {"/b.pdb", 1, 2})->last, 7u);
    r = settings::recover(window, kept, true);
    EXPECT_EQ(settings::find_record(window, {"/a.pdb", 1, 2})->last, 90u);
    // Taken again: nothing new.
    EXPECT_EQ(settings::recover(window, kept, true).marks, 0u);
}

}  // namespace
