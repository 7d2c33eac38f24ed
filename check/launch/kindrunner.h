// SPDX-License-Identifier: MIT
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench/benchmarkrun.h"
#include "check/child/environment.h"
#include "check/launch/librarykind.h"

// Which program loads a library of a kind and how it is started: the native runner and the
// i386 one directly; a Windows one under wine, in harnox's own prefix. Also where our helper
// programs and the other kinds' files are, and the electric-fence that guards a block.
namespace check {

// Which side of each block electric-fence guards, for the guard test.
enum class GuardSide { Above, Below };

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
    // What wine said as it failed to make its prefix, to be shown under wine's heading.
    std::string wineSaid;
};

// The library file's kind, read from its header, when it is a library of another kind than
// harnox-check's own; nothing for the rest, which the native runner takes: a library of
// harnox-check's kind, and a file that is no library at all, which the loader describes itself.
// A file that is there and is not a regular one (a named pipe, a device, a folder) is not opened:
// the binding refuses it with its reason, where opening a pipe would wait for a writer.
std::optional<LibraryKindFound> otherKindOfFile(const std::string& path);

// The runner for a library of that kind, made ready to start (wine's prefix made, its server
// up); nothing, with the reason in refusal, when this build has no runner for the kind, this
// system cannot start it, or wine is not there.
std::optional<KindRunner> runnerForKind(const LibraryKindFound& found, RunnerRefusal& refusal);

// Why this system cannot run the program built to load a library of that kind (a 32-bit runner
// or wine's 32-bit loader, where the kernel runs no 32-bit program); nothing when it can. Only
// an exec that fails is taken for that: a program that starts and then fails is the library's.
std::optional<std::string> notRunnableHere(const LibraryKindFound& found,
                                           const std::filesystem::path& program);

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

}  // namespace check
