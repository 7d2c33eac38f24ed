// SPDX-License-Identifier: MIT
// The child-process layer on Windows, run under wine: one table of children, each started through
// runChild over harnox-child-fixture.exe (beside this program), and what the layer must say of
// each. A Windows program without GoogleTest: each case prints "ok" or what went wrong, and the
// program's status is the number of cases that failed.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "check/child/childprocess.h"
#include "check/child/sharedtrace.h"
#include "check/child/windowsexceptions.h"

// Each case names only what its run differs in, the rest left at its default.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using check::ChildEnd;
using check::ChildEndKind;

// Full path of the fixture program, set by main before any case runs. Run's default program copies
// it when each case builds its Run, so it must be set first.
std::string fixture;

// What a child said, as the layer passed it on.
struct Heard {
    // Channel 1 records, each with its trailing newline stripped.
    std::vector<std::string> records;
    std::vector<std::string> libraryLines;
    std::vector<std::string> programLines;
    // Sum of the bytes the layer dropped from library lines, across all lines heard.
    uint64_t omittedBytes = 0;
    bool channelClosedHeard = false;
};

struct Outcome {
    ChildEnd end;
    Heard heard;
    // Wall time of the runChild call alone, not of building the spec.
    std::chrono::milliseconds took{0};
};

// Cases fill this with designated initializers, which must follow the field order here. That is
// why the missing-program case writes .arguments = {} before .program.
struct Run {
    std::vector<std::string> arguments;
    std::string program = fixture;
    int32_t timeoutSeconds = 0;
    // Null means the child gets no progress hook.
    check::SharedTrace* trace = nullptr;
    // Null leaves libraryOutputFd unset. The exit case shows that the child's standard error is
    // then heard as library output.
    check::NamedPipe* libraryOutput = nullptr;
    std::vector<std::string> environment;
};

// Fills a ChildSpec from the Run and calls runChild once. Every handler captures outcome by
// reference, so they must not outlive this call; runChild returns before outcome is returned,
// which keeps that true.
Outcome run(const Run& how) {
    Outcome outcome;
    check::ChildSpec spec;
    spec.program = how.program;
    spec.arguments = how.arguments;
    spec.environment.set = how.environment;
    spec.timeoutSeconds = how.timeoutSeconds;
    // The handler answers true only for the line "done\n". The Finished case depends on the child
    // writing that line before it exits 0.
    spec.channels.push_back({1,
                             [&](std::string_view line) {
                                 // Drops the last byte, taken to be the newline, so "first\n" is
                                 // kept as "first".
                                 outcome.heard.records.emplace_back(
                                     line.substr(0, line.size() - 1));
                                 return line == "done\n";
                             },
                             true});
    spec.libraryOutput = [&](const check::BoundedLine& line) {
        outcome.heard.libraryLines.emplace_back(line.kept);
        outcome.heard.omittedBytes += line.omittedBytes;
    };
    spec.programOutput = [&](const check::BoundedLine& line) {
        outcome.heard.programLines.emplace_back(line.kept);
    };
    spec.channelClosed = [&] { outcome.heard.channelClosedHeard = true; };
    if (how.trace != nullptr) {
        // The pointer is captured by value. The trace must outlive runChild, which each case
        // guarantees by keeping it on its own stack.
        spec.progress = [trace = how.trace] { return trace->trace().progressMark(); };
    }
    // Hands the layer the read end of the pipe, so the library's lines come from there and the
    // program's own output arrives apart, as programLines.
    if (how.libraryOutput != nullptr) spec.libraryOutputFd = how.libraryOutput->readFd();
    const auto start = std::chrono::steady_clock::now();
    outcome.end = check::runChild(spec);
    outcome.took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    return outcome;
}

// The failures of one case, each said in a line.
class Expect {
public:
    void that(bool holds, const std::string& what) {
        // Only a failing check is kept. The message is still built every time, because it is an
        // argument.
        if (!holds) failures_.push_back(what);
    }
    const std::vector<std::string>& failures() const { return failures_; }

private:
    std::vector<std::string> failures_;
};

