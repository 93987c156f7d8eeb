// The text stage's status codes, each with its sentence in plain words.
#pragma once

#include <cstdint>

#include "engine/error.hpp"

namespace folivex::text {

enum class Status : std::uint32_t {
    DECIMAL_OVERFLOW = 0x800B0002,
};

constexpr engine::StatusText sentence(Status s) {
    switch (s) {
        case Status::DECIMAL_OVERFLOW:
            return {"a decimal number past 4,294,967,295"};
    }
    return {};
}

}  // namespace folivex::text
