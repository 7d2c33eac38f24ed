// SPDX-License-Identifier: MIT
#include "testing/support/terminalrun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

namespace harnox::testing {

namespace {

using Clock = std::chrono::steady_clock;

struct TerminalPair {
    int controller = -1;
    int terminal = -1;
};

// Both ends close on exec, so that no other child started meanwhile holds the terminal open.
TerminalPair openTerminalPair() {
    TerminalPair pair;
    pair.controller = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (pair.controller < 0) return pair;
    char name[PATH_MAX];
    if (grantpt(pair.controller) != 0 || unlockpt(pair.controller) != 0 ||
        ptsname_r(pair.controller, name, sizeof name) != 0) {
        close(pair.controller);
        pair.controller = -1;
        return pair;
    }
    pair.terminal = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (pair.terminal < 0) {
        close(pair.controller);
        pair.controller = -1;
        return pair;
    }
    const winsize size{24, 80, 0, 0};
    ioctl(pair.terminal, TIOCSWINSZ, &size);
    fcntl(pair.controller, F_SETFL, fcntl(pair.controller, F_GETFL) | O_NONBLOCK);
    return pair;
}

// Reads what the controlling end holds now into text; false once the terminal's end is closed
// by every process (the read then fails with EIO) or the read fails.
bool readAvailable(int controller, std::string& text) {
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(controller, buffer, sizeof buffer);
        if (got > 0) {
            text.append(buffer, static_cast<size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        return got < 0 && errno == EAGAIN;
    }
}

// Waits up to milliseconds for the controlling end to have something to read.
bool waitReadable(int controller, int milliseconds) {
    pollfd polled{controller, POLLIN, 0};
    return poll(&polled, 1, milliseconds) > 0;
}

std::vector<char*> pointersTo(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& text : strings) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Only what may be called between fork and exec: the child takes the terminal as its
// controlling terminal in a session of its own, on its three standard descriptors.
[[noreturn]] void becomeProgram(int terminal, const char* folder, char* const* argv,
                                char* const* envp) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    if (setsid() < 0 || ioctl(terminal, TIOCSCTTY, 0) != 0) _exit(127);
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (dup2(terminal, descriptor) < 0) _exit(127);
    }
    if (folder != nullptr && chdir(folder) != 0) _exit(127);
    execve(argv[0], argv, envp);
    _exit(127);
}

void recordEnd(int status, TerminalRun& run) {
    if (WIFEXITED(status)) {
        run.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        run.signal = WTERMSIG(status);
    }
}

// Reads the terminal until the child ends or its time is up. Any process the child left in its
// session is then ended, while the child, not yet reaped, still holds the session's number, and
// the child is reaped.
void followChild(pid_t child, int controller, int timeoutMilliseconds, TerminalRun& run) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    for (;;) {
        waitReadable(controller, 20);
        readAvailable(controller, run.shown);
        siginfo_t ended{};
        if (waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            ended.si_pid == child) {
            break;
        }
        if (Clock::now() >= deadline) {
            run.timedOut = true;
            break;
        }
    }
    kill(-child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    if (!run.timedOut) recordEnd(status, run);
}

}  // namespace

PseudoTerminal::PseudoTerminal() {
    const TerminalPair pair = openTerminalPair();
    if (pair.controller < 0) return;
    // Written as the program writes it, without the terminal turning line feeds into CR LF.
    termios settings{};
    if (tcgetattr(pair.terminal, &settings) == 0) {
        cfmakeraw(&settings);
        tcsetattr(pair.terminal, TCSANOW, &settings);
    }
    controller_ = pair.controller;
    stream_ = fdopen(pair.terminal, "w");
    if (stream_ == nullptr) close(pair.terminal);
}

PseudoTerminal::~PseudoTerminal() {
    if (stream_ != nullptr) std::fclose(stream_);
    if (controller_ >= 0) close(controller_);
}

std::string PseudoTerminal::written(int quietMilliseconds) {
    std::string text;
    if (stream_ != nullptr) std::fflush(stream_);
    while (controller_ >= 0 && waitReadable(controller_, quietMilliseconds)) {
        if (!readAvailable(controller_, text)) break;
    }
    return text;
}

TerminalRun runOnTerminal(const std::string& program, const std::vector<std::string>& arguments,
                          const ProgramOptions& options) {
    TerminalRun run;
    const TerminalPair pair = openTerminalPair();
    if (pair.controller < 0) return run;
    std::vector<std::string> argumentStrings{program};
    argumentStrings.insert(argumentStrings.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environmentStrings =
        options.environment ? *options.environment : thisEnvironment();
    const std::vector<char*> argv = pointersTo(argumentStrings);
    const std::vector<char*> envp = pointersTo(environmentStrings);
    const char* folder = options.workingFolder.empty() ? nullptr : options.workingFolder.c_str();

    const pid_t child = fork();
    if (child == 0) becomeProgram(pair.terminal, folder, argv.data(), envp.data());
    close(pair.terminal);
    if (child > 0) {
        followChild(child, pair.controller, options.timeoutMilliseconds, run);
        // What the program wrote last may still be on its way.
        while (waitReadable(pair.controller, 200) && readAvailable(pair.controller, run.shown)) {
        }
    }
    close(pair.controller);
    return run;
}

std::vector<std::string> screenLines(const std::string& written) {
    // Each line as its columns, each column one code point in UTF-8.
    std::vector<std::vector<std::string>> lines(1);
    size_t row = 0;
    size_t column = 0;
    for (size_t at = 0; at < written.size();) {
        if (written.compare(at, 3, "\x1b[K") == 0) {
            lines[row].resize(std::min(lines[row].size(), column));
            at += 3;
            continue;
        }
        const char byte = written[at];
        if (byte == '\r' || byte == '\n') {
            if (byte == '\r') column = 0;
            if (byte == '\n' && ++row == lines.size()) lines.emplace_back();
            ++at;
            continue;
        }
        size_t length = 1;
        while (at + length < written.size() &&
               (static_cast<unsigned char>(written[at + length]) & 0xC0) == 0x80) {
            ++length;
        }
        if (lines[row].size() <= column) lines[row].resize(column + 1, " ");
        lines[row][column++] = written.substr(at, length);
        at += length;
    }
    std::vector<std::string> shown;
    for (const auto& columns : lines) {
        std::string line;
        for (const std::string& character : columns) line += character;
        shown.push_back(line);
    }
    return shown;
}

}  // namespace harnox::testing
