// The Vulkan renderer's set-up and tear-down: the instance and its surface,
// the device and its queue, the swapchain with its render pass and image
// targets, samplers, layouts and the one pipeline, the frames' command
// buffers and synchronisation objects, and their destruction in reverse.
#include <SDL_vulkan.h>
#include <fmt/format.h>
#include <vulkan/vulkan.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/vk_renderer.hpp"
#include "platform/vk_shaders.hpp"

namespace folivex::platform::detail::vulkan {

// Tears everything down in dependency order once the GPU is idle: textures first, then the
// device's objects, the device, the surface and the instance. Handles start null and are tested
// one by one, so it can also run after an init that stopped halfway. Texture states are reached
// through three places, the renderer's retired list, each frame slot's retired list and the live
// set. Because retire takes a state out of the live set as it queues it, a retired state is not
// met again there.
VkRenderer::~VkRenderer() {
    // Nothing below may be destroyed while a submitted command buffer still uses it, so the wait
    // has to come before all the rest.
    if (device_) vkDeviceWaitIdle(device_);
    // The font goes before the retired list is walked, because a texture handle being dropped can
    // add its state to that list through retire.
    font_.reset();
    uploads_.clear();
    for (auto& t : retired_) destroy_texture(*t);
    retired_.clear();
    for (FrameSlot& f : frames_) {
        for (auto& t : f.retired) destroy_texture(*t);
        f.retired.clear();
    }
    // Textures whose handles are still held outside the renderer. Their GPU objects go now, and
    // the dead flag stays behind in the shared state to tell a handle that outlives the renderer
    // that there is nothing left to free.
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
            // Destroying the pool also frees the command buffer allocated from it, so f.cmd needs
            // no call of its own.
            if (f.pool) vkDestroyCommandPool(device_, f.pool, nullptr);
        }
        // Passing false takes the swapchain too, which has to be gone before its surface is
        // destroyed further down.
        destroy_swapchain_objects(false);
        if (pipeline_) vkDestroyPipeline(device_, pipeline_, nullptr);
        if (pipeline_layout_) vkDestroyPipelineLayout(device_, pipeline_layout_, nullptr);
        if (set_layout_) vkDestroyDescriptorSetLayout(device_, set_layout_, nullptr);
        if (render_pass_) vkDestroyRenderPass(device_, render_pass_, nullptr);
        for (VkSampler s : samplers_) {
            if (s) vkDestroySampler(device_, s, nullptr);
        }
        // Destroying a pool frees the descriptor sets allocated from it.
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
    // Builds the renderer in one fixed order and returns at the first step that fails. Nothing is
    // undone here: what was already made stays in the members for the destructor to release. SDL
    // is asked twice for its extensions, first for their number and then for the names.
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
    // The three-argument vk_check nulls the handle on failure, so the destructor's test of
    // instance_ skips it.
    if (auto made =
            vk_check(vkCreateInstance(&ici, nullptr, &instance_), "no Vulkan instance: vkCreateInstance", instance_);
        !made)
        return made;
    if (!SDL_Vulkan_CreateSurface(window_, instance_, &surface_)) {
        surface_ = VK_NULL_HANDLE;
        return std::unexpected(fmt::format("no Vulkan surface: {}", SDL_GetError()));
    }
    // The order matters. The device is chosen by whether it can present to the surface,
    // create_device settles format_ before the swapchain is made with it, and create_pipeline
    // takes the pipeline layout that create_layouts made.
    if (auto r = pick_device(); !r) return r;
    if (auto r = create_device(); !r) return r;
    if (auto r = create_swapchain(); !r) return r;
    if (auto r = create_samplers(); !r) return r;
    if (auto r = create_layouts(); !r) return r;
    if (auto r = create_pipeline(); !r) return r;
    // Each frame in flight gets its own pool, command buffer, fence and semaphore, so one frame
    // can be recorded while the GPU still works on the other.
    for (FrameSlot& f : frames_) {
        auto pci = make<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
        // Lets the slot's command buffer be reset and recorded again by itself, without resetting
        // the whole pool.
        pci.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
        pci.queueFamilyIndex = queue_family_;
        if (auto made = vk_check(vkCreateCommandPool(device_, &pci, nullptr, &f.pool), "vkCreateCommandPool"); !made)
            return made;
        auto cai = make<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
        cai.commandPool = f.pool;
        cai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        cai.commandBufferCount = 1;
        if (auto made = vk_check(vkAllocateCommandBuffers(device_, &cai, &f.cmd), "vkAllocateCommandBuffers"); !made)
            return made;
        auto fci = make<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
        // Created signalled, so a wait on a slot that has never been submitted returns at once
        // instead of blocking for ever.
        fci.flags = VK_FENCE_CREATE_SIGNALED_BIT;
        auto sci = make<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO);
        // The semaphore is tried only if the fence was made. Either failure gives the same
        // message, without the Vulkan result code.
        if (vkCreateFence(device_, &fci, nullptr, &f.fence) != VK_SUCCESS ||
            vkCreateSemaphore(device_, &sci, nullptr, &f.acquired) != VK_SUCCESS) {
            return std::unexpected(std::string("cannot create Vulkan synchronisation objects"));
        }
    }
    return {};
}

