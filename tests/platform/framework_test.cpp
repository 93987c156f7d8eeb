// Runs the framework in a real window (under Xvfb when DISPLAY is set; the
// tests skip otherwise): screenshots with each renderer showing interface
// text and one of our own textures, input withdrawn from the widgets, and
// the wake-up from another thread.
#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdlib>
#include <thread>

#include "platform/app_framework.hpp"
#include "platform/png.hpp"
#include "platform/texture.hpp"

namespace folivex::platform {
namespace {

bool have_display() { return std::getenv("DISPLAY") && *std::getenv("DISPLAY"); }

// Four quadrants: red, green, blue, white (top-left, top-right, bottom-left,
// bottom-right), 64 × 64 pixels.
std::vector<std::uint8_t> quadrants() {
    std::vector<std::uint8_t> px(64 * 64 * 4);
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            std::uint8_t* p = &px[static_cast<std::size_t>(y * 64 + x) * 4];
            int q = (y >= 32) * 2 + (x >= 32);
            p[0] = q == 0 || q == 3 ? 255 : 0;
            p[1] = q == 1 || q == 3 ? 255 : 0;
            p[2] = q == 2 || q == 3 ? 255 : 0;
            p[3] = 255;
        }
    }
    return px;
}

// Draws a panel of interface text, the quadrant texture at (20, 140) shown
// 64 points wide and the patched texture at (100, 140) 16 points wide, at
// the given pixels per point; captures the fourth frame and closes.
class DemoApp : public App {
public:
    DemoApp(Screenshot* out, float ppp) : out_(out), ppp_(ppp) {}
    void update(Frame& frame) override {
        if (frame.frame_number() == 0) frame.set_pixels_per_point(ppp_);
        // A texture dropped while earlier frames may still draw it.
        TextureSource& textures = *frame.textures();
        if (frame.frame_number() == 1) texture_ = textures.create_texture(64, 64, quadrants(), Sampling::Nearest);
        if (!texture_) {
            texture_ = textures.create_texture(64, 64, quadrants(), Sampling::Nearest);
            // A cleared texture with a magenta square written into its middle.
            patched_ = textures.create_texture(16, 16, {}, Sampling::Linear);
            std::vector<std::uint8_t> magenta(8 * 8 * 4);
            for (std::size_t i = 0; i < magenta.size(); i += 4) {
                magenta[i] = 255, magenta[i + 1] = 0, magenta[i + 2] = 255, magenta[i + 3] = 255;
            }
            if (patched_) patched_->update(4, 4, 8, 8, magenta.data(), 8 * 4);
        } else if (patched_) {
            // Rewriting texels that earlier frames drew.
            const std::uint8_t magenta[4] = {255, 0, 255, 255};
            patched_->update(6, 6, 1, 1, magenta, 4);
        }
        ImGui::SetNextWindowPos(ImVec2(10, 10));
        ImGui::SetNextWindowSize(ImVec2(440, 120));
        ImGui::Begin("Fenêtre d’essai", nullptr, ImGuiWindowFlags_NoCollapse);
        ImGui::TextUnformatted("Ouvrir un document… « Récents » → Page suivante ←");
        ImGui::TextUnformatted("Œuvres complètes, 12 € — ÀÉÈÊËÎÏÔÙÛÜŸÇ àéèêëîïôùûüÿç œ æ");
        ImGui::TextUnformatted(frame.renderer_name().c_str());
        ImGui::Button("Aller");
        ImGui::SameLine();
        static bool check = true;
        ImGui::Checkbox("Thème sombre", &check);
        ImGui::End();
        ImDrawList* dl = ImGui::GetForegroundDrawList();
        if (texture_) dl->AddImage(texture_->id(), ImVec2(20, 140), ImVec2(84, 204));
        if (patched_) dl->AddImage(patched_->id(), ImVec2(100, 140), ImVec2(116, 156));
        if (frame.frame_number() == 3) frame.request_screenshot();
        frame.request_repaint();  // frames are drawn only when asked for
        if (auto shot = frame.take_screenshot()) {
            *out_ = std::move(*shot);
            frame.close();
        }
    }
    std::array<float, 4> clear_color() const override { return {0.0f, 0.25f, 0.5f, 1.0f}; }

private:
    Screenshot* out_;
    float ppp_;
    std::shared_ptr<Texture> texture_, patched_;
};

std::array<int, 3> pixel(const Screenshot& s, int x, int y) {
    const std::uint8_t* p = &s.rgba[static_cast<std::size_t>(y * s.width + x) * 4];
    return {p[0], p[1], p[2]};
}

void near(std::array<int, 3> got, std::array<int, 3> want) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 2) << "channel " << i;
}

