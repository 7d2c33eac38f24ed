// SPDX-License-Identifier: MIT
// A runner started directly, as the native and the i386 ones are.
#include <unistd.h>

#include <cerrno>
#include <string>

#include "check/blocktests/testrunner.h"
#include "check/child/sharedtrace.h"
#include "check/launch/runnerlaunch.h"

namespace check {

namespace {

class DirectLaunch : public RunnerLaunch {
public:
    DirectLaunch(const KindRunner& runner, bool shareTrace)
        : program_(runner.program.empty() ? helperProgram("harnox-test-runner") : runner.program),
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
    std::string program_;
    bool shareTrace_;
    SharedTrace shared_;
};

}  // namespace

std::unique_ptr<RunnerLaunch> directLaunch(const KindRunner& runner, bool shareTrace) {
    return std::make_unique<DirectLaunch>(runner, shareTrace);
}

}  // namespace check
