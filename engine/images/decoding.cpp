// Image sniffing and decode dispatch.
#include "engine/images/decoding.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <string_view>

#include "engine/images/bmp_in.hpp"
#include "engine/images/gif_in.hpp"
#include "engine/images/jpeg_in/jpeg_in.hpp"
#include "engine/images/png_in.hpp"
#include "platform/base/bytes.hpp"

namespace folivex::images::decoding {

using engine::EngineError;
using engine::EngineResult;

namespace {

using Window = std::array<std::uint8_t, 16>;

// These headers carry no signature, so the format is inferred from big-endian fields that must
// agree with each other. A window padded with zeros from an empty file fails at the zero width.
bool is_palm_bitmap(const Window& w) {
    const std::uint32_t width = *bytes::be16_at(w, 0), height = *bytes::be16_at(w, 2),
                        row_bytes = *bytes::be16_at(w, 4);
    const std::uint32_t pixel_size = w[8];
    if (width == 0 || height == 0) return false;
    if (pixel_size != 1 && pixel_size != 2 && pixel_size != 4 && pixel_size != 8 && pixel_size != 16) return false;
    const std::uint32_t bytes = (width * pixel_size + 7) / 8;
    // The stored row length must be the packed width rounded up to whole bytes, then to an even
    // count: 17 pixels at 1 bit need 3 bytes, so only 4 is accepted.
    if (row_bytes != 2 * ((bytes + 1) / 2)) return false;
    // Both factors come from 16-bit fields, so the product cannot wrap in 32 bits.
    if (row_bytes * height >= 65536) return false;
    // Only the bits in 0x6400 may be set here.
    if ((*bytes::be16_at(w, 6) & 0x9BFF) != 0) return false;
    if (w[9] > 2) return false;
    const std::uint8_t compression = w[13];
    if (compression != 0 && compression != 1 && compression != 2 && compression != 100 && compression != 255) {
        return false;
    }
    return *bytes::be16_at(w, 14) == 0;
}

// The four compared bytes include the literal's terminating NUL, so "ISX" must be followed by a
// zero byte.
bool is_tagged(const Window& w, const char (&tag)[4]) {
    return std::memcmp(w.data(), tag, 4) == 0 && *bytes::le16_at(w, 4) >= 16;
}

// An SVG document: markup that opens an svg element near its start.
bool looks_like_svg(std::span<const std::uint8_t> bytes) {
    const std::string_view head(reinterpret_cast<const char*>(bytes.data()), std::min<std::size_t>(bytes.size(), 1024));
    // The argument is a set of bytes, so byte order mark bytes and whitespace are skipped in any
    // order. Empty or blank input gives npos and is refused below.
    const std::size_t first = head.find_first_not_of("\xEF\xBB\xBF \t\r\n");
    return first != std::string_view::npos && head[first] == '<' && head.find("<svg", first) != std::string_view::npos;
}

}  // namespace

ImageHandler sniff_handler(std::span<const std::uint8_t> bytes) {
    Window w{};
    // Bytes past the end of a short file stay zero, which lets the tests below read fixed offsets
    // without checking the length.
    std::copy_n(bytes.begin(), std::min<std::size_t>(bytes.size(), w.size()), w.begin());
    static constexpr std::uint8_t PNG_SIGNATURE[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    if (w[0] == 'B' && w[1] == 'M') return ImageHandler::Bmp;
    if (w[0] == 'G' && w[1] == 'I' && w[2] == 'F') return ImageHandler::Gif;
    // After FF D8 FF, the fourth byte must be FE or lie in E0 to EF.
    if (w[0] == 0xFF && w[1] == 0xD8 && w[2] == 0xFF && (w[3] == 0xFE || (w[3] & 0xF0) == 0xE0))
        return ImageHandler::Jpeg;
    if (std::memcmp(w.data(), PNG_SIGNATURE, 8) == 0) return ImageHandler::Png;
    if (is_palm_bitmap(w)) return ImageHandler::PalmBitmap;
    if (is_tagged(w, "ISX")) return ImageHandler::Isx;
    if (is_tagged(w, "IS\\")) return ImageHandler::IsBackslash;
    return ImageHandler::None;
}

EngineResult<pixels::PixelBuffer> decode_image(std::span<const std::uint8_t> bytes, PixelBudget& budget,
                                               Reduction* reduction) {
    // Set before dispatch because only the JPEG reader receives the pointer; the other formats and
    // early failures thus report a factor of 1.
    if (reduction != nullptr) reduction->factor = 1;
    try {
        switch (sniff_handler(bytes)) {
            case ImageHandler::Bmp:
                return bmp_in::decode(bytes, budget);
            case ImageHandler::Gif:
                return gif_in::decode(bytes, budget);
            case ImageHandler::Png:
                return png_in::decode(bytes, budget);
            case ImageHandler::Jpeg:
                return jpeg_in::decode(bytes, budget, jpeg_in::Limits{}, reduction);
            case ImageHandler::PalmBitmap:
                return std::unexpected(EngineError::unsupported(
                    "images/decoding: decode", "a Palm bitmap, an image format the converter does not read"));
            case ImageHandler::Isx:
            case ImageHandler::IsBackslash:
                return std::unexpected(EngineError::unsupported(
                    "images/decoding: decode", "an ISX or IS\\ image, an image format the converter does not read"));
            default:
                // Checked only once no binary format has matched, to report unsupported markup
                // apart from a bad image. Empty input ends at BAD_IMAGE.
                if (looks_like_svg(bytes))
                    return std::unexpected(EngineError::unsupported("images/decoding: decode",
                                                                    "an SVG image, which the engine does not draw"));
                return std::unexpected(EngineError(BAD_IMAGE));
        }
    } catch (const std::bad_alloc&) {
        // Running out of memory in a reader becomes an ordinary error result; other exceptions
        // still propagate.
        return std::unexpected(EngineError(images::Status::TOO_LARGE));
    }
}

}  // namespace folivex::images::decoding
