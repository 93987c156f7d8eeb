// When the window writes its settings: a bookmark added with Ctrl+D reaches
// the file at the save deadline 1.5 s later (on a clock the test moves), the
// exit hook writes where the document was left so that it reopens there, and
// a screenshot run writes nothing.
#include <SDL_keycode.h>
#include <SDL_scancode.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include "tests/reader/headless.hpp"
#include "tests/support/files.hpp"
#include "tests/support/palmdb.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using folivex::test::slurp;

class SettingsDeadline : public folivex::test::Headless {
protected:
    void SetUp() override {
        Headless::SetUp();
        settings_ = home_ / "s.txt";
    }
    void write_book(const std::string& text) {
        folivex::testsupport::PalmDocFile f;
        f.name = "Livre";
        f.text = text;
        folivex::testsupport::write_file(book_, f.build());
    }
    // The doc line of the book as the file must hold it.
    std::string doc_line() const {
        struct stat st {};
        EXPECT_EQ(::stat(book_.c_str(), &st), 0);
        return fmt::format("doc \"{}\" {} {}\n", fs::canonical(book_).string(), st.st_size, st.st_mtim.tv_sec);
    }
    std::unique_ptr<folivex::reader::ReaderApp> open(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--settings", settings_.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(book_.string());
        return make_on_clock(args);
    }

    fs::path book_, settings_;
};

TEST_F(SettingsDeadline, CtrlDWritesItsMarkAtTheDeadline) {
    book_ = home_ / "conte.pdb";
    write_book("Il etait une fois un signet.\n");
    auto app = open({"--page", "0"});
    ASSERT_NE(app->opening().document().open(), nullptr);
    // The opening's own save (the recent list) goes first.
    settle(*app, now_);
    ASSERT_TRUE(fs::exists(settings_));

    press(*app, SDL_SCANCODE_D, folivex::platform::MOD_CTRL, SDLK_d);
    ASSERT_EQ(app->places().current_bookmarks().size(), 1u);
    ASSERT_EQ(app->settings_keeper().save_deadline(), now_ + 1500ms);

    now_ += 1499ms;
    frame(*app);
    EXPECT_EQ(slurp(settings_).find("\nmark "), std::string::npos);

    now_ += 1ms;
    frame(*app);
    const std::string file = slurp(settings_);
    const std::string mark =
        fmt::format("mark 0 {} \"Il etait une fois un signet.\"\n", app->places().current_bookmarks()[0].created);
    EXPECT_NE(file.find(doc_line() + "last 0\n" + mark), std::string::npos) << file;
    EXPECT_FALSE(app->settings_keeper().save_deadline());
    EXPECT_FALSE(app->settings_keeper().save_pending());
}

TEST_F(SettingsDeadline, AFailedSaveShowsItsStatusWithoutWaitingForInput) {
    book_ = home_ / "conte.pdb";
    write_book("Un texte court.\n");
    // A file where the settings folder should be: every write fails.
    folivex::testsupport::write_file(home_ / "blocked", std::string_view("x"));
    settings_ = home_ / "blocked" / "s.txt";
    auto app = open({"--page", "0"});
    ASSERT_NE(app->opening().document().open(), nullptr);
    // Said as the window starts, before any save.
    ASSERT_TRUE(app->status().text());
    EXPECT_EQ(*app->status().text(),
              "r\u00e9glages non enregistr\u00e9s : un \u00e9l\u00e9ment du chemin n\u2019est pas un dossier");
    for (int i = 0; i < 10 && app->status().text()->find("nouvel essai") == std::string::npos; ++i) {
        now_ += 2s;
        frame(*app);
    }
    EXPECT_TRUE(app->status().text()->starts_with(
        "r\u00e9glages non enregistr\u00e9s : un \u00e9l\u00e9ment du chemin n\u2019est pas un dossier (nouvel essai"))
        << *app->status().text();
    // The status bar was drawn before the save ran: the frame that set the
    // text asks for the next one at once, which shows it.
    EXPECT_NE(std::find(frame_.repaints.begin(), frame_.repaints.end(), 0.0), frame_.repaints.end());
}

