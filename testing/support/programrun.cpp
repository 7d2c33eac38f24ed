// SPDX-License-Identifier: MIT
#include "testing/support/programrun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

extern char** environ;

namespace harnox::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Both ends close on exec, so that no other child started meanwhile holds them open; the spawn's
// dup2 gives the child its own copies without the flag.
struct Pipe {
    int read = -1;
    int write = -1;
    bool open() {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) return false;
        read = ends[0];
        write = ends[1];
        return true;
    }
    void closeRead() {
        if (read >= 0) close(read);
        read = -1;
    }
    void closeWrite() {
        if (write >= 0) close(write);
        write = -1;
    }
    ~Pipe() {
        closeRead();
        closeWrite();
    }
};

std::vector<char*> pointersTo(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& text : strings) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Reads what the descriptor holds now into text, a bounded number of reads at a time, so that a
// process that writes without end (one the child left behind) cannot hold the loop; false at
// its end (or on an error), when it is closed and taken out of the poll.
bool readAvailable(int& descriptor, std::string& text) {
    char buffer[65536];
    for (int reads = 0; reads < 16; ++reads) {
        const ssize_t got = read(descriptor, buffer, sizeof buffer);
        if (got > 0) {
            text.append(buffer, static_cast<size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno == EAGAIN) return true;
        close(descriptor);
        descriptor = -1;
        return false;
    }
    return true;
}

// A descriptor that polls readable when the child ends, where the kernel has one; without it the
// loop looks at the child at short intervals.
int childEndDescriptor(pid_t child) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, child, 0));
#else
    (void)child;
    return -1;
#endif
}

void recordEnd(int status, ProgramRun& run) {
    if (WIFEXITED(status)) {
        run.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        run.signal = WTERMSIG(status);
    }
}

pid_t spawn(const std::string& program, const std::vector<std::string>& arguments,
            const ProgramOptions& options, Pipe& out, Pipe& err, std::string& failure) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.write, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.write, STDERR_FILENO);
    if (!options.workingFolder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.workingFolder.c_str());
    // The child starts with no signal blocked and SIGPIPE at its default, whatever the test's
    // process has set.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // A group of its own, so that a child that outlives its time is ended with every process it
    // started (a shell's harnox-check among them), not alone.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    std::vector<std::string> argumentStrings{program};
    argumentStrings.insert(argumentStrings.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environmentStrings =
        options.environment ? *options.environment : thisEnvironment();
    std::vector<char*> argv = pointersTo(argumentStrings);
    std::vector<char*> envp = pointersTo(environmentStrings);
    pid_t child = -1;
    const int error =
        posix_spawnp(&child, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        failure = "cannot start " + program + ": " + std::strerror(error) + '\n';
        return -1;
    }
    return child;
}

}  // namespace

ProgramRun runProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const ProgramOptions& options) {
    ProgramRun run;
    Pipe out, err;
    if (!out.open() || !err.open()) {
        run.err = std::string("cannot make a pipe: ") + std::strerror(errno) + '\n';
        return run;
    }
    const pid_t child = spawn(program, arguments, options, out, err, run.err);
    out.closeWrite();
    err.closeWrite();
    if (child < 0) return run;
    fcntl(out.read, F_SETFL, O_NONBLOCK);
    fcntl(err.read, F_SETFL, O_NONBLOCK);

    int ended = childEndDescriptor(child);
    const auto deadline = Clock::now() + std::chrono::milliseconds(options.timeoutMilliseconds);
    int status = 0;
    bool reaped = false;
    while (!reaped) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd watched[] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}, {ended, POLLIN, 0}};
        const int wait = ended >= 0 ? static_cast<int>(std::min<long long>(left, 1000)) : 20;
        const bool pollFailed = poll(watched, 3, std::max(wait, 0)) < 0 && errno != EINTR;
        if (left <= 0 || pollFailed) {
            kill(-child, SIGKILL);
            run.timedOut = left <= 0;
            reaped = waitpid(child, &status, 0) == child;
            break;
        }
        if (watched[0].revents != 0) readAvailable(out.read, run.out);
        if (watched[1].revents != 0) readAvailable(err.read, run.err);
        const pid_t done = waitpid(child, &status, WNOHANG);
        // A child already reaped elsewhere (where SIGCHLD is ignored) leaves no status to report.
        if (done < 0 && errno == ECHILD) break;
        reaped = done == child;
    }
    if (ended >= 0) close(ended);
    if (out.read >= 0) readAvailable(out.read, run.out);
    if (err.read >= 0) readAvailable(err.read, run.err);
    if (reaped) recordEnd(status, run);
    return run;
}

std::vector<std::string> thisEnvironment() {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
    return environment;
}

namespace {

bool names(const std::string& entry, std::string_view name) {
    return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
           entry[name.size()] == '=';
}

}  // namespace

void setVariable(std::vector<std::string>& environment, std::string_view name,
                 std::string_view value) {
    removeVariable(environment, name);
    environment.push_back(std::string(name) + '=' + std::string(value));
}

void removeVariable(std::vector<std::string>& environment, std::string_view name) {
    std::erase_if(environment, [name](const std::string& entry) { return names(entry, name); });
}

std::optional<std::string> variable(const std::vector<std::string>& environment,
                                    std::string_view name) {
    for (const std::string& entry : environment)
        if (names(entry, name)) return entry.substr(name.size() + 1);
    return std::nullopt;
}

}  // namespace harnox::testing
