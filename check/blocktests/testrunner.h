// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check/blocktests/blocktests.h"
#include "check/blocktests/runnerlibrary.h"
#include "check/blocktests/testrecords.h"

// harnox-test-runner: runs the block tests against one library in a process of its own, free of
// Qt, and writes what it finds to descriptor 3 as the records of testrecords.h.
//
//   harnox-test-runner --tests LIST --library PATH [--size BYTES] [--seed N] [--repeat N]
//                      [--max-reports N] [--trace-fd FD]
//   harnox-test-runner.exe ... [--trace-file FILE] [--library-output FILE]   (under wine)
//
// LIST: test names separated by commas (run, retention, free, address, shuffled, guard, or all).
// PATH: the library file, loaded as given. BYTES: the block size, 0 to 2147483647 (5000000).
// N: the test bytes' and the orders' seed; how many times the tests run, all of them in the
// order given each time (1); how many failures of each test, over all its runs, are sent one by
// one, the rest being counted (20). Retention right after the run reads back that run's block.
// FD: a descriptor holding one page of shared memory, made by the watching process, that the
// process's call trace is put in, so that the watcher sees each call as it is made.
//
// A Windows runner, run under wine, cannot be handed a descriptor: it writes the records to its
// standard output instead, maps the trace page from FILE (a file of one page in /dev/shm, made by
// the watcher), and sends what the library writes to FILE after --library-output, or to standard
// error, where wine writes its own messages too. Its paths are Linux paths or Windows ones.
namespace check {

struct RunnerOptions {
    std::vector<BlockTest> tests;
    std::string library;
    TestSettings settings;
    int32_t repeat = 1;
    int64_t maxReports = 20;
    std::optional<int> traceFd;
    std::optional<std::string> traceFile;
    std::optional<std::string> libraryOutput;
};

inline constexpr int kRecordFd = 3;
inline constexpr int kRunnerUsageError = 64;

// The options, or nothing with the reason in error.
std::optional<RunnerOptions> parseRunnerArguments(const std::vector<std::string>& arguments,
                                                  std::string& error);

// Sends each failure of one test, over all its runs, up to the limit, as records.
class RecordSink : public FailureSink {
public:
    using Send = std::function<void(const records::Record&)>;
    RecordSink(Send send, int64_t limit) : send_(std::move(send)), limit_(limit) {}
    void startRun(BlockTest test, int32_t run) {
        test_ = test;
        run_ = run;
    }
    void failure(const BlockFailure& failure) override;

private:
    Send send_;
    int64_t limit_;
    int64_t sent_ = 0;
    BlockTest test_ = BlockTest::Run;
    int32_t run_ = 1;
};

// The records of a test's end: the address test's aliases or the free test's memory, then the
// result.
void sendResultRecords(const RecordSink::Send& send, BlockTest test, int32_t run,
                       const TestResult& result);

// Loads the library and makes every test of the options, repeat times, each record going to send
// as soon as it is known; a library that cannot be loaded or called is sent as unusable. The
// runner sends them to its parent; harnox-check --in-process takes them itself, so that a run in
// its own process is told from the same records as a run in a child.
void makeBlockTests(const RunnerOptions& options, RunnerLibrary& library,
                    const RecordSink::Send& send);

#ifdef _WIN32
// Writes the bytes of one record whole, through a handle of the runner's own.
using RecordWriter = std::function<void(std::string_view bytes)>;

// Makes every test of the options, repeat times, and writes the records through write. Returns
// the process's exit status: 0 once the last record, done, is written.
int runBlockTests(const RunnerOptions& options, const RecordWriter& write);
#else
// Makes every test of the options, repeat times, and writes the records to recordFd, which it
// first moves out of the library's reach. Returns the process's exit status: 0 once the last
// record, done, is written.
int runBlockTests(const RunnerOptions& options, int recordFd);
#endif

}  // namespace check
