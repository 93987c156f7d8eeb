// Decimal number reading.
#include "engine/text/decimal.hpp"

#include "platform/base/ascii.hpp"

namespace folivex::text {

Decimal parse_decimal(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && ascii::is_space(text[i])) ++i;
    std::uint64_t v = 0;
    std::size_t digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (++digits > 10) return {DECIMAL_OVERFLOW, 0xFFFFFFFF};
        v = v * 10 + static_cast<std::uint64_t>(text[i] - '0');
    }
    if (v > 0xFFFFFFFFull) return {DECIMAL_OVERFLOW, 0xFFFFFFFF};
    return {0, static_cast<std::uint32_t>(v)};
}

}  // namespace folivex::text
