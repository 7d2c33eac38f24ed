// SPDX-License-Identifier: MIT
#include "check/child/childprocess.h"
#include "check/child/stallwatch.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <thread>
#include <utility>

#include "check/child/environment.h"
#include "check/child/removedonsignal.h"

namespace check {

namespace {

using Clock = std::chrono::steady_clock;

// How often the watcher looks at a child that writes nothing: often enough that a stop is seen
// at once, seldom enough to cost nothing.
constexpr int kWatchIntervalMilliseconds = 20;
// A child that closes its channel may be on its way out; this long it may take to be gone.
constexpr auto kChannelLostGrace = std::chrono::milliseconds(200);
// A line on a channel of ours is small; the library's own lines and output are bounded harder.
constexpr size_t kChannelLineLimit = 64 * 1024;
constexpr size_t kLibraryLineLimit = 2000;
constexpr uint64_t kLibraryOutputLimit = 64 * 1024;
// Reads from one descriptor at a time before the watcher looks at the child again, so that a
// library writing faster than it is read cannot keep the watchdog from its work.
constexpr int kReadsPerLook = 16;

void closeFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// The group of the child that runs now, for a signal that ends this process to end it too.
volatile sig_atomic_t runningGroup = 0;

// Where the check's results go, watched for its reader going away; -1: not watched.
int resultsFd = -1;

bool resultsReaderGone() {
    if (resultsFd < 0) return false;
    pollfd results{resultsFd, 0, 0};
    return poll(&results, 1, 0) > 0 && (results.revents & (POLLERR | POLLHUP)) != 0;
}

void endGroupAndDie(int signalNumber) {
    if (runningGroup > 0) kill(-static_cast<pid_t>(runningGroup), SIGKILL);
    removeHeldPaths();
    std::signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

// Once for the process: orphans of the library's come to this process rather than to init, so
// that they can be found and ended; and an interrupt or termination ends the child's group too.
void prepareProcess() {
    static const bool prepared = [] {
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
            struct sigaction action {};
            action.sa_handler = endGroupAndDie;
            sigemptyset(&action.sa_mask);
            sigaction(signalNumber, &action, nullptr);
        }
        return true;
    }();
    (void)prepared;
}

// A process as /proc shows it.
struct ProcessEntry {
    pid_t parent = 0;
    pid_t group = 0;
    bool zombie = false;
};

// What a file of /proc holds, read with plain calls: a file stream would cost this process more
// pages (its buffer, its locale) than the few bytes it reads, at every child's start and end.
std::optional<std::string> procFileText(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    std::array<char, 512> part;
    ssize_t count = 0;
    while ((count = ::read(fd, part.data(), part.size())) != 0) {
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) break;
        text.append(part.data(), static_cast<size_t>(count));
    }
    ::close(fd);
    if (count < 0) return std::nullopt;
    return text;
}

std::optional<ProcessEntry> readProcessEntry(const std::string& pid) {
    const auto stat = procFileText("/proc/" + pid + "/stat");
    if (!stat) return std::nullopt;
    const std::string& line = *stat;
    // The command name may hold spaces, parentheses and even a newline; the fields follow its
    // last ')'.
    const size_t close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) return std::nullopt;
    char state = '?';
    long parent = 0;
    long group = 0;
    if (std::sscanf(line.c_str() + close + 2, "%c %ld %ld", &state, &parent, &group) != 3) {
        return std::nullopt;
    }
    return ProcessEntry{static_cast<pid_t>(parent), static_cast<pid_t>(group),
                        state == 'Z' || state == 'X'};
}

// Every process on the system, for a kernel that does not list a process's children.
std::map<pid_t, ProcessEntry> everyProcess() {
    std::map<pid_t, ProcessEntry> table;
    DIR* folder = opendir("/proc");
    if (folder == nullptr) return table;
    while (const dirent* entry = readdir(folder)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') continue;
        if (const auto found = readProcessEntry(entry->d_name)) {
            table[static_cast<pid_t>(pid)] = *found;
        }
    }
    closedir(folder);
    return table;
}

