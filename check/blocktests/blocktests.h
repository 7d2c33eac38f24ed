// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "bench/testbytesource.h"
#include "blocklib/blocklibrary.h"

// The tests that check, through the library's own entries, that it keeps what it was given:
// besides the window's run, that every byte is still there after the run (retention), that each
// index is a place of its own (address), and that the order of the calls does not matter
// (shuffled). Free of Qt, so that they run in a program into which electric-fence can be
// preloaded.
namespace check {

enum class BlockTest : uint8_t {
    // The window's run: store a test byte at every index 0..size and read it straight back.
    Run,
    // After the run, read every index back and compare it with the byte stored there.
    Retention,
    // After the run, Free, then a few reserve-and-free cycles, with the process's memory
    // measured around each step: a Free that keeps its block, or calls that leak, show there.
    Free,
    // Store at every index a byte of the index itself, four passes for its four bytes, and read
    // them all back: each index that returns another's value is named with it.
    Address,
    // Store at every index in a pseudo-random order, read back in another.
    Shuffled,
    // The run again, for the caller to run with guard pages around each allocation.
    Guard,
};

inline constexpr BlockTest kAllBlockTests[] = {BlockTest::Run,      BlockTest::Retention,
                                               BlockTest::Free,     BlockTest::Address,
                                               BlockTest::Shuffled, BlockTest::Guard};
// What is tested when nothing is chosen.
inline constexpr std::string_view kDefaultBlockTests = "run,retention";
// The name that stands for every test.
inline constexpr std::string_view kEveryBlockTest = "all";

// The test's name as users type it: run, retention, free, address, shuffled, guard.
const char* blockTestName(BlockTest test);
std::optional<BlockTest> blockTestNamed(std::string_view name);
// The tests of a comma-separated list of names, in the order given, each once; "all" stands for
// every test. Nothing when a name is unknown or the list is empty.
std::optional<std::vector<BlockTest>> parseBlockTests(std::string_view list);

// One index that did not keep what it was given.
struct BlockFailure {
    enum class Kind : uint8_t { StoreRefused, ByteDiffers };
    Kind kind = Kind::ByteDiffers;
    int32_t index = 0;
    uint8_t written = 0;
    uint8_t read = 0;
    // The address test's: the index whose value this one returned, when there is one.
    std::optional<int32_t> aliasOf;
};

// Hears of each failure as it is found, so that the caller decides how many to pass on.
class FailureSink {
public:
    virtual ~FailureSink() = default;
    virtual void failure(const BlockFailure& failure) = 0;
};

// What one test found. The counts are exact, however many failures the sink passed on.
// What one run of a test found, as it goes from the runner to every report: the runner's result
// record is this with the test and the run.
struct TestCounts {
    enum class Outcome : uint8_t { Completed, NotReserved };
    Outcome outcome = Outcome::Completed;
    // Every failure: for the run, its refused stores and its differing bytes; for the others,
    // the indices that did not give back what they were given.
    int64_t failures = 0;
    int64_t refusedStores = 0;   // the run's
    int64_t differingBytes = 0;  // the run's
    // Indices whose every store was refused: nothing was given to keep there, so the tests
    // after the run leave them out.
    int64_t leftOut = 0;
    int64_t indices = 0;
    // The test's own calls: for retention, the read-back alone; for the others, from CharAlocc
    // to the last call.
    int64_t nanoseconds = 0;
    bool operator==(const TestCounts&) const = default;
};

// What the free test measured of the process's memory (on Linux its data size, in a Windows
// runner its committed private memory), in bytes: how much it grew from before the run's
// CharAlocc to after the run's last call; how much of that was still held after Free; how much
// the first CharAlocc after Free added; and how much it grew, on average, with each of the
// reserve-and-free cycles after Free; with the size of the block they were measured for.
struct MemoryFigures {
    bool measured = false;  // false where the process's memory could not be read
    int32_t size = 0;
    int64_t duringRun = 0;
    int64_t keptAfterFree = 0;
    int64_t reservedAfterFree = 0;
    int64_t perCycle = 0;
    int32_t cycles = 0;
    bool operator==(const MemoryFigures&) const = default;
};

// What the figures say of the library's Free.
enum class FreeVerdict : uint8_t {
    Passed,
    NotMeasured,     // the process's memory could not be read: neither passed nor failed
    Pools,           // Free kept the block, and the next CharAlocc took it again: said, not failed
    KeepsBlock,      // memory grows with each reserve-and-free cycle: Free keeps the block
    LeaksDuringRun,  // the run's calls took much more than the block
    KeepsAndLeaks,   // both
};
FreeVerdict freeVerdict(const MemoryFigures& figures);
// The faults of a verdict, which the free test counts as its failures: 0, 1 or 2.
int64_t freeFaults(FreeVerdict verdict);
// How many reserve-and-free cycles follow Free for a block of size bytes: enough that a block
// kept at each adds up to well over what the allocator's own steps move the measure by.
int32_t freeCycles(int32_t size);

// The process's memory as the free test measures it: on Linux its data size (VmData), which
// counts what a library holds whether it touched it or not; in the Windows runner, which defines
// it, its committed private memory. Whatever the C allocator keeps on hand of what was freed is
// given back first, so that only what is still held is counted. Nothing where it cannot be read.
std::optional<int64_t> processMemoryBytes();

// A test's counts, and what the address test found about the places its failures point to.
struct TestResult : TestCounts {
    // The address test's: failures whose aliased index could be named and could not, and the
    // distance at which every named one points to the same place, when there is one.
    int64_t namedAliases = 0;
    int64_t unnamedAliases = 0;
    std::optional<int64_t> commonDistance;
    // The free test's.
    MemoryFigures memory;
};

// What the tests are asked to do.
struct TestSettings {
    int32_t size = 5000000;
    // Without a seed, the run's test bytes continue the program's one unseeded sequence, and
    // the shuffled orders are the same at every program start.
    std::optional<uint64_t> seed;
    // Measure the process's memory before each run, for the free test that follows it. Off
    // unless free is among the tests, so that no other test pays for it.
    bool measureMemory = false;
};

// A pseudo-random order of 0..count-1 that visits each once, computed position by position
// from a key, so that it takes no memory at any size: a bijection on the smallest power of two
// that holds count, walked on from any value beyond count until it falls inside.
class ShuffledOrder {
public:
    ShuffledOrder(uint32_t count, uint64_t key);
    uint32_t at(uint32_t position) const {
        uint32_t value = permute(position);
        while (value >= count_) value = permute(value);
        return value;
    }

private:
    uint32_t permute(uint32_t value) const {
        value = (value ^ xorKey_) & mask_;
        value = (value * 0x9E3779B1u + addKey_) & mask_;
        value ^= value >> shift_;
        value = (value * 0x85EBCA77u) & mask_;
        value ^= value >> shift_;
        value = (value * 0xC2B2AE3Du + addKey_) & mask_;
        return value ^ (value >> shift_);
    }

