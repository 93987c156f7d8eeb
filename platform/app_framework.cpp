// The run loop: one SDL window, ImGui fed from our own input list, frames
// drawn only when something changed, and the viewport commands of the frame
// applied after it.
//
// Index of this file:
// [SECTION] The frame the application sees
// [SECTION] Clipboard, cursors and the window session
// [SECTION] Starting: SDL, the window, ImGui and the renderer
// [SECTION] The run loop: waiting, drawing a frame
// [SECTION] Services for other threads and the clipboard

#include "platform/app_framework.hpp"

#include <SDL.h>
#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

#include "platform/input.hpp"
#include "platform/renderer.hpp"
#include "platform/ui_fonts.hpp"
#include "platform/window_title.hpp"

namespace folivex::platform {

namespace {

//-----------------------------------------------------------------------------
// [SECTION] The frame the application sees
//-----------------------------------------------------------------------------

// ImGui settles hover and layout changes over a couple of frames: after any
// event, draw this many frames in all.
constexpr int FRAMES_AFTER_EVENT = 3;

// The SDL event type of a wake-up from another thread; 0 while no window
// runs. The mutex keeps a push from racing with SDL's shutdown.
std::mutex g_wake_mutex;
std::uint32_t g_wake_event = 0;

void set_wake_event(std::uint32_t type) {
    std::lock_guard lock(g_wake_mutex);
    g_wake_event = type;
}

struct ViewportCommands {
    std::optional<std::string> title;
    std::optional<bool> fullscreen, maximized;
    std::optional<std::array<float, 2>> inner_size, min_inner_size;
    bool close = false;
};

class FrameImpl final : public Frame {
public:
    FrameImpl(SDL_Window* window, detail::RendererBackend* renderer, input::ImGuiFeeder* feeder, std::uint64_t start)
        : window_(window), renderer_(renderer), feeder_(feeder), start_counter_(start) {}

    std::vector<InputEvent>& events() override { return events_; }
    void consume(InputEvent& e) override {
        if (e.consumed) return;
        if (in_frame_) feeder_->withdraw(e, events_);
        e.consumed = true;
    }
    int take_key_presses(int scancode, std::uint16_t modifiers) override {
        int n = 0;
        for (InputEvent& e : events_) {
            if (is_key_press(e, scancode, modifiers)) {
                consume(e);
                ++n;
            }
        }
        return n;
    }
    float pixels_per_point() const override { return native_ppp_ * zoom_; }
    float native_pixels_per_point() const override { return native_ppp_; }
    void set_pixels_per_point(float ppp) override {
        if (ppp > 0.0f && std::isfinite(ppp)) {
            zoom_ = ppp / native_ppp_;
            request_repaint_after(0);
        }
    }
    Renderer renderer() const override { return renderer_->kind(); }
    std::string renderer_name() const override { return renderer_->name(); }
    TextureSource* textures() override { return renderer_; }
    void set_title(const std::string& title) override { commands_.title = title; }
    void set_fullscreen(bool on) override { commands_.fullscreen = on; }
    bool fullscreen() const override {
        return (SDL_GetWindowFlags(window_) & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_FULLSCREEN_DESKTOP)) != 0;
    }
    void set_maximized(bool on) override { commands_.maximized = on; }
    bool maximized() const override { return (SDL_GetWindowFlags(window_) & SDL_WINDOW_MAXIMIZED) != 0; }
    std::array<float, 2> inner_size() const override {
        auto [w, h] = renderer_->drawable_size();
        float ppp = pixels_per_point();
        return {static_cast<float>(w) / ppp, static_cast<float>(h) / ppp};
    }
    void set_inner_size(float w, float h) override { commands_.inner_size = std::array{w, h}; }
    void set_min_inner_size(float w, float h) override { commands_.min_inner_size = std::array{w, h}; }
    void close() override { commands_.close = true; }
    void request_screenshot() override { screenshot_requested_ = true; }
    std::optional<Screenshot> take_screenshot() override {
        auto s = std::move(delivered_);
        delivered_.reset();
        return s;
    }
    void request_repaint_after(double seconds) override {
        double at = time() + std::max(0.0, seconds);
        next_repaint_ = std::min(next_repaint_, at);
    }
    double time() const override {
        return static_cast<double>(SDL_GetPerformanceCounter() - start_counter_) /
               static_cast<double>(SDL_GetPerformanceFrequency());
    }
    std::uint64_t frame_number() const override { return frame_number_; }
    void rebuild_fonts() override {
        fonts_dirty_ = true;
        request_repaint_after(0);
    }

