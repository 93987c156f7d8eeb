// The conversion stage's status codes, each with its sentence in plain
// words: addresses split, resolved and turned into file paths.
#pragma once

#include <cstdint>

#include "engine/error.hpp"

namespace folivex::convert {

enum class Status : std::uint32_t {
    URL_TOO_LONG_TO_SPLIT = 0x800C0001,
    BASE_NOT_SPLIT = 0x800C0003,
    REFERENCE_NOT_SPLIT = 0x800C0005,
    URL_TOO_LONG = 0x800C0006,  // a resolved address, or a path of 260 characters
    NOT_A_FILE_URL = 0x800C000E,
    // A link address past 2,048 bytes once normalised (blanks escaped).
    ADDRESS_TOO_LONG = 0x80000000,
    // A queued page whose name is 2,048 bytes or longer.
    QUEUED_NAME_TOO_LONG = 0xFFFFFFFF,
};

constexpr engine::StatusText sentence(Status s) {
    switch (s) {
        case Status::URL_TOO_LONG_TO_SPLIT:
            return {"an address too long to be read (65,535 bytes or more)"};
        case Status::BASE_NOT_SPLIT:
            return {"a page address that cannot be read as the base of its links"};
        case Status::REFERENCE_NOT_SPLIT:
            return {"a link address that cannot be read"};
        case Status::URL_TOO_LONG:
            return {"an address or file path too long for the format (2,048 bytes, or 260 characters for a path)"};
        case Status::NOT_A_FILE_URL:
            return {"an address that names no local file was taken for one", true};
        case Status::ADDRESS_TOO_LONG:
            return {"a link address longer than 2,048 bytes once its blanks and other special characters are escaped"};
        case Status::QUEUED_NAME_TOO_LONG:
            return {"a page to convert whose name is 2,048 bytes or longer"};
    }
    return {};
}

}  // namespace folivex::convert
