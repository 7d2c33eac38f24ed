// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/benchmarkrun.h"
#include "bench/calltrace.h"
#include "check/blocktests/blocktests.h"
#include "check/blocktests/testrecords.h"
#include "check/blocktests/testrunner.h"
#include "check/child/childprocess.h"
#include "check/console/consoleview.h"
#include "check/launch/kindrunner.h"
#include "check/launch/librarypath.h"
#include "check/plan/checkplan.h"

namespace check {

// One library to check, and how.
struct LibraryJob {
    LibraryPath library;  // no bytes: found as the window finds it
    int32_t size = bench::BenchmarkRun::kBlockSize;
    std::optional<uint64_t> seed;
    int32_t repeat = 1;
    ConsoleView::Settings view;
    // The tests, in the order given. The run, and retention and free right after it on its
    // block, are made in one process of harnox-test-runner; the others each in one of their own.
    std::vector<BlockTest> tests{BlockTest::Run, BlockTest::Retention};

    bool has(BlockTest test) const;
};

// How the process that ran the library ended when it did not finish the check: by a signal, by
// exiting on its own, stopped by a signal or for making no progress, cut off from its parent,
// or taken over by another process the library started. The counts are those of the run it
// was in.
struct AbnormalEnd {
    ChildEndKind kind = ChildEndKind::Signal;  // never Finished
    int signal = 0;                            // Signal, Stopped
    int exitStatus = 0;
    int32_t timeoutSeconds = 0;
    int64_t foreignPid = 0;  // ForeignReport
    int errorNumber = 0;     // NotStarted
    bool callKnown = true;   // false where the call trace could not be shared with the child
    bench::CallTrace::Call call;
    int32_t run = 0;
    int64_t refusedStores = 0;
    int64_t differingBytes = 0;
    // From the start of the run that ended (or of its process, where no run had started) to its
    // end, as this side saw it: the time the run took, though it took no time per index.
    int64_t elapsedNanoseconds = 0;
    // The loader's own words, where the loader ended the process (an exit with status 127).
    std::string loaderReason;
    // A Windows runner's, when its exception filter caught a fault in the library: the
    // exception's code. A fault that a signal stands for on Linux is told as that signal.
    uint32_t windowsException = 0;
};

// What one test besides the window's run found, over its runs.
struct TestOutcome {
    BlockTest test = BlockTest::Retention;
    std::vector<records::Result> runs;        // each run that came to its end
    std::optional<records::Aliases> aliases;  // the address test's, from its last run
    std::optional<records::Memory> memory;    // the free test's, from its last run
    std::optional<records::Unusable> unusable;
    std::optional<AbnormalEnd> abnormalEnd;  // the process that ran it ended before it did
    std::optional<GuardSide> guardSide;      // the guard test's, when it ended so
    // The library ended the process after the test had finished (at exit, in a destructor), so
    // that no call of the test was in progress: told beside the test's own results.
    std::optional<AbnormalEnd> endedAfterTest;
    using NotChecked = check::NotChecked;
    NotChecked notChecked = NotChecked::No;
    // Where electric-fence gave up, for a guard it could not make (ElectricFenceRanOut): the
    // call it was in, which is no end of the library's own.
    std::optional<AbnormalEnd> electricFenceGaveUp;
    // The system's limit of a process's memory maps then (vm.max_map_count); 0 where unknown.
    int64_t processMapLimit = 0;
    // The electric-fence that could not start (ElectricFenceDidNotStart), as it was preloaded.
    std::string electricFence;
    bool inProgress = false;  // started, and no result has come for that run yet
};

// Everything the check of one library found.
struct LibraryOutcome {
    // As shown (UTF-8): as the user named it, empty when it was found as the window finds it;
    // and the file the loader took.
    std::string library;
    std::string loadedFile;
    // The window's runs that came to their end, as the runner's records gave them.
    std::vector<records::Result> runs;
    // The run after those that could not be made: the library could not be loaded or called
    // there, or not run here at all.
    std::optional<bench::LibraryFailure> failure;
    std::optional<AbnormalEnd> abnormalEnd;
    // The run's process ended after the run (and retention, made with it) had finished.
    std::optional<AbnormalEnd> endedAfterTest;
    // Processes the library started that were still running when its child ended, and were
    // ended with it.
    int64_t processesEnded = 0;
    // Lines the library wrote into the runners' record channels, none of them taken as a record.
    int64_t libraryLinesOnChannel = 0;
    std::string libraryBytes;        // the path's bytes as given, which need not be UTF-8
    bool runTested = true;           // false when the window's run was not among the tests
    std::vector<TestOutcome> tests;  // the other tests, in the order they were given
    // For a Windows DLL, whose entries may go by decorated names and, in a 32-bit one, by
    // another calling convention: how they were found.
    std::optional<records::Entries> entries;

    TestOutcome& testOutcome(BlockTest test);
    // Nothing found yet, for the library as the user named it.
    static LibraryOutcome of(const LibraryPath& library);
};

// Takes a record of a test into outcome, writing each failure it reports to err when asked.
void takeTestRecord(LibraryOutcome& outcome, const records::Record& record, std::FILE* err,
                    bool showReports);

// The window's run, with retention on its block when the job has it, made in this process by the
// runner's own code and told from its records as a run in a child is told: for --in-process,
// where a library is debugged under gdb or valgrind. A library with no file named is found as
// the window finds it.
LibraryOutcome checkRunInProcess(const LibraryJob& job, std::FILE* out, std::FILE* err);

// What is said when CharAlocc reserved no block.
std::string notReservedText(int32_t size);

// The window's run as the runner made it, told from the runner's records: the log and the reports
// as the window's run shows them, by the same view and the run's own log steps, and each run's
// result in the outcome. The records of the tests made with the run go to the tests.
class RecordedRun {
public:
    RecordedRun(const LibraryJob& job, std::FILE* out, std::FILE* err);
    void take(const records::Record& record, LibraryOutcome& outcome);
    // The runner ended before the run did, at call: the log as far as that run had come.
    void endedAt(const bench::CallTrace::Call& call);
    // The runner is at call, as its trace shows it: the progress bar, where one is shown, as the
    // run in this process moves it.
    void showProgressAt(const bench::CallTrace::Call& call);
    // Another part is about to write a line of its own to the terminal, such as the library's
    // output: the log's open line and the bar make way for it.
    void makeWayForLine() { console_.makeWayForLine(); }
    // The run in progress, counted from 0, and the failures of it reported so far.
    int32_t run() const { return runsStarted_ > 0 ? runsStarted_ - 1 : 0; }
    int64_t refusedSoFar() const { return refused_; }
    int64_t differingSoFar() const { return differing_; }
    // When the run in progress started, as this side heard of it; none before the first.
    std::optional<std::chrono::steady_clock::time_point> runStartedAt() const {
        return runStartedAt_;
    }

private:
    void libraryUnusable(const records::Unusable& unusable, LibraryOutcome& outcome);
    // The block is known to be reserved once the run stores into it: said then, as the run in
    // this process says it right after CharAlocc, before any failure is reported.
    void logReservedOnce();

    const LibraryJob& job_;
    std::FILE* err_;
    ConsoleView console_;
    int32_t runsStarted_ = 0;
    bool inRun_ = false;
    bool reservedLogged_ = false;
    int64_t refused_ = 0;
    int64_t differing_ = 0;
    std::optional<std::chrono::steady_clock::time_point> runStartedAt_;
};

}  // namespace check
