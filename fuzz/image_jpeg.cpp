// libFuzzer target: the JPEG reader, called directly with a budget of 2^22
// pixels, whole and reduced by a factor of 1 to 8 that the input's length
// picks, laid out for a shrink to a width it picks too. Seed it with small files from cjpeg and jpegtran, for instance:
//   for o in "-sample 1x1" "-sample 2x1" "-sample 2x2" "-sample 4x1" -grayscale \
//            "-progressive" "-restart 1" "-arithmetic" "-optimize"; do
//     convert -size 40x24 plasma: ppm:- | cjpeg $o > "seeds/$(echo $o | tr -dc a-z0-9).jpg"; done
#include <cstddef>
#include <cstdint>

#include "engine/images/jpeg_in/jpeg_in.hpp"
#include "fuzz/image_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    folivex::fuzz::check_reader({data, size}, [](std::span<const std::uint8_t> bytes, auto& budget) {
        return folivex::images::jpeg_in::decode(bytes, budget);
    });
    folivex::fuzz::check_reader({data, size}, [](std::span<const std::uint8_t> bytes, auto& budget) {
        folivex::images::decoding::Reduction reduction;
        reduction.widths = {static_cast<std::uint32_t>(bytes.size() % 13 + 1)};
        reduction.choose = [&](std::uint32_t, std::uint32_t) { return 1u << (bytes.size() % 4); };
        return folivex::images::jpeg_in::decode(bytes, budget, folivex::images::jpeg_in::Limits{}, &reduction);
    });
    return 0;
}
