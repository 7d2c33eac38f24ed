// SPDX-License-Identifier: MIT
#include "check/run/isolatedcheck.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <utility>

#include "check/blocktests/testrunner.h"
#include "check/child/channelkey.h"
#include "check/child/writeall.h"
#include "check/console/output.h"
#include "check/console/testtexts.h"
#include "check/launch/kindrunner.h"
#include "check/launch/runnerlaunch.h"
#include "texts/fill.h"
#include "texts/texts.h"
#include "texts/utf8.h"

namespace check {

namespace {

// What the loader says where it passes over a library named in LD_PRELOAD that it cannot load.
constexpr std::string_view kPreloadRefused = "from LD_PRELOAD cannot be preloaded";

AbnormalEnd abnormalEndOf(const ChildEnd& ended, bool callKnown, bench::CallTrace::Call call,
                          int32_t timeoutSeconds) {
    AbnormalEnd end;
    end.kind = ended.kind;
    end.signal = ended.signal;
    end.exitStatus = ended.exitStatus;
    end.timeoutSeconds = timeoutSeconds;
    end.foreignPid = ended.foreignPid;
    end.errorNumber = ended.errorNumber;
    end.callKnown = callKnown;
    end.call = call;
    return end;
}

std::vector<std::string> runnerArguments(const LibraryJob& job,
                                         const std::vector<BlockTest>& tests) {
    std::string names;
    for (const BlockTest test : tests) {
        if (!names.empty()) names += ',';
        names.append(blockTestName(test));
    }
    std::vector<std::string> arguments{"--tests",       names,
                                       "--library",     job.library.bytes,
                                       "--size",        std::to_string(job.size),
                                       "--repeat",      std::to_string(job.repeat),
                                       "--max-reports", std::to_string(job.view.maxReports)};
    if (job.seed) {
        arguments.insert(arguments.end(), {"--seed", std::to_string(*job.seed)});
    }
    return arguments;
}

// The signal a fault that a Windows runner caught stands for on Linux, where there is one.
int signalOfWindowsException(uint32_t code) {
    switch (code) {
        case 0xC0000005:  // access violation
        case 0xC00000FD:  // stack overflow
            return SIGSEGV;
        case 0x80000002:  // misaligned data
        case 0xC0000006:  // page that could not be read in
            return SIGBUS;
        case 0xC000001D:  // illegal instruction
        case 0xC0000096:  // privileged instruction
            return SIGILL;
        case 0xC000008E:  // floating-point faults, from division by zero to underflow
        case 0xC000008F:
        case 0xC0000090:
        case 0xC0000091:
        case 0xC0000092:
        case 0xC0000093:
        case 0xC0000094:  // integer division by zero
        case 0xC0000095:  // integer overflow
            return SIGFPE;
        case 0x80000003:  // breakpoint
        case 0x80000004:  // single step
            return SIGTRAP;
        default:
            return 0;
    }
}

// How one child of a runner ended, and where its library was last.
struct RunnerChildEnd {
    ChildEnd ended;
    bool callKnown = false;
    bench::CallTrace::Call call;
    // The failures of the run in progress, as the runner counted them beside its trace.
    int64_t refusedStores = 0;
    int64_t differingBytes = 0;
    std::optional<records::Crashed> crashed;  // a Windows runner's report of a fault
    // Lines on the record channel that were none of the runner's records: the library's.
    int64_t libraryLines = 0;
    bool saidDone = false;  // the runner wrote its last record
    // Where the record channel was found closed while the child ran on, when it was.
    std::optional<bench::CallTrace::Call> whereChannelClosed;
    // The last line the library's process wrote, which is the loader's when it ends it.
    std::string lastOutputLine;
    // The loader passed over a library it was asked to preload, and ran the process without it.
    bool preloadRefused = false;

    // The runner had made every test and said so, and then the library ended its process (at
    // exit, in a destructor or as it was unloaded): no call of a test was in progress then.
    bool endedAfterItsWork() const {
        return saidDone && !crashed &&
               (ended.kind == ChildEndKind::Exited || ended.kind == ChildEndKind::Signal ||
                ended.kind == ChildEndKind::Stopped || ended.kind == ChildEndKind::TimedOut);
    }

