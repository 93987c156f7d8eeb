// libFuzzer target: the GIF reader (tables, extensions, LZW and interlacing),
// called directly with a budget of 2^22 pixels; its seeds come from
// fuzz/image_seeds.sh.
#include <cstddef>
#include <cstdint>

#include "engine/images/gif_in.hpp"
#include "fuzz/image_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    folivex::fuzz::check_reader({data, size}, folivex::images::gif_in::decode);
    return 0;
}
