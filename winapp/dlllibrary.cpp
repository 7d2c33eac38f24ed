// SPDX-License-Identifier: MIT
#include "winapp/dlllibrary.h"

#include <string>
#include <utility>
#include <vector>

#include "blocklib/bindingerror.h"
#include "blocklib/stackprobe.h"
#include "texts/fill.h"
#include "texts/texts.h"

namespace winapp {

namespace {

using blocklib::BindingError;

// The system's own text for an error, in the user's language where Windows has it.
std::string systemMessage(DWORD code) {
    // FormatMessageW allocates the buffer itself and writes its address into text, hence the cast
    // of &text. When there is no system text, length is 0, the message stays empty and only the
    // code is filled in.
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = length > 0 ? std::wstring(text, length) : std::wstring();
    LocalFree(text);
    // System texts end in a line break, which is stripped so that the message sits inside the
    // filled text.
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r'))
        message.pop_back();
    return texts::filled(texts::kSystemError, {std::to_string(code), utf8FromWide(message)});
}

std::wstring programFolder() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    // A length of MAX_PATH means the path was cut short, so it counts as unknown, like a failure.
    // For C:\app\harnox.exe the folder is C:\app.
    if (length == 0 || length == MAX_PATH) return {};
    std::wstring folder(path, length);
    return folder.substr(0, folder.find_last_of(L"\\/"));
}

std::string moduleFile(HMODULE module) {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    // The same rule holds here: a failed or cut-short path gives an empty name.
    return length == 0 || length == MAX_PATH ? std::string() : utf8FromWide({path, length});
}

#ifndef _WIN64
// A __stdcall DLL's entries, called from the run's loop, which calls in cdecl, through these.
using StdcallCharAlocc = int32_t(__stdcall*)(int32_t);
using StdcallLetData = int32_t(__stdcall*)(int32_t, int32_t);
using StdcallGetData = uint8_t(__stdcall*)(int32_t);
using StdcallFree = int32_t(__stdcall*)();
// One DLL a program: the window's.
StdcallCharAlocc stdcallCharAlocc;
StdcallLetData stdcallLetData;
StdcallGetData stdcallGetData;
StdcallFree stdcallFree;
// These wrappers have the cdecl type that charAlocc_ and the other members hold. Each forwards to
// the __stdcall pointer kept above, so callers never see the convention.
int32_t callCharAlocc(int32_t size) {
    return stdcallCharAlocc(size);
}
int32_t callLetData(int32_t index, int32_t value) {
    return stdcallLetData(index, value);
}
uint8_t callGetData(int32_t index) {
    return stdcallGetData(index);
}
int32_t callFree() {
    return stdcallFree();
}
#endif

}  // namespace

DllLibrary::DllLibrary(std::wstring fileName)
    : fileName_(std::move(fileName)), shownFile_(utf8FromWide(fileName_)) {}

void DllLibrary::load() {
    // No dialog box of the system's for a DLL that cannot be had: the window says it in its own.
    const UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    module_ = LoadLibraryW(fileName_.c_str());
    // The error is read before SetErrorMode runs again, so that call cannot replace it.
    const DWORD error = GetLastError();
    SetErrorMode(oldMode);
    if (module_ == nullptr) {
        std::string reason = systemMessage(error);
        if (error == ERROR_MOD_NOT_FOUND) {
            const std::string searched =
                texts::filled(texts::kSearchedFolder, {utf8FromWide(programFolder())});
            reason = texts::filled(texts::kNotInFoldersNorSearchPath, {searched, reason});
        }
        throw BindingError(BindingError::Missing::File, shownFile_, {}, reason);
    }
    // The name becomes the path Windows actually loaded. A bare KIBRANDO.dll becomes its full
    // path, and messages and loadedFile() show that path.
    shownFile_ = moduleFile(module_);
    loadedFile_ = std::filesystem::path(wideFromUtf8(shownFile_));
}