std::string kindName(ChildEndKind kind) {
    // Indexed by the enum's integer value, so this order must match ChildEndKind's declaration
    // order.
    static const char* const kNames[] = {"Finished", "Exited",      "Signal",        "Stopped",
                                         "TimedOut", "ChannelLost", "ForeignReport", "NotStarted"};
    return kNames[static_cast<int>(kind)];
}

void expectKind(Expect& expect, const Outcome& outcome, ChildEndKind kind) {
    // Adds the exit status and error number, so a wrong end kind can be told apart in the printed
    // failure.
    expect.that(outcome.end.kind == kind, "ended " + kindName(outcome.end.kind) + ", not " +
                                              kindName(kind) + " (status " +
                                              std::to_string(outcome.end.exitStatus) + ", error " +
                                              std::to_string(outcome.end.errorNumber) + ")");
}

bool processGone(unsigned long pid) {
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    // If the process cannot be opened, for example because its ID no longer names a process, it is
    // counted as gone.
    if (process == nullptr) return true;
    // A zero timeout only polls: the process object is signaled once it has exited.
    const bool gone = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    CloseHandle(process);
    return gone;
}

struct Case {
    const char* name;
    std::function<void(Expect&)> body;
};

// main runs these in this order, each with a fresh Expect. A case that fails a check still runs
// its remaining checks.
const std::vector<Case> kCases = {
    {"a program that cannot be found is not started, and says why",
     [](Expect& expect) {
         const Outcome outcome = run({.arguments = {}, .program = fixture + ".missing.exe"});
         expectKind(expect, outcome, ChildEndKind::NotStarted);
         expect.that(outcome.end.errorNumber == ENOENT,
                     "error " + std::to_string(outcome.end.errorNumber) + ", not ENOENT");
         // startError judges a path without starting it: ENOENT for the missing file, 0 for the
         // fixture.
         expect.that(check::startError(fixture + ".missing.exe") == ENOENT,
                     "startError does not say ENOENT");
         expect.that(check::startError(fixture) == 0, "startError refuses the fixture");
     }},
    {"a child that says it is done and exits 0 is finished; its lines come whole",
     [](Expect& expect) {
         const Outcome outcome = run({.arguments = {"records"}});
         expectKind(expect, outcome, ChildEndKind::Finished);
         expect.that(outcome.heard.records == std::vector<std::string>{"first", "done"},
                     "records not heard as written");
     }},
    {"a child that exits with a status is told by it, its output passed on",
     [](Expect& expect) {
         const Outcome outcome = run({.arguments = {"exit", "7"}});
         expectKind(expect, outcome, ChildEndKind::Exited);
         expect.that(outcome.end.exitStatus == 7,
                     "status " + std::to_string(outcome.end.exitStatus));
         expect.that(outcome.heard.libraryLines == std::vector<std::string>{"exiting"},
                     "its standard error not heard as the library's output");
     }},
    {"arguments reach the child whole, quoted by the Windows rules",
     [](Expect& expect) {
         // Covers an empty argument, an embedded quote, a trailing backslash, a backslash run
         // before a quote, and non-ASCII text. The fixture echoes each argument in brackets, so
         // the empty one comes back as "[]".
         const std::vector<std::string> arguments = {"plain",    "two words",        "",
                                                     "a\"quote", "trailing\\",       "C:\\a b\\",
                                                     "\\\\\"x",  "日本語 ライブラリ"};
         std::vector<std::string> all = {"echo"};
         all.insert(all.end(), arguments.begin(), arguments.end());
         const Outcome outcome = run({.arguments = all});
         std::vector<std::string> expected;
         for (const std::string& argument : arguments) expected.push_back("[" + argument + "]");
         expect.that(outcome.heard.records == expected, "arguments came back changed");
     }},
    {"the child's standard input is at its end, never this process's",
     [](Expect& expect) {
         // The fixture answers "eof" when its first read of standard input finds nothing.
         const Outcome outcome = run({.arguments = {"stdin"}});
         expect.that(outcome.heard.records == std::vector<std::string>{"eof"},
                     "standard input not NUL");
     }},
    {"the environment reaches the child with the changes made",
     [](Expect& expect) {
         // Entries in environment.set take the form NAME=value.
         const Outcome outcome = run(
             {.arguments = {"env", "HARNOX_CHILD_TEST"}, .environment = {"HARNOX_CHILD_TEST=yes"}});
         expect.that(outcome.heard.records == std::vector<std::string>{"yes"},
                     "the variable set did not arrive");
     }},
    {"a crash is told by its exception and located by the shared trace",
     [](Expect& expect) {
         check::SharedTrace trace;
         // A failed check here does not stop the case; the run below goes ahead regardless.
         expect.that(trace.valid(), "no shared trace");
         const Outcome outcome =
             run({.arguments = {"crash", trace.mappingName()}, .trace = &trace});
         expectKind(expect, outcome, ChildEndKind::Signal);
         expect.that(outcome.end.exceptionCode == 0xC0000005,
                     "exception " + check::windowsExceptionHex(outcome.end.exceptionCode));
         expect.that(
             check::windowsExceptionName(outcome.end.exceptionCode) == "EXCEPTION_ACCESS_VIOLATION",
             "exception named " + check::windowsExceptionName(outcome.end.exceptionCode));
         // last() is the final call recorded in the shared trace before the crash, which the case
         // expects to be LetData with argument 123456.
         const auto call = trace.trace().last();
         expect.that(call.entry == bench::Entry::LetData && call.argument == 123456,
                     "trace not at LetData 123456");
     }},
    {"a division by zero is told by its own exception",
     [](Expect& expect) {
         check::SharedTrace trace;
         const Outcome outcome =
             run({.arguments = {"divide", trace.mappingName()}, .trace = &trace});
         expectKind(expect, outcome, ChildEndKind::Signal);
         expect.that(check::windowsExceptionName(outcome.end.exceptionCode) ==
                         "EXCEPTION_INT_DIVIDE_BY_ZERO",
                     "exception " + check::windowsExceptionHex(outcome.end.exceptionCode));
         expect.that(trace.trace().last().argument == 77, "trace not at index 77");
     }},
    {"a child that hangs is ended at the timeout",
     [](Expect& expect) {
         check::SharedTrace trace;
         // Long enough for wine to start the program on a loaded machine before it says so.
         const Outcome outcome = run({.arguments = {"hang"}, .timeoutSeconds = 3, .trace = &trace});
         expectKind(expect, outcome, ChildEndKind::TimedOut);
         // The upper bound of 8 s catches a timeout that fired late or a kill that stalled.
         expect.that(
             outcome.took >= std::chrono::seconds(3) && outcome.took < std::chrono::seconds(8),
             "took " + std::to_string(outcome.took.count()) + " ms");
         // Output written before the kill must still reach the handler.
         expect.that(outcome.heard.records == std::vector<std::string>{"started"},
                     "what it wrote before the timeout was lost");
     }},
    {"a child that makes progress is not timed out until it stops",
     [](Expect& expect) {
         check::SharedTrace trace;
         // The timeout is 2 s, yet the run must last at least 4.5 s and reach step 30. This only
         // holds if the child's progress marks keep deferring the timeout.
         const Outcome outcome = run({.arguments = {"progress", trace.mappingName()},
                                      .timeoutSeconds = 2,
                                      .trace = &trace});
         expectKind(expect, outcome, ChildEndKind::TimedOut);
         expect.that(trace.trace().last().argument == 30,
                     "timed out at step " + std::to_string(trace.trace().last().argument) +
                         " of 30, after " + std::to_string(outcome.took.count()) + " ms");
         expect.that(outcome.took >= std::chrono::milliseconds(4500),
                     "timed out after " + std::to_string(outcome.took.count()) + " ms");
     }},
    {"a flood of output is bounded, and the records still come",
     [](Expect& expect) {
         // The 20-second timeout only bounds the case; the child is expected to finish well before
         // it.
         const Outcome outcome = run({.arguments = {"flood"}, .timeoutSeconds = 20});
         expectKind(expect, outcome, ChildEndKind::Finished);
         // Over 19,000,000 bytes dropped, yet fewer than 1000 lines kept, shows the bounding is
         // per line, not a cut-off of the stream.
         expect.that(outcome.heard.omittedBytes > 19'000'000,
                     "omitted " + std::to_string(outcome.heard.omittedBytes) + " bytes");
         expect.that(outcome.heard.libraryLines.size() < 1000, "the output was not bounded");
     }},
    {"a process the child started and left is ended, and counted",
     [](Expect& expect) {
         const Outcome outcome = run({.arguments = {"orphan"}});
         expectKind(expect, outcome, ChildEndKind::Exited);
         // Exited and not Finished, since the child writes no "done" record.
         expect.that(outcome.end.processesEnded == 1,
                     "processes ended: " + std::to_string(outcome.end.processesEnded));
         // The one record is the orphan's process ID in decimal, which std::stoul parses below.
         expect.that(outcome.heard.records.size() == 1, "no process ID heard");
         // Guards the stoul call, which would fail on a missing record.
         if (outcome.heard.records.size() == 1) {
             expect.that(processGone(std::stoul(outcome.heard.records[0])),
                         "the orphan outlived the check");
         }
     }},
    {"the library's output by name is apart from the program's own",
     [](Expect& expect) {
         int error = 0;
         // On failure create returns an empty optional and sets error.
         auto pipe = check::NamedPipe::create(error);
         expect.that(pipe.has_value(), "no named pipe: " + std::to_string(error));
         if (!pipe) return;
         const Outcome outcome =
             run({.arguments = {"output", pipe->path()}, .libraryOutput = &*pipe});
         expectKind(expect, outcome, ChildEndKind::Exited);
         expect.that(outcome.end.exitStatus == 0,
                     "status " + std::to_string(outcome.end.exitStatus));
         expect.that(outcome.heard.libraryLines == std::vector<std::string>{"from the library"},
                     "the library's line not heard from the pipe");
         expect.that(outcome.heard.programLines == std::vector<std::string>{"from the program"},
                     "the program's line not heard apart");
     }},
    {"a child that closes its channel and runs on is ended as having lost it",
     [](Expect& expect) {
         // The 10-second timeout keeps the case from hanging if the lost channel goes unnoticed.
         const Outcome outcome = run({.arguments = {"close"}, .timeoutSeconds = 10});
         expectKind(expect, outcome, ChildEndKind::ChannelLost);
         expect.that(outcome.heard.channelClosedHeard, "the closing was not heard");
     }},
};

