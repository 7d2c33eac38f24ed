// SPDX-License-Identifier: MIT
#include "kibrando/kibrando.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <climits>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "blocklib/blocklibrary.h"
#include "testing/support/sanitizers.h"

namespace {

enum class Op { CharAlocc, LetData, GetData, Free };

// One entry call and the result it must give; second is used only by LetData.
struct Call {
    Op op;
    int32_t first = 0;
    int32_t second = 0;
    int32_t expected = 0;
};

// Each result is widened to int32_t, so GetData's byte compares directly with an expected value in
// 0..255.
int32_t perform(const Call& call) {
    switch (call.op) {
        case Op::CharAlocc:
            return CharAlocc(call.first);
        case Op::LetData:
            return LetData(call.first, call.second);
        case Op::GetData:
            return GetData(call.first);
        case Op::Free:
            return Free();
    }
    // Reached only with a value outside the four enumerators; INT_MIN is no result the contract
    // allows, so the expectation fails.
    return INT_MIN;
}

Call alloc(int32_t size, int32_t expected) {
    return {Op::CharAlocc, size, 0, expected};
}
Call let(int32_t index, int32_t value, int32_t expected) {
    return {Op::LetData, index, value, expected};
}
Call get(int32_t index, int32_t expected) {
    return {Op::GetData, index, 0, expected};
}
Call release(int32_t expected) {
    return {Op::Free, 0, 0, expected};
}

struct Case {
    std::string name;
    std::vector<Call> calls;
};

// Without this, GoogleTest prints a case as raw bytes, padding and all.
void PrintTo(const Case& row, std::ostream* out) {
    *out << row.name;
}

// The library keeps its one block in global state, so without the Free in SetUp a case would start
// with the previous case's block. Free's -1 when no block is held goes unchecked.
class KibrandoEntries : public ::testing::TestWithParam<Case> {
protected:
    // Each case starts from a library that holds no block.
    void SetUp() override { Free(); }
};

TEST_P(KibrandoEntries, ReturnWhatTheContractSays) {
    const auto& calls = GetParam().calls;
    for (size_t step = 0; step < calls.size(); ++step) {
        // The step number in the message tells which call of the case broke the contract.
        EXPECT_EQ(perform(calls[step]), calls[step].expected) << "call " << step;
    }
}

// Each name becomes the test's name through the lambda below, so names must stay unique and made
// of letters, digits or underscores. A block of size 3 has indices 0..3, so let(3, ...) is
// accepted and let(4, ...) is refused.
const Case cases[] = {
    {"StoresAndReadsBackEveryIndexUpToTheSize",
     {alloc(3, 1), let(0, 7, 0), let(3, 255, 0), get(0, 7), get(3, 255), get(1, 0)}},
    {"NewBlockIsZeroFilled", {alloc(100, 1), get(0, 0), get(50, 0), get(100, 0)}},
    {"IndexPastSizeIsRefusedAndReadsZero", {alloc(3, 1), let(4, 9, -1), get(4, 0)}},
    {"NegativeIndexIsRefusedAndReadsZero",
     {alloc(3, 1), let(-1, 9, -1), let(INT_MIN, 9, -1), get(-1, 0), get(INT_MIN, 0)}},
    {"HugeIndexIsRefused", {alloc(3, 1), let(INT_MAX, 9, -1), get(INT_MAX, 0)}},
    {"ValueOutsideAByteIsRefusedAndChangesNothing",
     {alloc(3, 1), let(1, 5, 0), let(1, 256, -1), let(1, -1, -1), let(1, INT_MAX, -1), get(1, 5)}},
    {"StoreBeforeAnyBlockIsRefused", {let(0, 1, -1), get(0, 0)}},
    {"FreeReleasesTheBlockOnce", {alloc(3, 1), release(0), release(-1)}},
    {"FreeWithoutBlockFails", {release(-1)}},
    {"StoreAfterFreeIsRefused", {alloc(3, 1), let(0, 1, 0), release(0), let(0, 1, -1), get(0, 0)}},
    {"SecondReservationReplacesTheFirst",
     {alloc(10, 1), let(10, 4, 0), alloc(5, 1), get(10, 0), let(10, 4, -1), get(5, 0), release(0),
      release(-1)}},
    {"ZeroSizeHoldsNoBlock", {alloc(3, 1), alloc(0, 0), let(0, 1, -1), release(-1)}},
    {"NegativeSizeHoldsNoBlock", {alloc(-5, 0), let(0, 1, -1), alloc(INT_MIN, 0), release(-1)}},
    {"BlockOfTheProgramsSizeAnswersForItsLastIndex",
     {alloc(5000000, 1), let(5000000, 200, 0), get(5000000, 200), let(5000001, 1, -1)}},
};

INSTANTIATE_TEST_SUITE_P(Contract, KibrandoEntries, ::testing::ValuesIn(cases),
                         [](const auto& info) { return info.param.name; });

// Run in a child process whose address space is capped well below the largest request.
int reserveBeyondTheCap() {
    // 256 MiB of address space, while CharAlocc(INT_MAX) needs about 2 GiB.
    const rlim_t cap = rlim_t{256} << 20;
    const rlimit limit{cap, cap};
    setrlimit(RLIMIT_AS, &limit);
    // A small block comes first, so the refusal below must also release a block that is held.
    const bool earlier = CharAlocc(10) == 1;
    const bool refused = CharAlocc(INT_MAX) == 0;
    // After the refusal no block is held, so the store fails and Free returns -1.
    const bool empty = LetData(0, 1) == -1 && Free() == -1;
    return earlier && refused && empty ? 0 : 1;
}

TEST(KibrandoMemory, ReservationThatCannotBeHadReturnsZeroAndHoldsNoBlock) {
    if (harnox::testing::kAddressSanitizer) {
        GTEST_SKIP() << "AddressSanitizer's shadow memory cannot live under an address-space cap";
    }
    // EXPECT_EXIT runs the body in a child process, so the cap never limits the test process. The
    // empty pattern accepts any standard error.
    EXPECT_EXIT(std::exit(reserveBeyondTheCap()), ::testing::ExitedWithCode(0), "");
}

TEST(KibrandoLoading, LoadsByFileNameAndResolvesTheFourEntries) {
    // Loading the file by name checks that the four entries are exported under these names, not
    // only linked into the test.
    void* library = dlopen(KIBRANDO_FILE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    const blocklib::EntryPoints entries = blocklib::entryPointsOf(library);
    ASSERT_TRUE(entries.CharAlocc && entries.LetData && entries.GetData && entries.Free);
    // Index 8 is the last index of a block of size 8.
    EXPECT_EQ(entries.CharAlocc(8), 1);
    EXPECT_EQ(entries.LetData(8, 42), 0);
    EXPECT_EQ(entries.GetData(8), 42);
    EXPECT_EQ(entries.Free(), 0);
    dlclose(library);
}

}  // namespace
