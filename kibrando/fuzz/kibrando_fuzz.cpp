// SPDX-License-Identifier: MIT
// libFuzzer target for libKIBRANDO.so. Each input is decoded into a sequence of calls of the four
// entries with arbitrary arguments, and every result is checked against a plain model of the
// contract in kibrando.h. Any difference, like any fault the sanitizers see, ends the run with
// the input that caused it.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <unordered_map>

#include "kibrando/kibrando.h"

namespace {

// What the contract says the library holds: the last index of the block, if there is one, and
// every byte stored since it was reserved. Bytes not in the map are 0.
class Model {
public:
    void reserved(std::optional<int32_t> lastIndex) {
        lastIndex_ = lastIndex;
        bytes_.clear();
    }
    bool holdsBlock() const { return lastIndex_.has_value(); }
    bool holds(int32_t index) const { return holdsBlock() && index >= 0 && index <= *lastIndex_; }
    void store(int32_t index, uint8_t value) { bytes_[index] = value; }
    uint8_t byteAt(int32_t index) const {
        const auto found = bytes_.find(index);
        return found == bytes_.end() ? 0 : found->second;
    }

private:
    std::optional<int32_t> lastIndex_;
    std::unordered_map<int32_t, uint8_t> bytes_;
};

uint64_t callsChecked = 0;
uint64_t inputsRun = 0;
uint64_t blocksRefused = 0;  // reservations of a size that could not be had

void expect(bool holds, const char* call, int64_t argument, int64_t result) {
    ++callsChecked;
    if (holds) return;
    std::fprintf(stderr, "contract broken: %s(%" PRId64 ") returned %" PRId64 "\n", call, argument,
                 result);
    std::abort();
}

// The most this process's allocator hands out (see __asan_default_options); a block that needs
// more cannot be had, and the library must then answer 0. Reserving and releasing 2 GiB would
// cost AddressSanitizer a quarter of a second; refusing it costs nothing, so the whole range of
// sizes is tried at full speed.
#define LARGEST_ALLOCATION_MIB 64
constexpr int64_t kLargestAllocation = int64_t{LARGEST_ALLOCATION_MIB} << 20;

// Sizes from anywhere in the range, at its edges, or small enough to fill with stores.
int32_t drawSize(FuzzedDataProvider& input) {
    static constexpr int32_t edges[] = {INT_MIN, -1, 0, 1, 2, 4096, 5000000, INT_MAX - 1, INT_MAX};
    switch (input.ConsumeIntegralInRange(0, 7)) {
        case 0:
            return input.ConsumeIntegral<int32_t>();
        case 1:
            return input.PickValueInArray(edges);
        default:
            return input.ConsumeIntegralInRange<int32_t>(-2, 4096);
    }
}

// Indices and values: anywhere at all, or near the edges of what is valid.
int32_t drawIndex(FuzzedDataProvider& input, int32_t lastSize) {
    if (input.ConsumeBool()) return input.ConsumeIntegral<int32_t>();
    const int64_t near = lastSize + input.ConsumeIntegralInRange<int64_t>(-3, 3);
    return input.ConsumeBool() ? input.ConsumeIntegralInRange<int32_t>(-3, 64)
                               : static_cast<int32_t>(std::clamp<int64_t>(near, INT_MIN, INT_MAX));
}

int32_t drawValue(FuzzedDataProvider& input) {
    return input.ConsumeBool() ? input.ConsumeIntegralInRange<int32_t>(-2, 257)
                               : input.ConsumeIntegral<int32_t>();
}

void reserve(FuzzedDataProvider& input, Model& model, int32_t& lastSize) {
    const int32_t size = drawSize(input);
    const bool canBeHad = size > 0 && int64_t{size} + 1 <= kLargestAllocation;
    const int32_t result = CharAlocc(size);
    expect(result == (canBeHad ? 1 : 0), "CharAlocc", size, result);
    model.reserved(canBeHad ? std::optional<int32_t>(size) : std::nullopt);
    blocksRefused += size > 0 && !canBeHad;
    lastSize = size;
}

void store(FuzzedDataProvider& input, Model& model, int32_t lastSize) {
    const int32_t index = drawIndex(input, lastSize);
    const int32_t value = drawValue(input);
    const bool accepted = model.holds(index) && value >= 0 && value <= 255;
    const int32_t result = LetData(index, value);
    expect(result == (accepted ? 0 : -1), "LetData", index, result);
    if (accepted) model.store(index, static_cast<uint8_t>(value));
}

void read(FuzzedDataProvider& input, const Model& model, int32_t lastSize) {
    const int32_t index = drawIndex(input, lastSize);
    const uint8_t result = GetData(index);
    expect(result == (model.holds(index) ? model.byteAt(index) : 0), "GetData", index, result);
}

void release(Model& model) {
    const int32_t result = Free();
    expect(result == (model.holdsBlock() ? 0 : -1), "Free", 0, result);
    model.reserved(std::nullopt);
}

void report() {
    std::fprintf(stderr,
                 "kibrando_fuzz: %" PRIu64 " calls checked in %" PRIu64 " inputs; %" PRIu64
                 " blocks too large to be had\n",
                 callsChecked, inputsRun, blocksRefused);
}

}  // namespace

// Memory that cannot be had comes back as a null pointer, as it does without the sanitizer.
extern "C" const char* __asan_default_options() {
#define AS_TEXT(number) #number
#define NUMBER_AS_TEXT(number) AS_TEXT(number)
    return "allocator_may_return_null=1:max_allocation_size_mb=" NUMBER_AS_TEXT(
        LARGEST_ALLOCATION_MIB);
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::atexit(report);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    Model model;
    int32_t lastSize = 0;
    while (input.remaining_bytes() > 0) {
        switch (input.ConsumeIntegralInRange(0, 9)) {
            case 0:
                reserve(input, model, lastSize);
                break;
            case 1:
                release(model);
                break;
            case 2:
            case 3:
            case 4:
                read(input, model, lastSize);
                break;
            default:
                store(input, model, lastSize);
                break;
        }
    }
    // Every input starts from a library that holds no block, as the first one did.
    release(model);
    ++inputsRun;
    return 0;
}
