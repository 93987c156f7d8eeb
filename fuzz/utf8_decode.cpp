// The UTF-8 decoder against ICU on valid input; never more units than bytes.
#include <unicode/ustring.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/html/document.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto r = folivex::text::decode_to_utf16(106, std::span<const std::uint8_t>(data, size));
    if (!r || r->size() > size) std::abort();
    if (size > 1 << 20) return 0;
    std::vector<UChar> icu(size + 1);
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8(icu.data(), static_cast<int32_t>(icu.size()), &length, reinterpret_cast<const char*>(data),
                  static_cast<int32_t>(size), &status);
    if (U_FAILURE(status)) return 0;  // not valid UTF-8: ICU has no answer to compare
    if (static_cast<std::size_t>(length) != r->size()) std::abort();
    for (int32_t i = 0; i < length; ++i) {
        const std::uint16_t want = icu[i] == 0 ? u'?' : icu[i];
        if ((*r)[i] != want) std::abort();
    }
    return 0;
}