// The children of a process, from the list each of its threads keeps of the ones it started;
// nothing where the kernel keeps no such list (built without it) or the process is gone.
std::optional<std::vector<pid_t>> childrenOf(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* folder = opendir(tasks.c_str());
    if (folder == nullptr) return std::nullopt;
    std::vector<pid_t> children;
    bool listed = false;
    while (const dirent* task = readdir(folder)) {
        if (task->d_name[0] == '.') continue;
        const auto list = procFileText(tasks + '/' + task->d_name + "/children");
        if (!list) continue;
        listed = true;
        // Numbers, each followed by a space.
        const char* at = list->c_str();
        for (char* end = nullptr;; at = end) {
            const long child = std::strtol(at, &end, 10);
            if (end == at) break;
            children.push_back(static_cast<pid_t>(child));
        }
    }
    closedir(folder);
    if (!listed) return std::nullopt;
    return children;
}

// The processes below this one, found down from it child by child. This process is the
// subreaper of whatever a child of this layer leaves behind, so every process the library
// started is below it, whatever group or session it went to, and no other process need be read.
std::map<pid_t, ProcessEntry> processTable() {
    const pid_t self = getpid();
    auto next = childrenOf(self);
    if (!next) return everyProcess();
    std::map<pid_t, ProcessEntry> table;
    while (!next->empty()) {
        const pid_t pid = next->back();
        next->pop_back();
        if (table.contains(pid)) continue;
        const auto found = readProcessEntry(std::to_string(pid));
        // Gone since its parent listed it; its own children, if any, come to this process.
        if (!found) continue;
        table[pid] = *found;
        if (const auto children = childrenOf(pid)) {
            next->insert(next->end(), children->begin(), children->end());
        }
    }
    return table;
}

bool descendsFrom(pid_t pid, pid_t ancestor, const std::map<pid_t, ProcessEntry>& table) {
    for (int depth = 0; depth < 4096; ++depth) {
        const auto found = table.find(pid);
        if (found == table.end() || found->second.parent <= 1) return false;
        if (found->second.parent == ancestor) return true;
        pid = found->second.parent;
    }
    return false;
}

// The processes running below this one now, before a child starts: none of them is the
// library's, nor is any process they start.
std::set<pid_t> processesBelow(pid_t self) {
    std::set<pid_t> below;
    const auto table = processTable();
    for (const auto& [pid, entry] : table) {
        if (!entry.zombie && descendsFrom(pid, self, table)) below.insert(pid);
    }
    return below;
}

bool sparedFrom(pid_t pid, const std::set<pid_t>& spared,
                const std::map<pid_t, ProcessEntry>& table) {
    if (spared.contains(pid)) return true;
    return std::any_of(spared.begin(), spared.end(),
                       [&](pid_t ancestor) { return descendsFrom(pid, ancestor, table); });
}

// Ends every process that the child's library left: those of its group, and every other
// descendant of this process that was not there before the child started, which this process
// has no other way to have while a child of this layer runs. Processes that end on their own
// within the grace are not counted. Returns how many were still running.
int64_t endLeftProcesses(pid_t group, const std::set<pid_t>& spared,
                         std::chrono::milliseconds grace) {
    const pid_t self = getpid();
    std::set<pid_t> ended;
    const auto start = Clock::now();
    const auto deadline = start + grace + std::chrono::seconds(5);
    while (Clock::now() < deadline) {
        const bool waiting = Clock::now() - start < grace;
        const auto table = processTable();
        bool anyLeft = false;
        for (const auto& [pid, entry] : table) {
            if (pid == self || (entry.group != group && !descendsFrom(pid, self, table))) continue;
            if (!entry.zombie && entry.group != group && sparedFrom(pid, spared, table)) continue;
            if (entry.zombie) {
                // Reaped here if it is ours by now; otherwise its parent goes first.
                waitpid(pid, nullptr, WNOHANG);
            } else if (!waiting) {
                kill(pid, SIGKILL);
                ended.insert(pid);
            }
            anyLeft = true;
        }
        if (!anyLeft) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(waiting ? 10 : 1));
    }
    return static_cast<int64_t>(ended.size());
}

int openPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

// One end for the parent, one for the child. The parent's end of a socket hears who sent each
// message; the library's output comes through a plain pipe, as a program's output usually does.
struct Channel {
    int parentFd = -1;
    int childFd = -1;
};

bool openSocketChannel(Channel& channel) {
    int ends[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
    const int on = 1;
    setsockopt(ends[0], SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
    shutdown(ends[0], SHUT_WR);
    channel = {ends[0], ends[1]};
    return true;
}

bool openPipeChannel(Channel& channel) {
    int ends[2] = {-1, -1};
    if (pipe2(ends, O_CLOEXEC) != 0) return false;
    channel = {ends[0], ends[1]};
    return true;
}

// Where the child of an exec says why the program could not be started. The pipe closes on exec,
// so the parent reads either an error number or, once the program runs, nothing. Its writing end
// lies above the numbers the channels are put at, which must not overwrite it.
struct StartReport {
    int readFd = -1;
    int writeFd = -1;

    bool open() {
        int ends[2] = {-1, -1};
        if (pipe2(ends, O_CLOEXEC) != 0) return false;
        readFd = ends[0];
        writeFd = fcntl(ends[1], F_DUPFD_CLOEXEC, kStartReportFloor);
        ::close(ends[1]);
        return writeFd >= 0;
    }
    // The error number that kept the program from starting, or 0 once it started.
    int read() {
        int error = 0;
        ssize_t count = -1;
        do {
            count = ::read(readFd, &error, sizeof error);
        } while (count < 0 && errno == EINTR);
        closeFd(readFd);
        return count == static_cast<ssize_t>(sizeof error) ? error : 0;
    }
    ~StartReport() {
        closeFd(readFd);
        closeFd(writeFd);
    }

    static constexpr int kStartReportFloor = 200;
};

// The descriptors a child keeps, in ascending order: few, and on the stack, since a child on its
// way to exec allocates nothing.
class KeptFds {
public:
    void keep(int fd) {
        if (fd < 0 || holds(fd)) return;
        if (count_ == fds_.size()) {
            overflowed_ = true;
            return;
        }
        size_t at = count_++;
        for (; at > 0 && fds_[at - 1] > fd; --at) fds_[at] = fds_[at - 1];
        fds_[at] = fd;
    }
    bool holds(int fd) const { return std::find(begin(), end(), fd) != end(); }
    const int* begin() const { return fds_.data(); }
    const int* end() const { return fds_.data() + count_; }
    // More than it can hold: better a descriptor too many than one the child needs closed.
    bool overflowed() const { return overflowed_; }

private:
    std::array<int, 48> fds_{};
    size_t count_ = 0;
    bool overflowed_ = false;
};

bool closeRangesAround(const KeptFds& kept) {
    unsigned first = 0;
    for (const int fd : kept) {
        const auto next = static_cast<unsigned>(fd);
        if (next > first && close_range(first, next - 1, 0) != 0) return false;
        first = next + 1;
    }
    return close_range(first, ~0U, 0) == 0;
}

// Where the kernel has no close_range (before Linux 5.9): every descriptor the process has, as
// /proc lists it, read with plain calls; or, without /proc, every number below the limit.
void closeEachBut(const KeptFds& kept) {
    const int folder = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        rlimit limit{};
        const rlim_t top = getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
        for (rlim_t fd = 0; fd < top && fd < (1U << 20); ++fd) {
            if (!kept.holds(static_cast<int>(fd))) close(static_cast<int>(fd));
        }
        return;
    }
    alignas(dirent64) std::array<char, 4096> entries;
    long count = 0;
    while ((count = syscall(SYS_getdents64, folder, entries.data(), entries.size())) > 0) {
        for (long at = 0; at < count;) {
            const auto* entry = reinterpret_cast<const dirent64*>(entries.data() + at);
            at += entry->d_reclen;
            char* end = nullptr;
            const long fd = std::strtol(entry->d_name, &end, 10);
            if (end == entry->d_name || *end != '\0' || fd == folder) continue;
            if (!kept.holds(static_cast<int>(fd))) close(static_cast<int>(fd));
        }
    }
    close(folder);
}

// A child has every descriptor of harnox-check's that is not closed on exec, and a copy made by
// fork has every one: those harnox-check inherited from whoever started it (make's jobserver, a
// CI runner's log pipe, a parent's socket) among them. A library that writes to descriptors it
// does not own, as carelessly written ones do, would write into them, and one that holds them
// open would keep its caller waiting for their end. So before the library is loaded the child
// holds nothing but what it is given.
void closeAllBut(const KeptFds& kept) {
    if (kept.overflowed()) return;
    if (!closeRangesAround(kept)) closeEachBut(kept);
}

// In the child, between fork and its work. On the way to exec nothing allocates, so that a lock
// another thread of the parent's held at the fork cannot hold the child.
// Before exec: tells the parent why the program could not be started, so that a program this
// system cannot run is not taken for a library that exited with 127.
[[noreturn]] void failStart(int startReport) {
    const int error = errno != 0 ? errno : EIO;
    while (startReport >= 0 && write(startReport, &error, sizeof error) < 0 && errno == EINTR) {
    }
    _exit(127);
}

[[noreturn]] void becomeChild(const ChildSpec& spec, pid_t parent, std::vector<Channel>& channels,
                              Channel& output, int startReport, char* const* argv,
                              char* const* envp) {
    // Should the parent die, the child goes with it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    setpgid(0, 0);
    // The parent ignores SIGPIPE for its own sake; the library gets the usual disposition.
    std::signal(SIGPIPE, SIG_DFL);
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) std::signal(signalNumber, SIG_DFL);
    const int nothing = open("/dev/null", O_RDONLY);
    if (nothing < 0 || dup2(nothing, STDIN_FILENO) < 0) failStart(startReport);
    if (nothing != STDIN_FILENO) close(nothing);
    for (auto& channel : channels) closeFd(channel.parentFd);
    closeFd(output.parentFd);
    if (dup2(output.childFd, STDOUT_FILENO) < 0 || dup2(output.childFd, STDERR_FILENO) < 0) {
        failStart(startReport);
    }
    closeFd(output.childFd);

    if (!spec.program.empty()) {
        // Out of the way of the numbers they are wanted at, then onto those numbers.
        constexpr int kAside = 100;
        std::array<int, 16> aside{};
        const size_t count = std::min(channels.size(), aside.size());
        for (size_t i = 0; i < count; ++i) {
            aside[i] = fcntl(channels[i].childFd, F_DUPFD_CLOEXEC, kAside);
        }
        for (size_t i = 0; i < count; ++i) {
            if (aside[i] < 0 || dup2(aside[i], spec.channels[i].childFd) < 0) {
                failStart(startReport);
            }
        }
        KeptFds kept;
        for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO, startReport})
            kept.keep(fd);
        for (size_t i = 0; i < count; ++i) kept.keep(spec.channels[i].childFd);
        for (const int fd : spec.inheritedFds) {
            kept.keep(fd);
            fcntl(fd, F_SETFD, 0);
        }
        closeAllBut(kept);
        execve(spec.program.c_str(), argv, envp);
        failStart(startReport);
    }
    KeptFds kept;
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) kept.keep(fd);
    for (const auto& channel : channels) kept.keep(channel.childFd);
    for (const int fd : spec.inheritedFds) kept.keep(fd);
    closeAllBut(kept);
    // The copy has the environment that an exec would have given it.
    environ = const_cast<char**>(envp);
    std::vector<int> fds;
    fds.reserve(channels.size());
    for (const auto& channel : channels) fds.push_back(channel.childFd);
    spec.body(fds);
    _exit(0);
}