    // Loop state, owned by the run loop.
    SDL_Window* window_;
    detail::RendererBackend* renderer_;
    input::ImGuiFeeder* feeder_;
    std::uint64_t start_counter_;
    std::vector<InputEvent> events_;
    ViewportCommands commands_;
    bool in_frame_ = false;
    bool screenshot_requested_ = false;
    std::optional<Screenshot> delivered_;
    double next_repaint_ = std::numeric_limits<double>::infinity();
    std::uint64_t frame_number_ = 0;
    bool fonts_dirty_ = true;
    float native_ppp_ = 1.0f;
    float zoom_ = 1.0f;
    float atlas_ppp_ = 0.0f;
};

//-----------------------------------------------------------------------------
// [SECTION] Clipboard, cursors and the window session
//-----------------------------------------------------------------------------

const char* clipboard_get(void*) {
    static std::string held;
    char* text = SDL_GetClipboardText();
    held = text ? text : "";
    SDL_free(text);
    return held.c_str();
}
void clipboard_set(void*, const char* text) { SDL_SetClipboardText(text); }

// Mouse cursors of ImGui's shapes, made once per window.
class Cursors {
public:
    Cursors() {
        cursors_[ImGuiMouseCursor_Arrow] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
        cursors_[ImGuiMouseCursor_TextInput] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_IBEAM);
        cursors_[ImGuiMouseCursor_ResizeAll] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_SIZEALL);
        cursors_[ImGuiMouseCursor_ResizeNS] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_SIZENS);
        cursors_[ImGuiMouseCursor_ResizeEW] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_SIZEWE);
        cursors_[ImGuiMouseCursor_ResizeNESW] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_SIZENESW);
        cursors_[ImGuiMouseCursor_ResizeNWSE] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_SIZENWSE);
        cursors_[ImGuiMouseCursor_Hand] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_HAND);
        cursors_[ImGuiMouseCursor_NotAllowed] = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_NO);
    }
    ~Cursors() {
        for (SDL_Cursor* c : cursors_) {
            if (c) SDL_FreeCursor(c);
        }
    }
    void apply(ImGuiMouseCursor shape) {
        if (shape == current_) return;
        current_ = shape;
        if (shape == ImGuiMouseCursor_None) {
            SDL_ShowCursor(SDL_DISABLE);
            return;
        }
        SDL_Cursor* c = shape >= 0 && shape < ImGuiMouseCursor_COUNT ? cursors_[shape] : nullptr;
        SDL_SetCursor(c ? c : cursors_[ImGuiMouseCursor_Arrow]);
        SDL_ShowCursor(SDL_ENABLE);
    }

private:
    SDL_Cursor* cursors_[ImGuiMouseCursor_COUNT] = {};
    ImGuiMouseCursor current_ = -2;
};

// Owns SDL, the window and the ImGui context for one run; tears them down
// in the right order whatever way the run ends.
struct Session {
    SDL_Window* window = nullptr;
    ImGuiContext* imgui = nullptr;
    std::unique_ptr<detail::RendererBackend> renderer;
    bool sdl_up = false;
    // A run that fails for want of the GPU renderer is retried with OpenGL at
    // once: SDL and its display connection stay up for it. Closing the last
    // connection makes a bare X server (Xvfb, a lone Xorg) reset itself, and a
    // connection tried during the reset fails, so the retry found no display.
    bool keep_sdl = false;

    ~Session() {
        set_wake_event(0);
        renderer.reset();
        if (imgui) ImGui::DestroyContext(imgui);
        if (window) SDL_DestroyWindow(window);
        if (sdl_up && !keep_sdl) SDL_Quit();
    }
};

void apply_icon(SDL_Window* window, const WindowOptions& o) {
    if (o.icon_width <= 0 || o.icon_height <= 0 ||
        o.icon_rgba.size() != static_cast<std::size_t>(o.icon_width) * static_cast<std::size_t>(o.icon_height) * 4) {
        return;
    }
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint8_t*>(o.icon_rgba.data()), o.icon_width,
                                                        o.icon_height, 32, o.icon_width * 4, SDL_PIXELFORMAT_RGBA32);
    if (s) {
        SDL_SetWindowIcon(window, s);
        SDL_FreeSurface(s);
    }
}

// Window coordinates per physical pixel is what SDL reports; points per
// coordinate follow from the pixels per point in use.
float native_ppp(SDL_Window* window, const detail::RendererBackend& r) {
    int ww = 0, wh = 0;
    SDL_GetWindowSize(window, &ww, &wh);
    auto [dw, dh] = r.drawable_size();
    if (ww <= 0 || dw <= 0) return 1.0f;
    return static_cast<float>(dw) / static_cast<float>(ww);
}

