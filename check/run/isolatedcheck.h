// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "check/child/childprocess.h"
#include "check/launch/kindrunner.h"
#include "check/launch/librarykind.h"
#include "check/run/librarycheck.h"

namespace check {

// Where the child that runs the library sends its output, how long it may make no progress,
// and whether it shares its call trace (it cannot where the system's pages are larger than the
// trace's page; a test may also say no, to see the check go on without it); and the runner that
// runs the tests besides the window's run, which is also the run's for another kind of library.
struct IsolatedRunSettings {
    std::FILE* out = stdout;
    std::FILE* err = stderr;
    int32_t timeoutSeconds = 0;  // 0: no limit
    bool shareTrace = true;
    KindRunner runner;
};

// Runs one test besides the window's run in harnox-test-runner, in a child process of its own
// followed as the run's is, and takes what it finds into outcome. For the guard test, the child
// runs with electric-fence preloaded, guarding the given side of each block.
void checkTestIsolated(const LibraryJob& job, BlockTest test, std::optional<GuardSide> guard,
                       const IsolatedRunSettings& settings, LibraryOutcome& outcome);

// The window's run, with retention on its block when the job has it, made by the runner of the
// library's kind in a child process followed as every test's is, so that a library that crashes,
// exits, stops, hangs or plays tricks with its process ends that process and not this one. The
// log and the reports are told from the runner's records as they come, line by line; what the
// library itself writes goes to err, each line marked as the library's.
LibraryOutcome checkRunByRunner(const LibraryJob& job, const IsolatedRunSettings& settings);

}  // namespace check
