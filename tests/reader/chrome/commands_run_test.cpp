// The command executor on a headless GUI context: text sizes, full-screen
// reading with and without a window to ask, the copies, bookmarks kept in
// the settings, and the frame's shortcut, zoom and scroll-key steps.
#include <SDL_keyboard.h>
#include <SDL_keycode.h>
#include <SDL_scancode.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <fstream>

#include "reader/app.hpp"
#include "tests/reader/books.hpp"
#include "tests/reader/headless.hpp"
#include "tests/support/files.hpp"
#include "tests/support/palmdb.hpp"

namespace {

namespace fs = std::filesystem;
using namespace folivex;
using reader::chrome::Command;
using test::lines_of_a;
using testsupport::key;

// Commands and key events are sent to an application, and the tests then read its state, the
// clipboard and the requests that frame_ recorded. Two documents are prepared for each test: a
// short one of lines and a long one without a line break, so that scrolling has room. run_command
// acts at once, while events and scroll requests take effect only in frames, which is why several
// frames often follow one another before a check. with opens a document and page reaches its first
// laid-out page to set or read the view directly.
class Executor : public test::Headless {
protected:
    void SetUp() override {
        // The base class has to go first, because the files below are written into the home_
        // folder it prepares.
        Headless::SetUp();
        testsupport::PalmDocFile f;
        f.name = "Essai";
        f.compression = 1;
        f.text = lines_of_a(1000);
        testsupport::write_file(home_ / "small.pdb", f.build());
        // The same PalmDocFile is used again, so the second document differs from the first only
        // in its text.
        f.text = std::string(200000, 'b');
        testsupport::write_file(home_ / "long.pdb", f.build());
    }
    // An app with `document` open on its first page, settings in the home folder.
    std::unique_ptr<reader::ReaderApp> with(const char* document) {
        return make({"--settings", (home_ / "settings.txt").string(), "--page", "0", (home_ / document).string()});
    }
    // The application hands out its document state as const, and the cast is what lets a test set
    // a selection or a scroll request. Both std::get calls throw on another alternative, so a test
    // checks that a document is open before calling this. Tests call it again each time instead of
    // keeping the reference, since a change of text size or a cache reset can replace the page.
    reader::view::LaidOutPage& page(reader::ReaderApp& app) {
        auto& open = const_cast<reader::opening::DocumentState::Open&>(
            std::get<reader::opening::DocumentState::Open>(app.opening().document().value));
        return std::get<reader::view::LaidOutPage>(open.pages.get(*open.document->document, 0));
    }
};

TEST_F(Executor, TextSizeStepsKeepTheModeAndNormalResetsIt) {
    // The step starts at 5 and counts downwards as the text grows: larger gives 4, then smaller
    // twice gives 6. The mode and the last number are carried along until the normal size replaces
    // all three.
    std::ofstream(home_ / "settings.txt") << "folivex-reader-settings 1\nfont-size 5 absolute 3\n";
    auto app = make({"--settings", (home_ / "settings.txt").string()});
    app->run_command(frame_, Command::TextLarger);
    EXPECT_EQ(app->reading().text_scale(), (reader::settings::TextScale{true, 4, 3}));
    app->run_command(frame_, Command::TextSmaller);
    app->run_command(frame_, Command::TextSmaller);
    EXPECT_EQ(app->reading().text_scale(), (reader::settings::TextScale{true, 6, 3}));
    app->run_command(frame_, Command::TextNormal);
    EXPECT_EQ(app->reading().text_scale(), (reader::settings::TextScale{false, 2, 1}));
    EXPECT_TRUE(app->settings_keeper().save_pending());
}

TEST_F(Executor, FullScreenAsksTheWindowOnlyOutsideScreenshotRuns) {
    auto app = make({"--settings", (home_ / "settings.txt").string()});
    // The window is maximized when full screen starts and no longer when it ends. The state on
    // entry therefore has to be remembered, and leaving asks for "windowed" and then "maximized".
    frame_.is_maximized = true;
    app->run_command(frame_, Command::FullScreen);
    EXPECT_TRUE(app->reading().full_screen());
    frame_.is_maximized = false;
    app->run_command(frame_, Command::FullScreen);
    EXPECT_FALSE(app->reading().full_screen());
    EXPECT_EQ(frame_.requests, (std::vector<std::string>{"full screen", "windowed", "maximized"}));

    // "Rechercher…" leaves full-screen reading first, then asks for the box's focus.
    frame_.requests.clear();
    // From here on the applications are screenshot runs: the reading mode changes as before, but
    // no request may reach the window.
    auto shot = make({"--screenshot", "o.png", (home_ / "small.pdb").string()});
    shot->run_command(frame_, Command::FullScreen);
    EXPECT_TRUE(shot->reading().full_screen());
    shot->run_command(frame_, Command::Find);
    EXPECT_FALSE(shot->reading().full_screen());
    EXPECT_TRUE(shot->search().box().focus_request);
    EXPECT_TRUE(frame_.requests.empty());

    // --fullscreen enters full-screen reading in the first frame, and Escape leaves it.
    auto start = make({"--screenshot", "o.png", "--fullscreen"});
    frame(*start);
    EXPECT_TRUE(start->reading().full_screen());
    frame(*start, {key(SDL_SCANCODE_ESCAPE, 0, SDLK_ESCAPE)});
    EXPECT_FALSE(start->reading().full_screen());
    EXPECT_TRUE(frame_.requests.empty());
}

TEST_F(Executor, CopiesThePageTheScreenOrTheSelection) {
    auto app = with("small.pdb");
    ASSERT_NE(app->opening().document().open(), nullptr);
    app->run_command(frame_, Command::CopyPage);
    EXPECT_EQ(std::string(ImGui::GetClipboardText()), lines_of_a(1000));
    // The 1000 bytes are shown as 1,0 Ko, with a decimal comma. The selection below is small
    // enough to be given in bytes.
    EXPECT_EQ(app->status().text(), "texte de la page copi\u00e9 (1,0 Ko)");

    // Before the page is drawn the screen copy takes the whole page.
    ImGui::SetClipboardText("");
    app->run_command(frame_, Command::CopyScreen);
    EXPECT_EQ(std::string(ImGui::GetClipboardText()), lines_of_a(1000));
    EXPECT_EQ(app->status().text(), "texte de l\u2019\u00e9cran copi\u00e9 (1,0 Ko)");

    // A selection, in either direction, is copied instead; Ctrl+C asks for it.
    page(*app).view.selection = std::pair{105u, 102u};
    EXPECT_TRUE(app->command_state().has_selection);
    // A platform copy request arrives as an event of the kind Copy, so the kind is changed on an
    // ordinary key event before it is sent.
    frame(*app, {[] {
        auto e = key(SDL_SCANCODE_C, platform::MOD_CTRL, SDLK_c);
        e.kind = platform::InputEvent::Kind::Copy;
        return e;
    }()});
    EXPECT_EQ(std::string(ImGui::GetClipboardText()), "aaa");
    EXPECT_EQ(app->status().text(), "texte de la s\u00e9lection copi\u00e9 (3 o)");

    // Without a document nothing is copied, silently.
    auto none = make({"--settings", (home_ / "settings.txt").string()});
    // The status stays empty, so the command without a document does not even report that there
    // was nothing to copy.
    none->run_command(frame_, Command::CopyPage);
    EXPECT_FALSE(none->status().text());
}

TEST_F(Executor, TheScreenCopyTakesTheBlocksHoldingTheDrawnSlices) {
    // Ten short lines, one paragraph long enough to be cut into several
    // slices, ten more lines: the view scrolled into the long paragraph
    // shows slices whose numbers are not its block's.
    std::string text, lines;
    // Each of these lines takes 8 bytes, so the long paragraph starts at offset 80. Its 10000
    // words of 4 bytes end at 40080.
    for (int i = 0; i < 10; ++i) text += "ligne " + std::to_string(i) + "\n";
    std::string words;
    for (int i = 0; i < 10000; ++i) words += "mot ";
    text += words + "\n";
    for (int i = 0; i < 10; ++i) text += "fin " + std::to_string(i) + "\n";
    testsupport::PalmDocFile f;
    f.compression = 1;
    f.text = text;
    testsupport::write_file(home_ / "slices.pdb", f.build());
    auto app = with("slices.pdb");
    ASSERT_NE(app->opening().document().open(), nullptr);
    frame(*app);
    // Twenty short lines and one paragraph left whole would give about 21 slices, so at least 24
    // shows that the paragraph was cut.
    ASSERT_GE(page(*app).slices.size(), 24u);  // the long paragraph is several slices
    // Offset 20080 lies in the middle of the long paragraph, far from the short lines on both
    // sides, so that only its slices are in view.
    page(*app).view.set_scroll_request({reader::view::ScrollRequest::ToOffset{80 + 20000}});
    for (int i = 0; i < 6; ++i) frame(*app);
    app->run_command(frame_, Command::CopyScreen);
    // The copy holds the whole paragraph from its first word, not just the slices on screen, and
    // none of the short lines. A slice number taken for a block number would give other text.
    EXPECT_EQ(std::string(ImGui::GetClipboardText()), words + "\n");
}

TEST_F(Executor, TextSizeChangesAndCacheResetsKeepTheReadingPosition) {
    auto app = with("long.pdb");
    ASSERT_NE(app->opening().document().open(), nullptr);
    page(*app).view.set_scroll_request({reader::view::ScrollRequest::ToOffset{30000}});
    for (int i = 0; i < 6; ++i) frame(*app);
    // The position is read after the scroll has settled. It may lie a little before the 30000
    // asked for, but not after it, and it is not 0, which would mean that the view never moved.
    const auto position = app->places().current_position();
    ASSERT_TRUE(position);
    EXPECT_GT(position->second, 0u);
    EXPECT_LE(position->second, 30000u);
    // Reads the request still waiting on the current page, or nothing when there is none. A
    // request of another kind than ToOffset would throw here.
    const auto request_to = [&]() -> std::optional<std::uint32_t> {
        const auto& r = page(*app).view.scroll_request;
        if (!r) return std::nullopt;
        return std::get<reader::view::ScrollRequest::ToOffset>(r->value).offset;
    };
    app->run_command(frame_, Command::TextSmaller);
    // No frame has run since the command, so the request to return to the old offset is still
    // waiting and can be compared.
    EXPECT_EQ(request_to(), position->second);
    // These frames carry out the pending request. The reset that follows then has to make a new
    // one of its own.
    for (int i = 0; i < 6; ++i) frame(*app);
    app->reading().reset_page_cache();
    EXPECT_EQ(request_to(), app->places().current_position()->second);
}

TEST_F(Executor, BookmarksGoIntoTheSettingsInMemory) {
    auto app = with("small.pdb");
    ASSERT_NE(app->opening().document().open(), nullptr);
    app->places().add_bookmark_here();
    ASSERT_FALSE(app->settings_keeper().values().documents.empty());
    // The list is looked up again at each call, because adding bookmarks can move the records and
    // would leave a kept reference dangling.
    const auto& marks = [&]() -> const std::vector<reader::settings::MarkRecord>& {
        return app->settings_keeper().values().documents.front().marks;
    };
    ASSERT_EQ(marks().size(), 1u);
    EXPECT_EQ(marks()[0].offset, 0u);
    // The first line has 99 letters, so a label taken from the text is cut after 48 and gets an
    // ellipsis.
    EXPECT_EQ(marks()[0].label, std::string(48, 'a') + "\u2026");
    EXPECT_EQ(app->status().text(), "signet ajout\u00e9 : " + std::string(48, 'a') + "\u2026");
    EXPECT_EQ(app->settings_keeper().values().panel_tab, reader::settings::PanelTab::Signets);
    EXPECT_TRUE(app->settings_keeper().save_pending());

    // A second mark at the same place one second later in its creation time;
    // a given empty label becomes the page's number.
    app->places().add_bookmark(0, std::string());
    app->places().add_bookmark(500, "ici");
    ASSERT_EQ(marks().size(), 3u);
    EXPECT_EQ(marks()[1].created, marks()[0].created + 1);
    EXPECT_EQ(marks()[1].label, "Page 1");
    EXPECT_EQ(marks()[2].label, "ici");
    // Three marks were added to one document, and it is listed as changed once, not once for each
    // mark.
    ASSERT_EQ(app->settings_keeper().changed_documents().size(), 1u);
    EXPECT_EQ(app->settings_keeper().changed_documents()[0].path, app->opening().document().open()->identity->path);

    // The loop adds 997 marks to the three already there and reaches 1000. Offset 500 is among
    // them although it is marked already: add_bookmark accepts a second mark at the same place.
    for (int i = 3; i < 1000; ++i) app->places().add_bookmark(static_cast<std::uint32_t>(i), "x");
    EXPECT_EQ(marks().size(), 1000u);
    // The 1001st mark is refused and the list stays as it was, with the reason in the status.
    app->places().add_bookmark(7, "encore");
    EXPECT_EQ(marks().size(), 1000u);
    EXPECT_EQ(app->status().text(), "signet non ajout\u00e9 : 1000 signets au plus");
}

TEST_F(Executor, CtrlDOnAPlaceMarkedAlreadyAddsNoSecondMark) {
    auto app = with("small.pdb");
    ASSERT_NE(app->opening().document().open(), nullptr);
    frame(*app);
    // A mark elsewhere in the same document must not stop the first Ctrl+D. That press adds the
    // second mark, and only the repeated one finds its own place taken.
    app->places().add_bookmark(500, "ailleurs");
    const auto ctrl_d = [&] {
        frame(*app, {key(SDL_SCANCODE_D, platform::MOD_CTRL, SDLK_d)});
        frame(*app, {key(SDL_SCANCODE_D, platform::MOD_CTRL, SDLK_d, false)});
    };
    ctrl_d();
    ASSERT_EQ(app->places().current_bookmarks().size(), 2u);
    ctrl_d();
    EXPECT_EQ(app->places().current_bookmarks().size(), 2u);
    EXPECT_EQ(app->status().text(), "signet d\u00e9j\u00e0 pr\u00e9sent ici : " + std::string(48, 'a') + "\u2026");
}

TEST_F(Executor, CtrlASelectsAllInTheSearchAndGoToFields) {
    auto app = with("small.pdb");
    ASSERT_NE(app->opening().document().open(), nullptr);
    const auto select_all_and_type = [&](const std::string& typed) {
        // SDL's modifier state belongs to the whole process and is set to agree with the event's
        // own modifiers. It is cleared before the text is typed, so that Ctrl is not held for the
        // text or for later tests.
        SDL_SetModState(KMOD_LCTRL);
        frame(*app, {key(SDL_SCANCODE_A, platform::MOD_CTRL, SDLK_a)});
        frame(*app, {key(SDL_SCANCODE_A, platform::MOD_CTRL, SDLK_a, false)});
        SDL_SetModState(KMOD_NONE);
        frame(*app, {testsupport::typed_text(typed)});
        frame(*app);
    };

    app->run_command(frame_, Command::Find);
    // The command only asks for the focus, so some frames have to pass before the field takes
    // typed text.
    for (int i = 0; i < 3; ++i) frame(*app);
    frame(*app, {testsupport::typed_text("abc")});
    frame(*app);
    ASSERT_EQ(app->search().box().text, "abc");
    select_all_and_type("x");
    // The typed letter replaces the text only if all of it was selected. Otherwise something of
    // "abc" would be left beside it.
    EXPECT_EQ(app->search().box().text, "x");
    // Takes the keyboard out of the search field before the next command opens the other one.
    frame(*app, {key(SDL_SCANCODE_ESCAPE, 0, SDLK_ESCAPE)});
    frame(*app, {key(SDL_SCANCODE_ESCAPE, 0, SDLK_ESCAPE, false)});

    app->run_command(frame_, Command::GoTo);
    for (int i = 0; i < 3; ++i) frame(*app);
    frame(*app, {testsupport::typed_text("12")});
    frame(*app);
    ASSERT_TRUE(app->navigation().go_to_page());
    ASSERT_EQ(app->navigation().go_to_page()->entry, "12");
    select_all_and_type("3");
    ASSERT_TRUE(app->navigation().go_to_page());
    EXPECT_EQ(app->navigation().go_to_page()->entry, "3");
}

TEST_F(Executor, FramesTakeShortcutsZoomGesturesAndScrollKeys) {
    auto app = with("long.pdb");
    ASSERT_NE(app->opening().document().open(), nullptr);
    frame(*app);
    // The text size starts at step 2, and a larger text has a lower step, so one press gives 1.
    frame(*app, {key(SDL_SCANCODE_EQUALS, platform::MOD_CTRL, SDLK_EQUALS)});
    EXPECT_EQ(app->reading().text_scale().step, 1);
    frame(*app, {key(SDL_SCANCODE_T, platform::MOD_CTRL | platform::MOD_SHIFT, SDLK_t)});
    EXPECT_TRUE(app->reading().dark());

    // A pinch of 1.05 a frame steps the text size in the third frame.
    platform::InputEvent zoom;
    zoom.kind = platform::InputEvent::Kind::Zoom;
    zoom.zoom = 1.05f;
    // Two events make a factor of 1.1025 and leave the step alone. The third brings it to about
    // 1.158 and moves the step from 1 to 0, so the gesture has to be added up across frames.
    frame(*app, {zoom});
    frame(*app, {zoom});
    EXPECT_EQ(app->reading().text_scale().step, 1);
    frame(*app, {zoom});
    EXPECT_EQ(app->reading().text_scale().step, 0);

    // Arrow presses in one frame add up; up from the top stops at 0.
    const auto offset_after = [&](std::vector<platform::InputEvent> keys) {
        frame(*app, std::move(keys));
        for (int i = 0; i < 3; ++i) frame(*app);
        return page(*app).view.scroll_offset;
    };
    EXPECT_EQ(offset_after({}), 0.0f);
    EXPECT_EQ(offset_after({key(SDL_SCANCODE_UP, 0, SDLK_UP)}), 0.0f);
    const float one = offset_after({key(SDL_SCANCODE_DOWN, 0, SDLK_DOWN)});
    EXPECT_GT(one, 10.0f);
    // One press has already moved the view by one, and three more in a single frame bring it to
    // four times that distance. The two upward presses below then leave it at twice.
    EXPECT_FLOAT_EQ(offset_after(std::vector<platform::InputEvent>(3, key(SDL_SCANCODE_DOWN, 0, SDLK_DOWN))), 4 * one);
    EXPECT_FLOAT_EQ(offset_after({key(SDL_SCANCODE_UP, 0, SDLK_UP), key(SDL_SCANCODE_UP, 0, SDLK_UP)}), 2 * one);
}

}  // namespace
