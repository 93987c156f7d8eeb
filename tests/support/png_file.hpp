// Writing RGBA pixels as a PNG file (libpng's simplified API), for the test
// tools that let a person look at decoded images.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace folivex::testsupport {

// `rgba` holds width x height pixels of four bytes, rows from the top. Answers
// an empty string on success, else libpng's message.
std::string write_png(const std::string& path, std::uint32_t width, std::uint32_t height,
                      std::span<const std::uint8_t> rgba);

}  // namespace folivex::testsupport
