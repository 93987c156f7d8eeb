// The Vulkan renderer of ImGui's draw data: one swapchain for the window,
// one pipeline (vertex colour times texture, scale and translation pushed as
// constants), a descriptor set per texture so our own textures draw like the
// font atlas, two frames in flight, and screenshots read back from the
// swapchain image after the frame is drawn.
//
// Index of this file:
// [SECTION] Vulkan helpers and texture state
// [SECTION] The renderer and its textures
// [SECTION] Instance, device, swapchain and pipeline
// [SECTION] Buffers, descriptor sets and textures
// [SECTION] Drawing a frame and reading it back

#include <SDL_vulkan.h>
#include <fmt/format.h>
#include <vulkan/vulkan.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <unordered_map>
#include <vector>

#include "platform/renderer.hpp"
#include "platform/vk_shaders.hpp"

namespace folivex::platform::detail {

namespace {

constexpr int FRAMES_IN_FLIGHT = 2;
constexpr std::uint32_t SETS_PER_POOL = 256;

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

std::string vk_error(const char* what, VkResult r) {
    return fmt::format("{} failed (VkResult {})", what, static_cast<int>(r));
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

VkTexture::~VkTexture() {
    if (!state_->dead) renderer_->retire(state_);
}

void VkTexture::update(int x, int y, int w, int h, const std::uint8_t* rgba, std::size_t stride) {
    if (state_->dead || w <= 0 || h <= 0 || x < 0 || y < 0 || x + w > state_->width || y + h > state_->height) return;
    if (stride < static_cast<std::size_t>(w) * 4) return;
    Upload u{state_, x, y, w, h, {}};
    const std::size_t row = static_cast<std::size_t>(w) * 4;
    u.pixels.resize(row * static_cast<std::size_t>(h));
    for (int r = 0; r < h; ++r) std::memcpy(u.pixels.data() + row * r, rgba + stride * r, row);
    renderer_->queue_upload(std::move(u));
}

VkRenderer::~VkRenderer() {
    if (device_) vkDeviceWaitIdle(device_);
    font_.reset();
    uploads_.clear();
    for (auto& t : retired_) destroy_texture(*t);
    retired_.clear();
    for (FrameSlot& f : frames_) {
        for (auto& t : f.retired) destroy_texture(*t);
        f.retired.clear();
    }
    for (TexState* t : live_) {
        destroy_texture(*t);
        t->dead = true;
    }
    live_.clear();
    if (device_) {
        for (FrameSlot& f : frames_) {
            free_buffer(f.vertices);
            free_buffer(f.indices);
            free_buffer(f.staging);
            if (f.fence) vkDestroyFence(device_, f.fence, nullptr);
            if (f.acquired) vkDestroySemaphore(device_, f.acquired, nullptr);
            if (f.pool) vkDestroyCommandPool(device_, f.pool, nullptr);
        }
        destroy_swapchain_objects(false);
        if (pipeline_) vkDestroyPipeline(device_, pipeline_, nullptr);
        if (pipeline_layout_) vkDestroyPipelineLayout(device_, pipeline_layout_, nullptr);
        if (set_layout_) vkDestroyDescriptorSetLayout(device_, set_layout_, nullptr);
        if (render_pass_) vkDestroyRenderPass(device_, render_pass_, nullptr);
        for (VkSampler s : samplers_) {
            if (s) vkDestroySampler(device_, s, nullptr);
        }
        for (VkDescriptorPool p : pools_) vkDestroyDescriptorPool(device_, p, nullptr);
        vkDestroyDevice(device_, nullptr);
    }
    if (surface_) vkDestroySurfaceKHR(instance_, surface_, nullptr);
    if (instance_) vkDestroyInstance(instance_, nullptr);
}

//-----------------------------------------------------------------------------
// [SECTION] Instance, device, swapchain and pipeline
//-----------------------------------------------------------------------------

std::expected<void, std::string> VkRenderer::init() {
    unsigned count = 0;
    if (!SDL_Vulkan_GetInstanceExtensions(window_, &count, nullptr)) {
        return std::unexpected(fmt::format("no Vulkan surface extensions: {}", SDL_GetError()));
    }
    std::vector<const char*> extensions(count);
    SDL_Vulkan_GetInstanceExtensions(window_, &count, extensions.data());

    auto app = make<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
    app.pApplicationName = "folivex";
    app.apiVersion = VK_API_VERSION_1_0;
    auto ici = make<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
    ici.pApplicationInfo = &app;
    ici.enabledExtensionCount = count;
    ici.ppEnabledExtensionNames = extensions.data();
    if (VkResult r = vkCreateInstance(&ici, nullptr, &instance_); r != VK_SUCCESS) {
        instance_ = VK_NULL_HANDLE;
        return std::unexpected(vk_error("no Vulkan instance: vkCreateInstance", r));
    }
    if (!SDL_Vulkan_CreateSurface(window_, instance_, &surface_)) {
        surface_ = VK_NULL_HANDLE;
        return std::unexpected(fmt::format("no Vulkan surface: {}", SDL_GetError()));
    }
    if (auto r = pick_device(); !r) return r;
    if (auto r = create_device(); !r) return r;
    if (auto r = create_swapchain(); !r) return r;
    if (auto r = create_samplers(); !r) return r;
    if (auto r = create_layouts(); !r) return r;
    if (auto r = create_pipeline(); !r) return r;
    for (FrameSlot& f : frames_) {
        auto pci = make<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
        pci.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
        pci.queueFamilyIndex = queue_family_;
        if (VkResult r = vkCreateCommandPool(device_, &pci, nullptr, &f.pool); r != VK_SUCCESS) {
            return std::unexpected(vk_error("vkCreateCommandPool", r));
        }
        auto cai = make<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
        cai.commandPool = f.pool;
        cai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        cai.commandBufferCount = 1;
        if (VkResult r = vkAllocateCommandBuffers(device_, &cai, &f.cmd); r != VK_SUCCESS) {
            return std::unexpected(vk_error("vkAllocateCommandBuffers", r));
        }
        auto fci = make<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
        fci.flags = VK_FENCE_CREATE_SIGNALED_BIT;
        auto sci = make<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO);
        if (vkCreateFence(device_, &fci, nullptr, &f.fence) != VK_SUCCESS ||
            vkCreateSemaphore(device_, &sci, nullptr, &f.acquired) != VK_SUCCESS) {
            return std::unexpected(std::string("cannot create Vulkan synchronisation objects"));
        }
    }
    return {};
}

std::expected<void, std::string> VkRenderer::pick_device() {
    std::uint32_t n = 0;
    vkEnumeratePhysicalDevices(instance_, &n, nullptr);
    std::vector<VkPhysicalDevice> devices(n);
    if (n) vkEnumeratePhysicalDevices(instance_, &n, devices.data());
    int best_score = -1;
    for (VkPhysicalDevice d : devices) {
        std::uint32_t ext_n = 0;
        vkEnumerateDeviceExtensionProperties(d, nullptr, &ext_n, nullptr);
        std::vector<VkExtensionProperties> exts(ext_n);
        vkEnumerateDeviceExtensionProperties(d, nullptr, &ext_n, exts.data());
        bool has_swapchain = std::any_of(exts.begin(), exts.end(), [](const VkExtensionProperties& e) {
            return std::strcmp(e.extensionName, VK_KHR_SWAPCHAIN_EXTENSION_NAME) == 0;
        });
        if (!has_swapchain) continue;
        std::uint32_t qn = 0;
        vkGetPhysicalDeviceQueueFamilyProperties(d, &qn, nullptr);
        std::vector<VkQueueFamilyProperties> families(qn);
        vkGetPhysicalDeviceQueueFamilyProperties(d, &qn, families.data());
        for (std::uint32_t q = 0; q < qn; ++q) {
            VkBool32 present = VK_FALSE;
            vkGetPhysicalDeviceSurfaceSupportKHR(d, q, surface_, &present);
            if (!(families[q].queueFlags & VK_QUEUE_GRAPHICS_BIT) || !present) continue;
            VkPhysicalDeviceProperties props;
            vkGetPhysicalDeviceProperties(d, &props);
            int score = props.deviceType == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU     ? 4
                        : props.deviceType == VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU ? 3
                        : props.deviceType == VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU    ? 2
                                                                                     : 1;
            if (score > best_score) {
                best_score = score;
                physical_ = d;
                queue_family_ = q;
                name_ = fmt::format("Vulkan ({})", props.deviceName);
                max_side_ = static_cast<int>(std::min<std::uint32_t>(props.limits.maxImageDimension2D, 16384));
            }
            break;
        }
    }
    if (!physical_) return std::unexpected(std::string("no Vulkan device can draw to this window"));
    vkGetPhysicalDeviceMemoryProperties(physical_, &memory_props_);
    return {};
}

std::expected<void, std::string> VkRenderer::create_device() {
    float priority = 1.0f;
    auto qci = make<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
    qci.queueFamilyIndex = queue_family_;
    qci.queueCount = 1;
    qci.pQueuePriorities = &priority;
    const char* ext = VK_KHR_SWAPCHAIN_EXTENSION_NAME;
    auto dci = make<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
    dci.queueCreateInfoCount = 1;
    dci.pQueueCreateInfos = &qci;
    dci.enabledExtensionCount = 1;
    dci.ppEnabledExtensionNames = &ext;
    if (VkResult r = vkCreateDevice(physical_, &dci, nullptr, &device_); r != VK_SUCCESS) {
        device_ = VK_NULL_HANDLE;
        return std::unexpected(vk_error("no Vulkan device: vkCreateDevice", r));
    }
    vkGetDeviceQueue(device_, queue_family_, 0, &queue_);

    // Surface format: 8-bit UNORM so blending happens on the sRGB-encoded
    // values, as ImGui's colours expect.
    std::uint32_t fn = 0;
    vkGetPhysicalDeviceSurfaceFormatsKHR(physical_, surface_, &fn, nullptr);
    std::vector<VkSurfaceFormatKHR> formats(fn);
    if (fn) vkGetPhysicalDeviceSurfaceFormatsKHR(physical_, surface_, &fn, formats.data());
    if (formats.empty()) return std::unexpected(std::string("the Vulkan surface offers no format"));
    format_ = formats[0];
    for (const auto& f : formats) {
        if ((f.format == VK_FORMAT_B8G8R8A8_UNORM || f.format == VK_FORMAT_R8G8B8A8_UNORM) &&
            f.colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) {
            format_ = f;
            break;
        }
    }
    if (format_.format == VK_FORMAT_UNDEFINED) format_.format = VK_FORMAT_B8G8R8A8_UNORM;
    return {};
}

void VkRenderer::destroy_swapchain_objects(bool keep_swapchain) {
    for (VkFramebuffer fb : framebuffers_) vkDestroyFramebuffer(device_, fb, nullptr);
    for (VkImageView v : views_) vkDestroyImageView(device_, v, nullptr);
    for (VkSemaphore s : rendered_) vkDestroySemaphore(device_, s, nullptr);
    framebuffers_.clear();
    views_.clear();
    rendered_.clear();
    images_.clear();
    if (!keep_swapchain && swapchain_) {
        vkDestroySwapchainKHR(device_, swapchain_, nullptr);
        swapchain_ = VK_NULL_HANDLE;
    }
}

// The swapchain's size: the surface's own, or the window's drawable size
// within the surface's bounds when the surface leaves it to us.
VkExtent2D swap_extent(const VkSurfaceCapabilitiesKHR& caps, std::array<int, 2> drawable) {
    VkExtent2D extent = caps.currentExtent;
    if (extent.width == 0xFFFFFFFFu) {
        extent.width = std::clamp(static_cast<std::uint32_t>(std::max(drawable[0], 0)), caps.minImageExtent.width,
                                  caps.maxImageExtent.width);
        extent.height = std::clamp(static_cast<std::uint32_t>(std::max(drawable[1], 0)), caps.minImageExtent.height,
                                   caps.maxImageExtent.height);
    }
    return extent;
}

// Opaque when the surface can, else the first mode it offers.
VkCompositeAlphaFlagBitsKHR composite_alpha(const VkSurfaceCapabilitiesKHR& caps) {
    if (caps.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR) return VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    for (auto bit : {VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR, VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR,
                     VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR}) {
        if (caps.supportedCompositeAlpha & bit) return bit;
    }
    return VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
}

std::expected<void, std::string> VkRenderer::create_swapchain() {
    VkSurfaceCapabilitiesKHR caps;
    if (VkResult r = vkGetPhysicalDeviceSurfaceCapabilitiesKHR(physical_, surface_, &caps); r != VK_SUCCESS) {
        return std::unexpected(vk_error("vkGetPhysicalDeviceSurfaceCapabilitiesKHR", r));
    }
    const VkExtent2D extent = swap_extent(caps, drawable_size());
    VkSwapchainKHR old = swapchain_;
    destroy_swapchain_objects(true);
    extent_ = extent;
    swapchain_dirty_ = false;
    if (extent.width == 0 || extent.height == 0) {
        // Minimised: nothing to draw into until the window comes back.
        if (old) vkDestroySwapchainKHR(device_, old, nullptr);
        swapchain_ = VK_NULL_HANDLE;
        return {};
    }
    std::uint32_t images = caps.minImageCount + 1;
    if (caps.maxImageCount > 0) images = std::min(images, caps.maxImageCount);
    can_capture_ = (caps.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_SRC_BIT) != 0;
    auto sci = make<VkSwapchainCreateInfoKHR>(VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR);
    sci.surface = surface_;
    sci.minImageCount = images;
    sci.imageFormat = format_.format;
    sci.imageColorSpace = format_.colorSpace;
    sci.imageExtent = extent;
    sci.imageArrayLayers = 1;
    sci.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | (can_capture_ ? VK_IMAGE_USAGE_TRANSFER_SRC_BIT : 0);
    sci.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    sci.preTransform = (caps.supportedTransforms & VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR)
                           ? VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR
                           : caps.currentTransform;
    sci.compositeAlpha = composite_alpha(caps);
    sci.presentMode = VK_PRESENT_MODE_FIFO_KHR;  // always available; frames are drawn on demand anyway
    sci.clipped = VK_TRUE;
    sci.oldSwapchain = old;
    VkResult r = vkCreateSwapchainKHR(device_, &sci, nullptr, &swapchain_);
    if (old) vkDestroySwapchainKHR(device_, old, nullptr);
    if (r != VK_SUCCESS) {
        swapchain_ = VK_NULL_HANDLE;
        return std::unexpected(vk_error("vkCreateSwapchainKHR", r));
    }
    std::uint32_t n = 0;
    vkGetSwapchainImagesKHR(device_, swapchain_, &n, nullptr);
    images_.resize(n);
    vkGetSwapchainImagesKHR(device_, swapchain_, &n, images_.data());

    if (!render_pass_) {
        if (auto made = create_render_pass(); !made) return made;
    }
    return create_image_targets();
}

// The one render pass: clear, draw, leave the image ready to present.
std::expected<void, std::string> VkRenderer::create_render_pass() {
    VkAttachmentDescription color{};
    color.format = format_.format;
    color.samples = VK_SAMPLE_COUNT_1_BIT;
    color.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    color.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    color.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    color.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    color.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    color.finalLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
    VkAttachmentReference ref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkSubpassDescription sub{};
    sub.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    sub.colorAttachmentCount = 1;
    sub.pColorAttachments = &ref;
    VkSubpassDependency dep{};
    dep.srcSubpass = VK_SUBPASS_EXTERNAL;
    dep.dstSubpass = 0;
    dep.srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    dep.dstStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    dep.dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    auto rpi = make<VkRenderPassCreateInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO);
    rpi.attachmentCount = 1;
    rpi.pAttachments = &color;
    rpi.subpassCount = 1;
    rpi.pSubpasses = &sub;
    rpi.dependencyCount = 1;
    rpi.pDependencies = &dep;
    if (VkResult rr = vkCreateRenderPass(device_, &rpi, nullptr, &render_pass_); rr != VK_SUCCESS) {
        render_pass_ = VK_NULL_HANDLE;
        return std::unexpected(vk_error("vkCreateRenderPass", rr));
    }
    return {};
}

// A view, a framebuffer and a "rendered" semaphore for each image of the
// swapchain.
std::expected<void, std::string> VkRenderer::create_image_targets() {
    for (VkImage image : images_) {
        auto vci = make<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
        vci.image = image;
        vci.viewType = VK_IMAGE_VIEW_TYPE_2D;
        vci.format = format_.format;
        vci.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        VkImageView view = VK_NULL_HANDLE;
        if (VkResult rr = vkCreateImageView(device_, &vci, nullptr, &view); rr != VK_SUCCESS) {
            return std::unexpected(vk_error("vkCreateImageView", rr));
        }
        views_.push_back(view);
        auto fci = make<VkFramebufferCreateInfo>(VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO);
        fci.renderPass = render_pass_;
        fci.attachmentCount = 1;
        fci.pAttachments = &view;
        fci.width = extent_.width;
        fci.height = extent_.height;
        fci.layers = 1;
        VkFramebuffer fb = VK_NULL_HANDLE;
        if (VkResult rr = vkCreateFramebuffer(device_, &fci, nullptr, &fb); rr != VK_SUCCESS) {
            return std::unexpected(vk_error("vkCreateFramebuffer", rr));
        }
        framebuffers_.push_back(fb);
        auto semi = make<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO);
        VkSemaphore sem = VK_NULL_HANDLE;
        if (VkResult rr = vkCreateSemaphore(device_, &semi, nullptr, &sem); rr != VK_SUCCESS) {
            return std::unexpected(vk_error("vkCreateSemaphore", rr));
        }
        rendered_.push_back(sem);
    }
    return {};
}

