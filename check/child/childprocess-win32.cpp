// SPDX-License-Identifier: MIT
// The child-process layer on Windows (see childprocess.h for the interface, childprocess-posix.cpp
// for POSIX). What differs, and why:
// - A child is a program started with CreateProcessW, never a copy of this process: Windows has
//   no fork, so a child's body cannot run (NotStarted, ENOSYS).
// - Its command line is one string that its runtime splits again (windowscommandline.h), and its
//   environment a block of UTF-16 texts, built from this process's own by environmentWith.
// - A channel is the child's standard output or error (childFd 1 or 2): a Windows program is
//   handed no other descriptor. Whichever stream is not a channel carries the library's output
//   (or, with a named pipe for it, the program's own).
// - Each pipe is read by a thread of its own into one inbox, so that a stream the library floods
//   neither holds up another nor keeps the watcher from its clock; a reader waits while the
//   inbox is full, so that the flood is held up in the child, not kept here.
// - The child and everything it starts are in a job object that ends them all when its last
//   handle closes (JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE): a process the library started cannot
//   outlive the check, and is counted when it was still there as the child ended.
// - Its standard input is NUL, never the user's console or pipe.
// - A child that ends on an exception ends with the exception's code; no signal ends a process.
//   Nothing writes on a channel in another process's name without the key (channelkey.h), so
//   ForeignReport is left to the key; a stopped process does not exist on Windows.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "check/child/childprocess.h"
#include "check/child/environment.h"
#include "check/child/stallwatch.h"
#include "check/child/windowscommandline.h"
#include "check/child/windowsexceptions.h"

namespace check {

namespace {

using Clock = std::chrono::steady_clock;

// As on POSIX: how often the watcher looks at a child that writes nothing, how long a child that
// closed its channel may take to go, and the bounds of a line.
constexpr auto kWatchInterval = std::chrono::milliseconds(20);
constexpr auto kChannelLostGrace = std::chrono::milliseconds(200);
constexpr size_t kChannelLineLimit = 64 * 1024;
constexpr size_t kLibraryLineLimit = 2000;
constexpr uint64_t kLibraryOutputLimit = 64 * 1024;
// What the readers may hold before the watcher has taken it: beyond it they wait, and so does a
// child that writes faster than it is read.
constexpr size_t kInboxLimit = 1024 * 1024;
constexpr DWORD kReadSize = 65536;
constexpr DWORD kPipeBufferSize = 65536;

std::wstring wideOf(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
    return wide;
}

std::string utf8Of(std::wstring_view wide) {
    if (wide.empty()) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), size,
                        nullptr, nullptr);
    return utf8;
}

// The error number that the layers above tell a child that could not be started by.
int errorNumberOf(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
            return EACCES;
        case ERROR_BAD_EXE_FORMAT:
        case ERROR_EXE_MACHINE_TYPE_MISMATCH:
        case ERROR_BAD_FORMAT:
            return ENOEXEC;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        case ERROR_TOO_MANY_OPEN_FILES:
            return EMFILE;
        default:
            return EIO;
    }
}

class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        reset();
        handle_ = std::exchange(other.handle_, nullptr);
        return *this;
    }
    ~Handle() { reset(); }
    void reset() {
        if (handle_ != nullptr) CloseHandle(handle_);
        handle_ = nullptr;
    }
    HANDLE get() const { return handle_; }
    HANDLE release() { return std::exchange(handle_, nullptr); }
    explicit operator bool() const { return handle_ != nullptr; }

private:
    HANDLE handle_ = nullptr;
};

// A pipe's name that no other process of this system makes: this process's, and a count.
std::wstring uniquePipeName(const wchar_t* purpose) {
    static std::atomic<unsigned> count{0};
    return L"\\\\.\\pipe\\harnox-" + std::wstring(purpose) + L"-" +
           std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++count) + L"-" +
           std::to_wstring(GetTickCount64());
}

// A named pipe's reading end, overlapped so that its reader can stop waiting for a writer; one
// instance, for this process alone.
Handle pipeServer(const std::wstring& name) {
    return Handle(CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
        kPipeBufferSize, 0, nullptr));
}

