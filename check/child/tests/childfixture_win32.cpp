// SPDX-License-Identifier: MIT
// harnox-child-fixture.exe: a child that does one thing the Windows child layer must cope with,
// named by its first argument, for childprocess_win32_test.exe.
//   exit N              writes a line to standard error and exits with N
//   records             writes two lines on standard output, the last "done", and exits 0
//   echo ARGS...        writes each argument back on a line of its own
//   stdin               says whether its standard input is at its end at once ("eof")
//   env NAME            writes the variable's value, or "unset"
//   crash MAPPING       notes LetData at 123456 in the shared trace, and writes through null
//   divide MAPPING      notes GetData at 77, and divides by zero
//   hang                says "started" and never ends
//   progress MAPPING    moves its trace on for three seconds, then never ends
//   flood               writes 20 MB of lines to standard error, then "done" on standard output
//   orphan              starts a copy of itself that never ends, says its process ID, and exits
//   output PIPE         writes a line to the named pipe and another to standard error
//   close               closes its standard output and never ends
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

#include "bench/calltrace.h"

namespace {

// What a runner does: a fault ends the process with the exception's code, no debugger called.
LONG WINAPI endWithCode(EXCEPTION_POINTERS* exception) {
    TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

bench::TracePage* tracePage(const wchar_t* name) {
    const HANDLE mapping = OpenFileMappingW(FILE_MAP_WRITE, FALSE, name);
    if (mapping == nullptr) std::exit(90);
    void* view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, bench::kTracePageSize);
    if (view == nullptr) std::exit(91);
    return static_cast<bench::TracePage*>(view);
}

void writeTo(HANDLE handle, const std::string& text) {
    DWORD written = 0;
    WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::string utf8(const wchar_t* wide) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), size, nullptr, nullptr);
    text.resize(static_cast<size_t>(size > 0 ? size - 1 : 0));
    return text;
}

[[noreturn]] void hangForever() {
    for (;;) Sleep(INFINITE);
}

void startOrphan() {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring commandLine = L"fixture hang";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(self, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        std::exit(92);
    }
    writeTo(GetStdHandle(STD_OUTPUT_HANDLE), std::to_string(process.dwProcessId) + "\n");
}

}  // namespace

int wmain(int argc, wchar_t* argv[]) {
    SetUnhandledExceptionFilter(&endWithCode);
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    const std::wstring what = argc > 1 ? argv[1] : L"";
    const wchar_t* argument = argc > 2 ? argv[2] : L"";
    if (what == L"exit") {
        writeTo(err, "exiting\n");
        return static_cast<int>(std::wcstol(argument, nullptr, 10));
    }
    if (what == L"records") {
        writeTo(out, "first\ndone\n");
        return 0;
    }
    if (what == L"echo") {
        for (int at = 2; at < argc; ++at) {
            std::string line = "[";
            line.append(utf8(argv[at])).append("]\n");
            writeTo(out, line);
        }
        return 0;
    }
    if (what == L"stdin") {
        char byte = 0;
        DWORD count = 0;
        const bool read = ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &count, nullptr);
        writeTo(out, read && count == 0 ? "eof\n" : "input\n");
        return 0;
    }
    if (what == L"env") {
        const char* value = std::getenv(utf8(argument).c_str());
        writeTo(out, std::string(value != nullptr ? value : "unset") + "\n");
        return 0;
    }
    if (what == L"crash") {
        tracePage(argument)->trace.enter(bench::Entry::LetData, 123456);
        *static_cast<volatile int*>(nullptr) = 1;
    }
    if (what == L"divide") {
        tracePage(argument)->trace.enter(bench::Entry::GetData, 77);
        // Both unknown to the compiler, which would otherwise answer 1 / x without dividing.
        volatile int dividend = 100;
        volatile int zero = 0;
        return dividend / zero;
    }
    if (what == L"hang") {
        writeTo(out, "started\n");
        hangForever();
    }
    if (what == L"progress") {
        bench::TracePage* page = tracePage(argument);
        for (int32_t step = 1; step <= 30; ++step) {
            page->trace.enter(bench::Entry::LetData, step);
            Sleep(100);
        }
        hangForever();
    }
    if (what == L"flood") {
        const std::string line(99, 'x');
        std::string block;
        for (int lines = 0; lines < 1000; ++lines) block += line + "\n";
        for (int blocks = 0; blocks < 200; ++blocks) writeTo(err, block);
        writeTo(out, "done\n");
        return 0;
    }
    if (what == L"orphan") {
        startOrphan();
        return 0;
    }
    if (what == L"output") {
        const HANDLE pipe =
            CreateFileW(argument, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (pipe == INVALID_HANDLE_VALUE) return 93;
        writeTo(pipe, "from the library\n");
        CloseHandle(pipe);
        writeTo(err, "from the program\n");
        return 0;
    }
    if (what == L"close") {
        // Every handle this process holds to the pipe goes: the C runtime's descriptor and the
        // system's may each hold one of their own (wine's do), and a library that closes its
        // channel closes them all. Standard error is kept, a pipe of its own.
        _close(1);
        for (uintptr_t value = 4; value < 4096; value += 4) {
            const auto handle = reinterpret_cast<HANDLE>(value);
            if (handle != err && GetFileType(handle) == FILE_TYPE_PIPE) CloseHandle(handle);
        }
        hangForever();
    }
    return 64;
}
