// The application's openings without a window: synchronous openings at start,
// the failure state and the screenshot run's start failure, reopening where
// the document was left, the recent list, and, through frames run on a
// headless GUI context, the load poll, its cancel by Escape and dropped files.
#include <SDL_keycode.h>
#include <SDL_scancode.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <fstream>
#include <thread>

#include "reader/app.hpp"
#include "reader/reading/copy.hpp"
#include "tests/reader/books.hpp"
#include "tests/reader/headless.hpp"
#include "tests/support/files.hpp"
#include "tests/support/palmdb.hpp"

namespace {

namespace fs = std::filesystem;
using namespace folivex;
using test::palmdoc_of_lines;
using testsupport::ByteVec;
using testsupport::dropped_file;
using testsupport::key;
using testsupport::write_file;

// Each test writes its documents and settings into home_, builds an app with make, then either
// reads the app's state at once or runs frames by hand. A path given on the command line is
// already open, or has already failed, when make returns. A call to open_file leaves a job
// instead, and the result is installed only by later frames, so such tests go through until_loaded
// before they read the document. frame_ carries what the frames did to the window, such as its
// title, from one call to the next.
class Opening : public test::Headless {
protected:
    // One frame; true when the window "Ouverture" was drawn in it.
    bool frame(reader::ReaderApp& app, std::vector<platform::InputEvent> events = {}) {
        // Filled in by the second callback below, since the window's state has to be read while
        // the GUI context still describes this frame.
        bool shown = false;
        testsupport::run_frame(
            app, frame_, std::move(events), [] {},
            [&] {
                // ImGui keeps the record of a window after it stops being drawn, so a non-null
                // pointer alone would also report a window of an earlier frame. Active holds only
                // when the window was begun in the current one.
                const ImGuiWindow* w = ImGui::FindWindowByName("Ouverture");
                shown = w != nullptr && w->Active;
            });
        return shown;
    }
    // Gives the loader at least ten seconds, 2000 rounds of 5 ms, before giving up. The sleep
    // leaves the worker time to advance, and the frame is what polls the job. A failed ASSERT here
    // returns from this helper only, so the calling test goes on and has to check the document
    // itself.
    void until_loaded(reader::ReaderApp& app) {
        for (int i = 0; i < 2000 && app.opening().job(); ++i) {
            frame(app);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_FALSE(app.opening().job());
    }
    std::string settings_file() const { return (home_ / "settings.txt").string(); }
};

TEST_F(Opening, AStartDocumentOpensAtOnceWhenMoreIsAskedAndJoinsTheRecentList) {
    write_file(home_ / "book.pdb", palmdoc_of_lines("Mon livre", 200000));
    reader::settings::Settings s;
    // The book under a second spelling and ten other files make eleven entries. Counted as files
    // they are still eleven, the book and ten others, so the list has to lose one to come back to
    // ten with the book in front.
    s.recent = {home_ / "." / "book.pdb"};
    for (int i = 0; i < 10; ++i) s.recent.push_back(home_ / fmt::format("other{}.pdb", i));
    ASSERT_TRUE(reader::settings::write_settings(settings_file(), s));

    auto app = make({"--settings", settings_file(), "--page", "2", (home_ / "book.pdb").string()});
    // No frame has run yet, so a document here proves that the opening finished inside the
    // constructor. Page numbers count from 0: --page 2 is the third page.
    const auto* open = app->opening().document().open();
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->current_page, 2u);
    EXPECT_EQ(reader::opening::window_title(open), "Mon livre \u2014 Folivex Reader 0.1.18");
    EXPECT_EQ(reader::opening::window_title(nullptr), "Folivex Reader 0.1.18");
    // The same file under another spelling leaves the list; the list keeps ten.
    ASSERT_EQ(app->settings_keeper().values().recent.size(), 10u);
    EXPECT_EQ(app->settings_keeper().values().recent[0], home_ / "book.pdb");
    EXPECT_EQ(app->settings_keeper().values().recent[1], home_ / "other0.pdb");
    EXPECT_FALSE(app->status().text());

