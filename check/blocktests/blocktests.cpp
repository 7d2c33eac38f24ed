// SPDX-License-Identifier: MIT
#include "check/blocktests/blocktests.h"

#ifndef _WIN32
#include <malloc.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <numeric>
#include <utility>

#include "bench/calltrace.h"
#include "bench/runloop.h"

namespace check {

namespace {

using bench::Entry;

constexpr const char* kTestNames[] = {"run", "retention", "free", "address", "shuffled", "guard"};
static_assert(std::size(kTestNames) == std::size(kAllBlockTests));

// The shuffled orders' keys when no seed is given: fixed, so that a failure can be found again.
constexpr uint64_t kUnseededKeys = 0x6A09E667F3BCC908ull;

class Stopwatch {
public:
    Stopwatch() : start_(Clock::now()) {}
    int64_t nanoseconds() const {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start_).count();
    }

private:
    using Clock = std::chrono::steady_clock;
    Clock::time_point start_;
};

// The byte of the index that the address test's pass stores there.
inline uint8_t indexByte(int32_t index, unsigned pass) {
    return static_cast<uint8_t>(static_cast<uint32_t>(index) >> (8 * pass));
}

// The four bytes each index gave back in the address test's passes, put together: the index
// whose value it returned, when it returned one. Kept only once an index gave back another
// byte than its own, and until then every index is taken to have given back its own.
class AliasTable {
public:
    explicit AliasTable(int64_t count) : count_(count) {}
    void note(int32_t index, unsigned pass, uint8_t read) {
        if (values_.empty()) {
            values_.resize(static_cast<size_t>(count_));
            std::iota(values_.begin(), values_.end(), 0u);
        }
        uint32_t& value = values_[static_cast<uint32_t>(index)];
        const unsigned shift = 8 * pass;
        value = (value & ~(0xFFu << shift)) | (uint32_t{read} << shift);
    }
    bool empty() const { return values_.empty(); }
    uint32_t at(int32_t index) const { return values_[static_cast<uint32_t>(index)]; }

private:
    int64_t count_;
    std::vector<uint32_t> values_;
};

// Counts a failure of a test after the run and passes it on, unless the index was left out.
[[gnu::cold]] [[gnu::noinline]] void differs(const IndexSet& refused, int32_t index,
                                             uint8_t written, uint8_t read, TestResult& result,
                                             FailureSink& sink) {
    if (refused.contains(index)) return;
    ++result.failures;
    sink.failure({BlockFailure::Kind::ByteDiffers, index, written, read, std::nullopt});
}

[[gnu::cold]] [[gnu::noinline]] void runPassFailed(const bench::FailedPass& pass, IndexSet& refused,
                                                   TestResult& result, FailureSink* sink) {
    if (pass.storeRefused) {
        refused.add(pass.index);
        ++result.refusedStores;
        if (sink != nullptr) {
            sink->failure({BlockFailure::Kind::StoreRefused, pass.index, pass.written,
                           pass.readBack, std::nullopt});
        }
    }
    if (pass.byteDiffers()) {
        ++result.differingBytes;
        if (sink != nullptr) {
            sink->failure({BlockFailure::Kind::ByteDiffers, pass.index, pass.written, pass.readBack,
                           std::nullopt});
        }
    }
    result.failures = result.refusedStores + result.differingBytes;
}

[[gnu::cold]] [[gnu::noinline]] void storeRefused(IndexSet& refused, int32_t index) {
    refused.add(index);
}

// Names, for each index that gave back another's value, that index, and finds the distance at
// which they all point to the same place: the greatest common divisor of their distances, when
// it is more than 1 and one of them is that far and no nearer, as where a library folds the
// indices onto a smaller buffer.
void reportAliases(const AliasTable& aliases, const IndexSet& refused, int32_t lastIndex,
                   TestResult& result, FailureSink& sink) {
    if (aliases.empty()) return;
    uint64_t divisor = 0;
    uint64_t nearest = UINT64_MAX;
    for (int32_t index = 0;; ++index) {
        const uint32_t alias = aliases.at(index);
        if (alias != static_cast<uint32_t>(index) && !refused.contains(index)) {
            ++result.failures;
            unsigned pass = 0;
            while (indexByte(index, pass) == indexByte(static_cast<int32_t>(alias), pass)) ++pass;
            BlockFailure failure{BlockFailure::Kind::ByteDiffers, index, indexByte(index, pass),
                                 indexByte(static_cast<int32_t>(alias), pass), std::nullopt};
            // A byte of 0 in every pass is what a block holds where nothing was kept, so
            // index 0, whose bytes are all 0, is not named for it.
            if (alias != 0 && alias <= static_cast<uint32_t>(lastIndex)) {
                failure.aliasOf = static_cast<int32_t>(alias);
                ++result.namedAliases;
                const auto distance =
                    static_cast<uint64_t>(std::abs(int64_t{index} - int64_t{alias}));
                divisor = std::gcd(divisor, distance);
                nearest = std::min(nearest, distance);
            } else {
                ++result.unnamedAliases;
            }
            sink.failure(failure);
        }
        if (index == lastIndex) break;
    }
    // A divisor of 1 says nothing: any indices are a whole number of bytes apart.
    if (divisor > 1 && divisor == nearest) result.commonDistance = static_cast<int64_t>(divisor);
}

// What the allocator moves the measure by on its own, with what it kept on hand trimmed first, is
// a page or two at a time, however many cycles are made; a library that keeps its block adds a
// whole block (size + 1 bytes, or more) with each. Half a block between them leaves room for
// either side's rounding at every size, with the cycles made enough that their blocks add up to a
// mebibyte at least, which a page or two of noise cannot reach half of.
constexpr int64_t kCycleBytes = int64_t{1} << 20;
constexpr int32_t kFewestCycles = 2;
// During the run a library may well hold more than the block it was asked for: rounded up to
// pages or to huge pages (2 MiB), a second copy, a table of which indices were stored, the
// allocator's own top pad. Twice the block and 16 MiB more leave room for all of these; a library
// that keeps even the smallest allocation for each call (32 bytes with glibc) takes 32 times the
// block over the run's stores alone, and far more than the allowance at any size.
constexpr int64_t kRunAllowance = int64_t{16} << 20;

int64_t halfBlock(int32_t size) {
    return (int64_t{size} + 1) / 2;
}

}  // namespace

