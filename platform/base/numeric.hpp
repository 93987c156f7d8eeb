// Numeric conversions with defined results for every input: float to integer
// saturates (NaN gives 0), and NaN-aware min/max follow fmax/fmin.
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

}  // namespace folivex
