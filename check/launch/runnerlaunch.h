// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdio>
#include <memory>

#include "bench/calltrace.h"
#include "check/child/childprocess.h"
#include "check/launch/kindrunner.h"

namespace check {

// How long the processes a DLL's runner leaves are given to end by themselves: long enough for
// the i686 runner's twin to see the runner ended and end too, as it does.
inline constexpr std::chrono::milliseconds kTwinGrace{1000};

// How one child of a runner is started, and how this process follows it: one interface, a file
// for each way (runnerlaunch-direct.cpp, runnerlaunch-wine.cpp, runnerlaunch-win32.cpp). A runner
// started directly (the native one, the i386 one) is handed the records' channel and the call
// trace's page on descriptors; the native one is a copy of this process where nothing asks for a
// fresh program. wine hands a program no descriptor but the standard three: a Windows runner writes
// its records on standard output, maps its trace page from a file, and sends what the library
// writes to a named pipe, so that its own and wine's messages stay apart from it.
class RunnerLaunch {
public:
    virtual ~RunnerLaunch() = default;

    // The descriptor the runner writes its records to, in the child.
    virtual int recordFd() const = 0;
    // Makes what the child shares with this process and completes spec with the program and its
    // last arguments; false, with the system's error number in error, when that cannot be made.
    // err is where wine's own messages go, under a line that says whose they are.
    virtual bool prepare(ChildSpec& spec, std::FILE* err, int& error) = 0;
    // The runner's last call and the failures of its run in progress, as they stand now.
    virtual const bench::CallTrace& trace() const = 0;
    virtual const bench::FailureTally& tally() const = 0;
    // Whether the trace can be believed for a child that ended so: the runner had it to write.
    virtual bool traceKnown(const ChildEnd& ended) const = 0;
};

// The ways: directly, and under wine; and, for harnox-check.exe on Windows, a Windows runner
// started as any program is there (runnerlaunch-win32.cpp): its records on standard output as
// under wine, its trace page a named mapping, the library's output on a named pipe.
std::unique_ptr<RunnerLaunch> directLaunch(const KindRunner& runner, bool shareTrace);
std::unique_ptr<RunnerLaunch> wineLaunch(const KindRunner& runner);
std::unique_ptr<RunnerLaunch> windowsLaunch(const KindRunner& runner);

// The launch for a runner; shareTrace says whether a runner started directly may share its trace
// (it cannot where the system's pages are larger than the trace's page, and a test may say no).
std::unique_ptr<RunnerLaunch> launchOf(const KindRunner& runner, bool shareTrace);

}  // namespace check
