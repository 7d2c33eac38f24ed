// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <filesystem>

#include "blocklib/bindingerror.h"

// The block library's vocabulary, in one place for everything that calls it: its entries, their
// names and their types, the interface a run calls them through, and how that interface says
// that the library cannot be had. The entries' names are the library's own (CharAlocc, LetData,
// GetData, Free), in its upper camel case: they are looked up by these names.
namespace blocklib {

// The block library's entries, as a caller names the one it is calling.
enum class Entry : uint8_t { None, CharAlocc, LetData, GetData, Free };

constexpr const char* entryName(Entry entry) {
    switch (entry) {
        case Entry::None:
            return "";
        case Entry::CharAlocc:
            return "CharAlocc";
        case Entry::LetData:
            return "LetData";
        case Entry::GetData:
            return "GetData";
        case Entry::Free:
            return "Free";
    }
    return "";
}

// HARNOX_ENTRY_CALL is the convention in which the run's loop calls the entries: the platform's
// own, except in the 32-bit Windows runner's __stdcall twin, built to call a __stdcall library's
// entries directly rather than through a wrapper that would add a call to each.
#ifndef HARNOX_ENTRY_CALL
#define HARNOX_ENTRY_CALL
#endif

// The entries' C types: CharAlocc(size), LetData(index, value), GetData(index), Free().
using CharAloccFn = int32_t(HARNOX_ENTRY_CALL*)(int32_t);
using LetDataFn = int32_t(HARNOX_ENTRY_CALL*)(int32_t, int32_t);
using GetDataFn = uint8_t(HARNOX_ENTRY_CALL*)(int32_t);
using FreeFn = int32_t(HARNOX_ENTRY_CALL*)();

// The four entries of a library loaded with dlopen, each looked up by its name; null where the
// library has none of that name.
struct EntryPoints {
    CharAloccFn CharAlocc = nullptr;
    LetDataFn LetData = nullptr;
    GetDataFn GetData = nullptr;
    FreeFn Free = nullptr;
};
EntryPoints entryPointsOf(void* handle);

// Calls one entry: CharAlocc(argument), LetData(argument, value), GetData(argument) or Free(),
// and returns its answer. The entry must be there.
int64_t callEntry(const EntryPoints& entries, Entry entry, int32_t argument, int32_t value);

// Another symbol of a loaded library, of the given function type: for tests that ask a library
// of their own what it was given. Null where there is none.
void* librarySymbol(void* handle, const char* name);
template <typename Fn>
Fn librarySymbolAs(void* handle, const char* name) {
    return reinterpret_cast<Fn>(librarySymbol(handle, name));
}

// The block library's four entries, as a run uses them. The binding gives them from the library
// file; a test may give them from its own process. A library that cannot be had throws
// BindingError (bindingerror.h) from the call that needed it.
class BlockLibrary {
public:
    using LetDataFn = blocklib::LetDataFn;
    using GetDataFn = blocklib::GetDataFn;

    virtual ~BlockLibrary() = default;

    virtual int32_t CharAlocc(int32_t size) = 0;
    virtual int32_t LetData(int32_t index, int32_t value) = 0;
    virtual uint8_t GetData(int32_t index) = 0;
    virtual int32_t Free() = 0;

    // The entries themselves, for a hot loop that calls them directly, with no virtual call in
    // between.
    virtual LetDataFn letDataEntry() = 0;
    virtual GetDataFn getDataEntry() = 0;

    // Where the entries come from, for messages; empty when that is no file.
    virtual const std::filesystem::path& loadedFile() const = 0;
};

}  // namespace blocklib
