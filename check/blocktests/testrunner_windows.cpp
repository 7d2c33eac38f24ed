// SPDX-License-Identifier: MIT
// harnox-test-runner.exe: the block tests of harnox-test-runner, built for Windows and run under
// wine against a DLL. What differs from the Linux runner is only what Windows does otherwise:
// the records go to standard output, since wine hands a program no descriptor but the three
// standard ones; the library's own output goes to a file or to standard error; the trace page is
// a file mapped by name; and a fault in the library is caught by an exception filter that
// reports it as a record, rather than left to wine's debugger. And the free test measures the
// process's memory with Windows' own calls.
#include <fcntl.h>
#include <io.h>
#include <malloc.h>
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "bench/calltrace.h"
#include "check/blocktests/testrecords.h"
#include "check/blocktests/testrunner.h"
#include "check/blocktests/windowslibrary.h"
#include "check/child/channelkey.h"
#include "texts/fill.h"
#include "texts/texts.h"

namespace {

// Where the records go, for the exception filter, which writes with the system's own call:
// the C library may be in any state when the library faults.
HANDLE recordHandle = INVALID_HANDLE_VALUE;
// The channel's key, read once at the start, so that the filter reads the environment no more.
std::string recordKey;

LONG WINAPI reportFault(EXCEPTION_POINTERS* exception) {
    const bench::CallTrace::Call call = bench::processTrace().last();
    const std::string line = check::records::encode(
        check::records::Crashed{static_cast<uint32_t>(exception->ExceptionRecord->ExceptionCode),
                                bench::entryName(call.entry), call.argument},
        recordKey);
    DWORD written = 0;
    WriteFile(recordHandle, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

// Standard error as the runner found it, before the library's output was sent there or elsewhere:
// a copy of its own, which the twin inherits, since putting the output at descriptor 2 closes
// the handle the runner was started with.
HANDLE originalError = INVALID_HANDLE_VALUE;

#ifndef _WIN64
// Names, in the twin's environment, the handle of the runner that started it.
constexpr wchar_t kRunnerHandleVariable[] = L"HARNOX_RUNNER_PROCESS";
#endif

#if !defined(_WIN64) && !defined(HARNOX_STDCALL_TWIN)
constexpr wchar_t kStdcallTwin[] = L"harnox-test-runner-stdcall.exe";

// Passes on what the twin writes to the records, as it comes, until the twin is gone: the watcher
// takes records from the process it started alone, not from another one in its name.
void relayRecords(HANDLE fromTwin) {
    char buffer[4096];
    DWORD count = 0;
    while (ReadFile(fromTwin, buffer, sizeof buffer, &count, nullptr) && count > 0) {
        for (DWORD written = 0, at = 0; at < count; at += written) {
            if (!WriteFile(recordHandle, buffer + at, count - at, &written, nullptr)) return;
        }
    }
}

// Hands the run of a __stdcall library over to the twin beside this runner, built to call such a
// library's entries directly: with the same arguments and standard error, its records relayed
// through this runner, and a handle of this process, so that the twin ends when this one is
// stopped, as the watcher stops it at a timeout. Ends this process with the twin's exit code.
// Returns only when there is no twin to start.
void handOverToStdcallTwin() {
    wchar_t self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    if (length == 0 || length == MAX_PATH) return;
    std::wstring twin(self, length);
    twin.erase(twin.find_last_of(L"\\/") + 1).append(kStdcallTwin);
    if (GetFileAttributesW(twin.c_str()) == INVALID_FILE_ATTRIBUTES) return;
    HANDLE runner = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &runner,
                         SYNCHRONIZE, TRUE, 0))
        return;
    SetEnvironmentVariableW(kRunnerHandleVariable,
                            std::to_wstring(reinterpret_cast<uintptr_t>(runner)).c_str());
    HANDLE fromTwin = nullptr;
    HANDLE twinRecords = nullptr;
    if (!CreatePipe(&fromTwin, &twinRecords, nullptr, 0)) return;
    SetHandleInformation(twinRecords, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = twinRecords;
    startup.hStdError = originalError;
    // What the library wrote while this runner loaded it goes out before the twin writes, since
    // this process ends without flushing anything.
    std::fflush(nullptr);
    std::wstring commandLine = GetCommandLineW();
    PROCESS_INFORMATION process = {};
    const bool started = CreateProcessW(twin.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &startup, &process);
    // Only the twin writes to the pipe now, so that its end is the twin's end.
    CloseHandle(twinRecords);
    if (!started) {
        CloseHandle(fromTwin);
        return;
    }
    relayRecords(fromTwin);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    // At once: the library, still loaded here, has nothing more to do.
    TerminateProcess(GetCurrentProcess(), code);
}
#endif

#ifdef HARNOX_STDCALL_TWIN
DWORD WINAPI endWithRunner(void* runner) {
    WaitForSingleObject(static_cast<HANDLE>(runner), INFINITE);
    TerminateProcess(GetCurrentProcess(), ERROR_PROCESS_ABORTED);
    return 0;
}

// The twin ends as soon as the runner that started it ends, whatever the library is doing.
void followRunner() {
    wchar_t value[32];
    const DWORD length = GetEnvironmentVariableW(kRunnerHandleVariable, value, std::size(value));
    if (length == 0 || length >= std::size(value)) return;
    const auto runner =
        reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::wcstoull(value, nullptr, 10)));
    if (HANDLE thread = CreateThread(nullptr, 0, &endWithRunner, runner, 0, nullptr))
        CloseHandle(thread);
}
#endif

