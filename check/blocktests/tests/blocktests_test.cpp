// SPDX-License-Identifier: MIT
// The block tests: the runner as a real process against every fault library and our own, the
// records it writes, the orders of the shuffled test, and the tests' calls on an in-process fake.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/calltrace.h"
#include "bench/testbytesource.h"
#include "check/blocktests/blocktests.h"
#include "check/blocktests/testrecords.h"
#include "check/blocktests/testrunner.h"
#include "testing/faultlib/faultlibrary.h"
#include "testing/support/sanitizers.h"

namespace {

using bench::Entry;
using check::BlockFailure;
using check::BlockTest;
namespace records = check::records;

// The runner's own default block size, so every run here covers 5000001 indices, 0 through size;
// the expected-result checks compare against size + 1 for that reason.
constexpr int32_t kDefaultSize = 5000000;
// Not a multiple of 4096, and small enough that our library takes it from calloc, not from its
// huge-page path.
constexpr int32_t kOddSize = 1234567;
// Passed as --seed to every table run; the expectations below seed TestByteSource and
// ShuffledKeySequence with the same value, so the model is given the bytes and orders the runner's
// calls are expected to use.
constexpr uint64_t kSeed = 7;
// The descriptor the child finds the trace page at. It must differ from kRecordFd (3), since both
// are placed by dup2 in the child.
constexpr int kTraceFd = 4;

// ---------------------------------------------------------------------------------------------
// The runner as a process.

enum class Guard { None, Above, Below };

// The override in HARNOX_ELECTRIC_FENCE wins, then the first candidate path that exists. An empty
// result means the guard cases are skipped rather than failed.
std::string electricFence() {
    if (const char* named = std::getenv("HARNOX_ELECTRIC_FENCE")) return named;
    for (const char* candidate : {"/usr/lib/libefence.so.0", "/usr/lib/libefence.so",
                                  "/usr/lib/x86_64-linux-gnu/libefence.so.0"}) {
        if (std::filesystem::exists(candidate)) return candidate;
    }
    return {};
}

// What one runner process left behind: its wait status (-1 until waitpid fills it, so a failed
// setup never counts as an exit), the raw bytes from descriptor 3, those bytes decoded, and the
// last call recorded in the shared trace page.
struct RunnerEnd {
    int status = -1;
    std::string output;  // what it wrote to descriptor 3
    std::vector<records::Record> records;
    bench::CallTrace::Call lastCall;

    // True only for a normal exit with that code. A process killed by a signal gives false for
    // every code.
    bool exitedWith(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
    template <typename Kind>
    std::vector<Kind> all() const {
        std::vector<Kind> found;
        for (const auto& record : records) {
            if (const auto* kind = std::get_if<Kind>(&record)) found.push_back(*kind);
        }
        return found;
    }
};

// Runs harnox-test-runner with the arguments, its records on descriptor 3 and its call trace in
// a page shared with this process, under electric-fence when guarded.
RunnerEnd runRunner(const std::vector<std::string>& arguments, Guard guard = Guard::None) {
    RunnerEnd end;
    int records[2] = {-1, -1};
    // An anonymous file one trace page long. The child gets a copy at kTraceFd, and the parent
    // maps it only after the child has ended, so the last call can be read even when the runner
    // died by a signal.
    const int trace = memfd_create("harnox-trace", MFD_CLOEXEC);
    // On any setup failure the test is marked failed and an end with status -1 and no records
    // comes back, so every later exitedWith check fails as well.
    if (trace < 0 || ftruncate(trace, bench::kTracePageSize) != 0 ||
        pipe2(records, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "no pipe or shared page: " << std::strerror(errno);
        return end;
    }
    // --trace-fd comes before the caller's arguments. The runner's attachTraceFirst finds it
    // anywhere in the list, and the option parser still sees it like any other option.
    std::vector<std::string> words{HARNOX_TEST_RUNNER, "--trace-fd", std::to_string(kTraceFd)};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // The pointers point into words, which must stay alive until execv. The list is ended by a
    // null pointer, as execv requires.
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const std::string fence = electricFence();
    const pid_t child = fork();
    if (child == 0) {
        // Out of the way of the descriptors they go to first, so that neither lands on the other.
        const int recordsOut = fcntl(records[1], F_DUPFD_CLOEXEC, 10);
        const int tracePage = fcntl(trace, F_DUPFD_CLOEXEC, 10);
        // dup2 leaves close-on-exec off on the new numbers, so only descriptors 3 and 4 survive
        // execv. The originals and their copies at 10 and above close when the runner starts.
        dup2(recordsOut, check::kRecordFd);
        dup2(tracePage, kTraceFd);
        // The runner's usage text and whatever the library writes to standard error are dropped.
        // Standard output stays inherited from the test.
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, STDERR_FILENO);
        // Electric-fence's settings: alignment 0 puts the block's end flush against the guard
        // page, so one byte past it faults; EF_PROTECT_BELOW moves the guard before the block;
        // EF_ALLOW_MALLOC_0 lets zero-byte allocations through instead of stopping the process.
        if (guard != Guard::None) {
            setenv("LD_PRELOAD", fence.c_str(), 1);
            setenv("EF_ALIGNMENT", "0", 1);
            setenv("EF_PROTECT_BELOW", guard == Guard::Below ? "1" : "0", 1);
            setenv("EF_ALLOW_MALLOC_0", "1", 1);
        }
        execv(argv[0], argv.data());
        // Reached only if execv fails: exit status 127 and no records, which every test here
        // reports as a failure.
        _exit(127);
    }
    // With the parent's write end closed, read returns 0 only when every copy in the child is
    // closed, that is, when the runner has ended.
    close(records[1]);
    char buffer[4096];
    // EINTR is retried. Any other read error stops collecting, and whatever arrived so far is
    // still decoded.
    for (ssize_t count; (count = read(records[0], buffer, sizeof buffer)) != 0;) {
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) break;
        end.output.append(buffer, static_cast<size_t>(count));
    }
    close(records[0]);
    // Retried on EINTR so that the status is always the child's real one, never the initial -1
    // when the test process was merely interrupted.
    while (waitpid(child, &end.status, 0) < 0 && errno == EINTR) {
    }
    // Mapped read-only after the child has ended. The page still holds whatever the runner wrote
    // to it, including the call during which it crashed.
    void* page = mmap(nullptr, bench::kTracePageSize, PROT_READ, MAP_SHARED, trace, 0);
    if (page != MAP_FAILED) {
        end.lastCall = static_cast<const bench::TracePage*>(page)->trace.last();
        munmap(page, bench::kTracePageSize);
    }
    close(trace);
    end.records = records::decodeAll(end.output);
    return end;
}

// The path of the named fixture built from testing/faultlib, as a string to pass after --library.
std::string faultLibrary(const char* fault) {
    return harnox::testing::faultLibrary(fault).string();
}

// One test and one run each. --max-reports 3 is what lets the table test require exactly three
// failure records from a failing library.
std::vector<std::string> testArguments(BlockTest test, const std::string& library, int32_t size) {
    return {"--tests",       check::blockTestName(test),
            "--library",     library,
            "--size",        std::to_string(size),
            "--seed",        std::to_string(kSeed),
            "--repeat",      "1",
            "--max-reports", "3"};
}

// ---------------------------------------------------------------------------------------------
// Each library as this test understands it: where its stores land, in plain memory. The tests'
// expectations come from making the same calls on it.

class Model {
public:
    // A model of where each library's stores land, kept in plain memory. The expected functions
    // replay the runner's calls on a model to find which indices come back wrong and what they
    // give.
    enum class Kind { Faithful, KeepsLastByte, Folds, KeepsRecent, RunningCursor, LateOverwrite };
    // parameter: the places it folds the indices onto, the stores it keeps, or the distance
    // below at which it overwrites.
    Model(Kind kind, int64_t size, int64_t parameter = 0)
        : kind_(kind), size_(size), parameter_(parameter), block_(places(), 0) {}

