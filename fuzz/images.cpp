// libFuzzer target: the image table of any document and the decoding of each
// of its images (first 64), with the size of every result checked.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "format/read/image.hpp"
#include "format/read/open_document.hpp"

using namespace folivex::read;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (auto r = image::parse_image_table_record({data, size}); !r) (void)r.error().message();

    auto doc = doc::open_document(std::vector<std::uint8_t>(data, data + size));
    if (!doc) return 0;
    auto table = image::image_table(**doc);
    if (!table) {
        (void)table.error().message();
        return 0;
    }
    const std::size_t n = (*table)->entries.size();
    for (std::size_t i = 0; i < n && i < 64; ++i) {
        auto img = image::decode_image(**doc, static_cast<std::uint16_t>(i));
        if (!img) {
            (void)img.error().message();
            continue;
        }
        if (img->rgba.size() != std::size_t{img->width} * img->height * 4 && !img->rgba.empty()) __builtin_trap();
        if (img->width == 0 || img->height == 0) {
            if (!img->rgba.empty()) __builtin_trap();
        } else if (img->rgba.empty()) {
            __builtin_trap();
        }
    }
    return 0;
}
