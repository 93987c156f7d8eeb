// Test helpers for drawing without a renderer: textures held in memory and
// a small software rasteriser of ImDrawList triangles into an RGBA image.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/text/atlas.hpp"
#include "tests/support/gui_context.hpp"

namespace folivex::platform::test {

class MemoryTexture final : public Texture {
public:
    MemoryTexture(int w, int h) : w_(w), h_(h), rgba(std::size_t(w) * h * 4, 0) {}
    void* id() const override { return const_cast<MemoryTexture*>(this); }
    int width() const override { return w_; }
    int height() const override { return h_; }
    void update(int x, int y, int w, int h, const std::uint8_t* src, std::size_t stride) override {
        ++updates;
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w * 4; ++c)
                rgba[(std::size_t(y + r) * w_ + x) * 4 + c] = src[std::size_t(r) * stride + c];
    }
    int w_, h_;
    std::vector<std::uint8_t> rgba;
    int updates = 0;
};

inline text::TextureFactory memory_textures(std::vector<MemoryTexture*>* made = nullptr) {
    return [made](int w, int h) {
        auto t = std::make_shared<MemoryTexture>(w, h);
        if (made) made->push_back(t.get());
        return t;
    };
}

// An RGBA image, opaque background.
struct Image {
    int w, h;
    std::vector<std::uint8_t> rgba;
    Image(int w_, int h_, std::uint8_t r, std::uint8_t g, std::uint8_t b)
        : w(w_), h(h_), rgba(std::size_t(w_) * h_ * 4) {
        for (std::size_t i = 0; i < rgba.size(); i += 4)
            rgba[i] = r, rgba[i + 1] = g, rgba[i + 2] = b, rgba[i + 3] = 255;
    }
    const std::uint8_t* at(int x, int y) const { return &rgba[(std::size_t(y) * w + x) * 4]; }
};

// Rasterises the draw list's triangles (textures must be MemoryTextures;
// a null texture draws solid), sampling the nearest texel at pixel centres
// and blending with straight alpha.
void rasterize_draw_list(const ImDrawList& list, Image& img);
bool write_png(const Image& img, const std::string& path);

// A Dear ImGui context with a built font atlas and one frame begun, so that
// draw lists have their shared data.
struct ImGuiFrame {
    ImGuiFrame();
    ~ImGuiFrame();
    testsupport::GuiContext context{testsupport::GuiFont::Toolkit, {4096, 4096}};
    ImDrawList list;
};

}  // namespace folivex::platform::test
