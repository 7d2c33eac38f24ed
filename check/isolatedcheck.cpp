// SPDX-License-Identifier: MIT
#include "isolatedcheck.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <new>

namespace check {

namespace {

// How often the watcher looks at the child's progress while no output arrives.
constexpr int kWatchIntervalMilliseconds = 100;

struct Pipe {
    int read = -1;
    int write = -1;
};

Pipe openPipe() {
    int ends[2] = {-1, -1};
    if (pipe2(ends, O_CLOEXEC) != 0) return {};
    return {ends[0], ends[1]};
}

void closeFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// The watch lives in a shared anonymous mapping, so that the parent sees what the child writes
// there however the child ends.
class SharedWatch {
public:
    SharedWatch() {
        void* memory = mmap(nullptr, sizeof(RunWatch), PROT_READ | PROT_WRITE,
                            MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (memory != MAP_FAILED) watch_ = new (memory) RunWatch;
    }
    ~SharedWatch() {
        if (watch_ == nullptr) return;
        watch_->~RunWatch();
        munmap(watch_, sizeof(RunWatch));
    }
    SharedWatch(const SharedWatch&) = delete;
    SharedWatch& operator=(const SharedWatch&) = delete;

    RunWatch* get() const { return watch_; }

private:
    RunWatch* watch_ = nullptr;
};

// The four streams from child to parent.
enum Stream { Log, Reports, LibraryOutput, Result, kStreams };

void writeAll(int fd, const QByteArray& bytes) {
    for (qsizetype written = 0; written < bytes.size();) {
        const ssize_t count =
            ::write(fd, bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return;
        written += count;
    }
}

[[noreturn]] void runChild(const LibraryJob& job, std::array<Pipe, kStreams>& pipes,
                           RunWatch& watch) {
    // Should harnox-check itself be killed, the library goes with it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // harnox-check ignores SIGPIPE for its own sake; the library gets the usual disposition.
    signal(SIGPIPE, SIG_DFL);
    for (auto& pipe : pipes) closeFd(pipe.read);
    // The library's own output, whatever it writes with, goes to the pipe that marks it.
    dup2(pipes[LibraryOutput].write, STDOUT_FILENO);
    dup2(pipes[LibraryOutput].write, STDERR_FILENO);
    closeFd(pipes[LibraryOutput].write);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::FILE* log = fdopen(pipes[Log].write, "w");
    std::FILE* reports = fdopen(pipes[Reports].write, "w");
    if (log == nullptr || reports == nullptr) _exit(127);
    // Line by line, so that a report already made is not lost in a buffer when the library
    // then takes the process down.
    std::setvbuf(log, nullptr, _IOLBF, 0);
    std::setvbuf(reports, nullptr, _IOLBF, 0);

    const int result = pipes[Result].write;
    const LibraryOutcome outcome =
        checkLibrary(job, log, reports, watch,
                     [result](const RunMeasure& run) { writeAll(result, encodeRunLine(run)); });
    std::fflush(log);
    std::fflush(reports);
    writeAll(result, encodeEndLine(outcome));
    std::fflush(stdout);
    std::fflush(stderr);
    // The check is done; the library's clean-up at exit is not part of it.
    _exit(0);
}

// Collects the child's streams and passes them on as they come.
class Relay {
public:
    Relay(const Isolation& isolation, std::array<Pipe, kStreams>& pipes) : isolation_(isolation) {
        for (int stream = 0; stream < kStreams; ++stream) {
            fds_[stream] = pipes[stream].read;
            pipes[stream].read = -1;
            fcntl(fds_[stream], F_SETFL, fcntl(fds_[stream], F_GETFL) | O_NONBLOCK);
        }
    }
    ~Relay() {
        for (int& fd : fds_) closeFd(fd);
    }
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    // Waits up to the interval for output, and passes on whatever has come.
    void waitAndRelay(int milliseconds) {
        std::array<pollfd, kStreams> polled{};
        for (int stream = 0; stream < kStreams; ++stream) {
            polled[stream] = {fds_[stream], POLLIN, 0};
        }
        if (poll(polled.data(), polled.size(), milliseconds) <= 0) return;
        for (int stream = 0; stream < kStreams; ++stream) {
            if (polled[stream].revents != 0) readFrom(static_cast<Stream>(stream));
        }
    }

    // Takes what is left once the child has ended. A process the library started may still
    // hold a pipe open, so this reads only what is there now.
    void drain() {
        for (int stream = 0; stream < kStreams; ++stream) {
            while (fds_[stream] >= 0 && readFrom(static_cast<Stream>(stream))) {
            }
        }
        if (!libraryLine_.isEmpty()) passOnLibraryLine();
        // A log cut off by the library's end still ends its last line.
        if (!logEndsLine_) writeBytes(isolation_.out, "\n");
    }

    const QByteArray& result() const { return result_; }

private:
    // Reads once from a stream; false when nothing more is there for now.
    bool readFrom(Stream stream) {
        std::array<char, 65536> buffer;
        const ssize_t count = ::read(fds_[stream], buffer.data(), buffer.size());
        if (count < 0) {
            if (errno == EINTR) return true;
            if (errno != EAGAIN) closeFd(fds_[stream]);
            return false;
        }
        if (count == 0) {
            closeFd(fds_[stream]);
            return false;
        }
        const QByteArray bytes(buffer.data(), count);
        switch (stream) {
            case Log:
                writeBytes(isolation_.out, bytes);
                flushStream(isolation_.out);
                logEndsLine_ = bytes.endsWith('\n');
                break;
            case Reports:
                writeBytes(isolation_.err, bytes);
                flushStream(isolation_.err);
                break;
            case LibraryOutput:
                takeLibraryOutput(bytes);
                break;
            case Result:
                result_ += bytes;
                break;
            case kStreams:
                break;
        }
        return true;
    }

    void takeLibraryOutput(const QByteArray& bytes) {
        for (const char byte : bytes) {
            if (byte == '\n') {
                passOnLibraryLine();
            } else {
                libraryLine_ += byte;
            }
        }
    }

    void passOnLibraryLine() {
        writeText(isolation_.err, libraryOutputLine(libraryLine_));
        flushStream(isolation_.err);
        libraryLine_.clear();
    }

    const Isolation& isolation_;
    std::array<int, kStreams> fds_{};
    QByteArray libraryLine_;
    QByteArray result_;
    bool logEndsLine_ = true;
};

// The process's call trace, its pages made shared with every child started after, so that the
// parent reads there what the child's run writes. Done once; false if it cannot be.
bool shareProcessTrace() {
    static const bool shared = [] {
        const long pageSize = sysconf(_SC_PAGESIZE);
        if (pageSize != static_cast<long>(bench::kTracePageSize)) {
            return false;
        }
        void* page = &bench::processTracePage;
        return mmap(page, bench::kTracePageSize, PROT_READ | PROT_WRITE,
                    MAP_FIXED | MAP_SHARED | MAP_ANONYMOUS, -1, 0) == page;
    }();
    return shared;
}

// The child's progress: it moves while the trace or the run number changes.
uint64_t progressMark(const RunWatch& watch) {
    return bench::processTrace().word() ^
           (uint64_t{static_cast<uint32_t>(watch.run.load(std::memory_order_relaxed))} << 40);
}

AbnormalEnd abnormalEndFrom(const RunWatch& watch, AbnormalEnd::Kind kind, bool traceShared) {
    AbnormalEnd end;
    end.kind = kind;
    end.callKnown = traceShared;
    end.call = bench::processTrace().last();
    end.run = watch.run.load(std::memory_order_relaxed);
    end.refusedStores = watch.refusedStores.load(std::memory_order_relaxed);
    end.differingBytes = watch.differingBytes.load(std::memory_order_relaxed);
    return end;
}

}  // namespace

QString libraryOutputLine(const QByteArray& line) {
    return QStringLiteral("ライブラリの出力：") + QString::fromLocal8Bit(line) + u'\n';
}

LibraryOutcome checkLibraryIsolated(const LibraryJob& job, const Isolation& isolation) {
    SharedWatch shared;
    const bool traceShared = shareProcessTrace();
    bench::processTrace().enter(bench::Entry::None, 0);
    std::array<Pipe, kStreams> pipes{};
    for (auto& pipe : pipes) pipe = openPipe();
    LibraryOutcome outcome{job.library.shown, {}, {}, std::nullopt};
    const bool ready = shared.get() != nullptr && traceShared &&
                       std::all_of(pipes.begin(), pipes.end(), [](const Pipe& pipe) {
                           return pipe.read >= 0 && pipe.write >= 0;
                       });
    flushStream(isolation.out);
    flushStream(isolation.err);
    const pid_t child = ready ? fork() : -1;
    if (child == 0) runChild(job, pipes, *shared.get());
    for (auto& pipe : pipes) closeFd(pipe.write);
    if (child < 0) {
        for (auto& pipe : pipes) closeFd(pipe.read);
        // Without a child there is no isolation to be had; say so, and report it as an end
        // that did not come from the library's run.
        writeText(isolation.err, QStringLiteral("子プロセスを作れませんでした。理由：%1\n")
                                     .arg(QString::fromLocal8Bit(std::strerror(errno))));
        AbnormalEnd end;
        end.kind = AbnormalEnd::Kind::Exited;
        end.exitStatus = -1;
        outcome.abnormalEnd = end;
        return outcome;
    }

    RunWatch& watch = *shared.get();
    Relay relay(isolation, pipes);
    QElapsedTimer sinceProgress;
    sinceProgress.start();
    uint64_t lastMark = progressMark(watch);
    int status = 0;
    bool timedOut = false;
    for (;;) {
        relay.waitAndRelay(kWatchIntervalMilliseconds);
        const pid_t ended = waitpid(child, &status, WNOHANG);
        if (ended == child) break;
        if (const uint64_t mark = progressMark(watch); mark != lastMark) {
            lastMark = mark;
            sinceProgress.restart();
        } else if (isolation.timeoutSeconds > 0 &&
                   sinceProgress.elapsed() >= qint64{isolation.timeoutSeconds} * 1000) {
            kill(child, SIGKILL);
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            timedOut = true;
            break;
        }
    }
    relay.drain();

    auto decoded = decodeOutcome(relay.result());
    outcome.loadedFile = decoded.outcome.loadedFile;
    outcome.runs = std::move(decoded.outcome.runs);
    if (decoded.finished && !timedOut) return outcome;
    if (timedOut) {
        outcome.abnormalEnd = abnormalEndFrom(watch, AbnormalEnd::Kind::TimedOut, traceShared);
        outcome.abnormalEnd->timeoutSeconds = isolation.timeoutSeconds;
    } else if (WIFSIGNALED(status)) {
        outcome.abnormalEnd = abnormalEndFrom(watch, AbnormalEnd::Kind::Signal, traceShared);
        outcome.abnormalEnd->signal = WTERMSIG(status);
    } else {
        outcome.abnormalEnd = abnormalEndFrom(watch, AbnormalEnd::Kind::Exited, traceShared);
        outcome.abnormalEnd->exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return outcome;
}

}  // namespace check