// A pipe from the child: this end read here, the other inherited by the child alone.
struct ChildPipe {
    Handle parentEnd;
    Handle childEnd;

    bool open() {
        const std::wstring name = uniquePipeName(L"child");
        parentEnd = pipeServer(name);
        if (!parentEnd) return false;
        SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        childEnd = Handle(CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherited, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
        return static_cast<bool>(childEnd);
    }
};

// What the readers bring the watcher: bytes from one source, or the source's end.
struct Delivery {
    size_t source = 0;
    std::string bytes;
    bool ended = false;
};

class Inbox {
public:
    void deliver(Delivery delivery) {
        std::unique_lock lock(mutex_);
        roomLeft_.wait(lock, [&] { return held_ < kInboxLimit || closing_; });
        held_ += delivery.bytes.size();
        deliveries_.push_back(std::move(delivery));
        arrived_.notify_one();
    }
    // What has come, waiting for something until the deadline.
    std::deque<Delivery> take(Clock::time_point until) {
        std::unique_lock lock(mutex_);
        arrived_.wait_until(lock, until, [&] { return !deliveries_.empty(); });
        std::deque<Delivery> taken;
        taken.swap(deliveries_);
        held_ = 0;
        roomLeft_.notify_all();
        return taken;
    }
    // No more waiting for room: the watcher is going and takes what is left without bound.
    void close() {
        std::lock_guard lock(mutex_);
        closing_ = true;
        roomLeft_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::condition_variable roomLeft_;
    std::deque<Delivery> deliveries_;
    size_t held_ = 0;
    bool closing_ = false;
};

// Reads one pipe in a thread of its own into the inbox, until every writer is gone. A pipe given
// to the child by name (the library's output) takes one writer after another, since a runner's
// twin opens it again, until it is told to stop while none is connected.
class PipeReader {
public:
    PipeReader(HANDLE pipe, size_t source, Inbox& inbox, bool byName)
        : pipe_(pipe),
          source_(source),
          inbox_(inbox),
          byName_(byName),
          stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          thread_([this] { readAll(); }) {}
    ~PipeReader() {
        stop();
        thread_.join();
    }
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;

    void stop() { SetEvent(stop_.get()); }

private:
    // Waits for the overlapped operation or the stop; false when stopped first.
    bool finish(OVERLAPPED& overlapped, DWORD& count, bool stoppable) {
        if (stoppable) {
            const HANDLE waited[] = {overlapped.hEvent, stop_.get()};
            if (WaitForMultipleObjects(2, waited, FALSE, INFINITE) != WAIT_OBJECT_0) {
                CancelIo(pipe_);
                GetOverlappedResult(pipe_, &overlapped, &count, TRUE);
                return false;
            }
        }
        return GetOverlappedResult(pipe_, &overlapped, &count, TRUE) != 0;
    }

    bool connect(OVERLAPPED& overlapped) {
        if (ConnectNamedPipe(pipe_, &overlapped)) return true;
        const DWORD error = GetLastError();
        if (error == ERROR_PIPE_CONNECTED || error == ERROR_NO_DATA) return true;
        DWORD count = 0;
        return error == ERROR_IO_PENDING && finish(overlapped, count, true);
    }

    // Everything one writer wrote, to its end; it cannot be stopped, since the writer's end
    // closes when the job's processes are gone.
    void readWriter(OVERLAPPED& overlapped) {
        std::unique_ptr<char[]> buffer(new char[kReadSize]);
        for (;;) {
            DWORD count = 0;
            ResetEvent(overlapped.hEvent);
            const bool done =
                ReadFile(pipe_, buffer.get(), kReadSize, &count, &overlapped) ||
                (GetLastError() == ERROR_IO_PENDING && finish(overlapped, count, false));
            if (!done && GetLastError() != ERROR_MORE_DATA) return;
            if (count > 0) inbox_.deliver({source_, std::string(buffer.get(), count), false});
        }
    }

    void readAll() {
        Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        OVERLAPPED overlapped{};
        overlapped.hEvent = event.get();
        do {
            ResetEvent(overlapped.hEvent);
            if (!connect(overlapped)) break;
            readWriter(overlapped);
            if (byName_) DisconnectNamedPipe(pipe_);
        } while (byName_);
        inbox_.deliver({source_, {}, true});
    }

