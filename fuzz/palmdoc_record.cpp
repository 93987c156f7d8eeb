// libFuzzer target: one PalmDoc LZ77 record as outside bytes. The first two
// bytes give the window's size (up to a full record); the record is decoded
// into a window of exactly that size and must agree, text or error, with a
// plain decoding one token at a time; so must the walk over its tokens
// (length or error, and whether the text holds a byte beyond ASCII).
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "format/read/palmdoc.hpp"

namespace {

std::string plain_decode(const std::uint8_t* in, std::size_t size, std::size_t limit) {
    std::string out;
    for (std::size_t i = 0; i < size;) {
        const unsigned b = in[i++];
        if (b >= 0xC0) {
            out += ' ';
            out += static_cast<char>(b & 0x7F);
        } else if (b >= 0x80) {
            if (i == size) return "truncated file: PalmDoc back-reference";
            const unsigned w = (b << 8) | in[i++];
            const std::size_t distance = (w >> 3) & 0x7FF;
            if (distance == 0 || distance > out.size()) return "damaged file: PalmDoc back-reference before its record";
            for (unsigned k = 0; k < (w & 7) + 3; ++k) out += out[out.size() - distance];
        } else if (b >= 1 && b <= 8) {
            if (size - i < b) return "truncated file: PalmDoc literal run";
            out.append(reinterpret_cast<const char*>(in + i), b);
            i += b;
        } else {
            out += static_cast<char>(b);
        }
        if (out.size() > limit) return "damaged file: PalmDoc record longer than its maximum size";
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t limit = ((std::size_t{data[0]} << 8) | data[1]) % 4097;
    const std::uint8_t* in = data + 2;
    const std::size_t n = size - 2;
    // Exactly the window's size, so that a write past it is caught.
    std::vector<std::uint8_t> window(limit);
    const auto got = folivex::read::doc::decode_palmdoc_record(std::span(in, n), window);
    const std::string result = got ? std::string(window.begin(), window.begin() + static_cast<std::ptrdiff_t>(*got))
                                   : std::string(got.error().message());
    if (result != plain_decode(in, n, limit)) __builtin_trap();
    std::array<bool, 256> wanted{};
    for (unsigned b = 0x80; b < 0x100; b += 3) wanted[b] = true;
    const auto walked = folivex::read::doc::scan_palmdoc_record(std::span(in, n), limit, wanted);
    if (walked.has_value() != got.has_value()) __builtin_trap();
    if (!got) {
        if (walked.error().message() != result) __builtin_trap();
        return 0;
    }
    bool high = false, want = false;
    std::size_t first_high = 0, first_wanted = 0;
    for (std::size_t i = 0; i < result.size(); ++i) {
        const auto b = static_cast<std::uint8_t>(result[i]);
        if (b >= 0x80 && !high) high = true, first_high = i;
        if (wanted[b] && !want) want = true, first_wanted = i;
    }
    if (walked->length != result.size() || walked->high != high || walked->wanted != want) __builtin_trap();
    if ((high && walked->first_high != first_high) || (want && walked->first_wanted != first_wanted)) __builtin_trap();
    // Stopping at the first byte beyond ASCII stops there, or walks it all.
    const auto until_high = folivex::read::doc::scan_palmdoc_record(std::span(in, n), limit, wanted, true);
    if (!until_high) __builtin_trap();
    if (until_high->stopped ? !high || until_high->first_high != first_high : until_high->length != result.size())
        __builtin_trap();
    // Decoding resumed where it stopped, the text before in place, gives
    // the whole text.
    if (until_high->stopped) {
        if (until_high->resume_out > first_high) __builtin_trap();
        std::vector<std::uint8_t> resumed(limit);
        std::copy_n(result.begin(), until_high->resume_out, resumed.begin());
        const auto again = folivex::read::doc::decode_palmdoc_record_from(std::span(in, n), until_high->resume_in,
                                                                          until_high->resume_out, resumed);
        if (!again || std::string(resumed.begin(), resumed.begin() + static_cast<std::ptrdiff_t>(*again)) != result)
            __builtin_trap();
    }
    return 0;
}