// The pipeline's fixed-function states: ImGui's vertices (position, texture
// coordinates, colour), triangles, one viewport and scissor set per draw,
// no culling, one sample, blending by source alpha. The states point into
// one another, so the struct stays where it was made.
struct FixedStates {
    VkVertexInputBindingDescription vb{0, sizeof(ImDrawVert), VK_VERTEX_INPUT_RATE_VERTEX};
    std::array<VkVertexInputAttributeDescription, 3> attrs{{
        {0, 0, VK_FORMAT_R32G32_SFLOAT, static_cast<std::uint32_t>(offsetof(ImDrawVert, pos))},
        {1, 0, VK_FORMAT_R32G32_SFLOAT, static_cast<std::uint32_t>(offsetof(ImDrawVert, uv))},
        {2, 0, VK_FORMAT_R8G8B8A8_UNORM, static_cast<std::uint32_t>(offsetof(ImDrawVert, col))},
    }};
    VkPipelineVertexInputStateCreateInfo vi =
        make<VkPipelineVertexInputStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
    VkPipelineInputAssemblyStateCreateInfo ia =
        make<VkPipelineInputAssemblyStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
    VkPipelineViewportStateCreateInfo vp =
        make<VkPipelineViewportStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
    VkPipelineRasterizationStateCreateInfo rs =
        make<VkPipelineRasterizationStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
    VkPipelineMultisampleStateCreateInfo ms =
        make<VkPipelineMultisampleStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
    VkPipelineColorBlendAttachmentState blend{};
    VkPipelineColorBlendStateCreateInfo cb =
        make<VkPipelineColorBlendStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
    std::array<VkDynamicState, 2> dyn{VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
    VkPipelineDynamicStateCreateInfo ds =
        make<VkPipelineDynamicStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO);