    void store(int64_t index, uint8_t value) {
        switch (kind_) {
            case Kind::Faithful:
                block_[index] = value;
                break;
            // A single cell: every store overwrites it, so every index reads back the last byte
            // stored anywhere.
            case Kind::KeepsLastByte:
                block_[0] = value;
                break;
            // Indices share cells modulo parameter. With 65536, index 70000 lands on cell 4464, so
            // the later store overwrites what index 4464 held.
            case Kind::Folds:
                block_[index % parameter_] = value;
                break;
            // A ring of the last parameter indices stored. Once parameter stores have been made,
            // each new store zeroes the index stored parameter stores earlier, unless it is the
            // same index. With 4096, the 4097th store zeroes the first index stored.
            case Kind::KeepsRecent: {
                block_[index] = value;
                int64_t& oldest = recent_[stores_ % recent_.size()];
                if (stores_ >= static_cast<uint64_t>(parameter_) && oldest != index)
                    block_[oldest] = 0;
                oldest = index;
                ++stores_;
                break;
            }
            // Ignores the index and writes to the next cell, wrapping at size + 1. Stores made in
            // increasing order from 0 therefore land where reads look, and only a shuffled store
            // order misplaces them.
            case Kind::RunningCursor:
                block_[stores_++ % block_.size()] = value;
                break;
            // In the last quarter of the block the value also lands parameter bytes below. With
            // size 5000000 that starts above index 3750000, and index 3750001 overwrites 3745905.
            case Kind::LateOverwrite:
                block_[index] = value;
                if (index > size_ - size_ / 4 && index >= parameter_)
                    block_[index - parameter_] = value;
                break;
        }
    }
    // Folding kinds map the index the same way store does. Every other kind reads its own cell,
    // wherever the stores went.
    uint8_t read(int64_t index) const {
        switch (kind_) {
            case Kind::KeepsLastByte:
                return block_[0];
            case Kind::Folds:
                return block_[index % parameter_];
            default:
                return block_[index];
        }
    }

private:
    // One cell, parameter cells, or size + 1 cells for indices 0 through size.
    size_t places() {
        if (kind_ == Kind::KeepsLastByte) return 1;
        if (kind_ == Kind::Folds) return static_cast<size_t>(parameter_);
        if (kind_ == Kind::KeepsRecent) recent_.assign(static_cast<size_t>(parameter_), 0);
        return static_cast<size_t>(size_) + 1;
    }

    Kind kind_;
    int64_t size_;
    int64_t parameter_;
    std::vector<int64_t> recent_;
    std::vector<uint8_t> block_;
    // Counts stores. It gives the ring slot for KeepsRecent and the next cell for RunningCursor.
    uint64_t stores_ = 0;
};

// One library as the table sees it. failing lists the tests that must report failures, and an
// empty set also adds the odd-size cases. commonDistance is compared with the Aliases record of
// the address test.
struct Library {
    const char* name;
    std::string path;
    std::function<Model(int64_t size)> model;
    // The distance the address test finds all its named failures to share, at a size.
    std::function<std::optional<int64_t>(int64_t size)> commonDistance;
    std::set<BlockTest> failing;
    // The guard above the block catches it storing at the index size.
    bool overflows = false;
};

// A plain function template, so a fixed kind and parameter can be stored as a model factory in
// std::function.
template <Model::Kind kind, int64_t parameter = 0>
Model modelOf(int64_t size) {
    return Model(kind, size, parameter);
}

// Built once, on first use, as a static; the locals are only read while it is built. The Case rows
// keep pointers into this table, so it must never be rebuilt or grow.
const std::vector<Library>& libraries() {
    using Kind = Model::Kind;
    const auto none = [](int64_t) { return std::optional<int64_t>(); };
    const std::set<BlockTest> forgets{BlockTest::Retention, BlockTest::Address,
                                      BlockTest::Shuffled};
    // For reserves_half the fold is size / 2 + 1. At 5000000 that is 2500001, which is also the
    // distance the address test must find every named failure to share.
    static const std::vector<Library> table{
        {"ours", HARNOX_OUR_LIBRARY, modelOf<Kind::Faithful>, none, {}},
        {"keeps_last_byte", faultLibrary("keeps_last_byte"), modelOf<Kind::KeepsLastByte>, none,
         forgets},
        {"small_buffer", faultLibrary("small_buffer"), modelOf<Kind::Folds, 65536>,
         [](int64_t) { return std::optional<int64_t>(65536); }, forgets},
        {"reserves_half", faultLibrary("reserves_half"),
         [](int64_t size) { return Model(Kind::Folds, size, size / 2 + 1); },
         [](int64_t size) { return std::optional<int64_t>(size / 2 + 1); }, forgets},
        {"keeps_recent", faultLibrary("keeps_recent"), modelOf<Kind::KeepsRecent, 4096>, none,
         forgets},
        {"running_cursor",
         faultLibrary("running_cursor"),
         modelOf<Kind::RunningCursor>,
         none,
         {BlockTest::Shuffled}},
        {"late_overwrite", faultLibrary("late_overwrite"), modelOf<Kind::LateOverwrite, 4096>,
         [](int64_t) { return std::optional<int64_t>(4096); }, forgets},
        {"one_byte_overflow",
         faultLibrary("one_byte_overflow"),
         modelOf<Kind::Faithful>,
         none,
         {BlockTest::Guard},
         true},
    };
    return table;
}

// What a test must find: its first failure and how many there are.
struct Expected {
    // The earliest failure in the order the test reads indices, which is also the order the runner
    // sends them, so it is compared with the first failure record.
    std::optional<BlockFailure> first;
    int64_t failures = 0;