// The mapping a watcher on Windows made in the paging file, by the name it gave (one in the
// session's namespace, "Local\\..."), where no file need be made nor left behind.
constexpr std::string_view kMappingNamespace = "Local\\";

HANDLE openTraceMapping(const std::string& pathOrName) {
    if (pathOrName.starts_with(kMappingNamespace)) {
        return OpenFileMappingW(FILE_MAP_WRITE, FALSE, check::wideFromUtf8(pathOrName).c_str());
    }
    const HANDLE file = CreateFileW(
        check::windowsPathOf(pathOrName).c_str(), GENERIC_READ | GENERIC_WRITE,
        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    const HANDLE mapping =
        CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, bench::kTracePageSize, nullptr);
    CloseHandle(file);
    return mapping;
}

// Maps the page that the watcher made, from a file (under wine) or a mapping's name (on
// Windows), and puts the process's trace and tally on it.
bool attachTraceFile(const std::string& pathOrName) {
    const HANDLE mapping = openTraceMapping(pathOrName);
    if (mapping == nullptr) return false;
    void* view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, bench::kTracePageSize);
    CloseHandle(mapping);
    if (view == nullptr) return false;
    bench::processTracePageAt = static_cast<bench::TracePage*>(view);
    return true;
}

// Writes bytes whole to the records' handle.
void writeRecordBytes(std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD written = 0;
        if (!WriteFile(recordHandle, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                       nullptr) ||
            written == 0) {
            return;
        }
        bytes.remove_prefix(written);
    }
}

// Keeps standard output for the records alone, on a handle of the runner's own rather than a
// descriptor of the C library's, which a DLL built on the same C library shares and may write to
// by number as carelessly as it likes: the library's output, on either stream, goes to the file
// named, or to standard error.
void separateRecords(const std::optional<std::string>& libraryOutput) {
    DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_OUTPUT_HANDLE), GetCurrentProcess(),
                    &recordHandle, 0, FALSE, DUPLICATE_SAME_ACCESS);
    HANDLE output = GetStdHandle(STD_ERROR_HANDLE);
    if (libraryOutput) {
        const HANDLE file = CreateFileW(check::windowsPathOf(*libraryOutput).c_str(), GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            SetFilePointer(file, 0, nullptr, FILE_END);
            output = file;
        }
    }
    const int outputFd = _open_osfhandle(reinterpret_cast<intptr_t>(output), _O_WRONLY | _O_BINARY);
    std::fflush(stdout);
    _dup2(outputFd, 1);
    if (output != GetStdHandle(STD_ERROR_HANDLE)) _dup2(outputFd, 2);
    SetStdHandle(STD_OUTPUT_HANDLE, output);
    SetStdHandle(STD_ERROR_HANDLE, output);
}

}  // namespace

namespace check {

// The process's committed private memory, summed over its regions. Windows counts it as
// GetProcessMemoryInfo's PrivateUsage, but wine fills that figure from the pages resident in
// Linux, which a block that nobody touched does not add to: the regions count what is committed,
// touched or not, under both.
std::optional<int64_t> processMemoryBytes() {
    // What the C runtime's heap has on hand of what was freed is given back first.
    _heapmin();
    int64_t committed = 0;
    MEMORY_BASIC_INFORMATION region = {};
    for (auto* at = static_cast<const char*>(nullptr);
         VirtualQuery(at, &region, sizeof region) == sizeof region;
         at = static_cast<const char*>(region.BaseAddress) + region.RegionSize) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) {
            committed += static_cast<int64_t>(region.RegionSize);
        }
        if (region.RegionSize == 0) break;
    }
    return committed;
}

}  // namespace check

int wmain(int argc, wchar_t* argv[]) {
    std::vector<std::string> arguments;
    for (int at = 1; at < argc; ++at) arguments.push_back(check::utf8FromWide(argv[at]));
    std::string error;
    const auto options = check::parseRunnerArguments(arguments, error);
    if (!options) {
        std::fprintf(stderr, "harnox-test-runner: %s\n%.*s\n", error.c_str(),
                     static_cast<int>(texts::kRunnerUsageWindows.size()),
                     texts::kRunnerUsageWindows.data());
        return check::kRunnerUsageError;
    }
    if (options->traceFile && !attachTraceFile(*options->traceFile)) {
        const std::string message =
            texts::filled(texts::kRunnerCannotShareFile, {*options->traceFile});
        std::fprintf(stderr, "harnox-test-runner: %s\n", message.c_str());
        return check::kRunnerUsageError;
    }
#ifdef HARNOX_STDCALL_TWIN
    followRunner();
#endif
    DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_ERROR_HANDLE), GetCurrentProcess(),
                    &originalError, 0, TRUE, DUPLICATE_SAME_ACCESS);
    separateRecords(options->libraryOutput);
    recordKey = check::channelKeyOfProcess();
    SetUnhandledExceptionFilter(&reportFault);
#if !defined(_WIN64) && !defined(HARNOX_STDCALL_TWIN)
    check::WindowsLibrary::setHandOver(&handOverToStdcallTwin);
#endif
    return check::runBlockTests(*options, &writeRecordBytes);
}