// Follows one child from its start to its end.
class Watcher {
public:
    Watcher(const ChildSpec& spec, pid_t child, std::set<pid_t> spared,
            std::vector<Channel>& channels, Channel& output)
        : spec_(spec),
          child_(child),
          spared_(std::move(spared)),
          output_(output.parentFd),
          libraryOutput_(spec.libraryOutputFd >= 0 ? fcntl(spec.libraryOutputFd, F_DUPFD_CLOEXEC, 0)
                                                   : -1),
          pidFd_(openPidFd(child)) {
        output.parentFd = -1;
        for (auto& channel : channels) {
            fds_.push_back(channel.parentFd);
            channel.parentFd = -1;
            assemblers_.emplace_back(kChannelLineLimit);
        }
        for (const int fd : fds_) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        fcntl(output_, F_SETFL, fcntl(output_, F_GETFL) | O_NONBLOCK);
        if (libraryOutput_ >= 0) {
            fcntl(libraryOutput_, F_SETFL, fcntl(libraryOutput_, F_GETFL) | O_NONBLOCK);
        }
    }
    ~Watcher() {
        for (int& fd : fds_) closeFd(fd);
        closeFd(output_);
        closeFd(libraryOutput_);
        closeFd(pidFd_);
    }
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

    ChildEnd watch();

private:
    std::optional<ChildEnd> lookAtChild();
    bool channelLost();
    void readAvailable(int waitMilliseconds);
    // Read what is there, up to a limit; true when there may be more.
    bool readChannel(size_t index);
    // An output stream, read into its assembler in bounded lines.
    bool readBounded(int& fd, LineAssembler& assembler, const LineAssembler::Emit& emit);
    bool readOutput() { return readBounded(output_, outputAssembler_, streamsSink()); }
    // The library's output by name, where the child's standard streams are the program's own.
    bool readLibraryOutput() {
        return readBounded(libraryOutput_, libraryAssembler_, spec_.libraryOutput);
    }
    const std::function<void(const BoundedLine&)>& streamsSink() const {
        return spec_.libraryOutputFd >= 0 ? spec_.programOutput : spec_.libraryOutput;
    }
    void endChild(ChildEndKind kind);
    void killChild();
    void drain();