// Picks the physical device and queue family, scoring each device that has the swapchain extension
// and a family able both to draw and to present to surface_. It also sets the renderer's name, its
// texture size limit and the cached memory properties, so it needs the surface to exist already.
std::expected<void, std::string> VkRenderer::pick_device() {
    std::uint32_t n = 0;
    vkEnumeratePhysicalDevices(instance_, &n, nullptr);
    std::vector<VkPhysicalDevice> devices(n);
    if (n) vkEnumeratePhysicalDevices(instance_, &n, devices.data());
    // Below the lowest real score of 1, so the first usable device is taken whatever its type.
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
            // One family must do both jobs, since create_device asks for a single queue. A device
            // that offers drawing and presenting only in separate families is passed over.
            if (!(families[q].queueFlags & VK_QUEUE_GRAPHICS_BIT) || !present) continue;
            VkPhysicalDeviceProperties props;
            vkGetPhysicalDeviceProperties(d, &props);
            int score = props.deviceType == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU     ? 4
                        : props.deviceType == VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU ? 3
                        : props.deviceType == VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU    ? 2
                                                                                     : 1;
            // Strictly greater, so on a tie the device listed first stays. With an integrated GPU
            // (3) followed by two discrete ones (4 and 4), the second device in the list is
            // chosen.
            if (score > best_score) {
                best_score = score;
                physical_ = d;
                queue_family_ = q;
                name_ = fmt::format("Vulkan ({})", props.deviceName);
                // The device's own limit, capped at 16384: a limit of 32768 gives 16384, while
                // 8192 stays 8192. This replaces the initial 4096.
                max_side_ = static_cast<int>(std::min<std::uint32_t>(props.limits.maxImageDimension2D, 16384));
            }
            // The first suitable family is enough. The score depends on the device alone, so
            // looking at its other families could not change the choice.
            break;
        }
    }
    if (!physical_) return std::unexpected(std::string("no Vulkan device can draw to this window"));
    vkGetPhysicalDeviceMemoryProperties(physical_, &memory_props_);
    return {};
}

// Creates the logical device with one queue and the swapchain extension, then settles the surface
// format. The format is chosen here once and kept, because the render pass and the pipeline built
// on it are not remade with the swapchain.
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
    if (auto made =
            vk_check(vkCreateDevice(physical_, &dci, nullptr, &device_), "no Vulkan device: vkCreateDevice", device_);
        !made)
        return made;
    // The queue belongs to the device and is never destroyed on its own.
    vkGetDeviceQueue(device_, queue_family_, 0, &queue_);

    // Surface format: 8-bit UNORM so blending happens on the sRGB-encoded
    // values, as ImGui's colours expect.
    std::uint32_t fn = 0;
    vkGetPhysicalDeviceSurfaceFormatsKHR(physical_, surface_, &fn, nullptr);
    std::vector<VkSurfaceFormatKHR> formats(fn);
    if (fn) vkGetPhysicalDeviceSurfaceFormatsKHR(physical_, surface_, &fn, formats.data());
    if (formats.empty()) return std::unexpected(std::string("the Vulkan surface offers no format"));
    // The fallback when neither 8-bit format below is offered in the sRGB colour space. The loop
    // then takes the first match in the order the surface lists them, with no preference between
    // BGRA and RGBA.
    format_ = formats[0];
    for (const auto& f : formats) {
        if ((f.format == VK_FORMAT_B8G8R8A8_UNORM || f.format == VK_FORMAT_R8G8B8A8_UNORM) &&
            f.colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) {
            format_ = f;
            break;
        }
    }
    // A surface may report the undefined format to say it has no preference. An image cannot be
    // created with that value, so a concrete format takes its place and the reported colour space
    // is kept.
    if (format_.format == VK_FORMAT_UNDEFINED) format_.format = VK_FORMAT_B8G8R8A8_UNORM;
    return {};
}