    FixedStates() {
        vi.vertexBindingDescriptionCount = 1;
        vi.pVertexBindingDescriptions = &vb;
        vi.vertexAttributeDescriptionCount = 3;
        vi.pVertexAttributeDescriptions = attrs.data();
        ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
        vp.viewportCount = 1;
        vp.scissorCount = 1;
        rs.polygonMode = VK_POLYGON_MODE_FILL;
        rs.cullMode = VK_CULL_MODE_NONE;
        rs.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
        rs.lineWidth = 1.0f;
        ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
        blend.blendEnable = VK_TRUE;
        blend.srcColorBlendFactor = VK_BLEND_FACTOR_SRC_ALPHA;
        blend.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
        blend.colorBlendOp = VK_BLEND_OP_ADD;
        blend.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
        blend.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
        blend.alphaBlendOp = VK_BLEND_OP_ADD;
        blend.colorWriteMask =
            VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
        cb.attachmentCount = 1;
        cb.pAttachments = &blend;
        ds.dynamicStateCount = 2;
        ds.pDynamicStates = dyn.data();
    }
    FixedStates(const FixedStates&) = delete;
    FixedStates& operator=(const FixedStates&) = delete;
};

std::expected<void, std::string> VkRenderer::create_samplers() {
    // Samplers by Sampling: linear, nearest, nearest when enlarged and
    // linear when reduced; clamped, no mipmaps.
    const VkFilter mags[3] = {VK_FILTER_LINEAR, VK_FILTER_NEAREST, VK_FILTER_NEAREST};
    const VkFilter mins[3] = {VK_FILTER_LINEAR, VK_FILTER_NEAREST, VK_FILTER_LINEAR};
    for (int i = 0; i < 3; ++i) {
        auto si = make<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
        si.magFilter = mags[i];
        si.minFilter = mins[i];
        si.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
        si.addressModeU = si.addressModeV = si.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
        si.maxLod = 0.0f;
        si.maxAnisotropy = 1.0f;
        if (VkResult r = vkCreateSampler(device_, &si, nullptr, &samplers_[i]); r != VK_SUCCESS) {
            return std::unexpected(vk_error("vkCreateSampler", r));
        }
    }
    return {};
}