FreeVerdict freeVerdict(const MemoryFigures& figures) {
    if (!figures.measured) return FreeVerdict::NotMeasured;
    const int32_t size = figures.size;
    const int64_t block = int64_t{size} + 1;
    const bool leaks = figures.duringRun > 2 * block + kRunAllowance;
    const bool keeps = figures.cycles > 0 && figures.perCycle >= halfBlock(size);
    if (leaks && keeps) return FreeVerdict::KeepsAndLeaks;
    if (leaks) return FreeVerdict::LeaksDuringRun;
    if (keeps) return FreeVerdict::KeepsBlock;
    // Kept after Free, and not added to by the next CharAlocc: the block was handed back.
    if (figures.keptAfterFree >= halfBlock(size) && figures.reservedAfterFree < halfBlock(size)) {
        return FreeVerdict::Pools;
    }
    return FreeVerdict::Passed;
}

int64_t freeFaults(FreeVerdict verdict) {
    switch (verdict) {
        case FreeVerdict::KeepsAndLeaks:
            return 2;
        case FreeVerdict::KeepsBlock:
        case FreeVerdict::LeaksDuringRun:
            return 1;
        default:
            return 0;
    }
}

int32_t freeCycles(int32_t size) {
    const int64_t block = int64_t{size} + 1;
    return static_cast<int32_t>(
        std::max<int64_t>(kFewestCycles, (kCycleBytes + block - 1) / block));
}