// Frees what hangs on the swapchain's images, and the swapchain itself unless asked to keep it. It
// does not wait for the GPU, so the caller must make sure that none of these objects is still in
// use. The lists are emptied as well, which makes a second call harmless.
void VkRenderer::destroy_swapchain_objects(bool keep_swapchain) {
    for (VkFramebuffer fb : framebuffers_) vkDestroyFramebuffer(device_, fb, nullptr);
    for (VkImageView v : views_) vkDestroyImageView(device_, v, nullptr);
    for (VkSemaphore s : rendered_) vkDestroySemaphore(device_, s, nullptr);
    framebuffers_.clear();
    views_.clear();
    rendered_.clear();
    // The images belong to the swapchain and are only forgotten here, not destroyed.
    images_.clear();
    // create_swapchain keeps the old swapchain so that it can hand it over to the new one.
    if (!keep_swapchain && swapchain_) {
        vkDestroySwapchainKHR(device_, swapchain_, nullptr);
        swapchain_ = VK_NULL_HANDLE;
    }
}

namespace {

// The swapchain's size: the surface's own, or the window's drawable size
// within the surface's bounds when the surface leaves it to us.
VkExtent2D swap_extent(const VkSurfaceCapabilitiesKHR& caps, std::array<int, 2> drawable) {
    VkExtent2D extent = caps.currentExtent;
    if (extent.width == 0xFFFFFFFFu) {
        // The drawable size is raised to 0 before the cast, as a negative value would wrap to a
        // huge unsigned one and be clamped to the maximum instead of the minimum. With bounds of 1
        // to 4096, a width of 1280 stays 1280, 5000 becomes 4096 and 0 becomes 1.
        extent.width = std::clamp(static_cast<std::uint32_t>(std::max(drawable[0], 0)), caps.minImageExtent.width,
                                  caps.maxImageExtent.width);
        extent.height = std::clamp(static_cast<std::uint32_t>(std::max(drawable[1], 0)), caps.minImageExtent.height,
                                   caps.maxImageExtent.height);
    }
    return extent;
}

}  // namespace

namespace {

// Opaque when the surface can, else the first mode it offers.
VkCompositeAlphaFlagBitsKHR composite_alpha(const VkSurfaceCapabilitiesKHR& caps) {
    if (caps.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR) return VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    for (auto bit : {VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR, VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR,
                     VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR}) {
        if (caps.supportedCompositeAlpha & bit) return bit;
    }
    return VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
}

}  // namespace

