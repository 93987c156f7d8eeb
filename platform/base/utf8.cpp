// UTF-8 validation and lossy conversion, both over the one decoder with
// ASCII runs copied or skipped whole.
#include "platform/base/utf8.hpp"

namespace folivex::utf8 {

bool is_valid(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        i += ascii_run(p + i, n - i);
        if (i >= n) break;
        const Decoded d = decode(p + i, n - i);
        if (!d.valid) return false;
        i += d.length;
    }
    return true;
}

std::string lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const std::size_t run = ascii_run(p + i, n - i);
        out.append(bytes.substr(i, run));
        i += run;
        if (i >= n) break;
        const Decoded d = decode(p + i, n - i);
        if (d.valid)
            out.append(bytes.substr(i, d.length));
        else
            out += "\xEF\xBF\xBD";
        i += d.length;
    }
    return out;
}

}  // namespace folivex::utf8
