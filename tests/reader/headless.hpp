// The reader window's frames without a window, for the tests: a private
// home folder, a toolkit context made for each test, the frame services,
// and the steps a user takes (a click, a key pressed and released), on the
// headless window of the test support.
#pragma once

#include <SDL_mouse.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "reader/app.hpp"
#include "tests/reader/binary.hpp"
#include "tests/support/headless_window.hpp"

namespace folivex::test {

class Headless : public TempHome {
protected:
    void SetUp() override {
        TempHome::SetUp();
        // What a window keeps at exit lands in the test's folder, and no
        // settings kept by a real window are offered to the test's.
        if (const char* old = std::getenv("XDG_STATE_HOME")) old_state_ = old;
        ::setenv("XDG_STATE_HOME", (home_ / "state").c_str(), 1);
        gui_.emplace();
    }
    void TearDown() override {
        gui_.reset();
        old_state_ ? ::setenv("XDG_STATE_HOME", old_state_->c_str(), 1) : ::unsetenv("XDG_STATE_HOME");
        TempHome::TearDown();
    }
    std::unique_ptr<reader::ReaderApp> make(const std::vector<std::string>& args) {
        auto app = testsupport::make_app(args);
        if (!app) ADD_FAILURE() << "the command line was refused";
        return app;
    }
    // The application on the test's clock `now_`, which starts where the
    // opening's deadline was set and moves only when the test moves it.
    std::unique_ptr<reader::ReaderApp> make_on_clock(const std::vector<std::string>& args) {
        auto app = make(args);
        now_ = std::chrono::steady_clock::now();
        if (app) app->settings_keeper().set_clock([this] { return now_; });
        return app;
    }
    void frame(reader::ReaderApp& app, std::vector<platform::InputEvent> events = {}) {
        testsupport::run_frame(app, frame_, std::move(events));
    }

    // A click: the pointer moves there in one frame, presses in the next and
    // releases in the one after.
    void click(reader::ReaderApp& app, float x, float y, int which = SDL_BUTTON_LEFT) {
        frame(app, {testsupport::pointer_move(x, y)});
        frame(app, {testsupport::pointer_button(which, true, x, y)});
        frame(app, {testsupport::pointer_button(which, false, x, y)});
    }
    // A key pressed in one frame and released in the next.
    void press(reader::ReaderApp& app, int scancode, std::uint16_t modifiers = 0, std::int32_t keycode = 0) {
        frame(app, {testsupport::key(scancode, modifiers, keycode)});
        frame(app, {testsupport::key(scancode, modifiers, keycode, false)});
    }

    // Frames on `clock` until no settings save is due any more: the page
    // may take a few frames to settle, and each move of the reading
    // position schedules a save.
    void settle(reader::ReaderApp& app, std::chrono::steady_clock::time_point& clock) {
        int quiet = 0;
        for (int i = 0; i < 100 && quiet < 3; ++i) {
            clock += std::chrono::seconds(2);
            frame(app);
            quiet = app.settings_keeper().save_deadline() ? 0 : quiet + 1;
        }
        if (quiet < 3) ADD_FAILURE() << "a settings save stays due";
    }

    std::optional<std::string> old_state_;
    std::optional<testsupport::GuiContext> gui_;
    testsupport::HeadlessFrame frame_;
    std::chrono::steady_clock::time_point now_;
};

}  // namespace folivex::test