// The layout of a texture's descriptor set and the pipeline's: one sampled
// image, and the scale and translation pushed as constants.
std::expected<void, std::string> VkRenderer::create_layouts() {
    VkDescriptorSetLayoutBinding binding{};
    binding.binding = 0;
    binding.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    binding.descriptorCount = 1;
    binding.stageFlags = VK_SHADER_STAGE_FRAGMENT_BIT;
    auto dli = make<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
    dli.bindingCount = 1;
    dli.pBindings = &binding;
    if (VkResult r = vkCreateDescriptorSetLayout(device_, &dli, nullptr, &set_layout_); r != VK_SUCCESS) {
        return std::unexpected(vk_error("vkCreateDescriptorSetLayout", r));
    }
    VkPushConstantRange push{VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof(float) * 4};
    auto pli = make<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
    pli.setLayoutCount = 1;
    pli.pSetLayouts = &set_layout_;
    pli.pushConstantRangeCount = 1;
    pli.pPushConstantRanges = &push;
    if (VkResult r = vkCreatePipelineLayout(device_, &pli, nullptr, &pipeline_layout_); r != VK_SUCCESS) {
        return std::unexpected(vk_error("vkCreatePipelineLayout", r));
    }
    return {};
}

// The one graphics pipeline: our shaders over ImGui's vertices, triangles,
// a dynamic viewport and scissor, alpha blending.
std::expected<void, std::string> VkRenderer::create_pipeline() {
    VkShaderModule vert = VK_NULL_HANDLE, frag = VK_NULL_HANDLE;
    auto smi = make<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
    smi.codeSize = sizeof UI_VERT_SPIRV;
    smi.pCode = UI_VERT_SPIRV;
    VkResult rv = vkCreateShaderModule(device_, &smi, nullptr, &vert);
    smi.codeSize = sizeof UI_FRAG_SPIRV;
    smi.pCode = UI_FRAG_SPIRV;
    VkResult rf = vkCreateShaderModule(device_, &smi, nullptr, &frag);
    auto free_modules = [&] {
        if (vert) vkDestroyShaderModule(device_, vert, nullptr);
        if (frag) vkDestroyShaderModule(device_, frag, nullptr);
    };
    if (rv != VK_SUCCESS || rf != VK_SUCCESS) {
        free_modules();
        return std::unexpected(vk_error("vkCreateShaderModule", rv != VK_SUCCESS ? rv : rf));
    }
    VkPipelineShaderStageCreateInfo stages[2] = {
        make<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO),
        make<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO)};
    stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
    stages[0].module = vert;
    stages[0].pName = "main";
    stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    stages[1].module = frag;
    stages[1].pName = "main";

    const FixedStates fixed;
    auto gpi = make<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
    gpi.stageCount = 2;
    gpi.pStages = stages;
    gpi.pVertexInputState = &fixed.vi;
    gpi.pInputAssemblyState = &fixed.ia;
    gpi.pViewportState = &fixed.vp;
    gpi.pRasterizationState = &fixed.rs;
    gpi.pMultisampleState = &fixed.ms;
    gpi.pColorBlendState = &fixed.cb;
    gpi.pDynamicState = &fixed.ds;
    gpi.layout = pipeline_layout_;
    gpi.renderPass = render_pass_;
    VkResult r = vkCreateGraphicsPipelines(device_, VK_NULL_HANDLE, 1, &gpi, nullptr, &pipeline_);
    free_modules();
    if (r != VK_SUCCESS) {
        pipeline_ = VK_NULL_HANDLE;
        return std::unexpected(vk_error("vkCreateGraphicsPipelines", r));
    }
    return {};
}

