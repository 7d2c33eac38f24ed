// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

#include "bench/testbytesource.h"

namespace harnox::testing {

// The test byte a run starting from this source stores at one index.
inline uint8_t byteAtIndex(int32_t wanted, bench::TestByteSource source = {}) {
    uint8_t value = 0;
    for (int32_t index = 0; index <= wanted; ++index) value = source.nextByte();
    return value;
}

}  // namespace harnox::testing
