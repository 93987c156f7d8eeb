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

namespace folivex::platform {

enum class Renderer : std::uint8_t { Gpu, OpenGl };

struct WindowOptions {
    std::string title;
    std::string app_id;
    // RGBA pixels of the window icon; empty for none.
    std::vector<std::uint8_t> icon_rgba;
    int icon_width = 0, icon_height = 0;
    int width = 1280, height = 800;          // inner size in points
    int min_width = 640, min_height = 480;   // minimum inner size in points
    bool resizable = true;
    bool drag_and_drop = true;
    // Screenshot runs draw 1 point per physical pixel and ignore the
    // pointer, wheel and touch input.
    bool one_point_per_pixel = false;
    bool strip_pointer_input = false;
    Renderer renderer = Renderer::Gpu;
};

// One input event of the frame, gathered before the widgets see them. The
// update may mark events consumed; consumed events never reach ImGui.
struct InputEvent {
    enum class Kind : std::uint8_t { Key, Text, Copy, Zoom, DroppedFile, PointerButton, PointerMove, Wheel };
    Kind kind;
    // Key: SDL scancode, pressed flag, repeat flag, modifier state (SDL KMOD_*).
    int scancode = 0;
    bool pressed = false;
    bool repeat = false;
    std::uint16_t modifiers = 0;
    // Zoom: a factor (>1 larger) from Ctrl+wheel or a pinch. Wheel: dx, dy.
    float zoom = 1.0f, dx = 0.0f, dy = 0.0f;
    // Text: UTF-8 text typed; DroppedFile: the path.
    std::string text;
    bool consumed = false;
};

// An RGBA capture of the window's framebuffer (or a region of it).
struct Screenshot {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba;  // width * height * 4, top row first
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

// Per-frame services for the update.
class Frame {
public:
    virtual ~Frame() = default;
    virtual std::vector<InputEvent>& events() = 0;
    virtual float pixels_per_point() const = 0;
    virtual Renderer renderer() const = 0;
    virtual std::string renderer_name() const = 0;  // e.g. "Vulkan (llvmpipe)"
    // Viewport commands, applied after the frame.
    virtual void set_title(const std::string& title) = 0;
    virtual void set_fullscreen(bool on) = 0;
    virtual bool fullscreen() const = 0;
    virtual void set_maximized(bool on) = 0;
    virtual void close() = 0;
    // Asks for a capture of this frame's rendering; the result is delivered
    // through `take_screenshot` on a later frame.
    virtual void request_screenshot() = 0;
    virtual std::optional<Screenshot> take_screenshot() = 0;
    // Another frame after `seconds` (0: as soon as possible).
    virtual void request_repaint_after(double seconds) = 0;
    // Time since the start, seconds, monotonic.
    virtual double time() const = 0;
};

struct CreationContext {
    Renderer renderer;
    std::string renderer_name;
};

using AppFactory = std::function<std::unique_ptr<App>(const CreationContext&)>;

struct RunError {
    enum class Kind : std::uint8_t { GpuUnavailable, Other };
    Kind kind;
    std::string message;
};

// Creates the window and runs the loop until it closes. Frames are drawn only
// when something changed (input, a requested repaint, a wake-up).
// Returns nullopt on a normal close.
std::optional<RunError> run(const WindowOptions& options, const AppFactory& factory);

// Thread-safe: asks the UI thread for a new frame (SDL_PushEvent).
void request_repaint();

// The text clipboard.
void set_clipboard_text(const std::string& utf8);
std::optional<std::string> clipboard_text();

}  // namespace folivex::platform
