// The Vulkan renderer of ImGui's draw data: one swapchain for the window,
// one pipeline (vertex colour times texture, scale and translation pushed as
// constants), a descriptor set per texture so our own textures draw like the
// font atlas, two frames in flight, and screenshots read back from the
// swapchain image after the frame is drawn.
//
// This file holds the textures and the frames; the renderer's state and
// helpers are in vk_renderer.hpp, its set-up and tear-down in vk_setup.cpp.
//
// Index of this file:
// [SECTION] Buffers, descriptor sets and textures
// [SECTION] Drawing a frame and reading it back

#include "platform/vk_renderer.hpp"

#include <SDL_vulkan.h>
#include <fmt/format.h>
#include <vulkan/vulkan.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <unordered_map>
#include <vector>

namespace folivex::platform::detail::vulkan {

// The image may still be read by a frame in flight, so it is handed to the renderer for later
// destruction. When destroy_texture has already run, dead is set and renderer_ is not touched at
// all.
VkTexture::~VkTexture() {
    if (!state_->dead) renderer_->retire(state_);
}

// Queues a copy of the rectangle; the GPU write is recorded by record_uploads in a later render
// call. A dead texture, an empty or out-of-bounds rectangle, or a stride shorter than a row is
// ignored silently. Since w and h are positive here, the queued pixels are not empty and cannot be
// taken for a clear.
void VkTexture::update(int x, int y, int w, int h, const std::uint8_t* rgba, std::size_t stride) {
    if (state_->dead || w <= 0 || h <= 0 || x < 0 || y < 0 || x + w > state_->width || y + h > state_->height) return;
    if (stride < static_cast<std::size_t>(w) * 4) return;
    Upload u{state_, x, y, w, h, {}};
    const std::size_t row = static_cast<std::size_t>(w) * 4;
    u.pixels.resize(row * static_cast<std::size_t>(h));
    // Rows are packed tightly, dropping the padding of the source: a 3 × 2 rectangle with stride
    // 20 copies 12 bytes from offsets 0 and 20 to offsets 0 and 12. The caller's memory is free
    // again on return.
    for (int r = 0; r < h; ++r) std::memcpy(u.pixels.data() + row * r, rgba + stride * r, row);
    renderer_->queue_upload(std::move(u));
}

//-----------------------------------------------------------------------------
// [SECTION] Buffers, descriptor sets and textures
//-----------------------------------------------------------------------------

std::optional<std::uint32_t> VkRenderer::memory_type(std::uint32_t bits, VkMemoryPropertyFlags props) const {
    // Bit i of `bits` says whether type i is allowed; the lowest allowed index having all the
    // wanted properties wins, and extra properties do no harm. With bits 0b0110, type 0 is passed
    // over and types 1 and 2 are tested. A `props` of 0 accepts any allowed type.
    for (std::uint32_t i = 0; i < memory_props_.memoryTypeCount; ++i) {
        if ((bits & (1u << i)) && (memory_props_.memoryTypes[i].propertyFlags & props) == props) return i;
    }
    return std::nullopt;
}

// Replaces `b` with a new mapped buffer; the old contents are lost. The old one is destroyed at
// once, so the GPU must be done with it, which render ensures by waiting for the slot's fence
// first. A failure leaves `b` empty with size 0, so a later size check asks for a new buffer
// again.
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
    // Host-coherent memory lets the CPU write through `mapped` without flushing, and the code
    // relies on that: no flush or invalidate call follows the copies.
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
    // The mapping is kept for the whole life of the buffer, so each frame writes straight into it.
    if (VkResult r = vkMapMemory(device_, b.memory, 0, VK_WHOLE_SIZE, 0, &b.mapped); r != VK_SUCCESS) {
        free_buffer(b);
        return std::unexpected(vk_error("vkMapMemory", r));
    }
    // The requested size is stored, not the possibly larger req.size, so callers compare against
    // what they asked for.
    b.size = size;
    return {};
}

