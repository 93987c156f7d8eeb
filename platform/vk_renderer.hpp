// The Vulkan renderer's own header, for its two sources: the set-up and
// tear-down of the instance, device, swapchain and pipeline
// (vk_setup.cpp), and buffers, textures and the recording of each frame
// (vk_renderer.cpp). Nothing outside them includes it.
#pragma once

#include <SDL_vulkan.h>
#include <fmt/format.h>
#include <vulkan/vulkan.h>

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/renderer.hpp"

namespace folivex::platform::detail::vulkan {

inline constexpr int FRAMES_IN_FLIGHT = 2;
inline constexpr std::uint32_t SETS_PER_POOL = 256;

//-----------------------------------------------------------------------------
// [SECTION] Vulkan helpers and texture state
//-----------------------------------------------------------------------------

// A zeroed Vulkan structure of the given type.
template <class T>
T make(VkStructureType type) {
    T value{};
    value.sType = type;
    return value;
}

inline std::string vk_error(const char* what, VkResult r) {
    return fmt::format("{} failed (VkResult {})", what, static_cast<int>(r));
}

// A Vulkan call's result as ours: nothing when it succeeded, else what
// failed and its code. Every creation step of the set-up ends this way.
inline std::expected<void, std::string> vk_check(VkResult r, const char* what) {
    if (r == VK_SUCCESS) return {};
    return std::unexpected(vk_error(what, r));
}

// The same for a call that creates `handle`, left null when it failed.
template <class Handle>
std::expected<void, std::string> vk_check(VkResult r, const char* what, Handle& handle) {
    if (r != VK_SUCCESS) handle = VK_NULL_HANDLE;
    return vk_check(r, what);
}

struct Buffer {
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkDeviceSize size = 0;
    void* mapped = nullptr;
};

// The GPU side of one texture. Shared between the Texture handle, pending
// uploads and the deletion queue, so it lives until the GPU is done with it.
struct TexState {
    VkImage image = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkImageView view = VK_NULL_HANDLE;
    VkDescriptorSet set = VK_NULL_HANDLE;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    int width = 0, height = 0;
    bool initialised = false;  // in SHADER_READ_ONLY layout after its first upload
    bool retired = false;      // its handle was dropped; no further uploads
    bool dead = false;         // the renderer is gone; nothing left to free
};

struct Upload {
    std::shared_ptr<TexState> tex;
    int x = 0, y = 0, w = 0, h = 0;
    std::vector<std::uint8_t> pixels;  // w*h*4, tight rows; empty: clear to 0
};

struct FrameSlot {
    VkCommandPool pool = VK_NULL_HANDLE;
    VkCommandBuffer cmd = VK_NULL_HANDLE;
    VkFence fence = VK_NULL_HANDLE;
    VkSemaphore acquired = VK_NULL_HANDLE;
    Buffer vertices, indices, staging;
    std::vector<std::shared_ptr<TexState>> retired;
};

class VkRenderer;

class VkTexture final : public Texture {
public:
    VkTexture(VkRenderer* renderer, std::shared_ptr<TexState> state) : renderer_(renderer), state_(std::move(state)) {}
    ~VkTexture() override;
    void* id() const override { return reinterpret_cast<void*>(state_->set); }
    int width() const override { return state_->width; }
    int height() const override { return state_->height; }
    void update(int x, int y, int w, int h, const std::uint8_t* rgba, std::size_t stride) override;

private:
    VkRenderer* renderer_;
    std::shared_ptr<TexState> state_;
};

//-----------------------------------------------------------------------------
// [SECTION] The renderer and its textures
//-----------------------------------------------------------------------------

class VkRenderer final : public RendererBackend {
public:
    explicit VkRenderer(SDL_Window* window) : window_(window) {}
    ~VkRenderer() override;

    std::expected<void, std::string> init();

    Renderer kind() const override { return Renderer::Gpu; }
    std::string name() const override { return name_; }
    std::array<int, 2> drawable_size() const override {
        int w = 0, h = 0;
        SDL_Vulkan_GetDrawableSize(window_, &w, &h);
        return {w, h};
    }
    void upload_font_atlas() override;
    std::expected<void, std::string> render(ImDrawData* data, const std::array<float, 4>& clear,
                                            Screenshot* capture) override;
    std::shared_ptr<Texture> make_texture(int w, int h, std::span<const std::uint8_t> rgba, Sampling sampling) override;
    int max_texture_side() const override { return max_side_; }
    bool wants_redraw() const override { return skipped_; }

