// The reading keys of the page view: Space and Shift+Space a screen down and
// up, Home and End the top and the bottom of the page, the page keys, the
// arrows and the wheel reading on into the next page or back into the end of
// the previous one, Ctrl+Home and Ctrl+End, the arrows sideways turning
// pages; and a document opened after another starting at its top.
#include <SDL_scancode.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/reader/headless.hpp"
#include "tests/support/files.hpp"
#include "tests/support/palmdb.hpp"

namespace {

namespace fs = std::filesystem;
using folivex::platform::MOD_CTRL;
using folivex::platform::MOD_SHIFT;

class ReadingKeys : public folivex::test::Headless {
protected:
    void SetUp() override {
        Headless::SetUp();
        folivex::testsupport::PalmDocFile f;
        f.name = "Livre";
        while (f.text.size() < 200000) f.text += "Une ligne de texte pour remplir les pages du livre.\n";
        book_ = home_ / "livre.pdb";
        folivex::testsupport::write_file(book_, f.build());
    }
    folivex::reader::view::LaidOutPage& page(folivex::reader::ReaderApp& app) {
        const auto* open = std::get_if<folivex::reader::opening::DocumentState::Open>(&app.opening().document().value);
        auto* laid = folivex::reader::view::laid_out(*open->pages.find(open->document->current_page));
        EXPECT_NE(laid, nullptr);
        return *laid;
    }
    std::uint32_t current_page(folivex::reader::ReaderApp& app) {
        return app.opening().document().open()->current_page;
    }
    void frames(folivex::reader::ReaderApp& app, int n = 6) {
        for (int i = 0; i < n; ++i) frame(app);
    }
    fs::path book_;
};

TEST_F(ReadingKeys, SpaceHomeEndAndThePageKeysAcrossPages) {
    auto app = make({"--page", "1", book_.string()});
    ASSERT_NE(app->opening().document().open(), nullptr);
    ASSERT_GT(app->opening().document().open()->page_count, 2u);
    frames(*app);
    ASSERT_GT(page(*app).view.max_offset, 2 * page(*app).view.viewport_height)
        << "the page must be several screens tall";
    const float screen = 0.9f * page(*app).view.viewport_height;

    struct Step {
        const char* what;
        int scancode;
        std::uint16_t modifiers;
        // The page shown afterwards; -1 for the last one.
        int page;
        // Where the view stands afterwards: -1 at the bottom, else this
        // many screens from the top.
        float screens;
    };
    const Step steps[] = {
        {"Space reads a screen on", SDL_SCANCODE_SPACE, 0, 1, 1},
        {"a second Space another one", SDL_SCANCODE_SPACE, 0, 1, 2},
        {"Shift+Space reads a screen back", SDL_SCANCODE_SPACE, MOD_SHIFT, 1, 1},
        {"Home goes to the top of the page", SDL_SCANCODE_HOME, 0, 1, 0},
        {"End goes to its bottom", SDL_SCANCODE_END, 0, 1, -1},
        {"PageDown at the bottom shows the top of the next page", SDL_SCANCODE_PAGEDOWN, 0, 2, 0},
        {"PageUp at the top shows the end of the previous page", SDL_SCANCODE_PAGEUP, 0, 1, -1},
        {"Space at the bottom reads on into the next page", SDL_SCANCODE_SPACE, 0, 2, 0},
        {"Shift+Space at the top reads back into the previous one", SDL_SCANCODE_SPACE, MOD_SHIFT, 1, -1},
        {"the down arrow at the bottom reads on into the next page", SDL_SCANCODE_DOWN, 0, 2, 0},
        {"the up arrow at the top reads back into the end of the previous one", SDL_SCANCODE_UP, 0, 1, -1},
        {"Ctrl+End goes to the end of the last page", SDL_SCANCODE_END, MOD_CTRL, -1, -1},
        {"Ctrl+Home to the top of the first one", SDL_SCANCODE_HOME, MOD_CTRL, 0, 0},
        {"the right arrow turns to the next page", SDL_SCANCODE_RIGHT, 0, 1, 0},
        {"the left arrow back to the top of the previous one", SDL_SCANCODE_LEFT, 0, 0, 0},
    };
    const auto last = static_cast<int>(app->opening().document().open()->page_count) - 1;
    for (const Step& s : steps) {
        press(*app, s.scancode, s.modifiers);
        frames(*app);
        EXPECT_EQ(current_page(*app), static_cast<std::uint32_t>(s.page < 0 ? last : s.page)) << s.what;
        const auto& v = page(*app).view;
        const float expected = s.screens < 0 ? v.max_offset : s.screens * screen;
        // The toolkit scrolls by whole pixels.
        EXPECT_NEAR(v.scroll_offset, expected, 3.0f) << s.what;
    }
}

TEST_F(ReadingKeys, TheWheelReadsOnPastTheEndAndBackPastTheTop) {
    auto app = make({"--page", "1", book_.string()});
    ASSERT_NE(app->opening().document().open(), nullptr);
    frames(*app);
    const auto wheel = [](float dy) {
        folivex::platform::InputEvent e;
        e.kind = folivex::platform::InputEvent::Kind::Wheel;
        e.dy = dy;
        return e;
    };
    // The pointer over the middle of the page.
    const float x = folivex::testsupport::WINDOW_WIDTH * 0.7f, y = folivex::testsupport::WINDOW_HEIGHT * 0.5f;
    frame(*app, {folivex::testsupport::pointer_move(x, y)});
    frames(*app);
    const float start = page(*app).view.scroll_offset;
    frame(*app, {wheel(-1)});
    frames(*app);
    EXPECT_EQ(current_page(*app), 1u) << "a wheel turn inside the page scrolls it";
    EXPECT_GT(page(*app).view.scroll_offset, start);

    press(*app, SDL_SCANCODE_END);
    frames(*app);
    frame(*app, {wheel(-1)});
    frames(*app);
    EXPECT_EQ(current_page(*app), 2u) << "a wheel turn at the end reads on";
    EXPECT_NEAR(page(*app).view.scroll_offset, 0.0f, 1.0f);

    frame(*app, {wheel(1)});
    frames(*app);
    EXPECT_EQ(current_page(*app), 1u) << "a wheel turn back at the top reads back";
    EXPECT_NEAR(page(*app).view.scroll_offset, page(*app).view.max_offset, 3.0f);
}

TEST_F(ReadingKeys, ADocumentOpenedAfterAnotherStartsAtItsTop) {
    // A shorter document with no saved position, opened while the first
    // one's page 0 is shown at its end.
    folivex::testsupport::PalmDocFile f;
    f.name = "Court";
    while (f.text.size() < 3000) f.text += "Une ligne plus courte, sur une page de quelques \u00e9crans.\n";
    const fs::path other = home_ / "court.pdb";
    folivex::testsupport::write_file(other, f.build());

    auto app = make({"--page", "0", book_.string()});
    ASSERT_NE(app->opening().document().open(), nullptr);
    frames(*app);
    press(*app, SDL_SCANCODE_END);
    frames(*app);
    ASSERT_GT(page(*app).view.scroll_offset, 1000.0f) << "the first document must be shown at its end";

    app->navigation().open_file(other, true);
    for (int i = 0; i < 400 && app->opening().job(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        frame(*app);
    }
    ASSERT_NE(app->opening().document().open(), nullptr);
    ASSERT_EQ(app->opening().document().open()->path.filename(), "court.pdb");
    frames(*app);
    EXPECT_EQ(current_page(*app), 0u);
    ASSERT_GT(page(*app).view.max_offset, 0.0f) << "the second document must scroll";
    EXPECT_EQ(page(*app).view.scroll_offset, 0.0f);
}

}  // namespace