    const ChildSpec& spec_;
    const pid_t child_;
    const std::set<pid_t> spared_;
    std::vector<int> fds_;
    std::vector<LineAssembler> assemblers_;
    int output_;
    int libraryOutput_;
    int pidFd_;
    LineAssembler outputAssembler_{kLibraryLineLimit, kLibraryOutputLimit};
    LineAssembler libraryAssembler_{kLibraryLineLimit, kLibraryOutputLimit};
    // Where each read lands. On the heap and left as it is: a buffer this large on the stack
    // has each of its pages touched as the frame is made, where a read fills only what it got.
    static constexpr size_t kReadSize = 65536;
    std::unique_ptr<char[]> readBuffer_{new char[kReadSize]};
    bool reaped_ = false;
    int status_ = 0;
    bool sawLast_ = false;
    std::optional<Clock::time_point> lostSince_;
    pid_t foreignPid_ = 0;
    bool readerGone_ = false;
    ChildEnd end_;
};

bool Watcher::readChannel(size_t index) {
    const std::span<char> buffer(readBuffer_.get(), kReadSize);
    for (int reads = 0; reads < kReadsPerLook; ++reads) {
        // What a record says goes to the results, which nobody reads any more.
        if (resultsReaderGone()) {
            readerGone_ = true;
            return false;
        }
        alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(ucred))> control{};
        iovec part{buffer.data(), buffer.size()};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control.data();
        message.msg_controllen = control.size();
        const ssize_t count = recvmsg(fds_[index], &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) {
            if (count == 0 || errno != EAGAIN) closeFd(fds_[index]);
            return false;
        }
        pid_t sender = child_;
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
             header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_CREDENTIALS) {
                ucred credentials{};
                std::memcpy(&credentials, CMSG_DATA(header), sizeof credentials);
                sender = credentials.pid;
            }
        }
        if (sender != child_) {
            // Not passed on: whatever another process says in the child's name is no report.
            if (foreignPid_ == 0) foreignPid_ = sender;
            continue;
        }
        const ChildChannel& channel = spec_.channels[index];
        assemblers_[index].feed({buffer.data(), static_cast<size_t>(count)},
                                [&](const BoundedLine& line) {
                                    std::string whole(line.kept);
                                    whole += '\n';
                                    if (channel.sink(whole) && channel.marksTheEnd) sawLast_ = true;
                                });
    }
    return true;
}