void apply_commands(SDL_Window* window, FrameImpl& frame, bool& running) {
    ViewportCommands c = std::move(frame.commands_);
    frame.commands_ = {};
    const float coords_per_point = frame.pixels_per_point() / frame.native_ppp_;
    if (c.title) set_window_title(window, *c.title);
    if (c.min_inner_size) {
        SDL_SetWindowMinimumSize(window,
                                 std::max(1, static_cast<int>(std::lround((*c.min_inner_size)[0] * coords_per_point))),
                                 std::max(1, static_cast<int>(std::lround((*c.min_inner_size)[1] * coords_per_point))));
    }
    if (c.inner_size) {
        SDL_SetWindowSize(window, std::max(1, static_cast<int>(std::lround((*c.inner_size)[0] * coords_per_point))),
                          std::max(1, static_cast<int>(std::lround((*c.inner_size)[1] * coords_per_point))));
    }
    if (c.maximized) {
        if (*c.maximized) {
            SDL_MaximizeWindow(window);
        } else {
            SDL_RestoreWindow(window);
        }
    }
    if (c.fullscreen) SDL_SetWindowFullscreen(window, *c.fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    if (c.close) running = false;
}

//-----------------------------------------------------------------------------
// [SECTION] Starting: SDL, the window, ImGui and the renderer
//-----------------------------------------------------------------------------

// Step 1: SDL with its hints, refusing the off-screen drivers it falls back
// to; registers the wake-up event.
std::optional<RunError> start_sdl(const WindowOptions& options, Session& s, std::uint32_t& wake) {
    if (!options.app_id.empty()) {
        set_app_id_variables(options.app_id);
        SDL_SetHint(SDL_HINT_APP_NAME, options.app_id.c_str());
    }
    // SDL keeps the screen saver away while a window is open, as games want;
    // a reader left open must not.
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        return RunError{RunError::Kind::Other, SDL_GetError()};
    }
    s.sdl_up = true;
    // SDL falls back to its off-screen driver when no display answers; a
    // window nobody can see or close is no window at all.
    const char* driver = SDL_GetCurrentVideoDriver();
    const char* asked = std::getenv("SDL_VIDEODRIVER");
    if (driver && (!asked || !*asked) && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0)) {
        return RunError{RunError::Kind::Other, "no display"};
    }
    wake = SDL_RegisterEvents(1);
    if (wake != static_cast<std::uint32_t>(-1)) set_wake_event(wake);
    return std::nullopt;
}

// Step 2: the window, made for the renderer asked for.
std::optional<RunError> open_window(const WindowOptions& options, Session& s) {
    std::uint32_t flags = SDL_WINDOW_ALLOW_HIGHDPI | (options.resizable ? SDL_WINDOW_RESIZABLE : 0);
    const bool gpu = options.renderer == Renderer::Gpu;
    if (gpu) {
        flags |= detail::VULKAN_WINDOW_FLAGS;
    } else {
        detail::prepare_opengl_attributes();
        flags |= detail::OPENGL_WINDOW_FLAGS;
    }
    const std::string title = options.title.empty() ? options.app_id : options.title;
    s.window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                std::max(1, options.width), std::max(1, options.height), flags);
    if (!s.window) {
        std::string why = SDL_GetError();
        if (gpu) return RunError{RunError::Kind::GpuUnavailable, fmt::format("no Vulkan window: {}", why)};
        return RunError{RunError::Kind::Other, why};
    }
    set_window_title(s.window, title);
    apply_icon(s.window, options);
    SDL_SetWindowMinimumSize(s.window, std::max(1, options.min_width), std::max(1, options.min_height));
    SDL_EventState(SDL_DROPFILE, options.drag_and_drop ? SDL_ENABLE : SDL_DISABLE);
    SDL_EventState(SDL_DROPTEXT, SDL_DISABLE);
    return std::nullopt;
}

// Step 3: the ImGui context, fed by us: no ini or log file, our cursors and
// clipboard.
void start_imgui(Session& s) {
    s.imgui = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.BackendPlatformName = "folivex_sdl2";
    io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors;
    io.SetClipboardTextFn = clipboard_set;
    io.GetClipboardTextFn = clipboard_get;
}

