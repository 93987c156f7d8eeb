// The atlas's pages through the renderer in use. Kept apart so that code
// which brings its own texture factory (tests, tools) needs no renderer.
#include "platform/text/atlas.hpp"

namespace folivex::platform::text {

TextureFactory gpu_texture_factory() {
    return [](int w, int h) { return platform::create_texture(w, h, {}, Sampling::Linear); };
}

}  // namespace folivex::platform::text
