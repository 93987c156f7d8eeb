// Decimal number reading.
#include "engine/text/decimal.hpp"

#include "platform/base/ascii.hpp"

namespace folivex::text {

// Sums one run of digits in 64 bits, limiting the digit count inside the loop and checking the
// 32-bit range once after it.
std::expected<std::uint32_t, Status> parse_decimal(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && ascii::is_space(text[i])) ++i;
    std::uint64_t v = 0;
    std::size_t digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Ten digits reach at most 9999999999, so the sum cannot wrap before the range check.
        if (++digits > 10) return std::unexpected(Status::DECIMAL_OVERFLOW);
        v = v * 10 + static_cast<std::uint64_t>(text[i] - '0');
    }
    if (v > 0xFFFFFFFFull) return std::unexpected(Status::DECIMAL_OVERFLOW);
    return static_cast<std::uint32_t>(v);
}

}  // namespace folivex::text