#ifndef _WIN32
std::optional<int64_t> processMemoryBytes() {
    // glibc keeps a freed block at the top of its heap when it is below its trimming threshold,
    // which rises to the largest block it has given back to the system: a correct library's second
    // block of a few megabytes would look kept. Given back first, only what is held is counted.
    malloc_trim(0);
    // statm's sixth figure is VmData in pages: every private writable mapping, touched or not.
    std::ifstream statm("/proc/self/statm");
    int64_t pages[6] = {};
    for (int64_t& figure : pages) {
        if (!(statm >> figure)) return std::nullopt;
    }
    return pages[5] * sysconf(_SC_PAGESIZE);
}
#endif

const char* blockTestName(BlockTest test) {
    return kTestNames[static_cast<size_t>(test)];
}

std::optional<BlockTest> blockTestNamed(std::string_view name) {
    for (const BlockTest test : kAllBlockTests) {
        if (name == blockTestName(test)) return test;
    }
    return std::nullopt;
}

std::optional<std::vector<BlockTest>> parseBlockTests(std::string_view list) {
    std::vector<BlockTest> tests;
    const auto add = [&tests](BlockTest test) {
        if (std::find(tests.begin(), tests.end(), test) == tests.end()) tests.push_back(test);
    };
    for (;;) {
        const size_t comma = list.find(',');
        const std::string_view name = list.substr(0, comma);
        if (name == kEveryBlockTest) {
            for (const BlockTest test : kAllBlockTests) add(test);
        } else if (const auto test = blockTestNamed(name)) {
            add(*test);
        } else {
            return std::nullopt;
        }
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return tests;
}

ShuffledOrder::ShuffledOrder(uint32_t count, uint64_t key)
    : count_(count),
      xorKey_(static_cast<uint32_t>(key)),
      addKey_(static_cast<uint32_t>(key >> 32) | 1u) {
    const unsigned bits = std::max(2u, static_cast<unsigned>(std::bit_width(count - 1)));
    mask_ = static_cast<uint32_t>((uint64_t{1} << bits) - 1);
    shift_ = (bits + 1) / 2;
}

BlockTester::BlockTester(blocklib::BlockLibrary& library, TestSettings settings)
    : library_(library), settings_(settings), shuffledKeys_(settings.seed) {
    if (settings.seed) testBytes_ = bench::TestByteSource(*settings.seed);
}

TestResult BlockTester::run(BlockTest test, FailureSink& sink) {
    switch (test) {
        case BlockTest::Run:
        case BlockTest::Guard:
            return runTest(&sink);
        case BlockTest::Retention:
            return retention(sink);
        case BlockTest::Address:
            return address(sink);
        case BlockTest::Shuffled:
            return shuffled(sink);
        case BlockTest::Free:
            return freeTest();
    }
    return {};
}

void BlockTester::takeRun(const bench::TestByteSource& testBytesBefore, IndexSet refused) {
    lastRun_ = StoredRun{testBytesBefore, std::move(refused), std::nullopt};
}

bool BlockTester::reserve(TestResult& result) {
    bench::processTrace().enter(Entry::CharAlocc, settings_.size);
    if (library_.CharAlocc(settings_.size) != 0) return true;
    result.outcome = TestResult::Outcome::NotReserved;
    return false;
}

ShuffledKeySequence::ShuffledKeySequence(std::optional<uint64_t> seed)
    : state_(seed.value_or(kUnseededKeys)) {}

ShuffledKeys ShuffledKeySequence::next() {
    ShuffledKeys keys;
    keys.storeOrder = nextKey();
    keys.readOrder = nextKey();
    keys.bytes = static_cast<uint32_t>(nextKey());
    return keys;
}

uint64_t ShuffledKeySequence::nextKey() {
    // SplitMix64: every key differs, from any seed.
    uint64_t key = (state_ += 0x9E3779B97F4A7C15ull);
    key = (key ^ (key >> 30)) * 0xBF58476D1CE4E5B9ull;
    key = (key ^ (key >> 27)) * 0x94D049BB133111EBull;
    return key ^ (key >> 31);
}

TestResult BlockTester::runTest(FailureSink* sink) {
    lastRun_.reset();
    TestResult result;
    std::optional<int64_t> memoryBefore;
    if (settings_.measureMemory) memoryBefore = processMemoryBytes();
    const Stopwatch stopwatch;
    if (!reserve(result)) return result;
    StoredRun stored{testBytes_, IndexSet(int64_t{settings_.size} + 1), memoryBefore};
    bench::LoopEnd end;
    bench::fillAndVerify(
        library_, settings_.size, 0, testBytes_, end,
        [&](const bench::FailedPass& pass) { runPassFailed(pass, stored.refused, result, sink); },
        [](int32_t) {});
    result.nanoseconds = stopwatch.nanoseconds();
    result.indices = end.indicesRun;
    lastRun_ = std::move(stored);
    return result;
}

TestResult BlockTester::retention(FailureSink& sink) {
    if (!lastRun_) {
        // Nothing stored yet: a run of its own first, whose failures are the run's to report.
        const TestResult before = runTest(nullptr);
        if (before.outcome == TestResult::Outcome::NotReserved) return before;
    }
    const StoredRun& stored = *lastRun_;
    TestResult result;
    result.leftOut = stored.refused.size();
    // Drawn two at a time: replaying the generator one draw after another would cost more than
    // the reads.
    bench::PairedByteSource testBytes(stored.testBytes);
    bench::CallTrace& trace = bench::processTrace();
    const int32_t lastIndex = settings_.size;
    const blocklib::BlockLibrary::GetDataFn getData = library_.getDataEntry();
    const auto readBack = [&](int32_t index, uint8_t written) {
        trace.reenter(index);
        const uint8_t read = getData(index);
        if (read != written) [[unlikely]]
            differs(stored.refused, index, written, read, result, sink);
    };
    trace.enter(Entry::GetData, 0);
    const Stopwatch stopwatch;
    // The index as 64 bits, so that the pair after the last index of the largest block is
    // still above it.
    int64_t index = 0;
    for (; index < lastIndex; index += 2) {
        const auto [first, second] = testBytes.nextPair();
        readBack(static_cast<int32_t>(index), first);
        readBack(static_cast<int32_t>(index + 1), second);
    }
    if (index == lastIndex) readBack(lastIndex, testBytes.nextPair().first);
    result.nanoseconds = stopwatch.nanoseconds();
    result.indices = int64_t{lastIndex} + 1;
    return result;
}

TestResult BlockTester::address(FailureSink& sink) {
    lastRun_.reset();
    TestResult result;
    const Stopwatch stopwatch;
    if (!reserve(result)) return result;
    const int32_t lastIndex = settings_.size;
    const int64_t count = int64_t{lastIndex} + 1;
    IndexSet refused(count);
    AliasTable aliases(count);
    bench::CallTrace& trace = bench::processTrace();
    trace.enter(Entry::LetData, 0);
    const blocklib::BlockLibrary::LetDataFn letData = library_.letDataEntry();
    trace.enter(Entry::GetData, 0);
    const blocklib::BlockLibrary::GetDataFn getData = library_.getDataEntry();
    for (unsigned pass = 0; pass < 4; ++pass) {
        trace.enter(Entry::LetData, 0);
        for (int32_t index = 0;; ++index) {
            trace.reenter(index);
            if (letData(index, indexByte(index, pass)) == -1) [[unlikely]]
                storeRefused(refused, index);
            if (index == lastIndex) break;
        }
        trace.enter(Entry::GetData, 0);
        for (int32_t index = 0;; ++index) {
            trace.reenter(index);
            const uint8_t read = getData(index);
            if (read != indexByte(index, pass)) [[unlikely]]
                aliases.note(index, pass, read);
            if (index == lastIndex) break;
        }
    }
    result.nanoseconds = stopwatch.nanoseconds();
    result.indices = count;
    result.leftOut = refused.size();
    reportAliases(aliases, refused, lastIndex, result, sink);
    return result;
}

TestResult BlockTester::shuffled(FailureSink& sink) {
    lastRun_.reset();
    const auto count = static_cast<uint32_t>(settings_.size) + 1;
    const ShuffledKeys keys = shuffledKeys_.next();
    const ShuffledOrder storeOrder(count, keys.storeOrder);
    const ShuffledOrder readOrder(count, keys.readOrder);
    const uint32_t byteKey = keys.bytes;
    TestResult result;
    const Stopwatch stopwatch;
    if (!reserve(result)) return result;
    IndexSet refused(count);
    bench::CallTrace& trace = bench::processTrace();
    trace.enter(Entry::LetData, static_cast<int32_t>(storeOrder.at(0)));
    const blocklib::BlockLibrary::LetDataFn letData = library_.letDataEntry();
    trace.enter(Entry::GetData, static_cast<int32_t>(readOrder.at(0)));
    const blocklib::BlockLibrary::GetDataFn getData = library_.getDataEntry();
    trace.enter(Entry::LetData, static_cast<int32_t>(storeOrder.at(0)));
    for (uint32_t position = 0; position < count; ++position) {
        const auto index = static_cast<int32_t>(storeOrder.at(position));
        trace.reenter(index);
        if (letData(index, shuffledByte(static_cast<uint32_t>(index), byteKey)) == -1) [[unlikely]]
            storeRefused(refused, index);
    }
    trace.enter(Entry::GetData, static_cast<int32_t>(readOrder.at(0)));
    for (uint32_t position = 0; position < count; ++position) {
        const auto index = static_cast<int32_t>(readOrder.at(position));
        trace.reenter(index);
        const uint8_t read = getData(index);
        const uint8_t written = shuffledByte(static_cast<uint32_t>(index), byteKey);
        if (read != written) [[unlikely]]
            differs(refused, index, written, read, result, sink);
    }
    result.nanoseconds = stopwatch.nanoseconds();
    result.indices = count;
    result.leftOut = refused.size();
    return result;
}

TestResult BlockTester::freeTest() {
    if (!lastRun_ || !lastRun_->memoryBefore) {
        // No run measured yet: one of its own first, whose failures are the run's to report.
        const bool measured = settings_.measureMemory;
        settings_.measureMemory = true;
        const TestResult before = runTest(nullptr);
        settings_.measureMemory = measured;
        if (before.outcome == TestResult::Outcome::NotReserved) return before;
    }
    const std::optional<int64_t> before = lastRun_->memoryBefore;
    lastRun_.reset();
    TestResult result;
    bench::CallTrace& trace = bench::processTrace();
    const Stopwatch stopwatch;
    const std::optional<int64_t> held = processMemoryBytes();
    trace.enter(Entry::Free, 0);
    library_.Free();
    const std::optional<int64_t> afterFree = processMemoryBytes();
    std::optional<int64_t> reserved;
    const int32_t cycles = freeCycles(settings_.size);
    for (int32_t cycle = 0; cycle < cycles; ++cycle) {
        if (!reserve(result)) return result;
        if (cycle == 0) reserved = processMemoryBytes();
        trace.enter(Entry::Free, 0);
        library_.Free();
    }
    const std::optional<int64_t> afterCycles = processMemoryBytes();
    result.nanoseconds = stopwatch.nanoseconds();
    if (before && held && afterFree && reserved && afterCycles) {
        MemoryFigures& figures = result.memory;
        figures.measured = true;
        figures.size = settings_.size;
        figures.duringRun = *held - *before;
        figures.keptAfterFree = *afterFree - *before;
        figures.reservedAfterFree = *reserved - *afterFree;
        figures.perCycle = (*afterCycles - *afterFree) / cycles;
        figures.cycles = cycles;
    }
    result.failures = freeFaults(freeVerdict(result.memory));
    return result;
}

}  // namespace check
