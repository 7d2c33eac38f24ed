// SPDX-License-Identifier: MIT
// A runner started directly, as the native and the i386 ones are: its program started with exec,
// or, for a native library, the runner's own code in a copy of this process. Starting a program,
// with its libraries loaded and started, costs about a seventh of what the window's whole run of
// our library does. A copy differs from a fresh program in what the dynamic loader did at the
// start and in what this process has loaded since, so a program is still started where either
// counts: where the environment has the loader preload a library (electric-fence, for the guard
// test) or set it otherwise, and where this process has loaded a block library itself, which a
// copy would have already. The copy's name and file are this program's.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "check/blocktests/runnerlibrary.h"
#include "check/blocktests/testrunner.h"
#include "check/child/sharedtrace.h"
#include "check/launch/runnerlaunch.h"

namespace check {

namespace {

class DirectLaunch : public RunnerLaunch {
public:
    DirectLaunch(const KindRunner& runner, bool shareTrace)
        : native_(runner.program.empty()),
          program_(runner.program),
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
        // The child keeps the page's descriptor until it has mapped the page, and nothing else.
        if (shareTrace_) spec.inheritedFds = {shared_.fd()};
        if (native_ && !setsTheLoader(spec.environment) && !RunnerLibrary::anyLoadedHere()) {
            spec.body = runnerBody(spec.arguments, shareTrace_ ? shared_.fd() : -1);
            return true;
        }
        spec.program = native_ ? helperProgram("harnox-test-runner") : program_;
        if (shareTrace_) {
            spec.arguments.insert(spec.arguments.end(),
                                  {"--trace-fd", std::to_string(shared_.fd())});
        }
        return true;
    }

    const bench::CallTrace& trace() const override { return shared_.trace(); }
    const bench::FailureTally& tally() const override { return shared_.tally(); }
    bool traceKnown(const ChildEnd& ended) const override {
        return shareTrace_ && ended.kind != ChildEndKind::NotStarted;
    }

private:
    // Whether the environment sets what the dynamic loader reads only as a program starts.
    static bool setsTheLoader(const EnvironmentChanges& environment) {
        return std::any_of(environment.set.begin(), environment.set.end(), [](const auto& set) {
            return set.starts_with("LD_") || set.starts_with("GLIBC_TUNABLES=");
        });
    }

    // What harnox-test-runner's main does, in the copy: the same arguments read by the same
    // parser, the records written by the same code, and its end told by the same status.
    static std::function<void(const std::vector<int>&)> runnerBody(
        std::vector<std::string> arguments, int traceFd) {
        return [arguments = std::move(arguments), traceFd](const std::vector<int>& channelFds) {
            // The page is mapped and its descriptor, this process's copy of the parent's,
            // closed before the library is loaded: a library that writes to the numbers it
            // guesses would write over the trace and the counts through it.
            if (traceFd >= 0) {
                bench::attachTracePage(traceFd);
                close(traceFd);
            }
            // The library meets the locale a program started afresh has, as in the runner's own.
            std::setlocale(LC_ALL, "C");
            // What the library writes goes out line by line, as from the runner's program; this
            // process wrote all it had before the copy was made. A buffer of its own, for glibc
            // takes a mode without one as a flag alone, and a stream that has been written to
            // before goes on filling the buffer it had until that is full.
            static char lineBuffer[BUFSIZ];
            std::setvbuf(stdout, lineBuffer, _IOLBF, sizeof lineBuffer);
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

    bool native_;
    std::string program_;
    bool shareTrace_;
    SharedTrace shared_;
};

}  // namespace

std::unique_ptr<RunnerLaunch> directLaunch(const KindRunner& runner, bool shareTrace) {
    return std::make_unique<DirectLaunch>(runner, shareTrace);
}

}  // namespace check
