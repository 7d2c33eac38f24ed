// SPDX-License-Identifier: MIT
// The library's kind, told from its header: our own builds of every kind, the fault library that
// is no library, and small crafted headers, whole, cut short and of other machines.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "check/launch/librarykind.h"
#include "testing/faultlib/faultlibrary.h"
#include "testing/support/libraryheaders.h"
#include "texts/fill.h"
#include "texts/texts.h"

namespace {

using check::LibraryKind;

using harnox::testing::elfHeader;
using harnox::testing::peHeader;

// One row of the crafted-header table: the bytes given to libraryKindOfBytes, the kind it must
// find and the exact description it must give. The name also serves as the test's name.
struct HeaderCase {
    const char* name;
    std::string bytes;
    LibraryKind kind;
    std::string_view description;
};

// gtest prints a failing parameter through this, so a failure shows the row's name rather than its
// header bytes, many of which are unprintable.
std::ostream& operator<<(std::ostream& stream, const HeaderCase& header) {
    return stream << header.name;
}

class CraftedHeader : public testing::TestWithParam<HeaderCase> {};

// Both kind and description are compared, so a header that is told right but worded otherwise
// still fails.
TEST_P(CraftedHeader, IsToldByItsFields) {
    const auto found = check::libraryKindOfBytes(GetParam().bytes);
    EXPECT_EQ(found.kind, GetParam().kind);
    EXPECT_EQ(found.description, GetParam().description);
}

// resize to a smaller length drops the tail. Every row here passes a length shorter than the
// header.
std::string cut(std::string bytes, size_t length) {
    bytes.resize(length);
    return bytes;
}

// Overwrites one byte in place. at must lie inside bytes, since operator[] does no bounds check.
std::string withByte(std::string bytes, size_t at, char value) {
    bytes[at] = value;
    return bytes;
}

// Only 64-bit x86-64 and 32-bit i386 become Linux kinds; the same machine in the other class is
// Other. For PE, magic 0x20B needs 0x8664 and 0x10B needs 0x14C. The PE cuts count from 0x80,
// where the rows take the PE header to start: 0x80 + 25 is one byte short of the 26 read there,
// and 0x82 ends inside the signature. 0x3E cuts the pointer at 0x3C, and 0x7F at 0x3F makes its
// top byte point far past the end. "\x7F" "ELF" is split because a hex escape would also swallow
// the E.
INSTANTIATE_TEST_SUITE_P(
    LibraryKind, CraftedHeader,
    testing::Values(
        HeaderCase{"ElfX86_64", elfHeader(2, 1, 62), LibraryKind::LinuxX86_64, "ELF 64-bit x86-64"},
        HeaderCase{"ElfI386", elfHeader(1, 1, 3), LibraryKind::LinuxI386, "ELF 32-bit i386"},
        HeaderCase{"ElfAArch64", elfHeader(2, 1, 183), LibraryKind::Other, "ELF 64-bit AArch64"},
        HeaderCase{"Elf32BitX86_64", elfHeader(1, 1, 62), LibraryKind::Other, "ELF 32-bit x86-64"},
        HeaderCase{"Elf64BitI386", elfHeader(2, 1, 3), LibraryKind::Other, "ELF 64-bit i386"},
        HeaderCase{"ElfBigEndianPowerPC64", elfHeader(2, 2, 21), LibraryKind::Other,
                   "ELF 64-bit PowerPC64 (big-endian)"},
        HeaderCase{"ElfUnknownMachine", elfHeader(2, 1, 0x1234), LibraryKind::Other,
                   "ELF 64-bit machine 0x1234"},
        HeaderCase{"ElfUnknownClass", elfHeader(3, 1, 62), LibraryKind::Other,
                   texts::kKindUnknownElf},
        HeaderCase{"ElfCutBeforeMachine", cut(elfHeader(2, 1, 62), 19), LibraryKind::Other,
                   texts::kKindCutElf},
        HeaderCase{"ElfMagicAlone",
                   "\x7F"
                   "ELF",
                   LibraryKind::Other, texts::kKindCutElf},
        HeaderCase{"Pe32PlusX86_64", peHeader(0x20B, 0x8664), LibraryKind::WindowsX86_64,
                   "PE32+ x86-64"},
        HeaderCase{"Pe32I386", peHeader(0x10B, 0x14C), LibraryKind::WindowsI686, "PE32 i386"},
        HeaderCase{"Pe32PlusArm64", peHeader(0x20B, 0xAA64), LibraryKind::Other, "PE32+ ARM64"},
        HeaderCase{"Pe32X86_64", peHeader(0x10B, 0x8664), LibraryKind::Other, "PE32 x86-64"},
        HeaderCase{"Pe32PlusI386", peHeader(0x20B, 0x14C), LibraryKind::Other, "PE32+ i386"},
        HeaderCase{"PeRightAfterDosHeader", peHeader(0x20B, 0x8664, 0x40),
                   LibraryKind::WindowsX86_64, "PE32+ x86-64"},
        HeaderCase{"PeUnknownOptionalMagic", peHeader(0x107, 0x14C), LibraryKind::Other,
                   texts::kKindUnknownPe},
        HeaderCase{"PeCutInOptionalMagic", cut(peHeader(0x20B, 0x8664), 0x80 + 25),
                   LibraryKind::Other, texts::kKindCutPe},
        HeaderCase{"PeCutInSignature", cut(peHeader(0x20B, 0x8664), 0x82), LibraryKind::Other,
                   texts::kKindCutPe},
        HeaderCase{"PePointerPastTheEnd", withByte(peHeader(0x20B, 0x8664), 0x3F, '\x7F'),
                   LibraryKind::Other, texts::kKindCutPe},
        HeaderCase{"DosHeaderCut", cut(peHeader(0x20B, 0x8664), 0x3E), LibraryKind::Other,
                   texts::kKindCutPe},
        HeaderCase{"DosExecutable", withByte(peHeader(0x20B, 0x8664), 0x80, 'N'),
                   LibraryKind::Other, texts::kKindMzWithoutPe},
        HeaderCase{"Text", "this is not a shared library\n", LibraryKind::Other,
                   texts::kKindNeitherElfNorPe},
        HeaderCase{"OneByte", "M", LibraryKind::Other, texts::kKindNeitherElfNorPe},
        HeaderCase{"Empty", "", LibraryKind::Other, texts::kKindEmpty}),
    [](const testing::TestParamInfo<HeaderCase>& info) { return info.param.name; });

// A file on disk and the kind it must be told as. There is no description, since the wording for
// Other files is not fixed here.
struct FileCase {
    const char* name;
    std::filesystem::path path;
    LibraryKind kind;
};

// Prints the path as well, so a failing row shows which file was read.
std::ostream& operator<<(std::ostream& stream, const FileCase& file) {
    return stream << file.name << " " << file.path;
}

class RealFile : public testing::TestWithParam<FileCase> {};

// Checking that the file exists first makes a missing build product fail with its path, rather
// than as a wrong kind.
TEST_P(RealFile, IsToldFromItsHeader) {
    ASSERT_TRUE(std::filesystem::exists(GetParam().path)) << GetParam().path;
    const auto found = check::libraryKindOfFile(GetParam().path);
    EXPECT_EQ(found.kind, GetParam().kind) << found.description;
    if (GetParam().kind != LibraryKind::Other) {
        // For a known kind, the description must be exactly that kind's name.
        EXPECT_EQ(found.description, check::libraryKindName(GetParam().kind));
    }
}

#ifdef HARNOX_OTHER_KINDS_BUILT
// Whether the build made that kind: it does where the kind's compiler was found.
bool otherKindBuilt(const std::string& kind) {
    // Commas around both the list and the name make only whole entries match. For example,
    // ",windows-i686," is found in ",linux-i386,windows-i686,", but a name that is only part of an
    // entry is not.
    return std::string("," HARNOX_OTHER_KINDS_BUILT ",").find("," + kind + ",") !=
           std::string::npos;
}
#endif

// /proc/self/exe is this test program itself, which is expected to be an x86-64 Linux file.
std::vector<FileCase> realFiles() {
    std::vector<FileCase> files = {
        {"OurLibrary", HARNOX_OUR_LIBRARY, LibraryKind::LinuxX86_64},
        {"NotALibrary", std::filesystem::path(HARNOX_FAULT_DIR) / "not_a_library/libKIBRANDO.so",
         LibraryKind::Other},
        {"ThisTest", "/proc/self/exe", LibraryKind::LinuxX86_64},
    };
#ifdef HARNOX_OTHER_KINDS_DIR
    const std::filesystem::path kinds = HARNOX_OTHER_KINDS_DIR;
    // A kind whose compiler was not found adds no row, so the suite still runs without it.
    if (otherKindBuilt("linux-i386")) {
        files.push_back(
            {"OurLibraryI386", kinds / "linux-i386/libKIBRANDO.so", LibraryKind::LinuxI386});
    }
    if (otherKindBuilt("windows-x86_64")) {
        files.push_back(
            {"OurDllX86_64", kinds / "windows-x86_64/KIBRANDO.dll", LibraryKind::WindowsX86_64});
    }
    if (otherKindBuilt("windows-i686")) {
        files.push_back(
            {"OurDllI686", kinds / "windows-i686/KIBRANDO.dll", LibraryKind::WindowsI686});
        // Both i686 DLLs must be told alike, whether their exports are stdcall-decorated or not.
        files.push_back({"OurDllI686Stdcall", kinds / "windows-i686/stdcall-decorated/KIBRANDO.dll",
                         LibraryKind::WindowsI686});
    }
#endif
    return files;
}

// ValuesIn calls realFiles once, when the suite is instantiated, so the rows depend on the build's
// definitions.
INSTANTIATE_TEST_SUITE_P(LibraryKind, RealFile, testing::ValuesIn(realFiles()),
                         [](const testing::TestParamInfo<FileCase>& info) {
                             return info.param.name;
                         });

TEST(LibraryKind, FileThatCannotBeOpenedSaysWhy) {
    const auto found = check::libraryKindOfFile("/nonexistent/libKIBRANDO.so");
    EXPECT_EQ(found.kind, LibraryKind::Other);
    // The expected description is kKindCannotOpen filled with strerror(ENOENT), so the reason
    // comes from the system's own error.
    EXPECT_EQ(found.description, texts::filled(texts::kKindCannotOpen, {std::strerror(ENOENT)}));
}

TEST(LibraryKind, FolderIsNoLibrary) {
    const auto found = check::libraryKindOfFile("/");
    EXPECT_EQ(found.kind, LibraryKind::Other);
    // Only a non-empty description is required, because the wording for a folder is not fixed.
    EXPECT_FALSE(found.description.empty());
}

// A reader that fails when asked for bytes beyond those it holds shows that the PE header is
// read only where the DOS header points, and only as far as it was checked to be.
TEST(LibraryKind, ReadsOnlyWhereTheHeaderPoints) {
    // The PE header is placed at 0x1000, far from where a reader might guess it is.
    const std::string header = peHeader(0x20B, 0x8664, 0x1000);
    std::vector<std::pair<uint64_t, size_t>> reads;
    // The reader records each request and answers from header. A read beyond it would come back
    // short, not fail.
    const auto found = check::libraryKindOf([&](uint64_t offset, size_t length) {
        reads.emplace_back(offset, length);
        const std::string part = header.substr(offset, length);
        return std::optional(std::vector<uint8_t>(part.begin(), part.end()));
    });
    EXPECT_EQ(found.kind, LibraryKind::WindowsX86_64);
    // Exactly two reads: the 0x40-byte DOS header at 0, then 26 bytes at the offset it points to,
    // with nothing read between them.
    const std::vector<std::pair<uint64_t, size_t>> expected = {{0, 0x40}, {0x1000, 26}};
    EXPECT_EQ(reads, expected);
}

}  // namespace
