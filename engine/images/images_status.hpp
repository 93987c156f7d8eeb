// The image stage's status codes, each with its sentence in plain words.
#pragma once

#include <cstdint>

#include "engine/error.hpp"

namespace folivex::images {

// The numbers are also written out in imgload.hpp, 0x84020004 as its own BAD_IMAGE and 0x84010001
// for a refused buffer, so a value changed here must change there too.
enum class Status : std::uint32_t {
    // Pixel buffers.
    TOO_LARGE = 0x84010001,  // a side above 16,000, or past the pixel budget
    NO_PLANE = 0x84010002,
    BAD_POSITION = 0x84010003,
    NOT_RGB = 0x84010004,
    // Loaded image records.
    BLOB_WORD = 0x84010005,
    BLOB_PLANES = 0x84010006,
    BLOB_SHORT = 0x84010007,
    // Lies outside the 0x8401 range of its neighbours, so a test on a code's upper half misses it.
    AREA_PAST_END = 0x80000000,
    // Decoding.
    BAD_IMAGE = 0x84020004,
};

// Only TOO_LARGE and BAD_IMAGE leave the second value of StatusText at its default; the other
// codes set it to true.
constexpr engine::StatusText sentence(Status s) {
    switch (s) {
        case Status::TOO_LARGE:
            return {"an image larger than 16,000 pixels on a side, or than the pixels one conversion decodes"};
        case Status::NO_PLANE:
            return {"a pixel plane the image does not have was asked for", true};
        case Status::BAD_POSITION:
            return {"a pixel position outside its image was asked for", true};
        case Status::NOT_RGB:
            return {"an image taken for a colour image is not one", true};
        case Status::BLOB_WORD:
            return {"a loaded image record whose reserved word is not zero", true};
        case Status::BLOB_PLANES:
            return {"a loaded image record with neither one nor three planes", true};
        case Status::BLOB_SHORT:
            return {"a loaded image record shorter than its pixels", true};
        case Status::AREA_PAST_END:
            return {"an image record past the end of the loaded images", true};
        case Status::BAD_IMAGE:
            return {"an image file that cannot be decoded"};
    }
    // Reached only by a number cast to Status that matches no enumerator; without a default label,
    // compilers can warn when a new code lacks its case.
    return {};
}

}  // namespace folivex::images