bool Watcher::readBounded(int& fd, LineAssembler& assembler, const LineAssembler::Emit& emit) {
    const std::span<char> buffer(readBuffer_.get(), kReadSize);
    for (int reads = 0; reads < kReadsPerLook && fd >= 0; ++reads) {
        const ssize_t count = ::read(fd, buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) {
            if (count == 0 || errno != EAGAIN) closeFd(fd);
            return false;
        }
        assembler.feed({buffer.data(), static_cast<size_t>(count)}, emit);
    }
    return fd >= 0;
}

void Watcher::readAvailable(int waitMilliseconds) {
    std::vector<pollfd> polled;
    for (const int fd : fds_) polled.push_back({fd, POLLIN, 0});
    polled.push_back({output_, POLLIN, 0});
    polled.push_back({libraryOutput_, POLLIN, 0});
    polled.push_back({pidFd_, POLLIN, 0});
    // Asking for nothing, it still wakes the watcher when the reader goes.
    polled.push_back({resultsFd, 0, 0});
    if (poll(polled.data(), polled.size(), waitMilliseconds) <= 0) return;
    if ((polled.back().revents & (POLLERR | POLLHUP)) != 0) {
        readerGone_ = true;
        return;
    }
    for (size_t index = 0; index < fds_.size(); ++index) {
        if (polled[index].revents != 0) readChannel(index);
    }
    if (polled[fds_.size()].revents != 0) readOutput();
    if (polled[fds_.size() + 1].revents != 0) readLibraryOutput();
}

std::optional<ChildEnd> Watcher::lookAtChild() {
    const pid_t changed = waitpid(child_, &status_, WNOHANG | WUNTRACED);
    if (changed != child_) return std::nullopt;
    ChildEnd end;
    if (WIFSTOPPED(status_)) {
        end.kind = ChildEndKind::Stopped;
        end.signal = WSTOPSIG(status_);
        return end;
    }
    reaped_ = true;
    if (WIFSIGNALED(status_)) {
        end.kind = ChildEndKind::Signal;
        end.signal = WTERMSIG(status_);
    } else {
        end.kind = ChildEndKind::Exited;
        end.exitStatus = WEXITSTATUS(status_);
    }
    return end;
}

// The channel that marks the end closed before the end came, and the child did not go.
bool Watcher::channelLost() {
    const auto marking =
        std::find_if(spec_.channels.begin(), spec_.channels.end(),
                     [](const ChildChannel& channel) { return channel.marksTheEnd; });
    if (marking == spec_.channels.end() || sawLast_) return false;
    if (fds_[static_cast<size_t>(marking - spec_.channels.begin())] >= 0) return false;
    if (!lostSince_) {
        lostSince_ = Clock::now();
        if (spec_.channelClosed) spec_.channelClosed();
    }
    return Clock::now() - *lostSince_ >= kChannelLostGrace;
}

