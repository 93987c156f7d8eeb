// The image references of one conversion: a slot per img element, addressed
// by a handle of 36 x its index; a source per distinct URL; and the area of
// loaded images (16-byte headers and packed samples, little-endian) that the
// loader fills and the image-record writer reads. The Builder holds them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace folivex::images::image_refs {

using ImageHandle = std::uint32_t;
inline constexpr std::uint32_t HANDLE_STEP = 36;
inline constexpr std::uint32_t NONE = 0xFFFFFFFF;

// An image reference's flags: its transparent colour is replaced by the
// background; it names no client-side map.
namespace slot_flag {
inline constexpr std::uint32_t BACKGROUND = 0x01, NO_MAP = 0x02;
}

// The marks of a slot while image loading groups the slots of one source.
// Both bits: the slot asks for more than the image holds (it waits to be
// grouped); KEEPS_RECORD alone: the representative, whose record the group
// shares; SHARES_RECORD alone: its area offset holds the representative's
// handle.
namespace mark {
inline constexpr std::uint8_t KEEPS_RECORD = 1, SHARES_RECORD = 2, BOTH = KEEPS_RECORD | SHARES_RECORD;
}

struct ImageSlot {
    std::vector<std::uint8_t> url;
    std::uint32_t flags = 0;  // slot_flag bits
    std::uint32_t width_attribute = 0;
    std::uint32_t height_attribute = 0;
    std::uint32_t next = NONE;      // next slot of the same source
    std::int32_t area_offset = -1;  // record in LoadedImages, or the representative's handle
    std::uint32_t text_position = 0;
    std::uint8_t marks = 0;  // mark:: bits
    std::array<std::uint8_t, 3> background{};
    friend bool operator==(const ImageSlot&, const ImageSlot&) = default;
};

inline constexpr std::uint8_t NOT_LOADED = 0x01;  // in ImageSource::source_flags

struct ImageSource {
    std::vector<std::uint8_t> url;
    ImageHandle first = 0;
    std::uint32_t references = 0;
    std::uint32_t page = 0;
    std::int32_t pending = 0;
    std::uint8_t source_flags = 0;  // NOT_LOADED: not loaded at all; any bit: fetched but not decoded
};

class ImageDictionary {
public:
    // Appends a slot and answers its handle.
    ImageHandle add(ImageSlot slot);
    // Replaces the slot at `handle`; false (and no change) when it names none.
    bool set(ImageHandle handle, const ImageSlot& slot);
    // The slot at `handle`; nothing when it names none.
    std::optional<ImageSlot> get(ImageHandle handle) const;
    // The handle the next slot gets (the Builder's image_stream_size).
    ImageHandle next_handle() const { return static_cast<ImageHandle>(slots_.size()) * HANDLE_STEP; }
    std::size_t size() const { return slots_.size(); }
    const std::vector<ImageSlot>& slots() const { return slots_; }

private:
    bool names_slot(ImageHandle handle) const {
        return handle % HANDLE_STEP == 0 && handle / HANDLE_STEP < slots_.size();
    }
    std::vector<ImageSlot> slots_;
};

// Loaded images laid end to end; offsets are 64-bit.
struct LoadedImages {
    std::vector<std::uint8_t> bytes;
    std::uint64_t write_offset = 0;
    std::uint32_t count = 0;
};

}  // namespace folivex::images::image_refs
