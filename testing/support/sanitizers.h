// SPDX-License-Identifier: MIT
#pragma once

namespace harnox::testing {

// Whether this build runs under AddressSanitizer, which reserves its shadow memory up front and
// keeps freed memory in quarantine: figures of address space and resident memory mean little.
constexpr bool kAddressSanitizer =
#if defined(__SANITIZE_ADDRESS__)
    true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    true;
#else
    false;
#endif
#else
    false;
#endif

}  // namespace harnox::testing