    HANDLE pipe_;
    size_t source_;
    Inbox& inbox_;
    bool byName_;
    Handle stop_;
    std::thread thread_;
};

// The environment block CreateProcessW takes: this process's variables, changed as asked, each
// NAME=VALUE followed by a null, and one more at the end.
std::wstring environmentBlock(const EnvironmentChanges& changes) {
    std::vector<std::string> own;
    if (wchar_t* strings = GetEnvironmentStringsW()) {
        for (const wchar_t* at = strings; *at != L'\0'; at += std::wcslen(at) + 1) {
            // The hidden "=C:=C:\..." variables of the drives' folders are kept as they are.
            own.push_back(utf8Of(at));
        }
        FreeEnvironmentStringsW(strings);
    }
    std::vector<const char*> base;
    for (const std::string& variable : own) base.push_back(variable.c_str());
    base.push_back(nullptr);
    std::wstring block;
    for (const std::string& variable : environmentWith(changes, base.data())) {
        block += wideOf(variable);
        block += L'\0';
    }
    block += L'\0';
    return block;
}

// The child's process and the job it and all it starts are in.
struct StartedChild {
    Handle process;
    Handle job;
};

Handle jobThatEndsAll() {
    Handle job(CreateJobObjectW(nullptr, nullptr));
    if (!job) return job;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    // Also no dialog box for a fault in any process of the job: each ends with its code.
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits)) {
        job.reset();
    }
    return job;
}

// Starts the program suspended, puts it in the job and lets it run, so that nothing it starts
// can be outside the job. 0, or the system's error.
DWORD startInJob(const ChildSpec& spec, HANDLE input, HANDLE output, HANDLE error,
                 StartedChild& started) {
    started.job = jobThatEndsAll();
    if (!started.job) return GetLastError();
    std::wstring commandLine = wideOf(windowsCommandLine(spec.program, spec.arguments));
    std::wstring environment = environmentBlock(spec.environment);
    const std::wstring program = wideOf(spec.program);

    // Only these three handles are inherited, whatever else this process holds inheritable.
    HANDLE inherited[] = {input, output, error};
    const DWORD inheritedCount = output == error ? 2 : 3;
    SIZE_T attributesSize = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attributesSize);
    std::unique_ptr<char[]> attributesMemory(new char[attributesSize]);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributesMemory.get());
    const bool listed =
        InitializeProcThreadAttributeList(attributes, 1, 0, &attributesSize) &&
        UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                  inheritedCount * sizeof(HANDLE), nullptr, nullptr);
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input;
    startup.StartupInfo.hStdOutput = output;
    startup.StartupInfo.hStdError = error;
    startup.lpAttributeList = listed ? attributes : nullptr;
    PROCESS_INFORMATION process{};
    // No console: its output is the pipes', and the console host that Windows (and wine) would
    // start beside it for one is a process that may hold copies of the pipes' ends, so that a
    // channel the child closes would not be seen closed.
    const DWORD flags = CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | DETACHED_PROCESS |
                        (listed ? EXTENDED_STARTUPINFO_PRESENT : 0);
    const bool created =
        CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags,
                       environment.data(), nullptr, &startup.StartupInfo, &process);
    const DWORD createError = created ? 0 : GetLastError();
    if (listed) DeleteProcThreadAttributeList(attributes);
    if (!created) return createError;
    started.process = Handle(process.hProcess);
    Handle thread(process.hThread);
    if (!AssignProcessToJobObject(started.job.get(), process.hProcess)) {
        const DWORD assignError = GetLastError();
        TerminateProcess(process.hProcess, ERROR_PROCESS_ABORTED);
        return assignError;
    }
    ResumeThread(thread.get());
    return 0;
}

// Whether the process is the console host that Windows starts beside a console program (and
// wine as well): the system's, not the library's, and gone once its last console program is.
bool isConsoleHost(DWORD pid) {
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr) return false;
    wchar_t path[MAX_PATH];
    DWORD length = MAX_PATH;
    const bool named = QueryFullProcessImageNameW(process, 0, path, &length);
    CloseHandle(process);
    if (!named) return false;
    const std::wstring_view image(path, length);
    const std::wstring_view name = image.substr(image.find_last_of(L"\\/") + 1);
    return CompareStringOrdinal(name.data(), static_cast<int>(name.size()), L"conhost.exe", -1,
                                TRUE) == CSTR_EQUAL;
}