    void takeTally(const bench::FailureTally& tally) {
        refusedStores = tally.refusedStores.load(std::memory_order_relaxed);
        differingBytes = tally.differingBytes.load(std::memory_order_relaxed);
    }
};

// Runs the tests in one child of the runner of the library's kind, each record going to take as
// it comes. The library's output is shown unless the tests repeat a run whose output was shown;
// wine's own messages always are, under a line that says whose they are. Before each of those
// lines, makeWay lets the run's view end what it has left open on the terminal.
RunnerChildEnd runRunnerChild(
    const LibraryJob& job, const std::vector<BlockTest>& tests, std::optional<GuardSide> guard,
    const IsolatedRunSettings& settings, const std::function<void(const records::Record&)>& take,
    bool showLibraryOutput, const std::function<void(const bench::CallTrace::Call&)>& watched = {},
    const std::function<void()>& makeWay = {}) {
    const KindRunner& runner = settings.runner;
    RunnerChildEnd end;
    ChildSpec spec;
    spec.arguments = runner.leading;
    const auto given = runnerArguments(job, tests);
    spec.arguments.insert(spec.arguments.end(), given.begin(), given.end());
    spec.environment = runner.environment;
    if (guard) {
        const auto fence = guardEnvironment(*guard, runner.kind);
        spec.environment.set.insert(spec.environment.set.end(), fence.begin(), fence.end());
    }
    const auto launch = launchOf(runner, settings.shareTrace);
    const std::string key = newChannelKey();
    spec.environment.set.push_back(channelKeySetting(key));
    records::Reader reader(key, tests, job.repeat);
    bool done = false;
    const ChildChannel records{
        launch->recordFd(),
        [&](std::string_view line) {
            std::optional<records::Record> record;
            const auto taken = reader.take(line.substr(0, line.size() - 1), record);
            if (taken == records::Reader::Line::Foreign) ++end.libraryLines;
            if (!record) return false;
            done = done || std::holds_alternative<records::Done>(*record);
            end.saidDone = done;
            if (const auto* crashed = std::get_if<records::Crashed>(&*record))
                end.crashed = *crashed;
            take(*record);
            return done;
        },
        true};
    spec.channels = {records};
    spec.libraryOutput = [&](const BoundedLine& line) {
        if (!line.kept.empty()) end.lastOutputLine = outputLineText(line.kept);
        if (guard && line.kept.find(kPreloadRefused) != std::string_view::npos)
            end.preloadRefused = true;
        if (!showLibraryOutput) return;
        if (makeWay) makeWay();
        writeShownText(settings.err, libraryOutputLine(line));
        flushStream(settings.err);
    };
    spec.timeoutSeconds = settings.timeoutSeconds;
    flushStream(settings.out);
    flushStream(settings.err);
    if (!launch->prepare(spec, settings.err, end.ended.errorNumber)) return end;
    if (makeWay && spec.programOutput) {
        spec.programOutput = [makeWay,
                              shown = std::move(spec.programOutput)](const BoundedLine& line) {
            makeWay();
            shown(line);
        };
    }
    spec.progress = [&] {
        if (watched) watched(launch->trace().last());
        return launch->trace().progressMark();
    };
    spec.channelClosed = [&] { end.whereChannelClosed = launch->trace().last(); };
    end.ended = runChild(spec);
    end.callKnown = launch->traceKnown(end.ended);
    end.call = launch->trace().last();
    if (end.callKnown) end.takeTally(launch->tally());
    return end;
}

// The dynamic loader ends a process with status 127 when a function bound lazily cannot be found,
// and says why on standard error as its last words: that line is the reason the library ended.
std::string loaderReasonOf(const RunnerChildEnd& end) {
    constexpr int kLoaderStatus = 127;
    const bool byLoader = end.ended.kind == ChildEndKind::Exited &&
                          end.ended.exitStatus == kLoaderStatus &&
                          end.lastOutputLine.find(": symbol lookup error: ") != std::string::npos;
    return byLoader ? end.lastOutputLine : std::string();
}

// How the child of a runner ended, where it did not finish: a fault that a Windows runner caught
// and reported is told as the signal it stands for, at the call it was in.
AbnormalEnd abnormalEndOfRunner(const RunnerChildEnd& end, int32_t timeoutSeconds) {
    const auto call = end.ended.kind == ChildEndKind::ChannelLost && end.whereChannelClosed
                          ? *end.whereChannelClosed
                          : end.call;
    AbnormalEnd abnormal = abnormalEndOf(end.ended, end.callKnown, call, timeoutSeconds);
    if (end.crashed &&
        (end.ended.kind == ChildEndKind::Exited || end.ended.kind == ChildEndKind::Finished)) {
        abnormal.kind = ChildEndKind::Signal;
        abnormal.windowsException = end.crashed->code;
        abnormal.signal = signalOfWindowsException(end.crashed->code);
        abnormal.exitStatus = 0;
    }
    // Past the runner's last record, the trace shows only the last call of the last test, which
    // the library had long returned from.
    if (end.endedAfterItsWork()) abnormal.callKnown = false;
    abnormal.loaderReason = loaderReasonOf(end);
    return abnormal;
}

// Electric-fence's own last words, before it ends the process where it cannot go on: mmap or
// mprotect failed, memory or the process's maps having run out, or it could not start. Debian's
// build then crashes with SIGSEGV as it writes the error's text (it takes the XSI strerror_r's
// status for the text), others exit with 255: either way the message comes first, and a touch
// of a guard page never writes one.
bool electricFenceGaveUp(const RunnerChildEnd& end) {
    constexpr std::string_view kElectricFenceExiting = "ElectricFence Exiting: ";
    const bool ended = end.ended.kind == ChildEndKind::Signal ||
                       end.ended.kind == ChildEndKind::Exited ||
                       end.ended.kind == ChildEndKind::ChannelLost;
    return ended && !end.endedAfterItsWork() &&
           end.lastOutputLine.starts_with(kElectricFenceExiting);
}

// How many memory maps a process may have (vm.max_map_count), or 0 where it cannot be read.
int64_t processMapLimit() {
    std::ifstream limit("/proc/sys/vm/max_map_count");
    int64_t maps = 0;
    return limit >> maps ? maps : 0;
}

// Whether a process starts with electric-fence preloaded as guard preloads it: the runner alone,
// with no library and no test, which answers with its usage error once it has reached its main.
// A broken electric-fence ends it before, or the loader in mapping it.
bool electricFenceStarts(const KindRunner& runner, GuardSide side) {
    constexpr int32_t kStartSeconds = 10;
    ChildSpec spec;
    spec.program = runner.program.empty() ? helperProgram("harnox-test-runner") : runner.program;
    spec.environment = runner.environment;
    const auto fence = guardEnvironment(side, runner.kind);
    spec.environment.set.insert(spec.environment.set.end(), fence.begin(), fence.end());
    spec.libraryOutput = [](const BoundedLine&) {};
    spec.timeoutSeconds = kStartSeconds;
    const ChildEnd ended = runChild(spec);
    return ended.kind == ChildEndKind::Exited && ended.exitStatus == kRunnerUsageError;
}

// Where the guard could not be made, the test says so, never that the library touched memory
// outside its block: electric-fence could not start (the loader would not preload it, and the
// run went unguarded, or a process with it preloaded ends before it could run a test), or it
// gave up in the middle of a test, where the call it was in is kept to say where. A process
// that ended before any test started is electric-fence's only where one without the library
// ends so too: a library that crashes as it is loaded under the guard stays its own.
bool tookElectricFenceFailure(const RunnerChildEnd& end, GuardSide side,
                              const IsolatedRunSettings& settings, TestOutcome& tested) {
    const bool gaveUp = electricFenceGaveUp(end);
    const bool testStarted = tested.inProgress || !tested.runs.empty() || tested.unusable;
    const bool endedBeforeAnyTest =
        !testStarted && !end.saidDone &&
        (end.ended.kind == ChildEndKind::Signal || end.ended.kind == ChildEndKind::Exited);
    if (end.preloadRefused ||
        (endedBeforeAnyTest && (gaveUp || !electricFenceStarts(settings.runner, side)))) {
        tested.notChecked = NotChecked::ElectricFenceDidNotStart;
        tested.electricFence = electricFence(settings.runner.kind);
        // A run the loader made without electric-fence is none of guard's.
        tested.runs.clear();
    } else if (gaveUp && testStarted) {
        tested.notChecked = NotChecked::ElectricFenceRanOut;
        tested.electricFenceGaveUp = abnormalEndOfRunner(end, settings.timeoutSeconds);
        tested.processMapLimit = processMapLimit();
        tested.electricFenceGaveUp->run =
            std::max(0, static_cast<int32_t>(tested.runs.size()) - (tested.inProgress ? 0 : 1));
    } else {
        return false;
    }
    tested.inProgress = false;
    return true;
}

}  // namespace

void checkTestIsolated(const LibraryJob& job, BlockTest test, std::optional<GuardSide> guard,
                       const IsolatedRunSettings& settings, LibraryOutcome& outcome) {
    outcome.testOutcome(test);
    // The guarded run repeats the run, whose output has been shown.
    const RunnerChildEnd end = runRunnerChild(
        job, {test}, guard, settings,
        [&](const records::Record& record) {
            takeTestRecord(outcome, record, settings.err, job.view.showReports);
        },
        !guard);
    outcome.processesEnded += end.ended.processesEnded;
    outcome.libraryLinesOnChannel += end.libraryLines;
    TestOutcome& tested = outcome.testOutcome(test);
    if (guard && tookElectricFenceFailure(end, *guard, settings, tested)) return;
    if (end.ended.kind == ChildEndKind::Finished && !end.crashed) return;
    AbnormalEnd abnormal = abnormalEndOfRunner(end, settings.timeoutSeconds);
    if (end.endedAfterItsWork()) {
        // The test's own results stand; how the process ended is told beside them, once.
        abnormal.run = std::max(0, static_cast<int32_t>(tested.runs.size()) - 1);
        if (!tested.endedAfterTest) tested.endedAfterTest = abnormal;
        return;
    }
    abnormal.run = static_cast<int32_t>(tested.runs.size());
    tested.abnormalEnd = abnormal;
    // Electric-fence makes a touch outside a block a crash in the call that touched: only an
    // end while a guarded test's calls were being made can be one.
    if (tested.inProgress) tested.guardSide = guard;
    tested.inProgress = false;
}

LibraryOutcome checkRunByRunner(const LibraryJob& job, const IsolatedRunSettings& settings) {
    LibraryOutcome outcome = LibraryOutcome::of(job.library);
    outcome.loadedFile = job.library.shown;
    std::vector<BlockTest> tests{BlockTest::Run};
    if (job.has(BlockTest::Retention)) tests.push_back(BlockTest::Retention);
    // After retention, which reads back the block that Free gives back.
    if (job.has(BlockTest::Free)) tests.push_back(BlockTest::Free);
    RecordedRun recorded(job, settings.out, settings.err);
    const auto childStarted = std::chrono::steady_clock::now();
    const RunnerChildEnd end = runRunnerChild(
        job, tests, std::nullopt, settings,
        [&](const records::Record& record) { recorded.take(record, outcome); }, true,
        [&](const bench::CallTrace::Call& call) { recorded.showProgressAt(call); },
        [&] { recorded.makeWayForLine(); });
    outcome.processesEnded = end.ended.processesEnded;
    outcome.libraryLinesOnChannel = end.libraryLines;
    if (end.ended.kind == ChildEndKind::Finished && !end.crashed) return outcome;
    AbnormalEnd abnormal = abnormalEndOfRunner(end, settings.timeoutSeconds);
    if (end.endedAfterItsWork()) {
        // The run's and retention's results stand; how the process ended is told beside them.
        abnormal.run = std::max(0, static_cast<int32_t>(outcome.runs.size()) - 1);
        outcome.endedAfterTest = abnormal;
        return outcome;
    }
    // An end in the middle of retention is retention's, not the run's.
    for (auto& test : outcome.tests) {
        if (!test.inProgress) continue;
        abnormal.run = static_cast<int32_t>(test.runs.size());
        test.abnormalEnd = abnormal;
        test.inProgress = false;
        return outcome;
    }
    recorded.endedAt(end.call);
    // The runner's tally counts what its records stopped sending at the report limit; without a
    // shared page, the records are all there is.
    abnormal.run = recorded.run();
    abnormal.refusedStores = std::max(recorded.refusedSoFar(), end.refusedStores);
    abnormal.differingBytes = std::max(recorded.differingSoFar(), end.differingBytes);
    abnormal.elapsedNanoseconds =
        std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::steady_clock::now() - recorded.runStartedAt().value_or(childStarted))
            .count();
    outcome.abnormalEnd = abnormal;
    return outcome;
}

}  // namespace check
