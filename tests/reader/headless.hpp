// A reader window's frames without a window: the frame services the update
// uses, a toolkit context fed through the platform's input feeder (so mouse
// clicks, keys and typed text reach the widgets as in the real loop), and
// the application made from a command line.
#pragma once

#include <SDL_mouse.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/input.hpp"
#include "reader/app.hpp"
#include "tests/reader/binary.hpp"

namespace folivex::test {

class HeadlessFrame final : public platform::Frame {
public:
    explicit HeadlessFrame(platform::input::ImGuiFeeder& feeder) : feeder_(feeder) {}
    std::vector<platform::InputEvent>& events() override { return events_; }
    void consume(platform::InputEvent& e) override {
        if (in_frame) feeder_.withdraw(e, events_);
        e.consumed = true;
    }
    int take_key_presses(int scancode, std::uint16_t modifiers) override {
        int n = 0;
        for (auto& e : events_)
            if (platform::is_key_press(e, scancode, modifiers)) {
                consume(e);
                ++n;
            }
        return n;
    }
    float pixels_per_point() const override { return 1; }
    float native_pixels_per_point() const override { return 1; }
    void set_pixels_per_point(float) override {}
    platform::Renderer renderer() const override { return platform::Renderer::OpenGl; }
    std::string renderer_name() const override { return "test"; }
    void set_title(const std::string&) override {}
    void set_fullscreen(bool) override {}
    bool fullscreen() const override { return false; }
    void set_maximized(bool) override {}
    bool maximized() const override { return false; }
    std::array<float, 2> inner_size() const override { return {1280, 800}; }
    void set_inner_size(float, float) override {}
    void set_min_inner_size(float, float) override {}
    void close() override {}
    void request_screenshot() override {}
    std::optional<platform::Screenshot> take_screenshot() override { return std::nullopt; }
    void request_repaint_after(double seconds) override { repaints.push_back(seconds); }
    double time() const override { return 0; }
    std::uint64_t frame_number() const override { return number; }
    void rebuild_fonts() override {}

    std::vector<platform::InputEvent> events_;
    std::uint64_t number = 0;
    bool in_frame = false;
    // The repaints the last frame asked for, in seconds from now.
    std::vector<double> repaints;

private:
    platform::input::ImGuiFeeder& feeder_;
};

class Headless : public TempHome {
protected:
    void SetUp() override {
        TempHome::SetUp();
        ctx_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = {1280, 800};
        io.IniFilename = nullptr;
        unsigned char* pixels;
        int w, h;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        feeder_.install_key_map();
    }
    void TearDown() override {
        ImGui::DestroyContext(ctx_);
        TempHome::TearDown();
    }
    std::unique_ptr<reader::ReaderApp> make(std::vector<std::string> args) {
        auto parsed = reader::launch::parse_args(args);
        EXPECT_TRUE(std::holds_alternative<reader::launch::LaunchOptions>(parsed));
        const platform::CreationContext context{platform::Renderer::OpenGl, "test"};
        return std::make_unique<reader::ReaderApp>(
            context, reader::make_launch_state(std::get<reader::launch::LaunchOptions>(parsed),
                                               std::make_shared<reader::launch::OutcomeSlot>(),
                                               std::make_shared<reader::launch::StartFailureSlot>()));
    }
    void frame(reader::ReaderApp& app, std::vector<platform::InputEvent> events = {}) {
        frame_.events_ = std::move(events);
        frame_.repaints.clear();
        feeder_.feed(frame_.events_);
        ImGui::NewFrame();
        frame_.in_frame = true;
        app.update(frame_);
        frame_.in_frame = false;
        ImGui::EndFrame();
        ++frame_.number;
    }

    static platform::InputEvent key(int scancode, std::uint16_t modifiers = 0, std::int32_t keycode = 0,
                                    bool pressed = true) {
        platform::InputEvent e;
        e.kind = platform::InputEvent::Kind::Key;
        e.scancode = scancode;
        e.key = keycode;
        e.modifiers = modifiers;
        e.pressed = pressed;
        return e;
    }
    static platform::InputEvent text(std::string typed) {
        platform::InputEvent e;
        e.kind = platform::InputEvent::Kind::Text;
        e.text = std::move(typed);
        return e;
    }
    static platform::InputEvent move_to(float x, float y) {
        platform::InputEvent e;
        e.kind = platform::InputEvent::Kind::PointerMove;
        e.dx = x;
        e.dy = y;
        return e;
    }
    static platform::InputEvent button(int which, bool pressed, float x, float y) {
        platform::InputEvent e;
        e.kind = platform::InputEvent::Kind::PointerButton;
        e.scancode = which;
        e.pressed = pressed;
        e.dx = x;
        e.dy = y;
        return e;
    }
    // A click: the pointer moves there in one frame, presses in the next and
    // releases in the one after.
    void click(reader::ReaderApp& app, float x, float y, int which = SDL_BUTTON_LEFT) {
        frame(app, {move_to(x, y)});
        frame(app, {button(which, true, x, y)});
        frame(app, {button(which, false, x, y)});
    }
    // A key pressed in one frame and released in the next.
    void press(reader::ReaderApp& app, int scancode, std::uint16_t modifiers = 0, std::int32_t keycode = 0) {
        frame(app, {key(scancode, modifiers, keycode)});
        frame(app, {key(scancode, modifiers, keycode, false)});
    }

    // Frames on `clock` until no settings save is due any more: the page
    // may take a few frames to settle, and each move of the reading
    // position schedules a save.
    void settle(reader::ReaderApp& app, std::chrono::steady_clock::time_point& clock) {
        int quiet = 0;
        for (int i = 0; i < 100 && quiet < 3; ++i) {
            clock += std::chrono::seconds(2);
            frame(app);
            quiet = app.save_deadline() ? 0 : quiet + 1;
        }
        if (quiet < 3) ADD_FAILURE() << "a settings save stays due";
    }

    ImGuiContext* ctx_ = nullptr;
    platform::input::ImGuiFeeder feeder_;
    HeadlessFrame frame_{feeder_};
};

}  // namespace folivex::test