// The processes of the job that are still running, but a console host.
int64_t activeProcesses(HANDLE job) {
    constexpr DWORD kMostListed = 1024;
    std::vector<char> memory(sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) +
                             kMostListed * sizeof(ULONG_PTR));
    auto* list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(memory.data());
    list->NumberOfAssignedProcesses = kMostListed;
    if (!QueryInformationJobObject(job, JobObjectBasicProcessIdList, list,
                                   static_cast<DWORD>(memory.size()), nullptr)) {
        return 0;
    }
    int64_t active = 0;
    for (DWORD at = 0; at < list->NumberOfProcessIdsInList; ++at) {
        if (!isConsoleHost(static_cast<DWORD>(list->ProcessIdList[at]))) ++active;
    }
    return active;
}

// The sources the readers deliver from: the channels in their order, then the standard stream
// that is not a channel, then the library's output by name.
class Watcher {
public:
    Watcher(const ChildSpec& spec, StartedChild started)
        : spec_(spec), started_(std::move(started)) {
        for (size_t index = 0; index < spec.channels.size(); ++index) {
            assemblers_.emplace_back(kChannelLineLimit);
            open_.push_back(true);
        }
    }

    size_t outputSource() const { return spec_.channels.size(); }
    size_t libraryOutputSource() const { return spec_.channels.size() + 1; }
    Inbox& inbox() { return inbox_; }

    ChildEnd watch(std::vector<std::unique_ptr<PipeReader>>& readers);

private:
    void take(std::deque<Delivery> deliveries);
    void feedChannel(size_t index, std::string_view bytes);
    bool channelLost();
    std::optional<ChildEnd> lookAtChild();
    void endChild(ChildEndKind kind);
    int64_t endLeftProcesses();
    const std::function<void(const BoundedLine&)>& streamsSink() const {
        return spec_.libraryOutputFd >= 0 ? spec_.programOutput : spec_.libraryOutput;
    }
    static void emitTo(const std::function<void(const BoundedLine&)>& sink,
                       const BoundedLine& line) {
        if (sink) sink(line);
    }

    const ChildSpec& spec_;
    StartedChild started_;
    Inbox inbox_;
    std::vector<LineAssembler> assemblers_;
    std::vector<bool> open_;
    LineAssembler outputAssembler_{kLibraryLineLimit, kLibraryOutputLimit};
    LineAssembler libraryAssembler_{kLibraryLineLimit, kLibraryOutputLimit};
    bool sawLast_ = false;
    bool ended_ = false;
    std::optional<Clock::time_point> lostSince_;
    ChildEnd end_;
};

void Watcher::feedChannel(size_t index, std::string_view bytes) {
    const ChildChannel& channel = spec_.channels[index];
    assemblers_[index].feed(bytes, [&](const BoundedLine& line) {
        std::string whole(line.kept);
        whole += '\n';
        if (channel.sink(whole) && channel.marksTheEnd) sawLast_ = true;
    });
}

void Watcher::take(std::deque<Delivery> deliveries) {
    for (const Delivery& delivery : deliveries) {
        if (delivery.source < spec_.channels.size()) {
            if (delivery.ended) {
                open_[delivery.source] = false;
            } else {
                feedChannel(delivery.source, delivery.bytes);
            }
        } else if (!delivery.ended) {
            const bool output = delivery.source == outputSource();
            (output ? outputAssembler_ : libraryAssembler_)
                .feed(delivery.bytes, [&](const BoundedLine& line) {
                    emitTo(output ? streamsSink() : spec_.libraryOutput, line);
                });
        }
    }
}