void VkRenderer::free_buffer(Buffer& b) {
    if (b.buffer) vkDestroyBuffer(device_, b.buffer, nullptr);
    if (b.memory) vkFreeMemory(device_, b.memory, nullptr);  // unmaps too
    // Resetting every field makes a second call harmless and keeps stale handles or sizes from
    // being reused.
    b = Buffer{};
}

// Takes a set from the first pool with room and adds a pool when all are full. `from` receives the
// pool used, which destroy_texture needs to free the set again. The result is null when no set
// could be had.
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
    // Older pools are tried first because destroyed textures give their sets back to them.
    for (VkDescriptorPool p : pools_) {
        if (VkDescriptorSet s = try_pool(p)) return s;
    }
    VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, SETS_PER_POOL};
    auto pci = make<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
    // Without this flag sets could not be freed one by one, as destroy_texture does.
    pci.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
    pci.maxSets = SETS_PER_POOL;
    pci.poolSizeCount = 1;
    pci.pPoolSizes = &size;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    if (vkCreateDescriptorPool(device_, &pci, nullptr, &pool) != VK_SUCCESS) return VK_NULL_HANDLE;
    pools_.push_back(pool);
    return try_pool(pool);
}

// Releases the GPU objects at once, so no submitted frame may still use them; render calls it for
// retired textures after a fence wait. Null handles are skipped, which lets make_texture use it on
// a half-built texture, and `dead` makes a repeated call do nothing.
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