    // Called by VkTexture.
    void queue_upload(Upload upload) { uploads_.push_back(std::move(upload)); }
    void retire(const std::shared_ptr<TexState>& tex) {
        tex->retired = true;
        live_.erase(tex.get());
        retired_.push_back(tex);
    }

private:
    std::expected<void, std::string> pick_device();
    std::expected<void, std::string> create_device();
    std::expected<void, std::string> create_swapchain();
    std::expected<void, std::string> create_render_pass();
    std::expected<void, std::string> create_image_targets();
    std::expected<void, std::string> create_samplers();
    std::expected<void, std::string> create_layouts();
    std::expected<void, std::string> create_pipeline();
    void destroy_swapchain_objects(bool keep_swapchain);
    std::expected<void, std::string> make_buffer(Buffer& b, VkDeviceSize size, VkBufferUsageFlags usage);
    void free_buffer(Buffer& b);
    std::optional<std::uint32_t> memory_type(std::uint32_t bits, VkMemoryPropertyFlags props) const;
    void destroy_texture(TexState& t);
    VkDescriptorSet allocate_set(VkDescriptorPool& from);
    void record_uploads(VkCommandBuffer cmd, FrameSlot& slot);
    void setup_state(VkCommandBuffer cmd, ImDrawData* data, int fb_w, int fb_h);
    std::expected<void, std::string> upload_geometry(FrameSlot& slot, ImDrawData* data);
    void record_draw_lists(VkCommandBuffer cmd, FrameSlot& slot, ImDrawData* data);
    void record_readback(VkCommandBuffer cmd, VkImage image, const Buffer& readback);
    void read_capture(const Buffer& readback, Screenshot& capture) const;
    std::expected<std::optional<std::uint32_t>, std::string> acquire_image(FrameSlot& slot);
    void record_render_pass(VkCommandBuffer cmd, FrameSlot& slot, ImDrawData* data, const std::array<float, 4>& clear,
                            std::uint32_t image_index);
    std::expected<void, std::string> submit_and_present(FrameSlot& slot, std::uint32_t image_index);

    SDL_Window* window_;
    std::string name_;
    int max_side_ = 4096;
    VkInstance instance_ = VK_NULL_HANDLE;
    VkSurfaceKHR surface_ = VK_NULL_HANDLE;
    VkPhysicalDevice physical_ = VK_NULL_HANDLE;
    VkPhysicalDeviceMemoryProperties memory_props_{};
    std::uint32_t queue_family_ = 0;
    VkDevice device_ = VK_NULL_HANDLE;
    VkQueue queue_ = VK_NULL_HANDLE;

    VkSurfaceFormatKHR format_{};
    VkSwapchainKHR swapchain_ = VK_NULL_HANDLE;
    VkExtent2D extent_{};
    bool can_capture_ = false;
    bool swapchain_dirty_ = false;
    bool skipped_ = false;  // the last frame was not shown
    std::vector<VkImage> images_;
    std::vector<VkImageView> views_;
    std::vector<VkFramebuffer> framebuffers_;
    std::vector<VkSemaphore> rendered_;  // one per swapchain image

    VkRenderPass render_pass_ = VK_NULL_HANDLE;
    VkDescriptorSetLayout set_layout_ = VK_NULL_HANDLE;
    VkPipelineLayout pipeline_layout_ = VK_NULL_HANDLE;
    VkPipeline pipeline_ = VK_NULL_HANDLE;
    VkSampler samplers_[3] = {};
    std::vector<VkDescriptorPool> pools_;

    FrameSlot frames_[FRAMES_IN_FLIGHT];
    std::uint64_t frame_index_ = 0;

    std::set<TexState*> live_;
    std::vector<std::shared_ptr<TexState>> retired_;
    std::vector<Upload> uploads_;
    std::shared_ptr<Texture> font_;

    friend class VkTexture;
};

}  // namespace folivex::platform::detail::vulkan