    // Counts every failure and keeps only the first. The index fits int32 because sizes above
    // 2147483647 are refused.
    void add(int64_t index, uint8_t written, uint8_t read, std::optional<int32_t> alias = {}) {
        ++failures;
        if (!first) {
            first = BlockFailure{BlockFailure::Kind::ByteDiffers, static_cast<int32_t>(index),
                                 written, read, alias};
        }
    }
};

// The run stores the seed's bytes in increasing order; retention then reads them all back.
Expected expectedRetention(Model model, int32_t size) {
    // The written bytes are kept, because a model may have overwritten an index by the time it is
    // read back.
    std::vector<uint8_t> bytes(static_cast<size_t>(size) + 1);
    bench::TestByteSource source(kSeed);
    for (int64_t index = 0; index <= size; ++index) {
        bytes[index] = source.nextByte();
        model.store(index, bytes[index]);
    }
    Expected expected;
    // Reading in increasing order makes the first failure the lowest index that reads back wrong.
    for (int64_t index = 0; index <= size; ++index) {
        if (model.read(index) != bytes[index]) expected.add(index, bytes[index], model.read(index));
    }
    return expected;
}

// Pass 0 gives the low byte. For index 70000 (0x011170) the four passes give 0x70, 0x11, 0x01 and
// 0x00.
uint8_t byteOf(int64_t index, unsigned pass) {
    return static_cast<uint8_t>(index >> (8 * pass));
}

// Four passes store a byte of each index and read them all back; what an index gave back in the
// four, put together, is the index it names, unless it is 0 throughout (nothing kept) or beyond
// the block.
Expected expectedAddress(Model model, int32_t size) {
    std::vector<uint32_t> gaveBack(static_cast<size_t>(size) + 1);
    for (unsigned pass = 0; pass < 4; ++pass) {
        // Every index is stored before any is read in the same pass, so a folding model gives
        // back, for each cell, the last index that landed there.
        for (int64_t index = 0; index <= size; ++index) model.store(index, byteOf(index, pass));
        for (int64_t index = 0; index <= size; ++index)
            gaveBack[index] |= uint32_t{model.read(index)} << (8 * pass);
    }
    Expected expected;
    for (int64_t index = 0; index <= size; ++index) {
        // Example: Folds by 65536 at size 5000000. Index 4464 (0x1170) gives back 4985200
        // (0x4C1170), the last index on its cell. The bytes agree in passes 0 and 1, so the
        // failure reports pass 2: written 0x00, read 0x4C, alias 4985200.
        const int64_t alias = gaveBack[index];
        if (alias == index) continue;
        unsigned pass = 0;
        while (byteOf(index, pass) == byteOf(alias, pass)) ++pass;
        expected.add(index, byteOf(index, pass), byteOf(alias, pass),
                     alias != 0 && alias <= size ? std::optional<int32_t>(alias) : std::nullopt);
    }
    return expected;
}

// The first shuffled test from the seed: every index stored in one order, read in another.
Expected expectedShuffled(Model model, int32_t size) {
    // The first keys of the sequence, for one shuffled test in run 1. A second run would draw
    // further keys from the same sequence.
    const check::ShuffledKeys keys = check::ShuffledKeySequence(kSeed).next();
    const auto count = static_cast<uint32_t>(size) + 1;
    const check::ShuffledOrder storeOrder(count, keys.storeOrder);
    const check::ShuffledOrder readOrder(count, keys.readOrder);
    // Every index is stored in store order before any is read, so a model that keeps only recent
    // stores loses according to that order, not according to the index.
    for (uint32_t position = 0; position < count; ++position) {
        const uint32_t index = storeOrder.at(position);
        model.store(index, check::shuffledByte(index, keys.bytes));
    }
    Expected expected;
    // Failures are counted in read order, so the first failure is the earliest position in read
    // order that reads back wrong, not the lowest index.
    for (uint32_t position = 0; position < count; ++position) {
        const uint32_t index = readOrder.at(position);
        const uint8_t written = check::shuffledByte(index, keys.bytes);
        if (model.read(index) != written) expected.add(index, written, model.read(index));
    }
    return expected;
}

// library points into the static table, so it stays valid for the whole test program.
struct Case {
    const Library* library;
    BlockTest test;
    int32_t size;
};

// Lets googletest print a row in failure messages by its library, test and size rather than its
// raw bytes.
void PrintTo(const Case& row, std::ostream* out) {
    *out << row.library->name << " " << check::blockTestName(row.test) << " " << row.size;
}

// Every library with every test but free, at the default size. Only the library with an empty
// failing set, ours, is also run at kOddSize.
std::vector<Case> cases() {
    std::vector<Case> all;
    for (const auto& library : libraries()) {
        for (const BlockTest test : check::kAllBlockTests) {
            // Free goes through no index: its own table (FreeVerdictOf, and harnox-check's
            // checktests_test) tells what it finds.
            if (test == BlockTest::Free) continue;
            all.push_back({&library, test, kDefaultSize});
            if (library.failing.empty()) all.push_back({&library, test, kOddSize});
        }
    }
    return all;
}

// A name such as small_buffer_address_5000000. Library, test and size together are unique across
// the rows, as googletest requires.
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    return std::string(info.param.library->name) + "_" + check::blockTestName(info.param.test) +
           "_" + std::to_string(info.param.size);
}

