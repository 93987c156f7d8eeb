// The HTML stage's status codes, each with its sentence in plain words.
#pragma once

#include <cstdint>

#include "engine/error.hpp"

namespace folivex::html {

enum class Status : std::uint32_t {
    // Not a failure: the page names another charset and is read again in it.
    CHARSET_SWITCH = 0x83050003,
};

constexpr engine::StatusText sentence(Status s) {
    switch (s) {
        case Status::CHARSET_SWITCH:
            return {"a page that names another charset was not read again in it", true};
    }
    return {};
}

}  // namespace folivex::html
