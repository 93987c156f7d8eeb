// Numeric conversions with defined results for every input: float to integer
// saturates (NaN gives 0), integer narrowing and unsigned addition hold at
// the ends of the result type.
#pragma once

#include <cmath>
#include <concepts>
#include <limits>
#include <utility>

namespace folivex {

// Saturating float-to-integer conversion, truncating toward zero; NaN is 0.
template <std::integral To, std::floating_point From>
constexpr To sat_cast(From v) {
    if (std::isnan(v)) return To{0};
    if (v <= static_cast<From>(std::numeric_limits<To>::min())) return std::numeric_limits<To>::min();
    if (v >= static_cast<From>(std::numeric_limits<To>::max())) return std::numeric_limits<To>::max();
    return static_cast<To>(v);
}

// Saturating integer narrowing.
template <std::integral To, std::integral From>
constexpr To sat_narrow(From v) {
    if (std::cmp_less(v, std::numeric_limits<To>::min())) return std::numeric_limits<To>::min();
    if (std::cmp_greater(v, std::numeric_limits<To>::max())) return std::numeric_limits<To>::max();
    return static_cast<To>(v);
}

// Unsigned addition held at the maximum of the first operand's type (text
// offsets of 32 bits plus lengths of any width).
template <std::unsigned_integral T, std::unsigned_integral U>
constexpr T sat_add(T a, U b) {
    constexpr T MAX = std::numeric_limits<T>::max();
    return std::cmp_greater(b, MAX - a) ? MAX : static_cast<T>(a + b);
}

}  // namespace folivex
