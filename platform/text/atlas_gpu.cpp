// The atlas's pages from the window's texture source. Kept apart so that code
// which brings its own texture factory (tests, tools) needs no renderer.
#include "platform/text/atlas.hpp"

namespace folivex::platform::text {

TextureFactory gpu_texture_factory(TextureSource* source) {
    return [source](int w, int h) {
        return source ? source->create_texture(w, h, {}, Sampling::Linear) : std::shared_ptr<Texture>{};
    };
}

}  // namespace folivex::platform::text
