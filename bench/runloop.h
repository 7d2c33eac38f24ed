// SPDX-License-Identifier: MIT
#pragma once

#include <algorithm>
#include <cstdint>

#include "bench/calltrace.h"
#include "bench/testbytesource.h"
#include "blocklib/blocklibrary.h"

// The run's loop, free of Qt, so that the window and a program that runs without Qt (where
// electric-fence can be preloaded) make exactly the same calls in exactly the same order.
namespace bench {

// A pass whose store was refused, or whose byte did not read back as written, or both.
struct FailedPass {
    int32_t index = 0;
    uint8_t written = 0;
    uint8_t readBack = 0;
    bool storeRefused = false;

    bool byteDiffers() const { return written != readBack; }
};

// Where a run's loop stood when it ended, normally or by an exception out of the library.
struct LoopEnd {
    int64_t indicesRun = 0;
};

// Stores a test byte at every index 0..lastIndex, in increasing order, reads each straight back,
// and hands every pass that failed to onFailedPass(const FailedPass&). onProgressPoint(index)
// is called at index 0 and then at every stepLength-th index; a stepLength of 0 or less calls
// it nowhere. testBytes runs on past the bytes drawn. An exception out of the library leaves
// through here, with testBytes and end (the indices run before it) up to date.
// What the read-back must equal: the byte written, and above it a bit that is set when the
// store was refused, so that one comparison makes both checks of a pass.
inline constexpr uint32_t kStoreRefusedBit = 0x100;
inline uint32_t expectation(uint8_t value, int32_t stored) {
    return value | (stored == -1 ? kStoreRefusedBit : 0u);
}

// The hot loop, from the index after index to segmentEnd: only the draw, the two calls and one
// compare for both checks, and the three stores that trace where the library is. A function of
// its own, with a frame of its own, so that a 32-bit build keeps its locals in registers rather
// than among the caller's; an exception leaves the generator and the index where the library
// was.
template <typename CheckPass>
[[gnu::noinline]] void fillSegment(blocklib::BlockLibrary::LetDataFn letData,
                                   blocklib::BlockLibrary::GetDataFn getData, CallTrace& trace,
                                   TestByteSource& testBytesKept, int32_t& indexKept,
                                   int32_t segmentEnd, const CheckPass& checkPass) {
    TestByteSource testBytes = testBytesKept;
    int32_t index = indexKept;
    try {
        do {
            ++index;
            const uint8_t value = testBytes.nextByte();
            trace.enter(Entry::LetData, index);
            const uint32_t expected = expectation(value, letData(index, value));
            trace.enter(Entry::GetData);
            checkPass(index, expected, getData(index));
        } while (index != segmentEnd);
    } catch (...) {
        testBytesKept = testBytes;
        indexKept = index;
        throw;
    }
    testBytesKept = testBytes;
    indexKept = index;
}

template <typename OnFailedPass, typename OnProgressPoint>
void fillAndVerify(blocklib::BlockLibrary& library, int32_t lastIndex, int32_t stepLength,
                   TestByteSource& testBytesKept, LoopEnd& end, OnFailedPass&& onFailedPass,
                   OnProgressPoint&& onProgressPoint) {
    const auto checkPass = [&onFailedPass](int32_t index, uint32_t expected, uint8_t readBack) {
        if (expected != readBack) [[unlikely]]
            onFailedPass(FailedPass{index, static_cast<uint8_t>(expected), readBack,
                                    (expected & kStoreRefusedBit) != 0});
    };
    // Only every stepLength-th index is a progress point, so the loop runs from one to the
    // next and calls the progress point only there. Past the end when there is none.
    int64_t nextPoint = stepLength > 0 ? 0 : int64_t{lastIndex} + 1;

    // The generator and the entries are locals, so that they stay in registers across the calls
    // into the library; an exception takes the generator back to the caller's.
    TestByteSource testBytes = testBytesKept;
    CallTrace& trace = processTrace();
    int32_t index = 0;
    try {
        if (lastIndex < 0) return;
        // Each entry is looked up at its first call: LetData's before GetData's, both in the
        // first pass, so the first pass goes through the binding.
        const uint8_t firstValue = testBytes.nextByte();
        trace.enter(Entry::LetData, index);
        const uint32_t firstExpected = expectation(firstValue, library.LetData(index, firstValue));
        trace.enter(Entry::GetData);
        checkPass(index, firstExpected, library.GetData(index));
        const blocklib::BlockLibrary::LetDataFn letData = library.letDataEntry();
        const blocklib::BlockLibrary::GetDataFn getData = library.getDataEntry();
        int32_t segmentEnd = 0;
        for (;;) {
            if (segmentEnd == nextPoint) {
                onProgressPoint(segmentEnd);
                nextPoint += stepLength;
            }
            if (segmentEnd == lastIndex) break;
            segmentEnd = static_cast<int32_t>(std::min(nextPoint, int64_t{lastIndex}));
            fillSegment(letData, getData, trace, testBytes, index, segmentEnd, checkPass);
        }
    } catch (...) {
        testBytesKept = testBytes;
        // The index never goes below 0; as unsigned it widens without a sign extension, which
        // would otherwise be kept up to date in a register of its own through the loop.
        end.indicesRun = static_cast<uint32_t>(index);
        throw;
    }
    testBytesKept = testBytes;
    end.indicesRun = int64_t{lastIndex} + 1;
}

}  // namespace bench