void Watcher::endChild(ChildEndKind kind) {
    end_.kind = kind;
    killChild();
}

void Watcher::killChild() {
    // The child alone: what else of the library's is there is ended, and counted, after it.
    kill(child_, SIGKILL);
    while (!reaped_) {
        if (waitpid(child_, &status_, 0) == child_ || errno != EINTR) reaped_ = true;
    }
}

void Watcher::drain() {
    for (size_t index = 0; index < fds_.size(); ++index) {
        while (fds_[index] >= 0 && readChannel(index)) {
        }
    }
    while (readOutput()) {
    }
    while (readLibraryOutput()) {
    }
    for (size_t index = 0; index < fds_.size(); ++index) {
        const ChildChannel& channel = spec_.channels[index];
        assemblers_[index].finish([&](const BoundedLine& line) {
            if (line.kept.empty()) return;
            std::string whole(line.kept);
            whole += '\n';
            if (channel.sink(whole) && channel.marksTheEnd) sawLast_ = true;
        });
    }
    outputAssembler_.finish(streamsSink());
    if (spec_.libraryOutputFd >= 0) libraryAssembler_.finish(spec_.libraryOutput);
}

ChildEnd Watcher::watch() {
    StallWatch stall(spec_.progress, spec_.timeoutSeconds);
    for (;;) {
        readAvailable(kWatchIntervalMilliseconds);
        if (readerGone_) {
            killChild();
            break;
        }
        if (foreignPid_ != 0) {
            endChild(ChildEndKind::ForeignReport);
            break;
        }
        if (const auto end = lookAtChild()) {
            if (end->kind == ChildEndKind::Stopped) {
                endChild(ChildEndKind::Stopped);
                end_.signal = end->signal;
            } else {
                end_ = *end;
            }
            break;
        }
        if (channelLost()) {
            endChild(ChildEndKind::ChannelLost);
            break;
        }
        if (stall.stalled()) {
            endChild(ChildEndKind::TimedOut);
            break;
        }
    }
    runningGroup = 0;
    // Whatever the library started goes too, so that nothing holds the channels open, and what
    // it wrote before is read to its end.
    end_.processesEnded = endLeftProcesses(child_, spared_, spec_.leftProcessesGrace);
    // Nothing more is passed on: nobody reads it.
    if (readerGone_) throw ResultsReaderGone();
    drain();
    if (foreignPid_ != 0) {
        end_.kind = ChildEndKind::ForeignReport;
        end_.foreignPid = foreignPid_;
    } else if (end_.kind == ChildEndKind::Exited && end_.exitStatus == 0 && sawLast_) {
        end_.kind = ChildEndKind::Finished;
    } else if (end_.kind == ChildEndKind::Exited && !sawLast_ &&
               end_.exitStatus == kChannelLostStatus) {
        // It found its channel gone at its end: that is what went wrong, not the exit. (A channel
        // that closes just before an exit is the exit closing it.)
        end_.kind = ChildEndKind::ChannelLost;
    }
    return end_;
}

