// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "check/blocktests/blocktests.h"
#include "check/launch/kindrunner.h"
#include "check/launch/librarykind.h"
#include "check/launch/librarypath.h"
#include "check/run/isolatedcheck.h"
#include "check/run/librarycheck.h"

// The check of one library from start to end: the runner for its kind, the window's run (by
// that runner, in this process, or on the library the window would load), the other tests as the
// plan makes them and guard's sides in turn. The choices are made here, in a plain class; what
// they are made from (the library's file, this system) and what carries them out (the children)
// are behind two small interfaces, so that each choice is tested without a real file or child.
namespace check {

// What the check learns about the library's file and this system.
class LibraryLookup {
public:
    virtual ~LibraryLookup() = default;
    // The library's kind when another runner than the native one takes it (otherKindOfFile).
    virtual std::optional<LibraryKindFound> otherKind(const LibraryPath& library) = 0;
    // Makes the runner ready (for a Windows kind, wine's prefix and server), or says why not.
    virtual std::optional<KindRunner> runnerForKind(const LibraryKindFound& found,
                                                    RunnerRefusal& refusal) = 0;
    // The library the window would load, when none was named.
    virtual LibraryPath standardLibrary() = 0;
    // The file the loader took for a bare name already loaded in this process; "" for none.
    virtual std::string fileLoadedAs(const std::string& bareName) = 0;
    virtual bool hasElectricFence(LibraryKind kind) = 0;
};

// What makes the window's run and the tests: children, or this process.
class TestMaker {
public:
    virtual ~TestMaker() = default;
    virtual LibraryOutcome runInProcess(const LibraryJob& job, std::FILE* out, std::FILE* err) = 0;
    virtual LibraryOutcome runByRunner(const LibraryJob& job,
                                       const IsolatedRunSettings& settings) = 0;
    virtual void makeTest(const LibraryJob& job, BlockTest test, std::optional<GuardSide> guard,
                          const IsolatedRunSettings& settings, LibraryOutcome& outcome) = 0;
};

// Where the check writes, how long a call may take, and whether the run is made in this process.
struct CheckSettings {
    std::FILE* out = stdout;
    std::FILE* err = stderr;
    int32_t timeoutSeconds = 0;  // 0: no limit
    bool inProcess = false;
};

class LibraryChecker {
public:
    LibraryChecker(LibraryLookup& lookup, TestMaker& maker, const CheckSettings& settings);

    // Everything found for the library. A library that no runner here can take is not run: the
    // outcome carries why, which is also written to err, even when quiet.
    LibraryOutcome check(const LibraryJob& job);

private:
    struct RunnerChoice {
        KindRunner runner;
        std::optional<RunnerRefusal> refusal;
    };
    RunnerChoice runnerFor(const LibraryPath& library);
    LibraryOutcome refused(const LibraryPath& library, const RunnerRefusal& refusal);
    LibraryOutcome checkRun(const LibraryJob& job, const IsolatedRunSettings& run);
    void checkOtherTests(LibraryJob job, const IsolatedRunSettings& run, LibraryOutcome& outcome);
    void checkGuarded(const LibraryJob& job, const IsolatedRunSettings& run, bool plainRunFirst,
                      LibraryOutcome& outcome);

    LibraryLookup& lookup_;
    TestMaker& maker_;
    CheckSettings settings_;
};

// Whether the window's run went through to its end, where it was made.
bool runCompleted(const LibraryOutcome& outcome);

// The library to check or probe by path when none was named: the one the window would load, or
// its bare name where none is in the folders the window looks in.
LibraryPath standardLibrary();

// This system and its files, as the check sees them.
class SystemLookup final : public LibraryLookup {
public:
    std::optional<LibraryKindFound> otherKind(const LibraryPath& library) override;
    std::optional<KindRunner> runnerForKind(const LibraryKindFound& found,
                                            RunnerRefusal& refusal) override;
    LibraryPath standardLibrary() override;
    std::string fileLoadedAs(const std::string& bareName) override;
    bool hasElectricFence(LibraryKind kind) override;
};

// The runner's children, and the runner's code in this process for --in-process.
class ChildTestMaker final : public TestMaker {
public:
    LibraryOutcome runInProcess(const LibraryJob& job, std::FILE* out, std::FILE* err) override;
    LibraryOutcome runByRunner(const LibraryJob& job, const IsolatedRunSettings& settings) override;
    void makeTest(const LibraryJob& job, BlockTest test, std::optional<GuardSide> guard,
                  const IsolatedRunSettings& settings, LibraryOutcome& outcome) override;
};

// The check of one library on this system, by its children.
LibraryOutcome checkLibrary(const LibraryJob& job, const CheckSettings& settings);

}  // namespace check
