// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <cstdio>

#include "childprocess.h"
#include "librarycheck.h"

namespace check {

// Where the child that runs the library sends its output, how long it may make no progress,
// and whether it shares its call trace (it cannot where the system's pages are larger than the
// trace's page; a test may also say no, to see the check go on without it).
struct IsolatedRunSettings {
    std::FILE* out = stdout;
    std::FILE* err = stderr;
    int32_t timeoutSeconds = 0;  // 0: no limit
    bool shareTrace = true;
};

// Runs checkLibrary in a child process and follows it, so that a library that crashes, exits,
// stops, hangs or plays tricks with its process ends that process and not this one. The child's
// log and reports are passed on to out and err as they come, line by line; what the library
// itself writes to standard output or error goes to err, each line marked as the library's.
LibraryOutcome checkLibraryIsolated(const LibraryJob& job, const IsolatedRunSettings& settings);

// Runs one test besides the window's run in harnox-test-runner, in a child process of its own
// followed as the run's is, and takes what it finds into outcome. For the guard test, the child
// runs with electric-fence preloaded, guarding the given side of each block.
void checkTestIsolated(const LibraryJob& job, BlockTest test, std::optional<GuardSide> guard,
                       const IsolatedRunSettings& settings, LibraryOutcome& outcome);

// One of our helper programs: beside this program in the build tree, or where the installation
// puts it.
std::string helperProgram(const char* name);
// The environment that preloads electric-fence to guard the given side of each block.
std::vector<std::string> guardEnvironment(GuardSide side);
// The electric-fence library to preload, or an empty string when it is not installed.
QByteArray electricFence();

// The line under which a line of the library's own output is passed on, with what was left out.
QString libraryOutputLine(const BoundedLine& line);

}  // namespace check