std::string directoryOfProgram() {
    wchar_t self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self, length);
    // Keeps the last separator, so "C:\t\x.exe" becomes "C:\t\", and a file name can be appended
    // directly.
    path.erase(path.find_last_of(L"\\/") + 1);
    // Passing -1 as the length makes the count include the terminating NUL. That NUL is written
    // into utf8 and then dropped by the resize below.
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, path.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, path.c_str(), -1, utf8.data(), size, nullptr, nullptr);
    utf8.resize(static_cast<size_t>(size - 1));
    return utf8;
}

}  // namespace

int main() {
    // Must run before the loop, because every Run's default program reads fixture.
    fixture = directoryOfProgram() + "harnox-child-fixture.exe";
    int failed = 0;
    for (const Case& testCase : kCases) {
        Expect expect;
        testCase.body(expect);
        // "ok  " is padded to the width of "FAIL", so the case names line up.
        std::printf("%s %s\n", expect.failures().empty() ? "ok  " : "FAIL", testCase.name);
        for (const std::string& failure : expect.failures())
            std::printf("       %s\n", failure.c_str());
        if (!expect.failures().empty()) ++failed;
        // Flushing after each case keeps earlier results visible if a later case hangs or the
        // program is killed.
        std::fflush(stdout);
    }
    std::printf("%d of %zu cases failed\n", failed, kCases.size());
    // The exit status is the number of failed cases, so 0 means every case passed.
    return failed;
}