// Makes the swapchain, or replaces the present one, for the surface's current size. The old image
// targets go first, then the new swapchain is created from the old, and its images get fresh
// targets. Success does not always mean there is a swapchain: with a zero-sized surface swapchain_
// is null and images_ is empty.
std::expected<void, std::string> VkRenderer::create_swapchain() {
    VkSurfaceCapabilitiesKHR caps;
    if (auto made = vk_check(vkGetPhysicalDeviceSurfaceCapabilitiesKHR(physical_, surface_, &caps),
                             "vkGetPhysicalDeviceSurfaceCapabilitiesKHR");
        !made)
        return made;
    const VkExtent2D extent = swap_extent(caps, drawable_size());
    // Held in a local because swapchain_ is about to be overwritten, while the old handle is still
    // needed for the hand-over and then has to be destroyed.
    VkSwapchainKHR old = swapchain_;
    destroy_swapchain_objects(true);
    extent_ = extent;
    swapchain_dirty_ = false;
    if (extent.width == 0 || extent.height == 0) {
        // Minimised: nothing to draw into until the window comes back.
        if (old) vkDestroySwapchainKHR(device_, old, nullptr);
        // Vulkan does not allow a swapchain of zero width or height. The null handle also means
        // that the next call has no old swapchain to hand over.
        swapchain_ = VK_NULL_HANDLE;
        return {};
    }
    // One more than the minimum, so that there is usually a free image to acquire while the others
    // are shown or queued. A maximum of 0 means no limit: minimum 2 and maximum 0 gives 3, minimum
    // 2 and maximum 2 gives 2.
    std::uint32_t images = caps.minImageCount + 1;
    if (caps.maxImageCount > 0) images = std::min(images, caps.maxImageCount);
    // Reading a frame back copies from the swapchain image, which needs this usage. It is optional
    // for a surface, so it is requested only where supported and the answer is remembered.
    can_capture_ = (caps.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_SRC_BIT) != 0;
    auto sci = make<VkSwapchainCreateInfoKHR>(VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR);
    sci.surface = surface_;
    sci.minImageCount = images;
    sci.imageFormat = format_.format;
    sci.imageColorSpace = format_.colorSpace;
    sci.imageExtent = extent;
    sci.imageArrayLayers = 1;
    sci.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | (can_capture_ ? VK_IMAGE_USAGE_TRANSFER_SRC_BIT : 0);
    // Drawing and presenting use the same queue family, so the images never change owner.
    sci.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    // Without a rotation by the display the frame can be drawn upright. Where identity is not
    // supported, the surface's current transform is passed on.
    sci.preTransform = (caps.supportedTransforms & VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR)
                           ? VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR
                           : caps.currentTransform;
    sci.compositeAlpha = composite_alpha(caps);
    sci.presentMode = VK_PRESENT_MODE_FIFO_KHR;  // always available; frames are drawn on demand anyway
    sci.clipped = VK_TRUE;
    sci.oldSwapchain = old;
    VkResult r = vkCreateSwapchainKHR(device_, &sci, nullptr, &swapchain_);
    // Being passed as oldSwapchain retires the old one even when the creation fails, so it is
    // destroyed before the result is looked at.
    if (old) vkDestroySwapchainKHR(device_, old, nullptr);
    if (r != VK_SUCCESS) {
        swapchain_ = VK_NULL_HANDLE;
        return std::unexpected(vk_error("vkCreateSwapchainKHR", r));
    }
    // The driver may create more images than were asked for, so the real count is read back rather
    // than taken from the request.
    std::uint32_t n = 0;
    vkGetSwapchainImagesKHR(device_, swapchain_, &n, nullptr);
    images_.resize(n);
    vkGetSwapchainImagesKHR(device_, swapchain_, &n, images_.data());

    // Made only once. It depends on the format and not on the size, so it stays valid for later
    // swapchains, as does the pipeline built against it.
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
    // The image's old contents may be thrown away, since the attachment is cleared on load. This
    // also works for an image that has never been drawn to.
    color.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    color.finalLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
    VkAttachmentReference ref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkSubpassDescription sub{};
    sub.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    sub.colorAttachmentCount = 1;
    sub.pColorAttachments = &ref;
    // Makes the layout change at the start of the pass wait for the colour output stage. A submit
    // that waits for the acquired image at that same stage then holds the change back until the
    // image is really available. No source access is named, as there are no earlier writes to
    // keep.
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
    if (auto made =
            vk_check(vkCreateRenderPass(device_, &rpi, nullptr, &render_pass_), "vkCreateRenderPass", render_pass_);
        !made)
        return made;
    return {};
}

// A view, a framebuffer and a "rendered" semaphore for each image of the
// swapchain.
std::expected<void, std::string> VkRenderer::create_image_targets() {
    // The lists grow in step, so entry i of views_, framebuffers_ and rendered_ belongs to
    // images_[i]. Each object is stored as soon as it exists, and if a later one fails
    // destroy_swapchain_objects can still free it.
    for (VkImage image : images_) {
        auto vci = make<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
        vci.image = image;
        vci.viewType = VK_IMAGE_VIEW_TYPE_2D;
        vci.format = format_.format;
        vci.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        VkImageView view = VK_NULL_HANDLE;
        if (auto made = vk_check(vkCreateImageView(device_, &vci, nullptr, &view), "vkCreateImageView"); !made)
            return made;
        views_.push_back(view);
        auto fci = make<VkFramebufferCreateInfo>(VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO);
        fci.renderPass = render_pass_;
        fci.attachmentCount = 1;
        fci.pAttachments = &view;
        fci.width = extent_.width;
        fci.height = extent_.height;
        fci.layers = 1;
        VkFramebuffer fb = VK_NULL_HANDLE;
        if (auto made = vk_check(vkCreateFramebuffer(device_, &fci, nullptr, &fb), "vkCreateFramebuffer"); !made)
            return made;
        framebuffers_.push_back(fb);
        // One per image and not per frame slot: a slot's fence says that drawing has finished, not
        // that the present has consumed its semaphore. Once the same image is acquired again, its
        // earlier present is done with it.
        auto semi = make<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO);
        VkSemaphore sem = VK_NULL_HANDLE;
        if (auto made = vk_check(vkCreateSemaphore(device_, &semi, nullptr, &sem), "vkCreateSemaphore"); !made)
            return made;
        rendered_.push_back(sem);
    }
    return {};
}