// Samples at positions in points.
void screenshot_with(Renderer renderer, float ppp, const char* file) {
    if (!have_display()) GTEST_SKIP() << "no DISPLAY";
    WindowOptions options;
    options.title = "Folivex test";
    options.width = 640;
    options.height = 480;
    options.resizable = false;
    options.renderer = renderer;
    options.one_point_per_pixel = true;
    options.strip_pointer_input = true;
    Screenshot shot;
    auto err = run(options, [&](const CreationContext& ctx) {
        EXPECT_EQ(ctx.renderer, renderer);
        return std::make_unique<DemoApp>(&shot, ppp);
    });
    ASSERT_FALSE(err.has_value()) << err->message;
    ASSERT_EQ(shot.width, 640);
    ASSERT_EQ(shot.height, 480);
    ASSERT_EQ(shot.rgba.size(), 640u * 480u * 4u);
    ASSERT_TRUE(png::write_rgba(std::string(FOLIVEX_BINARY_DIR) + "/" + file, shot.width, shot.height, shot.rgba));
    auto at = [&](float x, float y) { return pixel(shot, static_cast<int>(x * ppp), static_cast<int>(y * ppp)); };
    near(at(310, 230), {0, 64, 128});  // the clear colour, not swapped
    near(at(25, 145), {255, 0, 0});
    near(at(79, 145), {0, 255, 0});
    near(at(25, 199), {0, 0, 255});
    near(at(79, 199), {255, 255, 255});
    near(at(108, 148), {255, 0, 255});
    near(at(100.5f, 140.5f), {0, 64, 128});  // cleared texels are transparent
    EXPECT_EQ(shot.rgba[3], 255);
}

TEST(Framework, ScreenshotWithOpenGl) {
    screenshot_with(Renderer::OpenGl, 1.0f, "platform-smoke-opengl.png");
    screenshot_with(Renderer::OpenGl, 2.0f, "platform-smoke-opengl-2x.png");
}

TEST(Framework, ScreenshotWithVulkan) {
    screenshot_with(Renderer::Gpu, 1.0f, "platform-smoke-vulkan.png");
    screenshot_with(Renderer::Gpu, 2.0f, "platform-smoke-vulkan-2x.png");
}

}  // namespace
}  // namespace folivex::platform

