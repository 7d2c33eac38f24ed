// SPDX-License-Identifier: MIT
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "blocklib/blocklibrary.h"
#include "blocklib/windowsnames.h"
#include "check/blocktests/testrecords.h"

namespace check {

// The block library as a Windows DLL, for harnox-test-runner built for Windows and run under
// wine. Every entry is found when the library is loaded: in a 32-bit library under its plain
// name, then as __stdcall decorates it (LetData@8), then as some toolchains decorate that again
// (_LetData@8); in a 64-bit one, where there is one convention and no decoration, under its plain
// name. In a 32-bit library the convention is then found once, by one harmless call, GetData(0)
// with no block held, that tells by what it leaves on the stack whether the callee removed its
// argument (__stdcall) or left it to the caller (cdecl).
class WindowsLibrary : public blocklib::BlockLibrary {
public:
    // file: UTF-8, a Windows path or a Linux one, which is turned into wine's name for it.
    explicit WindowsLibrary(std::string file);
    ~WindowsLibrary() override;
    WindowsLibrary(const WindowsLibrary&) = delete;
    WindowsLibrary& operator=(const WindowsLibrary&) = delete;

    // Loads the library, finds its entries and their convention. Throws blocklib::BindingError
    // when the file or an entry cannot be had, UnknownConvention when the convention cannot be
    // told.
    void ensureLoaded();
    // Called, in a 32-bit runner, when the library's convention is not the one its loop calls
    // in: it may hand the run over to the runner's twin that calls in the library's, and not
    // return. Where it returns, the entries are called through wrappers.
    static void setHandOver(void (*handOver)()) { handOver_ = handOver; }
    // The convention and the names the entries were found under, once loaded.
    std::optional<records::Entries> entriesFound() const { return entries_; }

    int32_t CharAlocc(int32_t size) override { return charAlocc_(size); }
    int32_t LetData(int32_t index, int32_t value) override { return letData_(index, value); }
    uint8_t GetData(int32_t index) override { return getData_(index); }
    int32_t Free() override { return free_(); }
    LetDataFn letDataEntry() override { return letData_; }
    GetDataFn getDataEntry() override { return getData_; }
    const std::filesystem::path& loadedFile() const override { return loadedFile_; }

private:
    using CharAloccFn = int32_t(HARNOX_ENTRY_CALL*)(int32_t);
    using FreeFn = int32_t(HARNOX_ENTRY_CALL*)();
    static inline void (*handOver_)() = nullptr;

    void* findEntry(const char* name, int argumentBytes, std::string& foundAs);
    void useConventionOf(void* getData);

    std::string file_;
    std::filesystem::path loadedFile_;
    HMODULE module_ = nullptr;
    std::optional<records::Entries> entries_;
    CharAloccFn charAlocc_ = nullptr;
    LetDataFn letData_ = nullptr;
    GetDataFn getData_ = nullptr;
    FreeFn free_ = nullptr;
};

// The name wine gives a Linux path (Z:\home\...), or the path itself when it is a Windows one.
std::wstring windowsPathOf(const std::string& utf8Path);
using blocklib::utf8FromWide;
using blocklib::wideFromUtf8;

}  // namespace check
