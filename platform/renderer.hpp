// What the run loop needs of a renderer: draw ImGui's draw data into the
// window, read the frame back for a screenshot, own the textures (it is the
// window's texture source). The Vulkan renderer and the OpenGL renderer
// implement it.
#pragma once

#include <SDL.h>
#include <imgui.h>

#include <array>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/texture.hpp"
#include "platform/window_types.hpp"

namespace folivex::platform::detail {

class RendererBackend : public TextureSource {
public:
    virtual ~RendererBackend() = default;
    virtual Renderer kind() const = 0;
    virtual std::string name() const = 0;
    // The drawable size of the window in physical pixels.
    virtual std::array<int, 2> drawable_size() const = 0;
    // Uploads ImGui's font atlas (after a build) and sets its texture id.
    virtual void upload_font_atlas() = 0;
    // Draws one frame; with `capture` set, also reads the frame back into it
    // (RGBA, top row first; left empty when the frame could not be drawn).
    // An error means the renderer cannot go on.
    virtual std::expected<void, std::string> render(ImDrawData* data, const std::array<float, 4>& clear,
                                                    Screenshot* capture) = 0;
    // True when the last frame could not be shown (a swapchain out of date)
    // and should be drawn again soon.
    virtual bool wants_redraw() const { return false; }
};

// Window flags each renderer needs at creation.
inline constexpr std::uint32_t VULKAN_WINDOW_FLAGS = SDL_WINDOW_VULKAN;
inline constexpr std::uint32_t OPENGL_WINDOW_FLAGS = SDL_WINDOW_OPENGL;

// Prepares SDL's attributes before the OpenGL window is created.
void prepare_opengl_attributes();

std::expected<std::unique_ptr<RendererBackend>, std::string> make_opengl_renderer(SDL_Window* window);
std::expected<std::unique_ptr<RendererBackend>, std::string> make_vulkan_renderer(SDL_Window* window);

}  // namespace folivex::platform::detail
