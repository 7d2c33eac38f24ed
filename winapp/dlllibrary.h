// SPDX-License-Identifier: MIT
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "blocklib/blocklibrary.h"
#include "blocklib/windowsnames.h"

namespace winapp {

// The file the block library is shipped as on Windows.
inline constexpr wchar_t kLibraryFileName[] = L"KIBRANDO.dll";

// KIBRANDO.dll as the window binds it: loaded at the first call, as Windows finds a DLL, which is
// the program's own folder first; each entry looked up by name at its first call and then held,
// so that Free, never called, is never looked up. A 32-bit DLL may export an entry under its
// plain name, as __stdcall decorates it (LetData@8) or as some toolchains decorate that again
// (_LetData@8), and in either convention: CharAlocc's first call, always the run's first, is made
// so that it tells which, and the other entries are called in that convention. A file or entry
// that cannot be had throws BindingError and is tried afresh at the next call, so a DLL put in
// place later is picked up without a restart. The DLL is never unloaded: its block lives in it.
class DllLibrary : public blocklib::BlockLibrary {
public:
    // fileName: a bare name, found as LoadLibraryW finds it, or a path.
    explicit DllLibrary(std::wstring fileName = kLibraryFileName);
    DllLibrary(const DllLibrary&) = delete;
    DllLibrary& operator=(const DllLibrary&) = delete;

    int32_t CharAlocc(int32_t size) override;
    int32_t LetData(int32_t index, int32_t value) override { return letDataEntry()(index, value); }
    uint8_t GetData(int32_t index) override { return getDataEntry()(index); }
    int32_t Free() override;
    LetDataFn letDataEntry() override;
    GetDataFn getDataEntry() override;
    const std::filesystem::path& loadedFile() const override { return loadedFile_; }

    // How many entries have been looked up, failed lookups included.
    int lookupCount() const { return lookupCount_; }

private:
    enum class Convention { Unknown, Cdecl, Stdcall };

    void load();
    void* lookUp(const char* name, int argumentBytes);

    std::wstring fileName_;
    HMODULE module_ = nullptr;
    std::filesystem::path loadedFile_;
    std::string shownFile_;  // UTF-8, for messages
    int lookupCount_ = 0;
    Convention convention_ = Convention::Unknown;
    blocklib::CharAloccFn charAlocc_ = nullptr;
    LetDataFn letData_ = nullptr;
    GetDataFn getData_ = nullptr;
    blocklib::FreeFn free_ = nullptr;
};

// UTF-8 from the UTF-16 of Windows' W functions, and back.
using blocklib::utf8FromWide;
using blocklib::wideFromUtf8;

}  // namespace winapp