    // The title reaches frame_ only when a frame runs, which is why it is checked here a second
    // time, after window_title itself.
    frame(*app);
    EXPECT_EQ(frame_.title, "Mon livre \u2014 Folivex Reader 0.1.18");
}

TEST_F(Opening, AFailedOpeningInAScreenshotRunIsItsStartFailure) {
    // A Palm database header holds its type and creator as two four-byte codes at offsets 60 and
    // 64. A hundred x's fill both, which gives the eight x's in the messages below.
    write_file(home_ / "bad.pdb", testsupport::to_bytes(std::string(100, 'x')));
    auto app = make({"--screenshot", "o.png", (home_ / "bad.pdb").string()});
    const auto* failed = app->opening().document().failed();
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->path, home_ / "bad.pdb");
    // The window says it in French; the run's error line and the log keep
    // the English.
    EXPECT_EQ(failed->message, "ce n\u2019est pas un document iSilo (type/cr\u00e9ateur xxxxxxxx)");
    ASSERT_TRUE(app->screenshot());
    // The path is part of this line, while the window's message leaves it out because failed()
    // carries it in a field of its own.
    EXPECT_EQ(app->screenshot()->start_failure->value,
              "cannot open " + (home_ / "bad.pdb").string() + ": not an iSilo document (type/creator xxxxxxxx)");
}

TEST_F(Opening, ReopensOnThePageWhereTheDocumentWasLeftUnlessAPageIsAsked) {
    const fs::path book = home_ / "book.pdb";
    write_file(book, palmdoc_of_lines("Livre", 200000));
    // The saved records below are built from the identity the reader itself computes, so that
    // size, time and path match exactly.
    const auto id = reader::opening::file_identity(book);
    ASSERT_TRUE(id);
    reader::settings::Settings s;
    // This record has the book's size and time and comes first, but under another path. If the
    // path were not compared, its offset 0 would open page 0 and the check for page 2 would fail.
    s.documents.push_back({home_ / "elsewhere.pdb", id->size, id->mtime, 0, {}});  // another file
    s.documents.push_back({id->path, id->size, id->mtime, 140000, {}});            // on page 2
    ASSERT_TRUE(reader::settings::write_settings(settings_file(), s));

    // A screenshot run has no settings file unless --settings names one, so without the option the
    // saved place would not be found.
    auto restored = make({"--screenshot", "o.png", "--settings", settings_file(), book.string()});
    ASSERT_NE(restored->opening().document().open(), nullptr);
    EXPECT_EQ(restored->opening().document().open()->current_page, 2u);

    // Page 1 differs from both the saved page 2 and the first page 0, so the result can only come
    // from the option.
    auto asked = make({"--screenshot", "o.png", "--settings", settings_file(), "--page", "1", book.string()});
    ASSERT_NE(asked->opening().document().open(), nullptr);
    EXPECT_EQ(asked->opening().document().open()->current_page, 1u);
}

TEST_F(Opening, ThePollInstallsTheResultAndEscapeCancelsAnOpeningInFlight) {
    write_file(home_ / "small.pdb", palmdoc_of_lines("Petit", 1000));
    auto app = make({"--settings", settings_file()});
    app->navigation().open_file(home_ / "small.pdb", true);
    // The job exists as soon as open_file returns, before any frame, and the document is not there
    // until a frame has polled the finished load.
    ASSERT_TRUE(app->opening().job());
    until_loaded(*app);
    ASSERT_NE(app->opening().document().open(), nullptr);
    EXPECT_EQ(frame_.title, "Petit \u2014 Folivex Reader 0.1.18");

    // A large file keeps the loader busy long enough for the first poll, right
    // after the start, to find it running: it shows the window and takes the Escape.
    write_file(home_ / "big.pdb", palmdoc_of_lines("Gros", 48u << 20));
    app->navigation().open_file(home_ / "big.pdb", true);
    EXPECT_EQ(app->opening().document().open(), nullptr);  // the previous document is closed at once
    // Kept apart from the job, which is gone after the next frame, so that the cancel flag can
    // still be read then.
    const auto progress = app->opening().job()->progress;
    // One frame does both: the window counts as drawn although the Escape in the same frame ends
    // the opening.
    EXPECT_TRUE(frame(*app, {key(SDL_SCANCODE_ESCAPE)}));
    EXPECT_FALSE(app->opening().job());
    EXPECT_TRUE(progress->cancel.load());
    EXPECT_EQ(
        app->status().text(),
        "ouverture de big.pdb annul\u00e9e ; le document pr\u00e9c\u00e9dent est ferm\u00e9 (R\u00e9cents pour le "
        "rouvrir)");
    // With the job gone the window must not come back in the following frame.
    EXPECT_FALSE(frame(*app));
}