std::vector<char*> pointersTo(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (auto& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

std::optional<NamedPipe> NamedPipe::create(int& error) {
    const char* temporary = std::getenv("TMPDIR");
    std::string folder =
        std::string(temporary != nullptr && *temporary != '\0' ? temporary : "/tmp") +
        "/harnox-output-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr) {
        error = errno;
        return std::nullopt;
    }
    std::string path = folder + "/output";
    int readFd = -1;
    int writeFd = -1;
    if (mkfifo(path.c_str(), 0600) == 0) {
        readFd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (readFd >= 0) writeFd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    }
    if (writeFd < 0) {
        error = errno;
        closeFd(readFd);
        ::unlink(path.c_str());
        ::rmdir(folder.c_str());
        return std::nullopt;
    }
    return NamedPipe(std::move(folder), std::move(path), readFd, writeFd);
}

NamedPipe::NamedPipe(std::string folder, std::string path, int readFd, int writeFd)
    : folder_(std::move(folder)), path_(std::move(path)), readFd_(readFd), writeFd_(writeFd) {}

NamedPipe::NamedPipe(NamedPipe&& other) noexcept
    : folder_(std::move(other.folder_)),
      path_(std::move(other.path_)),
      readFd_(std::exchange(other.readFd_, -1)),
      writeFd_(std::exchange(other.writeFd_, -1)) {
    other.folder_.clear();
}

NamedPipe::~NamedPipe() {
    closeFd(readFd_);
    closeFd(writeFd_);
    if (folder_.empty()) return;
    ::unlink(path_.c_str());
    ::rmdir(folder_.c_str());
}

int startError(const std::string& program) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null",
                                         fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    }
    // Nothing of this process's but the three, as for every child (see closeAllBut).
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    std::string name = program;
    char* const argv[] = {name.data(), nullptr};
    char* const envp[] = {nullptr};
    pid_t child = 0;
    // glibc's posix_spawn returns exec's own error number once the program could not replace
    // the copy of this process.
    const int error = posix_spawn(&child, program.c_str(), &actions, nullptr, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return error;
    kill(child, SIGKILL);
    while (waitpid(child, nullptr, 0) == -1 && errno == EINTR) {
    }
    return 0;
}

std::string signalName(int signal) {
    const char* abbreviation = sigabbrev_np(signal);
    return abbreviation != nullptr ? std::string("SIG") + abbreviation : std::to_string(signal);
}

void watchResultsReader(int fd) {
    // Only a pipe or a socket tells that its reader went. A terminal or a file has none to lose,
    // and a descriptor that is not open would wake every poll at once (POLLNVAL), keeping a core
    // busy beside the library's run, and might later be another file's number.
    struct stat status {};
    const bool watchable =
        fstat(fd, &status) == 0 && (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode));
    resultsFd = watchable ? fd : -1;
}

ChildEnd runChild(const ChildSpec& spec) {
    if (resultsReaderGone()) throw ResultsReaderGone();
    prepareProcess();
    std::vector<Channel> channels(spec.channels.size());
    Channel output;
    bool opened = openPipeChannel(output);
    for (auto& channel : channels) opened = opened && openSocketChannel(channel);

    // Made before the fork, so that the child allocates nothing.
    std::vector<std::string> argumentTexts{spec.program};
    argumentTexts.insert(argumentTexts.end(), spec.arguments.begin(), spec.arguments.end());
    std::vector<std::string> environmentTexts = environmentWith(spec.environment);
    const std::vector<char*> argv = pointersTo(argumentTexts);
    const std::vector<char*> envp = pointersTo(environmentTexts);

    StartReport startReport;
    if (!spec.program.empty()) opened = opened && startReport.open();

    std::set<pid_t> spared = processesBelow(getpid());
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t parent = getpid();
    const pid_t child = opened ? fork() : -1;
    const int forkError = errno;
    if (child == 0) {
        closeFd(startReport.readFd);
        becomeChild(spec, parent, channels, output, startReport.writeFd, argv.data(), envp.data());
    }
    for (auto& channel : channels) closeFd(channel.childFd);
    closeFd(output.childFd);
    closeFd(startReport.writeFd);
    const int startError = child > 0 ? startReport.read() : 0;
    if (child < 0 || startError != 0) {
        for (auto& channel : channels) closeFd(channel.parentFd);
        closeFd(output.parentFd);
        if (child > 0) {
            while (waitpid(child, nullptr, 0) == -1 && errno == EINTR) {
            }
        }
        ChildEnd end;
        end.errorNumber = child > 0 ? startError : forkError != 0 ? forkError : EMFILE;
        return end;
    }
    // Also here, so that the group exists before anything is sent to it.
    setpgid(child, child);
    runningGroup = child;
    Watcher watcher(spec, child, std::move(spared), channels, output);
    return watcher.watch();
}

}  // namespace check
