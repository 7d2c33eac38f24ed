// SPDX-License-Identifier: MIT
#include "check/blocktests/windowslibrary.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "bench/calltrace.h"
#include "blocklib/bindingerror.h"
#include "blocklib/stackprobe.h"
#include "check/blocktests/runnerlibrary.h"
#include "texts/fill.h"
#include "texts/texts.h"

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

// The whole file, or nothing where it cannot be read; a DLL is small enough to read at once.
std::optional<std::vector<char>> fileBytes(const std::wstring& path) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    std::optional<std::vector<char>> bytes;
    LARGE_INTEGER size{};
    if (GetFileSizeEx(file, &size) && size.QuadPart < (1LL << 30)) {
        bytes.emplace(static_cast<size_t>(size.QuadPart));
        DWORD read = 0;
        if (!ReadFile(file, bytes->data(), static_cast<DWORD>(bytes->size()), &read, nullptr) ||
            read != bytes->size())
            bytes.reset();
    }
    CloseHandle(file);
    return bytes;
}

// A PE file's bytes, read by offset: every read outside the file comes back as nothing.
class PeFile {
public:
    explicit PeFile(std::vector<char> bytes) : bytes_(std::move(bytes)) { readHeaders(); }

    // The names of the DLLs its import directory lists, which the loader must find before the
    // file is loaded (delay-loaded ones are not among them); none where the file is no PE.
    std::vector<std::string> importedDlls() const {
        std::vector<std::string> names;
        for (auto at = importsRva_ ? offsetOf(*importsRva_) : std::nullopt; at; at = *at + 20) {
            const auto nameRva = number<uint32_t>(*at + 12);
            if (!nameRva || *nameRva == 0) break;
            if (const auto name = offsetOf(*nameRva)) names.push_back(text(*name));
        }
        return names;
    }

private:
    void readHeaders() {
        const auto header = number<uint32_t>(0x3c);
        if (!header || number<uint32_t>(*header) != 0x00004550u) return;  // "PE\0\0"
        const size_t fileHeader = *header + 4;
        const auto sections = number<uint16_t>(fileHeader + 2);
        const auto optionalSize = number<uint16_t>(fileHeader + 16);
        const size_t optional = fileHeader + 20;
        const auto magic = number<uint16_t>(optional);
        if (!sections || !optionalSize || !magic) return;
        sectionTable_ = optional + *optionalSize;
        sectionCount_ = *sections;
        // The data directories, of which the second is the imports', follow the optional
        // header's fields: 96 bytes of them in PE32, 112 in PE32+, the last giving their number.
        const size_t directories = optional + (*magic == 0x20b ? 112 : 96);
        const auto count = number<uint32_t>(directories - 4);
        if (count && *count > 1) importsRva_ = number<uint32_t>(directories + 8);
    }

    template <typename Number>
    std::optional<Number> number(size_t offset) const {
        Number value{};
        if (offset > bytes_.size() || bytes_.size() - offset < sizeof value) return std::nullopt;
        std::memcpy(&value, bytes_.data() + offset, sizeof value);
        return value;
    }

    // Where in the file the image's address lies: in the section that holds it.
    std::optional<size_t> offsetOf(uint32_t rva) const {
        for (size_t section = 0; section < sectionCount_; ++section) {
            const size_t entry = sectionTable_ + section * 40;
            const auto size = number<uint32_t>(entry + 16);
            const auto start = number<uint32_t>(entry + 12);
            const auto raw = number<uint32_t>(entry + 20);
            if (!size || !start || !raw) return std::nullopt;
            if (rva >= *start && rva - *start < *size) return size_t{*raw} + (rva - *start);
        }
        return std::nullopt;
    }

    std::string text(size_t offset) const {
        std::string found;
        while (offset < bytes_.size() && bytes_[offset] != '\0' && found.size() < MAX_PATH)
            found.push_back(bytes_[offset++]);
        return found;
    }

    std::vector<char> bytes_;
    size_t sectionTable_ = 0;
    size_t sectionCount_ = 0;
    std::optional<uint32_t> importsRva_;
};

std::wstring folderOf(const std::wstring& path) {
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

// Whether the loader finds the DLL of that name elsewhere than beside the library: one the process
// has loaded already, or one on the search path (the system's folders, the current one, PATH).
bool loaderFinds(const std::string& name) {
    const std::wstring wide = wideFromUtf8(name);
    if (GetModuleHandleW(wide.c_str()) != nullptr) return true;
    if (HMODULE found = LoadLibraryExW(wide.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE)) {
        FreeLibrary(found);
        return true;
    }
    wchar_t path[MAX_PATH];
    return SearchPathW(nullptr, wide.c_str(), nullptr, MAX_PATH, path, nullptr) > 0;
}

// The first DLL that the file, or a DLL beside it that it imports, imports and the loader does
// not find, with the name of the one that imports it; nothing where every one is found.
std::optional<std::pair<std::string, std::string>> missingImport(const std::wstring& file,
                                                                 std::set<std::wstring>& seen) {
    if (!seen.insert(file).second) return std::nullopt;
    const auto bytes = fileBytes(file);
    if (!bytes) return std::nullopt;
    const std::string importer = utf8FromWide(file.substr(folderOf(file).size()));
    for (const std::string& name : PeFile(*bytes).importedDlls()) {
        // The library's own folder comes first, as it does for the loader (altered search path);
        // a DLL found there may itself miss one.
        const std::wstring beside = folderOf(file) + wideFromUtf8(name);
        if (GetFileAttributesW(beside.c_str()) != INVALID_FILE_ATTRIBUTES) {
            if (auto deeper = missingImport(beside, seen)) return deeper;
            continue;
        }
        if (!loaderFinds(name)) return std::pair{importer, name};
    }
    return std::nullopt;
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
        const DWORD error = GetLastError();
        std::string reason = systemMessage(error, file_);
        // Windows says only that a module was not found, which may be one the library needs:
        // that one is named, as the Linux loader names the shared object it could not find.
        std::set<std::wstring> seen;
        if (error == ERROR_MOD_NOT_FOUND) {
            if (const auto missing = missingImport(path, seen))
                reason += texts::filled(texts::kImportNotFound, {missing->first, missing->second});
        }
        throw BindingError(BindingError::Missing::File, file_, {}, reason);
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
