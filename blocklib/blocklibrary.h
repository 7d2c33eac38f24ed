// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <filesystem>

namespace blocklib {

// The block library's four entries, as a run uses them. The binding gives them from the library
// file; a test may give them from its own process.
//
// HARNOX_ENTRY_CALL is the convention in which the run's loop calls the entries: the platform's
// own, except in the 32-bit Windows runner's __stdcall twin, built to call a __stdcall library's
// entries directly rather than through a wrapper that would add a call to each.
#ifndef HARNOX_ENTRY_CALL
#define HARNOX_ENTRY_CALL
#endif
class BlockLibrary {
public:
    using LetDataFn = int32_t(HARNOX_ENTRY_CALL*)(int32_t, int32_t);
    using GetDataFn = uint8_t(HARNOX_ENTRY_CALL*)(int32_t);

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