class BlockTestOf : public ::testing::TestWithParam<Case> {};

// Two runs under electric-fence, with the guard above the block and then below it. Only an
// overflowing library with the guard above must die; every other run must pass all size + 1
// indices.
void expectGuardedRuns(const Case& param) {
    if (harnox::testing::kAddressSanitizer)
        GTEST_SKIP() << "electric-fence cannot be preloaded into a program built with "
                        "AddressSanitizer";
    if (electricFence().empty()) GTEST_SKIP() << "electric-fence is not installed";
    for (const Guard guard : {Guard::Above, Guard::Below}) {
        SCOPED_TRACE(guard == Guard::Above ? "guard above" : "guard below");
        const RunnerEnd end =
            runRunner(testArguments(BlockTest::Guard, param.library->path, param.size), guard);
        // The store at index size, one past the last byte the library has for it, meets the guard
        // page. The trace shows that LetData call with size as its argument, and no result was
        // sent before the process died.
        if (param.library->overflows && guard == Guard::Above) {
            ASSERT_TRUE(WIFSIGNALED(end.status)) << end.output;
            EXPECT_EQ(WTERMSIG(end.status), SIGSEGV);
            EXPECT_EQ(end.lastCall.entry, Entry::LetData);
            EXPECT_EQ(end.lastCall.argument, param.size);
            EXPECT_TRUE(end.all<records::Result>().empty()) << end.output;
            continue;
        }
        ASSERT_TRUE(end.exitedWith(0)) << end.output;
        const auto results = end.all<records::Result>();
        ASSERT_EQ(results.size(), 1u) << end.output;
        EXPECT_EQ(results[0].failures, 0);
        EXPECT_EQ(results[0].indices, int64_t{param.size} + 1);
    }
}

TEST_P(BlockTestOf, FailsExactlyWhereTheLibraryLosesWhatItWasGiven) {
    const Case& param = GetParam();
    const Library& library = *param.library;
    // Guard needs electric-fence preloaded and checks different things, so it takes its own path
    // and returns without the checks below.
    if (param.test == BlockTest::Guard) return expectGuardedRuns(param);
    const RunnerEnd end = runRunner(testArguments(param.test, library.path, param.size));
    // Under AddressSanitizer the overflow is stopped wherever it happens first, so no test of that
    // library reaches done.
    if (library.overflows && harnox::testing::kAddressSanitizer) {
        // Built with AddressSanitizer too, the library is stopped at its first byte past the
        // block, in every test.
        EXPECT_FALSE(end.exitedWith(0)) << end.output;
        EXPECT_TRUE(end.all<records::Done>().empty()) << end.output;
        return;
    }
    ASSERT_TRUE(end.exitedWith(0)) << end.output;
    ASSERT_FALSE(end.records.empty());
    // The first record opens run 1 of this test and the last is done, so no record came before the
    // start or after the end.
    EXPECT_EQ(end.records.front(), records::Record(records::Started{param.test, 1}));
    EXPECT_EQ(end.records.back(), records::Record(records::Done{}));
    const auto results = end.all<records::Result>();
    ASSERT_EQ(results.size(), 1u) << end.output;
    const records::Result& result = results[0];
    EXPECT_EQ(result.outcome, check::TestResult::Outcome::Completed);
    // Every index from 0 to size counted, none left out, since no library in this table refuses a
    // store.
    EXPECT_EQ(result.indices, int64_t{param.size} + 1);
    EXPECT_EQ(result.leftOut, 0);
    const auto failures = end.all<records::Failure>();

    // A library that should pass this test must report no failures, neither counted nor sent.
    if (!library.failing.contains(param.test)) {
        EXPECT_EQ(result.failures, 0) << end.output;
        EXPECT_TRUE(failures.empty()) << end.output;
        return;
    }
    // Each failing library loses more than three bytes, so exactly the limit is sent and the rest
    // only counted.
    ASSERT_EQ(failures.size(), 3u) << "as many as --max-reports, the rest counted";
    const Model model = library.model(param.size);
    Expected expected;
    switch (param.test) {
        case BlockTest::Retention:
            expected = expectedRetention(model, param.size);
            break;
        case BlockTest::Address: {
            expected = expectedAddress(model, param.size);
            const auto aliases = end.all<records::Aliases>();
            ASSERT_EQ(aliases.size(), 1u);
            // The named and unnamed aliases together must account for every failure the model
            // predicts.
            EXPECT_EQ(aliases[0].commonDistance, library.commonDistance(param.size));
            EXPECT_EQ(aliases[0].named + aliases[0].unnamed, expected.failures);
            break;
        }
        case BlockTest::Shuffled:
            expected = expectedShuffled(model, param.size);
            break;
        case BlockTest::Run:
        case BlockTest::Guard:
        case BlockTest::Free:
            // None of these are reached: no row lists run as failing, guard returned earlier, and
            // free is not in the table.
            FAIL() << "no library here fails the run, and free is not in this table";
    }
    ASSERT_TRUE(expected.first.has_value()) << "the model of the library loses nothing";
    // Only the first failure is compared in full. The total must match the model's count exactly,
    // both sent and counted.
    EXPECT_EQ(failures.front(), (records::Failure{param.test, 1, *expected.first}));
    EXPECT_EQ(result.failures, expected.failures);
}

INSTANTIATE_TEST_SUITE_P(Table, BlockTestOf, ::testing::ValuesIn(cases()), caseName);

}  // namespace