namespace {

// The pipeline's fixed-function states: ImGui's vertices (position, texture
// coordinates, colour), triangles, one viewport and scissor set per draw,
// no culling, one sample, blending by source alpha. The states point into
// one another, so the struct stays where it was made.
struct FixedStates {
    VkVertexInputBindingDescription vb{0, sizeof(ImDrawVert), VK_VERTEX_INPUT_RATE_VERTEX};
    // Each entry is shader location, binding, format and offset. With ImGui's default vertex of 20
    // bytes the offsets are 0, 8 and 16. The colour is four bytes read as UNORM, so 255 reaches
    // the shader as 1.0.
    std::array<VkVertexInputAttributeDescription, 3> attrs{{
        {0, 0, VK_FORMAT_R32G32_SFLOAT, static_cast<std::uint32_t>(offsetof(ImDrawVert, pos))},
        {1, 0, VK_FORMAT_R32G32_SFLOAT, static_cast<std::uint32_t>(offsetof(ImDrawVert, uv))},
        {2, 0, VK_FORMAT_R8G8B8A8_UNORM, static_cast<std::uint32_t>(offsetof(ImDrawVert, col))},
    }};
    VkPipelineVertexInputStateCreateInfo vertex_input =
        make<VkPipelineVertexInputStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
    VkPipelineInputAssemblyStateCreateInfo input_assembly =
        make<VkPipelineInputAssemblyStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
    VkPipelineViewportStateCreateInfo viewport =
        make<VkPipelineViewportStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
    VkPipelineRasterizationStateCreateInfo rasterization =
        make<VkPipelineRasterizationStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
    VkPipelineMultisampleStateCreateInfo multisample =
        make<VkPipelineMultisampleStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
    VkPipelineColorBlendAttachmentState blend{};
    VkPipelineColorBlendStateCreateInfo colour_blend =
        make<VkPipelineColorBlendStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
    std::array<VkDynamicState, 2> dyn{VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
    VkPipelineDynamicStateCreateInfo dynamic =
        make<VkPipelineDynamicStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO);

    // Fills in the values and links the structures to the members they describe. Whatever is not
    // set here stays zero from make.
    FixedStates() {
        vertex_input.vertexBindingDescriptionCount = 1;
        vertex_input.pVertexBindingDescriptions = &vb;
        vertex_input.vertexAttributeDescriptionCount = 3;
        vertex_input.pVertexAttributeDescriptions = attrs.data();
        input_assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
        // The counts must be given even though the rectangles are dynamic. Their pointers stay
        // null, and both have to be set in the command buffer before drawing.
        viewport.viewportCount = 1;
        viewport.scissorCount = 1;
        rasterization.polygonMode = VK_POLYGON_MODE_FILL;
        // With no culling, triangles are drawn whichever way they are wound, so the front face
        // below does not decide what is visible.
        rasterization.cullMode = VK_CULL_MODE_NONE;
        rasterization.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
        rasterization.lineWidth = 1.0f;
        multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
        blend.blendEnable = VK_TRUE;
        // Straight alpha: a source value of 1.0 at alpha 0.25 over 0.2 gives 1.0 * 0.25 + 0.2 *
        // 0.75 = 0.4.
        blend.srcColorBlendFactor = VK_BLEND_FACTOR_SRC_ALPHA;
        blend.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
        blend.colorBlendOp = VK_BLEND_OP_ADD;
        // Alpha adds up as coverage and is not multiplied by itself: 0.5 over 0.5 gives 0.5 + 0.5
        // * 0.5 = 0.75, and a target that is already opaque stays at 1.
        blend.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
        blend.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
        blend.alphaBlendOp = VK_BLEND_OP_ADD;
        blend.colorWriteMask =
            VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
        colour_blend.attachmentCount = 1;
        colour_blend.pAttachments = &blend;
        dynamic.dynamicStateCount = 2;
        dynamic.pDynamicStates = dyn.data();
    }
    // A copy's pointers would still lead into the object it was copied from.
    FixedStates(const FixedStates&) = delete;
    FixedStates& operator=(const FixedStates&) = delete;
};

}  // namespace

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
        // Samplers made before a failure stay in samplers_, where the destructor finds them.
        if (auto made = vk_check(vkCreateSampler(device_, &si, nullptr, &samplers_[i]), "vkCreateSampler"); !made)
            return made;
    }
    return {};
}

