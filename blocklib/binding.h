// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "blocklib/bindingerror.h"
#include "blocklib/blocklibrary.h"

namespace blocklib {

// The file the block library is shipped as.
inline constexpr const char* kLibraryFileName = "libKIBRANDO.so";

// The block library's four entries, each looked up by name at its first call and then held.
// A failed load or lookup throws BindingError and is tried afresh at the next call, so a
// library put in place later is picked up without a restart.
class Binding : public BlockLibrary {
public:
    // The library is the first of these files that exists; a bare file name is left to the
    // system's library search path.
    explicit Binding(std::vector<std::filesystem::path> candidates);
    // A file the user named: loaded as named, never searched for elsewhere, and when it cannot
    // be loaded the error names it with the loader's own reason.
    struct GivenFile {};
    Binding(GivenFile, std::filesystem::path file);
    ~Binding() override;
    Binding(const Binding&) = delete;
    Binding& operator=(const Binding&) = delete;

    // Beside the running executable, then in the private library folder of the installation it
    // sits in, then in the configured private library folder, then on the system's library
    // search path.
    static std::vector<std::filesystem::path> standardCandidates();

    // Whether a binding has loaded a library into this process. A library stays loaded to the
    // process's end, so that nothing it left running calls into unmapped code: a copy of this
    // process made later has it too, its constructors run and its state as it was left.
    static bool anyLoadedHere();
    // The file that the loader found for a library this process loaded by a bare name, down its
    // search path; empty when no library of that name is loaded here.
    static std::filesystem::path fileLoadedAs(const std::string& bareName);

    using CharAloccFn = blocklib::CharAloccFn;
    using FreeFn = blocklib::FreeFn;

    int32_t CharAlocc(int32_t size) override { return resolved(charAlocc_, "CharAlocc")(size); }
    int32_t LetData(int32_t index, int32_t value) override {
        return resolved(letData_, "LetData")(index, value);
    }
    uint8_t GetData(int32_t index) override { return resolved(getData_, "GetData")(index); }
    int32_t Free() override { return resolved(free_, "Free")(); }

    // Loads the library now, if it is not loaded yet, rather than at the first call; throws
    // BindingError as a call would.
    void ensureLoaded() {
        if (handle_ == nullptr) load();
    }

    // How many entry lookups this binding has made, failed ones included.
    std::size_t lookupCount() const { return lookupCount_; }
    // The file that was loaded; empty until then.
    const std::filesystem::path& loadedFile() const override { return loadedFile_; }

    // The entry itself, looked up now if it has not been yet: for a caller's hot loop that
    // keeps the pointer in a register across calls into the library.
    LetDataFn letDataEntry() override { return resolved(letData_, "LetData"); }
    GetDataFn getDataEntry() override { return resolved(getData_, "GetData"); }

private:
    // The cached pointer keeps every call after the first as cheap as a plain indirect call.
    template <typename Fn>
    Fn resolved(Fn& slot, const char* name) {
        if (slot == nullptr) [[unlikely]]
            slot = reinterpret_cast<Fn>(lookUp(name));
        return slot;
    }

    // Opens a file that exists; refuses one that is no regular file, naming it as shown.
    void openFile(const std::filesystem::path& file, const std::filesystem::path& shown);
    void* lookUp(const char* name);
    void load();
    void loadGivenFile();

    std::vector<std::filesystem::path> candidates_;
    bool givenFile_ = false;
    void* handle_ = nullptr;
    std::filesystem::path loadedFile_;
    std::size_t lookupCount_ = 0;
    CharAloccFn charAlocc_ = nullptr;
    LetDataFn letData_ = nullptr;
    GetDataFn getData_ = nullptr;
    FreeFn free_ = nullptr;
};

// Why the file cannot be a library, before the loader is asked: a named pipe, a device or a
// folder, which the loader could wait on for ever or read as no library. Links are followed.
// Empty for a regular file, and for a file that is not there, which the loader reports itself.
std::string notARegularFileReason(const std::filesystem::path& file);

// The program's one binding, on the standard candidates; it lives as long as the program.
Binding& programLibrary();

}  // namespace blocklib
