// Image dictionary operations.
#include "engine/images/image_refs.hpp"

namespace folivex::images::image_refs {

ImageHandle ImageDictionary::add(ImageSlot slot) {
    // Taken before the push, while the size still equals the new slot's index: the third slot gets
    // 2 x 36 = 72.
    const ImageHandle handle = next_handle();
    slots_.push_back(std::move(slot));
    return handle;
}

bool ImageDictionary::set(ImageHandle handle, const ImageSlot& slot) {
    // With two slots, 40 is refused as no multiple of 36, and 72 as past the end.
    if (!names_slot(handle)) return false;
    slots_[handle / HANDLE_STEP] = slot;
    return true;
}

std::optional<ImageSlot> ImageDictionary::get(ImageHandle handle) const {
    if (!names_slot(handle)) return std::nullopt;
    return slots_[handle / HANDLE_STEP];
}

}  // namespace folivex::images::image_refs
