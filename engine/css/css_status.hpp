// The style stage's status codes, each with its sentence in plain words.
#pragma once

#include <cstdint>

#include "engine/error.hpp"

namespace folivex::css {

enum class Status : std::uint32_t {
    // A parent handle that names no style record.
    BAD_PARENT_HANDLE = 0x83030001,
    // The page's selector matching passed its bound; the page's remaining
    // rules are cut with a warning, so it never ends a conversion.
    MATCHING_WORK_BOUND = 0x8FFF0001,
};

constexpr folivex::engine::StatusText sentence(Status s) {
    switch (s) {
        case Status::BAD_PARENT_HANDLE:
            return {"a computed style names a parent style that does not exist", true};
        case Status::MATCHING_WORK_BOUND:
            return {"the style rules of a page too large for its style sheets"};
    }
    return {};
}

}  // namespace folivex::css
