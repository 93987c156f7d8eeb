// The Vulkan renderer of ImGui's draw data (placeholder until it is written).
#include "platform/renderer.hpp"

namespace folivex::platform::detail {

std::expected<std::unique_ptr<RendererBackend>, std::string> make_vulkan_renderer(SDL_Window*) {
    return std::unexpected(std::string("the Vulkan renderer is not built yet"));
}

}  // namespace folivex::platform::detail