// Step 4: the renderer of the window.
std::optional<RunError> start_renderer(const WindowOptions& options, Session& s) {
    const bool gpu = options.renderer == Renderer::Gpu;
    auto made = gpu ? detail::make_vulkan_renderer(s.window) : detail::make_opengl_renderer(s.window);
    if (!made) {
        if (gpu) return RunError{RunError::Kind::GpuUnavailable, made.error()};
        return RunError{RunError::Kind::Other, made.error()};
    }
    s.renderer = std::move(*made);
    if (s.renderer->kind() == Renderer::Gpu) {
        // The OpenGL back end names itself and sets its own flags.
        ImGuiIO& io = ImGui::GetIO();
        io.BackendRendererName = "folivex_vulkan";
        io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    }
    return std::nullopt;
}

//-----------------------------------------------------------------------------
// [SECTION] The run loop: waiting, drawing a frame
//-----------------------------------------------------------------------------

// What the loop's wait collected: the input events, and whether anything
// (input, a window event, a wake-up) asks for frames.
struct Waited {
    std::vector<InputEvent> events;
    bool woken = false;
};

// Step 5: waits for something to do (an event, a deadline, or frames still
// due) and translates what came; clears `running` when the window closes.
Waited wait_for_events(const WindowOptions& options, FrameImpl& frame, std::uint32_t wake, int frames_due,
                       bool& running) {
    Waited w;
    ImGuiIO& io = ImGui::GetIO();
    auto handle = [&](const SDL_Event& ev) {
        float ppc = frame.native_ppp_ / frame.pixels_per_point();
        if (input::translate(ev, ppc, options.strip_pointer_input, w.events)) {
            w.woken = true;
            return;
        }
        if (ev.type == SDL_QUIT) {
            running = false;
        } else if (ev.type == SDL_WINDOWEVENT) {
            switch (ev.window.event) {
                case SDL_WINDOWEVENT_CLOSE:
                    running = false;
                    break;
                case SDL_WINDOWEVENT_FOCUS_GAINED:
                    io.AddFocusEvent(true);
                    break;
                case SDL_WINDOWEVENT_FOCUS_LOST:
                    io.AddFocusEvent(false);
                    break;
                case SDL_WINDOWEVENT_LEAVE:
                    if (!options.strip_pointer_input) {
                        InputEvent e;
                        e.kind = InputEvent::Kind::PointerMove;
                        e.dx = e.dy = -std::numeric_limits<float>::max();
                        w.events.push_back(e);
                    }
                    break;
                default:
                    break;
            }
            w.woken = true;
        } else if (ev.type >= SDL_USEREVENT && ev.type == wake) {
            w.woken = true;
        }
    };
    SDL_Event ev;
    double now = frame.time();
    if (frames_due > 0 || frame.next_repaint_ <= now) {
        while (SDL_PollEvent(&ev)) handle(ev);
    } else {
        double wait = frame.next_repaint_ - now;
        int timeout_ms = std::isfinite(wait) ? static_cast<int>(std::min(std::ceil(wait * 1000.0), 1e9)) : -1;
        int got = timeout_ms < 0 ? SDL_WaitEvent(&ev) : SDL_WaitEventTimeout(&ev, timeout_ms);
        if (got) {
            handle(ev);
            while (SDL_PollEvent(&ev)) handle(ev);
        }
    }
    return w;
}

// Step 6: one frame: input, fonts, the application's update, rendering, the
// capture and the viewport commands. An error ends the run.
std::optional<RunError> draw_frame(Session& s, App& app, FrameImpl& frame, input::ImGuiFeeder& feeder, Cursors& cursors,
                                   const WindowOptions& options, std::vector<InputEvent> events,
                                   std::uint64_t& last_counter, int& frames_due, bool& running) {
    ImGuiIO& io = ImGui::GetIO();
    app.raw_input(events);
    frame.events_ = std::move(events);
    frame.native_ppp_ = native_ppp(s.window, *s.renderer);
    const float ppp = frame.pixels_per_point();
    if (frame.fonts_dirty_ || frame.atlas_ppp_ != ppp) {
        ui_fonts::build_atlas(ppp);
        s.renderer->upload_font_atlas();
        frame.fonts_dirty_ = false;
        frame.atlas_ppp_ = ppp;
    }
    auto [dw, dh] = s.renderer->drawable_size();
    io.DisplaySize = ImVec2(static_cast<float>(dw) / ppp, static_cast<float>(dh) / ppp);
    io.DisplayFramebufferScale = ImVec2(ppp, ppp);
    std::uint64_t counter = SDL_GetPerformanceCounter();
    io.DeltaTime = std::max(1e-4f, static_cast<float>(static_cast<double>(counter - last_counter) /
                                                      static_cast<double>(SDL_GetPerformanceFrequency())));
    last_counter = counter;
    if (feeder.feed(frame.events_)) frames_due = std::max(frames_due, 1);

    ImGui::NewFrame();
    frame.in_frame_ = true;
    app.update(frame);
    frame.in_frame_ = false;
    if (!options.strip_pointer_input) cursors.apply(ImGui::GetMouseCursor());
    ImGui::Render();

    const bool capture = frame.screenshot_requested_;
    frame.screenshot_requested_ = false;
    Screenshot shot;
    if (dw > 0 && dh > 0) {
        auto drawn = s.renderer->render(ImGui::GetDrawData(), app.clear_color(), capture ? &shot : nullptr);
        if (!drawn) return RunError{RunError::Kind::Other, drawn.error()};
        if (s.renderer->wants_redraw()) frame.request_repaint_after(0.02);
    }
    if (capture) {
        // A frame that could not be drawn (no swapchain while the window
        // is minimised or being resized) answers the request later.
        if (shot.width > 0) {
            frame.delivered_ = std::move(shot);
        } else {
            frame.screenshot_requested_ = true;
            frame.request_repaint_after(0.05);
        }
        frames_due = std::max(frames_due, 1);
    }
    ++frame.frame_number_;
    frame.events_.clear();
    apply_commands(s.window, frame, running);
    return std::nullopt;
}

}  // namespace

