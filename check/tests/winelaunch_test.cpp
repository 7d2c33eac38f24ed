// SPDX-License-Identifier: MIT
// How a Windows runner is started: harnox's own prefix under the cache folder, wine's loaders
// found on the search path, and the prefix made once, under a lock, by a stand-in for wine that
// records each time it is asked to make one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fill.h"
#include "texts.h"
#include "winelaunch.h"

namespace {

namespace fs = std::filesystem;
using check::LibraryKind;

// Sets an environment variable for the test's length.
class ScopedVariable {
public:
    // Remembers the earlier value only when the variable was set, then overwrites it, since the
    // third argument is 1.
    ScopedVariable(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    // A variable that was set before gets its old value back, even an empty one; otherwise it is
    // removed.
    ~ScopedVariable() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    // Only the pointer is kept, so the name must outlive the object; every caller passes a string
    // literal.
    const char* name_;
    std::optional<std::string> old_;
};

// The temporary stream is closed at the end of the full expression, before chmod runs. Mode 0755
// lets the search path run the script.
void writeScript(const fs::path& path, const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\n" << body;
    chmod(path.c_str(), 0755);
}

// A folder with stand-ins for wine64, wine and wineserver on the search path, and a cache folder.
class WineStandIn : public testing::Test {
protected:
    // mkdtemp replaces the XXXXXX in place, which is why the name is a writable array and not a
    // literal.
    void SetUp() override {
        char name[] = "/tmp/harnox-wine-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        root_ = name;
        fs::create_directories(root_ / "bin");
        // wineboot -i: counts itself, and makes the file that says the prefix is whole.
        const std::string wine = "[ \"$1 $2\" = \"wineboot -i\" ] || exit 9\necho made >> " +
                                 (root_ / "made").string() +
                                 "\nmkdir -p \"$WINEPREFIX\"\nsleep 0.2\n"
                                 "touch \"$WINEPREFIX/system.reg\"\n";
        // Both loaders share one script. It exits 9 for anything but wineboot -i and adds a line
        // to made for each prefix it makes. The 0.2 s pause before system.reg appears gives
        // concurrent callers time to overlap, so unlocked callers would add more than one line.
        writeScript(root_ / "bin/wine64", wine);
        writeScript(root_ / "bin/wine", wine);
        writeScript(root_ / "bin/wineserver", "exit 0\n");
        path_.emplace("PATH", (root_ / "bin").string() + ":/usr/bin:/bin");
        cache_.emplace("XDG_CACHE_HOME", (root_ / "cache").string());
    }
    // The variables are restored before the folder is removed, leaving the process as it was.
    void TearDown() override {
        path_.reset();
        cache_.reset();
        fs::remove_all(root_);
    }
    // Counts the newline-ended lines in made; a file that was never written gives 0.
    int timesMade() const {
        std::ifstream file(root_ / "made");
        return static_cast<int>(std::count(std::istreambuf_iterator<char>(file),
                                           std::istreambuf_iterator<char>(), '\n'));
    }