// The channel that marks the end closed before the end came, and the child did not go.
bool Watcher::channelLost() {
    const auto marking =
        std::find_if(spec_.channels.begin(), spec_.channels.end(),
                     [](const ChildChannel& channel) { return channel.marksTheEnd; });
    if (marking == spec_.channels.end() || sawLast_) return false;
    if (open_[static_cast<size_t>(marking - spec_.channels.begin())]) return false;
    if (!lostSince_) {
        lostSince_ = Clock::now();
        if (spec_.channelClosed) spec_.channelClosed();
    }
    return Clock::now() - *lostSince_ >= kChannelLostGrace;
}

std::optional<ChildEnd> Watcher::lookAtChild() {
    if (WaitForSingleObject(started_.process.get(), 0) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(started_.process.get(), &code);
    ChildEnd end;
    if (isWindowsExceptionCode(code)) {
        end.kind = ChildEndKind::Signal;
        end.exceptionCode = code;
    } else {
        end.kind = ChildEndKind::Exited;
        end.exitStatus = static_cast<int>(code);
    }
    return end;
}

void Watcher::endChild(ChildEndKind kind) {
    end_.kind = kind;
    // The child alone: what else of the library's is there is ended, and counted, after it.
    TerminateProcess(started_.process.get(), ERROR_PROCESS_ABORTED);
    WaitForSingleObject(started_.process.get(), INFINITE);
}

// Ends what the child's library left in the job, after the grace that a program's own followers
// (a runner's twin) have to go by themselves. Returns how many were still running.
int64_t Watcher::endLeftProcesses() {
    const HANDLE job = started_.job.get();
    const auto deadline = Clock::now() + spec_.leftProcessesGrace;
    int64_t left = activeProcesses(job);
    while (left > 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        left = activeProcesses(job);
    }
    if (left > 0) {
        TerminateJobObject(job, ERROR_PROCESS_ABORTED);
        for (int waited = 0; waited < 500 && activeProcesses(job) > 0; ++waited) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    return left;
}

ChildEnd Watcher::watch(std::vector<std::unique_ptr<PipeReader>>& readers) {
    StallWatch stall(spec_.progress, spec_.timeoutSeconds);
    for (;;) {
        take(inbox_.take(Clock::now() + kWatchInterval));
        if (const auto end = lookAtChild()) {
            end_ = *end;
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
    end_.processesEnded = endLeftProcesses();
    // Every writer is gone with the job's processes: the readers of the child's streams come to
    // the ends of their pipes, and the reader of the library's output stops waiting for another.
    inbox_.close();
    for (auto& reader : readers) reader->stop();
    readers.clear();
    take(inbox_.take(Clock::now()));
    for (size_t index = 0; index < assemblers_.size(); ++index) {
        const ChildChannel& channel = spec_.channels[index];
        assemblers_[index].finish([&](const BoundedLine& line) {
            if (line.kept.empty()) return;
            std::string whole(line.kept);
            whole += '\n';
            if (channel.sink(whole) && channel.marksTheEnd) sawLast_ = true;
        });
    }
    outputAssembler_.finish([&](const BoundedLine& line) { emitTo(streamsSink(), line); });
    if (spec_.libraryOutputFd >= 0) {
        libraryAssembler_.finish(
            [&](const BoundedLine& line) { emitTo(spec_.libraryOutput, line); });
    }
    if (end_.kind == ChildEndKind::Exited && end_.exitStatus == 0 && sawLast_) {
        end_.kind = ChildEndKind::Finished;
    } else if (end_.kind == ChildEndKind::Exited && !sawLast_ &&
               end_.exitStatus == kChannelLostStatus) {
        end_.kind = ChildEndKind::ChannelLost;
    }
    return end_;
}

ChildEnd notStarted(int errorNumber) {
    ChildEnd end;
    end.kind = ChildEndKind::NotStarted;
    end.errorNumber = errorNumber;
    return end;
}

}  // namespace

ChildEnd runChild(const ChildSpec& spec) {
    if (spec.program.empty()) return notStarted(ENOSYS);
    // Which standard stream each channel is; the other, if any, is the output's.
    HANDLE streams[2] = {nullptr, nullptr};
    std::vector<ChildPipe> channelPipes(spec.channels.size());
    for (size_t index = 0; index < spec.channels.size(); ++index) {
        const int fd = spec.channels[index].childFd;
        if ((fd != 1 && fd != 2) || streams[fd - 1] != nullptr) return notStarted(EINVAL);
        if (!channelPipes[index].open()) return notStarted(errorNumberOf(GetLastError()));
        streams[fd - 1] = channelPipes[index].childEnd.get();
    }
    ChildPipe output;
    if ((streams[0] == nullptr || streams[1] == nullptr) && !output.open()) {
        return notStarted(errorNumberOf(GetLastError()));
    }
    for (HANDLE& stream : streams) {
        if (stream == nullptr) stream = output.childEnd.get();
    }
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle nothing(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!nothing) return notStarted(errorNumberOf(GetLastError()));

    std::fflush(stdout);
    std::fflush(stderr);
    StartedChild started;
    const DWORD startError = startInJob(spec, nothing.get(), streams[0], streams[1], started);
    // Only the child holds its ends now, so that each pipe ends when its writers are gone.
    for (ChildPipe& pipe : channelPipes) pipe.childEnd.reset();
    output.childEnd.reset();
    if (startError != 0) return notStarted(errorNumberOf(startError));

    Watcher watcher(spec, std::move(started));
    std::vector<std::unique_ptr<PipeReader>> readers;
    for (size_t index = 0; index < channelPipes.size(); ++index) {
        readers.push_back(std::make_unique<PipeReader>(channelPipes[index].parentEnd.get(), index,
                                                       watcher.inbox(), false));
    }
    if (output.parentEnd) {
        readers.push_back(std::make_unique<PipeReader>(
            output.parentEnd.get(), watcher.outputSource(), watcher.inbox(), false));
    }
    if (spec.libraryOutputFd >= 0) {
        const auto pipe = reinterpret_cast<HANDLE>(_get_osfhandle(spec.libraryOutputFd));
        readers.push_back(std::make_unique<PipeReader>(pipe, watcher.libraryOutputSource(),
                                                       watcher.inbox(), true));
    }
    return watcher.watch(readers);
}

int startError(const std::string& program) {
    const std::wstring name = wideOf(program);
    std::wstring commandLine = wideOf(quotedWindowsArgument(program));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // Suspended, and ended before it runs a line of its own: that it could be made is all this
    // asks.
    if (!CreateProcessW(name.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                        CREATE_SUSPENDED | DETACHED_PROCESS, nullptr, nullptr, &startup,
                        &process)) {
        return errorNumberOf(GetLastError());
    }
    TerminateProcess(process.hProcess, ERROR_PROCESS_ABORTED);
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 0;
}

std::optional<NamedPipe> NamedPipe::create(int& error) {
    const std::wstring name = uniquePipeName(L"output");
    Handle server = pipeServer(name);
    if (!server) {
        error = errorNumberOf(GetLastError());
        return std::nullopt;
    }
    const int readFd = _open_osfhandle(reinterpret_cast<intptr_t>(server.get()), _O_RDONLY);
    if (readFd < 0) {
        error = EMFILE;
        return std::nullopt;
    }
    // The descriptor owns the handle now.
    server.release();
    return NamedPipe({}, utf8Of(name), readFd, -1);
}

NamedPipe::NamedPipe(std::string folder, std::string path, int readFd, int writeFd)
    : folder_(std::move(folder)), path_(std::move(path)), readFd_(readFd), writeFd_(writeFd) {}

NamedPipe::NamedPipe(NamedPipe&& other) noexcept
    : folder_(std::move(other.folder_)),
      path_(std::move(other.path_)),
      readFd_(std::exchange(other.readFd_, -1)),
      writeFd_(std::exchange(other.writeFd_, -1)) {}

// The pipe goes with its last handle: there is no file to remove.
NamedPipe::~NamedPipe() {
    if (readFd_ >= 0) _close(readFd_);
}

std::string signalName(int signal) {
    switch (signal) {
        case SIGINT:
            return "SIGINT";
        case SIGILL:
            return "SIGILL";
        case SIGFPE:
            return "SIGFPE";
        case SIGSEGV:
            return "SIGSEGV";
        case SIGTERM:
            return "SIGTERM";
        case SIGABRT:
            return "SIGABRT";
        default:
            return std::to_string(signal);
    }
}

}  // namespace check