void set_app_id_variables(const std::string& app_id) {
    // SDL 2.26 has no hint for these; setenv without overwriting leaves the
    // environment untouched once a variable is there.
    setenv("SDL_VIDEO_X11_WMCLASS", app_id.c_str(), 0);
    setenv("SDL_VIDEO_WAYLAND_WMCLASS", app_id.c_str(), 0);
}

std::optional<RunError> run(const WindowOptions& options, const AppFactory& factory) {
    Session s;
    std::uint32_t wake = 0;
    if (auto failed = start_sdl(options, s, wake)) return failed;
    auto keep_for_retry = [&](RunError failed) {
        s.keep_sdl = failed.kind == RunError::Kind::GpuUnavailable;
        return failed;
    };
    if (auto failed = open_window(options, s)) return keep_for_retry(*failed);
    start_imgui(s);
    input::ImGuiFeeder feeder;
    feeder.install_key_map();
    if (auto failed = start_renderer(options, s)) return keep_for_retry(*failed);

    FrameImpl frame(s.window, s.renderer.get(), &feeder, SDL_GetPerformanceCounter());
    frame.native_ppp_ = native_ppp(s.window, *s.renderer);
    if (options.one_point_per_pixel) frame.zoom_ = 1.0f / frame.native_ppp_;

    std::unique_ptr<App> app = factory(CreationContext{s.renderer->kind(), s.renderer->name(), s.renderer.get()});
    if (!app) return RunError{RunError::Kind::Other, "the application could not start"};

    Cursors cursors;
    SDL_StartTextInput();

    bool running = true;
    int frames_due = FRAMES_AFTER_EVENT;
    std::uint64_t last_counter = SDL_GetPerformanceCounter();
    while (running) {
        Waited waited = wait_for_events(options, frame, wake, frames_due, running);
        if (!running) break;
        if (waited.woken) frames_due = std::max(frames_due, FRAMES_AFTER_EVENT);
        const double now = frame.time();
        if (frames_due == 0 && frame.next_repaint_ > now) continue;
        if (frame.next_repaint_ <= now) frame.next_repaint_ = std::numeric_limits<double>::infinity();
        if (frames_due > 0) --frames_due;
        if (auto failed = draw_frame(s, *app, frame, feeder, cursors, options, std::move(waited.events), last_counter,
                                     frames_due, running)) {
            app->on_exit();
            return failed;
        }
    }
    app->on_exit();
    app.reset();
    return std::nullopt;
}

//-----------------------------------------------------------------------------
// [SECTION] Services for other threads and the clipboard
//-----------------------------------------------------------------------------

void request_repaint() {
    std::lock_guard lock(g_wake_mutex);
    if (g_wake_event == 0) return;
    SDL_Event ev{};
    ev.type = g_wake_event;
    SDL_PushEvent(&ev);
}

void set_clipboard_text(const std::string& utf8) { SDL_SetClipboardText(utf8.c_str()); }

std::optional<std::string> clipboard_text() {
    if (!SDL_HasClipboardText()) return std::nullopt;
    char* text = SDL_GetClipboardText();
    if (!text) return std::nullopt;
    std::string out = text;
    SDL_free(text);
    return out;
}

}  // namespace folivex::platform
