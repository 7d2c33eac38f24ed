// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "childprocess.h"
#include "librarycheck.h"
#include "librarykind.h"

namespace check {

// The runner that can load a library of one kind, and how it is started: the native one and the
// i386 one directly, handed the trace and the records on descriptors; a Windows one under wine,
// which hands a program no descriptor but the standard three, so that its records come on its
// standard output, its trace page is a file in /dev/shm and the library's output a named pipe.
struct KindRunner {
    LibraryKind kind = LibraryKind::LinuxX86_64;
    std::string program;               // the runner, or wine's loader; "": the native runner
    std::vector<std::string> leading;  // under wine: the runner, before its own arguments
    EnvironmentChanges environment;    // under wine: its prefix and settings

    bool underWine() const { return !leading.empty(); }
};

// Why no runner here can run a library: the reason, and the kind of failure scripts know it by.
struct RunnerRefusal {
    std::string reason;
    bench::LibraryFailure::Kind kind = bench::LibraryFailure::Kind::FileNotLoaded;
};

// The runner for a library of that kind, made ready to start (wine's prefix made, its server
// up); nothing, with the reason in refusal, when this build has no runner for the kind, this
// system cannot start it, or wine is not there.
std::optional<KindRunner> runnerForKind(const LibraryKindFound& found, RunnerRefusal& refusal);

// Why this system cannot run the program built to load a library of that kind (a 32-bit runner
// or wine's 32-bit loader, where the kernel runs no 32-bit program); nothing when it can. Only
// an exec that fails is taken for that: a program that starts and then fails is the library's.
std::optional<std::string> notRunnableHere(const LibraryKindFound& found,
                                           const std::filesystem::path& program);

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

// One of our helper programs: beside this program in the build tree, or where the installation
// puts it.
std::string helperProgram(const char* name);
// A file that the build made for another kind of library (its runner, its edge-case program,
// its electric-fence): in the build's folder of the other kinds, found from this program's own
// folder, or else where the installation puts it; nothing for a kind that has none. It need not
// exist.
std::optional<std::filesystem::path> otherKindFile(LibraryKind kind, const char* name);
// The environment that preloads electric-fence, built for kind, to guard the given side of each
// block.
std::vector<std::string> guardEnvironment(GuardSide side,
                                          LibraryKind kind = LibraryKind::LinuxX86_64);
// The electric-fence library to preload into a process of that kind, or an empty string when it
// is not installed for that kind.
std::string electricFence(LibraryKind kind = LibraryKind::LinuxX86_64);

// The line under which a line of the library's own output is passed on, with what was left out.
std::string libraryOutputLine(const BoundedLine& line);

}  // namespace check
