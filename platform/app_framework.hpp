// The application framework: one window with an immediate-mode GUI (Dear
// ImGui on SDL2), drawn by our Vulkan renderer or, when that cannot start,
// by the OpenGL renderer. The application implements `App`; the framework
// calls its hooks on the UI thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/texture.hpp"
#include "platform/window_types.hpp"

namespace folivex::platform {

struct WindowOptions {
    std::string title;
    std::string app_id;
    // RGBA pixels of the window icon; empty for none.
    std::vector<std::uint8_t> icon_rgba;
    int icon_width = 0, icon_height = 0;
    int width = 1280, height = 800;         // inner size in points
    int min_width = 640, min_height = 480;  // minimum inner size in points
    bool resizable = true;
    bool drag_and_drop = true;
    // Screenshot runs draw 1 point per physical pixel and ignore the
    // pointer, wheel and touch input.
    bool one_point_per_pixel = false;
    bool strip_pointer_input = false;
    Renderer renderer = Renderer::Gpu;
};

class Frame;

// What the application implements. All hooks run on the UI thread.
class App {
public:
    virtual ~App() = default;
    // Called once per frame between ImGui::NewFrame and ImGui::Render.
    virtual void update(Frame& frame) = 0;
    // Raw input before the frame (screenshot runs strip pointer events here).
    virtual void raw_input(std::vector<InputEvent>& /*events*/) {}
    // The background colour, RGBA 0..1.
    virtual std::array<float, 4> clear_color() const { return {0.96f, 0.96f, 0.94f, 1.0f}; }
    // Called once when the window closes.
    virtual void on_exit() {}
};

// Per-frame services for the update. ImGui sees the frame's input through
// its legacy key API (io.KeysDown indexed by the events' key numbers, so
// ImGui::IsKeyPressed(SDL_SCANCODE_X) works). Its keyboard navigation is
// off, so that arrows and page keys stay the reader's: a popup does not
// close on Escape by itself. A key pressed and released within one frame
// is seen down in that frame and released in the next.
class Frame {
public:
    virtual ~Frame() = default;
    // This frame's input, in arrival order (after `App::raw_input`).
    virtual std::vector<InputEvent>& events() = 0;
    // Marks an event consumed and withdraws it from the widgets of this frame
    // (a consumed key press stays hidden from them until the key is released).
    virtual void consume(InputEvent& event) = 0;
    // Consumes every press (and repeat) of `scancode` with exactly these
    // modifier groups and returns how many there were.
    virtual int take_key_presses(int scancode, std::uint16_t modifiers = 0) = 0;
    // Pixels per point in use, and the window system's own value; the
    // application may set its own (e.g. 1 for captures at one point per pixel).
    virtual float pixels_per_point() const = 0;
    virtual float native_pixels_per_point() const = 0;
    virtual void set_pixels_per_point(float ppp) = 0;
    virtual Renderer renderer() const = 0;
    virtual std::string renderer_name() const = 0;  // e.g. "Vulkan (llvmpipe)"
    // Where this window's textures come from; null only for frames made
    // without a renderer (tests).
    virtual TextureSource* textures() { return nullptr; }
    // Viewport commands, applied after the frame.
    virtual void set_title(const std::string& title) = 0;
    virtual void set_fullscreen(bool on) = 0;
    virtual bool fullscreen() const = 0;
    virtual void set_maximized(bool on) = 0;
    virtual bool maximized() const = 0;
    // The inner size of the window in points (what the widgets can fill).
    virtual std::array<float, 2> inner_size() const = 0;
    virtual void set_inner_size(float width, float height) = 0;
    virtual void set_min_inner_size(float width, float height) = 0;
    virtual void close() = 0;
    // Asks for a capture of this frame's rendering; the result is delivered
    // through `take_screenshot` on a later frame.
    virtual void request_screenshot() = 0;
    virtual std::optional<Screenshot> take_screenshot() = 0;
    // Another frame after `seconds` (0: as soon as possible).
    virtual void request_repaint_after(double seconds) = 0;
    void request_repaint() { request_repaint_after(0.0); }
    // Time since the start, seconds, monotonic.
    virtual double time() const = 0;
    // Frames drawn before this one (0 in the first frame).
    virtual std::uint64_t frame_number() const = 0;
    // Builds the interface font atlas again before the next frame.
    virtual void rebuild_fonts() = 0;
};

struct CreationContext {
    Renderer renderer;
    std::string renderer_name;
    // The window's texture source, valid until the application is destroyed;
    // null only for applications made without a window (tests).
    TextureSource* textures = nullptr;
};

using AppFactory = std::function<std::unique_ptr<App>(const CreationContext&)>;

// Why no window could be made or kept: `message` is the reason alone ("no
// display"), which the caller puts after its own words.
struct RunError {
    enum class Kind : std::uint8_t { GpuUnavailable, Other };
    Kind kind = Kind::Other;
    std::string message;
};

// Creates the window and runs the loop until it closes. Frames are drawn only
// when something changed (input, a requested repaint, a wake-up).
// Returns nullopt on a normal close.
std::optional<RunError> run(const WindowOptions& options, const AppFactory& factory);

// Sets the variables SDL reads the window class (X11) and the application id
// (Wayland) from; a value the user set stays. Another thread reading the
// environment while it is written can crash, so a program that starts
// threads before its window calls this before the first of them; `run` calls
// it again, which then writes nothing.
void set_app_id_variables(const std::string& app_id);

// Thread-safe: asks the UI thread for a new frame (SDL_PushEvent). Does
// nothing while no window runs.
void request_repaint();

// The text clipboard (UI thread, while a window runs).
void set_clipboard_text(const std::string& utf8);
std::optional<std::string> clipboard_text();

}  // namespace folivex::platform
