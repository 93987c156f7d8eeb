// The OpenGL renderer: ImGui's own OpenGL3 back end draws the frame; our
// textures are plain GL textures, so that back end binds them as they are.
// Used when the Vulkan renderer cannot start.
#include <GL/gl.h>
#include <backends/imgui_impl_opengl3.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "platform/renderer.hpp"

#ifndef GL_CLAMP_TO_EDGE
// Some GL/gl.h headers stop before this token; the guard keeps a header's own definition where
// there is one.
#define GL_CLAMP_TO_EDGE 0x812F
#endif

namespace folivex::platform::detail {

namespace {

class GlRenderer;

// Textures that outlive the renderer become inert: their GL names died with
// the context.
struct GlRegistry {
    std::set<class GlTexture*> live;
    // Shared by the renderer and its textures. The renderer's destructor clears it once, and from
    // then on no texture makes a GL call.
    bool alive = true;
};

// Owns one GL texture name. It holds the registry by shared pointer, so it can still read `alive`
// after the renderer is gone.
class GlTexture final : public Texture {
public:
    GlTexture(std::shared_ptr<GlRegistry> registry, GLuint name, int w, int h)
        : registry_(std::move(registry)), name_(name), w_(w), h_(h) {
        registry_->live.insert(this);
    }
    ~GlTexture() override {
        if (registry_->alive) {
            glDeleteTextures(1, &name_);
            registry_->live.erase(this);
        }
    }
    // The GL name itself travels in the pointer value, as ImGui's back end expects; it is never a
    // real address and must not be dereferenced.
    void* id() const override { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(name_)); }
    int width() const override { return w_; }
    int height() const override { return h_; }
    // Replaces one rectangle. A rectangle that is not wholly inside is dropped, not clipped: on a
    // 256 pixel wide texture, x = 200 with w = 100 changes nothing.
    void update(int x, int y, int w, int h, const std::uint8_t* rgba, std::size_t stride) override {
        if (!registry_->alive || w <= 0 || h <= 0 || x < 0 || y < 0 || x + w > w_ || y + h > h_) return;
        // GL takes the row length in pixels, so the stride must be whole RGBA pixels: 1024 bytes
        // become a row length of 256.
        if (stride % 4 != 0 || stride < static_cast<std::size_t>(w) * 4) return;
        glBindTexture(GL_TEXTURE_2D, name_);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(stride / 4));
        glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        // The row length is context-wide state. Left set, it would skew the next upload that
        // assumes tightly packed rows.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    }

private:
    std::shared_ptr<GlRegistry> registry_;
    GLuint name_;
    int w_, h_;
};

class GlRenderer final : public RendererBackend {
public:
    GlRenderer(SDL_Window* window, SDL_GLContext context) : window_(window), context_(context) {}
    // The order matters: the back end needs a live context to delete its GL objects, and `alive`
    // must be false before the context goes, so that textures released later leave GL alone.
    ~GlRenderer() override {
        ImGui_ImplOpenGL3_Shutdown();
        registry_->alive = false;
        SDL_GL_DeleteContext(context_);
    }

    // Second construction step; the context must already be current, since the calls here query
    // it. `error` is written only on failure.
    bool init(std::string& error) {
        // GLSL 1.30 belongs to OpenGL 3.0, the version prepare_opengl_attributes asks for.
        if (!ImGui_ImplOpenGL3_Init("#version 130")) {
            error = "the OpenGL back end could not start";
            return false;
        }
        const char* vendor = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
        name_ = fmt::format("OpenGL ({})", vendor ? vendor : "?");
        GLint side = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &side);
        // Falls back to 2048 when the driver reports no usable limit.
        max_side_ = side > 0 ? side : 2048;
        return true;
    }

    Renderer kind() const override { return Renderer::OpenGl; }
    std::string name() const override { return name_; }
    // Size in pixels, which on a high-density display can exceed the window's size in coordinates.
    std::array<int, 2> drawable_size() const override {
        int w = 0, h = 0;
        SDL_GL_GetDrawableSize(window_, &w, &h);
        return {w, h};
    }

    // Replaces the font texture with one built from the current atlas, so it has to run after the
    // atlas changes and before the next draw.
    void upload_font_atlas() override {
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        ImGui_ImplOpenGL3_CreateFontsTexture();
    }

