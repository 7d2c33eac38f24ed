// SPDX-License-Identifier: MIT
// Which files another runner than the native one takes: libraries of the other kinds, told from
// their header, and nothing for our own kind, for a file that is no library, and for a file that
// is not a regular one, which is never opened (a named pipe would wait for a writer).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "check/launch/kindrunner.h"
#include "testing/support/libraryheaders.h"

namespace {

using check::LibraryKind;
using harnox::testing::elfHeader;
using harnox::testing::peHeader;

// A file in the test's own build folder, named after the test (ctest may run the tests of this
// program side by side), removed after it.
class FileHere {
public:
    explicit FileHere(const std::string& suffix)
        : path_(std::filesystem::current_path() /
                (std::string("otherkind_test.") +
                 testing::UnitTest::GetInstance()->current_test_info()->name() + suffix)) {}
    ~FileHere() {
        std::error_code error;
        std::filesystem::remove(path_, error);
    }
    std::string write(const std::string& bytes) {
        std::ofstream(path_, std::ios::binary) << bytes;
        return path_.string();
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

std::optional<LibraryKind> otherKindOfBytes(const std::string& bytes) {
    FileHere file(".library");
    const auto found = check::otherKindOfFile(file.write(bytes));
    if (!found) return std::nullopt;
    return found->kind;
}

TEST(OtherKindOfFile, LibrariesOfTheOtherKindsAreTold) {
    EXPECT_EQ(otherKindOfBytes(elfHeader(1, 1, 3)), LibraryKind::LinuxI386);
    EXPECT_EQ(otherKindOfBytes(peHeader(0x20B, 0x8664)), LibraryKind::WindowsX86_64);
    EXPECT_EQ(otherKindOfBytes(peHeader(0x10B, 0x14C)), LibraryKind::WindowsI686);
    EXPECT_EQ(otherKindOfBytes(elfHeader(2, 1, 183)), LibraryKind::Other);
    EXPECT_EQ(otherKindOfBytes(peHeader(0x20B, 0xAA64)), LibraryKind::Other);
}

TEST(OtherKindOfFile, OurOwnKindAndWhatIsNoLibraryAreTheNativeRunners) {
    EXPECT_EQ(otherKindOfBytes(elfHeader(2, 1, 62)), std::nullopt);
    EXPECT_EQ(otherKindOfBytes("not a library at all\n"), std::nullopt);
    EXPECT_EQ(otherKindOfBytes("\x7F"
                               "ELF"),
              std::nullopt);  // cut short: the loader says what it is
    EXPECT_EQ(check::otherKindOfFile(""), std::nullopt);
    EXPECT_EQ(check::otherKindOfFile("no-such-folder/libKIBRANDO.so"), std::nullopt);
}

TEST(OtherKindOfFile, FileThatIsNotARegularOneIsNotOpened) {
    FileHere pipe(".pipe");
    ASSERT_EQ(mkfifo(pipe.path().c_str(), 0600), 0);
    // Opening the pipe to read its header would wait here for a writer that never comes.
    EXPECT_EQ(check::otherKindOfFile(pipe.path().string()), std::nullopt);
    EXPECT_EQ(check::otherKindOfFile(std::filesystem::current_path().string()), std::nullopt);
}

}  // namespace