// The layout of a texture's descriptor set and the pipeline's: one sampled
// image, and the scale and translation pushed as constants.
std::expected<void, std::string> VkRenderer::create_layouts() {
    // No immutable sampler is given, so the sampler is chosen when a texture's set is written, and
    // one layout serves every kind of sampling.
    VkDescriptorSetLayoutBinding binding{};
    binding.binding = 0;
    binding.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    binding.descriptorCount = 1;
    binding.stageFlags = VK_SHADER_STAGE_FRAGMENT_BIT;
    auto dli = make<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
    dli.bindingCount = 1;
    dli.pBindings = &binding;
    if (auto made =
            vk_check(vkCreateDescriptorSetLayout(device_, &dli, nullptr, &set_layout_), "vkCreateDescriptorSetLayout");
        !made)
        return made;
    // Four floats, two for the scale and two for the translation, make 16 bytes, well within the
    // 128 that every Vulkan device offers. Only the vertex stage may read them.
    VkPushConstantRange push{VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof(float) * 4};
    auto pli = make<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
    pli.setLayoutCount = 1;
    pli.pSetLayouts = &set_layout_;
    pli.pushConstantRangeCount = 1;
    pli.pPushConstantRanges = &push;
    if (auto made =
            vk_check(vkCreatePipelineLayout(device_, &pli, nullptr, &pipeline_layout_), "vkCreatePipelineLayout");
        !made)
        return made;
    return {};
}

// The one graphics pipeline: our shaders over ImGui's vertices, triangles,
// a dynamic viewport and scissor, alpha blending.
std::expected<void, std::string> VkRenderer::create_pipeline() {
    VkShaderModule vert = VK_NULL_HANDLE, frag = VK_NULL_HANDLE;
    auto smi = make<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
    // The size is in bytes, and sizeof gives it only because the shader code is a true array. A
    // pointer here would yield the pointer's own size.
    smi.codeSize = sizeof UI_VERT_SPIRV;
    smi.pCode = UI_VERT_SPIRV;
    VkResult rv = vkCreateShaderModule(device_, &smi, nullptr, &vert);
    smi.codeSize = sizeof UI_FRAG_SPIRV;
    smi.pCode = UI_FRAG_SPIRV;
    VkResult rf = vkCreateShaderModule(device_, &smi, nullptr, &frag);
    // The modules are needed only while the pipeline is being created. Each is tested for null, so
    // this also serves when only one of the two could be made.
    auto free_modules = [&] {
        if (vert) vkDestroyShaderModule(device_, vert, nullptr);
        if (frag) vkDestroyShaderModule(device_, frag, nullptr);
    };
    if (rv != VK_SUCCESS || rf != VK_SUCCESS) {
        free_modules();
        // Both modules have been tried by now. If both failed, the vertex shader's code is the one
        // reported.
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

    // The create info below points into this object, so it must stay alive until
    // vkCreateGraphicsPipelines returns.
    const FixedStates fixed;
    auto gpi = make<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
    gpi.stageCount = 2;
    gpi.pStages = stages;
    gpi.pVertexInputState = &fixed.vertex_input;
    gpi.pInputAssemblyState = &fixed.input_assembly;
    gpi.pViewportState = &fixed.viewport;
    gpi.pRasterizationState = &fixed.rasterization;
    gpi.pMultisampleState = &fixed.multisample;
    gpi.pColorBlendState = &fixed.colour_blend;
    gpi.pDynamicState = &fixed.dynamic;
    gpi.layout = pipeline_layout_;
    gpi.renderPass = render_pass_;
    VkResult r = vkCreateGraphicsPipelines(device_, VK_NULL_HANDLE, 1, &gpi, nullptr, &pipeline_);
    // Called before the result is checked, so the modules are freed on success and on failure
    // alike.
    free_modules();
    if (r != VK_SUCCESS) {
        pipeline_ = VK_NULL_HANDLE;
        return std::unexpected(vk_error("vkCreateGraphicsPipelines", r));
    }
    return {};
}

}  // namespace folivex::platform::detail::vulkan
