// Textures of our own (glyph atlas pages, document images) that either
// renderer can draw through ImDrawList::AddImage. Created and released on the
// UI thread; the renderer defers the actual destruction until the GPU no
// longer uses the texture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace folivex::platform {

// Nearest when enlarged, linear when reduced, always clamped, no mipmaps.
enum class Sampling : std::uint8_t { Linear, Nearest, NearestMagLinearMin };

class Texture {
public:
    virtual ~Texture() = default;
    // The value to pass as ImTextureID.
    virtual void* id() const = 0;
    virtual int width() const = 0;
    virtual int height() const = 0;
    // Replaces a rectangle of RGBA pixels (`stride` bytes per source row).
    virtual void update(int x, int y, int w, int h, const std::uint8_t* rgba, std::size_t stride) = 0;
};

// Where textures come from: the renderer of the running window. The run loop
// hands it out (`CreationContext::textures`, `Frame::textures`) and the
// application passes it on to what paints; nothing reaches it through a
// global.
class TextureSource {
public:
    virtual ~TextureSource() = default;
    // A texture of w × h RGBA pixels (`rgba` holds w*h*4 bytes, or is empty
    // for a cleared texture). Null when a side is not positive or beyond
    // max_texture_side(), or `rgba` has another size.
    std::shared_ptr<Texture> create_texture(int w, int h, std::span<const std::uint8_t> rgba, Sampling sampling);
    // The largest side a texture may have.
    virtual int max_texture_side() const = 0;

protected:
    // create_texture with its arguments checked.
    virtual std::shared_ptr<Texture> make_texture(int w, int h, std::span<const std::uint8_t> rgba,
                                                  Sampling sampling) = 0;
};

}  // namespace folivex::platform