// Builds image, memory, view and descriptor set, then queues the first upload instead of writing
// pixels now. Empty `rgba` becomes an upload without pixels, which record_uploads turns into a
// clear. The result is null if a step fails.
std::shared_ptr<Texture> VkRenderer::make_texture(int w, int h, std::span<const std::uint8_t> rgba, Sampling sampling) {
    auto t = std::make_shared<TexState>();
    t->width = w;
    t->height = h;
    // Every failing step below leaves through here, so what the earlier steps created is released.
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
    // TRANSFER_DST is needed by the copies and clears of record_uploads, SAMPLED by the draws.
    ici.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    ici.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    ici.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (vkCreateImage(device_, &ici, nullptr, &t->image) != VK_SUCCESS) return fail();
    VkMemoryRequirements req;
    vkGetImageMemoryRequirements(device_, t->image, &req);
    auto type = memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    // Device-local memory is preferred, but any type the image allows will do.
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
    // This names the layout at the time of drawing, not now: the image is still undefined and
    // reaches this layout at the end of record_uploads.
    VkDescriptorImageInfo dii{samplers_[static_cast<int>(sampling)], t->view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    auto wr = make<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
    wr.dstSet = t->set;
    wr.descriptorCount = 1;
    wr.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    wr.pImageInfo = &dii;
    vkUpdateDescriptorSets(device_, 1, &wr, 0, nullptr);

    // Registered after the last step that can fail, so live_ does not keep a pointer to a texture
    // that was given up.
    live_.insert(t.get());
    // The first upload also moves the image into its sampling layout, so a
    // texture drawn in the frame that made it is never undefined.
    Upload first{t, 0, 0, w, h, {}};
    if (!rgba.empty()) first.pixels.assign(rgba.begin(), rgba.end());
    uploads_.push_back(std::move(first));
    return std::make_shared<VkTexture>(this, t);
}

// Turns ImGui's built font atlas into a texture and tells ImGui its id. The pixels are copied into
// the upload queue. If the texture cannot be made, the id is null and record_draw_lists skips the
// commands that use it.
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
    // Half-open rectangle in pixels: x1 and y1 lie just outside.
    struct Area {
        const TexState* tex;
        int x0, y0, x1, y1;
    };

    // Looks through the areas filed under each cell that `area` covers and stops at the first true
    // overlap. Sharing a cell is not enough, so texture and rectangle are compared too.
    bool overlaps(const Area& area) const {
        bool found = false;
        for_cells(area, [&](std::uint64_t key) {
            auto it = cells_.find(key);
            if (it == cells_.end()) return false;
            for (std::uint32_t i : it->second) {
                const Area& o = areas_[i];
                // Touching edges do not count: x ranges 0 to 16 and 16 to 32 share cell 0, but 16
                // < 16 is false.
                if (o.tex == area.tex && o.x0 < area.x1 && area.x0 < o.x1 && o.y0 < area.y1 && area.y0 < o.y1) {
                    found = true;
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    // An area is filed under every cell it covers, so overlaps() finds it from whichever cell the
    // two have in common.
    void add(const Area& area) {
        const auto index = static_cast<std::uint32_t>(areas_.size());
        areas_.push_back(area);
        for_cells(area, [&](std::uint64_t key) {
            cells_[key].push_back(index);
            return false;
        });
    }
    // Both containers must be emptied together, as the cells hold indices into areas_.
    void clear() {
        areas_.clear();
        cells_.clear();
    }

private:
    // Calls fn with the key of each cell the area covers, until it answers true.
    template <class Fn>
    static void for_cells(const Area& a, Fn&& fn) {
        // Mixing the texture's address into the key spreads equal cells of different textures over
        // different keys. Two keys may still coincide; that costs an extra comparison in
        // overlaps() but does not change its answer.
        const auto salt = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(a.tex)) * 0x9E3779B97F4A7C15ull;
        // Shifting by 6 divides by 64, and the last cell is that of the last pixel inside: x from
        // 60 to 70 covers cells 0 and 1, while x from 0 to 64 covers cell 0 alone.
        for (int cy = a.y0 >> 6; cy <= (a.y1 - 1) >> 6; ++cy) {
            for (int cx = a.x0 >> 6; cx <= (a.x1 - 1) >> 6; ++cx) {
                if (fn(salt ^ ((static_cast<std::uint64_t>(cy) << 32) | static_cast<std::uint32_t>(cx)))) return;
            }
        }
    }

    std::vector<Area> areas_;
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> cells_;
};

// Records all queued uploads into `cmd`, which must be outside a render pass because copies and
// clears are not allowed inside one. Pixels travel through the slot's staging buffer, which has to
// stay untouched until the slot's fence signals.
void VkRenderer::record_uploads(VkCommandBuffer cmd, FrameSlot& slot) {
    // Dropped first, so that neither the staging size nor the barriers below count images that are
    // awaiting destruction or already destroyed.
    std::erase_if(uploads_, [](const Upload& u) { return u.tex->retired || u.tex->dead; });
    if (uploads_.empty()) return;
    VkDeviceSize total = 0;
    // The rounding to 4 bytes must match that of `offset` below, or the copies could run past the
    // buffer. RGBA sizes are multiples of 4 already: 5 × 7 pixels make 140 bytes and stay 140.
    // Clears add nothing.
    for (const Upload& u : uploads_) total += (u.pixels.size() + 3) & ~VkDeviceSize{3};
    if (total > 0 && slot.staging.size < total) {
        // At least 1 MiB is allocated, so a run of small glyph uploads does not replace the buffer
        // each time it grows a little.
        if (!make_buffer(slot.staging, std::max<VkDeviceSize>(total, 1 << 20), VK_BUFFER_USAGE_TRANSFER_SRC_BIT)) {
            return;  // kept for the next frame
        }
    }
    // Every texture touched goes to TRANSFER_DST once, is written, and goes
    // back to SHADER_READ_ONLY; the barriers also order the writes after the
    // earlier frames' reads on this queue.
    std::vector<TexState*> touched;
    for (const Upload& u : uploads_) {
        // One entry per texture, because an image may change layout just once in the barrier call
        // below, however many uploads it has.
        if (std::find(touched.begin(), touched.end(), u.tex.get()) == touched.end()) touched.push_back(u.tex.get());
    }
    std::vector<VkImageMemoryBarrier> barriers;
    for (TexState* t : touched) {
        auto b = make<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
        b.srcAccessMask = 0;
        b.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        // A texture written before must keep its contents, so its real layout is named. For a new
        // one UNDEFINED is right: nothing is there to keep, and its first upload covers the whole
        // image.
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
    // Uploads are recorded in the order they were queued, so where two overlap the later one ends
    // up on top.
    for (const Upload& u : uploads_) {
        const bool clear = u.pixels.empty();
        // A clear touches the whole image whatever rectangle the upload carries, so the whole
        // image is its area.
        const WrittenAreas::Area area{u.tex.get(), clear ? 0 : u.x, clear ? 0 : u.y, clear ? u.tex->width : u.x + u.w,
                                      clear ? u.tex->height : u.y + u.h};
        if (written.overlaps(area)) {
            VkMemoryBarrier mb = make<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
            mb.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
            mb.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
            vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 1, &mb, 0,
                                 nullptr, 0, nullptr);
            // The barrier covers all earlier transfer writes, so tracking starts afresh; the
            // current area is added next as the first of the new set.
            written.clear();
        }
        written.add(area);
        if (u.pixels.empty()) {
            VkClearColorValue zero{};
            VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
            vkCmdClearColorImage(cmd, u.tex->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &range);
            continue;
        }
        // With clears alone in the queue this line is not reached, so a slot without a staging
        // buffer is fine then.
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
    // barriers[i] belongs to touched[i], so the first set of barriers is reused with the direction
    // reversed. Fragment shaders of this command buffer then see the finished writes.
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

// Sets what every draw relies on: pipeline, viewport and the transform from ImGui's coordinates to
// clip space. It runs at the start and again when a draw list asks for a state reset.
void VkRenderer::setup_state(VkCommandBuffer cmd, ImDrawData* data, int fb_w, int fb_h) {
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline_);
    VkViewport viewport{0.0f, 0.0f, static_cast<float>(fb_w), static_cast<float>(fb_h), 0.0f, 1.0f};
    vkCmdSetViewport(cmd, 0, 1, &viewport);
    float push[4];
    // Holds scale x, scale y, then translation x, y. For DisplayPos.x 100 and DisplaySize.x 800
    // the scale is 0.0025 and the translation −1.25, so x = 100 maps to −1 and x = 900 to 1.
    push[0] = 2.0f / data->DisplaySize.x;
    push[1] = 2.0f / data->DisplaySize.y;
    push[2] = -1.0f - data->DisplayPos.x * push[0];
    push[3] = -1.0f - data->DisplayPos.y * push[1];
    vkCmdPushConstants(cmd, pipeline_layout_, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof push, push);
}

// Vertices and indices of all lists into this slot's buffers.
std::expected<void, std::string> VkRenderer::upload_geometry(FrameSlot& slot, ImDrawData* data) {
    // Counting at least one element avoids asking for a buffer of size zero, which Vulkan does not
    // allow.
    const std::size_t vtx_bytes = static_cast<std::size_t>(std::max(data->TotalVtxCount, 1)) * sizeof(ImDrawVert);
    const std::size_t idx_bytes = static_cast<std::size_t>(std::max(data->TotalIdxCount, 1)) * sizeof(ImDrawIdx);
    if (slot.vertices.size < vtx_bytes) {
        // Twice the need is allocated, so a slowly growing interface does not replace the buffer
        // every frame: 20,000 bytes of vertices give a buffer of 40,000.
        if (auto r = make_buffer(slot.vertices, vtx_bytes * 2, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT); !r) return r;
    }
    if (slot.indices.size < idx_bytes) {
        if (auto r = make_buffer(slot.indices, idx_bytes * 2, VK_BUFFER_USAGE_INDEX_BUFFER_BIT); !r) return r;
    }
    auto* vdst = static_cast<ImDrawVert*>(slot.vertices.mapped);
    auto* idst = static_cast<ImDrawIdx*>(slot.indices.mapped);
    // The lists are laid end to end in this order, and record_draw_lists walks them in the same
    // order to find each list's start.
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
    // With nothing to draw or no display area, no command is recorded and no callback runs; the
    // render pass still clears the image.
    if (!(data->TotalVtxCount > 0 && data->DisplaySize.x > 0 && data->DisplaySize.y > 0)) return;
    const int fb_w = static_cast<int>(extent_.width), fb_h = static_cast<int>(extent_.height);
    VkDeviceSize zero = 0;
    vkCmdBindVertexBuffers(cmd, 0, 1, &slot.vertices.buffer, &zero);
    vkCmdBindIndexBuffer(cmd, slot.indices.buffer, 0,
                         sizeof(ImDrawIdx) == 2 ? VK_INDEX_TYPE_UINT16 : VK_INDEX_TYPE_UINT32);
    setup_state(cmd, data, fb_w, fb_h);
    const ImVec2 off = data->DisplayPos, scale = data->FramebufferScale;
    VkDescriptorSet bound = VK_NULL_HANDLE;
    // Each list numbers its vertices and indices from zero, so its start in the shared buffers is
    // added. After a first list of 100 vertices and 150 indices, a command with IdxOffset 6 and
    // VtxOffset 0 reads from index 156 and adds 100 to each index.
    std::uint32_t vtx_base = 0, idx_base = 0;
    for (int n = 0; n < data->CmdListsCount; ++n) {
        const ImDrawList* list = data->CmdLists[n];
        for (const ImDrawCmd& c : list->CmdBuffer) {
            if (c.UserCallback) {
                if (c.UserCallback == ImDrawCallback_ResetRenderState) {
                    setup_state(cmd, data, fb_w, fb_h);
                    // Forgetting the bound set makes the next draw bind its own again, whatever an
                    // earlier callback left behind.
                    bound = VK_NULL_HANDLE;
                } else {
                    // `bound` is kept across this call, so a callback that binds another
                    // descriptor set must be followed by a reset command.
                    c.UserCallback(list, &c);
                }
                continue;
            }
            // Clip rectangles are in display coordinates and are scaled to framebuffer pixels.
            // Clamping matters because Vulkan refuses negative scissor offsets: a left edge of −5
            // becomes 0.
            float x0 = std::max((c.ClipRect.x - off.x) * scale.x, 0.0f);
            float y0 = std::max((c.ClipRect.y - off.y) * scale.y, 0.0f);
            float x1 = std::min((c.ClipRect.z - off.x) * scale.x, static_cast<float>(fb_w));
            float y1 = std::min((c.ClipRect.w - off.y) * scale.y, static_cast<float>(fb_h));
            if (x1 <= x0 || y1 <= y0 || c.ElemCount == 0) continue;
            // Texture ids are descriptor set handles here, so whatever is drawn must carry the id
            // of one of this renderer's textures. A null id is skipped.
            auto set = reinterpret_cast<VkDescriptorSet>(c.TextureId);
            if (!set) continue;
            if (set != bound) {
                vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline_layout_, 0, 1, &set, 0, nullptr);
                bound = set;
            }
            // Offsets are cut to whole pixels and the extent is measured from the cut offset, so
            // the right edge is cut down as well: x from 10.6 to 20.4 gives offset 10 and width
            // 10, ending at 20.
            VkRect2D scissor{{static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0)},
                             {static_cast<std::uint32_t>(x1 - static_cast<std::int32_t>(x0)),
                              static_cast<std::uint32_t>(y1 - static_cast<std::int32_t>(y0))}};
            vkCmdSetScissor(cmd, 0, 1, &scissor);
            vkCmdDrawIndexed(cmd, c.ElemCount, 1, c.IdxOffset + idx_base,
                             static_cast<std::int32_t>(c.VtxOffset + vtx_base), 0);
        }
        // Advanced once per list, after all its commands, including those skipped above.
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
    // The image is taken to be in its presentation layout already, so the render pass must end
    // with that layout and this must be recorded after it.
    b.oldLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
    b.newLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = image;
    b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
                         nullptr, 0, nullptr, 1, &b);
    // Row length and image height stay zero, which means tightly packed rows of width × 4 bytes;
    // read_capture counts on that.
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {extent_.width, extent_.height, 1};
    vkCmdCopyImageToBuffer(cmd, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readback.buffer, 1, &region);
    // The same barrier is turned round, since presenting needs the layout the image had before.
    b.srcAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
    b.dstAccessMask = 0;
    b.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    b.newLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
    // Waiting for the fence does not by itself make the copied bytes visible to the CPU; this
    // barrier to host reads does.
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
    // Call this after the slot's fence has signalled and before the swapchain changes size,
    // because both the dimensions and the byte count come from extent_.
    const int fb_w = static_cast<int>(extent_.width), fb_h = static_cast<int>(extent_.height);
    capture.width = fb_w;
    capture.height = fb_h;
    capture.rgba.resize(static_cast<std::size_t>(fb_w) * fb_h * 4);
    const auto* src = static_cast<const std::uint8_t*>(readback.mapped);
    // These two formats store blue first, so bytes 10, 20, 30 become red 30, green 20, blue 10.
    // Any other format is read as red first.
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
    // Work before colour output, such as the uploads, may start without waiting for the image;
    // writing colour has to wait.
    VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    auto si = make<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    si.waitSemaphoreCount = 1;
    si.pWaitSemaphores = &slot.acquired;
    si.pWaitDstStageMask = &wait_stage;
    si.commandBufferCount = 1;
    si.pCommandBuffers = &cmd;
    si.signalSemaphoreCount = 1;
    // This semaphore belongs to the image, not the slot: presentation may go on waiting on it
    // after the slot's fence has signalled, and it is free again once the image comes round.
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
    // The frame has been submitted all the same, so this is no error; the flag makes the next
    // render build a new swapchain.
    if (presented == VK_ERROR_OUT_OF_DATE_KHR || presented == VK_SUBOPTIMAL_KHR) {
        swapchain_dirty_ = true;
    } else if (presented != VK_SUCCESS) {
        return std::unexpected(vk_error("vkQueuePresentKHR", presented));
    }
    return {};
}

// The next image of the swapchain for `slot`; none when the swapchain is
// out of date (the frame is skipped and the next one rebuilds it).
std::expected<std::optional<std::uint32_t>, std::string> VkRenderer::acquire_image(FrameSlot& slot) {
    std::uint32_t image_index = 0;
    VkResult acquired =
        vkAcquireNextImageKHR(device_, swapchain_, UINT64_MAX, slot.acquired, VK_NULL_HANDLE, &image_index);
    if (acquired == VK_ERROR_OUT_OF_DATE_KHR) {
        // The caller draws again shortly; the next frame rebuilds the swapchain.
        swapchain_dirty_ = true;
        skipped_ = true;
        return std::nullopt;
    }
    // A suboptimal image was really acquired and its semaphore will be signalled, so this frame
    // must go on and use it. The rebuild waits for the next one.
    if (acquired == VK_SUBOPTIMAL_KHR) {
        swapchain_dirty_ = true;
    } else if (acquired != VK_SUCCESS) {
        return std::unexpected(vk_error("vkAcquireNextImageKHR", acquired));
    }
    return image_index;
}

// The render pass on image `image_index`: cleared to `clear`, then the lists.
void VkRenderer::record_render_pass(VkCommandBuffer cmd, FrameSlot& slot, ImDrawData* data,
                                    const std::array<float, 4>& clear, std::uint32_t image_index) {
    VkClearValue clear_value{};
    for (int i = 0; i < 4; ++i) clear_value.color.float32[i] = clear[i];
    auto rbi = make<VkRenderPassBeginInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO);
    rbi.renderPass = render_pass_;
    rbi.framebuffer = framebuffers_[image_index];
    rbi.renderArea.extent = extent_;
    // One clear value, so the render pass is expected to clear a single attachment.
    rbi.clearValueCount = 1;
    rbi.pClearValues = &clear_value;
    vkCmdBeginRenderPass(cmd, &rbi, VK_SUBPASS_CONTENTS_INLINE);
    record_draw_lists(cmd, slot, data);
    vkCmdEndRenderPass(cmd);
}

// Draws one frame: rebuild the swapchain if needed, wait for the slot, acquire an image, fill the
// buffers, record uploads and draws, submit and present. With `capture` set it also waits for the
// GPU and fills the screenshot. A skipped frame returns success, with skipped_ set when the
// swapchain was out of date.
std::expected<void, std::string> VkRenderer::render(ImDrawData* data, const std::array<float, 4>& clear,
                                                    Screenshot* capture) {
    auto [dw, dh] = drawable_size();
    if (swapchain_dirty_ || !swapchain_ || static_cast<std::uint32_t>(dw) != extent_.width ||
        static_cast<std::uint32_t>(dh) != extent_.height) {
        // The old swapchain's images may still be in use by submitted frames, so the device must
        // be idle before they are replaced.
        vkDeviceWaitIdle(device_);
        if (auto r = create_swapchain(); !r) return r;
    }
    skipped_ = false;
    // Having no swapchain even now is not an error; there is just nothing to draw on.
    if (!swapchain_) return {};

    // Slots are used in turn: with two of them, frames 0, 1, 2 take slots 0, 1, 0.
    FrameSlot& slot = frames_[frame_index_ % FRAMES_IN_FLIGHT];
    // Once this returns, the slot's last submission is finished, so its command buffer, staging
    // and geometry buffers and retired textures can be reused or destroyed. Everything below
    // depends on this wait.
    vkWaitForFences(device_, 1, &slot.fence, VK_TRUE, UINT64_MAX);
    for (auto& t : slot.retired) destroy_texture(*t);
    slot.retired.clear();

    const auto image_index = acquire_image(slot);
    if (!image_index) return std::unexpected(image_index.error());
    // This tests whether there is an image, not its number: index 0 is a valid image and passes.
    // Hence the double dereference further down.
    if (!*image_index) return {};
    // Reset after the skip above, not before: a skipped frame submits nothing, so a fence reset
    // too early would never signal and the next wait on this slot would hang.
    vkResetFences(device_, 1, &slot.fence);

    if (auto made = upload_geometry(slot, data); !made) return made;

    VkCommandBuffer cmd = slot.cmd;
    vkResetCommandBuffer(cmd, 0);
    auto bi = make<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(cmd, &bi);
    // Uploads come before the render pass, both because transfers are not allowed inside it and
    // because this frame's draws may use textures queued just now.
    record_uploads(cmd, slot);

    record_render_pass(cmd, slot, data, clear, **image_index);

    // The screenshot: copy the drawn image to a host buffer before it is
    // presented, then give it back its presentation layout.
    const int fb_w = static_cast<int>(extent_.width), fb_h = static_cast<int>(extent_.height);
    Buffer readback;
    // Where the swapchain image cannot be copied, the request is ignored and *capture stays as it
    // was.
    const bool capturing = capture && can_capture_;
    if (capturing) {
        if (auto r =
                make_buffer(readback, static_cast<VkDeviceSize>(fb_w) * fb_h * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
            !r) {
            vkEndCommandBuffer(cmd);
            return r;
        }
        record_readback(cmd, images_[**image_index], readback);
    }
    vkEndCommandBuffer(cmd);

    if (auto sent = submit_and_present(slot, **image_index); !sent) {
        free_buffer(readback);
        return sent;
    }
    // Textures dropped since the last frame may still be read by the frames
    // in flight: free them when this slot comes round again.
    for (auto& t : retired_) slot.retired.push_back(std::move(t));
    retired_.clear();
    // Advanced after a completed submission and presentation; a frame skipped earlier tries again
    // with the same slot.
    ++frame_index_;

    if (capturing) {
        // `slot` still refers to the frame just submitted although the index has moved on. The
        // wait makes a capture slower than a normal frame, but the pixels are complete when they
        // are read.
        vkWaitForFences(device_, 1, &slot.fence, VK_TRUE, UINT64_MAX);
        read_capture(readback, *capture);
        free_buffer(readback);
    }
    return {};
}

}  // namespace folivex::platform::detail::vulkan

namespace folivex::platform::detail {

// Set-up is done by init(), as a constructor cannot return an error. If it fails, the half-built
// renderer is destroyed on the way out, so its destructor must cope with any stage of set-up.
std::expected<std::unique_ptr<RendererBackend>, std::string> make_vulkan_renderer(SDL_Window* window) {
    auto renderer = std::make_unique<vulkan::VkRenderer>(window);
    if (auto r = renderer->init(); !r) return std::unexpected(r.error());
    return renderer;
}

}  // namespace folivex::platform::detail