    std::expected<void, std::string> render(ImDrawData* data, const std::array<float, 4>& clear,
                                            Screenshot* capture) override {
        // Creates the back end's shaders and buffers if they don't exist yet, so it has to precede
        // the draw call.
        ImGui_ImplOpenGL3_NewFrame();
        auto [w, h] = drawable_size();
        glViewport(0, 0, w, h);
        glClearColor(clear[0], clear[1], clear[2], clear[3]);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(data);
        // The capture has to be read before the swap, after which the back buffer's contents are
        // undefined. An empty drawable leaves `capture` untouched.
        if (capture && w > 0 && h > 0) {
            capture->width = w;
            capture->height = h;
            const std::size_t row = static_cast<std::size_t>(w) * 4;
            std::vector<std::uint8_t> bottom_up(row * static_cast<std::size_t>(h));
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glReadBuffer(GL_BACK);
            glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, bottom_up.data());
            capture->rgba.resize(bottom_up.size());
            // GL returns the bottom row first, so rows are reversed: with h = 3, output row 0
            // comes from row 2 and row 1 stays in place.
            for (int y = 0; y < h; ++y) {
                std::memcpy(capture->rgba.data() + static_cast<std::size_t>(y) * row,
                            bottom_up.data() + static_cast<std::size_t>(h - 1 - y) * row, row);
            }
            // A window is opaque, whatever alpha the blending left behind.
            for (std::size_t i = 3; i < capture->rgba.size(); i += 4) capture->rgba[i] = 255;
        }
        SDL_GL_SwapWindow(window_);
        return {};
    }

    // `rgba` is either empty or must hold w * h * 4 tightly packed bytes. Returns null when GL
    // gives no name.
    std::shared_ptr<Texture> make_texture(int w, int h, std::span<const std::uint8_t> rgba,
                                          Sampling sampling) override {
        GLuint name = 0;
        glGenTextures(1, &name);
        if (name == 0) return nullptr;
        // The previous binding is put back at the end, so creating a texture doesn't disturb
        // whoever had one bound.
        GLint backup = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &backup);
        glBindTexture(GL_TEXTURE_2D, name);
        GLint mag = sampling == Sampling::Linear ? GL_LINEAR : GL_NEAREST;
        // Linear filters both ways and Nearest neither way; any other mode smooths when shrinking
        // but keeps hard pixel edges when enlarging.
        GLint min = sampling == Sampling::Nearest ? GL_NEAREST : GL_LINEAR;
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, mag);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        std::vector<std::uint8_t> cleared;
        const std::uint8_t* pixels = rgba.data();
        if (rgba.empty()) {
            // Without pixels GL would leave the contents undefined; zeros make the texture fully
            // transparent.
            cleared.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4, 0);
            pixels = cleared.data();
        }
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(backup));
        return std::make_shared<GlTexture>(registry_, name, w, h);
    }

    int max_texture_side() const override { return max_side_; }

private:
    SDL_Window* window_;
    SDL_GLContext context_;
    std::shared_ptr<GlRegistry> registry_ = std::make_shared<GlRegistry>();
    std::string name_;
    int max_side_ = 2048;
};

}  // namespace

// Must run before the window is created, because SDL picks the window's pixel format from these
// attributes. No depth or stencil buffer is requested.
void prepare_opengl_attributes() {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
}

std::expected<std::unique_ptr<RendererBackend>, std::string> make_opengl_renderer(SDL_Window* window) {
    SDL_GLContext context = SDL_GL_CreateContext(window);
    if (!context) return std::unexpected(fmt::format("no OpenGL context: {}", SDL_GetError()));
    // The swap interval and the GL calls in init act on the current context.
    SDL_GL_MakeCurrent(window, context);
    // Vertical sync where the driver has it; frames are drawn only on demand.
    if (SDL_GL_SetSwapInterval(1) != 0) SDL_GL_SetSwapInterval(0);
    // From here the renderer owns the context and deletes it in its destructor.
    auto renderer = std::make_unique<GlRenderer>(window, context);
    std::string error;
    if (!renderer->init(error)) return std::unexpected(error);
    return renderer;
}

}  // namespace folivex::platform::detail
