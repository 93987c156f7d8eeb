// libFuzzer target: image decoding over raw bytes, the sniffing dispatch and
// every reader behind it, with a budget of 2^22 pixels; its seeds are all the
// readers' seeds (fuzz/image_seeds.sh).
#include <cstddef>
#include <cstdint>

#include "engine/images/decoding.hpp"
#include "fuzz/image_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    folivex::fuzz::check_reader({data, size}, [](std::span<const std::uint8_t> bytes, auto& budget) {
        return folivex::images::decoding::decode_image(bytes, budget);
    });
    return 0;
}
