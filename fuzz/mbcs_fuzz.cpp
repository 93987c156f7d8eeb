// Fuzz target of the charset decoders: the first byte picks a charset, the
// rest is document text. Decoded text must be valid UTF-8 and offset fixes
// must lie inside the text, in order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "format/charset/mbcs.hpp"

using namespace folivex::charset;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t pick = data[0];
    const Bytes text(data + 1, size - 1);
    using K = Charset::Kind;
    Charset charset;
    switch (pick % 6) {
        case 0:
            charset = {K::Latin1, 0};
            break;
        case 1:
            charset = {K::Utf8, 0};
            break;
        case 2:
            charset = {K::Utf16Be, 0};
            break;
        case 3:
            charset = {K::Utf16Le, 0};
            break;
        case 4:
            charset = {K::SingleByte, static_cast<std::uint8_t>((pick / 6) % 19)};
            break;
        default:
            charset = {K::Multibyte, static_cast<std::uint8_t>((pick / 6) % 5)};
            break;
    }
    const std::string decoded = decode_text(charset, text);
    const auto* u = reinterpret_cast<const std::uint8_t*>(decoded.data());
    if (decode_text({K::Utf8, 0}, Bytes(u, decoded.size())) != decoded) std::abort();
    encode_windows_1252(decoded);
    if (charset.kind == K::Multibyte) {
        const std::uint32_t base = 1000;
        std::uint64_t previous = 0;
        for (const OffsetFix& f : multibyte_offset_fixes(charset.index, text, base)) {
            if (f.offset < base || f.offset - base >= text.size() || f.offset < previous) std::abort();
            if (f.stored_length < 1 || f.stored_length > 4) std::abort();
            previous = f.offset + 1;
        }
    }
    return 0;
}