TEST_F(Opening, WhatIsTypedWhileADocumentOpensGoesToTheSearchFieldAndItsSearchRunsOnceOpen) {
    write_file(home_ / "small.pdb", palmdoc_of_lines("Petit", 1000));
    write_file(home_ / "big.pdb", palmdoc_of_lines("Gros", 48u << 20));
    // The release gets a frame of its own, so that a later press of the same key is a new press
    // and not a key still held down.
    const auto press = [&](reader::ReaderApp& app, int scancode, std::uint16_t modifiers, std::int32_t keycode) {
        frame(app, {key(scancode, modifiers, keycode)});
        frame(app, {key(scancode, modifiers, keycode, false)});
    };
    const struct {
        const char* name;
        bool field_first;  // the field holds the keyboard before the opening starts
    } cases[] = {
        {"Ctrl+F pressed as the opening starts, with no document shown", false},
        {"the field focused over a document, then another one opened", true},
    };
    // Each case builds its own app, so neither the keyboard focus nor the search text of the first
    // case can help the second one pass.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto app = make({"--settings", settings_file()});
        if (c.field_first) {
            app->navigation().open_file(home_ / "small.pdb", true);
            until_loaded(*app);
            // Puts the keyboard in the search field while the small document is shown. The opening
            // that follows must not take it away, although the document under the field is closed
            // and a window appears.
            press(*app, SDL_SCANCODE_F, platform::MOD_CTRL, SDLK_f);
            app->navigation().open_file(home_ / "big.pdb", true);
            frame(*app);  // the opening's window comes up
        } else {
            app->navigation().open_file(home_ / "big.pdb", true);
            // Two frames pass here, press and release, with no document open, so the shortcut has
            // to work while there is nothing to search yet.
            press(*app, SDL_SCANCODE_F, platform::MOD_CTRL, SDLK_f);
        }
        frame(*app, {testsupport::typed_text("aaa")});
        EXPECT_EQ(app->search().box().text, "aaa");
        // Return comes before the wait for the load, so the request has to be kept until there is
        // a document to search.
        press(*app, SDL_SCANCODE_RETURN, 0, SDLK_RETURN);
        until_loaded(*app);
        // The hit is not there as soon as the document is: the search needs further frames, here
        // up to 400 with 5 ms between them.
        for (int i = 0; i < 400 && !app->search().current_hit(); ++i) {
            frame(*app);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_NE(app->opening().document().open(), nullptr);
        // The small document is made of the same letter and would also contain "aaa", so the path
        // is checked to show which document is open when the hit is found.
        EXPECT_EQ(app->opening().document().open()->path, home_ / "big.pdb");
        EXPECT_TRUE(app->search().current_hit());
    }
}

TEST_F(Opening, OnlyTheFirstDroppedFileWithAKnownExtensionOpens) {
    write_file(home_ / "notes.txt", testsupport::to_bytes("bonjour\n"));
    write_file(home_ / "book.pdb", palmdoc_of_lines("Livre", 100));
    auto app = make({"--settings", settings_file()});
    // A name that is only ".pdb" has no extension for std::filesystem, which takes the leading dot
    // as part of the stem. Neither this nor the zip starts a job, and being passed over is not
    // recorded as a failed opening.
    frame(*app, {dropped_file(home_ / ".pdb"), dropped_file(home_ / "archive.zip")});
    EXPECT_FALSE(app->opening().job());
    EXPECT_EQ(app->opening().document().failed(), nullptr);
    EXPECT_EQ(app->opening().document().open(), nullptr);

    // The zip is passed over, notes.txt is the first match and opens, and the book after it is
    // ignored although its extension is known too.
    frame(*app,
          {dropped_file(home_ / "archive.zip"), dropped_file(home_ / "notes.txt"), dropped_file(home_ / "book.pdb")});
    until_loaded(*app);
    EXPECT_EQ(app->opening().document().failed(), nullptr);
    const auto* open = app->opening().document().open();
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->path, home_ / "notes.txt");
}

