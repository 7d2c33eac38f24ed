// SPDX-License-Identifier: MIT
#include "check/blocktests/windowslibrary.h"

#include <cstdio>
#include <utility>

#include "bench/calltrace.h"
#include "blocklib/bindingerror.h"
#include "blocklib/stackprobe.h"
#include "check/blocktests/runnerlibrary.h"

namespace check {

namespace {

using blocklib::BindingError;
#ifndef _WIN64
using blocklib::kCdeclLeaves;
using blocklib::kStdcallLeaves;
using blocklib::stackLeftBy;
#endif
using records::Entries;

#ifndef _WIN64
// The convention that this runner's loop calls in, and the other one. A library in the other is
// called through these wrappers, each of which the loop calls as it calls any entry, and which
// passes its arguments on in the library's convention.
#ifdef HARNOX_STDCALL_TWIN
constexpr Entries::Convention kLoopConvention = Entries::Convention::Stdcall;
#define HARNOX_OTHER_CALL __cdecl
#else
constexpr Entries::Convention kLoopConvention = Entries::Convention::Cdecl;
#define HARNOX_OTHER_CALL __stdcall
#endif
using OtherCharAlocc = int32_t(HARNOX_OTHER_CALL*)(int32_t);
using OtherLetData = int32_t(HARNOX_OTHER_CALL*)(int32_t, int32_t);
using OtherGetData = uint8_t(HARNOX_OTHER_CALL*)(int32_t);
using OtherFree = int32_t(HARNOX_OTHER_CALL*)();
OtherCharAlocc otherCharAlocc;
OtherLetData otherLetData;
OtherGetData otherGetData;
OtherFree otherFree;
int32_t HARNOX_ENTRY_CALL callCharAlocc(int32_t size) {
    return otherCharAlocc(size);
}
int32_t HARNOX_ENTRY_CALL callLetData(int32_t index, int32_t value) {
    return otherLetData(index, value);
}
uint8_t HARNOX_ENTRY_CALL callGetData(int32_t index) {
    return otherGetData(index);
}
int32_t HARNOX_ENTRY_CALL callFree() {
    return otherFree();
}
#endif

// The system's text for the error, with the file put where the text names it (%1).
std::string systemMessage(DWORD code, const std::string& file) {
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length > 0 ? std::string(text, length) : std::string();
    LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
        message.pop_back();
    if (const size_t insert = message.find("%1"); insert != std::string::npos)
        message.replace(insert, 2, file);
    return "error " + std::to_string(code) + (message.empty() ? "" : ": " + message);
}

}  // namespace

std::wstring windowsPathOf(const std::string& utf8Path) {
    if (utf8Path.empty() || utf8Path.front() != '/') return wideFromUtf8(utf8Path);
    // Wine's own translation, which knows the prefix's drives; Z: is the whole file system in
    // every prefix wine makes, should it be missing.
    using DosName = WCHAR* (*)(const char*);
    const auto dosName = reinterpret_cast<DosName>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
    if (dosName != nullptr) {
        if (WCHAR* name = dosName(utf8Path.c_str())) {
            std::wstring path(name);
            HeapFree(GetProcessHeap(), 0, name);
            return path;
        }
    }
    std::wstring path = L"Z:" + wideFromUtf8(utf8Path);
    for (wchar_t& character : path) {
        if (character == L'/') character = L'\\';
    }
    return path;
}

WindowsLibrary::WindowsLibrary(std::string file) : file_(std::move(file)) {}

WindowsLibrary::~WindowsLibrary() {
    if (module_ != nullptr) FreeLibrary(module_);
}

void* WindowsLibrary::findEntry(const char* name, int argumentBytes, std::string& foundAs) {
    const std::vector<std::string> candidates = blocklib::entryNamesToTry(name, argumentBytes);
    for (const std::string& candidate : candidates) {
        if (FARPROC entry = GetProcAddress(module_, candidate.c_str())) {
            foundAs = candidate;
            return reinterpret_cast<void*>(entry);
        }
    }
    std::string looked;
    for (const std::string& candidate : candidates)
        looked += (looked.empty() ? "" : ", ") + candidate;
    throw BindingError(BindingError::Missing::Entry, file_, name,
                       "not exported (looked for " + looked + ")");
}

void WindowsLibrary::ensureLoaded() {
    if (module_ != nullptr) return;
    bench::CallTrace& trace = bench::processTrace();
    trace.enter(bench::Entry::None, 0);
    const std::wstring path = windowsPathOf(file_);
    // No dialog box for a missing dependency: the error comes back to be reported.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    module_ = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module_ == nullptr) {
        throw BindingError(BindingError::Missing::File, file_, {},
                           systemMessage(GetLastError(), file_));
    }
    loadedFile_ = file_;
    Entries entries;
    void* charAlocc = findEntry("CharAlocc", 4, entries.charAlocc);
    void* letData = findEntry("LetData", 8, entries.letData);
    void* getData = findEntry("GetData", 4, entries.getData);
    void* free = findEntry("Free", 0, entries.free);
    charAlocc_ = reinterpret_cast<CharAloccFn>(charAlocc);
    letData_ = reinterpret_cast<LetDataFn>(letData);
    getData_ = reinterpret_cast<GetDataFn>(getData);
    free_ = reinterpret_cast<FreeFn>(free);
#ifdef _WIN64
    entries.convention = Entries::Convention::Platform;
#else
    trace.enter(bench::Entry::GetData, 0);
    uint32_t read = 0;
    const int32_t left = stackLeftBy(getData, 0, &read);
    if (left == kStdcallLeaves) {
        entries.convention = Entries::Convention::Stdcall;
    } else if (left == kCdeclLeaves) {
        entries.convention = Entries::Convention::Cdecl;
    } else {
        throw UnknownConvention("GetData", "GetData(0) left " + std::to_string(left) +
                                               " bytes on the stack, where cdecl leaves 4 and "
                                               "__stdcall 0");
    }
    if (entries.convention != kLoopConvention) {
        // The twin that calls in this convention makes the run, when there is one.
        if (handOver_ != nullptr) handOver_();
        otherCharAlocc = reinterpret_cast<OtherCharAlocc>(charAlocc);
        otherLetData = reinterpret_cast<OtherLetData>(letData);
        otherGetData = reinterpret_cast<OtherGetData>(getData);
        otherFree = reinterpret_cast<OtherFree>(free);
        charAlocc_ = &callCharAlocc;
        letData_ = &callLetData;
        getData_ = &callGetData;
        free_ = &callFree;
    }
#endif
    entries_ = entries;
}

}  // namespace check