//-----------------------------------------------------------------------------
// [SECTION] Buffers, descriptor sets and textures
//-----------------------------------------------------------------------------

std::optional<std::uint32_t> VkRenderer::memory_type(std::uint32_t bits, VkMemoryPropertyFlags props) const {
    for (std::uint32_t i = 0; i < memory_props_.memoryTypeCount; ++i) {
        if ((bits & (1u << i)) && (memory_props_.memoryTypes[i].propertyFlags & props) == props) return i;
    }
    return std::nullopt;
}

std::expected<void, std::string> VkRenderer::make_buffer(Buffer& b, VkDeviceSize size, VkBufferUsageFlags usage) {
    free_buffer(b);
    auto bci = make<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
    bci.size = size;
    bci.usage = usage;
    bci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    if (VkResult r = vkCreateBuffer(device_, &bci, nullptr, &b.buffer); r != VK_SUCCESS) {
        b.buffer = VK_NULL_HANDLE;
        return std::unexpected(vk_error("vkCreateBuffer", r));
    }
    VkMemoryRequirements req;
    vkGetBufferMemoryRequirements(device_, b.buffer, &req);
    auto type =
        memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    if (!type) {
        free_buffer(b);
        return std::unexpected(std::string("no host-visible Vulkan memory"));
    }
    auto mai = make<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    mai.allocationSize = req.size;
    mai.memoryTypeIndex = *type;
    if (VkResult r = vkAllocateMemory(device_, &mai, nullptr, &b.memory); r != VK_SUCCESS) {
        b.memory = VK_NULL_HANDLE;
        free_buffer(b);
        return std::unexpected(vk_error("vkAllocateMemory", r));
    }
    vkBindBufferMemory(device_, b.buffer, b.memory, 0);
    if (VkResult r = vkMapMemory(device_, b.memory, 0, VK_WHOLE_SIZE, 0, &b.mapped); r != VK_SUCCESS) {
        free_buffer(b);
        return std::unexpected(vk_error("vkMapMemory", r));
    }
    b.size = size;
    return {};
}

void VkRenderer::free_buffer(Buffer& b) {
    if (b.buffer) vkDestroyBuffer(device_, b.buffer, nullptr);
    if (b.memory) vkFreeMemory(device_, b.memory, nullptr);  // unmaps too
    b = Buffer{};
}

VkDescriptorSet VkRenderer::allocate_set(VkDescriptorPool& from) {
    auto try_pool = [&](VkDescriptorPool pool) -> VkDescriptorSet {
        auto ai = make<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
        ai.descriptorPool = pool;
        ai.descriptorSetCount = 1;
        ai.pSetLayouts = &set_layout_;
        VkDescriptorSet set = VK_NULL_HANDLE;
        if (vkAllocateDescriptorSets(device_, &ai, &set) != VK_SUCCESS) return VK_NULL_HANDLE;
        from = pool;
        return set;
    };
    for (VkDescriptorPool p : pools_) {
        if (VkDescriptorSet s = try_pool(p)) return s;
    }
    VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, SETS_PER_POOL};
    auto pci = make<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
    pci.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
    pci.maxSets = SETS_PER_POOL;
    pci.poolSizeCount = 1;
    pci.pPoolSizes = &size;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    if (vkCreateDescriptorPool(device_, &pci, nullptr, &pool) != VK_SUCCESS) return VK_NULL_HANDLE;
    pools_.push_back(pool);
    return try_pool(pool);
}

void VkRenderer::destroy_texture(TexState& t) {
    if (t.dead) return;
    if (t.set) vkFreeDescriptorSets(device_, t.pool, 1, &t.set);
    if (t.view) vkDestroyImageView(device_, t.view, nullptr);
    if (t.image) vkDestroyImage(device_, t.image, nullptr);
    if (t.memory) vkFreeMemory(device_, t.memory, nullptr);
    t.set = VK_NULL_HANDLE;
    t.view = VK_NULL_HANDLE;
    t.image = VK_NULL_HANDLE;
    t.memory = VK_NULL_HANDLE;
    t.dead = true;
}

std::shared_ptr<Texture> VkRenderer::make_texture(int w, int h, std::span<const std::uint8_t> rgba, Sampling sampling) {
    auto t = std::make_shared<TexState>();
    t->width = w;
    t->height = h;
    auto fail = [&] {
        destroy_texture(*t);
        return nullptr;
    };
    auto ici = make<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
    ici.imageType = VK_IMAGE_TYPE_2D;
    ici.format = VK_FORMAT_R8G8B8A8_UNORM;
    ici.extent = {static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), 1};
    ici.mipLevels = 1;
    ici.arrayLayers = 1;
    ici.samples = VK_SAMPLE_COUNT_1_BIT;
    ici.tiling = VK_IMAGE_TILING_OPTIMAL;
    ici.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    ici.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    ici.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (vkCreateImage(device_, &ici, nullptr, &t->image) != VK_SUCCESS) return fail();
    VkMemoryRequirements req;
    vkGetImageMemoryRequirements(device_, t->image, &req);
    auto type = memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    if (!type) type = memory_type(req.memoryTypeBits, 0);
    if (!type) return fail();
    auto mai = make<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    mai.allocationSize = req.size;
    mai.memoryTypeIndex = *type;
    if (vkAllocateMemory(device_, &mai, nullptr, &t->memory) != VK_SUCCESS) return fail();
    vkBindImageMemory(device_, t->image, t->memory, 0);
    auto vci = make<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
    vci.image = t->image;
    vci.viewType = VK_IMAGE_VIEW_TYPE_2D;
    vci.format = VK_FORMAT_R8G8B8A8_UNORM;
    vci.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    if (vkCreateImageView(device_, &vci, nullptr, &t->view) != VK_SUCCESS) return fail();
    t->set = allocate_set(t->pool);
    if (!t->set) return fail();
    VkDescriptorImageInfo dii{samplers_[static_cast<int>(sampling)], t->view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    auto wr = make<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
    wr.dstSet = t->set;
    wr.descriptorCount = 1;
    wr.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    wr.pImageInfo = &dii;
    vkUpdateDescriptorSets(device_, 1, &wr, 0, nullptr);

    live_.insert(t.get());
    // The first upload also moves the image into its sampling layout, so a
    // texture drawn in the frame that made it is never undefined.
    Upload first{t, 0, 0, w, h, {}};
    if (!rgba.empty()) first.pixels.assign(rgba.begin(), rgba.end());
    uploads_.push_back(std::move(first));
    return std::make_shared<VkTexture>(this, t);
}

