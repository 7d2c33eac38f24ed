// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The kind of a library file, told from its ELF or PE header alone, so that harnox-check can pick
// the runner that can load it: a library is loaded only by a process of its own bitness and, for
// a Windows DLL, under wine. Free of Qt, like the runners.
namespace check {

// The kinds that a runner exists for, and Other for the rest.
enum class LibraryKind : uint8_t { LinuxX86_64, LinuxI386, WindowsX86_64, WindowsI686, Other };

struct LibraryKindFound {
    LibraryKind kind = LibraryKind::Other;
    // What was found, for messages: "ELF 64-bit x86-64", "PE32 i386", "ELF 64-bit AArch64",
    // "PE32+ ARM64", or why the file is neither, such as texts::kKindNeitherElfNorPe.
    std::string description;

    bool isWindows() const {
        return kind == LibraryKind::WindowsX86_64 || kind == LibraryKind::WindowsI686;
    }
};

// Gives the bytes of the file at offset, as many as length or fewer where the file ends;
// nothing when it cannot be read.
using ByteReader =
    std::function<std::optional<std::vector<uint8_t>>(uint64_t offset, size_t length)>;

// The kind of the file that read gives. Reads only the fields it checks, each after checking
// that the bytes before it say there is such a field.
LibraryKindFound libraryKindOf(const ByteReader& read);
// The kind of the file at path; a file that cannot be opened is described with the system's
// reason.
LibraryKindFound libraryKindOfFile(const std::filesystem::path& path);
// The kind of a header held in memory.
LibraryKindFound libraryKindOfBytes(std::string_view bytes);

// The kind's description when a file of it is found: "ELF 64-bit x86-64", "ELF 32-bit i386",
// "PE32+ x86-64", "PE32 i386"; "" for Other.
const char* libraryKindName(LibraryKind kind);

}  // namespace check
