// The reader window without a window, for the benchmarks of its frame steps:
// a GUI context with the interface font the window builds, the frame
// services the update asks for, and the application made from a command
// line as the program makes it. A frame is what the UI thread does for one
// frame before the renderer: ImGui's new frame, the update, ImGui's render.
#pragma once

#include <imgui.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/app.hpp"
#include "platform/ui_fonts.hpp"
#include "reader/app.hpp"
#include "reader/launch.hpp"
#include "tests/support/null_texture.hpp"

namespace folivex::bench {

// Textures that keep no pixels: the glyph atlas and the images keep their
// places in them, so glyphs are rasterised once, as with a renderer.
class NullTextureSource final : public platform::TextureSource {
public:
    int max_texture_side() const override { return 8192; }

private:
    std::shared_ptr<platform::Texture> make_texture(int w, int h, std::span<const std::uint8_t>,
                                                    platform::Sampling) override {
        return std::make_shared<testsupport::NullTexture>(w, h);
    }
};

inline NullTextureSource& null_textures() {
    static NullTextureSource source;
    return source;
}

class HeadlessFrame final : public platform::Frame {
public:
    std::vector<platform::InputEvent>& events() override { return events_; }
    void consume(platform::InputEvent& e) override { e.consumed = true; }
    int take_key_presses(int, std::uint16_t) override { return 0; }
    float pixels_per_point() const override { return 1; }
    float native_pixels_per_point() const override { return 1; }
    void set_pixels_per_point(float) override {}
    platform::Renderer renderer() const override { return platform::Renderer::OpenGl; }
    std::string renderer_name() const override { return "headless"; }
    platform::TextureSource* textures() override { return &null_textures(); }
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
    void request_repaint_after(double) override {}
    double time() const override {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }
    std::uint64_t frame_number() const override { return number_; }
    void rebuild_fonts() override {}

    std::vector<platform::InputEvent> events_;
    std::uint64_t number_ = 0;

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// One GUI context for the process, 1280 × 800 points, with the window's font.
inline void headless_gui() {
    static const bool made = [] {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = {1280, 800};
        io.IniFilename = nullptr;
        io.DeltaTime = 1.0f / 60;
        // As the window's renderers: a draw list may pass 65,536 vertices.
        io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
        platform::ui_fonts::build_atlas(1.0f);
        return true;
    }();
    (void)made;
}

// The application of `folivex-reader args…`; null when the line is refused.
inline std::unique_ptr<reader::ReaderApp> make_app(const std::vector<std::string>& args) {
    headless_gui();
    auto parsed = reader::launch::parse_args(args);
    const auto* options = std::get_if<reader::launch::LaunchOptions>(&parsed);
    if (options == nullptr) return nullptr;
    const platform::CreationContext context{platform::Renderer::OpenGl, "headless", &null_textures()};
    return std::make_unique<reader::ReaderApp>(
        context, reader::make_launch_state(*options, std::make_shared<reader::launch::OutcomeSlot>(),
                                           std::make_shared<reader::launch::StartFailureSlot>()));
}

// One frame of the UI thread; `before` runs inside it ahead of the update,
// as a command chosen in that frame would. Returns the frame's duration.
template <typename Before = void (*)()>
std::chrono::steady_clock::duration run_frame(
    reader::ReaderApp& app, HeadlessFrame& frame, Before before = [] {}) {
    const auto start = std::chrono::steady_clock::now();
    ImGui::NewFrame();
    before();
    app.update(frame);
    ImGui::Render();
    ++frame.number_;
    return std::chrono::steady_clock::now() - start;
}

}  // namespace folivex::bench