void VkRenderer::upload_font_atlas() {
    ImGuiIO& io = ImGui::GetIO();
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    font_ = make_texture(w, h, std::span<const std::uint8_t>(pixels, static_cast<std::size_t>(w) * h * 4),
                         Sampling::Linear);
    io.Fonts->SetTexID(font_ ? font_->id() : nullptr);
}

//-----------------------------------------------------------------------------
// [SECTION] Drawing a frame and reading it back
//-----------------------------------------------------------------------------

// The areas of images written since the last barrier. Writes to
// overlapping parts of one image (a clear, then its first pixels) must not
// race: a barrier separates them, and starts a new set of written areas.
// Areas are found through the 64-pixel cells they cover, so many small glyph
// writes stay cheap to check.
class WrittenAreas {
public:
    struct Area {
        const TexState* tex;
        int x0, y0, x1, y1;
    };

    bool overlaps(const Area& area) const {
        bool found = false;
        for_cells(area, [&](std::uint64_t key) {
            auto it = cells_.find(key);
            if (it == cells_.end()) return false;
            for (std::uint32_t i : it->second) {
                const Area& o = areas_[i];
                if (o.tex == area.tex && o.x0 < area.x1 && area.x0 < o.x1 && o.y0 < area.y1 && area.y0 < o.y1) {
                    found = true;
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    void add(const Area& area) {
        const auto index = static_cast<std::uint32_t>(areas_.size());
        areas_.push_back(area);
        for_cells(area, [&](std::uint64_t key) {
            cells_[key].push_back(index);
            return false;
        });
    }
    void clear() {
        areas_.clear();
        cells_.clear();
    }

private:
    // Calls fn with the key of each cell the area covers, until it answers true.
    template <class Fn>
    static void for_cells(const Area& a, Fn&& fn) {
        const auto salt = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(a.tex)) * 0x9E3779B97F4A7C15ull;
        for (int cy = a.y0 >> 6; cy <= (a.y1 - 1) >> 6; ++cy) {
            for (int cx = a.x0 >> 6; cx <= (a.x1 - 1) >> 6; ++cx) {
                if (fn(salt ^ ((static_cast<std::uint64_t>(cy) << 32) | static_cast<std::uint32_t>(cx)))) return;
            }
        }
    }

    std::vector<Area> areas_;
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> cells_;
};

void VkRenderer::record_uploads(VkCommandBuffer cmd, FrameSlot& slot) {
    std::erase_if(uploads_, [](const Upload& u) { return u.tex->retired || u.tex->dead; });
    if (uploads_.empty()) return;
    VkDeviceSize total = 0;
    for (const Upload& u : uploads_) total += (u.pixels.size() + 3) & ~VkDeviceSize{3};
    if (total > 0 && slot.staging.size < total) {
        if (!make_buffer(slot.staging, std::max<VkDeviceSize>(total, 1 << 20), VK_BUFFER_USAGE_TRANSFER_SRC_BIT)) {
            return;  // kept for the next frame
        }
    }
    // Every texture touched goes to TRANSFER_DST once, is written, and goes
    // back to SHADER_READ_ONLY; the barriers also order the writes after the
    // earlier frames' reads on this queue.
    std::vector<TexState*> touched;
    for (const Upload& u : uploads_) {
        if (std::find(touched.begin(), touched.end(), u.tex.get()) == touched.end()) touched.push_back(u.tex.get());
    }
    std::vector<VkImageMemoryBarrier> barriers;
    for (TexState* t : touched) {
        auto b = make<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
        b.srcAccessMask = 0;
        b.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        b.oldLayout = t->initialised ? VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL : VK_IMAGE_LAYOUT_UNDEFINED;
        b.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
        b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        b.image = t->image;
        b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        barriers.push_back(b);
    }
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                         VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr,
                         static_cast<std::uint32_t>(barriers.size()), barriers.data());
    VkDeviceSize offset = 0;
    auto* staging = static_cast<std::uint8_t*>(slot.staging.mapped);
    WrittenAreas written;
    for (const Upload& u : uploads_) {
        const bool clear = u.pixels.empty();
        const WrittenAreas::Area area{u.tex.get(), clear ? 0 : u.x, clear ? 0 : u.y, clear ? u.tex->width : u.x + u.w,
                                      clear ? u.tex->height : u.y + u.h};
        if (written.overlaps(area)) {
            VkMemoryBarrier mb = make<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
            mb.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
            mb.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
            vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 1, &mb, 0,
                                 nullptr, 0, nullptr);
            written.clear();
        }
        written.add(area);
        if (u.pixels.empty()) {
            VkClearColorValue zero{};
            VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
            vkCmdClearColorImage(cmd, u.tex->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &range);
            continue;
        }
        std::memcpy(staging + offset, u.pixels.data(), u.pixels.size());
        VkBufferImageCopy region{};
        region.bufferOffset = offset;
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        region.imageOffset = {u.x, u.y, 0};
        region.imageExtent = {static_cast<std::uint32_t>(u.w), static_cast<std::uint32_t>(u.h), 1};
        vkCmdCopyBufferToImage(cmd, slot.staging.buffer, u.tex->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                               &region);
        offset += (u.pixels.size() + 3) & ~VkDeviceSize{3};
    }
    for (std::size_t i = 0; i < touched.size(); ++i) {
        barriers[i].srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        barriers[i].dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
        barriers[i].oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
        barriers[i].newLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
        touched[i]->initialised = true;
    }
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 0, nullptr, 0,
                         nullptr, static_cast<std::uint32_t>(barriers.size()), barriers.data());
    uploads_.clear();
}

void VkRenderer::setup_state(VkCommandBuffer cmd, ImDrawData* data, int fb_w, int fb_h) {
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline_);
    VkViewport viewport{0.0f, 0.0f, static_cast<float>(fb_w), static_cast<float>(fb_h), 0.0f, 1.0f};
    vkCmdSetViewport(cmd, 0, 1, &viewport);
    float push[4];
    push[0] = 2.0f / data->DisplaySize.x;
    push[1] = 2.0f / data->DisplaySize.y;
    push[2] = -1.0f - data->DisplayPos.x * push[0];
    push[3] = -1.0f - data->DisplayPos.y * push[1];
    vkCmdPushConstants(cmd, pipeline_layout_, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof push, push);
}