void* DllLibrary::lookUp(const char* name, int argumentBytes) {
    // A failed load throws before the count goes up and leaves module_ null, so the next lookup
    // tries the load afresh.
    if (module_ == nullptr) load();
    ++lookupCount_;
    const std::vector<std::string> candidates = blocklib::entryNamesToTry(name, argumentBytes);
    for (const std::string& candidate : candidates) {
        // The first candidate the DLL exports wins.
        if (FARPROC entry = GetProcAddress(module_, candidate.c_str()))
            return reinterpret_cast<void*>(entry);
    }
    // GetLastError here comes from the last GetProcAddress that failed.
    std::string reason = systemMessage(GetLastError());
    // The names tried are listed only when there was more than one. They are joined with the list
    // separator.
    if (candidates.size() > 1) {
        std::string names;
        for (const std::string& candidate : candidates)
            names.append(names.empty() ? "" : texts::kListSeparator).append(candidate);
        reason += texts::filled(texts::kEntryNamesLookedFor, {names});
    }
    throw BindingError(BindingError::Missing::Entry, shownFile_, name, reason);
}

int32_t DllLibrary::CharAlocc(int32_t size) {
    if (charAlocc_ != nullptr) [[likely]]
        return charAlocc_(size);
    void* entry = lookUp("CharAlocc", 4);
#ifdef _WIN64
    charAlocc_ = reinterpret_cast<blocklib::CharAloccFn>(entry);
    return charAlocc_(size);
#else
    // The call itself tells the convention, so that the DLL gets no call the run does not make.
    uint32_t result = 0;
    // The probe is the run's own first CharAlocc call, and its result is that call's value. A
    // stack figure matching neither convention throws and leaves charAlocc_ null, so the next call
    // probes again.
    const int32_t left = blocklib::stackLeftBy(entry, size, &result);
    if (left != blocklib::kCdeclLeaves && left != blocklib::kStdcallLeaves) {
        throw BindingError(BindingError::Missing::Convention, shownFile_, "CharAlocc",
                           texts::filled(texts::kStackLeft, {std::to_string(left)}));
    }
    // convention_ is set only here. If letDataEntry, getDataEntry or Free is looked up while it is
    // still Unknown, the entry is taken as cdecl.
    convention_ = left == blocklib::kStdcallLeaves ? Convention::Stdcall : Convention::Cdecl;
    if (convention_ == Convention::Stdcall) {
        stdcallCharAlocc = reinterpret_cast<StdcallCharAlocc>(entry);
        charAlocc_ = &callCharAlocc;
    } else {
        charAlocc_ = reinterpret_cast<blocklib::CharAloccFn>(entry);
    }
    // The value comes from the probing call, so the DLL is not called a second time.
    return static_cast<int32_t>(result);
#endif
}

DllLibrary::LetDataFn DllLibrary::letDataEntry() {
    if (letData_ != nullptr) [[likely]]
        return letData_;
    void* entry = lookUp("LetData", 8);
#ifndef _WIN64
    // A __stdcall entry is held through its wrapper, and the wrapper is what gets cached.
    if (convention_ == Convention::Stdcall) {
        stdcallLetData = reinterpret_cast<StdcallLetData>(entry);
        return letData_ = &callLetData;
    }
#endif
    return letData_ = reinterpret_cast<LetDataFn>(entry);
}

DllLibrary::GetDataFn DllLibrary::getDataEntry() {
    if (getData_ != nullptr) [[likely]]
        return getData_;
    void* entry = lookUp("GetData", 4);
#ifndef _WIN64
    if (convention_ == Convention::Stdcall) {
        stdcallGetData = reinterpret_cast<StdcallGetData>(entry);
        return getData_ = &callGetData;
    }
#endif
    return getData_ = reinterpret_cast<GetDataFn>(entry);
}

int32_t DllLibrary::Free() {
    if (free_ == nullptr) {
        // Free takes no arguments, so 0 argument bytes is passed for its decorated names.
        void* entry = lookUp("Free", 0);
#ifndef _WIN64
        if (convention_ == Convention::Stdcall) {
            stdcallFree = reinterpret_cast<StdcallFree>(entry);
            free_ = &callFree;
        }
#endif
        // This is reached when no stdcall wrapper was set: on 64-bit builds, and for cdecl or
        // unknown conventions.
        if (free_ == nullptr) free_ = reinterpret_cast<blocklib::FreeFn>(entry);
    }
    return free_();
}

}  // namespace winapp
