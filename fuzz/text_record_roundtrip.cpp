// libFuzzer target: up to 32 768 bytes of text coded into a text record by
// the test encoder (one model, blocks of 4096, every block coded). The
// record must decode to exactly that text, whatever its matches and codes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "format/read/inflate.hpp"
#include "tests/support/isilo_text.hpp"

using namespace folivex::read;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > inflate::RECORD_TEXT) return 0;
    const std::span<const std::uint8_t> text(data, size);
    const auto record = folivex::testsupport::text_record(text);
    const auto header = inflate::parse_text_record_header(record);
    if (!header) __builtin_trap();
    std::vector<std::uint8_t> out;
    if (!inflate::decode_record(*header, out)) __builtin_trap();
    if (!std::equal(out.begin(), out.end(), text.begin(), text.end())) __builtin_trap();
    return 0;
}