// Vertices and indices of all lists into this slot's buffers.
std::expected<void, std::string> VkRenderer::upload_geometry(FrameSlot& slot, ImDrawData* data) {
    const std::size_t vtx_bytes = static_cast<std::size_t>(std::max(data->TotalVtxCount, 1)) * sizeof(ImDrawVert);
    const std::size_t idx_bytes = static_cast<std::size_t>(std::max(data->TotalIdxCount, 1)) * sizeof(ImDrawIdx);
    if (slot.vertices.size < vtx_bytes) {
        if (auto r = make_buffer(slot.vertices, vtx_bytes * 2, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT); !r) return r;
    }
    if (slot.indices.size < idx_bytes) {
        if (auto r = make_buffer(slot.indices, idx_bytes * 2, VK_BUFFER_USAGE_INDEX_BUFFER_BIT); !r) return r;
    }
    auto* vdst = static_cast<ImDrawVert*>(slot.vertices.mapped);
    auto* idst = static_cast<ImDrawIdx*>(slot.indices.mapped);
    for (int n = 0; n < data->CmdListsCount; ++n) {
        const ImDrawList* list = data->CmdLists[n];
        std::memcpy(vdst, list->VtxBuffer.Data, static_cast<std::size_t>(list->VtxBuffer.Size) * sizeof(ImDrawVert));
        std::memcpy(idst, list->IdxBuffer.Data, static_cast<std::size_t>(list->IdxBuffer.Size) * sizeof(ImDrawIdx));
        vdst += list->VtxBuffer.Size;
        idst += list->IdxBuffer.Size;
    }
    return {};
}

// The draw commands of every list, clipped to the framebuffer; a list's
// callbacks run in place.
void VkRenderer::record_draw_lists(VkCommandBuffer cmd, FrameSlot& slot, ImDrawData* data) {
    if (!(data->TotalVtxCount > 0 && data->DisplaySize.x > 0 && data->DisplaySize.y > 0)) return;
    const int fb_w = static_cast<int>(extent_.width), fb_h = static_cast<int>(extent_.height);
    VkDeviceSize zero = 0;
    vkCmdBindVertexBuffers(cmd, 0, 1, &slot.vertices.buffer, &zero);
    vkCmdBindIndexBuffer(cmd, slot.indices.buffer, 0,
                         sizeof(ImDrawIdx) == 2 ? VK_INDEX_TYPE_UINT16 : VK_INDEX_TYPE_UINT32);
    setup_state(cmd, data, fb_w, fb_h);
    const ImVec2 off = data->DisplayPos, scale = data->FramebufferScale;
    VkDescriptorSet bound = VK_NULL_HANDLE;
    std::uint32_t vtx_base = 0, idx_base = 0;
    for (int n = 0; n < data->CmdListsCount; ++n) {
        const ImDrawList* list = data->CmdLists[n];
        for (const ImDrawCmd& c : list->CmdBuffer) {
            if (c.UserCallback) {
                if (c.UserCallback == ImDrawCallback_ResetRenderState) {
                    setup_state(cmd, data, fb_w, fb_h);
                    bound = VK_NULL_HANDLE;
                } else {
                    c.UserCallback(list, &c);
                }
                continue;
            }
            float x0 = std::max((c.ClipRect.x - off.x) * scale.x, 0.0f);
            float y0 = std::max((c.ClipRect.y - off.y) * scale.y, 0.0f);
            float x1 = std::min((c.ClipRect.z - off.x) * scale.x, static_cast<float>(fb_w));
            float y1 = std::min((c.ClipRect.w - off.y) * scale.y, static_cast<float>(fb_h));
            if (x1 <= x0 || y1 <= y0 || c.ElemCount == 0) continue;
            auto set = reinterpret_cast<VkDescriptorSet>(c.TextureId);
            if (!set) continue;
            if (set != bound) {
                vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline_layout_, 0, 1, &set, 0, nullptr);
                bound = set;
            }
            VkRect2D scissor{{static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0)},
                             {static_cast<std::uint32_t>(x1 - static_cast<std::int32_t>(x0)),
                              static_cast<std::uint32_t>(y1 - static_cast<std::int32_t>(y0))}};
            vkCmdSetScissor(cmd, 0, 1, &scissor);
            vkCmdDrawIndexed(cmd, c.ElemCount, 1, c.IdxOffset + idx_base,
                             static_cast<std::int32_t>(c.VtxOffset + vtx_base), 0);
        }
        vtx_base += static_cast<std::uint32_t>(list->VtxBuffer.Size);
        idx_base += static_cast<std::uint32_t>(list->IdxBuffer.Size);
    }
}

// Copies the drawn image to `readback` before it is presented, then gives
// the image back its presentation layout.
void VkRenderer::record_readback(VkCommandBuffer cmd, VkImage image, const Buffer& readback) {
    auto b = make<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
    b.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    b.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
    b.oldLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
    b.newLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = image;
    b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
                         nullptr, 0, nullptr, 1, &b);
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {extent_.width, extent_.height, 1};
    vkCmdCopyImageToBuffer(cmd, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readback.buffer, 1, &region);
    b.srcAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
    b.dstAccessMask = 0;
    b.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    b.newLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
    auto hb = make<VkBufferMemoryBarrier>(VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER);
    hb.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    hb.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    hb.srcQueueFamilyIndex = hb.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    hb.buffer = readback.buffer;
    hb.size = VK_WHOLE_SIZE;
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT,
                         VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT | VK_PIPELINE_STAGE_HOST_BIT, 0, 0, nullptr, 1, &hb, 1,
                         &b);
}