namespace folivex::platform {
namespace {

WindowOptions small_window(Renderer renderer) {
    WindowOptions o;
    o.title = "Folivex test";
    o.width = 320;
    o.height = 240;
    o.min_width = o.min_height = 1;
    o.renderer = renderer;
    return o;
}

// Resizes the window as a screenshot run does, then captures it.
class ResizeApp : public App {
public:
    explicit ResizeApp(Screenshot* out) : out_(out) {}
    void update(Frame& frame) override {
        frame.request_repaint();
        if (frame.frame_number() == 0) frame.set_inner_size(400, 300);
        auto size = frame.inner_size();
        if (!requested_ && size[0] == 400 && size[1] == 300) {
            requested_ = true;
            frame.request_screenshot();
        }
        if (auto shot = frame.take_screenshot()) {
            *out_ = std::move(*shot);
            frame.close();
        }
        if (frame.frame_number() > 200) frame.close();
    }

private:
    Screenshot* out_;
    bool requested_ = false;
};

TEST(Framework, ScreenshotFollowsTheInnerSize) {
    if (!have_display()) GTEST_SKIP() << "no DISPLAY";
    for (Renderer renderer : {Renderer::Gpu, Renderer::OpenGl}) {
        Screenshot shot;
        auto err =
            run(small_window(renderer), [&](const CreationContext&) { return std::make_unique<ResizeApp>(&shot); });
        ASSERT_FALSE(err.has_value()) << err->message;
        EXPECT_EQ(shot.width, 400);
        EXPECT_EQ(shot.height, 300);
        EXPECT_EQ(shot.rgba.size(), 400u * 300u * 4u);
    }
}

// Restores an environment variable when the test ends.
class SavedEnv {
public:
    explicit SavedEnv(const char* name) : name_(name) {
        if (const char* v = std::getenv(name)) value_ = v;
    }
    ~SavedEnv() {
        if (value_) {
            setenv(name_, value_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> value_;
};

TEST(Framework, NoDisplayIsAnErrorForEitherRenderer) {
    SavedEnv display("DISPLAY"), wayland("WAYLAND_DISPLAY"), driver("SDL_VIDEODRIVER");
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("SDL_VIDEODRIVER");
    for (Renderer renderer : {Renderer::Gpu, Renderer::OpenGl}) {
        bool made = false;
        auto err = run(small_window(renderer), [&](const CreationContext&) -> std::unique_ptr<App> {
            made = true;
            return nullptr;
        });
        ASSERT_TRUE(err.has_value());
        EXPECT_EQ(err->kind, RunError::Kind::Other);
        // The reason alone ("no display"): the caller says that the window
        // could not open.
        EXPECT_FALSE(err->message.empty());
        EXPECT_FALSE(err->message.contains("cannot open")) << err->message;
        EXPECT_FALSE(made);
    }
}

TEST(Framework, GpuUnavailableWithoutAVulkanDriver) {
    if (!have_display()) GTEST_SKIP() << "no DISPLAY";
    SavedEnv icd("VK_ICD_FILENAMES");
    setenv("VK_ICD_FILENAMES", "/nonexistent", 1);
    bool made = false;
    auto err = run(small_window(Renderer::Gpu), [&](const CreationContext&) -> std::unique_ptr<App> {
        made = true;
        return nullptr;
    });
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->kind, RunError::Kind::GpuUnavailable);
    EXPECT_FALSE(err->message.empty());
    EXPECT_FALSE(made);
}

struct InputSeen {
    int escapes = -1;
    bool escape_pressed = true, down_pressed = false, down_released = false;
    int queued_chars = -1;
    std::string dropped;
};

// Pushes key, text and drop events in the first frame and records, in the
// frame that receives them and the two after it, what ImGui sees once some
// of them are consumed.
class InputApp : public App {
public:
    explicit InputApp(InputSeen* seen) : r_(seen) {}
    void update(Frame& frame) override {
        if (frame.frame_number() == 0) {
            push_key(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, true);
            push_key(SDL_SCANCODE_DOWN, SDLK_DOWN, true);
            push_key(SDL_SCANCODE_DOWN, SDLK_DOWN, false);  // released within the same frame
            SDL_Event text{};
            text.type = SDL_TEXTINPUT;
            std::snprintf(text.text.text, sizeof text.text.text, "%s", "é");
            SDL_PushEvent(&text);
            SDL_Event drop{};
            drop.type = SDL_DROPFILE;
            drop.drop.file = SDL_strdup("/tmp/livre.pdb");
            SDL_PushEvent(&drop);
            return;
        }
        ++stage_;
        if (stage_ == 1) {
            r_->escapes = frame.take_key_presses(SDL_SCANCODE_ESCAPE);
            r_->escape_pressed = ImGui::IsKeyPressed(SDL_SCANCODE_ESCAPE);
            r_->down_pressed = ImGui::IsKeyPressed(SDL_SCANCODE_DOWN);
            for (InputEvent& e : frame.events()) {
                if (e.kind == InputEvent::Kind::Text) frame.consume(e);
                if (e.kind == InputEvent::Kind::DroppedFile) r_->dropped = e.text;
            }
            r_->queued_chars = ImGui::GetIO().InputQueueCharacters.Size;
        } else {
            r_->down_released = !ImGui::IsKeyDown(SDL_SCANCODE_DOWN);
            frame.close();
        }
    }
    static void push_key(SDL_Scancode sc, SDL_Keycode key, bool down) {
        SDL_Event ev{};
        ev.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        ev.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        ev.key.keysym.scancode = sc;
        ev.key.keysym.sym = key;
        SDL_PushEvent(&ev);
    }

private:
    InputSeen* r_;
    int stage_ = 0;
};

TEST(Framework, ConsumedInputNeverReachesTheWidgets) {
    if (!have_display()) GTEST_SKIP() << "no DISPLAY";
    InputSeen seen;
    auto err =
        run(small_window(Renderer::OpenGl), [&](const CreationContext&) { return std::make_unique<InputApp>(&seen); });
    ASSERT_FALSE(err.has_value()) << err->message;
    EXPECT_EQ(seen.escapes, 1);
    EXPECT_FALSE(seen.escape_pressed);
    EXPECT_TRUE(seen.down_pressed);   // pressed and released in one frame: still a press
    EXPECT_TRUE(seen.down_released);  // in the next frame
    EXPECT_EQ(seen.queued_chars, 0);
    EXPECT_EQ(seen.dropped, "/tmp/livre.pdb");
}

// Counts frames while the window idles and is woken twice: once by a
// deadline, once by another thread.
class IdleApp : public App {
public:
    explicit IdleApp(std::vector<double>* times) : times_(times) {}
    // Times are kept from the first frame on, so that a slow start on a
    // loaded machine does not move the deadline and the wake-up.
    void update(Frame& frame) override {
        if (frame.frame_number() == 0) start_ = frame.time();
        times_->push_back(frame.time() - start_);
        if (frame.frame_number() == 0) {
            frame.request_repaint_after(0.3);
            waker_ = std::jthread([] {
                std::this_thread::sleep_for(std::chrono::milliseconds(700));
                request_repaint();
            });
        }
        if (frame.time() - start_ >= 0.65) frame.close();
    }

private:
    std::vector<double>* times_;
    double start_ = 0;
    std::jthread waker_;
};

TEST(Framework, IdleWindowDrawsOnlyWhenAskedOrWoken) {
    if (!have_display()) GTEST_SKIP() << "no DISPLAY";
    std::vector<double> times;
    auto err =
        run(small_window(Renderer::OpenGl), [&](const CreationContext&) { return std::make_unique<IdleApp>(&times); });
    ASSERT_FALSE(err.has_value()) << err->message;
    // A few settling frames at the start, one at the deadline, one on the
    // wake-up: nowhere near the hundreds of a busy loop.
    ASSERT_GE(times.size(), 3u);
    EXPECT_LE(times.size(), 12u);
    int at_deadline = 0;
    for (double t : times) at_deadline += t >= 0.3 && t < 0.65;
    EXPECT_GE(at_deadline, 1);
    EXPECT_GE(times.back(), 0.65);
}

}  // namespace
}  // namespace folivex::platform