namespace {

// ---------------------------------------------------------------------------------------------
// The runner's other answers: a library it cannot use, its limits, its repeats, its crashes.

TEST(TestRunner, FailuresBeyondTheLimitAreCountedNotSentOverEveryRun) {
    // Two tests, each run twice, with a limit of five against a library that keeps only its last
    // byte.
    const RunnerEnd end =
        runRunner({"--tests", "run,retention", "--library", faultLibrary("keeps_last_byte"),
                   "--size", "100000", "--seed", "3", "--repeat", "2", "--max-reports", "5"});
    ASSERT_TRUE(end.exitedWith(0)) << end.output;
    // Failure records counted per test and run, to show where the limit was spent.
    std::map<std::pair<BlockTest, int32_t>, int64_t> sent;
    for (const auto& failure : end.all<records::Failure>()) ++sent[{failure.test, failure.run}];
    // The limit holds for each test over all its runs: the second run sends none.
    EXPECT_EQ(sent,
              (std::map<std::pair<BlockTest, int32_t>, int64_t>{{{BlockTest::Retention, 1}, 5}}));
    const auto results = end.all<records::Result>();
    // One result for each test in each run: 2 × 2.
    ASSERT_EQ(results.size(), 4u);
    for (const auto& result : results) {
        SCOPED_TRACE(check::blockTestName(result.test) + std::to_string(result.run));
        if (result.test == BlockTest::Run) {
            EXPECT_EQ(result.failures, 0);
        } else {
            // A single kept cell matches only the indices whose byte equals the last one stored,
            // so most of the 100001 indices fail. The bound leaves room for those that match.
            EXPECT_GT(result.failures, 100000 * 9 / 10);
        }
    }
    EXPECT_EQ(end.records.back(), records::Record(records::Done{}));
}

// No --size is given, so the default 5000000 applies, and refuse_one refuses the store at 2500000.
TEST(TestRunner, RetentionAfterTheRunReadsBackThatRunsBlock) {
    // The run before it refused this store: the index is left out, not failed.
    const RunnerEnd end = runRunner({"--tests", "run,retention", "--library",
                                     faultLibrary("refuse_one"), "--max-reports", "9"});
    ASSERT_TRUE(end.exitedWith(0)) << end.output;
    const auto results = end.all<records::Result>();
    ASSERT_EQ(results.size(), 2u);
    // The first result is the run's: the refused store is counted there, and its failure records
    // say StoreRefused at that index.
    EXPECT_EQ(results[0].refusedStores, 1);
    EXPECT_EQ(results[1].failures, 0);
    // Retention reads back the run's block, so the index whose store was refused is left out and
    // not counted as a failure.
    EXPECT_EQ(results[1].leftOut, 1);
    const auto failures = end.all<records::Failure>();
    ASSERT_FALSE(failures.empty());
    EXPECT_EQ(failures[0].failure.kind, BlockFailure::Kind::StoreRefused);
    EXPECT_EQ(failures[0].failure.index, 2500000);
    for (const auto& failure : failures) EXPECT_EQ(failure.test, BlockTest::Run);
}

class RefusedStoreIn : public ::testing::TestWithParam<BlockTest> {};

// Each of these tests alone, without a run before it, still leaves the refused index out and sends
// no failure record.
TEST_P(RefusedStoreIn, TestsAfterTheRunLeaveTheIndexOutAndCountIt) {
    // The library refuses every store at one index, and holds every other byte.
    const RunnerEnd end = runRunner(
        {"--tests", check::blockTestName(GetParam()), "--library", faultLibrary("refuse_one")});
    ASSERT_TRUE(end.exitedWith(0)) << end.output;
    const auto results = end.all<records::Result>();
    ASSERT_EQ(results.size(), 1u) << end.output;
    EXPECT_EQ(results[0].failures, 0);
    EXPECT_EQ(results[0].leftOut, 1);
    EXPECT_TRUE(end.all<records::Failure>().empty()) << end.output;
}

INSTANTIATE_TEST_SUITE_P(Tests, RefusedStoreIn,
                         ::testing::Values(BlockTest::Retention, BlockTest::Address,
                                           BlockTest::Shuffled),
                         [](const auto& info) { return check::blockTestName(info.param); });

// The expected Unusable record: its kind, the entry named (empty when the file itself did not
// load), and a fragment that its reason must contain.
struct UnusableCase {
    const char* name;
    std::string library;
    records::Unusable::Kind kind;
    const char* entry;
    const char* reasonPart;
};

void PrintTo(const UnusableCase& row, std::ostream* out) {
    *out << row.name;
}

class UnusableLibrary : public ::testing::TestWithParam<UnusableCase> {};

// An unusable library is still a normal end: exit 0, one Unusable record, no result, and done
// last.
TEST_P(UnusableLibrary, IsReportedWithTheBindingsReasonAndThenDone) {
    const UnusableCase& param = GetParam();
    const RunnerEnd end = runRunner({"--tests", "all", "--library", param.library});
    ASSERT_TRUE(end.exitedWith(0)) << end.output;
    const auto unusable = end.all<records::Unusable>();
    ASSERT_EQ(unusable.size(), 1u) << end.output;
    EXPECT_EQ(unusable[0].kind, param.kind);
    EXPECT_EQ(unusable[0].file, param.library);
    EXPECT_EQ(unusable[0].entry, param.entry);
    EXPECT_NE(unusable[0].reason.find(param.reasonPart), std::string::npos) << unusable[0].reason;
    EXPECT_TRUE(end.all<records::Result>().empty());
    EXPECT_EQ(end.records.back(), records::Record(records::Done{}));
}

// The reason fragments come from the loader's message or, in the throwing case, from the
// exception's own text, which must reach the record.
INSTANTIATE_TEST_SUITE_P(
    Table, UnusableLibrary,
    ::testing::Values(UnusableCase{"missing_file", faultLibrary("empty"),
                                   records::Unusable::Kind::FileNotLoaded, "", "No such file"},
                      UnusableCase{"not_a_library", faultLibrary("not_a_library"),
                                   records::Unusable::Kind::FileNotLoaded, "", "file too short"},
                      UnusableCase{"lacks_GetData", faultLibrary("no_getdata"),
                                   records::Unusable::Kind::EntryNotFound, "GetData", "GetData"},
                      UnusableCase{"throws", faultLibrary("throwing"),
                                   records::Unusable::Kind::Exception, "CharAlocc",
                                   "no block for you"}),
    [](const auto& info) { return std::string(info.param.name); });

// all asks for every test, yet only one result comes: a block that could not be reserved ends the
// tests, and done still follows.
TEST(TestRunner, BlockNotReservedEndsTheTestsWithThatResult) {
    const RunnerEnd end = runRunner({"--tests", "all", "--library", faultLibrary("no_reserve")});
    ASSERT_TRUE(end.exitedWith(0)) << end.output;
    const auto results = end.all<records::Result>();
    ASSERT_EQ(results.size(), 1u) << end.output;
    EXPECT_EQ(results[0].outcome, check::TestResult::Outcome::NotReserved);
    EXPECT_EQ(end.records.back(), records::Record(records::Done{}));
}

// The signal the runner must die of, and the entry and argument that the trace must show as the
// last call.
struct CrashCase {
    const char* name;
    const char* fault;
    BlockTest test;
    int signal;
    bench::CallTrace::Call call;
};

void PrintTo(const CrashCase& row, std::ostream* out) {
    *out << row.name;
}

class CrashIn : public ::testing::TestWithParam<CrashCase> {};

// The records stop after Reserved, because the process died inside the library's call; the trace
// page, shared with the test, still names that call.
TEST_P(CrashIn, EachTestIsLocatedByEntryAndIndexInTheSharedTrace) {
    const CrashCase& param = GetParam();
    const RunnerEnd end = runRunner(
        {"--tests", check::blockTestName(param.test), "--library", faultLibrary(param.fault)});
    ASSERT_TRUE(WIFSIGNALED(end.status)) << end.output;
    EXPECT_EQ(WTERMSIG(end.status), param.signal);
    EXPECT_EQ(end.lastCall.entry, param.call.entry);
    EXPECT_EQ(end.lastCall.argument, param.call.argument);
    // The block was reserved and said so; no result came.
    EXPECT_EQ(end.records, (std::vector<records::Record>{records::Started{param.test, 1},
                                                         records::Reserved{param.test, 1}}));
}

// Each fault fixture faults at one index, 123456 in LetData or 777 in GetData, and each test that
// reaches that index stops there.
INSTANTIATE_TEST_SUITE_P(
    Table, CrashIn,
    ::testing::Values(
        CrashCase{
            "run_LetData", "crashes_in_letdata", BlockTest::Run, SIGSEGV, {Entry::LetData, 123456}},
        CrashCase{"address_LetData",
                  "crashes_in_letdata",
                  BlockTest::Address,
                  SIGSEGV,
                  {Entry::LetData, 123456}},
        CrashCase{"shuffled_LetData",
                  "crashes_in_letdata",
                  BlockTest::Shuffled,
                  SIGSEGV,
                  {Entry::LetData, 123456}},
        CrashCase{
            "run_GetData", "aborts_in_getdata", BlockTest::Run, SIGABRT, {Entry::GetData, 777}},
        CrashCase{"address_GetData",
                  "aborts_in_getdata",
                  BlockTest::Address,
                  SIGABRT,
                  {Entry::GetData, 777}},
        CrashCase{"shuffled_GetData",
                  "aborts_in_getdata",
                  BlockTest::Shuffled,
                  SIGABRT,
                  {Entry::GetData, 777}}),
    [](const auto& info) { return std::string(info.param.name); });

struct UsageCase {
    const char* name;
    std::vector<std::string> arguments;
};

void PrintTo(const UsageCase& row, std::ostream* out) {
    *out << row.name;
}

class RunnerUsage : public ::testing::TestWithParam<UsageCase> {};

// A refused start exits with 64 and writes nothing to descriptor 3, so the watcher sees no records
// at all.
TEST_P(RunnerUsage, IsRefusedWith64AndNoRecord) {
    const RunnerEnd end = runRunner(GetParam().arguments);
    EXPECT_TRUE(end.exitedWith(check::kRunnerUsageError)) << end.status;
    EXPECT_TRUE(end.output.empty()) << end.output;
}

// size 2147483648 is one past the int32 maximum, and repeat 0 is refused because a run needs at
// least one repetition.
INSTANTIATE_TEST_SUITE_P(
    Table, RunnerUsage,
    ::testing::Values(
        UsageCase{"no_tests", {"--library", HARNOX_OUR_LIBRARY}},
        UsageCase{"no_library", {"--tests", "run"}},
        UsageCase{"unknown_test", {"--tests", "run,bogus", "--library", HARNOX_OUR_LIBRARY}},
        UsageCase{"empty_test", {"--tests", "run,", "--library", HARNOX_OUR_LIBRARY}},
        UsageCase{"negative_size",
                  {"--tests", "run", "--library", HARNOX_OUR_LIBRARY, "--size", "-1"}},
        UsageCase{"size_beyond_32_bits",
                  {"--tests", "run", "--library", HARNOX_OUR_LIBRARY, "--size", "2147483648"}},
        UsageCase{"no_runs", {"--tests", "run", "--library", HARNOX_OUR_LIBRARY, "--repeat", "0"}},
        UsageCase{"value_missing", {"--tests", "run", "--library"}},
        UsageCase{"unknown_option",
                  {"--tests", "run", "--library", HARNOX_OUR_LIBRARY, "--bogus", "1"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The pieces.

TEST(BlockTestList, NamesTheTestsInOrderOnceEachAndAllForEvery) {
    using List = std::vector<BlockTest>;
    // Duplicates keep their first place, and all adds, in order, the tests not already named.
    // Empty names, a trailing comma, a different case, spaces and unknown words are refused.
    EXPECT_EQ(check::parseBlockTests(check::kDefaultBlockTests),
              (List{BlockTest::Run, BlockTest::Retention}));
    EXPECT_EQ(check::parseBlockTests("shuffled,run,shuffled"),
              (List{BlockTest::Shuffled, BlockTest::Run}));
    EXPECT_EQ(check::parseBlockTests("guard,all"),
              (List{BlockTest::Guard, BlockTest::Run, BlockTest::Retention, BlockTest::Free,
                    BlockTest::Address, BlockTest::Shuffled}));
    for (const char* wrong : {"", ",", "run,", "Run", "retention shuffled", "every"})
        EXPECT_EQ(check::parseBlockTests(wrong), std::nullopt) << wrong;
    // Every test's name parses back to the same test.
    for (const BlockTest test : check::kAllBlockTests)
        EXPECT_EQ(check::blockTestNamed(check::blockTestName(test)), test);
}

class ShuffledOrderOf : public ::testing::TestWithParam<uint32_t> {};

// A permutation check over count positions: each index lies in range and none appears twice, so
// every index appears exactly once.
TEST_P(ShuffledOrderOf, VisitsEveryIndexOnceAndDiffersByKey) {
    const uint32_t count = GetParam();
    const check::ShuffledOrder order(count, 1);
    const check::ShuffledOrder other(count, 2);
    std::vector<bool> seen(count);
    uint32_t inPlace = 0;
    uint32_t sameInBoth = 0;
    for (uint32_t position = 0; position < count; ++position) {
        const uint32_t index = order.at(position);
        ASSERT_LT(index, count);
        ASSERT_FALSE(seen[index]) << "index " << index << " visited twice";
        seen[index] = true;
        inPlace += index == position;
        sameInBoth += index == other.at(position);
    }
    // Below 1000 indices a few fixed points or agreements are expected by chance, so the under-1%
    // bounds are only checked from there up.
    if (count >= 1000) {
        // Shuffled: hardly an index where it was, and two keys hardly agree.
        EXPECT_LT(inPlace, count / 100);
        EXPECT_LT(sameInBoth, count / 100);
    }
}

// Includes the smallest counts, both sides of 4096, and 1234568 and 5000001, the index counts of
// kOddSize and kDefaultSize.
INSTANTIATE_TEST_SUITE_P(Counts, ShuffledOrderOf,
                         ::testing::Values(1u, 2u, 3u, 4096u, 4097u, 1234568u, 5000001u));

// ---------------------------------------------------------------------------------------------
// The tests' calls, on a library in this process.

// Holds every byte faithfully, counts reservations, and throws at one call.
class FakeLibrary : public blocklib::BlockLibrary {
public:
    // Each reservation replaces the block with size + 1 zero bytes and adds to reservations, so a
    // test that reserves again starts from an empty block.
    int32_t CharAlocc(int32_t size) override {
        ++reservations;
        block.assign(static_cast<size_t>(size) + 1, 0);
        return 1;
    }
    int32_t LetData(int32_t index, int32_t value) override { return letData(index, value); }
    uint8_t GetData(int32_t index) override { return getData(index); }
    int32_t Free() override { return 0; }
    // The entries are handed out as plain function pointers, which is why letData, getData and the
    // state they use are static.
    LetDataFn letDataEntry() override { return letData; }
    GetDataFn getDataEntry() override { return getData; }
    const std::filesystem::path& loadedFile() const override { return file; }

    static int32_t letData(int32_t index, int32_t value) {
        if (index == throwAt && throwIn == Entry::LetData) throw std::runtime_error("LetData");
        block[static_cast<size_t>(index)] = static_cast<uint8_t>(value);
        return 0;
    }
    static uint8_t getData(int32_t index) {
        if (index == throwAt && throwIn == Entry::GetData) throw std::runtime_error("GetData");
        return block[static_cast<size_t>(index)];
    }

    // Static and shared by every FakeLibrary in the program. Each test sets throwIn before it uses
    // the fake, and TraceOf puts it back to None afterwards.
    static inline std::vector<uint8_t> block;
    static inline int32_t throwAt = -1;
    static inline Entry throwIn = Entry::None;
    int reservations = 0;
    std::filesystem::path file;
};

class CountingSink : public check::FailureSink {
public:
    // Only counts the failures; which failures they were does not matter to these tests.
    void failure(const BlockFailure&) override { ++failures; }
    int64_t failures = 0;
};

TEST(BlockTester, RetentionRightAfterTheRunReservesNoBlockOfItsOwn) {
    FakeLibrary library;
    FakeLibrary::throwIn = Entry::None;
    // Size 10000 gives 10001 indices for each test.
    check::BlockTester tester(library, {.size = 10000, .seed = 5});
    CountingSink sink;
    for (const BlockTest test : {BlockTest::Run, BlockTest::Retention, BlockTest::Retention,
                                 BlockTest::Address, BlockTest::Retention, BlockTest::Shuffled}) {
        const check::TestResult result = tester.run(test, sink);
        EXPECT_EQ(result.failures, 0) << check::blockTestName(test);
        EXPECT_EQ(result.indices, 10001);
    }
    // Run, address, the run retention made for itself after address, and shuffled.
    EXPECT_EQ(library.reservations, 4);
    EXPECT_EQ(sink.failures, 0);
}

struct TraceCase {
    const char* name;
    BlockTest test;
    Entry entry;
};

void PrintTo(const TraceCase& row, std::ostream* out) {
    *out << row.name;
}

class TraceOf : public ::testing::TestWithParam<TraceCase> {};

TEST_P(TraceOf, ShowsTheEntryAndIndexOfTheCallThatNeverReturned) {
    const TraceCase& param = GetParam();
    FakeLibrary library;
    FakeLibrary::throwAt = 4321;
    FakeLibrary::throwIn = param.entry;
    // No seed is given; the trace check does not depend on which bytes are stored.
    check::BlockTester tester(library, {.size = 10000, .seed = std::nullopt});
    CountingSink sink;
    // The fake throws at index 4321 from inside the entry. The trace's last call must already name
    // that entry and index, recorded before the call that never returned.
    EXPECT_THROW(tester.run(param.test, sink), std::runtime_error);
    const auto last = bench::processTrace().last();
    // Reset before the checks, so that later tests using the fake do not throw even when one of
    // these checks fails.
    FakeLibrary::throwIn = Entry::None;
    EXPECT_EQ(last.entry, param.entry);
    EXPECT_EQ(last.argument, 4321);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TraceOf,
    ::testing::Values(TraceCase{"run_LetData", BlockTest::Run, Entry::LetData},
                      TraceCase{"run_GetData", BlockTest::Run, Entry::GetData},
                      TraceCase{"retention_GetData", BlockTest::Retention, Entry::GetData},
                      TraceCase{"address_LetData", BlockTest::Address, Entry::LetData},
                      TraceCase{"address_GetData", BlockTest::Address, Entry::GetData},
                      TraceCase{"shuffled_LetData", BlockTest::Shuffled, Entry::LetData},
                      TraceCase{"shuffled_GetData", BlockTest::Shuffled, Entry::GetData}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The Windows runner's options, which the Linux runner refuses.

TEST(RunnerOptions, WindowsRunnersFilesAreTaken) {
    std::string error;
    // Both Windows-only files are taken by the shared parser. Only the Linux runner's main refuses
    // them.
    const auto options =
        check::parseRunnerArguments({"--tests", "run", "--library", "/a/KIBRANDO.dll",
                                     "--trace-file", "/dev/shm/t", "--library-output", "/tmp/out"},
                                    error);
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->traceFile, "/dev/shm/t");
    EXPECT_EQ(options->libraryOutput, "/tmp/out");
}

TEST(RunnerOptions, EmptyFileIsRefused) {
    for (const char* option : {"--trace-file", "--library-output"}) {
        std::string error;
        EXPECT_FALSE(check::parseRunnerArguments(
            {"--tests", "run", "--library", "/a/KIBRANDO.dll", option, ""}, error))
            << option;
        // The error names the option whose file was empty.
        EXPECT_NE(error.find(option), std::string::npos) << error;
    }
}

// The Linux runner is handed descriptors, and says so rather than ignore the files it was given.
TEST(RunnerOptions, LinuxRunnerRefusesTheWindowsRunnersFiles) {
    std::vector<std::string> words = {HARNOX_TEST_RUNNER, "--tests",      "run",       "--library",
                                      HARNOX_OUR_LIBRARY, "--trace-file", "/dev/shm/t"};
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 3 is opened, so the refusal cannot come from the closed-descriptor check, which
    // also exits with 64; it must come from the Windows-only options.
    posix_spawn_file_actions_addopen(&actions, check::kRecordFd, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), check::kRunnerUsageError);
}

}  // namespace

namespace {

using check::FreeVerdict;
using check::MemoryFigures;

struct FreeVerdictCase {
    const char* name;
    MemoryFigures figures;
    FreeVerdict expected;
};

class FreeVerdictOf : public ::testing::TestWithParam<FreeVerdictCase> {};

TEST_P(FreeVerdictOf, TellsWhatTheMemoryFiguresSay) {
    const FreeVerdictCase& row = GetParam();
    EXPECT_EQ(check::freeVerdict(row.figures), row.expected);
}

// The default block size again, for the free test's figures.
constexpr int32_t kBlock = 5000000;
// 1048576 bytes, for the 16 MiB allowance during the run.
constexpr int64_t kMiB = int64_t{1} << 20;

// The figures as our library and the fixtures gave them, and each verdict's edges: half a block
// per cycle, and twice the block and 16 MiB during the run.
INSTANTIATE_TEST_SUITE_P(
    Table, FreeVerdictOf,
    ::testing::Values(
        FreeVerdictCase{
            "ours_on_huge_pages", {true, kBlock, 8392704, 0, 8392704, 0, 2}, FreeVerdict::Passed},
        FreeVerdictCase{"a_page_of_noise_either_way",
                        {true, kBlock, kBlock + 4096, -4096, kBlock, 4096, 2},
                        FreeVerdict::Passed},
        FreeVerdictCase{"free_keeps_the_block",
                        {true, kBlock, 5001216, 5001216, 5001216, 5001216, 2},
                        FreeVerdict::KeepsBlock},
        FreeVerdictCase{"just_under_half_a_block_a_cycle",
                        {true, kBlock, kBlock, 0, kBlock, (kBlock + 1) / 2 - 1, 2},
                        FreeVerdict::Passed},
        FreeVerdictCase{"half_a_block_a_cycle",
                        {true, kBlock, kBlock, 0, kBlock, (kBlock + 1) / 2, 2},
                        FreeVerdict::KeepsBlock},
        FreeVerdictCase{"a_small_block_kept_over_many_cycles",
                        {true, 500, 135168, 0, 0, 512, 2094},
                        FreeVerdict::KeepsBlock},
        FreeVerdictCase{"leaks_at_every_call",
                        {true, kBlock, 164999168, 159997952, 5001216, 0, 2},
                        FreeVerdict::LeaksDuringRun},
        FreeVerdictCase{"twice_the_block_and_16_mib",
                        {true, kBlock, 2 * (kBlock + 1) + 16 * kMiB, 0, kBlock, 0, 2},
                        FreeVerdict::Passed},
        FreeVerdictCase{"a_byte_more",
                        {true, kBlock, 2 * (kBlock + 1) + 16 * kMiB + 1, 0, kBlock, 0, 2},
                        FreeVerdict::LeaksDuringRun},
        FreeVerdictCase{"leaks_and_keeps",
                        {true, kBlock, 164999168, 164999168, 5001216, 5001216, 2},
                        FreeVerdict::KeepsAndLeaks},
        // Kept after Free, taken again by the next CharAlocc: a pool, said and not failed.
        FreeVerdictCase{
            "pools_its_block", {true, kBlock, 5001216, 5001216, 0, 0, 2}, FreeVerdict::Pools},
        FreeVerdictCase{"kept_after_free_and_another_reserved_but_given_back",
                        {true, kBlock, 5001216, 5001216, 5001216, 0, 2},
                        FreeVerdict::Passed},
        FreeVerdictCase{"not_readable", {}, FreeVerdict::NotMeasured}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FreeTest, CountsEachFaultAsAFailure) {
    // Passed, Pools and NotMeasured count as no fault, and KeepsAndLeaks counts as two.
    EXPECT_EQ(check::freeFaults(FreeVerdict::Passed), 0);
    EXPECT_EQ(check::freeFaults(FreeVerdict::Pools), 0);
    EXPECT_EQ(check::freeFaults(FreeVerdict::NotMeasured), 0);
    EXPECT_EQ(check::freeFaults(FreeVerdict::KeepsBlock), 1);
    EXPECT_EQ(check::freeFaults(FreeVerdict::LeaksDuringRun), 1);
    EXPECT_EQ(check::freeFaults(FreeVerdict::KeepsAndLeaks), 2);
}

// Enough cycles that the blocks kept add up to a mebibyte at least, and never fewer than two.
TEST(FreeTest, MakesEnoughCyclesForTheBlocksToOutgrowTheAllocatorsSteps) {
    EXPECT_EQ(check::freeCycles(5000000), 2);
    // 1 MiB over blocks of 501 bytes: 2093 × 501 = 1048593 reaches 1048576, and 2092 × 501 =
    // 1048092 does not.
    EXPECT_EQ(check::freeCycles(500), 2093);
    // A block of 65535 bytes takes 65536, and 16 of them make 1 MiB.
    EXPECT_GE(int64_t{check::freeCycles(65535)} * 65536, int64_t{1} << 20);
    // The largest size gives the minimum of two, with no overflow on the way.
    EXPECT_EQ(check::freeCycles(2147483647), 2);
}

}  // namespace