// The read-back pixels as RGBA, opaque.
void VkRenderer::read_capture(const Buffer& readback, Screenshot& capture) const {
    const int fb_w = static_cast<int>(extent_.width), fb_h = static_cast<int>(extent_.height);
    capture.width = fb_w;
    capture.height = fb_h;
    capture.rgba.resize(static_cast<std::size_t>(fb_w) * fb_h * 4);
    const auto* src = static_cast<const std::uint8_t*>(readback.mapped);
    const bool bgra = format_.format == VK_FORMAT_B8G8R8A8_UNORM || format_.format == VK_FORMAT_B8G8R8A8_SRGB;
    for (std::size_t i = 0; i < capture.rgba.size(); i += 4) {
        capture.rgba[i + 0] = src[i + (bgra ? 2 : 0)];
        capture.rgba[i + 1] = src[i + 1];
        capture.rgba[i + 2] = src[i + (bgra ? 0 : 2)];
        capture.rgba[i + 3] = 255;  // a window is opaque
    }
}

// Submits the frame's commands after the image is acquired, and presents
// the image once they are done.
std::expected<void, std::string> VkRenderer::submit_and_present(FrameSlot& slot, std::uint32_t image_index) {
    VkCommandBuffer cmd = slot.cmd;
    VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    auto si = make<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    si.waitSemaphoreCount = 1;
    si.pWaitSemaphores = &slot.acquired;
    si.pWaitDstStageMask = &wait_stage;
    si.commandBufferCount = 1;
    si.pCommandBuffers = &cmd;
    si.signalSemaphoreCount = 1;
    si.pSignalSemaphores = &rendered_[image_index];
    if (VkResult r = vkQueueSubmit(queue_, 1, &si, slot.fence); r != VK_SUCCESS) {
        return std::unexpected(vk_error("vkQueueSubmit", r));
    }
    auto pi = make<VkPresentInfoKHR>(VK_STRUCTURE_TYPE_PRESENT_INFO_KHR);
    pi.waitSemaphoreCount = 1;
    pi.pWaitSemaphores = &rendered_[image_index];
    pi.swapchainCount = 1;
    pi.pSwapchains = &swapchain_;
    pi.pImageIndices = &image_index;
    VkResult presented = vkQueuePresentKHR(queue_, &pi);
    if (presented == VK_ERROR_OUT_OF_DATE_KHR || presented == VK_SUBOPTIMAL_KHR) {
        swapchain_dirty_ = true;
    } else if (presented != VK_SUCCESS) {
        return std::unexpected(vk_error("vkQueuePresentKHR", presented));
    }
    return {};
}

std::expected<void, std::string> VkRenderer::render(ImDrawData* data, const std::array<float, 4>& clear,
                                                    Screenshot* capture) {
    auto [dw, dh] = drawable_size();
    if (swapchain_dirty_ || !swapchain_ || static_cast<std::uint32_t>(dw) != extent_.width ||
        static_cast<std::uint32_t>(dh) != extent_.height) {
        vkDeviceWaitIdle(device_);
        if (auto r = create_swapchain(); !r) return r;
    }
    skipped_ = false;
    if (!swapchain_) return {};

    FrameSlot& slot = frames_[frame_index_ % FRAMES_IN_FLIGHT];
    vkWaitForFences(device_, 1, &slot.fence, VK_TRUE, UINT64_MAX);
    for (auto& t : slot.retired) destroy_texture(*t);
    slot.retired.clear();

    std::uint32_t image_index = 0;
    VkResult acquired =
        vkAcquireNextImageKHR(device_, swapchain_, UINT64_MAX, slot.acquired, VK_NULL_HANDLE, &image_index);
    if (acquired == VK_ERROR_OUT_OF_DATE_KHR) {
        // The caller draws again shortly; the next frame rebuilds the swapchain.
        swapchain_dirty_ = true;
        skipped_ = true;
        return {};
    }
    if (acquired == VK_SUBOPTIMAL_KHR) {
        swapchain_dirty_ = true;
    } else if (acquired != VK_SUCCESS) {
        return std::unexpected(vk_error("vkAcquireNextImageKHR", acquired));
    }
    vkResetFences(device_, 1, &slot.fence);

    if (auto made = upload_geometry(slot, data); !made) return made;

    VkCommandBuffer cmd = slot.cmd;
    vkResetCommandBuffer(cmd, 0);
    auto bi = make<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(cmd, &bi);
    record_uploads(cmd, slot);

    VkClearValue clear_value{};
    for (int i = 0; i < 4; ++i) clear_value.color.float32[i] = clear[i];
    auto rbi = make<VkRenderPassBeginInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO);
    rbi.renderPass = render_pass_;
    rbi.framebuffer = framebuffers_[image_index];
    rbi.renderArea.extent = extent_;
    rbi.clearValueCount = 1;
    rbi.pClearValues = &clear_value;
    vkCmdBeginRenderPass(cmd, &rbi, VK_SUBPASS_CONTENTS_INLINE);

    record_draw_lists(cmd, slot, data);
    vkCmdEndRenderPass(cmd);

    // The screenshot: copy the drawn image to a host buffer before it is
    // presented, then give it back its presentation layout.
    const int fb_w = static_cast<int>(extent_.width), fb_h = static_cast<int>(extent_.height);
    Buffer readback;
    const bool capturing = capture && can_capture_;
    if (capturing) {
        if (auto r =
                make_buffer(readback, static_cast<VkDeviceSize>(fb_w) * fb_h * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
            !r) {
            vkEndCommandBuffer(cmd);
            return r;
        }
        record_readback(cmd, images_[image_index], readback);
    }
    vkEndCommandBuffer(cmd);

    if (auto sent = submit_and_present(slot, image_index); !sent) {
        free_buffer(readback);
        return sent;
    }
    // Textures dropped since the last frame may still be read by the frames
    // in flight: free them when this slot comes round again.
    for (auto& t : retired_) slot.retired.push_back(std::move(t));
    retired_.clear();
    ++frame_index_;

    if (capturing) {
        vkWaitForFences(device_, 1, &slot.fence, VK_TRUE, UINT64_MAX);
        read_capture(readback, *capture);
        free_buffer(readback);
    }
    return {};
}

}  // namespace

std::expected<std::unique_ptr<RendererBackend>, std::string> make_vulkan_renderer(SDL_Window* window) {
    auto renderer = std::make_unique<VkRenderer>(window);
    if (auto r = renderer->init(); !r) return std::unexpected(r.error());
    return renderer;
}

}  // namespace folivex::platform::detail
