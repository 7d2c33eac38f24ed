// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "check/child/channelidentity.h"
#include "check/child/environment.h"
#include "check/child/lineassembler.h"

// One way of running a block library in a child process and watching it, for every check that
// does: the run, each edge case and each test. Free of Qt, so that what it says about a child's
// end can be tested on its own. One interface, a file for each system: childprocess-posix.cpp for
// POSIX (fork or exec, sockets, process groups, /proc) and childprocess-win32.cpp for Windows
// (CreateProcessW, pipes read by threads of their own, a job object), which starts programs
// only (a body needs fork) and says at each member what it makes of it.
//
// A child starts with standard input on /dev/null, in a process group of its own, and dies with
// this process. Its channels to the parent are sockets whose every message carries the sender's
// process ID, so that a copy of the child that the library forked cannot report in its name. Its
// standard output and error are the library's own output, passed on line by line and bounded.
// When it ends, every process the library started is ended too. This process must start its
// children one at a time and nothing else: it adopts every orphan of theirs as its own.
namespace check {

// How a child ended.
enum class ChildEndKind {
    Finished,       // it said it was done and exited with status 0
    Exited,         // it exited on its own before saying it was done, or with another status
    Signal,         // a signal ended it
    Stopped,        // a signal stopped it; it was then ended
    TimedOut,       // it made no progress within the time allowed; it was then ended
    ChannelLost,    // it closed its channel to the parent while it ran on; it was then ended
    ForeignReport,  // another process wrote on its channels; every process was then ended
    NotStarted,     // no child could be made, or its program could not be started
};

struct ChildEnd {
    ChildEndKind kind = ChildEndKind::NotStarted;
    int exitStatus = 0;    // Exited
    int signal = 0;        // Signal, Stopped
    int errorNumber = 0;   // NotStarted: why
    pid_t foreignPid = 0;  // ForeignReport: the process that wrote
    // Windows: the exception whose code the child ended with (0xC0000005...), also when its
    // exception filter passed the code on as its exit code. Such an end is a Signal, whose
    // signal is 0: Windows has none.
    uint32_t exceptionCode = 0;
    // Processes besides the child that the library started and that were still there when the
    // child ended, now ended too.
    int64_t processesEnded = 0;
};

// A channel from the child to the parent: its lines go to sink, each whole and with its newline,
// cut where longer than the limit. A channel that marks the end of the child's work says so by
// the sink's answer: true when the line was the last.
struct ChildChannel {
    int childFd = -1;  // for a program started with exec: the descriptor it writes to
    std::function<bool(std::string_view line)> sink;
    bool marksTheEnd = false;
};

// What the child is and how to watch it. Either body runs in the forked child, with the
// environment, given the descriptors of the channels in their order, and must end the process
// itself; or program is started with exec, with arguments and environment, the channels on their
// childFd.
struct ChildSpec {
    std::function<void(const std::vector<int>& channelFds)> body;
    std::string program;
    std::vector<std::string> arguments;  // after the program's own name
    EnvironmentChanges environment;
    // Descriptors of the parent's that the child keeps, at the same numbers: besides its standard
    // three and its channels, the only ones it has (a body must close them before it loads a
    // library).
    std::vector<int> inheritedFds;

    std::vector<ChildChannel> channels;
    // The library's own output on standard output and error, line by line, with what was left
    // out of each.
    std::function<void(const BoundedLine& line)> libraryOutput;
    // For a program that is handed the library's output by name rather than on its standard
    // streams (a Windows runner under wine, which passes a program no other descriptor): the
    // read end of that named pipe, whose lines go to libraryOutput, bounded as the streams'
    // are. The program's own standard output and error then go to programOutput.
    int libraryOutputFd = -1;
    std::function<void(const BoundedLine& line)> programOutput;
    // A value that changes while the child makes progress; the watchdog ends a child whose value
    // stays the same for timeoutSeconds (0: no limit).
    std::function<uint64_t()> progress;
    int32_t timeoutSeconds = 0;
    // Heard once, at the moment the channel that marks the end is found closed while the child
    // runs on: where the child is then is where its channel was lost.
    std::function<void()> channelClosed;
    // How long processes of the program's own that follow it out (a Windows runner's twin, which
    // ends when it sees the runner gone) may take to go when the child was ended, before what
    // is left is ended and counted as the library's.
    std::chrono::milliseconds leftProcessesGrace{0};
};

// Runs the child to its end and says how it ended. What it wrote has gone to the sinks by then.
// Processes that were running below this one before the child started (a server that several
// children share, such as wine's) are not the library's, and are left alone.
// Throws ResultsReaderGone, starting no child, or ending the one it started and every process of
// the library's, when the reader of the results (see watchResultsReader) has gone.
ChildEnd runChild(const ChildSpec& spec);

// The reader of the check's results went away: whatever the check did next would be for nobody.
class ResultsReaderGone : public std::runtime_error {
public:
    ResultsReaderGone() : std::runtime_error("the reader of the results has gone") {}
};

// The descriptor the check's results are written to (its standard output), or -1 for none. A
// check whose reader has gone, as `harnox-check | head -1` leaves it, would otherwise run every
// child to its end, a slow library for many seconds, only to fail at its last write; a pipe's
// writing end tells at once that its reader has gone (poll reports an error there, as a socket's
// reports a hang-up), whether or not anything was written since. From this call on, runChild
// looks at it while a child runs.
void watchResultsReader(int fd);

// Whether this system can start the program at all: 0, or the error number that exec gave, such
// as ENOEXEC for a program of a kind that the kernel cannot run (a 32-bit one, where the kernel
// was built without 32-bit support). The program is ended as soon as it has started: that it
// started is all this asks.
int startError(const std::string& program);

// A named pipe in a folder of its own, for a program that can be given a path but no descriptor.
// This end reads it without waiting, and also holds it open for writing, so that it never reads
// an end before the program has opened it: what was written is read until there is no more.
class NamedPipe {
public:
    // Nothing, with the system's error number in error, when it cannot be made.
    static std::optional<NamedPipe> create(int& error);
    NamedPipe(NamedPipe&& other) noexcept;
    NamedPipe& operator=(NamedPipe&&) = delete;
    ~NamedPipe();

    const std::string& path() const { return path_; }
    int readFd() const { return readFd_; }

private:
    NamedPipe(std::string folder, std::string path, int readFd, int writeFd);

    std::string folder_;
    std::string path_;
    int readFd_;
    int writeFd_;
};

// The signal's usual name, such as "SIGSEGV".
std::string signalName(int signal);

}  // namespace check
