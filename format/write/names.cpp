// Name records of section 16.
#include "format/write/names.hpp"

#include "format/read/mbcs.hpp"
#include "platform/base/utf8.hpp"

namespace folivex::write::names {

Bytes encode_name(std::uint8_t code, ByteView utf8) {
    if (code != NAMES_LATIN1 && code != NAMES_WINDOWS_1252) return Bytes(utf8.begin(), utf8.end());
    Bytes out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const utf8::Decoded d = utf8::decode(utf8.data() + i, utf8.size() - i);
        // The position moves on before the validity test, so an invalid sequence is passed over
        // too and costs one '?' however many bytes it spans.
        i += d.length;
        if (!d.valid) {
            out.push_back('?');
        } else if (code == NAMES_LATIN1) {
            // U+00E9 becomes the byte E9, while U+20AC becomes '?' here but 80 under code 1.
            out.push_back(d.cp < 0x100 ? static_cast<std::uint8_t>(d.cp) : '?');
        } else {
            out.push_back(read::mbcs::windows_1252_byte(d.cp).value_or('?'));
        }
    }
    return out;
}

}  // namespace folivex::write::names
