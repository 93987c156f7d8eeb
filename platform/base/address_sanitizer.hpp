// Whether this build runs under AddressSanitizer: GCC defines a macro, clang
// answers a feature test. Code that maps its own memory or replaces the
// global allocation functions steps aside then, so the sanitizer's heap sees
// every buffer.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define FOLIVEX_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FOLIVEX_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef FOLIVEX_ADDRESS_SANITIZER
#define FOLIVEX_ADDRESS_SANITIZER 0
#endif

namespace folivex {

inline constexpr bool ADDRESS_SANITIZER = FOLIVEX_ADDRESS_SANITIZER;

}  // namespace folivex