TEST_F(SettingsDeadline, FailedSavesRetryOnTheirOwnAndEachLostChangeIsTold) {
    book_ = home_ / "conte.pdb";
    write_book("Un texte court.\n");
    folivex::testsupport::write_file(home_ / "blocked", std::string_view("x"));
    settings_ = home_ / "blocked" / "s.txt";
    auto app = open({"--page", "0"});
    ASSERT_NE(app->opening().document().open(), nullptr);

    // Frames only when the window asks for one, as its event loop runs
    // them: each failed save's retry comes at its deadline by itself.
    const auto run_until_failures = [&](std::size_t wanted) {
        std::vector<long> delays;  // milliseconds from each failed save to its retry
        auto seen = app->settings_keeper().save_deadline();
        for (int i = 0; i < 4000 && delays.size() < wanted; ++i) {
            frame(*app);
            const auto deadline = app->settings_keeper().save_deadline();
            // A save ran when the deadline seen had passed.
            if (deadline && seen && now_ >= *seen && deadline != seen)
                delays.push_back(std::chrono::round<std::chrono::milliseconds>(*deadline - now_).count());
            seen = deadline;
            if (frame_.repaints.empty()) break;  // the window sleeps until input comes
            const double next = *std::min_element(frame_.repaints.begin(), frame_.repaints.end());
            now_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(std::max(next, 0.001)));
        }
        return delays;
    };
    // The opening's own save (the recent list) fails first.
    EXPECT_EQ(run_until_failures(6), (std::vector<long>{2000, 4000, 8000, 16000, 32000, 60000}));

    // A mark added while the saves fail says so; the next failed save says
    // that it was not written, though failures in a row are not told again
    // otherwise.
    press(*app, SDL_SCANCODE_D, folivex::platform::MOD_CTRL, SDLK_d);
    ASSERT_TRUE(app->status().text()->starts_with("signet ajout\u00e9"));
    EXPECT_EQ(run_until_failures(1), (std::vector<long>{60000}));
    EXPECT_EQ(*app->status().text(),
              "r\u00e9glages non enregistr\u00e9s : un \u00e9l\u00e9ment du chemin n\u2019est pas un dossier (nouvel "
              "essai dans 60 s)");
    app->run_command(frame_, folivex::reader::chrome::Command::CopyPage);
    const std::string copied = *app->status().text();
    EXPECT_EQ(run_until_failures(1), (std::vector<long>{60000}));
    EXPECT_EQ(*app->status().text(), copied);
}

TEST_F(SettingsDeadline, TheExitHookWritesWhereTheDocumentWasLeft) {
    book_ = home_ / "long.pdb";
    std::string text;
    while (text.size() < 400000) text += "Une ligne de texte pour remplir les pages du livre.\n";
    write_book(text);
    {
        // A screenshot run never writes, not even on exit.
        auto shot = open({"--screenshot", (home_ / "o.png").string(), "--page", "3"});
        frame(*shot);
        shot->on_exit();
        EXPECT_FALSE(fs::exists(settings_));
    }
    {
        auto app = open({"--page", "2"});
        ASSERT_NE(app->opening().document().open(), nullptr);
        ASSERT_GT(app->opening().document().open()->page_count, 4u);
        settle(*app, now_);
        // A page turn right before the window closes: closing it as
        // "Quitter" does (SIGTERM and SIGINT end the same way) runs the exit
        // hook, which writes the new position though no save was due.
        app->run_command(frame_, folivex::reader::chrome::Command::NextPage);
        ASSERT_EQ(app->opening().document().open()->current_page, 3u);
        app->on_exit();
    }
    const std::string file = slurp(settings_);
    const auto doc = file.find(doc_line());
    ASSERT_NE(doc, std::string::npos) << file;
    EXPECT_EQ(file.compare(doc + doc_line().size(), 5, "last "), 0) << file;

    // Reopened without --page, the document shows that page again.
    auto again = open({"--screenshot", (home_ / "o.png").string()});
    ASSERT_NE(again->opening().document().open(), nullptr);
    EXPECT_EQ(again->opening().document().open()->current_page, 3u);
}

}  // namespace
