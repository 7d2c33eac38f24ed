// SPDX-License-Identifier: MIT
// A runner started directly, as the native and the i386 ones are: its program started with exec,
// or, for a native library with nothing preloaded for it, the runner's own code in a copy of this
// process. Starting a program, with its libraries loaded and started, costs about a seventh of
// what the window's whole run of our library does; and a native library needs nothing that only a
// fresh program gives but the loader's preloading, which the guard test needs for electric-fence.
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "check/blocktests/testrunner.h"
#include "check/child/sharedtrace.h"
#include "check/launch/runnerlaunch.h"

namespace check {

namespace {

class DirectLaunch : public RunnerLaunch {
public:
    DirectLaunch(const KindRunner& runner, bool shareTrace, bool preloaded)
        : forked_(runner.program.empty() && !preloaded),
          program_(forked_                  ? std::string()
                   : runner.program.empty() ? helperProgram("harnox-test-runner")
                                            : runner.program),
          // Where the system's pages are larger than the trace's page it cannot be shared, and
          // the check goes on without knowing where the library was.
          shareTrace_(shareTrace &&
                      sysconf(_SC_PAGESIZE) == static_cast<long>(bench::kTracePageSize)) {}

    int recordFd() const override { return kRecordFd; }

    bool prepare(ChildSpec& spec, std::FILE*, int& error) override {
        if (!shared_.valid()) {
            error = errno;
            return false;
        }
        shared_.reset();
        if (forked_) {
            spec.body = runnerBody(spec.arguments, shareTrace_ ? shared_.fd() : -1);
            return true;
        }
        spec.program = program_;
        if (shareTrace_) {
            spec.arguments.insert(spec.arguments.end(),
                                  {"--trace-fd", std::to_string(shared_.fd())});
            spec.inheritedFds = {shared_.fd()};
        }
        return true;
    }

    const bench::CallTrace& trace() const override { return shared_.trace(); }
    const bench::FailureTally& tally() const override { return shared_.tally(); }
    bool traceKnown(const ChildEnd& ended) const override {
        return shareTrace_ && ended.kind != ChildEndKind::NotStarted;
    }

private:
    // What harnox-test-runner's main does, in the copy: the same arguments read by the same
    // parser, the records written by the same code, and its end told by the same status.
    static std::function<void(const std::vector<int>&)> runnerBody(
        std::vector<std::string> arguments, int traceFd) {
        return [arguments = std::move(arguments), traceFd](const std::vector<int>& channelFds) {
            if (traceFd >= 0) bench::attachTracePage(traceFd);
            // The library meets the locale a program started afresh has, as in the runner's own.
            std::setlocale(LC_ALL, "C");
            // What the library writes goes out line by line, as from the runner's program; this
            // process wrote all it had before the copy was made.
            std::setvbuf(stdout, nullptr, _IOLBF, 0);
            std::string error;
            const auto options = parseRunnerArguments(arguments, error);
            const int status =
                options ? runBlockTests(*options, channelFds.front()) : kRunnerUsageError;
            // The library stays loaded to the process's end, so that nothing it left running
            // calls into unmapped code: its destructors run at exit, as in the runner's program.
            // What else runs then is this program's static objects, which hold nothing outside
            // the process; this process emptied its streams before the copy was made.
            std::exit(status);
        };
    }

    bool forked_;
    std::string program_;
    bool shareTrace_;
    SharedTrace shared_;
};

}  // namespace

std::unique_ptr<RunnerLaunch> directLaunch(const KindRunner& runner, bool shareTrace,
                                           bool preloaded) {
    return std::make_unique<DirectLaunch>(runner, shareTrace, preloaded);
}

}  // namespace check
