// The exact copy of an LZ77 back-reference, shared by the PalmDoc and the
// coded-block decoders for the matches their fast paths leave aside.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace folivex::read {

// Copies `length` bytes from `distance` (at least 1) back to `dst` as a byte
// by byte copy does: a pattern shorter than the copy repeats. `room` is how
// many bytes may be written from `dst`. From 8 bytes back, where the room
// holds whole chunks of eight and at least two, it goes in such chunks (a
// chunk never overlaps its own source; what lands past the copy is scratch
// that later output overwrites); otherwise byte by byte, writing nothing
// past it.
inline void copy_back_exact(std::uint8_t* dst, std::size_t distance, std::size_t length, std::size_t room) {
    const std::uint8_t* src = dst - distance;
    if (distance >= 8 && room >= length + 7 && room >= 16) {
        // Two chunks without a test: most matches are short.
        std::memcpy(dst, src, 8);
        std::memcpy(dst + 8, src + 8, 8);
        for (std::size_t done = 16; done < length; done += 8) std::memcpy(dst + done, src + done, 8);
    } else {
        for (std::size_t i = 0; i < length; ++i) dst[i] = src[i];
    }
}

}  // namespace folivex::read
