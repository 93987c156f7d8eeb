// PNG files through libpng: RGBA screenshots written to disk, and decoding
// of PNG bytes held in memory (the window icon).
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace folivex::platform::png {

// Writes an 8-bit RGBA PNG (colour type 6, libpng's default compression and
// filters) through an 8 KiB buffered writer. The file is created with mode
// 0666 before the umask, truncating an existing one. Errors: "{path}: {system
// error}" when the file cannot be created or written, else libpng's text.
std::expected<void, std::string> write_rgba(const std::string& path, int width, int height,
                                            std::span<const std::uint8_t> rgba);

enum class ColorType : std::uint8_t { Gray, GrayAlpha, Rgb, Rgba, Palette };

// A decoded image as stored: `bit_depth` bits per channel, rows packed
// (row_bytes each), palette indices left as they are.
struct Image {
    int width = 0, height = 0;
    int bit_depth = 0;
    ColorType color_type = ColorType::Rgba;
    std::size_t row_bytes = 0;
    std::vector<std::uint8_t> data;
};

// Decodes PNG bytes; images beyond `max_pixels` are refused. Errors carry
// libpng's text.
std::expected<Image, std::string> decode(std::span<const std::uint8_t> bytes, std::uint64_t max_pixels = 64u << 20);

// RGBA pixels of an 8-bit RGB image (opaque alpha added) or an 8-bit RGBA
// image (unchanged); empty for any other kind.
std::vector<std::uint8_t> rgba8(const Image& image);

}  // namespace folivex::platform::png
