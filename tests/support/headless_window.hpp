// The reader window without a screen, for the tests and the benchmarks that
// drive the application frame by frame: a toolkit context of the window's
// size, the frame services the update asks for (recording what it asks of
// the window), the application made from a command line as the program
// makes it, and one frame of the UI thread as the window's loop runs it, up
// to the renderer.
// Header only: it is built into the reader's tests and benchmarks, which
// link the reader; the test support library itself does not.
#pragma once

#include <imgui.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/app_framework.hpp"
#include "platform/input.hpp"
#include "reader/app.hpp"
#include "reader/launch.hpp"
#include "tests/support/gui_context.hpp"
#include "tests/support/input_events.hpp"
#include "tests/support/null_texture.hpp"

namespace folivex::testsupport {

// Textures that keep no pixels: the glyph atlas and the images keep their
// places in them, so glyphs are rasterised once, as with a renderer.
class NullTextureSource final : public platform::TextureSource {
public:
    int max_texture_side() const override { return 8192; }

private:
    std::shared_ptr<platform::Texture> make_texture(int w, int h, std::span<const std::uint8_t>,
                                                    platform::Sampling) override {
        return std::make_shared<NullTexture>(w, h);
    }
};

inline NullTextureSource& null_textures() {
    static NullTextureSource source;
    return source;
}

// The frame services without a window. Input reaches the widgets through
// the platform's feeder, so a consumed key stays hidden from them as in the
// real loop; the requests the update makes of the window are recorded.
class HeadlessFrame final : public platform::Frame {
public:
    std::vector<platform::InputEvent>& events() override { return input; }
    void consume(platform::InputEvent& e) override {
        if (in_frame) feeder.withdraw(e, input);
        e.consumed = true;
    }
    int take_key_presses(int scancode, std::uint16_t modifiers) override {
        int n = 0;
        for (auto& e : input)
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
    std::string renderer_name() const override { return "headless"; }
    platform::TextureSource* textures() override { return &null_textures(); }
    void set_title(const std::string& t) override { title = t; }
    void set_fullscreen(bool on) override { requests.push_back(on ? "full screen" : "windowed"); }
    bool fullscreen() const override { return false; }
    void set_maximized(bool on) override { requests.push_back(on ? "maximized" : "not maximized"); }
    bool maximized() const override { return is_maximized; }
    std::array<float, 2> inner_size() const override { return {WINDOW_WIDTH, WINDOW_HEIGHT}; }
    void set_inner_size(float, float) override {}
    void set_min_inner_size(float, float) override {}
    void close() override {}
    void request_screenshot() override {}
    std::optional<platform::Screenshot> take_screenshot() override { return std::nullopt; }
    void request_repaint_after(double seconds) override { repaints.push_back(seconds); }
    double time() const override { return 0; }
    std::uint64_t frame_number() const override { return number; }
    void rebuild_fonts() override {}

    // This frame's input, and the feeder that hands it to the widgets.
    std::vector<platform::InputEvent> input;
    platform::input::ImGuiFeeder feeder;
    bool in_frame = false;
    std::uint64_t number = 0;
    bool is_maximized = false;
    // What the update asked of the window: its last title, the full-screen
    // and maximize requests in order, and the repaints of the last frame in
    // seconds from now.
    std::optional<std::string> title;
    std::vector<std::string> requests;
    std::vector<double> repaints;
};

// The application of `folivex-reader args…` in a window of null textures;
// null when the line is refused.
inline std::unique_ptr<reader::ReaderApp> make_app(const std::vector<std::string>& args) {
    auto parsed = reader::launch::parse_args(args);
    const auto* options = std::get_if<reader::launch::LaunchOptions>(&parsed);
    if (options == nullptr) return nullptr;
    const platform::CreationContext context{platform::Renderer::OpenGl, "headless", &null_textures()};
    return std::make_unique<reader::ReaderApp>(
        context, reader::make_launch_state(*options, std::make_shared<reader::launch::OutcomeSlot>(),
                                           std::make_shared<reader::launch::StartFailureSlot>()));
}

// One frame of the UI thread: `events` fed to the toolkit, its new frame,
// `before` (a command chosen in that frame), the update, `after` (a look at
// the frame's windows while they stand), the toolkit's render. Returns the
// frame's duration from the new frame on.
template <typename Before = void (*)(), typename After = void (*)()>
std::chrono::steady_clock::duration run_frame(
    reader::ReaderApp& app, HeadlessFrame& frame, std::vector<platform::InputEvent> events = {}, Before before = [] {},
    After after = [] {}) {
    frame.input = std::move(events);
    frame.repaints.clear();
    frame.feeder.feed(frame.input);
    const auto start = std::chrono::steady_clock::now();
    ImGui::NewFrame();
    frame.in_frame = true;
    before();
    app.update(frame);
    after();
    frame.in_frame = false;
    ImGui::Render();
    ++frame.number;
    return std::chrono::steady_clock::now() - start;
}

// A window of the process's context (see process_gui) with the application
// of `args`, its page laid out by a few frames, as the benchmarks keep them;
// `app` is null when the line was refused or opened no document.
struct OpenWindow {
    std::unique_ptr<reader::ReaderApp> app;
    HeadlessFrame frame;

    explicit OpenWindow(const std::vector<std::string>& args) {
        process_gui();
        app = make_app(args);
        if (!app || app->opening().document().open() == nullptr) {
            app.reset();
            return;
        }
        for (int i = 0; i < 5; ++i) run_frame(*app, frame);
    }
};

}  // namespace folivex::testsupport
