// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <filesystem>

namespace blocklib {

// The block library's four entries, as a run uses them. The binding gives them from the library
// file; a test may give them from its own process.
class BlockLibrary {
public:
    using LetDataFn = int32_t (*)(int32_t, int32_t);
    using GetDataFn = uint8_t (*)(int32_t);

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
