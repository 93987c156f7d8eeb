// Texture creation goes to the renderer of the running window.
#include "platform/texture.hpp"

#include "platform/renderer.hpp"

namespace folivex::platform {

namespace {
detail::RendererBackend* g_active = nullptr;
}

void detail::set_active_renderer(RendererBackend* renderer) { g_active = renderer; }

std::shared_ptr<Texture> create_texture(int w, int h, std::span<const std::uint8_t> rgba, Sampling sampling) {
    if (!g_active || w <= 0 || h <= 0 || w > g_active->max_texture_side() || h > g_active->max_texture_side()) {
        return nullptr;
    }
    if (!rgba.empty() && rgba.size() != static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4) return nullptr;
    return g_active->create_texture(w, h, rgba, sampling);
}

int max_texture_side() { return g_active ? g_active->max_texture_side() : 0; }

}  // namespace folivex::platform
