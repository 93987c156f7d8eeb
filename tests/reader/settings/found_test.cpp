// Settings files as a window finds them after a crash, a disk error or a
// later version: it says at once what it could not read, keeps working,
// and loses nothing of the file nor of its own marks.
#include <SDL_keycode.h>
#include <SDL_scancode.h>
#include <gtest/gtest.h>

#include "reader/settings/recovery.hpp"
#include "tests/reader/headless.hpp"
#include "tests/support/files.hpp"
#include "tests/support/palmdb.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using folivex::test::slurp;
namespace settings = folivex::reader::settings;

// Each test writes its own settings file, opens the book through `open()`, adds one mark with
// Ctrl+D, then reads back what is on disk. `SetUp` creates only the book, so the settings file
// must be written before `open()` for the window to find it at start.
class FoundSettings : public folivex::test::Headless {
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
    std::unique_ptr<folivex::reader::ReaderApp> open() {
        return make_on_clock({"--settings", settings_.string(), "--page", "0", book_.string()});
    }
    // Where a session's changes go when the settings file itself can't take them; it lies under
    // `home_`, so each test looks only in its own folder.
    fs::path kept() const { return home_ / "state" / "folivex-reader" / folivex::reader::settings::UNSAVED_NAME; }

    fs::path settings_, book_;
};

// Another document's record whose size lost a digit to a stray byte.
const std::string UNREAD_RECORD =
    "doc /livres/autre.pdb 14591x 7\nlast 3\nmark 1 1 un\nmark 2 2 deux\nmark 3 3 trois\nmark 4 4 quatre\n"
    "mark 5 5 cinq\n";

TEST_F(FoundSettings, ADamagedRecordIsToldAtOnceAndWrittenBackWithTheNewMark) {
    folivex::test::write_file(settings_, "folivex-reader-settings 1\ntheme light\n" + UNREAD_RECORD);
    auto app = open();
    ASSERT_NE(app->opening().document().open(), nullptr);
    ASSERT_TRUE(app->status().text());
    // Checked before any frame or key press, since the Ctrl+D below may put its own text in the
    // status.
    EXPECT_EQ(*app->status().text(),
              "r\u00e9glages : la fiche d\u2019un document est illisible (ligne 3 du fichier) ; elle y est gard\u00e9e "
              "telle quelle");
    press(*app, SDL_SCANCODE_D, folivex::platform::MOD_CTRL, SDLK_d);
    ASSERT_EQ(app->places().current_bookmarks().size(), 1u);
    settle(*app, now_);
    const std::string after = slurp(settings_);
    // The whole block is searched as one string, so its `last` and `mark` lines must stay with
    // their `doc` line, in order and unchanged.
    EXPECT_NE(after.find(UNREAD_RECORD), std::string::npos) << after;
    // It stands below what the window says next, at its line in the file as written.
    EXPECT_EQ(app->settings_keeper().unread_note(),
              "r\u00e9glages : la fiche d\u2019un document est illisible (ligne 13 du fichier) ; elle y est "
              "gard\u00e9e telle quelle");
    const auto read = settings::read_settings(settings_);
    ASSERT_TRUE(read && *read);
    // The unreadable record is not counted as a document, and its five marks must not slip into
    // the book's record, which holds just the new one.
    ASSERT_EQ((*read)->documents.size(), 1u);
    EXPECT_EQ((*read)->documents[0].marks.size(), 1u);
}

TEST_F(FoundSettings, ALaterVersionIsLeftAsItIsAndTheSessionsMarksAreKeptAtExit) {
    // The same bad record under header version 2: the version alone decides the message, and the
    // record is not mentioned.
    const std::string later = "folivex-reader-settings 2\ntheme dark\n" + UNREAD_RECORD;
    folivex::test::write_file(settings_, later);
    auto app = open();
    ASSERT_NE(app->opening().document().open(), nullptr);
    const std::string said =
        "r\u00e9glages non enregistr\u00e9s : le fichier de r\u00e9glages vient d\u2019une version plus r\u00e9cente ; "
        "il est laiss\u00e9 tel quel";
    ASSERT_TRUE(app->status().text());
    EXPECT_EQ(*app->status().text(), said);
    press(*app, SDL_SCANCODE_D, folivex::platform::MOD_CTRL, SDLK_d);
    ASSERT_EQ(app->places().current_bookmarks().size(), 1u);
    // 2 s is past the 1.5 s save deadline, so this one frame runs the first save that fails, hence
    // the first retry delay of 2 s.
    now_ += 2s;
    frame(*app);
    ASSERT_TRUE(app->status().text());
    EXPECT_EQ(*app->status().text(), said + " (nouvel essai dans 2 s)");
    // The standing warning leaves out the retry delay, which only the status text carries.
    EXPECT_EQ(app->settings_keeper().warning(), said);
    app->on_exit();
    // Compared whole, after both the failed save and the exit hook have had their chance to write.
    EXPECT_EQ(slurp(settings_), later);
    EXPECT_FALSE(fs::exists(home_ / "s.txt.bak"));
    // The kept file is read by the same reader as ordinary settings, and holds only this session's
    // book and mark.
    const auto read = settings::read_settings(kept());
    ASSERT_TRUE(read && *read);
    ASSERT_EQ((*read)->documents.size(), 1u);
    EXPECT_EQ((*read)->documents[0].marks.size(), 1u);
}

}  // namespace
