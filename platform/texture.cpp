// The checks every texture source applies before its renderer makes a texture.
#include "platform/texture.hpp"

namespace folivex::platform {

std::shared_ptr<Texture> TextureSource::create_texture(int w, int h, std::span<const std::uint8_t> rgba,
                                                       Sampling sampling) {
    if (w <= 0 || h <= 0 || w > max_texture_side() || h > max_texture_side()) return nullptr;
    if (!rgba.empty() && rgba.size() != static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4) return nullptr;
    return make_texture(w, h, rgba, sampling);
}

}  // namespace folivex::platform
