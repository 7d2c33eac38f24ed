// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

#include "bench/benchmarkrun.h"
#include "bench/testbytesource.h"
#include "blocklib/blocklibrary.h"

namespace timing {

// A library's entries as plain function pointers, as a C programmer's loop would have them.
struct PlainEntries {
    blocklib::CharAloccFn charAlocc = nullptr;
    blocklib::LetDataFn letData = nullptr;
    blocklib::GetDataFn getData = nullptr;
};

// The reference the run is measured against: the loop a C programmer would write against the
// same library. Same draws, same rounding, the block reserved, then LetData and GetData and both
// checks at every index, with nothing else. Returns the failures, which a sound library has none
// of.
inline int64_t plainRun(const PlainEntries& entries, bench::TestByteSource& testBytes) {
    constexpr int32_t kBlockSize = bench::BenchmarkRun::kBlockSize;
    int64_t failures = 0;
    if (entries.charAlocc(kBlockSize) == 0) ++failures;
    for (int32_t index = 0; index <= kBlockSize; ++index) {
        const uint8_t value = testBytes.nextByte();
        const int32_t stored = entries.letData(index, value);
        const uint8_t readBack = entries.getData(index);
        if (stored == -1) ++failures;
        if (readBack != value) ++failures;
    }
    return failures;
}

}  // namespace timing
