// A texture that keeps nothing: headless layout and painting runs need the
// size of an image, never its pixels.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/texture.hpp"

namespace folivex::testsupport {

class NullTexture final : public platform::Texture {
public:
    NullTexture(int w, int h) : w_(w), h_(h) {}
    void* id() const override { return nullptr; }
    int width() const override { return w_; }
    int height() const override { return h_; }
    void update(int, int, int, int, const std::uint8_t*, std::size_t) override {}

private:
    int w_, h_;
};

}  // namespace folivex::testsupport