    uint32_t count_;
    uint32_t mask_ = 1;
    uint32_t shift_ = 1;
    uint32_t xorKey_;
    uint32_t addKey_;
};

// The keys of one shuffled test: its two orders and its bytes. Each test takes the next from a
// sequence that starts at the seed, so that a seed gives the same orders again.
struct ShuffledKeys {
    uint64_t storeOrder = 0;
    uint64_t readOrder = 0;
    uint32_t bytes = 0;
};

class ShuffledKeySequence {
public:
    // Without a seed, the same keys at every program start.
    explicit ShuffledKeySequence(std::optional<uint64_t> seed);
    ShuffledKeys next();

private:
    uint64_t nextKey();
    uint64_t state_;
};

// The byte the shuffled test stores at an index: a hash of the index and a key, so that it can
// be made again at the read-back without a table.
inline uint8_t shuffledByte(uint32_t index, uint32_t key) {
    uint32_t hash = (index ^ key) * 0x9E3779B1u;
    hash ^= hash >> 15;
    hash *= 0x85EBCA77u;
    return static_cast<uint8_t>(hash >> 24);
}

// A set of indices 0..count-1, one bit each, that takes no memory until the first is added: the
// indices whose store was refused, which a library that keeps its word has none of.
class IndexSet {
public:
    explicit IndexSet(int64_t count) : count_(count) {}
    void add(int32_t index) {
        if (words_.empty()) words_.assign(static_cast<size_t>((count_ + 63) / 64), 0);
        uint64_t& word = words_[static_cast<uint32_t>(index) / 64];
        const uint64_t bit = uint64_t{1} << (static_cast<uint32_t>(index) % 64);
        if ((word & bit) == 0) ++size_;
        word |= bit;
    }
    bool contains(int32_t index) const {
        return !words_.empty() &&
               (words_[static_cast<uint32_t>(index) / 64] >> (static_cast<uint32_t>(index) % 64) &
                1) != 0;
    }
    int64_t size() const { return size_; }

private:
    int64_t count_;
    int64_t size_ = 0;
    std::vector<uint64_t> words_;
};

// Runs the tests on one library, each on a block of its own reserved with CharAlocc, except that
// retention right after a run reads back that run's block. Every call is traced in the
// process's call trace as the run traces it. Whatever the library throws leaves through run().
class BlockTester {
public:
    BlockTester(blocklib::BlockLibrary& library, TestSettings settings);

    TestResult run(BlockTest test, FailureSink& sink);
    // A run that another made on this library's current block, from the test bytes as they
    // stood before it, with the indices whose store it refused: retention reads it back next.
    void takeRun(const bench::TestByteSource& testBytesBefore, IndexSet refused);

private:
    // The run, on a fresh block; kept so that retention can read back what it stored. Its
    // failures go to sink, when there is one.
    TestResult runTest(FailureSink* sink);
    TestResult retention(FailureSink& sink);
    TestResult address(FailureSink& sink);
    TestResult shuffled(FailureSink& sink);
    TestResult freeTest();
    // A fresh block for a test; false, with the result saying so, when CharAlocc answered 0.
    bool reserve(TestResult& result);

    blocklib::BlockLibrary& library_;
    TestSettings settings_;
    bench::TestByteSource testBytes_;
    ShuffledKeySequence shuffledKeys_;
    // What the last run stored: its test bytes as they stood before it, and the indices whose
    // store it refused.
    struct StoredRun {
        bench::TestByteSource testBytes;
        IndexSet refused;
        // The process's memory before the run's CharAlocc, where it was measured.
        std::optional<int64_t> memoryBefore;
    };
    std::optional<StoredRun> lastRun_;
};

}  // namespace check