    fs::path root_;
    // These are optional so SetUp can set them once root_ is known and TearDown can end them at a
    // chosen point.
    std::optional<ScopedVariable> path_;
    std::optional<ScopedVariable> cache_;
};

TEST_F(WineStandIn, EachKindStartsItsOwnLoaderInHarnoxsPrefix) {
    for (const auto& [kind, loader] : {std::pair{LibraryKind::WindowsX86_64, "wine64"},
                                       std::pair{LibraryKind::WindowsI686, "wine"}}) {
        std::string error;
        const auto launch = check::wine::launchFor(kind, error);
        ASSERT_TRUE(launch) << error;
        EXPECT_EQ(launch->loader, root_ / "bin" / loader);
        // Both kinds are expected to share the one prefix folder, named wine64, under the cache
        // folder.
        EXPECT_EQ(launch->prefix, root_ / "cache/harnox/wine64");
        const auto has = [&launch](const std::string& name, const std::string& value) {
            return std::find(launch->environment.begin(), launch->environment.end(),
                             std::pair{name, value}) != launch->environment.end();
        };
        EXPECT_TRUE(has("WINEPREFIX", launch->prefix.string()));
        EXPECT_TRUE(has("WINEDEBUG", "-all"));
        EXPECT_TRUE(has("WINEDLLOVERRIDES", "winemenubuilder.exe=d;mscoree,mshtml="));
        const auto command =
            check::wine::commandLine(*launch, "/r/harnox-test-runner.exe", {"--tests", "run"});
        EXPECT_EQ(command,
                  (std::vector<std::string>{launch->loader.string(), "/r/harnox-test-runner.exe",
                                            "--tests", "run"}));
    }
}

// The second call must leave the prefix as it is, so the script counts only one making.
TEST_F(WineStandIn, PrefixIsMadeOnceAndReused) {
    std::string error;
    const auto launch = check::wine::launchFor(LibraryKind::WindowsX86_64, error);
    ASSERT_TRUE(launch) << error;
    EXPECT_TRUE(check::wine::ensurePrefix(*launch, error)) << error;
    EXPECT_TRUE(check::wine::ensurePrefix(*launch, error)) << error;
    EXPECT_EQ(timesMade(), 1);
    EXPECT_TRUE(fs::exists(launch->prefix / "system.reg"));
}

TEST_F(WineStandIn, ChecksStartedTogetherMakeThePrefixOnce) {
    std::string error;
    const auto launch = check::wine::launchFor(LibraryKind::WindowsI686, error);
    ASSERT_TRUE(launch) << error;
    // Each thread writes only its own element of made, so the threads share no written value. The
    // count must still be 1 across all four.
    bool made[4] = {};
    std::vector<std::thread> checks;
    for (bool& ready : made) {
        checks.emplace_back([&launch, &ready] {
            std::string reason;
            ready = check::wine::ensurePrefix(*launch, reason);
        });
    }
    for (std::thread& thread : checks) thread.join();
    EXPECT_TRUE(std::all_of(std::begin(made), std::end(made), [](bool ready) { return ready; }));
    EXPECT_EQ(timesMade(), 1);
}

TEST_F(WineStandIn, PrefixThatCannotBeMadeSaysSo) {
    // Replaces the 64-bit loader with one that always fails, so the error must name the prefix and
    // the exit status 3.
    writeScript(root_ / "bin/wine64", "exit 3\n");
    std::string error;
    const auto launch = check::wine::launchFor(LibraryKind::WindowsX86_64, error);
    ASSERT_TRUE(launch) << error;
    EXPECT_FALSE(check::wine::ensurePrefix(*launch, error));
    EXPECT_EQ(error, texts::filled(texts::kWinePrefixFailed, {launch->prefix.string(), "3"}));
}

TEST(WineLaunch, LinuxKindsAreNotStartedUnderWine) {
    for (const LibraryKind kind : {LibraryKind::LinuxX86_64, LibraryKind::LinuxI386}) {
        std::string error;
        EXPECT_FALSE(check::wine::launchFor(kind, error));
        EXPECT_NE(error.find(check::libraryKindName(kind)), std::string::npos) << error;
    }
}

TEST(WineLaunch, CacheFolderFollowsXdgCacheHomeThenHome) {
    {
        const ScopedVariable cache("XDG_CACHE_HOME", "/somewhere/cache");
        EXPECT_EQ(check::wine::cacheFolder(), fs::path("/somewhere/cache/harnox"));
    }
    // An empty XDG_CACHE_HOME is expected to count as unset, so the folder falls back to
    // HOME/.cache/harnox.
    const ScopedVariable cache("XDG_CACHE_HOME", "");
    const ScopedVariable home("HOME", "/home/someone");
    EXPECT_EQ(check::wine::cacheFolder(), fs::path("/home/someone/.cache/harnox"));
}

TEST(TraceFile, IsOnePageInSharedMemorySeenAsTheRunnerWritesIt) {
    std::string error;
    auto file = check::wine::TraceFile::create(error);
    ASSERT_TRUE(file) << error;
    EXPECT_EQ(file->path().parent_path(), fs::path("/dev/shm"));
    // The file must be exactly one trace page in size, and a fresh trace must hold no entry yet.
    EXPECT_EQ(fs::file_size(file->path()), bench::kTracePageSize);
    EXPECT_EQ(file->trace().last().entry, bench::Entry::None);
    // The runner's side: the same file, mapped on its own, as wine maps it.
    const int fd = open(file->path().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_NE(fd, -1);
    void* page = mmap(nullptr, bench::kTracePageSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // Closing the descriptor after mmap leaves the mapping valid, so only the page is kept.
    close(fd);
    ASSERT_NE(page, MAP_FAILED);
    // A write through this separate MAP_SHARED mapping must be seen through file->trace() without
    // any copying.
    static_cast<bench::CallTrace*>(page)->enter(bench::Entry::LetData, 123456);
    EXPECT_EQ(file->trace().last().entry, bench::Entry::LetData);
    EXPECT_EQ(file->trace().last().argument, 123456);
    munmap(page, bench::kTracePageSize);
    const fs::path path = file->path();
    // Ending the moved-from object must not delete the file. Only the inner scope, where the moved
    // object is destroyed, removes it.
    auto moved = std::move(*file);
    file.reset();
    EXPECT_TRUE(fs::exists(path)) << "the moved-from file removed it";
    { const auto ended = std::move(moved); }
    EXPECT_FALSE(fs::exists(path));
}

}  // namespace
