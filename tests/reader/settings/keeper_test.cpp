// The settings part without a window, on a clock the test moves: a failed
// write is retried with a growing delay and leaves its warning standing
// until a write succeeds; a moved reading position schedules a save (never
// in a run that does not save); what could not be written is kept at exit
// and offered back to the next window, which takes it once.
#include "reader/settings/keeper.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "tests/reader/binary.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using folivex::reader::config::FileIdentity;
using folivex::reader::config::MarkRecord;
using folivex::reader::config::Settings;
using folivex::reader::settings_save::SettingsKeeper;
using folivex::reader::settings_save::UnsavedAnswer;

class SettingsKeeperTest : public folivex::test::TempHome {
protected:
    SettingsKeeper make(bool save_enabled = true) {
        SettingsKeeper k(file(), home_ / "state", save_enabled);
        k.set_clock([this] { return now_; });
        return k;
    }
    fs::path file() const { return home_ / "s.txt"; }
    // A writer that fails with a full disk while `failing`.
    void fail_writes(SettingsKeeper& k) {
        k.set_writer([this](const fs::path& path, const Settings& s) -> std::expected<void, std::error_code> {
            if (failing_) return std::unexpected(std::error_code(ENOSPC, std::generic_category()));
            return folivex::reader::config::write_settings(path, s);
        });
    }

    std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::now();
    bool failing_ = true;
};

TEST_F(SettingsKeeperTest, AFailedWriteIsRetriedLaterEachTimeAndWarnsUntilOneSucceeds) {
    auto k = make();
    fail_writes(k);
    k.values().theme = 1;
    k.schedule();
    ASSERT_EQ(k.until_deadline(), std::optional<std::chrono::steady_clock::duration>(1500ms));

    now_ += 1500ms;
    EXPECT_EQ(k.save(), "r\u00e9glages non enregistr\u00e9s : plus de place sur le disque (nouvel essai dans 2 s)");
    EXPECT_EQ(k.warning(), "r\u00e9glages non enregistr\u00e9s : plus de place sur le disque");
    EXPECT_TRUE(k.save_pending());
    // Only the first failure is said; the next waits are 4 s and 8 s.
    for (const auto wait : {2s, 4s}) {
        ASSERT_EQ(k.save_deadline(), now_ + wait);
        now_ += wait;
        EXPECT_EQ(k.save(), std::nullopt);
    }
    EXPECT_EQ(k.save_deadline(), now_ + 8s);
    EXPECT_TRUE(k.warning());
    EXPECT_FALSE(fs::exists(file()));

    failing_ = false;
    now_ += 8s;
    EXPECT_EQ(k.save(), std::nullopt);
    EXPECT_FALSE(k.warning());
    EXPECT_FALSE(k.save_pending());
    EXPECT_FALSE(k.save_deadline());
    const auto read = folivex::reader::config::read_settings(file());
    ASSERT_TRUE(read && *read);
    EXPECT_EQ((*read)->theme, 1);
}

TEST_F(SettingsKeeperTest, AMovedPositionSchedulesASaveExceptInARunThatNeverSaves) {
    for (const bool enabled : {true, false}) {
        SCOPED_TRACE(enabled);
        auto k = make(enabled);
        // The first position seen, and the first of another document, are no move.
        k.track(std::pair{0u, 0u});
        k.track(std::pair{0u, 0u});
        EXPECT_FALSE(k.save_deadline());
        k.forget_position();
        k.track(std::pair{2u, 900u});
        EXPECT_FALSE(k.save_deadline());
        now_ += 10s;
        k.track(std::pair{2u, 950u});
        EXPECT_EQ(k.save_deadline(), enabled ? std::optional(now_ + 1500ms) : std::nullopt);
        EXPECT_EQ(k.save(), std::nullopt);
        EXPECT_EQ(fs::exists(file()), enabled);
        fs::remove(file());
    }
}

TEST_F(SettingsKeeperTest, WhatCouldNotBeWrittenIsOfferedToTheNextWindowOnce) {
    const FileIdentity book{"/livres/conte.pdb", 120, 7};
    {
        auto k = make();
        fail_writes(k);
        EXPECT_TRUE(k.note_position(book, 40));
        EXPECT_FALSE(k.note_position(book, 40));
        k.values().document_record(book).marks.push_back(MarkRecord{"Il etait", 5, 40});
        k.note_changed(book);
        EXPECT_EQ(k.changed_documents().size(), 1u);
        k.save();
        k.keep_unsaved();
    }
    auto k = make();
    EXPECT_EQ(k.start_checks(), std::nullopt);
    ASSERT_TRUE(k.offered_file());
    EXPECT_EQ(k.answer_offer(UnsavedAnswer::Take), "1 signet repris de la derni\u00e8re fermeture");
    EXPECT_FALSE(k.offered_file());
    ASSERT_EQ(k.values().documents.size(), 1u);
    EXPECT_EQ(k.values().documents[0].last, 40u);
    EXPECT_EQ(k.values().documents[0].marks, (std::vector<MarkRecord>{{"Il etait", 5, 40}}));
    // Taken back, it is written at the deadline, and the kept file goes.
    EXPECT_EQ(k.changed_documents().size(), 1u);
    now_ += 1500ms;
    EXPECT_EQ(k.until_deadline(), std::optional<std::chrono::steady_clock::duration>(0ms));
    EXPECT_EQ(k.save(), std::nullopt);
    EXPECT_FALSE(fs::exists(home_ / "state" / folivex::reader::settings_save::UNSAVED_NAME));
    auto next = make();
    next.start_checks();
    EXPECT_FALSE(next.unsaved_offer());
    ASSERT_EQ(next.values().documents.size(), 1u);
    EXPECT_EQ(next.values().documents[0].marks.size(), 1u);
}

}  // namespace

// A run that never writes (a screenshot run) still says that a document
// record of the file could not be read: its marks are missing from the
// window, and the file keeps it.
TEST_F(SettingsKeeperTest, ARunThatDoesNotSaveStillTellsAnUnreadRecord) {
    folivex::test::write_file(file(), "folivex-reader-settings 1\ntheme light\ndoc /livres/a.pdb 14591x 7\nlast 3\n");
    for (const bool save_enabled : {true, false}) {
        const auto k = make(save_enabled);
        EXPECT_EQ(k.unread_note(),
                  "r\u00e9glages : la fiche d\u2019un document est illisible (ligne 3 du fichier) ; elle y est "
                  "gard\u00e9e telle quelle")
            << "save enabled: " << save_enabled;
    }
}