TEST_F(Opening, TheOpenDialogRunsOnAWorkerAndOpensTheChosenFile) {
    // No portal answers on a bus that does not exist; a fake zenity on PATH
    // notes its arguments and chooses the book.
    const fs::path bin = home_ / "bin";
    fs::create_directories(bin);
    write_file(home_ / "book.pdb", palmdoc_of_lines("Choisi", 100));
    // The script writes its arguments one per line to the file args, then prints the book's path
    // on its standard output, which is how zenity reports the chosen file.
    std::ofstream(bin / "zenity") << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << (home_ / "args").string()
                                  << "'\nprintf '%s\\n' '" << (home_ / "book.pdb").string() << "'\n";
    // Without the execute permission the shell script could not be started from PATH.
    fs::permissions(bin / "zenity", fs::perms::owner_all);
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    const char* old_bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // The value is copied because setenv may invalidate the pointer that getenv returned. After
    // this, old_bus is only tested for null, to tell an unset variable from an empty one.
    const std::string saved_bus = old_bus ? old_bus : "";
    ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home_ / "no-bus").string()).c_str(), 1);

    auto app = make({"--settings", settings_file()});
    app->navigation().show_open_dialog();
    // Waits for the document rather than for the absence of a job: while the dialog runs there may
    // be no opening job yet. PATH must keep the fake's folder in front until then.
    for (int i = 0; i < 2000 && !app->opening().document().open(); ++i) {
        frame(*app);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::setenv("PATH", old_path.c_str(), 1);
    // A variable that was unset before has to be unset again, not left empty. The environment is
    // restored before the ASSERT below, which would otherwise leave the test with the fake still
    // on PATH.
    if (old_bus)
        ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_bus.c_str(), 1);
    else
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");

    ASSERT_NE(app->opening().document().open(), nullptr);
    EXPECT_EQ(app->opening().document().open()->title, "Choisi");
    const std::string args = test::slurp(home_ / "args");
    // A title of its own, the working folder without a document, and first
    // the filter of every kind the reader opens.
    const std::string head =
        "--file-selection\n--title=Ouvrir un document\n--modal\n--filename=" + fs::current_path().string() +
        "/\n--file-filter=Documents lisibles | *.pdb *.PDB *.prc *.PRC *.txt";
    EXPECT_TRUE(args.starts_with(head)) << args;
    EXPECT_NE(args.find("*.htm *.xhtml"), std::string::npos) << args;
    // The line feed at the end of the expected text shows that the filter's pattern list stops
    // there.
    EXPECT_NE(args.find("--file-filter=Document iSilo | *.pdb *.PDB *.prc *.PRC\n"), std::string::npos) << args;
    EXPECT_NE(args.find("--file-filter=Texte et HTML | *.txt *.text *.log"), std::string::npos) << args;
    EXPECT_NE(args.find("*.ps1 *.sh\n--file-filter=Tous les fichiers | *\n"), std::string::npos) << args;

    // With a document shown, the dialog starts in its folder.
    fs::create_directories(home_ / "autre");
    // This second fake records its arguments but prints no path, so nothing is chosen and the book
    // stays the document shown.
    std::ofstream(bin / "zenity") << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << (home_ / "args").string() << "'\n";
    ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home_ / "no-bus").string()).c_str(), 1);
    // The file of the first run already ends with the last filter. If it stayed, written() would
    // hold at once and the old arguments would be checked.
    fs::remove(home_ / "args");
    app->navigation().show_open_dialog();
    // The fake writes its last argument last: the whole list is there once it is.
    const auto written = [&] {
        return fs::exists(home_ / "args") && test::slurp(home_ / "args").find("Tous les fichiers") != std::string::npos;
    };
    for (int i = 0; i < 2000 && !written(); ++i) {
        frame(*app);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::setenv("PATH", old_path.c_str(), 1);
    if (old_bus)
        ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_bus.c_str(), 1);
    else
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // The book lies directly in home_, so the start folder is home_ itself with a closing slash,
    // no longer the working folder.
    EXPECT_NE(test::slurp(home_ / "args").find("\n--filename=" + home_.string() + "/\n"), std::string::npos)
        << test::slurp(home_ / "args");
}

TEST_F(Opening, CopiedTextGoesToTheClipboardUnlessItIsBlank) {
    auto app = make({"--settings", settings_file()});
    const auto now = std::chrono::steady_clock::now();
    folivex::reader::reading::copy_to_clipboard(app->status(), "de la page", "Bonjour \u00e0 tous", now);
    // The size counts UTF-8 bytes, not letters: the text has 14 characters, and the accented one
    // takes two bytes, which makes 15.
    EXPECT_EQ(app->status().text(), "texte de la page copi\u00e9 (15 o)");
    EXPECT_STREQ(ImGui::GetClipboardText(), "Bonjour \u00e0 tous");
    folivex::reader::reading::copy_to_clipboard(app->status(), "de la s\u00e9lection", " \n\t ", now);
    EXPECT_EQ(app->status().text(), "rien \u00e0 copier");
    // The earlier text is still there, so a blank copy changes the status but leaves the clipboard
    // as it was.
    EXPECT_STREQ(ImGui::GetClipboardText(), "Bonjour \u00e0 tous");
}

}  // namespace
