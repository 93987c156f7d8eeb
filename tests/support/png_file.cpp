// PNG output through png_image_write_to_file: no callbacks, no setjmp.
#include "tests/support/png_file.hpp"

#include <png.h>

#include <cstring>

namespace folivex::testsupport {

// Checks the buffer against the dimensions, then lets libpng's simplified API write the file and
// copies its message out if that fails.
std::string write_png(const std::string& path, std::uint32_t width, std::uint32_t height,
                      std::span<const std::uint8_t> rgba) {
    if (width == 0 || height == 0) return "an empty image has no PNG form";
    if (rgba.size() != std::size_t{width} * height * 4) return "pixel buffer of another size than the image";
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGBA;
    // The zeros ask for no conversion to 8 bits and for rows packed without gaps; RGBA needs no
    // colour map.
    if (!png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr)) return image.message;
    return {};
}

}  // namespace folivex::testsupport
